/*
 * Remembers what a connection has learned about type OIDs: missing() picks out those neither built
 * in nor cached, look_up() asks the server about them in one query, and get() answers from the
 * built-ins, then the cache, then a name made of the number.
 */
#include "engines/postgres/type_cache.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "engines/postgres/pg_query.h"

namespace dbc::engines::postgres {
namespace {

// The third column is true only for array-category types that have an element type; the LEFT JOIN
// keeps types whose typelem is 0 and gives them an empty element name.
constexpr const char* kTypeQuery =
    "SELECT t.oid, t.typname, t.typcategory = 'A' AND t.typelem <> 0, t.typelem, coalesce(e.typname, '') "
    "FROM pg_catalog.pg_type t LEFT JOIN pg_catalog.pg_type e ON e.oid = t.typelem "
    "WHERE t.oid = ANY($1::pg_catalog.oid[])";

Oid parse_oid(std::string_view text) {
  Oid value = 0;
  // Text that is not a number leaves the value at 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::vector<Oid> TypeCache::missing(const std::vector<Oid>& oids) const {
  std::vector<Oid> result;
  for (Oid o : oids) {
    if (looked_up_.contains(o) || builtin_type(o).has_value())
      continue;
    // Keeps the order of first appearance: {600, 601, 600} gives {600, 601} when neither is built
    // in or cached.
    if (std::find(result.begin(), result.end(), o) == result.end())
      result.push_back(o);
  }
  return result;
}

Status TypeCache::look_up(PGconn* conn, const std::vector<Oid>& oids) {
  // For {600, 601} the single parameter is the array literal {600,601}.
  std::string array = "{";
  for (std::size_t i = 0; i < oids.size(); ++i) {
    if (i > 0)
      array += ',';
    array += std::to_string(oids[i]);
  }
  array += '}';
  Result<PgResult> rows = query_text(conn, kTypeQuery, {array});
  if (!rows.ok())
    return std::move(rows).take_error();
  // Placeholders go in first, so an OID the server returns no row for stays cached under its
  // number; the rows below overwrite the rest.
  for (Oid o : oids)
    looked_up_[o] = TypeInfo{o, std::to_string(o), false, 0, {}};
  const PGresult* r = rows->get();
  for (int i = 0; i < PQntuples(r); ++i) {
    TypeInfo info{parse_oid(cell(r, i, 0)), std::string(cell(r, i, 1)), cell(r, i, 2) == "t",
                  parse_oid(cell(r, i, 3)), std::string(cell(r, i, 4))};
    if (!info.is_array) {
      info.element_oid = 0;
      info.element_name.clear();
    }
    looked_up_[info.oid] = std::move(info);
  }
  return {};
}

TypeInfo TypeCache::get(Oid type_oid) const {
  if (std::optional<TypeInfo> builtin = builtin_type(type_oid))
    return *std::move(builtin);
  auto found = looked_up_.find(type_oid);
  if (found != looked_up_.end())
    return found->second;
  return TypeInfo{type_oid, std::to_string(type_oid), false, 0, {}};
}

}  // namespace dbc::engines::postgres
