#include "platform/store/workspace_store.h"

#include "platform/store/database_workspace.h"
#include "platform/store/workspace.h"

namespace dbc::platform::store {

// A folder shows only its name; otherwise live, or offline with a count, e.g. waiting 1 gives "1
// change waiting to upload".
std::string status_text(const WorkspaceStatus& status) {
  std::string text = "Workspace: " + status.name;
  if (status.kind == WorkspaceStatus::Kind::Folder)
    return text;
  if (status.live)
    return text + " · live";
  return text + " · offline (" + std::to_string(status.waiting) +
         (status.waiting == 1 ? " change" : " changes") + " waiting to upload)";
}

bool is_database_location(const std::string& location) {
  // rfind from position 0 only matches at the start, so this is a prefix test.
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

Result<std::unique_ptr<WorkspaceStore>> open_workspace(const std::string& location) {
  std::string where = location;
  // A failure to find a default folder is returned as it is.
  if (where.empty()) {
    Result<std::string> folder = default_folder();
    if (!folder)
      return std::move(folder).take_error();
    where = *folder;
  }
  if (is_database_location(where)) {
    Result<std::unique_ptr<DatabaseWorkspace>> ws = DatabaseWorkspace::open(where);
    if (!ws)
      return std::move(ws).take_error();
    return std::unique_ptr<WorkspaceStore>(std::move(ws).value());
  }
  Result<std::unique_ptr<Workspace>> ws = Workspace::open(where);
  if (!ws)
    return std::move(ws).take_error();
  return std::unique_ptr<WorkspaceStore>(std::move(ws).value());
}

}  // namespace dbc::platform::store
