/*
 * Lays out, paints and scrolls a read-only view of a relation's columns, keys and indexes.
 * `layout_structure` builds a `StructureGeometry` from the top down with `SectionBuilder`, placing
 * each section where the previous one ended, and then shifts everything up by the clamped scroll.
 * `paint_structure` only draws that geometry, and `wheel_structure` computes a new offset from it.
 * Text positions in each section are fixed pixel offsets from the area's left edge, so long values
 * can run into the next column.
 */
#include "ui/structure_view.h"

#include <algorithm>
#include <cmath>

#include "ui/navigator.h"

namespace dbc::ui {

namespace {

constexpr double kRowTextSize = 12.5;
constexpr double kHeadingSize = 11.5;
constexpr double kTitleSize = 16;
constexpr double kSectionTitleSize = 11;
constexpr double kTextInset = 6;
// The type badge is placed this far from the row's left edge, between the Name column (0) and the
// Type column (200).
constexpr double kBadgeOffset = 178;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      out += separator;
    out += parts[i];
  }
  return out;
}

// Builds one section from `y` and returns the y after it (its gap included).
class SectionBuilder {
 public:
  SectionBuilder(const Rect& area, const StructureMetrics& metrics) : area_(area), m_(metrics) {}

  // Headings get the same offset plus inset as cells, so each heading's x equals its cells' x.
  StructureSection start(std::string title, double y, std::vector<std::pair<std::string, double>> headings) {
    StructureSection s;
    s.title = std::move(title);
    s.title_pos = {area_.x0, y};
    // The header band starts one section-title line below y.
    s.header = {area_.x0, y + m_.section_title, area_.x1, y + m_.section_title + m_.header_band};
    for (auto& [text, offset] : headings)
      s.headings.push_back({area_.x0 + offset + kTextInset, std::move(text), StructureTone::Text});
    return s;
  }

  StructureRow& add_row(StructureSection& s, bool filled) {
    // A row's y comes from how many rows the section already has, so rows must be added in display
    // order: the third row starts at header.y1 + 2 × row_height.
    const double y = s.header.y1 + static_cast<double>(s.rows.size()) * m_.row_height;
    // The returned reference is good only until the next `add_row` on the same section, because
    // emplace_back may reallocate.
    StructureRow& row = s.rows.emplace_back();
    row.band = {area_.x0, y, area_.x1, y + m_.row_height};
    row.filled = filled;
    return row;
  }

  void cell(StructureRow& row, double offset, std::string text,
            StructureTone tone = StructureTone::Text) const {
    // Empty texts are dropped, so a row can have fewer cells than its section has headings.
    if (!text.empty())
      row.cells.push_back({area_.x0 + offset + kTextInset, std::move(text), tone});
  }

  double end(const StructureSection& s) const {
    // The section gap is included, so the next section starts after it.
    return s.header.y1 + static_cast<double>(s.rows.size()) * m_.row_height + m_.section_gap;
  }

 private:
  Rect area_;
  StructureMetrics m_;
};

}  // namespace

StructureMetrics StructureMetrics::derive(const platform::toolkit::TextRenderer& text) {
  StructureMetrics m;
  // Each band keeps its default as a floor and grows with the font: a 12.5pt line height of 20
  // gives max(26, 30) = 30.
  m.row_height = std::max(26.0, text.line_height(kRowTextSize) + 10);
  m.header_band = std::max(28.0, text.line_height(kHeadingSize) + 12);
  m.title_line = std::max(30.0, text.line_height(kTitleSize) + 10);
  m.section_title = std::max(18.0, text.line_height(kSectionTitleSize) + 4);
  m.section_gap = 18;
  return m;
}

StructureGeometry layout_structure(const Rect& area, const StructureMetrics& metrics,
                                   const model::RelationInfo* relation, double scroll) {
  StructureGeometry g;
  g.area = area;
  // A relation with no columns is treated like no relation: only the message and its position are
  // set, and scroll stays 0.
  if (relation == nullptr || relation->structure.columns.empty()) {
    g.message = "Select a table to inspect its structure.";
    g.message_pos = {area.x0 + 8, area.y0 + 8};
    return g;
  }
  const model::TableStructure& structure = relation->structure;

  // Laid out from the top first; the scroll offset is applied once the height is known.
  g.title = relation->name + "   (" + std::to_string(structure.columns.size()) + " columns";
  if (relation->row_count)
    g.title += ", " + std::to_string(*relation->row_count) + " rows";
  g.title += ")";
  g.title_pos = {area.x0 + 4, area.y0};

  SectionBuilder b(area, metrics);
  double y = area.y0 + metrics.title_line;

  StructureSection columns =
      b.start("COLUMNS", y, {{"Name", 0}, {"Type", 200}, {"Null", 360}, {"Key", 430}, {"Default", 510}});
  std::vector<const model::ColumnInfo*> key_columns;
  for (std::size_t i = 0; i < structure.columns.size(); ++i) {
    const model::ColumnInfo& column = structure.columns[i];
    // Odd-numbered rows get the stripe, starting with the second.
    StructureRow& row = b.add_row(columns, i % 2 == 1);
    row.badge = column.type_class;
    b.cell(row, 0, column.name);
    b.cell(row, 200, column.data_type, StructureTone::Muted);
    if (column.not_null)
      b.cell(row, 360, "NOT NULL", StructureTone::Error);
    else
      b.cell(row, 360, "nullable", StructureTone::Muted);
    if (column.primary_key) {
      b.cell(row, 430, "PK");
      // These pointers point into the relation's column list and are used only within this call.
      key_columns.push_back(&column);
    }
    if (column.default_value)
      b.cell(row, 510, *column.default_value);
  }
  y = b.end(columns);
  g.sections.push_back(std::move(columns));

  // KEYS appears only when there is a primary-key column or a foreign key; every primary-key row
  // is striped and no foreign-key row is.
  if (!key_columns.empty() || !structure.foreign_keys.empty()) {
    StructureSection keys = b.start("KEYS", y, {{"Constraint", 0}, {"Column", 220}, {"References", 360}});
    for (const model::ColumnInfo* column : key_columns) {
      StructureRow& row = b.add_row(keys, true);
      b.cell(row, 0, "PRIMARY KEY");
      b.cell(row, 220, column->name);
      b.cell(row, 360, "—", StructureTone::Muted);
    }
    for (const model::ForeignKeyInfo& fk : structure.foreign_keys) {
      StructureRow& row = b.add_row(keys, false);
      b.cell(row, 0, "FOREIGN KEY");
      b.cell(row, 220, fk.column);
      b.cell(row, 360, fk.ref_table + "." + fk.ref_column);
    }
    y = b.end(keys);
    g.sections.push_back(std::move(keys));
  }

  if (!structure.indexes.empty()) {
    StructureSection indexes = b.start("INDEXES", y, {{"Index", 0}, {"Unique", 240}, {"Columns", 330}});
    for (std::size_t i = 0; i < structure.indexes.size(); ++i) {
      const model::IndexInfo& index = structure.indexes[i];
      StructureRow& row = b.add_row(indexes, i % 2 == 1);
      b.cell(row, 0, index.name);
      if (index.unique)
        b.cell(row, 240, "UNIQUE", StructureTone::Success);
      else
        b.cell(row, 240, "—", StructureTone::Muted);
      // The index's columns in their listed order, separated by commas, for example "a, b".
      b.cell(row, 330, joined(index.columns, ", "));
    }
    y = b.end(indexes);
    g.sections.push_back(std::move(indexes));
  }

  // The trailing gap of the last section is not counted: a single section with 3 rows gives
  // title_line + section_title + header_band + 3 × row_height.
  g.content_height = y - metrics.section_gap - area.y0;
  // Content shorter than the area gives max_scroll 0, so no scrolling happens.
  g.max_scroll = std::max(0.0, g.content_height - area.height());
  g.scroll = std::clamp(scroll, 0.0, g.max_scroll);
  // Only y positions move; headings and cells carry only an x, so they follow their header and row
  // bands.
  if (g.scroll > 0) {
    const double dy = -g.scroll;
    g.title_pos.y += dy;
    for (StructureSection& s : g.sections) {
      s.title_pos.y += dy;
      s.header.y0 += dy;
      s.header.y1 += dy;
      for (StructureRow& row : s.rows) {
        row.band.y0 += dy;
        row.band.y1 += dy;
      }
    }
  }
  return g;
}

void paint_structure(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                     const platform::toolkit::Theme& theme, const StructureGeometry& g) {
  const platform::toolkit::Colors& c = theme.colors;
  if (g.message) {
    text.draw_text(painter, *g.message, g.message_pos, 14, c.muted);
    return;
  }
  auto tone = [&c](StructureTone t) {
    switch (t) {
      case StructureTone::Text:
        return c.text;
      case StructureTone::Muted:
        return c.muted;
      case StructureTone::Error:
        return c.error;
      case StructureTone::Success:
        return c.success;
    }
    return c.text;
  };
  // Long values run into the next column, as in a table of fixed positions; only the view's edge clips.
  painter.push_clip(g.area);
  text.draw_text(painter, g.title, g.title_pos, kTitleSize, c.text);
  for (const StructureSection& s : g.sections) {
    // Sections run top down, so once a section's title is below the area, every later one is too.
    if (s.title_pos.y > g.area.y1)
      break;
    text.draw_text(painter, s.title, s.title_pos, kSectionTitleSize, c.muted);
    painter.fill_rect(s.header, 0, c.header);
    for (const StructureCell& h : s.headings)
      text.draw_centered_v(painter, h.text, h.x, s.header.y0, s.header.y1, kHeadingSize, c.text);
    painter.line({s.header.x0, s.header.y1 - 0.5}, {s.header.x1, s.header.y1 - 0.5}, c.edge, 1);
    for (const StructureRow& row : s.rows) {
      // Rows entirely above the area are skipped, and drawing stops at the first row entirely
      // below it.
      if (row.band.y1 < g.area.y0)
        continue;
      if (row.band.y0 > g.area.y1)
        break;
      if (row.filled)
        painter.fill_rect(row.band, 0, c.stripe);
      if (row.badge)
        paint_type_badge(painter, text, theme, row.band.x0 + kBadgeOffset, row.band.center().y, *row.badge);
      for (const StructureCell& cell : row.cells)
        text.draw_centered_v(painter, cell.text, cell.x, row.band.y0, row.band.y1, kRowTextSize,
                             tone(cell.tone));
    }
  }
  painter.pop_clip();
}

double wheel_structure(const StructureGeometry& g, const StructureMetrics& metrics,
                       const platform::toolkit::Event& event) {
  // Pixel deltas are used as they come; line deltas move three rows each. Both are negated, so
  // with 26-pixel rows a wheel_y of 1 moves the offset by −78.
  const double pixels = event.pixel_delta ? -event.wheel_y : -3 * event.wheel_y * metrics.row_height;
  // The new offset builds on g.scroll, the offset clamped at the last layout, not on any unclamped
  // stored value.
  return std::clamp(g.scroll + pixels, 0.0, g.max_scroll);
}

}  // namespace dbc::ui
