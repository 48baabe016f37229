/*
 * Checks the PostgreSQL catalog loaders against a live server: load_catalog, the set-based form,
 * and load_catalog_sequential, a per-relation form. Each test creates its objects through
 * owner_sql or admin_sql of the PgServerTest fixture, then loads through a separate raw libpq
 * connection under the login of the spec it is given. Tests compare whole snapshots or spot-check
 * fields. Several record where the sequential form differs: keys hidden from a read-only role,
 * crossed composite foreign keys, and INCLUDE columns listed in indexes. The last two tests load
 * through the fixture's engine connection to check counts and failures inside a transaction.
 */
#include "engines/postgres/catalog.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>

#include "engines/postgres/pg_handles.h"
#include "engines/postgres/pg_test_server.h"

namespace dbc::engines::postgres {
namespace {

using model::CatalogSnapshot;
using model::ColumnInfo;
using model::ForeignKeyInfo;
using model::IndexInfo;
using model::RelationInfo;
using model::TypeClass;

// Catalog tests call both loaders on a raw libpq connection of their own.
class PgCatalogTest : public testing::PgServerTest {
 protected:
  // Both arrays end with nullptr, as PQconnectdbParams needs, and expand_dbname 0 keeps dbname a
  // plain name. port is held in a local string so its c_str stays valid through the call.
  PgConn raw_connection(const model::ConnectionSpec& spec) {
    const std::string port = std::to_string(spec.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {spec.host.c_str(),     port.c_str(),          spec.user.c_str(),
                            spec.password.c_str(), spec.database.c_str(), nullptr};
    PgConn conn(PQconnectdbParams(keys, values, 0));
    // A failed connection is reported but still returned, and the test goes on.
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    return conn;
  }
  // sequential picks load_catalog_sequential. An error yields an empty snapshot, so the comparison
  // that follows fails as well.
  CatalogSnapshot load(const model::ConnectionSpec& spec, bool sequential = false) {
    PgConn conn = raw_connection(spec);
    Result<CatalogSnapshot> snapshot =
        sequential ? load_catalog_sequential(conn.get()) : load_catalog(conn.get());
    EXPECT_TRUE(snapshot.ok()) << snapshot.error();
    return snapshot.ok() ? *snapshot : CatalogSnapshot{};
  }
  // Matches on both schema and relation name. ADD_FAILURE does not stop the test, and nullptr is
  // returned after it.
  const RelationInfo* find(const CatalogSnapshot& snapshot, const std::string& schema,
                           const std::string& name) {
    for (const auto& s : snapshot.schemas) {
      for (const auto& r : s.relations) {
        if (s.name == schema && r.name == name)
          return &r;
      }
    }
    ADD_FAILURE() << schema << "." << name << " not in the catalog";
    return nullptr;
  }
};

// Takes not_null and primary_key before an optional default and passes them in ColumnInfo's field
// order: name, type, default, not_null, primary_key, type_class.
ColumnInfo column(const char* name, const char* type, TypeClass type_class, bool not_null, bool primary_key,
                  std::optional<std::string> default_value = std::nullopt) {
  return ColumnInfo{name, type, std::move(default_value), not_null, primary_key, type_class};
}

// No relations are created, so the snapshot must be empty.
TEST_F(PgCatalogTest, EmptyDatabaseHasNoSchemas) {
  EXPECT_TRUE(load(spec_).empty());
}

TEST_F(PgCatalogTest, SchemasRelationsKeysIndexesAndCounts) {
  owner_sql(R"sql(
    CREATE SCHEMA sales;
    CREATE TABLE public.items (id serial PRIMARY KEY, name varchar(20) NOT NULL);
    CREATE TABLE sales.items (sku text, batch int, qty numeric DEFAULT 0, PRIMARY KEY (sku, batch));
    CREATE UNIQUE INDEX items_qty_sku ON sales.items (qty, sku);
    INSERT INTO sales.items VALUES ('a', 1, 2), ('b', 1, 3);
    CREATE TABLE public."we""ird" (x int REFERENCES public.items (id));
    INSERT INTO public."we""ird" VALUES (NULL), (NULL), (NULL);
    CREATE VIEW public.item_names AS SELECT name FROM public.items;
  )sql");
  // Schemas and relations appear in name order. Each RelationInfo is name, is_view and row_count,
  // then columns, foreign keys and indexes. The view has no count, and the empty items table
  // counts 0 rather than none. The name written "we""ird" in SQL appears with a single quote, and
  // the serial column's default is its nextval expression.
  CatalogSnapshot expected;
  expected.schemas = {
      {"public",
       {RelationInfo{"item_names",
                     true,
                     std::nullopt,
                     {{column("name", "character varying", TypeClass::Text, false, false)}, {}, {}}},
        RelationInfo{
            "items",
            false,
            0,
            {{column("id", "integer", TypeClass::Integer, true, true, "nextval('items_id_seq'::regclass)"),
              column("name", "character varying", TypeClass::Text, true, false)},
             {},
             {IndexInfo{"items_pkey", {"id"}, true}}}},
        RelationInfo{"we\"ird",
                     false,
                     3,
                     {{column("x", "integer", TypeClass::Integer, false, false)},
                      {ForeignKeyInfo{"x", "items", "id"}},
                      {}}}}},
      {"sales",
       {RelationInfo{"items",
                     false,
                     2,
                     {{column("sku", "text", TypeClass::Text, true, true),
                       column("batch", "integer", TypeClass::Integer, true, true),
                       column("qty", "numeric", TypeClass::Numeric, false, false, "0")},
                      {},
                      {IndexInfo{"items_pkey", {"sku", "batch"}, true},
                       IndexInfo{"items_qty_sku", {"qty", "sku"}, true}}}}}},
  };
  // The same expected value must hold for both loaders.
  EXPECT_EQ(load(spec_), expected);
  EXPECT_EQ(load(spec_, /*sequential=*/true), expected);
}

// Sorts foreign keys, whose order the per-relation query leaves to the server.
CatalogSnapshot with_sorted_foreign_keys(CatalogSnapshot snapshot) {
  // Works on its own copy and sorts each relation's foreign keys by column, then referenced table,
  // then referenced column.
  for (auto& schema : snapshot.schemas) {
    for (auto& relation : schema.relations) {
      auto& fks = relation.structure.foreign_keys;
      std::sort(fks.begin(), fks.end(), [](const ForeignKeyInfo& a, const ForeignKeyInfo& b) {
        return std::tie(a.column, a.ref_table, a.ref_column) < std::tie(b.column, b.ref_table, b.ref_column);
      });
    }
  }
  return snapshot;
}

// Covers enums, domains, identity and generated columns, arrays, mixed-case and spaced names, a
// partitioned table and views. Only the order of foreign keys may differ between the two forms.
TEST_F(PgCatalogTest, BothFormsDescribeARichSchemaAlike) {
  owner_sql(R"sql(
    CREATE TYPE status AS ENUM ('new', 'done');
    CREATE DOMAIN percent AS numeric(5, 2) NOT NULL CHECK (VALUE BETWEEN 0 AND 100);
    CREATE SCHEMA "Mixed Case";
    CREATE SCHEMA archive;
    CREATE TABLE customers (
      id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, email text UNIQUE NOT NULL,
      created timestamptz DEFAULT now(), flags boolean[], state status DEFAULT 'new', score percent DEFAULT 50,
      doubled int GENERATED ALWAYS AS (length(email) * 2) STORED, blob bytea, price money, born date,
      ratio double precision, small smallint, tiny "char", seen time with time zone, note character(3));
    CREATE TABLE orders (
      id serial PRIMARY KEY, customer_id bigint NOT NULL REFERENCES customers, placed date NOT NULL,
      referrer bigint REFERENCES customers (id), total numeric(12, 2) CHECK (total >= 0));
    CREATE INDEX orders_by_customer ON orders (customer_id, placed DESC);
    CREATE INDEX orders_expression ON orders ((customer_id * 2), id);
    CREATE INDEX orders_partial ON orders (placed) WHERE total > 100;
    CREATE TABLE order_lines (
      order_id int REFERENCES orders ON DELETE CASCADE, line int, sku text, qty int DEFAULT 1 NOT NULL,
      PRIMARY KEY (order_id, line));
    CREATE TABLE "Mixed Case"."Odd Name" (" spaced " int PRIMARY KEY, "quote""d" text);
    CREATE TABLE archive.orders (id int PRIMARY KEY, old_customer bigint REFERENCES public.customers);
    CREATE TABLE events (id int, at date NOT NULL, PRIMARY KEY (id, at)) PARTITION BY RANGE (at);
    CREATE TABLE events_2024 PARTITION OF events FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');
    CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;
    CREATE VIEW archive.summary AS SELECT count(*) AS n FROM archive.orders;
    INSERT INTO customers (email) SELECT 'c' || g || '@x' FROM generate_series(1, 25) g;
    INSERT INTO orders (customer_id, placed, total) SELECT 1 + g % 25, '2024-01-01', g FROM generate_series(1, 40) g;
    INSERT INTO events VALUES (1, '2024-05-05');
  )sql");
  const CatalogSnapshot set_based = load(spec_);
  const CatalogSnapshot sequential = load(spec_, /*sequential=*/true);
  EXPECT_EQ(with_sorted_foreign_keys(set_based), with_sorted_foreign_keys(sequential));

  // Spot checks that the fixture exercises what it should.
  ASSERT_EQ(set_based.schemas.size(), 3u);
  // Uppercase sorts before lowercase here, so 'Mixed Case' comes before 'archive' and 'public'.
  EXPECT_EQ(set_based.schemas[0].name, "Mixed Case");
  const RelationInfo* customers = find(set_based, "public", "customers");
  ASSERT_NE(customers, nullptr);
  // 25 customers were inserted; the 40 orders belong to another table.
  EXPECT_EQ(customers->row_count, 25);
  // Columns are indexed by table position: 3 is flags, 4 state, 5 score and 6 doubled. The enum
  // reports USER-DEFINED, the array ARRAY, and the domain its base type numeric.
  EXPECT_EQ(customers->structure.columns[4].data_type, "USER-DEFINED");
  EXPECT_EQ(customers->structure.columns[3].data_type, "ARRAY");
  EXPECT_EQ(customers->structure.columns[5].data_type, "numeric");
  EXPECT_TRUE(customers->structure.columns[5].not_null);                    // from the domain
  EXPECT_FALSE(customers->structure.columns[6].default_value.has_value());  // generated
  const RelationInfo* orders = find(set_based, "public", "orders");
  ASSERT_NE(orders, nullptr);
  // Both references resolve to customers.id, including REFERENCES customers, which names no
  // column.
  EXPECT_EQ(orders->structure.foreign_keys, (std::vector<ForeignKeyInfo>{{"customer_id", "customers", "id"},
                                                                         {"referrer", "customers", "id"}}));
  // Indexes sort by name, so index 1 is orders_expression. Its expression key is left out, only id
  // remains, and it is not unique.
  EXPECT_EQ(orders->structure.indexes[1], (IndexInfo{"orders_expression", {"id"}, false}));
  const RelationInfo* view = find(set_based, "public", "big_orders");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->is_view);
  // Views carry no row count.
  EXPECT_FALSE(view->row_count.has_value());
}

TEST_F(PgCatalogTest, ReadOnlyRoleSeesTheKeysOfListedRelations) {
  owner_sql(R"sql(
    CREATE TABLE parents (id int PRIMARY KEY);
    CREATE TABLE children (id int PRIMARY KEY, parent_id int REFERENCES parents);
  )sql");
  // The reader role then gets only SELECT on the two tables.
  const std::string reader = create_role("reader", "reader-secret");
  owner_sql("GRANT SELECT ON parents, children TO " + reader);
  model::ConnectionSpec reader_spec = spec_;
  reader_spec.user = reader;
  reader_spec.password = "reader-secret";

  // Reused for the sequential load below.
  const RelationInfo* children = nullptr;
  const CatalogSnapshot seen = load(reader_spec);
  children = find(seen, "public", "children");
  ASSERT_NE(children, nullptr);
  EXPECT_TRUE(children->structure.columns[0].primary_key);
  EXPECT_EQ(children->structure.foreign_keys, (std::vector<ForeignKeyInfo>{{"parent_id", "parents", "id"}}));
  // The reader's set-based snapshot equals the owner's.
  EXPECT_EQ(seen, load(spec_));  // the same snapshot the owner gets

  // The per-relation information_schema form hides them from this role.
  const CatalogSnapshot hidden = load(reader_spec, /*sequential=*/true);
  children = find(hidden, "public", "children");
  ASSERT_NE(children, nullptr);
  EXPECT_FALSE(children->structure.columns[0].primary_key);
  EXPECT_TRUE(children->structure.foreign_keys.empty());
}

// refs declares its key as (q, p) against (x, y), so the pairs follow key position (q with x, p
// with y), not the column order p, q. Both tables name their constraint fk.
TEST_F(PgCatalogTest, CompositeForeignKeysPairColumnsByPosition) {
  owner_sql(R"sql(
    CREATE TABLE a_targets (x int, y int, PRIMARY KEY (x, y));
    CREATE TABLE b_targets (id int PRIMARY KEY);
    CREATE TABLE refs (p int, q int, r int,
                       CONSTRAINT fk FOREIGN KEY (q, p) REFERENCES a_targets (x, y));
    CREATE TABLE other_refs (r int, CONSTRAINT fk FOREIGN KEY (r) REFERENCES b_targets);
  )sql");
  const CatalogSnapshot snapshot = load(spec_);
  EXPECT_EQ(find(snapshot, "public", "refs")->structure.foreign_keys,
            (std::vector<ForeignKeyInfo>{{"q", "a_targets", "x"}, {"p", "a_targets", "y"}}));
  EXPECT_EQ(find(snapshot, "public", "other_refs")->structure.foreign_keys,
            (std::vector<ForeignKeyInfo>{{"r", "b_targets", "id"}}));

  // The per-relation form crosses every local column with every referenced one, and mixes in the
  // other table's constraint of the same name.
  const CatalogSnapshot crossed = load(spec_, /*sequential=*/true);
  // Checked only as more than the true counts, which are 2 for refs and 1 for other_refs.
  EXPECT_GT(find(crossed, "public", "refs")->structure.foreign_keys.size(), 2u);
  EXPECT_GT(find(crossed, "public", "other_refs")->structure.foreign_keys.size(), 1u);
}

TEST_F(PgCatalogTest, ForeignKeysAreOrderedByConstraintThenKeyPosition) {
  owner_sql(R"sql(
    CREATE TABLE t1 (a int, b int, PRIMARY KEY (a, b));
    CREATE TABLE t2 (id int PRIMARY KEY);
    CREATE TABLE src (m int, n int, o int,
                      CONSTRAINT zz FOREIGN KEY (m) REFERENCES t2,
                      CONSTRAINT aa FOREIGN KEY (o, n) REFERENCES t1 (a, b));
  )sql");
  // aa sorts before zz although zz is declared first; within aa the order is key position, o then
  // n, matched to a then b.
  EXPECT_EQ(find(load(spec_), "public", "src")->structure.foreign_keys,
            (std::vector<ForeignKeyInfo>{{"o", "t1", "a"}, {"n", "t1", "b"}, {"m", "t2", "id"}}));
}

TEST_F(PgCatalogTest, IndexesListKeyColumnsOnly) {
  owner_sql(R"sql(
    CREATE TABLE covered (a int, b int, c int);
    CREATE UNIQUE INDEX covered_ab ON covered (b, a) INCLUDE (c);
    CREATE INDEX covered_expr ON covered ((a + b));
  )sql");
  // covered_expr has only an expression key and is left out entirely; covered_ab lists b, a in key
  // order without the INCLUDE column c.
  EXPECT_EQ(find(load(spec_), "public", "covered")->structure.indexes,
            (std::vector<IndexInfo>{{"covered_ab", {"b", "a"}, true}}));
  // The per-relation form lists the INCLUDE column as a key column.
  EXPECT_EQ(find(load(spec_, true), "public", "covered")->structure.indexes,
            (std::vector<IndexInfo>{{"covered_ab", {"b", "a", "c"}, true}}));
}

// m_secret is created by the admin and the test user gets only INSERT on it, so its count is
// refused while its structure still loads.
TEST_F(PgCatalogTest, RefusedCountLeavesOnlyThatCountAbsent) {
  owner_sql("CREATE TABLE a_open (x int); INSERT INTO a_open VALUES (1); CREATE TABLE z_open (x int)");
  admin_sql("CREATE TABLE m_secret (x int); INSERT INTO m_secret VALUES (1); GRANT INSERT ON m_secret TO " +
            server_.user);
  const CatalogSnapshot snapshot = load(spec_);
  ASSERT_EQ(snapshot.schemas.size(), 1u);
  const auto& relations = snapshot.schemas[0].relations;
  // Relations sort by name: a_open, m_secret, z_open.
  ASSERT_EQ(relations.size(), 3u);
  EXPECT_EQ(relations[0].row_count, 1);
  EXPECT_EQ(relations[1].name, "m_secret");
  EXPECT_FALSE(relations[1].row_count.has_value());
  EXPECT_EQ(relations[1].structure.columns.size(), 1u);
  // z_open, listed after the refused table, still gets its count of 0, so the refusal did not stop
  // counting.
  EXPECT_EQ(relations[2].row_count, 0);
}

// Loads through the fixture's engine connection while its transaction is open with an uncommitted
// row.
TEST_F(PgCatalogTest, LoadInsideAnOpenTransactionLeavesItUsable) {
  owner_sql("CREATE TABLE mine (x int); INSERT INTO mine VALUES (1), (2)");
  admin_sql("CREATE TABLE secret (x int); GRANT INSERT ON secret TO " + server_.user);
  query("BEGIN");
  query("INSERT INTO mine VALUES (3)");
  Result<CatalogSnapshot> snapshot = conn_->load_catalog();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  // 3 includes the uncommitted row, since the count runs inside the same transaction.
  EXPECT_EQ(find(*snapshot, "public", "mine")->row_count, 3);
  EXPECT_FALSE(find(*snapshot, "public", "secret")->row_count.has_value());
  // The refused count did not abort the transaction, and the counts hold no table locks.
  const model::ResultSet locks = query(
      "SELECT count(*) FROM pg_locks WHERE pid = pg_backend_pid() AND relation = 'public.secret'::regclass");
  EXPECT_EQ(locks.rows[0][0], model::CellValue::integer(0));
  // The COMMIT succeeding and the count of 3 afterwards show that the transaction survived the
  // load.
  query("COMMIT");
  EXPECT_EQ(query("SELECT count(*) FROM mine").rows[0][0], model::CellValue::integer(3));
}

// SELECT 1 / 0 fails and leaves the transaction aborted, so a structure query fails and its error
// becomes the whole load's error.
TEST_F(PgCatalogTest, FailedStructureQueryFailsTheWholeLoad) {
  owner_sql("CREATE TABLE t (x int)");
  query("BEGIN");
  EXPECT_FALSE(conn_->execute("SELECT 1 / 0").ok());
  Result<CatalogSnapshot> snapshot = conn_->load_catalog();
  ASSERT_FALSE(snapshot.ok());
  EXPECT_EQ(
      snapshot.error(),
      "db error: ERROR: current transaction is aborted, commands ignored until end of transaction block");
  // After ROLLBACK the same connection loads normally.
  query("ROLLBACK");
  EXPECT_TRUE(conn_->load_catalog().ok());
}

}  // namespace
}  // namespace dbc::engines::postgres
