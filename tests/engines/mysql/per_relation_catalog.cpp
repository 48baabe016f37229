/*
 * Loads a catalog snapshot of the connection's current database one relation at a time. The schema
 * name and the relation list come from shared catalog helpers. Then three prepared statements,
 * each taking the relation name as its one parameter, fill every relation's columns, foreign keys
 * and indexes, and a COUNT query fills each table's row count. PreparedQuery binds its parameter
 * and results as strings and reads a value again when it outgrows its 256-byte buffer. A failed
 * structure query ends the whole load, while a failed count only leaves that count empty.
 */
#include "engines/mysql/per_relation_catalog.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/mysql/mysql_catalog.h"
#include "engines/mysql/mysql_client.h"
#include "engines/mysql/mysql_values.h"

namespace dbc::engines::mysql::testing {
namespace {

using Cells = std::vector<std::optional<std::string>>;

// Deleter for the unique_ptr that holds the statement, so every early error return closes it.
struct StatementCloser {
  void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};

// Uses the same MySqlError { ERROR code (sqlstate): message } form that the engine's errors take.
Error statement_error(MYSQL_STMT* statement) {
  return Error{"MySqlError { ERROR " + std::to_string(mysql_stmt_errno(statement)) + " (" +
               mysql_stmt_sqlstate(statement) + "): " + mysql_stmt_error(statement) + " }"};
}

// One prepared query with a single text parameter whose rows are read as texts.
class PreparedQuery {
 public:
  // The statement belongs to the connection it was prepared on, and the returned object owns it.
  static Result<PreparedQuery> prepare(MYSQL* mysql, std::string_view sql) {
    PreparedQuery query;
    // When mysql_stmt_init returns null there is no statement to ask, so the error text comes from
    // the connection.
    query.statement_.reset(mysql_stmt_init(mysql));
    if (!query.statement_)
      return Error{error_text(mysql)};
    if (mysql_stmt_prepare(query.statement_.get(), sql.data(), sql.size()) != 0) {
      return statement_error(query.statement_.get());
    }
    return query;
  }

  // Binds the parameter, executes, stores the whole result on the client and reads it. The binding
  // points into parameter and parameter_length, which stay alive for the whole call.
  Result<std::vector<Cells>> run(const std::string& parameter) {
    MYSQL_STMT* statement = statement_.get();
    unsigned long parameter_length = parameter.size();
    MYSQL_BIND input{};
    input.buffer_type = MYSQL_TYPE_STRING;
    input.buffer = const_cast<char*>(parameter.data());
    input.buffer_length = parameter_length;
    input.length = &parameter_length;
    // Stops at the first failing step; the error text is then read from the statement.
    if (mysql_stmt_bind_param(statement, &input) != 0 || mysql_stmt_execute(statement) != 0 ||
        mysql_stmt_store_result(statement) != 0) {
      return statement_error(statement);
    }
    Result<std::vector<Cells>> rows = fetch_all(statement);
    // Freed whether fetching succeeded or not, so the statement can run again for the next
    // relation.
    mysql_stmt_free_result(statement);
    return rows;
  }

 private:
  // Binds every column as a string into a 256-byte buffer; the length slot receives the full value
  // length even when the buffer is too small.
  static Result<std::vector<Cells>> fetch_all(MYSQL_STMT* statement) {
    unsigned int count = mysql_stmt_field_count(statement);
    std::vector<std::string> buffers(count, std::string(256, '\0'));
    std::vector<unsigned long> lengths(count);
    std::vector<my_bool> nulls(count);
    std::vector<MYSQL_BIND> binds(count);
    for (unsigned int i = 0; i < count; ++i) {
      binds[i] = MYSQL_BIND{};
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = buffers[i].data();
      binds[i].buffer_length = buffers[i].size();
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(statement, binds.data()) != 0)
      return statement_error(statement);
    std::vector<Cells> rows;
    while (true) {
      int status = mysql_stmt_fetch(statement);
      if (status == MYSQL_NO_DATA)
        return rows;
      // MYSQL_DATA_TRUNCATED is accepted because oversized columns are read again whole below.
      if (status != 0 && status != MYSQL_DATA_TRUNCATED)
        return statement_error(statement);
      Cells cells(count);
      for (unsigned int i = 0; i < count; ++i) {
        // A NULL stays nullopt, kept apart from an empty string.
        if (nulls[i])
          continue;
        std::string value(lengths[i], '\0');
        // For example, a 300-byte default gives lengths[i] = 300 > 256, so the value is fetched
        // again from offset 0 into a 300-byte string.
        if (lengths[i] > buffers[i].size()) {  // longer than the bound buffer: read it again whole
          MYSQL_BIND whole{};
          whole.buffer_type = MYSQL_TYPE_STRING;
          whole.buffer = value.data();
          whole.buffer_length = value.size();
          if (mysql_stmt_fetch_column(statement, &whole, i, 0) != 0)
            return statement_error(statement);
        } else {
          value.assign(buffers[i].data(), lengths[i]);
        }
        cells[i] = std::move(value);
      }
      rows.push_back(std::move(cells));
    }
  }

  std::unique_ptr<MYSQL_STMT, StatementCloser> statement_;
};

// Turns NULL into empty text for fields that are passed on as plain strings.
std::string text(const std::optional<std::string>& cell) {
  return cell.value_or(std::string());
}

// The three queries run in this order. The first failure returns at once and leaves relation
// partly filled, and the caller then abandons the whole load.
Status load_structure(PreparedQuery& columns, PreparedQuery& foreign_keys, PreparedQuery& indexes,
                      model::RelationInfo& relation) {
  Result<std::vector<Cells>> column_rows = columns.run(relation.name);
  if (!column_rows.ok())
    return std::move(column_rows).take_error();
  for (Cells& row : *column_rows) {
    // Cells follow the SELECT list (name, type, nullable, key, default); the default passes as an
    // optional, so a NULL default stays distinct from an empty one.
    relation.structure.columns.push_back(
        column_info(text(row[0]), text(row[1]), text(row[2]), text(row[3]), std::move(row[4])));
  }
  Result<std::vector<Cells>> key_rows = foreign_keys.run(relation.name);
  if (!key_rows.ok())
    return std::move(key_rows).take_error();
  for (Cells& row : *key_rows)
    relation.structure.foreign_keys.push_back({text(row[0]), text(row[1]), text(row[2])});
  Result<std::vector<Cells>> index_rows = indexes.run(relation.name);
  if (!index_rows.ok())
    return std::move(index_rows).take_error();
  for (Cells& row : *index_rows) {
    // Each row is one column of one index, in index-name and position order from the query, and is
    // handed to add_index_row one at a time.
    add_index_row(relation.structure.indexes, text(row[0]), text(row[1]), std::move(row[2]));
  }
  return {};
}

void count_rows(MYSQL* mysql, std::string_view database, model::RelationInfo& relation) {
  // Starts at 0, so a count query that yields no rows reports 0; only the first row's value is
  // read.
  std::optional<std::int64_t> count = 0;
  bool first = true;
  Status counted =
      for_each_row(mysql, count_statement(database, relation.name), [&](MYSQL_ROW row, unsigned long* lengths) {
        if (first)
          count = row[0] == nullptr ? std::nullopt : parse_int64(std::string_view(row[0], lengths[0]));
        first = false;
      });
  // A refused or failed count empties only this relation's count and never fails the load.
  relation.row_count = counted.ok() ? count : std::nullopt;
}

}  // namespace

Result<model::CatalogSnapshot> load_catalog_per_relation(MYSQL* mysql) {
  // The schema name is needed both by the count queries and as the name of the snapshot's one
  // schema.
  Result<std::string> schema = current_schema_name(mysql);
  if (!schema.ok())
    return std::move(schema).take_error();
  Result<std::vector<model::RelationInfo>> relations = list_relations(mysql);
  if (!relations.ok())
    return std::move(relations).take_error();
  Result<PreparedQuery> columns =
      PreparedQuery::prepare(mysql,
                             "SELECT column_name, column_type, is_nullable, column_key, column_default FROM "
                             "information_schema.columns "
                             "WHERE table_schema = DATABASE() AND table_name = ? ORDER BY ordinal_position");
  Result<PreparedQuery> foreign_keys = PreparedQuery::prepare(
      mysql,
      "SELECT column_name, referenced_table_name, referenced_column_name FROM "
      "information_schema.key_column_usage "
      "WHERE table_schema = DATABASE() AND table_name = ? AND referenced_table_name IS NOT NULL");
  Result<PreparedQuery> indexes = PreparedQuery::prepare(
      mysql,
      "SELECT index_name, non_unique, column_name FROM information_schema.statistics "
      "WHERE table_schema = DATABASE() AND table_name = ? ORDER BY index_name, seq_in_index");
  // All three are prepared before any is checked. The first failure in the order columns, foreign
  // keys, indexes is reported, and statements already prepared are closed as their Results go out
  // of scope.
  for (Result<PreparedQuery>* prepared : {&columns, &foreign_keys, &indexes}) {
    if (!prepared->ok())
      return Error{prepared->error()};
  }
  for (model::RelationInfo& relation : *relations) {
    Status loaded = load_structure(*columns, *foreign_keys, *indexes, relation);
    if (!loaded.ok())
      return std::move(loaded).take_error();
    // Views are never counted.
    if (!relation.is_view)
      count_rows(mysql, *schema, relation);
  }
  model::CatalogSnapshot snapshot;
  // The snapshot always holds exactly one schema, the current one, even when it has no relations.
  snapshot.schemas.push_back({std::move(schema).value(), std::move(relations).value()});
  return snapshot;
}

}  // namespace dbc::engines::mysql::testing
