#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/result.h"
#include "model/unique_fd.h"
#include "platform/crdt/document.h"
#include "platform/store/log_format.h"
#include "platform/store/log_sync.h"
#include "platform/store/snapshot_file.h"
#include "platform/store/workspace_store.h"

namespace dbc::platform::store {

using model::UniqueFd;

// The program's data folder: $XDG_DATA_HOME/db-client, otherwise ~/.local/share/db-client (the
// home folder from $HOME, else from the password database); none when no home can be found.
std::optional<std::string> data_folder();
// The program's settings folder for this machine: $XDG_CONFIG_HOME/db-client, otherwise
// ~/.config/db-client; none when no home can be found.
std::optional<std::string> config_folder();

// The folder of the workspace document: $DB_CLIENT_WORKSPACE when set, otherwise the data
// folder's workspace/.
Result<std::string> default_folder();

// The file calls the workspace makes to open, write and cut back log files. Tests replace them to
// inject faults (a full disk, a short write, a denied read); each behaves as the system call,
// returning -1 with errno set on failure.
struct FileCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, const void* data, std::size_t size, off_t offset)> pwrite;
  std::function<int(int fd, off_t length)> ftruncate;

  static FileCalls system();
};

struct WorkspaceOptions {
  // Flush the own log to disk after writes (on a background thread, at most about once a second,
  // and when the workspace closes).
  bool sync = true;
  FileCalls calls = FileCalls::system();
};

// A workspace document kept in a folder shared by replicas (processes, possibly on other machines
// through a synchronised folder). Each replica appends its changes to its own log file
// ("<actor>.log", locked with flock while open) and reads everyone else's; no file ever has two
// writers, and no file is ever rewritten.
//
// The UI thread owns it: edit doc(), call flush() once per frame to write that frame's edits as
// one change, and poll() (non-blocking) to take in what other replicas wrote; watch_fd() becomes
// readable when the folder changes. Damaged or foreign files never stop it: a torn or corrupt
// tail, a file that is not a log, or a record that does not decode is skipped and reported
// through take_problems(), and everything intact is still read. A log that cannot be read is
// tried again later; edits held back by a missing change are counted in a problem.
//
// Snapshots keep opening fast and memory flat: the document keeps only the hashes of applied
// changes, and now and then the replica writes "<actor>.snapshot" (see write_snapshot_if_due).
// Opening loads the snapshot covering the most changes that is intact and agrees with the logs,
// then reads only the records after it; otherwise it reads the logs from the start.
class Workspace : public WorkspaceStore {
 public:
  // Creates the folder if needed, merges every log in it and takes a log of its own: one this
  // machine wrote before that is intact, fully applied and not in use, or a new one with a fresh
  // actor. When no log can be created (a full disk) it opens read-only, reports the problem, and
  // flush() keeps trying to create one.
  static Result<std::unique_ptr<Workspace>> open(const std::string& folder, WorkspaceOptions options = {});
  ~Workspace() override;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  crdt::Document& doc() override { return doc_; }
  const crdt::Document& doc() const { return doc_; }
  const std::string& folder() const { return folder_; }
  std::string own_log_path() const { return folder_ + "/" + own_name_; }

  // Commits pending edits as one change and appends every unsaved local change to our log. A
  // failed write leaves the log as it was and is retried by the next flush; a partial record
  // that cannot be cut back makes the next flush continue in a fresh log. A change too large
  // for a record is refused before anything is written: the document drops it (and every
  // unsaved edit after it) by reading the folder again, and the error says so.
  Status flush() override;
  // flush(), then merges records other replicas appended since the last poll. Returns whether
  // the document changed. Never blocks.
  Result<bool> poll() override;
  // Readable when the folder may hold news for poll(); -1 when the folder cannot be watched (poll
  // then rescans at most once a second).
  int watch_fd() const override { return watch_.get(); }

  // Writes a snapshot of everything saved now (pending edits are flushed first). Our logs and
  // everyone else's stay as they are.
  Status write_snapshot() override;

  // Problems met while reading and writing logs (damaged, foreign or rejected records, changes
  // waiting for missing ones, no log of our own), oldest first.
  std::vector<std::string> take_problems() override;

  // Whether edits are saved: false while no log of our own could be created.
  bool writable() const override { return own_fd_.valid(); }
  // Always live; read-only while no log of our own could be created.
  WorkspaceStatus status() const override;
  // How many times the own log was synced to disk (0 without sync).
  std::uint64_t syncs() const { return syncer_ ? syncer_->syncs() : 0; }

 private:
  // A record of an applied change: where it sits in its log.
  struct RecordSpan {
    std::uint64_t seq = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    crdt::ChangeHash hash{};
  };

  struct LogState {
    // The record of the actor's last applied change, and records read but still waiting for
    // their dependencies (by sequence number): what a snapshot names to resume this log.
    std::optional<RecordSpan> applied;
    std::map<std::uint64_t, RecordSpan> waiting;
    LogCursor cursor;
    bool unreadable = false;  // the last read failed: tried again later
    bool torn_reported = false;
    bool all_applied = true;  // no record was skipped or rejected
    std::uint64_t last_seq = 0;  // highest sequence number of the owner's records
  };

  Workspace(std::string folder, WorkspaceOptions options);
  Status start();
  void scan_folder();
  void retry_unreadable();
  void read_log(const std::string& name);
  void apply_records(const std::string& name, LogState& state, const std::vector<LogRead::Record>& records);
  bool adopt_existing_log();
  Status create_own_log(bool replacement);
  Status ready_to_write();
  Status write_record(const std::string& record);
  Status refuse_oversized(const crdt::Change& change);
  void report_waiting();
  bool drain_watch();
  void problem(const std::string& name, const std::string& text);

  // Snapshots (workspace_snapshot.cpp).
  void note_applied(LogState& state, const RecordSpan& span);
  void settle(LogState& state);
  void load_snapshot();
  Status try_snapshot(const std::string& name, const SnapshotHeader& header);
  void write_snapshot_if_due(bool closing);
  Status write_snapshot_now();

  std::string folder_;
  WorkspaceOptions options_;
  crdt::Document doc_;
  std::map<std::string, LogState> logs_;
  std::string own_name_;
  UniqueFd own_fd_;
  std::size_t own_size_ = 0;
  bool own_tail_dirty_ = false;  // a partial record after own_size_ could not be cut back
  std::uint64_t saved_seq_ = 0;
  std::unique_ptr<LogSyncer> syncer_;
  UniqueFd watch_;
  std::chrono::steady_clock::time_point last_scan_{};
  std::chrono::steady_clock::time_point last_retry_{};
  bool opening_ = true;
  std::size_t reported_waiting_ = 0;
  std::vector<std::string> problems_;
  std::optional<RecordSpan> own_saved_;  // our last record written
  std::uint64_t snapshot_covered_ = 0;   // changes in the last snapshot loaded or written
};

// The document opener the UI runtime uses: Workspace::open.
inline Result<std::unique_ptr<Workspace>> open(const std::string& folder) {
  return Workspace::open(folder);
}

}  // namespace dbc::platform::store
