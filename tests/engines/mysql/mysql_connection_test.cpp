#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "engines/mysql/mysql_engine.h"
#include "engines/mysql/mysql_test_server.h"
#include "support/descriptor_reuse.h"

namespace dbc::engines::mysql::testing {
namespace {

using model::CellValue;

// A loopback port with nothing listening: bound once to get a free number, then closed.
std::uint16_t closed_port() {
  // sin_port stays 0 in the zeroed address, so bind lets the kernel pick a free port, which
  // getsockname reads back.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // After close nothing listens on that port, so a connect to it is refused.
  return ntohs(address.sin_port);
}

// A loopback listener that never accepts: the kernel completes connections into its backlog, but
// nothing ever greets them.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding port 0 gets a kernel-chosen port; ok_ is true only if bind, listen and getsockname
    // all succeed, and && stops at the first failure.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  // Closing the socket drops connections still waiting in the backlog; copying is deleted so the
  // descriptor is closed only once.
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// How many threads of this process currently carry `name`.
int threads_named(std::string_view name) {
  int count = 0;
  // Each directory under /proc/self/task is one thread of this Linux process, and its comm file
  // holds the thread name, at most 15 characters, which db-mysql-cancel exactly fills.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name)
      ++count;
  }
  return count;
}

class MysqlConnectionTest : public MysqlServerTest {
 protected:
  // The cancel handle carries the server's connection id; when it is not a MysqlCancelHandle the
  // test fails and 0 is returned.
  std::uint64_t connection_id(LiveConnection& connection) {
    auto handle = std::dynamic_pointer_cast<const MysqlCancelHandle>(connection.make_cancel_handle());
    EXPECT_NE(handle, nullptr);
    return handle ? handle->connection_id() : 0;
  }

  // Waits until the server shows `sql` running on connection `id`.
  bool wait_until_running(std::uint64_t id, std::string_view sql) {
    // sql is placed between single quotes, so it must contain none, and the info column must equal
    // it exactly.
    std::string probe =
        "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + std::to_string(id) +
        " AND info = '" + std::string(sql) + "'";
    // Up to 200 polls 20 ms apart, about four seconds, over the admin connection; a failed probe
    // ends the wait with false.
    for (int attempt = 0; attempt < 200; ++attempt) {
      bool running = false;
      Status status = for_each_row(admin_.get(), probe, [&](MYSQL_ROW row, unsigned long*) {
        running = std::string_view(row[0]) == "1";
      });
      if (!status.ok())
        return false;
      if (running)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(MysqlConnectionTest, OpenFailuresGiveTheClientLibraryTexts) {
  model::ConnectionSpec wrong_password = server_.test_spec(database_);
  wrong_password.password = "not-the-password";
  Result<std::unique_ptr<LiveConnection>> denied = open(wrong_password);
  ASSERT_FALSE(denied.ok());
  // A login refused by the server keeps the MySqlError form with code 1045 and SQLSTATE.
  EXPECT_EQ(denied.error(), "MySqlError { ERROR 1045 (28000): Access denied for user '" + server_.user +
                                "'@'127.0.0.1' (using password: YES) }");

  model::ConnectionSpec closed = server_.test_spec(database_);
  // A refused TCP connect is a client-side IoError; only the prefix of the text is checked.
  closed.port = closed_port();
  Result<std::unique_ptr<LiveConnection>> refused = open(closed);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("IoError { Can't connect to server on '127.0.0.1' ("))
      << refused.error();

  model::ConnectionSpec unknown_database = server_.test_spec("dbc_no_such_database");
  Result<std::unique_ptr<LiveConnection>> missing = open(unknown_database);
  ASSERT_FALSE(missing.ok());
  // A database the account can't reach is refused by the server with code 1044.
  EXPECT_TRUE(missing.error().starts_with("MySqlError { ERROR 1044 (42000): Access denied"))
      << missing.error();
}

TEST_F(MysqlConnectionTest, ServerThatNeverGreetsTimesOutAfterTenSeconds) {
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  model::ConnectionSpec spec = server_.test_spec(database_);
  // The TCP connect completes into the backlog, so the failure comes from waiting for the server's
  // greeting, not from connecting.
  spec.port = silent.port();
  Result<std::unique_ptr<LiveConnection>> timed_out = open(spec);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(
      timed_out.error(),
      "IoError { Lost connection to server at 'handshake: reading initial communication packet', system "
      "error: 110 }");
}

TEST_F(MysqlConnectionTest, CancelReturnsAtOnceAndConnectsFromItsOwnNamedThread) {
  // Against a server that never answers, the cancel exchange waits for its connect timeout, so
  // the thread is still there to be seen after cancel has returned.
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  ConnectionSettings settings = connection_settings(server_.test_spec(database_));
  settings.port = silent.port();
  // Counted beforehand so that cancel threads already present don't count as seen.
  int before = threads_named("db-mysql-cancel");
  // Connection id 1 is never sent anywhere, since the silent listener never gets past the
  // greeting.
  MysqlCancelHandle(settings, 1).cancel();
  bool seen = false;
  // Polls for up to about one second, 100 tries 10 ms apart.
  for (int attempt = 0; attempt < 100 && !seen; ++attempt) {
    seen = threads_named("db-mysql-cancel") > before;
    if (!seen)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
}

TEST_F(MysqlConnectionTest, KillQueryCancelsTheRunningStatement) {
  std::uint64_t id = connection_id(*connection_);
  // The handle is taken before the statement starts and used from this thread while execute blocks
  // on another.
  std::shared_ptr<const CancelHandle> handle = connection_->make_cancel_handle();
  auto running = std::async(std::launch::async, [&] { return connection_->execute("SELECT SLEEP(30)"); });
  // A cancel sent before the server shows the statement could find nothing to kill.
  ASSERT_TRUE(wait_until_running(id, "SELECT SLEEP(30)"));
  handle->cancel();
  // A killed SLEEP comes back with the server's interruption error, not after 30 seconds.
  model::QueryOutcome outcome = running.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "MySqlError { ERROR 1317 (70100): Query execution was interrupted }");
  // KILL QUERY leaves the connection itself open.
  EXPECT_EQ(query(*connection_, "SELECT 7").rows.at(0).at(0), CellValue::integer(7));
}

TEST_F(MysqlConnectionTest, CancelThatCannotConnectIsIgnored) {
  ConnectionSettings settings = connection_settings(server_.test_spec(database_));
  // With a wrong password the cancel connection is refused at login; with the closed port below it
  // never connects at all.
  settings.password = "wrong";
  std::promise<void> refused;
  // The callback runs once the cancel exchange is over, which the waits below rely on.
  MysqlCancelHandle(settings, connection_id(*connection_)).cancel([&] { refused.set_value(); });
  settings.port = closed_port();
  std::promise<void> unreachable;
  MysqlCancelHandle(settings, connection_id(*connection_)).cancel([&] { unreachable.set_value(); });
  // Both exchanges are over, having stopped nothing, and the connection is untouched.
  refused.get_future().wait();
  unreachable.get_future().wait();
  // SLEEP returns 0 when it runs its full time and 1 when interrupted, so 0 shows nothing was
  // cancelled.
  model::ResultSet result = query(*connection_, "SELECT SLEEP(0.5), 1");
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0][0], CellValue::integer(0));
}

TEST_F(MysqlConnectionTest, CancelOfAnEndedStatementDoesNotStopTheNextOne) {
  // The connection runs nothing when the request arrives: there is no query to kill.
  EXPECT_EQ(query(*connection_, "SELECT 1").rows.size(), 1u);
  std::promise<void> answered;
  // The callback signals that the cancel exchange has finished before the next statement starts.
  connection_->make_cancel_handle()->cancel([&] { answered.set_value(); });
  answered.get_future().wait();
  // A result of 0 shows the earlier cancel did not interrupt this later SLEEP.
  model::ResultSet result = query(*connection_, "SELECT SLEEP(0.3), 1");
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0][0], CellValue::integer(0));
}

TEST_F(MysqlConnectionTest, LostConnectionGivesIoErrorsAndNoCrash) {
  std::uint64_t id = connection_id(*connection_);
  auto running = std::async(std::launch::async, [&] { return connection_->execute("SELECT SLEEP(30)"); });
  ASSERT_TRUE(wait_until_running(id, "SELECT SLEEP(30)"));
  // The admin connection kills the whole session, not just the running statement.
  admin_sql("KILL CONNECTION " + std::to_string(id));
  model::QueryOutcome killed = running.get();
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), "IoError { Lost connection to server during query }");
  // Two more tries: later calls keep reporting IoError on the dead connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    model::QueryOutcome after = connection_->execute("SELECT 1");
    ASSERT_FALSE(after.ok());
    EXPECT_TRUE(after.error().starts_with("IoError { ")) << after.error();
  }
  // Catalog loading on the dead connection reports the same kind of error.
  Result<model::CatalogSnapshot> catalog = connection_->load_catalog();
  ASSERT_FALSE(catalog.ok());
  EXPECT_TRUE(catalog.error().starts_with("IoError { ")) << catalog.error();
}

TEST_F(MysqlConnectionTest, CutOffAfterTheConnectionWasLostTouchesNoOtherFile) {
  // The client library closes its socket once it finds the connection gone. A cut-off that comes
  // after that (a cancel racing the loss) must not shut down whatever file has the number since.
  std::shared_ptr<const CancelHandle> handle = connection_->make_cancel_handle();
  admin_sql("KILL CONNECTION " + std::to_string(connection_id(*connection_)));
  ASSERT_FALSE(connection_->execute("SELECT 1").ok());
  // Files opened after the library closed its socket are tracked so their state can be checked
  // after the cut-off.
  dbc::testing::ReusedDescriptors files;
  // sever is the cancel handle's hard cut-off; here it runs only after the socket is already gone.
  handle->sever();
  EXPECT_TRUE(files.all_intact());
}

}  // namespace
}  // namespace dbc::engines::mysql::testing
