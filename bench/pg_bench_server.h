/*
 * Gives the PostgreSQL benchmarks a throwaway database. Settings are read from the environment,
 * and the process exits if one is missing. An admin connection to the postgres database creates a
 * database named after the process id, and the destructor force-drops it. spec() and connect()
 * both describe that database as the test role, so engine code and raw libpq loops reach the same
 * data. exec is shared with setup code and exits on any statement that neither returns rows nor
 * completes as a command.
 */
#pragma once

// The PostgreSQL benchmarks run against the server started by scripts/test-servers (the same
// DBC_TEST_PG_* settings as the tests) in a database of their own, dropped at exit.

#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/connection_spec.h"

namespace dbc::bench {

// An empty value counts as unset; exit code 2 keeps a missing setting apart from the code 1 used
// when setup itself fails.
inline std::string env_or_exit(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    std::fprintf(stderr, "%s is not set: run under `scripts/test-servers run ...` or source DIR/env\n", name);
    std::exit(2);
  }
  return value;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A database created for one benchmark run and dropped when it ends.
class BenchDatabase {
 public:
  // The pid keeps names apart between concurrent runs; the DROP clears a database left by an
  // earlier process with the same pid that never reached its destructor.
  BenchDatabase() : name_("dbc_bench_" + std::to_string(getpid())) {
    admin_ = connect_admin("postgres");
    exec(admin_, "DROP DATABASE IF EXISTS " + name_);
    exec(admin_, "CREATE DATABASE " + name_ + " OWNER " + env_or_exit("DBC_TEST_PG_USER"));
  }
  ~BenchDatabase() {
    // FORCE ends sessions still connected to the database, which would otherwise block the drop;
    // admin_ is connected to postgres because a database cannot be dropped from inside itself.
    exec(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    PQfinish(admin_);
  }

  // The engine's spec for this database as the test role.
  model::ConnectionSpec spec() const {
    model::ConnectionSpec spec = model::ConnectionSpec::create("bench", model::EngineKind::Postgres);
    spec.host = env_or_exit("DBC_TEST_PG_HOST");
    // std::stoi throws on a non-numeric port, and the cast wraps values above 65535.
    spec.port = static_cast<std::uint16_t>(std::stoi(env_or_exit("DBC_TEST_PG_PORT")));
    spec.user = env_or_exit("DBC_TEST_PG_USER");
    spec.password = env_or_exit("DBC_TEST_PG_PASSWORD");
    spec.database = name_;
    return spec;
  }

  // A raw libpq connection to this database as the test role.
  PGconn* connect() const {
    const model::ConnectionSpec s = spec();
    const std::string port = std::to_string(s.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {s.host.c_str(),     port.c_str(),       s.user.c_str(),
                            s.password.c_str(), s.database.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK)
      fail(PQerrorMessage(conn));
    // Server notices are discarded so they do not mix with the benchmark output.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return conn;
  }

  // PQexec runs every statement of a multi-statement string, and the status checked is that of the
  // last one.
  static void exec(PGconn* conn, const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      fail(PQresultErrorMessage(result));
    PQclear(result);
  }

 private:
  static void fail(const std::string& message) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", message.c_str());
    std::exit(1);
  }
  static PGconn* connect_admin(const std::string& database) {
    const std::string host = env_or_exit("DBC_TEST_PG_HOST");
    const std::string port = env_or_exit("DBC_TEST_PG_PORT");
    const std::string user = env_or_exit("DBC_TEST_PG_ADMIN_USER");
    const std::string password = env_or_exit("DBC_TEST_PG_ADMIN_PASSWORD");
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {host.c_str(),     port.c_str(),     user.c_str(),
                            password.c_str(), database.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK)
      fail(PQerrorMessage(conn));
    // Notices, such as the one DROP DATABASE IF EXISTS sends for a database that is not there, are
    // discarded instead of printed to stderr.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return conn;
  }

  std::string name_;
  PGconn* admin_ = nullptr;
};

}  // namespace dbc::bench
