#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "worker/cancel_slot.h"
#include "worker/channel.h"
#include "worker/protocol.h"
#include "worker/worker_loop.h"

namespace dbc::worker {

// The UI side of the database worker: starts the "db-worker" thread, which owns the only live
// database connection and answers requests one at a time in arrival order. Owned by the client
// session and used from the UI thread only.
//
// Destruction (closing the window) cancels the running statement and the owed counts, sends
// Shutdown and waits while the worker answers the requests queued before it and closes its
// connection. It never waits on the server for long: once the worker has gone kCancelGrace
// without answering (a server that ignores the cancel or stopped responding), its connections
// are cut off, so every call into a client library returns; after kCutOffGrace more the thread
// is joined, or, still inside a connect that cannot be cut off, left to end on its own as an
// unjoined thread. It owns everything it still touches, and the reply notifier is silenced
// before destruction returns.
class WorkerHandle {
 public:
  // Spawns the worker; the program stops with "spawn db worker thread: …" if it cannot.
  explicit WorkerHandle(ReplyNotifier on_reply = {});
  ~WorkerHandle();
  WorkerHandle(const WorkerHandle&) = delete;
  WorkerHandle& operator=(const WorkerHandle&) = delete;

  // Never blocks. A request sent after the worker has ended is dropped silently.
  void send(WorkerRequest request);
  // Every reply already waiting, in arrival order; never blocks.
  std::vector<WorkerReply> drain();
  // Blocks until every outstanding request is answered and the row counts of every catalog
  // collected so far have arrived (or the worker is gone).
  std::vector<WorkerReply> wait_all();
  // Interrupts the running statement if it is exactly the run `identity`; returns whether an
  // interruption was started.
  bool cancel(const QueryIdentity& identity);
  // Interrupts the worker's own catalog load or table page, if one runs (never a statement).
  void cancel_step() { cancel_slot_->cancel_step(); }
  // Stops counting the rows of the catalog `catalog_id` if its counts are still owed; returns
  // whether it did. The counts taken so far still arrive, in the one RowCounts reply.
  bool cancel_counts(std::uint64_t catalog_id) { return count_slot_->stop(catalog_id); }

  // Requests sent whose replies have not been collected. RowCounts replies are not among them:
  // counting does not make the worker busy.
  std::uint64_t pending() const { return pending_; }

  static constexpr std::chrono::milliseconds kCancelGrace{1000};
  static constexpr std::chrono::milliseconds kCutOffGrace{900};

 private:
  class Progress;

  WorkerHandle(std::pair<Sender<WorkerRequest>, Receiver<WorkerRequest>> requests,
               std::pair<Sender<WorkerReply>, Receiver<WorkerReply>> replies, ReplyNotifier on_reply);
  void collected(const WorkerReply& reply);
  void collected_one();

  Sender<WorkerRequest> requests_;
  Receiver<WorkerReply> replies_;
  std::shared_ptr<CancelSlot> cancel_slot_;
  std::shared_ptr<CountSlot> count_slot_;
  std::shared_ptr<Progress> progress_;
  std::thread thread_;
  std::uint64_t pending_ = 0;
  std::uint64_t counts_owed_ = 0;  // catalogs collected whose RowCounts are still to come
};

}  // namespace dbc::worker
