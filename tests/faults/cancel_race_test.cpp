// Cancels at random moments — before the statement reaches the worker, while it runs, after it
// ended but before its reply was applied — through the session on all three engines. A cancel
// never reaches a newer statement (nor the table page queued behind it), never leaves the session
// busy, and every statement that was not cancelled answers with its own result. The worker's
// lock-gated cancel cases are in tests/worker/server_cancel_test.cpp; these add random timing.
// DBC_CANCEL_RACES sets the rounds per engine (scripts/races runs thousands); DBC_TEST_SEED
// reproduces a run.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "engines/mysql/mysql_test_server.h"
#include "engines/postgres/pg_test_server.h"
#include "faults/fault_support.h"

namespace dbc::faults {
namespace {

using worker::SessionStatus;
using Kind = SessionStatus::Kind;

constexpr std::chrono::seconds kHang{60};

enum class Moment { Before, During, AfterTheWorker };

// One engine under test: the session connects `spec`; `statement(value, work)` returns `value` in
// its first cell after doing some work (0 to 1000: how much).
struct RaceTarget {
  model::ConnectionSpec spec;
  std::function<std::string(int value, int work)> statement;
};

void race(const RaceTarget& target) {
  const std::uint64_t rounds = env_count("DBC_CANCEL_RACES", 100);
  std::mt19937_64 random(test_seed());
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  SessionDriver driver;
  worker::ClientSession& session = driver.session();
  driver.connect(target.spec);
  // Row counts settled too, so every reply from here on answers a request of the rounds.
  ASSERT_TRUE(driver.settle_until([&] { return !session.is_busy() && !session.counting_rows(); }, kHang));
  ASSERT_TRUE(session.connected()) << session.status().text;
  ASSERT_TRUE(session.browse_target().has_value());

  int cancelled = 0, finished = 0, pages = 0;
  for (std::uint64_t round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
    const int value = uniform(1, 1000000);
    const auto moment = static_cast<Moment>(uniform(0, 2));
    const bool with_page = uniform(0, 1) == 1;
    SCOPED_TRACE("round " + std::to_string(round) + ", moment " + std::to_string(static_cast<int>(moment)) +
                 (with_page ? ", table page queued" : ""));
    const std::uint64_t generation = session.result_generation();
    const std::uint64_t table_generation = session.table_generation();
    const std::uint64_t posted = driver.replies_posted();

    session.run_query(target.statement(value, uniform(0, 1000)));
    if (with_page)
      session.load_table_page();
    if (moment == Moment::During) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(uniform(0, 20000));
      while (std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    } else if (moment == Moment::AfterTheWorker) {
      // The statement's reply is posted but not applied: the worker has moved on.
      ASSERT_TRUE(driver.wait_posted(posted + 1, kHang));
    }
    const bool cancel_started = session.cancel_running_query();
    ASSERT_TRUE(driver.settle(kHang)) << "the session stayed busy";
    EXPECT_FALSE(session.running_query().has_value());
    EXPECT_FALSE(session.cancel_requested().has_value());
    if (cancel_started) {
      ++cancelled;
      // A cancelled statement never shows a result, even when it finished first.
      EXPECT_EQ(session.result_generation(), generation);
      EXPECT_EQ(session.status(), SessionStatus::idle());
    } else {
      ++finished;
      EXPECT_EQ(session.status().kind, Kind::Success) << session.status().text;
      EXPECT_EQ(first_cell(session), std::to_string(value)) << "the statement did not answer with its own result";
    }
    if (with_page) {
      ++pages;
      // The page is queued behind the statement: a cancel meant for the statement never stops it.
      EXPECT_NE(session.status().kind, Kind::Error) << session.status().text;
      EXPECT_EQ(session.table_generation(), table_generation + 1) << "the table page did not arrive";
    }
  }
  std::printf("%llu rounds: %d cancelled, %d ran to the end, %d table pages queued behind\n",
              static_cast<unsigned long long>(rounds), cancelled, finished, pages);
}

TEST(CancelRaceTest, Sqlite) {
  RaceTarget target{model::ConnectionSpec::sample(), [](int value, int work) {
                      return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                             std::to_string(1 + work * 200) + ") SELECT count(*) * 0 + " + std::to_string(value) +
                             " FROM c";
                    }};
  race(target);
}

class PgCancelRaceTest : public engines::postgres::testing::PgServerTest {};

TEST_F(PgCancelRaceTest, Postgres) {
  owner_sql("CREATE TABLE race (n INTEGER); INSERT INTO race VALUES (1)");
  RaceTarget target{spec_, [](int value, int work) {
                      return "SELECT " + std::to_string(value) + " FROM pg_sleep(" + std::to_string(work / 50000.0) +
                             ")";
                    }};
  race(target);
}

class MysqlCancelRaceTest : public engines::mysql::testing::MysqlServerTest {};

TEST_F(MysqlCancelRaceTest, Mysql) {
  admin_sql("CREATE TABLE race (n INTEGER)");
  admin_sql("INSERT INTO race VALUES (1)");
  RaceTarget target{server_.test_spec(database_), [](int value, int work) {
                      return "SELECT " + std::to_string(value) + " FROM (SELECT SLEEP(" +
                             std::to_string(work / 50000.0) + ")) AS pause";
                    }};
  race(target);
}

}  // namespace
}  // namespace dbc::faults
