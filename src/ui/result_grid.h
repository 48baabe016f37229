#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/result_set.h"
#include "platform/toolkit/access.h"
#include "platform/toolkit/event.h"
#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/theme.h"

namespace dbc::ui {

using platform::toolkit::Point;
using platform::toolkit::Rect;

// A scrollable, sortable view of one result set. It keeps only view state (widths, order,
// scroll, sort); each paint reads the result from the session.
class ResultGrid {
 public:
  static constexpr double kTextSize = 13;
  static constexpr double kMaxDataWidth = 360;
  static constexpr double kMinWidth = 70;

  // Header and row heights from the font ("Ag" at 13 points).
  void prepare(const platform::toolkit::TextRenderer& text);
  // Resets widths, scroll and order when the result's generation changed since the last call
  // (a grid without a result forgets it). Keeps the sort column and direction.
  void sync(const model::ResultSet* result, std::uint64_t generation, const platform::toolkit::TextRenderer& text);
  void set_rect(const Rect& rect) { rect_ = rect; }

  void draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text, const platform::toolkit::Theme& theme,
            const model::ResultSet& result) const;

  // Pointer position for the hover row; returns whether the hover changed.
  bool hover(Point pos, const model::ResultSet& result);
  // The column whose header cell is at `pos`.
  std::optional<std::size_t> header_hit(Point pos) const;
  // The cell at `pos` as (row in result order, column).
  std::optional<std::pair<std::size_t, std::size_t>> cell_hit(Point pos, const model::ResultSet& result) const;
  // Sorts by the column (flipping the direction when it is already the sort column).
  void sort_by(std::size_t column, const model::ResultSet& result);
  void scroll_rows(double lines, const model::ResultSet& result);
  void scroll_horizontal(double pixels);
  // A wheel event over the grid; returns whether the view moved.
  bool wheel(const platform::toolkit::Event& event, const model::ResultSet& result);
  // A primary press: a header sorts by its column, anything else selects the cell under it (or
  // none). Not consumed without a result.
  bool press(Point pos, const std::optional<model::ResultSet>& result);
  // Moves the view so the given row (position in display order) is visible.
  void reveal_position(std::size_t position, const model::ResultSet& result);

  // The keyboard's cell cursor is the selected cell. The arrows move it, Home and End go to the
  // row's first and last column (with Ctrl the first and last cell), and when `page_keys` PageUp
  // and PageDown move it by a screen; the view scrolls to keep it shown. Without a cursor a key
  // puts it on the first cell shown. False for any other key.
  bool move_cursor(const platform::toolkit::Event& event, const model::ResultSet& result, bool page_keys);
  // Puts the cursor on the first cell shown when it has none (focus arriving in the grid).
  void ensure_cursor();
  // The cursor as (position in display order, column); none without a cursor or when the result
  // changed under it.
  std::optional<std::pair<std::size_t, std::size_t>> cursor_position() const;
  // The cursor cell's rectangle while it is on screen.
  std::optional<Rect> cursor_rect() const;

  // Cell selection, in result-row terms, for copying.
  void select_cell(std::optional<std::pair<std::size_t, std::size_t>> cell) { selected_ = cell; }
  const std::optional<std::pair<std::size_t, std::size_t>>& selected_cell() const { return selected_; }

  std::size_t visible_rows() const;
  double content_width() const;
  double max_horizontal_offset() const;
  const Rect& rect() const { return rect_; }
  const std::vector<double>& column_widths() const { return widths_; }
  const std::vector<std::size_t>& row_order() const { return order_; }
  std::size_t first_row() const { return first_row_; }
  double horizontal_offset() const { return offset_x_; }
  bool sort_active() const { return sort_column_.has_value(); }
  std::optional<std::size_t> sort_column() const { return sort_column_; }
  bool ascending() const { return ascending_; }
  std::optional<std::size_t> hover_row() const { return hover_row_; }
  double header_height() const { return header_height_; }
  double row_height() const { return row_height_; }

  // The text a grid shows for a cell: cut to 57 characters and "…" when longer than 60.
  static std::string shown_text(const std::string& display);
  // Up to `count` rows from display position `first`, each cell as the grid's full text.
  platform::toolkit::TableRows rows_from(const model::ResultSet& result, std::size_t first, std::size_t count) const;
  // The result's cells for assistive technology, made by `make` once per result and order.
  using AccessRowsPtr = std::shared_ptr<const platform::toolkit::AccessRows>;
  AccessRowsPtr access_rows(const model::ResultSet& result, const std::function<AccessRowsPtr()>& make) const;
  // The result's rows in display order as tab-separated lines under a header line.
  std::string as_tsv(const model::ResultSet& result) const;

 private:
  void measure_widths(const model::ResultSet& result, const platform::toolkit::TextRenderer& text);
  void rebuild_order(const model::ResultSet& result);
  void reveal_column(std::size_t column);

  Rect rect_;
  double header_height_ = 30;
  double row_height_ = 26;
  std::vector<double> widths_;
  std::vector<std::size_t> order_;
  std::size_t first_row_ = 0;
  double offset_x_ = 0;
  std::optional<std::size_t> sort_column_;
  bool ascending_ = true;
  std::optional<std::size_t> hover_row_;  // index into the display order
  std::optional<std::pair<std::size_t, std::size_t>> selected_;
  std::optional<std::uint64_t> generation_;
  // Made for this result and order; dropped when either changes.
  mutable AccessRowsPtr access_rows_;
  mutable const model::ResultSet* access_rows_of_ = nullptr;
};

}  // namespace dbc::ui
