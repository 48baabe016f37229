/*
 * Wraps a toolkit menu as a two-item context menu for exporting result rows as CSV. `open`
 * rebuilds both items with their enabled states at the pointer. `handle_event` and `activate` turn
 * a chosen item id into a `Pick`. Drawing and the accessibility node exist only while the menu is
 * open.
 */
#include "ui/result_menu.h"

#include <string>

namespace dbc::ui {

namespace {

std::optional<ResultMenu::Pick> pick_of(std::string_view id) {
  if (id == ResultMenu::kExportCsvId)
    return ResultMenu::Pick::ExportCsv;
  if (id == ResultMenu::kExportAllCsvId)
    return ResultMenu::Pick::ExportAllCsv;
  // Ids other than the two export ids map to no pick.
  return std::nullopt;
}

}  // namespace

void ResultMenu::open(platform::toolkit::Point at, const platform::toolkit::Rect& window, bool can_export,
                      bool can_export_all) {
  menu_.clear();
  menu_.push("Export CSV…", std::string(kExportCsvId), can_export);
  menu_.push("Export all rows as CSV…", std::string(kExportAllCsvId), can_export_all);
  // A 1×1 anchor at the pointer lets the toolkit place the menu inside `window`.
  menu_.open_anchored(platform::toolkit::Rect{at.x, at.y, at.x + 1, at.y + 1}, window);
  // Focusing the first action lets the keyboard pick without first moving.
  menu_.focus_first_action();
}

platform::toolkit::EventResult ResultMenu::handle_event(const platform::toolkit::Event& event,
                                                        std::optional<Pick>& picked) {
  if (!menu_.is_open())
    return {};
  std::optional<std::string> id;
  const platform::toolkit::EventResult result = menu_.handle_event(event, id);
  if (id)
    picked = pick_of(*id);
  // Any chosen item consumes the event, even if the menu itself did not report it as consumed.
  return result.consumed || id ? platform::toolkit::EventResult{true, true} : result;
}

std::optional<ResultMenu::Pick> ResultMenu::activate(std::string_view id) {
  // The menu closes even when `id` maps to no pick.
  menu_.close();
  return pick_of(id);
}

void ResultMenu::draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                      const platform::toolkit::Theme& theme) const {
  if (menu_.is_open())
    menu_.draw(painter, text, theme);
}

std::optional<platform::toolkit::AccessNode> ResultMenu::access_node() const {
  if (!menu_.is_open())
    return std::nullopt;
  return menu_.access_node(kId, "Result actions");
}

}  // namespace dbc::ui
