#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/result.h"

namespace dbc::engines::postgres {

// Texts of the server's binary date and time formats (days or microseconds counted from
// 2000-01-01). Years between 0 and 9999 have four digits, others a sign and at least four digits;
// fractions of a second are written only when not zero, in 3, 6 or 9 digits, the fewest that are
// exact. infinity and -infinity fail with "value too large to decode".
Result<std::string> decode_date(std::string_view raw);
Result<std::string> decode_time(std::string_view raw);
Result<std::string> decode_timestamp(std::string_view raw);
// The instant in UTC as RFC 3339 with the offset +00:00, whatever the session's time zone.
Result<std::string> decode_timestamptz(std::string_view raw);

// The building blocks, exposed for tests: a proleptic Gregorian date with astronomical year
// numbering, and a time of day with its fraction in nanoseconds.
std::string date_text(std::int64_t days_since_2000);
std::string time_text(std::int64_t seconds_of_day, std::int64_t nanoseconds);

}  // namespace dbc::engines::postgres
