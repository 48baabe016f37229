/*
 * Checks the bundled sample database: the stored schema and data scripts, the catalog that
 * load_catalog builds from an opened copy, the independence of each open, and the properties the
 * sample rows must keep. Three lookup helpers scan the first schema of a catalog by name and
 * return null when nothing matches, so tests that dereference their result rely on the name being
 * present. Each test opens its own copy through open_sample_or_fail and stops early when that
 * returns null.
 */
#include "engines/sqlite/sample_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sqlite_test_support.h"

namespace dbc::engines::sqlite {
namespace {

using testing::open_sample_or_fail;
using testing::run_ok;
using testing::single_value;

// Linear scan of schemas[0] only; at() throws if the catalog has no schema at all. The pointer
// points into the catalog, so the catalog must outlive it.
const model::RelationInfo* find_relation(const model::CatalogSnapshot& catalog, std::string_view name) {
  for (const model::RelationInfo& relation : catalog.schemas.at(0).relations) {
    if (relation.name == name)
      return &relation;
  }
  return nullptr;
}

// Same scan over the relation's columns; null when no column has that name.
const model::ColumnInfo* find_column(const model::RelationInfo& relation, std::string_view name) {
  for (const model::ColumnInfo& column : relation.structure.columns) {
    if (column.name == name)
      return &column;
  }
  return nullptr;
}

// Keeps the order the catalog stores the indexes in, so comparing the vectors checks order as well
// as membership.
std::vector<std::string> index_names(const model::RelationInfo& relation) {
  std::vector<std::string> names;
  for (const model::IndexInfo& index : relation.structure.indexes)
    names.push_back(index.name);
  return names;
}

TEST(SampleScriptsTest, SchemaScriptIsStoredWithItsLeadingLineFeed) {
  // Size in bytes, leading line feed included, so any edit to the schema script changes this
  // number.
  EXPECT_EQ(kSampleSchemaScript.size(), 1868u);
  EXPECT_TRUE(kSampleSchemaScript.starts_with("\nCREATE TABLE artists (\n"));
  EXPECT_TRUE(kSampleSchemaScript.ends_with("LEFT JOIN genres g ON g.genre_id = t.genre_id;\n"));
  // Only the start of the data script is pinned, not its length or end.
  EXPECT_TRUE(kSampleDataScript.starts_with("\nINSERT INTO genres (genre_id, name) VALUES (1, "));
}

TEST(SampleDatabaseTest, CatalogListsTheViewThenTablesByNameWithRowCounts) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  Result<model::CatalogSnapshot> catalog = sample->load_catalog();
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  ASSERT_EQ(catalog->schemas.size(), 1u);
  EXPECT_EQ(catalog->schemas[0].name, "main");

  struct Expected {
    const char* name;
    bool is_view;
    std::optional<std::int64_t> row_count;
  };
  // Order matters: the one view comes first, then the tables sorted by name. A view has no row
  // count, so its expected value is nullopt.
  const Expected expected[] = {
      {"track_catalog", true, std::nullopt},
      {"albums", false, 8},
      {"artists", false, 7},
      {"customers", false, 6},
      {"genres", false, 6},
      {"invoices", false, 7},
      {"tracks", false, 15},
  };
  const auto& relations = catalog->schemas[0].relations;
  ASSERT_EQ(relations.size(), std::size(expected));
  for (std::size_t i = 0; i < relations.size(); ++i) {
    // Tags any failure inside this iteration with the relation's name.
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(relations[i].name, expected[i].name);
    EXPECT_EQ(relations[i].is_view, expected[i].is_view);
    EXPECT_EQ(relations[i].row_count, expected[i].row_count);
  }
}

TEST(SampleDatabaseTest, AutomaticIndexesAreLeftOutAndOthersKeepIndexListOrder) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  Result<model::CatalogSnapshot> catalog = sample->load_catalog();
  ASSERT_TRUE(catalog.ok()) << catalog.error();

  // Both expected lists are empty: genres lists no index, and the view track_catalog carries none.
  EXPECT_EQ(index_names(*find_relation(*catalog, "genres")), std::vector<std::string>{});
  EXPECT_EQ(index_names(*find_relation(*catalog, "customers")),
            std::vector<std::string>{"idx_customers_country"});
  EXPECT_EQ(index_names(*find_relation(*catalog, "track_catalog")), std::vector<std::string>{});
  // Expected in the order the catalog lists them, genre before album, which is not alphabetical
  // order.
  const auto& track_indexes = find_relation(*catalog, "tracks")->structure.indexes;
  const std::vector<model::IndexInfo> expected = {
      {"idx_tracks_genre", {"genre_id"}, false},
      {"idx_tracks_album", {"album_id"}, false},
  };
  EXPECT_EQ(track_indexes, expected);
}

TEST(SampleDatabaseTest, TrackColumnsCarryTypesDefaultsAndKeys) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  Result<model::CatalogSnapshot> catalog = sample->load_catalog();
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  const model::RelationInfo& tracks = *find_relation(*catalog, "tracks");

  // Fields in ColumnInfo order: name, declared type, default as SQL text, two flags, type class.
  // Defaults stay text, so unit_price has "0.99" and explicit has "0", not numbers.
  const model::ColumnInfo expected[] = {
      {"track_id", "INTEGER", std::nullopt, false, true, model::TypeClass::Integer},
      {"name", "TEXT", std::nullopt, true, false, model::TypeClass::Text},
      {"album_id", "INTEGER", std::nullopt, false, false, model::TypeClass::Integer},
      {"genre_id", "INTEGER", std::nullopt, false, false, model::TypeClass::Integer},
      {"duration_ms", "INTEGER", std::nullopt, true, false, model::TypeClass::Integer},
      {"unit_price", "NUMERIC(10,2)", "0.99", true, false, model::TypeClass::Numeric},
      {"explicit", "BOOLEAN", "0", true, false, model::TypeClass::Boolean},
      {"composer", "TEXT", std::nullopt, false, false, model::TypeClass::Text},
  };
  ASSERT_EQ(tracks.structure.columns.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(tracks.structure.columns[i], expected[i]) << expected[i].name;
  }
  // Each entry is (column, referenced table, referenced column), with genre_id listed before
  // album_id.
  const std::vector<model::ForeignKeyInfo> foreign_keys = {
      {"genre_id", "genres", "genre_id"},
      {"album_id", "albums", "album_id"},
  };
  EXPECT_EQ(tracks.structure.foreign_keys, foreign_keys);

  const model::RelationInfo& view = *find_relation(*catalog, "track_catalog");
  // View columns take their names from the view's select list, and unit_price keeps the declared
  // type of the underlying table column.
  ASSERT_EQ(view.structure.columns.size(), 6u);
  EXPECT_EQ(view.structure.columns[1].name, "track");
  EXPECT_EQ(find_column(view, "unit_price")->data_type, "NUMERIC(10,2)");
}

TEST(SampleDatabaseTest, EveryOpenIsAFreshCopy) {
  auto first = open_sample_or_fail();
  ASSERT_NE(first, nullptr);
  // Changes the first copy: all invoices deleted and the view dropped.
  run_ok(*first, "DELETE FROM invoices");
  run_ok(*first, "DROP VIEW track_catalog");
  EXPECT_EQ(single_value(*first, "SELECT COUNT(*) FROM invoices"), model::CellValue::integer(0));

  // A second open must still show 7 invoices and the 15-row view, so the first copy's changes
  // never reached the stored sample.
  auto second = open_sample_or_fail();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(single_value(*second, "SELECT COUNT(*) FROM invoices"), model::CellValue::integer(7));
  EXPECT_EQ(single_value(*second, "SELECT COUNT(*) FROM track_catalog"), model::CellValue::integer(15));
}

// The invented rows keep the shapes the sample promises: each check counts the rows that break
// a rule, or counts a property the data must have.
TEST(SampleDatabaseTest, DataKeepsItsShapes) {
  auto sample = open_sample_or_fail();
  ASSERT_NE(sample, nullptr);
  struct Check {
    const char* sql;
    std::int64_t expected;
  };
  // Each row pairs a COUNT query with its expected value; an expected 0 means no row breaks that
  // rule.
  const Check checks[] = {
      {"SELECT COUNT(*) FROM artists WHERE country IS NULL", 1},
      {"SELECT COUNT(*) FROM artists WHERE founded NOT BETWEEN 1976 AND 2019 OR length(country) <> 2", 0},
      {"SELECT COUNT(DISTINCT artist_id) FROM albums", 7},
      {"SELECT COUNT(*) FROM albums WHERE rating IS NULL", 1},
      {"SELECT COUNT(*) FROM albums WHERE release_date NOT GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]'",
       0},
      {"SELECT COUNT(*) FROM albums WHERE rating IS NOT NULL AND typeof(rating) <> 'real'", 0},
      {"SELECT COUNT(DISTINCT album_id) FROM tracks", 8},
      {"SELECT COUNT(DISTINCT genre_id) FROM tracks", 6},
      {"SELECT COUNT(*) FROM tracks WHERE duration_ms NOT BETWEEN 198000 AND 600000", 0},
      {"SELECT COUNT(*) FROM tracks WHERE unit_price NOT IN (0.79, 0.99, 1.29, 1.49)", 0},
      {"SELECT COUNT(*) FROM tracks WHERE explicit = 1", 2},
      {"SELECT COUNT(*) FROM tracks WHERE composer IS NULL", 4},
      {"SELECT COUNT(*) FROM tracks WHERE composer NOT GLOB '[A-Z]. [A-Z]*'", 0},
      {"SELECT COUNT(*) FROM customers WHERE email NOT LIKE '%@example.com'", 0},
      {"SELECT COUNT(*) FROM customers WHERE city IS NULL", 1},
      {"SELECT COUNT(*) FROM customers WHERE signup_at IS NULL", 1},
      {"SELECT COUNT(*) FROM customers WHERE length(country) <> 2", 0},
      {"SELECT COUNT(*) FROM customers c WHERE NOT EXISTS "
       "(SELECT 1 FROM invoices i WHERE i.customer_id = c.customer_id)",
       1},
      {"SELECT COUNT(*) FROM (SELECT customer_id FROM invoices GROUP BY customer_id HAVING COUNT(*) = 2)", 2},
      {"SELECT COUNT(*) FROM invoices WHERE total NOT BETWEEN 0.79 AND 4.47 OR abs(total * 100 - round(total "
       "* 100)) > 1e-6",
       0},
      {"SELECT COUNT(*) FROM track_catalog WHERE artist IS NULL OR album IS NULL OR genre IS NULL", 0},
  };
  for (const Check& check : checks) {
    // The SQL is streamed into the message so a failing check names itself.
    EXPECT_EQ(single_value(*sample, check.sql), model::CellValue::integer(check.expected)) << check.sql;
  }
}

}  // namespace
}  // namespace dbc::engines::sqlite
