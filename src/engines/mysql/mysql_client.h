#pragma once

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/connection_spec.h"
#include "model/result.h"

namespace dbc::engines::mysql {

// What the client library is told when it logs in. Copied into cancel handles, so the password
// lives here in memory only; nothing ever prints a ConnectionSettings.
struct ConnectionSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  model::SecretText password;
  std::string database;
};

// Host "localhost" when the spec has none, port 3306 when it has 0; the rest as given (empty
// user, password and database are left unset at login).
ConnectionSettings connection_settings(const model::ConnectionSpec& spec);

// Wipes the library's own copy of the password, which it frees without wiping, then closes.
struct MysqlCloser {
  void operator()(MYSQL* mysql) const;
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

// Freeing a streamed result reads and discards the rows the server still sends.
struct ResultCloser {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultCloser>;

// How long each wait of a login may take: reaching the server, its greeting, its verdict on the
// credentials.
inline constexpr unsigned int kConnectTimeoutSeconds = 10;

// Logs in over plain TCP with a kConnectTimeoutSeconds connect timeout, multi-statement texts
// announced and LOCAL INFILE refused. With `io_timeout_seconds`, any read or write after the
// login that waits that long fails and loses the connection; with 0 they wait as long as the
// server takes. Fails with error_text.
Result<MysqlHandle> connect(const ConnectionSettings& settings, unsigned int io_timeout_seconds = 0);

// An error in the user-visible forms: "MySqlError { ERROR <code> (<state>): <message> }" for the
// server's errors, "IoError { <message> }" for network failures (the connect timeout included),
// "CodecError { ... }" for malformed packets and "DriverError { ... }" for the client's other errors.
std::string format_error(unsigned int code, std::string_view sqlstate, std::string_view message);

// The connection's last error, formatted as above.
std::string error_text(MYSQL* mysql);

// True for errors the client library raised itself rather than received from the server.
bool is_client_error(unsigned int code);

// Column `index` of a fetched row, absent for SQL NULL.
std::optional<std::string> row_text(MYSQL_ROW row, const unsigned long* lengths, unsigned int index);

// Reads and discards every result the server still holds for the last text sent, so the next
// statement can be sent. Fails with the error of a later statement (the server runs none after
// it).
Status read_pending_results(MYSQL* mysql);

// read_pending_results for texts whose later errors do not matter.
inline void discard_pending_results(MYSQL* mysql) {
  static_cast<void>(read_pending_results(mysql));
}

// Runs `sql` as a plain text query and calls `on_row(row, lengths)` for each row of its first
// result, streaming. Any further results are discarded. Fails with error_text.
template <class OnRow>
Status for_each_row(MYSQL* mysql, std::string_view sql, OnRow&& on_row) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0)
    return Error{error_text(mysql)};
  Status status;
  if (mysql_field_count(mysql) > 0) {
    ResultHandle result(mysql_use_result(mysql));
    if (!result)
      return Error{error_text(mysql)};
    while (MYSQL_ROW row = mysql_fetch_row(result.get()))
      on_row(row, mysql_fetch_lengths(result.get()));
    // The query itself succeeded and cleared the error state, so a number here is the fetch's.
    if (mysql_errno(mysql) != 0)
      status = Error{error_text(mysql)};
  }
  discard_pending_results(mysql);
  return status;
}

}  // namespace dbc::engines::mysql
