#pragma once

#include <sqlite3.h>

#include <span>

#include "engines/engine.h"
#include "model/catalog.h"
#include "model/result.h"

namespace dbc::engines::sqlite {

// Reads the schema "main" of `db` through the table_info, foreign_key_list, index_list and
// index_info PRAGMAs, qualified by schema so TEMP objects of the same names never stand in:
// views first, then tables, each by name; indexes behind PRIMARY KEY and UNIQUE constraints are
// left out. Row counts are left absent (see count_rows). A view whose columns cannot be read (its
// query no longer compiles) is listed without columns; any other failing PRAGMA fails the whole
// load. All reads happen in one read savepoint, which leaves an open user
// transaction and the change count as they were. Runs on the connection's thread.
//
// Two things the PRAGMAs report as NULL are filled in: an index key part on an expression is
// left out of the index's columns, and a foreign key that names only its table refers to that
// table's primary-key column at the same position (empty when the table has no primary key).
Result<model::CatalogSnapshot> load_structure(sqlite3* db);

// Holds one read transaction for a whole load: every statement sees the same schema, and the file
// is locked and its cache validated once rather than once per statement. A savepoint nests inside
// a transaction the user has open and leaves that transaction as it was; it changes neither data
// nor the change count.
class ReadScope {
 public:
  explicit ReadScope(sqlite3* db);
  ~ReadScope();
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  sqlite3* db_;
  bool open_;
};

// Counts each table's rows; a table whose rows cannot be counted just has no count. `stop` is
// checked between tables. Run it inside a ReadScope, for one snapshot.
void count_rows(sqlite3* db, std::span<model::TableCount> tables, const StopSignal& stop);

}  // namespace dbc::engines::sqlite
