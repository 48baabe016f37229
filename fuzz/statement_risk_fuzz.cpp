// Statement risk: never crashes, does work linear in the text, and agrees with a slow reference
// that follows the rules one at a time on whole strings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "actions/statement_risk.h"
#include "fuzz_check.h"

using dbc::fuzz::check;

namespace {

// Step 1: blank quoted sections and comments, one construct at a time.
std::string reference_clean(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      // Find the closing quote: a quote not followed by another one; a pair stays inside.
      std::size_t j = i + 1;
      while (true) {
        if (j >= text.size()) {
          j = text.size();
          break;
        }
        if (text[j] == c) {
          if (j + 1 < text.size() && text[j + 1] == c) {
            j += 2;
            continue;
          }
          j += 1;
          break;
        }
        j += 1;
      }
      out += ' ';
      i = j;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      std::size_t j = i + 2;
      while (j < text.size() && text[j] != '\n')
        ++j;
      if (j == text.size())
        return out;  // a comment to the end writes nothing
      out += ' ';
      i = j + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t j = i + 2;
      while (j + 1 < text.size() && !(text[j] == '*' && text[j + 1] == '/'))
        ++j;
      if (j + 1 >= text.size())
        return out;  // unterminated: nothing
      out += ' ';
      i = j + 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Decodes UTF-8 leniently enough to find white space code points: returns the code point at `i`
// and its length, or 0 length for a byte that starts no valid sequence.
std::size_t code_point_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (b(i) < 0x80) {
    cp = b(i);
    return 1;
  }
  std::size_t length = b(i) >= 0xF0 ? 4 : b(i) >= 0xE0 ? 3 : b(i) >= 0xC0 ? 2 : 0;
  if (length == 0 || i + length > s.size())
    return 0;
  cp = b(i) & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((b(i + k) & 0xC0) != 0x80)
      return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // Overlong forms and surrogates are not characters.
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return 0;
  return length;
}

bool is_unicode_space(std::uint32_t cp) {
  static const std::uint32_t kSpaces[] = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
      0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (std::uint32_t space : kSpaces) {
    if (cp == space)
      return true;
  }
  return false;
}

// Whether the piece holds anything but Unicode white space.
bool has_content(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    std::uint32_t cp = 0;
    const std::size_t length = code_point_at(piece, i, cp);
    if (length == 0 || !is_unicode_space(cp))
      return true;
    i += length;
  }
  return false;
}

bool reference_is_destructive(std::string_view text) {
  const std::string cleaned = reference_clean(text);
  // Step 2: pieces between semicolons.
  int statements = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cleaned.size(); ++i) {
    if (i == cleaned.size() || cleaned[i] == ';') {
      if (has_content(std::string_view(cleaned).substr(start, i - start)))
        ++statements;
      start = i + 1;
    }
  }
  if (statements != 1)
    return true;
  // Step 3: words of ASCII letters, upper-cased.
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i <= cleaned.size(); ++i) {
    const char c = i < cleaned.size() ? cleaned[i] : ' ';
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word += static_cast<char>(c >= 'a' ? c - 32 : c);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (words.empty() || words.front() == "WITH")
    return true;
  const std::vector<std::string> keywords = {"ALTER",    "CREATE", "DELETE", "DROP",  "INSERT", "REPLACE",
                                             "TRUNCATE", "UPDATE", "MERGE",  "GRANT", "REVOKE"};
  for (const std::string& w : words) {
    for (const std::string& keyword : keywords) {
      if (w == keyword)
        return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = dbc::actions::clean_statement_text(text);
  check(cleaned.size() <= text.size(), "the cleaned text grew");
  check(cleaned == reference_clean(text), "cleaned text differs from the reference");
  check(dbc::actions::is_destructive(text) == reference_is_destructive(text),
        "classification differs from the reference");
  return 0;
}
