#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "actions/catalog_publisher.h"
#include "actions/client_operations.h"
#include "actions/db_action_dispatch.h"
#include "actions/statement_risk.h"
#include "platform/ui/widgets.h"
#include "ui/connection_dialog.h"
#include "ui/data_paging.h"
#include "ui/navigator.h"
#include "ui/query_area.h"
#include "ui/shell_layout.h"
#include "ui/structure_view.h"
#include "worker/client_session.h"

namespace dbc::ui {

using platform::ui::Clock;

enum class SidebarMode : std::uint8_t { Closed, Open, Automatic };

// The root widget: owns the session and every view, lays them out, paints them in order, routes
// input and performs control activations by identifier.
class DbClientApp : public platform::ui::Widget {
 public:
  static constexpr std::string_view kTypeName = "db_client::app::DbClientApp";

  // `demo` marks the demo workspace: the session's connections are its own, not the document's.
  DbClientApp(std::unique_ptr<worker::ClientSession> session, bool demo, platform::ui::Services& services);
  ~DbClientApp() override;

  // Launch-time setup.
  void set_navigator_open(bool open);  // at once, no animation; the mode follows
  void pin_status_bubble();
  void open_connection_dialog();
  void set_pending_confirmation(std::string statement) { pending_.set(std::move(statement)); }

  // Widget
  std::string_view type_name() const override { return kTypeName; }
  void sync(platform::ui::FrameContext& ctx) override;
  std::vector<platform::ui::Widget*> children() override;
  platform::ui::Size measure(std::optional<platform::ui::Size> offered) const override;
  void apply_layout(const Rect& rect, platform::ui::FrameContext& ctx) override;
  void draw(platform::ui::Painter& painter, platform::ui::FrameContext& ctx) override;
  platform::ui::EventResult handle_event(const platform::ui::Event& event, platform::ui::FrameContext& ctx) override;
  std::optional<platform::ui::CursorShape> cursor_shape() const override;
  bool perform_semantic_action(std::string_view id, const platform::ui::SemanticAction& action,
                               platform::ui::FrameContext& ctx) override;
  std::optional<std::chrono::milliseconds> needs_another_frame() const override;

  // State, for the runtime's other surfaces and for tests.
  worker::ClientSession& session() { return *session_; }
  const worker::ClientSession& session() const { return *session_; }
  actions::ClientOperations& operations() { return *operations_; }
  const ShellGeometry& geometry() const { return geometry_; }
  const ShellMetrics& metrics() const { return metrics_; }
  SidebarMode sidebar_mode() const { return sidebar_mode_; }
  bool navigator_open() const;  // the effective state the flap moves toward
  const platform::ui::FlapState& flap() const { return flap_; }
  bool is_demo() const { return demo_; }
  bool dialog_open() const { return dialog_.is_open(); }
  bool snippets_open() const { return snippets_open_; }
  const actions::PendingConfirmation& pending_confirmation() const { return pending_; }
  const std::string& bubble_text() const { return bubble_text_; }
  const platform::ui::StatusBubble& bubble() const { return bubble_; }
  std::optional<Rect> bubble_pill() const { return bubble_pill_; }
  const std::set<std::string>& expanded_schemas() const { return tree_.expanded_schemas(); }
  const platform::ui::EmptyState& empty_state() const { return empty_state_; }
  const ConnectionListGeometry& connection_list() const { return connection_list_; }
  const NavigatorTree& tree() const { return tree_; }
  const TreeGeometry& tree_geometry() const { return tree_geometry_; }
  const ConnectionDialog& dialog() const { return dialog_; }
  const StructureGeometry& structure_geometry() const { return structure_geometry_; }
  const PagingGeometry& paging() const { return paging_; }

  // Replaces the clock (tests step animations by hand).
  void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
  void toggle_navigator();

 private:
  bool wide() const { return window_.width() >= kWideLayoutMin; }
  bool has_connections() const { return !session_->connections().empty(); }
  void switch_tab(worker::WorkspaceTab tab);
  void run_editor_query(platform::ui::FrameContext& ctx);
  void confirm_pending();
  void pick_snippet(std::size_t index, platform::ui::FrameContext& ctx);
  void connect_index(std::size_t index);
  void remove_connection(const model::Uuid& id, platform::ui::FrameContext& ctx);
  void close_dialog() { dialog_.close(); }
  void save_dialog(platform::ui::FrameContext& ctx);
  bool browse_relation(const std::string& schema, const std::string& table);
  platform::ui::EventResult wheel(const platform::ui::Event& event);
  PageState page_state() const;
  bool turn_page(PageMove move);
  platform::ui::EventResult press(const platform::ui::Event& event, platform::ui::FrameContext& ctx);
  platform::ui::EventResult route_key_shortcut(const platform::ui::Event& event, platform::ui::FrameContext& ctx);
  bool dismiss();
  bool perform_dialog_action(std::string_view id, const platform::ui::SemanticAction& action,
                             platform::ui::FrameContext& ctx);
  void drain_view_requests();
  void update_bubble(Clock::time_point now, const platform::ui::TextRenderer& text);
  actions::DocumentHost& document_host(platform::ui::FrameContext& ctx);
  ShellLayoutInput layout_input(const platform::ui::FrameContext& ctx) const;

  std::unique_ptr<worker::ClientSession> session_;
  std::unique_ptr<actions::ClientOperations> operations_;
  actions::CatalogPublisher publisher_;
  actions::PendingConfirmation pending_;
  std::optional<actions::DocumentHost> document_host_;
  const bool demo_;

  platform::ui::EmptyState empty_state_;
  platform::ui::FlapState flap_;
  SidebarMode sidebar_mode_ = SidebarMode::Automatic;
  ShellMetrics metrics_;
  ShellGeometry geometry_;
  ToolbarGeometry toolbar_;
  ConnectionListGeometry connection_list_;
  Rect window_{0, 0, 1280, 800};
  std::optional<platform::ui::Size> known_size_;
  Point pointer_{-1, -1};
  NavigatorTree tree_;
  TreeMetrics tree_metrics_;
  TreeGeometry tree_geometry_;
  StructureMetrics structure_metrics_;
  StructureScroll structure_scroll_;
  StructureGeometry structure_geometry_;
  PagingGeometry paging_;
  bool data_grid_focused_ = false;  // PageUp/PageDown turn pages
  ConnectionDialog dialog_;

  bool default_query_seeded_ = false;
  bool snippets_open_ = false;
  bool dialog_requested_ = false;
  std::optional<model::Uuid> connect_requested_;

  platform::ui::StatusBubble bubble_;
  std::string bubble_text_;
  std::optional<Rect> bubble_pill_;
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
};

}  // namespace dbc::ui
