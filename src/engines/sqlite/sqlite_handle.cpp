/*
 * Wraps the SQLite calls the engine needs: opening a database, compiling exactly one statement,
 * turning result codes into error text, and reading typed values from rows of known shape.
 * open_database and prepare_single wrap each raw handle in its owning pointer as soon as the
 * library returns it, so a failed open or compile still closes or finalizes it. The three typed
 * readers check the storage class first and share invalid_column_type, which names the class that
 * was actually found.
 */
#include "engines/sqlite/sqlite_handle.h"

#include <climits>

namespace dbc::engines::sqlite {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// For a NULL in column 2 named dflt, this gives "Invalid column type Null at index: 2, name:
// dflt".
Error invalid_column_type(sqlite3_stmt* statement, int index) {
  const char* name = sqlite3_column_name(statement, index);
  std::string message = "Invalid column type ";
  message += storage_class_name(sqlite3_column_type(statement, index));
  message += " at index: " + std::to_string(index) + ", name: " + (name != nullptr ? name : "");
  return Error{std::move(message)};
}

std::string column_text(sqlite3_stmt* statement, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  // The length is taken after the text call, so it counts the bytes of the text just returned.
  return std::string(text != nullptr ? text : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

}  // namespace

// The library's message for `db` is preferred. When it is empty, the connection's extended code
// replaces `code`; without a connection, `code` is used as given. For example, error_from(nullptr,
// SQLITE_TOOBIG) gives "Error code 18: " followed by the library's description of that code.
Error error_from(sqlite3* db, int code) {
  if (db != nullptr) {
    const char* message = sqlite3_errmsg(db);
    if (message != nullptr && *message != '\0')
      return Error{message};
    code = sqlite3_extended_errcode(db);
  }
  return Error{"Error code " + std::to_string(code) + ": " + sqlite3_errstr(code)};
}

Result<DatabasePtr> open_database(const std::string& path) {
  // A NUL inside the path would silently open a different, shorter path.
  if (path.find('\0') != std::string::npos)
    return error_from(nullptr, SQLITE_CANTOPEN);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  // The handle is owned before rc is checked because a failed open can still return one;
  // error_from reads its message before `db` closes it on return.
  DatabasePtr db(raw);
  if (rc != SQLITE_OK)
    return error_from(raw, rc);
  return db;
}

Result<StatementPtr> prepare_single(sqlite3* db, std::string_view sql) {
  // sqlite3_prepare_v2 takes the length as an int, so longer text is refused before compiling.
  if (sql.size() > static_cast<std::size_t>(INT_MAX))
    return error_from(nullptr, SQLITE_TOOBIG);
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  StatementPtr statement(raw);
  if (rc != SQLITE_OK)
    return error_from(db, rc);

  // `tail` points just past the first statement inside `sql`; `rest` is whatever text follows it.
  std::string_view rest = tail != nullptr ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : "";
  if (rest.empty())
    return statement;
  sqlite3_stmt* raw_next = nullptr;
  // The rest is compiled only to see whether another statement follows; a compile error there
  // fails the whole call, and `next` finalizes whatever was compiled.
  rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &raw_next, nullptr);
  StatementPtr next(raw_next);
  if (rc != SQLITE_OK)
    return error_from(db, rc);
  if (next != nullptr)
    return Error{"Multiple statements provided"};
  return statement;
}

Result<std::string> read_text(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_TEXT)
    return invalid_column_type(statement, index);
  return column_text(statement, index);
}

Result<std::optional<std::string>> read_optional_text(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    // SQL NULL becomes an absent string rather than an error.
    case SQLITE_NULL:
      return std::optional<std::string>();
    case SQLITE_TEXT:
      return std::optional<std::string>(column_text(statement, index));
    default:
      return invalid_column_type(statement, index);
  }
}

Result<std::int64_t> read_integer(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_INTEGER)
    return invalid_column_type(statement, index);
  return static_cast<std::int64_t>(sqlite3_column_int64(statement, index));
}

}  // namespace dbc::engines::sqlite
