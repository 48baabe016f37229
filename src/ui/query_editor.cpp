/*
 * Wraps a local SQL code editor as a child view, and implements the divider that sets the query
 * editor's height plus a small menu of height actions. The divider and menu never resize anything
 * themselves. Presses, keys and semantic actions store a HeightCommand in command_ (adjust by
 * kHeightStep, reset, or open the menu), and a drag stores drag_height_. editor_height_ and
 * automatic_ are only read in this file, for the drag start and the accessible value.
 */
#include "ui/query_editor.h"

#include <cmath>

namespace dbc::ui {

using platform::toolkit::Event;
using platform::toolkit::EventResult;
using platform::toolkit::FrameContext;
using platform::toolkit::Key;
using platform::toolkit::SemanticAction;
using platform::toolkit::SemanticKind;

// --- QueryEditorChild

QueryEditorChild::QueryEditorChild()
    : editor_(platform::toolkit::CodeEditor::local()
                  .with_language(platform::toolkit::CodeEditor::Language::Sql)
                  .with_id("sql-editor")
                  .with_font_size(13.5)) {}

void QueryEditorChild::apply_layout(const Rect& rect, FrameContext& ctx) {
  rect_ = rect;
  editor_.apply_layout(rect, ctx);
}

void QueryEditorChild::draw(platform::toolkit::Painter& painter, FrameContext& ctx) { editor_.draw_embedded(painter, ctx); }

EventResult QueryEditorChild::handle_event(const Event& event, FrameContext& ctx) {
  return editor_.handle_event(event, ctx);
}

bool QueryEditorChild::perform_action(std::string_view action, FrameContext& ctx) {
  return editor_.perform_action(action, ctx);
}

bool QueryEditorChild::perform_semantic_action(std::string_view id, const SemanticAction&, FrameContext& ctx) {
  // Ids that start with kKeyActionPrefix go to the editor's perform with the prefix removed; all
  // other ids are tried as editor actions.
  if (id.substr(0, kKeyActionPrefix.size()) == kKeyActionPrefix)
    return editor_.perform(id.substr(kKeyActionPrefix.size()), ctx);
  return editor_.perform_action(id, ctx);
}

// --- QueryDivider

void QueryDivider::draw(platform::toolkit::Painter& painter, FrameContext& ctx) {
  const platform::toolkit::Colors& c = ctx.theme.colors;
  const double mid = (rect_.y0 + rect_.y1) / 2;
  painter.line({rect_.x0 + 8, mid}, {rect_.x1 - 8, mid}, c.separator, 1);
  // A 48-by-3 grip is centered on the line and uses the accent color while focused.
  painter.fill_rect(Rect::from_size(rect_.center().x - 24, mid - 1.5, 48, 3), 1.5, focused_ ? c.accent : c.muted);
}

EventResult QueryDivider::handle_event(const Event& event, FrameContext&) {
  switch (event.kind) {
    case Event::Kind::PointerDown:
      if (!rect_.contains(event.pos))
        return {};
      focused_ = true;
      // A secondary press opens the height menu instead of starting a drag, though it still takes
      // focus.
      if (event.button == platform::toolkit::PointerButton::Secondary) {
        command_ = HeightCommand::open_menu();
      } else {
        dragging_ = true;
        drag_start_y_ = event.pos.y;
        // The start point and height are recorded so each move computes an absolute height from
        // the drag start instead of adding up deltas.
        drag_start_height_ = editor_height_;
      }
      return {true, true};
    case Event::Kind::PointerMove:
      if (!dragging_)
        return {};
      // For example, a start height of 200 with the pointer 35 above its start point gives 165.
      // The result is floored at 0, with no upper limit here.
      drag_height_ = std::max(0.0, drag_start_height_ + (event.pos.y - drag_start_y_));
      return {true, true};
    case Event::Kind::PointerUp:
      // Clears the dragging flag and reports whether it was set. A release that did not end a drag
      // is left unhandled.
      if (!std::exchange(dragging_, false))
        return {};
      return {true, false};
    case Event::Kind::KeyDown:
      if (!focused_)
        return {};
      switch (event.key) {
        case Key::Down:
          command_ = HeightCommand::adjust(kHeightStep);
          return {true, true};
        case Key::Up:
          command_ = HeightCommand::adjust(-kHeightStep);
          return {true, true};
        case Key::Home:
          command_ = HeightCommand::reset();
          return {true, true};
        case Key::Enter:
          command_ = HeightCommand::open_menu();
          return {true, true};
        case Key::Character:
          if (event.text == " ") {
            command_ = HeightCommand::open_menu();
            return {true, true};
          }
          return {};
        default:
          return {};
      }
    case Event::Kind::FocusOut:
      focused_ = false;
      // Focus loss is not consumed, but the second field is still set because the grip color
      // changes.
      return {false, true};
    default:
      return {};
  }
}

std::string QueryDivider::access_value() const {
  // The height is rounded to a whole number, as in "Manual, 240 pixels".
  return std::string(automatic_ ? "Automatic, " : "Manual, ") + std::to_string(std::lround(editor_height_)) +
         " pixels";
}

std::optional<platform::toolkit::AccessNode> QueryDivider::accessibility() const {
  platform::toolkit::AccessNode node;
  node.id = platform::toolkit::node_identity(kControlId);
  node.role = platform::toolkit::AccessRole::Splitter;
  node.control_id = std::string(kControlId);
  node.name = "Query editor height";
  node.description = "Arrow keys resize. Home resets automatic height. Enter opens resize actions.";
  node.value = access_value();
  node.states = platform::toolkit::access_state::kFocusable | (focused_ ? platform::toolkit::access_state::kFocused : 0);
  node.bounds = rect_;
  return node;
}

bool QueryDivider::perform_semantic_action(std::string_view id, const SemanticAction& action, FrameContext&) {
  // Only the divider's own control id is accepted; any other id returns false so other views can
  // take it.
  if (id != kControlId)
    return false;
  switch (action.kind) {
    case SemanticKind::Increment:
      command_ = HeightCommand::adjust(kHeightStep);
      return true;
    case SemanticKind::Decrement:
      command_ = HeightCommand::adjust(-kHeightStep);
      return true;
    case SemanticKind::Activate:
    case SemanticKind::ShowMenu:
      command_ = HeightCommand::open_menu();
      return true;
    default:
      return false;
  }
}

// --- QueryResizeMenu

QueryResizeMenu::QueryResizeMenu() {
  menu_.push("Increase query height", "db.increase-query-height");
  menu_.push("Decrease query height", "db.decrease-query-height");
  menu_.push("Reset automatic query height", "db.reset-query-height");
}

void QueryResizeMenu::open(const Rect& anchor, const Rect& window) {
  menu_.open_anchored(anchor, window);
  // Opening also moves keyboard focus onto the first action.
  menu_.focus_first_action();
}

void QueryResizeMenu::pick(std::string_view id) {
  // An unknown id leaves command_ unchanged.
  if (id == "db.increase-query-height")
    command_ = HeightCommand::adjust(kHeightStep);
  else if (id == "db.decrease-query-height")
    command_ = HeightCommand::adjust(-kHeightStep);
  else if (id == "db.reset-query-height")
    command_ = HeightCommand::reset();
}

void QueryResizeMenu::draw(platform::toolkit::Painter& painter, FrameContext& ctx) {
  menu_.draw(painter, ctx.text, ctx.theme);
}

EventResult QueryResizeMenu::handle_event(const Event& event, FrameContext&) {
  std::optional<std::string> picked;
  // The menu reports a chosen item through `picked`, which is then turned into a height command.
  EventResult result = menu_.handle_event(event, picked);
  if (picked)
    pick(*picked);
  return result;
}

std::optional<platform::toolkit::AccessNode> QueryResizeMenu::accessibility() const {
  if (!menu_.is_open())
    return std::nullopt;
  return menu_.access_node(kControlId, "Query height");
}

bool QueryResizeMenu::perform_semantic_action(std::string_view id, const SemanticAction& action, FrameContext&) {
  // Only Activate is honored, and only while the menu is open. A matching item is applied and the
  // menu closes.
  if (!menu_.is_open() || action.kind != SemanticKind::Activate)
    return false;
  for (const auto& item : menu_.items())
    if (item.id == id) {
      pick(id);
      menu_.close();
      return true;
    }
  return false;
}

}  // namespace dbc::ui
