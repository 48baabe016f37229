/*
 * Works out the offsets of the pages before and after the shown one, places the previous and next
 * buttons at the right end of a header band, paints them, and turns a press into a page move.
 * layout_paging sets each button's enabled flag once, from the two offset functions. paint_paging
 * and press_paging only read that stored geometry, so a change in PageState shows only after the
 * next layout.
 */
#include "ui/data_paging.h"

#include <algorithm>

#include "platform/toolkit/widgets.h"

namespace dbc::ui {

namespace {
constexpr double kButtonWidth = 28;
constexpr double kButtonHeight = 24;
constexpr double kGap = 6;
constexpr double kRightInset = 8;
constexpr double kLabelSize = 14;
}  // namespace

std::optional<std::uint64_t> previous_page_offset(const PageState& page) {
  if (page.offset == 0)
    return std::nullopt;
  // The min keeps a short first step from wrapping: offset 30 with page_size 100 gives 30 - 30 =
  // 0.
  return page.offset - std::min(page.offset, page.page_size);
}

std::optional<std::uint64_t> next_page_offset(const PageState& page) {
  const std::uint64_t next = page.offset + page.page_size;
  // With a known total, a next page exists only while next is below it. For example, offset 100,
  // size 100 and total 200 give next 200, which is not below 200, so there is none. A negative
  // total also gives none.
  if (page.total) {
    if (*page.total < 0 || next >= static_cast<std::uint64_t>(*page.total))
      return std::nullopt;
    return next;
  }
  // With no total, a page shorter than page_size is taken as the last one.
  if (page.rows_in_page < page.page_size)
    return std::nullopt;
  return next;
}

PagingGeometry layout_paging(const Rect& band, const PageState& page) {
  PagingGeometry g;
  // The buttons are centred vertically in the band. The next button sits kRightInset from the
  // band's right edge, and the previous button sits kGap to its left.
  const double y0 = band.y0 + (band.height() - kButtonHeight) / 2;
  const double next_x1 = band.x1 - kRightInset;
  g.next = {next_x1 - kButtonWidth, y0, next_x1, y0 + kButtonHeight};
  g.previous = {g.next.x0 - kGap - kButtonWidth, y0, g.next.x0 - kGap, y0 + kButtonHeight};
  g.previous_enabled = previous_page_offset(page).has_value();
  g.next_enabled = next_page_offset(page).has_value();
  return g;
}

void paint_paging(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                  const platform::toolkit::Theme& theme, const PagingGeometry& g, Point pointer) {
  auto button = [&](const Rect& r, std::string_view label, bool enabled) {
    platform::toolkit::paint_card(painter, theme, r, 6, enabled && r.contains(pointer));
    const platform::toolkit::Size size = text.measure(label, kLabelSize);
    text.draw_text(painter, label,
                   {r.x0 + (r.width() - size.width) / 2, r.y0 + (r.height() - size.height) / 2}, kLabelSize,
                   enabled ? theme.colors.text : theme.colors.muted);
  };
  button(g.previous, "‹", g.previous_enabled);
  button(g.next, "›", g.next_enabled);
}

PageMove press_paging(const PagingGeometry& g, Point pos) {
  if (g.previous_enabled && g.previous.contains(pos))
    return PageMove::Previous;
  if (g.next_enabled && g.next.contains(pos))
    return PageMove::Next;
  return PageMove::None;
}

}  // namespace dbc::ui
