/*
 * Runs a CSV export in two stages polled from the UI thread. request copies the result and opens a
 * save dialog through the picker backend. service first collects the dialog's answer and, for a
 * chosen path, starts the write on an async task; on later calls it returns that task's outcome. A
 * write under way takes priority, so the dialog is not checked again until its result is
 * collected.
 */
#include "actions/csv_export.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "actions/csv_file.h"

namespace dbc::actions {

namespace portal = platform::portal;

CsvExport::CsvExport(std::shared_ptr<portal::PickBackend> backend) : backend_(std::move(backend)) {}

Status CsvExport::request(const model::ResultSet& current) {
  if (!current.returns_rows)
    return Error{"only row-returning query results can be exported as CSV"};
  // Both checks run before the snapshot is taken, so a refused request leaves the pending export
  // as it was.
  if (handle_)
    return Error{"an export destination is already being selected"};
  snapshot_ = current;
  handle_ = portal::PickRequest::save("Export query results", "Export CSV", "query-results.csv")
                .filter(portal::FileFilter::named("CSV (comma-separated values)").glob("*.csv"))
                .thread_name("db-client-export-csv")
                .send(backend_);
  return {};
}

std::optional<ExportUpdate> CsvExport::service() {
  // A zero wait keeps the check non-blocking; get() leaves writing_ invalid, so in_progress turns
  // false once the outcome is returned.
  if (writing_.valid()) {
    if (writing_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      return std::nullopt;
    return writing_.get();
  }
  if (!handle_)
    return std::nullopt;
  std::optional<portal::PickAnswer> answer = handle_->try_take();
  if (!answer)
    return std::nullopt;
  // Any answer ends the dialog stage. The handle and snapshot are released first, so even a cancel
  // leaves nothing pending.
  handle_.reset();
  model::ResultSet snapshot = std::move(*snapshot_);
  snapshot_.reset();
  switch (answer->kind) {
    case portal::PickAnswer::Kind::Gone:
      return ExportUpdate{ExportUpdate::Kind::Error, "CSV save dialog closed unexpectedly"};
    case portal::PickAnswer::Kind::Cancelled:
      return ExportUpdate{ExportUpdate::Kind::Idle, ""};
    case portal::PickAnswer::Kind::Failed:
      return ExportUpdate{ExportUpdate::Kind::Error, "Couldn't open the save dialog: " + answer->text};
    case portal::PickAnswer::Kind::Chosen:
      break;
  }
  // The task owns the path and the snapshot, so the write touches no state of the UI thread.
  auto write = [path = std::move(answer->text), snapshot = std::move(snapshot)] {
    pthread_setname_np(pthread_self(), "db-csv-write");
    Result<std::size_t> written = write_csv_file(path, snapshot);
    if (!written.ok())
      return ExportUpdate{ExportUpdate::Kind::Error, "CSV export failed: " + written.error()};
    return ExportUpdate{ExportUpdate::Kind::Success, "Exported " + std::to_string(*written) + " rows to " + path};
  };
  // When std::async cannot start a thread, the failure is returned as an error update with nothing
  // left in progress.
  try {
    writing_ = std::async(std::launch::async, std::move(write));
  } catch (const std::system_error& error) {
    return ExportUpdate{ExportUpdate::Kind::Error, std::string("CSV export failed: ") + error.what()};
  }
  // Starting the write is not an update; its outcome comes on a later call.
  return std::nullopt;
}

}  // namespace dbc::actions
