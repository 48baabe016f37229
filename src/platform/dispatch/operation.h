#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbc::platform::dispatch {

// Identifies one invocation of an operation; chosen by the runtime, 16 random bytes.
struct InvocationId {
  std::array<std::uint8_t, 16> bytes{};

  static InvocationId random();
  auto operator<=>(const InvocationId&) const = default;
};

// How the runtime calls the operation entry: with no request (nothing to do), directly (perform
// at once and answer at once), or tracked (perform, then report the end through the completion
// poll).
enum class EntryMode { NoRequest, Direct, Tracked };

// How an operation ended. Failures and cancellations carry a code and a message.
struct OperationOutcome {
  enum class Kind { Success, Failure, Cancelled };

  Kind kind = Kind::Success;
  std::string code;
  std::string message;
  bool long_running = false;

  static OperationOutcome success(std::string message = {});
  static OperationOutcome failure(std::string code, std::string message);
  static OperationOutcome cancelled(std::string message);

  bool operator==(const OperationOutcome&) const = default;
};

// The failure code of a refusal or decode error answered at once by the entry.
inline constexpr std::string_view kOperationRejected = "operation_rejected";

// The entry's answer to one call.
struct EntryResponse {
  enum class Kind { NotHandled, Finished, Started };

  Kind kind = Kind::NotHandled;
  std::optional<OperationOutcome> outcome;  // set for Finished

  static EntryResponse not_handled() { return {}; }
  static EntryResponse finished(OperationOutcome outcome) { return {Kind::Finished, std::move(outcome)}; }
  static EntryResponse started() { return {Kind::Started, std::nullopt}; }
};

// The completion poll's answer: nothing to report (not this invocation), still running, or done.
struct PollResponse {
  enum class Kind { Unknown, Pending, Finished };

  Kind kind = Kind::Unknown;
  std::optional<OperationOutcome> outcome;  // set for Finished; also for a refused cancel

  static PollResponse unknown() { return {}; }
  static PollResponse pending() { return {Kind::Pending, std::nullopt}; }
  static PollResponse finished(OperationOutcome outcome) { return {Kind::Finished, std::move(outcome)}; }
  // A cancel that could not be honoured: the operation keeps running and stays tracked.
  static PollResponse refused(OperationOutcome outcome) { return {Kind::Pending, std::move(outcome)}; }
};

// What a client implements so the runtime can invoke its typed operations. Called on the UI
// thread only.
class OperationHandler {
 public:
  virtual ~OperationHandler() = default;
  virtual EntryResponse invoke(std::string_view kind, std::string_view payload,
                               const InvocationId& invocation, EntryMode mode) = 0;
  virtual PollResponse poll_completion(const InvocationId& invocation, bool cancel_requested) = 0;
};

}  // namespace dbc::platform::dispatch
