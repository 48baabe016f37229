/*
 * Tests is_destructive, clean_statement_text and PendingConfirmation. Text counts as destructive
 * in four cases: when cleaning leaves no statement, when it holds more than one statement, when
 * its first word is WITH, or when any write keyword such as DELETE, UPDATE, REPLACE, GRANT or
 * MERGE appears as a whole word. Anything other than an ASCII letter ends a word, including
 * digits, underscores and non-ASCII letters. Cleaning first blanks quoted strings, quoted
 * identifiers and comments, so keywords inside them don't count.
 */
#include "actions/statement_risk.h"

#include <gtest/gtest.h>

namespace dbc::actions {
namespace {

struct RiskCase {
  std::string_view text;
  bool destructive;
};

class StatementRiskTest : public testing::TestWithParam<RiskCase> {};

TEST_P(StatementRiskTest, ClassifiesTheText) {
  EXPECT_EQ(is_destructive(GetParam().text), GetParam().destructive)
      << "text: " << GetParam().text << "\ncleaned: " << clean_statement_text(GetParam().text);
}

// A backslash does not escape a quote. In 'it\'s; DROP TABLE t the string closes at \' and leaves
// DROP outside. In 'it\'s' the closing quote opens a string that is never ended, which swallows
// the rest.
INSTANTIATE_TEST_SUITE_P(
    Examples, StatementRiskTest,
    testing::Values(
        RiskCase{"SELECT * FROM albums", false}, RiskCase{"select * from albums;", false},
        RiskCase{"DELETE FROM tracks", true}, RiskCase{"drop table albums", true},
        RiskCase{"Insert into t values (1)", true}, RiskCase{"SELECT 1; SELECT 2", true}, RiskCase{"", true},
        RiskCase{"  \n\t", true}, RiskCase{"-- just a note", true}, RiskCase{"/* nothing here */", true},
        RiskCase{";;", true}, RiskCase{"WITH t AS (SELECT 1) SELECT * FROM t", true},
        RiskCase{"SELECT 'DROP TABLE x'", false}, RiskCase{"SELECT 1 -- drop it", false},
        RiskCase{"SELECT /* delete */ 1", false}, RiskCase{"SELECT \"update\" FROM t", false},
        RiskCase{"SELECT `update` FROM t", false}, RiskCase{"SELECT update_count FROM stats", true},
        RiskCase{"SELECT deleted FROM t", false}, RiskCase{"SELECT replace(name, 'a', 'b') FROM t", true},
        RiskCase{"SELECT 'it''s'", false}, RiskCase{"SELECT 'it\\'s; DROP TABLE t", true},
        RiskCase{"SELECT 'it\\'s'", false}, RiskCase{"SELECT 1 /* unterminated", false},
        // Beyond the documented examples: each rule on its own.
        RiskCase{"SELECT 1 -- note\n; DROP TABLE t", true},  // the comment ends at the line feed
        RiskCase{"SELECT 1 -- note; DROP TABLE t", false},   // a comment to the end writes nothing
        RiskCase{"SELECT 1 /* a */ ; /* b */", false},       // comments do not make statements
        RiskCase{"SELECT 1 /* /* */ DELETE */", true},       // block comments do not nest
        RiskCase{"SELECT 2DROP", true},                      // digits separate words
        RiskCase{"SELECT naïDROP", true},                    // so do non-ASCII letters
        RiskCase{"withtotals AS x", false},                  // WITH must be a whole word
        RiskCase{"with_totals AS x", true},                  // the underscore separates WITH
        RiskCase{"SELECT 1 WITH", false},                    // and the first one
        RiskCase{"\u00a0SELECT 1;\u3000", false},            // Unicode white space is trimmed
        RiskCase{"SELECT \"a\"\"; DROP\" FROM t", false},    // a doubled quote stays inside
        RiskCase{"grant", true}, RiskCase{"SELECT 1 ; merge", true}, RiskCase{"MERGE INTO t", true},
        RiskCase{"TRUNCATE t", true}, RiskCase{"revoke all", true}, RiskCase{"create table t (a int)", true},
        RiskCase{"alter table t", true}, RiskCase{"update t set a = 1", true}));

TEST(CleanStatementTextTest, ReplacesSectionsAsTheClassifierSeesThem) {
  // A quoted string, a line comment together with its line feed, and a block comment each become
  // one space.
  EXPECT_EQ(clean_statement_text("a 'b' c"), "a   c");
  EXPECT_EQ(clean_statement_text("a -- x\nb"), "a  b");
  EXPECT_EQ(clean_statement_text("a /* x */b"), "a  b");
  // A lone - or / starts nothing.
  EXPECT_EQ(clean_statement_text("a - b / c"), "a - b / c");
  // An unterminated string still leaves one space, while an unterminated comment leaves nothing.
  EXPECT_EQ(clean_statement_text("a 'open"), "a  ");
  EXPECT_EQ(clean_statement_text("a -- open"), "a ");
  EXPECT_EQ(clean_statement_text("a /* open"), "a ");
}

TEST(PendingConfirmationTest, HoldsTheStatementUntilTakenOrDiscarded) {
  PendingConfirmation pending;
  EXPECT_FALSE(pending.has_value());
  pending.set("DROP TABLE albums;");
  // A second set replaces the first, and the statement is kept exactly as given, with blanks and
  // comment.
  pending.set("  DELETE FROM tracks -- all\n");
  EXPECT_EQ(pending.statement(), "  DELETE FROM tracks -- all\n");
  EXPECT_EQ(pending.take(), "  DELETE FROM tracks -- all\n");
  // take clears the statement, so a second take returns nullopt.
  EXPECT_FALSE(pending.take().has_value());
  pending.set("x");
  pending.discard();
  EXPECT_FALSE(pending.has_value());
}

}  // namespace
}  // namespace dbc::actions
