/*
 * Checks that new_v4 ids carry the version and variant digits, print as 36 characters, and parse
 * back to the same id. It also checks that parse rejects malformed text.
 */
#include "model/uuid.h"

#include <gtest/gtest.h>

namespace dbc::model {
namespace {

TEST(UuidTest, NewIdsAreVersion4AndRoundTripThroughText) {
  Uuid id = Uuid::new_v4();
  std::string text = id.to_string();
  ASSERT_EQ(text.size(), 36u);
  // Position 14 holds the version digit, and position 19 holds the variant digit, which must be 8,
  // 9, a or b.
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
  EXPECT_EQ(Uuid::parse(text), id);
  EXPECT_NE(Uuid::new_v4(), id);
}

TEST(UuidTest, ParseRejectsMalformedText) {
  // Upper-case hex parses. Missing hyphens, a short id, a non-hex digit and a wrong separator are
  // all rejected.
  EXPECT_TRUE(Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF").has_value());
  for (const char* bad :
       {"", "not-a-uuid", "6f9619ff8b864011b42d00c04fc964ff", "6f9619ff-8b86-4011-b42d-00c04fc964f",
        "6f9619ff-8b86-4011-b42d-00c04fc964fg", "6f9619ff+8b86-4011-b42d-00c04fc964ff"}) {
    EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace dbc::model
