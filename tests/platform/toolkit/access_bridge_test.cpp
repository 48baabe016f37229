// The accessibility bridge over a hand-made root widget: what Qt's accessibility layer (and so
// AT-SPI) reads from our nodes, the actions it sends back, and the events a rebuild posts.
#include "platform/toolkit/access_bridge.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/frame.h"
#include "platform/toolkit/text_document.h"

namespace dbc::platform::toolkit {
namespace {

namespace st = access_state;

// Builds one node for the sample trees. The id is node_identity of the key, so id_of and
// FakeRoot's lookup find it again by that key. Only keys starting with "t." get a control_id:
// "t.save" gets "t.save", while "results" gets an empty one. Those are the only nodes FakeRoot
// lets act.
AccessNode make(AccessRole role, std::string key, std::string name, std::uint32_t states = 0,
                std::string value = {}) {
  AccessNode n;
  n.id = node_identity(key);
  n.role = role;
  // rfind with position 0 can only match at the start, so this is a prefix test rather than a
  // search.
  n.control_id = key.rfind("t.", 0) == 0 ? key : std::string();
  n.name = std::move(name);
  n.states = states;
  n.value = std::move(value);
  return n;
}

// Hashes the key the same way make does, so the bridge can be asked for the interface of a node by
// the key it was built from.
std::uint64_t id_of(std::string_view key) {
  return node_identity(key);
}

// A window-like tree with a table, a password field, a splitter and a status line.
AccessNode sample_tree() {
  // The bounds {10, 20, 410, 320} come back from the bridge as a rect at (10, 20) of size 400x300,
  // since 410 - 10 = 400 and 320 - 20 = 300.
  AccessNode root = make(AccessRole::Application, "root", "Test window");
  root.description = "A window for the bridge";
  root.bounds = {10, 20, 410, 320};
  AccessNode field = make(AccessRole::TextInput, "t.name", "Name", st::kFocusable, "abc");
  // The text interface reports this caret as its cursor position.
  field.caret = 2;
  // The value "2 rows" is what the table's text interface reads back as its summary.
  AccessNode table = make(AccessRole::Table, "results", "Results", 0, "2 rows");
  // Two column headers, then the cells row by row. From these six children the table interface
  // reports two columns and two rows, and c.1.1 sits at row 1, column 1.
  table.with_children({make(AccessRole::ColumnHeader, "h.id", "id"),
                       make(AccessRole::ColumnHeader, "h.name", "name"), make(AccessRole::Cell, "c.0.0", "1"),
                       make(AccessRole::Cell, "c.0.1", "a"), make(AccessRole::Cell, "c.1.0", "2"),
                       make(AccessRole::Cell, "c.1.1", "b")});
  AccessNode group = make(AccessRole::Group, "group", "Tools");
  group.with_children({make(AccessRole::Button, "t.remove", "Remove", st::kFocusable)});
  AccessNode status = make(AccessRole::Status, "status", "Ready");
  status.live = LiveRegion::Polite;
  // Tests reach these nodes by position: 0 save, 1 toggle, 2 name, 3 password, 4 sql, 5 divider, 6
  // table, 7 group, 8 status. Reordering them breaks those tests.
  root.with_children({
      make(AccessRole::Button, "t.save", "Save", st::kFocusable | st::kDisabled),
      make(AccessRole::ToggleButton, "t.toggle", "Sidebar", st::kFocusable | st::kChecked),
      field,
      // A node that wrongly carried its secret must still not show it.
      make(AccessRole::TextInput, "t.password", "Password", st::kFocusable | st::kProtected, "s3cret"),
      make(AccessRole::TextEditor, "t.sql", "SQL", st::kFocusable | st::kMultiLine | st::kFocused,
           "select 1"),
      make(AccessRole::Splitter, "t.divider", "Height", st::kFocusable, "Manual, 120 pixels"),
      table,
      group,
      status,
  });
  return root;
}

// Depth-first, parent before children, returning the first node with the id or nullptr. The
// pointer aims into the tree's child vectors, so it goes stale once those vectors are reassigned
// or grow.
AccessNode* find_node(AccessNode& node, std::uint64_t id) {
  if (node.id == id)
    return &node;
  for (AccessNode& c : node.children)
    if (AccessNode* found = find_node(c, id))
      return found;
  return nullptr;
}

// Reports `tree` and records the actions on controls it holds; other controls are unknown.
class FakeRoot : public Widget {
 public:
  // One action as FakeRoot received it: the control it named, its kind and any text.
  struct Performed {
    std::string control;
    SemanticKind kind;
    std::string text;
  };

  std::string_view type_name() const override { return "test::FakeRoot"; }
  // Counts syncs so the action test can check that each action is taken in at once.
  void sync(FrameContext&) override { ++syncs; }
  void draw(Painter&, FrameContext&) override {}
  // Returns a copy of `tree` and counts each build. Edits to `tree` therefore reach the bridge
  // only at its next build, which is why tests call refresh after changing it.
  std::optional<AccessNode> accessibility() const override {
    ++builds;
    return tree;
  }
  // Resolves the id to a node by its hash, then insists the node's control_id equals the id.
  // Containers, whose control_id is empty, and controls already removed from `tree` are refused
  // with false. A SetValue writes its text into the node, so the next build shows the new value.
  bool perform_semantic_action(std::string_view id, const SemanticAction& action, FrameContext&) override {
    AccessNode* node = find_node(tree, node_identity(id));
    if (node == nullptr || node->control_id != id)
      return false;
    performed.push_back({std::string(id), action.kind, action.text});
    if (action.kind == SemanticKind::SetValue)
      node->value = action.text;
    return true;
  }

  // Tests edit this tree in place to simulate the program changing, then rebuild the bridge.
  AccessNode tree = sample_tree();
  std::vector<Performed> performed;
  int syncs = 0;
  // Mutable because accessibility() is const but must still count builds.
  mutable int builds = 0;
};

// What a posted event said, read while it is delivered.
struct Posted {
  QAccessible::Event type;
  QAccessibleInterface* iface;
  QString name;
  QString removed;
  QString inserted;
  bool checked_changed = false;
  bool disabled_changed = false;
};
// A function-local static so that record, which captures nothing, can reach it. SetUp clears it
// before each test.
std::vector<Posted>& posted() {
  static std::vector<Posted> events;
  return events;
}
// Skips interfaces that wrap a QObject, such as the window's own, so only nodes made by the bridge
// are recorded.
void record(QAccessibleEvent* event) {
  QAccessibleInterface* iface = event->accessibleInterface();
  if (iface == nullptr || iface->object() != nullptr)
    return;  // only our nodes
  // An interface that is no longer valid is recorded with an empty name rather than queried.
  Posted p{event->type(), iface, iface->isValid() ? iface->text(QAccessible::Name) : QString(), {}, {}};
  if (event->type() == QAccessible::TextUpdated) {
    // The downcast relies on Qt posting text updates as QAccessibleTextUpdateEvent. The
    // StateChanged branch below relies on the same for QAccessibleStateChangeEvent.
    auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
    p.removed = update->textRemoved();
    p.inserted = update->textInserted();
  }
  if (event->type() == QAccessible::StateChanged) {
    const QAccessible::State changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    p.checked_changed = changed.checked;
    p.disabled_changed = changed.disabled;
  }
  posted().push_back(p);
}

class AccessBridgeTest : public ::testing::Test {
 protected:
  // The root goes into the stage before the bridge is made, so the bridge sees it from the start.
  // root_ is a raw pointer, and the stage owns the widget. The Channel's first callback says
  // whether anyone listens, read live from listening_. The second hands each event to record
  // instead of to Qt.
  void SetUp() override {
    posted().clear();
    auto root = std::make_unique<FakeRoot>();
    root_ = root.get();
    stage_.set_root(std::move(root));
    window_.resize(640, 480);
    bridge_ = std::make_unique<AccessBridge>(
        window_, stage_,
        AccessBridge::Channel{[this] { return listening_; }, [](QAccessibleEvent& e) { record(&e); }});
  }
  // Destroys the bridge while the window and stage it was given still exist.
  void TearDown() override { bridge_.reset(); }

  // nullptr when the bridge holds no interface for that key.
  QAccessibleInterface* node(std::string_view key) { return bridge_->interface_of(id_of(key)); }
  // interface_cast returns void*, so the caller names the matching type. The result is nullptr
  // when the node is missing or does not offer that interface.
  template <typename T>
  T* as(std::string_view key, QAccessible::InterfaceType type) {
    QAccessibleInterface* iface = node(key);
    return iface ? static_cast<T*>(iface->interface_cast(type)) : nullptr;
  }
  // Keeps the events of one type in the order they were posted.
  std::vector<Posted> events_of(QAccessible::Event type) {
    std::vector<Posted> out;
    std::copy_if(posted().begin(), posted().end(), std::back_inserter(out),
                 [type](const Posted& p) { return p.type == type; });
    return out;
  }

  // Declared before window_ and bridge_, so it is built first and destroyed after them.
  Stage stage_{LaunchDescriptor{}, nullptr, Theme::light()};
  FakeRoot* root_ = nullptr;
  // Tests set this false to simulate no screen reader being connected.
  bool listening_ = true;  // as if a screen reader were connected
  QWidget window_;
  std::unique_ptr<AccessBridge> bridge_;
};

// The window's interface has one child, the Application node, which Qt sees as a Pane. Focus is
// reported through the window down to t.sql, the only node carrying kFocused. Child 6 of the root
// is the table, matching the order of the root's children.
TEST_F(AccessBridgeTest, WindowInterfaceListsTheTopLevelNodes) {
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&window_);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->childCount(), 1);
  QAccessibleInterface* root = window->child(0);
  EXPECT_EQ(root, node("root"));
  EXPECT_EQ(root->parent(), window);
  EXPECT_EQ(window->indexOfChild(root), 0);
  EXPECT_EQ(root->text(QAccessible::Name), "Test window");
  EXPECT_EQ(root->text(QAccessible::Description), "A window for the bridge");
  EXPECT_EQ(root->role(), QAccessible::Pane);
  EXPECT_EQ(root->childCount(), 9);
  EXPECT_EQ(window->focusChild(), node("t.sql"));
  QAccessibleInterface* table = root->child(6);
  EXPECT_EQ(table, node("results"));
  EXPECT_EQ(root->indexOfChild(table), 6);
  EXPECT_EQ(table->parent(), root);
}

// The states a node shows, by name, in a fixed order.
std::string state_names(const QAccessible::State& s) {
  const std::pair<bool, const char*> flags[] = {
      {s.focusable, "focusable"},   {s.focused, "focused"},     {s.selectable, "selectable"},
      {s.selected, "selected"},     {s.disabled, "disabled"},   {s.busy, "busy"},
      {s.modal, "modal"},           {s.editable, "editable"},   {s.multiLine, "multi-line"},
      {s.passwordEdit, "password"}, {s.checkable, "checkable"}, {s.checked, "checked"},
      {s.pressed, "pressed"},       {s.expandable, "expandable"}, {s.expanded, "expanded"},
      {s.collapsed, "collapsed"},
  };
  std::string out;
  for (const auto& [on, name] : flags)
    if (on)
      out += out.empty() ? name : std::string(" ") + name;
  return out;
}

// Expected mappings include: a checked ToggleButton shows checkable, checked and pressed;
// TextInput and TextEditor become editable text; kProtected shows as password with an empty value;
// kMultiLine shows as multi-line. A Cell without states still shows as selectable.
TEST_F(AccessBridgeTest, RolesStatesAndTexts) {
  struct Case {
    const char* key;
    QAccessible::Role role;
    const char* value;
    const char* states;
  };
  const std::vector<Case> cases = {
      {"root", QAccessible::Pane, "", ""},
      {"t.save", QAccessible::Button, "", "focusable disabled"},
      {"t.toggle", QAccessible::Button, "", "focusable checkable checked pressed"},
      {"t.name", QAccessible::EditableText, "abc", "focusable editable"},
      {"t.password", QAccessible::EditableText, "", "focusable editable password"},
      {"t.sql", QAccessible::EditableText, "select 1", "focusable focused editable multi-line"},
      {"t.divider", QAccessible::Splitter, "Manual, 120 pixels", "focusable"},
      {"results", QAccessible::Table, "2 rows", ""},
      {"status", QAccessible::StatusBar, "", ""},
      {"group", QAccessible::Grouping, "", ""},
      {"h.id", QAccessible::ColumnHeader, "", ""},
      {"c.1.1", QAccessible::Cell, "", "selectable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    QAccessibleInterface* iface = node(c.key);
    ASSERT_NE(iface, nullptr);
    EXPECT_TRUE(iface->isValid());
    EXPECT_EQ(iface->role(), c.role);
    EXPECT_EQ(iface->text(QAccessible::Value), c.value);
    EXPECT_EQ(state_names(iface->state()), c.states);
  }
  // The remaining state bits, on nodes that carry them.
  root_->tree.children[7].states = st::kSelected | st::kBusy | st::kModal | st::kExpanded;
  root_->tree.children[8].states = st::kCollapsed;
  // Needed because the bridge works from the copy of the tree made at its last build.
  bridge_->refresh();
  EXPECT_EQ(state_names(node("group")->state()), "selected busy modal expandable expanded");
  EXPECT_EQ(state_names(node("status")->state()), "expandable collapsed");
}

TEST_F(AccessBridgeTest, TextInterfaceReadsValueAndCaretButNeverTheSecret) {
  auto* name = as<QAccessibleTextInterface>("t.name", QAccessible::TextInterface);
  ASSERT_NE(name, nullptr);
  // "abc" has 3 characters, and the end offset is exclusive, so text(1, 2) is just "b".
  EXPECT_EQ(name->characterCount(), 3);
  EXPECT_EQ(name->text(0, 3), "abc");
  EXPECT_EQ(name->text(1, 2), "b");
  EXPECT_EQ(name->cursorPosition(), 2);

  auto* password = as<QAccessibleTextInterface>("t.password", QAccessible::TextInterface);
  ASSERT_NE(password, nullptr);
  // The node still holds "s3cret", yet it reports no characters, and reading to the end returns
  // nothing.
  EXPECT_EQ(password->characterCount(), 0);
  EXPECT_EQ(password->text(0, -1), "");
  EXPECT_EQ(node("t.password")->text(QAccessible::Value), "");

  // A table reads its summary; a button has no text to read.
  auto* table = as<QAccessibleTextInterface>("results", QAccessible::TextInterface);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->text(0, table->characterCount()), "2 rows");
  // A button offers no text interface at all, and a table's text cannot be edited.
  EXPECT_EQ(as<QAccessibleTextInterface>("t.save", QAccessible::TextInterface), nullptr);
  EXPECT_EQ(as<QAccessibleEditableTextInterface>("results", QAccessible::EditableTextInterface), nullptr);
}

// An editor's text is read in ranges from the text itself, and its changes since the last
// rebuild are told one by one while they are still known.
TEST_F(AccessBridgeTest, LongTextIsReadInRangesAndItsChangesAreTold) {
  // "select 1\nfrom t" is 8 + 1 + 6 = 15 characters, so "1" lies at [7, 8) and "from t" starts at
  // 9.
  auto doc = std::make_shared<TextDocument>();
  doc->reset(u"select 1\nfrom t");
  AccessNode& sql = root_->tree.children[4];
  // Moves the editor to the shared document: clears the value, records the revision, puts the
  // caret at the end and rebuilds.
  auto show = [&] {
    sql.value.clear();
    sql.text = doc;
    sql.text_revision = doc->revision();
    sql.caret = static_cast<std::size_t>(doc->length());
    bridge_->refresh();
  };
  show();
  auto* text = as<QAccessibleTextInterface>("t.sql", QAccessible::TextInterface);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), 15);
  EXPECT_EQ(text->text(7, 8), "1");
  // An end offset of -1 reads to the end of the text.
  EXPECT_EQ(text->text(9, -1), "from t");
  EXPECT_EQ(node("t.sql")->text(QAccessible::Value), "select 1\nfrom t");

  posted().clear();
  // Replaces the "1" at 7 with "2", then inserts " t2" at 15, the end of the text.
  doc->edit(7, 1, u"2", false);
  doc->edit(15, 0, u" t2", false);
  show();
  // Each of the two edits is told as its own update, in the order the edits were made.
  const auto updates = events_of(QAccessible::TextUpdated);
  ASSERT_EQ(updates.size(), 2U);
  EXPECT_EQ(updates[0].removed, "1");
  EXPECT_EQ(updates[0].inserted, "2");
  EXPECT_EQ(updates[1].inserted, " t2");

  // More changes than are kept between two rebuilds: only the caret is told, never a wrong text.
  posted().clear();
  // Inserts "x" at the start 100 times before the next rebuild.
  for (int i = 0; i < 100; ++i)
    doc->edit(0, 0, u"x", true);
  show();
  EXPECT_TRUE(events_of(QAccessible::TextUpdated).empty());
  EXPECT_EQ(events_of(QAccessible::TextCaretMoved).size(), 1U);
  // Reading still works, because it comes from the document itself; the first three characters are
  // the inserted x's.
  EXPECT_EQ(text->text(0, 3), "xxx");
}

// Each edit reaches the program as one SetValue carrying the whole resulting text. Inserting "d"
// at 3 in "abc" gives "abcd", deleting [0, 1) gives "bc", and an offset past the end appends,
// giving "abc!". Replacing [7, 8) in "select 1" gives "select 2".
TEST_F(AccessBridgeTest, EditsSetTheWholeResultingText) {
  struct Case {
    const char* name;
    const char* key;
    void (*edit)(QAccessibleEditableTextInterface*);
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"insert", "t.name", [](QAccessibleEditableTextInterface* e) { e->insertText(3, "d"); }, "abcd"},
      {"delete", "t.name", [](QAccessibleEditableTextInterface* e) { e->deleteText(0, 1); }, "bc"},
      {"replace all", "t.name", [](QAccessibleEditableTextInterface* e) { e->replaceText(0, 3, "xyz"); },
       "xyz"},
      {"past the end", "t.name", [](QAccessibleEditableTextInterface* e) { e->insertText(99, "!"); }, "abc!"},
      {"editor", "t.sql", [](QAccessibleEditableTextInterface* e) { e->replaceText(7, 8, "2"); }, "select 2"},
      // The secret is never read back, so an edit replaces the password as a whole.
      {"password", "t.password", [](QAccessibleEditableTextInterface* e) { e->insertText(0, "pw"); }, "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the sample tree, so every edit applies to "abc" or "select 1". The
    // bridge is rebuilt so it sees the reset values.
    root_->tree = sample_tree();
    root_->performed.clear();
    bridge_->refresh();
    auto* edit = as<QAccessibleEditableTextInterface>(c.key, QAccessible::EditableTextInterface);
    ASSERT_NE(edit, nullptr);
    c.edit(edit);
    ASSERT_EQ(root_->performed.size(), 1U);
    EXPECT_EQ(root_->performed[0].control, c.key);
    EXPECT_EQ(root_->performed[0].kind, SemanticKind::SetValue);
    EXPECT_EQ(root_->performed[0].text, c.expected);
  }
  // The field now shows what was set, and the secret still does not show.
  EXPECT_EQ(node("t.password")->text(QAccessible::Value), "");
  EXPECT_EQ(node("t.sql")->text(QAccessible::Value), "select 1");
}

// Press and set-focus both arrive as Activate, toggle as Toggle, and show-menu as ShowMenu. A
// toggle button offers both press and toggle.
TEST_F(AccessBridgeTest, ActionsReachPerformWithTheirKind) {
  struct Case {
    const char* key;
    const QString& action;
    SemanticKind kind;
  };
  using A = QAccessibleActionInterface;
  const std::vector<Case> cases = {
      {"t.save", A::pressAction(), SemanticKind::Activate},
      {"t.toggle", A::toggleAction(), SemanticKind::Toggle},
      {"t.toggle", A::pressAction(), SemanticKind::Activate},
      {"t.name", A::setFocusAction(), SemanticKind::Activate},
      {"t.sql", A::setFocusAction(), SemanticKind::Activate},
      {"t.divider", A::showMenuAction(), SemanticKind::ShowMenu},
      {"t.remove", A::pressAction(), SemanticKind::Activate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.action.toStdString());
    root_->performed.clear();
    auto* actions = as<QAccessibleActionInterface>(c.key, QAccessible::ActionInterface);
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(c.action));
    // The sync count before the action, so exactly one more sync can be required after it.
    const int synced = root_->syncs;
    actions->doAction(c.action);
    ASSERT_EQ(root_->performed.size(), 1U);
    EXPECT_EQ(root_->performed[0].control, c.key);
    EXPECT_EQ(root_->performed[0].kind, c.kind);
    // What the action changed is taken in and saved at once, not when a frame is next painted.
    EXPECT_EQ(root_->syncs, synced + 1);
  }
  // Containers without an identifier offer no action; an unknown action name does nothing.
  EXPECT_EQ(as<QAccessibleActionInterface>("group", QAccessible::ActionInterface), nullptr);
  root_->performed.clear();
  // A name not among actionNames reaches nothing.
  as<QAccessibleActionInterface>("t.save", QAccessible::ActionInterface)->doAction("Explode");
  EXPECT_TRUE(root_->performed.empty());
}

// The value 120 is read from "Manual, 120 pixels". Raising it by one step reports Increment.
// Perform does not change the node for this kind and nothing is rebuilt, so 120 stays current.
// Setting 96 is then below it and reports Decrement, and setting 120 reports nothing.
TEST_F(AccessBridgeTest, SplitterValueStepsIncrementAndDecrement) {
  auto* value = as<QAccessibleValueInterface>("t.divider", QAccessible::ValueInterface);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->currentValue().toDouble(), 120.0);
  value->setCurrentValue(value->currentValue().toDouble() + value->minimumStepSize().toDouble());
  value->setCurrentValue(96.0);
  value->setCurrentValue(120.0);  // no change: no action
  ASSERT_EQ(root_->performed.size(), 2U);
  EXPECT_EQ(root_->performed[0].kind, SemanticKind::Increment);
  EXPECT_EQ(root_->performed[1].kind, SemanticKind::Decrement);
  // A plain text field offers no value interface.
  EXPECT_EQ(as<QAccessibleValueInterface>("t.name", QAccessible::ValueInterface), nullptr);
}

// Columns come from the two headers, so column 1's description is the header "name". Rows or
// columns outside 0 and 1 give nullptr.
TEST_F(AccessBridgeTest, TableExposesHeadersAndCellsRowByRow) {
  auto* table = as<QAccessibleTableInterface>("results", QAccessible::TableInterface);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->columnCount(), 2);
  EXPECT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->columnDescription(1), "name");
  EXPECT_EQ(table->cellAt(0, 1), node("c.0.1"));
  EXPECT_EQ(table->cellAt(1, 0)->text(QAccessible::Name), "2");
  EXPECT_EQ(table->cellAt(2, 0), nullptr);
  EXPECT_EQ(table->cellAt(0, 2), nullptr);

  // Cell c.1.1 reports row 1 and column 1, its table, and exactly one header: the header of its
  // own column.
  auto* cell = as<QAccessibleTableCellInterface>("c.1.1", QAccessible::TableCellInterface);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->rowIndex(), 1);
  EXPECT_EQ(cell->columnIndex(), 1);
  EXPECT_EQ(cell->table(), node("results"));
  const QList<QAccessibleInterface*> headers = cell->columnHeaderCells();
  ASSERT_EQ(headers.size(), 1);
  EXPECT_EQ(headers[0]->text(QAccessible::Name), "name");
  // Nodes outside a table are no cells.
  EXPECT_EQ(as<QAccessibleTableCellInterface>("t.save", QAccessible::TableCellInterface), nullptr);
}

// Bounds are mapped through the window's global position. t.remove and its group have no bounds,
// so t.remove reports the root's 400x300 rect at (10, 20). Once the root's bounds are cleared too,
// it falls back to the whole 640x480 window.
TEST_F(AccessBridgeTest, NodesWithoutBoundsReportTheNearestAncestors) {
  const QPoint origin = window_.mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(node("root")->rect(), QRect(origin + QPoint(10, 20), QSize(400, 300)));
  EXPECT_EQ(node("t.remove")->rect(), node("root")->rect());
  // A top-level node without bounds takes the window's.
  root_->tree.bounds = {};
  bridge_->refresh();
  EXPECT_EQ(node("t.remove")->rect(), QRect(origin, QSize(640, 480)));
}

// An interface is kept across rebuilds by the node's identity, so the pointer and Qt's unique id
// stay the same, while its texts follow the new tree.
TEST_F(AccessBridgeTest, InterfacesStayTheSameAcrossRebuilds) {
  QAccessibleInterface* save = node("t.save");
  const QAccessible::Id id = QAccessible::uniqueId(save);
  root_->tree.children[0].name = "Save now";
  bridge_->refresh();
  bridge_->refresh();
  EXPECT_EQ(node("t.save"), save);
  EXPECT_EQ(QAccessible::uniqueId(node("t.save")), id);
  EXPECT_EQ(save->text(QAccessible::Name), "Save now");
}

// Removes t.remove from the group. Before the rebuild, the bridge still offers its action, but
// FakeRoot's lookup fails and records nothing.
TEST_F(AccessBridgeTest, StaleNodesAnswerEmptyAndTheirActionsDoNothing) {
  QAccessibleInterface* remove = node("t.remove");
  QAccessibleInterface* group = node("group");
  const QAccessible::Id id = QAccessible::uniqueId(remove);
  root_->tree.children[7].children.clear();
  // Gone from the program, not yet from the tree: the program refuses the unknown control.
  as<QAccessibleActionInterface>("t.remove", QAccessible::ActionInterface)
      ->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(root_->performed.empty());

  // After the rebuild the old interface is invalid and detached, with no parent and no index in
  // the group. Casting still reaches its action part, but doAction does nothing. The single
  // ObjectDestroyed event still carries "Remove", so the name was read while the interface was
  // still valid.
  bridge_->refresh();
  EXPECT_EQ(group->childCount(), 0);
  EXPECT_FALSE(remove->isValid());
  EXPECT_TRUE(remove->state().invalid);
  EXPECT_EQ(remove->text(QAccessible::Name), "");
  EXPECT_EQ(remove->parent(), nullptr);
  EXPECT_EQ(remove->interface_cast(QAccessible::ActionInterface), nullptr);
  EXPECT_EQ(group->indexOfChild(remove), -1);
  auto* stale_actions = dynamic_cast<QAccessibleActionInterface*>(remove);
  ASSERT_NE(stale_actions, nullptr);
  stale_actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(root_->performed.empty());
  ASSERT_EQ(events_of(QAccessible::ObjectDestroyed).size(), 1U);
  EXPECT_EQ(events_of(QAccessible::ObjectDestroyed)[0].name, "Remove");

  // The next rebuild lets the interface go: its path no longer resolves.
  bridge_->refresh();
  EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
  EXPECT_EQ(bridge_->interface_of(id_of("t.remove")), nullptr);
}

TEST_F(AccessBridgeTest, RebuildPostsTheEventsForWhatChanged) {
  // Ask for what a screen reader would have looked at.
  for (const char* key :
       {"root", "group", "t.name", "t.password", "t.toggle", "t.save", "status", "t.divider"})
    ASSERT_NE(node(key), nullptr);
  posted().clear();

  // Edits the tree in place. The expectations below count exactly one NameChanged, one
  // TextUpdated, one ValueChanged, one Focus and one ObjectCreated from these edits.
  AccessNode& r = root_->tree;
  r.children[0].states &= ~st::kDisabled;  // Save enabled
  r.children[1].states &= ~st::kChecked;   // Sidebar unchecked
  r.children[2].value = "abXc";            // Name edited
  r.children[2].states |= st::kFocused;    // and focused
  r.children[4].states &= ~st::kFocused;
  r.children[3].value = "other";               // password changed
  r.children[5].value = "Manual, 144 pixels";  // divider moved
  r.children[8].name = "Connected";            // status
  r.children[7].children.push_back(make(AccessRole::Button, "t.added", "Added"));
  bridge_->refresh();

  const auto names = events_of(QAccessible::NameChanged);
  ASSERT_EQ(names.size(), 1U);
  EXPECT_EQ(names[0].iface, node("status"));
  EXPECT_EQ(names[0].iface->role(), QAccessible::StatusBar);

  const auto texts = events_of(QAccessible::TextUpdated);
  ASSERT_EQ(texts.size(), 1U);
  // "abc" to "abXc" keeps the prefix "ab" and the suffix "c", so the update removes nothing and
  // inserts "X".
  EXPECT_EQ(texts[0].iface, node("t.name"));
  EXPECT_EQ(texts[0].removed, "");
  EXPECT_EQ(texts[0].inserted, "X");

  const auto values = events_of(QAccessible::ValueChanged);
  ASSERT_EQ(values.size(), 1U);
  // Only the divider posts a value change; the edited field is told through TextUpdated instead.
  EXPECT_EQ(values[0].iface, node("t.divider"));

  const auto focus = events_of(QAccessible::Focus);
  ASSERT_EQ(focus.size(), 1U);
  // t.name gains kFocused while t.sql loses it, so focus moves to t.name.
  EXPECT_EQ(focus[0].iface, node("t.name"));

  const auto states = events_of(QAccessible::StateChanged);
  auto changed = [&](std::string_view key) {
    return std::find_if(states.begin(), states.end(), [&](const Posted& p) { return p.iface == node(key); });
  };
  ASSERT_NE(changed("t.save"), states.end());
  EXPECT_TRUE(changed("t.save")->disabled_changed);
  ASSERT_NE(changed("t.toggle"), states.end());
  EXPECT_TRUE(changed("t.toggle")->checked_changed);

  const auto created = events_of(QAccessible::ObjectCreated);
  ASSERT_EQ(created.size(), 1U);
  EXPECT_EQ(created[0].name, "Added");
  // The new button is told once, already placed under the group.
  EXPECT_EQ(created[0].iface->parent(), node("group"));

  // Nothing about the password's text, and nothing at all when nothing changed.
  for (const Posted& p : posted())
    EXPECT_FALSE(p.iface == node("t.password") && p.type != QAccessible::StateChanged);
  posted().clear();
  bridge_->refresh();
  // A rebuild over an unchanged tree posts nothing.
  EXPECT_TRUE(posted().empty());
}

// A two-column table of `count` rows whose cell (r, c) reads "r<r>c<c>".
class CountedRows : public AccessRows {
 public:
  // Builds cells on demand, one per request, for two columns and count_ rows.
  explicit CountedRows(int count) : count_(count) {}
  int row_count() const override { return count_; }
  std::optional<AccessNode> cell(int row, int column) const override {
    // Rows outside [0, count_) and columns other than 0 and 1 give no cell.
    if (row < 0 || row >= count_ || column < 0 || column > 1)
      return std::nullopt;
    // Row 500, column 1 gives the name "r500c1" and the key "cell.r500c1", so a cell built here
    // has the same id as the same cell listed among the children.
    const std::string name = "r" + std::to_string(row) + "c" + std::to_string(column);
    AccessNode n = make(AccessRole::Cell, "cell." + name, name);
    // Gives the cell its row and column position.
    n.table_cell = std::pair{row, column};
    return n;
  }

 private:
  int count_;
};

TEST_F(AccessBridgeTest, ATableReadOnDemandAnswersForEveryRowNotJustThoseInView) {
  AccessNode& table = *find_node(root_->tree, id_of("results"));
  // The rows object answers for all 1000 rows, while the children below list only the headers and
  // rows 500 and 501.
  table.rows = std::make_shared<CountedRows>(1000);
  // In view: rows 500 and 501, the second cell focused.
  table.with_children({make(AccessRole::ColumnHeader, "h.id", "id"), make(AccessRole::ColumnHeader, "h.name", "name"),
                       *table.rows->cell(500, 0), *table.rows->cell(500, 1), *table.rows->cell(501, 0),
                       *table.rows->cell(501, 1)});
  // children[3] is cell r500c1.
  table.children[3].states = st::kFocused;
  // Takes focus away from the editor, so the focused cell is the only focused node.
  find_node(root_->tree, id_of("t.sql"))->states = st::kFocusable;
  bridge_->refresh();

  QAccessibleInterface* iface = node("results");
  auto* t = static_cast<QAccessibleTableInterface*>(iface->interface_cast(QAccessible::TableInterface));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rowCount(), 1000);
  EXPECT_EQ(t->columnCount(), 2);
  // 2 headers plus 2 cells for each of 1000 rows gives 2002 children.
  EXPECT_EQ(iface->childCount(), 2 + 2 * 1000);
  struct Probe {
    int row;
    int column;
    const char* name;
  };
  for (const Probe& p : {Probe{0, 0, "r0c0"}, Probe{500, 1, "r500c1"}, Probe{999, 1, "r999c1"}}) {
    SCOPED_TRACE(p.name);
    QAccessibleInterface* cell = t->cellAt(p.row, p.column);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), p.name);
    EXPECT_EQ(cell->parent(), iface);
    const int index = iface->indexOfChild(cell);
    // Headers come first, then cells row by row: r999c1 sits at 2 + 2 * 999 + 1 = 2001.
    EXPECT_EQ(index, 2 + 2 * p.row + p.column);
    EXPECT_EQ(iface->child(index), cell);
    auto* c = static_cast<QAccessibleTableCellInterface*>(cell->interface_cast(QAccessible::TableCellInterface));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->rowIndex(), p.row);
    EXPECT_EQ(c->columnIndex(), p.column);
  }
  EXPECT_EQ(t->cellAt(1000, 0), nullptr);
  EXPECT_EQ(iface->focusChild(), t->cellAt(500, 1)) << "the focused cell in view is the same object";

  // A cell asked for survives the next rebuild as the same object; it goes with the table's rows.
  QAccessibleInterface* far = t->cellAt(999, 1);
  bridge_->refresh();
  EXPECT_EQ(t->cellAt(999, 1), far);
  EXPECT_TRUE(far->isValid());
  // After the rows are replaced by a source of 10 rows, the row-999 cell is invalid and the table
  // reports 10 rows.
  table.rows = std::make_shared<CountedRows>(10);
  bridge_->refresh();
  EXPECT_FALSE(far->isValid());
  EXPECT_EQ(t->rowCount(), 10);
}

TEST_F(AccessBridgeTest, WithoutAssistiveTechnologyFramesDoNotRebuild) {
  // With no listener, refresh skips building the tree and posts nothing.
  listening_ = false;
  ASSERT_NE(node("root"), nullptr);
  const int builds = root_->builds;
  root_->tree.name = "Renamed";
  for (int i = 0; i < 3; ++i)
    bridge_->refresh();
  EXPECT_EQ(root_->builds, builds);
  EXPECT_TRUE(posted().empty());
  // The first question afterwards sees the current tree.
  EXPECT_EQ(node("root")->text(QAccessible::Name), "Renamed");
  // The first query afterwards builds the tree exactly once and sees the current name.
  EXPECT_EQ(root_->builds, builds + 1);
}

}  // namespace
}  // namespace dbc::platform::toolkit
