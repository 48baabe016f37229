/*
 * Runs SQL text on an open SQLite connection and lets other threads stop it. execute_statement
 * trims the text and compiles it as a single statement. A statement with result columns goes to
 * run_query, which steps its rows through model::collect_rows into an optional sink; any other
 * statement is compiled again and stepped once by run_statement. Each public entry point ends the
 * current interrupt run when it returns, so a cancel handle made before a call reaches only that
 * call. A progress handler installed by the constructor polls the shared InterruptHandle, which
 * lets a cancel take effect even when it arrived before stepping began.
 */
#include "engines/sqlite/sqlite_connection.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "engines/sqlite/sqlite_catalog.h"
#include "model/text.h"

namespace dbc::engines::sqlite {
namespace {

using Clock = std::chrono::steady_clock;

// Appends the value of column `index` to `row`, converted by its storage class; the declared
// column type plays no part. Fails only when the library runs out of memory.
bool append_value(sqlite3* db, sqlite3_stmt* statement, int index, model::Row& row) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      row.push_back(model::CellValue::integer(sqlite3_column_int64(statement, index)));
      return true;
    case SQLITE_FLOAT:
      row.push_back(model::CellValue::real(sqlite3_column_double(statement, index)));
      return true;
    case SQLITE_TEXT: {
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      // A null pointer counts as an out-of-memory failure only when the connection's error code
      // says so; otherwise it is read as empty text.
      if (data == nullptr && sqlite3_errcode(db) == SQLITE_NOMEM)
        return false;
      // The length is asked for after sqlite3_column_text, so it measures the UTF-8 text just
      // produced, including any embedded NUL bytes.
      std::string_view text(data != nullptr ? data : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
      row.push_back(model::CellValue::text(model::to_valid_utf8(text)));
      return true;
    }
    // A blob keeps only its size in bytes, not its contents.
    case SQLITE_BLOB:
      row.push_back(
          model::CellValue::bytes(static_cast<std::uint64_t>(sqlite3_column_bytes(statement, index))));
      return true;
    // SQLITE_NULL, and any class not listed above, becomes a null cell.
    default:
      row.push_back(model::CellValue::null());
      return true;
  }
}

// Builds one row of `column_count` cells from the statement's current step; a failed append is
// reported as out of memory, with the connection's message.
Result<model::Row> convert_row(sqlite3* db, sqlite3_stmt* statement, int column_count) {
  model::Row row;
  row.reserve(static_cast<std::size_t>(column_count));
  for (int i = 0; i < column_count; ++i) {
    if (!append_value(db, statement, i, row))
      return error_from(db, SQLITE_NOMEM);
  }
  return row;
}

// Column names are read once, before any step; a null name means the library could not allocate
// it. `sink` is null when called from execute.
model::QueryOutcome run_query(sqlite3* db, sqlite3_stmt* statement, Clock::time_point start, model::RowSink* sink) {
  const int column_count = sqlite3_column_count(statement);
  model::ResultSet result;
  result.returns_rows = true;
  result.columns.reserve(static_cast<std::size_t>(column_count));
  for (int i = 0; i < column_count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    if (name == nullptr)
      return error_from(db, SQLITE_NOMEM);
    result.columns.push_back(model::to_valid_utf8(name));
  }

  // SQLITE_ROW gives true and SQLITE_DONE gives false. Any other code gives the library's error,
  // including the interrupt raised by a cancel.
  auto fetch = [&]() -> Result<bool> {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW)
      return true;
    if (rc == SQLITE_DONE)
      return false;
    return error_from(db, rc);
  };
  auto convert = [&]() { return convert_row(db, statement, column_count); };
  Result<model::CollectedRows> collected = model::collect_rows(fetch, convert, sink, result.columns);
  // A failed step or conversion returns only the error; rows already collected are dropped.
  if (!collected.ok())
    return std::move(collected).take_error();

  result.rows = std::move(collected->rows);
  result.truncated = collected->truncated;
  // The time is measured from `start`, which execute_statement took before compiling, so it covers
  // the compile and every step.
  result.elapsed_ms = model::elapsed_ms_since(start);
  return result;
}

// A statement without result columns is compiled afresh and stepped once; its count is the
// connection's change count, which statements other than INSERT, UPDATE and DELETE leave as
// it was.
model::QueryOutcome run_statement(sqlite3* db, std::string_view sql, Clock::time_point start) {
  Result<StatementPtr> prepared = prepare_single(db, sql);
  if (!prepared.ok())
    return std::move(prepared).take_error();
  sqlite3_stmt* statement = prepared->get();
  // Text of only comments and semicolons compiles to nothing, which completes at once.
  int rc = statement != nullptr ? sqlite3_step(statement) : SQLITE_DONE;
  // A statement that reported no result columns but still produces a row is refused rather than
  // having its rows dropped.
  if (rc == SQLITE_ROW)
    return Error{"Execute returned results - did you mean to call query?"};
  if (rc != SQLITE_DONE)
    return error_from(db, rc);

  model::ResultSet result;
  // Because the change count is the connection's, CREATE TABLE run right after an UPDATE of 3 rows
  // reports 3.
  result.rows_affected = static_cast<std::uint64_t>(sqlite3_changes64(db));
  result.elapsed_ms = model::elapsed_ms_since(start);
  return result;
}

// Checked every kProgressInterval virtual-machine steps; cheap enough to leave on.
constexpr int kProgressInterval = 1000;

// Returning nonzero makes the library abort the running statement with SQLITE_INTERRUPT.
int stop_if_cancelled(void* interrupt) {
  return static_cast<const InterruptHandle*>(interrupt)->current_run_cancelled() ? 1 : 0;
}

}  // namespace

// The mark is stored before sqlite3_interrupt, so the progress check still stops the run if the
// library drops the interrupt. For example, with a handle for run 5, after end_run has made the
// current run 6, cancel(5) does nothing.
void InterruptHandle::cancel(std::uint64_t run) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr || run != current_run_.load())
    return;
  cancelled_run_.store(run);
  sqlite3_interrupt(db_);
}

// After the increment, a stored cancelled_run_ no longer equals current_run_, so the progress
// check lets the next run through.
void InterruptHandle::end_run() {
  std::lock_guard lock(mu_);
  ++current_run_;
}

void InterruptHandle::detach() {
  std::lock_guard lock(mu_);
  db_ = nullptr;
}

// The progress handler gets a raw pointer to the InterruptHandle; interrupt_ keeps that handle
// alive for as long as the database stays open.
SqliteConnection::SqliteConnection(DatabasePtr db)
    : db_(std::move(db)), interrupt_(std::make_shared<InterruptHandle>(db_.get())) {
  sqlite3_progress_handler(db_.get(), kProgressInterval, stop_if_cancelled, interrupt_.get());
}

SqliteConnection::~SqliteConnection() {
  // Cancel handles may outlive us; they must stop reaching the connection before it closes.
  interrupt_->detach();
  // Members are destroyed in reverse order, so interrupt_ would be destroyed first; resetting db_
  // here closes the database while the handle still exists.
  db_.reset();
}

std::shared_ptr<const CancelHandle> SqliteConnection::make_cancel_handle() {
  // Each call begins a new run, so a handle made earlier no longer matches and its cancel does
  // nothing.
  return std::make_shared<RunCancelHandle>(interrupt_, interrupt_->begin_run());
}

Result<model::CatalogSnapshot> SqliteConnection::load_structure() {
  return sqlite::load_structure(db_.get());
}

void SqliteConnection::count_rows(std::span<model::TableCount> tables, StopSignal& stop) {
  // The savepoint opens before the run begins and is released by the scope's destructor, after
  // end_run.
  ReadScope read_scope(db_.get());
  // The run ends before the savepoint is released, so a late stop cannot interrupt the release.
  const std::uint64_t interrupt = stop.add_interrupt(make_cancel_handle());
  sqlite::count_rows(db_.get(), tables, stop);
  stop.remove_interrupt(interrupt);
  interrupt_->end_run();
}

bool SqliteConnection::in_transaction() const {
  // Autocommit is off only while an explicit transaction is open.
  return sqlite3_get_autocommit(db_.get()) == 0;
}

model::QueryOutcome SqliteConnection::execute(std::string_view sql) {
  model::QueryOutcome outcome = execute_statement(sql, nullptr);
  interrupt_->end_run();
  return outcome;
}

model::QueryOutcome SqliteConnection::stream(std::string_view sql, model::RowSink& sink) {
  model::QueryOutcome outcome = execute_statement(sql, &sink);
  interrupt_->end_run();
  return outcome;
}

model::QueryOutcome SqliteConnection::execute_statement(std::string_view sql, model::RowSink* sink) {
  sql = model::trim_whitespace(sql);
  // Empty or all-blank text returns an empty result without being compiled or timed.
  if (sql.empty())
    return model::ResultSet::empty();
  const Clock::time_point start = Clock::now();

  Result<StatementPtr> prepared = prepare_single(db_.get(), sql);
  if (!prepared.ok())
    return std::move(prepared).take_error();
  StatementPtr statement = std::move(prepared).value();
  // The choice follows the compiled column count, not the rows, so a SELECT that yields no rows
  // still goes through run_query. A null statement, from text that is only comments, goes to
  // run_statement.
  if (statement != nullptr && sqlite3_column_count(statement.get()) > 0) {
    return run_query(db_.get(), statement.get(), start, sink);
  }
  // The compiled statement is finalized before run_statement compiles the same text again.
  statement.reset();
  return run_statement(db_.get(), sql, start);
}

}  // namespace dbc::engines::sqlite
