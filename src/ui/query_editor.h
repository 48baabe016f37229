/*
 * Declares the editor, divider and height menu that make up the Query tab's resizable editor, plus
 * the HeightCommand value the divider and menu pass up to their owner. The divider and the menu
 * each hold the command that input asked for until the owner drains it with take_command, which
 * clears it so each command is applied once. A pointer drag on the divider yields a raw height
 * through take_drag_height instead of a command. The owner stores the laid-out editor height and
 * whether it is automatic back into the divider with set_editor_height. QueryEditorChild wraps a
 * CodeEditor, and several of its widget overrides forward straight to it.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/toolkit/code_editor.h"
#include "platform/toolkit/widgets.h"

namespace dbc::ui {

using platform::toolkit::Rect;

// A change of the editor's height asked for by the divider or its menu, applied on the next frame.
struct HeightCommand {
  // QueryPane::apply_height_command adds `delta` to the current height for Adjust and clamps the
  // result at zero, drops the manual height for Reset, and opens the height menu for OpenMenu;
  // only Adjust reads `delta`.
  enum class Kind : std::uint8_t { Adjust, Reset, OpenMenu };
  Kind kind = Kind::Adjust;
  double delta = 0;

  static HeightCommand adjust(double delta) { return {Kind::Adjust, delta}; }
  static HeightCommand reset() { return {Kind::Reset, 0}; }
  static HeightCommand open_menu() { return {Kind::OpenMenu, 0}; }
};

inline constexpr double kHeightStep = 24;

// The SQL editor of the Query tab: a code editor on the shared editor text.
class QueryEditorChild : public platform::toolkit::Widget {
 public:
  // QueryPane::perform hands any semantic action whose id starts with this prefix to this child's
  // perform_semantic_action.
  static constexpr std::string_view kKeyActionPrefix = "dova.key-action:";

  QueryEditorChild();

  // QueryPane uses the mutable editor to bind and pull the document text, to read the selection or
  // the whole text for Run, and to take its dirty flag after each event.
  platform::toolkit::CodeEditor& editor() { return editor_; }
  const platform::toolkit::CodeEditor& editor() const { return editor_; }

  std::string_view type_name() const override { return "db_client::app::QueryEditorChild"; }
  void apply_layout(const Rect& rect, platform::toolkit::FrameContext& ctx) override;
  void draw(platform::toolkit::Painter& painter, platform::toolkit::FrameContext& ctx) override;
  platform::toolkit::EventResult handle_event(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx) override;
  std::optional<platform::toolkit::CursorShape> cursor_shape() const override { return editor_.cursor_shape(); }
  std::optional<Rect> ime_cursor_rect() const override { return editor_.ime_cursor_rect(); }
  bool perform_action(std::string_view action, platform::toolkit::FrameContext& ctx) override;
  bool perform_semantic_action(std::string_view id, const platform::toolkit::SemanticAction& action,
                               platform::toolkit::FrameContext& ctx) override;
  std::optional<std::string> get_state() const override { return editor_.get_state(); }
  void set_state(std::string_view state) override { editor_.set_state(state); }
  std::optional<platform::toolkit::TextReview> text_review() const override { return editor_.text_review(); }

 private:
  // Held by value, so the editor lives exactly as long as this child.
  platform::toolkit::CodeEditor editor_;
};

// The bar between the editor and the results: drag to resize, keys and a menu of height commands.
class QueryDivider : public platform::toolkit::Widget {
 public:
  // QueryPane::perform sends semantic actions with exactly this id to the divider, then drains any
  // command it produced.
  static constexpr std::string_view kControlId = "db.query-divider";

  std::string_view type_name() const override { return "db_client::app::QueryDivider"; }
  void apply_layout(const Rect& rect, platform::toolkit::FrameContext&) override { rect_ = rect; }
  // QueryPane::apply_layout calls this on every layout with the laid-out height; `automatic` is
  // true whenever the pane has no manual height.
  void set_editor_height(double height, bool automatic) {
    editor_height_ = height;
    automatic_ = automatic;
  }
  void draw(platform::toolkit::Painter& painter, platform::toolkit::FrameContext& ctx) override;
  platform::toolkit::EventResult handle_event(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx) override;
  // Returned unconditionally, with no check of position or drag state.
  std::optional<platform::toolkit::CursorShape> cursor_shape() const override {
    return platform::toolkit::CursorShape::RowResize;
  }
  std::optional<platform::toolkit::AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const platform::toolkit::SemanticAction& action,
                               platform::toolkit::FrameContext& ctx) override;

  // QueryPane::divider_key forwards keys only while this is true, and QueryPane::focus_editor
  // clears it when the editor gains focus.
  bool focused() const { return focused_; }
  void set_focused(bool focused) { focused_ = focused; }
  // QueryPane forwards pointer moves and releases to the divider only while this is true.
  bool dragging() const { return dragging_; }
  // The height command asked for since the last call.
  std::optional<HeightCommand> take_command() { return std::exchange(command_, std::nullopt); }
  // While dragging, the manual height the pointer asks for.
  std::optional<double> take_drag_height() { return std::exchange(drag_height_, std::nullopt); }
  std::string access_value() const;

 private:
  double editor_height_ = 0;
  // Starts true, matching the pane's default of no manual height.
  bool automatic_ = true;
  bool focused_ = false;
  bool dragging_ = false;
  double drag_start_y_ = 0;
  double drag_start_height_ = 0;
  std::optional<HeightCommand> command_;
  std::optional<double> drag_height_;
};

// The menu of height commands opened from the divider.
class QueryResizeMenu : public platform::toolkit::Widget {
 public:
  // The id QueryPane passes through to the menu's perform_semantic_action, which the pane consults
  // only while the menu is open.
  static constexpr std::string_view kControlId = "db.query-resize-menu";

  QueryResizeMenu();
  std::string_view type_name() const override { return "db_client::app::QueryResizeMenu"; }
  // QueryPane::apply_height_command opens the menu with the pane's content rect and the window;
  // from then on, every layout calls reanchor with the divider's rect.
  void open(const Rect& anchor, const Rect& window);
  void reanchor(const Rect& anchor, const Rect& window) { menu_.reanchor(anchor, window); }
  void close() { menu_.close(); }
  bool is_open() const { return menu_.is_open(); }
  const platform::toolkit::ContextMenu& menu() const { return menu_; }
  void draw(platform::toolkit::Painter& painter, platform::toolkit::FrameContext& ctx) override;
  platform::toolkit::EventResult handle_event(const platform::toolkit::Event& event, platform::toolkit::FrameContext& ctx) override;
  std::optional<platform::toolkit::AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const platform::toolkit::SemanticAction& action,
                               platform::toolkit::FrameContext& ctx) override;
  // QueryPane reads this after every menu event or semantic action; clearing it on read means each
  // pick is applied once.
  std::optional<HeightCommand> take_command() { return std::exchange(command_, std::nullopt); }

 private:
  void pick(std::string_view id);

  platform::toolkit::ContextMenu menu_;
  std::optional<HeightCommand> command_;
};

}  // namespace dbc::ui
