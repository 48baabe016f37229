#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/theme.h"

namespace dbc::ui {

using platform::toolkit::Point;
using platform::toolkit::Rect;

// The page the Data tab shows, as the paging buttons need it.
struct PageState {
  std::uint64_t offset = 0;
  std::uint64_t page_size = 100;
  std::size_t rows_in_page = 0;
  std::optional<std::int64_t> total;  // the table's row count, when known
};

// The offset of the page before, none on the first page.
std::optional<std::uint64_t> previous_page_offset(const PageState& page);
// The offset of the page after, none on the last one. Without a row count a full page may have
// a successor; a short one has none.
std::optional<std::uint64_t> next_page_offset(const PageState& page);

// The "‹" and "›" buttons at the right end of the Data tab's header band.
struct PagingGeometry {
  Rect previous;
  Rect next;
  bool previous_enabled = false;
  bool next_enabled = false;
};

PagingGeometry layout_paging(const Rect& band, const PageState& page);
void paint_paging(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                  const platform::toolkit::Theme& theme, const PagingGeometry& geometry, Point pointer);

enum class PageMove : std::uint8_t { None, Previous, Next };
// An enabled button under the pointer.
PageMove press_paging(const PagingGeometry& geometry, Point pos);

}  // namespace dbc::ui
