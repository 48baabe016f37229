#include "engines/mysql/mysql_catalog.h"

#include <span>
#include <unordered_map>

#include "engines/mysql/mysql_client.h"
#include "engines/mysql/mysql_values.h"
#include "model/text.h"

namespace dbc::engines::mysql {
namespace {

using model::RelationInfo;

constexpr std::string_view kSchemaQuery = "SELECT DATABASE()";
// Names that differ only in case tie under the catalog's collation; the binary comparison settles
// their order so that it does not change from one load to the next.
constexpr std::string_view kRelationsQuery =
    "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = DATABASE() "
    "ORDER BY table_name, BINARY table_name";
// Within one table these give the rows, in the order, of the same queries filtered by table name.
// Their ORDER BY on table_name uses the catalog's case-insensitive collation, so rows of tables
// whose names differ only in case may interleave: rows are grouped by exact name, keeping order.
constexpr std::string_view kColumnsQuery =
    "SELECT table_name, column_name, column_type, is_nullable, column_key, column_default "
    "FROM information_schema.columns WHERE table_schema = DATABASE() ORDER BY table_name, ordinal_position";
// No ORDER BY, as in the per-table form: the server lists each table's rows together, in the
// order it lists them for that table alone.
constexpr std::string_view kForeignKeysQuery =
    "SELECT table_name, column_name, referenced_table_name, referenced_column_name "
    "FROM information_schema.key_column_usage "
    "WHERE table_schema = DATABASE() AND referenced_table_name IS NOT NULL";
constexpr std::string_view kIndexesQuery =
    "SELECT table_name, index_name, non_unique, column_name FROM information_schema.statistics "
    "WHERE table_schema = DATABASE() ORDER BY table_name, index_name, seq_in_index";

// Keeps each round trip's text well below the server's smallest packet limit.
constexpr std::size_t kCountsPerText = 200;
constexpr std::size_t kCountTextBytes = 512 * 1024;

using RelationsByName = std::unordered_map<std::string, RelationInfo*>;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

std::string text_or_empty(MYSQL_ROW row, const unsigned long* lengths, unsigned int index) {
  return row_text(row, lengths, index).value_or(std::string());
}

RelationInfo* find(const RelationsByName& relations, MYSQL_ROW row, const unsigned long* lengths) {
  if (row[0] == nullptr)
    return nullptr;
  auto it = relations.find(std::string(row[0], lengths[0]));
  return it == relations.end() ? nullptr : it->second;  // a table created since the list was read
}

Status load_columns(MYSQL* mysql, const RelationsByName& relations) {
  return for_each_row(mysql, kColumnsQuery, [&](MYSQL_ROW row, unsigned long* lengths) {
    RelationInfo* relation = find(relations, row, lengths);
    if (relation == nullptr)
      return;
    relation->structure.columns.push_back(column_info(
        text_or_empty(row, lengths, 1), text_or_empty(row, lengths, 2), text_or_empty(row, lengths, 3),
        text_or_empty(row, lengths, 4), row_text(row, lengths, 5)));
  });
}

Status load_foreign_keys(MYSQL* mysql, const RelationsByName& relations) {
  return for_each_row(mysql, kForeignKeysQuery, [&](MYSQL_ROW row, unsigned long* lengths) {
    RelationInfo* relation = find(relations, row, lengths);
    if (relation == nullptr)
      return;
    relation->structure.foreign_keys.push_back(
        {text_or_empty(row, lengths, 1), text_or_empty(row, lengths, 2), text_or_empty(row, lengths, 3)});
  });
}

Status load_indexes(MYSQL* mysql, const RelationsByName& relations) {
  return for_each_row(mysql, kIndexesQuery, [&](MYSQL_ROW row, unsigned long* lengths) {
    RelationInfo* relation = find(relations, row, lengths);
    if (relation == nullptr)
      return;
    add_index_row(relation->structure.indexes, text_or_empty(row, lengths, 1), text_or_empty(row, lengths, 2),
                  row_text(row, lengths, 3));
  });
}

// The first column of the first row as a count: 0 without rows, absent when it is not a number.
std::optional<std::int64_t> read_count(MYSQL_RES* result) {
  MYSQL_ROW row = mysql_fetch_row(result);
  if (row == nullptr)
    return 0;
  if (row[0] == nullptr)
    return std::nullopt;
  return parse_int64(std::string_view(row[0], mysql_fetch_lengths(result)[0]));
}

// Runs one text of COUNT(*) statements, one per table in order, and stores the counts. The server
// stops a text at its first failing statement, so that table's count stays absent and the caller
// sends the tables after it again. Returns how many tables are settled. A client-side error (the
// connection is gone) fails.
Result<std::size_t> run_counts(MYSQL* mysql, const std::string& text, std::span<model::TableCount> tables) {
  int status = mysql_real_query(mysql, text.data(), text.size());
  for (std::size_t index = 0; index < tables.size(); ++index) {
    ResultHandle result(status == 0 ? mysql_store_result(mysql) : nullptr);
    if (!result) {
      if (is_client_error(mysql_errno(mysql)))
        return Error{error_text(mysql)};
      discard_pending_results(mysql);
      return index + 1;
    }
    tables[index].row_count = read_count(result.get());
    if (index + 1 == tables.size())
      break;
    status = mysql_next_result(mysql);
    if (status < 0)
      return index + 1;  // fewer results than statements: send the rest again
  }
  discard_pending_results(mysql);
  return tables.size();
}

}  // namespace

Result<std::string> current_schema_name(MYSQL* mysql) {
  std::optional<std::string> name;
  bool first = true;
  Status status = for_each_row(mysql, kSchemaQuery, [&](MYSQL_ROW row, unsigned long* lengths) {
    if (first)
      name = row_text(row, lengths, 0);
    first = false;
  });
  if (!status.ok())
    return std::move(status).take_error();
  return name.value_or("mysql");
}

Result<std::vector<RelationInfo>> list_relations(MYSQL* mysql) {
  std::vector<RelationInfo> relations;
  Status status = for_each_row(mysql, kRelationsQuery, [&](MYSQL_ROW row, unsigned long* lengths) {
    RelationInfo relation;
    relation.name = text_or_empty(row, lengths, 0);
    relation.is_view = equals_ignoring_ascii_case(text_or_empty(row, lengths, 1), "VIEW");
    relations.push_back(std::move(relation));
  });
  if (!status.ok())
    return std::move(status).take_error();
  return relations;
}

model::ColumnInfo column_info(std::string name, std::string column_type, std::string_view is_nullable,
                              std::string_view column_key, std::optional<std::string> column_default) {
  model::ColumnInfo column;
  column.name = std::move(name);
  column.type_class = model::classify(column_type);
  column.data_type = std::move(column_type);
  column.default_value = std::move(column_default);
  column.not_null = equals_ignoring_ascii_case(is_nullable, "NO");
  column.primary_key = equals_ignoring_ascii_case(column_key, "PRI");
  return column;
}

void add_index_row(std::vector<model::IndexInfo>& indexes, std::string index_name,
                   std::string_view non_unique, std::optional<std::string> column_name) {
  auto it = std::find_if(indexes.begin(), indexes.end(),
                         [&](const model::IndexInfo& index) { return index.name == index_name; });
  if (it == indexes.end()) {
    it = indexes.insert(indexes.end(),
                        model::IndexInfo{std::move(index_name), {}, parse_int64(non_unique) == 0});
  }
  if (column_name)
    it->columns.push_back(std::move(*column_name));
}

std::string count_statement(std::string_view database, std::string_view relation_name) {
  return "SELECT COUNT(*) FROM " + model::quote_identifier(database, '`') + "." +
         model::quote_identifier(relation_name, '`');
}

Result<model::CatalogSnapshot> load_structure(MYSQL* mysql) {
  Result<std::string> schema = current_schema_name(mysql);
  if (!schema.ok())
    return std::move(schema).take_error();
  Result<std::vector<RelationInfo>> relations = list_relations(mysql);
  if (!relations.ok())
    return std::move(relations).take_error();

  RelationsByName by_name;
  by_name.reserve(relations->size());
  for (RelationInfo& relation : *relations)
    by_name.emplace(relation.name, &relation);
  for (auto load : {load_columns, load_foreign_keys, load_indexes}) {
    Status loaded = load(mysql, by_name);
    if (!loaded.ok())
      return std::move(loaded).take_error();
  }

  model::CatalogSnapshot snapshot;
  snapshot.schemas.push_back(model::SchemaInfo{std::move(schema).value(), std::move(relations).value()});
  return snapshot;
}

Status count_rows(MYSQL* mysql, std::span<model::TableCount> tables, const StopSignal& stop) {
  std::size_t next = 0;
  while (next < tables.size() && !stop.stopped()) {
    std::string text;
    std::size_t end = next;
    while (end < tables.size() && end - next < kCountsPerText && text.size() < kCountTextBytes) {
      if (end > next)
        text += ';';
      text += count_statement(tables[end].schema_name, tables[end].name);
      ++end;
    }
    Result<std::size_t> settled = run_counts(mysql, text, tables.subspan(next, end - next));
    if (!settled.ok())
      return std::move(settled).take_error();
    next += settled.value();
  }
  return {};
}

Result<model::CatalogSnapshot> load_catalog(MYSQL* mysql) {
  Result<model::CatalogSnapshot> catalog = load_structure(mysql);
  if (!catalog.ok())
    return catalog;
  std::vector<model::TableCount> tables = model::tables_to_count(*catalog);
  Status counted = count_rows(mysql, tables, StopSignal());
  if (!counted.ok())
    return std::move(counted).take_error();
  model::apply_row_counts(*catalog, tables);
  return catalog;
}

}  // namespace dbc::engines::mysql
