#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbc::engines::postgres {

using Oid = std::uint32_t;

// Built-in type OIDs are fixed by the server's bootstrap catalog, so they identify a type on
// every server.
namespace oid {
inline constexpr Oid kBool = 16;
inline constexpr Oid kBytea = 17;
inline constexpr Oid kName = 19;
inline constexpr Oid kInt8 = 20;
inline constexpr Oid kInt2 = 21;
inline constexpr Oid kInt4 = 23;
inline constexpr Oid kText = 25;
inline constexpr Oid kJson = 114;
inline constexpr Oid kFloat4 = 700;
inline constexpr Oid kFloat8 = 701;
inline constexpr Oid kBpchar = 1042;
inline constexpr Oid kVarchar = 1043;
inline constexpr Oid kDate = 1082;
inline constexpr Oid kTime = 1083;
inline constexpr Oid kTimestamp = 1114;
inline constexpr Oid kTimestamptz = 1184;
inline constexpr Oid kNumeric = 1700;
inline constexpr Oid kUuid = 2950;
inline constexpr Oid kJsonb = 3802;
}  // namespace oid

// What the decoders need to know about a result column's type: its name, whether it is an array
// and, for an array, its element type.
struct TypeInfo {
  Oid oid = 0;
  std::string name;
  bool is_array = false;
  Oid element_oid = 0;
  std::string element_name;

  bool operator==(const TypeInfo&) const = default;
};

// The built-in types the decoders handle by value, and their one-dimensional array types;
// nullopt for every other OID (those are looked up on the server once per connection).
std::optional<TypeInfo> builtin_type(Oid type_oid);

// Whether values of `type_oid` are decoded (otherwise they show as a placeholder text).
bool decodes_values(Oid type_oid);
// Whether arrays of `element_oid` are rendered element by element.
bool decodes_array_elements(Oid element_oid);

// "_int4" becomes "int4[]"; every other name is returned unchanged.
std::string display_type_name(std::string_view name);

}  // namespace dbc::engines::postgres
