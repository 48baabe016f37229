#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "engines/engine.h"
#include "worker/cancel_slot.h"
#include "worker/channel.h"
#include "worker/protocol.h"
#include "worker/row_counting.h"

namespace dbc::worker {

// The body of the "db-worker" thread: owns the live connection, handles requests one at a time
// in arrival order and answers each with one reply. Engine errors become reply texts; nothing
// here ends the loop except Shutdown or a closed channel.
//
// Catalogs are answered without row counts; the counts follow in a RowCounts reply. With a user
// transaction open, or on an engine that counts only in its own connection, the worker counts
// right after the catalog's reply, before taking the next request. Otherwise a ParallelCount
// owned by the worker counts on connections of its own while the worker goes on; it is stopped
// when a newer catalog is loaded or another connection opened, and joined at the end of the loop.
class WorkerLoop {
 public:
  WorkerLoop(Receiver<WorkerRequest> requests, Sender<WorkerReply> replies,
             std::shared_ptr<CancelSlot> cancel_slot, std::shared_ptr<CountSlot> count_slot,
             ReplyNotifier on_reply);
  WorkerLoop(WorkerLoop&&) = default;

  // Returns after Shutdown or when either side of the channels is gone; closes the connection.
  void run();

 private:
  WorkerReply handle(OpenConnection& request);
  WorkerReply handle(ExecuteQuery& request);
  WorkerReply handle(FetchTablePage& request);
  WorkerReply handle(StreamQuery& request);
  std::optional<WorkerReply> handle(Shutdown& request);
  // The live connection's structure, cancellable as a step of the worker's own.
  Result<model::CatalogSnapshot> load_structure(const model::Uuid& connection_id);
  // Whether the live connection is the one `connection_id` names: work meant for any other
  // connection must not run on it.
  bool serves(const model::Uuid& connection_id) const { return live_ && live_id_ == connection_id; }

  // Counts owed for a catalog about to be replied; counted once that reply is posted.
  struct OwedCounts {
    std::uint64_t catalog_id = 0;
    model::Uuid connection_id;
    std::vector<model::TableCount> tables;
    std::shared_ptr<engines::StopSignal> stop;
  };
  // Gives `catalog` a new id and owes its counts; returns the id.
  std::uint64_t owe_counts(const model::CatalogSnapshot& catalog, const model::Uuid& connection_id);
  void count_owed();
  // Stops every count running beside the worker; finished ones are released.
  void stop_counting();

  Receiver<WorkerRequest> requests_;
  std::shared_ptr<ReplyPort> replies_;
  std::shared_ptr<CancelSlot> cancel_slot_;
  std::shared_ptr<CountSlot> count_slot_;
  std::unique_ptr<engines::LiveConnection> live_;
  model::Uuid live_id_;
  std::uint64_t last_catalog_id_ = 0;
  std::optional<OwedCounts> owed_;
  std::vector<std::unique_ptr<ParallelCount>> counting_;
};

}  // namespace dbc::worker
