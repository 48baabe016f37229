#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "engines/engine.h"
#include "worker/cancel_slot.h"
#include "worker/channel.h"
#include "worker/protocol.h"

namespace dbc::worker {

// Called on the worker thread right after each reply is posted, so the UI can schedule a frame
// instead of polling. It must be cheap and thread-safe (e.g. a queued invocation).
using ReplyNotifier = std::function<void()>;

// The body of the "db-worker" thread: owns the live connection, handles requests one at a time
// in arrival order and answers each with one reply. Engine errors become reply texts; nothing
// here ends the loop except Shutdown or a closed channel.
class WorkerLoop {
 public:
  WorkerLoop(Receiver<WorkerRequest> requests, Sender<WorkerReply> replies,
             std::shared_ptr<CancelSlot> cancel_slot, ReplyNotifier on_reply);
  WorkerLoop(WorkerLoop&&) = default;

  // Returns after Shutdown or when either side of the channels is gone; closes the connection.
  void run();

 private:
  WorkerReply handle(OpenConnection& request);
  WorkerReply handle(ExecuteQuery& request);
  WorkerReply handle(FetchTablePage& request);
  std::optional<WorkerReply> handle(Shutdown& request);
  // Whether the live connection is the one `connection_id` names: work meant for any other
  // connection must not run on it.
  bool serves(const model::Uuid& connection_id) const { return live_ && live_id_ == connection_id; }

  Receiver<WorkerRequest> requests_;
  Sender<WorkerReply> replies_;
  std::shared_ptr<CancelSlot> cancel_slot_;
  ReplyNotifier on_reply_;
  std::unique_ptr<engines::LiveConnection> live_;
  model::Uuid live_id_;
};

}  // namespace dbc::worker
