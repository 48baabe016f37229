#include "worker/worker_handle.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "model/detached_thread.h"
#include "worker/worker_loop.h"

namespace dbc::worker {

// What the closing handle watches: replies posted (progress) and the end of the thread. Also
// the gate in front of the reply notifier, so that nothing reaches the UI once it is closing.
class WorkerHandle::Progress {
 public:
  explicit Progress(ReplyNotifier on_reply) : on_reply_(std::move(on_reply)) {}

  // Worker thread.
  void replied() {
    std::lock_guard lock(mu_);
    ++replies_;
    changed_.notify_all();
    if (on_reply_)
      on_reply_();
  }
  void ended() {
    std::lock_guard lock(mu_);
    ended_ = true;
    if (abandoned_)
      model::remove_unjoined_thread();
    changed_.notify_all();
  }

  // UI thread: nobody will join the thread; it counts as unjoined until it ends.
  void abandon() {
    std::lock_guard lock(mu_);
    if (ended_)
      return;
    abandoned_ = true;
    model::add_unjoined_thread();
  }

  // UI thread: silences the notifier (it may point into a UI that is going away), then waits for
  // the thread to end for as long as replies keep coming at least every `stall`.
  bool wait_until_ended(std::chrono::steady_clock::duration stall) {
    std::unique_lock lock(mu_);
    on_reply_ = nullptr;
    while (!ended_) {
      std::uint64_t seen = replies_;
      if (!changed_.wait_for(lock, stall, [&] { return ended_ || replies_ != seen; }))
        return false;
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  ReplyNotifier on_reply_;     // guarded by mu_
  std::uint64_t replies_ = 0;  // guarded by mu_
  bool ended_ = false;         // guarded by mu_
  bool abandoned_ = false;     // guarded by mu_
};

WorkerHandle::WorkerHandle(ReplyNotifier on_reply)
    : WorkerHandle(make_channel<WorkerRequest>(), make_channel<WorkerReply>(), std::move(on_reply)) {}

WorkerHandle::WorkerHandle(std::pair<Sender<WorkerRequest>, Receiver<WorkerRequest>> requests,
                           std::pair<Sender<WorkerReply>, Receiver<WorkerReply>> replies,
                           ReplyNotifier on_reply)
    : requests_(std::move(requests.first)),
      replies_(std::move(replies.second)),
      cancel_slot_(std::make_shared<CancelSlot>()),
      count_slot_(std::make_shared<CountSlot>()),
      progress_(std::make_shared<Progress>(std::move(on_reply))) {
  cancel_slot_->start_watchdog();
  WorkerLoop loop(std::move(requests.second), std::move(replies.first), cancel_slot_, count_slot_,
                  [progress = progress_] { progress->replied(); });
  try {
    thread_ = std::thread([loop = std::move(loop), progress = progress_]() mutable {
      pthread_setname_np(pthread_self(), "db-worker");
      loop.run();
      progress->ended();
    });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "spawn db worker thread: %s\n", error.what());
    std::abort();
  }
}

WorkerHandle::~WorkerHandle() {
  // Nobody will read the running statement's result, and counting in the user's connection would
  // hold up Shutdown.
  cancel_slot_->cancel_running();
  count_slot_->stop_owed();
  requests_.send(Shutdown{});
  if (!thread_.joinable())
    return;
  if (!progress_->wait_until_ended(kCancelGrace)) {
    cancel_slot_->cut_off();
    count_slot_->cut_off_owed();
  }
  if (progress_->wait_until_ended(kCutOffGrace)) {
    thread_.join();
  } else {
    progress_->abandon();
    thread_.detach();
  }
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
  return cancel_slot_->cancel(identity);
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
