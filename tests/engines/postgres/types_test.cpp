/*
 * Runs end-to-end decoding tests against a live server through the PgServerTest fixture. They
 * cover each column type's cell form, UTC rendering of timestamptz and statement failure on
 * infinite dates. They also cover preserved number digits, type names after a catalog reload, size
 * limits on texts and arrays, and the built-in type table checked against pg_type.
 */
#include <gtest/gtest.h>

#include "engines/postgres/pg_test_server.h"
#include "engines/postgres/pg_types.h"

namespace dbc::engines::postgres {
namespace {

using model::CellValue;
using model::QueryOutcome;
using model::ResultSet;
using model::Row;

class PgTypesTest : public testing::PgServerTest {};

CellValue text(const char* t) {
  return CellValue::text(t);
}

TEST_F(PgTypesTest, EachColumnTypeBecomesItsCell) {
  // Builds an enum, a domain, an extension type and a table with one column of each tested type.
  // The second INSERT adds a row of all NULLs.
  owner_sql(R"sql(
    CREATE TYPE mood AS ENUM ('sad', 'happy');
    CREATE DOMAIN posint AS int4 CHECK (VALUE > 0);
    CREATE EXTENSION citext;
    CREATE TABLE every_type (
      b bool, i2 int2, i4 int4, i8 int8, f4 float4, f8 float8, n numeric(10, 3), t text, vc varchar(10),
      c char(4), nm name, by bytea, u uuid, j json, jb jsonb, d date, tm time, ts timestamp,
      tz timestamptz, iv interval, m mood, p posint, ci citext, ai int4[], at text[], ad date[]);
    INSERT INTO every_type VALUES (
      true, -2, 3, 9007199254740993, 0.5, 2.25, 12.34, 'héllo', 'v', 'ab', 'nm', '\x010203',
      '12345678-9ABC-DEF0-0123-456789ABCDEF', '{"b": 2,  "a": [1, 2]}', '{"b": 2, "a": [1, 2]}', '2024-02-29',
      '12:34:56.789', '2024-01-01 00:00:00.000123', '2024-01-01 00:00:00.5+00', '1 day', 'happy', 7, 'CaSe',
      '{1,NULL,-3}', '{x,"y \"z\""}', '{2024-01-01,NULL}');
    INSERT INTO every_type DEFAULT VALUES;
  )sql");
  // Ascending order puts NULLs last, so rows[0] is the filled row and rows[1] holds the defaults.
  const ResultSet result = query("SELECT * FROM every_type ORDER BY b");
  ASSERT_EQ(result.rows.size(), 2u);
  // 9007199254740993 is 2^53 + 1 and stays an exact integer, numeric(10, 3) shows three decimals,
  // and char(4) keeps its padding. bytea yields only its length and the uuid is lower-cased. json
  // keeps its key order, while jsonb comes back with keys reordered by the server. The domain
  // decodes as its int4 base, and interval, the enum and citext become placeholders.
  const Row values = {text("true"),
                      CellValue::integer(-2),
                      CellValue::integer(3),
                      CellValue::integer(9007199254740993),
                      CellValue::real(0.5),
                      CellValue::real(2.25),
                      text("12.340"),
                      text("héllo"),
                      text("v"),
                      text("ab  "),
                      text("nm"),
                      CellValue::bytes(3),
                      text("12345678-9abc-def0-0123-456789abcdef"),
                      text(R"({"b":2,"a":[1,2]})"),
                      text(R"({"a":[1,2],"b":2})"),
                      text("2024-02-29"),
                      text("12:34:56.789"),
                      text("2024-01-01 00:00:00.000123"),
                      text("2024-01-01T00:00:00.500+00:00"),
                      text("<interval: binary value>"),
                      text("<mood: binary value>"),
                      CellValue::integer(7),
                      text("<citext: binary value>"),
                      text("[1, NULL, -3]"),
                      text(R"(["x", "y \"z\""])"),
                      text(R"(["2024-01-01", NULL])")};
  EXPECT_EQ(result.rows[0], values);
  // Placeholder types report their placeholder even for NULL. Indices 19, 20 and 22 are the
  // interval, mood and citext columns.
  Row nulls(values.size(), CellValue::null());
  nulls[19] = text("<interval: binary value>");
  nulls[20] = text("<mood: binary value>");
  nulls[22] = text("<citext: binary value>");
  EXPECT_EQ(result.rows[1], nulls);
}

TEST_F(PgTypesTest, TimestamptzIsWrittenInUtcWhateverTheSessionZone) {
  // The session zone would change the server's own text form of timestamptz, but the decoded text
  // stays in UTC: 12:00:00.25 at -07 becomes 19:00:00.250.
  query("SET TIME ZONE 'America/New_York'");
  const ResultSet result = query(
      "SELECT timestamptz '2024-01-01 00:00:00+00', timestamptz '2024-07-01 12:00:00.25-07', "
      "timestamp '2024-01-01 00:00:00', timestamptz '0044-03-15 12:00:00+00 BC'");
  ASSERT_EQ(result.rows.size(), 1u);
  // 44 BC appears as year -0043 because year 0 stands for 1 BC.
  EXPECT_EQ(result.rows[0], (Row{text("2024-01-01T00:00:00+00:00"), text("2024-07-01T19:00:00.250+00:00"),
                                 text("2024-01-01 00:00:00"), text("-0043-03-15T12:00:00+00:00")}));
}

TEST_F(PgTypesTest, InfiniteDatesFailTheStatement) {
  for (const char* sql : {"SELECT 1, 'infinity'::date", "SELECT 1, '-infinity'::timestamptz",
                          "SELECT 1, 'infinity'::timestamp"}) {
    // conn_->execute is called directly because query would fail the test on the expected error.
    // Column 1 is the zero-based index of the infinite value.
    QueryOutcome outcome = conn_->execute(sql);
    ASSERT_FALSE(outcome.ok()) << sql;
    EXPECT_EQ(outcome.error(), "error deserializing column 1: value too large to decode") << sql;
  }
  // The connection stays usable after a decoding failure.
  EXPECT_EQ(query("SELECT 'ok'").rows[0][0], text("ok"));
}

TEST_F(PgTypesTest, ValuesOutsideADoublesRangeKeepTheirDigits) {
  // json keeps 1E400 as written. jsonb numbers are stored by the server as numeric, so 1e309 comes
  // back as a 1 followed by 309 zeros.
  const ResultSet result =
      query(R"(SELECT '1E400'::json, '{"big": 1e309}'::jsonb, ARRAY['1e23'::float8, 0.1], '1e23'::float8)");
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0], (Row{text("1E400"), text(("{\"big\":1" + std::string(309, '0') + "}").c_str()),
                                 text("[100000000000000000000000, 0.1]"), CellValue::real(1e23)}));
  // The real cell's display shows the same digits for 1e23 as the float8 array element.
  EXPECT_EQ(result.rows[0][3].display(), "100000000000000000000000");
}

TEST_F(PgTypesTest, RenamedTypeShowsItsNewNameAfterTheCatalogReload) {
  owner_sql("CREATE TYPE mood AS ENUM ('sad', 'happy')");
  EXPECT_EQ(query("SELECT 'sad'::mood").rows.at(0).at(0), text("<mood: binary value>"));
  // The rename goes through query, so it must succeed. The load_catalog call below stands in for
  // the worker's reload.
  query("ALTER TYPE mood RENAME TO feeling");
  // The worker reloads the catalog after a statement that returns no rows.
  ASSERT_TRUE(conn_->load_catalog().ok());
  EXPECT_EQ(query("SELECT 'sad'::feeling").rows.at(0).at(0), text("<feeling: binary value>"));
}

TEST_F(PgTypesTest, LargeValuesAreCutOrDescribed) {
  // Covers a 20,000-byte text, an array of 100,001 ints, a two-dimensional array, an array of
  // bytea, and an array whose rendered text exceeds the text cap.
  const ResultSet result = query(
      "SELECT repeat('a', 20000), (SELECT array_agg(g) FROM generate_series(1, 100001) g), "
      "ARRAY[[1, 2], [3, 4]], ARRAY['\\x01'::bytea], (SELECT array_agg(repeat('y', 100)) FROM "
      "generate_series(1, 1000))");
  ASSERT_EQ(result.rows.size(), 1u);
  const Row& row = result.rows[0];
  // Plain text keeps 16,384 bytes and then adds the marker, so the cell is longer than the cap.
  EXPECT_EQ(row[0], text((std::string(16'384, 'a') + "… [truncated]").c_str()));
  EXPECT_EQ(row[1], text("<int4[]: 100001 elements exceeds display limit of 100000>"));
  EXPECT_EQ(row[2], text("<int4[]: 2-dimensional array unsupported>"));
  EXPECT_EQ(row[3], text("<bytea[]: unsupported array element type bytea>"));
  const std::string array = row[4].display();
  // The rendered array, marker included, is exactly 16,384 bytes, unlike the plain text above.
  EXPECT_TRUE(array.ends_with("]… [truncated]"));
  EXPECT_EQ(array.size(), 16'384u);
}

TEST_F(PgTypesTest, BuiltinTypeTableMatchesTheServer) {
  // The oids are cast to int8 so they arrive as integer cells readable with std::get. The
  // namespace filter keeps user types with the same names out.
  const ResultSet types = query(
      "SELECT t.oid::int8, t.typname::text, t.typarray::int8 FROM pg_type t WHERE t.typname IN ('bool', "
      "'bytea', 'name', 'int8', 'int2', 'int4', 'text', 'json', 'float4', 'float8', 'bpchar', 'varchar', "
      "'date', 'time', 'timestamp', 'timestamptz', 'numeric', 'uuid', 'jsonb') AND t.typnamespace = "
      "'pg_catalog'::regnamespace");
  ASSERT_EQ(types.rows.size(), 19u);
  for (const Row& row : types.rows) {
    const auto type_oid = static_cast<Oid>(std::get<std::int64_t>(row[0].value));
    const auto array_oid = static_cast<Oid>(std::get<std::int64_t>(row[2].value));
    const std::string name = row[1].display();
    EXPECT_EQ(builtin_type(type_oid), (TypeInfo{type_oid, name, false, 0, {}})) << name;
    // Each array type is expected under the element name prefixed by an underscore, flagged true,
    // with the element's oid and name.
    EXPECT_EQ(builtin_type(array_oid), (TypeInfo{array_oid, "_" + name, true, type_oid, name})) << name;
  }
}

}  // namespace
}  // namespace dbc::engines::postgres
