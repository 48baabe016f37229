// Catalog load of generated schemas: the set-based loader against the per-relation form, and the
// two-step delivery at connect (structure, then row counts) against `pg_dump -s`.
//
//   postgres_catalog [TABLES...]   (default: 1000 10000)
//
// Each size gets its own database: TABLES tables of 8 columns in public (primary key, a foreign
// key to the previous table, a two-column index), TABLES/10 more in a second schema and TABLES/20
// views. The per-relation form runs only up to 2,000 tables: it grows quadratically (tens of
// minutes at 10,000).

#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engines/postgres/catalog.h"
#include "pg_bench_server.h"
#include "worker/worker_handle.h"

namespace dbc::bench {
namespace {

namespace pg = engines::postgres;

std::string table_sql(const std::string& schema, int i) {
  const std::string name = schema + ".t_" + std::to_string(i);
  std::string sql =
      "CREATE TABLE " + name + " (id int PRIMARY KEY, parent_id int" +
      (i > 0 ? " REFERENCES " + schema + ".t_" + std::to_string(i - 1) + " (id)" : std::string()) +
      ", name text NOT NULL, code varchar(20), amount numeric(10, 2) DEFAULT 0, created timestamptz "
      "DEFAULT now(), flag boolean, note text);";
  sql += "CREATE INDEX t_" + std::to_string(i) + "_name_code ON " + name + " (name, code);";
  return sql;
}

void generate(PGconn* conn, int tables) {
  BenchDatabase::exec(conn, "CREATE SCHEMA other");
  auto create = [&](const std::string& schema, int count) {
    constexpr int kPerTransaction = 200;
    for (int begin = 0; begin < count; begin += kPerTransaction) {
      std::string sql = "BEGIN;";
      for (int i = begin; i < std::min(count, begin + kPerTransaction); ++i)
        sql += table_sql(schema, i);
      BenchDatabase::exec(conn, sql + "COMMIT;");
    }
  };
  create("public", tables);
  create("other", tables / 10);
  std::string views;
  for (int i = 0; i < tables / 20; ++i) {
    views += "CREATE VIEW public.v_" + std::to_string(i) + " AS SELECT id, name FROM public.t_" +
             std::to_string(i) + ";";
  }
  if (!views.empty())
    BenchDatabase::exec(conn, views);
  BenchDatabase::exec(conn, "INSERT INTO public.t_0 (id, name) SELECT g, 'n' FROM generate_series(1, 100) g");
  // Settle the catalogs after the burst of DDL, as in a database that has lived for a while.
  BenchDatabase::exec(conn,
                      "VACUUM ANALYZE pg_catalog.pg_class, pg_catalog.pg_attribute, pg_catalog.pg_type, "
                      "pg_catalog.pg_constraint, pg_catalog.pg_index, pg_catalog.pg_attrdef, "
                      "pg_catalog.pg_depend, pg_catalog.pg_namespace");
}

// `pg_dump -s` of the same database, as a reference for reading a whole catalog under the same
// machine load; negative when it could not be run.
double pg_dump_seconds(const model::ConnectionSpec& spec) {
  const std::string port = std::to_string(spec.port);
  std::vector<std::string> args = {"pg_dump", "-s",      "-h", spec.host,     "-p", port,
                                   "-U",      spec.user, "-d", spec.database, "-f", "/dev/null"};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = {"PGPASSWORD=" + std::string(spec.password.view()), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : env_strings)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "pg_dump", nullptr, nullptr, argv.data(), envp.data()) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return seconds_since(start);
}

std::size_t relation_count(const model::CatalogSnapshot& snapshot) {
  std::size_t n = 0;
  for (const auto& s : snapshot.schemas)
    n += s.relations.size();
  return n;
}

// Times one load on `conn`; exits when it fails.
double timed_load(PGconn* conn, Result<model::CatalogSnapshot> (*load)(PGconn*), std::size_t& relations) {
  const auto start = std::chrono::steady_clock::now();
  Result<model::CatalogSnapshot> snapshot = load(conn);
  const double seconds = seconds_since(start);
  if (!snapshot.ok()) {
    std::fprintf(stderr, "load failed: %s\n", snapshot.error().c_str());
    std::exit(1);
  }
  relations = relation_count(*snapshot);
  return seconds;
}

// What a user waits for after connecting, through the worker: the structure reply (the navigator
// is usable), then the row counts reply. Both from sending the request, connecting included.
struct TwoStep {
  double structure = 0;
  double counts = 0;
};

TwoStep two_step_connect(const model::ConnectionSpec& spec) {
  std::mutex mu;
  std::condition_variable posted;
  int notifications = 0;
  worker::WorkerHandle handle([&] {
    std::lock_guard lock(mu);
    ++notifications;
    posted.notify_all();
  });
  const auto start = std::chrono::steady_clock::now();
  handle.send(worker::OpenConnection{spec});
  TwoStep times;
  int seen = 0;
  while (times.counts == 0) {
    {
      std::unique_lock lock(mu);
      posted.wait(lock, [&] { return notifications > seen; });
      seen = notifications;
    }
    for (worker::WorkerReply& reply : handle.drain()) {
      if (std::holds_alternative<worker::Connected>(reply))
        times.structure = seconds_since(start);
      const auto* counts = std::get_if<worker::RowCounts>(&reply);
      if (counts != nullptr && !counts->complete) {
        std::fprintf(stderr, "row counts incomplete\n");
        std::exit(1);
      }
      if (counts != nullptr)
        times.counts = seconds_since(start);
    }
  }
  return times;
}

// Every first load runs on a new connection, as at connect time, where the server process still
// has to read each relation's description; a second load on the same connection is what a
// reload after a statement costs.
void run(int tables) {
  BenchDatabase db;
  PGconn* setup = db.connect();
  const auto start = std::chrono::steady_clock::now();
  generate(setup, tables);
  PQfinish(setup);
  std::printf("%d tables: schema generated in %.1f s\n", tables, seconds_since(start));

  std::size_t relations = 0;
  PGconn* conn = db.connect();
  const double set_first = timed_load(conn, pg::load_catalog, relations);
  const double set_again = timed_load(conn, pg::load_catalog, relations);
  PQfinish(conn);
  const TwoStep connect = two_step_connect(db.spec());
  const double dump = pg_dump_seconds(db.spec());
  std::printf("  set-based load      %8.3f s  new connection, counts included (%zu relations)\n", set_first,
              relations);
  std::printf("  set-based reload    %8.3f s  same connection\n", set_again);
  std::printf("  pg_dump -s          %8.3f s  (reference: schema only, no counts)\n", dump);
  std::printf("  connect: structure  %8.3f s  = %.2fx pg_dump -s (target <= 0.5x)\n", connect.structure,
              connect.structure / dump);
  std::printf("  connect: counts     %8.3f s  = %.2fx pg_dump -s\n", connect.counts, connect.counts / dump);
  if (tables > 2000) {
    std::printf("  (target <= 3.5 s at 10,000 tables; the per-relation form is not run at this size)\n");
    return;
  }
  conn = db.connect();
  const double sequential = timed_load(conn, pg::load_catalog_sequential, relations);
  PQfinish(conn);
  std::printf("  per-relation load   %8.3f s  new connection (%zu relations)\n", sequential, relations);
  std::printf("  speed-up            %8.1fx first load, %.1fx reload (target >= 100x at 1,000 tables)\n",
              sequential / set_first, sequential / set_again);
}

}  // namespace
}  // namespace dbc::bench

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows while the schema is generated
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty())
    sizes = {1000, 10000};
  for (int tables : sizes)
    dbc::bench::run(tables);
  return 0;
}
