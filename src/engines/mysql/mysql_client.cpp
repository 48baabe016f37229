/*
 * Wraps the MySQL C client: it turns a connection spec into settings with defaults, opens
 * connections with fixed options, formats error codes into labelled texts and reads row values and
 * leftover results. connect initializes the library once per process before creating any handle.
 * MysqlCloser wipes the handle's stored password before closing it. format_error and error_text
 * produce the "MySqlError", "IoError", "CodecError" and "DriverError" texts that the catalog code
 * returns.
 */
#include "engines/mysql/mysql_client.h"

#include <errmsg.h>
#include <string.h>

#include <mutex>

namespace dbc::engines::mysql {
namespace {

constexpr std::string_view kDefaultHost = "localhost";
constexpr std::uint16_t kDefaultPort = 3306;

enum class ClientErrorKind { Io, Codec, Driver };

// Sorts client-side codes into network failures (Io), packet or protocol problems (Codec) and
// everything else (Driver); format_error uses the kind as the label.
ClientErrorKind classify_client_error(unsigned int code) {
  switch (code) {
    case CR_SOCKET_CREATE_ERROR:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SSL_CONNECTION_ERROR:
    case CR_SERVER_LOST_EXTENDED:
    case CR_BIND_ADDR_FAILED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
      return ClientErrorKind::Io;
    case CR_VERSION_ERROR:
    case CR_SERVER_HANDSHAKE_ERR:
    case CR_NET_PACKET_TOO_LARGE:
    case CR_MALFORMED_PACKET:
    case CR_ERR_NET_UNCOMPRESS:
      return ClientErrorKind::Codec;
    default:
      return ClientErrorKind::Driver;
  }
}

// Null for an empty text, which the library then leaves unset at login.
template <class Text>
const char* optional_text(const Text& text) {
  // The pointer points into `text`, so `text` must outlive its use.
  return text.empty() ? nullptr : text.c_str();
}

}  // namespace

void MysqlCloser::operator()(MYSQL* mysql) const {
  // explicit_bzero overwrites the password bytes in a way the compiler may not drop, before
  // mysql_close frees them.
  if (mysql->passwd != nullptr)
    explicit_bzero(mysql->passwd, strlen(mysql->passwd));
  mysql_close(mysql);
}

ConnectionSettings connection_settings(const model::ConnectionSpec& spec) {
  // An empty host becomes "localhost", and port 0 becomes 3306.
  return ConnectionSettings{
      .host = spec.host.empty() ? std::string(kDefaultHost) : spec.host,
      .port = spec.port == 0 ? kDefaultPort : spec.port,
      .user = spec.user,
      .password = spec.password,
      .database = spec.database,
  };
}

bool is_client_error(unsigned int code) {
  // Codes inside the client library's two ranges are client errors; any other nonzero code came
  // from the server.
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= CER_MIN_ERROR && code <= CER_MAX_ERROR);
}

std::string format_error(unsigned int code, std::string_view sqlstate, std::string_view message) {
  std::string text(message);
  // Code 0 has no class; if the message is also empty, the text becomes "DriverError { unknown
  // error }".
  if (code == 0)
    return "DriverError { " + (text.empty() ? std::string("unknown error") : text) + " }";
  if (!is_client_error(code)) {
    // For example, code 1146 with SQLSTATE 42S02 gives "MySqlError { ERROR 1146 (42S02): <message>
    // }".
    return "MySqlError { ERROR " + std::to_string(code) + " (" + std::string(sqlstate) + "): " + text + " }";
  }
  switch (classify_client_error(code)) {
    case ClientErrorKind::Io:
      return "IoError { " + text + " }";
    case ClientErrorKind::Codec:
      return "CodecError { " + text + " }";
    case ClientErrorKind::Driver:
      break;
  }
  return "DriverError { " + text + " }";
}

std::string error_text(MYSQL* mysql) {
  return format_error(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
}

Result<MysqlHandle> connect(const ConnectionSettings& settings, unsigned int io_timeout_seconds) {
  // The library's global state must be set up once before any thread makes a connection.
  static std::once_flag library_ready;
  // call_once makes concurrent first connects wait until initialization has finished.
  std::call_once(library_ready, [] { mysql_library_init(0, nullptr, nullptr); });

  MysqlHandle mysql(mysql_init(nullptr));
  if (!mysql)
    return Error{"DriverError { out of memory }"};
  // The connect timeout always applies; read and write timeouts are set only for a nonzero
  // io_timeout_seconds, and 0 leaves the library's defaults.
  unsigned int timeout = kConnectTimeoutSeconds;
  unsigned int protocol = MYSQL_PROTOCOL_TCP;  // "localhost" would otherwise mean the Unix socket
  unsigned int local_infile = 0;  // a server could otherwise ask for any file of ours in any reply
  mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(mysql.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(mysql.get(), MYSQL_OPT_LOCAL_INFILE, &local_infile);
  if (io_timeout_seconds > 0) {
    mysql_options(mysql.get(), MYSQL_OPT_READ_TIMEOUT, &io_timeout_seconds);
    mysql_options(mysql.get(), MYSQL_OPT_WRITE_TIMEOUT, &io_timeout_seconds);
  }
  // CLIENT_MULTI_STATEMENTS lets one query text carry several ';'-separated statements, which the
  // batched COUNT(*) texts of the catalog rely on.
  if (!mysql_real_connect(mysql.get(), settings.host.c_str(), optional_text(settings.user),
                          optional_text(settings.password), optional_text(settings.database), settings.port,
                          nullptr, CLIENT_MULTI_STATEMENTS)) {
    // The error text is read while the handle still exists; the handle is closed on return.
    return Error{error_text(mysql.get())};
  }
  return mysql;
}

std::optional<std::string> row_text(MYSQL_ROW row, const unsigned long* lengths, unsigned int index) {
  // SQL NULL gives nullopt. The explicit length keeps embedded zero bytes.
  if (row[index] == nullptr)
    return std::nullopt;
  return std::string(row[index], lengths[index]);
}

Status read_pending_results(MYSQL* mysql) {
  int next = 0;
  // mysql_next_result returns 0 while another result follows, -1 when none remains and a positive
  // value on error. Each result is freed at once, which leaves the connection ready for its next
  // command.
  while ((next = mysql_next_result(mysql)) == 0) {
    ResultHandle result(mysql_use_result(mysql));
  }
  // A positive value means a later statement of the text failed; its error is reported after the
  // results before it were read.
  if (next > 0)
    return Error{error_text(mysql)};
  return {};
}

}  // namespace dbc::engines::mysql
