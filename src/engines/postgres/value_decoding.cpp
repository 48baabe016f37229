/*
 * Turns binary-format result values into cell values. convert_row walks a row's columns and hands
 * each to convert_value, which sends arrays to the array decoder, shows types without a decoder as
 * a placeholder and passes everything else to convert_present, whose switch picks a decoder per
 * OID. Decoder errors pass up unchanged until convert_row prefixes them with the column number.
 */
#include "engines/postgres/value_decoding.h"

#include <string>

#include "engines/postgres/pg_array.h"
#include "engines/postgres/pg_datetime.h"
#include "engines/postgres/pg_json.h"
#include "engines/postgres/pg_numeric.h"
#include "engines/postgres/pg_scalars.h"

namespace dbc::engines::postgres {
namespace {

using model::CellValue;

// Wraps a decoder's text in a text cell, or passes its error on.
Result<CellValue> text_result(Result<std::string> text) {
  if (!text.ok())
    return std::move(text).take_error();
  return model::text_cell(std::move(text).value());
}

Result<CellValue> convert_present(Oid type_oid, std::string_view raw) {
  switch (type_oid) {
    case oid::kBool: {
      Result<bool> value = decode_bool(raw);
      if (!value.ok())
        return std::move(value).take_error();
      return model::text_cell(*value ? "true" : "false");
    }
    case oid::kInt2:
    case oid::kInt4:
    case oid::kInt8: {
      Result<std::int64_t> value = decode_integer(raw, type_oid);
      if (!value.ok())
        return std::move(value).take_error();
      return CellValue::integer(*value);
    }
    case oid::kFloat4:
    case oid::kFloat8: {
      Result<double> value = decode_float(raw, type_oid);
      if (!value.ok())
        return std::move(value).take_error();
      return CellValue::real(*value);
    }
    case oid::kNumeric:
      return text_result(decode_pg_numeric(raw));
    case oid::kBytea:
      // Only the length is kept: a 16-byte value becomes a bytes cell of size 16, never its
      // content.
      return CellValue::bytes(raw.size());
    case oid::kUuid:
      return text_result(decode_uuid(raw));
    case oid::kJson:
    case oid::kJsonb:
      return text_result(decode_json(raw, type_oid == oid::kJsonb));
    case oid::kDate:
      return text_result(decode_date(raw));
    case oid::kTime:
      return text_result(decode_time(raw));
    case oid::kTimestamp:
      return text_result(decode_timestamp(raw));
    case oid::kTimestamptz:
      return text_result(decode_timestamptz(raw));
    // Any OID not listed above is read as UTF-8, so decodes_values() decides which OIDs can reach
    // this branch.
    default: {  // the text types
      Result<std::string_view> text = decode_utf8(raw);
      if (!text.ok())
        return std::move(text).take_error();
      return model::text_cell(std::string(*text));
    }
  }
}

}  // namespace

Result<CellValue> convert_value(const TypeInfo& type, const RawValue& value) {
  if (type.is_array) {
    if (!value)
      return CellValue::null();
    return text_result(decode_pg_array(type, *value));
  }
  // Checked before NULL, so a NULL of a type without a decoder also shows the placeholder text
  // rather than a null cell.
  if (!decodes_values(type.oid))
    return CellValue::text("<" + type.name + ": binary value>");
  if (!value)
    return CellValue::null();
  return convert_present(type.oid, *value);
}

Result<model::Row> convert_row(std::span<const TypeInfo> described, std::span<const RawValue> values,
                               std::size_t column_count) {
  model::Row row;
  row.reserve(column_count);
  for (std::size_t i = 0; i < column_count; ++i) {
    // A row shorter than column_count in either span ends with an error instead of reading past
    // its end.
    if (i >= described.size() || i >= values.size()) {
      return Error{"PostgreSQL returned a row with a missing column"};
    }
    Result<CellValue> cell = convert_value(described[i], values[i]);
    if (!cell.ok())
      return Error{"error deserializing column " + std::to_string(i) + ": " + cell.error()};
    row.push_back(std::move(cell).value());
  }
  return row;
}

}  // namespace dbc::engines::postgres
