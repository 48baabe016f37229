// The set-based catalog form: one pg_catalog query per kind of structure over every relation,
// grouped here; counts are pipelined separately.

#include "engines/postgres/catalog.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "engines/postgres/catalog_common.h"
#include "engines/postgres/pg_query.h"
#include "engines/postgres/row_counts.h"

namespace dbc::engines::postgres {
namespace {

// Every query returns schema and relation name first and keeps to the relation kinds and schemas
// the relation list can contain; rows of relations it did not list are ignored.

// information_schema.columns' wording of data_type, is_nullable and column_default, and its rule
// that a column is shown to owners and to roles with some privilege on it. Rows come unordered
// (sorting 100,000 wide rows on the server spills to disk); columns are put in attnum order here.
constexpr const char* kColumnsSql =
    "SELECT n.nspname, c.relname, a.attnum, a.attname, "
    "CASE WHEN t.typtype = 'd' THEN "
    "(SELECT CASE WHEN bt.typelem <> 0 AND bt.typlen = -1 THEN 'ARRAY' "
    "WHEN nbt.nspname = 'pg_catalog' THEN format_type(t.typbasetype, NULL) ELSE 'USER-DEFINED' END "
    "FROM pg_catalog.pg_type bt JOIN pg_catalog.pg_namespace nbt ON nbt.oid = bt.typnamespace "
    "WHERE bt.oid = t.typbasetype) "
    "ELSE CASE WHEN t.typelem <> 0 AND t.typlen = -1 THEN 'ARRAY' "
    "WHEN nt.nspname = 'pg_catalog' THEN format_type(a.atttypid, NULL) ELSE 'USER-DEFINED' END END, "
    "CASE WHEN a.attnotnull OR (t.typtype = 'd' AND t.typnotnull) THEN 'NO' ELSE 'YES' END, "
    "CASE WHEN a.attgenerated = '' THEN pg_get_expr(ad.adbin, ad.adrelid) END "
    "FROM pg_catalog.pg_attribute a "
    "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
    "JOIN pg_catalog.pg_namespace nt ON nt.oid = t.typnamespace "
    "LEFT JOIN pg_catalog.pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum "
    "WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'v', 'f', 'p') AND n.nspname NOT IN "
    "('pg_catalog', 'information_schema') AND (pg_has_role(c.relowner, 'USAGE') OR "
    "has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES'))";

constexpr const char* kPrimaryKeySql =
    "SELECT n.nspname, c.relname, a.attname "
    "FROM pg_catalog.pg_constraint k "
    "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "CROSS JOIN LATERAL unnest(k.conkey) AS u(attnum) "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = u.attnum "
    "WHERE k.contype = 'p' AND c.relkind IN ('r', 'v', 'f', 'p') AND "
    "n.nspname NOT IN ('pg_catalog', 'information_schema')";

// One row per key column, local and referenced columns paired by position. Clones that the
// server keeps on the same table for each partition of a referenced partitioned table are left
// out: the constraint they belong to is listed already.
constexpr const char* kForeignKeySql =
    "SELECT n.nspname, c.relname, a.attname, rc.relname, ra.attname "
    "FROM pg_catalog.pg_constraint k "
    "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "CROSS JOIN LATERAL unnest(k.conkey, k.confkey) WITH ORDINALITY AS u(attnum, refnum, pos) "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = u.attnum "
    "JOIN pg_catalog.pg_class rc ON rc.oid = k.confrelid "
    "JOIN pg_catalog.pg_attribute ra ON ra.attrelid = k.confrelid AND ra.attnum = u.refnum "
    "WHERE k.contype = 'f' AND c.relkind IN ('r', 'v', 'f', 'p') AND n.nspname NOT IN ('pg_catalog', "
    "'information_schema') AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint p "
    "WHERE p.oid = k.conparentid AND p.conrelid = k.conrelid) "
    "ORDER BY c.oid, k.conname, u.pos";

// Key columns only (INCLUDE columns follow them in indkey); expression positions have no
// attribute and drop out.
constexpr const char* kIndexSql =
    "SELECT n.nspname, c.relname, i.relname, ix.indisunique, a.attname "
    "FROM pg_catalog.pg_index ix "
    "JOIN pg_catalog.pg_class c ON c.oid = ix.indrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_catalog.pg_class i ON i.oid = ix.indexrelid "
    "CROSS JOIN LATERAL unnest(ix.indkey::pg_catalog.int2[]) WITH ORDINALITY AS k(attnum, pos) "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = k.attnum "
    "WHERE k.pos <= ix.indnkeyatts AND c.relkind IN ('r', 'v', 'f', 'p') AND n.nspname NOT IN "
    "('pg_catalog', 'information_schema') ORDER BY c.oid, i.relname, k.pos";

// Finds the listed relation of a result row by its schema and name (columns 0 and 1).
class RelationIndex {
 public:
  explicit RelationIndex(const std::vector<ListedRelation>& listed) {
    for (std::size_t i = 0; i < listed.size(); ++i)
      positions_.emplace(key(listed[i].schema, listed[i].name), i);
  }
  std::optional<std::size_t> find(const PGresult* result, int row) const {
    auto found = positions_.find(key(cell(result, row, 0), cell(result, row, 1)));
    if (found == positions_.end())
      return std::nullopt;
    return found->second;
  }

 private:
  static std::string key(std::string_view schema, std::string_view name) {
    std::string k(schema);
    k += '\0';
    k += name;
    return k;
  }
  std::unordered_map<std::string, std::size_t> positions_;
};

using Relations = std::vector<model::RelationInfo>;

Status read_columns(PGconn* conn, const RelationIndex& index, Relations& relations) {
  Result<PgResult> rows = query_text(conn, kColumnsSql);
  if (!rows.ok())
    return std::move(rows).take_error();
  const PGresult* r = rows->get();
  std::vector<std::vector<std::pair<int, model::ColumnInfo>>> staged(relations.size());
  for (int i = 0; i < PQntuples(r); ++i) {
    std::optional<std::size_t> at = index.find(r, i);
    if (!at)
      continue;
    std::optional<std::string> default_value;
    if (!PQgetisnull(r, i, 6))
      default_value = std::string(cell(r, i, 6));
    staged[*at].emplace_back(
        std::atoi(PQgetvalue(r, i, 2)),
        column_info(cell(r, i, 3), cell(r, i, 4), cell(r, i, 5), std::move(default_value)));
  }
  for (std::size_t at = 0; at < staged.size(); ++at) {
    auto& columns = staged[at];
    std::sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [attnum, column] : columns)
      relations[at].structure.columns.push_back(std::move(column));
  }
  return {};
}

Status read_primary_keys(PGconn* conn, const RelationIndex& index, Relations& relations) {
  Result<PgResult> rows = query_text(conn, kPrimaryKeySql);
  if (!rows.ok())
    return std::move(rows).take_error();
  const PGresult* r = rows->get();
  for (int i = 0; i < PQntuples(r); ++i) {
    std::optional<std::size_t> at = index.find(r, i);
    if (!at)
      continue;
    for (model::ColumnInfo& column : relations[*at].structure.columns) {
      if (column.name == cell(r, i, 2))
        column.primary_key = true;
    }
  }
  return {};
}

Status read_foreign_keys(PGconn* conn, const RelationIndex& index, Relations& relations) {
  Result<PgResult> rows = query_text(conn, kForeignKeySql);
  if (!rows.ok())
    return std::move(rows).take_error();
  const PGresult* r = rows->get();
  for (int i = 0; i < PQntuples(r); ++i) {
    std::optional<std::size_t> at = index.find(r, i);
    if (!at)
      continue;
    relations[*at].structure.foreign_keys.push_back(
        {std::string(cell(r, i, 2)), std::string(cell(r, i, 3)), std::string(cell(r, i, 4))});
  }
  return {};
}

Status read_indexes(PGconn* conn, const RelationIndex& index, Relations& relations) {
  Result<PgResult> rows = query_text(conn, kIndexSql);
  if (!rows.ok())
    return std::move(rows).take_error();
  const PGresult* r = rows->get();
  for (int i = 0; i < PQntuples(r); ++i) {
    std::optional<std::size_t> at = index.find(r, i);
    if (!at)
      continue;
    add_index_column(relations[*at].structure.indexes, cell(r, i, 2), cell(r, i, 3) == "t", cell(r, i, 4));
  }
  return {};
}

}  // namespace

Result<model::CatalogSnapshot> load_structure(PGconn* conn) {
  Result<std::vector<ListedRelation>> listed = list_relations(conn);
  if (!listed.ok())
    return std::move(listed).take_error();
  Relations relations;
  relations.reserve(listed->size());
  for (const ListedRelation& entry : *listed)
    relations.push_back({entry.name, entry.is_view, std::nullopt, {}});
  const RelationIndex index(*listed);
  for (auto read : {read_columns, read_primary_keys, read_foreign_keys, read_indexes}) {
    Status status = read(conn, index, relations);
    if (!status.ok())
      return std::move(status).take_error();
  }
  return group_by_schema(*listed, std::move(relations));
}

Result<model::CatalogSnapshot> load_catalog(PGconn* conn) {
  Result<model::CatalogSnapshot> catalog = load_structure(conn);
  if (!catalog.ok())
    return catalog;
  std::vector<model::TableCount> tables = model::tables_to_count(*catalog);
  count_rows(conn, tables, StopSignal());
  model::apply_row_counts(*catalog, tables);
  return catalog;
}

}  // namespace dbc::engines::postgres
