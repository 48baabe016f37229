#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/toolkit/widgets.h"

namespace dbc::ui {

// The status bubble at the window's bottom right: the session's one-line summary and, above it,
// whether a shared workspace is live. New text shows it again; it fades out after a while unless
// pinned or hovered. Texts are taken in by `update`, places by `layout`; `draw` only reads.
class StatusPane {
 public:
  using Clock = platform::toolkit::Clock;
  using Rect = platform::toolkit::Rect;

  void pin(Clock::time_point now);
  void update(std::string summary, const std::string& workspace_status, Clock::time_point now);
  // Places the pills in `window`; the pointer near them keeps the bubble shown.
  void layout(const Rect& window, const platform::toolkit::TextRenderer& text, platform::toolkit::Point pointer,
              Clock::time_point now);
  void draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
            const platform::toolkit::Theme& theme, Clock::time_point now) const;
  bool needs_frame(Clock::time_point now) const { return bubble_.needs_frame(now); }
  std::optional<std::chrono::milliseconds> next_change(Clock::time_point now) const {
    return bubble_.next_change(now);
  }

  const std::string& text() const { return summary_; }
  const platform::toolkit::StatusBubble& bubble() const { return bubble_; }
  std::optional<Rect> pill() const { return summary_pill_; }

 private:
  platform::toolkit::StatusBubble bubble_;
  std::string summary_;
  std::optional<Rect> summary_pill_;
  std::string workspace_;  // the database workspace's state, shown above the summary
  std::optional<Rect> workspace_pill_;
};

}  // namespace dbc::ui
