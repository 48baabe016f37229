/*
 * Splits one line of SQL into highlighting tokens: comments, quoted strings, numbers, words
 * (keyword or plain) and runs of other characters. lex_sql_line carries block-comment state across
 * lines through its in_comment argument and its return value, and it can stop early at `stop`. It
 * can also record resume points every `every` characters, each with the comment state at that
 * point, so lexing can restart mid-line.
 */
#include "platform/toolkit/sql_lexer.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace dbc::platform::toolkit {

namespace {

constexpr std::array<std::string_view, 96> kSqlKeywords = {
    "add",      "all",      "alter",     "and",       "any",        "as",       "asc",       "begin",
    "between",  "by",       "case",      "cast",      "check",      "column",   "commit",    "constraint",
    "create",   "cross",    "current",   "database",  "default",    "delete",   "desc",      "distinct",
    "drop",     "else",     "end",       "except",    "exists",     "explain",  "false",     "fetch",
    "for",      "foreign",  "from",      "full",      "grant",      "group",    "having",    "if",
    "in",       "index",    "inner",     "insert",    "intersect",  "into",     "is",        "join",
    "key",      "left",     "like",      "limit",     "natural",    "not",      "null",      "offset",
    "on",       "or",       "order",     "outer",     "over",       "partition", "primary",  "recursive",
    "references", "rename", "replace",   "returning", "revoke",     "right",    "rollback",  "row",
    "rows",     "savepoint", "schema",   "select",    "set",        "table",    "then",      "to",
    "transaction", "true",  "truncate",  "union",     "unique",     "update",   "using",     "values",
    "view",     "when",     "where",     "window",    "with",       "count",    "sum",       "avg",
};

bool is_keyword(QStringView word) {
  // Words over 12 characters or with any non-ASCII character cannot match. The rest is lowercased
  // into the 13-byte buffer and searched linearly. Example: "Select" becomes "select", which
  // matches.
  if (word.size() > 12)
    return false;
  char lower[13] = {};
  for (qsizetype i = 0; i < word.size(); ++i) {
    const char16_t c = word[i].unicode();
    if (c > 127)
      return false;
    lower[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  const std::string_view w(lower, static_cast<std::size_t>(word.size()));
  return std::find(kSqlKeywords.begin(), kSqlKeywords.end(), w) != kSqlKeywords.end();
}

}  // namespace

bool is_sql_word_char(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

bool lex_sql_line(QStringView line, bool in_comment, std::vector<Token>* out, int stop, std::vector<LexPoint>* points,
                  int every) {
  // Empty tokens are dropped, and a null `out` records nothing, so the lexer can run only to learn
  // the comment state or the points.
  auto push = [out](int start, int length, TokenKind kind) {
    if (out != nullptr && length > 0)
      out->push_back(Token{start, length, kind});
  };
  const int n = static_cast<int>(line.size());
  int i = 0;
  int last_point = 0;
  // The stop test is made only between tokens, so a token that starts before `stop` still runs to
  // its own end.
  while (i < n && i < stop) {
    // A point is taken at the start of a token once `every` characters have passed since the last
    // one.
    if (points != nullptr && i - last_point >= every) {
      points->push_back({i, in_comment});
      last_point = i;
    }
    if (in_comment) {
      const qsizetype close = line.indexOf(u"*/", i);
      const int end = close < 0 ? n : static_cast<int>(close) + 2;
      push(i, end - i, TokenKind::Comment);
      in_comment = close < 0;
      i = end;
      continue;
    }
    const QChar c = line[i];
    const QChar next = i + 1 < n ? line[i + 1] : QChar();
    // A line comment takes the rest of the line, so the loop ends here.
    if (c == u'-' && next == u'-') {
      push(i, n - i, TokenKind::Comment);
      break;
    }
    if (c == u'/' && next == u'*') {
      in_comment = true;
      const qsizetype close = line.indexOf(u"*/", i + 2);
      const int end = close < 0 ? n : static_cast<int>(close) + 2;
      push(i, end - i, TokenKind::Comment);
      in_comment = close < 0;
      i = end;
      continue;
    }
    if (c == u'\'') {
      int j = i + 1;
      while (j < n) {
        if (line[j] == u'\'') {
          // A doubled quote is an escape inside the string. Example: 'it''s' is one 7-character
          // String token. A string with no closing quote runs to the end of the line.
          if (j + 1 < n && line[j + 1] == u'\'') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      push(i, j - i, TokenKind::String);
      i = j;
      continue;
    }
    if (c.isDigit()) {
      // Digits come before words, so "2abc" gives Number "2" and then Plain "abc". A signed
      // exponent splits: "1e-5" gives "1e", "-", then "5".
      int j = i;
      while (j < n && (line[j].isDigit() || line[j] == u'.' || line[j] == u'e' || line[j] == u'E'))
        ++j;
      push(i, j - i, TokenKind::Number);
      i = j;
      continue;
    }
    if (is_sql_word_char(c)) {
      int j = i;
      while (j < n && is_sql_word_char(line[j]))
        ++j;
      push(i, j - i, is_keyword(line.mid(i, j - i)) ? TokenKind::Keyword : TokenKind::Plain);
      i = j;
      continue;
    }
    int j = i + 1;
    // The run stops at any character that can start another token. The first character is always
    // consumed, so every pass makes progress.
    while (j < n && !is_sql_word_char(line[j]) && line[j] != u'\'' && line[j] != u'-' && line[j] != u'/')
      ++j;
    push(i, j - i, TokenKind::Plain);
    i = j;
  }
  // This returns true when a block comment is still open. When stopped early by `stop`, it is the
  // state at that point.
  return in_comment;
}

}  // namespace dbc::platform::toolkit
