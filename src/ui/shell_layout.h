#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/toolkit/geometry.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/theme.h"
#include "worker/client_session.h"

namespace dbc::ui {

using platform::toolkit::Rect;

// Heights of the shell's bands, in logical pixels, derived from the text sizes.
struct ShellMetrics {
  double tab_bar = 38;
  double toolbar = 40;
  double status_strip = 26;
  double toggle = 26;
  double tab_inset = 6;

  // The metrics the current font and theme give.
  static ShellMetrics derive(const platform::toolkit::TextRenderer& text, const platform::toolkit::Theme& theme);
  bool operator==(const ShellMetrics&) const = default;
};

inline constexpr double kWideLayoutMin = 820;
inline constexpr double kNavigatorWidth = 268;
inline constexpr double kDividerHeight = 10;
inline constexpr double kTabLabelSize = 13;
inline constexpr std::array<const char*, 3> kTabLabels = {"Query", "Data", "Structure"};
inline constexpr std::array<std::string_view, 3> kTabControlIds = {"db.tab:query", "db.tab:data", "db.tab:structure"};

// The editor's height inputs (automatic or manual).
struct EditorHeightInput {
  double line_height = 16.875;
  double content_height = 0;
  bool manual = false;
  double manual_height = 0;
};

struct ShellLayoutInput {
  Rect window;
  double reveal = 1;  // the navigator flap's values
  double slide = 1;
  std::size_t connection_count = 0;
  worker::WorkspaceTab tab = worker::WorkspaceTab::Query;
  ShellMetrics metrics;
  EditorHeightInput editor;
  std::array<double, 3> tab_label_widths{};  // at kTabLabelSize
  bool has_query_result = false;
  double result_offset = 1.5;  // the theme's factor
};

// Every rectangle of the shell for one frame.
struct ShellGeometry {
  bool wide = true;
  Rect navigator;
  Rect content;
  Rect scrim;  // empty when there is none
  Rect schema_tree;
  Rect tab_bar;
  std::optional<Rect> toggle;
  std::array<Rect, 3> tabs;
  // Query tab
  Rect toolbar;
  Rect editor;
  Rect divider;
  Rect status_strip;
  Rect results;  // the query-result grid, after the result offset
  double editor_height = 0;
  // Data tab
  Rect data_grid;
};

ShellGeometry layout_shell(const ShellLayoutInput& in);

// The editor's height from the room between the toolbar and the content bottom.
double editor_height(const EditorHeightInput& editor, double available);

// Top of the connection-list-dependent part of the navigator: where the schema tree begins.
double schema_tree_offset(std::size_t connection_count);

}  // namespace dbc::ui
