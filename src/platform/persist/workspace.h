#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/result.h"
#include "platform/doc/document.h"
#include "platform/persist/log_format.h"
#include "platform/persist/snapshot_file.h"
#include "platform/persist/unique_fd.h"

namespace dbc::platform::persist {

// The folder of the workspace document: $DB_CLIENT_WORKSPACE when set, otherwise
// $XDG_DATA_HOME/db-client/workspace, otherwise ~/.local/share/db-client/workspace.
Result<std::string> default_folder();

// A workspace document kept in a folder shared by replicas (processes, possibly on other machines
// through a synchronised folder). Each replica appends its changes to its own log file
// ("<actor>.log", locked with flock while open) and reads everyone else's; no file ever has two
// writers, and no file is ever rewritten.
//
// The UI thread owns it: edit doc(), call flush() once per frame to write that frame's edits as
// one change, and poll() (non-blocking) to take in what other replicas wrote; watch_fd() becomes
// readable when the folder changes. Damaged or foreign files never stop it: a torn or corrupt
// tail, a file that is not a log, or a record that does not decode is skipped and reported
// through take_problems(), and everything intact is still read.
//
// Snapshots keep opening fast and memory flat: the document keeps only the hashes of applied
// changes, and now and then the replica writes "<actor>.snapshot" (see write_snapshot_if_due).
// Opening loads the snapshot covering the most changes that is intact and agrees with the logs,
// then reads only the records after it; otherwise it reads the logs from the start.
class Workspace {
 public:
  // Creates the folder if needed, merges every log in it and takes a log of its own: one this
  // machine wrote before that is intact and not in use, or a new one with a fresh actor.
  static Result<std::unique_ptr<Workspace>> open(const std::string& folder);
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  doc::Document& doc() { return doc_; }
  const doc::Document& doc() const { return doc_; }
  const std::string& folder() const { return folder_; }
  std::string own_log_path() const { return folder_ + "/" + own_name_; }

  // Commits pending edits as one change and appends every unsaved local change to our log. A
  // failed write leaves the log as it was and is retried by the next flush.
  Status flush();
  // flush(), then merges records other replicas appended since the last poll. Returns whether
  // the document changed. Never blocks.
  Result<bool> poll();
  // Readable when the folder may hold news for poll(); -1 when the folder cannot be watched (poll
  // then rescans at most once a second).
  int watch_fd() const { return watch_.get(); }

  // Writes a snapshot of everything saved now (pending edits are flushed first). Our logs and
  // everyone else's stay as they are.
  Status write_snapshot();

  // Problems met while reading logs (damaged, foreign or rejected records), oldest first.
  std::vector<std::string> take_problems();

 private:
  // A record of an applied change: where it sits in its log.
  struct RecordSpan {
    std::uint64_t seq = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    doc::ChangeHash hash{};
  };

  struct LogState {
    // The record of the actor's last applied change, and records read but still waiting for
    // their dependencies (by sequence number): what a snapshot names to resume this log.
    std::optional<RecordSpan> applied;
    std::map<std::uint64_t, RecordSpan> waiting;
    bool header_read = false;
    bool stopped = false;  // unreadable from here on: never read again
    bool torn_reported = false;
    Tail tail = Tail::Clean;
    LogHeader header;
    std::size_t offset = 0;
  };

  explicit Workspace(std::string folder);
  Status start();
  void scan_folder();
  void read_log(const std::string& name);
  void apply_records(const std::string& name, LogState& state, std::string_view bytes);
  bool adopt_existing_log();
  Status create_own_log();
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
  doc::Document doc_;
  std::map<std::string, LogState> logs_;
  std::string own_name_;
  UniqueFd own_fd_;
  std::size_t own_size_ = 0;
  std::uint64_t saved_seq_ = 0;
  UniqueFd watch_;
  std::chrono::steady_clock::time_point last_scan_{};
  bool opening_ = true;
  std::vector<std::string> problems_;
  std::optional<RecordSpan> own_saved_;  // our last record written
  std::uint64_t snapshot_covered_ = 0;   // changes in the last snapshot loaded or written
};

// The document opener the UI runtime uses: Workspace::open.
inline Result<std::unique_ptr<Workspace>> open(const std::string& folder) {
  return Workspace::open(folder);
}

}  // namespace dbc::platform::persist
