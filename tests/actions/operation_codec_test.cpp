/*
 * Tests encoding and decoding of DbClientOperation. The JSON is an object with a single key naming
 * the variant, holding that variant's fields. Every variant must round-trip, and encoding writes
 * fields in declared order. The parameterised cases list which payload shapes the decoder accepts
 * and the exact error text for each rejection. Malformed JSON must fail with the reader's parse
 * error.
 */
#include <gtest/gtest.h>

#include "actions/operation.h"

namespace dbc::actions {
namespace {

using Op = DbClientOperation;
constexpr std::string_view kId = "8c1f0e9a-6a43-4b8e-9d0c-2f1d5b7e4a10";

// The values cover a null optional schema, the u64 maximum, zero, an empty connection id and SQL
// with quotes and a line feed. Every one of the seven variants appears.
TEST(OperationCodecTest, EveryVariantRoundTrips) {
  const Op operations[] = {
      {Op::FocusCatalog{std::string(kId), std::nullopt}},
      {Op::FocusCatalog{std::string(kId), "a/b"}},
      {Op::ShowResult{std::string(kId), 18446744073709551615ULL}},
      {Op::RunHistory{std::string(kId), 0}},
      {Op::RunQuery{std::string(kId), "SELECT 'x\"y'\n;"}},
      {Op::Connect{""}},
      {Op::BrowseTable{std::string(kId), "main", "albums"}},
      {Op::ExportCsv{std::string(kId), 7}},
  };
  for (const Op& operation : operations) {
    platform::dispatch::EncodedAction encoded = encode_operation(operation);
    EXPECT_EQ(encoded.kind, "db_client.operation");
    Result<Op> decoded = decode_operation(encoded.payload);
    ASSERT_TRUE(decoded.ok()) << encoded.payload << ": " << decoded.error();
    EXPECT_EQ(*decoded, operation) << encoded.payload;
    // The prefix check pins the shape: one key, named by variant_name, holding an object.
    EXPECT_TRUE(encoded.payload.starts_with("{\"" + std::string(operation.variant_name()) + "\":{"));
  }
}

TEST(OperationCodecTest, WritesFieldsInDeclaredOrder) {
  // An absent optional is written as an explicit null, not left out.
  EXPECT_EQ(encode_operation({Op::BrowseTable{"c", "main", "albums"}}).payload,
            R"({"BrowseTable":{"connection_id":"c","schema":"main","table":"albums"}})");
  EXPECT_EQ(encode_operation({Op::FocusCatalog{"c", std::nullopt}}).payload,
            R"({"FocusCatalog":{"connection_id":"c","schema":null}})");
}

// When expected is set the payload must decode to it; otherwise the decode must fail with exactly
// error.
struct DecodeCase {
  std::string_view payload;
  std::optional<Op> expected;
  std::string_view error;
};

class OperationDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(OperationDecodeTest, AcceptsOrRejects) {
  const DecodeCase& c = GetParam();
  Result<Op> decoded = decode_operation(c.payload);
  if (c.expected) {
    ASSERT_TRUE(decoded.ok()) << c.payload << ": " << decoded.error();
    EXPECT_EQ(*decoded, *c.expected);
  } else {
    ASSERT_FALSE(decoded.ok()) << c.payload;
    EXPECT_EQ(decoded.error(), c.error) << c.payload;
  }
}

// Accepted: a schema that is absent or null (both nullopt), fields given as a positional array,
// fields in any order, and ignored extra keys such as x or password. Rejected: a short array, a
// missing field, a duplicate field, a wrong type, a number above the u64 maximum (read as floating
// point), a negative value, a numeric string, an unknown variant, an object with two keys and a
// bare string.
INSTANTIATE_TEST_SUITE_P(
    Payloads, OperationDecodeTest,
    testing::Values(
        DecodeCase{R"({"FocusCatalog":{"connection_id":"c"}})", Op{Op::FocusCatalog{"c", std::nullopt}}, ""},
        DecodeCase{R"({"FocusCatalog":{"connection_id":"c","schema":null}})",
                   Op{Op::FocusCatalog{"c", std::nullopt}}, ""},
        DecodeCase{R"({"FocusCatalog":["c","main"]})", Op{Op::FocusCatalog{"c", "main"}}, ""},
        DecodeCase{R"({"ShowResult":{"result_generation":18446744073709551615,"connection_id":"c","x":1}})",
                   Op{Op::ShowResult{"c", 18446744073709551615ULL}}, ""},
        DecodeCase{R"({"Connect":{"connection_id":"c","password":"secret"}})", Op{Op::Connect{"c"}}, ""},
        DecodeCase{
            R"({"BrowseTable":["c","main"]})", std::nullopt,
            "invalid length 2, expected struct variant DbClientOperation::BrowseTable with 3 elements"},
        DecodeCase{R"({"BrowseTable":{"connection_id":"c","schema":"main"}})", std::nullopt,
                   "missing field `table`"},
        DecodeCase{R"({"RunQuery":{"connection_id":"c","sql":"a","sql":"b"}})", std::nullopt,
                   "duplicate field `sql`"},
        DecodeCase{R"({"RunQuery":{"connection_id":1,"sql":"a"}})", std::nullopt,
                   "invalid type: integer `1`, expected a string"},
        DecodeCase{R"({"ShowResult":{"connection_id":"c","result_generation":18446744073709551616}})",
                   std::nullopt, "invalid type: floating point `18446744073709551616`, expected u64"},
        DecodeCase{R"({"RunHistory":{"connection_id":"c","generation":-3}})", std::nullopt,
                   "invalid value: integer `-3`, expected u64"},
        DecodeCase{R"({"ExportCsv":{"connection_id":"c","result_generation":"1"}})", std::nullopt,
                   "invalid type: string \"1\", expected u64"},
        DecodeCase{R"({"Explode":{}})", std::nullopt,
                   "unknown variant `Explode`, expected one of `FocusCatalog`, `ShowResult`, `RunHistory`, "
                   "`RunQuery`, `Connect`, `BrowseTable`, `ExportCsv`"},
        DecodeCase{
            R"({"Connect":{"connection_id":"c"},"RunQuery":{}})", std::nullopt,
            "invalid type: map with 2 members, expected enum DbClientOperation as an object with exactly one "
            "member"},
        DecodeCase{
            R"("Connect")", std::nullopt,
            "invalid type: string \"Connect\", expected enum DbClientOperation as an object with exactly one "
            "member"}));

// A bad string, truncated JSON and an empty payload must all fail with the JSON reader's parse
// error rather than one of the codec's own messages.
TEST(OperationCodecTest, MalformedJsonFailsWithTheReadersText) {
  for (std::string_view payload : {"{\"Connect\":{\"connection_id\":\"\xc3\x28\"}}", "{\"Connect\":", ""}) {
    Result<Op> decoded = decode_operation(payload);
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().find("parse error"), std::string::npos) << decoded.error();
  }
}

}  // namespace
}  // namespace dbc::actions
