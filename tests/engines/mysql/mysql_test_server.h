#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/engine.h"
#include "engines/mysql/mysql_client.h"
#include "model/connection_spec.h"
#include "model/result.h"
#include "support/server_settings.h"

namespace dbc::engines::mysql::testing {

// The throw-away server that scripts/test-servers starts, as its DBC_TEST_MYSQL_* variables say.
struct MysqlTestServer : dbc::testing::ServerSettings {
  // Fails, saying how to start the servers, when a variable is missing.
  static Result<MysqlTestServer> from_environment();

  model::ConnectionSpec test_spec(std::string database) const;
  model::ConnectionSpec admin_spec() const;
};

// Runs one statement (or several) and drops every result; fails with the engine's error text.
Status run_sql(MYSQL* mysql, std::string_view sql);

// Base fixture: a database of the test's own (so parallel test programs never see each other's
// tables), granted to the test login, dropped afterwards; `connection_` is the engine's live
// connection to it and `admin_` a privileged client connection. A failing test prints the tail
// of the server log.
class MysqlServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs SQL through the admin connection inside the test database; fails the test on error.
  void admin_sql(std::string_view sql);
  // A further engine connection to the test database.
  std::unique_ptr<LiveConnection> open_connection();
  // Runs `sql` through the engine and fails the test unless it gives a result set.
  model::ResultSet query(LiveConnection& connection, std::string_view sql);

  MysqlTestServer server_;
  std::string database_;
  std::string grantee_;  // the test login as the server names it in grants
  MysqlHandle admin_;
  std::unique_ptr<LiveConnection> connection_;
};

}  // namespace dbc::engines::mysql::testing
