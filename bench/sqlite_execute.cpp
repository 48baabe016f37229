// Our execute of a 1000-row, 10-column query of mixed storage classes against a raw
// prepare/step loop that copies the same values into CellValues, on one database file.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engines/sqlite/sqlite_engine.h"
#include "engines/sqlite/sqlite_handle.h"
#include "model/result_set.h"

namespace {

using dbc::model::CellValue;
namespace sqlite = dbc::engines::sqlite;

// Both the engine connection and the raw handle open this one file, and the setup drops and
// recreates the table on every run, so each run measures the same 1000 rows.
constexpr const char* kPath = "/tmp/dbc-bench-sqlite-execute.db";
constexpr const char* kQuery = "SELECT * FROM bench_tracks";

// Tracks-like rows: integers, texts (some NULL, some non-ASCII), reals, booleans and a blob.
constexpr const char* kSetup = R"sql(
DROP TABLE IF EXISTS bench_tracks;
CREATE TABLE bench_tracks (
    track_id    INTEGER PRIMARY KEY,
    name        TEXT NOT NULL,
    album       TEXT,
    genre_id    INTEGER,
    duration_ms INTEGER NOT NULL,
    unit_price  NUMERIC(10,2) NOT NULL,
    explicit    BOOLEAN NOT NULL,
    composer    TEXT,
    rating      REAL,
    cover       BLOB
);
INSERT INTO bench_tracks
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
SELECT i,
       'Track number ' || i || ' of the long evening',
       'Album ' || (i / 12) || CASE WHEN i % 7 = 0 THEN ' (Tromsø edition)' ELSE '' END,
       1 + i % 6,
       198000 + (i * 7919) % 402000,
       CASE i % 4 WHEN 0 THEN 0.79 WHEN 1 THEN 0.99 WHEN 2 THEN 1.29 ELSE 1.49 END,
       i % 9 = 0,
       CASE WHEN i % 4 = 0 THEN NULL ELSE char(65 + i % 26) || '. Composer' || i END,
       CASE WHEN i % 10 = 0 THEN NULL ELSE (i % 50) / 10.0 END,
       randomblob(16 + i % 64)
FROM n;
)sql";

// Builds the reference result by hand. It prepares kQuery on the raw handle, refills `columns`
// with the statement's column names, then steps every row and maps each cell by its storage class.
// The mapping has to equal what the engine's execute produces, because main compares the two
// results with != before any timing.
std::vector<dbc::model::Row> reference_rows(sqlite3* db, std::vector<std::string>& columns) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, kQuery, -1, &statement, nullptr);
  const int count = sqlite3_column_count(statement);
  // Cleared first because the timed reference lambda calls this repeatedly with the same vector;
  // without it the names would pile up.
  columns.clear();
  for (int i = 0; i < count; ++i)
    columns.emplace_back(sqlite3_column_name(statement, i));
  std::vector<dbc::model::Row> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    dbc::model::Row row;
    row.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
          row.push_back(CellValue::integer(sqlite3_column_int64(statement, i)));
          break;
        case SQLITE_FLOAT:
          row.push_back(CellValue::real(sqlite3_column_double(statement, i)));
          break;
        // sqlite3_column_text is called before sqlite3_column_bytes so the byte count is that of
        // the UTF-8 text, which is then copied by length rather than up to a terminator.
        case SQLITE_TEXT:
          row.push_back(
              CellValue::text(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                                          static_cast<std::size_t>(sqlite3_column_bytes(statement, i)))));
          break;
        case SQLITE_BLOB:
          // A blob becomes only its byte count, here 16 + i % 64, so 16 to 79; its bytes are not
          // copied.
          row.push_back(CellValue::bytes(static_cast<std::uint64_t>(sqlite3_column_bytes(statement, i))));
          break;
        // SQLITE_NULL lands here: composer is NULL on every fourth row and rating on every tenth.
        default:
          row.push_back(CellValue::null());
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  return rows;
}

}  // namespace

int main() {
  auto connection = sqlite::open_file(kPath);
  if (!connection.ok()) {
    std::fprintf(stderr, "open: %s\n", connection.error().c_str());
    return 1;
  }
  auto raw = sqlite::open_database(kPath);
  if (!raw.ok() || sqlite3_exec(raw->get(), kSetup, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }

  // Both sides must see the same values before their times mean anything.
  dbc::model::QueryOutcome ours = (*connection)->execute(kQuery);
  std::vector<std::string> columns;
  std::vector<dbc::model::Row> reference = reference_rows(raw->get(), columns);
  // The row count stops both sides from agreeing on an empty or short table, since the recursive
  // CTE inserts exactly 1000 rows.
  if (!ours.ok() || ours->rows != reference || ours->columns != columns || ours->rows.size() != 1000) {
    std::fprintf(stderr, "results differ: %s\n", ours.ok() ? "values" : ours.error().c_str());
    return 1;
  }

  // Each run adds its row count to sink, and main fails when sink is still 0, so both measured
  // bodies have a result that is used.
  std::size_t sink = 0;
  double ratio = dbc::bench::compare(
      "sqlite_execute (1000 rows x 10 columns)", 301,
      [&] { sink += (*connection)->execute(kQuery)->rows.size(); },
      [&] { sink += reference_rows(raw->get(), columns).size(); });
  // The ratio returned by compare is only reported against the 1.2 target; a miss does not change
  // the exit code.
  std::printf("target ratio <= 1.2: %s\n", ratio <= 1.2 ? "met" : "missed");
  return sink == 0 ? 1 : 0;
}
