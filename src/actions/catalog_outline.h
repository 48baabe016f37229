#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalog.h"

namespace dbc::actions {

// What the search entries of a catalog are made of (schema names, relation names and kinds,
// column names and data types, in order), packed into two arrays. The publisher keeps it in
// place of a copy of the catalog: for tens of thousands of columns it is a fraction of the
// size and is built without an allocation per name. A plain value; not thread-safe by itself.
class CatalogOutline {
 public:
  CatalogOutline() = default;
  explicit CatalogOutline(const model::CatalogSnapshot& catalog);

  // Built piece by piece in catalog order, while the catalog is walked for another reason: a
  // schema, then for each of its relations the relation and its columns. `reserve` takes the
  // totals of names' bytes and of schemas, relations and columns, when known.
  void reserve(std::size_t name_bytes, std::size_t pieces);
  void add_schema(std::string_view name, std::size_t relations);
  void add_relation(std::string_view name, bool is_view, std::size_t columns);
  void add_column(std::string_view name, std::string_view data_type);

  // Whether `catalog` has exactly this outline.
  bool same_as(const model::CatalogSnapshot& catalog) const;

  // Looks up `path` (a schema, a schema and relation, or a schema, relation and column, by
  // name): none when nothing matches; else, for a relation, whether the first match is a view,
  // and false otherwise.
  std::optional<bool> find(const std::vector<std::string>& path) const;

 private:
  std::string names_;  // every name and data type back to back, in catalog order
  // Per schema: its name's end in names_ and its relation count; per relation: its name's end,
  // its column count times two plus 1 for a view; per column: its name's end and its data
  // type's end. In catalog order.
  std::vector<std::uint32_t> items_;
};

}  // namespace dbc::actions
