// The shell's routing: input goes to the topmost thing that takes it (palette, menus, dialog,
// shortcuts, then the pane under the pointer or in front), and control activations by
// identifier go to the pane that owns the control; what reaches beyond a pane (connecting,
// removing, browsing, the dialog) is carried out here.
#include <QClipboard>
#include <QGuiApplication>

#include "ui/db_client_app.h"
#include "workspace/db_action.h"
#include "workspace/workspace_schema.h"

namespace dbc::ui {

using platform::toolkit::Event;
using platform::toolkit::EventResult;
using platform::toolkit::FrameContext;
using platform::toolkit::Key;
using platform::toolkit::SemanticAction;
using platform::toolkit::SemanticKind;
using worker::WorkspaceTab;

// --- input

EventResult DbClientApp::handle_event(const Event& event, FrameContext& ctx) {
  // Focus is applied after every routed event, because routing can change focus_ directly, as a
  // pointer press does, or change which stops are shown.
  const EventResult result = route_event(event, ctx);
  apply_focus();
  return result;
}

EventResult DbClientApp::route_event(const Event& event, FrameContext& ctx) {
  // The pointer position is updated before any overlay can consume the event, so it stays current;
  // after the pointer leaves it is set to (-1, -1).
  if (event.kind == Event::Kind::PointerMove || event.kind == Event::Kind::PointerLeave)
    pointer_ = event.kind == Event::Kind::PointerLeave ? Point{-1, -1} : event.pos;

  // Ctrl+K opens the palette, or starts a fresh search in it (not while it shows a running action).
  if (event.is_key(Key::Character) && event.has(platform::toolkit::modifier::kCommand) &&
      (event.text == "k" || event.text == "K") && !dialog_.is_open() &&
      palette_.step() != platform::toolkit::CommandPalette::Step::Running) {
    // The grid's menu is closed so it does not stay open behind the palette.
    grid_menu_.close();
    palette_.open(ctx);
    return {true, true};
  }
  // An open palette takes every event, pointer events included, and its result stands.
  if (palette_.is_open())
    return palette_.handle_event(event, ctx);
  std::optional<ResultMenu::Pick> picked;
  // An event the grid's menu consumes ends here; an item picked by it is carried out first.
  if (EventResult result = grid_menu_.handle_event(event, picked); result.consumed) {
    if (picked)
      pick_grid_menu(*picked, ctx);
    return result;
  }

  // While the dialog is open every event counts as consumed, whether the dialog used it or not, so
  // nothing behind it reacts.
  if (dialog_.is_open()) {
    if (dialog_.handle_event(event, ctx.text).kind == DialogEffect::Kind::Save)
      save_dialog(ctx);
    return {true, true};
  }
  // A pending confirmation gets the event and its result is returned as it is.
  if (query_.confirming())
    return query_.confirmation_event(event);

  // With no connections the empty state goes first; its activation opens the dialog, and events it
  // leaves unconsumed go on, so shortcuts such as Ctrl+N still work.
  if (!has_connections()) {
    EventResult result = empty_state_.handle_event(event, ctx);
    if (empty_state_.take_activation())
      open_connection_dialog();
    if (result.consumed)
      return {true, true};
  }

  // Shortcuts and copying come before focus keys, so they work whichever stop holds focus.
  if (event.kind == Event::Kind::KeyDown) {
    if (EventResult shortcut = route_key_shortcut(event); shortcut.consumed)
      return shortcut;
    if (EventResult copied = copy_from_grid(event); copied.consumed)
      return copied;
  }
  if (query_.height_menu().is_open())
    if (EventResult result = query_.height_menu_event(event, ctx); result.consumed)
      return result;
  // Keys go to the open snippets menu before focus_key, so arrows and Enter act in the menu
  // instead of moving focus.
  if (event.kind == Event::Kind::KeyDown && query_.snippets_open() && session_->active_tab() == WorkspaceTab::Query)
    if (EventResult picked = query_.snippets_key(event, ctx); picked.consumed)
      return picked;
  // Focus keys apply only when there are connections, since the stops exist only then.
  if (event.kind == Event::Kind::KeyDown && has_connections())
    if (EventResult moved = focus_key(event, ctx); moved.consumed)
      return moved;

  const bool query_tab = session_->active_tab() == WorkspaceTab::Query;
  bool changed = false;
  switch (event.kind) {
    // A pointer move always counts as a change so hover can redraw; a drag in the query pane takes
    // it first, otherwise the current grid updates its hover.
    case Event::Kind::PointerMove:
    case Event::Kind::PointerLeave: {
      changed = true;
      if (query_tab)
        if (EventResult dragged = query_.pointer_move(event, ctx); dragged.consumed)
          return dragged;
      if (auto [grid, result] = current_grid(); grid != nullptr && result != nullptr)
        grid->hover(pointer_, *result);
      break;
    }
    case Event::Kind::Wheel:
      // The navigator first: in the narrow layout it lies over the grid.
      if (EventResult scrolled = wheel(event); scrolled.consumed)
        return scrolled;
      // The grid's own return value decides whether the scroll counts as a change.
      if (auto [grid, result] = current_grid(); grid != nullptr && result != nullptr && grid->rect().contains(event.pos))
        return {true, grid->wheel(event, *result)};
      break;
    // The click moves focus before anything handles it, so even a consumed press focuses its stop;
    // handle_event applies that focus afterwards.
    case Event::Kind::PointerDown:
      if (std::optional<FocusStop> stop = stop_at(event.pos))
        focus_ = *stop;
      if (EventResult pressed = press(event, ctx); pressed.consumed)
        return pressed;
      break;
    case Event::Kind::PointerUp:
      if (query_tab)
        if (EventResult released = query_.pointer_up(event, ctx); released.consumed)
          return released;
      break;
    default:
      break;
  }
  const bool key = event.kind == Event::Kind::KeyDown || event.kind == Event::Kind::TextCommit ||
                   event.kind == Event::Kind::Preedit;
  // On the Query tab the editor gets every pointer event, but key-type events only while the
  // editor holds focus, so keys at other stops do not type into it.
  if (has_connections() && query_tab && (!key || focus() == FocusStop::Editor)) {
    const EventResult result = query_.editor_event(event, ctx);
    return {result.consumed, changed || result.changed};
  }
  return {false, changed};
}

// The Structure tab has no grid, so both pointers are null; on the other tabs the grid is returned
// with a null result when there is no result or page yet.
std::pair<ResultGrid*, const model::ResultSet*> DbClientApp::current_grid() {
  switch (session_->active_tab()) {
    case WorkspaceTab::Query:
      return {&query_.grid(), session_->query_result() ? &*session_->query_result() : nullptr};
    case WorkspaceTab::Data:
      return {&data_pane_.grid(), session_->table_page() ? &*session_->table_page() : nullptr};
    case WorkspaceTab::Structure:
      break;
  }
  return {nullptr, nullptr};
}

EventResult DbClientApp::copy_from_grid(const Event& event) {
  // Only Ctrl+C with a plain c or C character is handled; anything else returns unconsumed for
  // later steps.
  if (!event.has(platform::toolkit::modifier::kCommand) || event.key != Key::Character ||
      (event.text != "c" && event.text != "C"))
    return {};
  auto [grid, result] = current_grid();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (grid == nullptr || result == nullptr || clipboard == nullptr)
    return {};
  // Shift copies the whole grid as tab-separated text; copying returns consumed but not changed,
  // so no redraw is asked for.
  if (event.has(platform::toolkit::modifier::kShift)) {
    clipboard->setText(QString::fromStdString(grid->as_tsv(*result)));
    return {true, false};
  }
  const auto& cell = grid->selected_cell();
  // Nothing is copied while the editor is focused, leaving Ctrl+C to it; the bounds checks keep a
  // selection that is larger than the current rows from indexing past them.
  if (!cell || query_.editor_child().editor().focused() || cell->first >= result->rows.size() ||
      cell->second >= result->rows[cell->first].size())
    return {};
  clipboard->setText(QString::fromStdString(result->rows[cell->first][cell->second].display()));
  return {true, false};
}

EventResult DbClientApp::route_key_shortcut(const Event& event) {
  if (!event.has(platform::toolkit::modifier::kCommand))
    return {};
  // Ctrl+Enter runs the editor's query from any tab and any stop.
  if (event.key == Key::Enter) {
    query_.run_editor_query();
    return {true, true};
  }
  if (event.key == Key::Character && (event.text == "n" || event.text == "N")) {
    open_connection_dialog();
    return {true, true};
  }
  // Ctrl+PageDown / Ctrl+PageUp step through the tabs, so the Data and Structure tabs need no pointer.
  if ((event.key == Key::PageDown || event.key == Key::PageUp) && has_connections()) {
    constexpr int kTabs = 3;
    // kTabs - 1 is a step back modulo kTabs: PageUp from tab 0 gives (0 + 2) % 3 = 2.
    const int step = event.key == Key::PageDown ? 1 : kTabs - 1;
    switch_tab(static_cast<WorkspaceTab>((static_cast<int>(session_->active_tab()) + step) % kTabs));
    return {true, true};
  }
  return {};
}

// Tries the query pane's overlays, then the overlay navigator in the narrow layout, then a running
// query; the result tells focus_key whether Escape did anything.
bool DbClientApp::dismiss() {
  if (query_.dismiss_overlay())
    return true;
  if (!wide() && navigator_open()) {
    sidebar_mode_ = SidebarMode::Closed;
    flap_.animate_to(false, clock_());
    return true;
  }
  return query_.cancel_running();
}

// The order matters: the snippets menu, palette button, right-click on the query grid, toggle and
// the narrow navigator's outside click all come before the navigator, tabs and panes can take the
// press.
EventResult DbClientApp::press(const Event& event, FrameContext& ctx) {
  const Point pos = event.pos;
  const bool primary = event.button == platform::toolkit::PointerButton::Primary;
  const bool query_tab = session_->active_tab() == WorkspaceTab::Query;
  if (query_tab && query_.press_snippets_menu(pos, primary, ctx))
    return {true, true};
  if (primary && palette_button_ && palette_button_->contains(pos)) {
    palette_.open(ctx);
    return {true, true};
  }
  if (!primary && query_tab && has_connections() && query_.grid().rect().contains(pos) && session_->query_result()) {
    open_grid_menu(pos);
    return {true, true};
  }
  if (primary && geometry_.toggle && geometry_.toggle->contains(pos)) {
    toggle_navigator();
    return {true, true};
  }
  // A click outside the open overlay navigator only closes it and does not reach the pane beneath.
  if (!wide() && navigator_open() && !geometry_.navigator.contains(pos)) {
    sidebar_mode_ = SidebarMode::Closed;
    flap_.animate_to(false, clock_());
    return {true, true};
  }
  if (primary && flap_.reveal() > 0 && geometry_.navigator.contains(pos)) {
    if (apply_navigator_effect(navigator_.press(pos), ctx))
      return {true, true};
  }
  for (std::size_t i = 0; i < geometry_.tabs.size(); ++i)
    if (primary && geometry_.tabs[i].contains(pos)) {
      switch_tab(static_cast<WorkspaceTab>(i));
      return {true, true};
    }
  // The data pane sees presses only on the Data tab and only with connections; an unconsumed press
  // falls through and returns unconsumed, since the query pane is only reached on the Query tab.
  if (session_->active_tab() == WorkspaceTab::Data && has_connections()) {
    if (EventResult pressed = data_pane_.press(pos, primary); pressed.consumed)
      return pressed;
  }
  if (!query_tab || !has_connections())
    return {};
  return query_.press(event, ctx);
}

void DbClientApp::open_grid_menu(Point pos) {
  // Export of the shown rows is offered only when the result returns rows and no export is in
  // progress; the last flag comes from whether exporting everything is available.
  const bool rows = session_->query_result() && session_->query_result()->returns_rows;
  grid_menu_.open(pos, window_, rows && !operations_->export_in_progress(), export_all_.available().ok());
}

// The grid's menu goes through the same published action as the palette, so it is validated,
// tracked and reported the same way.
void DbClientApp::pick_grid_menu(ResultMenu::Pick pick, FrameContext& ctx) {
  // Exporting everything goes through export_all_ rather than the palette; a refused request shows
  // as an error status.
  if (pick == ResultMenu::Pick::ExportAllCsv) {
    if (Status requested = export_all_.request(); !requested.ok())
      session_->set_status(worker::SessionStatus::error(requested.error()));
    return;
  }
  const model::ConnectionSpec* selected = session_->selected_spec();
  if (selected == nullptr)
    return;
  // The resource id is built from the selected connection's id and the result generation,
  // addressed with the export_csv action.
  palette_.invoke_address(
      {actions::query_result_resource_id(selected->id.to_string(), session_->result_generation()), "export_csv"}, ctx);
}

// --- actions

void DbClientApp::switch_tab(WorkspaceTab tab) {
  // The snippets menu belongs to the Query tab, so it is closed before any switch.
  query_.close_snippets();
  session_->set_active_tab(tab);
  focus_tab_content();  // so a table's page keys work at once
}

void DbClientApp::connect_index(std::size_t index) {
  const std::vector<model::ConnectionSpec>& specs = session_->connections();
  // An index past the list is ignored; a refused connect is shown as an error status.
  if (index >= specs.size())
    return;
  actions::DbClientOperation op{actions::DbClientOperation::Connect{specs[index].id.to_string()}};
  if (Status status = operations_->perform(op); !status.ok())
    session_->set_status(worker::SessionStatus::error(status.error()));
}

void DbClientApp::remove_connection(const model::Uuid& id, FrameContext& ctx) {
  const std::vector<model::ConnectionSpec>& specs = session_->connections();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].id != id)
      continue;
    // The demo workspace removes from the session's own list by index; otherwise a removal action
    // goes to the document and its status is discarded. An id not in the list does nothing.
    if (demo_)
      session_->remove_connection(i);
    else
      (void)actions::dispatch_db_action(document_host(ctx), ctx.document, workspace::remove_connection_action(id));
    return;
  }
}

bool DbClientApp::perform_semantic_action(std::string_view id, const SemanticAction& action, FrameContext& ctx) {
  const bool activate = action.kind == SemanticKind::Activate;
  const bool activate_either = activate || action.kind == SemanticKind::SecondaryActivate;
  bool handled = false;
  // The palette, the dialog and a confirmation come first; while the dialog is open only ids
  // starting with "db.modal." can be handled and every other id is refused.
  if (id.starts_with(platform::toolkit::CommandPalette::kControlId) || palette_.is_open()) {
    handled = palette_.perform_semantic_action(id, action, ctx);
  } else if (dialog_.is_open()) {
    handled = id.starts_with("db.modal.") && perform_dialog_action(id, action, ctx);
  } else if (query_.confirming()) {
    handled = query_.perform_confirmation(id, action);
  } else if (ResultMenu::is_item(id)) {
    if (activate) {
      if (std::optional<ResultMenu::Pick> pick = grid_menu_.activate(id))
        pick_grid_menu(*pick, ctx);
      handled = true;
    }
  } else if (id == QueryPane::kQueryResultsId) {
    // Opens the grid's right-click menu for those who cannot right-click.
    if (action.kind == SemanticKind::ShowMenu && session_->query_result()) {
      // The menu opens at the grid's top-left corner, as no pointer position is involved.
      open_grid_menu({query_.grid().rect().x0, query_.grid().rect().y0});
      handled = true;
    }
  } else if (id.starts_with("db.connection.remove:")) {
    if (activate) {
      // The id after the prefix must parse as a Uuid; a malformed one leaves the action unhandled.
      std::optional<model::Uuid> uuid = model::Uuid::parse(id.substr(std::string_view("db.connection.remove:").size()));
      if (uuid) {
        remove_connection(*uuid, ctx);
        handled = true;
      }
    }
  } else if (id.starts_with("db.connection:")) {
    if (activate_either) {
      // The connection id is passed on as the raw string after the prefix, without parsing.
      actions::DbClientOperation op{
          actions::DbClientOperation::Connect{std::string(id.substr(std::string_view("db.connection:").size()))}};
      if (Status status = operations_->perform(op); !status.ok())
        session_->set_status(worker::SessionStatus::error(status.error()));
      handled = true;
    }
  } else if (id.starts_with("db.schema:") || id.starts_with("db.table:")) {
    handled = apply_navigator_effect(navigator_.perform(id, action), ctx);
  } else if (id == DataPane::kPreviousPageId || id == DataPane::kNextPageId) {
    handled = data_pane_.perform(id, action);
  } else if (id == "db.new-connection") {
    if (activate_either) {
      open_connection_dialog();
      handled = true;
    }
  } else if (id == "db.sidebar.toggle") {
    if (activate || action.kind == SemanticKind::Toggle) {
      toggle_navigator();
      handled = true;
    }
  } else if (id == QueryPane::kEditorId && activate_either) {
    return_to_editor();
    handled = true;
  } else if (query_.perform(id, action, ctx)) {
    handled = true;
  } else if (id.starts_with("db.tab:")) {
    for (std::size_t i = 0; i < kTabControlIds.size(); ++i)
      if (activate && id == kTabControlIds[i]) {
        switch_tab(static_cast<WorkspaceTab>(i));
        handled = true;
      }
  }
  // Any handled action asks for a redraw.
  if (handled)
    ctx.request_redraw();
  return handled;
}

bool DbClientApp::perform_dialog_action(std::string_view id, const SemanticAction& action,
                                        FrameContext& ctx) {
  // An empty effect means the dialog did not recognise the id; a save closes the dialog and stores
  // the connection.
  const std::optional<DialogEffect> effect = dialog_.perform(id, action);
  if (!effect)
    return false;
  if (effect->kind == DialogEffect::Kind::Save)
    save_dialog(ctx);
  return true;
}

// In the demo workspace the list is the session's own; otherwise the connection goes to the shared
// document and is connected by id once the next frame has read it back. Neither waits for the
// server: the status shows the connect and its outcome.
void DbClientApp::save_dialog(FrameContext& ctx) {
  model::ConnectionSpec spec = dialog_.build_connection();
  // The dialog is closed as soon as the spec is built, in both branches.
  close_dialog();
  if (demo_) {
    session_->add_connection_nowait(std::move(spec));
    return;
  }
  // The password goes to the session on its own before the spec is added to the document; the
  // connect is requested only when that dispatch succeeded.
  session_->remember_password(spec.id, std::move(spec.password));
  if (actions::dispatch_db_action(document_host(ctx), ctx.document, workspace::add_connection_action(spec)).ok())
    connect_requested_ = spec.id;
}

// Carries out what the navigator asked for; false when it asked for nothing.
bool DbClientApp::apply_navigator_effect(const NavigatorEffect& effect, FrameContext& ctx) {
  // Remove with an index past the list still reports handled. A browse lays the window out again
  // because it may close the overlay navigator.
  const std::vector<model::ConnectionSpec>& specs = session_->connections();
  switch (effect.kind) {
    case NavigatorEffect::Kind::None:
      return false;
    case NavigatorEffect::Kind::Handled:
      return true;
    case NavigatorEffect::Kind::NewConnection:
      open_connection_dialog();
      return true;
    case NavigatorEffect::Kind::Connect:
      connect_index(effect.index);
      return true;
    case NavigatorEffect::Kind::Remove:
      if (effect.index < specs.size())
        remove_connection(specs[effect.index].id, ctx);
      return true;
    case NavigatorEffect::Kind::Browse:
      if (!browse_relation(effect.schema, effect.relation))
        return false;
      apply_layout(window_, ctx);
      return true;
  }
  return false;
}

// Browses a relation of the catalog and selects it in the tree; the overlay navigator closes.
bool DbClientApp::browse_relation(const std::string& schema, const std::string& table) {
  // Only a schema and relation present in the catalog are browsed; an unknown pair returns false
  // and changes nothing.
  for (const model::SchemaInfo& s : session_->catalog().schemas) {
    if (s.name != schema)
      continue;
    for (const model::RelationInfo& r : s.relations) {
      if (r.name != table)
        continue;
      session_->browse(schema, table);
      navigator_.select(schema, table);
      // Only the narrow overlay navigator closes; in the wide layout the navigator stays open
      // beside the data.
      if (!wide() && navigator_open()) {
        sidebar_mode_ = SidebarMode::Closed;
        flap_.animate_to(false, clock_());
      }
      return true;
    }
  }
  return false;
}

// The navigator scrolls first whenever it is revealed; on the Structure tab the pane's result is
// returned even when it did not consume the scroll.
EventResult DbClientApp::wheel(const Event& event) {
  if (flap_.reveal() > 0)
    if (EventResult scrolled = navigator_.wheel(event); scrolled.consumed)
      return scrolled;
  if (has_connections() && session_->active_tab() == WorkspaceTab::Structure)
    return structure_pane_.wheel(event);
  return {};
}

}  // namespace dbc::ui
