#pragma once

#include <libpq-fe.h>

#include <string_view>

#include "engines/postgres/type_cache.h"
#include "model/result_set.h"

namespace dbc::engines::postgres {

// Runs one statement of user SQL without parameter values: prepared and described first (every
// preparation failure is prefixed "Only one SQL statement at a time is supported: ", except a
// lost connection, which reads as it does anywhere else: "connection closed" or "error
// communicating with the server: ..."), then
// either executed for its completion count or read row by row in binary format under
// ResultLimits. Rows past the limits are read and dropped unconverted, so memory stays bounded
// whatever the result size and the connection is ready for the next statement.
// With a sink, every row goes to it and none is kept.
model::QueryOutcome execute_statement(PGconn* conn, TypeCache& types, std::string_view sql,
                                      model::RowSink* sink = nullptr);

}  // namespace dbc::engines::postgres
