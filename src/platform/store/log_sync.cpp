#include "platform/store/log_sync.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace dbc::platform::store {

LogSyncer::LogSyncer(std::chrono::milliseconds interval) : interval_(interval) {}

LogSyncer::~LogSyncer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable())
    thread_.join();
}

void LogSyncer::written(int fd) {
  bool was_dirty = false;
  {
    std::lock_guard lock(mu_);
    if (fd != source_) {
      if (fd_.valid())
        retired_.push_back(std::move(fd_));
      fd_ = model::UniqueFd(::dup(fd));
      source_ = fd;
    }
    was_dirty = std::exchange(dirty_, true);
  }
  // Started on the first write, so a workspace that never writes has no thread.
  if (!thread_.joinable())
    thread_ = std::thread([this] { run(); });
  // While a sync is already due, the thread waits for the interval to end: no need to wake it.
  if (!was_dirty)
    wake_.notify_one();
}

std::uint64_t LogSyncer::syncs() const {
  std::lock_guard lock(mu_);
  return syncs_;
}

std::string LogSyncer::take_error() {
  std::lock_guard lock(mu_);
  return std::exchange(error_, {});
}

void LogSyncer::run() {
  pthread_setname_np(pthread_self(), "db-ws-sync");
  std::unique_lock lock(mu_);
  auto next = std::chrono::steady_clock::now();
  while (true) {
    wake_.wait(lock, [&] { return dirty_ || stopping_; });
    if (!dirty_)
      return;
    // Writes within one interval share one sync; closing does not wait for the interval.
    wake_.wait_until(lock, next, [&] { return stopping_; });
    std::vector<model::UniqueFd> retired = std::exchange(retired_, {});
    int fd = fd_.get();  // stays open: only this thread or the destructor (after join) closes it
    dirty_ = false;
    lock.unlock();
    int failure = 0;
    for (const model::UniqueFd& old : retired) {
      if (::fdatasync(old.get()) != 0)
        failure = errno;
    }
    if (::fdatasync(fd) != 0)
      failure = errno;
    retired.clear();
    lock.lock();
    if (failure != 0)
      error_ = std::strerror(failure);
    ++syncs_;
    next = std::chrono::steady_clock::now() + interval_;
  }
}

}  // namespace dbc::platform::store
