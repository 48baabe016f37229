/*
 * Drives a WorkerHandle, which takes requests through send, answers them in order on its own
 * thread, and hands replies back through wait_all or drain. A connection must be opened before
 * queries or table pages are served, and only requests naming the live connection's id reach the
 * database. Each catalog a reply carries is followed by a separate RowCounts reply. Cancelling
 * names a run by connection id and query id and only stops a statement that is running. Dropping
 * the handle interrupts the running statement yet still answers the queued requests.
 */
#include "worker/worker_handle.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "worker/worker_test_support.h"

namespace dbc::worker {
namespace {

using model::ConnectionSpec;

template <class T>
T& as(WorkerReply& reply) {
  EXPECT_TRUE(std::holds_alternative<T>(reply)) << "reply variant index " << reply.index();
  return std::get<T>(reply);
}

QueryIdentity identity_for(const ConnectionSpec& spec, std::uint64_t query_id) {
  // The pair of connection id and query id names one run: the worker refuses a request whose
  // connection id is not the live one, and cancel must match both parts.
  return {spec.id, query_id};
}

// The replies that answer requests, without the row counts that follow each catalog.
std::vector<WorkerReply> answers(std::vector<WorkerReply> replies) {
  // Dropping every RowCounts keeps reply indexes equal to request positions, e.g. OpenConnection
  // plus three queries gives exactly four answers even though the catalog's counts arrive among
  // them.
  std::erase_if(replies, [](const WorkerReply& reply) { return std::holds_alternative<RowCounts>(reply); });
  return replies;
}

TEST(WorkerHandleTest, RequestsBeforeAnyConnectionFailWithNoLiveConnection) {
  WorkerHandle worker;
  ConnectionSpec sample = ConnectionSpec::sample();
  worker.send(ExecuteQuery{"SELECT 1", identity_for(sample, 1)});
  worker.send(FetchTablePage{"main", "albums", sample.id, 100, 0});
  // pending counts requests sent but not yet answered, so it already reads 2 before any reply is
  // collected.
  EXPECT_EQ(worker.pending(), 2u);
  std::vector<WorkerReply> replies = worker.wait_all();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(worker.pending(), 0u);
  EXPECT_EQ(as<QueryFinished>(replies[0]).outcome.error(), "No live connection");
  EXPECT_EQ(as<TableRows>(replies[1]).outcome.error(), "No live connection");
  // A failed page still echoes the table it was asked for, so the caller can tell which view the
  // error belongs to.
  EXPECT_EQ(as<TableRows>(replies[1]).table, "albums");
}

TEST(WorkerHandleTest, RepliesArriveInRequestOrderAndPendingCountsThem) {
  WorkerHandle worker;
  ConnectionSpec sample = ConnectionSpec::sample();
  worker.send(OpenConnection{sample});
  worker.send(ExecuteQuery{"SELECT 1", identity_for(sample, 1)});
  worker.send(ExecuteQuery{"SELECT 2", identity_for(sample, 2)});
  // Three requests are pending, yet four replies come back below because the Connected reply is
  // followed by its RowCounts.
  EXPECT_EQ(worker.pending(), 3u);

  std::vector<WorkerReply> replies = worker.wait_all();
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(worker.pending(), 0u);
  const auto& connected = as<Connected>(replies[0]);
  EXPECT_EQ(connected.connection_id, sample.id);
  // A nonzero catalog id is what the following RowCounts points back to.
  EXPECT_NE(connected.catalog_id, 0u);
  const auto& albums = connected.catalog.schemas.at(0).relations.at(1);
  EXPECT_EQ(albums.name, "albums");
  EXPECT_FALSE(albums.row_count.has_value());  // the counts follow the structure
  // The sample counts on the worker's own connection, before the next request.
  const auto& counts = as<RowCounts>(replies[1]);
  EXPECT_EQ(counts.catalog_id, connected.catalog_id);
  EXPECT_TRUE(counts.complete);
  ASSERT_EQ(counts.counts.size(), 6u);  // the view is not counted
  EXPECT_EQ(counts.counts[0], (model::TableCount{0, 1, "main", "albums", 8}));
  EXPECT_EQ(as<QueryFinished>(replies[2]).identity.query_id, 1u);
  EXPECT_EQ(as<QueryFinished>(replies[3]).identity.query_id, 2u);
  EXPECT_EQ(as<QueryFinished>(replies[3]).outcome->rows.at(0).at(0), model::CellValue::integer(2));
  // Once wait_all has returned everything, drain finds nothing and a second wait_all returns an
  // empty vector at once rather than blocking.
  EXPECT_TRUE(worker.drain().empty());
  EXPECT_TRUE(worker.wait_all().empty());
}

TEST(WorkerHandleTest, StatementsRunForTheirEffectReloadTheCatalog) {
  WorkerHandle worker;
  ConnectionSpec sample = ConnectionSpec::sample();
  worker.send(OpenConnection{sample});
  // A statement that changes the schema gets a reloaded catalog in its reply; plain SELECTs and
  // failed statements carry none.
  worker.send(ExecuteQuery{"CREATE TABLE zebra (id INTEGER)", identity_for(sample, 1)});
  worker.send(ExecuteQuery{"SELECT * FROM zebra", identity_for(sample, 2)});
  worker.send(ExecuteQuery{"SELECT * FROM no_such_table", identity_for(sample, 3)});
  std::vector<WorkerReply> replies = answers(worker.wait_all());
  ASSERT_EQ(replies.size(), 4u);

  const auto& created = as<QueryFinished>(replies[1]);
  ASSERT_TRUE(created.catalog.has_value());
  const auto& relations = created.catalog->schemas.at(0).relations;
  EXPECT_EQ(relations.back().name, "zebra");
  EXPECT_FALSE(as<QueryFinished>(replies[2]).catalog.has_value());
  // The error text is the database's own message, passed through unchanged.
  EXPECT_EQ(as<QueryFinished>(replies[3]).outcome.error(), "no such table: no_such_table");
  EXPECT_FALSE(as<QueryFinished>(replies[3]).catalog.has_value());
}

TEST(WorkerHandleTest, FailedConnectClosesThePreviousConnection) {
  WorkerHandle worker;
  ConnectionSpec sample = ConnectionSpec::sample();
  // create gives a SQLite spec with no file path, which is what makes this connect fail.
  ConnectionSpec no_file = ConnectionSpec::create("broken", model::EngineKind::Sqlite);
  worker.send(OpenConnection{sample});
  worker.send(OpenConnection{no_file});
  worker.send(ExecuteQuery{"SELECT 1", identity_for(sample, 1)});
  std::vector<WorkerReply> replies = answers(worker.wait_all());
  ASSERT_EQ(replies.size(), 3u);
  const auto& failed = as<ConnectFailed>(replies[1]);
  EXPECT_EQ(failed.name, "broken");
  EXPECT_EQ(failed.error, "SQLite connection has no file path");
  EXPECT_EQ(failed.connection_id, no_file.id);
  // The failed connect left no live connection, so a query for the earlier, good connection is
  // refused too.
  EXPECT_EQ(as<QueryFinished>(replies[2]).outcome.error(), "No live connection");
}

TEST(WorkerHandleTest, RequestsForAnotherConnectionThanTheLiveOneAreRefused) {
  WorkerHandle worker;
  ConnectionSpec sample = ConnectionSpec::sample();
  ConnectionSpec other = ConnectionSpec::create("Other", model::EngineKind::Sqlite);
  worker.send(OpenConnection{sample});
  worker.send(ExecuteQuery{"CREATE TABLE stray (x INTEGER)", identity_for(other, 1)});
  worker.send(FetchTablePage{"main", "albums", other.id, 100, 0});
  worker.send(
      ExecuteQuery{"SELECT count(*) FROM sqlite_master WHERE name = 'stray'", identity_for(sample, 2)});
  std::vector<WorkerReply> replies = answers(worker.wait_all());
  ASSERT_EQ(replies.size(), 4u);
  const auto& refused = as<QueryFinished>(replies[1]);
  ASSERT_FALSE(refused.outcome.ok());
  EXPECT_EQ(refused.outcome.error(), "No live connection");
  // The refusal keeps the caller's identity, so the reply can still be matched to its run.
  EXPECT_EQ(refused.identity, identity_for(other, 1));
  EXPECT_FALSE(refused.catalog.has_value());
  ASSERT_FALSE(as<TableRows>(replies[2]).outcome.ok());
  EXPECT_EQ(as<TableRows>(replies[2]).outcome.error(), "No live connection");
  EXPECT_EQ(as<TableRows>(replies[2]).connection_id, other.id);
  // The refused statement never reached the live database.
  EXPECT_EQ(as<QueryFinished>(replies[3]).outcome->rows.at(0).at(0), model::CellValue::integer(0));
}

TEST(WorkerHandleTest, TablePagesQuoteNamesAndUseLimitAndOffset) {
  WorkerHandle worker;
  ConnectionSpec sample = ConnectionSpec::sample();
  worker.send(OpenConnection{sample});
  // In SQL a double quote inside a quoted name is written twice, so this table is named we"ird.
  worker.send(ExecuteQuery{R"(CREATE TABLE "we""ird" (x INTEGER))", identity_for(sample, 1)});
  worker.send(ExecuteQuery{R"(INSERT INTO "we""ird" VALUES (1), (2), (3))", identity_for(sample, 2)});
  // The request takes the raw name with its quote; with limit 2 and offset 1 over rows 1, 2, 3 the
  // first row is skipped and rows 2 and 3 come back.
  worker.send(FetchTablePage{"main", "we\"ird", sample.id, 2, 1});
  std::vector<WorkerReply> replies = answers(worker.wait_all());
  ASSERT_EQ(replies.size(), 4u);
  auto& page = as<TableRows>(replies[3]);
  ASSERT_TRUE(page.outcome.ok()) << page.outcome.error();
  EXPECT_EQ(page.offset, 1u);
  ASSERT_EQ(page.outcome->rows.size(), 2u);
  EXPECT_EQ(page.outcome->rows[0][0], model::CellValue::integer(2));
  EXPECT_EQ(page.outcome->rows[1][0], model::CellValue::integer(3));
}

// Sends a long statement as run `query_id` and spins until the worker has armed the cancel slot
// for it; returns false if the statement ended first.
bool start_long_query_and_cancel(WorkerHandle& worker, const QueryIdentity& identity) {
  // Two billion recursion steps run far longer than the polling below needs, so the cancel has
  // time to land.
  worker.send(ExecuteQuery{testing::long_running_query(2'000'000'000), identity});
  // A pending count of zero means the statement already finished, so the loop ends and reports
  // failure instead of spinning forever.
  while (worker.pending() > 0) {
    // cancel returns true only once the worker has armed the slot for this exact identity, so
    // early calls fail and are retried after yielding.
    if (worker.cancel(identity))
      return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(WorkerHandleTest, CancelInterruptsOnlyTheNamedRun) {
  WorkerHandle worker;
  ConnectionSpec sample = ConnectionSpec::sample();
  worker.send(OpenConnection{sample});
  // Waiting here takes the Connected reply and its counts out of the way of the replies read
  // below.
  worker.wait_all();

  // A wrong identity never interrupts: the statement runs to its end.
  worker.send(ExecuteQuery{testing::long_running_query(2'000'000), identity_for(sample, 1)});
  // The right connection id with another query id, tried many times while the statement runs, must
  // never interrupt it.
  for (int i = 0; i < 1000; ++i)
    EXPECT_FALSE(worker.cancel(identity_for(sample, 2)));
  EXPECT_FALSE(worker.cancel(QueryIdentity{model::Uuid::new_v4(), 1}));
  std::vector<WorkerReply> first = worker.wait_all();
  ASSERT_TRUE(as<QueryFinished>(first.at(0)).outcome.ok());

  // After its statement ended, a run's identity no longer cancels anything.
  EXPECT_FALSE(worker.cancel(identity_for(sample, 1)));

  // The right identity interrupts, and the connection keeps serving.
  ASSERT_TRUE(start_long_query_and_cancel(worker, identity_for(sample, 3)));
  std::vector<WorkerReply> interrupted = worker.wait_all();
  // The interrupted run still gets its own QueryFinished, carrying the error instead of rows.
  EXPECT_EQ(as<QueryFinished>(interrupted.at(0)).outcome.error(), "interrupted");
  EXPECT_FALSE(worker.cancel(identity_for(sample, 3)));
  worker.send(ExecuteQuery{"SELECT 7", identity_for(sample, 4)});
  std::vector<WorkerReply> after = worker.wait_all();
  EXPECT_EQ(as<QueryFinished>(after.at(0)).outcome->rows.at(0).at(0), model::CellValue::integer(7));
}

// Runs sql on a raw SQLite handle outside the worker and returns column 0 of its first row; the
// statement must yield at least one row.
std::int64_t count_rows(sqlite3* db, const char* sql) {
  sqlite3_stmt* count = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &count, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_step(count), SQLITE_ROW);
  std::int64_t rows = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  return rows;
}

TEST(WorkerHandleTest, DroppingTheHandleCancelsTheRunningStatementAndFinishesTheQueue) {
  // A random file name keeps parallel runs from sharing a database.
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("dbc-worker-" + model::Uuid::new_v4().to_string());
  ConnectionSpec spec = ConnectionSpec::create("file", model::EngineKind::Sqlite);
  spec.file_path = file.string();
  sqlite3* db = nullptr;
  {
    WorkerHandle worker;
    worker.send(OpenConnection{spec});
    worker.send(ExecuteQuery{"CREATE TABLE t (x INTEGER)", identity_for(spec, 1)});
    worker.send(ExecuteQuery{"CREATE TABLE filler (x INTEGER)", identity_for(spec, 2)});
    // Three answers: Connected and the two CREATEs, with the row counts filtered out.
    ASSERT_EQ(answers(worker.wait_all()).size(), 3u);
    // Runs for a long while, writing from its first rows on: its rollback journal shows it running.
    worker.send(
        ExecuteQuery{"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000000) "
                     "INSERT INTO filler SELECT x FROM c",
                     identity_for(spec, 3)});
    // These 50 inserts queue behind the long insert and can only run after it ends.
    for (int i = 0; i < 50; ++i)
      worker.send(ExecuteQuery{"INSERT INTO t VALUES (1)", identity_for(spec, 4 + i)});
    // SQLite keeps a file named after the database with a "-journal" suffix while a write
    // transaction is open, so its appearance means the long insert is running.
    while (!std::filesystem::exists(file.string() + "-journal"))
      std::this_thread::yield();
  }
  // The handle's destructor has returned by now, so the file is opened only after the worker is
  // done with it.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // No filler rows means the running insert was interrupted and rolled back; 50 rows in t mean
  // every queued insert still ran before the handle finished.
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM filler"), 0);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM t"), 50);
  sqlite3_close(db);
  std::filesystem::remove(file);
}

TEST(WorkerHandleTest, NotifiesOncePerReplyFromANamedThread) {
  std::mutex mu;
  std::condition_variable notified;
  int notifications = 0;
  std::string thread_name;
  // The callback runs on the worker thread once per reply, so it records that thread's name and
  // counts calls under the mutex.
  WorkerHandle worker([&] {
    char name[16] = {};
    // Linux limits thread names to 16 bytes including the terminator, hence the buffer size.
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mu);
    ++notifications;
    thread_name = name;
    notified.notify_all();
  });
  ConnectionSpec sample = ConnectionSpec::sample();
  worker.send(OpenConnection{sample});
  worker.send(ExecuteQuery{"SELECT 1", identity_for(sample, 1)});
  std::unique_lock lock(mu);
  // Connected, its row counts, QueryFinished.
  ASSERT_TRUE(notified.wait_for(lock, std::chrono::seconds(30), [&] { return notifications == 3; }));
  EXPECT_EQ(thread_name, "db-worker");
  // drain hands over the replies already received without waiting, here all three the callback
  // announced.
  EXPECT_EQ(worker.drain().size(), 3u);
  EXPECT_EQ(worker.pending(), 0u);
}

}  // namespace
}  // namespace dbc::worker
