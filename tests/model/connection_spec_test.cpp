/*
 * Checks the engine-kind helpers and the ways a ConnectionSpec is built: from dialog fields, from
 * create with per-engine defaults, and as the sample spec. It also checks the location text each
 * spec shows. In the dialog path, bad input never fails: a bad port falls back to the engine
 * default and a blank name becomes "Untitled".
 */
#include "model/connection_spec.h"

#include <gtest/gtest.h>

namespace dbc::model {
namespace {

// parse_engine_kind matches exactly and case-sensitively, so "SQLite" is unknown, and anything
// unknown, including the empty string, becomes Postgres. The loop checks that identifier and
// parse_engine_kind round-trip for all three kinds.
TEST(EngineKindTest, UnknownIdentifiersFallBackToPostgres) {
  EXPECT_EQ(parse_engine_kind("sqlite"), EngineKind::Sqlite);
  EXPECT_EQ(parse_engine_kind("mysql"), EngineKind::Mysql);
  EXPECT_EQ(parse_engine_kind("postgres"), EngineKind::Postgres);
  EXPECT_EQ(parse_engine_kind(""), EngineKind::Postgres);
  EXPECT_EQ(parse_engine_kind("oracle"), EngineKind::Postgres);
  EXPECT_EQ(parse_engine_kind("SQLite"), EngineKind::Postgres);
  for (EngineKind kind : {EngineKind::Sqlite, EngineKind::Postgres, EngineKind::Mysql}) {
    EXPECT_EQ(parse_engine_kind(identifier(kind)), kind);
  }
  EXPECT_EQ(label(EngineKind::Postgres), "PostgreSQL");
  EXPECT_EQ(default_port(EngineKind::Mysql), 3306);
  EXPECT_EQ(identifier_quote(EngineKind::Sqlite), '"');
  EXPECT_EQ(identifier_quote(EngineKind::Postgres), '"');
  EXPECT_EQ(identifier_quote(EngineKind::Mysql), '`');
}

struct PortCase {
  std::string field;
  std::uint16_t expected;
};

// The engine is Mysql, so any rejected field shows up as 3306. Accepted input is digits with at
// most one leading plus and any leading zeros, in the range 0..65535. Rejected input includes
// trailing letters, a bare sign, a minus, a leading space, 65536 and above, and a twenty-digit
// value too large for 64 bits.
TEST(ConnectionSpecTest, DialogPortFieldFallsBackToTheEngineDefault) {
  const PortCase cases[] = {
      {"+5433", 5433}, {"5433", 5433}, {"0", 0},        {"65535", 65535}, {"0065535", 65535},
      {"5433x", 3306}, {"-1", 3306},   {"70000", 3306}, {"65536", 3306},  {"", 3306},
      {"+", 3306},     {"-", 3306},    {" 5433", 3306}, {"++5", 3306},    {"99999999999999999999", 3306},
  };
  for (const auto& c : cases) {
    DialogFields fields;
    fields.engine = EngineKind::Mysql;
    fields.port = c.field;
    EXPECT_EQ(ConnectionSpec::from_dialog(fields).port, c.expected) << "field '" << c.field << "'";
  }
}

TEST(ConnectionSpecTest, DialogTakesFieldsAsTypedAndTrimsOnlyTheName) {
  DialogFields fields{" \t Reporting \n", EngineKind::Postgres, " db ", "", "app", "me", SecretText("s3cret"), ""};
  ConnectionSpec spec = ConnectionSpec::from_dialog(fields);
  EXPECT_EQ(spec.name, "Reporting");
  // The host keeps its spaces exactly as typed; of all the fields, only the name is trimmed.
  EXPECT_EQ(spec.host, " db ");
  // No usable port was given, so the spec takes the Postgres default, 5432.
  EXPECT_EQ(spec.port, 5432);
  EXPECT_EQ(spec.database, "app");
  EXPECT_EQ(spec.password, "s3cret");
  EXPECT_FALSE(spec.is_sample);
  EXPECT_FALSE(spec.connected);

  // The name is only an ASCII space and a no-break space (U+00A0), so trimming leaves it empty and
  // from_dialog substitutes "Untitled".
  fields.name = " \u00a0 ";
  EXPECT_EQ(ConnectionSpec::from_dialog(fields).name, "Untitled");
}

// Each call to create yields a distinct id. Postgres gets host localhost and port 5432, while
// Sqlite gets port 0 and an empty file path.
TEST(ConnectionSpecTest, NewSpecsGetFreshIdsAndEngineDefaults) {
  ConnectionSpec a = ConnectionSpec::create("A", EngineKind::Postgres);
  ConnectionSpec b = ConnectionSpec::create("B", EngineKind::Sqlite);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.host, "localhost");
  EXPECT_EQ(a.port, 5432);
  EXPECT_EQ(b.port, 0);
  EXPECT_TRUE(b.file_path.empty());
}

// The sample is an in-memory Sqlite database (":memory:"), flagged as a sample and already marked
// connected, so no connect step is expected for it.
TEST(ConnectionSpecTest, SampleSpecIsMarkedConnected) {
  ConnectionSpec sample = ConnectionSpec::sample();
  EXPECT_EQ(sample.name, "Sample · chinook");
  EXPECT_EQ(sample.engine, EngineKind::Sqlite);
  EXPECT_EQ(sample.database, "main");
  EXPECT_EQ(sample.file_path, ":memory:");
  EXPECT_TRUE(sample.is_sample);
  EXPECT_TRUE(sample.connected);
  EXPECT_EQ(sample.location_text(), "in-memory");
}

// For Postgres, location_text reads host:port/database. For Sqlite it is the file path, or "no
// file" while the path is empty.
TEST(ConnectionSpecTest, LocationText) {
  ConnectionSpec pg = ConnectionSpec::create("pg", EngineKind::Postgres);
  pg.host = "db.internal";
  pg.database = "analytics";
  EXPECT_EQ(pg.location_text(), "db.internal:5432/analytics");
  ConnectionSpec lite = ConnectionSpec::create("lite", EngineKind::Sqlite);
  EXPECT_EQ(lite.location_text(), "no file");
  lite.file_path = "/tmp/x.db";
  EXPECT_EQ(lite.location_text(), "/tmp/x.db");
}

}  // namespace
}  // namespace dbc::model
