/*
 * Factories for invocation ids and operation outcomes. Each of the three outcome factories sets
 * long_running to false, and the success and cancelled factories leave the code empty.
 */
#include "platform/dispatch/operation.h"

#include "model/random.h"

namespace dbc::platform::dispatch {

InvocationId InvocationId::random() {
  InvocationId id;
  model::fill_random(id.bytes);
  return id;
}

OperationOutcome OperationOutcome::success(std::string message) {
  return {Kind::Success, "", std::move(message), false};
}

OperationOutcome OperationOutcome::failure(std::string code, std::string message) {
  return {Kind::Failure, std::move(code), std::move(message), false};
}

OperationOutcome OperationOutcome::cancelled(std::string message) {
  return {Kind::Cancelled, "", std::move(message), false};
}

}  // namespace dbc::platform::dispatch
