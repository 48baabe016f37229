// The Data tab: a header line with the paging buttons above a page of the browsed table. While the
// grid has focus, PageUp and PageDown turn its pages and the other movement keys move its cell
// cursor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/widget.h"
#include "ui/data_paging.h"
#include "ui/result_grid.h"
#include "worker/client_session.h"

namespace dbc::ui {

class DataPane {
 public:
  static constexpr std::string_view kTableId = "db.data-results";
  static constexpr std::string_view kPreviousPageId = "db.data.previous-page";
  static constexpr std::string_view kNextPageId = "db.data.next-page";

  explicit DataPane(worker::ClientSession& session) : session_(session) {}

  // Brings the grid's view state to the page the session holds; runs whenever news is taken in.
  void sync(const platform::toolkit::TextRenderer& text);
  // `band` is the header band above the grid; `grid` the grid's rectangle.
  void apply_layout(const Rect& band, const Rect& grid);
  void draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
            const platform::toolkit::Theme& theme, Point pointer);
  // A press anywhere in the window while the tab shows: the paging buttons turn pages; the grid
  // sorts by a header and selects a cell.
  platform::toolkit::EventResult press(Point pos, bool primary);
  // Keys while the grid has focus.
  platform::toolkit::EventResult key(const platform::toolkit::Event& event);
  // The paging buttons' activation by identifier; false for any other control.
  bool perform(std::string_view id, const platform::toolkit::SemanticAction& action);
  // The table with its visible cells and the paging buttons, while a page is shown.
  std::vector<platform::toolkit::AccessNode> access_nodes() const;

  void focus_grid(bool focused) { grid_focused_ = focused; }
  bool grid_focused() const { return grid_focused_; }
  ResultGrid& grid() { return grid_; }
  const ResultGrid& grid() const { return grid_; }
  const PagingGeometry& paging() const { return paging_; }
  // "schema.table   ·   rows a–b of n", while a page is shown.
  std::optional<std::string> header_line() const;

 private:
  PageState page_state() const;
  bool turn_page(PageMove move);

  worker::ClientSession& session_;
  ResultGrid grid_;
  PagingGeometry paging_;
  Rect band_;
  bool grid_focused_ = false;
};

}  // namespace dbc::ui
