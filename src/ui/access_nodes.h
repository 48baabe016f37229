// Building blocks of the window's accessibility tree, shared by the shell and its panes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/result_set.h"
#include "platform/toolkit/access.h"
#include "ui/result_grid.h"

namespace dbc::ui {

// A named container: identity from `identity`, not activatable.
platform::toolkit::AccessNode container(platform::toolkit::AccessRole role, std::string name, std::string_view identity);

// An activatable node: its identity comes from its control identifier.
platform::toolkit::AccessNode control(platform::toolkit::AccessRole role, std::string name, std::string control_id,
                                      std::uint32_t states = 0);

inline std::uint32_t state_if(bool condition, std::uint32_t bit) { return condition ? bit : 0; }

// Marks the node with `identity` focused; nothing when no node has it.
void mark_focused(platform::toolkit::AccessNode& root, std::uint64_t identity);

// A grid as a table: the column headers, then the cells in view row by row in display order (what
// automation lists), and every row read on demand for assistive technology.
void add_visible_cells(platform::toolkit::AccessNode& table, std::string_view prefix, const ResultGrid& grid,
                       const model::ResultSet& result);

}  // namespace dbc::ui
