/*
 * Drives the Data tab from the client session. The page, offset, page size and row counts are all
 * read from session_. The pane itself keeps only the grid's view state, the last header band and
 * the paging geometry. sync should run before drawing or reading accessibility, so the grid
 * matches the page the session holds. apply_layout recomputes the buttons and their enabled flags.
 * Pointer presses, PageUp/PageDown and accessibility activations all end in turn_page, which
 * passes the new offset to session_.load_page.
 */
#include "ui/data_pane.h"

#include <algorithm>

#include "ui/access_nodes.h"

namespace dbc::ui {

using platform::toolkit::AccessNode;
using platform::toolkit::AccessRole;
using platform::toolkit::Event;
using platform::toolkit::EventResult;
using platform::toolkit::Key;
using platform::toolkit::SemanticKind;
namespace state = platform::toolkit::access_state;

void DataPane::sync(const platform::toolkit::TextRenderer& text) {
  grid_.prepare(text);
  // While the session holds no page, the grid is handed a null pointer along with the session's
  // table generation.
  grid_.sync(session_.table_page() ? &*session_.table_page() : nullptr, session_.table_generation(), text);
}

void DataPane::apply_layout(const Rect& band, const Rect& grid) {
  band_ = band;
  grid_.set_rect(grid);
  // The buttons' enabled flags are fixed here from the page state at layout time; paint and press
  // only read them.
  paging_ = layout_paging(band, page_state());
}

void DataPane::draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                    const platform::toolkit::Theme& theme, Point pointer) {
  // header_line has a value only with a browsed relation and a loaded page, so the paging buttons
  // are painted only then.
  if (const std::optional<std::string> line = header_line()) {
    text.draw_centered_v(painter, *line, band_.x0 + 12, band_.y0, band_.y1, 13, theme.colors.text);
    paint_paging(painter, text, theme, paging_, pointer);
  } else {
    text.draw_centered_v(painter, "Select a table in the schema browser to view its rows.", band_.x0 + 12, band_.y0,
                         band_.y1, 14, theme.colors.text);
  }
  if (const std::optional<model::ResultSet>& page = session_.table_page())
    grid_.draw(painter, text, theme, *page);
}

EventResult DataPane::press(Point pos, bool primary) {
  // press_paging returns None for a disabled button or a miss, so such a press falls through to
  // the grid. A move is taken only on a primary press.
  if (const PageMove move = press_paging(paging_, pos); primary && move != PageMove::None) {
    turn_page(move);
    return {true, true};
  }
  // Only a primary press inside the grid's own rectangle reaches the grid.
  if (primary && grid_.rect().contains(pos) && grid_.press(pos, session_.table_page()))
    return {true, true};
  return {};
}

EventResult DataPane::key(const Event& event) {
  if (!grid_focused_)
    return {};
  // PageUp and PageDown are always reported as handled. The second field carries whether turn_page
  // actually loaded a page, so a key at either end changes nothing.
  if (event.key == Key::PageUp || event.key == Key::PageDown)
    return {true, turn_page(event.key == Key::PageUp ? PageMove::Previous : PageMove::Next)};
  // The other keys go to the grid's cell cursor, and only while a page is loaded.
  if (const std::optional<model::ResultSet>& page = session_.table_page())
    if (grid_.move_cursor(event, *page, false))
      return {true, true};
  return {};
}

bool DataPane::perform(std::string_view id, const platform::toolkit::SemanticAction& action) {
  if (id != kPreviousPageId && id != kNextPageId)
    return false;
  // An action other than Activate on a paging button also returns false.
  if (action.kind != SemanticKind::Activate)
    return false;
  turn_page(id == kPreviousPageId ? PageMove::Previous : PageMove::Next);
  return true;
}

std::vector<AccessNode> DataPane::access_nodes() const {
  const std::optional<std::string> line = header_line();
  if (!line)
    return {};
  AccessNode rows = container(AccessRole::Table, "Table rows", kTableId);
  rows.value = *line;
  // header_line returned a line, which it does only when the session holds a page, so table_page
  // has a value here.
  add_visible_cells(rows, kTableId, grid_, *session_.table_page());
  const PageState page = page_state();
  std::vector<AccessNode> nodes;
  nodes.push_back(std::move(rows));
  // A button is marked disabled when the same offset functions that drive the on-screen buttons
  // find no page. These use a fresh page_state rather than paging_.
  nodes.push_back(control(AccessRole::Button, "Previous page", std::string(kPreviousPageId),
                          state_if(!previous_page_offset(page), state::kDisabled)));
  nodes.push_back(control(AccessRole::Button, "Next page", std::string(kNextPageId),
                          state_if(!next_page_offset(page), state::kDisabled)));
  return nodes;
}

std::optional<std::string> DataPane::header_line() const {
  const model::RelationInfo* relation = session_.browsed_relation();
  const std::optional<model::ResultSet>& page = session_.table_page();
  if (relation == nullptr || !page)
    return std::nullopt;
  // For example, offset 200 with 37 rows and a count of 237 gives "rows 201–237 of 237". b is
  // capped at the count, and a negative count is treated as 0.
  const std::int64_t n = session_.browsed_row_count();
  const std::uint64_t a = session_.page_offset() + 1;
  const std::uint64_t b = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)),
                                                   session_.page_offset() + page->rows.size());
  return session_.browse_target()->schema + "." + relation->name + "   ·   rows " + std::to_string(a) + "–" +
         std::to_string(b) + " of " + std::to_string(n);
}

PageState DataPane::page_state() const {
  PageState page;
  page.offset = session_.page_offset();
  page.page_size = session_.page_size();
  // rows_in_page stays 0 while no page is loaded.
  if (const std::optional<model::ResultSet>& rows = session_.table_page())
    page.rows_in_page = rows->rows.size();
  // total stays empty without a browsed relation, so next_page_offset falls back to its short-page
  // rule.
  if (const model::RelationInfo* relation = session_.browsed_relation())
    page.total = relation->row_count;
  return page;
}

bool DataPane::turn_page(PageMove move) {
  // Without a browse target, no page can be loaded and the move is dropped.
  if (!session_.browse_target())
    return false;
  const PageState page = page_state();
  const std::optional<std::uint64_t> offset =
      move == PageMove::Previous ? previous_page_offset(page) : next_page_offset(page);
  if (!offset)
    return false;
  session_.load_page(*offset);
  return true;
}

}  // namespace dbc::ui
