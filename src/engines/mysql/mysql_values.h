#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "model/cell_value.h"

namespace dbc::engines::mysql {

struct DateTimeValue {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t microsecond = 0;
};

struct TimeSpanValue {
  bool negative = false;
  std::uint32_t days = 0;
  std::uint8_t hours = 0;
  std::uint8_t minutes = 0;
  std::uint8_t seconds = 0;
  std::uint32_t microseconds = 0;
};

// One value as the client library can deliver it. Text queries deliver only NULL and byte
// strings; the typed forms are what the binary protocol of prepared statements carries.
using MysqlValue = std::variant<std::monostate, std::string_view, std::int64_t, std::uint64_t, float, double,
                                DateTimeValue, TimeSpanValue>;

// Converts one value using its column's MySQL type code (absent when the value has no column).
// Never fails: whatever does not fit a number becomes text, invalid UTF-8 becomes Bytes.
model::CellValue convert_value(const MysqlValue& value, std::optional<int> type_code);

// The byte-string case of convert_value, the one every text query takes for non-NULL values.
model::CellValue convert_bytes(std::string_view bytes, std::optional<int> type_code);

// An optional "+" or "-" followed by one or more decimal digits, fitting in 64 signed bits.
std::optional<std::int64_t> parse_int64(std::string_view text);

}  // namespace dbc::engines::mysql
