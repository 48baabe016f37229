#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbc::actions {

// Builds a fingerprint text piece by piece while comparing it with the previous one. As long as
// every piece matches, nothing is copied; the text is materialised only from the first
// difference on. This keeps an unchanged refresh to a walk over the inputs.
class FingerprintBuilder {
 public:
  // `previous` must outlive the builder; null when there is no previous fingerprint.
  explicit FingerprintBuilder(const std::string* previous)
      : previous_(previous), matching_(previous != nullptr) {}

  FingerprintBuilder& operator<<(std::string_view piece);
  // Without this a string literal would pick the bool overload.
  FingerprintBuilder& operator<<(const char* piece) { return *this << std::string_view(piece); }
  FingerprintBuilder& operator<<(std::uint64_t number);
  FingerprintBuilder& operator<<(bool flag) { return *this << std::string_view(flag ? "true" : "false"); }

  // Whether the finished text equals the previous fingerprint.
  bool unchanged() const { return matching_ && position_ == previous_->size(); }
  // The finished text (the previous one when unchanged).
  std::string take() &&;

 private:
  void diverge();

  const std::string* previous_;
  bool matching_;
  std::size_t position_ = 0;  // matched length of *previous_ while matching_
  std::string built_;         // the text so far once it diverged
};

// Lower-case hexadecimal form of the UTF-8 bytes of `part` ("a/b" → "612f62").
std::string hex_part(std::string_view part);

}  // namespace dbc::actions
