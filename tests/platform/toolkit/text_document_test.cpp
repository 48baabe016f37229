// The lexer state a TextDocument keeps (per line, and at points inside long lines) must give the
// same token kinds as lexing the whole text from its start, whatever was edited before.
#include <gtest/gtest.h>

#include "platform/toolkit/text_document.h"

namespace dbc::platform::toolkit {
namespace {

// The kind of every unit in [from, to) of `line`, as the document's tokens give it.
std::vector<TokenKind> kinds_in_view(const TextDocument& doc, int line, int from, int to) {
  std::vector<TokenKind> kinds(static_cast<std::size_t>(to - from), TokenKind::Plain);
  for (const Token& token : doc.tokens(line, from, to)) {
    for (int i = std::max(token.start, from); i < std::min(token.start + token.length, to); ++i)
      kinds[static_cast<std::size_t>(i - from)] = token.kind;
  }
  return kinds;
}

// The same, from lexing every line whole.
std::vector<TokenKind> kinds_lexed_whole(const TextBuffer& text, int line, int from, int to) {
  bool in_comment = false;
  std::vector<Token> tokens;
  for (int l = 0; l <= line; ++l) {
    tokens.clear();
    const int start = text.line_start(l);
    in_comment = lex_sql_line(text.mid(start, text.line_end(l) - start), in_comment, &tokens);
  }
  std::vector<TokenKind> kinds(static_cast<std::size_t>(to - from), TokenKind::Plain);
  for (const Token& token : tokens) {
    for (int i = std::max(token.start, from); i < std::min(token.start + token.length, to); ++i)
      kinds[static_cast<std::size_t>(i - from)] = token.kind;
  }
  return kinds;
}

TEST(TextDocumentTest, LongLinesLexFromRememberedPointsAsFromTheirStart) {
  TextDocument doc;
  doc.set_language(TextDocument::Language::Sql);
  QString line;
  while (line.size() < 60000)
    line += QStringLiteral("SELECT 'it''s' /* note */ FROM t WHERE x = 42 AND y LIKE 'a b' -- no\t");
  line.replace(QStringLiteral("--"), QStringLiteral("- "));  // keep the line open to its end
  doc.reset(QStringLiteral("-- first\n") + line + QStringLiteral("\nSELECT 1"));
  const TextBuffer& text = doc.buffer();
  struct Case {
    const char* what;
    int edit_line;  // -1: no edit
    int edit_at;
    QString insert;
  };
  const Case cases[] = {
      {"as loaded", -1, 0, {}},
      {"a quote typed far into the line opens a string", 1, 30000, QStringLiteral("'")},
      {"a block comment opened early in the line", 1, 100, QStringLiteral("/*")},
      {"the comment closed again", 1, 100, QStringLiteral("*/")},
      {"a comment opened on the line before", 0, 0, QStringLiteral("/* ")},
  };
  for (const Case& c : cases) {
    if (c.edit_line >= 0)
      doc.edit(text.line_start(c.edit_line) + c.edit_at, 0, c.insert, false);
    for (int from : {0, 4000, 29990, 45000, 59000}) {
      const int to = from + 120;
      // A view further on first, so points are remembered before the one checked.
      kinds_in_view(doc, 1, 59000, 59100);
      EXPECT_EQ(kinds_in_view(doc, 1, from, to), kinds_lexed_whole(text, 1, from, to)) << c.what << " at " << from;
    }
  }
}

}  // namespace
}  // namespace dbc::platform::toolkit
