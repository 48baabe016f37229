#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"

namespace dbc::engines::sqlite {

struct DatabaseCloser {
  // close_v2 lets a connection outlive a statement that is still being finalized elsewhere.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The text for a failure with result `code`: the library's message for `db`, or, without a
// connection to ask, "Error code <code>: <description>".
Error error_from(sqlite3* db, int code);

// Opens `path` read-write, creating it when missing, with URI file names, for use by one thread
// at a time. A failure closes the half-open handle and carries the library's message.
Result<DatabasePtr> open_database(const std::string& path);

// Compiles `sql` as exactly one statement. Text after it that holds another statement fails
// with "Multiple statements provided"; a rest of white space, comments and semicolons is
// ignored. Text with no statement at all gives a null statement.
Result<StatementPtr> prepare_single(sqlite3* db, std::string_view sql);

// Typed reads of the current row, for rows whose shape we know. A value of another storage
// class fails with "Invalid column type <class> at index: <i>, name: <column>".
Result<std::string> read_text(sqlite3_stmt* statement, int index);
Result<std::optional<std::string>> read_optional_text(sqlite3_stmt* statement, int index);
Result<std::int64_t> read_integer(sqlite3_stmt* statement, int index);

}  // namespace dbc::engines::sqlite
