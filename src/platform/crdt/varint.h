#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace dbc::platform::crdt {

// Byte coding shared by the change and snapshot formats: unsigned LEB128 integers (signed ones
// zigzag-mapped first), length-prefixed strings and fixed-size arrays.
inline void put_uleb(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

inline void put_zigzag(std::string& out, std::int64_t value) {
  auto u = static_cast<std::uint64_t>(value);
  put_uleb(out, (u << 1) ^ (value < 0 ? ~std::uint64_t{0} : 0));
}

inline void put_string(std::string& out, std::string_view text) {
  put_uleb(out, text.size());
  out.append(text);
}

// The value tags both formats give strings, integers and booleans; each format numbers its object
// values after these.
enum ScalarTag : std::uint8_t { kString = 0, kInt = 1, kUint = 2, kFalse = 3, kTrue = 4 };

// Writes the tag and bytes of `value` when it holds a string, a signed or unsigned integer or a
// boolean; false for any other alternative, which the caller writes in its format's own way.
template <typename Variant>
bool put_scalar(std::string& out, const Variant& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    out.push_back(static_cast<char>(kString));
    put_string(out, *s);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    out.push_back(static_cast<char>(kInt));
    put_zigzag(out, *i);
  } else if (const auto* u = std::get_if<std::uint64_t>(&value)) {
    out.push_back(static_cast<char>(kUint));
    put_uleb(out, *u);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    out.push_back(static_cast<char>(*b ? kTrue : kFalse));
  } else {
    return false;
  }
  return true;
}

template <std::size_t N>
void put_fixed(std::string& out, const std::array<std::uint8_t, N>& bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

// Bounds-checked reading that accepts only the shortest encoding of an integer (so one value has
// one spelling, and hashes of encoded bytes agree); the first failure sticks and every later read
// yields zeros.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}

  bool failed() const { return failed_; }
  // Whether reading failed on an integer written longer than needed.
  bool overlong() const { return overlong_; }
  bool at_end() const { return pos_ == data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }

  std::uint8_t byte() {
    if (failed_ || pos_ >= data_.size())
      return fail();
    return static_cast<std::uint8_t>(data_[pos_++]);
  }

  std::uint64_t uleb() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b = byte();
      if (failed_ || (shift == 63 && b > 1))
        return fail();
      value |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) {
        // A zero final byte after the first one only pads: not canonical.
        if (b == 0 && shift > 0) {
          overlong_ = true;
          return fail();
        }
        return value;
      }
    }
    return fail();
  }

  std::string_view take(std::uint64_t size) {
    if (failed_ || size > remaining()) {
      fail();
      return {};
    }
    std::string_view out = data_.substr(pos_, size);
    pos_ += size;
    return out;
  }

  std::int64_t zigzag() {
    std::uint64_t z = uleb();
    return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
  }

  std::string_view string() { return take(uleb()); }

  template <std::size_t N>
  std::array<std::uint8_t, N> fixed() {
    std::array<std::uint8_t, N> out{};
    std::string_view raw = take(N);
    if (!failed_)
      std::copy(raw.begin(), raw.end(), out.begin());
    return out;
  }

  // A count of items that take at least `min_item_size` bytes each: fails when the rest of the
  // input cannot hold that many, so no length is trusted before it is checked.
  std::uint64_t count(std::size_t min_item_size) {
    std::uint64_t n = uleb();
    if (!failed_ && n > remaining() / std::max<std::size_t>(min_item_size, 1))
      fail();
    return failed_ ? 0 : n;
  }

  std::uint8_t fail() {
    failed_ = true;
    return 0;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  bool overlong_ = false;
};

}  // namespace dbc::platform::crdt
