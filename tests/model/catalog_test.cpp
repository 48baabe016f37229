/*
 * Checks that classify maps declared column type names to a TypeClass. The table fixes the first
 * rule that matches as the winner, and each failure prints the declared text that did not match.
 */
#include "model/catalog.h"

#include <gtest/gtest.h>

namespace dbc::model {
namespace {

struct ClassifyCase {
  std::string declared;
  TypeClass expected;
};

// The expected values show the order of the rules. Names containing INT, even POINT and INTERVAL,
// count as Integer, and an empty name counts as Binary. A lone space matches no rule and falls
// through to Other.
TEST(ClassifyTest, FirstMatchingRuleWins) {
  const ClassifyCase cases[] = {
      {"INTEGER", TypeClass::Integer},
      {"bigint", TypeClass::Integer},
      {"POINT", TypeClass::Integer},
      {"INTERVAL", TypeClass::Integer},
      {"BOOLEAN", TypeClass::Boolean},
      {"varchar(20)", TypeClass::Text},
      {"CHARACTER VARYING", TypeClass::Text},
      {"CLOB", TypeClass::Text},
      {"TEXT", TypeClass::Text},
      {"BLOB", TypeClass::Binary},
      {"", TypeClass::Binary},
      {"REAL", TypeClass::Real},
      {"FLOAT8", TypeClass::Real},
      {"DOUBLE PRECISION", TypeClass::Real},
      {"DATE", TypeClass::DateTime},
      {"DATETIME", TypeClass::DateTime},
      {"TIMESTAMP WITH TIME ZONE", TypeClass::DateTime},
      {"NUMERIC(10,2)", TypeClass::Numeric},
      {"decimal", TypeClass::Numeric},
      {"money", TypeClass::Numeric},
      {"jsonb", TypeClass::Other},
      {"uuid", TypeClass::Other},
      {" ", TypeClass::Other},
      {"ınt", TypeClass::Other},  // only ASCII letters are upper-cased: a dotless ı is not an I
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify(c.declared), c.expected) << c.declared;
}

}  // namespace
}  // namespace dbc::model
