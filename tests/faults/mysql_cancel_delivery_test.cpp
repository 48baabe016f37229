// A MySQL cancel whose server stops answering, in the login or once logged in: the exchange gives
// up within the cancel's limit instead of holding whoever waits for it, and once the server
// answers again the next cancel stops the statement.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "engines/mysql/mysql_client.h"
#include "engines/mysql/mysql_engine.h"
#include "engines/mysql/mysql_test_server.h"
#include "faults/fault_proxy.h"
#include "faults/fault_support.h"

namespace dbc::faults {
namespace {

using engines::mysql::ConnectionSettings;
using engines::mysql::MysqlCancelHandle;
using Fault = FaultProxy::Fault;
using Clock = std::chrono::steady_clock;

// Far past the cancel's limit: reaching it means the exchange was never given up.
constexpr auto kHang = 4 * engines::mysql::kCancelLimit;

class MysqlCancelDeliveryTest : public engines::mysql::testing::MysqlServerTest {
 protected:
  std::uint64_t connection_id() {
    auto handle = std::dynamic_pointer_cast<const MysqlCancelHandle>(connection_->make_cancel_handle());
    EXPECT_NE(handle, nullptr);
    return handle ? handle->connection_id() : 0;
  }

  bool running(std::uint64_t id, const std::string& sql) {
    std::string probe = "SELECT 1 FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id) +
                        " AND INFO = '" + sql + "'";
    bool seen = false;
    Status status =
        engines::mysql::for_each_row(admin_.get(), probe, [&](MYSQL_ROW, unsigned long*) { seen = true; });
    return status.ok() && seen;
  }

  // A cancel of the statement running on `connection_`, sent through `settings`; true once its
  // `done` came, false if it never came within kHang.
  static bool cancel_and_wait(const ConnectionSettings& settings, std::uint64_t id) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    MysqlCancelHandle(settings, id).cancel([done] { done->set_value(); });
    return ended.wait_for(kHang) == std::future_status::ready;
  }
};

TEST_F(MysqlCancelDeliveryTest, ACancelToAServerThatStallsIsGivenUpInTime) {
  FaultProxy proxy(server_.port);
  model::ConnectionSpec spec = server_.test_spec(database_);
  spec.port = proxy.port();
  ConnectionSettings through_proxy = engines::mysql::connection_settings(spec);
  // What the server sends for one login, so a stall can land just before or just after its end.
  // The proxy counts a connection's bytes by the time it has closed it, not always before the
  // login returns.
  {
    Result<engines::mysql::MysqlHandle> probe = engines::mysql::connect(through_proxy);
    ASSERT_TRUE(probe.ok()) << probe.error();
  }
  ASSERT_TRUE(wait_until([&] { return proxy.open_connections() == 0; }, kHang));
  const std::uint64_t login_bytes = proxy.bytes_to_clients();

  const std::uint64_t id = connection_id();
  const std::string sleep = "SELECT SLEEP(120)";
  auto statement = std::async(std::launch::async, [&] { return connection_->execute(sleep); });
  ASSERT_TRUE(wait_until([&] { return running(id, sleep); }, kHang));

  struct Case {
    const char* where;
    std::uint64_t stall_at;
  };
  const Case cases[] = {
      {"the login's last reply", login_bytes - 1},
      {"the first reply after the login", login_bytes},
  };
  std::uint64_t fired = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    proxy.inject(Fault::Stall, c.stall_at);
    EXPECT_TRUE(cancel_and_wait(through_proxy, id)) << "a cancel stalled in " << c.where << " never ended";
    // The stall held the cancel there: no reply it waited for got through, so nothing was killed.
    EXPECT_EQ(proxy.faults_fired(), ++fired);
    EXPECT_TRUE(running(id, sleep)) << "the stalled cancel stopped the statement";
    proxy.heal();
  }

  // Once the server answers again, a cancel through the same path stops the statement.
  EXPECT_TRUE(cancel_and_wait(through_proxy, id));
  model::QueryOutcome outcome = statement.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "MySqlError { ERROR 1317 (70100): Query execution was interrupted }");
  model::QueryOutcome after = connection_->execute("SELECT 1");
  ASSERT_TRUE(after.ok()) << after.error();
}

}  // namespace
}  // namespace dbc::faults
