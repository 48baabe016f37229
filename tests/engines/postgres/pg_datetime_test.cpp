/*
 * Checks the date and time text rendering and the binary decoders for date, time, timestamp and
 * timestamptz. date_text counts days from 2000-01-01, and time_text takes whole seconds plus
 * nanoseconds. The decode_ functions read big-endian values built with be32 and be64, and return
 * either text or an error string.
 */
#include "engines/postgres/pg_datetime.h"

#include <gtest/gtest.h>

#include "engines/postgres/pg_bytes.h"

namespace dbc::engines::postgres {
namespace {

using testing::be32;
using testing::be64;

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

TEST(PgDateTimeTest, DateTextsFollowTheYearRule) {
  struct Case {
    std::int64_t days;
    const char* expected;
  };
  // 8766 is 24 years of 365 days plus the six leap days from 2000 to 2020. Years 0 to 9999 get
  // four digits, and year 0 stands for 1 BC. Earlier years carry a minus and years past 9999 carry
  // a plus.
  const Case cases[] = {
      {0, "2000-01-01"},
      {8766, "2024-01-01"},
      {-1, "1999-12-31"},
      {59, "2000-02-29"},
      {-730'485, "0000-01-01"},   // 1 BC
      {-730'486, "-0001-12-31"},  // 2 BC
      {2'921'939, "9999-12-31"},
      {2'921'940, "+10000-01-01"},
      {-2'451'545, "-4713-11-24"},        // the server's earliest date
      {2'145'031'948, "+5874897-12-31"},  // its latest
  };
  for (const auto& c : cases)
    EXPECT_EQ(date_text(c.days), c.expected) << c.days;
}

// The fraction is omitted when it is zero. Otherwise it is written in 3, 6 or 9 digits, whichever
// is the fewest that show the nanoseconds exactly: 500,000,000 gives .500 and 123,000 gives
// .000123.
TEST(PgDateTimeTest, TimeFractionUsesTheFewestExactDigits) {
  EXPECT_EQ(time_text(0, 0), "00:00:00");
  EXPECT_EQ(time_text(45'296, 0), "12:34:56");
  EXPECT_EQ(time_text(1, 500'000'000), "00:00:01.500");
  EXPECT_EQ(time_text(1, 123'000), "00:00:01.000123");
  EXPECT_EQ(time_text(1, 1), "00:00:01.000000001");
  EXPECT_EQ(time_text(86'399, 999'999'000), "23:59:59.999999");
}

TEST(PgDateTimeTest, DecodesBinaryValues) {
  struct Case {
    const char* name;
    Result<std::string> (*decode)(std::string_view);
    std::string raw;
    std::string expected;
  };
  // 8766 days × 86,400,000,000 µs = 757,382,400,000,000 µs, the count for 2024-01-01 00:00
  // measured from 2000-01-01.
  const std::int64_t jan_2024 = 8766 * kMicrosPerDay;
  // A time of exactly one day is accepted and shown as 24:00:00. timestamp joins date and time
  // with a space, while timestamptz uses T and a +00:00 suffix. A negative count steps back before
  // 2000.
  const Case cases[] = {
      {"date", decode_date, be32(8766), "2024-01-01"},
      {"time", decode_time, be64(45'296'000'000), "12:34:56"},
      {"time 24:00", decode_time, be64(kMicrosPerDay), "24:00:00"},
      {"timestamp with 123 us", decode_timestamp, be64(jan_2024 + 123), "2024-01-01 00:00:00.000123"},
      {"timestamp before 2000", decode_timestamp, be64(-1), "1999-12-31 23:59:59.999999"},
      {"timestamptz midnight", decode_timestamptz, be64(jan_2024), "2024-01-01T00:00:00+00:00"},
      {"timestamptz half second", decode_timestamptz, be64(jan_2024 + 500'000),
       "2024-01-01T00:00:00.500+00:00"},
      {"timestamptz BC", decode_timestamptz, be64(-730'486 * kMicrosPerDay), "-0001-12-31T00:00:00+00:00"},
      // Near the smallest 64-bit count, where the day count times the day length lies below it.
      {"timestamptz far past", decode_timestamptz, be64(static_cast<std::int64_t>(0x80000000270000fdULL)),
       "-290278-12-22T20:09:59.535869+00:00"},
      {"timestamp smallest finite", decode_timestamp, be64(-0x7FFFFFFFFFFFFFFF),
       "-290278-12-22 19:59:05.224193"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = c.decode(c.raw);
    ASSERT_TRUE(text.ok()) << c.name << ": " << text.error();
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

TEST(PgDateTimeTest, InfinitiesAndBadLengthsFail) {
  // The largest and smallest 32- and 64-bit counts are the infinity values and fail, while one
  // above the smallest 64-bit count still decodes, as the case above shows. Any negative time
  // fails too, and so does an input of the wrong width.
  EXPECT_EQ(decode_date(be32(0x7FFFFFFF)).error(), "value too large to decode");
  EXPECT_EQ(decode_date(be32(-0x7FFFFFFF - 1)).error(), "value too large to decode");
  EXPECT_EQ(decode_timestamp(be64(0x7FFFFFFFFFFFFFFF)).error(), "value too large to decode");
  EXPECT_EQ(decode_timestamptz(be64(static_cast<std::int64_t>(0x8000000000000000))).error(),
            "value too large to decode");
  EXPECT_EQ(decode_time(be64(-1)).error(), "value too large to decode");
  EXPECT_EQ(decode_date(be64(0)).error(), "invalid date value length");
  EXPECT_EQ(decode_timestamptz(be32(0)).error(), "invalid timestamptz value length");
}

}  // namespace
}  // namespace dbc::engines::postgres
