/*
 * Checks that UniqueFd closes only the descriptor it currently owns. A move transfers ownership,
 * move assignment closes the old descriptor, release gives it up without closing, and reset closes
 * it.
 */
#include "model/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace dbc::model {
namespace {

bool is_open(int fd) {
  // A descriptor counts as closed only when fcntl fails with EBADF; any other failure still counts
  // as open.
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(UniqueFdTest, ClosesExactlyTheDescriptorItOwns) {
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    UniqueFd first(a);
    UniqueFd second(b);
    UniqueFd moved(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(moved.get(), a);
    moved = std::move(second);  // closes a, takes b
    EXPECT_FALSE(is_open(a));
    EXPECT_TRUE(is_open(b));
    int released = moved.release();
    EXPECT_EQ(released, b);
    EXPECT_FALSE(moved.valid());
  }
  EXPECT_TRUE(is_open(b));  // released, so not closed
  UniqueFd owner(b);
  owner.reset();
  EXPECT_FALSE(is_open(b));
  EXPECT_FALSE(owner.valid());
}

}  // namespace
}  // namespace dbc::model
