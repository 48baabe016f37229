/*
 * Checks the MySQL catalog loader against a live test server, and its row-parsing helpers on their
 * own. The fixture builds on MysqlServerTest, whose admin_sql creates objects in the per-test
 * database_ and whose connection_ is the connection under test. load_catalog results are compared
 * either with hand-built RelationInfo values or with load_catalog_per_relation run over a separate
 * raw client handle, which serves as the reference. Further tests cover a connection with no
 * default database, a user whose grants refuse one COUNT, and counting after the session switched
 * database. The column_info and add_index_row tests need no server.
 */
#include "engines/mysql/mysql_catalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engines/mysql/mysql_engine.h"
#include "engines/mysql/mysql_test_server.h"
#include "engines/mysql/per_relation_catalog.h"
#include "model/text.h"

namespace dbc::model {

// Readable failure messages for relation comparisons.
void PrintTo(const RelationInfo& relation, std::ostream* out) {
  *out << relation.name << (relation.is_view ? " (view)" : "")
       << " rows=" << (relation.row_count ? std::to_string(*relation.row_count) : "absent") << "\n";
  // PrintTo lives in the model namespace so gtest finds it by argument-dependent lookup and prints
  // a mismatching RelationInfo with its columns, foreign keys and indexes; an absent row count
  // prints as "absent".
  for (const ColumnInfo& c : relation.structure.columns) {
    *out << "  column " << c.name << " " << c.data_type << " default=" << c.default_value.value_or("<absent>")
         << " not_null=" << c.not_null << " pk=" << c.primary_key << " class=" << int(c.type_class) << "\n";
  }
  for (const ForeignKeyInfo& k : relation.structure.foreign_keys) {
    *out << "  fk " << k.column << " -> " << k.ref_table << "." << k.ref_column << "\n";
  }
  for (const IndexInfo& i : relation.structure.indexes) {
    *out << "  index " << i.name << (i.unique ? " unique" : "") << " (";
    for (const std::string& c : i.columns)
      *out << c << " ";
    *out << ")\n";
  }
}

}  // namespace dbc::model

namespace dbc::engines::mysql::testing {
namespace {

using model::ColumnInfo;
using model::ForeignKeyInfo;
using model::IndexInfo;
using model::RelationInfo;
using model::TypeClass;

// Adds the reference path: a plain client handle to the same database, and a check that the
// set-based catalog equals the per-relation one relation by relation.
class MysqlCatalogTest : public MysqlServerTest {
 protected:
  // The same database through a plain client connection, for the per-relation form.
  MysqlHandle raw_connection(const model::ConnectionSpec& spec) {
    // connect gets the same settings the engine derives from the spec, so both loaders see the
    // same database and user.
    Result<MysqlHandle> mysql = connect(connection_settings(spec));
    EXPECT_TRUE(mysql.ok()) << mysql.error();
    // On failure the error is recorded and a null handle returned, which the caller's ASSERT_NE
    // stops on.
    return mysql.ok() ? std::move(mysql).value() : nullptr;
  }

  void expect_same_as_per_relation(LiveConnection& connection, const model::ConnectionSpec& spec) {
    Result<model::CatalogSnapshot> ours = connection.load_catalog();
    ASSERT_TRUE(ours.ok()) << ours.error();
    MysqlHandle raw = raw_connection(spec);
    ASSERT_NE(raw, nullptr);
    Result<model::CatalogSnapshot> reference = load_catalog_per_relation(raw.get());
    ASSERT_TRUE(reference.ok()) << reference.error();
    // Both loaders must give exactly one schema; the per-relation result is the expected side.
    ASSERT_EQ(ours->schemas.size(), 1u);
    ASSERT_EQ(reference->schemas.size(), 1u);
    const auto& a = ours->schemas[0].relations;
    const auto& b = reference->schemas[0].relations;
    ASSERT_EQ(a.size(), b.size());
    // Comparing element by element names the failing relation, and PrintTo shows both sides.
    for (std::size_t i = 0; i < a.size(); ++i)
      EXPECT_EQ(a[i], b[i]) << "relation " << b[i].name;
    EXPECT_EQ(ours->schemas[0].name, reference->schemas[0].name);
  }
};

// Builds a ColumnInfo in field order: name, declared type, default text (absent when there is
// none), not null, primary key, type class.
ColumnInfo column(std::string name, std::string type, std::optional<std::string> default_value, bool not_null,
                  bool primary_key, TypeClass type_class) {
  return ColumnInfo{std::move(name), std::move(type), std::move(default_value),
                    not_null,        primary_key,     type_class};
}

TEST_F(MysqlCatalogTest, LoadsTablesViewsKeysIndexesAndCounts) {
  admin_sql(
      "CREATE TABLE parent (id INT NOT NULL, code VARCHAR(10) NOT NULL, name VARCHAR(255) DEFAULT 'none', "
      "  PRIMARY KEY (id, code), UNIQUE KEY name_code (name, code));"
      "CREATE TABLE child (id INT AUTO_INCREMENT PRIMARY KEY, parent_id INT, parent_code VARCHAR(10), "
      "  amount DECIMAL(10,2) UNSIGNED NOT NULL DEFAULT 0, created DATETIME, KEY by_created (created), "
      "  CONSTRAINT to_parent FOREIGN KEY (parent_id, parent_code) REFERENCES parent (id, code));"
      "CREATE TABLE `odd``name` (a INT);"
      "CREATE VIEW child_view AS SELECT id, amount FROM child;"
      "INSERT INTO parent VALUES (1, 'a', 'x'), (2, 'b', 'y');"
      "INSERT INTO `odd``name` VALUES (1), (2), (3);");
  Result<model::CatalogSnapshot> snapshot = connection_->load_catalog();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  ASSERT_EQ(snapshot->schemas.size(), 1u);
  EXPECT_EQ(snapshot->schemas[0].name, database_);
  const std::vector<RelationInfo>& relations = snapshot->schemas[0].relations;
  // Three tables and one view; the expectations below list them as child, child_view, odd`name,
  // parent.
  ASSERT_EQ(relations.size(), 4u);

  // The child table holds no rows, so its count is 0, not absent.
  RelationInfo child{"child", false, 0, {}};
  // Nullable columns report the default text "NULL", primary key columns report none, and
  // DECIMAL's default 0 comes back as "0.00".
  child.structure.columns = {
      column("id", "int(11)", std::nullopt, true, true, TypeClass::Integer),
      column("parent_id", "int(11)", "NULL", false, false, TypeClass::Integer),
      column("parent_code", "varchar(10)", "NULL", false, false, TypeClass::Text),
      column("amount", "decimal(10,2) unsigned", "0.00", true, false, TypeClass::Numeric),
      column("created", "datetime", "NULL", false, false, TypeClass::DateTime),
  };
  // The composite foreign key becomes one entry per column pair, in key order.
  child.structure.foreign_keys = {{"parent_id", "parent", "id"}, {"parent_code", "parent", "code"}};
  // to_parent is the index the server adds over the foreign key columns, named after the
  // constraint.
  child.structure.indexes = {IndexInfo{"by_created", {"created"}, false}, IndexInfo{"PRIMARY", {"id"}, true},
                             IndexInfo{"to_parent", {"parent_id", "parent_code"}, false}};
  EXPECT_EQ(relations[0], child);

  // Views get no row count, hence nullopt, and no keys or indexes.
  RelationInfo view{"child_view", true, std::nullopt, {}};
  // Seen through the view, id shows a default of "0" and NOT NULL but is no primary key.
  view.structure.columns = {
      column("id", "int(11)", "0", true, false, TypeClass::Integer),
      column("amount", "decimal(10,2) unsigned", "0.00", true, false, TypeClass::Numeric)};
  EXPECT_EQ(relations[1], view);

  // The backtick is doubled inside the quoted name when the rows are counted.
  RelationInfo odd{"odd`name", false, 3, {}};
  odd.structure.columns = {column("a", "int(11)", "NULL", false, false, TypeClass::Integer)};
  EXPECT_EQ(relations[2], odd);

  RelationInfo parent{"parent", false, 2, {}};
  parent.structure.columns = {
      column("id", "int(11)", std::nullopt, true, true, TypeClass::Integer),
      column("code", "varchar(10)", std::nullopt, true, true, TypeClass::Text),
      column("name", "varchar(255)", "'none'", false, false, TypeClass::Text),
  };
  // Both are unique: the UNIQUE KEY and the composite primary key over id and code.
  parent.structure.indexes = {IndexInfo{"name_code", {"name", "code"}, true},
                              IndexInfo{"PRIMARY", {"id", "code"}, true}};
  EXPECT_EQ(relations[3], parent);
}

TEST_F(MysqlCatalogTest, NoDefaultDatabaseGivesOneEmptySchemaNamedMysql) {
  // An empty database name opens the connection with no default database.
  Result<std::unique_ptr<LiveConnection>> connection = open(server_.test_spec(""));
  ASSERT_TRUE(connection.ok()) << connection.error();
  Result<model::CatalogSnapshot> snapshot = (*connection)->load_catalog();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  ASSERT_EQ(snapshot->schemas.size(), 1u);
  // The snapshot still holds one schema, named mysql, with no relations in it.
  EXPECT_EQ(snapshot->schemas[0].name, "mysql");
  EXPECT_TRUE(snapshot->schemas[0].relations.empty());
}

TEST_F(MysqlCatalogTest, SetBasedLoadMatchesPerRelationQueries) {
  // Names that differ only in case, several and composite foreign keys, a view whose table is
  // gone, quoting and non-ASCII names, and more tables than one COUNT(*) round trip takes.
  std::string sql =
      "CREATE TABLE mixed (a INT PRIMARY KEY, b INT, KEY kb (b));"
      "CREATE TABLE MIXED (x INT, y INT, UNIQUE KEY uxy (y, x));"
      "CREATE TABLE pair (id INT, id2 INT, PRIMARY KEY (id, id2));"
      "CREATE TABLE refs (id INT PRIMARY KEY, m INT, p INT, p2 INT, q INT, "
      "  FOREIGN KEY (m) REFERENCES mixed (a), FOREIGN KEY (p, p2) REFERENCES pair (id, id2), "
      "  FOREIGN KEY (q) REFERENCES refs (id));"
      "CREATE TABLE `b``q \"x\"` (v TEXT DEFAULT 'it''s');"
      "CREATE TABLE `caf\xC3\xA9` (`\xC3\xA9t\xC3\xA9` INT);"
      "CREATE TABLE gone (a INT); CREATE VIEW broken AS SELECT a FROM gone; DROP TABLE gone;"
      "INSERT INTO mixed VALUES (1, 1), (2, 2); INSERT INTO MIXED VALUES (1, 1);";
  // Names run t000 to t199; the 16-byte buffer holds the four-character name and its terminator.
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "t%03d", i);
    sql += std::string("CREATE TABLE ") + name + " (id INT PRIMARY KEY, v VARCHAR(8)) ENGINE=MyISAM;";
  }
  // Only t199 gets rows, two of them; every other table counts 0.
  sql += "INSERT INTO t199 VALUES (1, 'a'), (2, 'b');";
  admin_sql(sql);
  expect_same_as_per_relation(*connection_, server_.test_spec(database_));
}

TEST_F(MysqlCatalogTest, RefusedCountLeavesOnlyThatRowCountAbsent) {
  // A per-test account name built from database_ past its first six characters.
  std::string user = "dbc_r_" + database_.substr(6);
  std::string account = "'" + user + "'@'127.0.0.1'";
  std::string db = model::quote_identifier(database_, '`');
  // The account may SELECT from a and c but only INSERT into b, so b is still listed while
  // counting it is refused.
  admin_sql(
      "CREATE TABLE a (id INT); CREATE TABLE b (id INT); CREATE TABLE c (id INT);"
      "INSERT INTO a VALUES (1); INSERT INTO b VALUES (1), (2); INSERT INTO c VALUES (1), (2), (3);"
      "CREATE USER " +
      account +
      " IDENTIFIED BY 'pw-r';"
      "GRANT SELECT ON " +
      db + ".a TO " + account + "; GRANT INSERT ON " + db + ".b TO " + account +
      ";"
      "GRANT SELECT ON " +
      db + ".c TO " + account + ";");
  model::ConnectionSpec spec = server_.test_spec(database_);
  spec.user = user;
  spec.password = "pw-r";
  // The catalog is loaded as the restricted user, not the fixture's account.
  Result<std::unique_ptr<LiveConnection>> connection = open(spec);
  ASSERT_TRUE(connection.ok()) << connection.error();
  Result<model::CatalogSnapshot> snapshot = (*connection)->load_catalog();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  const std::vector<RelationInfo>& relations = snapshot->schemas.at(0).relations;
  ASSERT_EQ(relations.size(), 3u);
  EXPECT_EQ(relations[0].row_count, 1);
  EXPECT_EQ(relations[1].name, "b");
  // The refused count leaves only b's row count absent; a and c keep theirs, 1 and 3, and the load
  // as a whole succeeds.
  EXPECT_EQ(relations[1].row_count, std::nullopt);
  EXPECT_EQ(relations[2].row_count, 3);
  // The per-relation reference, run as the same user, agrees, absent count included.
  expect_same_as_per_relation(**connection, spec);
  // MySQL accounts are server-wide, so the one created above is removed explicitly.
  admin_sql("DROP USER " + account);
}

TEST_F(MysqlCatalogTest, CountsFollowTheDatabaseInUseOnEveryConnection) {
  // The same table name in the configured database and in the one the user switched to, with
  // different row counts: the counts must be those of the database the catalog lists.
  const std::string other = model::quote_identifier(database_ + "_use", '`');
  // The configured database's t gets 1 row and the other's t gets 3; grantee_ receives rights on
  // the new database so the connection under test can switch to it.
  admin_sql("CREATE TABLE t (id INT); INSERT INTO t VALUES (1);"
            "CREATE DATABASE " + other + "; GRANT ALL PRIVILEGES ON " + other + ".* TO " + grantee_ + ";"
            "CREATE TABLE " + other + ".t (id INT); INSERT INTO " + other + ".t VALUES (1), (2), (3);");
  // USE switches this session only; load_structure then lists the switched-to database.
  ASSERT_TRUE(connection_->execute("USE " + other).ok());
  Result<model::CatalogSnapshot> catalog = connection_->load_structure();
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  ASSERT_EQ(catalog->schemas.at(0).name, database_ + "_use");

  // Counting connections are opened with the configured database, as the worker's are.
  Result<std::unique_ptr<LiveConnection>> sibling = connection_->sibling_opener()();
  ASSERT_TRUE(sibling.ok()) << sibling.error();
  for (LiveConnection* counter : {connection_.get(), sibling->get()}) {
    // tables_to_count takes its list from the catalog, so both counters are asked for t in
    // database_ + "_use".
    std::vector<model::TableCount> tables = model::tables_to_count(*catalog);
    // A StopSignal that is never raised lets count_rows run to the end.
    StopSignal never;
    counter->count_rows(tables, never);
    ASSERT_EQ(tables.size(), 1u);
    // 3, not 1: the count follows the schema the catalog names, whatever database the counting
    // session is in.
    EXPECT_EQ(tables[0].row_count, 3) << (counter == connection_.get() ? "own connection" : "sibling");
  }
  admin_sql("DROP DATABASE " + other);
}

TEST(MysqlCatalogRowsTest, ColumnFlagsIgnoreAsciiCase) {
  // Arguments are name, type, nullable text, key text and default; lowercase "no" and "pri" still
  // mean NOT NULL and primary key.
  ColumnInfo lower = column_info("id", "bigint(20) unsigned", "no", "pri", std::nullopt);
  EXPECT_TRUE(lower.not_null);
  EXPECT_TRUE(lower.primary_key);
  EXPECT_EQ(lower.type_class, TypeClass::Integer);
  // YES means nullable and UNI is not a primary key; the default text is kept as given, quotes
  // included.
  ColumnInfo other = column_info("n", "varchar(3)", "YES", "UNI", "'a'");
  EXPECT_FALSE(other.not_null);
  EXPECT_FALSE(other.primary_key);
  EXPECT_EQ(other.default_value, "'a'");
}

TEST(MysqlCatalogRowsTest, IndexRowsGroupByExactNameAndSkipExpressionParts) {
  struct Row {
    const char* index;
    const char* non_unique;
    std::optional<std::string> column;
  };
  // Each row gives the index name, the non-unique flag as text ("0" means unique) and the column,
  // absent for an expression key part.
  const Row rows[] = {
      {"PRIMARY", "0", "id"},
      {"by_expr", "1", std::nullopt},  // a key part over an expression has no column
                                       // name
      {"by_expr", "1", "b"},
      {"only_expr", "0", std::nullopt},
      {"u", "0", "a"},
      {"U", "1", "z"},  // a different name, however it is spelled
      {"u", "0", "b"},
  };
  std::vector<IndexInfo> indexes;
  for (const Row& row : rows)
    add_index_row(indexes, row.index, row.non_unique, row.column);
  // Traced: the "u" rows before and after "U" merge into one entry with columns a then b, so
  // grouping looks the name up rather than only following the previous row. "U" stays separate
  // because names compare exactly, only_expr is kept with no columns, and by_expr keeps just b.
  std::vector<IndexInfo> expected = {{"PRIMARY", {"id"}, true},
                                     {"by_expr", {"b"}, false},
                                     {"only_expr", {}, true},
                                     {"u", {"a", "b"}, true},
                                     {"U", {"z"}, false}};
  EXPECT_EQ(indexes, expected);
}

}  // namespace
}  // namespace dbc::engines::mysql::testing
