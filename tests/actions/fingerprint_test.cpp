/*
 * Tests FingerprintBuilder and hex_part. FingerprintBuilder builds a string from streamed pieces
 * and, when given a previous fingerprint, reports whether the new text equals it. hex_part writes
 * each byte as two lowercase hex digits. Equality depends only on the concatenated text, not on
 * how it was cut into pieces.
 */
#include "actions/fingerprint.h"

#include <gtest/gtest.h>

#include <vector>

namespace dbc::actions {
namespace {

// unchanged() is read before take(), since take consumes the builder through an rvalue.
std::string build(const std::string* previous, const std::vector<std::string_view>& pieces, bool* unchanged) {
  FingerprintBuilder builder(previous);
  for (std::string_view piece : pieces)
    builder << piece;
  *unchanged = builder.unchanged();
  return std::move(builder).take();
}

TEST(FingerprintBuilderTest, DetectsEqualityWithoutRebuildingAndMaterialisesOnDifference) {
  bool unchanged = false;
  // Without a previous fingerprint the result never counts as unchanged.
  std::string first = build(nullptr, {"active:", "x", ":connected:", "true"}, &unchanged);
  EXPECT_FALSE(unchanged);
  EXPECT_EQ(first, "active:x:connected:true");

  EXPECT_EQ(build(&first, {"active:", "x", ":connected:", "true"}, &unchanged), first);
  EXPECT_TRUE(unchanged);
  // The same text cut into other pieces is the same fingerprint.
  EXPECT_EQ(build(&first, {"active:x", ":connected:true"}, &unchanged), first);
  EXPECT_TRUE(unchanged);

  // A middle difference, a prefix, a longer text and an empty text all count as changed.
  const std::pair<std::vector<std::string_view>, std::string_view> changed[] = {
      {{"active:", "y", ":connected:", "true"}, "active:y:connected:true"},        // differs in the middle
      {{"active:", "x", ":connected:"}, "active:x:connected:"},                    // a prefix of the old one
      {{"active:", "x", ":connected:", "true", "!"}, "active:x:connected:true!"},  // longer
      {{}, ""},
  };
  for (const auto& [pieces, expected] : changed) {
    EXPECT_EQ(build(&first, pieces, &unchanged), expected);
    EXPECT_FALSE(unchanged) << expected;
  }
}

TEST(FingerprintBuilderTest, WritesNumbersAndFlags) {
  FingerprintBuilder builder(nullptr);
  // Integers are written in decimal up to the u64 maximum, and bools as true or false.
  builder << std::uint64_t{0} << ":" << std::uint64_t{18446744073709551615ULL} << ":" << true << false;
  EXPECT_EQ(std::move(builder).take(), "0:18446744073709551615:truefalse");
}

TEST(HexPartTest, EncodesEveryByte) {
  EXPECT_EQ(hex_part("a/b"), "612f62");
  EXPECT_EQ(hex_part("main"), "6d61696e");
  // Multi-byte UTF-8 and a raw 0xff byte are both encoded byte by byte, and empty input gives
  // empty output.
  EXPECT_EQ(hex_part("é\xff"), "c3a9ff");
  EXPECT_EQ(hex_part(""), "");
}

}  // namespace
}  // namespace dbc::actions
