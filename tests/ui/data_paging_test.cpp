/*
 * Checks the Data tab's paging in two layers. The first layer calls the offset arithmetic, the
 * button layout and the hit testing directly with PageState values. The second drives the same
 * controls through a launched app browsing a 250-row table, using presses, actions and keys, and
 * reads back the session's offset and loaded page. The offset changes as soon as a page is asked
 * for, but its rows arrive only after settle_session.
 */
#include "ui/data_paging.h"

#include <gtest/gtest.h>

#include <string>

#include "launched_app.h"

namespace dbc::ui {
namespace {

using platform::toolkit::Event;
using platform::toolkit::Key;
using testing::LaunchedApp;

TEST(DataPaging, PagesStepByThePageSizeWithinTheTable) {
  struct Case {
    PageState page;
    std::optional<std::uint64_t> previous;
    std::optional<std::uint64_t> next;
  };
  // Each PageState is {offset, page size, rows in the loaded page, total rows or none}. With 250
  // rows and pages of 100, offset 200 holds 50 rows, so there is no next page. With no count, a
  // full page at offset 50 gives next 150 and a previous page clamped to 0, while a short page of
  // 99 rows shows the table has ended.
  const Case cases[] = {
      {{0, 100, 100, 250}, std::nullopt, 100},
      {{100, 100, 100, 250}, 0, 200},
      {{200, 100, 50, 250}, 100, std::nullopt},
      {{0, 100, 100, 100}, std::nullopt, std::nullopt},  // exactly one page
      {{0, 100, 0, 0}, std::nullopt, std::nullopt},      // an empty table
      {{50, 100, 100, std::nullopt}, 0, 150},            // uncounted: a full page may have more
      {{0, 100, 99, std::nullopt}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.page.offset << " rows " << c.page.rows_in_page);
    EXPECT_EQ(previous_page_offset(c.page), c.previous);
    EXPECT_EQ(next_page_offset(c.page), c.next);
    // Whatever band is given, each button's enabled flag must match whether its offset function
    // found a page.
    const PagingGeometry g = layout_paging({268, 38, 1280, 78}, c.page);
    EXPECT_EQ(g.previous_enabled, c.previous.has_value());
    EXPECT_EQ(g.next_enabled, c.next.has_value());
  }
}

TEST(DataPaging, ButtonsSitAtTheRightOfTheHeaderBand) {
  const PagingGeometry g = layout_paging({268, 38, 1280, 78}, {100, 100, 100, 1000});
  // Each button is 28 wide and 24 tall and sits 8 inside the 40-high band (38+8 to 78-8). Next is
  // 8 in from the right edge and previous sits 6 to its left.
  EXPECT_EQ(g.next, (Rect{1280 - 8 - 28, 46, 1280 - 8, 70}));
  EXPECT_EQ(g.previous, (Rect{1280 - 8 - 28 - 6 - 28, 46, 1280 - 8 - 28 - 6, 70}));
  EXPECT_EQ(press_paging(g, g.next.center()), PageMove::Next);
  EXPECT_EQ(press_paging(g, g.previous.center()), PageMove::Previous);
  // A point two pixels left of the previous button hits neither button.
  EXPECT_EQ(press_paging(g, {g.previous.x0 - 2, 58}), PageMove::None);
  const PagingGeometry first = layout_paging({268, 38, 1280, 78}, {0, 100, 100, 1000});
  EXPECT_EQ(press_paging(first, first.previous.center()), PageMove::None) << "disabled on the first page";
}

// The sample database with a 250-row table, browsed on the Data tab.
struct PagedApp : LaunchedApp {
  PagedApp() : LaunchedApp({}) {
    session().run_query(
        "CREATE TABLE numbers AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        "250) "
        "SELECT i FROM n");
    session().wait();
    // A table is named by an action id that joins schema and table with a NUL byte.
    perform(std::string("db.table:main") + '\0' + "numbers");
    perform("db.tab:data");
    settle_session();
  }
  std::uint64_t offset() { return session().page_offset(); }
  // Zero while no page has loaded yet.
  std::size_t rows() { return session().table_page() ? session().table_page()->rows.size() : 0; }
};

TEST(DataPagingInShell, ButtonsControlsAndKeysTurnPages) {
  PagedApp l;
  ASSERT_EQ(l.session().browsed_relation()->row_count, 250);
  ASSERT_EQ(l.rows(), 100u);
  EXPECT_FALSE(l.app().data_pane().paging().previous_enabled);
  ASSERT_TRUE(l.app().data_pane().paging().next_enabled);

  // The offset changes on the press, before any rows come back; the new page's first value only
  // shows after settling.
  l.press(l.app().data_pane().paging().next.center());
  EXPECT_EQ(l.offset(), 100u);
  l.settle_session();
  EXPECT_EQ(l.session().table_page()->rows[0][0].display(), "101");

  EXPECT_TRUE(l.perform("db.data.next-page"));
  l.settle_session();
  EXPECT_EQ(l.offset(), 200u);
  EXPECT_EQ(l.rows(), 50u);
  EXPECT_FALSE(l.app().data_pane().paging().next_enabled) << "the last page";
  EXPECT_TRUE(l.perform("db.data.next-page"));
  EXPECT_EQ(l.offset(), 200u) << "no page after the last";

  // Page keys act while the grid has focus: it had it on arriving at the tab, and takes it back
  // when pressed.
  l.key(Key::Tab, platform::toolkit::modifier::kShift);
  // With focus moved off the grid, PageUp leaves the offset alone.
  ASSERT_NE(l.app().focus(), FocusStop::DataGrid);
  l.key(Key::PageUp);
  EXPECT_EQ(l.offset(), 200u);
  l.press(l.app().geometry().data_grid.center());
  l.key(Key::PageUp);
  EXPECT_EQ(l.offset(), 100u);
  l.key(Key::PageUp);
  EXPECT_EQ(l.offset(), 0u);
  l.key(Key::PageDown);
  EXPECT_EQ(l.offset(), 100u);
  l.settle_session();
  EXPECT_EQ(l.rows(), 100u);
  // Browsing another table starts at its first page.
  l.perform(std::string("db.table:main") + '\0' + "genres");
  // The offset resets at once, without waiting for the new table's rows.
  EXPECT_EQ(l.offset(), 0u);
}

TEST(DataPagingInShell, AStalePageIsNotShownUnderANewerOffset) {
  PagedApp l;
  l.perform("db.data.next-page");
  l.perform("db.data.next-page");  // before the first reply arrives: the second page counts from the first
  l.settle_session();
  EXPECT_EQ(l.offset(), 200u);
  // The rows start at 201, so the late reply for offset 100 did not replace the newer page.
  EXPECT_EQ(l.session().table_page()->rows[0][0].display(), "201");
}

}  // namespace
}  // namespace dbc::ui
