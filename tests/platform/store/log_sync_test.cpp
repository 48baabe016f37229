#include "platform/store/log_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/store/store_test_support.h"

namespace dbc::platform::store {
namespace {

using model::UniqueFd;

bool wait_for_syncs(const LogSyncer& syncer, std::uint64_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (syncer.syncs() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  return syncer.syncs() == count;
}

// With an interval of an hour, only the first write is synced at once; closing does not wait for
// the interval to end.
TEST(LogSyncerTest, SyncsAtOnceThenAtMostOncePerIntervalAndClosesWithoutWaiting) {
  testing::TempFolder folder;
  UniqueFd first(::open((folder.path() + "/a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd second(::open((folder.path() + "/b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(first.valid() && second.valid());
  LogSyncer syncer(std::chrono::hours(1));
  EXPECT_EQ(syncer.syncs(), 0u);
  syncer.written(first.get());
  EXPECT_TRUE(wait_for_syncs(syncer, 1));
  for (int i = 0; i < 100; ++i)
    syncer.written(first.get());
  // A replaced log: its descriptor may go at once, the syncer keeps its own.
  syncer.written(second.get());
  first.reset();
  EXPECT_EQ(syncer.syncs(), 1u);
}

TEST(LogSyncerTest, FailedSyncIsReportedOnce) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  LogSyncer syncer(std::chrono::hours(1));
  syncer.written(write_end.get());  // a pipe cannot be synced
  ASSERT_TRUE(wait_for_syncs(syncer, 1));
  EXPECT_EQ(syncer.take_error(), "Invalid argument");
  EXPECT_EQ(syncer.take_error(), "");
}

}  // namespace
}  // namespace dbc::platform::store
