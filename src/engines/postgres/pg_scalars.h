#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/postgres/pg_types.h"
#include "model/result.h"

namespace dbc::engines::postgres {

// Decoders of single values in the server's binary format, shared by whole cells and array
// elements. Each checks the exact length of its format.

Result<bool> decode_bool(std::string_view raw);
// int2, int4 or int8, sign-extended.
Result<std::int64_t> decode_integer(std::string_view raw, Oid type_oid);
// float4 (widened exactly) or float8.
Result<double> decode_float(std::string_view raw, Oid type_oid);
// Text types arrive as UTF-8; anything else is refused.
Result<std::string_view> decode_utf8(std::string_view raw);
// Lower-case hexadecimal in the 8-4-4-4-12 grouping.
Result<std::string> decode_uuid(std::string_view raw);

}  // namespace dbc::engines::postgres
