#include "ui/db_client_app.h"

#include <QClipboard>
#include <QGuiApplication>
#include <cmath>

#include "workspace/db_action.h"
#include "workspace/workspace_schema.h"
#include "model/secret_text.h"
#include "ui/status_summary.h"

namespace dbc::ui {

using platform::toolkit::Event;
using platform::toolkit::EventResult;
using platform::toolkit::FrameContext;
using platform::toolkit::Key;
using platform::toolkit::SemanticAction;
using platform::toolkit::SemanticKind;
using worker::WorkspaceTab;

namespace {

constexpr std::string_view kPaletteLabel = "Search   Ctrl+K";
constexpr std::string_view kGridExportCsv = "db.grid.export-csv";
constexpr std::string_view kGridExportAllCsv = "db.grid.export-all-csv";

}  // namespace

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

platform::toolkit::PaletteServices DbClientApp::palette_services(platform::toolkit::Services& services) {
  platform::toolkit::PaletteServices s;
  s.catalog = services.search;
  // The workspace's actions, and the current result's (its search entry is found by its summary,
  // which nobody types; "export" should find the export).
  s.top_level = [this](FrameContext& ctx) {
    std::vector<platform::dispatch::Resource> resources{
        actions::workspace_resource(*session_, workspace::read_editor_text(ctx.document))};
    const model::ConnectionSpec* selected = session_->selected_spec();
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
    if (action.kind != workspace::kDbActionKind)
      return Error{"unknown action kind " + action.kind};
    Result<workspace::DbAction> decoded = workspace::decode_db_action(action.payload);
    if (!decoded.ok())
      return Error{decoded.error()};
    return actions::dispatch_db_action(document_host(ctx), ctx.document, *decoded);
  };
  s.progress = [this] { return session_->status().text; };
  s.report = [this](const std::string& message) { session_->set_status(worker::SessionStatus::error(message)); };
  return s;
}

DbClientApp::~DbClientApp() = default;

void DbClientApp::set_navigator_open(bool open) {
  sidebar_mode_ = open ? SidebarMode::Open : SidebarMode::Closed;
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
      return wide();
  }
  return false;
}

void DbClientApp::toggle_navigator() {
  sidebar_mode_ = navigator_open() ? SidebarMode::Closed : SidebarMode::Open;
  flap_.animate_to(navigator_open(), clock_());
}

actions::DocumentHost& DbClientApp::document_host(FrameContext& ctx) {
  if (!document_host_)
    document_host_.emplace(actions::make_document_host(ctx.registry, ctx.document));
  return *document_host_;
}

// --- per-frame sync

void DbClientApp::sync(FrameContext& ctx) {
  query_.apply_height_command();
  if (std::exchange(dialog_requested_, false))
    open_connection_dialog();
  if (demo_ && !std::exchange(default_query_seeded_, true) && workspace::read_editor_text(ctx.document).empty()) {
    if (Status seeded = workspace::replace_editor_text(ctx.document, worker::kDemoQuery); !seeded.ok())
      session_->set_status(worker::SessionStatus::error(seeded.error()));
  }
  session_->poll();
  if (!demo_) {
    session_->sync_connections(workspace::read_connections(ctx.document));
    if (std::optional<model::Uuid> id = std::exchange(connect_requested_, std::nullopt))
      session_->connect_by_id(*id);
  }
  query_.bind_editor(ctx.document);
  query_.follow_running_query();
  if (Status refreshed = publisher_.refresh(*session_, ctx.document, !demo_); !refreshed.ok()) {
    session_->set_status(worker::SessionStatus::error(refreshed.error()));
    ctx.request_redraw();
  }
  // The grids' view state follows a new result as soon as it is taken in: the accessibility tree
  // may be read before the next frame and must never pair new rows with an old order.
  query_.sync_grid(ctx.text);
  data_pane_.sync(ctx.text);
  drain_view_requests();
  palette_.sync(ctx);
  if (export_all_.service())
    ctx.request_redraw();
  // Problems of the workspace folder (unwritable, damaged files) are shown like any error.
  for (std::string& problem : ctx.problems)
    session_->set_status(worker::SessionStatus::error(std::move(problem)));
  ctx.problems.clear();
  status_.update(status_summary(*session_), ctx.workspace_status, clock_());
}

void DbClientApp::drain_view_requests() {
  actions::ViewRequests& requests = operations_->views();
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
  if (ShellMetrics derived = ShellMetrics::derive(ctx.text, ctx.theme); derived != metrics_)
    metrics_ = derived;
  const Clock::time_point now = clock_();
  flap_.animate_to(navigator_open(), now);
  flap_.advance(now);
  geometry_ = layout_shell(layout_input(ctx));
  query_.apply_layout(geometry_, window_, ctx);
  navigator_.apply_layout(geometry_.navigator, geometry_.schema_tree, ctx.text, pointer_);
  if (session_->active_tab() == WorkspaceTab::Structure)
    structure_pane_.apply_layout({geometry_.content.x0 + 8, geometry_.tab_bar.y1 + 8, geometry_.content.x1 - 8,
                                  geometry_.content.y1 - 8},
                                 ctx.text);
  data_pane_.apply_layout({geometry_.content.x0, geometry_.tab_bar.y1, geometry_.content.x1, geometry_.data_grid.y0},
                          geometry_.data_grid);
  if (dialog_.is_open()) {
    dialog_.apply_layout(window_, ctx.text, ctx.theme);
    dialog_caret_ = dialog_.caret_rect(ctx.text);
  }
  status_.layout(window_, ctx.text, pointer_, now);
  const Rect& c = geometry_.content;
  empty_state_.apply_layout({c.x0, geometry_.tab_bar.y1, c.x1, c.y1}, ctx);
  const double search_width = ctx.text.measure(kPaletteLabel, 12).width + 24;
  palette_button_ = Rect{geometry_.tab_bar.x1 - 10 - search_width, geometry_.tab_bar.y0 + 6, geometry_.tab_bar.x1 - 10,
                         geometry_.tab_bar.y1 - 6};
  if (grid_menu_.is_open())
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
    label_right = b.x0 - 12;
  }
  if (const std::optional<worker::BrowseTarget>& target = session_->browse_target()) {
    const std::string label = target->schema + " · " + target->table;
    const double w = text.measure(label, 12).width;
    text.draw_centered_v(painter, label, label_right - w, g.tab_bar.y0, g.tab_bar.y1, 12, c.muted);
  }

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
    if (flap_.reveal() > 0.5) {
      painter.line({m.x - 5, m.y - 5}, {m.x + 5, m.y + 5}, c.on_surface, 1.6);
      painter.line({m.x + 5, m.y - 5}, {m.x - 5, m.y + 5}, c.on_surface, 1.6);
    } else {
      for (double dy : {-5.0, 0.0, 5.0})
        painter.line({m.x - 6, m.y + dy}, {m.x + 6, m.y + dy}, c.on_surface, 1.6);
    }
  }

  status_.draw(painter, text, ctx.theme, clock_());

  query_.draw_height_menu(painter, ctx);
  query_.draw_confirmation(painter, text, ctx.theme, pointer_);

  if (grid_menu_.is_open())
    grid_menu_.draw(painter, text, ctx.theme);

  if (dialog_.is_open())
    dialog_.paint(painter, text, ctx.theme);
  palette_.draw(painter, ctx);
}

std::optional<std::chrono::milliseconds> DbClientApp::needs_another_frame() const {
  const Clock::time_point now = clock_();
  const double target = navigator_open() ? 1.0 : 0.0;
  if (std::abs(flap_.reveal() - target) >= 0.001 || status_.needs_frame(now))
    return std::chrono::milliseconds(0);
  if (std::optional<std::chrono::milliseconds> query = query_.needs_another_frame())
    return query;
  std::optional<std::chrono::milliseconds> next = status_.next_change(now);
  if (std::optional<std::chrono::milliseconds> palette = palette_.needs_another_frame())
    next = next ? std::min(*next, *palette) : *palette;
  if (export_all_.choosing())  // a file dialog's answer does not wake the window
    next = next ? std::min(*next, std::chrono::milliseconds(100)) : std::chrono::milliseconds(100);
  return next;
}

// --- input

EventResult DbClientApp::handle_event(const Event& event, FrameContext& ctx) {
  if (event.kind == Event::Kind::PointerMove || event.kind == Event::Kind::PointerLeave)
    pointer_ = event.kind == Event::Kind::PointerLeave ? Point{-1, -1} : event.pos;

  // Ctrl+K opens the palette, or starts a fresh search in it (not while it shows a running action).
  if (event.is_key(Key::Character) && event.has(platform::toolkit::modifier::kCommand) &&
      (event.text == "k" || event.text == "K") && !dialog_.is_open() &&
      palette_.step() != platform::toolkit::CommandPalette::Step::Running) {
    grid_menu_.close();
    palette_.open(ctx);
    return {true, true};
  }
  if (palette_.is_open())
    return palette_.handle_event(event, ctx);
  if (grid_menu_.is_open()) {
    std::optional<std::string> picked;
    const EventResult result = grid_menu_.handle_event(event, picked);
    if (picked)
      pick_grid_menu(*picked, ctx);
    if (result.consumed || picked)
      return {true, true};
  }

  if (dialog_.is_open()) {
    if (dialog_.handle_event(event, ctx.text).kind == DialogEffect::Kind::Save)
      save_dialog(ctx);
    return {true, true};
  }

  if (!has_connections()) {
    EventResult result = empty_state_.handle_event(event, ctx);
    if (empty_state_.take_activation())
      open_connection_dialog();
    if (result.consumed)
      return {true, true};
  }

  if (event.kind == Event::Kind::KeyDown) {
    if (EventResult shortcut = route_key_shortcut(event); shortcut.consumed)
      return shortcut;
    if (EventResult copied = copy_from_grid(event); copied.consumed)
      return copied;
  }
  if (query_.height_menu().is_open())
    if (EventResult result = query_.height_menu_event(event, ctx); result.consumed)
      return result;

  const bool query_tab = session_->active_tab() == WorkspaceTab::Query;
  bool changed = false;
  switch (event.kind) {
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
      if (auto [grid, result] = current_grid(); grid != nullptr && result != nullptr && grid->rect().contains(event.pos))
        return {true, grid->wheel(event, *result)};
      break;
    case Event::Kind::PointerDown:
      if (EventResult pressed = press(event, ctx); pressed.consumed)
        return pressed;
      break;
    case Event::Kind::PointerUp:
      if (query_tab)
        if (EventResult released = query_.pointer_up(event, ctx); released.consumed)
          return released;
      break;
    case Event::Kind::KeyDown:
      if (query_tab)
        if (EventResult stepped = query_.divider_key(event, ctx); stepped.consumed)
          return stepped;
      if (event.key == Key::Dismiss && dismiss())
        return {true, true};
      if (session_->active_tab() == WorkspaceTab::Data && has_connections())
        if (EventResult paged = data_pane_.key(event); paged.consumed)
          return paged;
      break;
    default:
      break;
  }
  // The confirmation is modal: typing never reaches the editor behind it.
  const bool typing = event.kind == Event::Kind::KeyDown || event.kind == Event::Kind::TextCommit ||
                      event.kind == Event::Kind::Preedit;
  if (typing && query_.pending_confirmation().has_value())
    return {true, false};
  if (has_connections() && query_tab) {
    const EventResult result = query_.editor_event(event, ctx);
    return {result.consumed, changed || result.changed};
  }
  return {false, changed};
}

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
  if (!event.has(platform::toolkit::modifier::kCommand) || event.key != Key::Character ||
      (event.text != "c" && event.text != "C"))
    return {};
  auto [grid, result] = current_grid();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (grid == nullptr || result == nullptr || clipboard == nullptr)
    return {};
  if (event.has(platform::toolkit::modifier::kShift)) {
    clipboard->setText(QString::fromStdString(grid->as_tsv(*result)));
    return {true, false};
  }
  const auto& cell = grid->selected_cell();
  if (!cell || query_.editor_child().editor().focused() || cell->first >= result->rows.size() ||
      cell->second >= result->rows[cell->first].size())
    return {};
  clipboard->setText(QString::fromStdString(result->rows[cell->first][cell->second].display()));
  return {true, false};
}

EventResult DbClientApp::route_key_shortcut(const Event& event) {
  if (!event.has(platform::toolkit::modifier::kCommand))
    return {};
  if (event.key == Key::Enter) {
    query_.run_or_confirm();
    return {true, true};
  }
  if (event.key == Key::Character && (event.text == "n" || event.text == "N")) {
    open_connection_dialog();
    return {true, true};
  }
  // Ctrl+PageDown / Ctrl+PageUp step through the tabs, so the Data and Structure tabs need no pointer.
  if ((event.key == Key::PageDown || event.key == Key::PageUp) && has_connections() &&
      !query_.pending_confirmation().has_value()) {
    constexpr int kTabs = 3;
    const int step = event.key == Key::PageDown ? 1 : kTabs - 1;
    switch_tab(static_cast<WorkspaceTab>((static_cast<int>(session_->active_tab()) + step) % kTabs));
    data_pane_.focus_grid(session_->active_tab() == WorkspaceTab::Data);  // so PageUp/PageDown turn its pages
    return {true, true};
  }
  return {};
}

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
      query_.unfocus_divider();
      switch_tab(static_cast<WorkspaceTab>(i));
      return {true, true};
    }
  if (session_->active_tab() == WorkspaceTab::Data && has_connections()) {
    if (EventResult pressed = data_pane_.press(pos, primary); pressed.consumed) {
      if (data_pane_.grid_focused())
        query_.focus_editor(false);
      return pressed;
    }
  }
  if (!query_tab || !has_connections())
    return {};
  return query_.press(event, ctx);
}

void DbClientApp::open_grid_menu(Point pos) {
  grid_menu_.clear();
  const bool rows = session_->query_result() && session_->query_result()->returns_rows;
  grid_menu_.push("Export CSV…", std::string(kGridExportCsv), rows && !operations_->export_in_progress());
  grid_menu_.push("Export all rows as CSV…", std::string(kGridExportAllCsv), export_all_.available().ok());
  grid_menu_.open_anchored(Rect{pos.x, pos.y, pos.x + 1, pos.y + 1}, window_);
  grid_menu_.focus_first_action();
}

// The grid's menu goes through the same published action as the palette, so it is validated,
// tracked and reported the same way.
void DbClientApp::pick_grid_menu(std::string_view id, FrameContext& ctx) {
  if (id == kGridExportAllCsv) {
    if (Status requested = export_all_.request(); !requested.ok())
      session_->set_status(worker::SessionStatus::error(requested.error()));
    return;
  }
  const model::ConnectionSpec* selected = session_->selected_spec();
  if (id != kGridExportCsv || selected == nullptr)
    return;
  palette_.invoke_address(
      {actions::query_result_resource_id(selected->id.to_string(), session_->result_generation()), "export_csv"}, ctx);
}

std::optional<platform::toolkit::CursorShape> DbClientApp::cursor_shape() const {
  if (palette_.is_open())
    return palette_.cursor_shape();
  if (dialog_.is_open())
    return dialog_.cursor_shape(pointer_);
  if (!has_connections())
    return empty_state_.cursor_shape();
  if (session_->active_tab() != WorkspaceTab::Query)
    return std::nullopt;
  if (geometry_.divider.contains(pointer_))
    return platform::toolkit::CursorShape::RowResize;
  return query_.editor_child().cursor_shape();
}

std::optional<Rect> DbClientApp::ime_cursor_rect() const {
  if (palette_.is_open())
    return palette_.ime_cursor_rect();
  if (dialog_.is_open())
    return dialog_caret_;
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

std::optional<platform::toolkit::TextReview> DbClientApp::text_review() const {
  if (session_->active_tab() != WorkspaceTab::Query)
    return std::nullopt;
  return query_.editor_child().text_review();
}

// --- actions

void DbClientApp::switch_tab(WorkspaceTab tab) {
  query_.close_snippets();
  session_->set_active_tab(tab);
}

void DbClientApp::connect_index(std::size_t index) {
  const std::vector<model::ConnectionSpec>& specs = session_->connections();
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
  if (id.starts_with(platform::toolkit::CommandPalette::kControlId) || palette_.is_open()) {
    handled = palette_.perform_semantic_action(id, action, ctx);
  } else if (id == kGridExportCsv || id == kGridExportAllCsv) {
    if (activate) {
      grid_menu_.close();
      pick_grid_menu(id, ctx);
      handled = true;
    }
  } else if (id == QueryPane::kQueryResultsId) {
    // Opens the grid's right-click menu for those who cannot right-click.
    if (action.kind == SemanticKind::ShowMenu && session_->query_result() && !dialog_.is_open()) {
      open_grid_menu({query_.grid().rect().x0, query_.grid().rect().y0});
      handled = true;
    }
  } else if (dialog_.is_open()) {
    handled = id.starts_with("db.modal.") && perform_dialog_action(id, action, ctx);
  } else if (id.starts_with("db.connection.remove:")) {
    if (activate) {
      std::optional<model::Uuid> uuid = model::Uuid::parse(id.substr(std::string_view("db.connection.remove:").size()));
      if (uuid) {
        remove_connection(*uuid, ctx);
        handled = true;
      }
    }
  } else if (id.starts_with("db.connection:")) {
    if (activate_either) {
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
  } else if (query_.perform(id, action, ctx)) {
    handled = true;
  } else if (id.starts_with("db.tab:")) {
    static constexpr std::array<std::string_view, 3> kTabIds = {"db.tab:query", "db.tab:data", "db.tab:structure"};
    for (std::size_t i = 0; i < kTabIds.size(); ++i)
      if (activate && id == kTabIds[i]) {
        switch_tab(static_cast<WorkspaceTab>(i));
        handled = true;
      }
  }
  if (handled)
    ctx.request_redraw();
  return handled;
}

bool DbClientApp::perform_dialog_action(std::string_view id, const SemanticAction& action,
                                        FrameContext& ctx) {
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
  close_dialog();
  if (demo_) {
    session_->add_connection_nowait(std::move(spec));
    return;
  }
  session_->remember_password(spec.id, std::move(spec.password));
  if (actions::dispatch_db_action(document_host(ctx), ctx.document, workspace::add_connection_action(spec)).ok())
    connect_requested_ = spec.id;
}

// Carries out what the navigator asked for; false when it asked for nothing.
bool DbClientApp::apply_navigator_effect(const NavigatorEffect& effect, FrameContext& ctx) {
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
  for (const model::SchemaInfo& s : session_->catalog().schemas) {
    if (s.name != schema)
      continue;
    for (const model::RelationInfo& r : s.relations) {
      if (r.name != table)
        continue;
      session_->browse(schema, table);
      navigator_.select(schema, table);
      if (!wide() && navigator_open()) {
        sidebar_mode_ = SidebarMode::Closed;
        flap_.animate_to(false, clock_());
      }
      return true;
    }
  }
  return false;
}

EventResult DbClientApp::wheel(const Event& event) {
  if (flap_.reveal() > 0)
    if (EventResult scrolled = navigator_.wheel(event); scrolled.consumed)
      return scrolled;
  if (has_connections() && session_->active_tab() == WorkspaceTab::Structure)
    return structure_pane_.wheel(event);
  return {};
}

}  // namespace dbc::ui
