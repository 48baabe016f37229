#pragma once

#include <libpq-fe.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "engines/postgres/pg_handles.h"
#include "model/result.h"

namespace dbc::engines::postgres {

// Runs one statement with text parameters and text results and returns its rows, or the error
// text. For the engine's own catalog and type queries, never for user SQL.
Result<PgResult> query_text(PGconn* conn, const char* sql,
                            std::initializer_list<std::string_view> params = {});

// The value of a text-format result cell; empty for NULL.
inline std::string_view cell(const PGresult* result, int row, int column) {
  return {PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column))};
}

// Reads and frees every result still pending on the connection, ending COPY exchanges that a
// statement may have started, so the connection is ready for the next statement. Fails with the
// first error among them: rows read and dropped past the result limits can still end in one.
Status discard_pending_results(PGconn* conn);

}  // namespace dbc::engines::postgres
