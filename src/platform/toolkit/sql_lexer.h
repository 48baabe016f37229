#pragma once

#include <QStringView>
#include <cstdint>
#include <vector>

namespace dbc::platform::toolkit {

enum class TokenKind : std::uint8_t { Plain, Keyword, String, Comment, Number };

struct Token {
  int start = 0;  // in the lexed text
  int length = 0;
  TokenKind kind = TokenKind::Plain;
};

// Where lexing of a line may start again: a token boundary and whether a block comment is open.
struct LexPoint {
  int offset = 0;
  bool in_comment = false;
};

// Lexes a line of SQL from a token boundary where `in_comment` tells whether a block comment is
// open. Tokens starting at or after `stop` are not read. Each token boundary at least `every`
// units past the previous recorded one is added to `points` (when given), so a long line can be
// lexed again from near any place. Returns whether a block comment is open at the end.
bool lex_sql_line(QStringView line, bool in_comment, std::vector<Token>* out, int stop = INT32_MAX,
                  std::vector<LexPoint>* points = nullptr, int every = 0);

bool is_sql_word_char(QChar c);

}  // namespace dbc::platform::toolkit
