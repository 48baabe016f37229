/*
 * Formats PostgreSQL's binary date, time, timestamp and timestamptz values as ISO-style text.
 * Dates count days and timestamps count microseconds from 2000-01-01. Both are shifted to the 1970
 * epoch and turned into year, month and day by civil_from_days, then date_text and time_text
 * format the parts. The largest and smallest raw values of dates and timestamps are refused with
 * kTooLarge.
 */
#include "engines/postgres/pg_datetime.h"

#include <cstdio>
#include <limits>

#include "engines/postgres/pg_binary.h"

namespace dbc::engines::postgres {
namespace {

// 86,400 seconds × 1,000,000 microseconds.
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
// Days from 1970-01-01 to 2000-01-01: 30 × 365 + 7 leap days = 10,957.
constexpr std::int64_t kDaysFrom1970To2000 = 10'957;
constexpr const char* kTooLarge = "value too large to decode";

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (the era-based algorithm, exact for every
// 64-bit day count the decoders can produce).
CivilDate civil_from_days(std::int64_t days) {
  // Shifts the count so day 0 is 0000-03-01, which puts the leap day at the end of each year.
  // Traced for days = 0: era 4, day of era 135,080, year of era 369, day of year 306, mp 10,
  // giving 1970-01-01.
  days += 719'468;
  // Floor division, so negative day counts fall into the earlier 400-year era.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146'097);
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 become January and February.
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year of a March-based year.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string datetime_text(std::int64_t micros, char separator) {
  // Split with the remainder, not by multiplying the day count back: near the smallest 64-bit
  // value, days × kMicrosPerDay lies below it.
  std::int64_t days = micros / kMicrosPerDay;
  // The C++ remainder takes the dividend's sign, so a negative remainder borrows a day. For
  // example, -1 µs gives day -1 and 86,399,999,999 µs, which is 1999-12-31 23:59:59.999999.
  std::int64_t micros_of_day = micros % kMicrosPerDay;
  if (micros_of_day < 0) {
    --days;
    micros_of_day += kMicrosPerDay;
  }
  return date_text(days) + separator +
         time_text(micros_of_day / 1'000'000, (micros_of_day % 1'000'000) * 1000);
}

Result<std::int64_t> read_timestamp_micros(std::string_view raw, const char* type_name) {
  if (raw.size() != 8)
    return Error{std::string("invalid ") + type_name + " value length"};
  const auto micros = read_be<std::int64_t>(raw, 0);
  // Both extremes are refused rather than formatted.
  if (micros == std::numeric_limits<std::int64_t>::max() ||
      micros == std::numeric_limits<std::int64_t>::min()) {
    return Error{kTooLarge};
  }
  return micros;
}

}  // namespace

std::string date_text(std::int64_t days_since_2000) {
  const CivilDate date = civil_from_days(days_since_2000 + kDaysFrom1970To2000);
  char buffer[48];
  // Years 0 to 9999 print as four digits. Any other year gets a sign and at least four digits,
  // such as "-0001" or "+10000". The 48-byte buffer holds any 64-bit year.
  if (date.year >= 0 && date.year <= 9999) {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month,
                  date.day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%+05lld-%02u-%02u", static_cast<long long>(date.year), date.month,
                  date.day);
  }
  return buffer;
}

std::string time_text(std::int64_t seconds_of_day, std::int64_t nanoseconds) {
  char buffer[32];
  int length = std::snprintf(
      buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(seconds_of_day / 3600),
      static_cast<long long>(seconds_of_day / 60 % 60), static_cast<long long>(seconds_of_day % 60));
  // Prints the fewest of 3, 6 or 9 fraction digits that are exact, and no fraction when it is
  // zero. For example, 500,000,000 ns gives ".500" and 123,456,000 ns gives ".123456".
  if (nanoseconds % 1'000'000 == 0 && nanoseconds != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%03lld",
                            static_cast<long long>(nanoseconds / 1'000'000));
  } else if (nanoseconds % 1000 == 0 && nanoseconds != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%06lld",
                            static_cast<long long>(nanoseconds / 1000));
  } else if (nanoseconds != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%09lld",
                            static_cast<long long>(nanoseconds));
  }
  return std::string(buffer, static_cast<std::size_t>(length));
}

Result<std::string> decode_date(std::string_view raw) {
  if (raw.size() != 4)
    return Error{"invalid date value length"};
  const auto days = read_be<std::int32_t>(raw, 0);
  // Both 32-bit extremes are refused rather than formatted.
  if (days == std::numeric_limits<std::int32_t>::max() || days == std::numeric_limits<std::int32_t>::min()) {
    return Error{kTooLarge};
  }
  return date_text(days);
}

Result<std::string> decode_time(std::string_view raw) {
  if (raw.size() != 8)
    return Error{"invalid time value length"};
  const auto micros = read_be<std::int64_t>(raw, 0);
  // 24:00:00 is a valid time of day on the server; anything outside the day is not.
  if (micros < 0 || micros > kMicrosPerDay)
    return Error{kTooLarge};
  // 86,400,000,000 µs renders as "24:00:00".
  return time_text(micros / 1'000'000, (micros % 1'000'000) * 1000);
}

Result<std::string> decode_timestamp(std::string_view raw) {
  Result<std::int64_t> micros = read_timestamp_micros(raw, "timestamp");
  if (!micros.ok())
    return std::move(micros).take_error();
  return datetime_text(*micros, ' ');
}

Result<std::string> decode_timestamptz(std::string_view raw) {
  Result<std::int64_t> micros = read_timestamp_micros(raw, "timestamptz");
  if (!micros.ok())
    return std::move(micros).take_error();
  // Binary timestamptz values are in UTC, so the text uses 'T' and a fixed +00:00 offset.
  return datetime_text(*micros, 'T') + "+00:00";
}

}  // namespace dbc::engines::postgres
