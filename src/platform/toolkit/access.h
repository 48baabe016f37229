#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/geometry.h"

namespace dbc::platform::toolkit {

enum class AccessRole : std::uint8_t {
  Application,
  Window,
  Group,
  Toolbar,
  Button,
  ToggleButton,
  RadioButton,
  TabList,
  Tab,
  TabPanel,
  Tree,
  TreeItem,
  List,
  ListItem,
  Table,
  Row,
  Cell,
  ColumnHeader,
  TextInput,
  TextEditor,
  Label,
  Status,
  Menu,
  MenuItem,
  Dialog,
  Separator,
  Splitter,
  Alert,  // a dialog that asks before something cannot be undone
};

namespace access_state {
inline constexpr std::uint32_t kFocusable = 1 << 0;
inline constexpr std::uint32_t kFocused = 1 << 1;
inline constexpr std::uint32_t kSelected = 1 << 2;
inline constexpr std::uint32_t kDisabled = 1 << 3;
inline constexpr std::uint32_t kBusy = 1 << 4;
inline constexpr std::uint32_t kModal = 1 << 5;
inline constexpr std::uint32_t kMultiLine = 1 << 6;
inline constexpr std::uint32_t kProtected = 1 << 7;
inline constexpr std::uint32_t kChecked = 1 << 8;
inline constexpr std::uint32_t kExpanded = 1 << 9;
inline constexpr std::uint32_t kCollapsed = 1 << 10;
}  // namespace access_state

enum class LiveRegion : std::uint8_t { Off, Polite, Assertive };

// A text read in ranges instead of copied into every tree: an editor's may hold megabytes.
class AccessText {
 public:
  struct Change {
    int position = 0;
    std::u16string removed;
    std::u16string inserted;
  };

  virtual ~AccessText() = default;
  virtual int length() const = 0;  // in UTF-16 units
  virtual std::u16string range(int start, int end) const = 0;
  // Grows with every change of the text.
  virtual std::uint64_t revision() const = 0;
  // The changes made since `revision`, oldest first; nothing when they are no longer all known.
  virtual std::optional<std::vector<Change>> changes_since(std::uint64_t revision) const = 0;
};

class AccessRows;

// One node of the accessibility tree a widget reports. `id` is stable across rebuilds for the
// same control, so assistive technology keeps its place when the tree is rebuilt.
struct AccessNode {
  std::uint64_t id = 0;
  AccessRole role = AccessRole::Group;
  std::string control_id;  // "db.…" identifier, empty for structural nodes
  std::string name;
  std::string description;
  std::string value;
  std::uint32_t states = 0;
  LiveRegion live = LiveRegion::Off;
  std::optional<std::pair<int, int>> position_in_set;  // (1-based position, set size)
  // The caret in `value` (or `text`), in UTF-16 code units, for text the user edits.
  std::optional<std::size_t> caret;
  // Instead of `value`, a long text read on demand, and its revision when the node was made.
  std::shared_ptr<const AccessText> text;
  std::uint64_t text_revision = 0;
  // A table's every row, read on demand; its children are the headers and the cells in view.
  std::shared_ptr<const AccessRows> rows;
  // A cell's (row, column) in such a table.
  std::optional<std::pair<int, int>> table_cell;
  Rect bounds;
  std::vector<AccessNode> children;

  AccessNode& with_children(std::vector<AccessNode> nodes) {
    children = std::move(nodes);
    return *this;
  }
};

// A table's cells read on demand by row and column, so a long result is not built into every
// tree: the table node lists its column headers and only the cells in view.
class AccessRows {
 public:
  virtual ~AccessRows() = default;
  virtual int row_count() const = 0;
  // The cell at (row, column) as the view's own cell node would be; none outside the table.
  virtual std::optional<AccessNode> cell(int row, int column) const = 0;
};

// Rows of a table read by position, for automation, whose tree lists only the rows in view.
struct TableRows {
  std::size_t total = 0;  // rows in the table
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // the rows asked for, in display order
};

// A node's identity from its identifier text: 64-bit FNV-1a over the text's bytes followed by one
// byte 0xFF (so no identity of a text equals that of a prefix-extended one by accident).
constexpr std::uint64_t node_identity(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](unsigned char byte) {
    h ^= byte;
    h *= 0x100000001b3ULL;
  };
  for (char c : text)
    mix(static_cast<unsigned char>(c));
  mix(0xFF);
  return h;
}

}  // namespace dbc::platform::toolkit
