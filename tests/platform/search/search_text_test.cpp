/*
 * Checks the text helpers the catalog indexes with. normalize_search_text lowers letters,
 * including Ä and Ü, and turns punctuation, separators and invalid bytes such as \xff into single
 * spaces. index_tokens keeps each distinct word once in first-seen order, and index_grams gives
 * three-code-point windows.
 */
#include "platform/search/search_text.h"

#include <gtest/gtest.h>

namespace dbc::platform::search {
namespace {

TEST(NormalizeSearchTextTest, LowersAsciiAndCollapsesSeparators) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  Sample · chinook ", "sample chinook"},
      {"main.albums  Table", "main albums table"},
      {"track_id", "track id"},
      {"Ärger ÜBER", "ärger über"},
      {"«x» — y…z", "x y z"},
      {"a\xff"
       "b",
       "a b"},
      {"!!", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(normalize_search_text(text), expected) << text;
}

TEST(IndexTokensTest, DistinctWordsInOrder) {
  EXPECT_EQ(index_tokens("main albums main title"), (std::vector<std::string>{"main", "albums", "title"}));
  EXPECT_TRUE(index_tokens("").empty());
}

TEST(IndexGramsTest, ThreeCodePointWindowsOfEachWord) {
  EXPECT_EQ(index_grams("album id"), (std::vector<std::string>{"alb", "lbu", "bum"}));
  // "über" is five bytes but four code points, so it has two windows. Words shorter than three
  // code points give none.
  EXPECT_EQ(index_grams("über"), (std::vector<std::string>{"übe", "ber"}));
  EXPECT_EQ(index_grams("aaaa"), (std::vector<std::string>{"aaa"}));
  EXPECT_TRUE(index_grams("ab cd").empty());
}

}  // namespace
}  // namespace dbc::platform::search
