#include "engines/mysql/mysql_values.h"

#include <mysql.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace dbc::engines::mysql {
namespace {

using model::CellValue;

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
  if (error != std::errc() || stop != end)
    return std::nullopt;
  return value;
}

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
  unsigned long long hours = static_cast<unsigned long long>(v.days) * 24 + v.hours;
  int length = std::snprintf(buffer, sizeof buffer, "%s%02llu:%02u:%02u", v.negative ? "-" : "", hours,
                             unsigned{v.minutes}, unsigned{v.seconds});
  if (v.microseconds != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%06u", unsigned{v.microseconds});
  }
  return model::text_cell(std::string(buffer, length));
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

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

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Most cells are ASCII: skip it eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & 0x8080808080808080ULL)
        break;
      p += 8;
    }
    if (p == end)
      break;
    unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::ptrdiff_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0)
        low = 0xA0;  // overlong
      if (lead == 0xED)
        high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0)
        low = 0x90;  // overlong
      if (lead == 0xF4)
        high = 0x8F;  // beyond U+10FFFF
    } else {
      return false;
    }
    if (end - p < length || p[1] < low || p[1] > high)
      return false;
    for (std::ptrdiff_t i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80)
        return false;
    }
    p += length;
  }
  return true;
}

CellValue convert_bytes(std::string_view bytes, std::optional<int> type_code) {
  if (!is_valid_utf8(bytes))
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
  return std::visit(Overloaded{
                        [](std::monostate) { return CellValue::null(); },
                        [&](std::string_view bytes) { return convert_bytes(bytes, type_code); },
                        [](std::int64_t v) { return CellValue::integer(v); },
                        [](std::uint64_t v) {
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
