// Catalogs arrive in two steps against a real server: the structure, then the row counts.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <condition_variable>
#include <mutex>

#include "engines/postgres/pg_test_server.h"
#include "worker/client_session.h"
#include "worker/worker_handle.h"
#include "worker/worker_test_support.h"

namespace dbc::worker {
namespace {

using testing::counted;
using testing::counts_of_last_catalog;
using engines::postgres::testing::PgServerTest;

// Linear search over every schema in order; returns the first relation with that name, or nullptr
// when none matches, so callers must check before dereferencing.
const model::RelationInfo* find(const model::CatalogSnapshot& catalog, const std::string& name) {
  for (const model::SchemaInfo& schema : catalog.schemas) {
    for (const model::RelationInfo& relation : schema.relations) {
      if (relation.name == name)
        return &relation;
    }
  }
  return nullptr;
}



// Lets a test wait until the worker has posted `n` replies, without polling.
class ReplyCounter {
 public:
  // The returned callback captures this, so the ReplyCounter must outlive every call; each call
  // bumps posted_ under the mutex and wakes all waiters.
  ReplyNotifier notifier() {
    return [this] {
      std::lock_guard lock(mu_);
      ++posted_;
      posted_changed_.notify_all();
    };
  }
  void wait_for(int n) {
    std::unique_lock lock(mu_);
    // The predicate form survives spurious wakeups and returns at once if n replies were already
    // posted.
    posted_changed_.wait(lock, [&] { return posted_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable posted_changed_;
  int posted_ = 0;
};

class RowCountsPostgresTest : public PgServerTest {
 protected:
  void SetUp() override {
    PgServerTest::SetUp();
    // `two` has 2 rows, `empty` has 0 and `seen` is a view, covering a non-zero count, a zero
    // count and a relation that is never counted.
    owner_sql(
        "CREATE TABLE two (x int); INSERT INTO two VALUES (1), (2);"
        "CREATE TABLE empty (x int); CREATE VIEW seen AS SELECT x FROM two;");
  }
};

TEST_F(RowCountsPostgresTest, StructureArrivesFirstThenTheCountsFillIt) {
  WorkerHandle worker;
  worker.send(OpenConnection{spec_});
  std::vector<WorkerReply> replies = worker.wait_all();
  ASSERT_EQ(replies.size(), 2u);
  auto* connected = std::get_if<Connected>(&replies[0]);
  auto* counts = std::get_if<RowCounts>(&replies[1]);
  ASSERT_NE(connected, nullptr);
  ASSERT_NE(counts, nullptr);
  ASSERT_NE(connected->catalog_id, 0u);
  for (const char* name : {"two", "empty", "seen"}) {
    ASSERT_NE(find(connected->catalog, name), nullptr) << name;
    // Connected carries only structure: no relation has a count yet, tables included.
    EXPECT_FALSE(find(connected->catalog, name)->row_count.has_value()) << name;
  }
  EXPECT_EQ(counts->catalog_id, connected->catalog_id);
  EXPECT_EQ(counts->connection_id, spec_.id);
  EXPECT_TRUE(counts->complete);
  // Only the tables `two` and `empty` are counted, so the view `seen` adds no entry.
  EXPECT_EQ(counts->counts.size(), 2u);  // views are not counted
  EXPECT_EQ(counted(*counts, "two"), 2);
  EXPECT_EQ(counted(*counts, "empty"), 0);

  ClientSession session;
  session.sync_connections({spec_});
  session.apply(std::move(replies[0]));
  EXPECT_TRUE(session.counting_rows());
  EXPECT_FALSE(find(session.catalog(), "two")->row_count.has_value());
  // The generation is read between the two applies to show that filling in counts bumps it.
  const std::uint64_t generation = session.catalog_generation();
  session.apply(std::move(replies[1]));
  EXPECT_FALSE(session.counting_rows());
  EXPECT_EQ(find(session.catalog(), "two")->row_count, 2);
  EXPECT_EQ(find(session.catalog(), "empty")->row_count, 0);
  EXPECT_FALSE(find(session.catalog(), "seen")->row_count.has_value());
  EXPECT_GT(session.catalog_generation(), generation);
}

TEST_F(RowCountsPostgresTest, CountsOfAReplacedCatalogAreDropped) {
  WorkerHandle worker;
  worker.send(OpenConnection{spec_});
  std::vector<WorkerReply> first = worker.wait_all();
  // A CREATE TABLE reloads the catalog, so this run yields QueryFinished with a new catalog and a
  // new id, then RowCounts for that new catalog.
  worker.send(ExecuteQuery{"CREATE TABLE later (x int)", {spec_.id, 1}});
  std::vector<WorkerReply> second = worker.wait_all();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<QueryFinished>(second[0]));
  ASSERT_TRUE(std::get<QueryFinished>(second[0]).catalog.has_value());
  EXPECT_NE(std::get<QueryFinished>(second[0]).catalog_id, std::get<Connected>(first[0]).catalog_id);

  // The first catalog's counts arrive after the reloaded catalog replaced it.
  ClientSession session;
  session.sync_connections({spec_});
  session.apply(std::move(first[0]));
  session.apply(std::move(second[0]));
  const std::uint64_t generation = session.catalog_generation();
  // first[1] still carries the first catalog_id, so it is ignored: the generation stays, counting
  // goes on and `two` stays empty.
  session.apply(std::move(first[1]));
  EXPECT_EQ(session.catalog_generation(), generation);
  EXPECT_TRUE(session.counting_rows());
  EXPECT_FALSE(find(session.catalog(), "two")->row_count.has_value());

  session.apply(std::move(second[1]));
  EXPECT_FALSE(session.counting_rows());
  EXPECT_EQ(find(session.catalog(), "two")->row_count, 2);
  // `later` was just created and holds no rows, so its count is 0, not empty.
  EXPECT_EQ(find(session.catalog(), "later")->row_count, 0);

  // Once another connect emptied the catalog, nothing belongs to it.
  session.connect_selected();
  // This RowCounts names the current catalog_id and a made-up count of 5, yet the catalog was
  // cleared by connect_selected, so nothing is filled in.
  session.apply(RowCounts{{{0, 0, "public", "empty", 5}}, true, std::get<QueryFinished>(second[0]).catalog_id,
                          spec_.id});
  EXPECT_TRUE(session.catalog().empty());
}

// A table locked by another transaction makes its count wait; cancelling interrupts it.
TEST_F(RowCountsPostgresTest, CancelStopsCounting) {
  owner_sql("CREATE TABLE locked (x int); INSERT INTO locked VALUES (1);");
  const std::string port = std::to_string(spec_.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {spec_.host.c_str(),     port.c_str(),           spec_.user.c_str(),
                          spec_.password.c_str(), spec_.database.c_str(), nullptr};
  // The holder connection opens its own transaction and keeps the ACCESS EXCLUSIVE lock until
  // PQfinish runs at the end of the test, so the worker's count of `locked` blocks.
  std::unique_ptr<PGconn, decltype(&PQfinish)> holder(PQconnectdbParams(keys, values, 0), &PQfinish);
  ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK);
  PGresult* locked = PQexec(holder.get(), "BEGIN; LOCK TABLE locked IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK);
  PQclear(locked);

  ReplyCounter posted;
  // The session posts through the counter, so wait_for(1) returns once Connected is posted, and
  // poll applies it without waiting on the blocked counts.
  ClientSession session(posted.notifier());
  session.sync_connections({spec_});
  session.connect_selected();
  posted.wait_for(1);
  session.poll();
  ASSERT_TRUE(session.connected());
  ASSERT_TRUE(session.counting_rows());
  // Cancel succeeds while the count is blocked; after wait, counting has ended, `locked` has no
  // count, and a second cancel reports nothing left to stop.
  EXPECT_TRUE(session.cancel_row_counts());
  session.wait();
  EXPECT_FALSE(session.counting_rows());
  EXPECT_FALSE(find(session.catalog(), "locked")->row_count.has_value());
  EXPECT_FALSE(session.cancel_row_counts());
}

// Only the user's connection sees what its open transaction did.
TEST_F(RowCountsPostgresTest, CountsInsideATransactionUseTheUsersConnection) {
  WorkerHandle worker;
  worker.send(OpenConnection{spec_});
  std::uint64_t query = 0;
  for (const char* sql : {"BEGIN", "CREATE TABLE fresh (x int)", "INSERT INTO fresh VALUES (1), (2), (3)",
                          "INSERT INTO two VALUES (3)"}) {
    // Each statement gets the next query id on the same connection, so all four run inside the one
    // open transaction.
    worker.send(ExecuteQuery{sql, {spec_.id, ++query}});
  }
  std::vector<WorkerReply> replies = worker.wait_all();
  const RowCounts* counts = counts_of_last_catalog(replies);
  ASSERT_NE(counts, nullptr);
  EXPECT_TRUE(counts->complete);
  // `fresh` was created and filled inside the transaction (3 rows) and `two` gained one
  // uncommitted row (2 + 1).
  EXPECT_EQ(counted(*counts, "fresh"), 3);
  EXPECT_EQ(counted(*counts, "two"), 3);

  worker.send(ExecuteQuery{"ROLLBACK", {spec_.id, ++query}});
  replies = worker.wait_all();
  // After ROLLBACK, the counts of the last catalog in these replies see only the 2 committed rows
  // of `two`.
  counts = counts_of_last_catalog(replies);
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counted(*counts, "two"), 2);
}

}  // namespace
}  // namespace dbc::worker
