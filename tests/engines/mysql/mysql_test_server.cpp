#include "engines/mysql/mysql_test_server.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>

#include "engines/mysql/mysql_engine.h"
#include "model/text.h"

namespace dbc::engines::mysql::testing {
namespace {

std::string variable(const char* name, std::string& missing) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    missing += missing.empty() ? name : std::string(", ") + name;
    return {};
  }
  return value;
}

void print_log_tail(const std::string& path) {
  std::ifstream log(path);
  std::deque<std::string> tail;
  for (std::string line; std::getline(log, line);) {
    tail.push_back(line);
    if (tail.size() > 30)
      tail.pop_front();
  }
  std::cerr << "--- last lines of the MariaDB log " << path << "\n";
  for (const std::string& line : tail)
    std::cerr << line << "\n";
}

std::string unique_database_name() {
  static std::atomic<int> counter{0};
  return "dbc_t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

}  // namespace

Result<MysqlTestServer> MysqlTestServer::from_environment() {
  std::string missing;
  MysqlTestServer server;
  server.host = variable("DBC_TEST_MYSQL_HOST", missing);
  std::string port = variable("DBC_TEST_MYSQL_PORT", missing);
  server.user = variable("DBC_TEST_MYSQL_USER", missing);
  server.password = variable("DBC_TEST_MYSQL_PASSWORD", missing);
  server.database = variable("DBC_TEST_MYSQL_DATABASE", missing);
  server.admin_user = variable("DBC_TEST_MYSQL_ADMIN_USER", missing);
  server.admin_password = variable("DBC_TEST_MYSQL_ADMIN_PASSWORD", missing);
  server.log = variable("DBC_TEST_MYSQL_LOG", missing);
  if (!missing.empty()) {
    return Error{"MySQL test server settings missing (" + missing +
                 "): run the tests under `scripts/test-servers run ctest --test-dir build -L mysql`, or "
                 "`scripts/test-servers start DIR` and source DIR/env"};
  }
  server.port = model::parse_port_field(port, 0);
  if (server.port == 0)
    return Error{"DBC_TEST_MYSQL_PORT is not a port number: " + port};
  return server;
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
  model::ConnectionSpec spec = test_spec("");
  spec.user = admin_user;
  spec.password = admin_password;
  return spec;
}

Status run_sql(MYSQL* mysql, std::string_view sql) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0)
    return Error{error_text(mysql)};
  while (true) {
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
  std::size_t at = account.rfind('@');
  ASSERT_NE(at, std::string::npos) << account;
  std::string grantee = model::quote_identifier(account.substr(0, at), '\'') + "@" +
                        model::quote_identifier(account.substr(at + 1), '\'');

  database_ = unique_database_name();
  std::string quoted = model::quote_identifier(database_, '`');
  Status created =
      run_sql(admin_.get(), "CREATE DATABASE " + quoted + " CHARACTER SET utf8mb4; GRANT ALL PRIVILEGES ON " +
                                quoted + ".* TO " + grantee + "; USE " + quoted);
  ASSERT_TRUE(created.ok()) << created.error();
  connection_ = open_connection();
  ASSERT_NE(connection_, nullptr);
}

void MysqlServerTest::TearDown() {
  connection_.reset();
  if (admin_ && !database_.empty()) {
    Status dropped =
        run_sql(admin_.get(), "DROP DATABASE IF EXISTS " + model::quote_identifier(database_, '`'));
    EXPECT_TRUE(dropped.ok()) << dropped.error();
  }
  if (HasFailure() && !server_.log.empty())
    print_log_tail(server_.log);
}

void MysqlServerTest::admin_sql(std::string_view sql) {
  Status status = run_sql(admin_.get(), sql);
  ASSERT_TRUE(status.ok()) << status.error() << "\nin: " << sql;
}

std::unique_ptr<LiveConnection> MysqlServerTest::open_connection() {
  Result<std::unique_ptr<LiveConnection>> opened = open(server_.test_spec(database_));
  EXPECT_TRUE(opened.ok()) << opened.error();
  if (!opened.ok())
    return nullptr;
  return std::move(opened).value();
}

model::ResultSet MysqlServerTest::query(LiveConnection& connection, std::string_view sql) {
  model::QueryOutcome outcome = connection.execute(sql);
  EXPECT_TRUE(outcome.ok()) << outcome.error() << "\nin: " << sql;
  return outcome.ok() ? std::move(outcome).value() : model::ResultSet{};
}

}  // namespace dbc::engines::mysql::testing
