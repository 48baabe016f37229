#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "engines/engine.h"
#include "worker/protocol.h"

namespace dbc::worker {

// The one record shared by the worker and the UI thread: the cancel handle of the statement the
// worker is running, with that run's identity. Empty except while an editor statement runs.
// The lock is held only to store, clear, compare or copy, never while a statement runs.
class CancelSlot {
 public:
  // Worker, before a statement: replaces whatever was there.
  void arm(std::shared_ptr<const engines::CancelHandle> handle, const QueryIdentity& identity);
  // Worker, after a statement: empties the slot only if it still names `identity`, so a
  // late-finishing statement never clears a newer run's entry.
  void disarm(const QueryIdentity& identity);
  // UI thread: the handle when the slot names exactly `identity`, otherwise null, so a cancel meant
  // for a finished query never interrupts a newer one.
  std::shared_ptr<const engines::CancelHandle> handle_for(const QueryIdentity& identity) const;

 private:
  struct Armed {
    std::shared_ptr<const engines::CancelHandle> handle;
    QueryIdentity identity;
  };

  mutable std::mutex mu_;
  std::optional<Armed> armed_;  // guarded by mu_
};

}  // namespace dbc::worker
