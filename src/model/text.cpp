/*
 * Validates, repairs, trims and measures UTF-8 text, and formats floating-point numbers.
 * valid_sequence_length decodes one sequence at a time under the standard UTF-8 byte ranges, and
 * the trim, prefix and repair routines all walk the text through it. The code-point helpers only
 * count lead bytes and do not validate. Number formatting goes through std::to_chars, and the
 * shortest round-trip digits are rewritten into plain fixed notation.
 */
#include "model/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace dbc::model {
namespace {

// Appended once for each maximal invalid prefix by to_valid_utf8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not valid. On failure
// `invalid_length` is the length of the maximal invalid prefix to replace with one U+FFFD.
std::size_t valid_sequence_length(std::string_view s, std::size_t& invalid_length, char32_t& decoded) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  invalid_length = 1;
  if (b0 < 0x80) {
    decoded = b0;
    return 1;
  }
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Bounds on the second byte reject overlong forms, surrogates and values past U+10FFFF: after E0
  // the second byte must be at least A0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0)
      low = 0xA0;
    if (b0 == 0xED)
      high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0)
      low = 0x90;
    if (b0 == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  // Keeps the lead byte's payload bits: for C3 A9 this gives 0x03, then (0x03 << 6) | 0x29, which
  // is U+00E9.
  char32_t value = b0 & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= s.size())
      return 0;
    unsigned char b = byte(i);
    unsigned char lo = i == 1 ? low : 0x80;
    unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi)
      return 0;
    // Grows with each accepted continuation byte, so a cut-off E2 82 before 'A' is replaced by one
    // U+FFFD and the 'A' survives.
    invalid_length = i + 1;
    value = (value << 6) | (b & 0x3F);
  }
  decoded = value;
  return length;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty()) {
    std::size_t invalid = 0;
    char32_t c = 0;
    std::size_t length = valid_sequence_length(text, invalid, c);
    if (length == 0 || !is_white_space(c))
      break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Steps back over at most three continuation bytes to the start of the last sequence. Trimming
    // stops unless that sequence is valid, runs exactly to the end and is white space.
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t invalid = 0;
    char32_t c = 0;
    std::size_t length = valid_sequence_length(text.substr(start), invalid, c);
    if (length != text.size() - start || !is_white_space(c))
      break;
    text.remove_suffix(length);
  }
  return text;
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t checked = 0;
  while (checked < bytes.size()) {
    // Checks eight bytes at once while none has its high bit set, so ASCII runs skip decoding;
    // memcpy avoids unaligned reads.
    while (bytes.size() - checked >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + checked, sizeof word);
      if (word & 0x8080808080808080ULL)
        break;
      checked += 8;
    }
    if (checked == bytes.size())
      break;
    std::size_t invalid = 0;
    char32_t c = 0;
    std::size_t length = valid_sequence_length(bytes.substr(checked), invalid, c);
    // An invalid or cut-off sequence ends the prefix at its first byte.
    if (length == 0)
      break;
    checked += length;
  }
  return checked;
}

bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_prefix(bytes) == bytes.size();
}

std::string to_valid_utf8(std::string_view bytes) {
  // Valid input is copied as is; only invalid input pays for the decode loop.
  if (is_valid_utf8(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t invalid = 0;
    char32_t c = 0;
    std::size_t length = valid_sequence_length(bytes, invalid, c);
    if (length == 0) {
      out.append(kReplacement);
      bytes.remove_prefix(invalid);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return out;
}

std::string quote_identifier(std::string_view name, char quote) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back(quote);
  for (char c : name) {
    quoted.push_back(c);
    // Quote characters inside the name are doubled: a"b with '"' becomes "a""b".
    if (c == quote)
      quoted.push_back(quote);
  }
  quoted.push_back(quote);
  return quoted;
}

namespace {

template <class Float>
std::string shortest_fixed(Float value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  // Shortest round-trip digits come from the scientific form; the fixed form's own shortest is
  // the shortest text, which for 1e23 is the 23 exact digits of the binary value.
  char buffer[64];
  // With no precision given, to_chars produces the shortest digits that read back to the same
  // value.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = scientific.find('e');
  std::string_view exponent_text = scientific.substr(e + 1);
  // to_chars writes a sign on the exponent, and from_chars rejects a leading '+'.
  if (exponent_text.front() == '+')
    exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  std::string text;
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c == '-')
      text += c;
    else if (c != '.')
      digits += c;
  }
  // The decimal point goes after `point` digits of `digits`.
  const int point = exponent + 1;
  const auto count = static_cast<int>(digits.size());
  // 1.5e-3 has digits "15" and point -2, giving "0.0015"; 1e23 has point 24 and gives "1" followed
  // by 23 zeros; 1.25e1 gives "12.5".
  if (point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += digits;
  } else if (point >= count) {
    text += digits;
    text.append(static_cast<std::size_t>(point - count), '0');
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point));
    text += '.';
    text += digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

}  // namespace

std::string format_shortest(double value) {
  return shortest_fixed(value);
}

std::string format_shortest(float value) {
  return shortest_fixed(value);
}

std::string format_fixed(double value, int decimals) {
  if (std::isnan(value))
    return "NaN";
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc())
    return "NaN";  // unreachable: the buffer holds any double in fixed notation
  return std::string(buffer, end);
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    // Takes one lead byte and then its continuation bytes, so "héllo" with count 2 gives "hé",
    // which is three bytes.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      ++i;
  }
  return text.substr(0, i);
}

std::size_t count_code_points(std::string_view text, std::size_t limit) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n > limit)
      break;
  return n;
}

}  // namespace dbc::model
