// The per-relation catalog form: every query is sent and answered before the next one.

#include <set>

#include "engines/postgres/catalog.h"
#include "engines/postgres/catalog_common.h"
#include "engines/postgres/pg_query.h"

namespace dbc::engines::postgres {
namespace {

// Constraint rows and key-usage rows are matched on both constraint name and schema, because
// constraint names are unique only within a schema. $1 is the schema and $2 the table.
constexpr const char* kPrimaryKeySql =
    "SELECT kcu.column_name FROM information_schema.table_constraints tc JOIN "
    "information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name AND "
    "tc.constraint_schema = kcu.constraint_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
    "tc.table_schema = $1 AND tc.table_name = $2";

// ordinal_position keeps columns in table order. column_default is NULL where a column has no
// default.
constexpr const char* kColumnsSql =
    "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns WHERE "
    "table_schema = $1 AND table_name = $2 ORDER BY ordinal_position";

// Each row gives the local column, then the referenced table and column. The referenced schema is
// not read.
constexpr const char* kForeignKeySql =
    "SELECT kcu.column_name, ccu.table_name, ccu.column_name FROM information_schema.table_constraints tc "
    "JOIN information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name AND "
    "tc.constraint_schema = kcu.constraint_schema JOIN information_schema.constraint_column_usage ccu ON "
    "ccu.constraint_name = tc.constraint_name AND ccu.constraint_schema = tc.constraint_schema WHERE "
    "tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = $1 AND tc.table_name = $2";

// Read from pg_catalog. ORDER BY array_position keeps each index's columns in key order, which
// add_index_column depends on. Expression entries in indkey are 0, which matches no attribute, so
// they produce no row.
constexpr const char* kIndexSql =
    "SELECT i.relname, ix.indisunique, a.attname FROM pg_class t JOIN pg_namespace n ON n.oid = "
    "t.relnamespace JOIN pg_index ix ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = ix.indexrelid JOIN "
    "pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) WHERE n.nspname = $1 AND t.relname = "
    "$2 ORDER BY i.relname, array_position(ix.indkey, a.attnum)";

// Makes four round trips in a fixed order. Primary-key names come first so that each column can be
// flagged as it is built. The first failing query returns its error, and everything read so far is
// dropped.
Result<model::TableStructure> load_structure(PGconn* conn, const ListedRelation& relation) {
  const std::initializer_list<std::string_view> key = {relation.schema, relation.name};
  Result<PgResult> pk = query_text(conn, kPrimaryKeySql, key);
  if (!pk.ok())
    return std::move(pk).take_error();
  // A set, so a name listed twice is held once.
  std::set<std::string, std::less<>> pk_names;
  for (int i = 0; i < PQntuples(pk->get()); ++i)
    pk_names.emplace(cell(pk->get(), i, 0));

  Result<PgResult> columns = query_text(conn, kColumnsSql, key);
  if (!columns.ok())
    return std::move(columns).take_error();
  model::TableStructure structure;
  const PGresult* c = columns->get();
  for (int i = 0; i < PQntuples(c); ++i) {
    std::optional<std::string> default_value;
    // A NULL default stays nullopt, which is distinct from an empty default text.
    if (!PQgetisnull(c, i, 3))
      default_value = std::string(cell(c, i, 3));
    structure.columns.push_back(
        column_info(cell(c, i, 0), cell(c, i, 1), cell(c, i, 2), std::move(default_value)));
    // The flag is set by name against the primary-key names read above.
    structure.columns.back().primary_key = pk_names.contains(structure.columns.back().name);
  }

  Result<PgResult> fks = query_text(conn, kForeignKeySql, key);
  if (!fks.ok())
    return std::move(fks).take_error();
  for (int i = 0; i < PQntuples(fks->get()); ++i) {
    structure.foreign_keys.push_back({std::string(cell(fks->get(), i, 0)),
                                      std::string(cell(fks->get(), i, 1)),
                                      std::string(cell(fks->get(), i, 2))});
  }

  Result<PgResult> indexes = query_text(conn, kIndexSql, key);
  if (!indexes.ok())
    return std::move(indexes).take_error();
  for (int i = 0; i < PQntuples(indexes->get()); ++i) {
    // Text format sends indisunique as "t" or "f"; only "t" marks the index unique.
    add_index_column(structure.indexes, cell(indexes->get(), i, 0), cell(indexes->get(), i, 1) == "t",
                     cell(indexes->get(), i, 2));
  }
  return structure;
}

}  // namespace

// Loads each relation in list order, so relations[i] lines up with listed[i] for group_by_schema.
// The first structure failure fails the whole load.
Result<model::CatalogSnapshot> load_catalog_sequential(PGconn* conn) {
  Result<std::vector<ListedRelation>> listed = list_relations(conn);
  if (!listed.ok())
    return std::move(listed).take_error();
  std::vector<model::RelationInfo> relations;
  for (const ListedRelation& entry : *listed) {
    Result<model::TableStructure> structure = load_structure(conn, entry);
    if (!structure.ok())
      return std::move(structure).take_error();
    // row_count starts absent, and a view keeps it that way.
    model::RelationInfo relation{entry.name, entry.is_view, std::nullopt, std::move(structure).value()};
    if (!entry.is_view) {
      // The result is judged only by read_count. A refused or failed count gives nullopt, and the
      // loop goes on to the next relation.
      PgResult count(PQexec(conn, count_sql(entry.schema, entry.name).c_str()));
      relation.row_count = read_count(count.get());
    }
    relations.push_back(std::move(relation));
  }
  return group_by_schema(*listed, std::move(relations));
}

}  // namespace dbc::engines::postgres
