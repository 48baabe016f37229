#include "engines/postgres/row_counts.h"

#include <algorithm>

#include "engines/postgres/catalog_common.h"
#include "engines/postgres/pg_handles.h"

namespace dbc::engines::postgres {
namespace {

// Small enough that a stop is noticed soon, large enough to keep the pipeline full.
constexpr std::size_t kBatch = 64;
constexpr const char* kSavepoint = "SAVEPOINT dbc_catalog_count";
constexpr const char* kRollback = "ROLLBACK TO SAVEPOINT dbc_catalog_count";
constexpr const char* kRelease = "RELEASE SAVEPOINT dbc_catalog_count";

bool send(PGconn* conn, const char* sql) {
  return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

// Queues one table's count: [count, Sync], or inside a transaction
// [savepoint, count, Sync, rollback to savepoint, release, Sync].
bool send_count(PGconn* conn, const std::string& sql, bool in_transaction) {
  if (!in_transaction)
    return send(conn, sql.c_str()) && PQpipelineSync(conn) == 1;
  return send(conn, kSavepoint) && send(conn, sql.c_str()) && PQpipelineSync(conn) == 1 &&
         send(conn, kRollback) && send(conn, kRelease) && PQpipelineSync(conn) == 1;
}

// Reads the results of `queries` queries and the Sync that ends them; returns the first result
// of the query at `keep`.
PgResult read_segment(PGconn* conn, int queries, int keep) {
  PgResult kept;
  for (int q = 0; q < queries; ++q) {
    PgResult first;
    while (PGresult* raw = PQgetResult(conn)) {
      if (first == nullptr) {
        first.reset(raw);
      } else {
        PQclear(raw);
      }
    }
    if (q == keep)
      kept = std::move(first);
  }
  PgResult sync(PQgetResult(conn));
  return kept;
}

std::optional<std::int64_t> read_count_results(PGconn* conn, bool in_transaction) {
  if (!in_transaction)
    return read_count(read_segment(conn, 1, 0).get());
  std::optional<std::int64_t> count = read_count(read_segment(conn, 2, 1).get());
  read_segment(conn, 2, -1);
  return count;
}

}  // namespace

void count_rows(PGconn* conn, std::span<model::TableCount> tables, const StopSignal& stop) {
  if (tables.empty() || stop.stopped())
    return;
  const bool in_transaction = PQtransactionStatus(conn) == PQTRANS_INTRANS;
  if (PQenterPipelineMode(conn) != 1)
    return;
  for (std::size_t begin = 0; begin < tables.size() && !stop.stopped(); begin += kBatch) {
    const std::size_t end = std::min(tables.size(), begin + kBatch);
    std::size_t sent = begin;
    while (sent < end &&
           send_count(conn, count_sql(tables[sent].schema_name, tables[sent].name), in_transaction)) {
      ++sent;
    }
    for (std::size_t i = begin; i < sent; ++i)
      tables[i].row_count = read_count_results(conn, in_transaction);
    if (sent < end || PQstatus(conn) == CONNECTION_BAD)
      break;
  }
  PQexitPipelineMode(conn);
}

}  // namespace dbc::engines::postgres
