#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "engines/postgres/pg_test_server.h"
#include "engines/postgres/postgres_engine.h"

namespace dbc::engines::postgres {
namespace {

using model::QueryOutcome;

class PgConnectTest : public testing::PgServerTest {
 protected:
  // Returns the error text of an open that must fail. If the open succeeds, EXPECT_FALSE records
  // the failure and the caller gets an empty string, which then also fails its comparison, instead
  // of error() being read from a success.
  std::string open_error(const model::ConnectionSpec& spec) {
    Result<std::unique_ptr<LiveConnection>> opened = open(spec);
    EXPECT_FALSE(opened.ok());
    return opened.ok() ? std::string() : opened.error();
  }
};

// A loopback TCP socket that is bound and listening (`listening`) or closed again, so nothing
// answers on its port.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // A zeroed address has port 0, so bind lets the kernel pick a free port; getsockname reads
    // back the one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The socket listens with a backlog of 4 but never calls accept, so a client's connect
    // completes and then waits for an answer that never comes. Closing instead releases the port,
    // so a connect to it is refused.
    if (listening) {
      listen(fd_, 4);
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
  // Only the listening variant still owns a descriptor; the closed one set fd_ to -1 in the
  // constructor.
  ~LoopbackPort() {
    if (fd_ >= 0)
      close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(PgConnectTest, ConnectFailureTexts) {
  model::ConnectionSpec wrong_password = spec_;
  wrong_password.password = "not the password";
  EXPECT_EQ(open_error(wrong_password),
            "db error: FATAL: password authentication failed for user \"" + server_.user + "\"");

  model::ConnectionSpec no_password = spec_;
  no_password.password.clear();
  EXPECT_EQ(open_error(no_password), "invalid configuration: password missing");

  model::ConnectionSpec no_database = spec_;
  no_database.database = "no_such_database";
  EXPECT_EQ(open_error(no_database), "db error: FATAL: database \"no_such_database\" does not exist");

  // Must outlive the open below, so that the port number stays taken by nobody while it is tried.
  const LoopbackPort closed(false);
  model::ConnectionSpec unreachable = spec_;
  unreachable.port = closed.port();
  EXPECT_EQ(open_error(unreachable), "error connecting to server: Connection refused");
}

TEST_F(PgConnectTest, ServerThatNeverAnswersTimesOut) {
  const LoopbackPort silent(true);
  model::ConnectionSpec spec = spec_;
  spec.port = silent.port();
  EXPECT_EQ(open_error(spec), "error connecting to server: connection timed out");
}

// The canceller waits 300 ms so that pg_sleep(30) is already running on the server when cancel()
// is called; the connection must then run SELECT 1 normally.
TEST_F(PgConnectTest, CancelEndsTheRunningStatementWithTheServersError) {
  std::shared_ptr<const CancelHandle> handle = conn_->make_cancel_handle();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    handle->cancel();
  });
  QueryOutcome outcome = conn_->execute("SELECT pg_sleep(30)");
  canceller.join();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "db error: ERROR: canceling statement due to user request");
  QueryOutcome after = conn_->execute("SELECT 1");
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->rows.size(), 1u);
}

TEST_F(PgConnectTest, CancelThatHasArrivedNeverReachesALaterStatement) {
  // Nothing runs when the request arrives, so the server drops it; once the handle says it has
  // arrived, the next statement is safe from it.
  std::promise<void> arrived;
  // The callback runs once the cancel request has reached the server; waiting on the promise
  // orders the statement strictly after that point.
  conn_->make_cancel_handle()->cancel([&] { arrived.set_value(); });
  arrived.get_future().wait();
  QueryOutcome after = conn_->execute("SELECT pg_sleep(0.2), 1");
  ASSERT_TRUE(after.ok()) << after.error();
}

}  // namespace
}  // namespace dbc::engines::postgres
