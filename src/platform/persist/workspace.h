#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/result.h"
#include "model/unique_fd.h"
#include "platform/doc/document.h"
#include "platform/persist/log_format.h"

namespace dbc::platform::persist {

using model::UniqueFd;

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

  // Problems met while reading logs (damaged, foreign or rejected records), oldest first.
  std::vector<std::string> take_problems();

 private:
  struct LogState {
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
};

// The document opener the UI runtime uses: Workspace::open.
inline Result<std::unique_ptr<Workspace>> open(const std::string& folder) {
  return Workspace::open(folder);
}

}  // namespace dbc::platform::persist
