// A PostgreSQL cancel request to a server that takes the connection but never answers: whoever
// waits for the request is told it was given up within the cancel's limit, the caller is never
// held, and the stuck request is not sent again while it is on its way.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engines/postgres/pg_test_server.h"
#include "engines/postgres/postgres_engine.h"
#include "faults/fault_proxy.h"
#include "faults/fault_support.h"

namespace dbc::faults {
namespace {

using Fault = FaultProxy::Fault;
using Clock = std::chrono::steady_clock;

// Far past the cancel's limit: reaching it means the request was never given up.
constexpr auto kHang = 4 * engines::postgres::kCancelWait;

// Counts the cancels reported done, so a test can wait for the n-th. The count outlives the
// test: a request it gave up on may still end later.
class DoneCounter {
 public:
  std::function<void()> callback() {
    return [state = state_] {
      std::lock_guard lock(state->mu);
      ++state->count;
      state->changed.notify_all();
    };
  }
  int count() {
    std::lock_guard lock(state_->mu);
    return state_->count;
  }
  bool wait_for(int count, Clock::duration limit) {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, limit, [&] { return state_->count >= count; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    int count = 0;  // guarded by mu
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class PgCancelDeliveryTest : public engines::postgres::testing::PgServerTest {};

TEST_F(PgCancelDeliveryTest, ACancelToAServerThatNeverAnswersIsGivenUpWithoutHoldingAnyone) {
  FaultProxy proxy(server_.port);
  model::ConnectionSpec through_proxy = spec_;
  through_proxy.port = proxy.port();
  std::unique_ptr<engines::LiveConnection> conn = connect_as(through_proxy);
  ASSERT_NE(conn, nullptr);
  std::shared_ptr<const engines::CancelHandle> handle = conn->make_cancel_handle();
  const std::uint64_t accepted = proxy.connections_accepted();
  proxy.inject(Fault::Stall, 0);  // every connection, the cancel's own included, stops answering

  DoneCounter done;
  handle->cancel(done.callback());
  // Had the call waited for the server, the request would have been given up before it returned.
  EXPECT_EQ(done.count(), 0) << "cancel() waited for the request";
  ASSERT_TRUE(wait_until([&] { return proxy.connections_accepted() == accepted + 1; }, kHang))
      << "the cancel request never reached the proxy";
  handle->cancel(done.callback());  // asked again while the first is stuck
  ASSERT_TRUE(done.wait_for(2, kHang)) << "a cancel to a server that never answers was never given up";
  // The second joined the first instead of opening another connection to the silent server.
  EXPECT_EQ(proxy.connections_accepted(), accepted + 1);

  // Once the server answers, the stuck request arrives and the next cancel is sent afresh.
  proxy.heal();
  ASSERT_TRUE(wait_until([&] { return proxy.open_connections() == 1; }, kHang))
      << "the stuck cancel request never ended after the server answered";
  // A cancel asked before its sender has seen the server close still joins it; a later one
  // opens a connection of its own.
  int asked = 2;
  ASSERT_TRUE(wait_until(
      [&] {
        handle->cancel(done.callback());
        return done.wait_for(++asked, kHang) && proxy.connections_accepted() > accepted + 1;
      },
      kHang))
      << "no cancel was sent afresh after the server answered";
  EXPECT_EQ(proxy.connections_accepted(), accepted + 2);
  // The connection itself is still usable.
  model::QueryOutcome after = conn->execute("SELECT 1");
  ASSERT_TRUE(after.ok()) << after.error();
}

}  // namespace
}  // namespace dbc::faults
