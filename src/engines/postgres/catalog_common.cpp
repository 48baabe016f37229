/*
 * Shared helpers for the PostgreSQL catalog loaders: listing the relations the role can see,
 * building column and index records from query rows, building and reading per-table COUNT(*)
 * queries, and grouping finished relations into schemas. list_relations fixes the order of
 * relations. group_by_schema needs its relations vector to line up index by index with that list.
 * read_count gives nullopt instead of an error, so a count that fails or cannot be parsed leaves
 * only that relation's row count absent.
 */
#include "engines/postgres/catalog_common.h"

#include <charconv>
#include <unordered_map>

#include "engines/postgres/pg_query.h"
#include "model/text.h"

namespace dbc::engines::postgres {
namespace {

// The ORDER BY fixes the order of schemas and of relations within each, and group_by_schema keeps
// that order as it finds it.
constexpr const char* kRelationListSql =
    "SELECT table_schema, table_name, table_type FROM information_schema.tables WHERE table_schema NOT IN "
    "('pg_catalog', 'information_schema') ORDER BY table_schema, table_name";

// Folds only A–Z, so any other byte, including every non-ASCII byte, must match exactly; strings
// of different lengths fail at once.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

}  // namespace

Result<std::vector<ListedRelation>> list_relations(PGconn* conn) {
  Result<PgResult> rows = query_text(conn, kRelationListSql);
  if (!rows.ok())
    return std::move(rows).take_error();
  std::vector<ListedRelation> listed;
  const PGresult* r = rows->get();
  listed.reserve(static_cast<std::size_t>(PQntuples(r)));
  for (int i = 0; i < PQntuples(r); ++i) {
    // table_type is compared with "VIEW" in any case; every other type, such as "BASE TABLE",
    // counts as a table.
    listed.push_back({std::string(cell(r, i, 0)), std::string(cell(r, i, 1)),
                      equals_ignoring_ascii_case(cell(r, i, 2), "VIEW")});
  }
  return listed;
}

model::ColumnInfo column_info(std::string_view name, std::string_view data_type, std::string_view is_nullable,
                              std::optional<std::string> default_value) {
  model::ColumnInfo column;
  column.name = std::string(name);
  column.data_type = std::string(data_type);
  column.default_value = std::move(default_value);
  column.not_null = equals_ignoring_ascii_case(is_nullable, "NO");
  column.type_class = model::classify(data_type);
  return column;
}

void add_index_column(std::vector<model::IndexInfo>& indexes, std::string_view index_name, bool unique,
                      std::string_view column) {
  // Linear search by name, and columns are appended in call order, so rows must arrive in key
  // order. The unique flag comes from the first row of a name. For example, rows (idx_a, a) then
  // (idx_a, b) give idx_a the columns [a, b].
  for (model::IndexInfo& index : indexes) {
    if (index.name == index_name) {
      index.columns.emplace_back(column);
      return;
    }
  }
  indexes.push_back({std::string(index_name), {std::string(column)}, unique});
}

std::string count_sql(std::string_view schema, std::string_view name) {
  return "SELECT COUNT(*) FROM " + model::quote_identifier(schema, '"') + "." +
         model::quote_identifier(name, '"');
}

std::optional<std::int64_t> read_count(const PGresult* result) {
  // Each of these cases gives nullopt rather than an error: a null result, a failed status, a row
  // count other than one, no column, or a NULL cell.
  if (result == nullptr || PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1 ||
      PQnfields(result) < 1 || PQgetisnull(result, 0, 0)) {
    return std::nullopt;
  }
  std::string_view text = cell(result, 0, 0);
  std::int64_t count = 0;
  // The whole cell must be consumed. "12x", an empty cell or a value beyond int64 all give
  // nullopt.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return count;
}

model::CatalogSnapshot group_by_schema(const std::vector<ListedRelation>& listed,
                                       std::vector<model::RelationInfo> relations) {
  model::CatalogSnapshot snapshot;
  // The keys are views into `listed`, which outlives this map.
  std::unordered_map<std::string_view, std::size_t> schema_index;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // A new slot is recorded only for a schema's first appearance. For example, schemas a, a, b
    // map a to 0 and b to 1.
    auto [it, added] = schema_index.try_emplace(listed[i].schema, snapshot.schemas.size());
    if (added)
      snapshot.schemas.push_back({listed[i].schema, {}});
    // relations[i] must describe listed[i], and relations must have at least as many entries as
    // listed.
    snapshot.schemas[it->second].relations.push_back(std::move(relations[i]));
  }
  return snapshot;
}

}  // namespace dbc::engines::postgres
