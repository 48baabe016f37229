#pragma once

#include <string>
#include <string_view>

#include "model/result.h"

namespace dbc::engines::postgres {

// Renders a value of the server's binary numeric format (base-10000 digits with weight, sign and
// display scale) as exact decimal text, "NaN", "Infinity" or "-Infinity". Malformed input is
// rejected rather than guessed at.
Result<std::string> decode_pg_numeric(std::string_view raw);

}  // namespace dbc::engines::postgres
