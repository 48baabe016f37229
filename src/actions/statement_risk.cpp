/*
 * Decides conservatively whether SQL text may change anything. Quoted sections and comments are
 * first replaced by spaces, then the text must hold exactly one statement that does not open with
 * WITH and has no word from the keyword list. Empty text, several statements and text without any
 * word all count as destructive.
 */
#include "actions/statement_risk.h"

#include <array>

#include "model/text.h"

namespace dbc::actions {
namespace {

constexpr std::array<std::string_view, 11> kDestructiveKeywords = {"ALTER",  "CREATE",  "DELETE",   "DROP",
                                                                   "INSERT", "REPLACE", "TRUNCATE", "UPDATE",
                                                                   "MERGE",  "GRANT",   "REVOKE"};

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Index just past the quoted section that opens at `start`; a doubled quote stays inside.
std::size_t skip_quoted(std::string_view text, std::size_t start) {
  char quote = text[start];
  std::size_t i = start + 1;
  while (i < text.size()) {
    // A doubled quote, as in 'it''s', stays inside; an unterminated quote runs to the end of the
    // text.
    if (text[i] != quote) {
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
      i += 2;
    } else {
      return i + 1;
    }
  }
  return text.size();
}

// Counts the statements between semicolons that hold more than white space.
int count_statements(std::string_view cleaned) {
  int count = 0;
  while (true) {
    std::size_t semicolon = cleaned.find(';');
    // substr with npos takes the rest, so "SELECT 1;" counts one statement (the empty tail is
    // skipped) and "SELECT 1; SELECT 2" counts two.
    if (!model::trim_whitespace(cleaned.substr(0, semicolon)).empty())
      ++count;
    if (semicolon == std::string_view::npos)
      return count;
    cleaned.remove_prefix(semicolon + 1);
  }
}

}  // namespace

std::string clean_statement_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = skip_quoted(text, i);
      // One space keeps the words on either side apart and hides keywords inside literals, so
      // 'DROP' in a string is not seen.
      out += ' ';
    } else if (text.substr(i, 2) == "--") {
      std::size_t line_feed = text.find('\n', i + 2);
      // An unterminated comment ends the cleaned text where it opens.
      if (line_feed == std::string_view::npos)
        break;
      out += ' ';
      i = line_feed + 1;
    } else if (text.substr(i, 2) == "/*") {
      std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos)
        break;
      out += ' ';
      i = end + 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

bool is_destructive(std::string_view text) {
  std::string cleaned = clean_statement_text(text);
  if (count_statements(cleaned) != 1)
    return true;
  bool first_word = true;
  std::size_t i = 0;
  while (i < cleaned.size()) {
    // Any non-letter splits words: "my_update" yields MY and UPDATE and is therefore destructive.
    if (!is_ascii_letter(cleaned[i])) {
      ++i;
      continue;
    }
    std::string word;
    for (; i < cleaned.size() && is_ascii_letter(cleaned[i]); ++i) {
      char c = cleaned[i];
      word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // A leading WITH is refused whatever follows it.
    if (first_word && word == "WITH")
      return true;
    first_word = false;
    for (std::string_view keyword : kDestructiveKeywords) {
      if (word == keyword)
        return true;
    }
  }
  // Still true only when no letter was found, as for "123", which then counts as destructive.
  return first_word;  // no word at all
}

}  // namespace dbc::actions
