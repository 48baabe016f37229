#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "actions/catalog_publisher.h"
#include "actions/client_operations.h"
#include "actions/db_action_dispatch.h"
#include "actions/export_all.h"
#include "actions/statement_risk.h"
#include "platform/toolkit/palette.h"
#include "platform/toolkit/widgets.h"
#include "ui/connection_dialog.h"
#include "ui/data_pane.h"
#include "ui/navigator_pane.h"
#include "ui/query_area.h"
#include "ui/query_editor.h"
#include "ui/result_grid.h"
#include "ui/shell_layout.h"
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
  // The query result's table; asking it for its menu opens the grid's right-click menu.
  static constexpr std::string_view kQueryResultsId = "db.query-results";
  static constexpr std::string_view kGridMenuId = "db.grid.menu";
  // The open snippets menu's entries, numbered from 1 in menu order.
  static constexpr std::string_view kSnippetPrefix = "db.query.snippet:";

  // `demo` marks the demo workspace: the session's connections are its own, not the document's.
  DbClientApp(std::unique_ptr<worker::ClientSession> session, bool demo, platform::toolkit::Services& services);
  ~DbClientApp() override;

  // Launch-time setup.
  void set_navigator_open(bool open);  // at once, no animation; the mode follows
  void pin_status_bubble();
  void open_connection_dialog();
  void set_pending_confirmation(std::string statement) { pending_.set(std::move(statement)); }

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
  bool snippets_open() const { return snippets_open_; }
  const actions::PendingConfirmation& pending_confirmation() const { return pending_; }
  const std::string& bubble_text() const { return bubble_text_; }
  const platform::toolkit::StatusBubble& bubble() const { return bubble_; }
  std::optional<Rect> bubble_pill() const { return bubble_pill_; }
  const std::string& workspace_text() const { return workspace_text_; }
  const platform::toolkit::EmptyState& empty_state() const { return empty_state_; }
  QueryEditorChild& editor_child() { return editor_child_; }
  QueryDivider& divider() { return divider_; }
  const QueryResizeMenu& height_menu() const { return height_menu_; }
  bool manual_height() const { return manual_height_; }
  double manual_height_px() const { return manual_height_px_; }
  const ResultGrid& query_grid() const { return query_grid_; }
  const DataPane& data_pane() const { return data_pane_; }
  const ToolbarGeometry& toolbar() const { return toolbar_; }
  std::string status_strip() const { return status_strip_text(*session_, strip_extras()); }
  const NavigatorPane& navigator() const { return navigator_; }
  const ConnectionDialog& dialog() const { return dialog_; }
  const StructurePane& structure_pane() const { return structure_pane_; }
  const platform::toolkit::CommandPalette& palette() const { return palette_; }
  const platform::toolkit::ContextMenu& grid_menu() const { return grid_menu_; }
  std::optional<Rect> palette_button() const { return palette_button_; }

  // Replaces the clock (tests step animations by hand).
  void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
  void toggle_navigator();

 private:
  bool wide() const { return window_.width() >= kWideLayoutMin; }
  bool has_connections() const { return !session_->connections().empty(); }
  void switch_tab(worker::WorkspaceTab tab);
  void run_editor_query();
  void apply_height_command(const HeightCommand& command);
  void take_height_commands();
  void focus_editor(bool focused);
  void cancel_query();
  StripExtras strip_extras() const;
  // The grid on the current tab and the result it shows, if any.
  std::pair<ResultGrid*, const model::ResultSet*> current_grid();
  platform::toolkit::EventResult copy_from_grid(const platform::toolkit::Event& event);
  void confirm_pending();
  void pick_snippet(std::size_t index, platform::toolkit::FrameContext& ctx);
  void replace_editor_text(std::string_view text, platform::toolkit::FrameContext& ctx);
  void connect_index(std::size_t index);
  void remove_connection(const model::Uuid& id, platform::toolkit::FrameContext& ctx);
  void close_dialog() { dialog_.close(); }
  void save_dialog(platform::toolkit::FrameContext& ctx);
  bool apply_navigator_effect(const NavigatorEffect& effect, platform::toolkit::FrameContext& ctx);
  bool browse_relation(const std::string& schema, const std::string& table);
  platform::toolkit::EventResult wheel(const platform::toolkit::Event& event);
  platform::toolkit::EventResult press(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx);
  platform::toolkit::EventResult route_key_shortcut(const platform::toolkit::Event& event);
  bool dismiss();
  bool perform_dialog_action(std::string_view id, const platform::toolkit::SemanticAction& action,
                             platform::toolkit::FrameContext& ctx);
  void drain_view_requests();
  void update_bubble(Clock::time_point now, const platform::toolkit::TextRenderer& text,
                     const std::string& workspace_status);
  actions::DocumentHost& document_host(platform::toolkit::FrameContext& ctx);
  ShellLayoutInput layout_input(const platform::toolkit::FrameContext& ctx) const;
  platform::toolkit::PaletteServices palette_services(platform::toolkit::Services& services);
  void open_grid_menu(Point pos);
  void pick_grid_menu(std::string_view id, platform::toolkit::FrameContext& ctx);

  std::unique_ptr<worker::ClientSession> session_;
  std::unique_ptr<actions::ClientOperations> operations_;
  actions::CatalogPublisher publisher_;
  actions::PendingConfirmation pending_;
  std::optional<actions::DocumentHost> document_host_;
  const bool demo_;

  platform::toolkit::EmptyState empty_state_;
  platform::toolkit::FlapState flap_;
  SidebarMode sidebar_mode_ = SidebarMode::Automatic;
  ShellMetrics metrics_;
  ShellGeometry geometry_;
  ToolbarGeometry toolbar_;
  Rect window_{0, 0, 1280, 800};
  std::optional<platform::toolkit::Size> known_size_;
  Point pointer_{-1, -1};
  std::optional<Rect> dialog_caret_;  // as of the last frame, for the input method
  NavigatorPane navigator_;
  StructurePane structure_pane_;
  DataPane data_pane_;
  ConnectionDialog dialog_;

  QueryEditorChild editor_child_;
  QueryDivider divider_;
  QueryResizeMenu height_menu_;
  bool manual_height_ = false;
  double manual_height_px_ = 0;
  std::optional<HeightCommand> pending_height_;
  ResultGrid query_grid_;
  std::optional<worker::QueryIdentity> timed_query_;  // the running query the elapsed time is for
  Clock::time_point query_started_{};
  std::optional<worker::QueryIdentity> cancelled_query_;  // the last query the user cancelled
  std::optional<worker::QueryIdentity> cancel_wanted_;  // asked to cancel before the statement started

  bool default_query_seeded_ = false;
  bool snippets_open_ = false;
  bool dialog_requested_ = false;
  std::optional<model::Uuid> connect_requested_;

  platform::toolkit::StatusBubble bubble_;
  std::string bubble_text_;
  std::optional<Rect> bubble_pill_;
  std::string workspace_text_;  // the database workspace's state, shown above the summary
  std::optional<Rect> workspace_pill_;
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };

  actions::ExportAll export_all_;
  platform::toolkit::CommandPalette palette_;
  std::optional<Rect> palette_button_;  // the tab bar's search affordance
  platform::toolkit::ContextMenu grid_menu_;
};

}  // namespace dbc::ui
