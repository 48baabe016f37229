#pragma once

#include <memory>
#include <optional>
#include <string>

#include "actions/csv_file.h"
#include "model/result.h"
#include "platform/portal/pick.h"
#include "worker/client_session.h"

namespace dbc::actions {

// Exports every row of the current result's statement, not only the rows the result keeps: the
// user picks a file, then the statement runs again on the worker with each row written to the
// file as it is read, the status counting the rows written. Only statements the risk check finds
// harmless are run again. A failed or cancelled export removes what it wrote; a file that existed
// is never touched. Owned by the shell; UI thread only.
class ExportAll {
 public:
  ExportAll(worker::ClientSession& session, std::shared_ptr<platform::portal::PickBackend> picker);

  // Whether the current result can be exported this way; the reason when it cannot.
  Status available() const;
  // Opens the save dialog for the current result's statement.
  Status request();
  bool choosing() const { return handle_.has_value(); }
  bool writing() const { return sink_ != nullptr; }

  // Takes the dialog's answer, starts the statement, follows its progress and ends it. Returns
  // whether the status changed. Call on every frame while choosing or writing.
  bool service();

 private:
  void start(const std::string& path);
  void finish(worker::ClientSession::StreamEnd end);

  worker::ClientSession& session_;
  std::shared_ptr<platform::portal::PickBackend> picker_;
  std::optional<platform::portal::PickHandle> handle_;
  std::string sql_;  // the statement, taken when the dialog opened
  std::shared_ptr<CsvFileSink> sink_;
  std::uint64_t shown_rows_ = 0;
};

}  // namespace dbc::actions
