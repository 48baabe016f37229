// The worker's cancel and closing promises against real servers: a cancel never reaches a later
// run, and neither closing the window nor connecting elsewhere waits on the server.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engines/mysql/mysql_test_server.h"
#include "engines/postgres/pg_test_server.h"
#include "support/threads.h"
#include "worker/client_session.h"
#include "worker/worker_handle.h"

namespace dbc::worker {
namespace {

using model::ConnectionSpec;

// Long enough for any of these steps on a loaded machine; reaching it means a hang.
constexpr std::chrono::seconds kWatchdog{60};

// How one server is driven: the worker connects with `spec`; a second connection of the test holds
// a lock on the table `gate` that blocks the worker's statements; an observer reads one number.
struct ServerUnderTest {
  ConnectionSpec spec;
  std::function<void(const std::string&)> holder_sql;
  std::function<std::int64_t(const std::string&)> observe;
  std::vector<std::string> lock;
  std::string unlock;
  std::string waiting_for_lock;  // how many sessions of the test database wait for that lock
  std::string next_statement;    // runs long enough for a stray cancel to reach it
};

// Polls the server until `sql` reads `expected`.
bool wait_until(const ServerUnderTest& server, const std::string& sql, std::int64_t expected) {
  auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (server.observe(sql) != expected) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void hold_lock(const ServerUnderTest& server) {
  for (const std::string& sql : server.lock)
    server.holder_sql(sql);
}

// The replies that answer requests, without the row counts that follow each catalog.
std::vector<WorkerReply> answers(std::vector<WorkerReply> replies) {
  std::erase_if(replies, [](const WorkerReply& reply) { return std::holds_alternative<RowCounts>(reply); });
  return replies;
}

QueryFinished& finished(WorkerReply& reply) {
  EXPECT_TRUE(std::holds_alternative<QueryFinished>(reply)) << "reply variant index " << reply.index();
  return std::get<QueryFinished>(reply);
}

// Run A waits on the lock; the test cancels A (its handle is taken while A surely runs), then lets
// A finish, so the cancel request usually reaches the server only after A has ended. Run B, queued
// behind A, must never be hit, nor the catalog reload that follows a statement run for its effect.
void cancel_never_reaches_the_next_run(const ServerUnderTest& server) {
  WorkerHandle worker;
  worker.send(OpenConnection{server.spec});
  std::vector<WorkerReply> connected = answers(worker.wait_all());
  ASSERT_EQ(connected.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Connected>(connected[0]));

  const std::string statements[] = {"SELECT count(*) FROM gate", "INSERT INTO gate VALUES (1)"};
  std::uint64_t query_id = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string& first = statements[attempt % 2];
    hold_lock(server);
    QueryIdentity a{server.spec.id, ++query_id};
    QueryIdentity b{server.spec.id, ++query_id};
    worker.send(ExecuteQuery{first, a});
    worker.send(ExecuteQuery{server.next_statement, b});
    while (!worker.cancel(a)) {
      ASSERT_TRUE(worker.drain().empty()) << first << " ended while the lock was held";
      std::this_thread::yield();
    }
    server.holder_sql(server.unlock);

    std::vector<WorkerReply> replies = answers(worker.wait_all());
    ASSERT_EQ(replies.size(), 2u);
    QueryFinished& ran = finished(replies[0]);
    // A itself may or may not have been stopped in time; a write that went through reloads the catalog.
    if (ran.outcome.ok() && !ran.outcome->returns_rows) {
      EXPECT_TRUE(ran.catalog.has_value()) << "the catalog reload after " << first << " was cancelled";
    }
    QueryFinished& next = finished(replies[1]);
    EXPECT_TRUE(next.outcome.ok()) << "the cancel of run A reached run B: " << next.outcome.error();
  }
}

// Closing the window while a statement waits on a lock another session holds: the statement is
// cancelled and closing returns while the lock is still held, the server no longer waiting.
void closing_cancels_the_running_statement(const ServerUnderTest& server) {
  auto worker = std::make_unique<WorkerHandle>();
  worker->send(OpenConnection{server.spec});
  ASSERT_EQ(answers(worker->wait_all()).size(), 1u);
  hold_lock(server);
  worker->send(ExecuteQuery{"SELECT count(*) FROM gate", QueryIdentity{server.spec.id, 1}});
  ASSERT_TRUE(wait_until(server, server.waiting_for_lock, 1));

  std::future<void> closing = std::async(std::launch::async, [&] { worker.reset(); });
  bool closed = closing.wait_for(kWatchdog) == std::future_status::ready;
  EXPECT_EQ(server.observe(server.waiting_for_lock), 0) << "the statement was left waiting on the server";
  server.holder_sql(server.unlock);
  closing.wait();
  EXPECT_TRUE(closed) << "closing waited for the statement";
}

// Connecting elsewhere while a statement waits on a lock another session holds: the statement is
// cancelled, and the other connection is shown while the lock is still held.
void connecting_elsewhere_cancels_the_running_statement(const ServerUnderTest& server) {
  ClientSession session;
  session.add_connection(server.spec);
  ASSERT_TRUE(session.connected()) << session.status().text;
  hold_lock(server);
  session.run_query("SELECT count(*) FROM gate");
  ASSERT_TRUE(wait_until(server, server.waiting_for_lock, 1));

  session.add_connection_nowait(ConnectionSpec::sample());
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (!session.connected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    session.poll();
  }
  EXPECT_TRUE(session.connected()) << "the switch waited for the statement: " << session.status().text;
  EXPECT_EQ(server.observe(server.waiting_for_lock), 0) << "the statement was left waiting on the server";
  EXPECT_FALSE(session.running_query().has_value());
  EXPECT_NE(session.status().kind, SessionStatus::Kind::Error) << session.status().text;
  server.holder_sql(server.unlock);
}

class PgWorkerCancelTest : public engines::postgres::testing::PgServerTest {
 protected:
  void SetUp() override {
    PgServerTest::SetUp();
    if (HasFatalFailure())
      return;
    owner_sql("CREATE TABLE gate (n INTEGER)");
    server_under_test_.spec = spec_;
    server_under_test_.holder_sql = [this](const std::string& sql) {
      model::QueryOutcome outcome = conn_->execute(sql);
      ASSERT_TRUE(outcome.ok()) << sql << "\n" << outcome.error();
    };
    server_under_test_.observe = [this](const std::string& sql) {
      model::ResultSet result = query(sql);
      return result.rows.empty() ? -1 : std::stoll(result.rows[0][0].display());
    };
    server_under_test_.lock = {"BEGIN", "LOCK TABLE gate IN ACCESS EXCLUSIVE MODE"};
    server_under_test_.unlock = "COMMIT";
    server_under_test_.waiting_for_lock =
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = "
        "'Lock'";
    server_under_test_.next_statement = "SELECT pg_sleep(0.2), 1";
  }

  ServerUnderTest server_under_test_;
};

TEST_F(PgWorkerCancelTest, CancelNeverReachesTheNextRun) {
  cancel_never_reaches_the_next_run(server_under_test_);
}

TEST_F(PgWorkerCancelTest, ClosingCancelsAStatementWaitingOnALock) {
  closing_cancels_the_running_statement(server_under_test_);
}

TEST_F(PgWorkerCancelTest, ConnectingElsewhereCancelsAStatementWaitingOnALock) {
  connecting_elsewhere_cancels_the_running_statement(server_under_test_);
}

// A server process that stops answering (stopped with SIGSTOP) cannot be cancelled in time:
// closing cuts its connection off and ends the worker instead of waiting for ever, and the cancel
// it sent still ends the statement once the process runs again.
TEST_F(PgWorkerCancelTest, ClosingCutsOffAServerThatStopsAnswering) {
  auto worker = std::make_unique<WorkerHandle>();
  worker->send(OpenConnection{spec_});
  worker->send(ExecuteQuery{"SELECT pg_backend_pid()", QueryIdentity{spec_.id, 1}});
  std::vector<WorkerReply> replies = answers(worker->wait_all());
  ASSERT_EQ(replies.size(), 2u);
  QueryFinished& pid_reply = finished(replies[1]);
  ASSERT_TRUE(pid_reply.outcome.ok()) << pid_reply.outcome.error();
  std::string pid = pid_reply.outcome->rows.at(0).at(0).display();

  worker->send(ExecuteQuery{"SELECT pg_sleep(300)", QueryIdentity{spec_.id, 2}});
  std::string sleeping = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid +
                         " AND state = 'active' AND query = 'SELECT pg_sleep(300)'";
  ASSERT_TRUE(wait_until(server_under_test_, sleeping, 1));
  ASSERT_EQ(kill(static_cast<pid_t>(std::stoi(pid)), SIGSTOP), 0);

  std::future<void> closing = std::async(std::launch::async, [&] { worker.reset(); });
  bool closed = closing.wait_for(kWatchdog) == std::future_status::ready;
  const int workers_left = dbc::testing::threads_named("db-worker");
  ASSERT_EQ(kill(static_cast<pid_t>(std::stoi(pid)), SIGCONT), 0);
  closing.wait();
  EXPECT_TRUE(closed) << "closing waited for a server that does not answer";
  EXPECT_EQ(workers_left, 0) << "closing left the worker running instead of cutting its connection off";
  // The cancel request was taken before the process stopped: the statement ends once it runs, and
  // the abandoned worker closes its connection.
  EXPECT_TRUE(wait_until(server_under_test_, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid, 0));
}

class MysqlWorkerCancelTest : public engines::mysql::testing::MysqlServerTest {
 protected:
  void SetUp() override {
    MysqlServerTest::SetUp();
    if (HasFatalFailure())
      return;
    admin_sql("CREATE TABLE gate (n INTEGER)");
    server_under_test_.spec = server_.test_spec(database_);
    server_under_test_.holder_sql = [this](const std::string& sql) {
      model::QueryOutcome outcome = connection_->execute(sql);
      ASSERT_TRUE(outcome.ok()) << sql << "\n" << outcome.error();
    };
    server_under_test_.observe = [this](const std::string& sql) {
      std::int64_t value = -1;
      Status status = engines::mysql::for_each_row(
          admin_.get(), sql, [&](MYSQL_ROW row, unsigned long*) { value = std::stoll(row[0]); });
      EXPECT_TRUE(status.ok()) << sql << "\n" << status.error();
      return value;
    };
    server_under_test_.lock = {"LOCK TABLES gate WRITE"};
    server_under_test_.unlock = "UNLOCK TABLES";
    server_under_test_.waiting_for_lock =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND STATE = 'Waiting for "
        "table metadata lock'";
    server_under_test_.next_statement = "SELECT SLEEP(0.2), 1";
  }

  ServerUnderTest server_under_test_;
};

TEST_F(MysqlWorkerCancelTest, CancelNeverReachesTheNextRun) {
  cancel_never_reaches_the_next_run(server_under_test_);
}

TEST_F(MysqlWorkerCancelTest, ClosingCancelsAStatementWaitingOnALock) {
  closing_cancels_the_running_statement(server_under_test_);
}

TEST_F(MysqlWorkerCancelTest, ConnectingElsewhereCancelsAStatementWaitingOnALock) {
  connecting_elsewhere_cancels_the_running_statement(server_under_test_);
}

}  // namespace
}  // namespace dbc::worker
