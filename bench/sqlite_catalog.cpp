// Our load_catalog of a file database with 10,000 tables (8 columns, a foreign key and an index
// each) against a raw loop running the same statements and reading the same columns, once as
// plain statements and once inside a single read transaction.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engines/sqlite/sqlite_engine.h"
#include "engines/sqlite/sqlite_handle.h"
#include "model/text.h"

namespace {

namespace sqlite = dbc::engines::sqlite;

constexpr const char* kPath = "/tmp/dbc-bench-sqlite-catalog-10000.db";
constexpr int kTables = 10'000;
constexpr int kSchemaVersion = 1;  // bump when the generated schema changes

std::string table_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "t_%05d", i);
  return name;
}

std::string table_sql(int i) {
  std::string name = table_name(i);
  std::string parent = table_name(i == 0 ? 0 : i - 1);
  return "CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES " + parent +
         "(id), name TEXT NOT NULL, price NUMERIC(10,2) NOT NULL DEFAULT 0.99, created DATETIME, flag "
         "BOOLEAN "
         "DEFAULT 0, note VARCHAR(40), data BLOB);\n"
         "CREATE INDEX ix_" +
         name + " ON " + name +
         " (name);\n"
         "INSERT INTO " +
         name + " (id, parent_id, name) VALUES (1, NULL, 'a'), (2, 1, 'b');\n";
}

// Builds the database once; later runs reuse it.
bool ensure_database() {
  if (std::filesystem::exists(kPath)) {
    auto db = sqlite::open_database(kPath);
    sqlite3_stmt* statement = nullptr;
    int version = -1;
    if (db.ok() &&
        sqlite3_prepare_v2(db->get(), "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      version = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    if (version == kSchemaVersion)
      return true;
    std::filesystem::remove(kPath);
  }
  std::printf("generating %s ...\n", kPath);
  auto db = sqlite::open_database(kPath);
  if (!db.ok())
    return false;
  std::string script = "BEGIN;\n";
  for (int i = 0; i < kTables; ++i)
    script += table_sql(i);
  script += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\nCOMMIT;\n";
  return sqlite3_exec(db->get(), script.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Steps `sql` to its end, adding the length of every listed text column and every listed
// integer to `sink`; texts from `keep_column` are appended to `kept`.
void run(sqlite3* db, const std::string& sql, std::initializer_list<int> text_columns,
         std::initializer_list<int> integer_columns, std::size_t& sink, int keep_column = -1,
         std::vector<std::string>* kept = nullptr) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
    return;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c : text_columns) {
      const unsigned char* text = sqlite3_column_text(statement, c);
      sink += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
      if (c == keep_column && kept != nullptr && text != nullptr)
        kept->emplace_back(reinterpret_cast<const char*>(text));
    }
    for (int c : integer_columns)
      sink += static_cast<std::size_t>(sqlite3_column_int64(statement, c));
  }
  sqlite3_finalize(statement);
}

// The raw loop: the relation list, then per relation the same PRAGMAs and the count.
std::size_t reference_load(sqlite3* db) {
  std::size_t sink = 0;
  std::vector<std::string> names;
  std::vector<std::string> types;
  run(db,
      "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' "
      "ORDER BY type DESC, name",
      {0, 1}, {}, sink, 0, &names);
  for (const std::string& name : names) {
    std::string quoted = dbc::model::quote_identifier(name, '"');
    run(db, "PRAGMA table_info(" + quoted + ")", {1, 2, 4}, {3, 5}, sink);
    run(db, "PRAGMA foreign_key_list(" + quoted + ")", {2, 3, 4}, {1}, sink);
    std::vector<std::string> indexes;
    run(db, "PRAGMA index_list(" + quoted + ")", {1}, {2}, sink, 1, &indexes);
    for (const std::string& index : indexes) {
      if (index.starts_with("sqlite_autoindex"))
        continue;
      run(db, "PRAGMA index_info(" + dbc::model::quote_identifier(index, '"') + ")", {2}, {}, sink);
    }
    run(db, "SELECT COUNT(*) FROM " + quoted, {}, {0}, sink);
  }
  return sink + names.size();
}

}  // namespace

int main() {
  if (!ensure_database()) {
    std::fprintf(stderr, "could not build %s\n", kPath);
    return 1;
  }
  auto connection = sqlite::open_file(kPath);
  auto raw = sqlite::open_database(kPath);
  if (!connection.ok() || !raw.ok()) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }
  auto catalog = (*connection)->load_catalog();
  if (!catalog.ok() || catalog->schemas.at(0).relations.size() != kTables ||
      catalog->schemas[0].relations.back().structure.indexes.size() != 1 ||
      catalog->schemas[0].relations.back().structure.foreign_keys.size() != 1 ||
      catalog->schemas[0].relations.back().row_count != 2) {
    std::fprintf(stderr, "unexpected catalog: %s\n", catalog.ok() ? "shape" : catalog.error().c_str());
    return 1;
  }

  std::size_t sink = 0;
  double ratio = dbc::bench::compare(
      "sqlite_catalog (10,000 tables) vs raw loop", 5,
      [&] { sink += (*connection)->load_catalog()->schemas.size(); },
      [&] { sink += reference_load(raw->get()); });
  std::printf("target ratio <= 1.3: %s\n", ratio <= 1.3 ? "met" : "missed");
  // Our load reads inside one read transaction; this is the raw loop given the same advantage.
  dbc::bench::compare(
      "sqlite_catalog (10,000 tables) vs raw loop in one read transaction", 5,
      [&] { sink += (*connection)->load_catalog()->schemas.size(); },
      [&] {
        sqlite3_exec(raw->get(), "BEGIN", nullptr, nullptr, nullptr);
        sink += reference_load(raw->get());
        sqlite3_exec(raw->get(), "COMMIT", nullptr, nullptr, nullptr);
      });
  return sink == 0 ? 1 : 0;
}
