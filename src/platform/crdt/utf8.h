#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dbc::platform::crdt {

// Text objects count positions in Unicode code points; these helpers convert between UTF-8 and
// code points. Inputs must already be valid UTF-8 (check with model::is_valid_utf8).
std::size_t count_code_points(std::string_view text);
std::vector<char32_t> decode_code_points(std::string_view text);
// Writes the UTF-8 form of `code_point` (1 to 4 bytes) at `out`; returns the end.
char* write_utf8(char* out, char32_t code_point);

}  // namespace dbc::platform::crdt
