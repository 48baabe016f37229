#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dbc::platform::search {

// The form every search text and query is compared in: valid UTF-8, ASCII and Latin-1 letters
// in lower case, and every run of separators (ASCII characters other than letters and digits,
// underscores included, and common Unicode spaces, punctuation and symbols) collapsed into one
// space, with no space at either end. Other characters are kept as letters.
std::string normalize_search_text(std::string_view text);
// The same into `out`, whose storage is reused (for indexing many texts in a row).
void normalize_search_text(std::string_view text, std::string& out);

// The distinct words of a normalised text, in order of first appearance.
std::vector<std::string> index_tokens(std::string_view normalized);

// The distinct three-character windows (by code point) of every word of a normalised text, in
// order of first appearance. Words shorter than three characters give none.
std::vector<std::string> index_grams(std::string_view normalized);

}  // namespace dbc::platform::search
