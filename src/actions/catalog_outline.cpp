/*
 * Packs a catalog's schema, relation and column names into one string, plus a flat uint32 array of
 * name end offsets and per-item counts in catalog order. Each name starts where the previous one
 * ended, so no start offsets are stored. It is built from a whole snapshot or piece by piece
 * through the add calls, which must come in catalog order. `same_as` walks the array and a catalog
 * in lockstep, and `find` scans linearly, stepping over the columns of relations that do not
 * match.
 */
#include "actions/catalog_outline.h"

#include "actions/fingerprint.h"

namespace dbc::actions {

// A first pass totals bytes and pieces, so the second pass fills both arrays without growing them.
CatalogOutline::CatalogOutline(const model::CatalogSnapshot& catalog) {
  std::size_t bytes = 0;
  std::size_t pieces = 0;
  for (const model::SchemaInfo& schema : catalog.schemas) {
    bytes += schema.name.size();
    pieces += 1 + schema.relations.size();
    for (const model::RelationInfo& relation : schema.relations) {
      bytes += relation.name.size();
      pieces += relation.structure.columns.size();
      for (const model::ColumnInfo& column : relation.structure.columns)
        bytes += column.name.size() + column.data_type.size();
    }
  }
  reserve(bytes, pieces);
  for (const model::SchemaInfo& schema : catalog.schemas) {
    add_schema(schema.name, schema.relations.size());
    for (const model::RelationInfo& relation : schema.relations) {
      add_relation(relation.name, relation.is_view, relation.structure.columns.size());
      for (const model::ColumnInfo& column : relation.structure.columns)
        add_column(column.name, column.data_type);
    }
  }
}

void CatalogOutline::reserve(std::size_t name_bytes, std::size_t pieces) {
  names_.reserve(name_bytes);
  items_.reserve(2 * pieces);
}

void CatalogOutline::add_schema(std::string_view name, std::size_t relations) {
  names_ += name;
  // The end offset is taken after appending, so it points just past the name.
  items_.push_back(static_cast<std::uint32_t>(names_.size()));
  items_.push_back(static_cast<std::uint32_t>(relations));
}

void CatalogOutline::add_relation(std::string_view name, bool is_view, std::size_t columns) {
  names_ += name;
  items_.push_back(static_cast<std::uint32_t>(names_.size()));
  // The column count is doubled and the low bit marks a view; for example a view with 3 columns
  // stores 7.
  items_.push_back(static_cast<std::uint32_t>(2 * columns + (is_view ? 1 : 0)));
}

void CatalogOutline::add_column(std::string_view name, std::string_view data_type) {
  names_ += name;
  items_.push_back(static_cast<std::uint32_t>(names_.size()));
  names_ += data_type;
  items_.push_back(static_cast<std::uint32_t>(names_.size()));
}

// Schemas are matched in order. The size check before each schema makes a catalog with more
// schemas fail, and the final check makes one with fewer fail.
bool CatalogOutline::same_as(const model::CatalogSnapshot& catalog) const {
  std::size_t at = 0;       // position in items_
  std::uint32_t start = 0;  // where the next name begins in names_
  // Compares the next packed name with `name` and moves past it.
  auto same_name = [&](std::string_view name) {
    std::uint32_t end = items_[at++];
    bool same = same_text(std::string_view(names_).substr(start, end - start), name);
    start = end;
    return same;
  };
  for (const model::SchemaInfo& schema : catalog.schemas) {
    if (at == items_.size() || !same_name(schema.name) || items_[at++] != schema.relations.size())
      return false;
    for (const model::RelationInfo& relation : schema.relations) {
      const auto& columns = relation.structure.columns;
      if (!same_name(relation.name) || items_[at++] != 2 * columns.size() + relation.is_view)
        return false;
      for (const model::ColumnInfo& column : columns) {
        if (!same_name(column.name) || !same_name(column.data_type))
          return false;
      }
    }
  }
  return at == items_.size();
}

// Every schema is scanned in order and the first match wins; a matching schema path returns false.
std::optional<bool> CatalogOutline::find(const std::vector<std::string>& path) const {
  if (path.empty() || path.size() > 3)
    return std::nullopt;
  std::size_t at = 0;
  std::uint32_t start = 0;
  auto next_name = [&] {
    std::uint32_t end = items_[at++];
    std::string_view name = std::string_view(names_).substr(start, end - start);
    start = end;
    return name;
  };
  while (at < items_.size()) {
    bool schema_matches = next_name() == path[0];
    std::uint32_t relations = items_[at++];
    if (schema_matches && path.size() == 1)
      return false;
    for (std::uint32_t r = 0; r < relations; ++r) {
      // The modulo keeps the index in range for a one-name path; such a path never matches a
      // relation, since it returns at the schema.
      bool relation_matches = next_name() == path[1 % path.size()] && schema_matches;
      std::uint32_t shape = items_[at++];
      std::uint32_t columns = shape / 2;
      if (relation_matches && path.size() == 2)
        return (shape & 1) != 0;
      if (relation_matches && path.size() == 3) {
        for (std::uint32_t c = 0; c < columns; ++c) {
          bool column_matches = next_name() == path[2];
          next_name();  // its data type
          if (column_matches)
            return false;
        }
      } else if (columns > 0) {
        // Skips a relation's name and type pairs in one step. The next name's start becomes the
        // end of the last data type; for example 3 columns skip 6 items.
        at += 2 * columns;
        start = items_[at - 1];
      }
    }
  }
  return std::nullopt;
}

}  // namespace dbc::actions
