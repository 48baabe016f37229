#include "ui/structure_pane.h"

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

}  // namespace dbc::ui
