/*
 * Checks that a thread started by start_detached_thread is counted by unjoined_threads_running
 * while its body runs and stops being counted once the body returns. A shared future holds the
 * body until the test releases it.
 */
#include "model/detached_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace dbc::model {
namespace {

// A detached thread counts as unjoined exactly while its body runs.
TEST(DetachedThreadTest, CountsAsUnjoinedUntilItsBodyReturns) {
  const int before = unjoined_threads_running();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto body = [](void* argument) -> void* {
    static_cast<std::shared_future<void>*>(argument)->wait();
    return nullptr;
  };
  ASSERT_EQ(start_detached_thread(body, &released), 0);
  EXPECT_EQ(unjoined_threads_running(), before + 1);
  release.set_value();
  // The count drops only after the thread has finished, which can lag behind set_value, so the
  // test polls against a 30-second deadline instead of checking at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (unjoined_threads_running() != before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(unjoined_threads_running(), before);
}

}  // namespace
}  // namespace dbc::model
