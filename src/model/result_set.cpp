/*
 * Formats result summaries, measures elapsed time, and keeps saturating byte and cell totals for
 * ResultLimits.
 */
#include "model/result_set.h"

#include "model/text.h"

namespace dbc::model {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  // Unsigned addition wraps to a smaller value, so a sum below a means overflow and is pinned at
  // UINT64_MAX.
  return sum < a ? UINT64_MAX : sum;
}

}  // namespace

std::string ResultSet::summary() const {
  std::string time = format_fixed(elapsed_ms, 1);
  if (returns_rows) {
    return std::to_string(rows.size()) + " rows" + (truncated ? "+" : "") + " · " + time + " ms";
  }
  return std::to_string(rows_affected.value_or(0)) + " rows affected · " + time + " ms";
}

std::string ResultSet::empty_grid_text() const {
  return returns_rows ? "Query returned no columns." : "Statement executed.";
}

double elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

bool ResultLimits::admits(std::uint64_t& size_total, std::uint64_t& cell_total, const Row& row) {
  for (const CellValue& cell : row)
    size_total = saturating_add(size_total, cell.estimated_size());
  cell_total = saturating_add(cell_total, row.size());
  // Totals are updated before the check, so the row that crosses a limit is still counted;
  // collect_rows then drops that row and stops.
  return size_total <= kMaxBytes && cell_total <= kMaxCells;
}

}  // namespace dbc::model
