#pragma once

#include <sys/random.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace dbc::model {

// The kernel call behind fill_random, replaceable in tests: writes up to `size` bytes and returns
// how many, or -1 with errno set.
using RandomSource = ssize_t (*)(void* buffer, std::size_t size, unsigned int flags);

// Fills `bytes` from the kernel's random source. A call interrupted by a signal or cut short is
// repeated until every byte is filled; any other failure aborts, because an identifier made
// without randomness could repeat. Safe on any thread.
void fill_random(std::span<std::uint8_t> bytes, RandomSource source = ::getrandom);

}  // namespace dbc::model
