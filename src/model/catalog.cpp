/*
 * Classifies declared column types and moves exact row counts between a catalog and a separate
 * list of tables to count. tables_to_count records each table's schema and relation positions, so
 * apply_row_counts can write the counts back after a separate counting pass; a position that falls
 * outside the catalog is skipped.
 */
#include "model/catalog.h"

#include <initializer_list>
#include <string>

namespace dbc::model {

TypeClass classify(std::string_view declared_type) {
  // Only ASCII letters are upper-cased, and the locale plays no part.
  std::string upper(declared_type);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  auto contains_any = [&](std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
      if (upper.find(needle) != std::string::npos)
        return true;
    }
    return false;
  };
  // Order matters: "FLOATING POINT" contains INT, so it is an Integer before FLOA is ever checked.
  if (contains_any({"INT"}))
    return TypeClass::Integer;
  if (contains_any({"BOOL"}))
    return TypeClass::Boolean;
  if (contains_any({"CHAR", "CLOB", "TEXT"}))
    return TypeClass::Text;
  if (contains_any({"BLOB"}))
    return TypeClass::Binary;
  // An empty declared type is Binary; a non-empty type that matches nothing falls through to
  // Other.
  if (upper.empty())
    return TypeClass::Binary;
  if (contains_any({"REAL", "FLOA", "DOUB"}))
    return TypeClass::Real;
  if (contains_any({"DATE", "TIME"}))
    return TypeClass::DateTime;
  if (contains_any({"NUMERIC", "DECIMAL", "MONEY"}))
    return TypeClass::Numeric;
  return TypeClass::Other;
}

std::vector<TableCount> tables_to_count(const CatalogSnapshot& catalog) {
  std::vector<TableCount> tables;
  for (std::size_t s = 0; s < catalog.schemas.size(); ++s) {
    const SchemaInfo& schema = catalog.schemas[s];
    for (std::size_t r = 0; r < schema.relations.size(); ++r) {
      // Views are skipped, and each entry starts with no count.
      if (!schema.relations[r].is_view)
        tables.push_back({s, r, schema.name, schema.relations[r].name, std::nullopt});
    }
  }
  return tables;
}

void apply_row_counts(CatalogSnapshot& catalog, const std::vector<TableCount>& counts) {
  for (const TableCount& count : counts) {
    // Both positions are checked, so counts from a stale or different catalog cannot index out of
    // range.
    if (count.schema < catalog.schemas.size() &&
        count.relation < catalog.schemas[count.schema].relations.size()) {
      catalog.schemas[count.schema].relations[count.relation].row_count = count.row_count;
    }
  }
}

}  // namespace dbc::model
