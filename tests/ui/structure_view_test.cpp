/*
 * Checks layout_structure, which turns an area, a set of metrics, an optional relation and a
 * scroll offset into a StructureGeometry of title, sections, rows and cells, and wheel_structure,
 * which turns a wheel event on a geometry into a new scroll offset. Most tests build RelationInfo
 * values by hand, lay them out, and compare texts, tones, stripes and coordinates. The last test
 * drives the whole shell through LaunchedApp. It checks that the structure pane keeps its scroll
 * when the wheel turns elsewhere and starts at the top again when another relation is browsed.
 */
#include "ui/structure_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launched_app.h"

namespace dbc::ui {
namespace {

using model::ColumnInfo;
using model::RelationInfo;
using model::TypeClass;
using platform::toolkit::Event;
using testing::LaunchedApp;

// A fixed content area, so expected coordinates can be written as offsets from its x0 and y0.
constexpr Rect kArea{276, 46, 1272, 792};

// Derives the type class from the type text with model::classify, so row badges match what the
// layout computes for real columns; not_null and pk default to false and the default value to
// none.
ColumnInfo column(std::string name, std::string type, bool not_null = false, bool pk = false,
                  std::optional<std::string> default_value = std::nullopt) {
  const TypeClass type_class = model::classify(type);
  return {std::move(name), std::move(type), std::move(default_value), not_null, pk, type_class};
}

// The texts of a row, cell by cell.
std::vector<std::string> texts(const StructureRow& row) {
  std::vector<std::string> out;
  for (const StructureCell& cell : row.cells)
    out.push_back(cell.text);
  return out;
}

// Section titles in layout order, so a test can check which sections appear without looking at
// their rows.
std::vector<std::string> section_titles(const StructureGeometry& g) {
  std::vector<std::string> out;
  for (const StructureSection& s : g.sections)
    out.push_back(s.title);
  return out;
}

TEST(StructureView, SectionsAppearOnlyWithTheirContent) {
  // The structure braces hold columns, indexes and foreign keys in that order; indexed and keyed
  // are copies of plain that each fill one more list.
  RelationInfo plain{"notes", false, std::nullopt, {{column("body", "text")}, {}, {}}};
  RelationInfo indexed = plain;
  indexed.structure.indexes = {{"notes_body", {"body"}, false}};
  RelationInfo keyed = plain;
  keyed.structure.foreign_keys = {{"body", "texts", "id"}};
  struct Case {
    const char* name;
    const RelationInfo* relation;
    std::vector<std::string> sections;
  };
  // COLUMNS appears in every case, while INDEXES and KEYS appear only when their list is
  // non-empty.
  const Case cases[] = {
      {"no keys, no indexes", &plain, {"COLUMNS"}},
      {"no keys, an index", &indexed, {"COLUMNS", "INDEXES"}},
      {"a foreign key alone", &keyed, {"COLUMNS", "KEYS"}},
  };
  const StructureMetrics m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(section_titles(layout_structure(kArea, m, c.relation, 0)), c.sections);
  }
  // COLUMNS is directly followed by INDEXES, one gap apart.
  const StructureGeometry g = layout_structure(kArea, m, &indexed, 0);
  // With one column, the next section title sits one header, one row and one section_gap below the
  // COLUMNS header's top edge.
  EXPECT_EQ(g.sections[1].title_pos.y, g.sections[0].header.y1 + m.row_height + m.section_gap);
}

TEST(StructureView, KeysListEveryPrimaryKeyColumnThenForeignKeys) {
  // The third field is the row count: 12 shows up in the title, while a nullopt count leaves the
  // rows part out.
  RelationInfo r{"order_lines", false, 12, {}};
  r.structure.columns = {column("order_id", "INTEGER", true, true), column("line", "INTEGER", true, true),
                         column("product_id", "INTEGER", true), column("note", "TEXT", false, false, "''")};
  r.structure.foreign_keys = {{"order_id", "orders", "id"}, {"product_id", "products", "id"}};
  r.structure.indexes = {{"lines_product", {"product_id", "line"}, true}, {"lines_note", {"note"}, false}};
  const StructureMetrics m;
  const StructureGeometry g = layout_structure(kArea, m, &r, 0);
  ASSERT_EQ(section_titles(g), (std::vector<std::string>{"COLUMNS", "KEYS", "INDEXES"}));
  EXPECT_EQ(g.title, "order_lines   (4 columns, 12 rows)");

  const StructureSection& keys = g.sections[1];
  // One row per primary key column in column order, then one per foreign key in list order, so
  // order_id is listed twice.
  ASSERT_EQ(keys.rows.size(), 4u);
  EXPECT_EQ(texts(keys.rows[0]), (std::vector<std::string>{"PRIMARY KEY", "order_id", "—"}));
  EXPECT_EQ(texts(keys.rows[1]), (std::vector<std::string>{"PRIMARY KEY", "line", "—"}));
  EXPECT_EQ(texts(keys.rows[2]), (std::vector<std::string>{"FOREIGN KEY", "order_id", "orders.id"}));
  EXPECT_EQ(texts(keys.rows[3]), (std::vector<std::string>{"FOREIGN KEY", "product_id", "products.id"}));
  // Here the fill follows the kind of key: both primary key rows are filled and both foreign key
  // rows are not.
  EXPECT_TRUE(keys.rows[0].filled && keys.rows[1].filled);
  EXPECT_FALSE(keys.rows[2].filled || keys.rows[3].filled);
  // A primary key has no referenced target, so its third cell is a dash in the muted tone.
  EXPECT_EQ(keys.rows[0].cells[2].tone, StructureTone::Muted);

  const StructureSection& indexes = g.sections[2];
  EXPECT_EQ(texts(indexes.rows[0]),
            (std::vector<std::string>{"lines_product", "UNIQUE", "product_id, line"}));
  // A unique index gets the success tone; a non-unique one shows a muted dash instead. Index
  // columns are joined with a comma and a space.
  EXPECT_EQ(indexes.rows[0].cells[1].tone, StructureTone::Success);
  EXPECT_EQ(texts(indexes.rows[1]), (std::vector<std::string>{"lines_note", "—", "note"}));
  EXPECT_EQ(indexes.rows[1].cells[1].tone, StructureTone::Muted);
  EXPECT_FALSE(indexes.rows[0].filled);
  EXPECT_TRUE(indexes.rows[1].filled) << "odd rows are striped";
}

TEST(StructureView, ColumnRowsShowTypeNullabilityKeyAndDefault) {
  RelationInfo r{"t", false, std::nullopt, {}};
  r.structure.columns = {column("id", "INTEGER", true, true), column("name", "TEXT", false, false, "'x'")};
  const StructureGeometry g = layout_structure(kArea, StructureMetrics{}, &r, 0);
  // The title is built from the name and column count; with a row count it also gains ", N rows"
  // inside the parentheses.
  EXPECT_EQ(g.title, "t   (2 columns)") << "no rows part without a row count";
  EXPECT_EQ(g.title_pos, (Point{kArea.x0 + 4, kArea.y0}));

  const StructureSection& columns = g.sections[0];
  // The expected offsets expose the fixed spacing: the section title is 30 below the area top, and
  // the header starts 18 below that and is 28 high.
  const double x0 = kArea.x0;
  EXPECT_EQ(columns.title_pos, (Point{x0, kArea.y0 + 30}));
  EXPECT_EQ(columns.header, (Rect{x0, kArea.y0 + 30 + 18, kArea.x1, kArea.y0 + 30 + 18 + 28}));
  std::vector<double> heading_x;
  for (const StructureCell& h : columns.headings)
    heading_x.push_back(h.x);
  // There are five headings but only four cells per row, because the fourth cell moves to
  // whichever of the last two headings fits its content.
  EXPECT_EQ(heading_x, (std::vector<double>{x0 + 6, x0 + 206, x0 + 366, x0 + 436, x0 + 516}));

  const StructureRow& id = columns.rows[0];
  // A primary key column shows PK in the fourth cell, placed at the fourth heading (x0 + 436).
  EXPECT_EQ(texts(id), (std::vector<std::string>{"id", "INTEGER", "NOT NULL", "PK"}));
  // NOT NULL uses the error tone, while "nullable" is muted.
  EXPECT_EQ(id.cells[2].tone, StructureTone::Error);
  EXPECT_EQ(id.cells[3].x, x0 + 436);
  EXPECT_EQ(id.badge, TypeClass::Integer);
  EXPECT_FALSE(id.filled);
  const StructureRow& name = columns.rows[1];
  EXPECT_EQ(texts(name), (std::vector<std::string>{"name", "TEXT", "nullable", "'x'"}));
  EXPECT_EQ(name.cells[1].tone, StructureTone::Muted);
  EXPECT_EQ(name.cells[2].tone, StructureTone::Muted);
  // A column with a default shows it in the fourth cell, placed at the fifth heading (x0 + 516).
  EXPECT_EQ(name.cells[3].x, x0 + 516);
  EXPECT_TRUE(name.filled);
  // Row bands follow the header with no gap and are 26 high, so row 1 spans header.y1 + 26 to
  // header.y1 + 52.
  EXPECT_EQ(name.band, (Rect{x0, columns.header.y1 + 26, kArea.x1, columns.header.y1 + 52}));
}

TEST(StructureView, WithoutARelationShowsTheHint) {
  // The true field marks the relation as unreadable. Both a null pointer and an unreadable
  // relation give the hint and no sections.
  const RelationInfo unreadable{"broken_view", true, std::nullopt, {}};
  for (const RelationInfo* relation : {static_cast<const RelationInfo*>(nullptr), &unreadable}) {
    const StructureGeometry g = layout_structure(kArea, StructureMetrics{}, relation, 0);
    EXPECT_EQ(g.message, "Select a table to inspect its structure.");
    EXPECT_EQ(g.message_pos, (Point{kArea.x0 + 8, kArea.y0 + 8}));
    EXPECT_TRUE(g.sections.empty());
  }
}

TEST(StructureView, ALongRelationScrollsWithinItsContent) {
  RelationInfo r{"wide", false, 1, {}};
  // Sixty columns make the content far taller than the 400-high area.
  for (int i = 0; i < 60; ++i)
    r.structure.columns.push_back(column("c" + std::to_string(i), "TEXT"));
  const StructureMetrics m;
  const Rect area{0, 0, 800, 400};
  const StructureGeometry top = layout_structure(area, m, &r, 0);
  // Content height is the title line, one section title, one header band and one row per column,
  // with no trailing section gap.
  const double content = m.title_line + m.section_title + m.header_band + 60 * m.row_height;
  EXPECT_EQ(top.content_height, content);
  // max_scroll is content height minus area height, and a requested scroll is clamped into [0,
  // max_scroll], as the 1e9 and -5 calls show.
  EXPECT_EQ(top.max_scroll, content - 400);

  const StructureGeometry scrolled = layout_structure(area, m, &r, 100);
  EXPECT_EQ(scrolled.scroll, 100);
  EXPECT_EQ(scrolled.title_pos.y, top.title_pos.y - 100);
  // Scrolling moves every position up by the scroll amount, including row bands.
  EXPECT_EQ(scrolled.sections[0].rows[5].band.y0, top.sections[0].rows[5].band.y0 - 100);
  EXPECT_EQ(layout_structure(area, m, &r, 1e9).scroll, content - 400);
  EXPECT_EQ(layout_structure(area, m, &r, -5).scroll, 0);

  // A negative line delta scrolls down by three rows per notch. A positive delta at the top is
  // clamped to 0.
  EXPECT_EQ(wheel_structure(top, m, Event::wheel({10, 10}, 0, -1)), 3 * m.row_height);
  EXPECT_EQ(wheel_structure(top, m, Event::wheel({10, 10}, 0, 2)), 0);
  Event pixels = Event::wheel({10, 10}, 0, -40);
  pixels.pixel_delta = true;
  // With pixel_delta set, the magnitude is taken as pixels, so -40 scrolls by exactly 40.
  EXPECT_EQ(wheel_structure(top, m, pixels), 40);
  // Starting from scroll 100, a huge delta is clamped at max_scroll.
  EXPECT_EQ(wheel_structure(scrolled, m, Event::wheel({10, 10}, 0, -1000)), content - 400);

  // A relation that fits does not scroll.
  RelationInfo small{"small", false, 1, {{column("a", "TEXT")}, {}, {}}};
  const StructureGeometry fits = layout_structure(area, m, &small, 0);
  EXPECT_EQ(fits.max_scroll, 0);
  // When the content fits, max_scroll is 0, so any wheel gives 0.
  EXPECT_EQ(wheel_structure(fits, m, Event::wheel({10, 10}, 0, -3)), 0);
}

TEST(StructureViewInShell, TheBrowsedRelationScrollsAndAnotherStartsAtTheTop) {
  // A window only 300 high, so the structure of tracks overflows and can scroll.
  LaunchedApp l({}, {1280, 300});
  l.perform("db.tab:structure");
  // The action carries the schema and relation name joined by a NUL character.
  l.perform(std::string("db.table:main") + '\0' + "tracks");
  l.frame();
  const StructureGeometry& g = l.app().structure_pane().geometry();
  EXPECT_EQ(g.title, "tracks   (8 columns, 15 rows)");
  ASSERT_GT(g.max_scroll, 0);
  // A wheel over the pane's centre scrolls the structure down.
  l.wheel(g.area.center(), -1);
  l.frame();
  EXPECT_GT(l.app().structure_pane().geometry().scroll, 0);
  l.wheel({10, 290}, 5);  // over the navigator: the structure stays
  l.frame();
  EXPECT_GT(l.app().structure_pane().geometry().scroll, 0);

  l.perform(std::string("db.table:main") + '\0' + "genres");
  l.frame();
  // Browsing another relation resets the scroll to 0 rather than carrying it over.
  EXPECT_EQ(l.app().structure_pane().geometry().scroll, 0);
  EXPECT_EQ(l.app().structure_pane().geometry().title, "genres   (2 columns, 6 rows)");
}

}  // namespace
}  // namespace dbc::ui
