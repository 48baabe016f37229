#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engines/engine.h"
#include "model/catalog.h"
#include "worker/channel.h"
#include "worker/protocol.h"

namespace dbc::worker {

// Called after each reply is posted, so the UI can schedule a frame instead of polling. It must be
// cheap and thread-safe (e.g. a queued invocation): counting threads post replies too.
using ReplyNotifier = std::function<void()>;

// The worker's end of the reply channel, shared with its counting threads. Sending is safe from
// several threads; the channel closes when the last owner lets go, which the worker ensures is
// itself, after joining every counting thread.
class ReplyPort {
 public:
  ReplyPort(Sender<WorkerReply> sender, ReplyNotifier on_reply)
      : sender_(std::move(sender)), on_reply_(std::move(on_reply)) {}

  // False when the UI side is gone.
  bool post(WorkerReply reply) {
    if (!sender_.send(std::move(reply)))
      return false;
    if (on_reply_)
      on_reply_();
    return true;
  }

 private:
  Sender<WorkerReply> sender_;
  ReplyNotifier on_reply_;
};

// Shared by the worker and the UI thread: the stop signal of the counts owed for the newest
// catalog, named by that catalog's id. The lock is held only to store, clear or copy.
class CountSlot {
 public:
  void arm(std::uint64_t catalog_id, std::shared_ptr<engines::StopSignal> stop);
  void disarm(std::uint64_t catalog_id);
  // UI thread: stops the counts of `catalog_id` if they are still owed; returns whether it did.
  bool stop(std::uint64_t catalog_id);
  // UI thread, at shutdown: stops whatever counts are owed.
  void stop_owed();
  // UI thread, at shutdown when stopping was not enough: cuts the counting connections off.
  void cut_off_owed();

 private:
  // The signal of the counts owed now, if any (taken under the lock, used outside it).
  std::shared_ptr<engines::StopSignal> owed();

  std::mutex mu_;
  std::uint64_t catalog_id_ = 0;                  // guarded by mu_
  std::shared_ptr<engines::StopSignal> signal_;  // guarded by mu_
};

// Counts the tables of one catalog on up to `connections` extra connections of the same database,
// each on its own "db-count" thread that takes the next batch of tables until none is left, then
// closes its connection. The last thread to finish posts the one RowCounts reply. Owned by the
// worker; destruction waits for the threads, so stop first (a stop interrupts running counts).
class ParallelCount {
 public:
  static constexpr std::size_t kMaxConnections = 4;
  static constexpr std::size_t kBatch = 64;

  ParallelCount(engines::SiblingOpener opener, std::vector<model::TableCount> tables,
                std::shared_ptr<engines::StopSignal> stop, std::shared_ptr<ReplyPort> replies,
                std::uint64_t catalog_id, model::Uuid connection_id);
  ~ParallelCount();
  ParallelCount(const ParallelCount&) = delete;
  ParallelCount& operator=(const ParallelCount&) = delete;

  void stop() { stop_->stop(); }
  // Whether the reply is posted: the threads are ending and joining them will not wait.
  bool done() const { return posted_.load(); }

 private:
  void count_on_own_connection();
  void finish_one();

  const engines::SiblingOpener opener_;
  std::vector<model::TableCount> tables_;  // each batch is written by the one thread that took it
  const std::shared_ptr<engines::StopSignal> stop_;
  const std::shared_ptr<ReplyPort> replies_;
  const std::uint64_t catalog_id_;
  const model::Uuid connection_id_;
  std::atomic<std::size_t> next_{0};  // first table of the next batch to take
  std::atomic<std::size_t> unfinished_;  // threads (planned) that have not finished counting
  std::atomic<bool> posted_{false};
  std::vector<std::thread> threads_;
};

}  // namespace dbc::worker
