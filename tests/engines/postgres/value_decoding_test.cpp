/*
 * Unit tests for convert_value, convert_row and the scalar decoders' length checks. convert_value
 * maps a TypeInfo and an optional raw binary value to a CellValue. convert_row does so per column
 * and prefixes the first error with its zero-based column index. Raw values are built with the
 * pg_bytes helpers, so no server is needed.
 */
#include "engines/postgres/value_decoding.h"

#include <gtest/gtest.h>

#include "engines/postgres/pg_bytes.h"
#include "engines/postgres/pg_scalars.h"

namespace dbc::engines::postgres {
namespace {

using model::CellValue;
using testing::array1;
using testing::be16;
using testing::be32;
using testing::be64;
using testing::numeric;

TypeInfo type(Oid o) {
  // Dereferences without a check, so it only suits oids present in the built-in table, such as
  // 1007, which the cases use as int4[].
  return *builtin_type(o);
}
TypeInfo other(Oid o, const char* name) {
  // A non-array type with no decoder, used to reach the path that yields a "<name: binary value>"
  // placeholder.
  return TypeInfo{o, name, false, 0, {}};
}

TEST(ConvertValueTest, MapsEachTypeToItsCell) {
  struct Case {
    const char* name;
    TypeInfo type;
    std::optional<std::string> raw;
    CellValue expected;
  };
  // 8766 days after 2000-01-01, in microseconds, shared by the timestamp and timestamptz cases.
  const std::string jan_2024 = be64(8766LL * 86'400'000'000);
  // int2 -2 arrives as 0xFF 0xFE and must be sign-extended, and 9'007'199'254'740'993 must stay an
  // exact integer. float4 0.1 is compared with the float widened to double, not with the double
  // 0.1. bpchar keeps trailing spaces, and bytea keeps only its length.
  const Case cases[] = {
      {"bool true", type(oid::kBool), std::string(1, '\1'), CellValue::text("true")},
      {"bool false", type(oid::kBool), std::string(1, '\0'), CellValue::text("false")},
      {"int2 sign-extended", type(oid::kInt2), be16(-2), CellValue::integer(-2)},
      {"int4", type(oid::kInt4), be32(-2'147'483'648LL), CellValue::integer(-2'147'483'648LL)},
      {"int8", type(oid::kInt8), be64(9'007'199'254'740'993LL), CellValue::integer(9'007'199'254'740'993LL)},
      {"float4 0.5", type(oid::kFloat4), be32(0x3F000000), CellValue::real(0.5)},
      {"float4 0.1 widened exactly", type(oid::kFloat4), be32(0x3DCCCCCD),
       CellValue::real(static_cast<double>(0.1f))},
      {"float8", type(oid::kFloat8), be64(0x400921FB54442D18), CellValue::real(3.141592653589793)},
      {"numeric", type(oid::kNumeric), numeric(2, 0, 0, 2, {12, 3400}), CellValue::text("12.34")},
      {"text", type(oid::kText), std::string("héllo"), CellValue::text("héllo")},
      {"bpchar keeps padding", type(oid::kBpchar), std::string("ab   "), CellValue::text("ab   ")},
      {"name", type(oid::kName), std::string("pg_class"), CellValue::text("pg_class")},
      {"bytea keeps the length only", type(oid::kBytea), std::string("\0\1\2", 3), CellValue::bytes(3)},
      {"uuid", type(oid::kUuid),
       std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef", 16),
       CellValue::text("12345678-9abc-def0-0123-456789abcdef")},
      {"json", type(oid::kJson), std::string(R"({"b": 2, "a": 1})"), CellValue::text(R"({"b":2,"a":1})")},
      {"date", type(oid::kDate), be32(8766), CellValue::text("2024-01-01")},
      {"time", type(oid::kTime), be64(3'600'000'000LL), CellValue::text("01:00:00")},
      {"timestamp", type(oid::kTimestamp), jan_2024, CellValue::text("2024-01-01 00:00:00")},
      {"timestamptz", type(oid::kTimestamptz), jan_2024, CellValue::text("2024-01-01T00:00:00+00:00")},
      {"int4[]", type(1007), array1(oid::kInt4, {be32(1), std::nullopt}), CellValue::text("[1, NULL]")},
      {"interval placeholder", other(1186, "interval"), be64(0) + be32(0) + be32(0),
       CellValue::text("<interval: binary value>")},
      {"extension type", other(90'000, "citext"), std::string("x"),
       CellValue::text("<citext: binary value>")},
  };
  for (const auto& c : cases) {
    // A case without raw bytes is passed as SQL NULL. Otherwise the view points into the case's
    // own string, which outlives the call.
    Result<CellValue> cell = convert_value(c.type, c.raw ? RawValue(*c.raw) : std::nullopt);
    ASSERT_TRUE(cell.ok()) << c.name << ": " << cell.error();
    EXPECT_EQ(*cell, c.expected) << c.name << " gave " << cell->display();
  }
}

TEST(ConvertValueTest, NullIsNullExceptForTypesWithoutDecoder) {
  for (Oid o : {oid::kBool, oid::kInt4, oid::kText, oid::kBytea, oid::kJsonb, oid::kDate, Oid{1007}}) {
    EXPECT_EQ(*convert_value(type(o), std::nullopt), CellValue::null()) << o;
  }
  // A type without a decoder gives its placeholder even for NULL, unlike the decoded types above.
  EXPECT_EQ(*convert_value(other(1186, "interval"), std::nullopt),
            CellValue::text("<interval: binary value>"));
}

TEST(ConvertValueTest, CapsLongTexts) {
  // The 20,000 bytes are cut to the 16,384-byte cap and the truncation marker is appended.
  Result<CellValue> cell = convert_value(type(oid::kText), std::string(20'000, 'a'));
  ASSERT_TRUE(cell.ok());
  EXPECT_EQ(*cell, CellValue::text(std::string(16'384, 'a') + "… [truncated]"));
  // Byte 16,384 falls inside "é": the cut goes before it.
  Result<CellValue> accented = convert_value(type(oid::kText), std::string(16'383, 'a') + "éé");
  // Here the kept prefix is 16,383 bytes, the last whole character before the cap.
  EXPECT_EQ(*accented, CellValue::text(std::string(16'383, 'a') + "… [truncated]"));
}

TEST(ConvertRowTest, ConvertsInColumnOrder) {
  const std::vector<TypeInfo> described = {type(oid::kInt4), type(oid::kText), type(oid::kBytea)};
  const std::string one = be32(1);
  const std::vector<RawValue> values = {one, std::nullopt, std::string_view("xy")};
  // The last argument is the row's column count, which here matches both vectors.
  Result<model::Row> row = convert_row(described, values, 3);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(*row, (model::Row{CellValue::integer(1), CellValue::null(), CellValue::bytes(2)}));
}

TEST(ConvertRowTest, FirstFailingColumnNamesItsIndex) {
  const std::vector<TypeInfo> described = {type(oid::kInt4), type(oid::kDate), type(oid::kInt8)};
  const std::string one = be32(1);
  const std::string infinity = be32(0x7FFFFFFF);
  const std::string short_int = be32(5);
  const std::vector<RawValue> values = {one, infinity, short_int};
  // Column 1's infinite date is reported and column 2's four-byte int8 is not, so conversion stops
  // at the first failure.
  EXPECT_EQ(convert_row(described, values, 3).error(),
            "error deserializing column 1: value too large to decode");
  const std::vector<RawValue> bad_last = {one, std::nullopt, short_int};
  // The NULL in column 1 is not decoded, so the error moves on to column 2, whose four bytes are
  // too short for an int8.
  EXPECT_EQ(convert_row(described, bad_last, 3).error(),
            "error deserializing column 2: invalid int8 value length");
  const std::vector<RawValue> bad_utf8 = {std::string_view("\xc3")};
  const std::vector<TypeInfo> text = {type(oid::kText)};
  // A one-byte string that is not valid UTF-8 fails at offset 0.
  EXPECT_EQ(convert_row(text, bad_utf8, 1).error(),
            "error deserializing column 0: invalid UTF-8 sequence at byte 0");
}

TEST(ConvertRowTest, RowWiderThanItsDescriptionFails) {
  const std::vector<TypeInfo> described = {type(oid::kInt4)};
  const std::string one = be32(1);
  const std::vector<RawValue> values = {one, one};
  // Two values against one described column fail as a missing column rather than having the extra
  // value dropped.
  EXPECT_EQ(convert_row(described, values, 2).error(), "PostgreSQL returned a row with a missing column");
}

TEST(ScalarDecodersTest, RejectWrongLengths) {
  // Each scalar decoder checks the exact width for its type before reading: bool fails on an empty
  // input, int2 on four bytes, float4 on eight and uuid on fifteen.
  EXPECT_EQ(decode_bool("").error(), "invalid bool value length");
  EXPECT_EQ(decode_integer(be32(1), oid::kInt2).error(), "invalid int2 value length");
  EXPECT_EQ(decode_float(be64(1), oid::kFloat4).error(), "invalid float4 value length");
  EXPECT_EQ(decode_uuid(std::string(15, 'x')).error(), "invalid uuid value length");
}

}  // namespace
}  // namespace dbc::engines::postgres
