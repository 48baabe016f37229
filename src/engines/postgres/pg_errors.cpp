/*
 * Turns libpq's failure reports into the program's error texts. connect_error_text handles a
 * failed connection: it takes the last attempt from libpq's message, sorts its cause into a few
 * fixed texts, and parses a server refusal that libpq printed as "SEVERITY:  text" lines into the
 * form server_error_text builds. result_error_text handles failures on an open connection: it
 * prefers the structured fields of a server error and otherwise passes the result's or the
 * connection's message to client_error_text.
 */
#include "engines/postgres/pg_errors.h"

#include <vector>

#include "model/text.h"

namespace dbc::engines::postgres {
namespace {

// Splits on '\n' and drops the separators. A trailing newline adds no empty last line, so "a\nb\n"
// gives "a" and "b", and empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// With no newline, find returns npos and substr keeps the whole text.
std::string_view first_line(std::string_view text) {
  return model::trim_whitespace(text.substr(0, text.find('\n')));
}

// libpq writes a server message as "SEVERITY:  text" (two spaces), one field per line.
bool split_field(std::string_view line, std::string_view& label, std::string_view& value) {
  // Only an all-capital label before ":  " counts. "FATAL:  password authentication failed" splits
  // into FATAL and its message; a line such as "connection to server ... failed: ..." does not
  // split.
  const std::size_t colon = line.find(":  ");
  if (colon == std::string_view::npos || colon == 0)
    return false;
  for (char c : line.substr(0, colon)) {
    if (!(c >= 'A' && c <= 'Z'))
      return false;
  }
  label = line.substr(0, colon);
  value = line.substr(colon + 3);
  return true;
}

// A server error as libpq printed it during the startup exchange, or nullopt-like empty text
// when `cause` is not one.
std::string printed_server_error(std::string_view cause) {
  const std::vector<std::string_view> lines = split_lines(cause);
  std::string_view severity;
  std::string_view message;
  // An empty result means the first line is not a "LABEL:  text" field, so the cause is not a
  // printed server error.
  if (lines.empty() || !split_field(lines[0], severity, message))
    return {};
  std::string_view detail;
  std::string_view hint;
  // Lines that are not fields, or whose label is neither DETAIL nor HINT, are skipped. When DETAIL
  // or HINT repeats, the last one wins.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view label;
    std::string_view value;
    if (!split_field(lines[i], label, value))
      continue;
    if (label == "DETAIL")
      detail = value;
    if (label == "HINT")
      hint = value;
  }
  return server_error_text(severity, model::trim_whitespace(message), model::trim_whitespace(detail),
                           model::trim_whitespace(hint));
}

// Substring tests on libpq's wording for a lost or missing connection; a match anywhere in the
// message counts.
bool says_connection_closed(std::string_view message) {
  return message.find("server closed the connection unexpectedly") != std::string_view::npos ||
         message.find("no connection to the server") != std::string_view::npos ||
         message.find("connection not open") != std::string_view::npos ||
         message.find("EOF detected") != std::string_view::npos;
}

std::string_view field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  // PQresultErrorField gives null for an absent field. It becomes empty text, so callers test with
  // empty().
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::string server_error_text(std::string_view severity, std::string_view message, std::string_view detail,
                              std::string_view hint) {
  std::string text = "db error: ";
  text.append(severity).append(": ").append(message);
  if (!detail.empty())
    text.append("\nDETAIL: ").append(detail);
  if (!hint.empty())
    text.append("\nHINT: ").append(hint);
  return text;
}

std::string connect_error_text(std::string_view libpq_message) {
  // With several addresses libpq reports every attempt; the last one is what finally failed.
  std::string_view attempt = libpq_message;
  const std::size_t last = attempt.rfind("connection to server ");
  if (last != std::string_view::npos)
    attempt.remove_prefix(last);
  std::string_view cause = attempt;
  // 8 is the length of "failed: ". When the message has no "connection to server " part, the whole
  // message stays the cause. Example: "connection to server on socket ... failed: FATAL:  database
  // \"x\" does not exist" leaves "FATAL:  database ...", which printed_server_error turns into "db
  // error: FATAL: database ...".
  const std::size_t failed = attempt.find("failed: ");
  if (last != std::string_view::npos && failed != std::string_view::npos) {
    cause = attempt.substr(failed + 8);
  }
  cause = model::trim_whitespace(cause);
  // The fixed causes are tested before the server-error parse; any remaining cause keeps only its
  // first line.
  if (cause.starts_with("fe_sendauth: no password supplied"))
    return "invalid configuration: password missing";
  if (cause.starts_with("timeout expired"))
    return "error connecting to server: connection timed out";
  if (says_connection_closed(cause))
    return "connection closed";
  std::string server = printed_server_error(cause);
  if (!server.empty())
    return server;
  return "error connecting to server: " + std::string(first_line(cause));
}

std::string client_error_text(std::string_view libpq_message) {
  // Tested on the whole message, before only its first line is kept.
  if (says_connection_closed(libpq_message))
    return "connection closed";
  std::string_view cause = first_line(libpq_message);
  // Strips at most one of these prefixes and leaves the system's own reason.
  for (std::string_view prefix :
       {"could not send data to server: ", "could not receive data from server: "}) {
    if (cause.starts_with(prefix))
      cause.remove_prefix(prefix.size());
  }
  return "error communicating with the server: " + std::string(cause);
}

std::string result_error_text(const PGresult* result, const PGconn* conn) {
  // A SQLSTATE marks the fields as sent by the server. The localized severity is used when
  // present, and the non-localized one when it is not.
  if (result != nullptr && !field(result, PG_DIAG_SQLSTATE).empty()) {
    std::string_view severity = field(result, PG_DIAG_SEVERITY);
    if (severity.empty())
      severity = field(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    return server_error_text(severity, field(result, PG_DIAG_MESSAGE_PRIMARY),
                             field(result, PG_DIAG_MESSAGE_DETAIL), field(result, PG_DIAG_MESSAGE_HINT));
  }
  // A result with no SQLSTATE but with its own message carries a libpq-side failure. With neither,
  // or with no result at all, the connection's last message is used.
  if (result != nullptr && *PQresultErrorMessage(result) != '\0') {
    return client_error_text(PQresultErrorMessage(result));
  }
  return client_error_text(PQerrorMessage(conn));
}

}  // namespace dbc::engines::postgres
