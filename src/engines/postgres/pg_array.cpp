/*
 * Turns PostgreSQL's binary array values into display text. decode_pg_array checks the header
 * against the column's declared type, and itself handles empty, multi-dimensional, oversized and
 * unsupported arrays. One-dimensional arrays go to read_elements, which walks the length-prefixed
 * elements, decodes each by element type through element_text, and feeds the pieces to
 * BudgetedText, which caps the text length. Texts, dates, times, timestamps and uuids are quoted
 * as JSON strings; numbers, booleans and JSON values stay bare.
 */
#include "engines/postgres/pg_array.h"

#include <limits>

#include "engines/postgres/pg_binary.h"
#include "engines/postgres/pg_datetime.h"
#include "engines/postgres/pg_json.h"
#include "engines/postgres/pg_numeric.h"
#include "engines/postgres/pg_scalars.h"
#include "model/text.h"

namespace dbc::engines::postgres {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// An error passes through unchanged; only a success is quoted.
Result<std::string> quoted_result(Result<std::string> text) {
  if (!text.ok())
    return text;
  return quoted(std::string_view(*text));
}

// Handles every element type element_text does not name. Width is 2 bytes for int2, 4 for int4 and
// float4, and 8 otherwise. An element of any other length is an error, for example an int4 element
// of 8 bytes.
Result<std::string> fixed_width_element(std::string_view raw, const TypeInfo& type) {
  const Oid element = type.element_oid;
  const bool is_float = element == oid::kFloat4 || element == oid::kFloat8;
  const std::size_t width = (element == oid::kInt2)                              ? 2
                            : (element == oid::kInt4 || element == oid::kFloat4) ? 4
                                                                                 : 8;
  if (raw.size() != width)
    return Error{"invalid " + type.element_name + " array element length"};
  if (is_float) {
    const double value = *decode_float(raw, element);
    // A float4 is formatted as a float, so its shortest text is that of the float rather than of
    // the widened double.
    return element == oid::kFloat4 ? model::format_shortest(static_cast<float>(value))
                                   : model::format_shortest(value);
  }
  return std::to_string(*decode_integer(raw, element));
}

Result<std::string> element_text(std::string_view raw, const TypeInfo& type) {
  switch (type.element_oid) {
    case oid::kBool:
      // A bool element must be a single byte holding 0 or 1; a byte of 2 is rejected.
      if (raw.size() != 1 || static_cast<unsigned char>(raw[0]) > 1) {
        return Error{"invalid PostgreSQL bool array element"};
      }
      return std::string(raw[0] ? "true" : "false");
    case oid::kNumeric:
      return decode_pg_numeric(raw);
    case oid::kText:
    case oid::kVarchar:
    case oid::kBpchar:
    case oid::kName: {
      // Text-like elements must be valid UTF-8 before they are quoted.
      Result<std::string_view> text = decode_utf8(raw);
      if (!text.ok())
        return std::move(text).take_error();
      return quoted(*text);
    }
    case oid::kDate:
      return quoted_result(decode_date(raw));
    case oid::kTime:
      return quoted_result(decode_time(raw));
    case oid::kTimestamp:
      return quoted_result(decode_timestamp(raw));
    case oid::kTimestamptz:
      return quoted_result(decode_timestamptz(raw));
    case oid::kUuid:
      return quoted_result(decode_uuid(raw));
    case oid::kJson:
    case oid::kJsonb:
      // JSON elements keep their decoded JSON text rather than being quoted. The flag tells the
      // decoder whether the value is jsonb.
      return decode_json(raw, type.element_oid == oid::kJsonb);
    default:
      return fixed_width_element(raw, type);
  }
}

// Collects element texts into the array text until the budget is spent. Characters are added
// whole, so a cut never splits a UTF-8 sequence.
class BudgetedText {
 public:
  // Pieces are appended whole while they fit. The first piece that overflows is cut to the
  // remaining room, and every later piece is ignored.
  void append(std::string_view piece) {
    if (cut_)
      return;
    if (text_.size() + piece.size() <= kArrayTextBudget) {
      text_ += piece;
      return;
    }
    std::size_t fit = kArrayTextBudget - text_.size();
    // piece[fit] is in range because the piece did not fit. The cut backs up over UTF-8
    // continuation bytes (10xxxxxx) until it reaches the start of a character. For example, if fit
    // lands on the second byte of "é", fit drops by one and the "é" is left out.
    while (fit > 0 && (static_cast<unsigned char>(piece[fit]) & 0xC0) == 0x80)
      --fit;
    text_.append(piece.substr(0, fit));
    cut_ = true;
  }
  // Usable only on an rvalue. Adds the closing bracket, plus the truncation mark when a cut
  // happened.
  std::string finish() && { return std::move(text_) + (cut_ ? "]… [truncated]" : "]"); }

 private:
  std::string text_ = "[";
  bool cut_ = false;
};

Result<std::string> read_elements(const TypeInfo& type, std::string_view raw, std::int64_t count) {
  BudgetedText text;
  // Elements start at byte 20: the 12-byte header plus one dimension's length and lower bound.
  std::size_t offset = 20;
  for (std::int64_t i = 0; i < count; ++i) {
    // offset never exceeds raw.size() here, so the subtraction cannot wrap. The header check
    // guarantees 20 bytes, and each element is checked to fit before offset moves past it.
    if (raw.size() - offset < 4)
      return Error{"truncated PostgreSQL array element length"};
    const auto length = read_be<std::int32_t>(raw, offset);
    offset += 4;
    std::string element;
    // A length of -1 marks a NULL element; any other negative length is an error.
    if (length == -1) {
      element = "NULL";
    } else {
      if (length < 0)
        return Error{"negative PostgreSQL array element length"};
      const auto size = static_cast<std::size_t>(length);
      // Checked before offset + size is computed, so the sum cannot wrap.
      if (offset > std::numeric_limits<std::size_t>::max() - size) {
        return Error{"PostgreSQL array element length overflow"};
      }
      if (offset + size > raw.size())
        return Error{"truncated PostgreSQL array element"};
      Result<std::string> decoded = element_text(raw.substr(offset, size), type);
      if (!decoded.ok())
        return decoded;
      element = std::move(decoded).value();
      offset += size;
    }
    // Elements are still decoded after a cut, so a malformed element anywhere fails the whole
    // value.
    if (i > 0)
      text.append(", ");
    text.append(element);
  }
  // Bytes left over after the counted elements make the value invalid.
  if (offset != raw.size())
    return Error{"invalid trailing PostgreSQL array bytes"};
  return std::move(text).finish();
}

}  // namespace

Result<std::string> decode_pg_array(const TypeInfo& column_type, std::string_view raw) {
  if (raw.size() < 4)
    return Error{"truncated PostgreSQL array header"};
  const auto ndim = read_be<std::int32_t>(raw, 0);
  if (ndim < 0)
    return Error{"invalid PostgreSQL array dimensions"};
  // The header is 12 fixed bytes plus 8 per dimension, computed in 64 bits so a huge ndim cannot
  // overflow; one dimension needs 20 bytes.
  if (raw.size() < 12 + 8 * static_cast<std::uint64_t>(ndim))
    return Error{"truncated PostgreSQL array header"};
  if (!column_type.is_array)
    return Error{"expected PostgreSQL array type"};
  const auto element_oid = read_be<std::int32_t>(raw, 8);
  if (element_oid < 0)
    return Error{"invalid PostgreSQL array element OID"};
  // The element type in the value must be the element type declared for the column.
  if (static_cast<Oid>(element_oid) != column_type.element_oid) {
    return Error{"PostgreSQL array element OID does not match its declared type"};
  }
  const std::string name = display_type_name(column_type.name);
  // An empty array must be exactly the 12-byte header.
  if (ndim == 0) {
    if (raw.size() != 12)
      return Error{"invalid PostgreSQL empty array length"};
    return std::string("[]");
  }
  // Arrays of two or more dimensions give a descriptive text, not an error.
  if (ndim >= 2)
    return "<" + name + ": " + std::to_string(ndim) + "-dimensional array unsupported>";
  const auto length = read_be<std::int32_t>(raw, 12);
  if (length < 0)
    return Error{"negative PostgreSQL array length"};
  // An oversized array is described without its elements being read.
  if (length > kArrayElementLimit) {
    return "<" + name + ": " + std::to_string(length) + " elements exceeds display limit of " +
           std::to_string(kArrayElementLimit) + ">";
  }
  if (!decodes_array_elements(column_type.element_oid)) {
    return "<" + name + ": unsupported array element type " + column_type.element_name + ">";
  }
  return read_elements(column_type, raw, length);
}

}  // namespace dbc::engines::postgres
