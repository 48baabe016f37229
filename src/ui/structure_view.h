#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/catalog.h"
#include "platform/toolkit/event.h"
#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/theme.h"
#include "worker/client_session.h"

namespace dbc::ui {

using platform::toolkit::Point;
using platform::toolkit::Rect;

// Band heights of the structure view, from the text sizes.
struct StructureMetrics {
  double row_height = 26;
  double header_band = 28;
  double title_line = 30;
  double section_title = 18;
  double section_gap = 18;

  static StructureMetrics derive(const platform::toolkit::TextRenderer& text);
  bool operator==(const StructureMetrics&) const = default;
};

// Which theme colour a text is drawn in.
enum class StructureTone : std::uint8_t { Text, Muted, Error, Success };

struct StructureCell {
  double x = 0;  // where the text starts
  std::string text;
  StructureTone tone = StructureTone::Text;
};

struct StructureRow {
  Rect band;
  bool filled = false;                    // the stripe colour under the row
  std::optional<model::TypeClass> badge;  // the type-class badge of a column row
  std::vector<StructureCell> cells;
};

struct StructureSection {
  std::string title;  // "COLUMNS", "KEYS", "INDEXES"
  Point title_pos;
  Rect header;
  std::vector<StructureCell> headings;
  std::vector<StructureRow> rows;
};

// Everything the view draws for one frame, positioned. Without a relation only `message` is set.
struct StructureGeometry {
  Rect area;
  std::optional<std::string> message;
  Point message_pos;
  std::string title;
  Point title_pos;
  std::vector<StructureSection> sections;
  double content_height = 0;
  double scroll = 0;  // pixels scrolled, within [0, max_scroll]
  double max_scroll = 0;
};

// The relation's title, columns, keys and indexes laid out in `area`, scrolled up by `scroll`
// (clamped to the content).
StructureGeometry layout_structure(const Rect& area, const StructureMetrics& metrics,
                                   const model::RelationInfo* relation, double scroll);
void paint_structure(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                     const platform::toolkit::Theme& theme, const StructureGeometry& geometry);
// The scroll offset after a wheel event: three rows per line, clamped to the content.
double wheel_structure(const StructureGeometry& geometry, const StructureMetrics& metrics,
                       const platform::toolkit::Event& event);

// The view's only state: how far the shown relation is scrolled. Another relation starts at the top.
struct StructureScroll {
  std::optional<worker::BrowseTarget> target;
  double offset = 0;

  double offset_for(const std::optional<worker::BrowseTarget>& shown) {
    if (shown != target) {
      target = shown;
      offset = 0;
    }
    return offset;
  }
};

}  // namespace dbc::ui
