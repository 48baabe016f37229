/*
 * Runs statements through an open LiveConnection from the PgServerTest fixture and checks the
 * resulting ResultSet or error text. It covers preparation failures, which carry the one-statement
 * prefix, and statements without columns. It also covers the row limit of 1000 rows and the 8 MiB
 * byte limit, server errors with detail and hint, and a connection lost mid-query. query() is the
 * fixture's helper for a statement that must succeed. owner_sql and admin_sql run setup or kill
 * commands over separate sessions, so conn_ keeps only the statement under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "engines/postgres/pg_test_server.h"
#include "support/descriptor_reuse.h"

namespace dbc::engines::postgres {
namespace {

using model::CellValue;
using model::QueryOutcome;
using model::ResultSet;

class PgExecuteTest : public testing::PgServerTest {};

// Put in front of an error when the statement fails while being prepared. Errors raised while rows
// are read have no prefix, as in the division-by-zero cases below.
constexpr std::string_view kOneStatement = "Only one SQL statement at a time is supported: ";

TEST_F(PgExecuteTest, WhiteSpaceOnlyNeverReachesTheServer) {
  // Even a connection whose server process is gone answers at once.
  const ResultSet pid = query("SELECT pg_backend_pid()");
  ASSERT_EQ(pid.rows.size(), 1u);
  // The backend serving conn_ is terminated first, so any round trip would fail. A successful
  // empty result can therefore only come from skipping the server for text that is only white
  // space.
  admin_sql("SELECT pg_terminate_backend(" + pid.rows[0][0].display() + ")");
  QueryOutcome outcome = conn_->execute(" \n\t ");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, ResultSet::empty());
}

TEST_F(PgExecuteTest, PreparationFailuresCarryThePrefix) {
  struct Case {
    const char* sql;
    std::string expected;
  };
  const Case cases[] = {
      {"SELECT 1; SELECT 2",
       std::string(kOneStatement) +
           "db error: ERROR: cannot insert multiple commands into a prepared statement"},
      {"SELEC 1", std::string(kOneStatement) + "db error: ERROR: syntax error at or near \"SELEC\""},
      {"SELECT * FROM missing_table",
       std::string(kOneStatement) + "db error: ERROR: relation \"missing_table\" does not exist"},
  };
  for (const auto& c : cases) {
    QueryOutcome outcome = conn_->execute(c.sql);
    ASSERT_FALSE(outcome.ok()) << c.sql;
    // Only the start of the error is compared, so anything the server adds after the expected text
    // is not checked.
    EXPECT_EQ(outcome.error().substr(0, c.expected.size()), c.expected) << c.sql;
  }
  // The connection stays usable.
  EXPECT_EQ(query("SELECT 7").rows, (std::vector<model::Row>{{CellValue::integer(7)}}));
}

TEST_F(PgExecuteTest, NulInsideTheTextIsRefusedNotCutShort) {
  owner_sql("CREATE TABLE keep (id int); INSERT INTO keep VALUES (1)");
  // The explicit length 31 keeps the NUL and the WHERE clause after it. Cut at the NUL, the text
  // would delete the single row; the count of 1 below shows that nothing ran.
  QueryOutcome outcome = conn_->execute(std::string("DELETE FROM keep\0 WHERE id = 2", 31));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), std::string(kOneStatement) + "the SQL text contains a NUL character");
  EXPECT_EQ(query("SELECT count(*) FROM keep").rows[0][0], CellValue::integer(1));
}

// Placeholder counts come from preparing the statement; with no values supplied, both statements
// are refused before execution.
TEST_F(PgExecuteTest, PlaceholdersWithoutValuesFail) {
  QueryOutcome select = conn_->execute("SELECT $1");
  ASSERT_FALSE(select.ok());
  EXPECT_EQ(select.error(), "expected 1 parameters but got 0");
  owner_sql("CREATE TABLE p (a int, b int)");
  QueryOutcome insert = conn_->execute("INSERT INTO p VALUES ($1, $2)");
  ASSERT_FALSE(insert.ok());
  EXPECT_EQ(insert.error(), "expected 2 parameters but got 0");
}

// Each statement runs as its own query on conn_, so BEGIN and COMMIT span the UPDATE and DELETE
// between them. VACUUM comes after COMMIT, outside any transaction block. COPY TO STDOUT reports
// the 2 rows it copied as affected, not as returned rows.
TEST_F(PgExecuteTest, StatementsWithoutColumnsReturnTheirCount) {
  struct Case {
    const char* sql;
    std::uint64_t affected;
  };
  const Case cases[] = {
      {"CREATE TABLE items (id int PRIMARY KEY, name text)", 0},
      {"INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'c')", 3},
      {"BEGIN", 0},
      {"UPDATE items SET name = 'z' WHERE id >= 2", 2},
      {"DELETE FROM items WHERE id = 99", 0},
      {"COMMIT", 0},
      {"COPY (SELECT 1 UNION ALL SELECT 2) TO STDOUT", 2},
      {"VACUUM items", 0},  // refused inside a transaction block: each statement runs on its own
  };
  for (const auto& c : cases) {
    const ResultSet result = query(c.sql);
    EXPECT_EQ(result.rows_affected, c.affected) << c.sql;
    EXPECT_FALSE(result.returns_rows) << c.sql;
    EXPECT_TRUE(result.columns.empty()) << c.sql;
    EXPECT_FALSE(result.truncated) << c.sql;
    // Every statement, including BEGIN and COMMIT, must report a positive elapsed time.
    EXPECT_GT(result.elapsed_ms, 0.0) << c.sql;
  }
}

TEST_F(PgExecuteTest, CopyFromStdinFailsAndLeavesTheConnectionUsable) {
  owner_sql("CREATE TABLE c (a int)");
  QueryOutcome outcome = conn_->execute("COPY c FROM STDIN");
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().starts_with("db error: ERROR: ")) << outcome.error();
  // Only the start and one fragment of the text are fixed, so the rest of the server's message may
  // vary.
  EXPECT_NE(outcome.error().find("COPY FROM STDIN is not supported"), std::string::npos) << outcome.error();
  EXPECT_EQ(query("SELECT 1").rows.size(), 1u);
}

TEST_F(PgExecuteTest, ReturningYieldsRows) {
  owner_sql("CREATE TABLE r (id int, name text); INSERT INTO r VALUES (1, 'a'), (2, 'b')");
  const ResultSet result = query("UPDATE r SET name = upper(name) RETURNING id, name");
  EXPECT_TRUE(result.returns_rows);
  // A statement that returns rows leaves rows_affected empty, even though the UPDATE changed 2
  // rows.
  EXPECT_FALSE(result.rows_affected.has_value());
  EXPECT_EQ(result.columns, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(result.rows.size(), 2u);
}

// The limit is 1000 rows, and truncated is set only when a further row existed: 1001 available
// gives truncated, 1000 does not, and 0 gives an empty result. The last kept row is "row 1000", so
// the kept rows are the first ones in order.
TEST_F(PgExecuteTest, RowLimitTruncatesOnlyWhenMoreRowsExist) {
  struct Case {
    int available;
    std::size_t kept;
    bool truncated;
  };
  for (const Case c :
       {Case{5000, 1000, true}, Case{1000, 1000, false}, Case{1001, 1000, true}, Case{0, 0, false}}) {
    const ResultSet result =
        query("SELECT g, 'row ' || g FROM generate_series(1, " + std::to_string(c.available) + ") g");
    EXPECT_EQ(result.rows.size(), c.kept) << c.available;
    EXPECT_EQ(result.truncated, c.truncated) << c.available;
    EXPECT_TRUE(result.returns_rows);
    if (!result.rows.empty()) {
      EXPECT_EQ(result.rows.back()[1], CellValue::text("row " + std::to_string(c.kept)));
    }
  }
  // The dropped rows were read off the connection: the next statement sees its own result.
  EXPECT_EQ(query("SELECT 'next'").rows[0][0], CellValue::text("next"));
}

// 8 MiB is 8,388,608 bytes, and 8,388,608 / 16,384 = 512, so exactly 512 rows of that width fit
// and the 513th is dropped.
TEST_F(PgExecuteTest, ByteLimitTruncatesWideRows) {
  // 1000 rows of 16,384 bytes exceed 8 MiB: the rows that fit are kept.
  const ResultSet result = query("SELECT repeat('x', 16384) FROM generate_series(1, 1000)");
  EXPECT_EQ(result.rows.size(), 512u);
  EXPECT_TRUE(result.truncated);
}

TEST_F(PgExecuteTest, ServerErrorsCarryDetailAndHint) {
  owner_sql("CREATE TABLE u (id int PRIMARY KEY); INSERT INTO u VALUES (1)");
  QueryOutcome duplicate = conn_->execute("INSERT INTO u VALUES (1)");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(),
            "db error: ERROR: duplicate key value violates unique constraint \"u_pkey\"\nDETAIL: Key "
            "(id)=(1) already exists.");
  QueryOutcome hinted = conn_->execute("SELECT no_such_function(1)");
  ASSERT_FALSE(hinted.ok());
  // The unknown function is found while preparing, so this error carries the one-statement prefix,
  // unlike the duplicate key, which only fails when run.
  EXPECT_EQ(hinted.error(),
            std::string(kOneStatement) +
                "db error: ERROR: function no_such_function(integer) does not exist\nHINT: No "
                "function matches the given name and argument types. You might need to add explicit "
                "type casts.");
  // A failing row fails the statement, whether it comes before the kept rows run out or among
  // the rows read and dropped past the limit.
  for (const char* failing : {"SELECT 1 / (g - 3) FROM generate_series(1, 5) g",
                              "SELECT 1 / (g - 1500) FROM generate_series(1, 2000) g"}) {
    // In the first query, g = 3 fails among the first five rows; in the second, g = 1500 fails
    // after the 1000 kept rows, among rows read only to be dropped.
    QueryOutcome failing_row = conn_->execute(failing);
    ASSERT_FALSE(failing_row.ok()) << failing;
    EXPECT_EQ(failing_row.error(), "db error: ERROR: division by zero") << failing;
  }
  EXPECT_EQ(query("SELECT 'next'").rows[0][0], CellValue::text("next"));
}

TEST_F(PgExecuteTest, SessionIdentifiesItself) {
  const ResultSet result =
      query("SELECT current_setting('application_name'), current_setting('client_encoding')");
  ASSERT_EQ(result.rows.size(), 1u);
  // These values come from the application_name and client_encoding options that
  // connection_settings adds.
  EXPECT_EQ(result.rows[0], (model::Row{CellValue::text("dova-db-client"), CellValue::text("UTF8")}));
}

TEST_F(PgExecuteTest, ServerGoingAwayMidQueryIsAnErrorNotACrash) {
  const ResultSet pid = query("SELECT pg_backend_pid()");
  ASSERT_EQ(pid.rows.size(), 1u);
  const std::string terminate =
      "SELECT pg_sleep(0.3), pg_terminate_backend(" + pid.rows[0][0].display() + ")";
  // The killer uses its own admin connection and ends conn_'s backend after 0.3 s, while
  // pg_sleep(30) is still running; its own outcome is ignored.
  std::thread killer([&] { (void)testing::run_sql(testing::admin_spec(server_, database_), terminate); });
  QueryOutcome outcome = conn_->execute("SELECT pg_sleep(30)");
  killer.join();
  ASSERT_FALSE(outcome.ok());
  // The first failure carries the server's FATAL text; every later call, including load_catalog,
  // sees only that the connection is closed.
  EXPECT_EQ(outcome.error(), "db error: FATAL: terminating connection due to administrator command");
  QueryOutcome after = conn_->execute("SELECT 1");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "connection closed");
  EXPECT_FALSE(conn_->load_catalog().ok());
}

TEST_F(PgExecuteTest, CutOffAfterTheConnectionWasLostTouchesNoOtherFile) {
  // libpq closes its socket once it finds the connection gone. A cut-off that comes after that
  // (a cancel racing the loss) must not shut down whatever file has taken the number since.
  std::shared_ptr<const CancelHandle> handle = conn_->make_cancel_handle();
  const ResultSet pid = query("SELECT pg_backend_pid()");
  ASSERT_EQ(pid.rows.size(), 1u);
  admin_sql("SELECT pg_terminate_backend(" + pid.rows[0][0].display() + ")");
  ASSERT_FALSE(conn_->execute("SELECT 1").ok());
  // files is set up only after the failed execute, when libpq has already given up its socket, and
  // is checked after sever runs.
  dbc::testing::ReusedDescriptors files;
  handle->sever();
  EXPECT_TRUE(files.all_intact());
}

// Each case opens a fresh connection with connect_as, so losing it leaves the fixture's conn_
// untouched.
TEST_F(PgExecuteTest, LostConnectionIsNotReportedAsAPreparationFailure) {
  // The statement fails while being prepared, but nothing is wrong with it: the text must say
  // the connection is gone, without the prefix of a refused statement.
  struct Case {
    const char* how;
    std::function<void(LiveConnection&, const std::string& pid)> lose;
  };
  const Case cases[] = {
      {"backend terminated",
       [&](LiveConnection&, const std::string& pid) {
         admin_sql("SELECT pg_terminate_backend(" + pid + ")");
       }},
      {"socket cut off",
       [](LiveConnection& conn, const std::string&) { conn.make_cancel_handle()->sever(); }},
  };
  for (const auto& c : cases) {
    std::unique_ptr<LiveConnection> conn = connect_as(spec_);
    QueryOutcome pid = conn->execute("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid.ok()) << pid.error();
    c.lose(*conn, pid->rows.at(0).at(0).display());
    // Both a single statement and a multi-statement text must fail the same way, since either
    // would otherwise look like a refused statement.
    for (const char* sql : {"SELECT 1", "SELECT 1; SELECT 2"}) {
      QueryOutcome outcome = conn->execute(sql);
      ASSERT_FALSE(outcome.ok()) << c.how << ": " << sql;
      EXPECT_EQ(outcome.error(), "connection closed") << c.how << ": " << sql;
    }
  }
}

}  // namespace
}  // namespace dbc::engines::postgres
