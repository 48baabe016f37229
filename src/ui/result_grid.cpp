/*
 * Lays out, sorts, scrolls, draws and hit-tests a table over a result set that it never stores;
 * each method takes the result as an argument. `sync` resets the per-result view state when the
 * generation changes. It measures column widths from the headers and up to 60 rows, and it
 * rebuilds `order_`, which maps each display position to a result row index. Scrolling, hover,
 * hit-testing and drawing work in display positions through `first_row_` and `offset_x_`.
 * `selected_` instead holds a result row index and a column, so `cursor_position` maps it back by
 * searching `order_`. `prepare` sets the heights from the font (otherwise they stay 30 and 26),
 * and `set_rect` supplies the rectangle that every geometry method reads.
 */
#include "ui/result_grid.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "model/text.h"

namespace dbc::ui {

using model::CellValue;
using model::count_code_points;
using model::first_code_points;

// Values of up to 60 code points are shown whole. Longer ones keep their first 57 code points plus
// an ellipsis, so a 75-code-point value is shown as 58.
std::string ResultGrid::shown_text(const std::string& display) {
  if (count_code_points(display, 60) <= 60)
    return display;
  return std::string(first_code_points(display, 57)) + "…";
}

// The header gets 12 px around the font's line height and rows get 8 px, floored at 30 and 26. A
// line height of 16 gives 30 and 26; a line height of 20 gives 32 and 28.
void ResultGrid::prepare(const platform::toolkit::TextRenderer& text) {
  const double h = text.line_height(kTextSize);
  header_height_ = std::max(30.0, h + 12);
  row_height_ = std::max(26.0, h + 8);
}

void ResultGrid::sync(const model::ResultSet* result, std::uint64_t generation,
                      const platform::toolkit::TextRenderer& text) {
  // Forgetting the generation makes the next non-null result count as new, even if it carries a
  // generation seen before.
  if (result == nullptr) {
    generation_.reset();
    return;
  }
  // With an unchanged generation, repeated calls keep the scroll, selection, widths and order.
  if (generation_ == generation)
    return;
  generation_ = generation;
  access_rows_.reset();
  measure_widths(*result, text);
  first_row_ = 0;
  offset_x_ = 0;
  hover_row_.reset();
  selected_.reset();
  // The sort column survives a new result only if that result still has the column.
  if (sort_column_ && *sort_column_ >= result->columns.size())
    sort_column_.reset();
  rebuild_order(*result);
}

// Each column starts at its header's text width plus 36, at least `kMinWidth`. Data cells from the
// first 60 rows are measured on their first 40 code points plus 20, and they can only widen a
// column up to `kMaxDataWidth`; the header width itself is not capped. A header measuring 50 gives
// 86, and a cell measuring 400 gives 420, which is capped to 360.
void ResultGrid::measure_widths(const model::ResultSet& result, const platform::toolkit::TextRenderer& text) {
  widths_.assign(result.columns.size(), 0);
  for (std::size_t c = 0; c < result.columns.size(); ++c)
    widths_[c] = std::max(kMinWidth, text.measure(result.columns[c], kTextSize).width + 36);
  const std::size_t sample = std::min<std::size_t>(60, result.rows.size());
  for (std::size_t r = 0; r < sample; ++r) {
    const model::Row& row = result.rows[r];
    // Rows with more cells than there are columns are tolerated; the extra cells are not measured.
    for (std::size_t c = 0; c < row.size() && c < widths_.size(); ++c) {
      const std::string display = row[c].display();
      const double w = std::max(kMinWidth, text.measure(first_code_points(display, 40), kTextSize).width + 20);
      if (w > widths_[c])
        widths_[c] = std::min(w, kMaxDataWidth);
    }
  }
}

namespace {

bool is_number(const CellValue& cell) {
  return std::holds_alternative<std::int64_t>(cell.value) || std::holds_alternative<double>(cell.value);
}

// Callers check `is_number` first, because `std::get<double>` throws `bad_variant_access` on a
// non-numeric cell.
double as_double(const CellValue& cell) {
  if (const auto* i = std::get_if<std::int64_t>(&cell.value))
    return static_cast<double>(*i);
  return std::get<double>(cell.value);
}

// -1, 0 or 1 for two numeric cells; integers compare exactly, a NaN equals everything.
int compare_numbers(const CellValue& a, const CellValue& b) {
  // Two integers are compared directly, so int64 values above 2^53 that would round to the same
  // double still order correctly.
  const auto* ia = std::get_if<std::int64_t>(&a.value);
  const auto* ib = std::get_if<std::int64_t>(&b.value);
  if (ia != nullptr && ib != nullptr)
    return (*ia > *ib) - (*ia < *ib);
  const double x = as_double(a);
  const double y = as_double(b);
  if (std::isnan(x) || std::isnan(y))
    return 0;
  return (x > y) - (x < y);
}

// Lower-casing through `QString` handles non-ASCII letters in the UTF-8 text, not only ASCII
// bytes.
std::string lowered(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

}  // namespace

// Starts from the identity order 0..n-1, which is what remains without a sort column; otherwise it
// stable-sorts that order by the column.
void ResultGrid::rebuild_order(const model::ResultSet& result) {
  access_rows_.reset();
  order_.resize(result.rows.size());
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  if (!sort_column_)
    return;
  const std::size_t column = *sort_column_;
  // Lower-cased display texts, computed once per sort.
  std::vector<std::string> keys(result.rows.size());
  // Missing or null cells keep an empty key; their key is never read, because the comparison
  // handles them first.
  for (std::size_t r = 0; r < result.rows.size(); ++r)
    if (column < result.rows[r].size() && !result.rows[r][column].is_null())
      keys[r] = lowered(result.rows[r][column].display());
  auto compare = [&](std::size_t a, std::size_t b) -> int {
    const CellValue* ca = column < result.rows[a].size() ? &result.rows[a][column] : nullptr;
    const CellValue* cb = column < result.rows[b].size() ? &result.rows[b][column] : nullptr;
    const bool absent_a = ca == nullptr || ca->is_null();
    const bool absent_b = cb == nullptr || cb->is_null();
    // Missing and null cells equal each other and come before every value when ascending, and
    // after every value when descending.
    if (absent_a || absent_b)
      return absent_a == absent_b ? 0 : (absent_a ? -1 : 1);
    // Numeric comparison applies only when both cells are numbers. A number against text falls
    // back to the lowered display text, where "10" sorts before "9".
    if (is_number(*ca) && is_number(*cb))
      return compare_numbers(*ca, *cb);
    const int order = keys[a].compare(keys[b]);
    return (order > 0) - (order < 0);
  };
  // Descending inverts the comparison instead of reversing the result, so with `stable_sort` tied
  // rows keep their result order in both directions.
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    const int c = compare(a, b);
    return ascending_ ? c < 0 : c > 0;
  });
}

// A column outside the result's column list is ignored and leaves the sort unchanged.
void ResultGrid::sort_by(std::size_t column, const model::ResultSet& result) {
  if (column >= result.columns.size())
    return;
  // Picking the current sort column toggles its direction; a newly picked column always starts
  // ascending.
  if (sort_column_ == column) {
    ascending_ = !ascending_;
  } else {
    sort_column_ = column;
    ascending_ = true;
  }
  rebuild_order(result);
}

// Only whole rows below the header count. A height of 300 with a header of 30 and rows of 26 gives
// floor(270 / 26) = 10.
std::size_t ResultGrid::visible_rows() const {
  const double room = rect_.height() - header_height_;
  return room <= 0 ? 0 : static_cast<std::size_t>(std::floor(room / row_height_));
}

double ResultGrid::content_width() const { return std::accumulate(widths_.begin(), widths_.end(), 0.0); }

// Zero when the columns fit inside the grid's width.
double ResultGrid::max_horizontal_offset() const { return std::max(0.0, content_width() - rect_.width()); }

void ResultGrid::scroll_rows(double lines, const model::ResultSet& result) {
  // Each wheel line moves 3 rows, and positive lines move toward row 0. Truncation ignores deltas
  // under a third of a line.
  const auto step = static_cast<long long>(std::trunc(-3 * lines));
  // Signed arithmetic keeps this from wrapping when there are fewer rows than fit. With 100 rows
  // and 10 visible, the first row is at most 90.
  const long long max_first =
      std::max<long long>(0, static_cast<long long>(result.rows.size()) - static_cast<long long>(visible_rows()));
  first_row_ = static_cast<std::size_t>(std::clamp(static_cast<long long>(first_row_) + step, 0LL, max_first));
}

void ResultGrid::scroll_horizontal(double pixels) {
  offset_x_ = std::clamp(offset_x_ + pixels, 0.0, max_horizontal_offset());
}

bool ResultGrid::wheel(const platform::toolkit::Event& event, const model::ResultSet& result) {
  const std::size_t first = first_row_;
  const double offset = offset_x_;
  // Pixel deltas become lines at 24 px per line. Shift turns the vertical wheel into horizontal
  // scrolling at 40 px per line.
  const double lines_y = event.pixel_delta ? event.wheel_y / 24 : event.wheel_y;
  if (event.has(platform::toolkit::modifier::kShift)) {
    scroll_horizontal(-40 * lines_y);
  } else {
    scroll_rows(lines_y, result);
    // Horizontal pixel deltas scroll by themselves, and line deltas scroll 40 px per line.
    if (event.wheel_x != 0)
      scroll_horizontal(event.pixel_delta ? -event.wheel_x : -40 * event.wheel_x);
  }
  // True only when either scroll position changed, so a wheel event at a limit reports no
  // movement.
  return first != first_row_ || offset != offset_x_;
}

void ResultGrid::reveal_position(std::size_t position, const model::ResultSet& result) {
  // At least 1, so a grid too short for any row still tracks the position.
  const std::size_t visible = std::max<std::size_t>(1, visible_rows());
  // Scrolls as little as possible: a row above the view becomes the top row, and a row below it
  // becomes the bottom row. With 10 visible and first row 0, position 15 gives first row 6.
  if (position < first_row_)
    first_row_ = position;
  else if (position >= first_row_ + visible)
    first_row_ = position + 1 - visible;
  // Applies the same limit as `scroll_rows`, so the last page stays full.
  first_row_ = std::min(first_row_, result.rows.size() > visible ? result.rows.size() - visible : 0);
}

bool ResultGrid::hover(Point pos, const model::ResultSet& result) {
  std::optional<std::size_t> row;
  // Points in the header, outside the grid or below the last row leave `row` empty, which clears
  // the hover.
  if (pos.x >= rect_.x0 && pos.x < rect_.x1 && pos.y >= rect_.y0 + header_height_) {
    const auto r = static_cast<std::size_t>(std::floor((pos.y - rect_.y0 - header_height_) / row_height_));
    if (r < visible_rows() && first_row_ + r < result.rows.size())
      row = first_row_ + r;
  }
  const bool changed = row != hover_row_;
  hover_row_ = row;
  return changed;
}

std::optional<std::size_t> ResultGrid::header_hit(Point pos) const {
  if (pos.x < rect_.x0 || pos.x >= rect_.x1 || pos.y < rect_.y0 || pos.y >= rect_.y0 + header_height_)
    return std::nullopt;
  // Columns start at the left edge shifted by the horizontal scroll; header space to the right of
  // the last column hits nothing.
  double x = rect_.x0 - offset_x_;
  for (std::size_t c = 0; c < widths_.size(); ++c) {
    if (pos.x >= x && pos.x < x + widths_[c])
      return c;
    x += widths_[c];
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> ResultGrid::cell_hit(Point pos,
                                                                        const model::ResultSet& result) const {
  if (pos.x < rect_.x0 || pos.x >= rect_.x1 || pos.y < rect_.y0 + header_height_)
    return std::nullopt;
  const auto r = static_cast<std::size_t>(std::floor((pos.y - rect_.y0 - header_height_) / row_height_));
  if (r >= visible_rows() || first_row_ + r >= order_.size())
    return std::nullopt;
  double x = rect_.x0 - offset_x_;
  // Checking both limits keeps a `widths_` vector from an earlier result from indexing past this
  // result's columns.
  for (std::size_t c = 0; c < widths_.size() && c < result.columns.size(); ++c) {
    if (pos.x >= x && pos.x < x + widths_[c])
      return std::make_pair(order_[first_row_ + r], c);
    x += widths_[c];
  }
  return std::nullopt;
}

void ResultGrid::draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                      const platform::toolkit::Theme& theme, const model::ResultSet& result) const {
  const platform::toolkit::Colors& c = theme.colors;
  // Without columns only a message is drawn. `returns_rows` decides whether the message reports an
  // empty query result or a statement that ran.
  if (result.columns.empty()) {
    text.draw_text(painter, result.returns_rows ? "Query returned no columns." : "Statement executed.",
                   {rect_.x0 + 16, rect_.y0 + 16}, 14, c.text);
    return;
  }
  // The clip keeps scrolled columns and long text inside the grid. It is popped before the
  // scrollbar thumb and the border, which are drawn unclipped.
  painter.push_clip(rect_);
  painter.fill_rect(rect_, 0, c.window);
  const double header_bottom = rect_.y0 + header_height_;
  // The rows actually painted: the smaller of the rows that fit and the display positions left
  // after `first_row_`.
  const std::size_t rows = std::min(visible_rows(), order_.size() > first_row_ ? order_.size() - first_row_ : 0);
  const double rows_bottom = header_bottom + static_cast<double>(rows) * row_height_;
  painter.fill_rect({rect_.x0, rect_.y0, rect_.x1, header_bottom}, 0, c.header);

  // Row bands first, so column lines and text sit on top of them.
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t position = first_row_ + i;
    const Rect band{rect_.x0, header_bottom + static_cast<double>(i) * row_height_, rect_.x1,
                    header_bottom + static_cast<double>(i + 1) * row_height_};
    // Hover takes precedence over striping. Stripes follow odd display positions, so they stay
    // fixed on screen when the rows are sorted.
    if (hover_row_ == position)
      painter.fill_rect(band, 0, c.hover);
    else if (position % 2 == 1)
      painter.fill_rect(band, 0, c.stripe);
  }

  double x = rect_.x0 - offset_x_;
  for (std::size_t col = 0; col < widths_.size(); ++col) {
    const double x0 = x;
    const double x1 = x + widths_[col];
    x = x1;
    // Columns entirely outside the view are skipped, but `x` has already advanced past them.
    if (x1 <= rect_.x0 || x0 >= rect_.x1)
      continue;
    std::string name = result.columns[col];
    if (sort_column_ == col)
      name += ascending_ ? " ▲" : " ▼";
    text.draw_centered_v(painter, name, x0 + 10, rect_.y0, header_bottom, kTextSize, c.text, platform::toolkit::Weight::Medium);
    // The separator reaches only the last painted row; the half-pixel shift centres the 1 px line
    // on a pixel.
    painter.line({x1 - 0.5, rect_.y0}, {x1 - 0.5, rows_bottom}, c.separator, 1);
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t row_index = order_[first_row_ + i];
      const model::Row& row = result.rows[row_index];
      if (col >= row.size())
        continue;
      const CellValue& cell = row[col];
      const double y0 = header_bottom + static_cast<double>(i) * row_height_;
      const std::string shown = shown_text(cell.display());
      // The outline is matched by result row index, so it follows its row through re-sorting.
      if (selected_ && selected_->first == row_index && selected_->second == col)
        painter.stroke_rect({x0 + 1, y0 + 1, x1 - 1, y0 + row_height_ - 1}, 2, c.accent, 1.5);
      if (is_number(cell)) {
        const double w = text.measure(shown, kTextSize).width;
        // Numbers are right-aligned with 10 px padding. When the text is wider than the column,
        // the `max` starts it at x0 + 10 so it spills right instead of left.
        text.draw_centered_v(painter, shown, std::max(x1 - 10 - w, x0 + 10), y0, y0 + row_height_, kTextSize,
                             c.numeric);
      } else {
        text.draw_centered_v(painter, shown, x0 + 10, y0, y0 + row_height_, kTextSize,
                             cell.is_null() ? c.muted : c.text);
      }
    }
  }
  // The header underline stops at the end of the last column when the columns are narrower than
  // the grid.
  painter.line({rect_.x0, header_bottom - 0.75}, {std::min(rect_.x1, rect_.x0 - offset_x_ + content_width()), header_bottom - 0.75},
               c.edge, 1.5);
  painter.pop_clip();

  const double max_offset = max_horizontal_offset();
  if (max_offset > 0.5) {
    const double view = rect_.width();
    // The thumb's share of the width is view / content, at least 8%. A view of 400 over 1600 of
    // content gives a 100 px thumb that moves across the remaining 300 px in proportion to the
    // offset.
    const double thumb = view * std::min(1.0, std::max(0.08, view / content_width()));
    const double left = rect_.x0 + (view - thumb) * offset_x_ / max_offset;
    painter.fill_rect({left, rect_.y1 - 4, left + thumb, rect_.y1 - 1}, 1.5, c.thumb);
  }
  painter.stroke_rect(rect_, 0, c.border, 1);
}

ResultGrid::AccessRowsPtr ResultGrid::access_rows(const model::ResultSet& result,
                                                  const std::function<AccessRowsPtr()>& make) const {
  // The cache is rebuilt when it is empty or belongs to a different result object; `sync` and
  // `rebuild_order` empty it, so a re-sort also rebuilds it.
  if (!access_rows_ || access_rows_of_ != &result) {
    access_rows_ = make();
    access_rows_of_ = &result;
  }
  return access_rows_;
}

// Cells carry their full display text, not the text cut by `shown_text`.
platform::toolkit::TableRows ResultGrid::rows_from(const model::ResultSet& result, std::size_t first,
                                                   std::size_t count) const {
  platform::toolkit::TableRows table;
  table.total = result.rows.size();
  table.columns = result.columns;
  const bool ordered = order_.size() == result.rows.size();  // else not this grid's result yet
  // Testing `position - first < count` instead of `position < first + count` cannot overflow when
  // a caller passes a huge `count`.
  for (std::size_t position = first; position < result.rows.size() && position - first < count; ++position) {
    const model::Row& row = result.rows[ordered ? order_[position] : position];
    std::vector<std::string>& texts = table.rows.emplace_back();
    // Each row keeps as many cells as it has, which may differ from the column count.
    for (const CellValue& cell : row)
      texts.push_back(cell.display());
  }
  return table;
}

std::string ResultGrid::as_tsv(const model::ResultSet& result) const {
  // Tabs and line breaks inside values become spaces, so each value stays in its own field and
  // each row stays on one line.
  auto clean = [](std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
  };
  std::string out;
  for (std::size_t c = 0; c < result.columns.size(); ++c)
    out += (c ? "\t" : "") + clean(result.columns[c]);
  out += '\n';
  std::vector<std::size_t> order = order_;
  if (order.size() != result.rows.size()) {  // not this grid's result: keep the result's order
    order.resize(result.rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
  }
  for (std::size_t index : order) {
    const model::Row& row = result.rows[index];
    // Short rows are padded with empty fields, so every line has the same number of tabs as the
    // header line.
    for (std::size_t c = 0; c < result.columns.size(); ++c)
      out += (c ? "\t" : "") + (c < row.size() ? clean(row[c].display()) : std::string());
    out += '\n';
  }
  return out;
}

void ResultGrid::ensure_cursor() {
  // Acts only when there is no valid cursor; the cursor lands on the result row shown at the top
  // of the view, in column 0.
  if (!cursor_position() && !order_.empty() && !widths_.empty())
    selected_ = std::make_pair(order_[std::min(first_row_, order_.size() - 1)], std::size_t{0});
}

std::optional<std::pair<std::size_t, std::size_t>> ResultGrid::cursor_position() const {
  if (!selected_)
    return std::nullopt;
  // Linear search over the display order. A selection whose row is not in `order_`, or whose
  // column is past `widths_`, reads as no cursor.
  const auto it = std::find(order_.begin(), order_.end(), selected_->first);
  if (it == order_.end() || selected_->second >= widths_.size())
    return std::nullopt;
  return std::make_pair(static_cast<std::size_t>(it - order_.begin()), selected_->second);
}

std::optional<Rect> ResultGrid::cursor_rect() const {
  const std::optional<std::pair<std::size_t, std::size_t>> at = cursor_position();
  if (!at || at->first < first_row_ || at->first >= first_row_ + visible_rows())
    return std::nullopt;
  const double x0 = rect_.x0 - offset_x_ +
                    std::accumulate(widths_.begin(), widths_.begin() + static_cast<std::ptrdiff_t>(at->second), 0.0);
  const double y0 = rect_.y0 + header_height_ + static_cast<double>(at->first - first_row_) * row_height_;
  // The rectangle is clipped to the grid's sides; a cursor column scrolled fully out of view gives
  // none.
  const Rect cell{std::max(x0, rect_.x0), y0, std::min(x0 + widths_[at->second], rect_.x1), y0 + row_height_};
  if (cell.x1 <= cell.x0)
    return std::nullopt;
  return cell;
}

void ResultGrid::reveal_column(std::size_t column) {
  // The column must be below `widths_.size()`. A column left of the view is aligned to the left
  // edge. One right of the view is aligned to the right edge, or to the left edge if it is wider
  // than the view. With widths 100, 200, 150, a view of 250 and offset 0, column 2 spans 300..450
  // and the offset becomes min(300, 200) = 200.
  const double x0 = std::accumulate(widths_.begin(), widths_.begin() + static_cast<std::ptrdiff_t>(column), 0.0);
  const double x1 = x0 + widths_[column];
  if (x0 < offset_x_)
    offset_x_ = x0;
  else if (x1 > offset_x_ + rect_.width())
    offset_x_ = std::min(x0, x1 - rect_.width());
  offset_x_ = std::clamp(offset_x_, 0.0, max_horizontal_offset());
}

bool ResultGrid::move_cursor(const platform::toolkit::Event& event, const model::ResultSet& result, bool page_keys) {
  using platform::toolkit::Key;
  const bool page_key = event.key == Key::PageUp || event.key == Key::PageDown;
  const bool moves = event.key == Key::Up || event.key == Key::Down || event.key == Key::Left ||
                     event.key == Key::Right || event.key == Key::Home || event.key == Key::End ||
                     (page_keys && page_key);
  if (!moves || order_.empty() || widths_.empty())
    return false;
  const std::size_t last_row = order_.size() - 1;
  const std::size_t last_column = widths_.size() - 1;
  const std::optional<std::pair<std::size_t, std::size_t>> current = cursor_position();
  // Without a valid cursor, a movement key only places it on the first shown row in column 0; the
  // switch below is skipped.
  std::size_t row = current ? current->first : std::min(first_row_, last_row);
  std::size_t column = current ? current->second : 0;
  if (current) {
    const std::size_t page = std::max<std::size_t>(1, visible_rows());
    const bool command = event.has(platform::toolkit::modifier::kCommand);
    switch (event.key) {
      case Key::Up:
        row = row == 0 ? 0 : row - 1;
        break;
      case Key::Down:
        row = std::min(row + 1, last_row);
        break;
      case Key::Left:
        column = column == 0 ? 0 : column - 1;
        break;
      case Key::Right:
        column = std::min(column + 1, last_column);
        break;
      case Key::PageUp:
        // Clamping the subtraction keeps the unsigned row from wrapping below 0.
        row -= std::min(row, page);
        break;
      case Key::PageDown:
        row = std::min(row + page, last_row);
        break;
      case Key::Home:
        column = 0;
        if (command)
          row = 0;
        break;
      case Key::End:
        column = last_column;
        if (command)
          row = last_row;
        break;
      default:
        break;
    }
  }
  // Stores the result row behind the new display position, then scrolls both axes to show it.
  selected_ = std::make_pair(order_[row], column);
  reveal_position(row, result);
  reveal_column(column);
  return true;
}

// A miss outside both the header and the cells passes `nullopt`, which clears the selection. With
// a result, the press always counts as handled.
bool ResultGrid::press(Point pos, const std::optional<model::ResultSet>& result) {
  if (!result)
    return false;
  if (std::optional<std::size_t> column = header_hit(pos))
    sort_by(*column, *result);
  else
    select_cell(cell_hit(pos, *result));
  return true;
}

}  // namespace dbc::ui
