// Our AccessNode tree as Qt accessibility interfaces. Nodes are plain interfaces (no QObject) that
// hold only their identity and look the node up in the bridge's current tree on every call. The
// file runs past the usual length because those interfaces read the bridge's private snapshot:
// keeping them beside it spares a header that only they would include.
#include "platform/toolkit/access_bridge.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <string>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/toolkit/access.h"
#include "platform/toolkit/access_mapping.h"
#include "platform/toolkit/frame.h"

namespace dbc::platform::toolkit {
namespace {

// Declared ahead because the bridge's state keeps a map of these interfaces before the class
// itself is defined.
class NodeAccessible;

// A node's place in one built tree.
struct Entry {
  // Points into the roots tree or the asked cells of the Snapshot that holds this entry, so it
  // stays valid only as long as that Snapshot's storage does.
  const AccessNode* node = nullptr;
  // Node ids of 0 never reach the index (index_nodes gives such nodes another identity), so 0 can
  // safely mean "no parent".
  std::uint64_t parent = 0;  // 0 for top-level nodes
  // The place Qt sees among the parent's children: the vector position, except for cells of a
  // table read on demand, which sit at cell_index.
  int index = 0;
};

// One built tree plus an index of its nodes by id. Entries hold pointers into roots and
// asked_cells. Moving or swapping a Snapshot keeps them valid, but a copy would not. asked_cells
// is a deque because emplace_back on it leaves earlier elements where they are.
struct Snapshot {
  std::vector<AccessNode> roots;
  std::unordered_map<std::uint64_t, Entry> entries;
  // The id of the last node marked kFocused in depth-first order, or 0 when no node is focused.
  std::uint64_t focused = 0;
  // Cells of tables read on demand that assistive technology asked for, kept until the table goes.
  std::deque<AccessNode> asked_cells;
};

// The column headers a table node starts with.
int header_count(const AccessNode& table) {
  // Counts only the leading headers: children [Header, Header, Cell, Header] give 2.
  int columns = 0;
  for (const AccessNode& c : table.children) {
    // The count stops at the first child that is not a header, so headers placed after cells do
    // not add columns.
    if (c.role != AccessRole::ColumnHeader)
      break;
    ++columns;
  }
  return columns;
}

// Where a cell of a table read on demand sits among the table's children: after the headers,
// row by row.
int cell_index(int columns, int row, int column) { return columns + row * columns + column; }

// Enters the cell (row, column) of a table read on demand into the snapshot; its id, or 0 when
// the table has no such cell.
std::uint64_t ask_cell(Snapshot& s, std::uint64_t table, int row, int column) {
  // The table must be in this snapshot and read on demand; any other node has no cells to ask for.
  auto it = s.entries.find(table);
  if (it == s.entries.end() || !it->second.node->rows)
    return 0;
  const AccessNode& t = *it->second.node;
  const int columns = header_count(t);
  // Columns come only from the leading headers, so a table with no headers rejects every cell.
  if (row < 0 || column < 0 || column >= columns || row >= t.rows->row_count())
    return 0;
  // The rows source may still decline a cell inside the range.
  std::optional<AccessNode> cell = t.rows->cell(row, column);
  if (!cell)
    return 0;
  // A cell is entered only once. If the id is already indexed, for example by a cell in view, that
  // entry is kept and the same id is returned.
  if (s.entries.count(cell->id) == 0) {
    // Recording the cell's row and column lets build() ask for the same cell again in the next
    // tree.
    cell->table_cell = std::pair{row, column};
    AccessNode& kept = s.asked_cells.emplace_back(std::move(*cell));
    // The index follows the headers-then-rows layout: with 3 columns, row 2 column 1 is child 3 +
    // 6 + 1 = 10.
    s.entries.emplace(kept.id, Entry{&kept, table, cell_index(columns, row, column)});
  }
  return cell->id;
}

}  // namespace

// Holds the tree of the latest frame, the interfaces Qt has been given for its nodes, and the
// interfaces waiting for deletion.
struct AccessBridge::Impl {
  // When the caller leaves either callback empty, it falls back to Qt's global accessibility state
  // and event delivery.
  Impl(QWidget& w, Stage& s, Channel c) : window(w), stage(s), channel(std::move(c)) {
    if (!channel.listening)
      channel.listening = [] { return QAccessible::isActive(); };
    if (!channel.post)
      channel.post = [](QAccessibleEvent& event) { QAccessible::updateAccessibility(&event); };
  }

  QWidget& window;
  Stage& stage;
  Channel channel;
  Snapshot current;
  // Starts true, so the first question builds a tree.
  bool dirty = true;  // frames were painted without rebuilding
  // One interface per node id, created lazily by interface_of and registered with Qt. It leaves
  // this map when its node disappears or the bridge is destroyed.
  std::unordered_map<std::uint64_t, NodeAccessible*> interfaces;
  // Interfaces of removed nodes, deleted by the next frame's refresh: a rebuild may run inside a
  // request (an action, the first question), and the request may still hold them.
  std::vector<QAccessible::Id> retired;

  // Rebuilds first when frames went unbuilt, so every lookup answers from the latest frame. The
  // pointer is valid only until the next rebuild.
  const Entry* find(std::uint64_t id) {
    ensure_current();
    auto it = current.entries.find(id);
    return it == current.entries.end() ? nullptr : &it->second;
  }
  const AccessNode* node(std::uint64_t id) {
    const Entry* e = find(id);
    return e ? e->node : nullptr;
  }
  // Rebuilds without posting events, because nobody was listening while the tree went stale.
  void ensure_current() {
    if (dirty)
      rebuild(false);
  }
  // Qt asks the installed factory for this, which gives a WindowAccessible for any window with a
  // bridge.
  QAccessibleInterface* window_interface() { return QAccessible::queryAccessibleInterface(&window); }
  QAccessibleInterface* interface_of(std::uint64_t id);
  // A cell of a table read on demand, entered into the current tree when first asked for.
  QAccessibleInterface* cell_of(std::uint64_t table, int row, int column) {
    ensure_current();
    // Asking for a cell enters it into the current tree, so an interface can then be made for it.
    const std::uint64_t id = ask_cell(current, table, row, column);
    return id == 0 ? nullptr : interface_of(id);
  }
  // Top-level nodes report the window's own interface as their parent.
  QAccessibleInterface* parent_of(std::uint64_t id) {
    const Entry* e = find(id);
    if (e == nullptr)
      return nullptr;
    return e->parent == 0 ? window_interface() : interface_of(e->parent);
  }

  // In screen coordinates, which is what Qt expects from rect().
  QRect window_rect() const { return QRect(window.mapToGlobal(QPoint(0, 0)), window.size()); }
  // Nodes without bounds take their nearest ancestor's; top-level nodes the window's.
  QRect screen_rect(std::uint64_t id) {
    // Walks from the node up through its ancestors. The first one with a positive width and height
    // gives the rectangle, converted from window coordinates to the screen and truncated to whole
    // pixels.
    for (const Entry* e = find(id); e != nullptr; e = e->parent == 0 ? nullptr : find(e->parent)) {
      const Rect& r = e->node->bounds;
      if (r.width() > 0 && r.height() > 0)
        return QRect(window.mapToGlobal(QPoint(static_cast<int>(r.x0), static_cast<int>(r.y0))),
                     QSize(static_cast<int>(r.width()), static_cast<int>(r.height())));
    }
    return window_rect();
  }

  // Performs an action on a node's control, takes in what it changed (as input does), then asks
  // for a frame; nothing for a node that is gone.
  void perform(std::uint64_t id, const SemanticAction& action) {
    // Nodes without a control id are structural and have nothing to act on.
    const AccessNode* n = node(id);
    if (n == nullptr || n->control_id.empty())
      return;
    // Copied out, because the node pointer belongs to a snapshot that the rebuild below replaces.
    const std::string control = n->control_id;
    // When the stage did not perform the action, nothing changed, so no settle or rebuild follows.
    if (!stage.perform(control, action, window.devicePixelRatioF()))
      return;
    // The stage takes in the effects, the window repaints later, and the tree is rebuilt now so
    // the request's next question already sees the result. Events are posted only when assistive
    // technology is listening.
    stage.settle(window.devicePixelRatioF());
    window.update();
    rebuild(channel.listening());
  }
  // An edit always sends the complete new text as one SetValue action.
  void set_value(std::uint64_t id, const QString& text) {
    perform(id, SemanticAction{SemanticKind::SetValue, text.toStdString()});
  }

  // Every event goes through the channel, never straight to Qt.
  void post(QAccessibleEvent&& event) { channel.post(event); }
  void rebuild(bool post_events);
  Snapshot build();
  void post_changes(const Snapshot& before);
  void post_node_changes(QAccessibleInterface* iface, const AccessNode& was, const AccessNode& now);
  void post_text_changes(QAccessibleInterface* iface, const AccessNode& now, std::uint64_t since);
  // Deletes through Qt's registry by unique id, then empties the list so no id is deleted twice.
  void delete_interfaces(std::vector<QAccessible::Id>& ids) {
    for (QAccessible::Id id : ids)
      QAccessible::deleteAccessibleInterface(id);
    ids.clear();
  }
};

namespace {

// Which bridge serves which window, for the interface factory.
std::unordered_map<const QObject*, AccessBridge::Impl*>& bridges() {
  // Keyed by widget address. Each bridge registers itself on construction and removes itself on
  // destruction.
  static std::unordered_map<const QObject*, AccessBridge::Impl*> map;
  return map;
}

// Null for windows without a bridge, which makes the factory decline them.
AccessBridge::Impl* bridge_of(const QObject* window) {
  auto it = bridges().find(window);
  return it == bridges().end() ? nullptr : it->second;
}

// The first child whose rectangle holds the screen point.
QAccessibleInterface* child_containing(const QAccessibleInterface& parent, int x, int y) {
  // Children are scanned in order, so the first match wins where rectangles overlap. Each child()
  // call may create an interface, and for a table read on demand it enters a cell.
  for (int i = 0; i < parent.childCount(); ++i) {
    QAccessibleInterface* c = parent.child(i);
    if (c && c->rect().contains(x, y))
      return c;
  }
  return nullptr;
}

// One object offers every interface Qt may ask for, and interface_cast decides per node which ones
// are exposed. It stores only the bridge and the node id and looks the node up on every call, so
// it follows rebuilds. Once retired, or once its node is gone, it reports itself invalid and
// empty.
class NodeAccessible : public QAccessibleInterface,
                       public QAccessibleActionInterface,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface,
                       public QAccessibleValueInterface,
                       public QAccessibleTableInterface,
                       public QAccessibleTableCellInterface {
 public:
  // Made only through the bridge's interface_of, which registers it with Qt.
  NodeAccessible(AccessBridge::Impl* bridge, std::uint64_t id) : bridge_(bridge), id_(id) {}

  // Lets the window's interface find this node's place among the top-level nodes.
  std::uint64_t identity() const { return id_; }
  // Detaches from the bridge, so an interface Qt or a client still holds answers as invalid
  // instead of reading the bridge.
  void retire() { bridge_ = nullptr; }

  // --- QAccessibleInterface
  bool isValid() const override { return node() != nullptr; }
  // These nodes are not QObjects, so Qt identifies them only through the registry.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return bridge_ ? bridge_->window.windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return bridge_ ? bridge_->parent_of(id_) : nullptr; }
  // A table read on demand reports every cell it could hold, not only those in view: 3 headers and
  // 100 rows give 3 + 300 = 303 children.
  int childCount() const override {
    const AccessNode* n = node();
    if (n == nullptr)
      return 0;
    if (n->rows) {
      const Layout l = layout();
      return cell_index(l.columns, l.rows, 0);
    }
    return static_cast<int>(n->children.size());
  }
  // Indexes past the headers of a table read on demand map to a row and column. With 3 columns,
  // index 10 is row 2, column 1, and that cell is entered on demand.
  QAccessibleInterface* child(int index) const override {
    const AccessNode* n = node();
    if (n == nullptr || index < 0 || index >= childCount())
      return nullptr;
    if (n->rows && index >= header_count(*n)) {
      const int columns = header_count(*n);
      return bridge_->cell_of(id_, (index - columns) / columns, (index - columns) % columns);
    }
    // Otherwise the index is the position in the node's own children.
    return bridge_->interface_of(n->children[static_cast<std::size_t>(index)].id);
  }
  // Only our own node interfaces can be children here, and only when the tree records this node as
  // their parent.
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* c = dynamic_cast<const NodeAccessible*>(child);
    if (c == nullptr || !isValid())
      return -1;
    const Entry* e = bridge_->find(c->id_);
    return e && e->parent == id_ ? e->index : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override { return child_containing(*this, x, y); }
  // Returns the focused node itself, even several levels down, whenever this node is among its
  // ancestors. A node is never its own focus child.
  QAccessibleInterface* focusChild() const override {
    if (!isValid() || bridge_->current.focused == 0)
      return nullptr;
    // Only a focused node below this one.
    for (const Entry* e = bridge_->find(bridge_->current.focused); e && e->parent != 0;
         e = bridge_->find(e->parent))
      if (e->parent == id_)
        return bridge_->interface_of(bridge_->current.focused);
    return nullptr;
  }
  // Only the name, description and value are answered; every other text kind is empty.
  QString text(QAccessible::Text t) const override {
    const AccessNode* n = node();
    if (n == nullptr)
      return {};
    switch (t) {
      case QAccessible::Name:
        return QString::fromStdString(n->name);
      case QAccessible::Description:
        return QString::fromStdString(n->description);
      case QAccessible::Value:
        return visible_value(*n);
      default:
        return {};
    }
  }
  // Only the value of an editable role can be set, and it goes through the same action path as
  // other edits.
  void setText(QAccessible::Text t, const QString& text) override {
    const AccessNode* n = node();
    if (n && t == QAccessible::Value && is_editable(n->role))
      bridge_->set_value(id_, text);
  }
  // Gone nodes report an empty rectangle.
  QRect rect() const override { return isValid() ? bridge_->screen_rect(id_) : QRect(); }
  // The role is mapped for each call from the current node.
  QAccessible::Role role() const override {
    const AccessNode* n = node();
    return n ? qt_role(n->role) : QAccessible::NoRole;
  }
  // A node that disappeared still answers, marked invalid, so clients drop it.
  QAccessible::State state() const override {
    const AccessNode* n = node();
    if (n == nullptr) {
      QAccessible::State gone;
      gone.invalid = true;
      return gone;
    }
    return qt_state(*n);
  }
  // Each extra interface is exposed only where it fits the node. Actions need at least one action,
  // and editable text needs a control id for perform. Values are offered only for splitters,
  // tables only for the Table role, and cells only where table_of_cell finds a table.
  void* interface_cast(QAccessible::InterfaceType type) override {
    const AccessNode* n = node();
    if (n == nullptr)
      return nullptr;
    switch (type) {
      case QAccessible::ActionInterface:
        return actions_of(*n).empty() ? nullptr : static_cast<QAccessibleActionInterface*>(this);
      case QAccessible::TextInterface:
        return has_text(n->role) ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
      case QAccessible::EditableTextInterface:
        return is_editable(n->role) && !n->control_id.empty()
                   ? static_cast<QAccessibleEditableTextInterface*>(this)
                   : nullptr;
      case QAccessible::ValueInterface:
        return n->role == AccessRole::Splitter ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
      case QAccessible::TableInterface:
        return n->role == AccessRole::Table ? static_cast<QAccessibleTableInterface*>(this) : nullptr;
      case QAccessible::TableCellInterface:
        return table_of_cell() ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
      default:
        return nullptr;
    }
  }

  // --- QAccessibleActionInterface
  QStringList actionNames() const override {
    // Empty for a node that is gone.
    QStringList names;
    if (const AccessNode* n = node())
      for (const NamedAction& a : actions_of(*n))
        names << a.name;
    return names;
  }
  // The first action with a matching name is performed, with no payload.
  void doAction(const QString& name) override {
    const AccessNode* n = node();
    if (n == nullptr)
      return;
    for (const NamedAction& a : actions_of(*n))
      if (a.name == name) {
        bridge_->perform(id_, SemanticAction{a.kind, {}});
        return;
      }
  }
  // No key bindings are reported for any action.
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  // --- QAccessibleTextInterface: the value as plain text with a caret and no selection.
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  // No selection is ever reported, and requests to change the selection are ignored.
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  // Reports 0 without a caret, and never more than the text's length.
  int cursorPosition() const override {
    const AccessNode* n = node();
    if (n == nullptr || !n->caret)
      return 0;
    return std::min(static_cast<int>(*n->caret), characterCount());
  }
  void setCursorPosition(int) override {}
  // An end of -1 means up to the end of the text.
  QString text(int start, int end) const override {
    const AccessNode* n = node();
    if (n == nullptr)
      return {};
    const int length = visible_length(*n);
    return visible_range(*n, start, end < 0 ? length : end);
  }
  // Counts the text as shown, which is the same text that text(start, end) reads from.
  int characterCount() const override {
    const AccessNode* n = node();
    return n ? visible_length(*n) : 0;
  }
  // Characters have no rectangles of their own, so each one reports the node's rectangle. No point
  // maps to an offset.
  QRect characterRect(int) const override { return rect(); }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  // No attributes are reported; the run is empty at the offset asked for.
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

  // --- QAccessibleEditableTextInterface: every edit sets the whole resulting text.
  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  // An insertion is a replacement of an empty range at the offset.
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  // Both ends are clamped into the text, end never before start, and the whole resulting text is
  // sent. For example, "abcdef" with the range 2 to 4 replaced by "X" sends "abXef".
  void replaceText(int start, int end, const QString& text) override {
    if (!isValid())
      return;
    QString all = value_text();
    start = std::clamp(start, 0, static_cast<int>(all.size()));
    end = std::clamp(end, start, static_cast<int>(all.size()));
    all.replace(start, end - start, text);
    bridge_->set_value(id_, all);
  }

  // --- QAccessibleValueInterface: the first number in the value; each change is one step.
  QVariant currentValue() const override {
    // A node that is gone reads as 0.
    const AccessNode* n = node();
    return n ? number_in(n->value) : 0.0;
  }
  // Only the direction counts: from 200 to 500 is one Increment, whatever the distance. An equal
  // value sends nothing.
  void setCurrentValue(const QVariant& value) override {
    const double now = currentValue().toDouble();
    const double wanted = value.toDouble();
    if (wanted != now && isValid())
      bridge_->perform(id_,
                       SemanticAction{wanted > now ? SemanticKind::Increment : SemanticKind::Decrement, {}});
  }
  // A fixed range and step are reported, whatever the node.
  QVariant maximumValue() const override { return 1e6; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 24.0; }

  // --- QAccessibleTableInterface: column headers first, then cells row by row.
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  // Out-of-range positions give nothing. Inside the range this uses the same layout as child(), so
  // it may enter a cell on demand.
  QAccessibleInterface* cellAt(int row, int column) const override {
    const Layout l = layout();
    if (row < 0 || column < 0 || row >= l.rows || column >= l.columns)
      return nullptr;
    return child(l.columns + row * l.columns + column);
  }
  int selectedCellCount() const override { return 0; }
  QList<QAccessibleInterface*> selectedCells() const override { return {}; }
  // A column is described by its header's name.
  QString columnDescription(int column) const override {
    QAccessibleInterface* header = column >= 0 && column < layout().columns ? child(column) : nullptr;
    return header ? header->text(QAccessible::Name) : QString();
  }
  QString rowDescription(int) const override { return {}; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  // Both come from layout(), which is zero for any node that is not a table.
  int columnCount() const override { return layout().columns; }
  int rowCount() const override { return layout().rows; }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  // Selection cannot be changed through the table.
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  // Model change notifications are ignored, because the tree is rebuilt from the stage instead.
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

  // --- QAccessibleTableCellInterface, for the table's headers and cells.
  bool isSelected() const override { return state().selected; }
  // A cell's header is the child at the same column, since the headers come first.
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    QAccessibleInterface* header = nullptr;
    if (const NodeAccessible* t = table_of_cell(); t && columnIndex() >= 0)
      header = t->child(columnIndex());
    return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  // A header's index is its column. A cell's column is its index past the headers modulo the
  // column count: with 3 columns, index 10 is column 1.
  int columnIndex() const override {
    const NodeAccessible* t = table_of_cell();
    const Entry* e = t ? bridge_->find(id_) : nullptr;
    if (e == nullptr)
      return -1;
    const int columns = t->layout().columns;
    return e->index < columns ? e->index : (e->index - columns) % columns;
  }
  // Headers belong to no row, so they report -1. With 3 columns, index 10 is row (10 - 3) / 3 = 2.
  int rowIndex() const override {
    const NodeAccessible* t = table_of_cell();
    const Entry* e = t ? bridge_->find(id_) : nullptr;
    if (e == nullptr)
      return -1;
    const int columns = t->layout().columns;
    return e->index < columns ? -1 : (e->index - columns) / columns;
  }
  // Cells never span more than one row or column.
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  // Qt's signature asks for a mutable pointer.
  QAccessibleInterface* table() const override { return const_cast<NodeAccessible*>(table_of_cell()); }

 private:
  // Null once retired or when the id is no longer in the current tree.
  const AccessNode* node() const { return bridge_ ? bridge_->node(id_) : nullptr; }
  QString value_text() const {
    const AccessNode* n = node();
    return n ? visible_value(*n) : QString();
  }

  // The column and row counts of a table node.
  struct Layout {
    int columns = 0;
    int rows = 0;
  };
  // The shape of a table node: its leading column headers give the columns.
  Layout layout() const {
    // Nodes that are not tables have no shape.
    const AccessNode* n = node();
    if (n == nullptr || n->role != AccessRole::Table)
      return {};
    Layout l;
    l.columns = header_count(*n);
    // Without headers there are no rows. With children built in, the rows are the children past
    // the headers divided by the columns: 2 headers and 8 children give 3 rows, and a partial row
    // is dropped.
    if (l.columns > 0)
      l.rows = n->rows ? n->rows->row_count()
                       : static_cast<int>(n->children.size() - static_cast<std::size_t>(l.columns)) / l.columns;
    return l;
  }
  // The table holding this header or cell, when the node is one laid out as a table expects.
  const NodeAccessible* table_of_cell() const {
    // The node must be a header or a cell, its parent must be a table with headers, and its index
    // must fall inside headers plus rows times columns.
    const AccessNode* n = node();
    if (n == nullptr || (n->role != AccessRole::Cell && n->role != AccessRole::ColumnHeader))
      return nullptr;
    const auto* t = dynamic_cast<const NodeAccessible*>(parent());
    if (t == nullptr || t->layout().columns == 0)
      return nullptr;
    const Entry* e = bridge_->find(id_);
    const Layout l = t->layout();
    return e->index < l.columns + l.rows * l.columns ? t : nullptr;
  }

  // Null once retired.
  AccessBridge::Impl* bridge_;
  std::uint64_t id_;
};

// The window's own interface: a Qt widget interface whose children are our top-level nodes.
class WindowAccessible : public QAccessibleWidget {
 public:
  // Reports the window role for the widget the factory was given.
  explicit WindowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}

  // Rebuilds first if the tree is stale, then reports the top-level nodes.
  int childCount() const override {
    AccessBridge::Impl* b = bridge();
    if (b == nullptr)
      return 0;
    b->ensure_current();
    return static_cast<int>(b->current.roots.size());
  }
  QAccessibleInterface* child(int index) const override {
    AccessBridge::Impl* b = bridge();
    if (b == nullptr || index < 0 || index >= childCount())
      return nullptr;
    return b->interface_of(b->current.roots[static_cast<std::size_t>(index)].id);
  }
  // Only top-level nodes, those recorded with parent 0, have a place here.
  int indexOfChild(const QAccessibleInterface* child) const override {
    AccessBridge::Impl* b = bridge();
    const auto* c = dynamic_cast<const NodeAccessible*>(child);
    const Entry* e = b && c ? b->find(c->identity()) : nullptr;
    return e && e->parent == 0 ? e->index : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override { return child_containing(*this, x, y); }
  // Reports the focused node wherever it sits in the tree.
  QAccessibleInterface* focusChild() const override {
    AccessBridge::Impl* b = bridge();
    if (b == nullptr)
      return nullptr;
    b->ensure_current();
    return b->current.focused != 0 ? b->interface_of(b->current.focused) : nullptr;
  }

 private:
  // Looked up by widget on every call, so after the bridge is destroyed this reports no children
  // and no focus.
  AccessBridge::Impl* bridge() const { return bridge_of(object()); }
};

// Widgets without a bridge get null, leaving them to Qt's other factories.
QAccessibleInterface* window_factory(const QString&, QObject* object) {
  if (bridge_of(object) == nullptr)
    return nullptr;
  return new WindowAccessible(static_cast<QWidget*>(object));
}

// Gives nodes that lack an identity, or repeat one, an identity from their place, then indexes.
void index_nodes(std::vector<AccessNode>& nodes, const AccessNode* parent_node, std::uint64_t parent,
                 Snapshot& into) {
  // True when the parent is a table read on demand, whose cells in view sit at their row and
  // column's place.
  const bool on_demand = parent_node != nullptr && parent_node->rows;
  const int columns = on_demand ? header_count(*parent_node) : 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    AccessNode& n = nodes[i];
    // A missing or repeated id is derived from the parent id and the position. A third top-level
    // node gets node_identity("0/2"), and for a repeated id the first node indexed keeps it.
    if (n.id == 0 || into.entries.count(n.id) != 0)
      n.id = node_identity(std::to_string(parent) + "/" + std::to_string(i));
    // A cell in view of a table read on demand sits at its row and column's place.
    const int index = on_demand && n.table_cell ? cell_index(columns, n.table_cell->first, n.table_cell->second)
                                                : static_cast<int>(i);
    // Takes the address of the node in its vector, which is not resized afterwards, so the pointer
    // holds for the snapshot's life.
    into.entries.emplace(n.id, Entry{&n, parent, index});
    // A later focused node in depth-first order replaces an earlier one.
    if (n.states & access_state::kFocused)
      into.focused = n.id;
    // Children are indexed after their parent, so their derived ids use the parent's final id.
    index_nodes(n.children, &n, n.id, into);
  }
}

}  // namespace

// Returns the cached interface when there is one. Otherwise one is made only for ids in the
// current tree and registered with Qt, which keeps it until it is deleted by its unique id.
QAccessibleInterface* AccessBridge::Impl::interface_of(std::uint64_t id) {
  if (auto it = interfaces.find(id); it != interfaces.end())
    return it->second;
  if (find(id) == nullptr)
    return nullptr;
  auto* iface = new NodeAccessible(this, id);
  QAccessible::registerAccessibleInterface(iface);
  interfaces.emplace(id, iface);
  return iface;
}

// The previous tree is still current while this runs, so cells asked for earlier are found, with
// their table, through its entries.
Snapshot AccessBridge::Impl::build() {
  Snapshot s;
  s.roots = stage.access_tree();
  index_nodes(s.roots, nullptr, 0, s);
  // Cells asked for before stay while their table still has them.
  for (const AccessNode& cell : current.asked_cells)
    if (auto it = current.entries.find(cell.id); it != current.entries.end() && cell.table_cell)
      ask_cell(s, it->second.parent, cell.table_cell->first, cell.table_cell->second);
  // Returning by value moves the containers, which keeps the entries' pointers valid.
  return s;
}

// Cleared first, because the event posting below calls interface_of, whose lookup would otherwise
// start another rebuild.
void AccessBridge::Impl::rebuild(bool post_events) {
  dirty = false;
  Snapshot next = build();
  // These are the interfaces whose nodes are absent from the new tree.
  std::vector<std::uint64_t> removed;
  for (const auto& [id, iface] : interfaces)
    if (next.entries.count(id) == 0)
      removed.push_back(id);
  // Removals are told while the old tree still answers for the node and its parent.
  if (post_events)
    for (std::uint64_t id : removed)
      post(QAccessibleEvent(interfaces[id], QAccessible::ObjectDestroyed));
  // Each removed interface is retired and queued for deletion at the next refresh, and it leaves
  // the map. A node that later returns with the same id gets a new interface.
  for (std::uint64_t id : removed) {
    NodeAccessible* iface = interfaces[id];
    iface->retire();
    retired.push_back(QAccessible::uniqueId(iface));
    interfaces.erase(id);
  }
  // After the swap, next holds the old tree, which then serves as the before state for the change
  // events.
  std::swap(current, next);
  // Changes are told only when the caller asks for events.
  if (post_events)
    post_changes(next);
}

void AccessBridge::Impl::post_changes(const Snapshot& before) {
  // New nodes: one creation event for the top of each new subtree whose parent was seen.
  for (const auto& [id, entry] : current.entries) {
    // Nodes that existed before are handled below as changes, not as creations.
    if (before.entries.count(id) != 0)
      continue;
    // A creation is skipped when its parent is also new, because the parent's own event covers it.
    // It is also skipped when the parent has no interface, meaning assistive technology never saw
    // the parent. Top-level nodes always get one.
    const bool parent_new = entry.parent != 0 && before.entries.count(entry.parent) == 0;
    if (parent_new || (entry.parent != 0 && interfaces.count(entry.parent) == 0))
      continue;
    // Creates the new node's interface so the event has something to refer to.
    post(QAccessibleEvent(interface_of(id), QAccessible::ObjectCreated));
  }
  // Changes of nodes assistive technology has seen.
  for (const auto& [id, iface] : interfaces) {
    // Only nodes with an interface that existed before are compared. Removed ones already left the
    // map, so each remaining id is in the current tree.
    auto was = before.entries.find(id);
    if (was != before.entries.end())
      post_node_changes(iface, *was->second.node, *current.entries.at(id).node);
  }
  // An event is posted only when focus moves to another node; losing focus posts nothing.
  if (current.focused != 0 && current.focused != before.focused)
    post(QAccessibleEvent(interface_of(current.focused), QAccessible::Focus));
}

void AccessBridge::Impl::post_node_changes(QAccessibleInterface* iface, const AccessNode& was,
                                           const AccessNode& now) {
  // Name and description changes are told by kind, without their content.
  if (was.name != now.name)
    post(QAccessibleEvent(iface, QAccessible::NameChanged));
  if (was.description != now.description)
    post(QAccessibleEvent(iface, QAccessible::DescriptionChanged));
  // For a long text, the revision decides: a new one tells its changes, otherwise only a moved
  // caret is told. No text or value content is posted for protected nodes.
  if (now.text && !is_protected(now)) {
    if (was.text_revision != now.text_revision)
      post_text_changes(iface, now, was.text_revision);
    else if (was.caret != now.caret && now.caret)
      post(QAccessibleTextCursorEvent(iface, static_cast<int>(*now.caret)));
  } else if (was.value != now.value && !is_protected(now)) {
    // A short text tells one update spanning what differs between the old and new shown values.
    if (has_text(now.role)) {
      TextDelta d = text_delta(visible_value(was), visible_value(now));
      post(QAccessibleTextUpdateEvent(iface, d.position, d.removed, d.inserted));
    } else if (now.role == AccessRole::Splitter) {
      // A splitter tells the first number in its value, as its value interface reports it.
      post(QAccessibleValueChangeEvent(iface, number_in(now.value)));
    } else {
      // Any other role tells its value as text.
      post(QAccessibleValueChangeEvent(iface, QString::fromStdString(now.value)));
    }
  } else if (was.caret != now.caret && now.caret && has_text(now.role)) {
    // A caret that moved in unchanged text is told as a cursor move.
    post(QAccessibleTextCursorEvent(iface, static_cast<int>(*now.caret)));
  }
  // Only the states that differ are reported.
  if (was.states != now.states)
    post(QAccessibleStateChangeEvent(iface, changed_states(was.states, now.states)));
}

// A long text's changes come from the text itself; when they are no longer all known, the caret's
// move is all that is told.
void AccessBridge::Impl::post_text_changes(QAccessibleInterface* iface, const AccessNode& now,
                                           std::uint64_t since) {
  // When the text can no longer list every change since that revision, no update is posted, only
  // the caret below.
  if (std::optional<std::vector<AccessText::Change>> changes = now.text->changes_since(since)) {
    for (const AccessText::Change& c : *changes)
      post(QAccessibleTextUpdateEvent(iface, c.position, QString::fromStdU16String(c.removed),
                                      QString::fromStdU16String(c.inserted)));
  }
  // The caret is told after the changes, so it refers to the updated text.
  if (now.caret)
    post(QAccessibleTextCursorEvent(iface, static_cast<int>(*now.caret)));
}

// The window factory is installed once for the whole process, then this bridge is registered under
// its window. A later bridge for the same window replaces the entry.
AccessBridge::AccessBridge(QWidget& window, Stage& stage, Channel channel)
    : impl_(std::make_unique<Impl>(window, stage, std::move(channel))) {
  static const bool installed = [] {
    QAccessible::installFactory(window_factory);
    return true;
  }();
  (void)installed;
  bridges()[&window] = impl_.get();
}

// The bridge is unregistered first, so the window's interface stops reaching it. Every live
// interface is then retired, so anything still holding one sees it invalid, and all of them,
// retired or live, are deleted.
AccessBridge::~AccessBridge() {
  bridges().erase(&impl_->window);
  std::vector<QAccessible::Id> ids = std::move(impl_->retired);
  for (const auto& [id, iface] : impl_->interfaces) {
    iface->retire();
    ids.push_back(QAccessible::uniqueId(iface));
  }
  impl_->interfaces.clear();
  impl_->delete_interfaces(ids);
}

// While nobody listens, the tree is only marked stale, and the next question rebuilds it without
// events. Otherwise the interfaces retired by the previous rebuild are deleted, since no request
// holds them now, and the tree is rebuilt with events.
void AccessBridge::refresh() {
  if (!impl_->channel.listening()) {
    impl_->dirty = true;
    return;
  }
  impl_->delete_interfaces(impl_->retired);
  impl_->rebuild(true);
}

// Null for ids not in the current tree.
QAccessibleInterface* AccessBridge::interface_of(std::uint64_t identity) {
  return impl_->interface_of(identity);
}

std::size_t AccessBridge::node_count() const {
  // May rebuild first, so the count is that of the latest frame.
  impl_->ensure_current();
  return impl_->current.entries.size();
}

std::size_t AccessBridge::interface_count() const {
  // Counts live interfaces only, not those retired and waiting for deletion.
  return impl_->interfaces.size();
}

}  // namespace dbc::platform::toolkit
