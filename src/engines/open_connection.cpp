/*
 * Opens a live connection for a spec. A sample spec always opens the SQLite sample; otherwise the
 * spec's engine kind picks the SQLite file, PostgreSQL or MySQL opener.
 */
#include "engines/engine.h"
#include "engines/mysql/mysql_engine.h"
#include "engines/postgres/postgres_engine.h"
#include "engines/sqlite/sqlite_engine.h"

namespace dbc::engines {

Result<std::unique_ptr<LiveConnection>> open_connection(const model::ConnectionSpec& spec) {
  if (spec.is_sample)
    return sqlite::open_sample();
  switch (spec.engine) {
    case model::EngineKind::Sqlite:
      return sqlite::open_file(spec.file_path);
    case model::EngineKind::Postgres:
      return postgres::open(spec);
    case model::EngineKind::Mysql:
      return mysql::open(spec);
  }
  // Reached only when the engine holds a value outside the listed kinds.
  return Error{"unknown engine"};
}

}  // namespace dbc::engines
