#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"
#include "model/result_set.h"
#include "platform/portal/pick.h"

namespace dbc::actions {

inline constexpr std::string_view kChoosingCsvDestination = "Choose where to save the CSV…";

// The status an export attempt ends with: back to idle (the user cancelled), an error, or a
// success message.
struct ExportUpdate {
  enum class Kind { Idle, Error, Success };
  Kind kind = Kind::Idle;
  std::string text;

  bool operator==(const ExportUpdate&) const = default;
};

// Saves a snapshot of a query result to a CSV file the user picks. The save dialog runs on the
// picker's own thread ("db-client-export-csv") and the file is written on another ("db-csv-write");
// the UI thread polls both with `service`. One export at a time; destruction waits for a write
// under way (a local file of at most one result), never for the dialog.
class CsvExport {
 public:
  explicit CsvExport(std::shared_ptr<platform::portal::PickBackend> backend);

  // Snapshots `current` and opens the save dialog. Fails for a result that returns no rows and
  // while a destination is already being chosen. The caller shows kChoosingCsvDestination.
  Status request(const model::ResultSet& current);

  // A destination is being chosen or the file written.
  bool in_progress() const { return handle_.has_value() || writing_.valid(); }

  // Takes the dialog's answer without blocking and, for a chosen path, starts writing the file;
  // then the written file's outcome. None while nothing has ended yet.
  std::optional<ExportUpdate> service();

 private:
  std::shared_ptr<platform::portal::PickBackend> backend_;
  std::optional<model::ResultSet> snapshot_;  // present exactly while handle_ is
  std::optional<platform::portal::PickHandle> handle_;
  std::future<ExportUpdate> writing_;
};

}  // namespace dbc::actions
