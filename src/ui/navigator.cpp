/*
 * Lays out, paints and hit-tests the navigator panel: the connection list and the schema tree.
 * Each part runs in three steps. A layout function turns the data and pointer position into a
 * geometry struct. Painting and press handling read that geometry, so passing both the same
 * frame's geometry makes clicks match what was drawn. NavigatorTree holds the expanded schemas and
 * relations, the selection and the scroll position. It caches the flattened rows under a key of
 * catalog generation and expansion counter, and keeps the scroll position clamped through layout.
 * The type-class badge helpers colour, label and draw one square per column type.
 */
#include "ui/navigator.h"

#include <cmath>

#include "model/text.h"

namespace dbc::ui {

using platform::toolkit::Color;
using platform::toolkit::pill_radius;

namespace {

// A 44 px pitch with 40 px rows leaves a 4 px gap between connections.
constexpr double kRowPitch = 44;
constexpr double kRowHeight = 40;
// The list starts 32 px down, below the "CONNECTIONS" caption painted at y0 + 14.
constexpr double kListTop = 32;
// Room kept for the two empty-state lines painted at y0 + 34 and y0 + 54, so the button sits below
// them.
constexpr double kEmptyListHeight = 52;
// Longer names cannot show in the panel; measuring them whole every frame would cost for nothing.
constexpr std::size_t kShownNameCodePoints = 256;

// Cuts the name to its first 256 code points before elide_to_width measures it for the row.
std::string shown_name(std::string_view name) {
  return std::string(model::first_code_points(name, kShownNameCodePoints));
}

std::string_view badge_label(model::EngineKind engine) {
  switch (engine) {
    case model::EngineKind::Sqlite:
      return "lite";
    case model::EngineKind::Postgres:
      return "pg";
    case model::EngineKind::Mysql:
      return "sql";
  }
  // Reached only for a value outside the listed engines; such a badge shows no label.
  return "";
}

Color badge_color(const platform::toolkit::Colors& c, model::EngineKind engine) {
  switch (engine) {
    case model::EngineKind::Sqlite:
      return c.sqlite;
    case model::EngineKind::Postgres:
      return c.accent;
    case model::EngineKind::Mysql:
      return c.mysql;
  }
  return c.accent;
}

}  // namespace

ConnectionListGeometry layout_connection_list(const Rect& nav, const std::vector<model::ConnectionSpec>& specs,
                                              Point pointer) {
  ConnectionListGeometry g;
  g.panel = nav;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // Row i spans y0 + 32 + 44i to that plus 40, inset 8 px on each side; the third connection (i
    // = 2) covers y0 + 120 to y0 + 160.
    const double y = nav.y0 + kListTop + kRowPitch * static_cast<double>(i);
    Rect row{nav.x0 + 8, y, nav.x1 - 8, y + kRowHeight};
    g.rows.push_back(row);
    // Only the row under the pointer gets a remover, and never a sample connection. The geometry
    // therefore changes as the pointer moves and must be rebuilt per frame. The remover is a 20 px
    // square, 6 px in from the row's right edge and 4 px below its top.
    if (row.contains(pointer) && !specs[i].is_sample)
      g.removers.emplace_back(i, Rect{row.x1 - 26, row.y0 + 4, row.x1 - 6, row.y0 + 24});
  }
  // The 30 px button follows the last row. With three connections it starts at y0 + 164; with
  // none, at y0 + 32 + 52 = y0 + 84.
  double y = nav.y0 + kListTop + kRowPitch * static_cast<double>(specs.size());
  if (specs.empty())
    y += kEmptyListHeight;
  g.new_connection = {nav.x0 + 8, y, nav.x1 - 8, y + 30};
  return g;
}

void paint_navigator(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                     const platform::toolkit::Theme& theme, const ConnectionListGeometry& g,
                     const worker::ClientSession& session, Point pointer) {
  const platform::toolkit::Colors& c = theme.colors;
  const Rect& nav = g.panel;
  // Returns before push_clip, so the clip stack stays balanced with the pop_clip at the end.
  if (nav.x1 <= 0)
    return;  // entirely off screen
  painter.fill_rect(nav, 0, c.panel_ground);
  // The half-pixel offset centres the 1 px border on one pixel column.
  painter.line({nav.x1 - 0.5, nav.y0}, {nav.x1 - 0.5, nav.y1}, c.panel_border, 1);
  painter.push_clip(nav);
  text.draw_text(painter, "CONNECTIONS", {nav.x0 + 14, nav.y0 + 14}, 10, c.muted);

  const std::vector<model::ConnectionSpec>& specs = session.connections();
  // Bounded by both sizes, so geometry laid out for a different number of connections than the
  // session now holds cannot index past either list.
  for (std::size_t i = 0; i < g.rows.size() && i < specs.size(); ++i) {
    const Rect& row = g.rows[i];
    const model::ConnectionSpec& spec = specs[i];
    const bool hovered = row.contains(pointer);
    // The selected row's fill takes precedence over the hover fill.
    if (i == session.selected())
      painter.fill_rect(row, pill_radius(row, 6), c.selection);
    else if (hovered)
      painter.fill_rect(row, pill_radius(row, 6), c.hover);
    const Rect badge = Rect::from_size(row.x0 + 8, row.y0 + 9, 30, 22);
    painter.fill_rect(badge, 5, badge_color(c, spec.engine));
    text.draw_text(painter, badge_label(spec.engine), {badge.x0 + 3, row.y0 + 13}, 10, {255, 255, 255});
    text.draw_text(painter, text.elide_to_width(shown_name(spec.name), 13, row.width() - 56),
                   {row.x0 + 46, row.y0 + 6}, 13, c.text);
    text.draw_text(painter, text.elide_to_width(shown_name(spec.location_text()), 10.5, row.width() - 56),
                   {row.x0 + 46, row.y0 + 22}, 10.5, c.muted);
    const Rect* remover = nullptr;
    // Scans every entry; if several carried this index, the last one found is drawn.
    for (const auto& [index, rect] : g.removers)
      if (index == i)
        remover = &rect;
    // On the hovered row the remover's cross replaces the status dot.
    if (remover != nullptr) {
      if (remover->contains(pointer))
        painter.fill_rect(*remover, 5, c.hover);
      const platform::toolkit::Point m = remover->center();
      painter.line({m.x - 4, m.y - 4}, {m.x + 4, m.y + 4}, c.muted, 1.5);
      painter.line({m.x + 4, m.y - 4}, {m.x - 4, m.y + 4}, c.muted, 1.5);
    } else {
      const bool server = spec.engine != model::EngineKind::Sqlite;
      // A connected spec gets the connected colour. A disconnected server engine gets offline, and
      // a disconnected SQLite file gets the default dot.
      const Color dot = spec.connected ? c.connected : server ? c.offline : c.default_dot;
      painter.fill_circle({row.x1 - 12, row.y0 + 12}, 3.5, dot);
    }
  }
  if (specs.empty()) {
    text.draw_text(painter, "No connections yet", {nav.x0 + 14, nav.y0 + 34}, 12.5, c.text);
    text.draw_text(painter, "Add one to get started.", {nav.x0 + 14, nav.y0 + 54}, 11, c.muted);
  }
  const Rect& button = g.new_connection;
  painter.fill_rect(button, pill_radius(button, 6), button.contains(pointer) ? c.accent_hover : c.accent);
  text.draw_centered_v(painter, "+  New connection", button.x0 + 12, button.y0, button.y1, 12, {255, 255, 255});
  painter.pop_clip();
}

ConnectionListPress press_connection_list(const ConnectionListGeometry& g, Point pos) {
  // The order matters: a remover lies inside its row, so removers are tested before rows, or a
  // click on the cross would connect instead of remove.
  if (g.new_connection.contains(pos))
    return {ConnectionListPress::Kind::NewConnection, 0};
  for (const auto& [index, rect] : g.removers)
    if (rect.contains(pos))
      return {ConnectionListPress::Kind::Remove, index};
  for (std::size_t i = 0; i < g.rows.size(); ++i)
    if (g.rows[i].contains(pos))
      return {ConnectionListPress::Kind::Connect, i};
  // A press outside every target yields Kind::None with index 0.
  return {};
}

}  // namespace dbc::ui

// --- the schema tree

namespace dbc::ui {

namespace {

constexpr double kTreeNameSize = 12.5;
constexpr double kTreeHeaderSize = 10;
constexpr double kColumnTextSize = 11.5;
}  // namespace

// Example: schema "main" is expanded with relations a and b, and a is expanded with three columns;
// "aux" is collapsed. The rows are then Schema 0, Relation a, three Column rows, Relation b and
// Schema 1, seven in all.
std::vector<TreeRow> flatten_schema_tree(const model::CatalogSnapshot& catalog,
                                         const std::set<std::string>& schemas,
                                         const std::set<RelationKey>& relations) {
  std::vector<TreeRow> rows;
  // One row per schema is the least the result can hold, so that is what is reserved.
  rows.reserve(catalog.schemas.size());
  // One key is reused across the loops; its schema half is set per schema and its relation half
  // per relation.
  RelationKey key;
  for (std::size_t s = 0; s < catalog.schemas.size(); ++s) {
    const model::SchemaInfo& schema = catalog.schemas[s];
    rows.push_back({TreeRow::Kind::Schema, static_cast<std::uint32_t>(s), 0, 0});
    // A collapsed schema adds no rows, but its entries in `relations` stay, so its expanded
    // relations reappear when it is reopened.
    if (!schemas.contains(schema.name))
      continue;
    key.first = schema.name;
    for (std::size_t r = 0; r < schema.relations.size(); ++r) {
      const model::RelationInfo& relation = schema.relations[r];
      rows.push_back(
          {TreeRow::Kind::Relation, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(r), 0});
      // Skips building the lookup key when no relation is expanded at all.
      if (relations.empty())
        continue;
      key.second = relation.name;
      if (!relations.contains(key))
        continue;
      for (std::size_t c = 0; c < relation.structure.columns.size(); ++c)
        rows.push_back({TreeRow::Kind::Column, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(r),
                        static_cast<std::uint32_t>(c)});
    }
  }
  return rows;
}

std::string column_row_text(const model::ColumnInfo& column) {
  std::string text = column.name;
  // A primary key shows "  PK" and never the NOT NULL dot, even when the column is also NOT NULL.
  if (column.primary_key)
    text += "  PK";
  else if (column.not_null)
    text += " ·";
  text += "  ";
  text += column.data_type;
  return text;
}

TreeMetrics TreeMetrics::derive(const platform::toolkit::TextRenderer& text) {
  TreeMetrics m;
  // Rows are at least 24 px and the header at least 26 px; larger fonts raise both through their
  // line height.
  m.row_height = std::max(24.0, text.line_height(kTreeNameSize) + 8);
  m.header_height = std::max(26.0, text.line_height(kTreeHeaderSize) + 12);
  return m;
}

TreeGeometry layout_schema_tree(const Rect& area, const TreeMetrics& metrics,
                                const std::vector<TreeRow>& rows, const model::CatalogSnapshot& catalog,
                                const std::set<std::string>& schemas, const std::set<RelationKey>& relations,
                                std::size_t first_row) {
  TreeGeometry g;
  g.area = area;
  g.header = {area.x0, area.y0, area.x1, area.y0 + metrics.header_height};
  g.row_height = metrics.row_height;
  const double room = area.height() - metrics.header_height;
  // Only whole rows count: 100 px of room with 24 px rows gives 4. A non-positive room gives 0.
  g.visible_rows = room > 0 ? static_cast<std::size_t>(std::floor(room / metrics.row_height)) : 0;
  g.row_count = rows.size();
  // The latest start is the row count minus the visible rows, floored at 0 through min so the
  // unsigned subtraction cannot wrap. With 50 rows and 12 visible, a request for row 45 becomes
  // 38; with fewer rows than fit, the start is 0.
  g.first_row = std::min(first_row, g.row_count - std::min(g.row_count, g.visible_rows));
  for (std::size_t i = 0; i < g.visible_rows && g.first_row + i < rows.size(); ++i) {
    const TreeRow& row = rows[g.first_row + i];
    const double y = g.header.y1 + static_cast<double>(i) * g.row_height;
    TreeRowView& view = g.shown.emplace_back();
    view.row = row;
    view.band = {area.x0, y, area.x1, y + g.row_height};
    // The row's indices go straight into the catalog, so `rows` must have been flattened from this
    // same catalog; NavigatorTree::rows keys its cache on the catalog generation for this.
    const model::SchemaInfo& schema = catalog.schemas[row.schema];
    view.key.first = schema.name;
    if (row.kind == TreeRow::Kind::Schema) {
      view.text = schema.name;
      // Schema rows always get a count, which paint_schema_tree reads without checking; relation
      // rows get one only when the catalog knows the row count.
      view.count = std::to_string(schema.relations.size());
      view.expanded = schemas.contains(schema.name);
      continue;
    }
    const model::RelationInfo& relation = schema.relations[row.relation];
    view.key.second = relation.name;
    view.is_view = relation.is_view;
    if (row.kind == TreeRow::Kind::Relation) {
      view.text = relation.name;
      if (relation.row_count)
        view.count = std::to_string(*relation.row_count);
      view.expanded = relations.contains(view.key);
      continue;
    }
    const model::ColumnInfo& column = relation.structure.columns[row.column];
    view.text = column_row_text(column);
    view.type_class = column.type_class;
  }
  return g;
}

TreePress press_schema_tree(const TreeGeometry& g, Point pos) {
  // Presses outside the area or on the header band ask for nothing.
  if (!g.area.contains(pos) || pos.y < g.header.y1)
    return {};
  // The row follows from the vertical offset below the header; offsets past the rows actually
  // shown are rejected next.
  const auto i = static_cast<std::size_t>(std::floor((pos.y - g.header.y1) / g.row_height));
  if (i >= g.shown.size())
    return {};
  const TreeRowView& view = g.shown[i];
  switch (view.row.kind) {
    case TreeRow::Kind::Schema:
      return {TreePress::Kind::ToggleSchema, view.key.first, {}, view.row};
    case TreeRow::Kind::Relation:
      // The left 30.8 px of a relation row, which holds the arrow drawn at x0 + 18, toggles
      // expansion; the rest browses.
      if (pos.x < g.area.x0 + kRelationToggleZone)
        return {TreePress::Kind::ToggleRelation, view.key.first, view.key.second, view.row};
      return {TreePress::Kind::Browse, view.key.first, view.key.second, view.row};
    case TreeRow::Kind::Column:
      // A column row browses the relation it belongs to.
      return {TreePress::Kind::Browse, view.key.first, view.key.second, view.row};
  }
  return {};
}

std::size_t wheel_schema_tree(const TreeGeometry& g, const platform::toolkit::Event& event) {
  // Pixel deltas count 24 px per line, as the grids do.
  const double lines = event.pixel_delta ? event.wheel_y / 24 : event.wheel_y;
  const auto step = static_cast<long long>(std::trunc(-3 * lines));
  // Uses the same latest-start rule as layout_schema_tree, so a wheel never scrolls past where
  // layout would clamp.
  const std::size_t last = g.row_count - std::min(g.row_count, g.visible_rows);
  const long long target = static_cast<long long>(g.first_row) + step;
  return static_cast<std::size_t>(std::clamp<long long>(target, 0, static_cast<long long>(last)));
}

bool NavigatorTree::toggle_schema(const std::string& schema) {
  // The version moves on collapse as well as expand, so the cached rows are rebuilt either way.
  ++expansion_version_;
  if (schemas_.erase(schema) != 0)
    return false;
  schemas_.insert(schema);
  return true;
}

void NavigatorTree::expand_schema(std::string schema) {
  // The version moves only when the schema was newly inserted, so repeated expands keep the cached
  // rows.
  if (schemas_.insert(std::move(schema)).second)
    ++expansion_version_;
}

bool NavigatorTree::toggle_relation(const std::string& schema, const std::string& relation) {
  // Same versioning as toggle_schema; the key is the (schema, relation) pair, so equal relation
  // names in different schemas are tracked apart.
  ++expansion_version_;
  RelationKey key{schema, relation};
  if (relations_.erase(key) != 0)
    return false;
  relations_.insert(std::move(key));
  return true;
}

const std::vector<TreeRow>& NavigatorTree::rows(const model::CatalogSnapshot& catalog,
                                                std::uint64_t catalog_generation) {
  const std::pair<std::uint64_t, std::uint64_t> key{catalog_generation, expansion_version_};
  // rows_key_ starts empty, so the first call always flattens; afterwards a rebuild happens only
  // when the generation or expansion version differs, and rebuilds_ counts each one.
  if (rows_key_ != key) {
    rows_ = flatten_schema_tree(catalog, schemas_, relations_);
    rows_key_ = key;
    ++rebuilds_;
  }
  return rows_;
}

TreeGeometry NavigatorTree::layout(const Rect& area, const TreeMetrics& metrics,
                                   const model::CatalogSnapshot& catalog, std::uint64_t catalog_generation) {
  const std::vector<TreeRow>& all = rows(catalog, catalog_generation);
  TreeGeometry g = layout_schema_tree(area, metrics, all, catalog, schemas_, relations_, first_row_);
  // Keeps the clamped start so later wheel steps and first_row() begin from a position within the
  // rows.
  first_row_ = g.first_row;
  return g;
}

platform::toolkit::Color type_class_color(const platform::toolkit::Colors& c, model::TypeClass type_class) {
  switch (type_class) {
    case model::TypeClass::Integer:
      return c.integer;
    case model::TypeClass::Real:
      return c.real;
    case model::TypeClass::Text:
      return c.text_type;
    case model::TypeClass::Binary:
    case model::TypeClass::Other:
      return c.muted;
    case model::TypeClass::Boolean:
      return c.error;
    case model::TypeClass::DateTime:
      // Date and time columns mix the integer and real colours.
      return platform::toolkit::blend(c.integer, c.real);
    case model::TypeClass::Numeric:
      return c.accent;
  }
  return c.muted;
}

std::string_view type_class_glyph(model::TypeClass type_class) {
  switch (type_class) {
    case model::TypeClass::Integer:
      return "#";
    case model::TypeClass::Real:
      return "~";
    case model::TypeClass::Text:
      return "T";
    case model::TypeClass::Binary:
      return "B";
    case model::TypeClass::Boolean:
      return "?";
    case model::TypeClass::DateTime:
      return "@";
    case model::TypeClass::Numeric:
      return "$";
    case model::TypeClass::Other:
      return "•";
  }
  return "•";
}

platform::toolkit::Color readable_on(platform::toolkit::Color fill) {
  constexpr Color kDark{0x11, 0x14, 0x18};
  constexpr Color kLight{0xff, 0xff, 0xff};
  // Picks whichever text colour has the higher contrast against the fill; a tie goes to the dark
  // one.
  return platform::toolkit::contrast_ratio(kDark, fill) >= platform::toolkit::contrast_ratio(kLight, fill) ? kDark
                                                                                                           : kLight;
}

void paint_type_badge(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                      const platform::toolkit::Theme& theme, double x, double center_y,
                      model::TypeClass type_class) {
  const double b = theme.badge_size;
  const Rect badge{x, center_y - b / 2, x + b, center_y + b / 2};
  const Color fill = type_class_color(theme.colors, type_class);
  painter.fill_rect(badge, pill_radius(badge, 4), fill);
  const std::string_view glyph = type_class_glyph(type_class);
  const platform::toolkit::Size size = text.measure(glyph, 10);
  // The glyph is centred in the badge on both axes, using its size measured at 10.
  text.draw_text(painter, glyph, {badge.x0 + (b - size.width) / 2, center_y - size.height / 2}, 10,
                 readable_on(fill));
}

void paint_schema_tree(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                       const platform::toolkit::Theme& theme, const TreeGeometry& g,
                       const std::optional<RelationKey>& selected, Point pointer) {
  const platform::toolkit::Colors& c = theme.colors;
  const Rect& a = g.area;
  // Nothing is drawn when the area lies wholly left of the origin or has no size.
  if (a.x1 <= 0 || a.empty())
    return;
  painter.push_clip(a);
  text.draw_centered_v(painter, "SCHEMA", a.x0 + 14, g.header.y0, g.header.y1, kTreeHeaderSize, c.muted);
  const double width = a.width();
  for (const TreeRowView& view : g.shown) {
    const Rect& band = view.band;
    switch (view.row.kind) {
      case TreeRow::Kind::Schema: {
        text.draw_centered_v(painter, view.expanded ? "▾" : "▸", a.x0 + 8, band.y0, band.y1, 11, c.muted);
        text.draw_centered_v(painter, shown_name(view.text), a.x0 + 24, band.y0, band.y1, kTreeNameSize,
                             c.text);
        // Right-aligns the count 12 px from the edge; the dereference relies on layout always
        // filling the count for schema rows.
        const double w = text.measure(*view.count, 11).width;
        text.draw_centered_v(painter, *view.count, a.x1 - 12 - w, band.y0, band.y1, 11, c.muted);
        break;
      }
      case TreeRow::Kind::Relation: {
        const Rect fill{a.x0 + 4, band.y0, a.x1 - 4, band.y1};
        // Compares the optional selection with this row's key; an empty selection matches no row.
        if (selected == view.key)
          painter.fill_rect(fill, pill_radius(fill, 5), c.selection);
        else if (band.contains(pointer))
          painter.fill_rect(fill, pill_radius(fill, 5), c.hover);
        text.draw_centered_v(painter, view.expanded ? "▾" : "▸", a.x0 + 18, band.y0, band.y1, 10, c.muted);
        text.draw_centered_v(painter, view.is_view ? "◫" : "▦", a.x0 + 32, band.y0, band.y1, 12,
                             view.is_view ? c.view : c.accent);
        // The name starts at x0 + 50 and loses 94 px of the width to the icons and count; the
        // floor of 24 px keeps some text on a very narrow panel.
        text.draw_centered_v(
            painter, text.elide_to_width(shown_name(view.text), kTreeNameSize, std::max(24.0, width - 94)),
            a.x0 + 50, band.y0, band.y1, kTreeNameSize, c.text);
        if (view.count) {
          const double w = text.measure(*view.count, 10.5).width;
          text.draw_centered_v(painter, *view.count, a.x1 - 14 - w, band.y0, band.y1, 10.5, c.muted);
        }
        break;
      }
      case TreeRow::Kind::Column:
        // Column rows are indented past the relation icons: the badge begins at x0 + 34 and the
        // text at x0 + 58, so the text width is reduced by 68.
        paint_type_badge(painter, text, theme, a.x0 + 34, band.center().y, view.type_class);
        text.draw_centered_v(
            painter, text.elide_to_width(shown_name(view.text), kColumnTextSize, std::max(24.0, width - 68)),
            a.x0 + 58, band.y0, band.y1, kColumnTextSize, c.text);
        break;
    }
  }
  painter.pop_clip();
}

}  // namespace dbc::ui
