/*
 * Holds the bubble's two texts and their pill rectangles, and leaves timing and fading to
 * `StatusBubble`. `update` replaces the texts and pokes the bubble only when something differs.
 * `layout` places the pills from the bottom-right corner and reports hover. `draw` paints both
 * pills inside one faded layer, using the rectangles `layout` last set, so nothing shows before
 * the first `layout`.
 */
#include "ui/status_pane.h"

#include <algorithm>
#include <cmath>

namespace dbc::ui {

namespace status_bubble = platform::toolkit::status_bubble;

void StatusPane::pin(Clock::time_point now) {
  bubble_.poke(now);
  bubble_.set_pinned(true);
}

void StatusPane::update(std::string summary, const std::string& workspace_status, Clock::time_point now) {
  // Returning early on unchanged text keeps updates that repeat every frame from re-showing the
  // bubble each time.
  if (summary == summary_ && workspace_status == workspace_)
    return;
  summary_ = std::move(summary);
  workspace_ = workspace_status;
  bubble_.poke(now);
}

void StatusPane::layout(const Rect& window, const platform::toolkit::TextRenderer& text,
                        platform::toolkit::Point pointer, Clock::time_point now) {
  const platform::toolkit::Size size = status_bubble::pill_size(text, summary_);
  // The summary pill sits 12 in from the window's right and bottom edges, sized to its text.
  summary_pill_ = Rect{window.x1 - 12 - size.width, window.y1 - 12 - size.height, window.x1 - 12, window.y1 - 12};
  workspace_pill_.reset();
  if (!workspace_.empty()) {
    const platform::toolkit::Size ws = status_bubble::pill_size(text, workspace_);
    // The workspace pill stacks 6 above the summary pill, right-aligned to the same edge.
    workspace_pill_ = Rect{window.x1 - 12 - ws.width, summary_pill_->y0 - 6 - ws.height, window.x1 - 12,
                           summary_pill_->y0 - 6};
  }
  // The hover zone reaches 40 left of and 24 above the summary pill, down to the window's
  // bottom-right corner.
  const Rect hover_zone{summary_pill_->x0 - 40, summary_pill_->y0 - 24, window.x1, window.y1};
  bubble_.set_hover(hover_zone.contains(pointer), now);
}

void StatusPane::draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                      const platform::toolkit::Theme& theme, Clock::time_point now) const {
  const double alpha = bubble_.alpha(now);
  if (!summary_pill_ || alpha <= 0)
    return;
  // The layer pads the pills by 12 across and 14 down; with a workspace pill it widens and rises
  // to cover that pill with the same padding.
  Rect layer = summary_pill_->expand(12, 14);
  if (workspace_pill_)
    layer = {std::min(layer.x0, workspace_pill_->x0 - 12), workspace_pill_->y0 - 14, layer.x1, layer.y1};
  // Opacity 0 to 1 maps to 0 to 255, so 0.5 rounds to 128.
  painter.push_layer(layer, static_cast<std::uint8_t>(std::lround(alpha * 255)));
  status_bubble::draw_pill(painter, text, theme, *summary_pill_, summary_);
  if (workspace_pill_)
    status_bubble::draw_pill(painter, text, theme, *workspace_pill_, workspace_);
  painter.pop_layer();
}

}  // namespace dbc::ui
