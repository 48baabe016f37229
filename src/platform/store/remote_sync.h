#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/unique_fd.h"
#include "platform/crdt/types.h"
#include "platform/store/log_format.h"
#include "platform/store/pg_store.h"

namespace dbc::platform::store {

// How soon a lost server is tried again: the first wait, doubled after each failure up to the
// longest, each drawn within ±25 % so clients that lost the server together do not return together.
struct ReconnectPolicy {
  std::chrono::milliseconds first{250};
  std::chrono::milliseconds longest{30000};
};

// What the sync thread last knew, for the status line.
struct RemoteStatus {
  bool live = false;
  bool read_only = false;
  std::uint64_t waiting = 0;  // own changes in the local folder not on the server yet
  std::string error;          // why the server is not reachable (empty while live)
};

// Keeps a local workspace folder and a PostgreSQL workspace in step, on a thread of its own
// ("db-ws-pg"), so the UI thread never waits for the network.
//
// The folder is the queue: the local Workspace writes our changes to our own log first; this
// thread uploads every record of the folder's own logs the server lacks, in sequence order. Other
// actors' rows are checked and appended to "remote-<actor>.log" mirror logs in the same folder
// (written only by this thread), where the Workspace picks them up like any other log. Progress
// lives in the files: the mirrors' last records say where reading resumes, "upload-state" how far
// our logs are known to be on the server.
//
// Created and destroyed by the UI thread; local_news(), status(), take_problems() and
// notify_fd() may be called from there at any time. The destructor gives a live connection a
// moment to upload what was just written, then stops the thread, even in the middle of a
// statement or a connection attempt.
class RemoteSync {
 public:
  RemoteSync(std::string folder, std::vector<std::pair<std::string, std::string>> params,
             ReconnectPolicy policy);
  ~RemoteSync();
  RemoteSync(const RemoteSync&) = delete;
  RemoteSync& operator=(const RemoteSync&) = delete;

  // Our log grew to `seq` for `actor`: upload it.
  void local_news(const crdt::ActorId& actor, std::uint64_t seq);
  RemoteStatus status() const;
  // UI thread: the last upload at destruction may take until kClosingGrace after the first call
  // (after destruction begins when never called).
  void begin_closing();
  // Rows skipped, uploads refused, connection failures (each distinct one once), oldest first.
  std::vector<std::string> take_problems();
  // Readable when status() or take_problems() may have news; reading it is the caller's job.
  int notify_fd() const { return notify_.get(); }

 private:
  struct OwnRecord {
    std::string file;
    std::uint64_t start = 0;  // first byte of the payload
    std::uint32_t size = 0;
    crdt::ChangeHash hash{};
  };
  struct Mirror {
    model::UniqueFd fd;
    std::uint64_t size = 0;
    std::uint64_t last_seq = 0;
  };

  void run();
  bool go_live();
  void go_offline(const std::string& why);
  void idle_wait(std::chrono::steady_clock::time_point until);
  void live_wait();

  // The local folder.
  void load_upload_state();
  void save_upload_state();
  void open_mirrors();
  void refresh_local(bool from_start);
  void read_local_log(const std::string& name, LogCursor& log);
  bool upload();
  Status upload_actor(const crdt::ActorId& actor);
  Status download(const crdt::ActorId& actor);
  Status restore(const crdt::ActorId& actor, std::uint64_t on_server);
  bool append_next_row(const ChangeRow& row, std::uint64_t& position, std::string& records);
  Status append_mirror(const crdt::ActorId& actor, const std::string& records);

  void problem(const std::string& text);
  // Makes the sync state (live, read-only, changes waiting) readable by the UI thread.
  void publish_status();
  void signal();

  const std::string folder_;
  const ReconnectPolicy policy_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closing_{false};
  std::optional<std::chrono::steady_clock::time_point> closing_deadline_;  // UI thread only
  model::UniqueFd stop_fd_;
  model::UniqueFd wake_fd_;
  model::UniqueFd notify_;
  PgChangeStore store_;

  // Owned by the sync thread.
  std::map<std::string, LogCursor> local_logs_;
  std::map<crdt::ActorId, std::map<std::uint64_t, OwnRecord>> pending_;  // own records past uploaded_
  std::map<crdt::ActorId, std::uint64_t> local_last_;
  std::map<crdt::ActorId, std::uint64_t> uploaded_;
  std::set<crdt::ActorId> blocked_;  // actors whose numbers the server holds for other changes
  std::map<crdt::ActorId, Mirror> mirrors_;
  std::set<std::pair<crdt::ActorId, std::uint64_t>> reported_rows_;
  std::set<std::string> reported_errors_;
  std::string last_error_;
  bool read_only_reported_ = false;

  mutable std::mutex mu_;
  RemoteStatus status_;                               // guarded by mu_
  std::vector<std::string> problems_;                 // guarded by mu_
  std::map<crdt::ActorId, std::uint64_t> announced_;   // guarded by mu_: local_news() so far
  std::map<crdt::ActorId, std::uint64_t> seen_local_;  // guarded by mu_: local_last_ when published
  bool finished_ = false;                             // guarded by mu_
  std::condition_variable finished_cv_;
  std::thread thread_;
};

}  // namespace dbc::platform::store
