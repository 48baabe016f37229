/*
 * Turns runtime invocations into checked actions on the session, and reports when tracked ones
 * end. invoke decodes the payload and runs perform. In Tracked mode it first refuses a second
 * operation while one is tracked or the session is busy; after a successful perform it records the
 * invocation in tracked_ and answers started. poll_completion then drives the session and the CSV
 * export until neither is busy, and turns the session status into the outcome. A cancel request
 * ends tracking only when the session really cancelled a query. run_editor_text and
 * confirm_pending send editor text through the destructive-statement confirmation.
 */
#include "actions/client_operations.h"

#include "actions/query_history.h"
#include "actions/session_access.h"

namespace dbc::actions {

namespace pa = platform::dispatch;
using Op = DbClientOperation;

namespace {

// The code is reported with a tracked operation whose session ended in an error status.
// kConnectBeforeRunning serves both perform and run_text, so both paths show the same text.
constexpr std::string_view kOperationFailed = "db_client.operation_failed";
constexpr std::string_view kCancelNotActive = "db_client.cancel_not_active";
constexpr std::string_view kAnotherOperation = "another database operation is already running";
constexpr std::string_view kResultNotCurrent = "the query result is no longer current";
constexpr std::string_view kConnectBeforeRunning = "connect to this database before running SQL";

// Keeps scanning when several schemas share the name, so a table in any of them counts; an empty
// catalog gives false.
bool has_relation(const model::CatalogSnapshot& catalog, std::string_view schema, std::string_view table) {
  for (const model::SchemaInfo& s : catalog.schemas) {
    if (s.name != schema)
      continue;
    for (const model::RelationInfo& relation : s.relations) {
      if (relation.name == table)
        return true;
    }
  }
  return false;
}

bool has_schema(const model::CatalogSnapshot& catalog, std::string_view schema) {
  for (const model::SchemaInfo& s : catalog.schemas) {
    if (s.name == schema)
      return true;
  }
  return false;
}

// Connect and BrowseTable are flagged; poll_completion copies the flag into the outcome it
// reports, including a cancelled one.
bool is_long_running(const Op& operation) {
  return std::holds_alternative<Op::Connect>(operation.value) ||
         std::holds_alternative<Op::BrowseTable>(operation.value);
}

}  // namespace

ClientOperations::ClientOperations(worker::ClientSession& session,
                                   std::shared_ptr<platform::portal::PickBackend> picker)
    : session_(session), exporter_(std::move(picker)) {}

// No selection means no match, so every operation that checks it fails while nothing is selected.
bool ClientOperations::selected_matches(const model::Uuid& id) const {
  const model::ConnectionSpec* selected = selected_connection(session_);
  return selected != nullptr && selected->id == id;
}

// The id is parsed once before dispatch, so a malformed id fails every alternative the same way.
Status ClientOperations::perform(const Op& operation) {
  std::optional<model::Uuid> id = model::Uuid::parse(operation.connection_id());
  if (!id)
    return Error{"invalid database connection id"};
  Status status = std::visit(
      [&](const auto& op) -> Status {
        using T = std::decay_t<decltype(op)>;
        // Connect ignores the current selection; it fails only when the session can no longer
        // connect by that id.
        if constexpr (std::is_same_v<T, Op::Connect>) {
          if (!session_.connect_by_id(*id))
            return Error{"connection is no longer available"};
          return {};
        } else if constexpr (std::is_same_v<T, Op::FocusCatalog>) {
          return perform_focus(*id, op);
        } else if constexpr (std::is_same_v<T, Op::BrowseTable>) {
          return perform_browse(*id, op);
        } else if constexpr (std::is_same_v<T, Op::ShowResult>) {
          // All three must hold: the selected connection, the same generation and a result still
          // present. For example, generation 7 requested while the session is at 8 fails as not
          // current.
          if (!selected_matches(*id) || op.result_generation != session_.result_generation() ||
              !session_.query_result()) {
            return Error{std::string(kResultNotCurrent)};
          }
          session_.set_active_tab(worker::WorkspaceTab::Query);
          return {};
        } else if constexpr (std::is_same_v<T, Op::ExportCsv>) {
          return perform_export(*id, op);
        } else if constexpr (std::is_same_v<T, Op::RunQuery>) {
          if (!selected_matches(*id))
            return Error{"the requested connection is no longer active"};
          if (!session_.connected())
            return Error{std::string(kConnectBeforeRunning)};
          session_.run_query(op.sql);
          return {};
        } else {
          return perform_run_history(*id, op);
        }
      },
      operation.value);
  // Only success asks for a repaint; a failed operation leaves views_ as it was.
  if (status.ok())
    views_.repaint = true;
  return status;
}

Status ClientOperations::perform_focus(const model::Uuid& id, const Op::FocusCatalog& op) {
  if (!selected_matches(id))
    return Error{"the catalog connection is no longer active"};
  // Without a schema the focus only reveals the navigator. With one, the schema must exist in the
  // current catalog before it is queued; expand_schemas accumulates until the shell drains it.
  if (op.schema) {
    if (!has_schema(session_.catalog(), *op.schema))
      return Error{"schema is no longer available in the active catalog"};
    views_.expand_schemas.push_back(*op.schema);
  }
  views_.reveal_navigator = true;
  return {};
}

Status ClientOperations::perform_browse(const model::Uuid& id, const Op::BrowseTable& op) {
  // Browsing needs both the selection and an open connection, and then the relation must be
  // present in the catalog snapshot.
  if (!selected_matches(id) || !session_.connected())
    return Error{"the table's connection is no longer open"};
  if (!has_relation(session_.catalog(), op.schema, op.table)) {
    return Error{"table is no longer available in the active schema"};
  }
  session_.browse(op.schema, op.table);
  return {};
}

Status ClientOperations::perform_export(const model::Uuid& id, const Op::ExportCsv& op) {
  // The generation is checked before the result is checked, so a stale request reads as not
  // current even when a newer result exists.
  if (!selected_matches(id) || op.result_generation != session_.result_generation()) {
    return Error{std::string(kResultNotCurrent)};
  }
  if (!session_.query_result())
    return Error{"there is no query result to export"};
  // A refused request returns its own error and leaves the session status untouched.
  Status requested = exporter_.request(*session_.query_result());
  if (!requested.ok())
    return requested;
  // The busy status stays while the dialog is open; service_export replaces it when the export
  // ends.
  session_.set_status(worker::SessionStatus::busy(std::string(kChoosingCsvDestination)));
  return {};
}

Status ClientOperations::perform_run_history(const model::Uuid& id, const Op::RunHistory& op) {
  // The entry is found by the requested id and generation; its own connection is then checked
  // against the selection.
  const worker::RecentResult* item = find_history_entry(session_, id, op.generation);
  if (item == nullptr)
    return Error{"the local history entry is no longer available"};
  // A copy is passed, so run_query never reads the text through the history pointer.
  std::string sql = item->sql;
  if (!selected_matches(item->connection_id) || !session_.connected()) {
    return Error{"the history entry's connection is no longer open"};
  }
  session_.run_query(sql);
  return {};
}

pa::EntryResponse ClientOperations::invoke(std::string_view kind, std::string_view payload,
                                           const pa::InvocationId& invocation, pa::EntryMode mode) {
  // Other kinds and NoRequest mode are answered as not handled, so another handler may take them.
  if (mode == pa::EntryMode::NoRequest || kind != kOperationKind)
    return pa::EntryResponse::not_handled();
  auto reject = [](std::string message) {
    return pa::EntryResponse::finished(
        pa::OperationOutcome::failure(std::string(pa::kOperationRejected), message));
  };
  // Only Tracked mode is limited to one operation at a time; Direct calls still run while
  // something is tracked.
  if (mode == pa::EntryMode::Tracked && (tracked_ || session_.is_busy()))
    return reject(std::string(kAnotherOperation));
  Result<Op> operation = decode_operation(payload);
  if (!operation.ok())
    return reject(operation.error());
  Status performed = perform(*operation);
  if (!performed.ok())
    return reject(performed.error());
  // Direct mode ends here and nothing is tracked, so a later poll for this id answers unknown.
  if (mode == pa::EntryMode::Direct)
    return pa::EntryResponse::finished(pa::OperationOutcome::success());
  tracked_ = Tracked{invocation, is_long_running(*operation)};
  return pa::EntryResponse::started();
}

// Repaint is requested while the export is in progress so its status stays current; each update
// kind maps to an idle, error or success status.
void ClientOperations::service_export() {
  std::optional<ExportUpdate> update = exporter_.service();
  if (exporter_.in_progress() || update)
    views_.repaint = true;
  if (!update)
    return;
  switch (update->kind) {
    case ExportUpdate::Kind::Idle:
      session_.set_status(worker::SessionStatus::idle());
      break;
    case ExportUpdate::Kind::Error:
      session_.set_status(worker::SessionStatus::error(std::move(update->text)));
      break;
    case ExportUpdate::Kind::Success:
      session_.set_status(worker::SessionStatus::success(std::move(update->text)));
      break;
  }
}

pa::PollResponse ClientOperations::poll_completion(const pa::InvocationId& invocation,
                                                   bool cancel_requested) {
  // Any other invocation, or a poll after tracking ended, answers unknown.
  if (!tracked_ || tracked_->invocation != invocation)
    return pa::PollResponse::unknown();
  // Read before tracked_ is reset, so the outcome still carries it.
  bool long_running = tracked_->long_running;
  if (cancel_requested) {
    // Tracking ends only when the session reports a cancelled query. Otherwise the cancel is
    // refused and tracking stays, so a later poll can still finish the operation.
    if (session_.cancel_running_query()) {
      tracked_.reset();
      pa::OperationOutcome outcome = pa::OperationOutcome::cancelled("Cancellation requested for this query");
      outcome.long_running = long_running;
      return pa::PollResponse::finished(std::move(outcome));
    }
    return pa::PollResponse::refused(
        pa::OperationOutcome::failure(std::string(kCancelNotActive),
                                      "The requested query already completed; no newer query was cancelled"));
  }
  // The session is polled before the export, so both are advanced before the busy check.
  session_.poll();
  service_export();
  // An ExportCsv invocation stays pending until the dialog is dismissed or the file is written.
  if (session_.is_busy() || exporter_.in_progress())
    return pa::PollResponse::pending();
  tracked_.reset();
  const worker::SessionStatus& status = session_.status();
  // Only an Error status becomes a failure; any other kind counts as success, including idle after
  // a cancelled save dialog.
  pa::OperationOutcome outcome =
      status.kind == worker::SessionStatus::Kind::Error
          ? pa::OperationOutcome::failure(std::string(kOperationFailed), status.text)
          : pa::OperationOutcome::success();
  outcome.long_running = long_running;
  return pa::PollResponse::finished(std::move(outcome));
}

namespace {

// Separates no selection from a closed connection so the status names the missing step; the query
// runs only on an open connection.
void run_text(worker::ClientSession& session, std::string text) {
  if (selected_connection(session) == nullptr)
    session.set_status(worker::SessionStatus::error("Connect to a database before running SQL"));
  else if (!session.connected())
    session.set_status(worker::SessionStatus::error(std::string(kConnectBeforeRunning)));
  else
    session.run_query(std::move(text));
}

}  // namespace

void run_editor_text(worker::ClientSession& session, PendingConfirmation& pending, std::string text) {
  // Destructive text is held instead of run; confirm_pending runs it later without classifying it
  // again.
  if (is_destructive(text))
    pending.set(std::move(text));
  else
    run_text(session, std::move(text));
}

void confirm_pending(worker::ClientSession& session, PendingConfirmation& pending) {
  if (std::optional<std::string> statement = pending.take())
    run_text(session, std::move(*statement));
}

}  // namespace dbc::actions
