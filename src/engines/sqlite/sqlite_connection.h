#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "engines/engine.h"
#include "engines/sqlite/sqlite_handle.h"

namespace dbc::engines::sqlite {

// Interrupts statements of one SQLite connection on behalf of numbered runs. Shared between the
// connection and its cancel handles; the connection detaches it before closing, after which
// nothing reaches the database, so a handle may outlive its connection. The library forgets an
// interrupt that arrives before a statement starts stepping; the progress check below keeps it,
// so a cancel accepted for a run always stops that run.
class InterruptHandle {
 public:
  explicit InterruptHandle(sqlite3* db) : db_(db) {}

  // Worker thread: starts a new run and returns its number; ending a run makes its number stale.
  // Ending takes the lock so that a cancel that already passed its run check has interrupted
  // before the next statement can start.
  std::uint64_t begin_run() { return ++current_run_; }
  void end_run();
  // Any thread: interrupts the current statement if `run` is still the current run.
  void cancel(std::uint64_t run);
  // Worker thread, from the library's progress callback: whether the current run was cancelled.
  bool current_run_cancelled() const { return cancelled_run_.load() == current_run_.load(); }
  void detach();

 private:
  std::mutex mu_;
  sqlite3* db_;  // guarded by mu_; null once the connection is closing
  std::atomic<std::uint64_t> current_run_{1};
  std::atomic<std::uint64_t> cancelled_run_{0};
};

// The cancel handle of one run.
class RunCancelHandle final : public CancelHandle {
 public:
  RunCancelHandle(std::shared_ptr<InterruptHandle> interrupt, std::uint64_t run)
      : interrupt_(std::move(interrupt)), run_(run) {}
  using CancelHandle::cancel;
  void cancel(std::function<void()> done) const override {
    interrupt_->cancel(run_);
    if (done)
      done();
  }

 private:
  std::shared_ptr<InterruptHandle> interrupt_;
  std::uint64_t run_;
};

// An open SQLite database. Owned and used by the worker thread; only the interrupt handle
// crosses threads. Statement errors leave the connection usable.
class SqliteConnection final : public LiveConnection {
 public:
  explicit SqliteConnection(DatabasePtr db);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  model::EngineKind kind() const override { return model::EngineKind::Sqlite; }
  Result<model::CatalogSnapshot> load_structure() override;
  // A stop also interrupts the count that is running.
  void count_rows(std::span<model::TableCount> tables, StopSignal& stop) override;
  bool in_transaction() const override;
  model::QueryOutcome execute(std::string_view sql) override;
  model::QueryOutcome stream(std::string_view sql, model::RowSink& sink) override;
  // Starts a new run: the handle stops only the statement executed next.
  std::shared_ptr<const CancelHandle> make_cancel_handle() override;

 private:
  model::QueryOutcome execute_statement(std::string_view sql, model::RowSink* sink);

  DatabasePtr db_;
  std::shared_ptr<InterruptHandle> interrupt_;
};

}  // namespace dbc::engines::sqlite
