/*
 * Turns arbitrary text into the normalised form that searches compare, then splits that form into
 * distinct words and distinct three-code-point windows for the index. Normalisation first repairs
 * invalid UTF-8 if needed. It then walks the text once, writing lower-cased word characters in
 * place into a buffer sized to the input. Separators are kept only as a pending space, so runs of
 * them collapse and no space leads or trails. The word and window functions expect that form:
 * single spaces and valid UTF-8.
 */
#include "platform/search/search_text.h"

#include <algorithm>
#include <unordered_set>

#include "model/text.h"

namespace dbc::platform::search {
namespace {

bool is_ascii_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Length of a sequence read from its lead byte; it is only called on valid UTF-8, so continuation
// bytes never arrive here as leads.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if (lead < 0xE0)
    return 2;
  if (lead < 0xF0)
    return 3;
  return 4;
}

// Decodes one valid UTF-8 sequence.
char32_t decode(std::string_view s) {
  if (s.size() == 1)
    return static_cast<unsigned char>(s[0]);
  // The lead byte keeps its low bits, as many as the mask allows: for a two-byte sequence the mask
  // is 0xFF >> 3, five bits; for four bytes it is 0xFF >> 5, three bits.
  char32_t c = static_cast<unsigned char>(s[0]) & (0xFF >> (s.size() + 1));
  for (std::size_t i = 1; i < s.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Punctuation, spaces and symbols of the common blocks separate words like ASCII punctuation
// ("Sample · chinook" has two words). Other non-ASCII characters count as letters.
bool is_separator(char32_t c) {
  if (c >= 0x80 && c <= 0xBF)
    return c != 0xAA && c != 0xB5 && c != 0xBA;
  return c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFE30 && c <= 0xFE4F) || c == 0xFEFF || c == 0xFFFD;
}

// ASCII and Latin-1 capitals to lower case.
char32_t lower(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
    return c + 0x20;
  return c;
}

// Splits a normalised text at its single spaces.
template <class Visit>
void for_each_word(std::string_view normalized, Visit visit) {
  while (!normalized.empty()) {
    std::size_t space = normalized.find(' ');
    std::string_view word = normalized.substr(0, space);
    if (!word.empty())
      visit(word);
    if (space == std::string_view::npos)
      break;
    normalized.remove_prefix(space + 1);
  }
}

// Byte offsets of each code point start in a valid UTF-8 word, plus its end.
std::vector<std::size_t> code_point_offsets(std::string_view word) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx; every other byte starts a code point.
    if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80)
      offsets.push_back(i);
  }
  offsets.push_back(word.size());
  return offsets;
}

}  // namespace

std::string normalize_search_text(std::string_view text) {
  std::string out;
  normalize_search_text(text, out);
  return out;
}

void normalize_search_text(std::string_view text, std::string& out) {
  std::string repaired;
  std::string_view valid = text;
  // The text is copied only when it needs repair, so the common valid case reads the input
  // directly.
  if (!model::is_valid_utf8(text)) {
    repaired = model::to_valid_utf8(text);
    valid = repaired;
  }
  // Lower-casing keeps a character's length and separators are dropped or collapsed, so the
  // result never outgrows the valid text.
  out.resize(valid.size());
  std::size_t n = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < valid.size();) {
    auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x80) {
      ++i;
      // Setting bit 0x20 folds capitals onto lower-case letters, so one test accepts both; digits
      // already have that bit set.
      if (!is_ascii_word_char(byte | 0x20)) {
        pending_space = true;
        continue;
      }
      // A pending space is written only just before the next word character and never at the
      // start, so separator runs become one space and the ends stay bare: "Hello, World_2!" gives
      // "hello world 2".
      if (pending_space && n != 0)
        out[n++] = ' ';
      pending_space = false;
      out[n++] = static_cast<char>(lower(byte));
      continue;
    }
    std::size_t length = sequence_length(byte);
    char32_t c = decode(valid.substr(i, length));
    i += length;
    if (is_separator(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && n != 0)
      out[n++] = ' ';
    pending_space = false;
    // Lower-casing keeps the encoded length, so the replacement overwrites exactly the bytes the
    // buffer holds for this character and cannot outrun the input.
    std::string encoded;
    append_utf8(encoded, lower(c));
    out.replace(n, encoded.size(), encoded);
    n += encoded.size();
  }
  // Trims to what was written; dropped separators leave the rest of the buffer unused.
  out.resize(n);
}

std::vector<std::string> index_tokens(std::string_view normalized) {
  std::vector<std::string> tokens;
  // Views point into `normalized`, which outlives this call, so the duplicate check copies
  // nothing.
  std::unordered_set<std::string_view> seen;
  for_each_word(normalized, [&](std::string_view word) {
    if (seen.insert(word).second)
      tokens.emplace_back(word);
  });
  return tokens;
}

std::vector<std::string> index_grams(std::string_view normalized) {
  std::vector<std::string> grams;
  std::unordered_set<std::string> seen;
  for_each_word(normalized, [&](std::string_view word) {
    std::vector<std::size_t> offsets = code_point_offsets(word);
    // A word of k code points has k + 1 offsets and gives k - 2 windows: "chinook" (7) gives chi,
    // hin, ino, noo, ook, and "ab" gives none.
    for (std::size_t i = 0; i + 3 < offsets.size(); ++i) {
      std::string gram(word.substr(offsets[i], offsets[i + 3] - offsets[i]));
      if (seen.insert(gram).second)
        grams.push_back(std::move(gram));
    }
  });
  return grams;
}

}  // namespace dbc::platform::search
