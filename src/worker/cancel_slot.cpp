#include "worker/cancel_slot.h"

namespace dbc::worker {

void CancelSlot::arm(std::shared_ptr<const engines::CancelHandle> handle, const QueryIdentity& identity) {
  std::lock_guard lock(mu_);
  armed_ = Armed{std::move(handle), identity};
}

void CancelSlot::disarm(const QueryIdentity& identity) {
  std::lock_guard lock(mu_);
  if (armed_ && armed_->identity == identity)
    armed_.reset();
}

std::shared_ptr<const engines::CancelHandle> CancelSlot::handle_for(const QueryIdentity& identity) const {
  std::lock_guard lock(mu_);
  if (!armed_ || !(armed_->identity == identity))
    return nullptr;
  return armed_->handle;
}

}  // namespace dbc::worker
