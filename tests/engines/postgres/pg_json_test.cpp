/*
 * Tests compact_json and decode_json. compact_json rewrites a JSON document without insignificant
 * whitespace while keeping member order, duplicate keys and number spellings. decode_json, for
 * JSONB, first requires a version byte. Parsing copes with a million nesting levels, and errors
 * name the byte offset where parsing stopped.
 */
#include "engines/postgres/pg_json.h"

#include <gtest/gtest.h>

namespace dbc::engines::postgres {
namespace {

TEST(PgJsonTest, WritesCompactlyInArrivalOrder) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Duplicate keys both survive and members stay in the order written, so the output is not a
  // normalised object. Number texts too large for any integer type are copied unchanged.
  const Case cases[] = {
      {R"({ "b" : 1, "a" : [ true, false, null ] })", R"({"b":1,"a":[true,false,null]})"},
      {R"({"z": {"y": {}}, "x": []})", R"({"z":{"y":{}},"x":[]})"},
      {R"([1.50, 1E5, 12345678901234567890123, -9223372036854775808, 18446744073709551615])",
       "[1.50,1E5,12345678901234567890123,-9223372036854775808,18446744073709551615]"},
      {R"({"k": 1, "k": 2})", R"({"k":1,"k":2})"},
      {R"("plain")", R"("plain")"},
      {"  42  ", "42"},
      // Numbers beyond a double's range are kept as written, as every other number is.
      {R"([1E400, -1e-400, {"big": 1e309}, -0])", R"([1E400,-1e-400,{"big":1e309},-0])"},
      // Escapes are re-written: \u00e9 and \/ become the characters, controls stay escaped.
      {R"(["\u00e9", "\/", "a\"b\\c", "\u0001\n\t\b\f\r", "✓"])",
       R"(["é","/","a\"b\\c","\u0001\n\t\b\f\r","✓"])"},
      // A surrogate pair becomes one four-byte character; \u0000 stays escaped.
      {R"(["\ud83d\ude00", "a\u0000b"])", "[\"\xF0\x9F\x98\x80\",\"a\\u0000b\"]"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = compact_json(c.input);
    ASSERT_TRUE(text.ok()) << c.input << ": " << text.error();
    EXPECT_EQ(*text, c.expected) << c.input;
  }
}

TEST(PgJsonTest, JsonbHasAVersionByte) {
  Result<std::string> text = decode_json(std::string(1, '\1') + R"({"a": 1})", true);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"a":1})");
  // Only version byte 1 is accepted. An empty input lacks the byte and fails with this same
  // message rather than with a JSON error.
  EXPECT_EQ(decode_json(std::string(1, '\2') + "{}", true).error(), "unsupported JSONB encoding version");
  EXPECT_EQ(decode_json("", true).error(), "unsupported JSONB encoding version");
}

TEST(PgJsonTest, RejectsInvalidDocuments) {
  for (const char* bad :
       {"{", "[1,]", "", "nul", "{\"a\" 1}", "1 2", "[01]", "[1.]", "[1e]", "[-]", "{1: 2}", "[1}",
        "\"\\ud800\"", "\"\\udc00\"", "\"\\x\"", "\"a\nb\"", "\"\xC3\"", "{\"a\":1,}"}) {
    Result<std::string> text = compact_json(bad);
    // The streamed *text is evaluated only when the assertion fails, which is exactly when parsing
    // succeeded and a value exists.
    ASSERT_FALSE(text.ok()) << bad << " gave " << *text;
    EXPECT_FALSE(text.error().empty()) << bad;
  }
}

TEST(PgJsonTest, DeepNestingNeedsNoStackPerLevel) {
  constexpr std::size_t kDepth = 1'000'000;  // far deeper than a thread's stack could recurse
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  Result<std::string> text = compact_json(arrays);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, arrays);
  const std::string unclosed = std::string(kDepth, '[') + "{\"k\": " + std::string(kDepth, '[');
  // The reported offset equals the input size: the parser reaches the end before it finds the
  // missing closers, and the object inside the arrays does not change that.
  EXPECT_EQ(compact_json(unclosed).error(),
            "invalid JSON at byte " + std::to_string(unclosed.size()) + ": unexpected end of the document");
}

TEST(PgJsonTest, JsonStringEscapes) {
  std::string out;
  append_json_string(out, "q\"r\\s\b\f\n\r\t\x1f\x7f é");
  EXPECT_EQ(out, "\"q\\\"r\\\\s\\b\\f\\n\\r\\t\\u001f\x7f é\"");
}

}  // namespace
}  // namespace dbc::engines::postgres
