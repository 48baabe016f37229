#pragma once

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/engine.h"
#include "model/catalog.h"
#include "model/result.h"

namespace dbc::engines::mysql {

// Loads the tables and views of the connection's current database with their columns, foreign
// keys, indexes and row counts. Each kind of record is read for all relations in one query and
// the COUNT(*) statements go many to a round trip, so the load costs a handful of round trips
// whatever the number of tables, and gives exactly what one query per relation would give.
// A failing query or a lost connection fails the whole load; a refused count only leaves that
// table's row_count absent.
Result<model::CatalogSnapshot> load_catalog(MYSQL* mysql);

// The same in two steps: the structure with every row count absent, then the counts of the given
// tables (in the connection's current database), many statements to a round trip, `stop` checked
// between round trips. Counting fails only when the connection is lost.
Result<model::CatalogSnapshot> load_structure(MYSQL* mysql);
Status count_rows(MYSQL* mysql, std::span<model::TableCount> tables, const StopSignal& stop);

// The pieces below are shared with the per-relation form the tests and benchmarks compare with.

// DATABASE(), or "mysql" when the connection has no default database.
Result<std::string> current_schema_name(MYSQL* mysql);

// The relations of the current database in name order, with only `name` and `is_view` filled.
Result<std::vector<model::RelationInfo>> list_relations(MYSQL* mysql);

// One row of information_schema.columns as a ColumnInfo; the flags compare without ASCII case.
model::ColumnInfo column_info(std::string name, std::string column_type, std::string_view is_nullable,
                              std::string_view column_key, std::optional<std::string> column_default);

// Adds one row of information_schema.statistics (rows in index name and key order): the row joins
// the index of the same name or starts a new one. A key part without a column name (an
// expression) still names its index but adds no column.
void add_index_row(std::vector<model::IndexInfo>& indexes, std::string index_name,
                   std::string_view non_unique, std::optional<std::string> column_name);

// "SELECT COUNT(*) FROM `database`.`name`", both quoted. Qualified, so a count runs in the
// catalog's database whatever database the counting connection has in use.
std::string count_statement(std::string_view database, std::string_view relation_name);

}  // namespace dbc::engines::mysql
