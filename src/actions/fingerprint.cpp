/*
 * The builder's out-of-line paths, where a fingerprint stops matching the previous one and starts
 * being copied, plus the hex encoding and decoding of text parts.
 */
#include "actions/fingerprint.h"

#include <cstdint>

namespace dbc::actions {

void FingerprintBuilder::diverge() {
  matching_ = false;
  // Copies the prefix matched so far, so the piece appended next continues the same text: with
  // previous "ab|cd" matched up to position 3, built_ becomes "ab|".
  built_.assign(*previous_, 0, position_);
}

FingerprintBuilder& FingerprintBuilder::append_slow(std::string_view piece) {
  if (matching_)
    diverge();
  built_.append(piece);
  return *this;
}

FingerprintBuilder& FingerprintBuilder::operator<<(std::uint64_t number) {
  char digits[20];
  std::size_t length = 0;
  do {
    // Digits are filled from the end of the buffer; 20 places hold the largest u64. For 305 the
    // loop writes '5', '0', '3' right to left, giving length 3 and the view "305".
    digits[sizeof digits - 1 - length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  return *this << std::string_view(digits + sizeof digits - length, length);
}

std::string FingerprintBuilder::take() && {
  if (matching_) {
    // The whole previous text matched, so it is returned as is; a match that stopped short
    // materialises only the matched prefix as the result.
    if (position_ == previous_->size())
      return *previous_;
    diverge();
  }
  return std::move(built_);
}

std::string hex_part(std::string_view part) {
  std::string out;
  append_hex(out, part);
  return out;
}

void append_hex(std::string& out, std::string_view part) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t at = out.size();
  out.resize(at + part.size() * 2);
  for (char c : part) {
    auto byte = static_cast<unsigned char>(c);
    out[at++] = kDigits[byte >> 4];
    out[at++] = kDigits[byte & 0x0F];
  }
}

std::optional<std::string> from_hex_part(std::string_view hex) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0)
    return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Only lower-case digits are accepted, so "2F" fails where "2f" decodes.
    int high = digit(hex[2 * i]);
    int low = digit(hex[2 * i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    // For "2f": 2 * 16 + 15 = 47.
    out[i] = static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace dbc::actions
