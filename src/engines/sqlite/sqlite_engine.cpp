#include "engines/sqlite/sqlite_engine.h"

#include <string>
#include <utility>

#include "engines/sqlite/sample_database.h"
#include "engines/sqlite/sqlite_connection.h"
#include "engines/sqlite/sqlite_handle.h"

namespace dbc::engines::sqlite {
namespace {

Status run_script(sqlite3* db, std::string_view script) {
  // sqlite3_exec needs a terminated string; the scripts are views over literals, which are.
  std::string text(script);
  int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    return error_from(db, rc);
  return {};
}

// Opening reads nothing, so a file that is not a database would connect and show an empty
// catalog. Reading the schema cookie touches the header (read only: no lock kept, no journal)
// and lets the library say so. Any other failure here (a database locked by a writer) is left
// to the first statement, as before.
Status check_is_database(sqlite3* db) {
  int rc = sqlite3_exec(db, "PRAGMA main.schema_version", nullptr, nullptr, nullptr);
  if (rc == SQLITE_NOTADB)
    return error_from(db, rc);
  return {};
}

}  // namespace

Result<std::unique_ptr<LiveConnection>> open_sample() {
  Result<DatabasePtr> opened = open_database(":memory:");
  if (!opened.ok())
    return std::move(opened).take_error();
  DatabasePtr db = std::move(opened).value();
  for (std::string_view script : {kSampleSchemaScript, kSampleDataScript}) {
    Status status = run_script(db.get(), script);
    if (!status.ok())
      return std::move(status).take_error();
  }
  return std::unique_ptr<LiveConnection>(std::make_unique<SqliteConnection>(std::move(db)));
}

Result<std::unique_ptr<LiveConnection>> open_file(const std::string& file_path) {
  if (file_path.empty())
    return Error{"SQLite connection has no file path"};
  Result<DatabasePtr> opened = open_database(file_path);
  if (!opened.ok())
    return std::move(opened).take_error();
  Status database = check_is_database(opened->get());
  if (!database.ok())
    return std::move(database).take_error();
  return std::unique_ptr<LiveConnection>(std::make_unique<SqliteConnection>(std::move(opened).value()));
}

}  // namespace dbc::engines::sqlite
