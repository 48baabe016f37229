#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/cell_value.h"
#include "model/result.h"

namespace dbc::model {

// What one executed statement returned. A statement run for its effect has no columns and rows
// and carries `rows_affected`; a query has columns, rows and no `rows_affected`.
struct ResultSet {
  std::optional<std::uint64_t> rows_affected;
  std::vector<std::string> columns;
  std::vector<Row> rows;
  double elapsed_ms = 0;
  bool returns_rows = false;
  bool truncated = false;  // row collection stopped at a ResultLimits limit

  // The result of a statement that is empty after trimming white space.
  static ResultSet empty() { return {}; }

  // "1000 rows+ · 12.5 ms" for a query, "3 rows affected · 0.4 ms" otherwise.
  std::string summary() const;
  // Shown by the grid when there are no columns.
  std::string empty_grid_text() const;

  bool operator==(const ResultSet&) const = default;
};

// A ResultSet, or the error text of a failed statement.
using QueryOutcome = Result<ResultSet>;

// Milliseconds of the monotonic clock since `start`.
double elapsed_ms_since(std::chrono::steady_clock::time_point start);

// The limits every engine applies while it collects the rows of one statement.
struct ResultLimits {
  static constexpr std::size_t kMaxRows = 1000;
  static constexpr std::uint64_t kMaxBytes = 8'388'608;
  static constexpr std::uint64_t kMaxCells = 100'000;

  // Adds the row to the running totals (saturating) and says whether they are still within
  // the byte and cell limits.
  static bool admits(std::uint64_t& size_total, std::uint64_t& cell_total, const Row& row);
};

struct CollectedRows {
  std::vector<Row> rows;
  bool truncated = false;
};

// Takes every row of a statement as it is read instead of keeping them (exporting all rows of a
// result). Called on the thread running the statement; a failure stops the statement with it.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual Status begin(const std::vector<std::string>& columns) = 0;
  virtual Status row(const Row& row) = 0;
};

// Collects rows under ResultLimits. `fetch()` advances to the next row and returns
// Result<bool> (false at the end); `convert()` turns the current row into a Result<Row>.
// The row limit is checked before converting, so a result of exactly kMaxRows rows is
// truncated only when another row exists. With a sink, every row goes to it, without limits,
// and none is kept.
template <class Fetch, class Convert>
Result<CollectedRows> collect_rows(Fetch&& fetch, Convert&& convert, RowSink* sink = nullptr,
                                   const std::vector<std::string>& columns = {}) {
  CollectedRows collected;
  if (sink != nullptr) {
    if (Status begun = sink->begin(columns); !begun.ok())
      return std::move(begun).take_error();
    while (true) {
      Result<bool> fetched = fetch();
      if (!fetched.ok())
        return std::move(fetched).take_error();
      if (!fetched.value())
        return collected;
      Result<Row> row = convert();
      if (!row.ok())
        return std::move(row).take_error();
      if (Status taken = sink->row(row.value()); !taken.ok())
        return std::move(taken).take_error();
    }
  }
  std::uint64_t size_total = 0;
  std::uint64_t cell_total = 0;
  while (true) {
    Result<bool> fetched = fetch();
    if (!fetched.ok())
      return std::move(fetched).take_error();
    if (!fetched.value())
      return collected;
    if (collected.rows.size() >= ResultLimits::kMaxRows) {
      collected.truncated = true;
      return collected;
    }
    Result<Row> row = convert();
    if (!row.ok())
      return std::move(row).take_error();
    if (!ResultLimits::admits(size_total, cell_total, row.value())) {
      collected.truncated = true;
      return collected;
    }
    collected.rows.push_back(std::move(row).value());
  }
}

}  // namespace dbc::model
