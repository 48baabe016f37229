#include "worker/worker_loop.h"

#include "model/text.h"

namespace dbc::worker {
namespace {

constexpr const char* kNoLiveConnection = "No live connection";

std::string table_page_sql(model::EngineKind engine, const FetchTablePage& request) {
  char quote = model::identifier_quote(engine);
  return "SELECT * FROM " + model::quote_identifier(request.schema, quote) + "." +
         model::quote_identifier(request.table, quote) + " LIMIT " + std::to_string(request.limit) +
         " OFFSET " + std::to_string(request.offset);
}

}  // namespace

WorkerLoop::WorkerLoop(Receiver<WorkerRequest> requests, Sender<WorkerReply> replies,
                       std::shared_ptr<CancelSlot> cancel_slot, ReplyNotifier on_reply)
    : requests_(std::move(requests)),
      replies_(std::move(replies)),
      cancel_slot_(std::move(cancel_slot)),
      on_reply_(std::move(on_reply)) {}

void WorkerLoop::run() {
  while (std::optional<WorkerRequest> request = requests_.recv()) {
    std::optional<WorkerReply> reply =
        std::visit([this](auto& r) -> std::optional<WorkerReply> { return handle(r); }, *request);
    if (!reply)
      break;  // Shutdown
    if (!replies_.send(std::move(*reply)))
      break;
    if (on_reply_)
      on_reply_();
  }
  live_.reset();
}

std::optional<WorkerReply> WorkerLoop::handle(Shutdown&) {
  return std::nullopt;
}

WorkerReply WorkerLoop::handle(OpenConnection& request) {
  std::string name = request.spec.name;
  model::Uuid id = request.spec.id;
  Result<std::unique_ptr<engines::LiveConnection>> opened = engines::open_connection(request.spec);
  if (!opened.ok()) {
    live_.reset();  // a failed connect leaves the worker without any connection
    return ConnectFailed{std::move(name), opened.error(), id};
  }
  Result<model::CatalogSnapshot> catalog = opened.value()->load_catalog();
  live_ = std::move(opened).value();
  live_id_ = id;
  return Connected{std::move(name), catalog.ok() ? std::move(catalog).value() : model::CatalogSnapshot{}, id};
}

WorkerReply WorkerLoop::handle(ExecuteQuery& request) {
  if (!serves(request.identity.connection_id))
    return QueryFinished{Error{kNoLiveConnection}, std::nullopt, request.identity};
  cancel_slot_->arm(live_->make_cancel_handle(), request.identity);
  model::QueryOutcome outcome = live_->execute(request.sql);
  cancel_slot_->disarm(request.identity);

  std::optional<model::CatalogSnapshot> catalog;
  if (outcome.ok() && !outcome->returns_rows) {
    Result<model::CatalogSnapshot> reloaded = live_->load_catalog();
    if (reloaded.ok())
      catalog = std::move(reloaded).value();
  }
  return QueryFinished{std::move(outcome), std::move(catalog), request.identity};
}

WorkerReply WorkerLoop::handle(FetchTablePage& request) {
  model::QueryOutcome outcome = serves(request.connection_id)
                                    ? live_->execute(table_page_sql(live_->kind(), request))
                                    : model::QueryOutcome(Error{kNoLiveConnection});
  return TableRows{std::move(outcome), std::move(request.schema), std::move(request.table),
                   request.connection_id, request.offset};
}

}  // namespace dbc::worker
