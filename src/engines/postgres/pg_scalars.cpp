/*
 * Binary decoders for fixed-format scalars. Each one checks the byte length for its type first,
 * then reads the big-endian value through read_be or formats the bytes.
 */
#include "engines/postgres/pg_scalars.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "engines/postgres/pg_binary.h"
#include "model/text.h"

namespace dbc::engines::postgres {
namespace {

std::string_view integer_name(std::size_t width) {
  return width == 2 ? "int2" : width == 4 ? "int4" : "int8";
}

}  // namespace

Result<bool> decode_bool(std::string_view raw) {
  if (raw.size() != 1)
    return Error{"invalid bool value length"};
  // Any non-zero byte is true.
  return raw[0] != 0;
}

Result<std::int64_t> decode_integer(std::string_view raw, Oid type_oid) {
  // Any oid other than int2 or int4 is read as an 8-byte int8.
  const std::size_t width = type_oid == oid::kInt2 ? 2 : type_oid == oid::kInt4 ? 4 : 8;
  if (raw.size() != width)
    return Error{"invalid " + std::string(integer_name(width)) + " value length"};
  if (width == 2)
    return read_be<std::int16_t>(raw, 0);
  if (width == 4)
    return read_be<std::int32_t>(raw, 0);
  return read_be<std::int64_t>(raw, 0);
}

Result<double> decode_float(std::string_view raw, Oid type_oid) {
  if (type_oid == oid::kFloat4) {
    if (raw.size() != 4)
      return Error{"invalid float4 value length"};
    // Reinterprets the 32 bits as a float, then widens it.
    return static_cast<double>(std::bit_cast<float>(read_be<std::uint32_t>(raw, 0)));
  }
  // Any oid other than float4 is read as float8.
  if (raw.size() != 8)
    return Error{"invalid float8 value length"};
  return std::bit_cast<double>(read_be<std::uint64_t>(raw, 0));
}

Result<std::string_view> decode_utf8(std::string_view raw) {
  const std::size_t valid = model::valid_utf8_prefix(raw);
  if (valid != raw.size())
    return Error{"invalid UTF-8 sequence at byte " + std::to_string(valid)};
  // Returns a view of raw itself, valid only while raw's bytes are. The error offset is the length
  // of the valid prefix.
  return raw;
}

Result<std::string> decode_uuid(std::string_view raw) {
  if (raw.size() != 16)
    return Error{"invalid uuid value length"};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits: 36
    // characters in all, as reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text += '-';
    const auto b = static_cast<unsigned char>(raw[i]);
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

}  // namespace dbc::engines::postgres
