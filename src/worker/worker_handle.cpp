#include "worker/worker_handle.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "worker/worker_loop.h"

namespace dbc::worker {

WorkerHandle::WorkerHandle(ReplyNotifier on_reply)
    : WorkerHandle(make_channel<WorkerRequest>(), make_channel<WorkerReply>(), std::move(on_reply)) {}

WorkerHandle::WorkerHandle(std::pair<Sender<WorkerRequest>, Receiver<WorkerRequest>> requests,
                           std::pair<Sender<WorkerReply>, Receiver<WorkerReply>> replies,
                           ReplyNotifier on_reply)
    : requests_(std::move(requests.first)),
      replies_(std::move(replies.second)),
      cancel_slot_(std::make_shared<CancelSlot>()),
      count_slot_(std::make_shared<CountSlot>()) {
  WorkerLoop loop(std::move(requests.second), std::move(replies.first), cancel_slot_, count_slot_,
                  std::move(on_reply));
  try {
    thread_ = std::thread([loop = std::move(loop)]() mutable {
      pthread_setname_np(pthread_self(), "db-worker");
      loop.run();
    });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "spawn db worker thread: %s\n", error.what());
    std::abort();
  }
}

WorkerHandle::~WorkerHandle() {
  count_slot_->stop_owed();  // counting in the user's connection would hold up Shutdown
  requests_.send(Shutdown{});
  if (thread_.joinable())
    thread_.join();
}

void WorkerHandle::send(WorkerRequest request) {
  ++pending_;
  if (!requests_.send(std::move(request)))
    collected_one();
}

std::vector<WorkerReply> WorkerHandle::drain() {
  std::vector<WorkerReply> replies;
  while (std::optional<WorkerReply> reply = replies_.try_recv()) {
    collected(*reply);
    replies.push_back(std::move(*reply));
  }
  return replies;
}

std::vector<WorkerReply> WorkerHandle::wait_all() {
  std::vector<WorkerReply> replies;
  while (pending_ > 0 || counts_owed_ > 0) {
    std::optional<WorkerReply> reply = replies_.recv();
    if (!reply) {
      pending_ = 0;
      counts_owed_ = 0;
      break;
    }
    collected(*reply);
    replies.push_back(std::move(*reply));
  }
  return replies;
}

bool WorkerHandle::cancel(const QueryIdentity& identity) {
  std::shared_ptr<const engines::CancelHandle> handle = cancel_slot_->handle_for(identity);
  if (!handle)
    return false;
  handle->cancel();
  return true;
}

void WorkerHandle::collected(const WorkerReply& reply) {
  if (std::holds_alternative<RowCounts>(reply)) {
    if (counts_owed_ > 0)
      --counts_owed_;
    return;
  }
  collected_one();
  const auto* connected = std::get_if<Connected>(&reply);
  const auto* finished = std::get_if<QueryFinished>(&reply);
  if ((connected != nullptr && connected->catalog_id != 0) ||
      (finished != nullptr && finished->catalog_id != 0)) {
    ++counts_owed_;
  }
}

void WorkerHandle::collected_one() {
  if (pending_ > 0)
    --pending_;
}

}  // namespace dbc::worker
