#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

#include "model/catalog.h"
#include "model/connection_spec.h"
#include "model/result.h"
#include "model/result_set.h"

namespace dbc::engines {

// Interrupts the statement running on one connection, from any thread, without touching the
// connection itself. Copies are shared; `cancel` never blocks its caller (engines that need a
// network exchange do it on a short-lived thread of their own) and ignores every failure.
class CancelHandle {
 public:
  virtual ~CancelHandle() = default;
  // `done`, when set, runs exactly once, on whichever thread ends the exchange, once the request
  // has reached the server or was given up: until then it may still interrupt whatever runs.
  virtual void cancel(std::function<void()> done) const = 0;
  void cancel() const { cancel(nullptr); }
  // Cuts the connection off by shutting its socket down, so a call blocked on a server that
  // stopped answering returns at once with a connection error; the connection is unusable after.
  // Never blocks, and safe after the connection closed: it acts on the connection's own socket,
  // never on whatever now has its number. Engines without a socket do nothing.
  virtual void sever() const {}
};

// Stops a row count from any thread. Counting checks `stopped()` between statements; a statement
// that is already running is interrupted through the cancel handles its counting connection
// registered, so a stop takes effect even while a count waits on a lock.
class StopSignal {
 public:
  bool stopped() const { return stopped_.load(); }

  // Never blocks: cancel handles do their network exchange on threads of their own.
  void stop() {
    std::lock_guard lock(mu_);
    stopped_.store(true);
    for (const auto& [id, handle] : interrupts_)
      handle->cancel();
  }
  // Stops, and cuts every counting connection off (those registered later at once), for when a
  // stop is not enough: closing, with a server that stopped answering.
  void cut_off() {
    stop();
    std::lock_guard lock(mu_);
    cut_off_ = true;
    for (const auto& [id, handle] : interrupts_)
      handle->sever();
  }

  // A counting connection's statements, interrupted on stop (at once when already stopped).
  // Removed before that connection closes, so a stop never reaches a closed connection.
  std::uint64_t add_interrupt(std::shared_ptr<const CancelHandle> handle) {
    std::lock_guard lock(mu_);
    if (stopped_.load())
      handle->cancel();
    if (cut_off_)
      handle->sever();
    interrupts_.emplace(++next_id_, std::move(handle));
    return next_id_;
  }
  void remove_interrupt(std::uint64_t id) {
    std::lock_guard lock(mu_);
    interrupts_.erase(id);
  }

 private:
  std::mutex mu_;
  std::atomic<bool> stopped_{false};
  bool cut_off_ = false;                                                     // guarded by mu_
  std::uint64_t next_id_ = 0;                                                // guarded by mu_
  std::map<std::uint64_t, std::shared_ptr<const CancelHandle>> interrupts_;  // guarded by mu_
};

class LiveConnection;

// Opens one more connection to the database of a live connection, with its settings; callable
// from any thread.
using SiblingOpener = std::function<Result<std::unique_ptr<LiveConnection>>()>;

// An open connection of one engine. Owned and used by the worker thread only; closing happens
// on destruction. Engine errors come back as message texts, never as exceptions.
class LiveConnection {
 public:
  virtual ~LiveConnection() = default;

  virtual model::EngineKind kind() const = 0;
  // Every table and view with its structure; row counts are left absent (see count_rows).
  virtual Result<model::CatalogSnapshot> load_structure() = 0;
  // Counts the rows of `tables` exactly, each count in place; a count that fails stays absent.
  // Stops early, leaving the rest absent, once `stop` is set. Inside an open user transaction the
  // counts see its uncommitted work and leave the transaction as it was.
  virtual void count_rows(std::span<model::TableCount> tables, StopSignal& stop) = 0;
  // Whether the user has a transaction open on this connection; only this connection sees it.
  virtual bool in_transaction() const = 0;
  // Empty when the engine counts rows on this connection only.
  virtual SiblingOpener sibling_opener() const { return {}; }
  // Structure and counts in one call, on this connection.
  Result<model::CatalogSnapshot> load_catalog() {
    Result<model::CatalogSnapshot> catalog = load_structure();
    if (!catalog.ok())
      return catalog;
    std::vector<model::TableCount> tables = model::tables_to_count(*catalog);
    StopSignal never;
    count_rows(tables, never);
    model::apply_row_counts(*catalog, tables);
    return catalog;
  }
  // Runs one statement and collects its rows under ResultLimits. SQL that is empty after
  // trimming white space gives the empty result without touching the database.
  virtual model::QueryOutcome execute(std::string_view sql) = 0;
  // Runs one statement and hands every row to `sink` instead of keeping them (the result comes
  // back with its columns and no rows); statements without rows run as `execute` runs them.
  virtual model::QueryOutcome stream(std::string_view sql, model::RowSink& sink) = 0;
  virtual std::shared_ptr<const CancelHandle> make_cancel_handle() = 0;
};

// Opens a connection for `spec`: the built-in sample whenever `is_sample` is set, otherwise the
// engine named by the spec.
Result<std::unique_ptr<LiveConnection>> open_connection(const model::ConnectionSpec& spec);

}  // namespace dbc::engines
