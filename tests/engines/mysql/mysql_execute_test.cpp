/*
 * Drives the MySQL engine's live connection against a real server and checks the ResultSet or
 * error that each SQL text yields. The tests cover value conversion by column type, affected-row
 * counts, and multi-statement texts, where only the first result is kept but a later error still
 * fails the text. They also cover the row and byte limits, blank texts that are never sent, a
 * refused local file load and a killed connection. Every test runs on the fixture's connection_ to
 * a database of its own set up by MysqlServerTest. query() fails the test unless the text
 * succeeds, while execute() is called directly where an error outcome is the point.
 */
#include <gtest/gtest.h>

#include <string>

#include "engines/mysql/mysql_test_server.h"
#include "model/cell_value.h"

namespace dbc::engines::mysql::testing {
namespace {

using model::CellValue;
using model::ResultSet;

// Adds a way to count what the server actually received, so a test can show that a text never left
// the client.
class MysqlExecuteTest : public MysqlServerTest {
 protected:
  // The value of "SHOW SESSION STATUS LIKE 'Questions'": statements the server received so far.
  std::int64_t questions() {
    // Runs through the engine itself; the one row holds the variable name in column 0 and its
    // value in column 1.
    ResultSet status = query(*connection_, "SHOW SESSION STATUS LIKE 'Questions'");
    // Any other row count gives -1, which cannot equal a real earlier count plus one, so the
    // comparing test fails.
    if (status.rows.size() != 1)
      return -1;
    // std::stoll throws on a non-numeric value, and gtest reports the exception as a test failure.
    return std::stoll(status.rows[0][1].display());
  }
};

// column_type goes verbatim into CREATE TABLE and literal verbatim into INSERT, so literal is SQL
// (quoted text, X'' hex or an expression) rather than the stored value.
struct ValueCase {
  const char* column_type;
  const char* literal;
  CellValue expected;
};

// Concatenates count copies of unit; a count of zero gives the empty string.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += unit;
  return text;
}

// Each case goes through a real table rather than a bare SELECT, so the server reports the
// declared column type.
TEST_F(MysqlExecuteTest, ConvertsValuesByColumnType) {
  // Unsigned BIGINT above the int64 range stays text, and so does DECIMAL, which the server pads
  // to 12.50. Temporal types become their text form, with microseconds only when the column has
  // them. Binary columns become bytes(n) only when their content is not valid UTF-8. For the last
  // case, 5461 units of 3 bytes take 16,383 bytes, and the next unit would end at byte 16,386.
  const ValueCase cases[] = {
      {"INT", "42", CellValue::integer(42)},
      {"INT", "NULL", CellValue::null()},
      {"TINYINT", "-128", CellValue::integer(-128)},
      {"BIGINT", "-9223372036854775808", CellValue::integer(INT64_MIN)},
      {"BIGINT UNSIGNED", "18446744073709551615", CellValue::text("18446744073709551615")},
      {"YEAR", "2024", CellValue::integer(2024)},
      {"DECIMAL(10,2)", "12.5", CellValue::text("12.50")},
      {"FLOAT", "1.5", CellValue::real(1.5)},
      {"DOUBLE", "0.1", CellValue::real(0.1)},
      {"DOUBLE", "NULL", CellValue::null()},
      {"DATETIME", "'2024-01-31 08:00:00'", CellValue::text("2024-01-31 08:00:00")},
      {"DATETIME(6)", "'2024-01-31 08:00:00.000123'", CellValue::text("2024-01-31 08:00:00.000123")},
      {"DATE", "'2024-01-31'", CellValue::text("2024-01-31")},
      {"TIME", "'-838:59:59'", CellValue::text("-838:59:59")},
      {"BLOB", "X'FF00'", CellValue::bytes(2)},
      {"BLOB", "'abc'", CellValue::text("abc")},
      {"VARBINARY(8)", "X'C3'", CellValue::bytes(1)},
      {"VARCHAR(20)", "'h\xC3\xA9llo'", CellValue::text("h\xC3\xA9llo")},
      {"ENUM('x','y')", "'y'", CellValue::text("y")},
      {"JSON", "'{\"a\": [1, 2]}'", CellValue::text("{\"a\": [1, 2]}")},
      {"LONGTEXT", "REPEAT('a', 20000)",
       CellValue::text(std::string(16'384, 'a') + "\xE2\x80\xA6 [truncated]")},
      // 3-byte characters: byte 16,384 falls inside one, so the cut comes before it.
      {"LONGTEXT", "REPEAT('\xE2\x82\xAC', 6000)",
       CellValue::text(repeated("\xE2\x82\xAC", 5461) + "\xE2\x80\xA6 [truncated]")},
  };
  for (const ValueCase& c : cases) {
    // Labels any failure below with its case, since otherwise the loop would not show which one
    // broke.
    SCOPED_TRACE(std::string(c.column_type) + " " + c.literal);
    query(*connection_, std::string("CREATE TABLE v (c ") + c.column_type + ")");
    query(*connection_, std::string("INSERT INTO v VALUES (") + c.literal + ")");
    ResultSet result = query(*connection_, "SELECT c FROM v");
    // The drop comes before the assertions: a failing EXPECT_EQ lets the loop go on, and the next
    // CREATE TABLE v needs the name free.
    query(*connection_, "DROP TABLE v");
    ASSERT_EQ(result.columns, std::vector<std::string>{"c"});
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0][0], c.expected) << "got " << result.rows[0][0].display();
  }
}

TEST_F(MysqlExecuteTest, UpdateReportsAffectedRows) {
  query(*connection_, "CREATE TABLE t (id INT PRIMARY KEY, v INT)");
  query(*connection_, "INSERT INTO t VALUES (1, 0), (2, 0), (3, 5)");
  // Only ids 1 and 2 have v = 0, so rows_affected is 2 although the table has three rows.
  ResultSet update = query(*connection_, "UPDATE t SET v = 9 WHERE v = 0");
  EXPECT_FALSE(update.returns_rows);
  EXPECT_EQ(update.rows_affected, 2u);
  EXPECT_TRUE(update.columns.empty());
  EXPECT_TRUE(update.rows.empty());
  EXPECT_FALSE(update.truncated);
  // DELETE without WHERE removes all three rows.
  EXPECT_EQ(query(*connection_, "DELETE FROM t").rows_affected, 3u);
  // DDL reports zero affected rows, neither an error nor a row set.
  EXPECT_EQ(query(*connection_, "CREATE TABLE u (a INT)").rows_affected, 0u);
}

TEST_F(MysqlExecuteTest, OnlyTheFirstResultOfSeveralStatementsIsShown) {
  query(*connection_, "CREATE TABLE t (a INT)");
  // The second SELECT's result is read off the connection but dropped.
  ResultSet first = query(*connection_, "SELECT 1 AS one; SELECT 2 AS two");
  EXPECT_TRUE(first.returns_rows);
  EXPECT_EQ(first.columns, std::vector<std::string>{"one"});
  ASSERT_EQ(first.rows.size(), 1u);
  EXPECT_EQ(first.rows[0][0], CellValue::integer(1));
  // A trailing semicolon must neither become a second result nor an error.
  ResultSet terminated = query(*connection_, "SELECT 5;");
  ASSERT_EQ(terminated.rows.size(), 1u);
  EXPECT_EQ(terminated.rows[0][0], CellValue::integer(5));

  // Every statement still runs on the server; only its first result reaches the outcome.
  ResultSet insert = query(*connection_, "INSERT INTO t VALUES (1), (2); SELECT * FROM t");
  EXPECT_FALSE(insert.returns_rows);
  EXPECT_EQ(insert.rows_affected, 2u);
  // The COUNT runs before the INSERT in the same text, so it sees 2; the SELECT after it sees 3,
  // which shows that the INSERT ran too.
  ResultSet after = query(*connection_, "SELECT COUNT(*) FROM t; INSERT INTO t VALUES (3)");
  ASSERT_EQ(after.rows.size(), 1u);
  EXPECT_EQ(after.rows[0][0], CellValue::integer(2));
  EXPECT_EQ(query(*connection_, "SELECT COUNT(*) FROM t").rows.at(0).at(0), CellValue::integer(3));
}

// Each text succeeds in its first statement and fails in a later one; the outcome is the later
// error with the suffix, not the first result.
TEST_F(MysqlExecuteTest, ALaterStatementsErrorFailsTheText) {
  query(*connection_, "CREATE TABLE k (id INT PRIMARY KEY)");
  struct Case {
    const char* sql;
    std::string error;
  };
  // The suffix is added when the failing statement is not the first; the single-statement errors
  // in the next test carry none.
  const std::string later = " (raised by a later statement of the text; the statements before it ran)";
  // In the third case the first result has 5,000 rows, beyond the 1,000-row limit, so the syntax
  // error is reached only after the rest of that result is drained and SELECT 2 is read.
  const Case cases[] = {
      {"INSERT INTO k VALUES (1); INSERT INTO k VALUES (1)",
       "MySqlError { ERROR 1062 (23000): Duplicate entry '1' for key 'PRIMARY' }" + later},
      {"SELECT 1 AS one; SELECT * FROM no_such_table",
       "MySqlError { ERROR 1146 (42S02): Table '" + database_ + ".no_such_table' doesn't exist }" + later},
      {"SELECT seq FROM seq_1_to_5000; SELECT 2; SELEKT 3",
       "MySqlError { ERROR 1064 (42000): You have an error in your SQL syntax; check the manual that "
       "corresponds to your MariaDB server version for the right syntax to use near 'SELEKT 3' at line 1 }" +
           later},
  };
  for (const Case& c : cases) {
    // execute rather than query, because query would add a test failure for the expected error.
    model::QueryOutcome outcome = connection_->execute(c.sql);
    ASSERT_FALSE(outcome.ok()) << c.sql;
    EXPECT_EQ(outcome.error(), c.error);
  }
  // The statements before the failing one ran, and the connection is ready for the next text.
  EXPECT_EQ(query(*connection_, "SELECT COUNT(*) FROM k").rows.at(0).at(0), CellValue::integer(1));
}

// Server errors read MySqlError { ERROR code (sqlstate): message }; the table name in the message
// carries database_, which is new for each test.
TEST_F(MysqlExecuteTest, ServerErrorTextAndTheConnectionStaysUsable) {
  model::QueryOutcome missing = connection_->execute("SELECT * FROM no_such_table");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "MySqlError { ERROR 1146 (42S02): Table '" + database_ + ".no_such_table' doesn't exist }");
  model::QueryOutcome syntax = connection_->execute("SELEKT 1");
  ASSERT_FALSE(syntax.ok());
  EXPECT_TRUE(
      syntax.error().starts_with("MySqlError { ERROR 1064 (42000): You have an error in your SQL syntax"))
      << syntax.error();
  // The follow-up statement shows that neither error left the connection out of step.
  EXPECT_EQ(query(*connection_, "SELECT 2").rows.at(0).at(0), CellValue::integer(2));
}

// ORDER BY decides which thousand rows are kept, so the first and last can be checked as 1 and
// 1000.
TEST_F(MysqlExecuteTest, RowLimitKeepsAThousandAndDrainsTheRest) {
  ResultSet result = query(*connection_, "SELECT seq FROM seq_1_to_5000 ORDER BY seq; SELECT 'later'");
  EXPECT_TRUE(result.returns_rows);
  EXPECT_TRUE(result.truncated);
  ASSERT_EQ(result.rows.size(), 1000u);
  EXPECT_EQ(result.rows.front()[0], CellValue::integer(1));
  EXPECT_EQ(result.rows.back()[0], CellValue::integer(1000));
  // elapsed_ms is measured and positive even for a truncated result.
  EXPECT_GT(result.elapsed_ms, 0.0);
  // The 4,000 rows left and the second result were read off the connection.
  ResultSet next = query(*connection_, "SELECT 'next'");
  ASSERT_EQ(next.rows.size(), 1u);
  EXPECT_EQ(next.rows[0][0], CellValue::text("next"));

  // Exactly 1,000 rows fill the limit without passing it, so truncated stays false; it is set only
  // when a further row exists.
  ResultSet exact = query(*connection_, "SELECT seq FROM seq_1_to_1000");
  EXPECT_EQ(exact.rows.size(), 1000u);
  EXPECT_FALSE(exact.truncated);
}

// 600 rows is under the 1,000-row limit, so the truncation here can come only from the byte
// budget.
TEST_F(MysqlExecuteTest, ByteLimitStopsCollection) {
  // Each row is one capped 16,384-byte text: 512 of them fill the 8 MiB budget exactly.
  ResultSet result = query(*connection_, "SELECT REPEAT('x', 16384) FROM seq_1_to_600");
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(result.rows.size(), 512u);
}

TEST_F(MysqlExecuteTest, WhiteSpaceOnlyTextNeverReachesTheServer) {
  std::int64_t before = questions();
  // The texts are empty, ASCII blanks including tab and CR/LF, and a three-byte non-ASCII sequence
  // that the engine also treats as blank. Each must give ResultSet::empty() without a round trip.
  for (const char* text : {"", "   ", " \t\r\n ", "\xE3\x80\x80"}) {
    model::QueryOutcome outcome = connection_->execute(text);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value(), ResultSet::empty());
  }
  // The second SHOW is the only statement the server saw in between.
  EXPECT_EQ(questions(), before + 1);
}

TEST_F(MysqlExecuteTest, ServerCannotReadLocalFiles) {
  query(*connection_, "CREATE TABLE t (line TEXT)");
  model::QueryOutcome load = connection_->execute("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE t");
  ASSERT_FALSE(load.ok());
  EXPECT_TRUE(load.error().starts_with("MySqlError { ERROR 4166 (HY000): ")) << load.error();
  EXPECT_EQ(query(*connection_, "SELECT COUNT(*) FROM t").rows.at(0).at(0), CellValue::integer(0));
}

TEST_F(MysqlExecuteTest, LostConnectionIsAnIoErrorWhateverTheText) {
  // A connection killed between statements fails the next text as a lost connection, never as
  // a complaint about the statements, and every later text says the server is gone.
  for (const char* sql : {"SELECT 1", "SELECT 1; SELECT 2"}) {
    // A fresh connection each time, so the kill leaves connection_ and the other loop pass
    // untouched.
    std::unique_ptr<LiveConnection> connection = open_connection();
    // CONNECTION_ID() names this session for the admin connection's KILL.
    const std::string id = query(*connection, "SELECT CONNECTION_ID()").rows.at(0).at(0).display();
    admin_sql("KILL CONNECTION " + id);
    // The single and the multi-statement text must fail the same way, so the loss is never
    // reported as a later-statement error with the suffix.
    model::QueryOutcome outcome = connection->execute(sql);
    ASSERT_FALSE(outcome.ok()) << sql;
    EXPECT_EQ(outcome.error(), "IoError { Lost connection to server during query }") << sql;
    // Running again on the dead connection gives a different IoError than the first failure.
    model::QueryOutcome next = connection->execute(sql);
    ASSERT_FALSE(next.ok()) << sql;
    EXPECT_EQ(next.error(), "IoError { Server has gone away }") << sql;
  }
}

}  // namespace
}  // namespace dbc::engines::mysql::testing
