#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "actions/catalog_publisher.h"
#include "actions/client_operations.h"
#include "actions/db_action_dispatch.h"
#include "actions/export_all.h"
#include "platform/toolkit/palette.h"
#include "platform/toolkit/widgets.h"
#include "ui/connection_dialog.h"
#include "ui/data_pane.h"
#include "ui/focus_order.h"
#include "ui/navigator_pane.h"
#include "ui/query_pane.h"
#include "ui/result_menu.h"
#include "ui/shell_layout.h"
#include "ui/status_pane.h"
#include "ui/structure_pane.h"
#include "worker/client_session.h"

namespace dbc::ui {

using platform::toolkit::Clock;

enum class SidebarMode : std::uint8_t { Closed, Open, Automatic };

// The root widget: owns the session and every view, lays them out, paints them in order, routes
// input and performs control activations by identifier.
class DbClientApp : public platform::toolkit::Widget {
 public:
  static constexpr std::string_view kTypeName = "db_client::app::DbClientApp";

  // `demo` marks the demo workspace: the session's connections are its own, not the document's.
  DbClientApp(std::unique_ptr<worker::ClientSession> session, bool demo, platform::toolkit::Services& services);
  ~DbClientApp() override;

  // Launch-time setup.
  void set_navigator_open(bool open);  // at once, no animation; the mode follows
  void pin_status_bubble();
  void open_connection_dialog();
  void set_pending_confirmation(std::string statement) { query_.set_pending_confirmation(std::move(statement)); }

  // Widget
  std::string_view type_name() const override { return kTypeName; }
  void sync(platform::toolkit::FrameContext& ctx) override;
  std::vector<platform::toolkit::Widget*> children() override;
  platform::toolkit::Size measure(std::optional<platform::toolkit::Size> offered) const override;
  void apply_layout(const Rect& rect, platform::toolkit::FrameContext& ctx) override;
  void draw(platform::toolkit::Painter& painter, platform::toolkit::FrameContext& ctx) override;
  platform::toolkit::EventResult handle_event(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx) override;
  std::optional<platform::toolkit::CursorShape> cursor_shape() const override;
  std::optional<Rect> ime_cursor_rect() const override;
  std::optional<std::string> get_state() const override;
  void set_state(std::string_view state) override;
  std::optional<platform::toolkit::TextReview> text_review() const override;
  // "db.query-results" and "db.data-results", read by position in the grid's order.
  std::optional<platform::toolkit::TableRows> table_rows(std::string_view control_id, std::size_t first,
                                                         std::size_t count) const override;
  bool perform_semantic_action(std::string_view id, const platform::toolkit::SemanticAction& action,
                               platform::toolkit::FrameContext& ctx) override;
  std::optional<std::chrono::milliseconds> needs_another_frame() const override;
  std::optional<platform::toolkit::AccessNode> accessibility() const override;
  bool has_pending_work() const override {
    return session_->is_busy() || session_->counting_rows() || palette_.tracking() || export_all_.choosing() ||
           export_all_.writing();
  }

  // State, for the runtime's other surfaces and for tests.
  worker::ClientSession& session() { return *session_; }
  const worker::ClientSession& session() const { return *session_; }
  actions::ClientOperations& operations() { return *operations_; }
  const ShellGeometry& geometry() const { return geometry_; }
  const ShellMetrics& metrics() const { return metrics_; }
  SidebarMode sidebar_mode() const { return sidebar_mode_; }
  bool navigator_open() const;  // the effective state the flap moves toward
  const platform::toolkit::FlapState& flap() const { return flap_; }
  bool is_demo() const { return demo_; }
  bool dialog_open() const { return dialog_.is_open(); }
  const StatusPane& status() const { return status_; }
  const platform::toolkit::EmptyState& empty_state() const { return empty_state_; }
  QueryPane& query() { return query_; }
  const QueryPane& query() const { return query_; }
  const DataPane& data_pane() const { return data_pane_; }
  std::string status_strip() const { return status_strip_text(*session_, query_.strip_extras()); }
  const NavigatorPane& navigator() const { return navigator_; }
  const ConnectionDialog& dialog() const { return dialog_; }
  const StructurePane& structure_pane() const { return structure_pane_; }
  const platform::toolkit::CommandPalette& palette() const { return palette_; }
  const platform::toolkit::ContextMenu& grid_menu() const { return grid_menu_.menu(); }
  std::optional<Rect> palette_button() const { return palette_button_; }

  // Keyboard focus outside the overlays: the stop asked for, or where it settles while that stop
  // is not shown (a grid still waiting for its rows takes focus when they arrive).
  FocusStop focus() const;
  void focus(FocusStop stop);
  // Where the focus ring is drawn; none while an overlay has the keyboard or the stop draws its own.
  std::optional<Rect> focus_ring() const;

  // Replaces the clock (tests step animations by hand).
  void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
  void toggle_navigator();

 private:
  bool wide() const { return window_.width() >= kWideLayoutMin; }
  bool has_connections() const { return !session_->connections().empty(); }
  void switch_tab(worker::WorkspaceTab tab);
  // The grid on the current tab and the result it shows, if any.
  std::pair<ResultGrid*, const model::ResultSet*> current_grid();
  platform::toolkit::EventResult copy_from_grid(const platform::toolkit::Event& event);
  void connect_index(std::size_t index);
  void remove_connection(const model::Uuid& id, platform::toolkit::FrameContext& ctx);
  void close_dialog() { dialog_.close(); }
  void save_dialog(platform::toolkit::FrameContext& ctx);
  bool apply_navigator_effect(const NavigatorEffect& effect, platform::toolkit::FrameContext& ctx);
  bool browse_relation(const std::string& schema, const std::string& table);
  platform::toolkit::EventResult wheel(const platform::toolkit::Event& event);
  platform::toolkit::EventResult press(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx);
  platform::toolkit::EventResult route_event(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx);
  platform::toolkit::EventResult route_key_shortcut(const platform::toolkit::Event& event);
  // --- focus (db_client_focus.cpp)
  FocusOrderInput focus_input() const;
  // Settles the focus on a stop that exists and tells the views that show it.
  void apply_focus();
  // The stop a press at `pos` gives focus to; none for the buttons, which leave it where it is.
  std::optional<FocusStop> stop_at(Point pos) const;
  // F6, Tab, Ctrl+E, Escape and the focused stop's own keys.
  platform::toolkit::EventResult focus_key(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx);
  platform::toolkit::EventResult stop_key(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx);
  void return_to_editor();
  // After a tab switch, focus inside the tabs moves to the new tab's content.
  void focus_tab_content();
  // The identifier of the accessibility node that has focus.
  std::string focused_identity() const;
  bool dismiss();
  bool perform_dialog_action(std::string_view id, const platform::toolkit::SemanticAction& action,
                             platform::toolkit::FrameContext& ctx);
  void drain_view_requests();
  actions::DocumentHost& document_host(platform::toolkit::FrameContext& ctx);
  ShellLayoutInput layout_input(const platform::toolkit::FrameContext& ctx) const;
  platform::toolkit::PaletteServices palette_services(platform::toolkit::Services& services);
  void open_grid_menu(Point pos);
  void pick_grid_menu(ResultMenu::Pick pick, platform::toolkit::FrameContext& ctx);

  std::unique_ptr<worker::ClientSession> session_;
  std::unique_ptr<actions::ClientOperations> operations_;
  actions::CatalogPublisher publisher_;
  std::optional<actions::DocumentHost> document_host_;
  const bool demo_;

  platform::toolkit::EmptyState empty_state_;
  platform::toolkit::FlapState flap_;
  SidebarMode sidebar_mode_ = SidebarMode::Automatic;
  ShellMetrics metrics_;
  ShellGeometry geometry_;
  Rect window_{0, 0, 1280, 800};
  std::optional<platform::toolkit::Size> known_size_;
  Point pointer_{-1, -1};
  FocusStop focus_ = FocusStop::Editor;
  std::optional<Rect> dialog_caret_;  // as of the last frame, for the input method
  NavigatorPane navigator_;
  StructurePane structure_pane_;
  DataPane data_pane_;
  ConnectionDialog dialog_;

  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };  // before the panes that read it
  QueryPane query_;

  bool default_query_seeded_ = false;
  bool dialog_requested_ = false;
  std::optional<model::Uuid> connect_requested_;

  StatusPane status_;

  actions::ExportAll export_all_;
  platform::toolkit::CommandPalette palette_;
  std::optional<Rect> palette_button_;  // the tab bar's search affordance
  ResultMenu grid_menu_;
};

}  // namespace dbc::ui
