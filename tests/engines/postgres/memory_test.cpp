// A huge result is read row by row and dropped past the limits: the process never holds it.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <iostream>

#include "engines/postgres/pg_test_server.h"

#if defined(__SANITIZE_ADDRESS__)
// Freed memory sits in AddressSanitizer's quarantine before reuse; keep it small so the peak
// measures what the engine holds, not what the sanitizer delays.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=8";
}
#endif

namespace dbc::engines::postgres {
namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class PgMemoryTest : public testing::PgServerTest {};

TEST_F(PgMemoryTest, TenMillionRowSelectKeepsOnlyTheKeptRows) {
  // Warm up allocator and connection with a small result of the same shape.
  query("SELECT g, 'row number ' || g, g * 0.5 FROM generate_series(1, 2000) g");
  const long before = peak_rss_kib();
  const model::ResultSet result =
      query("SELECT g, 'row number ' || g, g * 0.5 FROM generate_series(1, 10000000) g");
  const long growth = peak_rss_kib() - before;
  std::cout << "peak RSS before " << before / 1024 << " MiB, growth during the 10,000,000-row SELECT "
            << growth / 1024 << " MiB\n";
  RecordProperty("peak_rss_growth_kib", std::to_string(growth));
  EXPECT_EQ(result.rows.size(), 1000u);
  EXPECT_TRUE(result.truncated);
  // The whole result as libpq text would be several hundred MiB; the kept rows are well under 1.
  EXPECT_LT(growth, 32 * 1024);
  EXPECT_EQ(query("SELECT 1").rows.size(), 1u);
}

}  // namespace
}  // namespace dbc::engines::postgres
