/*
 * Tests execute on SQLite connections: how one SQL text becomes a ResultSet or an error message.
 * It covers column and row order, conversion of each cell by its runtime storage class, the
 * one-statement rule, the change count, the limits on collected rows, error text, and the
 * isolation of :memory: databases. numbers() and wide_columns() build queries of a chosen size,
 * and most tests run on a freshly opened sample copy.
 */
#include <gtest/gtest.h>

#include <string>

#include "sqlite_test_support.h"

namespace dbc::engines::sqlite {
namespace {

using model::CellValue;
using testing::open_file_or_fail;
using testing::open_sample_or_fail;
using testing::run_ok;
using testing::single_value;

// Numbers 1..n as one column named i.
std::string numbers(int n) {
  // For example numbers(3) yields the rows 1, 2 and 3.
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
         ") SELECT i FROM n";
}

TEST(SqliteExecuteTest, QueryReturnsColumnsAndRowsInOrder) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  model::ResultSet result =
      run_ok(*sample, "SELECT genre_id, name AS genre FROM genres WHERE genre_id <= 2 ORDER BY genre_id");
  EXPECT_TRUE(result.returns_rows);
  EXPECT_FALSE(result.truncated);
  EXPECT_FALSE(result.rows_affected.has_value());
  EXPECT_EQ(result.columns, (std::vector<std::string>{"genre_id", "genre"}));
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0][0], CellValue::integer(1));
  EXPECT_EQ(result.rows[1][0], CellValue::integer(2));
  EXPECT_GE(result.elapsed_ms, 0.0);
}

TEST(SqliteExecuteTest, TextThatIsEmptyAfterTrimmingGivesTheEmptyResult) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  // Includes a no-break space and an ideographic space, which must also count as blank when
  // trimming.
  for (const char* sql : {"", "   ", "\n\t \u00a0\u3000"}) {
    model::QueryOutcome outcome = sample->execute(sql);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, model::ResultSet::empty());
  }
}

struct ValueCase {
  const char* sql;
  CellValue value;
  const char* display;
};

TEST(SqliteExecuteTest, ValuesConvertByStorageClass) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  // Each case is a one-cell query, its expected value and its display text. Blobs keep only their
  // size and display as «n bytes»; invalid UTF-8 becomes U+FFFD, so x'41FF42' gives A,
  // replacement, B, and the cut-short E282 gives one replacement.
  const ValueCase cases[] = {
      {"SELECT NULL", CellValue::null(), "NULL"},
      {"SELECT -42", CellValue::integer(-42), "-42"},
      {"SELECT 9223372036854775807", CellValue::integer(INT64_MAX), "9223372036854775807"},
      {"SELECT 2.5", CellValue::real(2.5), "2.5"},
      {"SELECT 'h\u00e9llo'", CellValue::text("h\u00e9llo"), "h\u00e9llo"},
      {"SELECT ''", CellValue::text(""), ""},
      {"SELECT '12'", CellValue::text("12"), "12"},
      {"SELECT x'0102030405'", CellValue::bytes(5), "\u00ab5 bytes\u00bb"},
      {"SELECT zeroblob(0)", CellValue::bytes(0), "\u00ab0 bytes\u00bb"},
      {"SELECT CAST(x'41FF42' AS TEXT)", CellValue::text("A\uFFFDB"), "A\uFFFDB"},
      {"SELECT CAST(x'E282' AS TEXT)", CellValue::text("\uFFFD"), "\uFFFD"},
      // The declared column type plays no part: booleans are stored as integers, and a
      // NUMERIC(10,2) column holds reals.
      {"SELECT explicit FROM tracks WHERE track_id = 4", CellValue::integer(1), "1"},
      {"SELECT explicit FROM tracks WHERE track_id = 1", CellValue::integer(0), "0"},
      {"SELECT unit_price FROM tracks WHERE track_id = 1", CellValue::real(0.99), "0.99"},
      {"SELECT rating FROM albums WHERE album_id = 1", CellValue::real(4.6), "4.6"},
      {"SELECT rating FROM albums WHERE album_id = 2", CellValue::real(4.0), "4.0"},
      {"SELECT rating FROM albums WHERE rating IS NULL", CellValue::null(), "NULL"},
      {"SELECT release_date FROM albums WHERE album_id = 1", CellValue::text("1996-04-15"), "1996-04-15"},
  };
  for (const ValueCase& c : cases) {
    CellValue value = single_value(*sample, c.sql);
    EXPECT_EQ(value, c.value) << c.sql;
    EXPECT_EQ(value.display(), c.display) << c.sql;
  }
}

TEST(SqliteExecuteTest, StorageClassMayChangeFromRowToRow) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  // One column yields integer, text, real and NULL across its four rows.
  model::ResultSet result =
      run_ok(*sample, "SELECT 1 UNION ALL SELECT 'two' UNION ALL SELECT 3.5 UNION ALL SELECT NULL");
  const std::vector<model::Row> expected = {
      {CellValue::integer(1)}, {CellValue::text("two")}, {CellValue::real(3.5)}, {CellValue::null()}};
  EXPECT_EQ(result.rows, expected);
}

struct StatementCase {
  const char* sql;
  const char* error;  // null when the text must run
};

TEST(SqliteExecuteTest, RunsExactlyOneStatementPerCall) {
  // Empty statements and comments after the first statement are allowed, while a second real
  // statement is rejected; if that second part has a syntax error, the syntax error is reported
  // instead.
  const StatementCase cases[] = {
      {"SELECT 1; SELECT 2", "Multiple statements provided"},
      {"SELECT 1;SELECT 2;", "Multiple statements provided"},
      {"CREATE TABLE a (x); CREATE TABLE b (y)", "Multiple statements provided"},
      {"SELECT 1; SELEC 2", "near \"SELEC\": syntax error"},
      {"SELECT 1; -- trailing comment", nullptr},
      {"SELECT 1;;  /* block */ ;\n-- and more\n", nullptr},
      {"SELECT 1 -- no semicolon at all", nullptr},
  };
  for (const StatementCase& c : cases) {
    // A fresh copy per case, so the CREATE statements in one case cannot affect the next.
    auto sample = open_sample_or_fail();
    ASSERT_NE(sample, nullptr);
    model::QueryOutcome outcome = sample->execute(c.sql);
    if (c.error == nullptr) {
      EXPECT_TRUE(outcome.ok()) << c.sql << " -> " << outcome.error();
    } else {
      ASSERT_FALSE(outcome.ok()) << c.sql;
      EXPECT_EQ(outcome.error(), c.error) << c.sql;
    }
  }
}

TEST(SqliteExecuteTest, RejectedSecondStatementRunsNothing) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  // The text is rejected before anything runs, so table a was never created.
  EXPECT_FALSE(sample->execute("CREATE TABLE a (x); CREATE TABLE b (y)").ok());
  model::QueryOutcome probe = sample->execute("SELECT * FROM a");
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error(), "no such table: a");
}

TEST(SqliteExecuteTest, ChangeCountStaysUntilTheNextDataChange) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  struct Step {
    const char* sql;
    std::uint64_t rows_affected;
  };
  // rows_affected keeps the last data change: CREATE, BEGIN and COMMIT repeat the count of the
  // preceding UPDATE or INSERT, while an UPDATE matching nothing sets it to 0.
  const Step steps[] = {
      {"UPDATE tracks SET unit_price = 1.09 WHERE genre_id = 1", 3},
      {"CREATE TABLE notes (body TEXT)", 3},
      {"BEGIN", 3},
      {"INSERT INTO notes (body) VALUES ('a'), ('b')", 2},
      {"COMMIT", 2},
      {"UPDATE tracks SET explicit = 0 WHERE track_id = -1", 0},
      {"-- a comment alone runs nothing", 0},
  };
  for (const Step& step : steps) {
    model::ResultSet result = run_ok(*sample, step.sql);
    EXPECT_FALSE(result.returns_rows) << step.sql;
    EXPECT_TRUE(result.columns.empty()) << step.sql;
    EXPECT_FALSE(result.truncated) << step.sql;
    EXPECT_EQ(result.rows_affected, step.rows_affected) << step.sql;
  }
  EXPECT_EQ(single_value(*sample, "SELECT COUNT(*) FROM tracks WHERE unit_price = 1.09"),
            CellValue::integer(3));
}

struct LimitCase {
  const char* name;
  std::string sql;
  std::size_t kept;
  bool truncated;
};

// 250 copies of the column i, so every row has 250 cells.
std::string wide_columns(int copies) {
  // For example wide_columns(3) gives "i, i, i".
  std::string columns = "i";
  for (int c = 1; c < copies; ++c)
    columns += ", i";
  return columns;
}

TEST(SqliteExecuteTest, RowCollectionStopsAtTheResultLimits) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  const std::string one_mib_text = "hex(zeroblob(524288))";
  // Worked limits: 1001 rows keeps 1000 and marks truncated; 250 cells per row stops at 400 rows,
  // or 100000 cells, while 100 columns by 1000 rows also fills 100000 cells yet is not truncated.
  // Each hex row is 1 MiB of text, so only 8 of 20 rows are kept, while 10 MiB blobs count by size
  // only and all 3 are kept.
  const LimitCase cases[] = {
      {"999 rows", numbers(999), 999, false},
      {"exactly 1000 rows", numbers(1000), 1000, false},
      {"1001 rows", numbers(1001), 1000, true},
      {"cell limit", "SELECT " + wide_columns(250) + " FROM (" + numbers(1000) + ")", 400, true},
      {"cell limit met exactly", "SELECT " + wide_columns(100) + " FROM (" + numbers(1000) + ")", 1000,
       false},
      {"byte limit", "SELECT " + one_mib_text + " FROM (" + numbers(20) + ")", 8, true},
      {"blob content is not counted", "SELECT zeroblob(10485760) FROM (" + numbers(3) + ")", 3, false},
  };
  for (const LimitCase& c : cases) {
    model::ResultSet result = run_ok(*sample, c.sql);
    EXPECT_EQ(result.rows.size(), c.kept) << c.name;
    EXPECT_EQ(result.truncated, c.truncated) << c.name;
  }
  // Truncation keeps the first rows, so the last kept row holds 1000.
  model::ResultSet thousand = run_ok(*sample, numbers(1001));
  EXPECT_EQ(thousand.rows.back(), model::Row{CellValue::integer(1000)});
  // The summary marks truncation with a plus after the row count.
  EXPECT_TRUE(thousand.summary().starts_with("1000 rows+ \u00b7 ")) << thousand.summary();
}

TEST(SqliteExecuteTest, FailuresReportTheLibraryMessageAndKeepTheConnection) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  // Each message is the library's own text, returned unchanged.
  const StatementCase cases[] = {
      {"SELECT * FROM missing_table", "no such table: missing_table"},
      {"SELEC 1", "near \"SELEC\": syntax error"},
      {"INSERT INTO genres (genre_id, name) VALUES (1, 'Polka')",
       "UNIQUE constraint failed: genres.genre_id"},
      {"INSERT INTO tracks (track_id, name) VALUES (99, 'x')",
       "NOT NULL constraint failed: tracks.duration_ms"},
      {"COMMIT", "cannot commit - no transaction is active"},
      // Fails on the third row: the rows already collected are discarded.
      {"SELECT CASE WHEN i = 3 THEN abs(-9223372036854775807 - 1) ELSE i END FROM (SELECT 1 AS i UNION ALL "
       "SELECT 2 UNION ALL SELECT 3)",
       "integer overflow"},
  };
  for (const StatementCase& c : cases) {
    model::QueryOutcome outcome = sample->execute(c.sql);
    ASSERT_FALSE(outcome.ok()) << c.sql;
    EXPECT_EQ(outcome.error(), c.error) << c.sql;
    // After every failure the connection still answers, and genres still holds 6 rows, so the
    // failed INSERT added nothing.
    EXPECT_EQ(single_value(*sample, "SELECT COUNT(*) FROM genres"), CellValue::integer(6))
        << "after " << c.sql;
  }
}

TEST(SqliteExecuteTest, MemoryPathOpensAnEmptyPrivateDatabase) {
  // Two opens of :memory: give two separate empty databases, so a table made in the first is
  // unknown to the second.
  auto first = open_file_or_fail(":memory:");
  auto second = open_file_or_fail(":memory:");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->kind(), model::EngineKind::Sqlite);
  Result<model::CatalogSnapshot> empty = first->load_catalog();
  ASSERT_TRUE(empty.ok()) << empty.error();
  ASSERT_EQ(empty->schemas.size(), 1u);
  EXPECT_TRUE(empty->schemas[0].relations.empty());

  run_ok(*first, "CREATE TABLE t (x)");
  EXPECT_EQ(run_ok(*first, "INSERT INTO t VALUES (1)").rows_affected, 1u);
  model::QueryOutcome elsewhere = second->execute("SELECT * FROM t");
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error(), "no such table: t");
}

}  // namespace
}  // namespace dbc::engines::sqlite
