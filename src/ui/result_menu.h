#pragma once

#include <optional>
#include <string_view>

#include "platform/toolkit/widgets.h"

namespace dbc::ui {

// The query grid's menu (a right click on the grid, or the results' menu action): export the
// result as CSV, or every row of its statement. A pick comes back to the shell, which carries it
// out through the published actions.
class ResultMenu {
 public:
  static constexpr std::string_view kId = "db.grid.menu";
  static constexpr std::string_view kExportCsvId = "db.grid.export-csv";
  static constexpr std::string_view kExportAllCsvId = "db.grid.export-all-csv";
  enum class Pick : std::uint8_t { ExportCsv, ExportAllCsv };

  void open(platform::toolkit::Point at, const platform::toolkit::Rect& window, bool can_export, bool can_export_all);
  bool is_open() const { return menu_.is_open(); }
  void close() { menu_.close(); }
  void refit(const platform::toolkit::Rect& window) {
    if (menu_.is_open())
      menu_.refit(window);
  }

  platform::toolkit::EventResult handle_event(const platform::toolkit::Event& event, std::optional<Pick>& picked);
  // An item activated by identifier (automation, assistive technology).
  static bool is_item(std::string_view id) { return id == kExportCsvId || id == kExportAllCsvId; }
  std::optional<Pick> activate(std::string_view id);

  void draw(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
            const platform::toolkit::Theme& theme) const;
  std::optional<platform::toolkit::AccessNode> access_node() const;
  const platform::toolkit::ContextMenu& menu() const { return menu_; }

 private:
  platform::toolkit::ContextMenu menu_;
};

}  // namespace dbc::ui
