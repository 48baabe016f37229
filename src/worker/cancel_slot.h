#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "engines/engine.h"
#include "worker/protocol.h"

namespace dbc::worker {

// The one record shared by the worker and the UI thread: the cancel handle of the statement the
// worker is running, with that run's identity. Empty except while an editor statement runs.
// The lock is held only to store, clear, compare or copy, never while a statement runs.
//
// A cancel is a request that travels to the server on its own, so checking the identity when it
// starts is not enough: the slot also counts the requests still on their way, and the worker does
// not go past a run until they have arrived. A cancel therefore never reaches a later run.
// Always owned by a shared_ptr (requests in flight keep it alive).
class CancelSlot : public std::enable_shared_from_this<CancelSlot> {
 public:
  // Worker, before a statement or one of its own server steps (catalog load, table page, named
  // by query id 0): replaces whatever was there.
  void arm(std::shared_ptr<const engines::CancelHandle> handle, const QueryIdentity& identity);
  // Worker, after a statement: empties the slot only if it still names `identity` (a
  // late-finishing statement never clears a newer run's entry), then waits until every cancel
  // started for the run has reached the server or was given up, for at most kDeliveryWait (not
  // at all once the run's connection was cut off: no cancel can reach a statement through it).
  void disarm(const QueryIdentity& identity);
  // UI thread: interrupts the running statement if the slot names exactly `identity`, so a cancel
  // meant for a finished query never interrupts a newer one. Returns whether it did.
  bool cancel(const QueryIdentity& identity);
  // UI thread, when closing: interrupts whatever statement or step runs.
  void cancel_running();
  // UI thread, when connecting anew: interrupts a catalog load or table page of the worker's own
  // (never an editor statement), whose result is of no use any more.
  void cancel_step();
  // UI thread, when closing and a cancel was not enough: cuts off the connection of the armed run
  // and of every run armed later, which then fail at once.
  void cut_off();

  // Starts the watchdog ("db-cancel-watch"). A cancel that reaches the server before the
  // statement does is dropped there, so while a cancelled run goes on the watchdog sends the
  // cancel again every kResendEvery; and it cuts off the connection of a run that cancels have
  // not ended within kSeverAfter: a server that stopped answering would otherwise hold the worker
  // for ever. Without it (no thread could start) a cancelled run waits for its statement.
  void start_watchdog();
  // Worker, at its end: the watchdog ends too.
  void close();

  // Longest a worker waits for a cancel request still on its way (a server that cannot be
  // reached); past it the request is abandoned and the worker moves on.
  static constexpr std::chrono::seconds kDeliveryWait{5};
  // How long a cancelled run may go on before its connection is cut off.
  static constexpr std::chrono::seconds kSeverAfter{10};
  static constexpr std::chrono::milliseconds kResendEvery{250};

 private:
  struct Armed {
    std::shared_ptr<const engines::CancelHandle> handle;
    QueryIdentity identity;
    std::optional<std::chrono::steady_clock::time_point> sever_at;  // set by the first cancel
    std::chrono::steady_clock::time_point resend_at;                // after the last cancel sent
    bool severed = false;
  };

  // Starts the armed handle's cancel, counted as in flight until it has arrived; called with the
  // lock held, releases it.
  void start_cancel(std::unique_lock<std::mutex> lock);
  void watch();

  std::mutex mu_;
  std::condition_variable delivered_;
  std::condition_variable changed_;  // wakes the watchdog: arming, disarming, a cancel sent or arrived
  std::optional<Armed> armed_;  // guarded by mu_
  int in_flight_ = 0;           // guarded by mu_
  bool closed_ = false;         // guarded by mu_
  bool cut_off_ = false;        // guarded by mu_
};

}  // namespace dbc::worker
