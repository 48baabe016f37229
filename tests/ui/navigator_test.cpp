/*
 * Checks the database navigator: the connection list above the schema tree, the pure functions
 * that flatten a catalog into tree rows and format column rows, the cached rows of NavigatorTree,
 * and how presses, hovers and wheel turns change expansion, selection, browsing and scrolling.
 * Pure functions are called directly on small hand-built catalogs. The other tests drive a
 * LaunchedApp with pointer events and named semantic actions, then read the navigator's laid-out
 * geometry back, mostly after drawing a frame.
 */
#include "ui/navigator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launched_app.h"

namespace dbc::ui {
namespace {

using model::CatalogSnapshot;
using model::ColumnInfo;
using model::RelationInfo;
using model::SchemaInfo;
using model::TypeClass;
using platform::toolkit::Event;
using platform::toolkit::Theme;
using testing::LaunchedApp;
using Kind = TreeRow::Kind;

// Builds a ColumnInfo in field order: name, type, an empty third field, then the NOT NULL flag,
// the primary-key flag and the type class. By default the column is a nullable, non-key text
// column.
ColumnInfo column(std::string name, std::string type, bool not_null = false, bool pk = false,
                  TypeClass type_class = TypeClass::Text) {
  return {std::move(name), std::move(type), std::nullopt, not_null, pk, type_class};
}

// Two schemas: "public" with a counted table, an uncounted table and a view; "empty" with none.
CatalogSnapshot small_catalog() {
  // The third field is the row count: 42 here and std::nullopt for pending, which the count test
  // expects to show as no count. The second field is true only for summary, the view.
  RelationInfo orders{"orders", false, 42, {}};
  orders.structure.columns = {column("id", "integer", true, true, TypeClass::Integer),
                              column("note", "text")};
  RelationInfo pending{"pending", false, std::nullopt, {}};
  pending.structure.columns = {column("at", "timestamp", true, false, TypeClass::DateTime)};
  RelationInfo summary{"summary", true, std::nullopt, {}};
  return {{SchemaInfo{"public", {orders, pending, summary}}, SchemaInfo{"empty", {}}}};
}

// Builds one "public" schema of `tables` relations named t0, t1 and so on, each with a count of 1
// and a single id column, so the expanded tree has tables + 1 rows with the schema row first.
CatalogSnapshot wide_catalog(std::size_t tables) {
  SchemaInfo schema{"public", {}};
  for (std::size_t i = 0; i < tables; ++i)
    schema.relations.push_back({"t" + std::to_string(i), false, 1, {{column("id", "int")}, {}, {}}});
  return {{schema}};
}

// The shown row whose text is `text`.
const TreeRowView& shown_row(const DbClientApp& app, std::string_view text) {
  const std::vector<TreeRowView>& shown = app.navigator().tree_geometry().shown;
  auto it = std::find_if(shown.begin(), shown.end(), [text](const TreeRowView& v) { return v.text == text; });
  // On a miss the failure is recorded and the first shown row is returned, so the calling test
  // keeps running and fails on its own checks.
  if (it == shown.end())
    ADD_FAILURE() << "no shown row " << text;
  return it == shown.end() ? shown.front() : *it;
}

TEST(NavigatorConnections, EmptyListPlacesTheButtonAndTheTreeBelowItsTexts) {
  LaunchedApp l({"--empty"});
  l.frame();
  // Every expected offset is taken from the navigator rectangle. The new-connection button is 30
  // pixels high, 84 below the top, with 8-pixel side insets, and the tree starts 16 pixels under
  // the button's bottom edge (114 + 16 = 130).
  const Rect nav = l.app().geometry().navigator;
  EXPECT_EQ(l.app().navigator().connection_list().new_connection,
            (Rect{nav.x0 + 8, nav.y0 + 84, nav.x1 - 8, nav.y0 + 114}));
  EXPECT_EQ(l.app().navigator().tree_geometry().area.y0, nav.y0 + 130);
  EXPECT_EQ(l.app().navigator().tree_geometry().row_count, 0u);

  // The button opens the dialog.
  l.press(l.app().navigator().connection_list().new_connection.center());
  EXPECT_TRUE(l.app().dialog_open());
}

TEST(NavigatorConnections, RemoveButtonShowsOnHoverButNeverForTheSample) {
  LaunchedApp l({});
  l.frame();
  const std::vector<Rect> rows = l.app().navigator().connection_list().rows;
  // The demo launch lists three connections, with the sample first.
  ASSERT_EQ(rows.size(), 3u);
  // Rows are 40 high with an 8-pixel left inset, and the second row's top is at 32 + 44 = 76.
  EXPECT_EQ(rows[1], (Rect{8, 32 + 44, 260, 32 + 44 + 40}));
  l.move(rows[0].center());
  l.frame();
  EXPECT_TRUE(l.app().navigator().connection_list().removers.empty()) << "the sample";
  l.move(rows[2].center());
  l.frame();
  ASSERT_EQ(l.app().navigator().connection_list().removers.size(), 1u);
  const auto [index, remover] = l.app().navigator().connection_list().removers[0];
  EXPECT_EQ(index, 2u);
  // The remover is a 20 by 20 square inset 6 from the row's right edge and 4 from its top; for a
  // row ending at x 260 it spans x 234 to 254.
  EXPECT_EQ(remover, (Rect{rows[2].x1 - 26, rows[2].y0 + 4, rows[2].x1 - 6, rows[2].y0 + 24}));

  // In the demo workspace the press removes from the session's list only.
  l.move(remover.center());
  // The pointer is moved onto the remover before the press, so it stays over row 2, whose hover is
  // what shows the button.
  l.press(remover.center());
  // Removing index 2 leaves the sample and the second demo connection, and the document's saved
  // list stays empty throughout.
  ASSERT_EQ(l.session().connections().size(), 2u);
  EXPECT_EQ(l.session().connections()[1].name, "Analytics · prod");
  EXPECT_TRUE(workspace::read_connections(l.document()).empty());
}

TEST(NavigatorConnections, RemoveGoesThroughTheDocumentOutsideTheDemo) {
  LaunchedApp l({"--empty"});
  const model::ConnectionSpec first = model::ConnectionSpec::create("first", model::EngineKind::Postgres);
  const model::ConnectionSpec second = model::ConnectionSpec::create("second", model::EngineKind::Mysql);
  // Both connections go into the shared document through the action dispatch the dialog uses, so
  // the session only learns of them from the document; the frame below brings them in.
  l.add_saved_connection(first);
  l.add_saved_connection(second);
  l.frame();
  ASSERT_EQ(l.session().connections().size(), 2u);
  // With --empty there is no sample row, so the first row is a saved connection and gets a remover
  // on hover.
  const Rect row = l.app().navigator().connection_list().rows[0];
  l.move(row.center());
  l.frame();
  ASSERT_EQ(l.app().navigator().connection_list().removers.size(), 1u);
  l.press(l.app().navigator().connection_list().removers[0].second.center());
  // The document already holds only the second connection at the press, with no frame drawn in
  // between.
  const std::vector<model::ConnectionSpec> saved = workspace::read_connections(l.document());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].id, second.id);
  l.frame();
  ASSERT_EQ(l.session().connections().size(), 1u) << "the list follows the document on the next frame";
  EXPECT_EQ(l.session().connections()[0].id, second.id);
}

TEST(NavigatorConnections, PressingARowConnectsIt) {
  LaunchedApp l({});
  l.frame();
  l.press(l.app().navigator().connection_list().rows[0].center());
  // The press starts connecting at once and reports busy, but connected stays false until
  // settle_session waits for the worker's replies and draws them.
  EXPECT_EQ(l.session().status(), worker::SessionStatus::busy("Connecting to Sample · chinook…"));
  EXPECT_FALSE(l.session().connected());
  l.settle_session();
  EXPECT_TRUE(l.session().connected());
}

TEST(NavigatorTree, FlattensSchemasRelationsAndColumnsInCatalogOrder) {
  const CatalogSnapshot catalog = small_catalog();
  struct Case {
    const char* name;
    std::set<std::string> schemas;
    std::set<RelationKey> relations;
    std::vector<TreeRow> rows;
  };
  // Each expected row is (kind, schema index, relation index, column index) into the catalog, with
  // unused indices left 0. Expansion sets are keyed by name: names absent from the catalog
  // ("gone", the empty schema's "orders") are ignored, a relation under a collapsed schema adds
  // nothing, a schema with no relations adds nothing, and the expanded view summary has no
  // columns, so it adds no column rows.
  const Case cases[] = {
      {"all collapsed", {}, {}, {{Kind::Schema, 0, 0, 0}, {Kind::Schema, 1, 0, 0}}},
      {"a relation expanded in a collapsed schema shows nothing",
       {},
       {{"public", "orders"}},
       {{Kind::Schema, 0, 0, 0}, {Kind::Schema, 1, 0, 0}}},
      {"schema expanded",
       {"public", "empty", "gone"},
       {},
       {{Kind::Schema, 0, 0, 0},
        {Kind::Relation, 0, 0, 0},
        {Kind::Relation, 0, 1, 0},
        {Kind::Relation, 0, 2, 0},
        {Kind::Schema, 1, 0, 0}}},
      {"relations expanded",
       {"public"},
       {{"public", "orders"}, {"public", "summary"}, {"empty", "orders"}},
       {{Kind::Schema, 0, 0, 0},
        {Kind::Relation, 0, 0, 0},
        {Kind::Column, 0, 0, 0},
        {Kind::Column, 0, 0, 1},
        {Kind::Relation, 0, 1, 0},
        {Kind::Relation, 0, 2, 0},
        {Kind::Schema, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flatten_schema_tree(catalog, c.schemas, c.relations), c.rows);
  }
}

TEST(NavigatorTree, ColumnRowsNameKeyAndNullability) {
  // A primary key shows PK between name and type whether or not it is NOT NULL. A non-key NOT NULL
  // column gets a middle dot instead, and a nullable non-key column has only the two-space gap.
  EXPECT_EQ(column_row_text(column("id", "integer", true, true)), "id  PK  integer");
  EXPECT_EQ(column_row_text(column("name", "text", true)), "name ·  text");
  EXPECT_EQ(column_row_text(column("note", "text")), "note  text");
  EXPECT_EQ(column_row_text(column("key", "int", false, true)), "key  PK  int");
}

TEST(NavigatorTree, CachedRowsAreTheRebuildsAndOnlyRebuildOnChange) {
  CatalogSnapshot catalog = small_catalog();
  std::uint64_t generation = 1;
  NavigatorTree tree;
  // check compares the cached rows with a fresh flatten of the tree's own expansion sets and
  // counts rebuilds over the first call. It then asks twice more to show that the same vector
  // object comes back without another rebuild.
  auto check = [&](const char* step, bool rebuilt) {
    SCOPED_TRACE(step);
    const std::uint64_t before = tree.rebuilds();
    EXPECT_EQ(tree.rows(catalog, generation),
              flatten_schema_tree(catalog, tree.expanded_schemas(), tree.expanded_relations()));
    EXPECT_EQ(tree.rebuilds(), before + (rebuilt ? 1 : 0));
    EXPECT_EQ(&tree.rows(catalog, generation), &tree.rows(catalog, generation));
    EXPECT_EQ(tree.rebuilds(), before + (rebuilt ? 1 : 0)) << "asking again reuses the rows";
  };
  check("first use", true);
  tree.toggle_schema("public");
  check("schema expanded", true);
  tree.toggle_relation("public", "orders");
  check("relation expanded", true);
  // Expanding an already expanded schema keeps the cached rows.
  tree.expand_schema("public");
  check("expanding an expanded schema changes nothing", false);
  tree.select("public", "orders");
  tree.set_first_row(2);
  check("selection and scrolling do not touch the rows", false);
  // Every catalog edit in this test comes with a new generation number passed to rows().
  catalog.schemas[0].relations[0].structure.columns.push_back(column("extra", "text"));
  ++generation;
  check("a new catalog generation", true);
  // Two toggles restore the same expansion state, yet a rebuild still follows, so any toggle
  // invalidates the cache and the resulting sets are not compared.
  tree.toggle_relation("public", "orders");
  tree.toggle_relation("public", "orders");
  check("toggled twice", true);
  // Erasing the first schema drops "public" while it is still in the expanded set; the rebuilt
  // rows must do without it.
  catalog.schemas.erase(catalog.schemas.begin());
  ++generation;
  check("the expanded schema disappeared", true);
}

TEST(NavigatorTree, CountsShowForSchemasAndCountedRelationsOnly) {
  LaunchedApp l({});
  // The demo catalog is replaced by small_catalog, then both schemas are expanded through their
  // db.schema: actions and drawn.
  l.session().replace_catalog_and_browse_first(small_catalog());
  EXPECT_TRUE(l.perform("db.schema:public"));
  EXPECT_TRUE(l.perform("db.schema:empty"));
  l.frame();
  // A schema's count is its number of relations: 3 for public and 0 for empty, which still reports
  // itself expanded though it has no children. A relation shows a count only when its row count is
  // known, so the uncounted table and the view show none.
  EXPECT_EQ(shown_row(l.app(), "public").count, "3");
  EXPECT_EQ(shown_row(l.app(), "empty").count, "0");
  EXPECT_TRUE(shown_row(l.app(), "empty").expanded);
  EXPECT_EQ(shown_row(l.app(), "orders").count, "42");
  EXPECT_EQ(shown_row(l.app(), "pending").count, std::nullopt);
  EXPECT_EQ(shown_row(l.app(), "summary").count, std::nullopt);
  EXPECT_TRUE(shown_row(l.app(), "summary").is_view);
}

TEST(NavigatorTree, MetricsFollowTheTextSizes) {
  platform::toolkit::TextRenderer text;
  const TreeMetrics m = TreeMetrics::derive(text);
  // Each height is a floor raised by the font's line height plus padding: rows are at least 24
  // high and headers at least 26.
  EXPECT_EQ(m.row_height, std::max(24.0, text.line_height(12.5) + 8));
  EXPECT_EQ(m.header_height, std::max(26.0, text.line_height(10) + 12));
  // The area holds the header plus two and a half rows. The half row is not counted, so two rows
  // are visible.
  const TreeGeometry g =
      layout_schema_tree({0, 100, 268, 100 + m.header_height + 2.5 * m.row_height}, m, {}, {}, {}, {}, 7);
  EXPECT_EQ(g.visible_rows, 2u);
  EXPECT_EQ(g.first_row, 0u) << "nothing to scroll";
}

TEST(NavigatorTree, PressLeftOfTheToggleZoneExpandsElsewhereBrowses) {
  LaunchedApp l({});
  l.frame();
  // The presses below are placed relative to the tree area's left edge.
  const double x0 = l.app().navigator().tree_geometry().area.x0;
  // A press on the schema row expands it. The following frame lays out its relation rows, so
  // shown_row can find them.
  l.press(shown_row(l.app(), "main").band.center());
  EXPECT_TRUE(l.app().navigator().tree().expanded_schemas().contains("main"));
  l.frame();
  ASSERT_EQ(l.session().browse_target()->table, "albums");

  const double y = shown_row(l.app(), "artists").band.center().y;
  // At x0 + 30 the press is still inside the toggle zone: it expands artists without browsing. At
  // x0 + 31 the same row is browsed and selected and stays expanded, so the zone ends between
  // those two offsets.
  l.press({x0 + 30, y});
  EXPECT_TRUE(l.app().navigator().tree().expanded_relations().contains({"main", "artists"}));
  EXPECT_EQ(l.session().browse_target()->table, "albums") << "the toggle zone does not browse";
  l.frame();
  EXPECT_TRUE(shown_row(l.app(), "artists").expanded);

  l.press({x0 + 31, y});
  EXPECT_EQ(l.session().browse_target()->table, "artists");
  EXPECT_EQ(l.app().navigator().tree().selected(), (RelationKey{"main", "artists"}));
  EXPECT_TRUE(l.app().navigator().tree().expanded_relations().contains({"main", "artists"}));

  // A column row browses its relation.
  l.frame();
  // The NOT NULL column name of artists renders as "name ·  TEXT", and pressing it selects its
  // relation.
  l.press(shown_row(l.app(), "name ·  TEXT").band.center());
  EXPECT_EQ(l.app().navigator().tree().selected(), (RelationKey{"main", "artists"}));
  // Below the last row nothing happens.
  const TreeGeometry& g = l.app().navigator().tree_geometry();
  // Two pixels below the last shown row is empty tree area, so the selection and the expanded
  // schema must both survive the press.
  l.press({x0 + 100, g.shown.back().band.y1 + 2});
  EXPECT_EQ(l.app().navigator().tree().selected(), (RelationKey{"main", "artists"}));
  EXPECT_TRUE(l.app().navigator().tree().expanded_schemas().contains("main"));
}

TEST(NavigatorTree, WheelScrollsThreeRowsALineWithinTheRows) {
  LaunchedApp l({});
  // A hundred tables plus the schema row give 101 rows once public is expanded, far more than fit,
  // so first_row ranges from 0 to last = 101 - visible_rows.
  l.session().replace_catalog_and_browse_first(wide_catalog(100));
  l.perform("db.schema:public");
  l.frame();
  const TreeGeometry& g = l.app().navigator().tree_geometry();
  ASSERT_EQ(g.row_count, 101u);
  ASSERT_GT(g.visible_rows, 3u);
  const std::size_t last = 101 - g.visible_rows;
  const Point over = g.area.center();
  struct Step {
    double lines;
    bool pixels;
    std::size_t first;
  };
  // Negative deltas scroll down, three rows per line. Traced from first_row 0: -1 gives 3, -0.5
  // moves one row on to 4, 0.4 moves one back to 3, and a 48-pixel delta moves six rows on to 9.
  // Then -100 clamps at last and another -1 stays there, while 1000 clamps at 0 and 1 stays there.
  const Step steps[] = {
      {-1, false, 3},      {-0.5, false, 4},  {0.4, false, 3},  {-48, true, 9},
      {-100, false, last}, {-1, false, last}, {1000, false, 0}, {1, false, 0},
  };
  for (const Step& s : steps) {
    Event e = Event::wheel(over, 0, s.lines);
    e.pixel_delta = s.pixels;
    l.stage->send(e);
    EXPECT_EQ(l.app().navigator().tree().first_row(), s.first) << s.lines << (s.pixels ? " px" : " lines");
    // The top shown row follows first_row: row 0 is the schema row "public" and row n is table
    // t(n-1).
    EXPECT_EQ(l.app().navigator().tree_geometry().shown.front().text,
              s.first == 0 ? "public" : "t" + std::to_string(s.first - 1));
  }
  // Outside the tree the wheel does not scroll it.
  l.wheel({g.area.x0 + 10, g.area.y0 - 30}, -5);
  EXPECT_EQ(l.app().navigator().tree().first_row(), 0u);
  // Collapsing keeps the first row within the shorter list.
  l.wheel(over, -100);
  l.perform("db.schema:public");
  l.frame();
  EXPECT_EQ(l.app().navigator().tree().first_row(), 0u);
}

TEST(NavigatorTree, BrowsingInTheNarrowLayoutClosesTheNavigator) {
  // At 700 pixels wide the navigator starts closed. The sidebar toggle opens it, and settle moves
  // the hand-driven clock forward until the animation ends.
  LaunchedApp l({}, {700, 800});
  l.frame();
  l.perform("db.sidebar.toggle");
  l.settle();
  ASSERT_TRUE(l.app().navigator_open());
  l.perform("db.schema:main");
  l.frame();
  // Browsing genres from the tree must close the navigator again in this layout.
  l.press(shown_row(l.app(), "genres").band.center());
  EXPECT_EQ(l.session().browse_target()->table, "genres");
  EXPECT_FALSE(l.app().navigator_open());
}

TEST(NavigatorTree, TypeClassesHaveTheirColourAndGlyph) {
  const platform::toolkit::Colors c = Theme::light().colors;
  struct Case {
    TypeClass type_class;
    platform::toolkit::Color color;
    std::string_view glyph;
  };
  // DateTime blends the integer and real colours, Binary and Other share the muted colour, and
  // Boolean uses the error colour.
  const Case cases[] = {
      {TypeClass::Integer, c.integer, "#"},
      {TypeClass::Real, c.real, "~"},
      {TypeClass::Text, c.text_type, "T"},
      {TypeClass::Binary, c.muted, "B"},
      {TypeClass::Boolean, c.error, "?"},
      {TypeClass::DateTime, platform::toolkit::blend(c.integer, c.real), "@"},
      {TypeClass::Numeric, c.accent, "$"},
      {TypeClass::Other, c.muted, "•"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(static_cast<int>(cs.type_class));
    EXPECT_EQ(type_class_color(c, cs.type_class), cs.color);
    EXPECT_EQ(type_class_glyph(cs.type_class), cs.glyph);
  }
  // readable_on picks near-black text on white and white text on a saturated blue.
  EXPECT_EQ(readable_on({0xff, 0xff, 0xff}), (platform::toolkit::Color{0x11, 0x14, 0x18}));
  EXPECT_EQ(readable_on({0x2f, 0x6f, 0xdb}), (platform::toolkit::Color{0xff, 0xff, 0xff}));
  // Every badge's glyph reads on its fill, in both themes.
  for (const platform::toolkit::Theme& theme : {platform::toolkit::Theme::light(), platform::toolkit::Theme::dark()})
    for (const Case& cs : cases) {
      // Each type-class fill, in both the light and the dark theme, must give its chosen glyph
      // colour a contrast ratio of at least 4.5.
      const platform::toolkit::Color fill = type_class_color(theme.colors, cs.type_class);
      EXPECT_GE(platform::toolkit::contrast_ratio(readable_on(fill), fill), 4.5) << cs.glyph;
    }
}

}  // namespace
}  // namespace dbc::ui
