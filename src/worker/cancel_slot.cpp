#include "worker/cancel_slot.h"

namespace dbc::worker {

void CancelSlot::arm(std::shared_ptr<const engines::CancelHandle> handle, const QueryIdentity& identity) {
  std::lock_guard lock(mu_);
  armed_ = Armed{std::move(handle), identity};
}

void CancelSlot::disarm(const QueryIdentity& identity) {
  std::unique_lock lock(mu_);
  if (armed_ && armed_->identity == identity)
    armed_.reset();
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

void CancelSlot::start_cancel(std::unique_lock<std::mutex> lock) {
  ++in_flight_;
  std::shared_ptr<const engines::CancelHandle> handle = armed_->handle;
  lock.unlock();
  handle->cancel([self = shared_from_this()] {
    std::lock_guard done(self->mu_);
    --self->in_flight_;
    self->delivered_.notify_all();
  });
}

}  // namespace dbc::worker
