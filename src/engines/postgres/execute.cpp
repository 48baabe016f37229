#include "engines/postgres/execute.h"

#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include "engines/postgres/pg_errors.h"
#include "engines/postgres/pg_handles.h"
#include "engines/postgres/pg_query.h"
#include "engines/postgres/value_decoding.h"
#include "model/text.h"

namespace dbc::engines::postgres {
namespace {

using model::QueryOutcome;
using model::ResultSet;

constexpr std::string_view kOneStatement = "Only one SQL statement at a time is supported: ";

Error preparation_error(std::string text) {
  return Error{std::string(kOneStatement) + text};
}

// A failed parse or describe. When the connection itself went (server restarted, process
// terminated, socket cut off) the statement was never judged, so the text says what happened to
// the connection instead of blaming the statement.
Error failed_preparation(const PGresult* result, PGconn* conn) {
  if (PQstatus(conn) == CONNECTION_BAD)
    return Error{result_error_text(result, conn)};
  return preparation_error(result_error_text(result, conn));
}

// Parses and describes `sql` as the unnamed statement; the description lists parameter and
// result column types.
Result<PgResult> prepare(PGconn* conn, const std::string& sql) {
  if (sql.find('\0') != std::string::npos)
    return preparation_error("the SQL text contains a NUL character");
  PgResult parsed(PQprepare(conn, "", sql.c_str(), 0, nullptr));
  if (parsed == nullptr || PQresultStatus(parsed.get()) != PGRES_COMMAND_OK)
    return failed_preparation(parsed.get(), conn);
  PgResult described(PQdescribePrepared(conn, ""));
  if (described == nullptr || PQresultStatus(described.get()) != PGRES_COMMAND_OK)
    return failed_preparation(described.get(), conn);
  return described;
}

std::vector<Oid> column_oids(const PGresult* description) {
  std::vector<Oid> oids;
  for (int i = 0; i < PQnfields(description); ++i)
    oids.push_back(PQftype(description, i));
  return oids;
}

// Prepares `sql` and makes sure every result column's type is known. A type lookup replaces
// the unnamed statement, so the statement is prepared again after one.
Result<PgResult> prepare_with_types(PGconn* conn, TypeCache& types, const std::string& sql) {
  Result<PgResult> described = prepare(conn, sql);
  if (!described.ok())
    return described;
  std::vector<Oid> unknown = types.missing(column_oids(described->get()));
  if (unknown.empty())
    return described;
  Status looked_up = types.look_up(conn, unknown);
  if (!looked_up.ok())
    return std::move(looked_up).take_error();
  return prepare(conn, sql);
}

bool start(PGconn* conn) {
  return PQsendQueryPrepared(conn, "", 0, nullptr, nullptr, nullptr, 1) == 1;
}

std::uint64_t completion_count(const PGresult* result) {
  std::string_view text = PQcmdTuples(const_cast<PGresult*>(result));
  std::uint64_t count = 0;
  std::from_chars(text.data(), text.data() + text.size(), count);
  return count;
}

QueryOutcome run_for_effect(PGconn* conn, std::chrono::steady_clock::time_point started) {
  if (!start(conn))
    return Error{result_error_text(nullptr, conn)};
  std::optional<Error> failure;
  std::uint64_t count = 0;
  while (PGresult* raw = PQgetResult(conn)) {
    PgResult result(raw);
    switch (PQresultStatus(raw)) {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
        count = completion_count(raw);
        break;
      case PGRES_COPY_IN:  // the client has no stdin to send: the server ends the COPY with an error
        PQputCopyEnd(conn, "COPY FROM STDIN is not supported");
        break;
      case PGRES_COPY_OUT: {  // nothing to show the data in: read it and keep the completion count
        char* buffer = nullptr;
        while (PQgetCopyData(conn, &buffer, 0) > 0)
          PQfreemem(buffer);
        break;
      }
      case PGRES_COPY_BOTH:
        return Error{"COPY BOTH is not supported"};
      default:
        if (!failure)
          failure = Error{result_error_text(raw, conn)};
    }
  }
  if (failure)
    return *std::move(failure);
  ResultSet set;
  set.rows_affected = count;
  set.elapsed_ms = model::elapsed_ms_since(started);
  return set;
}

// Reads single-row results; `current_` holds the row that collect_rows converts next.
class RowReader {
 public:
  RowReader(PGconn* conn, std::vector<TypeInfo> types) : conn_(conn), types_(std::move(types)) {}

  Result<bool> fetch() {
    PGresult* raw = PQgetResult(conn_);
    if (raw == nullptr)
      return Error{result_error_text(nullptr, conn_)};
    current_.reset(raw);
    switch (PQresultStatus(raw)) {
      case PGRES_SINGLE_TUPLE:
        return true;
      case PGRES_TUPLES_OK:
        return false;
      default:
        return Error{result_error_text(raw, conn_)};
    }
  }

  Result<model::Row> convert() {
    const int fields = PQnfields(current_.get());
    values_.clear();
    for (int i = 0; i < fields; ++i) {
      if (PQgetisnull(current_.get(), 0, i)) {
        values_.emplace_back(std::nullopt);
      } else {
        values_.emplace_back(std::string_view(PQgetvalue(current_.get(), 0, i),
                                              static_cast<std::size_t>(PQgetlength(current_.get(), 0, i))));
      }
    }
    return convert_row(types_, values_, static_cast<std::size_t>(fields));
  }

 private:
  PGconn* conn_;
  std::vector<TypeInfo> types_;
  PgResult current_;
  std::vector<RawValue> values_;
};

QueryOutcome run_query(PGconn* conn, const TypeCache& types, const PGresult* description,
                       std::chrono::steady_clock::time_point started, model::RowSink* sink) {
  ResultSet set;
  set.returns_rows = true;
  std::vector<TypeInfo> column_types;
  for (int i = 0; i < PQnfields(description); ++i) {
    set.columns.emplace_back(PQfname(description, i));
    column_types.push_back(types.get(PQftype(description, i)));
  }
  if (!start(conn))
    return Error{result_error_text(nullptr, conn)};
  PQsetSingleRowMode(conn);
  RowReader reader(conn, std::move(column_types));
  Result<model::CollectedRows> collected =
      model::collect_rows([&] { return reader.fetch(); }, [&] { return reader.convert(); }, sink, set.columns);
  set.elapsed_ms = model::elapsed_ms_since(started);
  Status rest = discard_pending_results(conn);
  if (!collected.ok())
    return std::move(collected).take_error();
  // A row past the limits can still raise an error (a division by zero in row 1,500): the
  // statement failed, whatever was collected before.
  if (!rest.ok())
    return std::move(rest).take_error();
  set.rows = std::move(collected->rows);
  set.truncated = collected->truncated;
  return set;
}

}  // namespace

QueryOutcome execute_statement(PGconn* conn, TypeCache& types, std::string_view sql, model::RowSink* sink) {
  const std::string trimmed(model::trim_whitespace(sql));
  if (trimmed.empty())
    return ResultSet::empty();
  const auto started = std::chrono::steady_clock::now();
  Result<PgResult> described = prepare_with_types(conn, types, trimmed);
  if (!described.ok())
    return std::move(described).take_error();
  const PGresult* description = described->get();
  if (const int parameters = PQnparams(description); parameters > 0) {
    return Error{"expected " + std::to_string(parameters) + " parameters but got 0"};
  }
  if (PQnfields(description) == 0)
    return run_for_effect(conn, started);
  return run_query(conn, types, description, started, sink);
}

}  // namespace dbc::engines::postgres
