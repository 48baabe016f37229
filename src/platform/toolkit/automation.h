#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "platform/toolkit/access.h"
#include "platform/toolkit/widget.h"

namespace dbc::platform::toolkit {

// What the automation endpoint drives: the window's tree, its controls and its idle state. The
// window implements it; tests implement it over an offscreen stage.
class AutomationTarget {
 public:
  virtual ~AutomationTarget() = default;
  virtual std::vector<AccessNode> tree() = 0;
  // Performs the action and asks for a frame to show it; false when no control handled it.
  virtual bool perform(std::string_view control_id, const SemanticAction& action) = 0;
  // Whether the root still waits for work it started (a statement on the worker).
  virtual bool pending_work() const = 0;
  // Whether a frame is asked for and not painted yet, or an animation is running.
  virtual bool frame_due() const = 0;
  // Rows of a table control by position; none when the control is no table.
  virtual std::optional<TableRows> table_rows(std::string_view, std::size_t, std::size_t) { return std::nullopt; }
};

struct AutomationLimits {
  std::size_t max_request = 1 << 20;  // bytes of one request line, newline excluded
  std::size_t max_output = 16 << 20;  // replies queued for a client that does not read them
  std::size_t max_clients = 8;
};

// An opt-in Unix socket through which a process of the same user reads the window's tree and acts
// on its controls by identifier: one JSON object per line each way (the README lists the
// requests). Lives on the UI thread and is served by its event loop; it never blocks: a client
// that sends too much, does not read its replies or belongs to another user is dropped.
class AutomationEndpoint {
 public:
  // "$XDG_RUNTIME_DIR/db-client", or why there is none.
  static Result<std::string> default_folder();
  // Listens at "<folder>/automation-<pid>.sock" (mode 0600). The folder is created with mode 0700
  // when missing and refused when it is not a directory owned by this user and closed to others.
  static Result<std::unique_ptr<AutomationEndpoint>> open(AutomationTarget& target, const std::string& folder,
                                                          AutomationLimits limits = {});
  ~AutomationEndpoint();  // closes every client and removes the socket

  AutomationEndpoint(const AutomationEndpoint&) = delete;
  AutomationEndpoint& operator=(const AutomationEndpoint&) = delete;

  const std::string& path() const;
  std::size_t client_count() const;
  // Answers the clients waiting for idle once the target is idle; the window calls it after every
  // frame.
  void check_idle();

  struct Impl;

 private:
  explicit AutomationEndpoint(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The reply to one request line, for a target that is idle or not; `wait` is set for a wait_idle
// request that must wait for the target to become idle (the reply is then sent later).
struct AutomationReply {
  std::string line;  // without the newline; empty when `wait` is set
  bool wait = false;
};
AutomationReply answer_automation_request(AutomationTarget& target, std::string_view request);

// The "tree" reply's node list: every node depth-first as one JSON object with its depth.
std::string automation_tree_json(const std::vector<AccessNode>& nodes);

}  // namespace dbc::platform::toolkit
