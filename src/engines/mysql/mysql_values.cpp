/*
 * Turns values delivered by the MySQL client library into model cells. convert_value dispatches on
 * the variant: NULL and the typed numbers map directly, and dates and time spans are formatted as
 * text. Byte strings go through convert_bytes, which checks UTF-8 first and then tries a number
 * parse only when the column's type code asks for one. Anything that does not parse stays text.
 */
#include "engines/mysql/mysql_values.h"

#include <mysql.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "model/overloaded.h"
#include "model/text.h"

namespace dbc::engines::mysql {
namespace {

using model::CellValue;

// The type codes whose text form parse_int64 tries; YEAR counts as an integer.
bool is_integer_type(int code) {
  switch (code) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

bool is_float_type(int code) {
  return code == MYSQL_TYPE_FLOAT || code == MYSQL_TYPE_DOUBLE;
}

// A decimal number with optional sign, fraction and exponent. The spellings of infinity and NaN
// are not decimal numbers, and the server never sends them for a FLOAT or DOUBLE column.
std::optional<double> parse_float(std::string_view text) {
  // The first character after an optional sign must be a digit or '.', which keeps out the word
  // spellings from_chars would accept; "-.5" passes and gives -0.5, while "+-1" fails.
  bool signed_text = !text.empty() && (text.front() == '+' || text.front() == '-');
  std::string_view magnitude = signed_text ? text.substr(1) : text;
  if (magnitude.empty() ||
      !(magnitude.front() == '.' || (magnitude.front() >= '0' && magnitude.front() <= '9'))) {
    return std::nullopt;
  }
  if (text.front() == '+')
    text.remove_prefix(1);  // from_chars takes only "-"
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be consumed, so "1.5x" fails, and an out-of-range value such as "1e400"
  // fails too; both then stay text.
  if (error != std::errc() || stop != end)
    return std::nullopt;
  return value;
}

// The date part is always written. The time is added only when some time field is nonzero, and the
// fraction only when microseconds are nonzero, so 500 prints as ".000500".
CellValue convert_date_time(const DateTimeValue& v) {
  char buffer[48];
  int length = std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", unsigned{v.year}, unsigned{v.month},
                             unsigned{v.day});
  if (v.hour != 0 || v.minute != 0 || v.second != 0 || v.microsecond != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, " %02u:%02u:%02u", unsigned{v.hour},
                            unsigned{v.minute}, unsigned{v.second});
    if (v.microsecond != 0) {
      length += std::snprintf(buffer + length, sizeof buffer - length, ".%06u", unsigned{v.microsecond});
    }
  }
  return model::text_cell(std::string(buffer, length));
}

CellValue convert_time_span(const TimeSpanValue& v) {
  char buffer[64];
  // Days are folded into hours in 64 bits, so 1 day 2 hours prints as "26:..."; %02llu pads to two
  // digits and widens as needed.
  unsigned long long hours = static_cast<unsigned long long>(v.days) * 24 + v.hours;
  int length = std::snprintf(buffer, sizeof buffer, "%s%02llu:%02u:%02u", v.negative ? "-" : "", hours,
                             unsigned{v.minutes}, unsigned{v.seconds});
  if (v.microseconds != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%06u", unsigned{v.microseconds});
  }
  return model::text_cell(std::string(buffer, length));
}

}  // namespace

// A leading '+' is stripped because from_chars rejects it, and "+-5" is refused because "-5" would
// then parse. Empty or overflowing text gives nothing.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-')
      return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end)
    return std::nullopt;
  return value;
}

// Invalid UTF-8 keeps only its size. A failed parse, such as an unsigned value above the int64
// maximum in an integer column, falls through to text.
CellValue convert_bytes(std::string_view bytes, std::optional<int> type_code) {
  if (!model::is_valid_utf8(bytes))
    return CellValue::bytes(bytes.size());
  if (type_code && is_integer_type(*type_code)) {
    if (std::optional<std::int64_t> number = parse_int64(bytes))
      return CellValue::integer(*number);
  } else if (type_code && is_float_type(*type_code)) {
    if (std::optional<double> number = parse_float(bytes))
      return CellValue::real(*number);
  }
  return model::text_cell(std::string(bytes));
}

CellValue convert_value(const MysqlValue& value, std::optional<int> type_code) {
  return std::visit(model::Overloaded{
                        [](std::monostate) { return CellValue::null(); },
                        [&](std::string_view bytes) { return convert_bytes(bytes, type_code); },
                        [](std::int64_t v) { return CellValue::integer(v); },
                        [](std::uint64_t v) {
                          // Values up to 9223372036854775807 become integers; larger ones become
                          // decimal text rather than wrapping negative.
                          if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                            return CellValue::integer(static_cast<std::int64_t>(v));
                          }
                          return model::text_cell(std::to_string(v));
                        },
                        [](float v) { return CellValue::real(static_cast<double>(v)); },
                        [](double v) { return CellValue::real(v); },
                        [](const DateTimeValue& v) { return convert_date_time(v); },
                        [](const TimeSpanValue& v) { return convert_time_span(v); },
                    },
                    value);
}

}  // namespace dbc::engines::mysql
