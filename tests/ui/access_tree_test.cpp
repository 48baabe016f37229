// The window's accessibility tree, read the way the runtime reads it: as text dumps of whole
// trees, and identities checked against a separate FNV-1a.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "launched_app.h"

namespace dbc::ui {
namespace {

using platform::toolkit::AccessNode;
using platform::toolkit::AccessRole;
using platform::toolkit::SemanticKind;
using testing::LaunchedApp;
namespace state = platform::toolkit::access_state;

// Indexed by the enum's value, so the names must follow AccessRole's declared order; the table has
// 28 entries, and every role a tree uses needs one.
const char* role_name(AccessRole role) {
  static constexpr const char* kNames[] = {
      "application", "window", "group",  "toolbar", "button",       "toggle button", "radio button",
      "tab list",    "tab",    "tab panel", "tree",  "tree item",   "list",          "list item",
      "table",       "row",    "cell",   "column header", "text field", "text editor", "label",
      "status",      "menu",   "menu item", "dialog", "separator",  "splitter",    "alert"};
  return kNames[static_cast<std::size_t>(role)];
}

// Names are written in this table's order, comma-joined, whatever the bit values: kFocusable |
// kSelected gives "focusable,selected".
std::string state_names(std::uint32_t states) {
  static constexpr std::pair<std::uint32_t, const char*> kStates[] = {
      {state::kFocusable, "focusable"}, {state::kFocused, "focused"},     {state::kSelected, "selected"},
      {state::kDisabled, "disabled"},   {state::kBusy, "busy"},           {state::kModal, "modal"},
      {state::kMultiLine, "multi-line"}, {state::kProtected, "protected"}, {state::kChecked, "checked"},
      {state::kExpanded, "expanded"}};
  std::string out;
  for (const auto& [bit, name] : kStates)
    if (states & bit)
      out += std::string(out.empty() ? "" : ",") + name;
  return out;
}

// One line per node: role "name" #control =value [states] (position/size) ~description. A
// table's cells are counted, not listed.
void dump_into(const AccessNode& node, int depth, std::string& out) {
  // Two spaces of indent per depth.
  out += std::string(2 * depth, ' ') + role_name(node.role) + " \"" + node.name + "\"";
  if (!node.control_id.empty()) {
    std::string control = node.control_id;
    // Control ids can hold a NUL, as in the schema-and-relation id "db.table:main" NUL "albums";
    // it is shown as '|' so the expected dumps are plain strings.
    std::replace(control.begin(), control.end(), '\0', '|');
    out += " #" + control;
  }
  if (!node.value.empty())
    out += " =" + node.value;
  // Editable text is written after the value with the same " =" marker, as the SQL editor's line
  // shows.
  if (node.text && node.text->length() > 0)
    out += " =" + QString::fromStdU16String(node.text->range(0, node.text->length())).toStdString();
  if (node.states != 0)
    out += " [" + state_names(node.states) + "]";
  // Position in its set as index/size, e.g. (1/3) for the first of three connections.
  if (node.position_in_set)
    out += " (" + std::to_string(node.position_in_set->first) + "/" + std::to_string(node.position_in_set->second) + ")";
  if (node.live != platform::toolkit::LiveRegion::Off)
    out += " live";
  if (!node.description.empty())
    out += " ~" + node.description;
  // A table's children are only counted here, which keeps the dumps independent of the grid's
  // cells.
  if (node.role == AccessRole::Table) {
    out += " {" + std::to_string(node.children.size()) + " cells}\n";
    return;
  }
  out += "\n";
  for (const AccessNode& child : node.children)
    dump_into(child, depth + 1, out);
}

std::string dump(const std::vector<AccessNode>& tree) {
  std::string out;
  for (const AccessNode& node : tree)
    dump_into(node, 0, out);
  return out;
}

// Depth-first, each parent before its children.
void visit(const std::vector<AccessNode>& nodes, const std::function<void(const AccessNode&)>& f) {
  for (const AccessNode& node : nodes) {
    f(node);
    visit(node.children, f);
  }
}

// The first match in that order, by name or by control id; the pointer points into `tree` and
// lives only as long as it.
const AccessNode* find(const std::vector<AccessNode>& tree, std::string_view name) {
  const AccessNode* found = nullptr;
  visit(tree, [&](const AccessNode& node) {
    if (!found && (node.name == name || node.control_id == name))
      found = &node;
  });
  return found;
}

// Written apart from the product's: 64-bit FNV-1a over the text, then one 0xFF byte.
std::uint64_t reference_identity(const std::string& text) {
  std::string bytes = text + '\xFF';
  // 64-bit FNV-1a: start from the offset basis, then for each byte xor it in and multiply by the
  // FNV prime, wrapping modulo 2^64.
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Lays out one frame when constructed; tree() builds a new tree from the stage on every call.
struct App : LaunchedApp {
  explicit App(std::vector<std::string> flags = {}) : LaunchedApp(std::move(flags)) { frame(); }
  std::vector<AccessNode> tree() { return stage->stage().access_tree(); }
};

TEST(AccessTree, WholeTreesInEachShape) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::function<void(App&)> act;
    std::string expected;  // "@" stands for a connection id
  };
  const Case cases[] = {
      {"the demo on its query tab",
       {},
       nullptr,
       "application \"Database Client\" ~Collaborative database connections and SQL workspace\n"
       "  group \"Database navigator\"\n"
       "    list \"Connections\"\n"
       "      list item \"Sample · chinook\" (1/3)\n"
       "        button \"Sample · chinook\" #db.connection:@ [focusable,selected] ~in-memory\n"
       "      list item \"Analytics · prod\" (2/3)\n"
       "        button \"Analytics · prod\" #db.connection:@ [focusable] ~db.internal:5432/analytics\n"
       "        button \"Remove Analytics · prod\" #db.connection.remove:@ [focusable]\n"
       "      list item \"Shop · staging\" (3/3)\n"
       "        button \"Shop · staging\" #db.connection:@ [focusable] ~mysql.staging:3306/shop\n"
       "        button \"Remove Shop · staging\" #db.connection.remove:@ [focusable]\n"
       "    button \"New connection\" #db.new-connection [focusable] ~Shortcut: Control N\n"
       "    tree \"Schema\"\n"
       "      tree item \"main\" #db.schema:main [focusable,expanded]\n"
       "        tree item \"track_catalog\" #db.table:main|track_catalog [focusable] ~View\n"
       "        tree item \"albums\" #db.table:main|albums [focusable] ~Table\n"
       "        tree item \"artists\" #db.table:main|artists [focusable] ~Table\n"
       "        tree item \"customers\" #db.table:main|customers [focusable] ~Table\n"
       "        tree item \"genres\" #db.table:main|genres [focusable] ~Table\n"
       "        tree item \"invoices\" #db.table:main|invoices [focusable] ~Table\n"
       "        tree item \"tracks\" #db.table:main|tracks [focusable] ~Table\n"
       "  group \"Database workspace\"\n"
       "    tab list \"Workspace views\" ~Shortcut: Control Page Down, Control Page Up\n"
       "      tab \"Query\" #db.tab:query [focusable,selected]\n"
       "      tab \"Data\" #db.tab:data [focusable]\n"
       "      tab \"Structure\" #db.tab:structure [focusable]\n"
       "    tab panel \"Query\"\n"
       "      toolbar \"Query tools\"\n"
       "        button \"Run query\" #db.query.run [focusable] ~Shortcut: Control Enter\n"
       "        button \"SQL snippets\" #db.query.snippets [focusable]\n"
       "      text editor \"SQL query\" #db.editor.sql =SELECT 1 AS n [focusable,focused,multi-line]\n"
       "      table \"Query results\" #db.query-results =8 rows · T ms {36 cells}\n"
       "      status \"SQLite  ·  Sample · chinook  ·  7 tables  ·  8 rows · T ms\" live\n"
       "  button \"Command palette\" #db.palette [focusable] ~Shortcut: Control K\n"
       "  splitter \"Query editor height\" #db.query-divider =Automatic, 51 pixels [focusable] "
       "~Arrow keys resize. Home resets automatic height. Enter opens resize actions.\n"},
      {"the dialog alone, engines in their fixed order, no password text",
       {"--connect"},
       [](App& a) {
         // MySQL is clicked before PostgreSQL, yet PostgreSQL ends up checked and the engines stay
         // in the same order, whatever was clicked.
         a.perform("db.modal.engine:mysql");
         a.perform("db.modal.engine:postgres");
         // The password set through the semantic action shows only as "~7 characters" with the
         // protected state, never as its text.
         a.perform("db.modal.field:password", platform::toolkit::SemanticKind::SetValue, "hunter2");
         a.perform("db.modal.field:name", platform::toolkit::SemanticKind::SetValue, "prod");
       },
       "dialog \"New database connection\" [modal] ~Enter connection details. Passwords stay on this device.\n"
       "  group \"Database engine\"\n"
       "    radio button \"PostgreSQL\" #db.modal.engine:postgres [focusable,checked]\n"
       "    radio button \"MySQL\" #db.modal.engine:mysql [focusable]\n"
       "    radio button \"SQLite\" #db.modal.engine:sqlite [focusable]\n"
       "  text field \"Connection name\" #db.modal.field:name =prod [focusable,focused]\n"
       "  text field \"Host\" #db.modal.field:host =localhost [focusable]\n"
       "  text field \"Port\" #db.modal.field:port =5432 [focusable]\n"
       "  text field \"Database\" #db.modal.field:database [focusable]\n"
       "  text field \"User\" #db.modal.field:user [focusable]\n"
       "  text field \"Password\" #db.modal.field:password [focusable,protected] ~7 characters\n"
       "  button \"Cancel\" #db.modal.cancel [focusable]\n"
       "  button \"Save connection\" #db.modal.save [focusable]\n"},
      {"no connections: the empty state only",
       {"--empty"},
       nullptr,
       "group \"No connection yet\" ~Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and run "
       "queries.\n"
       "  button \"New connection\" #db.new-connection [focusable]\n"},
  };
  // Each case starts a fresh app with its flags, sets the editor text, applies its actions, lays
  // out a frame, then compares the whole dump.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App a(c.flags);
    a.perform("db.editor.sql", platform::toolkit::SemanticKind::SetValue, "SELECT 1 AS n");
    if (c.act)
      c.act(a);
    a.frame();
    // Connection ids are random and timings vary: both are masked in the dump.
    std::string actual = dump(a.tree());
    // A connection id in the 8-4-4-4-12 hexadecimal form is replaced by "@" wherever it appears.
    actual = std::regex_replace(actual, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "@");
    actual = std::regex_replace(actual, std::regex("· [0-9.]+ ms"), "· T ms");
    EXPECT_EQ(actual, c.expected);
    // In every case, the demo and the empty state too, the password text appears nowhere in the
    // dump.
    EXPECT_EQ(actual.find("hunter2"), std::string::npos);
  }
}

TEST(AccessTree, IdentitiesComeFromTheirTextsAndSurviveRebuilds) {
  App a;
  const std::vector<AccessNode> first = a.tree();
  // The whole tree hangs from one root, the application node.
  ASSERT_EQ(first.size(), 1u);
  const char* containers[] = {"db.sidebar", "db.connections", "db.schema-tree", "db.workspace",
                              "db.tabs", "db.tab-panel", "db.query-toolbar", "db.query-results", "db.status"};
  // Containers have no control id, yet each one still carries the hash of its identity text.
  for (const char* identity : containers) {
    bool seen = false;
    visit(first, [&](const AccessNode& node) { seen |= node.id == reference_identity(identity); });
    EXPECT_TRUE(seen) << identity;
  }
  int controls = 0;
  // Every node with a control id has the hash of that id as its identity, and there must be more
  // than 20 of them.
  visit(first, [&](const AccessNode& node) {
    if (node.control_id.empty())
      return;
    ++controls;
    EXPECT_EQ(node.id, reference_identity(node.control_id)) << node.control_id;
  });
  EXPECT_GT(controls, 20);
  // A connection's list item takes its identity from the connection id's string, not from a
  // control id.
  for (const model::ConnectionSpec& spec : a.session().connections()) {
    const AccessNode* item = find(first, spec.name);  // the list item comes before its button
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->role, AccessRole::ListItem);
    EXPECT_EQ(item->id, reference_identity(spec.id.to_string()));
  }

  // Nothing of a tree is kept between requests, and a rebuild gives every node its identity again.
  std::vector<std::uint64_t> before;
  // Two separate tree() calls must give every node the same identity, in the same order.
  std::vector<std::uint64_t> after;
  visit(first, [&](const AccessNode& node) { before.push_back(node.id); });
  visit(a.tree(), [&](const AccessNode& node) { after.push_back(node.id); });
  EXPECT_EQ(before, after);
}

TEST(AccessTree, StatesFollowTheSessionThroughARun) {
  App a;
  // Builds a new tree on each call and returns a copy of the first node matching the name or
  // control id, or an empty node after a failed expectation.
  auto node = [&](std::string_view name) {
    static std::vector<AccessNode> tree;
    tree = a.tree();
    const AccessNode* found = find(tree, name);
    EXPECT_NE(found, nullptr) << name;
    return found ? *found : AccessNode{};
  };
  // The first connection's control id, built from its id; it is the one selected at start.
  const std::string sample = "db.connection:" + a.session().connections()[0].id.to_string();
  EXPECT_EQ(node("db.query.run").states, state::kFocusable);
  EXPECT_EQ(node(sample).states, state::kFocusable | state::kSelected);

  ASSERT_TRUE(a.perform("db.editor.sql", platform::toolkit::SemanticKind::SetValue, "SELECT 1 AS one, 'é' AS two"));
  ASSERT_TRUE(a.perform("db.query.run"));
  // Sent to the worker and not answered yet: the reply is applied on the next frame.
  EXPECT_EQ(node("db.query.run").states, state::kFocusable | state::kDisabled);
  // While the query is out, the selected connection is busy and a Cancel button is in the tree.
  EXPECT_EQ(node(sample).states, state::kFocusable | state::kSelected | state::kBusy);
  EXPECT_EQ(node("db.query.cancel").name, "Cancel query");
  // The other connection's first child is its connect button.
  EXPECT_EQ(find(a.tree(), "Analytics · prod")->children[0].states, state::kFocusable) << "never selected or busy";

  // settle_session takes the reply in: Run is enabled again and Cancel is gone.
  a.settle_session();
  EXPECT_EQ(node("db.query.run").states, state::kFocusable);
  EXPECT_EQ(find(a.tree(), "db.query.cancel"), nullptr);
  const AccessNode results = node("Query results");
  EXPECT_EQ(results.value, a.session().query_result()->summary());
  // Column headers, then the visible cells row by row.
  ASSERT_EQ(results.children.size(), 4u);
  // Two columns and one row: the headers "one" and "two", then the cells "1" and "é".
  EXPECT_EQ(results.children[0].role, AccessRole::ColumnHeader);
  EXPECT_EQ(results.children[1].name, "two");
  EXPECT_EQ(results.children[2].role, AccessRole::Cell);
  EXPECT_EQ(results.children[2].name, "1");
  EXPECT_EQ(results.children[3].name, "é");
  const AccessNode editor = node("db.editor.sql");
  ASSERT_NE(editor.text, nullptr);
  EXPECT_EQ(editor.text->range(0, editor.text->length()), u"SELECT 1 AS one, 'é' AS two");
  EXPECT_EQ(editor.states & state::kMultiLine, state::kMultiLine);

  // Disconnected: Run is disabled.
  a.session().select(1);
  a.session().connect_selected();
  a.frame();
  EXPECT_EQ(node("db.query.run").states & state::kDisabled, state::kDisabled);
}

// Replies are taken in when they arrive, and the tree may be asked for before a frame lays the
// grid out again: the table must show the new rows in their own order, never the old result's.
TEST(AccessTree, AResultTakenInBeforeAnyFrameReadsInItsOwnOrder) {
  App a;
  ASSERT_TRUE(a.perform("db.editor.sql", platform::toolkit::SemanticKind::SetValue,
                        "SELECT track_id FROM tracks ORDER BY track_id LIMIT 30"));
  ASSERT_TRUE(a.perform("db.query.run"));
  a.settle_session();
  ASSERT_TRUE(a.perform("db.editor.sql", platform::toolkit::SemanticKind::SetValue, "SELECT 'only' AS one"));
  ASSERT_TRUE(a.perform("db.query.run"));
  // The reply is waited for and taken in by settle(1.0) with no frame in between; the earlier
  // result had 30 rows, the new one gives just the header "one" and the cell "only".
  a.session().wait();
  a.stage->stage().settle(1.0);
  const std::vector<AccessNode> tree = a.tree();
  const AccessNode* results = find(tree, "Query results");
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->children.size(), 2u);
  EXPECT_EQ(results->children[0].name, "one");
  EXPECT_EQ(results->children[1].name, "only");
}

TEST(AccessTree, SchemasStayExpandedAndThePanelIsNamedByTheActiveTab) {
  App a;
  // The number of relations under main before it is collapsed.
  const std::size_t relations = find(a.tree(), "db.schema:main")->children.size();
  EXPECT_GT(relations, 5u);
  a.perform("db.schema:main");  // collapses it in the navigator
  a.frame();
  const AccessNode* schema = find(a.tree(), "db.schema:main");
  // Collapsing in the navigator leaves the tree as it was: main stays expanded with every
  // relation, the view first.
  EXPECT_EQ(schema->states, state::kFocusable | state::kExpanded);
  EXPECT_EQ(schema->children.size(), relations);
  EXPECT_EQ(schema->children[0].description, "View");
  EXPECT_EQ(schema->children[1].description, "Table");

  // For the Data and Structure tabs in turn, the tree's last TabPanel is named after the active
  // tab and the tab is selected.
  for (const auto& [control, name] : {std::pair{"db.tab:data", "Data"}, {"db.tab:structure", "Structure"}}) {
    ASSERT_TRUE(a.perform(control));
    a.frame();
    const std::vector<AccessNode> tree = a.tree();
    const AccessNode* panel = nullptr;
    visit(tree, [&](const AccessNode& node) {
      if (node.role == AccessRole::TabPanel)
        panel = &node;
    });
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->name, name);
    EXPECT_EQ(panel->children[0].name, "Query tools") << "the Query tab's children stay";
    EXPECT_EQ(find(tree, control)->states & (state::kFocusable | state::kSelected), state::kFocusable | state::kSelected);
  }
}

TEST(AccessTree, TheStructureTabReadsAsTables) {
  App a;
  a.settle_session();
  // The relation's control id joins schema and table with a NUL, here choosing albums before the
  // Structure tab opens.
  ASSERT_TRUE(a.perform(std::string("db.table:main") + '\0' + "albums"));
  ASSERT_TRUE(a.perform("db.tab:structure"));
  a.settle_session();
  a.frame();
  const std::vector<AccessNode> tree = a.tree();
  const AccessNode* pane = find(tree, "db.structure");
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->states & state::kFocused) << "the tab's content has focus";
  // The pane's value is the relation's name with its column and row counts.
  EXPECT_EQ(pane->value, "albums   (5 columns, 8 rows)");
  std::vector<std::string> tables;
  for (const AccessNode& table : pane->children)
    tables.push_back(table.name);
  EXPECT_EQ(tables, (std::vector<std::string>{"Columns", "Keys", "Indexes"}));

  // Headings, then one cell per heading on every row, a column without a default included.
  const AccessNode& columns = pane->children[0];
  ASSERT_EQ(columns.role, AccessRole::Table);
  std::vector<std::string> texts;
  for (const AccessNode& node : columns.children)
    texts.push_back(node.name);
  // Five headings, then one row per column of albums with five cells each: 5 * (1 + 5) = 30 texts.
  ASSERT_EQ(texts.size(), 5u * (1 + 5));
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5),
            (std::vector<std::string>{"Name", "Type", "Null", "Key", "Default"}));
  EXPECT_EQ(std::vector<std::string>(texts.begin() + 5, texts.begin() + 10),
            (std::vector<std::string>{"album_id", "INTEGER", "nullable", "PK", ""}));
  EXPECT_EQ(columns.children[5].role, AccessRole::Cell);
}

TEST(AccessTree, TheOpenPaletteIsTheWholeTree) {
  App a;
  ASSERT_TRUE(a.perform("db.palette"));
  a.frame();
  const std::vector<AccessNode> tree = a.tree();
  // While the palette is open, the tree is the palette's dialog alone; Dismiss brings the window's
  // tree back.
  ASSERT_EQ(tree.size(), 1u) << dump(tree);
  EXPECT_EQ(tree[0].role, AccessRole::Dialog);
  EXPECT_EQ(find(tree, "db.query.run"), nullptr);
  a.key(platform::toolkit::Key::Dismiss);
  a.frame();
  EXPECT_NE(find(a.tree(), "db.query.run"), nullptr);
}

TEST(AccessTree, TheResultTableOpensItsMenuWithoutAPointer) {
  App a;
  EXPECT_EQ(find(a.tree(), "Result actions"), nullptr);
  // The ShowMenu action opens the menu with no pointer involved, its first item focused.
  ASSERT_TRUE(a.perform("db.query-results", SemanticKind::ShowMenu));
  a.frame();
  const std::vector<AccessNode> tree = a.tree();
  const AccessNode* menu = find(tree, "Result actions");
  ASSERT_NE(menu, nullptr) << dump(tree);
  EXPECT_EQ(dump({*menu}),
            "menu \"Result actions\"\n"
            "  menu item \"Export CSV…\" #db.grid.export-csv [focusable,focused] (1/2)\n"
            "  menu item \"Export all rows as CSV…\" #db.grid.export-all-csv [focusable] (2/2)\n");
  // The menu shows no control id in the dump, but its identity is the hash of "db.grid.menu".
  EXPECT_EQ(menu->id, reference_identity("db.grid.menu"));
  // Laid out again on every frame, the menu stays where it opened: below the table's top-left corner.
  const platform::toolkit::Rect placed = a.app().grid_menu().rect();
  for (int i = 0; i < 3; ++i)
    a.frame();
  EXPECT_EQ(a.app().grid_menu().rect(), placed);
  // The menu sits 3 px below the grid's top edge.
  EXPECT_EQ(placed.y0, a.app().query().grid().rect().y0 + 3);

  a.key(platform::toolkit::Key::Dismiss);
  a.frame();
  EXPECT_EQ(find(a.tree(), "Result actions"), nullptr);
  // The Data grid refuses ShowMenu.
  EXPECT_FALSE(a.perform("db.data-results", SemanticKind::ShowMenu)) << "the Data grid has no menu";
}

TEST(AccessTree, TheOpenSnippetsMenuListsItsEntriesAndEachPicksItsStatement) {
  App a;
  // Picking a snippet is refused while its menu is closed.
  EXPECT_FALSE(a.perform("db.query.snippet:2")) << "not while the menu is closed";
  ASSERT_TRUE(a.perform("db.query.snippets"));
  a.frame();
  const std::vector<AccessNode> tree = a.tree();
  EXPECT_EQ(find(tree, "db.query.snippets")->states, state::kFocusable | state::kExpanded);
  const AccessNode* menu = nullptr;
  visit(tree, [&](const AccessNode& node) {
    if (node.role == AccessRole::Menu)
      menu = &node;
  });
  ASSERT_NE(menu, nullptr) << dump(tree);
  EXPECT_EQ(menu->name, "SQL snippets");
  EXPECT_EQ(menu->id, reference_identity("db.query.snippets-menu"));
  // One menu item per kSnippets entry, with control ids numbered from 1.
  ASSERT_EQ(menu->children.size(), kSnippets.size());
  for (std::size_t i = 0; i < kSnippets.size(); ++i) {
    EXPECT_EQ(menu->children[i].name, kSnippets[i].title);
    EXPECT_EQ(menu->children[i].control_id, "db.query.snippet:" + std::to_string(i + 1));
  }

  // Index 0, 6, an index with trailing characters and an empty index are all refused.
  for (const char* bad : {"db.query.snippet:0", "db.query.snippet:6", "db.query.snippet:2x", "db.query.snippet:"})
    EXPECT_FALSE(a.perform(bad)) << bad;
  // Snippet 2 is kSnippets[1], since the ids count from 1.
  ASSERT_TRUE(a.perform("db.query.snippet:2"));
  a.frame();
  EXPECT_EQ(workspace::read_editor_text(a.document()), kSnippets[1].sql);
  EXPECT_EQ(find(a.tree(), "db.query.snippets")->states, state::kFocusable) << "picking closes the menu";
  EXPECT_EQ(find(a.tree(), "db.query.snippet:1"), nullptr);
}

TEST(AccessTree, ARelationNameWithADotAndAColonIsOneControl) {
  // A temporary directory named after the pid, so concurrent test processes use different files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dbc-access-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "odd.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The relation's name holds a dot and a colon, hence the quotes.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE \"a.b:c\" (x INTEGER); INSERT INTO \"a.b:c\" VALUES (7);", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // The file is closed before the app opens it.
  sqlite3_close(db);

  // The app starts with no connections and gets this one as a saved connection; performing its
  // control connects to it.
  App a({"--empty"});
  model::ConnectionSpec spec = model::ConnectionSpec::create("odd", model::EngineKind::Sqlite);
  spec.file_path = file;
  a.add_saved_connection(spec);
  a.frame();
  ASSERT_TRUE(a.perform("db.connection:" + spec.id.to_string()));
  a.settle_session();
  a.frame();
  // With NUL as the separator, "main" and "a.b:c" stay apart even though the name holds '.' and
  // ':'.
  const std::string control = std::string("db.table:main") + '\0' + "a.b:c";
  const AccessNode* relation = find(a.tree(), control);
  ASSERT_NE(relation, nullptr) << dump(a.tree());
  EXPECT_EQ(relation->name, "a.b:c");
  ASSERT_TRUE(a.perform(control));
  a.settle_session();
  ASSERT_TRUE(a.session().browse_target().has_value());
  EXPECT_EQ(a.session().browse_target()->table, "a.b:c");
  EXPECT_EQ(find(a.tree(), control)->states, state::kFocusable | state::kSelected);
  // The browsed page reads as a table with its paging buttons.
  ASSERT_TRUE(a.perform("db.tab:data"));
  a.frame();
  const std::vector<AccessNode> tree = a.tree();
  const AccessNode* rows = find(tree, "Table rows");
  ASSERT_NE(rows, nullptr) << dump(tree);
  // One row on one page: header "x", cell "7", and Next page disabled.
  EXPECT_EQ(rows->value, "main.a.b:c   ·   rows 1–1 of 1");
  ASSERT_EQ(rows->children.size(), 2u);
  EXPECT_EQ(rows->children[0].name, "x");
  EXPECT_EQ(rows->children[1].name, "7");
  EXPECT_EQ(find(tree, "db.data.next-page")->states, state::kFocusable | state::kDisabled);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dbc::ui
