#pragma once

#include <string>
#include <string_view>

#include "model/result.h"

namespace dbc::engines::postgres {

// Re-writes a JSON document without white space between tokens, keeping object members in the
// order they arrived (duplicates included), numbers as written, and strings re-escaped by
// append_json_string.
Result<std::string> compact_json(std::string_view json_text);

// The value of a json column (the document text) or a jsonb column (a version byte, then the
// text), re-written by compact_json.
Result<std::string> decode_json(std::string_view raw, bool jsonb);

// Appends `text` as a JSON string: quotation mark and reverse solidus escaped, \b \f \n \r \t
// for those controls, \u00xx (lower-case hex) for the other characters below U+0020, every
// other character as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace dbc::engines::postgres
