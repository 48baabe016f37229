// The window driven by keys alone: where focus rests, how Tab, F6, Escape and Ctrl+E move it, what
// each stop does with its keys, and which accessibility node reports the focus.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launched_app.h"
#include "ui/focus_order.h"
#include "ui/query_area.h"

namespace dbc::ui {
namespace {

using platform::toolkit::AccessNode;
using platform::toolkit::Key;
using testing::LaunchedApp;
using worker::WorkspaceTab;
namespace modifier = platform::toolkit::modifier;
namespace state = platform::toolkit::access_state;
using S = FocusStop;

TEST(FocusOrder, StopsFollowWhatTheWindowShows) {
  struct Case {
    const char* name;
    FocusOrderInput in;
    std::vector<FocusStop> order;
  };
  // Each input starts from defaults or from an earlier one: the narrow case copies the query case
  // and then hides the navigator.
  FocusOrderInput query;
  query.tree_has_rows = true;
  query.query_result = true;
  FocusOrderInput narrow_running = query;
  narrow_running.navigator_shown = false;
  narrow_running.toggle_shown = true;
  narrow_running.query_running = true;
  narrow_running.query_result = false;
  FocusOrderInput data_first_page;
  data_first_page.tab = WorkspaceTab::Data;
  data_first_page.next_page = true;
  data_first_page.data_page = true;
  FocusOrderInput structure;
  structure.tab = WorkspaceTab::Structure;
  // With the navigator hidden, the sidebar toggle replaces the three navigator stops, and
  // CancelQuery appears while a query runs. The first data page offers NextPage but no previous
  // stop, and without tree rows there is no SchemaTree stop.
  const Case cases[] = {
      {"query tab with a result",
       query,
       {S::Connections, S::NewConnection, S::SchemaTree, S::Tabs, S::Palette, S::Run, S::Snippets, S::Editor,
        S::Divider, S::QueryGrid}},
      {"narrow, navigator hidden, a query running",
       narrow_running,
       {S::SidebarToggle, S::Tabs, S::Palette, S::Run, S::Snippets, S::CancelQuery, S::Editor, S::Divider}},
      {"data tab on its first page", data_first_page,
       {S::Connections, S::NewConnection, S::Tabs, S::Palette, S::NextPage, S::DataGrid}},
      {"structure tab", structure, {S::Connections, S::NewConnection, S::Tabs, S::Palette, S::Structure}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(focus_order(c.in), c.order) << c.name;
}

TEST(FocusOrder, TabWrapsF6StepsRegionsAndAMissingStopSettlesNearby) {
  FocusOrderInput in;
  in.tree_has_rows = true;
  in.query_result = true;
  const std::vector<FocusStop> order = focus_order(in);
  // Tab stepping wraps at both ends. From a stop that is not in the order, a forward step lands on
  // the first stop.
  EXPECT_EQ(step_focus(order, S::QueryGrid, 1), S::Connections);
  EXPECT_EQ(step_focus(order, S::Connections, -1), S::QueryGrid);
  EXPECT_EQ(step_focus(order, S::Editor, 1), S::Divider);
  EXPECT_EQ(step_focus(order, S::DataGrid, 1), S::Connections) << "from a stop not shown";

  // The cycle from the editor reveals the regions: [Connections, NewConnection, SchemaTree],
  // [Tabs, Palette], [Run, Snippets], [Editor, Divider] and [QueryGrid]. Each region step lands on
  // a region's first stop and wraps.
  std::vector<FocusStop> cycle;
  FocusStop at = S::Editor;
  for (int i = 0; i < 5; ++i)
    cycle.push_back(at = step_region(order, at, 1));
  EXPECT_EQ(cycle, (std::vector<FocusStop>{S::QueryGrid, S::Connections, S::Tabs, S::Run, S::Editor}));
  EXPECT_EQ(step_region(order, S::Divider, -1), S::Run) << "the divider is in the editor's region";

  // A stop that is still shown keeps focus. When a missing stop's whole region is gone, focus
  // falls further: Structure falls to QueryGrid here.
  EXPECT_EQ(settle_focus(order, S::Snippets), S::Snippets);
  EXPECT_EQ(settle_focus(order, S::NextPage), S::Run) << "the first stop of the same region";
  EXPECT_EQ(settle_focus(order, S::Structure), S::QueryGrid);
  FocusOrderInput empty_data;
  empty_data.tab = WorkspaceTab::Data;
  EXPECT_EQ(settle_focus(focus_order(empty_data), S::DataGrid), S::Tabs) << "no grid and no editor";
}

struct App : LaunchedApp {
  App() : LaunchedApp({}) { settle_session(); }
  // Each key is followed by a frame, so focus, geometry and the accessibility tree reflect it
  // before the test reads them.
  void press_key(Key k, std::uint8_t modifiers = 0, std::string text = {}) {
    key(k, modifiers, std::move(text));
    frame();
  }
  std::vector<AccessNode> tree() { return stage->stage().access_tree(); }
  // The nodes reporting focus, by name.
  std::vector<std::string> focused_names() {
    std::vector<std::string> names;
    // std::function lets the lambda call itself on each node's children, so focused nodes are
    // collected from every depth in tree order.
    std::function<void(const std::vector<AccessNode>&)> walk = [&](const std::vector<AccessNode>& nodes) {
      for (const AccessNode& node : nodes) {
        if (node.states & state::kFocused)
          names.push_back(node.name);
        walk(node.children);
      }
    };
    walk(tree());
    return names;
  }
  std::string editor_text() { return workspace::read_editor_text(document()); }
};

TEST(KeyboardFocus, TabIndentsInTheEditorAndTheOtherTabKeysLeaveIt) {
  App a;
  ASSERT_EQ(a.app().focus(), S::Editor) << "the editor has focus at launch";
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{"SQL query"});
  const std::string before = a.editor_text();
  a.press_key(Key::Tab);
  EXPECT_EQ(a.app().focus(), S::Editor);
  EXPECT_EQ(a.editor_text().size(), before.size() + 2) << "Tab indents";

  a.press_key(Key::Tab, modifier::kShift);
  EXPECT_EQ(a.app().focus(), S::Snippets) << "Shift+Tab leaves backwards";
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{"SQL snippets"});
  // From Snippets a plain Tab moves back into the editor without typing, and Ctrl+Tab then leaves
  // it forwards to the divider.
  a.press_key(Key::Tab);
  a.press_key(Key::Tab, modifier::kCommand);
  EXPECT_EQ(a.app().focus(), S::Divider) << "Ctrl+Tab leaves forwards";
  EXPECT_EQ(a.editor_text().size(), before.size() + 2) << "no other key typed into the editor";

  // F6 from the divider goes to the next region, the result grid, then wraps to the connection
  // list, and Shift+F6 goes back.
  a.press_key(Key::F6);
  EXPECT_EQ(a.app().focus(), S::QueryGrid);
  a.press_key(Key::F6);
  EXPECT_EQ(a.app().focus(), S::Connections);
  a.press_key(Key::F6, modifier::kShift);
  EXPECT_EQ(a.app().focus(), S::QueryGrid);
  a.press_key(Key::Dismiss);
  EXPECT_EQ(a.app().focus(), S::Editor) << "Escape returns to the editor";

  // Ctrl+PageDown switches to the next workspace tab; focus reaches the data grid only after the
  // table's rows have loaded.
  a.press_key(Key::PageDown, modifier::kCommand);
  ASSERT_EQ(a.session().active_tab(), WorkspaceTab::Data);
  a.settle_session();
  EXPECT_EQ(a.app().focus(), S::DataGrid) << "the table's grid, once its rows are in";
  a.press_key(Key::Character, modifier::kCommand, "e");
  EXPECT_EQ(a.session().active_tab(), WorkspaceTab::Query) << "Ctrl+E brings the editor back from any tab";
  EXPECT_EQ(a.app().focus(), S::Editor);
}

TEST(KeyboardFocus, ButtonsActOnEnterAndSpace) {
  App a;
  const std::uint64_t before = a.session().query_counter();
  // Two Shift+Tabs step back from the editor through Snippets to Run.
  a.press_key(Key::Tab, modifier::kShift);
  a.press_key(Key::Tab, modifier::kShift);
  ASSERT_EQ(a.app().focus(), S::Run);
  ASSERT_TRUE(a.app().focus_ring());
  EXPECT_TRUE(a.app().focus_ring()->contains(a.app().query().toolbar().run.center()));
  // Space on a focused button presses it, so the query counter rises by one.
  a.press_key(Key::Character, 0, " ");
  a.settle_session();
  EXPECT_EQ(a.session().query_counter(), before + 1);

  // Tab moves on to Snippets and Enter opens its menu.
  a.press_key(Key::Tab);
  a.press_key(Key::Enter);
  EXPECT_TRUE(a.app().query().snippets_open());
  a.press_key(Key::Dismiss);
  EXPECT_FALSE(a.app().query().snippets_open());
  EXPECT_EQ(a.app().focus(), S::Snippets) << "the first Escape only closes the menu";

  // The menu's entries by arrows: Up from the first wraps to the last, Enter picks it.
  a.press_key(Key::Character, 0, " ");
  ASSERT_TRUE(a.app().query().snippets_open());
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{std::string(kSnippets[0].title)});
  a.press_key(Key::Up);
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{std::string(kSnippets[4].title)});
  a.press_key(Key::Enter);
  EXPECT_FALSE(a.app().query().snippets_open());
  // Picking an entry replaces the whole editor text with that snippet's SQL.
  EXPECT_EQ(a.editor_text(), kSnippets[4].sql);

  // Focus can be set directly, without walking the order.
  a.app().focus(S::NewConnection);
  a.press_key(Key::Enter);
  EXPECT_TRUE(a.app().dialog_open());
}

TEST(KeyboardFocus, TheTreeExpandsStepsAndBrowsesByArrowsAndEnter) {
  App a;
  a.app().focus(S::SchemaTree);
  a.frame();
  // A focused tree row is reported by its text, here the schema main.
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{"main"});
  const std::size_t collapsed = a.app().navigator().tree_geometry().row_count;
  a.press_key(Key::Right);
  const std::size_t expanded = a.app().navigator().tree_geometry().row_count;
  EXPECT_GT(expanded, collapsed) << "Right expands the schema";
  // The second Right enters the expanded schema at its first relation, so one Down reaches the
  // second.
  a.press_key(Key::Right);
  a.press_key(Key::Down);
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{"albums"}) << "the second relation";
  a.press_key(Key::Right);
  EXPECT_GT(a.app().navigator().tree_geometry().row_count, expanded) << "its columns show";
  a.press_key(Key::Down);
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{"albums"}) << "a column row reports its relation";
  a.press_key(Key::Left);
  // shown[2] is albums, after main and its first relation.
  EXPECT_TRUE(a.app().focus_ring()->contains(a.app().navigator().tree_geometry().shown[2].band.center()))
      << "Left steps out";
  // A second Left on the relation collapses its columns, bringing the row count back to the
  // expanded schema's.
  a.press_key(Key::Left);
  EXPECT_EQ(a.app().navigator().tree_geometry().row_count, expanded) << "then collapses";

  // With albums collapsed, Down reaches artists and Enter browses it.
  a.press_key(Key::Down);
  a.press_key(Key::Enter);
  a.settle_session();
  ASSERT_TRUE(a.session().browse_target());
  EXPECT_EQ(a.session().browse_target()->table, "artists");
  EXPECT_EQ(a.session().active_tab(), WorkspaceTab::Data) << "browsing by keyboard shows the rows";
  EXPECT_EQ(a.app().focus(), S::SchemaTree) << "and the tree keeps focus";
  // Home returns to the schema row, where Left collapses the whole schema.
  a.press_key(Key::Home);
  a.press_key(Key::Left);
  EXPECT_EQ(a.app().navigator().tree_geometry().row_count, collapsed);
}

TEST(KeyboardFocus, ConnectionListMovesAndRemovesButKeepsTheSample) {
  App a;
  a.app().focus(S::Connections);
  a.frame();
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{"Sample · chinook"});
  const std::size_t count = a.session().connections().size();
  a.press_key(Key::Delete);
  EXPECT_EQ(a.session().connections().size(), count) << "the sample stays";
  // End jumps to the last connection, which, unlike the sample, can be deleted.
  a.press_key(Key::End);
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{"Shop · staging"});
  a.press_key(Key::Delete);
  EXPECT_EQ(a.session().connections().size(), count - 1);
  a.press_key(Key::Up);
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{"Sample · chinook"});
}

TEST(KeyboardFocus, TheGridCursorReachesEveryCellAndStaysInView) {
  App a;
  a.session().run_query(
      "CREATE TABLE numbers AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "SELECT i FROM n");
  a.session().wait();
  // The query is set through the editor's SetValue semantic action instead of being typed, then
  // run with Ctrl+Enter.
  ASSERT_TRUE(a.perform("db.editor.sql", platform::toolkit::SemanticKind::SetValue,
                        "SELECT i, 'row ' || i AS label, i * 2 AS twice FROM numbers"));
  a.frame();
  a.press_key(Key::Enter, modifier::kCommand);
  a.settle_session();
  ASSERT_EQ(a.session().query_result()->rows.size(), 1000u);
  // F6 from the editor's region moves to the result grid.
  a.press_key(Key::F6);
  ASSERT_EQ(a.app().focus(), S::QueryGrid);
  const ResultGrid& grid = a.app().query().grid();
  EXPECT_EQ(grid.cursor_position(), std::make_pair(std::size_t{0}, std::size_t{0})) << "arriving puts it on a cell";
  EXPECT_EQ(a.focused_names(), std::vector<std::string>{"1"});

  struct Step {
    Key key;
    std::uint8_t modifiers;
    std::size_t row;
    std::size_t column;
    std::string name;
  };
  // The PageDown step is the grid's count of visible rows, read from its current layout.
  const std::size_t page = grid.visible_rows();
  // Each name is the cell's display text. PageDown from row 1 lands on row 1 + page, whose i is 2
  // + page, and the twice column doubles that: with a page of 20, row 21 shows 44. Ctrl+End
  // reaches row 999 (i = 1000, twice = 2000), and Left then shows its label.
  const Step steps[] = {
      {Key::Down, 0, 1, 0, "2"},
      {Key::End, 0, 1, 2, "4"},
      {Key::PageDown, 0, 1 + page, 2, std::to_string(2 * (2 + page))},
      {Key::End, modifier::kCommand, 999, 2, "2000"},
      {Key::Left, 0, 999, 1, "row 1000"},
      {Key::Home, modifier::kCommand, 0, 0, "1"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    a.press_key(s.key, s.modifiers);
    ASSERT_TRUE(grid.cursor_position());
    EXPECT_EQ(*grid.cursor_position(), std::make_pair(s.row, s.column));
    EXPECT_TRUE(grid.cursor_rect()) << "the cursor stays in view";
    EXPECT_EQ(a.focused_names(), std::vector<std::string>{s.name});
  }
}

}  // namespace
}  // namespace dbc::ui
