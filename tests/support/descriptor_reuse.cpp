#include "support/descriptor_reuse.h"

#include <sys/socket.h>

namespace dbc::testing {
namespace {

// Enough to cover the numbers a library may have freed at once (its socket and a few others).
constexpr int kPairs = 16;

bool carries(int from, int to) {
  const char byte = 'x';
  char received = 0;
  return ::send(from, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1 &&
         ::recv(to, &received, 1, MSG_DONTWAIT) == 1 && received == byte;
}

}  // namespace

ReusedDescriptors::ReusedDescriptors() {
  for (int i = 0; i < kPairs; ++i) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0)
      pairs_.push_back({model::UniqueFd(ends[0]), model::UniqueFd(ends[1])});
  }
}

bool ReusedDescriptors::all_intact() const {
  if (pairs_.size() != kPairs)
    return false;
  for (const Pair& pair : pairs_) {
    if (!carries(pair.a.get(), pair.b.get()) || !carries(pair.b.get(), pair.a.get()))
      return false;
  }
  return true;
}

}  // namespace dbc::testing
