/*
 * Builds big-endian byte strings in the server's binary formats, so decoder tests can feed exact
 * inputs without a server. be writes the low width bytes of a value, most significant first. be16,
 * be32 and be64 wrap it, and numeric and array1 assemble whole values from those pieces.
 */
#pragma once

// Hand-built values in the server's binary formats, for decoder tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbc::engines::postgres::testing {

// Shifts by 8·i from the top byte down, so be(0x0102, 2) yields 0x01 then 0x02; bits above width
// are dropped.
inline std::string be(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = width - 1; i >= 0; --i)
    bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}
// Negative inputs work because the cast to uint64 keeps the two's-complement bits: be16(-2) gives
// the bytes 0xFF 0xFE.
inline std::string be16(std::int64_t v) {
  return be(static_cast<std::uint64_t>(v), 2);
}
inline std::string be32(std::int64_t v) {
  return be(static_cast<std::uint64_t>(v), 4);
}
inline std::string be64(std::int64_t v) {
  return be(static_cast<std::uint64_t>(v), 8);
}

// ndigits is written as given rather than taken from digits.size(), so tests can build values
// whose header and digit bytes disagree.
inline std::string numeric(int ndigits, int weight, int sign, int dscale, const std::vector<int>& digits) {
  std::string bytes = be16(ndigits) + be16(weight) + be16(sign) + be16(dscale);
  for (int d : digits)
    bytes += be16(d);
  return bytes;
}

// A one-dimensional array: header, then each element as length and bytes (nullopt is NULL).
inline std::string array1(std::uint32_t element_oid,
                          const std::vector<std::optional<std::string>>& elements) {
  // The header words in order are a dimension count of 1, a flags word of 0, the element type, the
  // element count and a lower bound of 1.
  std::string bytes =
      be32(1) + be32(0) + be32(element_oid) + be32(static_cast<std::int64_t>(elements.size())) + be32(1);
  for (const auto& e : elements) {
    if (!e) {
      // A NULL element is written as length -1, four 0xFF bytes, with no data after it.
      bytes += be32(-1);
    } else {
      bytes += be32(static_cast<std::int64_t>(e->size())) + *e;
    }
  }
  return bytes;
}

}  // namespace dbc::engines::postgres::testing
