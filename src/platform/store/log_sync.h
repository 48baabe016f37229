#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/unique_fd.h"

namespace dbc::platform::store {

// Flushes the own log's data to disk (fdatasync) on a thread of its own, "db-ws-sync", at most
// once per interval, so a frame never waits for the disk. Owned and called by the workspace's
// thread; the destructor syncs whatever was written since the last sync before it returns.
class LogSyncer {
 public:
  explicit LogSyncer(std::chrono::milliseconds interval);
  ~LogSyncer();
  LogSyncer(const LogSyncer&) = delete;
  LogSyncer& operator=(const LogSyncer&) = delete;

  // Data was written to `fd`. The descriptor is duplicated, so the caller may close or replace
  // it; a replaced log still gets its last sync.
  void written(int fd);
  // How many syncs have finished.
  std::uint64_t syncs() const;
  // Why the last failed sync failed, once; empty when none failed since the last call.
  std::string take_error();

 private:
  void run();

  const std::chrono::milliseconds interval_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  int source_ = -1;                       // guarded by mu_: the caller's descriptor behind fd_
  model::UniqueFd fd_;                    // guarded by mu_; closed only by this object's thread or destructor
  std::vector<model::UniqueFd> retired_;  // guarded by mu_: replaced logs awaiting their last sync
  bool dirty_ = false;                    // guarded by mu_
  bool stopping_ = false;                 // guarded by mu_
  std::uint64_t syncs_ = 0;               // guarded by mu_
  std::string error_;                     // guarded by mu_
  std::thread thread_;
};

}  // namespace dbc::platform::store
