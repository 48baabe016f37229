#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engines/postgres/pg_types.h"
#include "model/result.h"

namespace dbc::engines::postgres {

// Longest array text before its closing bracket, and the most elements rendered one by one.
inline constexpr std::size_t kArrayTextBudget = 16'368;
inline constexpr std::int64_t kArrayElementLimit = 100'000;

// Renders a value of the server's binary array format as "[1, NULL, -3]" (texts, dates and
// uuids quoted as JSON strings). Arrays with several dimensions, too many elements or an
// unsupported element type become a descriptive text; a long array is cut with
// "]… [truncated]" but every element is still read, so a malformed tail is reported.
Result<std::string> decode_pg_array(const TypeInfo& column_type, std::string_view raw);

}  // namespace dbc::engines::postgres
