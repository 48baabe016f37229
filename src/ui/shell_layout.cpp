/*
 * Computes every rectangle of the shell from the window size and a few inputs, using pure
 * functions with no shared state. `ShellMetrics::derive` turns font line heights into band
 * heights, each with a floor. `layout_shell` then splits the window into navigator and content,
 * lays the tab bar out left to right, and fills only the bands of the active tab. It uses
 * `editor_height` for the query editor and `schema_tree_offset` for where the navigator's tree
 * starts. Rectangles belonging to the other tabs keep their default values.
 */
#include "ui/shell_layout.h"

#include <algorithm>

namespace dbc::ui {

ShellMetrics ShellMetrics::derive(const platform::toolkit::TextRenderer& text, const platform::toolkit::Theme& theme) {
  const double h13 = text.line_height(13);
  const double h12 = text.line_height(12);
  ShellMetrics m;
  // Each band is at least its default height and grows with the font: for example, a 13pt line
  // height of 18 with control_spacing 8 gives max(38, 16 + 18 + 12) = 46.
  m.tab_bar = std::max(38.0, 2 * theme.control_spacing + h13 + 12);
  m.toolbar = std::max(40.0, h13 + 10 + 12);
  m.status_strip = std::max(26.0, h12 + 10);
  // The toggle is 12 shorter than the tab bar, so once centred it has 6 above and 6 below.
  m.toggle = std::max(26.0, m.tab_bar - 12);
  m.tab_inset = 6;
  return m;
}

double schema_tree_offset(std::size_t connection_count) {
  const double c = static_cast<double>(connection_count);
  // Fixed heights stacked above the tree, with 44 per connection and 52 more when there are none:
  // 2 connections give 32 + 88 + 30 + 16 = 166, none give 130.
  return 32 + 44 * c + (connection_count == 0 ? 52 : 0) + 30 + 16;
}

double editor_height(const EditorHeightInput& editor, double available) {
  // The floor is three lines, but never more than the room there is, so the bounds passed to clamp
  // stay ordered even in a tiny window.
  const double minimum = std::min(3 * editor.line_height, available);
  const double wanted = editor.manual ? editor.manual_height : 2 * editor.line_height + editor.content_height;
  // With line height 16 and only 30 available, the minimum becomes 30 and any wanted height comes
  // out as 30.
  return std::clamp(wanted, minimum, std::max(minimum, available));
}

ShellGeometry layout_shell(const ShellLayoutInput& in) {
  ShellGeometry g;
  const Rect& w = in.window;
  const double n = std::min(w.width(), kNavigatorWidth);
  // Wide windows push the content right by the revealed share of the navigator; narrow ones slide
  // the navigator over full-width content.
  g.wide = w.width() >= kWideLayoutMin;
  if (g.wide) {
    // The navigator's width scales with reveal: 0.5 of the full 268 gives 134.
    g.navigator = {w.x0, w.y0, w.x0 + in.reveal * n, w.y1};
    g.content = {w.x0 + in.reveal * n, w.y0, w.x1, w.y1};
  } else {
    // slide 0 puts the navigator wholly off the left edge, and 1 puts it flush with that edge.
    const double left = w.x0 - (1 - in.slide) * n;
    g.navigator = {left, w.y0, left + n, w.y1};
    g.content = w;
    // Otherwise the scrim stays default-constructed, which `ShellGeometry` treats as no scrim.
    if (in.reveal > 0.001)
      g.scrim = w;
  }
  g.schema_tree = g.navigator;
  g.schema_tree.y0 += schema_tree_offset(in.connection_count);

  const Rect& c = g.content;
  const ShellMetrics& m = in.metrics;
  g.tab_bar = {c.x0, c.y0, c.x1, c.y0 + m.tab_bar};
  // The toggle shows in narrow layouts, and in wide ones until the navigator is fully revealed;
  // the tabs then start to its right.
  const bool toggle_shown = !g.wide || in.reveal < 0.999;
  double tab_x = c.x0 + 8;
  if (toggle_shown) {
    const double ty = c.y0 + (m.tab_bar - m.toggle) / 2;
    g.toggle = Rect{c.x0 + 10, ty, c.x0 + 10 + m.toggle, ty + m.toggle};
    tab_x += m.toggle + 14;
  }
  for (std::size_t i = 0; i < g.tabs.size(); ++i) {
    // Each tab is its label width plus 28 of padding, with 4 between tabs; `tabs` and
    // `tab_label_widths` both hold three entries.
    const double width = in.tab_label_widths[i] + 28;
    g.tabs[i] = {tab_x, c.y0 + m.tab_inset, tab_x + width, c.y0 + m.tab_bar - m.tab_inset};
    tab_x += width + 4;
  }

  const double below_tabs = c.y0 + m.tab_bar;
  switch (in.tab) {
    case worker::WorkspaceTab::Query: {
      g.toolbar = {c.x0, below_tabs, c.x1, below_tabs + m.toolbar};
      const double top = g.toolbar.y1;
      // The editor gets what remains below the toolbar after the divider, the status strip and
      // another 64, floored at 0.
      const double available = std::max(0.0, c.y1 - top - kDividerHeight - m.status_strip - 56 - 8);
      g.editor_height = editor_height(in.editor, available);
      g.editor = {c.x0 + 8, top, c.x1 - 8, top + g.editor_height};
      g.divider = {c.x0 + 8, g.editor.y1, c.x1 - 8, g.editor.y1 + kDividerHeight};
      g.status_strip = {c.x0 + 8, g.divider.y1, c.x1 - 8, g.divider.y1 + m.status_strip};
      g.results = {c.x0 + 8, g.status_strip.y1, c.x1 - 8, c.y1 - 8};
      // The results' top is measured from the editor's bottom (20 × 1.5 = 30 plus 8 by default)
      // and capped at the results' bottom, so the height never goes negative.
      if (in.has_query_result)
        g.results.y0 = std::min(g.editor.y1 + 8 + 20 * in.result_offset, g.results.y1);
      break;
    }
    case worker::WorkspaceTab::Data:
      // The grid starts one toolbar height below the tabs, but no toolbar rectangle is set for
      // this tab.
      g.data_grid = {c.x0 + 8, below_tabs + m.toolbar, c.x1 - 8, c.y1 - 8};
      break;
    case worker::WorkspaceTab::Structure:
      break;
  }
  return g;
}

}  // namespace dbc::ui
