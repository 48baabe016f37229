/*
 * Gives the MySQL benchmarks a fatal exit and a scratch database. BenchDatabase reads the test
 * server from the environment, connects as the admin login, recreates the named database, grants
 * it to the test login, and drops it again in its destructor. Every failure along the way,
 * including later admin_sql calls, goes through die, so a caller that gets the object back has a
 * database that exists and is granted.
 */
#pragma once

// Shared by the MySQL benchmarks: a throw-away database on the test server.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "engines/mysql/mysql_client.h"
#include "engines/mysql/mysql_test_server.h"
#include "model/text.h"

namespace dbc::bench {

using engines::mysql::MysqlHandle;
using engines::mysql::testing::MysqlTestServer;

// Prints the message to stderr and exits with status 1; it never returns, so code after a failed
// check can assume success.
[[noreturn]] inline void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// A database of the benchmark's own, granted to the test login and dropped at exit.
class BenchDatabase {
 public:
  explicit BenchDatabase(std::string name) : name_(std::move(name)) {
    Result<MysqlTestServer> server = MysqlTestServer::from_environment();
    if (!server.ok())
      die(server.error());
    server_ = std::move(server).value();
    Result<MysqlHandle> admin =
        engines::mysql::connect(engines::mysql::connection_settings(server_.admin_spec()));
    if (!admin.ok())
      die(admin.error());
    admin_ = std::move(admin).value();
    std::string quoted = model::quote_identifier(name_, '`');
    // Dropping first means a database of the same name left on the server does not make CREATE
    // fail. The final USE makes the admin connection default to the new database for later
    // admin_sql calls.
    admin_sql("DROP DATABASE IF EXISTS " + quoted + "; CREATE DATABASE " + quoted +
              "; GRANT ALL PRIVILEGES ON " + quoted + ".* TO " + model::quote_identifier(server_.user, '\'') +
              "@'127.0.0.1'; USE " + quoted);
  }
  // Goes through admin_sql, so a failed drop here ends the process.
  ~BenchDatabase() { admin_sql("DROP DATABASE IF EXISTS " + model::quote_identifier(name_, '`')); }
  // Copies are deleted because two objects would each drop the same database.
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;

  void admin_sql(const std::string& sql) {
    Status status = engines::mysql::testing::run_sql(admin_.get(), sql);
    if (!status.ok())
      die(status.error());
  }
  model::ConnectionSpec spec() const { return server_.test_spec(name_); }
  const MysqlTestServer& server() const { return server_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  MysqlTestServer server_;
  MysqlHandle admin_;
};

}  // namespace dbc::bench
