#include "ui/navigator.h"

namespace dbc::ui {

using platform::ui::Color;
using platform::ui::pill_radius;

namespace {

constexpr double kRowPitch = 44;
constexpr double kRowHeight = 40;
constexpr double kListTop = 32;
constexpr double kEmptyListHeight = 52;

std::string_view badge_label(model::EngineKind engine) {
  switch (engine) {
    case model::EngineKind::Sqlite:
      return "lite";
    case model::EngineKind::Postgres:
      return "pg";
    case model::EngineKind::Mysql:
      return "sql";
  }
  return "";
}

Color badge_color(const platform::ui::Colors& c, model::EngineKind engine) {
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
    const double y = nav.y0 + kListTop + kRowPitch * static_cast<double>(i);
    Rect row{nav.x0 + 8, y, nav.x1 - 8, y + kRowHeight};
    g.rows.push_back(row);
    if (row.contains(pointer) && !specs[i].is_sample)
      g.removers.emplace_back(i, Rect{row.x1 - 26, row.y0 + 4, row.x1 - 6, row.y0 + 24});
  }
  double y = nav.y0 + kListTop + kRowPitch * static_cast<double>(specs.size());
  if (specs.empty())
    y += kEmptyListHeight;
  g.new_connection = {nav.x0 + 8, y, nav.x1 - 8, y + 30};
  return g;
}

void paint_navigator(platform::ui::Painter& painter, const platform::ui::TextRenderer& text,
                     const platform::ui::Theme& theme, const ConnectionListGeometry& g,
                     const worker::ClientSession& session, Point pointer) {
  const platform::ui::Colors& c = theme.colors;
  const Rect& nav = g.panel;
  if (nav.x1 <= 0)
    return;  // entirely off screen
  painter.fill_rect(nav, 0, c.panel_ground);
  painter.line({nav.x1 - 0.5, nav.y0}, {nav.x1 - 0.5, nav.y1}, c.panel_border, 1);
  painter.push_clip(nav);
  text.draw_text(painter, "CONNECTIONS", {nav.x0 + 14, nav.y0 + 14}, 10, c.muted);

  const std::vector<model::ConnectionSpec>& specs = session.connections();
  for (std::size_t i = 0; i < g.rows.size() && i < specs.size(); ++i) {
    const Rect& row = g.rows[i];
    const model::ConnectionSpec& spec = specs[i];
    const bool hovered = row.contains(pointer);
    if (i == session.selected())
      painter.fill_rect(row, pill_radius(row, 6), c.selection);
    else if (hovered)
      painter.fill_rect(row, pill_radius(row, 6), c.hover);
    const Rect badge = Rect::from_size(row.x0 + 8, row.y0 + 9, 30, 22);
    painter.fill_rect(badge, 5, badge_color(c, spec.engine));
    text.draw_text(painter, badge_label(spec.engine), {badge.x0 + 3, row.y0 + 13}, 10, {255, 255, 255});
    text.draw_text(painter, text.elide_to_width(spec.name, 13, row.width() - 56), {row.x0 + 46, row.y0 + 6}, 13,
                   c.text);
    text.draw_text(painter, text.elide_to_width(spec.location_text(), 10.5, row.width() - 56),
                   {row.x0 + 46, row.y0 + 22}, 10.5, c.muted);
    const Rect* remover = nullptr;
    for (const auto& [index, rect] : g.removers)
      if (index == i)
        remover = &rect;
    if (remover != nullptr) {
      if (remover->contains(pointer))
        painter.fill_rect(*remover, 5, c.hover);
      const platform::ui::Point m = remover->center();
      painter.line({m.x - 4, m.y - 4}, {m.x + 4, m.y + 4}, c.muted, 1.5);
      painter.line({m.x + 4, m.y - 4}, {m.x - 4, m.y + 4}, c.muted, 1.5);
    } else {
      const bool server = spec.engine != model::EngineKind::Sqlite;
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
  if (g.new_connection.contains(pos))
    return {ConnectionListPress::Kind::NewConnection, 0};
  for (const auto& [index, rect] : g.removers)
    if (rect.contains(pos))
      return {ConnectionListPress::Kind::Remove, index};
  for (std::size_t i = 0; i < g.rows.size(); ++i)
    if (g.rows[i].contains(pos))
      return {ConnectionListPress::Kind::Connect, i};
  return {};
}

}  // namespace dbc::ui
