/*
 * Records every pick with its request and both thread names, blocks while held, then hands out the
 * next scripted answer in push order.
 */
#include "platform/portal/scripted_backend.h"

#include <pthread.h>

namespace dbc::platform::portal {

void ScriptedPickBackend::push_answer(std::optional<PickAnswer> answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

void ScriptedPickBackend::hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void ScriptedPickBackend::release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  released_.notify_all();
}

std::optional<PickAnswer> ScriptedPickBackend::pick(const PickRequest& request) {
  char kernel_name[16] = {};
  // A 16-byte buffer fits the kernel's longest name plus its terminator.
  pthread_getname_np(pthread_self(), kernel_name, sizeof kernel_name);
  std::unique_lock lock(mu_);
  // Recorded before waiting, so a held dialog is already visible through seen().
  seen_.push_back(Seen{request, current_thread_name(), kernel_name});
  released_.wait(lock, [this] { return !held_; });
  // Once the script runs out, every further pick is a cancel.
  if (answers_.empty())
    return PickAnswer::cancelled();
  std::optional<PickAnswer> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::vector<ScriptedPickBackend::Seen> ScriptedPickBackend::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

}  // namespace dbc::platform::portal
