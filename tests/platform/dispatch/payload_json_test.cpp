/*
 * Tests the JSON helpers that typed payload decoders share. parse_json builds a JsonValue tree,
 * and read_variant expects an enum written as an object with one known key. FieldReader reads that
 * variant's fields by their index in a field list, and PayloadWriter writes payloads in the same
 * shape. decode_rename chains these helpers as a real decoder would, and the cases pin the exact
 * error text for each kind of bad input.
 */
#include "platform/dispatch/payload_json.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace dbc::platform::dispatch {
namespace {

constexpr std::array<std::string_view, 2> kVariants = {"Rename", "Move"};
// FieldReader indexes refer to positions in this list: 0 is id, 1 is name and 2 is count.
constexpr std::array<std::string_view, 3> kFields = {"id", "name", "count"};

// Decodes {"Rename": {...}} into (id, name, count) with the shared helpers, the way typed
// payload decoders do.
Result<std::string> decode_rename(std::string_view payload) {
  Result<JsonValue> root = parse_json(payload);
  if (!root.ok())
    return std::move(root).take_error();
  Result<VariantPayload> variant = read_variant(*root, "Demo", kVariants);
  if (!variant.ok())
    return std::move(variant).take_error();
  Result<FieldReader> fields = FieldReader::open(*variant->fields, "struct variant Demo::Rename", kFields);
  if (!fields.ok())
    return std::move(fields).take_error();
  Result<std::string> id = fields->text(0);
  if (!id.ok())
    return id;
  Result<std::optional<std::string>> name = fields->optional_text(1);
  if (!name.ok())
    return std::move(name).take_error();
  // The bound and the type name u64 shape the error text when count is negative or out of range.
  Result<std::uint64_t> count = fields->unsigned_integer(2, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!count.ok())
    return std::move(count).take_error();
  return *id + "|" + name->value_or("<none>") + "|" + std::to_string(*count);
}

struct DecodeCase {
  std::string_view payload;
  std::string_view expected;  // decoded text, or the error text when `ok` is false
  bool ok;
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesOrNamesTheProblem) {
  const DecodeCase& c = GetParam();
  Result<std::string> decoded = decode_rename(c.payload);
  ASSERT_EQ(decoded.ok(), c.ok) << c.payload << " -> " << (decoded.ok() ? *decoded : decoded.error());
  EXPECT_EQ(decoded.ok() ? *decoded : decoded.error(), c.expected);
}

// Unknown members are skipped, even nested ones, and a sequence is read by position but needs
// exactly three elements. A duplicate key fails only when fields are read. A negative count is a
// wrong value, while one past the u64 maximum is read as floating point and so is a wrong type.
// The variant's content must be a map or a sequence, and the enum must be an object with exactly
// one known key.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeTest,
    testing::Values(
        DecodeCase{R"({"Rename":{"id":"a","name":"b","count":3}})", "a|b|3", true},
        DecodeCase{R"({"Rename":{"count":3,"id":"a","extra":[1,{}]}})", "a|<none>|3", true},
        DecodeCase{R"({"Rename":{"id":"a","name":null,"count":18446744073709551615}})",
                   "a|<none>|18446744073709551615", true},
        DecodeCase{R"({"Rename":["a","b",0]})", "a|b|0", true},
        DecodeCase{R"({"Rename":["a","b"]})",
                   "invalid length 2, expected struct variant Demo::Rename with 3 elements", false},
        DecodeCase{R"({"Rename":{"name":"b","count":1}})", "missing field `id`", false},
        DecodeCase{R"({"Rename":{"id":"a","id":"c","count":1}})", "duplicate field `id`", false},
        DecodeCase{R"({"Rename":{"id":5,"count":1}})", "invalid type: integer `5`, expected a string", false},
        DecodeCase{R"({"Rename":{"id":"a","name":7,"count":1}})",
                   "invalid type: integer `7`, expected a string or null", false},
        DecodeCase{R"({"Rename":{"id":"a","count":-1}})", "invalid value: integer `-1`, expected u64", false},
        DecodeCase{R"({"Rename":{"id":"a","count":18446744073709551616}})",
                   "invalid type: floating point `18446744073709551616`, expected u64", false},
        DecodeCase{R"({"Rename":{"id":"a","count":"3"}})", "invalid type: string \"3\", expected u64", false},
        DecodeCase{R"({"Rename":"a"})", "invalid type: string \"a\", expected struct variant Demo::Rename",
                   false},
        DecodeCase{R"({"Delete":{"id":"a"}})", "unknown variant `Delete`, expected one of `Rename`, `Move`",
                   false},
        DecodeCase{
            R"({"Rename":{"id":"a","count":1},"Move":{}})",
            "invalid type: map with 2 members, expected enum Demo as an object with exactly one member",
            false},
        DecodeCase{R"([1])",
                   "invalid type: sequence, expected enum Demo as an object with exactly one member",
                   false}));

TEST(ParseJsonTest, RejectsMalformedTextWithTheReadersMessage) {
  // Covers empty input, an unclosed object, trailing text, an invalid UTF-8 byte inside a string
  // and a cut-off literal; each error carries the reader's parse error text.
  for (std::string_view text : {"", "{", R"({"a":1} x)", "{\"a\":\"\xff\"}", "nul"}) {
    Result<JsonValue> parsed = parse_json(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_NE(parsed.error().find("parse error"), std::string::npos) << parsed.error();
  }
}

TEST(ParseJsonTest, RejectsNestingDeeperThanTheLimit) {
  // Ten thousand open brackets fail with the limit message even though none are closed, while
  // exactly 64 levels still parse.
  std::string deep(10'000, '[');
  Result<JsonValue> parsed = parse_json(deep);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "JSON nesting is deeper than 64 levels");
  std::string shallow = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(parse_json(shallow).ok());
}

TEST(ParseJsonTest, KeepsDuplicateMembersInOrder) {
  // Both members are kept in order; rejecting duplicates is left to FieldReader, as the
  // duplicate-field case shows.
  Result<JsonValue> parsed = parse_json(R"({"a":1,"a":"x"})");
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->members.size(), 2u);
  EXPECT_EQ(parsed->members[0].second.type, JsonValue::Type::Unsigned);
  EXPECT_EQ(parsed->members[1].second.string, "x");
}

TEST(PayloadWriterTest, WritesFieldsInOrderAndRoundTrips) {
  std::string payload = PayloadWriter("Rename")
                            .text("id", "q\"\\\n\x01")
                            .optional_text("name", std::nullopt)
                            .unsigned_integer("count", std::numeric_limits<std::uint64_t>::max())
                            .finish();
  EXPECT_EQ(payload, R"({"Rename":{"id":"q\"\\\n\u0001","name":null,"count":18446744073709551615}})");
  Result<std::string> decoded = decode_rename(payload);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, "q\"\\\n\x01|<none>|18446744073709551615");
}

TEST(PayloadWriterTest, ReplacesInvalidUtf8SoEncodingNeverFails) {
  // The invalid byte is replaced with U+FFFD, whose bytes are EF BF BD, so the output still
  // parses.
  std::string payload = PayloadWriter("Rename").text("id", "a\xff").unsigned_integer("count", 0).finish();
  EXPECT_EQ(payload, "{\"Rename\":{\"id\":\"a\xEF\xBF\xBD\",\"count\":0}}");
  EXPECT_TRUE(parse_json(payload).ok());
}

}  // namespace
}  // namespace dbc::platform::dispatch
