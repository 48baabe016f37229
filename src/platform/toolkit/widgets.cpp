/*
 * Shared drawing helpers and small stateful parts that views combine. Button::paint draws its
 * Plain style through paint_card, EmptyState draws its action through Button::paint, and
 * ContextMenu draws its frame through paint_panel, so all of them take their colours from the same
 * Theme roles. FlapState and StatusBubble never read the clock: the caller passes `now` to each
 * call and uses animating, needs_frame or next_change to decide when to ask for the next frame.
 * ContextMenu is not a Widget, so its host forwards events to it, reads the picked id and draws it
 * on top.
 */
#include "platform/toolkit/widgets.h"

#include <algorithm>
#include <cmath>

namespace dbc::platform::toolkit {

using std::chrono::duration;
using std::chrono::milliseconds;

void paint_card(Painter& painter, const Theme& theme, const Rect& rect, double radius, bool hovered) {
  painter.fill_rect(rect, radius, hovered ? theme.colors.hover : theme.colors.card);
  painter.stroke_rect(rect, radius, theme.colors.edge_on, 1);
}

void paint_panel(Painter& painter, const Theme& theme, const Rect& rect, double radius) {
  painter.fill_rect(rect, radius, theme.colors.panel_ground);
  painter.stroke_rect(rect, radius, theme.colors.panel_border, 1);
  // The outer outline sits 1 px outside the border with its radius grown by 1, so the corners stay
  // concentric. Its alpha is 90 of 255.
  painter.stroke_rect(rect.expand(1, 1), radius + 1, with_alpha(theme.colors.edge_outline, 90), 1);
}

void Button::paint(Painter& painter, const TextRenderer& text, const Theme& theme, const Rect& rect,
                   std::string_view label, ButtonStyle style, bool hovered, double label_size, double radius,
                   bool focused) {
  const Colors& c = theme.colors;
  Color label_color = c.text;
  switch (style) {
    case ButtonStyle::Plain:
      paint_card(painter, theme, rect, radius, hovered);
      break;
    case ButtonStyle::Primary:
      painter.fill_rect(rect, radius, hovered ? c.accent_hover : c.accent);
      // The filled styles draw the label white in both variants; only Plain keeps the theme's text
      // colour.
      label_color = {255, 255, 255};
      break;
    case ButtonStyle::Danger:
      painter.fill_rect(rect, radius, hovered ? c.danger_hover : c.danger);
      label_color = {255, 255, 255};
      break;
  }
  // The focus ring sits 2 px outside the button, with its radius grown by the same 2 so the curves
  // stay parallel.
  if (focused)
    painter.stroke_rect(rect.expand(2, 2), radius + 2, c.accent, 1.5);
  const Size size = text.measure(label, label_size);
  // Centres the label by its measured size. For example, a 100 px wide rect with a 40 px label
  // puts the text at x0 + 30.
  text.draw_text(painter, label, {rect.x0 + (rect.width() - size.width) / 2, rect.y0 + (rect.height() - size.height) / 2},
                 label_size, label_color);
}

// --- FlapState

void FlapState::set(bool open) {
  target_ = open;
  // Setting from_ to the same value as progress_ makes advance see progress_ equal to the goal and
  // return at once. start_ is left as it was.
  progress_ = from_ = open ? 1.0 : 0.0;
}

void FlapState::animate_to(bool open, Clock::time_point now) {
  // Calling again with the same target does nothing, so calling this on every event does not
  // restart the run.
  if (open == target_)
    return;
  target_ = open;
  // The run starts from wherever progress_ stands. A reversal at 0.6 while opening runs down to 0
  // in 0.6 × 180 = 108 ms.
  from_ = progress_;
  start_ = now;
}

void FlapState::advance(Clock::time_point now) {
  const double goal = target_ ? 1.0 : 0.0;
  if (progress_ == goal)
    return;
  // The whole run takes kDuration; a reversal part-way takes the part that is left.
  const double span = std::abs(goal - from_);
  // Progress moves linearly at one unit per kDuration, so the run is over once the elapsed
  // fraction covers the span.
  const double elapsed = duration<double>(now - start_) / duration<double>(kDuration);
  if (span == 0 || elapsed >= span) {
    progress_ = goal;
    return;
  }
  // Linear in time; the cubic ease-out is applied only when reveal and slide read the value. For
  // example, going from 0.6 toward 0 with elapsed 0.2 gives 0.4.
  progress_ = from_ + (goal > from_ ? elapsed : -elapsed);
}

// --- StatusBubble

void StatusBubble::poke(Clock::time_point now) {
  // A hidden or fully faded bubble fades in from now. A visible one has shown_at_ moved back by
  // kFadeIn, so the fade-in term in alpha is already 1 and the bubble does not dip.
  if (!shown_ || alpha(now) == 0)
    shown_at_ = now;
  else  // already visible: stay fully visible, restart the hold
    shown_at_ = now - kFadeIn;
  shown_ = true;
  // The hold restarts, so the fade-out begins kHold after the last poke.
  hold_from_ = now;
}

void StatusBubble::set_hover(bool hovered, Clock::time_point now) {
  // Leaving restarts the hold, so the bubble stays a full 4 s after the pointer moves off it.
  if (hovered_ && !hovered)
    hold_from_ = now;
  if (!hovered_ && hovered && shown_ && alpha(now) > 0)
    hold_from_ = now;  // resting on a fading bubble brings it back
  hovered_ = hovered;
}

double StatusBubble::alpha(Clock::time_point now) const {
  if (!shown_)
    return 0;
  // Fraction of the fade-in done. It is negative when now is before shown_at_, which the max turns
  // into 0.
  const double in = std::min(1.0, duration<double>(now - shown_at_) / duration<double>(kFadeIn));
  if (pinned_ || hovered_)
    return std::max(in, 0.0);
  const auto since_hold = now - hold_from_;
  if (since_hold < kHold)
    return std::max(in, 0.0);
  const double out = duration<double>(since_hold - kHold) / duration<double>(kFadeOut);
  // Fade-out fraction after the hold, combined with the fade-in by taking the smaller value. For
  // example, since_hold 4225 ms gives out 0.5 and alpha 0.5; from 4450 ms on, alpha stays 0.
  return std::clamp(std::min(in, 1.0 - out), 0.0, 1.0);
}

bool StatusBubble::needs_frame(Clock::time_point now) const {
  if (!shown_)
    return false;
  // The fade-in needs frames even when the bubble is hovered or pinned.
  if (now - shown_at_ < kFadeIn)
    return true;
  if (pinned_ || hovered_)
    return false;
  const auto since_hold = now - hold_from_;
  // Frames run only during the fade-out; the quiet hold before it is covered by the delay from
  // next_change.
  return since_hold >= kHold && since_hold < kHold + kFadeOut;
}

std::optional<milliseconds> StatusBubble::next_change(Clock::time_point now) const {
  if (!shown_ || pinned_ || hovered_)
    return std::nullopt;
  const auto since_hold = now - hold_from_;
  if (since_hold >= kHold)
    return std::nullopt;
  // Rounding up keeps the wake-up from landing before the hold ends, for example 1234.3 ms left
  // becomes 1235 ms.
  return std::chrono::ceil<milliseconds>(kHold - since_hold);
}

namespace status_bubble {

namespace {
constexpr double kPadX = 12;
constexpr double kPadY = 6;
}  // namespace

Size pill_size(const TextRenderer& text, std::string_view label) {
  const Size s = text.measure(label, kTextSize);
  // 12 px of padding on each side and 6 px above and below, rounded up to whole pixels.
  return {std::ceil(s.width + 2 * kPadX), std::ceil(s.height + 2 * kPadY)};
}

void draw_pill(Painter& painter, const TextRenderer& text, const Theme& theme, const Rect& pill,
               std::string_view label) {
  // A radius of half the height gives fully round ends.
  painter.fill_rect(pill, pill.height() / 2, theme.colors.bubble);
  text.draw_centered_v(painter, label, pill.x0 + kPadX, pill.y0, pill.y1, kTextSize, theme.colors.on_bubble);
}

}  // namespace status_bubble

// --- EmptyState

namespace {
constexpr double kEmptyTitleSize = 17;
constexpr double kEmptyBodySize = 12.5;
constexpr double kEmptyBodyWidth = 380;
constexpr double kEmptyButtonHeight = 32;
constexpr double kEmptyLabelSize = 12.5;
}  // namespace

EmptyState::EmptyState(std::string title, std::string body, std::string action_label, std::string action_id)
    : title_(std::move(title)),
      body_(std::move(body)),
      action_label_(std::move(action_label)),
      action_id_(std::move(action_id)) {}

void EmptyState::apply_layout(const Rect& rect, FrameContext& ctx) {
  rect_ = rect;
  const double title_h = ctx.text.line_height(kEmptyTitleSize, Weight::Medium);
  const double body_h = 2 * ctx.text.line_height(kEmptyBodySize);
  // Vertical stack: title, 10 px gap, two body lines, 18 px gap, button. With title_h 22 and
  // body_h 34, the total is 116, so a 316 px rect puts top at y0 + 100. A rect shorter than the
  // stack pins it to the top.
  const double total = title_h + 10 + body_h + 18 + kEmptyButtonHeight;
  const double top = rect.y0 + std::max(0.0, (rect.height() - total) / 2);
  title_y_ = top;
  body_y_ = top + title_h + 10;
  // The button is the label width plus 18 px on each side, centred on the rect.
  const double button_w = ctx.text.measure(action_label_, kEmptyLabelSize).width + 36;
  const double bx = rect.center().x - button_w / 2;
  const double by = body_y_ + body_h + 18;
  button_ = {bx, by, bx + button_w, by + kEmptyButtonHeight};
}

void EmptyState::draw(Painter& painter, FrameContext& ctx) {
  const Colors& c = ctx.theme.colors;
  const double cx = rect_.center().x;
  const double title_w = ctx.text.measure(title_, kEmptyTitleSize, Weight::Medium).width;
  ctx.text.draw_text(painter, title_, {cx - title_w / 2, title_y_}, kEmptyTitleSize, c.on_surface, Weight::Medium);
  // The body wraps at 380 px at most; in narrower rects it keeps 16 px clear on each side.
  const double body_w = std::min(kEmptyBodyWidth, rect_.width() - 32);
  ctx.text.draw_wrapped(painter, body_, {cx - body_w / 2, body_y_}, body_w, kEmptyBodySize, c.muted);
  Button::paint(painter, ctx.text, ctx.theme, button_, action_label_, ButtonStyle::Primary,
                button_.contains(pointer_), kEmptyLabelSize, pill_radius(button_, 6), focused_);
}

EventResult EmptyState::handle_event(const Event& event, FrameContext&) {
  switch (event.kind) {
    case Event::Kind::PointerMove: {
      const bool was = button_.contains(pointer_);
      pointer_ = event.pos;
      // Moves are never consumed and ask for a redraw only when the hover over the button flips.
      return {false, was != button_.contains(pointer_)};
    }
    case Event::Kind::PointerLeave:
      // Parks the pointer at (-1, -1), the value it starts with, to drop the hover look.
      pointer_ = {-1, -1};
      return {false, true};
    case Event::Kind::PointerDown:
      if (event.button == PointerButton::Primary && button_.contains(event.pos)) {
        activated_ = true;
        return {true, true};
      }
      return {};
    case Event::Kind::KeyDown:
      if (event.key == Key::Tab) {
        // Tab toggles focus because this widget has a single focusable control.
        focused_ = !focused_;
        return {true, true};
      }
      // Enter or space activates only while focused. The activation stays latched until
      // take_activation reads it.
      if (focused_ && (event.key == Key::Enter || (event.key == Key::Character && event.text == " "))) {
        activated_ = true;
        return {true, true};
      }
      return {};
    default:
      return {};
  }
}

std::optional<CursorShape> EmptyState::cursor_shape() const {
  return button_.contains(pointer_) ? std::optional(CursorShape::Pointer) : std::nullopt;
}

std::optional<AccessNode> EmptyState::accessibility() const {
  AccessNode node;
  node.id = node_identity("empty-state");
  node.role = AccessRole::Group;
  node.name = title_;
  node.description = body_;
  node.bounds = rect_;
  AccessNode button;
  button.id = node_identity(action_id_);
  button.role = AccessRole::Button;
  button.control_id = action_id_;
  button.name = action_label_;
  button.states = access_state::kFocusable | (focused_ ? access_state::kFocused : 0);
  button.bounds = button_;
  node.children.push_back(std::move(button));
  return node;
}

bool EmptyState::perform_semantic_action(std::string_view id, const SemanticAction& action, FrameContext&) {
  // Answers only for its own action id, and only to the two activate kinds.
  if (id != action_id_ ||
      (action.kind != SemanticKind::Activate && action.kind != SemanticKind::SecondaryActivate))
    return false;
  activated_ = true;
  return true;
}

// --- ContextMenu

void ContextMenu::push(std::string label, std::string id, bool enabled) {
  items_.push_back({std::move(label), std::move(id), enabled});
}

void ContextMenu::place(const Rect& anchor, const Rect& window) {
  anchor_ = anchor;
  // Rows of 28 px plus 4 px of padding top and bottom, matching item_rect's offset. Five items
  // give 148 px.
  const double height = kItemHeight * static_cast<double>(items_.size()) + 8;
  // Keeps the right edge inside the window. The max keeps the upper bound from falling below the
  // lower one in a window narrower than kWidth; the menu then sits at window.x0.
  double x = std::clamp(anchor.x0, window.x0, std::max(window.x0, window.x1 - kWidth));
  double y = anchor.y1 + 2;
  // Flips above only when the whole menu fits there; otherwise it stays below even if it
  // overflows.
  if (y + height > window.y1 && anchor.y0 - 2 - height >= window.y0)
    y = anchor.y0 - 2 - height;
  rect_ = {x, y, x + kWidth, y + height};
}

void ContextMenu::open_anchored(const Rect& anchor, const Rect& window) {
  place(anchor, window);
  open_ = true;
  // Clears focus and hover so indices from an earlier item list do not carry over.
  focused_.reset();
  hovered_.reset();
}

void ContextMenu::reanchor(const Rect& anchor, const Rect& window) {
  // A closed menu is not moved, and anchor_ keeps its old value.
  if (open_)
    place(anchor, window);
}

void ContextMenu::focus_first_action() {
  focused_.reset();
  // Focuses the first enabled item, or nothing when every item is disabled.
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].enabled) {
      focused_ = i;
      return;
    }
}

std::optional<std::string> ContextMenu::click_item(std::size_t index) {
  if (index >= items_.size() || !items_[index].enabled)
    return std::nullopt;
  // Closes only when an item is actually picked; a disabled or out-of-range index leaves the menu
  // open.
  open_ = false;
  return items_[index].id;
}

Rect ContextMenu::item_rect(std::size_t index) const {
  const double y = rect_.y0 + 4 + kItemHeight * static_cast<double>(index);
  return {rect_.x0 + 4, y, rect_.x1 - 4, y + kItemHeight};
}

void ContextMenu::draw(Painter& painter, const TextRenderer& text, const Theme& theme) const {
  if (!open_)
    return;
  paint_panel(painter, theme, rect_, 8);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Rect r = item_rect(i);
    if (focused_ == i || hovered_ == i)
      painter.fill_rect(r, 5, focused_ == i ? theme.colors.selection : theme.colors.hover);
    text.draw_centered_v(painter, items_[i].label, r.x0 + 10, r.y0, r.y1, 12.5,
                         items_[i].enabled ? theme.colors.text : theme.colors.muted);
  }
}

AccessNode ContextMenu::access_node(std::string_view control_id, std::string name) const {
  AccessNode node;
  node.id = node_identity(control_id);
  node.role = AccessRole::Menu;
  node.name = std::move(name);
  node.bounds = rect_;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    AccessNode item;
    item.id = node_identity(items_[i].id);
    item.role = AccessRole::MenuItem;
    item.control_id = items_[i].id;
    item.name = items_[i].label;
    item.states = access_state::kFocusable | (focused_ == i ? access_state::kFocused : 0) |
                  (items_[i].enabled ? 0 : access_state::kDisabled);
    // Position in the set is 1-based: the third of five items is (3, 5).
    item.position_in_set = std::make_pair(static_cast<int>(i + 1), static_cast<int>(items_.size()));
    item.bounds = item_rect(i);
    node.children.push_back(std::move(item));
  }
  return node;
}

EventResult ContextMenu::handle_event(const Event& event, std::optional<std::string>& picked) {
  if (!open_)
    return {};
  auto step = [this](int delta) {
    if (items_.empty())
      return;
    const auto n = static_cast<int>(items_.size());
    // With no focus, the start sits just outside the list, so the first step lands on item 0 going
    // down or on n - 1 going up. The loop makes at most n tries and skips disabled items; with n =
    // 4 and focus on 3, Down goes to 0.
    int i = focused_ ? static_cast<int>(*focused_) : (delta > 0 ? -1 : n);
    for (int tries = 0; tries < n; ++tries) {
      i = (i + delta + n) % n;
      if (items_[static_cast<std::size_t>(i)].enabled) {
        focused_ = static_cast<std::size_t>(i);
        return;
      }
    }
  };
  switch (event.kind) {
    case Event::Kind::KeyDown:
      switch (event.key) {
        case Key::Down:
          step(1);
          return {true, true};
        case Key::Up:
          step(-1);
          return {true, true};
        case Key::Enter:
          if (focused_)
            picked = click_item(*focused_);
          return {true, true};
        case Key::Dismiss:
          open_ = false;
          return {true, true};
        default:
          // Other keys are consumed without a redraw.
          return {true, false};  // an open menu holds the keyboard
      }
    case Event::Kind::PointerMove: {
      std::optional<std::size_t> over;
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (item_rect(i).contains(event.pos))
          over = i;
      const bool changed = over != hovered_;
      hovered_ = over;
      // Moves are consumed only inside the menu, so widgets below still see moves outside it.
      return {rect_.contains(event.pos), changed};
    }
    case Event::Kind::PointerDown:
      if (!rect_.contains(event.pos)) {
        open_ = false;
        // A press outside closes the menu but is not consumed, so it still reaches what lies
        // beneath.
        return {false, true};
      }
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (item_rect(i).contains(event.pos))
          picked = click_item(i);
      return {true, true};
    default:
      return {};
  }
}

}  // namespace dbc::platform::toolkit
