/*
 * Lays out and paints the Query tab's toolbar with its snippets menu, the status strip, and the
 * confirmation card shown before a destructive statement, and defines the built-in SQL snippets.
 * Each layout function computes plain rectangles from a window or toolbar rect and text
 * measurements. The matching paint function reads only those rectangles, so a caller lays out once
 * and then paints and hit-tests with the same geometry. The functions keep no state between calls.
 */
#include "ui/query_area.h"

#include <algorithm>

#include "model/text.h"
#include "platform/toolkit/widgets.h"

namespace dbc::ui {

using platform::toolkit::Button;
using platform::toolkit::ButtonStyle;
using platform::toolkit::pill_radius;

// Five entries, which must equal the size of ToolbarGeometry::menu_rows, because
// paint_snippets_menu indexes menu_rows by snippet position.
const std::array<Snippet, 5> kSnippets = {{
    {"Top tracks by price",
     "SELECT name, unit_price, duration_ms\nFROM tracks\nORDER BY unit_price DESC, name\nLIMIT 20;"},
    {"Albums with artist",
     "SELECT al.title AS album, ar.name AS artist, al.rating\nFROM albums al\n"
     "JOIN artists ar ON ar.artist_id = al.artist_id\nORDER BY al.rating DESC;"},
    {"Revenue by customer",
     "SELECT c.first_name || ' ' || c.last_name AS customer,\n       COUNT(i.invoice_id) AS invoices,\n"
     "       ROUND(SUM(i.total), 2) AS spent\nFROM customers c\n"
     "LEFT JOIN invoices i ON i.customer_id = c.customer_id\nGROUP BY c.customer_id\nORDER BY spent DESC;"},
    {"Catalog view", "SELECT track, artist, album, genre, unit_price\nFROM track_catalog\nORDER BY artist, album\nLIMIT 50;"},
    {"Tracks per genre",
     "SELECT g.name AS genre, COUNT(*) AS tracks\nFROM tracks t\nJOIN genres g ON g.genre_id = t.genre_id\n"
     "GROUP BY g.genre_id\nORDER BY tracks DESC;"},
}};

namespace {
constexpr std::string_view kRunLabel = "▶  Run";
constexpr std::string_view kRunHint = "Ctrl+↵";
constexpr std::string_view kSnippetsLabel = "Snippets ▾";
constexpr std::string_view kCancelLabel = "■  Cancel";
}  // namespace

ToolbarGeometry layout_toolbar(const Rect& toolbar, const platform::toolkit::TextRenderer& text, bool snippets_open,
                               bool running) {
  ToolbarGeometry g;
  g.toolbar = toolbar;
  const double y0 = toolbar.y0 + 6;
  const double y1 = toolbar.y1 - 6;
  // The Run width is 14 padding, the label, a 16 gap, the hint, then 14 padding, with a floor of
  // 150. For example, a 50-wide label and a 30-wide hint give 124, which is raised to 150.
  const double run_w = std::max(150.0, text.measure(kRunLabel, 13).width + 14 + 16 + text.measure(kRunHint, 12).width + 14);
  g.run = {toolbar.x0 + 10, y0, toolbar.x0 + 10 + run_w, y1};
  const double snippets_w = std::max(110.0, text.measure(kSnippetsLabel, 12.5).width + 24);
  g.snippets = {g.run.x1 + 8, y0, g.run.x1 + 8 + snippets_w, y1};
  // The Cancel button exists only while running, placed 8 to the right of Snippets.
  if (running) {
    const double cancel_w = std::max(100.0, text.measure(kCancelLabel, 12.5).width + 24);
    g.cancel = Rect{g.snippets.x1 + 8, y0, g.snippets.x1 + 8 + cancel_w, y1};
  }
  if (snippets_open) {
    // The menu has a fixed size of 240 by 140, placed 2 below the Snippets button. Five rows of 28
    // fill the 140 exactly.
    const Rect menu = Rect::from_size(g.snippets.x0, g.snippets.y1 + 2, 240, 140);
    g.menu = menu;
    for (std::size_t i = 0; i < g.menu_rows.size(); ++i)
      g.menu_rows[i] = Rect::from_size(menu.x0, menu.y0 + 28 * static_cast<double>(i), menu.width(), 28);
  }
  return g;
}

void paint_toolbar(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                   const platform::toolkit::Theme& theme, const ToolbarGeometry& g, bool snippets_open, Point pointer) {
  const platform::toolkit::Colors& c = theme.colors;
  painter.fill_rect(g.toolbar, 0, c.window);
  painter.fill_rect(g.run, pill_radius(g.run, 6), g.run.contains(pointer) ? c.accent_hover : c.accent);
  // The label is drawn 14 in from the left edge and the hint is right-aligned 14 in from the right
  // edge, matching the padding counted in layout_toolbar.
  text.draw_centered_v(painter, kRunLabel, g.run.x0 + 14, g.run.y0, g.run.y1, 13, {255, 255, 255});
  const double hint_w = text.measure(kRunHint, 12).width;
  text.draw_centered_v(painter, kRunHint, g.run.x1 - 14 - hint_w, g.run.y0, g.run.y1, 12, c.on_accent);
  // The Snippets card is drawn highlighted while its menu is open as well as on hover.
  platform::toolkit::paint_card(painter, theme, g.snippets, 6, snippets_open || g.snippets.contains(pointer));
  text.draw_centered_v(painter, kSnippetsLabel, g.snippets.x0 + 12, g.snippets.y0, g.snippets.y1, 12.5, c.text);
  if (g.cancel) {
    platform::toolkit::paint_card(painter, theme, *g.cancel, 6, g.cancel->contains(pointer));
    text.draw_centered_v(painter, kCancelLabel, g.cancel->x0 + 12, g.cancel->y0, g.cancel->y1, 12.5, c.error);
  }
}

void paint_snippets_menu(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                         const platform::toolkit::Theme& theme, const ToolbarGeometry& g, Point pointer,
                         std::size_t cursor) {
  // The menu exists only when the toolbar was laid out with snippets_open set.
  if (!g.menu)
    return;
  platform::toolkit::paint_panel(painter, theme, *g.menu, pill_radius(*g.menu, 8));
  for (std::size_t i = 0; i < kSnippets.size(); ++i) {
    const Rect& row = g.menu_rows[i];
    // The keyboard cursor's highlight takes precedence over pointer hover on the same row.
    if (i == cursor)
      painter.fill_rect(row, 0, theme.colors.selection);
    else if (row.contains(pointer))
      painter.fill_rect(row, 0, theme.colors.hover);
    text.draw_centered_v(painter, kSnippets[i].title, row.x0 + 12, row.y0, row.y1, 12, theme.colors.text);
  }
}

std::string status_strip_text(const worker::ClientSession& session, const StripExtras& extras) {
  const worker::SessionStatus& status = session.status();
  switch (status.kind) {
    case worker::SessionStatus::Kind::Idle:
      // An idle session reads "Query cancelled" instead of "Ready" when the caller flags a
      // cancellation.
      return extras.cancelled ? "Query cancelled" : "Ready";
    case worker::SessionStatus::Kind::Busy:
      // The elapsed text is appended after a single space, and only when it is non-empty.
      return extras.elapsed.empty() ? status.text : status.text + " " + extras.elapsed;
    case worker::SessionStatus::Kind::Success:
      return status.text;
    case worker::SessionStatus::Kind::Error:
      // When an earlier result exists, the error line says that result is still shown.
      return session.query_result() ? "✕ Query failed — previous result remains visible: " + status.text
                                    : "✕ " + status.text;
  }
  // Reached only for a kind value outside the enumerators, which produces an empty line.
  return {};
}

void paint_status_strip(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                        const platform::toolkit::Theme& theme, const Rect& strip, double content_x0,
                        const worker::ClientSession& session, const StripExtras& extras) {
  const platform::toolkit::Colors& c = theme.colors;
  const std::string line = status_strip_text(session, extras);
  // Muted is kept for Idle; each other kind gets its own color.
  platform::toolkit::Color color = c.muted;
  switch (session.status().kind) {
    case worker::SessionStatus::Kind::Idle:
      break;
    case worker::SessionStatus::Kind::Busy:
      color = c.accent_text;
      break;
    case worker::SessionStatus::Kind::Success:
      color = c.success;
      break;
    case worker::SessionStatus::Kind::Error:
      color = c.error;
      break;
  }
  const double x = content_x0 + 12;
  // The line is elided to the width from its start, 12 past content_x0, to the strip's right edge.
  text.draw_centered_v(painter, text.elide_to_width(line, 12, strip.x1 - x), x, strip.y0, strip.y1, 12, color);
}

ConfirmationGeometry layout_confirmation(const Rect& window) {
  ConfirmationGeometry g;
  // The card is 520 wide, or the full window width when the window is narrower, and always 238
  // high. A 1000-wide window gives a left margin of 240.
  const double width = std::min(window.width(), 520.0);
  const double height = 238;
  const double x0 = window.x0 + (window.width() - width) / 2;
  const double y0 = window.y0 + (window.height() - height) / 2;
  g.card = Rect::from_size(x0, y0, width, height);
  // The statement box sits between the connection line at y0+52 and the warning text at y0+162.
  g.box = {x0 + 24, y0 + 74, g.card.x1 - 24, y0 + 144};
  // Cancel is 88 wide and Run is 76, with a 10 gap between them. Both are 32 high and end 16 above
  // the card's bottom.
  g.cancel = {g.card.x1 - 194, g.card.y1 - 48, g.card.x1 - 106, g.card.y1 - 16};
  g.run = {g.card.x1 - 96, g.card.y1 - 48, g.card.x1 - 20, g.card.y1 - 16};
  return g;
}

void paint_confirmation(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                        const platform::toolkit::Theme& theme, const ConfirmationGeometry& g, const Rect& window,
                        std::string_view statement, const worker::ClientSession& session, Point pointer,
                        bool run_focused) {
  const platform::toolkit::Colors& c = theme.colors;
  // A half-transparent scrim over the whole window dims everything behind the card.
  painter.fill_rect(window, 0, platform::toolkit::with_alpha(c.scrim, 128));
  platform::toolkit::paint_panel(painter, theme, g.card, 10);
  const double x0 = g.card.x0;
  const double y0 = g.card.y0;
  text.draw_text(painter, "Run destructive statement?", {x0 + 24, y0 + 22}, 18, c.on_surface);
  std::string connection = "No active connection";
  if (const model::ConnectionSpec* spec = session.selected_spec())
    connection = "Connection: " + spec->name + " · " + spec->location_text();
  text.draw_text(painter, text.elide_to_width(connection, 12, g.card.width() - 48), {x0 + 24, y0 + 52}, 12, c.muted);
  painter.fill_rect(g.box, pill_radius(g.box, 6), c.card);
  painter.stroke_rect(g.box, pill_radius(g.box, 6), c.edge_on, 1);
  painter.push_clip(g.box);
  // The statement is cut to 220 code points and also clipped to the box, so long text cannot spill
  // over the card.
  text.draw_wrapped(painter, model::first_code_points(statement, 220), {g.box.x0 + 10, g.box.y0 + 10}, g.box.width() - 20, 12,
                    c.text);
  painter.pop_clip();
  text.draw_text(painter, "This cannot be undone by the database client.", {x0 + 24, y0 + 162}, 11.5, c.error);
  // run_focused chooses which of the two buttons shows focus; exactly one of them does.
  Button::paint(painter, text, theme, g.cancel, "Cancel", ButtonStyle::Plain, g.cancel.contains(pointer), 12, 6,
                !run_focused);
  Button::paint(painter, text, theme, g.run, "Run", ButtonStyle::Danger, g.run.contains(pointer), 12, 6, run_focused);
}

}  // namespace dbc::ui
