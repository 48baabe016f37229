/*
 * Describes the built-in types the decoders support from one table of element oids, names and
 * array oids. builtin_type answers for an element or for its array. decodes_values and
 * decodes_array_elements look up element oids only.
 */
#include "engines/postgres/pg_types.h"

#include <array>

namespace dbc::engines::postgres {
namespace {

// Every type the decoders handle by value. All of them but bytea are also decoded inside arrays.
struct BuiltinType {
  Oid oid;
  std::string_view name;
  Oid array_oid;
  bool in_arrays = true;
};

constexpr std::array<BuiltinType, 19> kBuiltins{{
    {oid::kBool, "bool", 1000},           {oid::kBytea, "bytea", 1001, false},
    {oid::kName, "name", 1003},           {oid::kInt8, "int8", 1016},
    {oid::kInt2, "int2", 1005},           {oid::kInt4, "int4", 1007},
    {oid::kText, "text", 1009},           {oid::kJson, "json", 199},
    {oid::kFloat4, "float4", 1021},       {oid::kFloat8, "float8", 1022},
    {oid::kBpchar, "bpchar", 1014},       {oid::kVarchar, "varchar", 1015},
    {oid::kDate, "date", 1182},           {oid::kTime, "time", 1183},
    {oid::kTimestamp, "timestamp", 1115}, {oid::kTimestamptz, "timestamptz", 1185},
    {oid::kNumeric, "numeric", 1231},     {oid::kUuid, "uuid", 2951},
    {oid::kJsonb, "jsonb", 3807},
}};

const BuiltinType* find_builtin(Oid type_oid) {
  for (const BuiltinType& t : kBuiltins) {
    if (t.oid == type_oid)
      return &t;
  }
  return nullptr;
}

}  // namespace

std::optional<TypeInfo> builtin_type(Oid type_oid) {
  for (const BuiltinType& t : kBuiltins) {
    // Both oid columns are compared in the same pass, the element's first within each entry.
    if (t.oid == type_oid)
      return TypeInfo{t.oid, std::string(t.name), false, 0, {}};
    // The array is named with a leading underscore, as "_int4", and carries its element's oid and
    // name.
    if (t.array_oid == type_oid) {
      // Built by append: g++ 12 at -O3 warns falsely (-Wrestrict) about "_" + std::string.
      return TypeInfo{t.array_oid, std::string("_").append(t.name), true, t.oid, std::string(t.name)};
    }
  }
  return std::nullopt;
}

bool decodes_values(Oid type_oid) {
  // Matches element oids only, so an array oid gives false.
  return find_builtin(type_oid) != nullptr;
}

bool decodes_array_elements(Oid element_oid) {
  const BuiltinType* type = find_builtin(element_oid);
  // False for bytea, whose entry is marked as not decoded inside arrays.
  return type != nullptr && type->in_arrays;
}

std::string display_type_name(std::string_view name) {
  // Example: "_int4" becomes "int4[]"; a name without the underscore is returned unchanged.
  if (name.starts_with('_'))
    return std::string(name.substr(1)) + "[]";
  return std::string(name);
}

}  // namespace dbc::engines::postgres
