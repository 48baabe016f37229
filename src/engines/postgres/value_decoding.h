#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "engines/postgres/pg_types.h"
#include "model/cell_value.h"
#include "model/result.h"

namespace dbc::engines::postgres {

// One value of a result row in the binary format; nullopt for SQL NULL.
using RawValue = std::optional<std::string_view>;

// Converts one value of a column of type `type`. Texts go through text_cell; a value of a type
// without a decoder (and a NULL of one) becomes "<name: binary value>".
Result<model::CellValue> convert_value(const TypeInfo& type, const RawValue& value);

// Converts the first `column_count` values of a row whose columns the server described as
// `described`. The first failing column ends the conversion with
// "error deserializing column N: <reason>".
Result<model::Row> convert_row(std::span<const TypeInfo> described, std::span<const RawValue> values,
                               std::size_t column_count);

}  // namespace dbc::engines::postgres
