/*
 * Runs the worker thread's request loop. Each request is visited into a handle overload, and its
 * reply goes out through the shared ReplyPort. Any counts owed for the catalog in that reply are
 * then started. Catalog loads arm the cancel slot with a step identity whose second field is 0.
 * owe_counts gives each catalog an increasing id, arms the count slot and records the tables to
 * count. count_owed either hands those tables to a ParallelCount on sibling connections or counts
 * them inline on the live connection. On exit the loop stops and joins the counters, drops the
 * connection and closes the cancel slot.
 */
#include "worker/worker_loop.h"

#include "model/secret_text.h"
#include "model/text.h"

namespace dbc::worker {
namespace {

constexpr const char* kNoLiveConnection = "No live connection";

// Both names pass through the engine's identifier quoting, and limit and offset are written in
// decimal; for example, limit 100 and offset 200 end the text with "LIMIT 100 OFFSET 200".
std::string table_page_sql(model::EngineKind engine, const FetchTablePage& request) {
  char quote = model::identifier_quote(engine);
  return "SELECT * FROM " + model::quote_identifier(request.schema, quote) + "." +
         model::quote_identifier(request.table, quote) + " LIMIT " + std::to_string(request.limit) +
         " OFFSET " + std::to_string(request.offset);
}

}  // namespace

WorkerLoop::WorkerLoop(Receiver<WorkerRequest> requests, Sender<WorkerReply> replies,
                       std::shared_ptr<CancelSlot> cancel_slot, std::shared_ptr<CountSlot> count_slot,
                       ReplyNotifier on_reply)
    : requests_(std::move(requests)),
      replies_(std::make_shared<ReplyPort>(std::move(replies), std::move(on_reply))),
      cancel_slot_(std::move(cancel_slot)),
      count_slot_(std::move(count_slot)) {}

void WorkerLoop::run() {
  // recv yields nothing once every sender is gone, which also ends the loop.
  while (std::optional<WorkerRequest> request = requests_.recv()) {
    std::optional<WorkerReply> reply =
        std::visit([this](auto& r) -> std::optional<WorkerReply> { return handle(r); }, *request);
    // Every other handler returns a WorkerReply, which always converts to an engaged optional.
    if (!reply)
      break;  // Shutdown
    if (!replies_->post(std::move(*reply)))
      break;
    // Runs after the post, so the UI receives the catalog and its id before any RowCounts reply
    // for it; inline counting delays the next request.
    count_owed();
  }
  // Signals every remaining job first, so the clear below only waits for threads that are ending.
  stop_counting();
  counting_.clear();  // joins the counting threads, which close their connections
  // Reset only after the counting threads are joined.
  live_.reset();
  cancel_slot_->close();
}

Result<model::CatalogSnapshot> WorkerLoop::load_structure(const model::Uuid& connection_id) {
  // The same identity is disarmed afterwards. This dereferences live_, so callers must have a live
  // connection.
  const QueryIdentity step{connection_id, 0};
  cancel_slot_->arm(live_->make_cancel_handle(), step);
  Result<model::CatalogSnapshot> catalog = live_->load_structure();
  cancel_slot_->disarm(step);
  return catalog;
}

std::uint64_t WorkerLoop::owe_counts(const model::CatalogSnapshot& catalog,
                                     const model::Uuid& connection_id) {
  auto stop = std::make_shared<engines::StopSignal>();
  // Pre-increment starts ids at 1, leaving 0 to mean that no counts are owed.
  const std::uint64_t catalog_id = ++last_catalog_id_;
  count_slot_->arm(catalog_id, stop);  // before the catalog's reply, so a cancel can name it
  // Overwrites any earlier entry; count_owed empties it after every posted reply.
  owed_ = OwedCounts{catalog_id, connection_id, model::tables_to_count(catalog), std::move(stop)};
  return catalog_id;
}

void WorkerLoop::count_owed() {
  if (!owed_)
    return;
  // Moved out and reset so the same counts are never started twice.
  OwedCounts owed = std::move(*owed_);
  owed_.reset();
  // Only the user's connection sees the work of an open transaction.
  engines::SiblingOpener opener =
      owed.tables.empty() || live_->in_transaction() ? engines::SiblingOpener() : live_->sibling_opener();
  // The opener is empty when there are no tables, when a transaction is open, or when
  // sibling_opener yields none.
  if (opener) {
    // The job shares the stop signal and the reply port; the count slot stays armed while the job
    // runs.
    counting_.push_back(std::make_unique<ParallelCount>(std::move(opener), std::move(owed.tables), owed.stop,
                                                        replies_, owed.catalog_id, owed.connection_id));
    return;
  }
  live_->count_rows(owed.tables, *owed.stop);
  // Disarmed before the post, so a UI stop that arrives after the reply returns false.
  count_slot_->disarm(owed.catalog_id);
  const bool complete = !owed.stop->stopped();
  replies_->post(RowCounts{std::move(owed.tables), complete, owed.catalog_id, owed.connection_id});
}

void WorkerLoop::stop_counting() {
  for (const std::unique_ptr<ParallelCount>& job : counting_)
    job->stop();
  // Jobs still running stay in counting_ until run() clears it.
  std::erase_if(counting_, [](const std::unique_ptr<ParallelCount>& job) { return job->done(); });
}

std::optional<WorkerReply> WorkerLoop::handle(Shutdown&) {
  return std::nullopt;
}

WorkerReply WorkerLoop::handle(OpenConnection& request) {
  std::string name = request.spec.name;
  model::Uuid id = request.spec.id;
  stop_counting();  // counts for the previous connection's catalog are of no use any more
  Result<std::unique_ptr<engines::LiveConnection>> opened = engines::open_connection(request.spec);
  request.spec.password.clear();  // the connection keeps what it needs
  if (!opened.ok()) {
    // Once live_ is reset, serves() is false for every id until the next successful open.
    live_.reset();  // a failed connect leaves the worker without any connection
    return ConnectFailed{std::move(name), opened.error(), id};
  }
  live_ = std::move(opened).value();
  live_id_ = id;
  Result<model::CatalogSnapshot> catalog = load_structure(id);
  // An id of 0 tells the UI that no counts will follow this empty catalog.
  if (!catalog.ok())
    return Connected{std::move(name), model::CatalogSnapshot{}, id, 0};
  const std::uint64_t catalog_id = owe_counts(*catalog, id);
  return Connected{std::move(name), std::move(catalog).value(), id, catalog_id};
}

WorkerReply WorkerLoop::handle(ExecuteQuery& request) {
  if (!serves(request.identity.connection_id))
    return QueryFinished{Error{kNoLiveConnection}, std::nullopt, request.identity};
  cancel_slot_->arm(live_->make_cancel_handle(), request.identity);
  model::QueryOutcome outcome = live_->execute(request.sql);
  cancel_slot_->disarm(request.identity);

  std::optional<model::CatalogSnapshot> catalog;
  std::uint64_t catalog_id = 0;
  // Only statements that return no rows can change the structure, so only they trigger a reload.
  if (outcome.ok() && !outcome->returns_rows) {
    Result<model::CatalogSnapshot> reloaded = load_structure(request.identity.connection_id);
    if (reloaded.ok()) {
      stop_counting();  // this catalog replaces the one they count for
      catalog_id = owe_counts(*reloaded, request.identity.connection_id);
      catalog = std::move(reloaded).value();
    }
  }
  // The catalog is nullopt and its id 0 when no reload happened or the reload failed.
  return QueryFinished{std::move(outcome), std::move(catalog), request.identity, catalog_id};
}

// Only statements that return rows are streamed; the caller checked that, so no catalog reload.
WorkerReply WorkerLoop::handle(StreamQuery& request) {
  if (!serves(request.identity.connection_id))
    return StreamFinished{Error{kNoLiveConnection}, request.identity};
  cancel_slot_->arm(live_->make_cancel_handle(), request.identity);
  model::QueryOutcome outcome = live_->stream(request.sql, *request.sink);
  cancel_slot_->disarm(request.identity);
  return StreamFinished{std::move(outcome), request.identity};
}

WorkerReply WorkerLoop::handle(FetchTablePage& request) {
  // Left as this error when the request names another connection or none is open.
  model::QueryOutcome outcome{Error{kNoLiveConnection}};
  if (serves(request.connection_id)) {
    const QueryIdentity step{request.connection_id, 0};
    cancel_slot_->arm(live_->make_cancel_handle(), step);
    outcome = live_->execute(table_page_sql(live_->kind(), request));
    cancel_slot_->disarm(step);
  }
  // Schema, table and offset are echoed so the UI can match the page to its request.
  return TableRows{std::move(outcome), std::move(request.schema), std::move(request.table),
                   request.connection_id, request.offset};
}

}  // namespace dbc::worker
