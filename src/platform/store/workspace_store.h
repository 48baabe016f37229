#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/result.h"
#include "platform/crdt/document.h"

namespace dbc::platform::store {

// Where a workspace lives and how it is doing, for the status bubble.
struct WorkspaceStatus {
  enum class Kind { Folder, Database };
  Kind kind = Kind::Folder;
  std::string name;           // the folder's last component, or the database name
  bool live = true;           // a database workspace: connected and listening
  std::uint64_t waiting = 0;  // own changes not uploaded yet
  bool read_only = false;     // edits are not shared (a role without INSERT, or no own log)
  std::string problem;        // why it is offline or read-only, empty when all is well
};

// "Workspace: <name> · live" or "Workspace: <name> · offline (N changes waiting to upload)".
std::string status_text(const WorkspaceStatus& status);

// The storage of one workspace document, whichever backend keeps it: it appends our changes,
// reads everyone's from where it last stopped, says when there is news, and writes snapshots.
// The folder backend (Workspace) is the default; a database backend keeps the same document in
// PostgreSQL with a local folder as its queue.
//
// Owned and called by the UI thread: edit doc(), flush() or poll() once per frame, and wait for
// watch_fd() to become readable when idle. No call blocks on the network.
class WorkspaceStore {
 public:
  virtual ~WorkspaceStore() = default;

  virtual crdt::Document& doc() = 0;
  // Commits pending edits as one change and saves every unsaved local change.
  virtual Status flush() = 0;
  // flush(), then takes in other replicas' changes that arrived since the last poll. Returns
  // whether the document changed. Never blocks.
  virtual Result<bool> poll() = 0;
  // Readable when poll() or status() may have news; -1 when there is nothing to wait on.
  virtual int watch_fd() const = 0;
  // Writes a snapshot of everything saved now.
  virtual Status write_snapshot() = 0;
  // Damaged or foreign records skipped, failures to save or to reach the server, oldest first.
  virtual std::vector<std::string> take_problems() = 0;
  // Whether edits are saved and shared.
  virtual bool writable() const = 0;
  // Cheap; meant to be called every frame.
  virtual WorkspaceStatus status() const = 0;
  // Closing has begun: the time a store may take to close (a last upload) counts from now, so it
  // runs alongside whatever else closes before the store is destroyed.
  virtual void begin_closing() {}
};

// Opens the workspace a location names: a "postgresql://" or "postgres://" address (see
// open_database_workspace) or a folder path; an empty location is the default folder.
Result<std::unique_ptr<WorkspaceStore>> open_workspace(const std::string& location);

bool is_database_location(const std::string& location);

}  // namespace dbc::platform::store
