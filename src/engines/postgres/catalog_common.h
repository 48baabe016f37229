#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalog.h"
#include "model/result.h"

namespace dbc::engines::postgres {

// One row of the relation list.
struct ListedRelation {
  std::string schema;
  std::string name;
  bool is_view = false;
};

// The relations the current role may see, ordered by schema and name.
Result<std::vector<ListedRelation>> list_relations(PGconn* conn);

// A column as information_schema words it: not null when is_nullable is "NO" (any case).
model::ColumnInfo column_info(std::string_view name, std::string_view data_type, std::string_view is_nullable,
                              std::optional<std::string> default_value);

// Appends one index row: to the index of the same name when there is one, else as a new index.
void add_index_column(std::vector<model::IndexInfo>& indexes, std::string_view index_name, bool unique,
                      std::string_view column);

// "SELECT COUNT(*) FROM "schema"."name"" with both names quoted.
std::string count_sql(std::string_view schema, std::string_view name);

// Reads the one int8 value of a COUNT(*) result; nullopt when there is none.
std::optional<std::int64_t> read_count(const PGresult* result);

// Groups relations (in list order) into schemas, appending each to the schema of the same name.
model::CatalogSnapshot group_by_schema(const std::vector<ListedRelation>& listed,
                                       std::vector<model::RelationInfo> relations);

}  // namespace dbc::engines::postgres
