// The Query tab: the toolbar (Run, snippets, Cancel while a query runs), the SQL editor, the
// divider that sizes it, the status strip and the result grid; and the overlays that belong to
// them: the snippets menu, the height menu and the confirmation card of a destructive statement.
// It keeps the editor height, the pending confirmation and the running query's clock and cancel.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/statement_risk.h"
#include "platform/toolkit/widgets.h"
#include "platform/toolkit/widget.h"
#include "ui/query_area.h"
#include "ui/query_editor.h"
#include "ui/result_grid.h"
#include "ui/shell_layout.h"
#include "worker/client_session.h"

namespace dbc::ui {

using platform::toolkit::Clock;

class QueryPane {
 public:
  // The query result's table; asking it for its menu opens the grid's right-click menu.
  static constexpr std::string_view kQueryResultsId = "db.query-results";
  static constexpr std::string_view kEditorId = "db.editor.sql";
  // The open snippets menu's entries, numbered from 1 in menu order.
  static constexpr std::string_view kSnippetPrefix = "db.query.snippet:";

  // `clock` is the shell's (tests step it by hand); it must outlive the pane.
  QueryPane(worker::ClientSession& session, const std::function<Clock::time_point()>& clock)
      : session_(session), clock_(clock) {}

  // --- sync, in the shell's order
  void apply_height_command();
  // Re-binds the editor to the document's editor text (placing it first) and pulls its changes.
  void bind_editor(platform::crdt::Document& document);
  // Retries a cancel asked before the statement started, and restarts the clock for a new query.
  void follow_running_query();
  // Brings the grid's view state to the session's result.
  void sync_grid(const platform::toolkit::TextRenderer& text);

  // --- layout and paint
  EditorHeightInput height_input() const;
  void apply_layout(const ShellGeometry& geometry, const Rect& window, platform::toolkit::FrameContext& ctx);
  void draw(platform::toolkit::Painter& painter, platform::toolkit::FrameContext& ctx, const ShellGeometry& geometry,
            Point pointer);
  void draw_snippets_menu(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                          const platform::toolkit::Theme& theme, Point pointer) const;
  void draw_height_menu(platform::toolkit::Painter& painter, platform::toolkit::FrameContext& ctx);
  void draw_confirmation(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                         const platform::toolkit::Theme& theme, Point pointer) const;
  std::optional<std::chrono::milliseconds> needs_another_frame() const;
  std::vector<platform::toolkit::Widget*> children();

  // --- input; the shell routes to these only while the tab shows
  // A move or leave while the divider is dragged resizes the editor.
  platform::toolkit::EventResult pointer_move(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx);
  platform::toolkit::EventResult pointer_up(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx);
  // Keys for the focused divider.
  platform::toolkit::EventResult divider_key(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx);
  // Every event while the height menu is open.
  platform::toolkit::EventResult height_menu_event(const platform::toolkit::Event& event,
                                                   platform::toolkit::FrameContext& ctx);
  // A press while the snippets menu is open: a row picks its snippet; anywhere else closes the
  // menu and is not consumed.
  bool press_snippets_menu(Point pos, bool primary, platform::toolkit::FrameContext& ctx);
  // A press in the tab: the divider, the confirmation's buttons, the toolbar, the grid.
  platform::toolkit::EventResult press(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx);
  // Input for the editor; whether it has edited the text is part of the result.
  platform::toolkit::EventResult editor_event(const platform::toolkit::Event& event,
                                              platform::toolkit::FrameContext& ctx);
  // The pane's Query-tab controls by identifier; false for any other.
  bool perform(std::string_view id, const platform::toolkit::SemanticAction& action,
               platform::toolkit::FrameContext& ctx);

  // --- intentions the shell also reaches by keys and activations
  // Run and Ctrl+Enter: runs the selection or the whole text (a destructive one waits for the
  // confirmation).
  void run_editor_query();
  // Keys while the snippets menu is open: Up, Down, Home and End move through it, Enter or Space
  // pick the snippet.
  platform::toolkit::EventResult snippets_key(const platform::toolkit::Event& event,
                                              platform::toolkit::FrameContext& ctx);
  // Escape's first step: closes the snippets menu.
  bool dismiss_overlay();
  // Cancels the running query (retried until the worker has started it); false when none runs.
  bool cancel_running();
  void close_snippets() { snippets_open_ = false; }
  void focus_editor(bool focused);
  // Puts `text` in the editor through the document; a text too large for the editor is refused.
  void replace_editor_text(std::string_view text, platform::toolkit::FrameContext& ctx);
  void set_pending_confirmation(std::string statement);

  // --- the confirmation of a destructive statement: modal while pending. It takes every press,
  // key and activation (Tab and the arrows move between Cancel and Run, Enter or Space press the
  // focused one, Ctrl+Enter runs, Escape cancels) and is the whole accessibility tree.
  static constexpr std::string_view kConfirmRunId = "db.confirm.run";
  static constexpr std::string_view kConfirmCancelId = "db.confirm.cancel";
  bool confirming() const { return pending_.has_value(); }
  platform::toolkit::EventResult confirmation_event(const platform::toolkit::Event& event);
  bool perform_confirmation(std::string_view id, const platform::toolkit::SemanticAction& action);
  platform::toolkit::AccessNode confirmation_node() const;

  // --- accessibility: the toolbar, editor, results and status nodes of the tab panel; the open
  // snippets menu
  void add_access_nodes(platform::toolkit::AccessNode& panel) const;
  std::optional<platform::toolkit::AccessNode> snippets_menu_node() const;
  StripExtras strip_extras() const;

  QueryEditorChild& editor_child() { return editor_child_; }
  const QueryEditorChild& editor_child() const { return editor_child_; }
  QueryDivider& divider() { return divider_; }
  const QueryResizeMenu& height_menu() const { return height_menu_; }
  bool manual_height() const { return manual_height_; }
  double manual_height_px() const { return manual_height_px_; }
  ResultGrid& grid() { return grid_; }
  const ResultGrid& grid() const { return grid_; }
  const ToolbarGeometry& toolbar() const { return toolbar_; }
  bool snippets_open() const { return snippets_open_; }
  // The open menu's entry the keys are on, as its control ("db.query.snippet:<n>").
  std::string snippet_cursor_id() const { return std::string(kSnippetPrefix) + std::to_string(snippet_cursor_ + 1); }
  const actions::PendingConfirmation& pending_confirmation() const { return pending_; }

 private:
  void take_height_commands();
  void confirm_pending();
  void toggle_snippets();
  void pick_snippet(std::size_t index, platform::toolkit::FrameContext& ctx);

  worker::ClientSession& session_;
  const std::function<Clock::time_point()>& clock_;

  QueryEditorChild editor_child_;
  QueryDivider divider_;
  QueryResizeMenu height_menu_;
  bool manual_height_ = false;
  double manual_height_px_ = 0;
  std::optional<HeightCommand> pending_height_;
  double editor_height_ = 0;  // as of the last layout, for height commands
  Rect content_;
  Rect window_;
  ResultGrid grid_;
  ToolbarGeometry toolbar_;
  bool snippets_open_ = false;
  std::size_t snippet_cursor_ = 0;  // the entry the keys move, shown while the menu is open
  actions::PendingConfirmation pending_;
  bool confirm_run_focused_ = false;  // Cancel has the focus when a confirmation appears

  std::optional<worker::QueryIdentity> timed_query_;  // the running query the elapsed time is for
  Clock::time_point query_started_{};
  std::optional<worker::QueryIdentity> cancelled_query_;  // the last query the user cancelled
  std::optional<worker::QueryIdentity> cancel_wanted_;  // asked to cancel before the statement started
};

}  // namespace dbc::ui
