#pragma once

#include <string>
#include <string_view>

namespace dbc::model {

// Removes Unicode white space (ASCII white space and the common Unicode space characters) from
// both ends.
std::string_view trim_whitespace(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF). Plain ASCII is checked eight bytes at a time.
bool is_valid_utf8(std::string_view bytes);
// Length in bytes of the longest well-formed UTF-8 prefix of `bytes`.
std::size_t valid_utf8_prefix(std::string_view bytes);

// The first `count` code points of UTF-8 text (all of it when shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);
// The number of code points in UTF-8 text, counting stops once it passes `limit`.
std::size_t count_code_points(std::string_view text, std::size_t limit);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Wraps `name` in `quote` and doubles every `quote` inside it, so a schema, table or index name
// can be placed into SQL text.
std::string quote_identifier(std::string_view name, char quote);

// Locale-independent fixed notation with the given number of decimals.
std::string format_fixed(double value, int decimals);

// The fewest significant digits that read back as the same value, written out in fixed notation
// (1 for 1.0, 0.1, 100000000000000000000000 for 1e23); NaN, inf and -inf for the special values.
// The float overload reads back as the same float.
std::string format_shortest(double value);
std::string format_shortest(float value);

}  // namespace dbc::model
