#pragma once

#include <cstdio>
#include <cstdlib>

namespace dbc::fuzz {

// A property a fuzz target holds the code to: on failure libFuzzer keeps the input as a crash.
inline void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace dbc::fuzz
