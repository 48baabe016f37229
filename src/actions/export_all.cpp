/*
 * Exports every row of the current result by running its SQL again and streaming the rows into a
 * CsvFileSink. request checks availability and opens a save dialog. service, called repeatedly,
 * takes the dialog's answer, starts the stream, shows the rows written and finishes or removes the
 * file when the session reports the stream's end. handle_ is set while choosing and sink_ while
 * writing; the session status is what the user sees throughout.
 */
#include "actions/export_all.h"

#include "actions/csv_export.h"
#include "actions/query_history.h"
#include "actions/statement_risk.h"

namespace dbc::actions {

namespace portal = platform::portal;
using worker::SessionStatus;

namespace {

// writing_text(1) gives "Exporting all rows… 1 row written"; 0 gives "0 rows".
std::string writing_text(std::uint64_t rows) {
  return "Exporting all rows… " + std::to_string(rows) + (rows == 1 ? " row" : " rows") + " written";
}

}  // namespace

ExportAll::ExportAll(worker::ClientSession& session, std::shared_ptr<portal::PickBackend> picker)
    : session_(session), picker_(std::move(picker)) {}

// Only SQL judged non-destructive passes, because the export executes the statement again.
Status ExportAll::available() const {
  const std::optional<model::ResultSet>& result = session_.query_result();
  const model::ConnectionSpec* selected = session_.selected_spec();
  if (!result || !result->returns_rows || selected == nullptr)
    return Error{"only row-returning query results can be exported as CSV"};
  if (choosing() || writing())
    return Error{"an export of all rows is already in progress"};
  const worker::RecentResult* entry =
      find_history_entry(session_, selected->id, session_.result_generation());
  if (entry == nullptr)
    return Error{"the query result is no longer current"};
  if (is_destructive(entry->sql))
    return Error{"only statements that cannot change anything are run again to export all rows"};
  if (!session_.connected())
    return Error{"connect to this database before exporting all rows"};
  return {};
}

Status ExportAll::request() {
  if (Status ok = available(); !ok.ok())
    return ok;
  // The dereferences rely on available() having just found a selection and this entry.
  sql_ = find_history_entry(session_, session_.selected_spec()->id, session_.result_generation())->sql;
  handle_ = portal::PickRequest::save("Export all rows", "Export CSV", "query-results.csv")
                .filter(portal::FileFilter::named("CSV (comma-separated values)").glob("*.csv"))
                .thread_name("db-client-export-csv")
                .send(picker_);
  session_.set_status(SessionStatus::busy(std::string(kChoosingCsvDestination)));
  return {};
}

void ExportAll::start(const std::string& path) {
  // The file is created before the query starts, so an existing file fails before any SQL runs.
  Result<std::shared_ptr<CsvFileSink>> created = CsvFileSink::create(path);
  if (!created.ok()) {
    session_.set_status(SessionStatus::error("CSV export failed: " + created.error()));
    return;
  }
  std::shared_ptr<CsvFileSink> sink = std::move(created).value();
  if (!session_.stream_query(sql_, sink)) {
    sink->remove();  // the session's status says why
    return;
  }
  sink_ = std::move(sink);
  // The progress counter restarts so the first nonzero count is shown.
  shown_rows_ = 0;
  session_.set_status(SessionStatus::busy(writing_text(0)));
}

void ExportAll::finish(worker::ClientSession::StreamEnd end) {
  // Moving sink_ out ends the writing stage whatever the outcome.
  std::shared_ptr<CsvFileSink> sink = std::move(sink_);
  if (end.cancelled) {
    sink->remove();
    session_.set_status(SessionStatus::idle());
    return;
  }
  // A failed stream skips finish; its error is reported and the partial file is removed.
  Status closed = end.outcome.ok() ? sink->finish() : Status(Error{end.outcome.error()});
  if (!closed.ok()) {
    sink->remove();
    session_.set_status(
        SessionStatus::error("CSV export failed: " + closed.error() + " (the partial file was removed)"));
    return;
  }
  session_.set_status(
      SessionStatus::success("Exported " + std::to_string(sink->rows()) + " rows to " + sink->path()));
}

bool ExportAll::service() {
  // The dialog stage is handled first; true means the status was changed.
  if (handle_) {
    std::optional<portal::PickAnswer> answer = handle_->try_take();
    if (!answer)
      return false;
    handle_.reset();
    switch (answer->kind) {
      case portal::PickAnswer::Kind::Gone:
        session_.set_status(SessionStatus::error("CSV save dialog closed unexpectedly"));
        break;
      case portal::PickAnswer::Kind::Cancelled:
        session_.set_status(SessionStatus::idle());
        break;
      case portal::PickAnswer::Kind::Failed:
        session_.set_status(SessionStatus::error("Couldn't open the save dialog: " + answer->text));
        break;
      case portal::PickAnswer::Kind::Chosen:
        start(answer->text);
        break;
    }
    return true;
  }
  if (!sink_)
    return false;
  if (std::optional<worker::ClientSession::StreamEnd> end = session_.take_stream_end()) {
    finish(std::move(*end));
    return true;
  }
  if (session_.cancel_requested() == session_.running_query())
    return false;  // "Cancelling query…" stays until the end
  const std::uint64_t rows = sink_->rows();
  // The status is rewritten only when the count moved, so polling every frame does not reset it
  // needlessly.
  if (rows == shown_rows_)
    return false;
  shown_rows_ = rows;
  session_.set_status(SessionStatus::busy(writing_text(rows)));
  return true;
}

}  // namespace dbc::actions
