/*
 * Decodes the server's binary numeric format. decode_pg_numeric checks the header and the total
 * size, maps the special sign values to fixed words, and hands the base-10000 digit groups to
 * render. render writes the integer part from the weight and pads or cuts the fraction to the
 * display scale.
 */
#include "engines/postgres/pg_numeric.h"

#include <cstdint>
#include <vector>

#include "engines/postgres/pg_binary.h"

namespace dbc::engines::postgres {
namespace {

constexpr std::uint16_t kPositive = 0x0000;
constexpr std::uint16_t kNegative = 0x4000;
constexpr std::uint16_t kNaN = 0xC000;
constexpr std::uint16_t kPlusInfinity = 0xD000;
constexpr std::uint16_t kMinusInfinity = 0xF000;

// Always writes four characters with leading zeros, so 7 becomes "0007". decode_pg_numeric has
// already rejected groups above 9999.
void append_four_digits(std::string& out, std::uint16_t digit) {
  char group[4];
  for (int i = 3; i >= 0; --i) {
    group[i] = static_cast<char>('0' + digit % 10);
    digit /= 10;
  }
  out.append(group, 4);
}

std::string render(const std::vector<std::uint16_t>& digits, int weight, bool negative, int dscale) {
  // Positions outside the stored groups read as zero. Example: digits {1, 2345, 6780}, weight 1,
  // dscale 3 give "1" then "2345", and the fraction "6780" is cut to "678", giving "12345.678".
  auto digit_at = [&](long position) -> std::uint16_t {
    if (position < 0 || position >= static_cast<long>(digits.size()))
      return 0;
    return digits[static_cast<std::size_t>(position)];
  };
  std::string text = negative ? "-" : "";
  // A negative weight means no integer groups, and the fraction then starts at a negative position
  // that reads as zero. Example: weight -2, digits {5}, dscale 8 give "0." + "0000" + "0005" =
  // "0.00000005".
  if (weight < 0) {
    text += '0';
  } else {
    text += std::to_string(digit_at(0));
    for (long position = 1; position <= weight; ++position)
      append_four_digits(text, digit_at(position));
  }
  if (dscale == 0)
    return text;
  std::string fraction;
  for (long position = weight + 1; static_cast<int>(fraction.size()) < dscale; ++position) {
    append_four_digits(fraction, digit_at(position));
  }
  fraction.resize(static_cast<std::size_t>(dscale));
  return text + "." + fraction;
}

}  // namespace

Result<std::string> decode_pg_numeric(std::string_view raw) {
  if (raw.size() < 8)
    return Error{"invalid PostgreSQL numeric"};
  const auto ndigits = read_be<std::int16_t>(raw, 0);
  if (ndigits < 0)
    return Error{"negative numeric digit count"};
  // An 8-byte header of count, weight, sign and scale, then 2 bytes per digit group.
  if (raw.size() != 8 + 2 * static_cast<std::size_t>(ndigits)) {
    return Error{"invalid PostgreSQL numeric length"};
  }
  const auto weight = read_be<std::int16_t>(raw, 2);
  const auto sign = read_be<std::uint16_t>(raw, 4);
  const auto dscale = read_be<std::uint16_t>(raw, 6);
  switch (sign) {
    case kNaN:
      return std::string("NaN");
    case kPlusInfinity:
      return std::string("Infinity");
    case kMinusInfinity:
      return std::string("-Infinity");
    case kPositive:
    case kNegative:
      break;
    default:
      return Error{"invalid PostgreSQL numeric sign"};
  }
  std::vector<std::uint16_t> digits(static_cast<std::size_t>(ndigits));
  bool all_zero = true;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    digits[i] = read_be<std::uint16_t>(raw, 8 + 2 * i);
    if (digits[i] > 9999)
      return Error{"invalid PostgreSQL numeric digit"};
    if (digits[i] != 0)
      all_zero = false;
  }
  // Zero, including a value with no groups, is written without a sign as "0" or "0." followed by
  // dscale zeros.
  if (all_zero)
    return dscale == 0 ? std::string("0") : "0." + std::string(dscale, '0');
  return render(digits, weight, sign == kNegative, dscale);
}

}  // namespace dbc::engines::postgres
