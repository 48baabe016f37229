/*
 * Supplies the MySQL test fixture. It reads the server settings from the environment and builds
 * connection specs for the test login and the admin login. In SetUp it makes a uniquely named
 * database, grants it to the test login and opens the engine connection; TearDown closes that
 * connection and drops the database. run_sql drives the raw client on the admin connection, while
 * query and open_connection go through the engine.
 */
#include "engines/mysql/mysql_test_server.h"

#include <cstdlib>
#include <iostream>

#include "engines/mysql/mysql_engine.h"
#include "model/text.h"

namespace dbc::engines::mysql::testing {
Result<MysqlTestServer> MysqlTestServer::from_environment() {
  Result<dbc::testing::ServerSettings> settings = dbc::testing::server_settings("MYSQL");
  if (!settings.ok())
    return std::move(settings).take_error();
  return MysqlTestServer{std::move(settings).value()};
}

model::ConnectionSpec MysqlTestServer::test_spec(std::string database_name) const {
  model::ConnectionSpec spec = model::ConnectionSpec::create("MySQL test", model::EngineKind::Mysql);
  spec.host = host;
  spec.port = port;
  spec.user = user;
  spec.password = password;
  spec.database = std::move(database_name);
  return spec;
}

model::ConnectionSpec MysqlTestServer::admin_spec() const {
  // Starts from the test spec with no database, so the admin connection is not bound to one; SetUp
  // later selects the test database with USE.
  model::ConnectionSpec spec = test_spec("");
  spec.user = admin_user;
  spec.password = admin_password;
  return spec;
}

// mysql_real_query takes an explicit length, so the string_view need not be zero-terminated.
Status run_sql(MYSQL* mysql, std::string_view sql) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0)
    return Error{error_text(mysql)};
  // Every result must be stored and freed before the connection takes another command.
  // mysql_next_result returns 0 while more results remain, -1 after the last one and a positive
  // value when a later statement failed.
  while (true) {
    // ResultHandle frees the result at the end of each pass; the result is null for statements
    // without rows.
    ResultHandle result(mysql_store_result(mysql));
    int next = mysql_next_result(mysql);
    if (next > 0)
      return Error{error_text(mysql)};
    if (next < 0)
      return {};
  }
}

void MysqlServerTest::SetUp() {
  Result<MysqlTestServer> server = MysqlTestServer::from_environment();
  ASSERT_TRUE(server.ok()) << server.error();
  server_ = std::move(server).value();
  Result<MysqlHandle> admin = connect(connection_settings(server_.admin_spec()));
  ASSERT_TRUE(admin.ok()) << admin.error();
  admin_ = std::move(admin).value();

  // The grant names the test login exactly as the server knows it ('user'@'host').
  Result<MysqlHandle> probe = connect(connection_settings(server_.test_spec(server_.database)));
  ASSERT_TRUE(probe.ok()) << probe.error();
  std::string account;
  ASSERT_TRUE(for_each_row(probe->get(), "SELECT CURRENT_USER()", [&](MYSQL_ROW row, unsigned long* lengths) {
                account.assign(row[0], lengths[0]);
              }).ok());
  // rfind is used because the host follows the last '@', so an '@' in the user name stays in the
  // user half.
  std::size_t at = account.rfind('@');
  ASSERT_NE(at, std::string::npos) << account;
  grantee_ = model::quote_identifier(account.substr(0, at), '\'') + "@" +
             model::quote_identifier(account.substr(at + 1), '\'');

  database_ = dbc::testing::unique_database_name();
  std::string quoted = model::quote_identifier(database_, '`');
  // USE comes last and leaves the admin connection inside the test database, which admin_sql
  // relies on.
  Status created =
      run_sql(admin_.get(), "CREATE DATABASE " + quoted + " CHARACTER SET utf8mb4; GRANT ALL PRIVILEGES ON " +
                                quoted + ".* TO " + grantee_ + "; USE " + quoted);
  ASSERT_TRUE(created.ok()) << created.error();
  // Opened only after the grant, so the test login can reach the new database.
  connection_ = open_connection();
  ASSERT_NE(connection_, nullptr);
}

void MysqlServerTest::TearDown() {
  // The engine connection is closed before its database is dropped.
  connection_.reset();
  // Either may be unset when SetUp stopped early.
  if (admin_ && !database_.empty()) {
    Status dropped =
        run_sql(admin_.get(), "DROP DATABASE IF EXISTS " + model::quote_identifier(database_, '`'));
    EXPECT_TRUE(dropped.ok()) << dropped.error();
  }
  if (HasFailure() && !server_.log.empty())
    dbc::testing::print_log_tail(server_.log);
}

void MysqlServerTest::admin_sql(std::string_view sql) {
  Status status = run_sql(admin_.get(), sql);
  // An ASSERT in a void helper returns only from the helper, so the calling test keeps running
  // after a failure.
  ASSERT_TRUE(status.ok()) << status.error() << "\nin: " << sql;
}

std::unique_ptr<LiveConnection> MysqlServerTest::open_connection() {
  Result<std::unique_ptr<LiveConnection>> opened = open(server_.test_spec(database_));
  // EXPECT rather than ASSERT because this function returns a value; on failure callers get
  // nullptr.
  EXPECT_TRUE(opened.ok()) << opened.error();
  if (!opened.ok())
    return nullptr;
  return std::move(opened).value();
}

model::ResultSet MysqlServerTest::query(LiveConnection& connection, std::string_view sql) {
  model::QueryOutcome outcome = connection.execute(sql);
  EXPECT_TRUE(outcome.ok()) << outcome.error() << "\nin: " << sql;
  // A failed text yields an empty ResultSet, so later assertions fail on its content instead of
  // reading a missing value.
  return outcome.ok() ? std::move(outcome).value() : model::ResultSet{};
}

}  // namespace dbc::engines::mysql::testing
