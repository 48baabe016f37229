/*
 * Tests cancelling statements through the CancelHandle that make_cancel_handle returns, and
 * through a raw InterruptHandle. A cancel may arrive from another thread while a statement runs,
 * before it starts, after its run is over, or after the connection is destroyed. The endless query
 * can only finish by being interrupted, while the bounded one counts to 200000 and must finish
 * untouched when no valid cancel applies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engines/sqlite/sqlite_connection.h"
#include "sqlite_test_support.h"

namespace dbc::engines::sqlite {
namespace {

using testing::open_sample_or_fail;
using testing::single_value;

// Never ends on its own: counts an endless sequence.
constexpr const char* kEndlessQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n";
// Long enough to pass many progress checks, short enough to finish quickly.
constexpr const char* kBoundedQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) SELECT COUNT(*) FROM n";

TEST(SqliteCancelTest, InterruptFromAnotherThreadStopsTheRunningStatement) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  std::shared_ptr<const CancelHandle> handle = sample->make_cancel_handle();
  ASSERT_NE(handle, nullptr);

  std::atomic<bool> started = false;
  model::QueryOutcome outcome = model::ResultSet::empty();
  // The worker sets started before executing; outcome is written only by the worker and read only
  // after join, so the two threads never touch it at the same time.
  std::thread worker([&] {
    started = true;
    outcome = sample->execute(kEndlessQuery);
  });
  while (!started)
    std::this_thread::yield();
  // A short pause makes it likely the statement is already running when the cancel is sent; the
  // case of a cancel arriving first is covered by the next test.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  handle->cancel();
  worker.join();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "interrupted");
  // After the interrupt the same connection must still run statements normally.
  EXPECT_EQ(single_value(*sample, "SELECT COUNT(*) FROM tracks"), model::CellValue::integer(15));
}

TEST(SqliteCancelTest, CancelArrivingBeforeTheStatementStartsStillStopsIt) {
  // The library alone would forget this interrupt: nothing is running when it arrives.
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  // Cancel is issued while nothing runs, yet the next execute must still stop with "interrupted".
  sample->make_cancel_handle()->cancel();
  model::QueryOutcome outcome = sample->execute(kEndlessQuery);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "interrupted");
}

TEST(SqliteCancelTest, CancelOfAnEndedRunDoesNotAffectLaterStatements) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  std::shared_ptr<const CancelHandle> first_run = sample->make_cancel_handle();
  EXPECT_EQ(single_value(*sample, "SELECT COUNT(*) FROM genres"), model::CellValue::integer(6));
  // This handle belongs to a run that already ended, so cancelling it must not carry over.
  first_run->cancel();  // its run is over

  std::shared_ptr<const CancelHandle> second_run = sample->make_cancel_handle();
  EXPECT_EQ(single_value(*sample, kBoundedQuery), model::CellValue::integer(200000));
  // The stale handle is cancelled again; the following bounded query must still count all 200000
  // rows.
  first_run->cancel();
  EXPECT_EQ(single_value(*sample, kBoundedQuery), model::CellValue::integer(200000));
}

TEST(SqliteCancelTest, HandleOutlivesItsConnectionAndThenReachesNothing) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  std::shared_ptr<const CancelHandle> handle = sample->make_cancel_handle();
  // The connection is destroyed before the cancel, leaving the handle as the only owner of its
  // state.
  sample.reset();
  handle->cancel();  // the connection is gone; this must not touch it

  // A detached handle leaves a statement on a still-open database alone.
  Result<DatabasePtr> db = open_database(":memory:");
  ASSERT_TRUE(db.ok()) << db.error();
  // InterruptHandle built directly on a raw database; once detached, its cancels must not reach
  // that database.
  InterruptHandle detached(db->get());
  detached.detach();
  std::atomic<bool> finished = false;
  int rc = SQLITE_OK;
  std::thread runner([&] {
    rc = sqlite3_exec(db->get(), kBoundedQuery, nullptr, nullptr, nullptr);
    finished = true;
  });
  while (!finished) {
    // Keeps cancelling, each time with a fresh begin_run token, every millisecond until the runner
    // finishes; rc must still be SQLITE_OK.
    detached.cancel(detached.begin_run());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  runner.join();
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db->get());
}

}  // namespace
}  // namespace dbc::engines::sqlite
