#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace dbc::actions {

// Byte equality for the short texts of fingerprints and catalog outlines: most are a few bytes
// long, where a library call per compare would cost more than the compare.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  if (a.size() > 16)
    return std::memcmp(a.data(), b.data(), a.size()) == 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i])
      return false;
  }
  return true;
}

// Builds a fingerprint text piece by piece while comparing it with the previous one. As long as
// every piece matches, nothing is copied; the text is materialised only from the first
// difference on. This keeps an unchanged refresh to a walk over the inputs.
class FingerprintBuilder {
 public:
  // `previous` must outlive the builder; null when there is no previous fingerprint.
  explicit FingerprintBuilder(const std::string* previous)
      : previous_(previous),
        data_(previous ? previous->data() : nullptr),
        size_(previous ? previous->size() : 0),
        matching_(previous != nullptr) {}

  // The matching cases are inline: they are what an unchanged refresh consists of.
  FingerprintBuilder& operator<<(std::string_view piece) {
    if (matching_ && size_ - position_ >= piece.size() &&
        same_text(std::string_view(data_ + position_, piece.size()), piece)) {
      position_ += piece.size();
      return *this;
    }
    return append_slow(piece);
  }
  FingerprintBuilder& operator<<(char c) {
    if (matching_ && position_ < size_ && data_[position_] == c) {
      ++position_;
      return *this;
    }
    return append_slow(std::string_view(&c, 1));
  }
  // Without these a string literal would pick the bool overload.
  template <std::size_t N>
  FingerprintBuilder& operator<<(const char (&literal)[N]) {
    return *this << std::string_view(literal, N - 1);
  }
  FingerprintBuilder& operator<<(const std::string& piece) { return *this << std::string_view(piece); }
  FingerprintBuilder& operator<<(std::uint64_t number);
  FingerprintBuilder& operator<<(bool flag) { return *this << std::string_view(flag ? "true" : "false"); }

  // Whether the finished text equals the previous fingerprint.
  bool unchanged() const { return matching_ && position_ == size_; }
  // The finished text (the previous one when unchanged).
  std::string take() &&;

 private:
  FingerprintBuilder& append_slow(std::string_view piece);
  void diverge();

  const std::string* previous_;
  const char* data_;
  std::size_t size_;
  bool matching_;
  std::size_t position_ = 0;  // matched length of *previous_ while matching_
  std::string built_;         // the text so far once it diverged
};

// Lower-case hexadecimal form of the UTF-8 bytes of `part` ("a/b" → "612f62").
std::string hex_part(std::string_view part);
// Appends hex_part(part) to `out`.
void append_hex(std::string& out, std::string_view part);
// The bytes whose hex_part is `hex`; none when `hex` is not such a form (odd length, a digit
// outside 0-9a-f).
std::optional<std::string> from_hex_part(std::string_view hex);

}  // namespace dbc::actions
