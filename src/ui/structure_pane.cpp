/*
 * Connects the structure view's pure layout, paint and scroll functions to the session and to
 * input. `apply_layout` must run before `draw`, `wheel`, `key` and `access_node`, because they all
 * read the `metrics_` and `geometry_` it stores. It rebuilds the geometry for the session's
 * browsed relation and keeps `scroll_` in step with the clamped offset. `wheel` and `key` change
 * only `scroll_.offset`, so a new position shows after the next `apply_layout`.
 */
#include "ui/structure_pane.h"

#include <algorithm>

#include "ui/access_nodes.h"

namespace dbc::ui {

void StructurePane::apply_layout(const Rect& area, const platform::toolkit::TextRenderer& text) {
  metrics_ = StructureMetrics::derive(text);
  // `offset_for` returns 0 when the browsed target differs from the one last shown, so another
  // relation opens at the top.
  geometry_ = layout_structure(area, metrics_, session_.browsed_relation(), scroll_.offset_for(session_.browse_target()));
  // Storing the clamped value back keeps the offset within max_scroll after the content shrinks.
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
  // The event counts as handled whenever the pointer is over the pane; the second result flag is
  // true only when the offset actually changed.
  const bool moved = offset != scroll_.offset;
  scroll_.offset = offset;
  return {true, moved};
}

platform::toolkit::AccessNode StructurePane::access_node() const {
  using platform::toolkit::AccessNode;
  using platform::toolkit::AccessRole;
  const StructureGeometry& g = geometry_;
  AccessNode pane = container(AccessRole::Group, "Structure", kControlId);
  pane.control_id = kControlId;  // focus rests on it
  // While nothing is browsed, the pane's value is the prompt message; otherwise it is the
  // relation's title.
  pane.value = g.message.value_or(g.title);
  for (const StructureSection& section : g.sections) {
    // "COLUMNS" is read as "Columns".
    std::string name = section.title;
    // Lowercases every character after the first, ASCII letters only, so "KEYS" becomes "Keys";
    // section titles are never empty here.
    std::transform(name.begin() + 1, name.end(), name.begin() + 1,
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    // For example, "db.structure.Columns", under which the headings and cells get their own
    // identifiers.
    const std::string prefix = std::string(kControlId) + "." + name;
    AccessNode table = container(AccessRole::Table, name, prefix);
    for (std::size_t h = 0; h < section.headings.size(); ++h)
      table.children.push_back(
          container(AccessRole::ColumnHeader, section.headings[h].text, prefix + ".column:" + std::to_string(h)));
    // A row leaves out the cells it has nothing for (a column without a default); each cell goes
    // under the last heading that starts at or before it.
    for (std::size_t r = 0; r < section.rows.size(); ++r) {
      // One empty slot per heading, so every row yields exactly as many cells as there are
      // headings even when layout dropped empty texts.
      std::vector<std::string> texts(section.headings.size());
      for (const StructureCell& cell : section.rows[r].cells) {
        std::size_t h = 0;
        // Cells and headings share the same offset plus inset in `layout_structure`, so a cell at
        // x 366 lands under the heading at 366; the 0.5 allows for rounding.
        while (h + 1 < section.headings.size() && section.headings[h + 1].x <= cell.x + 0.5)
          ++h;
        texts[h] = cell.text;
      }
      for (std::size_t h = 0; h < texts.size(); ++h)
        table.children.push_back(container(AccessRole::Cell, texts[h],
                                           prefix + ".cell:" + std::to_string(r) + ":" + std::to_string(h)));
    }
    pane.children.push_back(std::move(table));
  }
  return pane;
}

platform::toolkit::EventResult StructurePane::key(const platform::toolkit::Event& event) {
  using platform::toolkit::Key;
  // A page is the pane's height less one row, so a row stays in view across pages, and it is never
  // less than one row.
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
  // Every key's result, Home and End included, is kept within [0, max_scroll].
  offset = std::clamp(offset, 0.0, geometry_.max_scroll);
  const bool moved = offset != scroll_.offset;
  scroll_.offset = offset;
  return {true, moved};
}

}  // namespace dbc::ui
