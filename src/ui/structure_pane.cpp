#include "ui/structure_pane.h"

#include <algorithm>

namespace dbc::ui {

void StructurePane::apply_layout(const Rect& area, const platform::toolkit::TextRenderer& text) {
  metrics_ = StructureMetrics::derive(text);
  geometry_ = layout_structure(area, metrics_, session_.browsed_relation(), scroll_.offset_for(session_.browse_target()));
  scroll_.offset = geometry_.scroll;
}

void StructurePane::draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                         const platform::toolkit::Theme& theme) const {
  paint_structure(painter, text, theme, geometry_);
}

platform::toolkit::EventResult StructurePane::wheel(const platform::toolkit::Event& event) {
  if (!geometry_.area.contains(event.pos))
    return {};
  const double offset = wheel_structure(geometry_, metrics_, event);
  const bool moved = offset != scroll_.offset;
  scroll_.offset = offset;
  return {true, moved};
}

platform::toolkit::EventResult StructurePane::key(const platform::toolkit::Event& event) {
  using platform::toolkit::Key;
  const double page = std::max(metrics_.row_height, geometry_.area.height() - metrics_.row_height);
  double offset = scroll_.offset;
  switch (event.key) {
    case Key::Up:
      offset -= metrics_.row_height;
      break;
    case Key::Down:
      offset += metrics_.row_height;
      break;
    case Key::PageUp:
      offset -= page;
      break;
    case Key::PageDown:
      offset += page;
      break;
    case Key::Home:
      offset = 0;
      break;
    case Key::End:
      offset = geometry_.max_scroll;
      break;
    default:
      return {};
  }
  offset = std::clamp(offset, 0.0, geometry_.max_scroll);
  const bool moved = offset != scroll_.offset;
  scroll_.offset = offset;
  return {true, moved};
}

}  // namespace dbc::ui
