/*
 * Builds accessibility nodes from a role, a name and an identity string, and turns a result grid
 * into a table node. `container` and `control` both derive the node's id by passing a string
 * through `node_identity`; `control` also keeps that string as the control identifier and adds the
 * focusable state. `add_visible_cells` appends the column headers and the cells now in view, then
 * attaches a `GridRows` reader holding every row so a reader can reach rows outside the view.
 * `mark_focused` is a separate walk, run over a finished tree to flag the node whose id matches.
 */
#include "ui/access_nodes.h"

#include <algorithm>
#include <memory>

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
  // The focusable bit is always ORed in, so the caller's `states` can add bits but never leave a
  // control unfocusable.
  node.states = platform::toolkit::access_state::kFocusable | states;
  return node;
}

void mark_focused(AccessNode& root, std::uint64_t identity) {
  // A match returns without visiting that node's own children, but the loop in the caller keeps
  // walking its siblings, so every branch holding the id is marked.
  if (root.id == identity) {
    root.states |= platform::toolkit::access_state::kFocusable | platform::toolkit::access_state::kFocused;
    return;
  }
  for (AccessNode& child : root.children)
    mark_focused(child, identity);
}

namespace {

// Every cell of a grid's result in display order, copied once per result and order, so a reader
// may ask for any cell while the tree is rebuilt each frame.
class GridRows : public platform::toolkit::AccessRows {
 public:
  GridRows(std::string prefix, std::vector<std::vector<std::string>> rows)
      : prefix_(std::move(prefix)), rows_(std::move(rows)) {}

  int row_count() const override { return static_cast<int>(rows_.size()); }
  // Bounds are checked against each row's own length, so a short row returns nothing past its last
  // value.
  std::optional<AccessNode> cell(int row, int column) const override {
    if (row < 0 || column < 0 || row >= row_count() ||
        column >= static_cast<int>(rows_[static_cast<std::size_t>(row)].size()))
      return std::nullopt;
    return cell_node(prefix_, row, column, rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]);
  }

  // The identity is "prefix.cell:row:column" with the display position as the row, e.g. prefix
  // "grid", row 3, column 1 gives "grid.cell:3:1", the same whether the cell is built here or read
  // on demand.
  static AccessNode cell_node(std::string_view prefix, int row, int column, std::string shown) {
    AccessNode cell = container(AccessRole::Cell, ResultGrid::shown_text(shown),
                                std::string(prefix) + ".cell:" + std::to_string(row) + ":" + std::to_string(column));
    cell.value = std::move(shown);  // the name is cut as the grid cuts it; the value is whole
    cell.table_cell = std::pair{row, column};
    return cell;
  }

 private:
  std::string prefix_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace

void add_visible_cells(AccessNode& table, std::string_view prefix, const ResultGrid& grid,
                       const model::ResultSet& result) {
  for (std::size_t c = 0; c < result.columns.size(); ++c) {
    AccessNode header = container(AccessRole::ColumnHeader, result.columns[c],
                                  std::string(prefix) + ".column:" + std::to_string(c));
    table.children.push_back(std::move(header));
  }
  const std::vector<std::size_t>& order = grid.row_order();
  // For example, with first_row 40, visible_rows 25 and 50 rows in order, end is 50 and positions
  // 40 to 49 are listed.
  const std::size_t end = std::min(order.size(), grid.first_row() + grid.visible_rows());
  for (std::size_t position = grid.first_row(); position < end; ++position) {
    // `order` maps a display position to an index into `result.rows`, so sorting changes which row
    // sits at a position while the cell identities stay tied to the position.
    const model::Row& row = result.rows[order[position]];
    // Stops at whichever is shorter, the columns or the row's values, so a short row yields fewer
    // cells.
    for (std::size_t c = 0; c < result.columns.size() && c < row.size(); ++c)
      table.children.push_back(GridRows::cell_node(prefix, static_cast<int>(position), static_cast<int>(c),
                                                   row[c].display()));
  }
  // The factory copies every row, from 0 to the row count, into a `GridRows` with the same prefix.
  table.rows = grid.access_rows(result, [&] {
    platform::toolkit::TableRows all = grid.rows_from(result, 0, result.rows.size());
    return std::make_shared<const GridRows>(std::string(prefix), std::move(all.rows));
  });
}

}  // namespace dbc::ui
