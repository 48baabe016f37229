/*
 * Fills a buffer from a replaceable random source, looping until every byte is written.
 */
#include "model/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace dbc::model {

void fill_random(std::span<std::uint8_t> bytes, RandomSource source) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = source(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      std::fprintf(stderr, "getrandom failed: %s\n", std::generic_category().message(errno).c_str());
      std::abort();
    }
    // A short read advances the fill point, and the next call asks only for the remaining bytes.
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace dbc::model
