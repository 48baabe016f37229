/*
 * Builds the sequence of keyboard focus stops for the window's current state and moves focus
 * through it. focus_order turns a FocusOrderInput into the Tab order. step_focus walks that order
 * with wraparound. step_region groups runs of stops into regions for F6. settle_focus picks a
 * replacement when the wanted stop is absent. The walkers read only the vector they are given, so
 * it must be rebuilt from the current input before stepping or settling.
 */
#include "ui/focus_order.h"

#include <algorithm>

namespace dbc::ui {

FocusRegion region_of(FocusStop stop) {
  switch (stop) {
    case FocusStop::Connections:
    case FocusStop::NewConnection:
    case FocusStop::SchemaTree:
      return FocusRegion::Navigator;
    case FocusStop::SidebarToggle:
    case FocusStop::Tabs:
    case FocusStop::Palette:
      return FocusRegion::TabBar;
    case FocusStop::Run:
    case FocusStop::Snippets:
    case FocusStop::CancelQuery:
    case FocusStop::PreviousPage:
    case FocusStop::NextPage:
      return FocusRegion::Tools;
    case FocusStop::Editor:
    case FocusStop::Divider:
      return FocusRegion::Editor;
    case FocusStop::QueryGrid:
    case FocusStop::DataGrid:
    case FocusStop::Structure:
      return FocusRegion::Content;
  }
  // Reached only for a value outside the listed enumerators, which then counts as content.
  return FocusRegion::Content;
}

std::vector<FocusStop> focus_order(const FocusOrderInput& in) {
  std::vector<FocusStop> order;
  if (in.navigator_shown) {
    order.insert(order.end(), {FocusStop::Connections, FocusStop::NewConnection});
    if (in.tree_has_rows)
      order.push_back(FocusStop::SchemaTree);
  }
  if (in.toggle_shown)
    order.push_back(FocusStop::SidebarToggle);
  // Tabs and Palette are pushed in every case, so the order is never empty; step_focus and
  // step_region take front() and reduce modulo the size, which needs at least one stop.
  order.insert(order.end(), {FocusStop::Tabs, FocusStop::Palette});
  switch (in.tab) {
    case worker::WorkspaceTab::Query:
      order.insert(order.end(), {FocusStop::Run, FocusStop::Snippets});
      if (in.query_running)
        order.push_back(FocusStop::CancelQuery);
      order.insert(order.end(), {FocusStop::Editor, FocusStop::Divider});
      if (in.query_result)
        order.push_back(FocusStop::QueryGrid);
      break;
    case worker::WorkspaceTab::Data:
      if (in.previous_page)
        order.push_back(FocusStop::PreviousPage);
      if (in.next_page)
        order.push_back(FocusStop::NextPage);
      if (in.data_page)
        order.push_back(FocusStop::DataGrid);
      break;
    case worker::WorkspaceTab::Structure:
      order.push_back(FocusStop::Structure);
      break;
  }
  return order;
}

FocusStop step_focus(const std::vector<FocusStop>& order, FocusStop from, int step) {
  const auto n = static_cast<std::ptrdiff_t>(order.size());
  const auto it = std::find(order.begin(), order.end(), from);
  if (it == order.end())
    return step > 0 ? order.front() : order.back();
  // step % n keeps the offset's magnitude below n, so adding n makes the sum non-negative before
  // the last %. With 5 stops, from index 1 and step -7: -7 % 5 = -2, then 1 - 2 + 5 = 4, so focus
  // lands on the last stop.
  const std::ptrdiff_t at = ((it - order.begin()) + step % n + n) % n;
  return order[static_cast<std::size_t>(at)];
}

FocusStop step_region(const std::vector<FocusStop>& order, FocusStop from, int step) {
  // The regions present, in order, each with the stop F6 lands on.
  std::vector<std::pair<FocusRegion, FocusStop>> regions;
  for (FocusStop stop : order) {
    const FocusRegion region = region_of(stop);
    // A new entry opens only when the region differs from the previous stop's, so each entry holds
    // the first stop of a run of stops in one region. In the Editor region, the Editor stop
    // replaces whatever stop opened the run.
    if (regions.empty() || regions.back().first != region)
      regions.emplace_back(region, stop);
    else if (stop == FocusStop::Editor)
      regions.back().second = stop;
  }
  const auto n = static_cast<std::ptrdiff_t>(regions.size());
  const auto it = std::find_if(regions.begin(), regions.end(),
                               [&](const auto& r) { return r.first == region_of(from); });
  if (it == regions.end())
    return step > 0 ? regions.front().second : regions.back().second;
  const std::ptrdiff_t at = ((it - regions.begin()) + step % n + n) % n;
  return regions[static_cast<std::size_t>(at)].second;
}

FocusStop settle_focus(const std::vector<FocusStop>& order, FocusStop wanted) {
  // On the Query tab, a wanted CancelQuery after the query ends falls back to Run, the first Tools
  // stop. A wanted QueryGrid with no result has no Content region and falls back to Editor.
  if (std::find(order.begin(), order.end(), wanted) != order.end())
    return wanted;
  for (FocusStop stop : order)
    if (region_of(stop) == region_of(wanted))
      return stop;
  if (std::find(order.begin(), order.end(), FocusStop::Editor) != order.end())
    return FocusStop::Editor;
  return FocusStop::Tabs;
}

}  // namespace dbc::ui
