#include "engines/sqlite/sqlite_catalog.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/sqlite/sqlite_handle.h"
#include "model/text.h"

namespace dbc::engines::sqlite {
namespace {

// Views sort before tables, since "view" is above "table" in descending order; each group is
// ordered by name.
constexpr std::string_view kRelationsQuery =
    "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' "
    "ORDER BY type DESC, name";
constexpr std::string_view kAutomaticIndexPrefix = "sqlite_autoindex";

// Runs `sql` and hands every row to `on_row`, which returns a Status; the first failure ends it.
template <class OnRow>
Status for_each_row(sqlite3* db, std::string_view sql, OnRow&& on_row) {
  Result<StatementPtr> prepared = prepare_single(db, sql);
  if (!prepared.ok())
    return std::move(prepared).take_error();
  sqlite3_stmt* statement = prepared->get();
  while (true) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE)
      return {};
    // Any step result other than a row or SQLITE_DONE stops with that database's error; a query
    // with no rows is a success.
    if (rc != SQLITE_ROW)
      return error_from(db, rc);
    Status status = on_row(statement);
    if (!status.ok())
      return status;
  }
}

// Every read names the schema: a TEMP table or index of the same name would otherwise be read in
// place of the listed one.
constexpr std::string_view kSchema = "main";

std::string pragma(std::string_view name, std::string_view quoted_argument) {
  std::string sql = "PRAGMA ";
  sql.append(kSchema).append(".").append(name).append("(").append(quoted_argument).append(")");
  return sql;
}

// A foreign key that names only its table; resolved once every table's primary key is known.
struct PendingReference {
  // Indices rather than references, so they stay valid while the relation and foreign key vectors
  // keep growing.
  std::size_t relation;
  std::size_t foreign_key;
  std::size_t position;  // position of this column within the foreign key
};

// Loads one relation and the columns of its primary key in key order.
class RelationReader {
 public:
  RelationReader(sqlite3* db, model::RelationInfo& relation, std::vector<std::string>& primary_key)
      : db_(db),
        relation_(relation),
        primary_key_(primary_key),
        quoted_(model::quote_identifier(relation.name, '"')) {}

  Status read_columns();
  Status read_foreign_keys(std::size_t relation_index, std::vector<PendingReference>& pending);
  Status read_indexes();

 private:
  Status read_index_columns(model::IndexInfo& index);

  sqlite3* db_;
  model::RelationInfo& relation_;
  std::vector<std::string>& primary_key_;
  std::string quoted_;
};

Status RelationReader::read_columns() {
  // Pairs of key position and column name, sorted after the scan into key order.
  std::vector<std::pair<std::int64_t, std::string>> key_parts;
  Status status = for_each_row(db_, pragma("table_info", quoted_), [&](sqlite3_stmt* row) -> Status {
    model::ColumnInfo column;
    Result<std::string> name = read_text(row, 1);
    Result<std::string> type = read_text(row, 2);
    Result<std::int64_t> not_null = read_integer(row, 3);
    Result<std::optional<std::string>> default_value = read_optional_text(row, 4);
    // table_info's pk column is the 1-based place in the primary key, 0 for columns outside it.
    Result<std::int64_t> key_position = read_integer(row, 5);
    if (!name.ok())
      return std::move(name).take_error();
    if (!type.ok())
      return std::move(type).take_error();
    if (!not_null.ok())
      return std::move(not_null).take_error();
    if (!default_value.ok())
      return std::move(default_value).take_error();
    if (!key_position.ok())
      return std::move(key_position).take_error();
    column.name = std::move(name).value();
    column.data_type = std::move(type).value();
    column.not_null = *not_null != 0;
    column.default_value = std::move(default_value).value();
    column.primary_key = *key_position != 0;
    column.type_class = model::classify(column.data_type);
    if (column.primary_key)
      key_parts.emplace_back(*key_position, column.name);
    relation_.structure.columns.push_back(std::move(column));
    return {};
  });
  if (!status.ok())
    return status;
  // With columns a, b and PRIMARY KEY (b, a) the rows give (2, a) and (1, b), which sort to b, a.
  std::sort(key_parts.begin(), key_parts.end());
  for (auto& part : key_parts)
    primary_key_.push_back(std::move(part.second));
  return {};
}

Status RelationReader::read_foreign_keys(std::size_t relation_index, std::vector<PendingReference>& pending) {
  auto& foreign_keys = relation_.structure.foreign_keys;
  return for_each_row(db_, pragma("foreign_key_list", quoted_), [&](sqlite3_stmt* row) -> Status {
    // Each row is one column pair of a foreign key; seq, read here, is that pair's 0-based place
    // within the key.
    Result<std::int64_t> position = read_integer(row, 1);
    Result<std::string> ref_table = read_text(row, 2);
    Result<std::string> column = read_text(row, 3);
    Result<std::optional<std::string>> ref_column = read_optional_text(row, 4);
    if (!position.ok())
      return std::move(position).take_error();
    if (!ref_table.ok())
      return std::move(ref_table).take_error();
    if (!column.ok())
      return std::move(column).take_error();
    if (!ref_column.ok())
      return std::move(ref_column).take_error();
    // A NULL target column means the key names only its table; the entry's index is the current
    // size, taken before the push below.
    if (!ref_column->has_value()) {
      pending.push_back({relation_index, foreign_keys.size(), static_cast<std::size_t>(*position)});
    }
    foreign_keys.push_back({std::move(column).value(), std::move(ref_table).value(),
                            std::move(ref_column).value().value_or(std::string())});
    return {};
  });
}

Status RelationReader::read_indexes() {
  auto& indexes = relation_.structure.indexes;
  Status status = for_each_row(db_, pragma("index_list", quoted_), [&](sqlite3_stmt* row) -> Status {
    Result<std::string> name = read_text(row, 1);
    Result<std::int64_t> unique = read_integer(row, 2);
    if (!name.ok())
      return std::move(name).take_error();
    if (!unique.ok())
      return std::move(unique).take_error();
    // Indexes SQLite made for UNIQUE or PRIMARY KEY constraints are left out.
    if (name->starts_with(kAutomaticIndexPrefix))
      return {};
    indexes.push_back({std::move(name).value(), {}, *unique != 0});
    return {};
  });
  if (!status.ok())
    return status;
  // Columns are read in a second pass, after the index_list statement has ended.
  for (model::IndexInfo& index : indexes) {
    status = read_index_columns(index);
    if (!status.ok())
      return status;
  }
  return {};
}

Status RelationReader::read_index_columns(model::IndexInfo& index) {
  std::string sql = pragma("index_info", model::quote_identifier(index.name, '"'));
  return for_each_row(db_, sql, [&](sqlite3_stmt* row) -> Status {
    // A key part on an expression has no column name; the index keeps its named parts.
    Result<std::optional<std::string>> name = read_optional_text(row, 2);
    if (!name.ok())
      return std::move(name).take_error();
    if (name->has_value())
      index.columns.push_back(std::move(**name));
    return {};
  });
}

Result<std::vector<model::RelationInfo>> list_relations(sqlite3* db) {
  std::vector<model::RelationInfo> relations;
  Status status = for_each_row(db, kRelationsQuery, [&](sqlite3_stmt* row) -> Status {
    Result<std::string> name = read_text(row, 0);
    Result<std::string> type = read_text(row, 1);
    if (!name.ok())
      return std::move(name).take_error();
    if (!type.ok())
      return std::move(type).take_error();
    model::RelationInfo relation;
    relation.name = std::move(name).value();
    // The query's filter leaves only 'table' or 'view' here.
    relation.is_view = *type == "view";
    relations.push_back(std::move(relation));
    return {};
  });
  if (!status.ok())
    return std::move(status).take_error();
  return relations;
}

// Only A to Z are folded; other bytes, including those of non-ASCII letters, stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Table names in a foreign key clause match case-insensitively, as SQLite resolves them.
void resolve_references(std::vector<model::RelationInfo>& relations,
                        const std::vector<std::vector<std::string>>& primary_keys,
                        const std::vector<PendingReference>& pending) {
  if (pending.empty())
    return;
  std::unordered_map<std::string, std::size_t> tables;
  for (std::size_t i = 0; i < relations.size(); ++i) {
    // Views are left out, and emplace keeps the first of two names that fold to the same key.
    if (!relations[i].is_view)
      tables.emplace(ascii_lower(relations[i].name), i);
  }
  for (const PendingReference& reference : pending) {
    model::ForeignKeyInfo& foreign_key =
        relations[reference.relation].structure.foreign_keys[reference.foreign_key];
    auto table = tables.find(ascii_lower(foreign_key.ref_table));
    // A target that is missing or is a view leaves ref_column empty.
    if (table == tables.end())
      continue;
    const std::vector<std::string>& key = primary_keys[table->second];
    // REFERENCES albums with albums keyed on album_id gives position 0 the name album_id; a
    // position past the key's length stays empty.
    if (reference.position < key.size())
      foreign_key.ref_column = key[reference.position];
  }
}

}  // namespace

// SAVEPOINT outside a transaction opens one, so the load's reads see one database state; open_
// records whether it started, and a failed start leaves the reads unscoped.
ReadScope::ReadScope(sqlite3* db)
    : db_(db),
      open_(sqlite3_exec(db, "SAVEPOINT dbc_catalog_read", nullptr, nullptr, nullptr) == SQLITE_OK) {}

// Releasing it ends the transaction it opened, or only the savepoint when the caller's transaction
// was already open.
ReadScope::~ReadScope() {
  if (open_)
    sqlite3_exec(db_, "RELEASE dbc_catalog_read", nullptr, nullptr, nullptr);
}

Result<model::CatalogSnapshot> load_structure(sqlite3* db) {
  ReadScope read_scope(db);
  Result<std::vector<model::RelationInfo>> listed = list_relations(db);
  if (!listed.ok())
    return std::move(listed).take_error();
  std::vector<model::RelationInfo> relations = std::move(listed).value();

  // primary_keys[i] belongs to relations[i]; resolution needs every table's key, so it runs after
  // the loop.
  std::vector<std::vector<std::string>> primary_keys(relations.size());
  std::vector<PendingReference> pending;
  for (std::size_t i = 0; i < relations.size(); ++i) {
    RelationReader reader(db, relations[i], primary_keys[i]);
    Status status = reader.read_columns();
    if (!status.ok() && relations[i].is_view) {
      // A view whose query no longer compiles (its table was dropped) is listed without
      // columns rather than hiding every other relation.
      relations[i].structure.columns.clear();
      status = {};
    }
    if (status.ok())
      status = reader.read_foreign_keys(i, pending);
    if (status.ok())
      status = reader.read_indexes();
    if (!status.ok())
      return std::move(status).take_error();
  }
  resolve_references(relations, primary_keys, pending);

  model::CatalogSnapshot snapshot;
  // The snapshot holds exactly one schema, named main, with tables and views together.
  snapshot.schemas.push_back({std::string(kSchema), std::move(relations)});
  return snapshot;
}

// Each table gets its own statement; stop is checked before each one, so tables after a stop keep
// whatever row_count they had.
void count_rows(sqlite3* db, std::span<model::TableCount> tables, const StopSignal& stop) {
  for (model::TableCount& table : tables) {
    if (stop.stopped())
      return;
    // Qualified, so a TEMP table of the same name is never counted instead.
    std::string sql = "SELECT COUNT(*) FROM ";
    sql.append(kSchema).append(".").append(model::quote_identifier(table.name, '"'));
    Status status = for_each_row(db, sql, [&](sqlite3_stmt* row) -> Status {
      Result<std::int64_t> count = read_integer(row, 0);
      if (!count.ok())
        return std::move(count).take_error();
      table.row_count = *count;
      return {};
    });
    // A failed count leaves that table without a count, and the loop goes on to the next.
    if (!status.ok())
      table.row_count.reset();
  }
}

}  // namespace dbc::engines::sqlite
