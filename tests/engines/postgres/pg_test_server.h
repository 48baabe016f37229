#pragma once

// Server tests run against the throw-away PostgreSQL started by scripts/test-servers. Each test
// gets a fresh database owned by the password-protected test role, dropped afterwards.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "engines/engine.h"
#include "model/connection_spec.h"
#include "model/result.h"
#include "support/server_settings.h"

namespace dbc::engines::postgres::testing {

using dbc::testing::ServerSettings;

// A spec for `database` on the test server as the test role (or as the superuser).
model::ConnectionSpec test_spec(const ServerSettings& server, const std::string& database);
model::ConnectionSpec admin_spec(const ServerSettings& server, const std::string& database);

// Runs `sql` (several statements allowed) on a fresh libpq connection; the error text on failure.
Status run_sql(const model::ConnectionSpec& spec, const std::string& sql);

// Fixture: a fresh database per test, the engine connected to it as the test role.
class PgServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Fixture SQL as the database's owner (the test role) or as the superuser; fails the test on error.
  void owner_sql(const std::string& sql);
  void admin_sql(const std::string& sql);
  // Creates a login role with `password`, dropped after the test; returns its name.
  std::string create_role(const std::string& suffix, const std::string& password);
  // A fresh engine connection as `spec`, failing the test when it cannot be opened.
  std::unique_ptr<LiveConnection> connect_as(const model::ConnectionSpec& spec);
  // Runs `sql` on the shared connection and expects a result.
  model::ResultSet query(const std::string& sql);

  ServerSettings server_;
  std::string database_;
  model::ConnectionSpec spec_;
  std::unique_ptr<LiveConnection> conn_;
  std::vector<std::string> roles_;
};

}  // namespace dbc::engines::postgres::testing
