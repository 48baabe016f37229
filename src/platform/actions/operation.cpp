/*
 * Creates random invocation ids from the kernel's getrandom, and builds the three kinds of
 * operation outcome.
 */
#include "platform/actions/operation.h"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

namespace dbc::platform::actions {

InvocationId InvocationId::random() {
  InvocationId id;
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps filling from where it stopped;
  // an error aborts the process.
  while (filled < id.bytes.size()) {
    ssize_t got = getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
    if (got < 0) {
      std::fputs("getrandom failed while creating an invocation id\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return id;
}

OperationOutcome OperationOutcome::success(std::string message) {
  // All three factories set the last field to false, and only a failure carries a code.
  return {Kind::Success, "", std::move(message), false};
}

OperationOutcome OperationOutcome::failure(std::string code, std::string message) {
  return {Kind::Failure, std::move(code), std::move(message), false};
}

OperationOutcome OperationOutcome::cancelled(std::string message) {
  return {Kind::Cancelled, "", std::move(message), false};
}

}  // namespace dbc::platform::actions
