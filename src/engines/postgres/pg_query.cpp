/*
 * Runs libpq statements for the engine's own use. query_text sends one parameterized query and
 * returns its result in an owning handle. discard_pending_results drains whatever a statement left
 * behind, so the connection can take the next statement.
 */
#include "engines/postgres/pg_query.h"

#include <vector>

#include "engines/postgres/pg_errors.h"

namespace dbc::engines::postgres {

Result<PgResult> query_text(PGconn* conn, const char* sql, std::initializer_list<std::string_view> params) {
  // Copies the parameters into strings so each has the NUL that c_str needs; a string_view need
  // not end in one.
  std::vector<std::string> owned(params.begin(), params.end());
  std::vector<const char*> values;
  for (const std::string& p : owned)
    values.push_back(p.c_str());
  PgResult result(
      PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  // Only PGRES_TUPLES_OK is success, so a statement that returns no rows also comes back as an
  // error.
  if (result == nullptr || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    return Error{result_error_text(result.get(), conn)};
  }
  return result;
}

Status discard_pending_results(PGconn* conn) {
  Status first = {};
  // Each result is freed by its handle at the end of the iteration. Only the first fatal or
  // bad-response error is kept; later ones are dropped.
  while (PGresult* raw = PQgetResult(conn)) {
    PgResult result(raw);
    switch (PQresultStatus(raw)) {
      case PGRES_COPY_IN:
        // Ends the COPY FROM with this text as its failure message.
        PQputCopyEnd(conn, "COPY FROM STDIN is not supported");
        break;
      case PGRES_COPY_OUT: {
        char* buffer = nullptr;
        // A blocking read of each copy row; every buffer is freed, and the loop ends when no row
        // is returned.
        while (PQgetCopyData(conn, &buffer, 0) > 0)
          PQfreemem(buffer);
        break;
      }
      case PGRES_COPY_BOTH:
        return first;  // only replication connections get here; the connection cannot be used further
      case PGRES_FATAL_ERROR:
      case PGRES_BAD_RESPONSE:
        if (first.ok())
          first = Error{result_error_text(raw, conn)};
        break;
      default:
        break;
    }
    // Stops draining once the connection has broken.
    if (PQstatus(conn) == CONNECTION_BAD)
      return first;
  }
  return first;
}

}  // namespace dbc::engines::postgres
