#include "engines/mysql/mysql_engine.h"

#include <pthread.h>
#include <string.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mysql/mysql_catalog.h"
#include "engines/mysql/mysql_values.h"
#include "model/detached_thread.h"
#include "model/text.h"

namespace dbc::engines::mysql {
namespace {

using model::QueryOutcome;
using model::ResultSet;

// The live connection of the Mysql engine; used by the worker thread only.
class MysqlConnection final : public LiveConnection {
 public:
  MysqlConnection(MysqlHandle mysql, ConnectionSettings settings)
      : mysql_(std::move(mysql)), settings_(std::move(settings)) {}

  model::EngineKind kind() const override { return model::EngineKind::Mysql; }
  Result<model::CatalogSnapshot> load_structure() override { return mysql::load_structure(mysql_.get()); }
  // A lost connection leaves the remaining counts absent; the next statement reports it.
  void count_rows(std::span<model::TableCount> tables, StopSignal& stop) override {
    (void)mysql::count_rows(mysql_.get(), tables, stop);
  }
  // As of the last statement's reply, which carries the server's transaction state.
  bool in_transaction() const override { return (mysql_->server_status & SERVER_STATUS_IN_TRANS) != 0; }
  SiblingOpener sibling_opener() const override;
  QueryOutcome execute(std::string_view sql) override { return run(sql, nullptr); }
  QueryOutcome stream(std::string_view sql, model::RowSink& sink) override { return run(sql, &sink); }
  std::shared_ptr<const CancelHandle> make_cancel_handle() override;

 private:
  QueryOutcome run(std::string_view sql, model::RowSink* sink);
  QueryOutcome read_first_result(model::RowSink* sink);
  QueryOutcome read_rows(MYSQL_RES* result, model::RowSink* sink);

  MysqlHandle mysql_;
  ConnectionSettings settings_;
};

QueryOutcome MysqlConnection::run(std::string_view sql, model::RowSink* sink) {
  std::string_view text = model::trim_whitespace(sql);
  if (text.empty())
    return ResultSet::empty();
  auto start = std::chrono::steady_clock::now();
  MYSQL* mysql = mysql_.get();
  QueryOutcome outcome = mysql_real_query(mysql, text.data(), text.size()) == 0
                             ? read_first_result(sink)
                             : QueryOutcome(Error{error_text(mysql)});
  // Later results of a multi-statement text are read and dropped so the connection is ready for
  // the next statement; a later statement's error fails the text, which is only partly done.
  Status later = read_pending_results(mysql);
  if (!outcome.ok())
    return outcome;
  if (!later.ok())
    return Error{later.error() + " (raised by a later statement of the text; the statements before it ran)"};
  outcome->elapsed_ms = model::elapsed_ms_since(start);
  return outcome;
}

QueryOutcome MysqlConnection::read_first_result(model::RowSink* sink) {
  MYSQL* mysql = mysql_.get();
  if (mysql_field_count(mysql) == 0) {
    // Only valid right after the query call: once results are read it reads as 2^64 - 1.
    std::uint64_t affected = mysql_affected_rows(mysql);
    ResultSet result;
    result.rows_affected = affected == std::numeric_limits<std::uint64_t>::max() ? 0 : affected;
    return result;
  }
  // Freeing the streamed result reads and drops every row that was not collected.
  ResultHandle result(mysql_use_result(mysql));
  if (!result)
    return Error{error_text(mysql)};
  return read_rows(result.get(), sink);
}

QueryOutcome MysqlConnection::read_rows(MYSQL_RES* result, model::RowSink* sink) {
  MYSQL* mysql = mysql_.get();
  unsigned int field_count = mysql_num_fields(result);
  MYSQL_FIELD* fields = mysql_fetch_fields(result);
  ResultSet set;
  set.returns_rows = true;
  std::vector<int> types(field_count);
  for (unsigned int i = 0; i < field_count; ++i) {
    set.columns.emplace_back(fields[i].name, fields[i].name_length);
    types[i] = fields[i].type;
  }
  MYSQL_ROW row = nullptr;
  auto fetch = [&]() -> Result<bool> {
    row = mysql_fetch_row(result);
    if (row != nullptr)
      return true;
    // The query call cleared the error state, so only a failed read leaves a number here.
    if (mysql_errno(mysql) != 0)
      return Error{error_text(mysql)};
    return false;
  };
  auto convert = [&]() -> Result<model::Row> {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    model::Row cells;
    cells.reserve(field_count);
    for (unsigned int i = 0; i < field_count; ++i) {
      cells.push_back(row[i] == nullptr ? model::CellValue::null()
                                        : convert_bytes(std::string_view(row[i], lengths[i]), types[i]));
    }
    return cells;
  };
  Result<model::CollectedRows> collected = model::collect_rows(fetch, convert, sink, set.columns);
  if (!collected.ok())
    return std::move(collected).take_error();
  // Rows past the limits are read and dropped here rather than by freeing the result, which
  // would hide an error among them (a lost connection, a failing row): that fails the statement.
  if (collected->truncated) {
    Result<bool> more = true;
    while (more.ok() && more.value())
      more = fetch();
    if (!more.ok())
      return std::move(more).take_error();
  }
  set.rows = std::move(collected->rows);
  set.truncated = collected->truncated;
  return set;
}

std::shared_ptr<const CancelHandle> MysqlConnection::make_cancel_handle() {
  return std::make_shared<MysqlCancelHandle>(settings_, mysql_thread_id(mysql_.get()),
                                             static_cast<int>(mysql_get_socket(mysql_.get())));
}

SiblingOpener MysqlConnection::sibling_opener() const {
  return [settings = settings_]() -> Result<std::unique_ptr<LiveConnection>> {
    Result<MysqlHandle> mysql = connect(settings);
    if (!mysql.ok())
      return std::move(mysql).take_error();
    return std::unique_ptr<LiveConnection>(
        std::make_unique<MysqlConnection>(std::move(mysql).value(), settings));
  };
}

// One cancel exchange. Its copy of the password lives only as long as the exchange (the settings
// wipe it).
struct CancelJob {
  ConnectionSettings settings;
  std::uint64_t connection_id;
  std::function<void()> done;
};

// The kill to send over `mysql`, or nothing when the connection runs no statement. MariaDB can
// name the statement itself: the query id running now, which no later statement shares.
std::optional<std::string> kill_statement(MYSQL* mysql, std::uint64_t connection_id) {
  if (std::string_view(mysql_get_server_info(mysql)).find("MariaDB") == std::string_view::npos)
    return kill_statement_for(connection_id, std::nullopt);
  std::optional<std::string> query_id;
  Status found = for_each_row(mysql,
                              "SELECT QUERY_ID FROM information_schema.PROCESSLIST WHERE ID = " +
                                  std::to_string(connection_id) + " AND COMMAND <> 'Sleep'",
                              [&](MYSQL_ROW row, const unsigned long* lengths) { query_id = row_text(row, lengths, 0); });
  if (!found.ok() || !query_id)
    return std::nullopt;
  return kill_statement_for(connection_id, *query_id);
}

void* run_cancel(void* argument) {
  std::unique_ptr<CancelJob> job(static_cast<CancelJob*>(argument));
  pthread_setname_np(pthread_self(), "db-mysql-cancel");
  {
    Result<MysqlHandle> mysql = connect(job->settings, kCancelStepTimeoutSeconds);
    if (mysql.ok()) {
      if (std::optional<std::string> kill = kill_statement(mysql->get(), job->connection_id);
          kill && mysql_real_query(mysql->get(), kill->data(), kill->size()) == 0)
        discard_pending_results(mysql->get());
    }
  }
  // The kill has been answered (or given up): nothing of this request can reach the server later.
  if (job->done)
    job->done();
  mysql_thread_end();
  return nullptr;
}

}  // namespace

void MysqlCancelHandle::cancel(std::function<void()> done) const {
  auto* job = new (std::nothrow) CancelJob{settings_, connection_id_, std::move(done)};
  if (job == nullptr) {
    if (done)
      done();
    return;
  }
  if (model::start_detached_thread(run_cancel, job) != 0) {
    std::unique_ptr<CancelJob> dropped(job);
    if (dropped->done)
      dropped->done();
  }
}

std::optional<std::string> kill_statement_for(std::uint64_t connection_id,
                                              std::optional<std::string_view> query_id) {
  if (!query_id)
    return "KILL QUERY " + std::to_string(connection_id);
  std::uint64_t query = 0;
  const char* end = query_id->data() + query_id->size();
  const auto [stop, error] = std::from_chars(query_id->data(), end, query);
  if (error != std::errc() || stop != end)
    return std::nullopt;
  return "KILL QUERY ID " + std::to_string(query);
}

Result<std::unique_ptr<LiveConnection>> open(const model::ConnectionSpec& spec) {
  ConnectionSettings settings = connection_settings(spec);
  Result<MysqlHandle> mysql = connect(settings);
  if (!mysql.ok())
    return std::move(mysql).take_error();
  return std::unique_ptr<LiveConnection>(
      std::make_unique<MysqlConnection>(std::move(mysql).value(), std::move(settings)));
}

}  // namespace dbc::engines::mysql
