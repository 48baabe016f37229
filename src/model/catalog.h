#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbc::model {

// Class of a declared column type, used to colour type names.
enum class TypeClass : std::uint8_t {
  Integer = 0,
  Real = 1,
  Text = 2,
  Binary = 3,
  Boolean = 4,
  DateTime = 5,
  Numeric = 6,
  Other = 7,
};

// Classifies by substrings of the upper-cased type, first match wins: INT, BOOL,
// CHAR/CLOB/TEXT, BLOB, empty, REAL/FLOA/DOUB, DATE/TIME, NUMERIC/DECIMAL/MONEY.
TypeClass classify(std::string_view declared_type);

struct ColumnInfo {
  std::string name;
  std::string data_type;
  std::optional<std::string> default_value;
  bool not_null = false;
  bool primary_key = false;
  TypeClass type_class = TypeClass::Other;

  bool operator==(const ColumnInfo&) const = default;
};

// One column of a foreign key; a composite key is one entry per column.
struct ForeignKeyInfo {
  std::string column;
  std::string ref_table;
  std::string ref_column;

  bool operator==(const ForeignKeyInfo&) const = default;
};

struct IndexInfo {
  std::string name;
  std::vector<std::string> columns;  // key order
  bool unique = false;

  bool operator==(const IndexInfo&) const = default;
};

// The primary key is the ordered subsequence of `columns` with `primary_key` set.
struct TableStructure {
  std::vector<ColumnInfo> columns;
  std::vector<ForeignKeyInfo> foreign_keys;
  std::vector<IndexInfo> indexes;

  bool operator==(const TableStructure&) const = default;
};

struct RelationInfo {
  std::string name;
  bool is_view = false;
  std::optional<std::int64_t> row_count;  // absent for views and when counting failed
  TableStructure structure;

  bool operator==(const RelationInfo&) const = default;
};

struct SchemaInfo {
  std::string name;
  std::vector<RelationInfo> relations;

  bool operator==(const SchemaInfo&) const = default;
};

// What a live connection knows about its database, in the order the engine reports it.
struct CatalogSnapshot {
  std::vector<SchemaInfo> schemas;

  bool empty() const { return schemas.empty(); }
  bool operator==(const CatalogSnapshot&) const = default;
};

// The exact row count of one table of a catalog, named and placed by its position there. Counts
// are loaded after the structure, so they travel apart from the catalog they belong to.
struct TableCount {
  std::size_t schema = 0;    // index into CatalogSnapshot::schemas
  std::size_t relation = 0;  // index into that schema's relations
  std::string schema_name;
  std::string name;
  std::optional<std::int64_t> row_count;  // absent until counted, and when counting failed

  bool operator==(const TableCount&) const = default;
};

// Every table of `catalog` (views are never counted), in catalog order, not yet counted.
std::vector<TableCount> tables_to_count(const CatalogSnapshot& catalog);

// Stores each count in the relation it names; positions outside `catalog` are ignored.
void apply_row_counts(CatalogSnapshot& catalog, const std::vector<TableCount>& counts);

}  // namespace dbc::model
