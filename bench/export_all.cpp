// Exporting every row of a result as CSV, against the databases' own CSV tools in the same run:
// a 1,000,000-row SQLite file table (the sqlite3 shell in CSV mode) and, when the test servers are
// running, 1,000,000 generated PostgreSQL rows (psql's COPY ... TO STDOUT WITH CSV) and MariaDB rows
// (the mariadb client's --batch output, tab-separated: it has no CSV mode). The export
// goes through the session and the worker exactly as from the grid's menu: the statement runs
// again and every row is written as it is read.
#include "actions/export_all.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "pg_bench_server.h"
#include "platform/portal/scripted_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for the session to export every row of `sql` to `path`.
double export_all(dbc::worker::ClientSession& session, const std::string& sql, const fs::path& path) {
  session.run_query(sql);
  session.wait();
  auto picker = std::make_shared<dbc::platform::portal::ScriptedPickBackend>();
  picker->push_answer(dbc::platform::portal::PickAnswer::chosen(path.string()));
  dbc::actions::ExportAll exporter(session, picker);
  const auto start = Clock::now();
  if (!exporter.request().ok()) {
    std::fprintf(stderr, "export refused: %s\n", session.status().text.c_str());
    std::exit(1);
  }
  while (exporter.choosing() || exporter.writing()) {
    session.poll();
    exporter.service();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double elapsed = seconds(start);
  std::printf("  %s\n", session.status().text.c_str());
  return elapsed;
}

double run_tool(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds(start);
}

void report(const char* what, double ours, double tool, const fs::path& file) {
  std::printf("%-28s ours %6.2f s   tool %6.2f s   ratio %5.2f   (%ju MiB)\n", what, ours, tool, ours / tool,
              static_cast<std::uintmax_t>(fs::file_size(file) / (1024 * 1024)));
}

void sqlite_case(const fs::path& folder) {
  const fs::path db = folder / "rows.db";
  sqlite3* raw = nullptr;
  sqlite3_open(db.c_str(), &raw);
  sqlite3_exec(raw,
               "CREATE TABLE t(g INTEGER, digest TEXT, half REAL);"
               "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 1000000) "
               "INSERT INTO t SELECT g, hex(randomblob(16)), g * 0.5 FROM s;",
               nullptr, nullptr, nullptr);
  sqlite3_close(raw);

  dbc::worker::ClientSession session;
  dbc::model::ConnectionSpec spec =
      dbc::model::ConnectionSpec::create("bench", dbc::model::EngineKind::Sqlite);
  spec.file_path = db.string();
  session.add_connection(spec);
  session.wait();
  const double ours = export_all(session, "SELECT g, digest, half FROM t", folder / "ours-sqlite.csv");
  const double tool = run_tool("sqlite3 -csv '" + db.string() + "' 'SELECT g, digest, half FROM t' > '" +
                               (folder / "tool-sqlite.csv").string() + "'");
  report("SQLite, 1,000,000 rows", ours, tool, folder / "ours-sqlite.csv");
}

void postgres_case(const fs::path& folder) {
  if (std::getenv("DBC_TEST_PG_HOST") == nullptr) {
    std::printf("PostgreSQL: skipped (run under scripts/test-servers run)\n");
    return;
  }
  dbc::bench::BenchDatabase database;
  const dbc::model::ConnectionSpec spec = database.spec();
  const std::string query =
      "SELECT g, md5(g::text) AS digest, g * 0.5 AS half FROM generate_series(1, 1000000) g";
  dbc::worker::ClientSession session;
  session.add_connection(spec);
  session.wait();
  const double ours = export_all(session, query, folder / "ours-pg.csv");
  const std::string psql = "PGPASSWORD='" + std::string(std::getenv("DBC_TEST_PG_PASSWORD")) +
                           "' psql -X -q -h " + spec.host + " -p " + std::to_string(spec.port) + " -U " +
                           spec.user + " -d " + spec.database + " -c \"COPY (" + query +
                           ") TO STDOUT WITH CSV HEADER\" > '" + (folder / "tool-pg.csv").string() + "'";
  const double tool = run_tool(psql);
  report("PostgreSQL, 1,000,000 rows", ours, tool, folder / "ours-pg.csv");
}

void mysql_case(const fs::path& folder) {
  if (std::getenv("DBC_TEST_MYSQL_HOST") == nullptr) {
    std::printf("MySQL: skipped (run under scripts/test-servers run)\n");
    return;
  }
  // The rows are generated, so the test database serves as it is.
  dbc::model::ConnectionSpec spec =
      dbc::model::ConnectionSpec::create("bench", dbc::model::EngineKind::Mysql);
  spec.host = dbc::bench::env_or_exit("DBC_TEST_MYSQL_HOST");
  spec.port = static_cast<std::uint16_t>(std::stoi(dbc::bench::env_or_exit("DBC_TEST_MYSQL_PORT")));
  spec.user = dbc::bench::env_or_exit("DBC_TEST_MYSQL_USER");
  spec.password = dbc::bench::env_or_exit("DBC_TEST_MYSQL_PASSWORD");
  spec.database = dbc::bench::env_or_exit("DBC_TEST_MYSQL_DATABASE");
  const std::string password(spec.password.view());
  // MariaDB's sequence engine generates the rows, as generate_series does for PostgreSQL.
  const std::string query = "SELECT seq AS g, md5(seq) AS digest, seq * 0.5 AS half FROM seq_1_to_1000000";
  dbc::worker::ClientSession session;
  session.add_connection(spec);
  session.wait();
  const double ours = export_all(session, query, folder / "ours-mysql.csv");
  // The client has no CSV mode: --batch writes tab-separated text, the nearest it offers.
  const std::string client = "MYSQL_PWD='" + password + "' mariadb --no-defaults --batch -h " + spec.host +
                             " -P " + std::to_string(spec.port) + " -u " + spec.user + " " + spec.database +
                             " -e '" + query + "' > '" + (folder / "tool-mysql.tsv").string() + "'";
  const double tool = run_tool(client);
  report("MySQL, 1,000,000 rows", ours, tool, folder / "ours-mysql.csv");
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("export-all-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  sqlite_case(folder);
  postgres_case(folder);
  mysql_case(folder);
  fs::remove_all(folder);
  return 0;
}
