#include "ui/access_nodes.h"

#include <algorithm>

namespace dbc::ui {

using platform::toolkit::AccessNode;
using platform::toolkit::AccessRole;
using platform::toolkit::node_identity;

AccessNode container(AccessRole role, std::string name, std::string_view identity) {
  AccessNode node;
  node.id = node_identity(identity);
  node.role = role;
  node.name = std::move(name);
  return node;
}

AccessNode control(AccessRole role, std::string name, std::string control_id, std::uint32_t states) {
  AccessNode node;
  node.id = node_identity(control_id);
  node.role = role;
  node.name = std::move(name);
  node.control_id = std::move(control_id);
  node.states = platform::toolkit::access_state::kFocusable | states;
  return node;
}

void mark_focused(AccessNode& root, std::uint64_t identity) {
  if (root.id == identity) {
    root.states |= platform::toolkit::access_state::kFocusable | platform::toolkit::access_state::kFocused;
    return;
  }
  for (AccessNode& child : root.children)
    mark_focused(child, identity);
}

void add_visible_cells(AccessNode& table, std::string_view prefix, const ResultGrid& grid,
                       const model::ResultSet& result) {
  for (std::size_t c = 0; c < result.columns.size(); ++c) {
    AccessNode header = container(AccessRole::ColumnHeader, result.columns[c],
                                  std::string(prefix) + ".column:" + std::to_string(c));
    table.children.push_back(std::move(header));
  }
  const std::vector<std::size_t>& order = grid.row_order();
  const std::size_t end = std::min(order.size(), grid.first_row() + grid.visible_rows());
  for (std::size_t position = grid.first_row(); position < end; ++position) {
    const model::Row& row = result.rows[order[position]];
    for (std::size_t c = 0; c < result.columns.size() && c < row.size(); ++c) {
      std::string shown = row[c].display();
      AccessNode cell = container(AccessRole::Cell, ResultGrid::shown_text(shown),
                                  std::string(prefix) + ".cell:" + std::to_string(position) + ":" + std::to_string(c));
      cell.value = std::move(shown);  // the name is cut as the grid cuts it; the value is whole
      table.children.push_back(std::move(cell));
    }
  }
}

}  // namespace dbc::ui
