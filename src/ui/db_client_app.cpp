/*
 * Runs the root widget's frame cycle. sync takes in news from the session and the document;
 * apply_layout derives the shell geometry and hands each pane its rectangle; draw paints the
 * layers back to front; needs_another_frame decides when to wake next. The session is owned here
 * and shared by reference with every pane, the operations object and the palette callbacks, so all
 * views read one state. Requests kept in dialog_requested_ and connect_requested_ are consumed
 * once, in sync, through std::exchange. Queries for cursor, input method, state and text go to the
 * palette or the dialog first when open, then to the Query tab's editor.
 */
#include "ui/db_client_app.h"

#include <cmath>

#include "workspace/db_action.h"
#include "workspace/workspace_schema.h"
#include "ui/status_summary.h"

namespace dbc::ui {

using platform::toolkit::FrameContext;
using worker::WorkspaceTab;

namespace {

constexpr std::string_view kPaletteLabel = "Search   Ctrl+K";

}  // namespace

// Members are built in declaration order. session_ comes before operations_ and every pane that
// takes *session_, and clock_ comes before query_, which takes it.
DbClientApp::DbClientApp(std::unique_ptr<worker::ClientSession> session, bool demo, platform::toolkit::Services& services)
    : session_(std::move(session)),
      operations_(std::make_unique<actions::ClientOperations>(*session_, services.picker)),
      publisher_(services.search),
      demo_(demo),
      empty_state_("No connection yet",
                   "Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and run queries.",
                   "New connection", "db.new-connection"),
      navigator_(*session_),
      structure_pane_(*session_),
      data_pane_(*session_),
      query_(*session_, clock_),
      export_all_(*session_, services.picker),
      palette_(palette_services(services)) {}

// The callbacks capture this. palette_ is declared after session_, operations_ and publisher_, so
// it is destroyed before the objects they use.
platform::toolkit::PaletteServices DbClientApp::palette_services(platform::toolkit::Services& services) {
  platform::toolkit::PaletteServices s;
  s.catalog = services.search;
  // The workspace's actions, and the current result's (its search entry is found by its summary,
  // which nobody types; "export" should find the export).
  s.top_level = [this](FrameContext& ctx) {
    std::vector<platform::dispatch::Resource> resources{
        actions::workspace_resource(*session_, workspace::read_editor_text(ctx.document))};
    const model::ConnectionSpec* selected = session_->selected_spec();
    // The current result is offered only with a selected connection and a query result. Its id
    // combines the connection id and the result generation, so a new result gets a new id.
    if (selected != nullptr && session_->query_result()) {
      const std::string id = actions::query_result_resource_id(selected->id.to_string(), session_->result_generation());
      if (std::optional<platform::dispatch::Resource> result = publisher_.resolve(id, *session_, ctx.document))
        resources.push_back(std::move(*result));
    }
    return resources;
  };
  s.resolve = [this](std::string_view id, FrameContext& ctx) { return publisher_.resolve(id, *session_, ctx.document); };
  s.operations = operations_.get();
  s.dispatch = [this](const platform::dispatch::EncodedAction& action, FrameContext& ctx) -> Status {
    // Foreign action kinds and payloads that fail to decode become errors before anything is
    // dispatched.
    if (action.kind != workspace::kDbActionKind)
      return Error{"unknown action kind " + action.kind};
    Result<workspace::DbAction> decoded = workspace::decode_db_action(action.payload);
    if (!decoded.ok())
      return Error{decoded.error()};
    return actions::dispatch_db_action(document_host(ctx), ctx.document, *decoded);
  };
  s.progress = [this] { return session_->status().text; };
  // A message reported by the palette shows as an error status.
  s.report = [this](const std::string& message) { session_->set_status(worker::SessionStatus::error(message)); };
  return s;
}

DbClientApp::~DbClientApp() = default;

void DbClientApp::set_navigator_open(bool open) {
  sidebar_mode_ = open ? SidebarMode::Open : SidebarMode::Closed;
  // set moves the flap at once, with no animation, unlike toggle_navigator's animate_to.
  flap_.set(open);
}

void DbClientApp::pin_status_bubble() { status_.pin(clock_()); }

void DbClientApp::open_connection_dialog() {
  dialog_.open();
  query_.close_snippets();
}

bool DbClientApp::navigator_open() const {
  switch (sidebar_mode_) {
    case SidebarMode::Open:
      return true;
    case SidebarMode::Closed:
      return false;
    case SidebarMode::Automatic:
      // In Automatic mode the navigator is open exactly when the window is at least kWideLayoutMin
      // wide.
      return wide();
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

void DbClientApp::toggle_navigator() {
  // The mode is pinned opposite to the effective state, so a toggle in Automatic mode stops
  // following the width. The second navigator_open call already sees the new mode.
  sidebar_mode_ = navigator_open() ? SidebarMode::Closed : SidebarMode::Open;
  flap_.animate_to(navigator_open(), clock_());
}

actions::DocumentHost& DbClientApp::document_host(FrameContext& ctx) {
  // Built once, from the first frame's registry and document, and reused afterwards.
  if (!document_host_)
    document_host_.emplace(actions::make_document_host(ctx.registry, ctx.document));
  return *document_host_;
}

// --- per-frame sync

void DbClientApp::sync(FrameContext& ctx) {
  query_.apply_height_command();
  // std::exchange clears the request as it reads it, so each request opens the dialog once.
  if (std::exchange(dialog_requested_, false))
    open_connection_dialog();
  // The demo query is seeded at most once per app, and only into an empty editor. A failure to
  // write it becomes an error status.
  if (demo_ && !std::exchange(default_query_seeded_, true) && workspace::read_editor_text(ctx.document).empty()) {
    if (Status seeded = workspace::replace_editor_text(ctx.document, worker::kDemoQuery); !seeded.ok())
      session_->set_status(worker::SessionStatus::error(seeded.error()));
  }
  session_->poll();
  if (!demo_) {
    // Connections are synced from the document before the pending connect by id runs, so the id is
    // looked up in the current list.
    session_->sync_connections(workspace::read_connections(ctx.document));
    if (std::optional<model::Uuid> id = std::exchange(connect_requested_, std::nullopt))
      session_->connect_by_id(*id);
  }
  query_.bind_editor(ctx.document);
  query_.follow_running_query();
  // A refresh error is shown as a status and asks for a redraw, since the status changed outside
  // any event.
  if (Status refreshed = publisher_.refresh(*session_, ctx.document, !demo_); !refreshed.ok()) {
    session_->set_status(worker::SessionStatus::error(refreshed.error()));
    ctx.request_redraw();
  }
  // The grids' view state follows a new result as soon as it is taken in: the accessibility tree
  // may be read before the next frame and must never pair new rows with an old order.
  query_.sync_grid(ctx.text);
  data_pane_.sync(ctx.text);
  // View requests are drained after the panes have synced.
  drain_view_requests();
  palette_.sync(ctx);
  if (export_all_.service())
    ctx.request_redraw();
  // Problems of the workspace folder (unwritable, damaged files) are shown like any error.
  for (std::string& problem : ctx.problems)
    session_->set_status(worker::SessionStatus::error(std::move(problem)));
  // Cleared so that each problem is reported once.
  ctx.problems.clear();
  status_.update(status_summary(*session_), ctx.workspace_status, clock_());
  apply_focus();  // a stop that just appeared (a grid's rows) may be the one focus waits for
}

void DbClientApp::drain_view_requests() {
  actions::ViewRequests& requests = operations_->views();
  // Schemas are moved out and the list cleared. The reveal flag opens and animates the navigator
  // only when it is closed, and it also pins the mode to Open.
  for (std::string& schema : requests.expand_schemas)
    navigator_.expand_schema(std::move(schema));
  requests.expand_schemas.clear();
  if (std::exchange(requests.reveal_navigator, false) && !navigator_open()) {
    sidebar_mode_ = SidebarMode::Open;
    flap_.animate_to(true, clock_());
  }
  requests.repaint = false;  // the frame being drawn shows it
}

// --- layout

std::vector<platform::toolkit::Widget*> DbClientApp::children() {
  std::vector<platform::toolkit::Widget*> list;
  // With no connections, only the empty state is a child. The Query tab contributes its children
  // only while active, and an open palette is appended last.
  if (!has_connections()) {
    list.push_back(&empty_state_);
  } else if (session_->active_tab() == WorkspaceTab::Query) {
    list = query_.children();
  }
  if (palette_.is_open())
    list.push_back(&palette_);
  return list;
}

platform::toolkit::Size DbClientApp::measure(std::optional<platform::toolkit::Size> offered) const {
  // After the first layout the last laid-out size is reported. Before that, the offered size is
  // used, or 1280×800 without one.
  if (known_size_)
    return *known_size_;
  return offered.value_or(platform::toolkit::Size{1280, 800});
}

ShellLayoutInput DbClientApp::layout_input(const FrameContext& ctx) const {
  ShellLayoutInput in;
  in.window = window_;
  in.reveal = flap_.reveal();
  in.slide = flap_.slide();
  in.connection_count = session_->connections().size();
  in.tab = session_->active_tab();
  in.metrics = metrics_;
  in.editor = query_.height_input();
  // Tab label widths are measured again on every layout, so they follow text metric changes.
  for (std::size_t i = 0; i < kTabLabels.size(); ++i)
    in.tab_label_widths[i] = ctx.text.measure(kTabLabels[i], kTabLabelSize).width;
  in.has_query_result = session_->query_result().has_value();
  in.result_offset = ctx.theme.result_offset;
  return in;
}

void DbClientApp::apply_layout(const Rect& rect, FrameContext& ctx) {
  rect_ = rect;
  window_ = rect;
  known_size_ = platform::toolkit::Size{rect.width(), rect.height()};
  // metrics_ is reassigned only when the derived metrics differ.
  if (ShellMetrics derived = ShellMetrics::derive(ctx.text, ctx.theme); derived != metrics_)
    metrics_ = derived;
  const Clock::time_point now = clock_();
  // Retargeting and advancing with the same now lets the flap follow a change of navigator_open
  // that comes from the window width in Automatic mode, with no toggle.
  flap_.animate_to(navigator_open(), now);
  flap_.advance(now);
  geometry_ = layout_shell(layout_input(ctx));
  query_.apply_layout(geometry_, window_, ctx);
  navigator_.apply_layout(geometry_.navigator, geometry_.schema_tree, ctx.text, pointer_);
  // The Structure pane is laid out only while its tab is active, inset 8 inside the content below
  // the tab bar.
  if (session_->active_tab() == WorkspaceTab::Structure)
    structure_pane_.apply_layout({geometry_.content.x0 + 8, geometry_.tab_bar.y1 + 8, geometry_.content.x1 - 8,
                                  geometry_.content.y1 - 8},
                                 ctx.text);
  // The data pane is laid out on every tab. Its band runs from the tab bar's bottom to the data
  // grid's top.
  data_pane_.apply_layout({geometry_.content.x0, geometry_.tab_bar.y1, geometry_.content.x1, geometry_.data_grid.y0},
                          geometry_.data_grid);
  if (dialog_.is_open()) {
    dialog_.apply_layout(window_, ctx.text, ctx.theme);
    // Cached for ime_cursor_rect, which is const and has no text renderer.
    dialog_caret_ = dialog_.caret_rect(ctx.text);
  }
  status_.layout(window_, ctx.text, pointer_, now);
  const Rect& c = geometry_.content;
  empty_state_.apply_layout({c.x0, geometry_.tab_bar.y1, c.x1, c.y1}, ctx);
  const double search_width = ctx.text.measure(kPaletteLabel, 12).width + 24;
  // The button is right-aligned 10 from the tab bar's edge and inset 6 vertically. With a label
  // 100 wide it is 124 wide, so x0 = x1 - 134.
  palette_button_ = Rect{geometry_.tab_bar.x1 - 10 - search_width, geometry_.tab_bar.y0 + 6, geometry_.tab_bar.x1 - 10,
                         geometry_.tab_bar.y1 - 6};
  grid_menu_.refit(window_);
  palette_.apply_layout(window_, ctx);
}

// --- paint

void DbClientApp::draw(platform::toolkit::Painter& painter, FrameContext& ctx) {
  const platform::toolkit::Colors& c = ctx.theme.colors;
  const platform::toolkit::TextRenderer& text = ctx.text;
  const ShellGeometry& g = geometry_;
  painter.fill_rect(window_, 0, c.window);

  painter.fill_rect(g.tab_bar, 0, c.panel_ground);
  painter.line({g.tab_bar.x0, g.tab_bar.y1 - 0.5}, {g.tab_bar.x1, g.tab_bar.y1 - 0.5}, c.separator, 1);
  const auto active = static_cast<std::size_t>(session_->active_tab());
  for (std::size_t i = 0; i < g.tabs.size(); ++i) {
    const Rect& tab = g.tabs[i];
    // The active tab gets its own fill. Hover fill applies only to the other tabs.
    if (i == active)
      painter.fill_rect(tab, platform::toolkit::pill_radius(tab, 6), c.tab_active);
    else if (tab.contains(pointer_))
      painter.fill_rect(tab, platform::toolkit::pill_radius(tab, 6), c.hover);
    text.draw_centered_v(painter, kTabLabels[i], tab.x0 + 14, tab.y0, tab.y1, kTabLabelSize,
                         i == active ? c.on_surface : c.text);
  }
  double label_right = g.tab_bar.x1 - 14;
  if (palette_button_) {
    const Rect& b = *palette_button_;
    platform::toolkit::paint_card(painter, ctx.theme, b, platform::toolkit::pill_radius(b, 6), b.contains(pointer_));
    text.draw_centered_v(painter, kPaletteLabel, b.x0 + 12, b.y0, b.y1, 12, c.muted);
    // The browse label is then right-aligned 12 left of the palette button.
    label_right = b.x0 - 12;
  }
  if (const std::optional<worker::BrowseTarget>& target = session_->browse_target()) {
    const std::string label = target->schema + " · " + target->table;
    const double w = text.measure(label, 12).width;
    text.draw_centered_v(painter, label, label_right - w, g.tab_bar.y0, g.tab_bar.y1, 12, c.muted);
  }

  // Only the active tab's content is painted, and nothing but the empty state while there are no
  // connections.
  if (!has_connections()) {
    empty_state_.draw(painter, ctx);
  } else {
    switch (session_->active_tab()) {
      case WorkspaceTab::Query:
        query_.draw(painter, ctx, g, pointer_);
        break;
      case WorkspaceTab::Data:
        data_pane_.draw(painter, text, ctx.theme, pointer_);
        break;
      case WorkspaceTab::Structure:
        structure_pane_.draw(painter, text, ctx.theme);
        break;
    }
  }

  if (has_connections() && session_->active_tab() == WorkspaceTab::Query)
    query_.draw_snippets_menu(painter, text, ctx.theme, pointer_);
  if (!g.scrim.empty())
    painter.fill_rect(g.scrim, 0,
                      platform::toolkit::with_alpha(c.scrim, static_cast<std::uint8_t>(std::lround(flap_.reveal() * 128))));
  navigator_.draw(painter, text, ctx.theme, pointer_);

  if (g.toggle) {
    const Rect& t = *g.toggle;
    platform::toolkit::paint_card(painter, ctx.theme, t, 6, t.contains(pointer_));
    const platform::toolkit::Point m = t.center();
    // Past half reveal the toggle draws a cross, otherwise three bars.
    if (flap_.reveal() > 0.5) {
      painter.line({m.x - 5, m.y - 5}, {m.x + 5, m.y + 5}, c.on_surface, 1.6);
      painter.line({m.x + 5, m.y - 5}, {m.x - 5, m.y + 5}, c.on_surface, 1.6);
    } else {
      for (double dy : {-5.0, 0.0, 5.0})
        painter.line({m.x - 6, m.y + dy}, {m.x + 6, m.y + dy}, c.on_surface, 1.6);
    }
  }

  status_.draw(painter, text, ctx.theme, clock_());
  // The focus ring is painted after the status and before the menus, dialog and palette, so those
  // overlays cover it.
  if (const std::optional<Rect> ring = focus_ring())
    painter.stroke_rect(*ring, 6, c.accent, 2);

  query_.draw_height_menu(painter, ctx);
  query_.draw_confirmation(painter, text, ctx.theme, pointer_);

  grid_menu_.draw(painter, text, ctx.theme);

  if (dialog_.is_open())
    dialog_.paint(painter, text, ctx.theme);
  palette_.draw(painter, ctx);
}

std::optional<std::chrono::milliseconds> DbClientApp::needs_another_frame() const {
  const Clock::time_point now = clock_();
  const double target = navigator_open() ? 1.0 : 0.0;
  // Asks for an immediate frame while the flap is more than 0.001 from its target or the status
  // needs a frame. A query pane demand is returned as it is.
  if (std::abs(flap_.reveal() - target) >= 0.001 || status_.needs_frame(now))
    return std::chrono::milliseconds(0);
  if (std::optional<std::chrono::milliseconds> query = query_.needs_another_frame())
    return query;
  // Otherwise the earliest of the status's next change, the palette's demand and a 100 ms poll
  // while an export file is being chosen is returned. None of these gives no wake-up.
  std::optional<std::chrono::milliseconds> next = status_.next_change(now);
  if (std::optional<std::chrono::milliseconds> palette = palette_.needs_another_frame())
    next = next ? std::min(*next, *palette) : *palette;
  if (export_all_.choosing())  // a file dialog's answer does not wake the window
    next = next ? std::min(*next, std::chrono::milliseconds(100)) : std::chrono::milliseconds(100);
  return next;
}

// --- what the shell answers for the focused part

std::optional<platform::toolkit::CursorShape> DbClientApp::cursor_shape() const {
  // The palette wins over the dialog, and the dialog over the empty state. Tabs other than Query
  // set no cursor.
  if (palette_.is_open())
    return palette_.cursor_shape();
  if (dialog_.is_open())
    return dialog_.cursor_shape(pointer_);
  if (!has_connections())
    return empty_state_.cursor_shape();
  if (session_->active_tab() != WorkspaceTab::Query)
    return std::nullopt;
  // The divider's resize cursor applies only on the Query tab.
  if (geometry_.divider.contains(pointer_))
    return platform::toolkit::CursorShape::RowResize;
  return query_.editor_child().cursor_shape();
}

std::optional<Rect> DbClientApp::ime_cursor_rect() const {
  if (palette_.is_open())
    return palette_.ime_cursor_rect();
  if (dialog_.is_open())
    return dialog_caret_;
  // An input method rectangle is given only while the Query tab's editor has focus.
  if (!has_connections() || session_->active_tab() != WorkspaceTab::Query || !query_.editor_child().editor().focused())
    return std::nullopt;
  return query_.editor_child().ime_cursor_rect();
}

std::optional<std::string> DbClientApp::get_state() const {
  if (session_->active_tab() != WorkspaceTab::Query)
    return std::nullopt;
  return query_.editor_child().get_state();
}

void DbClientApp::set_state(std::string_view state) { query_.editor_child().set_state(state); }

std::optional<platform::toolkit::TableRows> DbClientApp::table_rows(std::string_view control_id, std::size_t first,
                                                                    std::size_t count) const {
  // A control gets rows only when its id matches and its result or page is loaded; otherwise none.
  if (control_id == QueryPane::kQueryResultsId && session_->query_result())
    return query_.grid().rows_from(*session_->query_result(), first, count);
  if (control_id == DataPane::kTableId && session_->table_page())
    return data_pane_.grid().rows_from(*session_->table_page(), first, count);
  return std::nullopt;
}

std::optional<platform::toolkit::TextReview> DbClientApp::text_review() const {
  if (session_->active_tab() != WorkspaceTab::Query)
    return std::nullopt;
  return query_.editor_child().text_review();
}

}  // namespace dbc::ui
