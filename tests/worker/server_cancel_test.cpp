// The worker's cancel promise against real servers: a cancel never reaches a later run.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engines/mysql/mysql_test_server.h"
#include "engines/postgres/pg_test_server.h"
#include "worker/worker_handle.h"

namespace dbc::worker {
namespace {

using model::ConnectionSpec;

// How one server is driven: the worker connects with `spec`; a second connection of the test holds
// a lock on the table `gate` that blocks the worker's statements.
struct ServerUnderTest {
  ConnectionSpec spec;
  std::function<void(const std::string&)> holder_sql;
  std::vector<std::string> lock;
  std::string unlock;
  std::string next_statement;  // runs long enough for a stray cancel to reach it
};

void hold_lock(const ServerUnderTest& server) {
  for (const std::string& sql : server.lock)
    server.holder_sql(sql);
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
  std::vector<WorkerReply> connected = worker.wait_all();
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

    std::vector<WorkerReply> replies = worker.wait_all();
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
    server_under_test_.lock = {"BEGIN", "LOCK TABLE gate IN ACCESS EXCLUSIVE MODE"};
    server_under_test_.unlock = "COMMIT";
    server_under_test_.next_statement = "SELECT pg_sleep(0.2), 1";
  }

  ServerUnderTest server_under_test_;
};

TEST_F(PgWorkerCancelTest, CancelNeverReachesTheNextRun) {
  cancel_never_reaches_the_next_run(server_under_test_);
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
    server_under_test_.lock = {"LOCK TABLES gate WRITE"};
    server_under_test_.unlock = "UNLOCK TABLES";
    server_under_test_.next_statement = "SELECT SLEEP(0.2), 1";
  }

  ServerUnderTest server_under_test_;
};

TEST_F(MysqlWorkerCancelTest, CancelNeverReachesTheNextRun) {
  cancel_never_reaches_the_next_run(server_under_test_);
}

}  // namespace
}  // namespace dbc::worker
