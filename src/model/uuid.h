#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dbc::model {

// A 16-byte UUID. Connections and saved queries are named by random version-4 UUIDs, written in
// hyphenated lower-case text.
class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static Uuid new_v4();
  // Accepts the hyphenated form (either case); anything else yields nothing.
  static std::optional<Uuid> parse(std::string_view text);

  std::string to_string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const { return *this == Uuid(); }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace dbc::model

template <>
struct std::hash<dbc::model::Uuid> {
  std::size_t operator()(const dbc::model::Uuid& id) const noexcept {
    std::size_t h = 0;
    for (auto byte : id.bytes())
      h = h * 131 + byte;
    return h;
  }
};
