/*
 * Tests decode_pg_numeric, which turns the server's binary numeric into decimal text or an error
 * message. That format is a digit count, weight, sign and display scale, followed by base-10000
 * digit groups. Values are built with numeric(), so malformed headers can be tested as well.
 */
#include "engines/postgres/pg_numeric.h"

#include <gtest/gtest.h>

#include "engines/postgres/pg_bytes.h"

namespace dbc::engines::postgres {
namespace {

using testing::be16;
using testing::numeric;

struct NumericCase {
  const char* name;
  std::string raw;
  std::string expected;
};

TEST(PgNumericTest, RendersValues) {
  // weight is the power of 10000 of the first group. numeric(1, 1, …, {7}) is 7 × 10000 = 70000,
  // and numeric(1, -1, …, {500}) is 500 / 10000 = 0.05, shown with dscale 3 as 0.050. Later groups
  // are zero-padded to four digits, dscale cuts or pads the fraction, and sign 0x4000 marks a
  // negative value. A negative zero prints without a minus.
  const NumericCase cases[] = {
      {"12.34", numeric(2, 0, 0x0000, 2, {12, 3400}), "12.34"},
      {"-0.050", numeric(1, -1, 0x4000, 3, {500}), "-0.050"},
      {"weight beyond the digits", numeric(1, 1, 0x0000, 0, {7}), "70000"},
      {"10^8", numeric(1, 2, 0x0000, 0, {1}), "100000000"},
      {"0.0005", numeric(1, -1, 0x0000, 4, {5}), "0.0005"},
      {"far below one", numeric(1, -2, 0x0000, 8, {5}), "0.00000005"},
      {"zero, scale 3", numeric(0, 0, 0x0000, 3, {}), "0.000"},
      {"zero, scale 0", numeric(0, 0, 0x0000, 0, {}), "0"},
      {"negative zero", numeric(0, 0, 0x4000, 0, {}), "0"},
      {"negative zero, scale 2", numeric(1, 0, 0x4000, 2, {0}), "0.00"},
      {"inner groups keep their zeros", numeric(3, 2, 0x4000, 0, {1, 2, 3}), "-100020003"},
      {"scale cuts the last group", numeric(2, 0, 0x0000, 1, {3, 1415}), "3.1"},
      {"scale beyond the digits", numeric(2, 0, 0x0000, 6, {3, 1415}), "3.141500"},
      {"NaN", numeric(0, 0, 0xC000, 0, {}), "NaN"},
      {"Infinity", numeric(0, 0, 0xD000, 0, {}), "Infinity"},
      {"-Infinity", numeric(0, 0, 0xF000, 0, {}), "-Infinity"},
      {"max digit", numeric(1, 0, 0x0000, 0, {9999}), "9999"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = decode_pg_numeric(c.raw);
    ASSERT_TRUE(text.ok()) << c.name << ": " << text.error();
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

TEST(PgNumericTest, RejectsMalformedValues) {
  // A header shorter than eight bytes, a digit count that disagrees with the bytes present, sign
  // 0x8000 and any group of 10000 or more are each rejected with their own message.
  const NumericCase cases[] = {
      {"7 bytes", numeric(0, 0, 0, 0, {}).substr(0, 7), "invalid PostgreSQL numeric"},
      {"empty", "", "invalid PostgreSQL numeric"},
      {"negative digit count", numeric(-1, 0, 0, 0, {}), "negative numeric digit count"},
      {"missing digit", numeric(2, 0, 0, 0, {1}), "invalid PostgreSQL numeric length"},
      {"extra byte", numeric(1, 0, 0, 0, {1}) + "x", "invalid PostgreSQL numeric length"},
      {"sign 0x8000", numeric(1, 0, 0x8000, 0, {1}), "invalid PostgreSQL numeric sign"},
      {"digit 10000", numeric(2, 0, 0x0000, 0, {1, 10000}), "invalid PostgreSQL numeric digit"},
      {"digit 65535", numeric(1, 0, 0x0000, 0, {65535}), "invalid PostgreSQL numeric digit"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = decode_pg_numeric(c.raw);
    // *text is streamed only when the assertion fails, which is exactly when a value exists.
    ASSERT_FALSE(text.ok()) << c.name << " gave " << *text;
    EXPECT_EQ(text.error(), c.expected) << c.name;
  }
}

TEST(PgNumericTest, SignIsCheckedBeforeDigits) {
  // NaN carries no digits, but a NaN sign with digits is still NaN, not a digit error.
  Result<std::string> text = decode_pg_numeric(numeric(1, 0, 0xC000, 0, {20000}));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "NaN");
}

}  // namespace
}  // namespace dbc::engines::postgres
