/*
 * Unit tests for ResultGrid with no window: each test builds a ResultSet with result_of, hands it
 * to a grid through sync, and then drives sorting, scrolling, hover, hit-testing and export
 * directly. Tests that depend on layout call prepare and set_rect before sync, so the row height
 * and the number of visible rows are known. Every grid method that needs the rows takes the same
 * ResultSet again as an argument. order_after_sort reads back the display order as indices into
 * the result's rows.
 */
#include "ui/result_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dbc::ui {
namespace {

using model::CellValue;
using model::ResultSet;
using platform::toolkit::Event;

// Marks the result as returning rows; columns and rows are moved in unchanged, so a short or empty
// row stays short and the grid has to handle it.
ResultSet result_of(std::vector<std::string> columns, std::vector<model::Row> rows) {
  ResultSet r;
  r.columns = std::move(columns);
  r.rows = std::move(rows);
  r.returns_rows = true;
  return r;
}

// Sorting once on a column gives ascending order and a second call on the same column gives
// descending; the returned vector lists result row indices in display order.
std::vector<std::size_t> order_after_sort(const ResultSet& r, std::size_t column, bool descending = false) {
  platform::toolkit::TextRenderer text;
  ResultGrid grid;
  grid.sync(&r, 1, text);
  grid.sort_by(column, r);
  if (descending)
    grid.sort_by(column, r);
  return grid.row_order();
}

TEST(ResultGrid, ColumnWidthsGrowWithDataUpTo360ButHeadersKeepTheirWidth) {
  platform::toolkit::TextRenderer text;
  const std::string long_header(80, 'h');
  const std::string long_value(40, 'W');
  const ResultSet r = result_of({"id", long_header, "v"},
                                {{CellValue::integer(1), CellValue::text("x"), CellValue::text(long_value + "tail")}});
  ResultGrid grid;
  grid.sync(&r, 1, text);
  ASSERT_EQ(grid.column_widths().size(), 3u);
  // Column 0 is sized by its header: the text width at size 13 plus 36 px, with a floor of 70 px.
  EXPECT_EQ(grid.column_widths()[0], std::max(70.0, text.measure("id", 13).width + 36));
  EXPECT_GT(grid.column_widths()[1], 360) << "a header is never cut";
  // Only the first 40 characters are measured, plus 20 px, capped at 360, so the "tail" past
  // character 40 adds no width.
  EXPECT_EQ(grid.column_widths()[2], std::min(360.0, text.measure(long_value, 13).width + 20))
      << "cells count their first 40 characters";
}

TEST(ResultGrid, LongTextIsCutAfter57CharactersPastSixty) {
  const std::string sixty(60, 'a');
  // Sixty characters is the longest text shown whole.
  EXPECT_EQ(ResultGrid::shown_text(sixty), sixty);
  // One character over the limit keeps 57 characters and adds an ellipsis, so 58 characters are
  // shown.
  EXPECT_EQ(ResultGrid::shown_text(sixty + "b"), std::string(57, 'a') + "…");
  std::string accents;
  for (int i = 0; i < 61; ++i)
    accents += "é";
  // Each "é" is two bytes in UTF-8, so 57 characters are 114 bytes; a cut by byte count would
  // split a character.
  EXPECT_EQ(ResultGrid::shown_text(accents), accents.substr(0, 57 * 2) + "…") << "characters, not bytes";
}

TEST(ResultGrid, SortingIsStableWithNullsFirstAndNumbersByValue) {
  const ResultSet r = result_of({"n", "t"}, {
                                                {CellValue::integer(10), CellValue::text("beta")},
                                                {CellValue::null(), CellValue::text("Alpha")},
                                                {CellValue::real(2.5), CellValue::text("alpha")},
                                                {CellValue::integer(2), CellValue::null()},
                                                {},  // a short row counts as null
                                                {CellValue::real(-1), CellValue::text("ALPHA")},
                                            });
  // Numbers by value, not by text ("10" after "2.5"); nulls and missing cells first.
  EXPECT_EQ(order_after_sort(r, 0), (std::vector<std::size_t>{1, 4, 5, 3, 2, 0}));
  // Texts lower-cased: the three spellings of "alpha" are equal and keep their result order.
  EXPECT_EQ(order_after_sort(r, 1), (std::vector<std::size_t>{3, 4, 1, 2, 5, 0}));
  // Descending puts "beta" first and the nulls (rows 3 and 4) last, while the equal "alpha" rows
  // 1, 2 and 5 keep their ascending result order.
  EXPECT_EQ(order_after_sort(r, 1, true), (std::vector<std::size_t>{0, 1, 2, 5, 3, 4}));

  // A NaN compares equal to any number, so both orders keep the result order.
  const ResultSet nan = result_of({"f"}, {{CellValue::real(std::numeric_limits<double>::quiet_NaN())},
                                          {CellValue::integer(1)}});
  // NaN against 1 compares equal, so neither direction moves row 1 ahead of row 0.
  EXPECT_EQ(order_after_sort(nan, 0), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(order_after_sort(nan, 0, true), (std::vector<std::size_t>{0, 1}));
}

TEST(ResultGrid, NewResultResetsScrollButKeepsTheSort) {
  platform::toolkit::TextRenderer text;
  std::vector<model::Row> rows;
  for (int i = 0; i < 100; ++i)
    rows.push_back({CellValue::integer(i)});
  const ResultSet r = result_of({"n"}, rows);
  ResultGrid grid;
  grid.prepare(text);
  grid.set_rect({0, 0, 400, grid.header_height() + 10 * grid.row_height()});
  grid.sync(&r, 1, text);
  // Two sorts on column 0 leave it descending, so row 99 comes first.
  grid.sort_by(0, r);
  grid.sort_by(0, r);
  // Each negative step advances three rows here, so −2 gives a first row of 6.
  grid.scroll_rows(-2, r);
  EXPECT_EQ(grid.first_row(), 6u);
  // A different number passed to sync resets scrolling to the top, while the sort column and
  // direction carry over to the new result.
  grid.sync(&r, 2, text);
  EXPECT_EQ(grid.first_row(), 0u);
  EXPECT_TRUE(grid.sort_active());
  EXPECT_FALSE(grid.ascending());
  EXPECT_EQ(grid.row_order().front(), 99u);
}

TEST(ResultGrid, WheelScrollsByLinesPixelsAndSidewaysWithShift) {
  platform::toolkit::TextRenderer text;
  std::vector<model::Row> rows;
  for (int i = 0; i < 50; ++i)
    rows.push_back({CellValue::text(std::string(30, 'x')), CellValue::text(std::string(30, 'y')),
                    CellValue::text(std::string(30, 'z'))});
  const ResultSet r = result_of({"a", "b", "c"}, rows);
  ResultGrid grid;
  grid.prepare(text);
  grid.set_rect({0, 0, 300, grid.header_height() + 10 * grid.row_height()});
  grid.sync(&r, 1, text);
  const platform::toolkit::Point inside{100, 100};

  // One wheel line downward scrolls three rows.
  EXPECT_TRUE(grid.wheel(Event::wheel(inside, 0, -1), r));
  EXPECT_EQ(grid.first_row(), 3u);
  Event pixels = Event::wheel(inside, 0, -48);
  pixels.pixel_delta = true;
  grid.wheel(pixels, r);
  EXPECT_EQ(grid.first_row(), 9u) << "48 px are two lines";
  // Asking for 300 rows clamps to 50 rows minus 10 visible, so the first row is 40.
  grid.wheel(Event::wheel(inside, 0, -100), r);
  EXPECT_EQ(grid.first_row(), 40u) << "clamped to rows minus visible rows";
  grid.wheel(Event::wheel(inside, 0, 100), r);
  EXPECT_EQ(grid.first_row(), 0u);

  // With Shift the vertical delta scrolls sideways, 40 px per line, and the first row stays put.
  grid.wheel(Event::wheel(inside, 0, -1, platform::toolkit::modifier::kShift), r);
  EXPECT_EQ(grid.horizontal_offset(), 40);
  EXPECT_EQ(grid.first_row(), 0u);
  grid.wheel(Event::wheel(inside, 0, -100, platform::toolkit::modifier::kShift), r);
  EXPECT_EQ(grid.horizontal_offset(), grid.max_horizontal_offset());

  const ResultSet shorter = result_of({"a"}, {{CellValue::integer(1)}, {CellValue::integer(2)}});
  ResultGrid small;
  small.prepare(text);
  small.set_rect({0, 0, 300, 400});
  small.sync(&shorter, 1, text);
  // Two rows fit easily in a 400 px tall grid, so there is nothing to scroll and wheel reports
  // false.
  EXPECT_FALSE(small.wheel(Event::wheel(inside, 0, -3), shorter));
  EXPECT_EQ(small.first_row(), 0u);
}

TEST(ResultGrid, HoverAndHitsFollowTheScrolledRows) {
  platform::toolkit::TextRenderer text;
  std::vector<model::Row> rows;
  for (int i = 0; i < 20; ++i)
    rows.push_back({CellValue::integer(i), CellValue::text("t" + std::to_string(i))});
  const ResultSet r = result_of({"n", "t"}, rows);
  ResultGrid grid;
  grid.prepare(text);
  grid.set_rect({10, 20, 610, 20 + grid.header_height() + 5 * grid.row_height()});
  grid.sync(&r, 1, text);
  // One step down puts result row 3 at the top, so the second visible row is result row 4.
  grid.scroll_rows(-1, r);
  // Halfway down the second visible row, below the header.
  const double row_y = 20 + grid.header_height() + 1.5 * grid.row_height();
  EXPECT_TRUE(grid.hover({50, row_y}, r));
  EXPECT_EQ(grid.hover_row(), 4u);
  // x 15 is 5 px into the grid, which starts at x 10, so the first header is hit.
  EXPECT_EQ(grid.header_hit({15, 25}), 0u);
  // Five pixels past the right edge of column 0 lands in column 1 of the same row.
  const auto cell = grid.cell_hit({10 + grid.column_widths()[0] + 5, row_y}, r);
  ASSERT_TRUE(cell.has_value());
  EXPECT_EQ(*cell, (std::pair<std::size_t, std::size_t>{4, 1}));
  // y 5 is above the grid's top at y 20; hover still reports true, and the hovered row is cleared.
  EXPECT_TRUE(grid.hover({50, 5}, r));
  EXPECT_FALSE(grid.hover_row().has_value());

  const ResultSet copied = result_of({"a\tb"}, {{CellValue::text("x\ny")}, {CellValue::null()}});
  ResultGrid other;
  other.sync(&copied, 1, text);
  // An ascending sort puts the null first, so the NULL line comes before "x y" in the export.
  other.sort_by(0, copied);
  EXPECT_EQ(other.as_tsv(copied), "a b\nNULL\nx y\n") << "rows in display order, tabs and line breaks blanked";
}

}  // namespace
}  // namespace dbc::ui
