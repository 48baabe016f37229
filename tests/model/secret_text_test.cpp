/*
 * Checks how SecretText and the wipe helper keep secrets from lingering in memory. wipe zeroes a
 * string's whole capacity in place; take moves typed text in and wipes the source; moves hand over
 * the same buffer while copies get their own; and c_str is NUL-terminated. A forked child checks
 * that holding a non-empty secret makes the process non-dumpable.
 */
#include "model/secret_text.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <type_traits>

namespace dbc::model {
namespace {

// Standard containers such as std::vector copy elements when they grow unless the move constructor
// is noexcept, and a copy would leave another instance of the secret in memory.
static_assert(std::is_nothrow_move_constructible_v<SecretText>);

// Whether the `size` bytes at `buffer` (a wiped text's own, still allocated buffer) are all zero.
bool buffer_is_zero(const char* buffer, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (buffer[i] != '\0')
      return false;
  }
  return true;
}

TEST(SecretTextTest, WipeZeroesShortAndLongTexts) {
  // The loop runs a short and a long text, which a string may store differently. The whole
  // capacity, not just the size, must end up zeroed.
  for (std::string text : {std::string("pw"), std::string(64, 'x')}) {
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    wipe(text);
    EXPECT_TRUE(text.empty());
    // ASSERT stops the loop before the buffer is read if it moved, since the old buffer could then
    // already be freed.
    ASSERT_EQ(text.data(), buffer) << "wipe must not move the text elsewhere";
    EXPECT_TRUE(buffer_is_zero(buffer, capacity));
  }
}

// After shrinking from 40 bytes to 3, the 37 stale bytes past the size still sit in the buffer, so
// wipe has to clear up to capacity.
TEST(SecretTextTest, WipeAlsoZeroesALongerEarlierContent) {
  std::string text(40, 'x');
  text.resize(3);
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  wipe(text);
  EXPECT_TRUE(buffer_is_zero(buffer, capacity));
}

TEST(SecretTextTest, TakeLeavesNoCopyInTheSource) {
  std::string typed = "correct horse battery staple";
  const char* buffer = typed.data();
  const std::size_t size = typed.size();
  SecretText secret = SecretText::take(typed);
  EXPECT_EQ(secret.view(), "correct horse battery staple");
  EXPECT_TRUE(typed.empty());
  // Only the source's former bytes are checked: take must wipe the caller's string, not merely
  // leave it empty.
  EXPECT_TRUE(buffer_is_zero(buffer, size));
}

TEST(SecretTextTest, MovesHandTheBufferOverAndClearEmpties) {
  SecretText first("s3cret");
  const char* buffer = first.view().data();
  SecretText second = std::move(first);
  // Move construction leaves the source empty and keeps the same buffer, so no second copy of the
  // text exists.
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_EQ(second.view(), "s3cret");
  EXPECT_EQ(second.view().data(), buffer);

  SecretText third("other");
  third = std::move(second);
  EXPECT_EQ(third.view(), "s3cret");
  third.clear();
  EXPECT_TRUE(third.empty());
  EXPECT_EQ(third.view(), "");
  EXPECT_TRUE(SecretText("").empty());
}

TEST(SecretTextTest, CopiesAreBuffersOfTheirOwnAndTextsEndInANul) {
  SecretText first("s3cret");
  SecretText copy = first;
  EXPECT_EQ(copy, first);
  EXPECT_NE(copy.view().data(), first.view().data());
  first.clear();
  EXPECT_EQ(copy, "s3cret");
  EXPECT_EQ(copy.c_str()[6], '\0');
  copy = std::string_view("pw");
  EXPECT_EQ(std::string_view(copy.c_str()), "pw");
  EXPECT_EQ(std::string_view(SecretText().c_str()), "");
}

// Checked in a child process: the first password held turns core dumps off for good, and an empty
// secret (nothing held) does not.
TEST(SecretTextTest, HoldingAPasswordMakesTheProcessNonDumpable) {
  // Forking keeps the one-way switch to non-dumpable out of the test process. The child first
  // forces dumpable on, then requires that an empty secret leaves it on and that a password, even
  // after it is destroyed, leaves it off.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 || prctl(PR_GET_DUMPABLE) != 1)
      _exit(10);
    SecretText nothing("");
    if (prctl(PR_GET_DUMPABLE) != 1)
      _exit(11);
    {
      SecretText password("s3cret");
    }
    _exit(prctl(PR_GET_DUMPABLE) == 0 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not set up, 11: an empty secret changed it, 12: still dumpable";
}

}  // namespace
}  // namespace dbc::model
