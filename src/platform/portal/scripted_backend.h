#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/portal/pick.h"

namespace dbc::platform::portal {

// A picker backend without a desktop: answers each request with the next scripted answer (an
// empty optional means "went away without answering"). While held, it keeps every dialog open
// until released, so callers can observe the time the user spends choosing. Used by tests and by
// headless runs.
class ScriptedPickBackend : public PickBackend {
 public:
  void push_answer(std::optional<PickAnswer> answer);
  void hold();
  void release();

  std::optional<PickAnswer> pick(const PickRequest& request) override;

  struct Seen {
    PickRequest request;
    std::string thread_name;         // the platform's name for the dialog thread
    std::string kernel_thread_name;  // what the kernel reports
  };
  std::vector<Seen> seen() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable released_;
  std::deque<std::optional<PickAnswer>> answers_;  // guarded by mu_
  bool held_ = false;                              // guarded by mu_
  std::vector<Seen> seen_;                         // guarded by mu_
};

}  // namespace dbc::platform::portal
