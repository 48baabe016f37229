#include "model/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

namespace dbc::model {
namespace {

// A scripted kernel: each call follows the next step, an error number or a count of bytes to give
// (counting up from 1 across calls). A plain function, because the source is a function pointer.
struct Step {
  int error;
  std::size_t bytes;
};
std::vector<Step> steps;
std::size_t calls = 0;
std::uint8_t next_byte = 1;

ssize_t scripted_source(void* buffer, std::size_t size, unsigned int) {
  Step step = steps.at(calls++);
  if (step.error != 0) {
    errno = step.error;
    return -1;
  }
  std::size_t given = std::min(step.bytes, size);
  for (std::size_t i = 0; i < given; ++i)
    static_cast<std::uint8_t*>(buffer)[i] = next_byte++;
  return static_cast<ssize_t>(given);
}

void script(std::vector<Step> script_steps) {
  steps = std::move(script_steps);
  calls = 0;
  next_byte = 1;
}

TEST(FillRandomTest, InterruptedAndShortCallsAreRepeatedUntilEveryByteIsFilled) {
  script({{EINTR, 0}, {0, 3}, {EINTR, 0}, {EINTR, 0}, {0, 0}, {0, 100}});
  std::array<std::uint8_t, 8> bytes{};
  fill_random(bytes, scripted_source);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(calls, 6u);
}

TEST(FillRandomDeathTest, OtherFailuresAbort) {
  script({{EINTR, 0}, {ENOSYS, 0}});
  std::array<std::uint8_t, 4> bytes{};
  EXPECT_DEATH(fill_random(bytes, scripted_source), "getrandom failed: Function not implemented");
}

TEST(FillRandomTest, KernelSourceFillsDistinctBuffers) {
  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  fill_random(first);
  fill_random(second);
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace dbc::model
