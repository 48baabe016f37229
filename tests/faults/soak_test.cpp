// Many queries back to back through one session on each engine — results, errors, cancels and
// table pages mixed — must leave nothing behind: the process's file descriptors and threads are
// back to what they were once the session is gone, and memory stays flat while it runs (under
// the AddressSanitizer build, LeakSanitizer checks the heap at exit). DBC_SOAK_QUERIES sets the
// queries per engine (scripts/soak runs 10,000); DBC_TEST_SEED reproduces a run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
// Growth allowed between the first and the last tenth of the run; a result kept per query would
// be tens of megabytes over a long run.
constexpr long kFlatKiB = 16 * 1024;
// AddressSanitizer holds freed memory in quarantine, so RSS grows there whatever the code does:
// that build checks leaks instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssTells = false;
#else
constexpr bool kRssTells = true;
#endif

std::size_t entries(const char* directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
    ++count;
  return count;
}

long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0)
      return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

struct Usage {
  std::size_t fds = 0;
  std::size_t threads = 0;
};

Usage usage() {
  return {entries("/proc/self/fd"), entries("/proc/self/task")};
}

// Detached cancel threads and the worker's watchdog end a moment after the work they serve:
// waits until the counts are back at `baseline`.
bool settles_back_to(const Usage& baseline, Usage& now) {
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  for (;;) {
    now = usage();
    if ((now.fds <= baseline.fds && now.threads <= baseline.threads) || std::chrono::steady_clock::now() > deadline)
      return now.fds <= baseline.fds && now.threads <= baseline.threads;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct SoakTarget {
  const char* engine;
  model::ConnectionSpec spec;
  std::string rows;       // a result of a few hundred rows
  std::string failing;    // fails on the server
  std::string long_one;   // runs until cancelled
};

void soak(const SoakTarget& target) {
  const std::uint64_t queries = env_count("DBC_SOAK_QUERIES", 400);
  std::mt19937_64 random(test_seed());
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  // One short session first, so what a library sets up once for the process is not counted.
  const std::size_t threads_before = usage().threads;
  {
    SessionDriver warm_up;
    warm_up.connect(target.spec);
    ASSERT_TRUE(warm_up.settle_until(
        [&] { return !warm_up.session().is_busy() && !warm_up.session().counting_rows(); }, kHang));
    warm_up.session().run_query(target.rows);
    ASSERT_TRUE(warm_up.settle(kHang));
  }
  Usage baseline{static_cast<std::size_t>(-1), threads_before};
  ASSERT_TRUE(settles_back_to(baseline, baseline)) << "the warm-up session left threads behind";

  long rss_start = 0, rss_peak = 0, rss_end = 0;
  int results = 0, errors = 0, cancels = 0, pages = 0;
  {
    SessionDriver driver;
    worker::ClientSession& session = driver.session();
    driver.connect(target.spec);
    ASSERT_TRUE(driver.settle(kHang));
    ASSERT_TRUE(session.connected()) << session.status().text;
    std::string history;
    for (std::uint64_t n = 0; n < queries && !::testing::Test::HasFailure(); ++n) {
      const int pick = uniform(0, 99);
      if (pick < 70) {
        session.run_query(target.rows);
        ASSERT_TRUE(driver.settle(kHang));
        EXPECT_EQ(session.status().kind, Kind::Success) << session.status().text << " history: " << history;
        ++results;
      } else if (pick < 85) {
        session.run_query(target.failing);
        ASSERT_TRUE(driver.settle(kHang));
        EXPECT_EQ(session.status().kind, Kind::Error);
        ++errors;
      } else if (pick < 95) {
        session.run_query(target.long_one);
        ASSERT_TRUE(driver.settle_until(
            [&] { return session.cancel_running_query() || !session.running_query().has_value(); }, kHang));
        ASSERT_TRUE(driver.settle(kHang));
        EXPECT_EQ(session.status(), SessionStatus::idle()) << session.status().text << " history: " << history;
        ++cancels;
      } else {
        const std::uint64_t before = session.table_generation();
        session.load_table_page();
        ASSERT_TRUE(driver.settle(kHang));
        EXPECT_EQ(session.table_generation(), before + 1) << session.status().text << " history: " << history;
        ++pages;
      }
      history = history.substr(history.size() > 300 ? history.size() - 300 : 0) + " | " + std::to_string(pick) + ":" + session.status().text;
      const long rss = status_kib("VmRSS");
      rss_peak = std::max(rss_peak, rss);
      if (n == queries / 10)
        rss_start = rss;
    }
    rss_end = status_kib("VmRSS");
  }
  Usage after;
  const bool settled = settles_back_to(baseline, after);
  std::printf("%s: %llu queries (%d results, %d errors, %d cancelled, %d table pages); RSS KiB at 10%% %ld, "
              "peak %ld, end %ld; fds %zu -> %zu, threads %zu -> %zu\n",
              target.engine, static_cast<unsigned long long>(queries), results, errors, cancels, pages, rss_start,
              rss_peak, rss_end, baseline.fds, after.fds, baseline.threads, after.threads);
  EXPECT_TRUE(settled) << "file descriptors or threads were left behind";
  if (kRssTells) {
    EXPECT_LE(rss_end - rss_start, kFlatKiB) << "memory grew while the session ran";
  }
}

TEST(SoakTest, Sqlite) {
  soak({"SQLite", model::ConnectionSpec::sample(), "SELECT * FROM tracks", "SELECT * FROM no_such_table",
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"});
}

class PgSoakTest : public engines::postgres::testing::PgServerTest {};

TEST_F(PgSoakTest, Postgres) {
  owner_sql("CREATE TABLE soak AS SELECT g AS n, md5(g::text) AS t FROM generate_series(1, 300) g");
  soak({"PostgreSQL", spec_, "SELECT g, repeat('x', 40), now() FROM generate_series(1, 300) g",
        "SELECT * FROM no_such_table", "SELECT pg_sleep(60)"});
}

class MysqlSoakTest : public engines::mysql::testing::MysqlServerTest {};

TEST_F(MysqlSoakTest, Mysql) {
  admin_sql("CREATE TABLE soak AS SELECT seq AS n, MD5(seq) AS t FROM seq_1_to_300");
  soak({"MariaDB", server_.test_spec(database_), "SELECT seq, REPEAT('x', 40), NOW() FROM seq_1_to_300",
        "SELECT * FROM no_such_table", "SELECT SLEEP(60)"});
}

}  // namespace
}  // namespace dbc::faults
