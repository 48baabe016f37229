#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "engines/engine.h"
#include "engines/sqlite/sqlite_handle.h"

namespace dbc::engines::sqlite {

// Interrupts whatever statement runs on one SQLite connection. Shared between the connection and
// any number of cancel handles; the connection detaches it before closing, after which `cancel`
// does nothing, so a handle may outlive its connection. Safe to call from any thread.
class InterruptHandle final : public CancelHandle {
 public:
  explicit InterruptHandle(sqlite3* db) : db_(db) {}

  void cancel() const override;
  void detach();

 private:
  mutable std::mutex mu_;
  sqlite3* db_;  // guarded by mu_; null once the connection is closing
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
  Result<model::CatalogSnapshot> load_catalog() override;
  model::QueryOutcome execute(std::string_view sql) override;
  std::shared_ptr<const CancelHandle> make_cancel_handle() override { return interrupt_; }

 private:
  DatabasePtr db_;
  std::shared_ptr<InterruptHandle> interrupt_;
};

}  // namespace dbc::engines::sqlite
