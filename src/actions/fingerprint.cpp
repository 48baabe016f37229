#include "actions/fingerprint.h"

#include <cstdint>

namespace dbc::actions {

void FingerprintBuilder::diverge() {
  matching_ = false;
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
    digits[sizeof digits - 1 - length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  return *this << std::string_view(digits + sizeof digits - length, length);
}

std::string FingerprintBuilder::take() && {
  if (matching_) {
    if (position_ == previous_->size())
      return *previous_;
    diverge();
  }
  return std::move(built_);
}

std::string hex_part(std::string_view part) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(part.size() * 2);
  for (char c : part) {
    auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

}  // namespace dbc::actions
