/*
 * Feeds hand-built PostgreSQL binary array values to decode_pg_array and compares the display text
 * it returns. array1, be16, be32, be64 and numeric from pg_bytes.h build the big-endian headers
 * and elements; array_of builds the TypeInfo of a one-dimensional array column. Cases cover
 * rendering per element type and the empty array, and arrays that are described instead of
 * rendered. They also cover the 100,000-element limit, the text budget with its "]… [truncated]"
 * marker, and the error for each malformed layout.
 */
#include "engines/postgres/pg_array.h"

#include <gtest/gtest.h>

#include "engines/postgres/pg_bytes.h"

namespace dbc::engines::postgres {
namespace {

using testing::array1;
using testing::be16;
using testing::be32;
using testing::be64;
using testing::numeric;

// The TypeInfo has OID 0, the name "_" plus the element name, the array flag set, and the
// element's OID and name. The element must be a built-in type known to builtin_type.
TypeInfo array_of(Oid element) {
  std::optional<TypeInfo> element_type = builtin_type(element);
  TypeInfo type{0, "_" + element_type->name, true, element, element_type->name};
  return type;
}

const TypeInfo kInt4Array = array_of(oid::kInt4);
const TypeInfo kTextArray = array_of(oid::kText);

// Folds failures into "error: " plus the message, so success and failure can be checked with one
// string comparison.
std::string decoded(const TypeInfo& type, const std::string& raw) {
  Result<std::string> text = decode_pg_array(type, raw);
  return text.ok() ? *text : "error: " + text.error();
}

TEST(PgArrayTest, RendersOneDimensionalArraysByElementType) {
  struct Case {
    const char* name;
    Oid element;
    std::vector<std::optional<std::string>> elements;
    std::string expected;
  };
  const Case cases[] = {
      {"int4 with NULL", oid::kInt4, {be32(1), std::nullopt, be32(-3)}, "[1, NULL, -3]"},
      {"int2", oid::kInt2, {be16(-32768), be16(7)}, "[-32768, 7]"},
      {"int8", oid::kInt8, {be64(-9'000'000'000)}, "[-9000000000]"},
      {"bool", oid::kBool, {std::string(1, '\1'), std::string(1, '\0')}, "[true, false]"},
      {"float8 shortest, no exponent",
       oid::kFloat8,
       {be64(0x3FF0000000000000), be64(0x3FB999999999999A), be64(0x4415AF1D78B58C40),
        be64(0x44b52d02c7e14af6), be64(static_cast<std::int64_t>(0xbe8421f5f40d8376))},
       "[1, 0.1, 100000000000000000000, 100000000000000000000000, -0.00000015]"},
      {"float8 specials",
       oid::kFloat8,
       {be64(0x7FF8000000000000), be64(0x7FF0000000000000),
        be64(static_cast<std::int64_t>(0xFFF0000000000000))},
       "[NaN, inf, -inf]"},
      {"float4 keeps single precision", oid::kFloat4, {be32(0x3DCCCCCD)}, "[0.1]"},
      {"numeric", oid::kNumeric, {numeric(2, 0, 0, 2, {12, 3400})}, "[12.34]"},
      {"text quoted and escaped",
       oid::kText,
       {"x", "a\"b\\c\n\t\x01é"},
       "[\"x\", \"a\\\"b\\\\c\\n\\t\\u0001é\"]"},
      {"varchar", oid::kVarchar, {"v"}, "[\"v\"]"},
      {"date quoted", oid::kDate, {be32(0)}, "[\"2000-01-01\"]"},
      {"timestamptz quoted", oid::kTimestamptz, {be64(500'000)}, "[\"2000-01-01T00:00:00.500+00:00\"]"},
      {"uuid quoted", oid::kUuid, {std::string(16, '\xab')}, "[\"abababab-abab-abab-abab-abababababab\"]"},
      {"jsonb bare", oid::kJsonb, {std::string(1, '\1') + "{\"a\": [1, 2]}"}, "[{\"a\":[1,2]}]"},
      {"single NULL", oid::kText, {std::nullopt}, "[NULL]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded(array_of(c.element), array1(c.element, c.elements)), c.expected) << c.name;
  }
}

TEST(PgArrayTest, EmptyArray) {
  // The header is 0 dimensions, flags 0 and the element OID, with nothing after it. A single extra
  // byte after an empty header is an error, not ignored.
  EXPECT_EQ(decoded(kInt4Array, be32(0) + be32(0) + be32(oid::kInt4)), "[]");
  EXPECT_EQ(decoded(kInt4Array, be32(0) + be32(0) + be32(oid::kInt4) + "x"),
            "error: invalid PostgreSQL empty array length");
}

TEST(PgArrayTest, DescribesWhatItDoesNotRender) {
  // The header gives 2 dimensions, each of size 1 and lower bound 1, then one int4 element. The
  // result is a placeholder naming the type, not an error.
  const std::string two_dim =
      be32(2) + be32(0) + be32(oid::kInt4) + be32(1) + be32(1) + be32(1) + be32(1) + be32(4) + be32(5);
  EXPECT_EQ(decoded(kInt4Array, two_dim), "<int4[]: 2-dimensional array unsupported>");

  // The element count is read from the header alone: the elements are never looked at.
  const std::string huge = be32(1) + be32(0) + be32(oid::kInt4) + be32(100'001) + be32(1);
  EXPECT_EQ(decoded(kInt4Array, huge), "<int4[]: 100001 elements exceeds display limit of 100000>");

  // The element type is bytea, OID 17, which is not rendered, so a placeholder naming the element
  // type is returned.
  const TypeInfo bytea_array{1001, "_bytea", true, 17, "bytea"};
  EXPECT_EQ(decoded(bytea_array, array1(17, {std::string("\x01\x02")})),
            "<bytea[]: unsupported array element type bytea>");
}

TEST(PgArrayTest, RendersUpTo100000ElementsOneByOne) {
  // Exactly 100,000 elements are within the limit, so they are decoded. The output is still cut by
  // the text budget, hence the fixed size of 16,384 bytes.
  std::vector<std::optional<std::string>> elements(100'000, be32(7));
  const std::string text = decoded(kInt4Array, array1(oid::kInt4, elements));
  EXPECT_TRUE(text.starts_with("[7, 7, ")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("]… [truncated]"));
  EXPECT_EQ(text.size(), 16'384u);
}

// Three 5,000-byte texts with "[\"" and the "\", \"" separators take 15,014 bytes, so the fourth
// is cut after kArrayTextBudget − 15,014 bytes. The marker "]… [truncated]" is 16 bytes in UTF-8,
// so 16,384 bytes in all puts the budget at 16,368.
TEST(PgArrayTest, CutsLongTextAtTheBudgetAndKeepsCheckingElements) {
  const std::vector<std::optional<std::string>> long_texts(5, std::string(5000, 'y'));
  const std::string text = decoded(kTextArray, array1(oid::kText, long_texts));
  ASSERT_TRUE(text.ends_with("]… [truncated]")) << text.substr(text.size() - 30);
  EXPECT_EQ(text.size(), 16'384u);
  EXPECT_EQ(text.substr(0, kArrayTextBudget), "[\"" + std::string(5000, 'y') + "\", \"" +
                                                  std::string(5000, 'y') + "\", \"" + std::string(5000, 'y') +
                                                  "\", \"" + std::string(kArrayTextBudget - 15'014, 'y'));

  // An invalid element after the cut still fails the whole array.
  std::vector<std::optional<std::string>> bad_tail = long_texts;
  // A lone 0xff byte is not valid UTF-8; decoding goes on after the cut, so this element still
  // fails the whole array.
  bad_tail.push_back(std::string("\xff"));
  EXPECT_EQ(decoded(kTextArray, array1(oid::kText, bad_tail)).substr(0, 21), "error: invalid UTF-8 ");

  // Fitting exactly is not a cut.
  const std::string exact(kArrayTextBudget - 3, 'z');  // "[" + quotes
  // The budget covers "[" and both quotes but not the closing "]". Budget − 3 bytes of text
  // therefore fill it exactly, and no marker is added.
  EXPECT_EQ(decoded(kTextArray, array1(oid::kText, {exact})), "[\"" + exact + "\"]");
}

TEST(PgArrayTest, CutNeverSplitsACharacter) {
  // After "[\"a" the budget leaves an odd number of bytes for two-byte characters.
  std::string text = "a";
  for (int i = 0; i < 9000; ++i)
    text += "é";
  // "[\"a" takes 3 bytes of the 16,368, leaving 16,365 for two-byte "é" characters. 8,182 of them
  // use 16,364 bytes, and the last byte stays unused rather than splitting a character.
  EXPECT_EQ(decoded(kTextArray, array1(oid::kText, {text})),
            "[\"" + text.substr(0, 1 + 2 * 8182) + "]… [truncated]");
}

TEST(PgArrayTest, RejectsMalformedValues) {
  struct Case {
    const char* name;
    TypeInfo type;
    std::string raw;
    std::string error;
  };
  // One dimension, flags 0 and the int4 OID, without the dimension size or lower bound that must
  // follow.
  const std::string header = be32(1) + be32(0) + be32(oid::kInt4);
  const Case cases[] = {
      {"3 bytes", kInt4Array, std::string(3, '\0'), "truncated PostgreSQL array header"},
      {"negative ndim", kInt4Array, be32(-1) + be32(0) + be32(23), "invalid PostgreSQL array dimensions"},
      {"missing dimension", kInt4Array, header, "truncated PostgreSQL array header"},
      {"not an array column", TypeInfo{23, "int4", false, 0, {}}, array1(23, {be32(1)}),
       "expected PostgreSQL array type"},
      {"negative element OID", kInt4Array, be32(1) + be32(0) + be32(-5) + be32(0) + be32(1),
       "invalid PostgreSQL array element OID"},
      {"other element OID", kInt4Array, array1(oid::kInt8, {be64(1)}),
       "PostgreSQL array element OID does not match its declared type"},
      {"negative length", kInt4Array, header + be32(-2) + be32(1), "negative PostgreSQL array length"},
      {"missing element length", kInt4Array,
       header + be32(2) + be32(1) + be32(4) + be32(1) + std::string(2, '\0'),
       "truncated PostgreSQL array element length"},
      {"negative element length", kInt4Array, header + be32(1) + be32(1) + be32(-2),
       "negative PostgreSQL array element length"},
      {"element past the end", kInt4Array, header + be32(1) + be32(1) + be32(4) + std::string(2, '\0'),
       "truncated PostgreSQL array element"},
      {"trailing bytes", kInt4Array, array1(oid::kInt4, {be32(1)}) + "x",
       "invalid trailing PostgreSQL array bytes"},
      {"int4 of 3 bytes", kInt4Array, array1(oid::kInt4, {std::string("\0\0\1", 3)}),
       "invalid int4 array element length"},
      {"float8 of 4 bytes", array_of(oid::kFloat8), array1(oid::kFloat8, {be32(1)}),
       "invalid float8 array element length"},
      {"bool of 2", array_of(oid::kBool), array1(oid::kBool, {std::string(1, '\2')}),
       "invalid PostgreSQL bool array element"},
      {"bool of 2 bytes", array_of(oid::kBool), array1(oid::kBool, {std::string(2, '\1')}),
       "invalid PostgreSQL bool array element"},
      {"numeric element", array_of(oid::kNumeric), array1(oid::kNumeric, {numeric(1, 0, 0x8000, 0, {1})}),
       "invalid PostgreSQL numeric sign"},
      {"infinite date element", array_of(oid::kDate), array1(oid::kDate, {be32(0x7FFFFFFF)}),
       "value too large to decode"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded(c.type, c.raw), "error: " + c.error) << c.name;
  }
}

}  // namespace
}  // namespace dbc::engines::postgres
