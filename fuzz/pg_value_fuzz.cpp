// PostgreSQL binary value decoding, keyed by type: the first two bytes choose the column type
// (every decoded scalar, every array of one, and placeholder types), the third whether the value
// is NULL and how often it repeats, the rest is the value. Checks the size limits, UTF-8 of
// every text, and the numeric, date and time texts against slow references written from the
// format descriptions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engines/postgres/pg_array.h"
#include "engines/postgres/pg_datetime.h"
#include "engines/postgres/pg_json.h"
#include "engines/postgres/pg_numeric.h"
#include "engines/postgres/pg_types.h"
#include "engines/postgres/value_decoding.h"
#include "fuzz_check.h"
#include "model/cell_value.h"
#include "model/text.h"
#include "pg_oids.h"

namespace pg = dbc::engines::postgres;
using dbc::fuzz::check;

namespace {

pg::TypeInfo type_for(pg::Oid oid) {
  if (std::optional<pg::TypeInfo> builtin = pg::builtin_type(oid))
    return *builtin;
  if (oid == 1187)  // interval[]: an array of a type without an element decoder
    return {1187, "_interval", true, 1186, "interval"};
  return {oid, "t" + std::to_string(oid), false, 0, {}};
}

std::uint64_t be(std::string_view bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// Numeric: the integer part digit by digit, then four decimal places per digit after it until
// dscale places are written, cut to dscale.
std::optional<std::string> reference_numeric(std::string_view raw) {
  if (raw.size() < 8)
    return std::nullopt;
  const auto ndigits = static_cast<std::int16_t>(be(raw, 0, 2));
  if (ndigits < 0 || raw.size() != 8 + 2 * static_cast<std::size_t>(ndigits))
    return std::nullopt;
  const auto weight = static_cast<std::int16_t>(be(raw, 2, 2));
  const auto sign = be(raw, 4, 2);
  const auto dscale = static_cast<std::size_t>(be(raw, 6, 2));
  if (sign == 0xC000)
    return "NaN";
  if (sign == 0xD000)
    return "Infinity";
  if (sign == 0xF000)
    return "-Infinity";
  if (sign != 0 && sign != 0x4000)
    return std::nullopt;
  // Decimal digits from 10^(4 * (weight + 1) - 1) down; positions before the first digit are
  // zero, and so are positions past the last.
  std::string integer;
  std::string fraction;
  bool nonzero = false;
  for (int i = 0; i < ndigits; ++i) {
    const auto digit = be(raw, 8 + 2 * static_cast<std::size_t>(i), 2);
    if (digit > 9999)
      return std::nullopt;
    nonzero = nonzero || digit != 0;
  }
  if (!nonzero)
    return dscale == 0 ? std::string("0") : "0." + std::string(dscale, '0');
  auto digit_at = [&](long position) -> std::uint64_t {
    if (position < 0 || position >= ndigits)
      return 0;
    return be(raw, 8 + 2 * static_cast<std::size_t>(position), 2);
  };
  // The first digit goes without padding, even a zero one (a server never sends a leading zero
  // digit, and the text keeps the zeros that follow it).
  integer = weight < 0 ? "0" : std::to_string(digit_at(0));
  for (long position = 1; position <= weight; ++position) {
    std::string four = std::to_string(digit_at(position));
    integer += std::string(4 - four.size(), '0') + four;
  }
  for (long position = weight + 1; fraction.size() < dscale; ++position) {
    std::string four = std::to_string(digit_at(position));
    fraction += std::string(4 - four.size(), '0') + four;
  }
  fraction.resize(dscale);
  std::string text = (sign == 0x4000 ? "-" : "") + integer;
  return dscale == 0 ? text : text + "." + fraction;
}

// Days since 2000-01-01 to a date, counting whole 400-year cycles, then years, then months.
std::string reference_date(std::int64_t days) {
  std::int64_t year = 2000;
  const std::int64_t cycles = days >= 0 ? days / 146'097 : -((-days + 146'096) / 146'097);
  year += 400 * cycles;
  days -= cycles * 146'097;
  auto leap = [](std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  while (days >= (leap(year) ? 366 : 365)) {
    days -= leap(year) ? 366 : 365;
    ++year;
  }
  const int month_days[] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (days >= month_days[month]) {
    days -= month_days[month];
    ++month;
  }
  std::string digits = std::to_string(year < 0 ? -year : year);
  if (digits.size() < 4)
    digits = std::string(4 - digits.size(), '0') + digits;
  std::string text = year < 0 ? "-" + digits : year > 9999 ? "+" + digits : digits;
  auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  return text + "-" + two(month + 1) + "-" + two(static_cast<int>(days) + 1);
}

std::string reference_time(std::int64_t micros_of_day) {
  auto two = [](std::int64_t v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  const std::int64_t seconds = micros_of_day / 1'000'000;
  const std::int64_t micros = micros_of_day % 1'000'000;
  std::string text = two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
  if (micros == 0)
    return text;
  std::string six = std::to_string(micros);
  six = std::string(6 - six.size(), '0') + six;
  return text + "." + (micros % 1000 == 0 ? six.substr(0, 3) : six);
}

std::string reference_timestamp(std::int64_t micros, const char* separator) {
  constexpr std::int64_t kDay = 86'400'000'000;
  std::int64_t days = micros / kDay;
  std::int64_t rest = micros % kDay;
  if (rest < 0) {
    --days;
    rest += kDay;
  }
  return reference_date(days) + separator + reference_time(rest);
}

void check_scalar_texts(pg::Oid oid, std::string_view raw, const dbc::Result<dbc::model::CellValue>& cell) {
  const auto* text = cell.ok() ? std::get_if<std::string>(&cell->value) : nullptr;
  switch (oid) {
    case pg::oid::kNumeric: {
      std::optional<std::string> expected = reference_numeric(raw);
      check(cell.ok() == expected.has_value(), "numeric acceptance differs from the reference");
      if (expected)
        check(*text == std::get<std::string>(dbc::model::text_cell(*expected).value), "numeric text");
      break;
    }
    case pg::oid::kDate: {
      const bool edge = raw.size() == 4 && (be(raw, 0, 4) == 0x7FFFFFFF || be(raw, 0, 4) == 0x80000000);
      check(cell.ok() == (raw.size() == 4 && !edge), "date acceptance");
      if (cell.ok())
        check(*text == reference_date(static_cast<std::int32_t>(be(raw, 0, 4))), "date text");
      break;
    }
    case pg::oid::kTime:
      if (cell.ok())
        check(*text == reference_time(static_cast<std::int64_t>(be(raw, 0, 8))), "time text");
      break;
    case pg::oid::kTimestamp:
      if (cell.ok())
        check(*text == reference_timestamp(static_cast<std::int64_t>(be(raw, 0, 8)), " "), "timestamp text");
      break;
    case pg::oid::kTimestamptz:
      if (cell.ok()) {
        check(*text == reference_timestamp(static_cast<std::int64_t>(be(raw, 0, 8)), "T") + "+00:00",
              "timestamptz text");
      }
      break;
    case pg::oid::kJson:
    case pg::oid::kJsonb: {
      if (!cell.ok() || text->size() > dbc::model::kTextCellCap)
        break;
      // Compact text is a fixed point of the re-writer.
      dbc::Result<std::string> again = pg::compact_json(*text);
      check(again.ok() && *again == *text, "compact JSON is not stable");
      break;
    }
    default:
      break;
  }
}

std::string repeated(std::string_view bytes, unsigned exponent) {
  std::size_t times = std::size_t{1} << exponent;
  if (!bytes.empty())
    times = std::min(times, std::max<std::size_t>(1, (std::size_t{1} << 20) / bytes.size()));
  std::string out;
  out.reserve(bytes.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += bytes;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const pg::Oid oid = dbc::fuzz::kPgOids[be(input, 0, 2) % std::size(dbc::fuzz::kPgOids)];
  const bool null = (data[2] & 1) != 0;
  // Bits 1 to 4 of the third byte repeat the value up to 2^15 times (within 1 MiB), so a short
  // input can stand for a long one: deep nesting, long arrays, long texts.
  const std::string raw = repeated(input.substr(3), (data[2] >> 1) & 0x0F);
  const pg::TypeInfo type = type_for(oid);

  dbc::Result<dbc::model::CellValue> cell =
      pg::convert_value(type, null ? pg::RawValue{} : pg::RawValue{raw});
  if (!pg::decodes_values(oid) && !type.is_array) {
    check(cell.ok() && cell->display() == "<" + type.name + ": binary value>", "placeholder text");
    return 0;
  }
  if (null) {
    check(cell.ok() && cell->is_null(), "NULL is not Null");
    return 0;
  }
  if (cell.ok()) {
    if (const auto* text = std::get_if<std::string>(&cell->value)) {
      check(text->size() <= dbc::model::kTextCellCap + 15, "cell text over the cap");
      check(dbc::model::is_valid_utf8(*text), "cell text is not UTF-8");
      if (type.is_array)
        check(text->size() <= 16'384, "array text over its budget");
    }
  }
  if (type.is_array) {
    dbc::Result<std::string> direct = pg::decode_pg_array(type, raw);
    check(direct.ok() == cell.ok(), "array cell and array decoder disagree");
  } else {
    check_scalar_texts(oid, raw, cell);
  }
  return 0;
}
