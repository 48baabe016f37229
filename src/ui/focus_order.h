// Where keyboard focus can rest in the window (outside the dialog, palette, menus and the
// confirmation, which keep their own), the order Tab walks and the regions F6 cycles.
#pragma once

#include <cstdint>
#include <vector>

#include "worker/client_session.h"

namespace dbc::ui {

// One place focus can rest. A list, tree, tab list or grid is one stop; arrow keys move within it.
enum class FocusStop : std::uint8_t {
  Connections,
  NewConnection,
  SchemaTree,
  SidebarToggle,
  Tabs,
  Palette,
  Run,
  Snippets,
  CancelQuery,
  PreviousPage,
  NextPage,
  Editor,
  Divider,
  QueryGrid,
  DataGrid,
  Structure,
};

// The parts of the window F6 and Shift+F6 step through.
enum class FocusRegion : std::uint8_t { Navigator, TabBar, Tools, Editor, Content };

FocusRegion region_of(FocusStop stop);

// What decides which stops exist.
struct FocusOrderInput {
  bool navigator_shown = true;
  bool toggle_shown = false;
  bool tree_has_rows = false;
  worker::WorkspaceTab tab = worker::WorkspaceTab::Query;
  bool query_running = false;
  bool query_result = false;
  bool previous_page = false;  // the Data tab's buttons, when they can turn a page
  bool next_page = false;
  bool data_page = false;
};

// The stops in Tab order: the navigator, the tab bar, then the front tab's tools and content.
std::vector<FocusStop> focus_order(const FocusOrderInput& in);

// The stop `step` places after (or before, for a negative step) `from`, wrapping around. From a
// stop that is not in the order, forward starts at the first stop and backward at the last.
FocusStop step_focus(const std::vector<FocusStop>& order, FocusStop from, int step);

// The first stop of the next (or previous) region that has one; the editor region lands on the
// editor itself.
FocusStop step_region(const std::vector<FocusStop>& order, FocusStop from, int step);

// `wanted` when it is in the order; else the first stop of its region, else the editor, else the
// tab list (always there).
FocusStop settle_focus(const std::vector<FocusStop>& order, FocusStop wanted);

}  // namespace dbc::ui
