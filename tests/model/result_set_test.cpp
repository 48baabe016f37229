/*
 * Checks the summary and empty-grid texts of ResultSet for queries and statements. It then checks
 * how collect_rows gathers rows from two callbacks, one saying whether another row exists and one
 * converting it, until a row, cell or byte limit stops it and marks the result truncated. An error
 * from either callback ends collection with that error. ResultLimits::admits is checked for
 * clamping its byte total.
 */
#include "model/result_set.h"

#include <gtest/gtest.h>

namespace dbc::model {
namespace {

TEST(ResultSetTest, SummaryAndEmptyGridText) {
  ResultSet query;
  query.returns_rows = true;
  query.columns = {"a"};
  query.rows.assign(1000, Row{CellValue::integer(1)});
  query.truncated = true;
  query.elapsed_ms = 12.46;
  EXPECT_EQ(query.summary(), "1000 rows+ · 12.5 ms");
  query.truncated = false;
  query.rows.resize(2);
  EXPECT_EQ(query.summary(), "2 rows · 12.5 ms");
  EXPECT_EQ(query.empty_grid_text(), "Query returned no columns.");

  ResultSet statement;
  statement.rows_affected = 3;
  statement.elapsed_ms = 0.4;
  EXPECT_EQ(statement.summary(), "3 rows affected · 0.4 ms");
  statement.rows_affected.reset();
  EXPECT_EQ(statement.summary(), "0 rows affected · 0.4 ms");
  EXPECT_EQ(statement.empty_grid_text(), "Statement executed.");
  EXPECT_EQ(ResultSet::empty().summary(), "0 rows affected · 0.0 ms");
}

// Feeds `count` identical rows into collect_rows.
Result<CollectedRows> collect(std::size_t count, const Row& row) {
  // The fetch callback answers true for the first `count` calls only, so exactly `count` copies of
  // `row` are offered.
  std::size_t fetched = 0;
  return collect_rows([&]() -> Result<bool> { return fetched++ < count; },
                      [&]() -> Result<Row> { return row; });
}

struct CollectCase {
  const char* name;
  std::size_t available;
  Row row;
  std::size_t kept;
  bool truncated;
};

TEST(CollectRowsTest, StopsAtEachLimit) {
  const Row one_int{CellValue::integer(1)};
  const Row wide(2000, CellValue::null());                          // 2,000 cells per row
  const Row heavy{CellValue::text(std::string(1024 * 1024, 'x'))};  // 1 MiB per row
  const Row exact_cells(100, CellValue::null());                    // 1000 rows make exactly 100,000 cells
  // Reaching a limit exactly is allowed: 1000 one-cell rows, or 1000 rows of 100 cells (100,000
  // cells), come back untruncated, while a 1001st row sets truncated. Rows of 2,000 cells stop
  // after 50, which is 100,000 cells. Rows of 1 MiB stop after 8.
  const CollectCase cases[] = {
      {"no rows", 0, one_int, 0, false},
      {"999 rows", 999, one_int, 999, false},
      {"exactly 1000 rows", 1000, one_int, 1000, false},
      {"1001 rows", 1001, one_int, 1000, true},
      {"cell limit", 100, wide, 50, true},
      {"cell limit reached exactly", 1000, exact_cells, 1000, false},
      {"byte limit", 20, heavy, 8, true},
  };
  for (const auto& c : cases) {
    Result<CollectedRows> collected = collect(c.available, c.row);
    ASSERT_TRUE(collected.ok()) << c.name;
    EXPECT_EQ(collected->rows.size(), c.kept) << c.name;
    EXPECT_EQ(collected->truncated, c.truncated) << c.name;
  }
}

// The third fetch fails after two rows were converted. Those rows are not returned; the result
// carries only the error text.
TEST(CollectRowsTest, FetchOrConversionErrorFailsTheWholeStatement) {
  int calls = 0;
  auto failing_fetch = [&]() -> Result<bool> {
    if (++calls == 3)
      return Error{"disk I/O error"};
    return true;
  };
  auto convert = []() -> Result<Row> { return Row{CellValue::integer(1)}; };
  Result<CollectedRows> fetch_failed = collect_rows(failing_fetch, convert);
  ASSERT_FALSE(fetch_failed.ok());
  EXPECT_EQ(fetch_failed.error(), "disk I/O error");

  auto failing_convert = []() -> Result<Row> { return Error{"bad value"}; };
  Result<CollectedRows> convert_failed = collect_rows([] { return Result<bool>(true); }, failing_convert);
  ASSERT_FALSE(convert_failed.ok());
  EXPECT_EQ(convert_failed.error(), "bad value");
}

// With the total one below UINT64_MAX, adding an integer's 8 bytes clamps the total at UINT64_MAX
// instead of wrapping to a small sum that would pass. From zero, a text of exactly kMaxBytes is
// admitted, but one more byte is not.
TEST(ResultLimitsTest, AdmitsSaturatesInsteadOfOverflowing) {
  std::uint64_t size = UINT64_MAX - 1;
  std::uint64_t cells = 0;
  EXPECT_FALSE(ResultLimits::admits(size, cells, Row{CellValue::integer(1)}));
  EXPECT_EQ(size, UINT64_MAX);
  size = 0;
  cells = 0;
  EXPECT_TRUE(
      ResultLimits::admits(size, cells, Row{CellValue::text(std::string(ResultLimits::kMaxBytes, 'a'))}));
  EXPECT_FALSE(ResultLimits::admits(size, cells, Row{CellValue::text("a")}));
}

}  // namespace
}  // namespace dbc::model
