/*
 * Implements the PostgreSQL server-test helpers: connection specs built from ServerSettings, a raw
 * libpq runner for fixture SQL, and the PgServerTest fixture. SetUp creates a uniquely named
 * database owned by the test user, acting as the admin user, and opens the engine connection on
 * it. TearDown closes that connection, then drops the database and every role that create_role
 * recorded.
 */
#include "engines/postgres/pg_test_server.h"

#include <cstdlib>

#include "engines/postgres/postgres_engine.h"

namespace dbc::engines::postgres::testing {
model::ConnectionSpec test_spec(const ServerSettings& server, const std::string& database) {
  model::ConnectionSpec spec = model::ConnectionSpec::create("test", model::EngineKind::Postgres);
  spec.host = server.host;
  spec.port = server.port;
  spec.user = server.user;
  spec.password = server.password;
  spec.database = database;
  return spec;
}

model::ConnectionSpec admin_spec(const ServerSettings& server, const std::string& database) {
  model::ConnectionSpec spec = test_spec(server, database);
  spec.user = server.admin_user;
  spec.password = server.admin_password;
  return spec;
}

Status run_sql(const model::ConnectionSpec& spec, const std::string& sql) {
  const std::string port = std::to_string(spec.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {spec.host.c_str(),     port.c_str(),          spec.user.c_str(),
                          spec.password.c_str(), spec.database.c_str(), nullptr};
  // The final 0 stops dbname from being parsed as a connection string. The null-terminated key and
  // value arrays must stay in step.
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    // Silences server notices, such as those from IF EXISTS drops, which libpq would otherwise
    // print to stderr.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    // PQexec accepts several statements in one string and returns the result of the last one, or
    // of the first one that fails.
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      error = PQresultErrorMessage(result);
    PQclear(result);
  }
  // PQfinish runs on both paths, since libpq allocates a connection object even when connecting
  // fails.
  PQfinish(conn);
  if (!error.empty())
    return Error{error};
  return {};
}

void PgServerTest::SetUp() {
  Result<ServerSettings> settings = dbc::testing::server_settings("PG");
  ASSERT_TRUE(settings.ok()) << settings.error();
  server_ = *settings;
  database_ = dbc::testing::unique_database_name();
  // Created from the postgres database with admin rights and owned by the test user, so owner_sql
  // can build fixtures in it.
  Status created =
      run_sql(admin_spec(server_, "postgres"), "CREATE DATABASE " + database_ + " OWNER " + server_.user);
  ASSERT_TRUE(created.ok()) << created.error();
  spec_ = test_spec(server_, database_);
  conn_ = connect_as(spec_);
  ASSERT_NE(conn_, nullptr);
}

void PgServerTest::TearDown() {
  // The engine connection is closed first so its session no longer holds the database, and WITH
  // (FORCE) ends any other sessions still open there.
  conn_.reset();
  // Skips cleanup when SetUp stopped before the settings or the database name were set.
  if (database_.empty() || server_.port == 0)
    return;
  Status dropped =
      run_sql(admin_spec(server_, "postgres"), "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  EXPECT_TRUE(dropped.ok()) << dropped.error();
  // Roles are dropped after the database, because dropping it removes whatever they owned there,
  // which would otherwise block DROP ROLE.
  for (const std::string& role : roles_) {
    Status gone = run_sql(admin_spec(server_, "postgres"), "DROP ROLE IF EXISTS " + role);
    EXPECT_TRUE(gone.ok()) << gone.error();
  }
  if (HasFailure())
    dbc::testing::print_log_tail(server_.log);
}

void PgServerTest::owner_sql(const std::string& sql) {
  Status status = run_sql(spec_, sql);
  ASSERT_TRUE(status.ok()) << sql << "\n" << status.error();
}

void PgServerTest::admin_sql(const std::string& sql) {
  Status status = run_sql(admin_spec(server_, database_), sql);
  ASSERT_TRUE(status.ok()) << sql << "\n" << status.error();
}

std::string PgServerTest::create_role(const std::string& suffix, const std::string& password) {
  const std::string role = database_ + "_" + suffix;
  // The name is recorded before creation, so TearDown's DROP ROLE IF EXISTS still runs if creation
  // fails. The database-name prefix keeps the role unique to this test.
  roles_.push_back(role);
  admin_sql("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
  return role;
}

std::unique_ptr<LiveConnection> PgServerTest::connect_as(const model::ConnectionSpec& spec) {
  Result<std::unique_ptr<LiveConnection>> opened = open(spec);
  // EXPECT is used rather than ASSERT because ASSERT can only return from void functions; callers
  // receive nullptr instead.
  EXPECT_TRUE(opened.ok()) << opened.error();
  if (!opened.ok())
    return nullptr;
  return std::move(opened).value();
}

model::ResultSet PgServerTest::query(const std::string& sql) {
  if (conn_ == nullptr) {
    ADD_FAILURE() << "no connection";
    // An empty ResultSet lets callers carry on after the failure has been recorded.
    return {};
  }
  model::QueryOutcome outcome = conn_->execute(sql);
  EXPECT_TRUE(outcome.ok()) << sql << "\n" << outcome.error();
  if (!outcome.ok())
    return {};
  return std::move(outcome).value();
}

}  // namespace dbc::engines::postgres::testing
