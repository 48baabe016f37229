// Catalog reads of databases built in the test, for the shapes the sample does not have.
#include <gtest/gtest.h>

#include "engines/sqlite/sqlite_handle.h"
#include "sqlite_test_support.h"

namespace dbc::engines::sqlite {
namespace {

using testing::open_file_or_fail;
using testing::run_ok;
using testing::TempDir;

// Runs each statement on a fresh in-memory database and loads its catalog.
model::CatalogSnapshot catalog_after(std::initializer_list<const char*> statements) {
  // On open failure open_file_or_fail returns null, and an empty snapshot is returned so later
  // lookups fail softly.
  auto connection = open_file_or_fail(":memory:");
  if (connection == nullptr)
    return {};
  // Runs the statements in the given order, since later ones depend on the tables the earlier ones
  // create.
  for (const char* sql : statements)
    run_ok(*connection, sql);
  Result<model::CatalogSnapshot> catalog = connection->load_catalog();
  EXPECT_TRUE(catalog.ok()) << catalog.error();
  // On a failed load the expectation above has already recorded the failure, so an empty snapshot
  // is returned instead of the error.
  return catalog.ok() ? std::move(catalog).value() : model::CatalogSnapshot{};
}

// Unlike a pointer lookup, returns a reference; on a miss it records a failure and returns a
// placeholder so the test can go on.
const model::RelationInfo& relation(const model::CatalogSnapshot& catalog, std::string_view name) {
  for (const model::RelationInfo& r : catalog.schemas.at(0).relations) {
    if (r.name == name)
      return r;
  }
  // Static, so the returned reference stays valid after the function returns.
  static const model::RelationInfo kMissing{"<missing>", false, std::nullopt, {}};
  ADD_FAILURE() << "no relation " << name;
  return kMissing;
}

// Null when no index of the relation has that name.
const model::IndexInfo* index(const model::RelationInfo& r, std::string_view name) {
  for (const model::IndexInfo& i : r.structure.indexes) {
    if (i.name == name)
      return &i;
  }
  return nullptr;
}

TEST(SqliteCatalogTest, NamesWithDoubleQuotesAreQuotedInEveryRead) {
  // Double quotes inside names are doubled in the SQL text; the catalog must return them
  // unescaped, so "say ""hi""" becomes say "hi".
  model::CatalogSnapshot catalog = catalog_after({
      R"(CREATE TABLE "say ""hi""" (id INTEGER PRIMARY KEY, "odd ""col""" TEXT DEFAULT 'x'))",
      R"(CREATE INDEX "ix ""q""" ON "say ""hi"""("odd ""col"""))",
      R"(CREATE TABLE "ref""s" (id INTEGER REFERENCES "say ""hi"""(id)))",
      R"(INSERT INTO "say ""hi""" (id) VALUES (1), (2))",
  });
  const model::RelationInfo& quoted = relation(catalog, "say \"hi\"");
  EXPECT_EQ(quoted.row_count, 2);
  ASSERT_EQ(quoted.structure.columns.size(), 2u);
  EXPECT_EQ(quoted.structure.columns[1].name, "odd \"col\"");
  // The default comes back as its SQL text, single quotes included.
  EXPECT_EQ(quoted.structure.columns[1].default_value, "'x'");
  EXPECT_EQ(quoted.structure.indexes, (std::vector<model::IndexInfo>{{"ix \"q\"", {"odd \"col\""}, false}}));
  EXPECT_EQ(relation(catalog, "ref\"s").structure.foreign_keys,
            (std::vector<model::ForeignKeyInfo>{{"id", "say \"hi\"", "id"}}));
}

TEST(SqliteCatalogTest, ExpressionKeyPartsAreLeftOutOfTheirIndex) {
  // Expression key parts are dropped and plain columns kept: idx_mixed keeps only city, and
  // idx_only_expression ends with no columns but keeps its unique flag.
  model::CatalogSnapshot catalog = catalog_after({
      "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, city TEXT)",
      "CREATE INDEX idx_mixed ON people (lower(name), city)",
      "CREATE UNIQUE INDEX idx_only_expression ON people (lower(city) COLLATE NOCASE)",
      "CREATE INDEX idx_plain ON people (city, name)",
  });
  const model::RelationInfo& people = relation(catalog, "people");
  ASSERT_EQ(people.structure.indexes.size(), 3u);
  ASSERT_NE(index(people, "idx_mixed"), nullptr);
  EXPECT_EQ(*index(people, "idx_mixed"), (model::IndexInfo{"idx_mixed", {"city"}, false}));
  ASSERT_NE(index(people, "idx_only_expression"), nullptr);
  EXPECT_EQ(*index(people, "idx_only_expression"), (model::IndexInfo{"idx_only_expression", {}, true}));
  ASSERT_NE(index(people, "idx_plain"), nullptr);
  EXPECT_EQ(index(people, "idx_plain")->columns, (std::vector<std::string>{"city", "name"}));
}

TEST(SqliteCatalogTest, ForeignKeyNamingOnlyItsTableUsesThePrimaryKeyAtTheSamePosition) {
  // A FOREIGN KEY that names only its table maps each child column to the parent's primary-key
  // column at the same position. Parent's key is (b, a), so y maps to b and x to a.
  model::CatalogSnapshot catalog = catalog_after({
      // Key order differs from column order.
      "CREATE TABLE parent (a INTEGER, b TEXT, c TEXT, PRIMARY KEY (b, a))",
      "CREATE TABLE child (x INTEGER, y TEXT, FOREIGN KEY (y, x) REFERENCES parent)",
      "CREATE TABLE shouting (x INTEGER, y TEXT, FOREIGN KEY (y, x) REFERENCES PARENT)",
      "CREATE TABLE keyless (v)",
      "CREATE TABLE to_keyless (v REFERENCES keyless)",
      "CREATE TABLE to_nowhere (v REFERENCES nowhere)",
      "CREATE TABLE explicit (v REFERENCES parent (c))",
      "CREATE VIEW parent_view AS SELECT * FROM parent",
      "CREATE TABLE to_view (v REFERENCES parent_view)",
  });
  using Keys = std::vector<model::ForeignKeyInfo>;
  const Keys by_position = {{"y", "parent", "b"}, {"x", "parent", "a"}};
  EXPECT_EQ(relation(catalog, "child").structure.foreign_keys, by_position);
  // The table name stays spelled as written, PARENT, yet still resolves to parent's key columns,
  // since SQLite table names ignore case.
  EXPECT_EQ(relation(catalog, "shouting").structure.foreign_keys,
            (Keys{{"y", "PARENT", "b"}, {"x", "PARENT", "a"}}));
  // With no primary key to match, no such table, or a view as target, the referenced column is
  // left empty.
  EXPECT_EQ(relation(catalog, "to_keyless").structure.foreign_keys, (Keys{{"v", "keyless", ""}}));
  EXPECT_EQ(relation(catalog, "to_nowhere").structure.foreign_keys, (Keys{{"v", "nowhere", ""}}));
  // An explicitly named referenced column is used as written.
  EXPECT_EQ(relation(catalog, "explicit").structure.foreign_keys, (Keys{{"v", "parent", "c"}}));
  EXPECT_EQ(relation(catalog, "to_view").structure.foreign_keys, (Keys{{"v", "parent_view", ""}}));
}

TEST(SqliteCatalogTest, ViewsComeFirstAndAreNeitherCountedNorIndexed) {
  // Views are listed before tables, and within each group names sort by byte value, so B_view
  // precedes z_view.
  model::CatalogSnapshot catalog = catalog_after({
      "CREATE TABLE b_table (x NOT NULL, y)",
      "CREATE TABLE a_table (x)",
      "CREATE VIEW z_view AS SELECT x FROM b_table",
      "CREATE VIEW B_view AS SELECT 1 AS one",
      "INSERT INTO b_table VALUES (1, 2)",
  });
  std::vector<std::pair<std::string, bool>> listed;
  for (const model::RelationInfo& r : catalog.schemas.at(0).relations)
    listed.emplace_back(r.name, r.is_view);
  // Names sort by bytes: upper case before lower case.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"B_view", true}, {"z_view", true}, {"a_table", false}, {"b_table", false}};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(relation(catalog, "z_view").row_count, std::nullopt);
  // Tables are counted, views never: b_table has one row, a_table zero.
  EXPECT_EQ(relation(catalog, "b_table").row_count, 1);
  EXPECT_EQ(relation(catalog, "a_table").row_count, 0);
  const model::ColumnInfo untyped = relation(catalog, "b_table").structure.columns.at(0);
  // A column declared with no type has an empty declared type and falls into the Binary type
  // class.
  EXPECT_EQ(untyped, (model::ColumnInfo{"x", "", std::nullopt, true, false, model::TypeClass::Binary}));
}

TEST(SqliteCatalogTest, LoadLeavesTransactionsAndTheChangeCountAsTheyWere) {
  auto sample = testing::open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  // The UPDATE changes the 3 tracks of genre 1.
  EXPECT_EQ(run_ok(*sample, "UPDATE tracks SET composer = 'Z. Test' WHERE genre_id = 1").rows_affected, 3u);
  ASSERT_TRUE(sample->load_catalog().ok());
  // CREATE TABLE changes no rows, so rows_affected still reports the 3 from the UPDATE; the
  // catalog load in between left that count alone.
  EXPECT_EQ(run_ok(*sample, "CREATE TABLE after_reload (x)").rows_affected, 3u);
  // No transaction is left open by the load.
  model::QueryOutcome commit = sample->execute("COMMIT");
  // COMMIT fails, which shows the load left no transaction of its own open.
  ASSERT_FALSE(commit.ok());
  EXPECT_EQ(commit.error(), "cannot commit - no transaction is active");

  // A transaction the user opened stays open, uncommitted, across the load.
  run_ok(*sample, "BEGIN");
  run_ok(*sample, "INSERT INTO genres (genre_id, name) VALUES (7, 'Ska')");
  Result<model::CatalogSnapshot> catalog = sample->load_catalog();
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  // The load runs inside the user's open transaction, so it sees the uncommitted insert: 6 genres
  // plus 1 gives 7.
  EXPECT_EQ(relation(*catalog, "genres").row_count, 7);
  run_ok(*sample, "ROLLBACK");
  // Rollback restores 6, so the load neither committed nor ended the user's transaction.
  EXPECT_EQ(testing::single_value(*sample, "SELECT COUNT(*) FROM genres"), model::CellValue::integer(6));
}

TEST(SqliteCatalogTest, BrokenViewsAreListedWithoutColumnsAndTheRestLoads) {
  // Dropping gone breaks on_gone, and on_broken breaks through it; on_kept and kept stay valid.
  model::CatalogSnapshot catalog = catalog_after({
      "CREATE TABLE gone (a)",
      "CREATE TABLE kept (b INTEGER, c TEXT)",
      "INSERT INTO kept VALUES (1, 'x'), (2, 'y')",
      "CREATE VIEW on_gone AS SELECT a FROM gone",
      "CREATE VIEW on_broken AS SELECT * FROM on_gone",
      "CREATE VIEW on_kept AS SELECT c FROM kept",
      "DROP TABLE gone",
  });
  ASSERT_EQ(catalog.schemas.size(), 1u);
  std::vector<std::string> names;
  for (const model::RelationInfo& r : catalog.schemas.at(0).relations)
    names.push_back(r.name);
  // Broken views keep their place among the views, ahead of the single table.
  EXPECT_EQ(names, (std::vector<std::string>{"on_broken", "on_gone", "on_kept", "kept"}));
  for (const char* broken : {"on_broken", "on_gone"}) {
    const model::RelationInfo& view = relation(catalog, broken);
    EXPECT_TRUE(view.is_view) << broken;
    // A broken view is listed with an empty structure and no count instead of failing the whole
    // load.
    EXPECT_EQ(view.structure, model::TableStructure{}) << broken;
    EXPECT_EQ(view.row_count, std::nullopt) << broken;
  }
  ASSERT_EQ(relation(catalog, "on_kept").structure.columns.size(), 1u);
  EXPECT_EQ(relation(catalog, "on_kept").structure.columns[0].name, "c");
  EXPECT_EQ(relation(catalog, "kept").structure.columns.size(), 2u);
  EXPECT_EQ(relation(catalog, "kept").row_count, 2);
}

TEST(SqliteCatalogTest, TempObjectsOfTheSameNameDoNotStandInForMainOnes) {
  // The temp table t hides main's t for unqualified names; the catalog must still describe main's
  // t.
  model::CatalogSnapshot catalog = catalog_after({
      "CREATE TABLE parent (id INTEGER PRIMARY KEY)",
      "CREATE TABLE t (a INTEGER REFERENCES parent (id), b TEXT)",
      "CREATE INDEX ix ON t (b)",
      "INSERT INTO parent VALUES (1)",
      "INSERT INTO t VALUES (1, 'x'), (1, 'y'), (NULL, 'z')",
      "CREATE TEMP TABLE t (shadow TEXT REFERENCES elsewhere (k))",
      "CREATE INDEX temp.ix ON t (shadow)",
      "CREATE TEMP TABLE only_temp (v)",
      "INSERT INTO temp.t VALUES ('one')",
  });
  ASSERT_EQ(catalog.schemas.size(), 1u);
  std::vector<std::string> names;
  for (const model::RelationInfo& r : catalog.schemas.at(0).relations)
    names.push_back(r.name);
  // One schema, main only: only_temp and the temp t are not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"parent", "t"}));
  const model::RelationInfo& t = relation(catalog, "t");
  std::vector<std::string> columns;
  for (const model::ColumnInfo& column : t.structure.columns)
    columns.push_back(column.name);
  EXPECT_EQ(columns, (std::vector<std::string>{"a", "b"}));
  // Three rows from main's t, not the single row in temp.t; the key and index below are also
  // main's.
  EXPECT_EQ(t.row_count, 3);
  EXPECT_EQ(t.structure.foreign_keys, (std::vector<model::ForeignKeyInfo>{{"a", "parent", "id"}}));
  EXPECT_EQ(t.structure.indexes, (std::vector<model::IndexInfo>{{"ix", {"b"}, false}}));
}

TEST(SqliteCatalogTest, TableThatCannotBeCountedHasNoCount) {
  TempDir dir;
  // A file on disk, because the damage must survive closing and reopening the database.
  const std::string path = dir.file("damaged.db");
  {
    // Point table t at the b-tree of an index, so reading its rows fails while its schema
    // stays readable.
    Result<DatabasePtr> db = open_database(path);
    ASSERT_TRUE(db.ok()) << db.error();
    const char* damage =
        "CREATE TABLE t (a); INSERT INTO t VALUES (1); CREATE TABLE u (b); CREATE INDEX iu ON u (b);"
        "INSERT INTO u VALUES (5); PRAGMA writable_schema = ON;"
        "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE name = 'iu')"
        " WHERE name = 't';";
    // writable_schema lets the UPDATE of sqlite_master through, so t's entry now names the index's
    // root page.
    ASSERT_EQ(sqlite3_exec(db->get(), damage, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db->get());
  }
  // The inner scope has closed the damaging connection before this reopen.
  auto connection = open_file_or_fail(path);
  ASSERT_NE(connection, nullptr);
  Result<model::CatalogSnapshot> catalog = connection->load_catalog();
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  // Counting t fails, so its count is nullopt while its column is still read and u is still
  // counted.
  EXPECT_EQ(relation(*catalog, "t").row_count, std::nullopt);
  EXPECT_EQ(relation(*catalog, "t").structure.columns.size(), 1u);
  EXPECT_EQ(relation(*catalog, "u").row_count, 1);
}

TEST(SqliteCatalogTest, TypedReadsNameTheUnexpectedStorageClass) {
  Result<DatabasePtr> db = open_database(":memory:");
  ASSERT_TRUE(db.ok()) << db.error();
  // One row with an integer, a NULL, a text and a real, to give the typed readers each storage
  // class.
  Result<StatementPtr> statement =
      prepare_single(db->get(), "SELECT 1 AS n, NULL AS gone, 'x' AS t, 2.5 AS r");
  ASSERT_TRUE(statement.ok()) << statement.error();
  ASSERT_EQ(sqlite3_step(statement->get()), SQLITE_ROW);
  sqlite3_stmt* row = statement->get();
  // Each error names the storage class actually found, the column index and the column name.
  EXPECT_EQ(read_text(row, 0).error(), "Invalid column type Integer at index: 0, name: n");
  EXPECT_EQ(read_integer(row, 1).error(), "Invalid column type Null at index: 1, name: gone");
  EXPECT_EQ(read_integer(row, 2).error(), "Invalid column type Text at index: 2, name: t");
  EXPECT_EQ(read_optional_text(row, 3).error(), "Invalid column type Real at index: 3, name: r");
  // The optional reader accepts NULL as nullopt, while it rejects the real at index 3.
  EXPECT_EQ(read_optional_text(row, 1).value(), std::nullopt);
  EXPECT_EQ(read_text(row, 2).value(), "x");
  EXPECT_EQ(read_integer(row, 0).value(), 1);
}

}  // namespace
}  // namespace dbc::engines::sqlite
