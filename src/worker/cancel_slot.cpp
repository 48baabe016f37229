#include "worker/cancel_slot.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace dbc::worker {

void CancelSlot::arm(std::shared_ptr<const engines::CancelHandle> handle, const QueryIdentity& identity) {
  std::lock_guard lock(mu_);
  armed_ = Armed{std::move(handle), identity, std::nullopt, {}, false};
  if (cut_off_) {
    armed_->handle->sever();
    armed_->severed = true;
  }
  changed_.notify_all();
}

void CancelSlot::disarm(const QueryIdentity& identity) {
  std::unique_lock lock(mu_);
  if (armed_ && armed_->identity == identity) {
    const bool severed = armed_->severed;
    armed_.reset();
    changed_.notify_all();
    if (severed)
      return;
  }
  // Nothing new can start now that the slot is empty; wait for what already has.
  delivered_.wait_for(lock, kDeliveryWait, [this] { return in_flight_ == 0; });
}

bool CancelSlot::cancel(const QueryIdentity& identity) {
  std::unique_lock lock(mu_);
  if (!armed_ || !(armed_->identity == identity))
    return false;
  start_cancel(std::move(lock));
  return true;
}

void CancelSlot::cancel_running() {
  std::unique_lock lock(mu_);
  if (armed_)
    start_cancel(std::move(lock));
}

void CancelSlot::cancel_step() {
  std::unique_lock lock(mu_);
  if (armed_ && armed_->identity.query_id == 0)
    start_cancel(std::move(lock));
}

void CancelSlot::cut_off() {
  std::lock_guard lock(mu_);
  cut_off_ = true;
  // The slot still names the run, so its connection is still open (see watch()).
  if (armed_ && !armed_->severed) {
    armed_->handle->sever();
    armed_->severed = true;
    armed_->sever_at.reset();  // nothing left for the watchdog to do
  }
  changed_.notify_all();
}

void CancelSlot::start_cancel(std::unique_lock<std::mutex> lock) {
  ++in_flight_;
  const auto now = std::chrono::steady_clock::now();
  if (!armed_->sever_at)
    armed_->sever_at = now + kSeverAfter;
  armed_->resend_at = now + kResendEvery;
  changed_.notify_all();
  std::shared_ptr<const engines::CancelHandle> handle = armed_->handle;
  lock.unlock();
  handle->cancel([self = shared_from_this()] {
    std::lock_guard done(self->mu_);
    --self->in_flight_;
    self->delivered_.notify_all();
    self->changed_.notify_all();
  });
}

void CancelSlot::start_watchdog() {
  try {
    std::thread([self = shared_from_this()] {
      pthread_setname_np(pthread_self(), "db-cancel-watch");
      self->watch();
    }).detach();
  } catch (const std::system_error&) {
    // Cancelled runs then wait for their server, as they would without the watchdog.
  }
}

void CancelSlot::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

void CancelSlot::watch() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    if (!armed_ || !armed_->sever_at) {
      changed_.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= *armed_->sever_at) {
      // Still the same run under the lock, so its connection is still open: the worker empties
      // the slot before it closes or reuses anything.
      armed_->handle->sever();
      armed_->sever_at.reset();
      armed_->severed = true;
      continue;
    }
    if (in_flight_ == 0 && now >= armed_->resend_at) {
      start_cancel(std::move(lock));  // counted in flight like the first, so it never reaches a later run
      lock = std::unique_lock(mu_);
      continue;
    }
    changed_.wait_until(lock, in_flight_ == 0 ? std::min(*armed_->sever_at, armed_->resend_at) : *armed_->sever_at);
  }
}

}  // namespace dbc::worker
