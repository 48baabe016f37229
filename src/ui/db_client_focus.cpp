// Keyboard focus outside the overlays: which stop holds it, how Tab, F6, Escape and Ctrl+E move
// it, the keys each stop answers, the ring that shows it and the node that reports it.
#include "ui/db_client_app.h"

namespace dbc::ui {

using platform::toolkit::Event;
using platform::toolkit::EventResult;
using platform::toolkit::FrameContext;
using platform::toolkit::Key;
using platform::toolkit::SemanticAction;
using platform::toolkit::SemanticKind;
using worker::WorkspaceTab;
namespace modifier = platform::toolkit::modifier;

namespace {

// Space is recognised only as a Character event whose text is exactly one space, and modifiers are
// not checked, so Shift+Space also counts as a press in stop_key.
bool is_space(const Event& event) { return event.key == Key::Character && event.text == " "; }

// The control a button-like stop activates with Enter or Space.
std::string_view button_control(FocusStop stop) {
  // An empty view marks a stop that is not button-like; stop_key uses that emptiness to tell
  // buttons from stops with their own keys, and focused_identity's default case reports buttons by
  // this id.
  switch (stop) {
    case FocusStop::NewConnection:
      return "db.new-connection";
    case FocusStop::SidebarToggle:
      return "db.sidebar.toggle";
    case FocusStop::Palette:
      return platform::toolkit::CommandPalette::kControlId;
    case FocusStop::Run:
      return "db.query.run";
    case FocusStop::Snippets:
      return "db.query.snippets";
    case FocusStop::CancelQuery:
      return "db.query.cancel";
    case FocusStop::PreviousPage:
      return DataPane::kPreviousPageId;
    case FocusStop::NextPage:
      return DataPane::kNextPageId;
    default:
      return {};
  }
}

}  // namespace

// Takes a snapshot of what is shown now, so focus_order can leave out stops that cannot take
// focus; previous and next page count only when a data page has a header line and its paging
// enables them.
FocusOrderInput DbClientApp::focus_input() const {
  FocusOrderInput in;
  in.navigator_shown = navigator_open();
  in.toggle_shown = geometry_.toggle.has_value();
  in.tree_has_rows = navigator_.tree_has_rows();
  in.tab = session_->active_tab();
  in.query_running = session_->running_query().has_value();
  in.query_result = session_->query_result().has_value();
  in.data_page = data_pane_.header_line().has_value();
  in.previous_page = in.data_page && data_pane_.paging().previous_enabled;
  in.next_page = in.data_page && data_pane_.paging().next_enabled;
  return in;
}

// The stored stop is not changed here. With connections it is settled against the current order,
// so callers see a stop that is actually shown even when focus_ names one that has since
// disappeared.
FocusStop DbClientApp::focus() const {
  return has_connections() ? settle_focus(focus_order(focus_input()), focus_) : focus_;
}

// Stores the requested stop as given and lets apply_focus push the settled result into the
// children, so focus() may later report a different stop than the one stored.
void DbClientApp::focus(FocusStop stop) {
  focus_ = stop;
  apply_focus();
}

// Every child is told on or off on each call, so the stop that loses focus is cleared too. The
// editor is never focused while there are no connections.
void DbClientApp::apply_focus() {
  const FocusStop now = focus();
  query_.focus_editor(has_connections() && now == FocusStop::Editor);
  query_.divider().set_focused(now == FocusStop::Divider);
  data_pane_.focus_grid(now == FocusStop::DataGrid);
  // A grid that takes focus shows (and reports) a cell at once.
  if (now == FocusStop::QueryGrid)
    query_.grid().ensure_cursor();
  if (now == FocusStop::DataGrid)
    data_pane_.grid().ensure_cursor();
}

// kContent is indexed by the active tab's numeric value: tab 0 gets Editor, 1 gets DataGrid and 2
// gets Structure.
void DbClientApp::focus_tab_content() {
  static constexpr std::array<FocusStop, 3> kContent = {FocusStop::Editor, FocusStop::DataGrid, FocusStop::Structure};
  const FocusRegion region = region_of(focus_);
  // Focus in the navigator or the tab bar stays where it is, so stepping tabs with the arrow keys
  // keeps the tab stop; from anywhere else focus moves into the new tab's content.
  if (region != FocusRegion::Navigator && region != FocusRegion::TabBar)
    focus(kContent[static_cast<std::size_t>(session_->active_tab())]);
}

// Maps a pointer position to the stop a click there should focus. While the navigator is revealed
// at all and contains the point, only navigator stops are considered, and a point between its rows
// and tree yields nothing rather than reaching the panes beneath.
std::optional<FocusStop> DbClientApp::stop_at(Point pos) const {
  if (flap_.reveal() > 0 && geometry_.navigator.contains(pos)) {
    const ConnectionListGeometry& list = navigator_.connection_list();
    for (const Rect& row : list.rows)
      if (row.contains(pos))
        return FocusStop::Connections;
    if (navigator_.tree_geometry().area.contains(pos))
      return FocusStop::SchemaTree;
    return std::nullopt;
  }
  switch (session_->active_tab()) {
    case WorkspaceTab::Query:
      if (geometry_.editor.contains(pos))
        return FocusStop::Editor;
      if (geometry_.divider.contains(pos))
        return FocusStop::Divider;
      // The query grid counts as a target only while there is a query result to show in it.
      if (session_->query_result() && query_.grid().rect().contains(pos))
        return FocusStop::QueryGrid;
      break;
    case WorkspaceTab::Data:
      if (data_pane_.grid().rect().contains(pos))
        return FocusStop::DataGrid;
      break;
    case WorkspaceTab::Structure:
      if (structure_pane_.geometry().area.contains(pos))
        return FocusStop::Structure;
      break;
  }
  return std::nullopt;
}

// The order is computed once and the current stop settled against it, so F6 and Tab step from the
// stop that is actually shown. Each handled key returns consumed and changed.
EventResult DbClientApp::focus_key(const Event& event, FrameContext& ctx) {
  const std::vector<FocusStop> order = focus_order(focus_input());
  const FocusStop current = settle_focus(order, focus_);
  const bool shift = event.has(modifier::kShift);
  const bool command = event.has(modifier::kCommand);
  // F6 moves a whole region at a time; Shift reverses the direction.
  if (event.key == Key::F6) {
    focus(step_region(order, current, shift ? -1 : 1));
    return {true, true};
  }
  // Tab indents inside the editor; Ctrl+Tab, or Shift+Tab, leaves it.
  if (event.key == Key::Tab && (current != FocusStop::Editor || command || shift)) {
    focus(step_focus(order, current, shift ? -1 : 1));
    return {true, true};
  }
  // Ctrl+E works from any stop, switching to the Query tab if needed.
  if (command && event.key == Key::Character && (event.text == "e" || event.text == "E")) {
    return_to_editor();
    return {true, true};
  }
  // Escape first lets dismiss close an overlay, the overlay navigator or a running query; only
  // when none of these applied does focus go back to the editor.
  if (event.key == Key::Dismiss) {
    if (!dismiss())
      return_to_editor();
    return {true, true};
  }
  // Keys not used for moving focus go to whichever stop holds it.
  return stop_key(event, ctx);
}

// switch_tab does not move focus out of the navigator or tab bar, so the editor is focused
// explicitly afterwards.
void DbClientApp::return_to_editor() {
  switch_tab(WorkspaceTab::Query);
  focus(FocusStop::Editor);
}

// Button stops answer only Enter and Space; any other key comes back unconsumed.
EventResult DbClientApp::stop_key(const Event& event, FrameContext& ctx) {
  const bool press = event.key == Key::Enter || is_space(event);
  const FocusStop current = focus();
  if (std::string_view id = button_control(current); !id.empty()) {
    if (!press)
      return {};
    perform_semantic_action(id, SemanticAction{SemanticKind::Activate, {}}, ctx);
    // In the narrow layout, opening the navigator from its toggle moves focus into the connection
    // list; in the wide layout, or on closing, focus stays on the toggle.
    if (current == FocusStop::SidebarToggle && !wide() && navigator_open())
      focus(FocusStop::Connections);  // into the navigator the toggle just opened
    return {true, true};
  }
  switch (current) {
    case FocusStop::Connections:
      return {apply_navigator_effect(navigator_.connections_key(event), ctx), true};
    case FocusStop::SchemaTree: {
      const NavigatorEffect effect = navigator_.tree_key(event);
      // The kind is read before the effect is applied; a browse that fails returns unconsumed and
      // leaves the tab as it was.
      const bool browse = effect.kind == NavigatorEffect::Kind::Browse;
      if (!apply_navigator_effect(effect, ctx))
        return {};
      if (browse)  // browsing by keyboard shows the rows at once; the tree keeps focus
        switch_tab(WorkspaceTab::Data);
      return {true, true};
    }
    case FocusStop::Tabs: {
      // Left adds kTabs - 1 modulo kTabs, a step back with wrap: from tab 0, (0 + 2) % 3 = 2;
      // Right from tab 2 gives 3 % 3 = 0.
      constexpr int kTabs = 3;
      int tab = static_cast<int>(session_->active_tab());
      if (event.key == Key::Left || event.key == Key::Right)
        tab = (tab + (event.key == Key::Right ? 1 : kTabs - 1)) % kTabs;
      else if (event.key == Key::Home || event.key == Key::End)
        tab = event.key == Key::Home ? 0 : kTabs - 1;
      else
        return {};
      switch_tab(static_cast<WorkspaceTab>(tab));
      return {true, true};
    }
    case FocusStop::Divider:
      return query_.divider_key(event, ctx);
    case FocusStop::QueryGrid:
      // Without a query result the grid has nothing to move over, so the key is left unconsumed.
      if (const std::optional<model::ResultSet>& result = session_->query_result())
        if (query_.grid().move_cursor(event, *result, true))
          return {true, true};
      return {};
    case FocusStop::DataGrid:
      return data_pane_.key(event);
    case FocusStop::Structure:
      return structure_pane_.key(event);
    default:
      return {};
  }
}

// There is no ring while there are no connections or while the dialog, the palette or a
// confirmation is showing, since those take the keys themselves.
std::optional<Rect> DbClientApp::focus_ring() const {
  if (!has_connections() || dialog_.is_open() || palette_.is_open() || query_.confirming())
    return std::nullopt;
  // Buttons and tabs get the ring just outside (a filled button would hide it); rows, cells and
  // areas just inside, where no neighbour or window edge cuts it.
  auto outside = [](const std::optional<Rect>& r) { return r ? std::optional<Rect>(r->expand(3, 3)) : r; };
  auto inside = [](const std::optional<Rect>& r) { return r ? std::optional<Rect>(r->inset(1, 1)) : r; };
  switch (focus()) {
    case FocusStop::Connections:
      return outside(navigator_.connection_cursor_rect());
    case FocusStop::NewConnection:
      return outside(navigator_.connection_list().new_connection);
    case FocusStop::SchemaTree:
      return inside(navigator_.tree_cursor_rect());
    case FocusStop::SidebarToggle:
      return outside(geometry_.toggle);
    case FocusStop::Tabs:
      // The tab rect is picked by the active tab's numeric value, so the ring sits on the current
      // tab.
      return outside(geometry_.tabs[static_cast<std::size_t>(session_->active_tab())]);
    case FocusStop::Palette:
      return outside(palette_button_);
    case FocusStop::Run:
      return outside(query_.toolbar().run);
    case FocusStop::Snippets:
      return outside(query_.toolbar().snippets);
    case FocusStop::CancelQuery:
      return outside(query_.toolbar().cancel);
    case FocusStop::PreviousPage:
      return outside(data_pane_.paging().previous);
    case FocusStop::NextPage:
      return outside(data_pane_.paging().next);
    case FocusStop::QueryGrid:
      // A grid with no cursor cell gets the ring around the whole grid.
      return inside(query_.grid().cursor_rect().value_or(query_.grid().rect()));
    case FocusStop::DataGrid:
      return inside(data_pane_.grid().cursor_rect().value_or(data_pane_.grid().rect()));
    case FocusStop::Structure:
      return inside(structure_pane_.geometry().area);
    case FocusStop::Editor:  // the editor and the divider show their own focus
    case FocusStop::Divider:
      return std::nullopt;
  }
  return std::nullopt;
}

// Reports as a string what holds the keys. The open snippets menu on the Query tab comes first,
// matching route_event, which gives that menu keys before focus_key.
std::string DbClientApp::focused_identity() const {
  if (query_.snippets_open() && session_->active_tab() == WorkspaceTab::Query)
    return query_.snippet_cursor_id();  // the open menu has the keys
  // With a cursor at first 2 and second 5 this gives "<table>.cell:2:5"; with no cursor just the
  // table id.
  auto cell = [](std::string_view table, const ResultGrid& grid) {
    const std::optional<std::pair<std::size_t, std::size_t>> at = grid.cursor_position();
    return at ? std::string(table) + ".cell:" + std::to_string(at->first) + ":" + std::to_string(at->second)
              : std::string(table);
  };
  switch (focus()) {
    case FocusStop::Connections:
      return navigator_.connection_cursor_identity();
    case FocusStop::SchemaTree:
      return navigator_.tree_cursor_identity();
    case FocusStop::Tabs:
      // The tab's id is picked by the active tab's numeric value.
      return std::string(kTabControlIds[static_cast<std::size_t>(session_->active_tab())]);
    case FocusStop::Editor:
      return std::string(QueryPane::kEditorId);
    case FocusStop::Divider:
      return std::string(QueryDivider::kControlId);
    case FocusStop::QueryGrid:
      return cell(QueryPane::kQueryResultsId, query_.grid());
    case FocusStop::DataGrid:
      return cell(DataPane::kTableId, data_pane_.grid());
    case FocusStop::Structure:
      return std::string(StructurePane::kControlId);
    default:
      // The stops not listed are the button stops, reported by their control id.
      return std::string(button_control(focus()));
  }
}

}  // namespace dbc::ui
