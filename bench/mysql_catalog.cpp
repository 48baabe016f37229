// Catalog load of 1,000 tables: the engine's set-based load against the sequential per-relation
// form (three prepared queries and one COUNT(*) per table). Needs the servers of
// scripts/test-servers; run as `scripts/test-servers run build/bench/mysql_catalog`.

#include <cstdio>
#include <string>

#include "engines/mysql/mysql_engine.h"
#include "engines/mysql/per_relation_catalog.h"
#include "mysql_bench_support.h"

namespace {

using namespace dbc;

constexpr int kTables = 1000;

std::string table_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "t%04d", i);
  return name;
}

// Tables of eight columns with a primary key, a secondary index, a unique key and a foreign key
// to the previous table, each holding a few rows.
void create_schema(bench::BenchDatabase& database) {
  std::string sql;
  for (int i = 0; i < kTables; ++i) {
    std::string name = table_name(i);
    sql += "CREATE TABLE " + name +
           " (id INT PRIMARY KEY, code VARCHAR(16) NOT NULL, name VARCHAR(80) DEFAULT 'x', parent_id INT, "
           "amount DECIMAL(10,2), created DATETIME, flags TINYINT NOT NULL DEFAULT 0, note TEXT, "
           "KEY by_name (name), UNIQUE KEY by_code (code, flags)" +
           (i > 0 ? ", FOREIGN KEY (parent_id) REFERENCES " + table_name(i - 1) + " (id)" : std::string()) +
           ");";
    sql += "INSERT INTO " + name + " (id, code) VALUES (1, 'a'), (2, 'b'), (3, 'c');";
    if (i % 100 == 99 || i + 1 == kTables) {
      database.admin_sql(sql);
      sql.clear();
    }
  }
}

}  // namespace

int main() {
  bench::BenchDatabase database("dbc_bench_catalog");
  std::printf("creating %d tables...\n", kTables);
  create_schema(database);

  Result<std::unique_ptr<engines::LiveConnection>> connection = engines::mysql::open(database.spec());
  if (!connection.ok())
    bench::die(connection.error());
  Result<engines::mysql::MysqlHandle> raw =
      engines::mysql::connect(engines::mysql::connection_settings(database.spec()));
  if (!raw.ok())
    bench::die(raw.error());

  Result<model::CatalogSnapshot> ours = (*connection)->load_catalog();
  Result<model::CatalogSnapshot> reference = engines::mysql::testing::load_catalog_per_relation(raw->get());
  if (!ours.ok())
    bench::die(ours.error());
  if (!reference.ok())
    bench::die(reference.error());
  bool identical = ours.value() == reference.value();

  double ratio = bench::compare(
      "catalog load of 1000 tables, ours (set-based) vs per-relation sequential", 3,
      [&] {
        if (!(*connection)->load_catalog().ok())
          bench::die("catalog load failed");
      },
      [&] {
        if (!engines::mysql::testing::load_catalog_per_relation(raw->get()).ok())
          bench::die("catalog load failed");
      });
  std::printf("speed-up %.1fx (target >= 5x); snapshots identical: %s\n", 1 / ratio,
              identical ? "yes" : "NO");
  return identical ? 0 : 1;
}
