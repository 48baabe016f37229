#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/widget.h"

namespace dbc::platform::toolkit {

using Clock = std::chrono::steady_clock;

enum class ButtonStyle : std::uint8_t { Plain, Primary, Danger };

// A push button drawn in one of three styles: plain is a card, primary uses the accent colour,
// danger the danger colour. The label is centred.
struct Button {
  static void paint(Painter& painter, const TextRenderer& text, const Theme& theme, const Rect& rect,
                    std::string_view label, ButtonStyle style, bool hovered, double label_size, double radius,
                    bool focused = false);
};

// A card: filled with the card colour and edged.
void paint_card(Painter& painter, const Theme& theme, const Rect& rect, double radius, bool hovered = false);
// A floating panel: panel ground, panel border and an outer outline.
void paint_panel(Painter& painter, const Theme& theme, const Rect& rect, double radius);

// The animated open state of a side panel: reveal and slide run from 0 (closed) to 1 (open).
class FlapState {
 public:
  static constexpr std::chrono::milliseconds kDuration{180};

  // Jumps to the state without animating.
  void set(bool open);
  // Animates toward the state from where it is.
  void animate_to(bool open, Clock::time_point now);
  // Moves the animation to `now`.
  void advance(Clock::time_point now);
  double reveal() const { return eased(progress_); }
  double slide() const { return eased(progress_); }
  bool target() const { return target_; }
  bool animating() const { return progress_ != (target_ ? 1.0 : 0.0); }

 private:
  static double eased(double p) { return 1 - (1 - p) * (1 - p) * (1 - p); }

  double progress_ = 0;
  double from_ = 0;
  bool target_ = false;
  Clock::time_point start_{};
};

// A pill in the window's corner that shows a short status when it changes, then fades away
// unless the pointer rests on it or it is pinned.
class StatusBubble {
 public:
  static constexpr std::chrono::milliseconds kFadeIn{150};
  static constexpr std::chrono::milliseconds kHold{4000};
  static constexpr std::chrono::milliseconds kFadeOut{450};

  // Shows the bubble (again) from now.
  void poke(Clock::time_point now);
  void set_hover(bool hovered, Clock::time_point now);
  void set_pinned(bool pinned) { pinned_ = pinned; }
  bool pinned() const { return pinned_; }
  // Opacity from 0 to 1 at `now`.
  double alpha(Clock::time_point now) const;
  // Whether the bubble is changing at `now` and needs frames.
  bool needs_frame(Clock::time_point now) const;
  // How long until the bubble starts changing by itself (the fade after the hold), if it will.
  std::optional<std::chrono::milliseconds> next_change(Clock::time_point now) const;

 private:
  bool hovered_ = false;
  bool pinned_ = false;
  bool shown_ = false;
  Clock::time_point shown_at_{};
  Clock::time_point hold_from_{};  // the hold restarts when the pointer leaves
};

namespace status_bubble {
inline constexpr double kTextSize = 11.5;
// The pill's size for `text` at the bubble's text size.
Size pill_size(const TextRenderer& text, std::string_view label);
void draw_pill(Painter& painter, const TextRenderer& text, const Theme& theme, const Rect& pill,
               std::string_view label);
}  // namespace status_bubble

// A centred message with a title, a body and one action button, shown where content is missing.
class EmptyState : public Widget {
 public:
  EmptyState(std::string title, std::string body, std::string action_label, std::string action_id);

  std::string_view type_name() const override { return "EmptyState"; }
  void apply_layout(const Rect& rect, FrameContext& ctx) override;
  void draw(Painter& painter, FrameContext& ctx) override;
  EventResult handle_event(const Event& event, FrameContext& ctx) override;
  std::optional<CursorShape> cursor_shape() const override;
  std::optional<AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const SemanticAction& action, FrameContext& ctx) override;

  // Whether the action was invoked since the last call.
  bool take_activation() { return std::exchange(activated_, false); }
  const std::string& title() const { return title_; }
  const std::string& body() const { return body_; }
  const std::string& action_label() const { return action_label_; }
  const std::string& action_id() const { return action_id_; }
  const Rect& button_rect() const { return button_; }

 private:
  std::string title_;
  std::string body_;
  std::string action_label_;
  std::string action_id_;
  Rect button_;
  double title_y_ = 0;
  double body_y_ = 0;
  Point pointer_{-1, -1};
  bool focused_ = false;
  bool activated_ = false;
};

// A popup list of actions anchored to a rectangle, driven by pointer and keys.
class ContextMenu {
 public:
  static constexpr double kItemHeight = 28;
  static constexpr double kWidth = 220;

  struct Item {
    std::string label;
    std::string id;
    bool enabled = true;
  };

  void push(std::string label, std::string id, bool enabled = true);
  void clear() { items_.clear(); }
  // Opens below `anchor` (above when there is no room below), kept inside `window`.
  void open_anchored(const Rect& anchor, const Rect& window);
  // Moves the open menu to a new anchor (after a relayout).
  void reanchor(const Rect& anchor, const Rect& window);
  // Places the open menu again at the anchor it was opened at, inside a resized window.
  void refit(const Rect& window) { reanchor(anchor_, window); }
  void close() { open_ = false; }
  bool is_open() const { return open_; }
  void focus_first_action();
  // The id of the item, when it is enabled; closes the menu.
  std::optional<std::string> click_item(std::size_t index);
  Rect item_rect(std::size_t index) const;
  const Rect& rect() const { return rect_; }
  const std::vector<Item>& items() const { return items_; }
  std::optional<std::size_t> focused() const { return focused_; }

  void draw(Painter& painter, const TextRenderer& text, const Theme& theme) const;
  // The open menu as a Menu node named `name`, one MenuItem per item whose control is the item's id.
  AccessNode access_node(std::string_view control_id, std::string name) const;
  // Keys move the focus, Enter picks, Dismiss closes; a press picks an item or, outside, closes
  // without consuming the press. Returns the picked item's id in `picked`.
  EventResult handle_event(const Event& event, std::optional<std::string>& picked);

 private:
  void place(const Rect& anchor, const Rect& window);

  std::vector<Item> items_;
  Rect anchor_;
  Rect rect_;
  bool open_ = false;
  std::optional<std::size_t> focused_;
  std::optional<std::size_t> hovered_;
};

}  // namespace dbc::platform::toolkit
