// Our execute of 1000 rows × 20 mixed columns against a raw libpq binary single-row loop that
// produces the same cells, on the same server in the same process.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engines/postgres/pg_array.h"
#include "engines/postgres/pg_datetime.h"
#include "engines/postgres/pg_json.h"
#include "engines/postgres/pg_numeric.h"
#include "engines/postgres/pg_scalars.h"
#include "engines/postgres/postgres_engine.h"
#include "pg_bench_server.h"

namespace dbc::bench {
namespace {

namespace pg = engines::postgres;
using model::CellValue;

constexpr const char* kQuery = "SELECT * FROM fetch_bench";

constexpr const char* kSchema = R"sql(
  CREATE TABLE fetch_bench (
    id int4, big int8, small int2, name text, code varchar(16), ratio float8, weight float4,
    price numeric(12, 2), active bool, born date, created timestamp, updated timestamptz, key uuid,
    payload bytea, doc jsonb, tags int4[], note text, qty numeric, at time, label char(6));
  INSERT INTO fetch_bench
  SELECT g, g * 1000003, (g % 30000)::int2, 'name ' || g, 'C' || g, g / 7.0, g / 3.0, g * 1.25, g % 2 = 0,
         date '2000-01-01' + g, timestamp '2020-01-01' + g * interval '1 minute',
         timestamptz '2020-01-01 00:00+00' + g * interval '1 second', md5(g::text)::uuid,
         decode(md5(g::text), 'hex'), jsonb_build_object('id', g, 'name', 'n' || g), ARRAY[g, g + 1, g + 2],
         repeat('x', g % 50), g / 3.0, time '00:00' + g * interval '1 second', 'L' || (g % 100)
  FROM generate_series(1, 1000) g;
)sql";

// Turns a decoder's result into a text cell; a failed decode becomes the literal text "error"
// instead of stopping the loop.
template <class T>
CellValue text_or_error(Result<T> text) {
  return text.ok() ? model::text_cell(std::string(*text)) : CellValue::text("error");
}

// The raw loop: the column types are known in advance, so each column goes straight to its
// decoder.
CellValue raw_cell(const PGresult* r, int col) {
  // The row index is always 0: in single-row mode each PGresult holds exactly one row.
  if (PQgetisnull(r, 0, col))
    return CellValue::null();
  const std::string_view v(PQgetvalue(r, 0, col), static_cast<std::size_t>(PQgetlength(r, 0, col)));
  // The cases follow the column order of kSchema, e.g. column 15 is tags int4[] and column 18 is
  // at time; columns 3, 4, 16 and 19 (text, varchar, text, char) all decode as UTF-8 text.
  switch (col) {
    case 0:
      return CellValue::integer(*pg::decode_integer(v, pg::oid::kInt4));
    case 1:
      return CellValue::integer(*pg::decode_integer(v, pg::oid::kInt8));
    case 2:
      return CellValue::integer(*pg::decode_integer(v, pg::oid::kInt2));
    case 3:
    case 4:
    case 16:
    case 19:
      return text_or_error(pg::decode_utf8(v));
    case 5:
      return CellValue::real(*pg::decode_float(v, pg::oid::kFloat8));
    case 6:
      return CellValue::real(*pg::decode_float(v, pg::oid::kFloat4));
    case 7:
    case 17:
      return text_or_error(pg::decode_pg_numeric(v));
    case 8:
      // A binary bool is one byte, nonzero for true.
      return model::text_cell(v[0] ? "true" : "false");
    case 9:
      return text_or_error(pg::decode_date(v));
    case 10:
      return text_or_error(pg::decode_timestamp(v));
    case 11:
      return text_or_error(pg::decode_timestamptz(v));
    case 12:
      return text_or_error(pg::decode_uuid(v));
    case 13:
      // Only the byte count is kept for bytea, not the contents.
      return CellValue::bytes(v.size());
    case 14:
      return text_or_error(pg::decode_json(v, true));
    case 15:
      return text_or_error(pg::decode_pg_array(*pg::builtin_type(1007), v));
    case 18:
      return text_or_error(pg::decode_time(v));
  }
  // Reached only for a column index beyond 19.
  return CellValue::null();
}

std::vector<model::Row> raw_fetch(PGconn* conn) {
  std::vector<model::Row> rows;
  // The final 1 asks for every result column in binary format, which is what the decoders in
  // raw_cell read; single-row mode has to be set right after the send, before any result is
  // fetched.
  PQsendQueryParams(conn, kQuery, 0, nullptr, nullptr, nullptr, nullptr, 1);
  PQsetSingleRowMode(conn);
  // Loops until PQgetResult returns null; the closing PGRES_TUPLES_OK result carries no rows and
  // is only cleared.
  while (PGresult* r = PQgetResult(conn)) {
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      model::Row row;
      row.reserve(20);
      for (int c = 0; c < PQnfields(r); ++c)
        row.push_back(raw_cell(r, c));
      rows.push_back(std::move(row));
    }
    PQclear(r);
  }
  return rows;
}

// Takes a copy so sorting leaves the caller's vector alone; for an even count it picks the upper
// middle, e.g. index 100 of 200.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace
}  // namespace dbc::bench

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  using namespace dbc::bench;
  BenchDatabase db;
  PGconn* raw = db.connect();
  // Creates and fills the table over the raw connection before the engine opens its own connection
  // to the same database.
  BenchDatabase::exec(raw, kSchema);
  auto opened = pg::open(db.spec());
  if (!opened.ok()) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().c_str());
    return 1;
  }
  auto& engine = *opened.value();

  // Same cells from both sides, or the comparison means nothing.
  dbc::model::QueryOutcome ours = engine.execute(kQuery);
  // The raw loop's rows are compared cell by cell with the engine's, and both must hold all 1000
  // generated rows.
  if (!ours.ok() || ours->rows != raw_fetch(raw) || ours->rows.size() != 1000) {
    std::fprintf(stderr, "the engine and the raw loop disagree: %s\n",
                 ours.ok() ? "rows differ" : ours.error().c_str());
    return 1;
  }

  constexpr int kRounds = 200;
  std::vector<double> engine_ms, raw_ms;
  // Each round times the engine and then the raw loop back to back, so machine load that drifts
  // during the run hits both series alike.
  for (int i = 0; i < kRounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    dbc::model::QueryOutcome outcome = engine.execute(kQuery);
    engine_ms.push_back(seconds_since(start) * 1000);
    start = std::chrono::steady_clock::now();
    std::vector<dbc::model::Row> rows = raw_fetch(raw);
    raw_ms.push_back(seconds_since(start) * 1000);
  }
  const double ours_median = median(engine_ms);
  const double raw_median = median(raw_ms);
  std::printf("postgres_fetch: 1000 rows x 20 columns, median of %d rounds\n", kRounds);
  std::printf("  engine execute      %8.3f ms\n", ours_median);
  std::printf("  raw libpq loop      %8.3f ms\n", raw_median);
  // A value above 1 means the engine is slower than the raw loop.
  std::printf("  ratio               %8.3f (target <= 1.2)\n", ours_median / raw_median);
  PQfinish(raw);
  return 0;
}
