/*
 * Checks the text helpers: identifier quoting, whitespace trimming, UTF-8 validation and repair,
 * and number formatting that does not depend on the locale. The cases aim at edges such as invalid
 * bytes, overlong forms, surrogates, code points beyond U+10FFFF and extreme doubles and floats.
 */
#include "model/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dbc::model {
namespace {

// Only the given quote character is doubled; the other quote character passes through unchanged.
// An empty name still gets both quotes.
TEST(QuoteIdentifierTest, DoublesTheQuoteCharacter) {
  EXPECT_EQ(quote_identifier("albums", '"'), "\"albums\"");
  EXPECT_EQ(quote_identifier("a\"b", '"'), "\"a\"\"b\"");
  EXPECT_EQ(quote_identifier("a`b", '`'), "`a``b`");
  EXPECT_EQ(quote_identifier("a`b", '"'), "\"a`b\"");
  EXPECT_EQ(quote_identifier("", '"'), "\"\"");
}

// Trimming removes Unicode spaces such as U+00A0, U+3000 and U+2029 as well as ASCII ones. A
// letter or an invalid byte at the edge stops it.
TEST(TrimWhitespaceTest, TrimsAsciiAndUnicodeSpaceOnly) {
  EXPECT_EQ(trim_whitespace("  \t\nselect 1;\r\n "), "select 1;");
  EXPECT_EQ(trim_whitespace("\u00a0\u3000x\u2029"), "x");
  EXPECT_EQ(trim_whitespace(" \t "), "");
  EXPECT_EQ(trim_whitespace("é"), "é");
  EXPECT_EQ(trim_whitespace("\xff "), "\xff");  // invalid bytes are kept
}

// The expected output shows the replacement rule: a valid but cut-short start gets one U+FFFD in
// total, while bytes that cannot begin any valid sequence get one each.
TEST(ToValidUtf8Test, ReplacesEachInvalidSequence) {
  EXPECT_EQ(to_valid_utf8("plain é ✓ 😀"), "plain é ✓ 😀");
  EXPECT_EQ(to_valid_utf8("a\xff"
                          "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(to_valid_utf8("\xe2\x9c"), "\uFFFD");                  // truncated sequence: one replacement
  EXPECT_EQ(to_valid_utf8("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong form
  EXPECT_EQ(to_valid_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
}

TEST(IsValidUtf8Test, RejectsEveryMalformedFormAtEveryPosition) {
  struct Utf8Case {
    std::string bytes;
    bool valid;
  };
  const Utf8Case cases[] = {
      {"", true},
      {"plain ascii text longer than eight bytes", true},
      {"\xE2\x82\xAC", true},
      {"\xF4\x8F\xBF\xBF", true},                                     // U+10FFFF
      {"\xC0\xAF", false},                                            // overlong
      {"\xE0\x80\xAF", false},                                        // overlong
      {"\xED\xA0\x80", false},                                        // surrogate
      {"\xF4\x90\x80\x80", false},                                    // beyond U+10FFFF
      {"\xE2\x82", false},                                            // cut short
      {"\x80", false},                                                // stray continuation
      {std::string("12345678\xE2\x82\xAC") + "12345678\xFF", false},  // error after the ASCII fast path
  };
  for (const Utf8Case& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  // valid_utf8_prefix gives the byte length of the longest valid start: 10 ASCII bytes, the 3-byte
  // euro sign and "k" make 14, stopping before \xFF. A cut-short sequence on its own gives 0.
  EXPECT_EQ(valid_utf8_prefix("abcdefghij\xE2\x82\xACk\xFFz"), 14u);
  EXPECT_EQ(valid_utf8_prefix("\xE2\x82"), 0u);
}

TEST(FormatFixedTest, IgnoresTheProcessLocale) {
  // 12.45 is stored slightly below 12.45 in binary, so one decimal gives "12.4".
  EXPECT_EQ(format_fixed(12.45, 1), "12.4");
  EXPECT_EQ(format_fixed(0.04, 1), "0.0");
  EXPECT_EQ(format_fixed(1234.5678, 1), "1234.6");
}

TEST(FormatShortestTest, FewestDigitsThatReadBackWithoutExponent) {
  struct Case {
    double value;
    const char* expected;
  };
  // Unlike CellValue's display, whole values get no ".0" (1.0 gives "1"), and no exponent is ever
  // used, so large and tiny values are written out with zeros.
  const Case cases[] = {
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},
      // The exact binary value of 1e23 is 99999999999999991611392: shorter, but not what was written.
      {1e23, "100000000000000000000000"},
      {123.456e10, "1234560000000"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_shortest(c.value), c.expected) << c.expected;
  // The smallest subnormal double needs 323 zeros after the point before its single digit.
  EXPECT_EQ(format_shortest(5e-324), "0." + std::string(323, '0') + "5");
  // Single precision reads back as the same float: 0.1f is not 0.100000001490116...
  EXPECT_EQ(format_shortest(0.1f), "0.1");
  // 16777216 is 2^24, exactly representable as a float, so it prints as a plain integer.
  EXPECT_EQ(format_shortest(16777216.0f), "16777216");
}

}  // namespace
}  // namespace dbc::model
