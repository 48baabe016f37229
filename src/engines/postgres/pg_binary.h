#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dbc::engines::postgres {

// Reads a big-endian integer of sizeof(T) bytes at `offset`; the caller has checked the length.
template <class T>
T read_be(std::string_view bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return static_cast<T>(value);
}

}  // namespace dbc::engines::postgres
