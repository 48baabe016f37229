#pragma once

#include <memory>
#include <string>

#include "model/result.h"
#include "model/unique_fd.h"
#include "platform/store/remote_sync.h"
#include "platform/store/workspace.h"
#include "platform/store/workspace_store.h"

namespace dbc::platform::store {

struct DatabaseOptions {
  // Where the local folders of database workspaces live; empty means
  // $XDG_DATA_HOME/db-client/remote (or ~/.local/share/db-client/remote).
  std::string local_root;
  ReconnectPolicy reconnect;
  WorkspaceOptions folder;
};

// A workspace kept in a PostgreSQL database (see PgChangeStore for the tables), with a local
// folder workspace as cache and queue: edits are saved to our own log there first, so nothing is
// lost while the server is away, and RemoteSync uploads them and brings others' changes into the
// folder. Opening never waits for the server; status() says whether it is live.
//
// The local folder is "<root>/<key>" for the address's host, port, database, user and service
// (a second process on the same address takes "<key>-2", and so on), locked while open.
class DatabaseWorkspace : public WorkspaceStore {
 public:
  // `address` is a libpq URI. It must not hold a password: that comes from PGPASSWORD, a
  // service file or a password file, as libpq finds it.
  static Result<std::unique_ptr<DatabaseWorkspace>> open(const std::string& address,
                                                         DatabaseOptions options = {});
  ~DatabaseWorkspace() override;

  crdt::Document& doc() override { return local_->doc(); }
  Status flush() override;
  Result<bool> poll() override;
  int watch_fd() const override { return epoll_.get(); }
  Status write_snapshot() override { return local_->write_snapshot(); }
  std::vector<std::string> take_problems() override;
  bool writable() const override;
  WorkspaceStatus status() const override;
  void begin_closing() override { sync_->begin_closing(); }

  const std::string& local_folder() const { return local_->folder(); }

 private:
  DatabaseWorkspace() = default;
  void after_flush();

  model::UniqueFd slot_lock_;  // declared first: released after everything else
  std::string name_;
  std::unique_ptr<Workspace> local_;
  std::unique_ptr<RemoteSync> sync_;
  model::UniqueFd epoll_;
  std::uint64_t announced_seq_ = 0;
};

}  // namespace dbc::platform::store
