// How our accessibility nodes read through Qt's accessibility interfaces.
#include "platform/toolkit/access_mapping.h"

#include <algorithm>

namespace dbc::platform::toolkit {

QAccessible::Role qt_role(AccessRole role) {
  switch (role) {
    // Qt's AT-SPI layer gives the Application role the application's root path: a nested one
    // would collide with it, so the window's own root is a pane.
    case AccessRole::Application:
      return QAccessible::Pane;
    case AccessRole::Window:
      return QAccessible::Window;
    case AccessRole::Group:
      return QAccessible::Grouping;
    case AccessRole::Toolbar:
      return QAccessible::ToolBar;
    case AccessRole::Button:
    case AccessRole::ToggleButton:  // no toggle-button role: a checkable button
      return QAccessible::Button;
    case AccessRole::RadioButton:
      return QAccessible::RadioButton;
    case AccessRole::TabList:
      return QAccessible::PageTabList;
    case AccessRole::Tab:
      return QAccessible::PageTab;
    case AccessRole::TabPanel:
      return QAccessible::Pane;
    case AccessRole::Tree:
      return QAccessible::Tree;
    case AccessRole::TreeItem:
      return QAccessible::TreeItem;
    case AccessRole::List:
      return QAccessible::List;
    case AccessRole::ListItem:
      return QAccessible::ListItem;
    case AccessRole::Table:
      return QAccessible::Table;
    case AccessRole::Row:
      return QAccessible::Row;
    case AccessRole::Cell:
      return QAccessible::Cell;
    case AccessRole::ColumnHeader:
      return QAccessible::ColumnHeader;
    case AccessRole::TextInput:
    case AccessRole::TextEditor:
      return QAccessible::EditableText;
    case AccessRole::Label:
      return QAccessible::StaticText;
    case AccessRole::Status:  // a name change here is the nearest to an announcement
      return QAccessible::StatusBar;
    case AccessRole::Menu:
      return QAccessible::PopupMenu;
    case AccessRole::MenuItem:
      return QAccessible::MenuItem;
    case AccessRole::Dialog:
      return QAccessible::Dialog;
    case AccessRole::Alert:
      return QAccessible::AlertMessage;
    case AccessRole::Separator:
      return QAccessible::Separator;
    case AccessRole::Splitter:
      return QAccessible::Splitter;
  }
  // Reached only for a value outside the enumeration, since every case above returns.
  return QAccessible::NoRole;
}

bool is_editable(AccessRole role) {
  return role == AccessRole::TextInput || role == AccessRole::TextEditor;
}
bool has_text(AccessRole role) {
  return is_editable(role) || role == AccessRole::Table;
}
bool is_protected(const AccessNode& node) {
  return (node.states & access_state::kProtected) != 0;
}

// The protected check comes first, so a protected node shows nothing even when a text source is
// attached; otherwise a text source wins over the value string.
QString visible_value(const AccessNode& node) {
  if (is_protected(node))
    return {};
  if (node.text)
    return QString::fromStdU16String(node.text->range(0, node.text->length()));
  return QString::fromStdString(node.value);
}

// With a text source the length comes straight from it without copying the text; otherwise it is
// the value string's length in UTF-16 units, and 0 for a protected node.
int visible_length(const AccessNode& node) {
  if (node.text && !is_protected(node))
    return node.text->length();
  return static_cast<int>(visible_value(node).size());
}

// Only the value-string path clamps: with "abc", start 2 and end 9 give "c", start -1 reads from
// 0, and a start past the end gives an empty text.
QString visible_range(const AccessNode& node, int start, int end) {
  if (node.text && !is_protected(node))
    return QString::fromStdU16String(node.text->range(start, end));
  const QString all = visible_value(node);
  start = std::clamp(start, 0, static_cast<int>(all.size()));
  end = std::clamp(end, start, static_cast<int>(all.size()));
  return all.mid(start, end - start);
}

// Each state bit maps to one Qt flag; checkable, pressed, editable and selectable also depend on
// the role.
QAccessible::State qt_state(const AccessNode& node) {
  QAccessible::State s;
  const std::uint32_t b = node.states;
  s.focusable = (b & access_state::kFocusable) != 0;
  s.focused = (b & access_state::kFocused) != 0;
  s.selected = (b & access_state::kSelected) != 0;
  s.disabled = (b & access_state::kDisabled) != 0;
  s.busy = (b & access_state::kBusy) != 0;
  s.modal = (b & access_state::kModal) != 0;
  s.multiLine = (b & access_state::kMultiLine) != 0;
  s.passwordEdit = is_protected(node);
  s.checked = (b & access_state::kChecked) != 0;
  s.checkable = s.checked || node.role == AccessRole::ToggleButton || node.role == AccessRole::RadioButton;
  // Qt has no toggle-button role: a checkable button that is pressed while on is how it tells one.
  s.pressed = node.role == AccessRole::ToggleButton && s.checked;
  s.expanded = (b & access_state::kExpanded) != 0;
  s.collapsed = (b & access_state::kCollapsed) != 0;
  // Expandable is derived rather than stored: a node is taken to be expandable exactly when it is
  // expanded or collapsed.
  s.expandable = s.expanded || s.collapsed;
  s.editable = is_editable(node.role);
  s.selectable = node.role == AccessRole::Tab || node.role == AccessRole::ListItem ||
                 node.role == AccessRole::TreeItem || node.role == AccessRole::Cell;
  return s;
}

// Skips to the first digit and reads the digits that follow: "width 3.5" gives 3, "-7" gives 7,
// and a text without digits gives 0.
double number_in(const std::string& text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto it = std::find_if(text.begin(), text.end(), digit);
  double n = 0;
  for (; it != text.end() && digit(*it); ++it)
    n = n * 10 + (*it - '0');
  return n;
}

std::vector<NamedAction> actions_of(const AccessNode& node) {
  // Nodes without a control identifier get no actions, since there would be nothing for an action
  // to name.
  if (node.control_id.empty())
    return {};
  using A = QAccessibleActionInterface;
  switch (node.role) {
    case AccessRole::ToggleButton:
      return {{A::toggleAction(), SemanticKind::Toggle}, {A::pressAction(), SemanticKind::Activate}};
    case AccessRole::TextInput:
    case AccessRole::TextEditor:
      return {{A::setFocusAction(), SemanticKind::Activate}};
    case AccessRole::Splitter:
      return {{A::pressAction(), SemanticKind::Activate}, {A::showMenuAction(), SemanticKind::ShowMenu}};
    case AccessRole::Table:
      return {{A::showMenuAction(), SemanticKind::ShowMenu}};
    default:
      return {{A::pressAction(), SemanticKind::Activate}};
  }
}

// XOR leaves just the bits that changed: before kFocusable|kChecked and after kFocusable give only
// checked. These bits run through qt_state on an otherwise empty node, so a state-change event
// carries only the flags that flipped.
QAccessible::State changed_states(std::uint32_t before, std::uint32_t after) {
  AccessNode diff;
  diff.states = before ^ after;
  QAccessible::State s = qt_state(diff);
  s.checkable = s.expandable = false;  // capabilities, not changes
  return s;
}

// Strips the common prefix, then the common suffix of what is left. "abcd" to "abXd" gives head 2
// and tail 1, so position 2, removed "c", inserted "X". Bounding tail by limit - head stops the
// two from overlapping: "aa" to "aaa" gives position 2, removed "", inserted "a".
TextDelta text_delta(const QString& before, const QString& after) {
  const qsizetype limit = std::min(before.size(), after.size());
  qsizetype head = 0;
  while (head < limit && before[head] == after[head])
    ++head;
  qsizetype tail = 0;
  while (tail < limit - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  return {static_cast<int>(head), before.mid(head, before.size() - head - tail),
          after.mid(head, after.size() - head - tail)};
}

}  // namespace dbc::platform::toolkit
