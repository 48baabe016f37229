#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>

namespace dbc::engines::postgres {

// "db error: <severity>: <message>", then "\nDETAIL: <detail>" and "\nHINT: <hint>" when the
// server sent them.
std::string server_error_text(std::string_view severity, std::string_view message, std::string_view detail,
                              std::string_view hint);

// The text of a failed connection attempt, from libpq's description of it: the server's
// refusal as a server error, a missing password as "invalid configuration: password missing",
// a timeout as "error connecting to server: connection timed out", any other cause as
// "error connecting to server: <cause>".
std::string connect_error_text(std::string_view libpq_message);

// The text of a failure that libpq itself reported on an open connection: "connection closed"
// when the server went away, otherwise "error communicating with the server: <cause>".
std::string client_error_text(std::string_view libpq_message);

// The text of a failed result (a server error from its fields, anything else via
// client_error_text), or of a failure that produced no result at all (`result` null).
std::string result_error_text(const PGresult* result, const PGconn* conn);

}  // namespace dbc::engines::postgres
