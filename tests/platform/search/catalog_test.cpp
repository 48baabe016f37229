#include "platform/search/catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dbc::platform::search {
namespace {

SearchEntry entry(std::string title, std::string text, std::string resource) {
  return SearchEntry{std::move(title), std::nullopt, std::move(text), {std::move(resource), "browse"}};
}

std::vector<std::string> titles(const SearchPage& page) {
  std::vector<std::string> out;
  for (const SearchResult& result : page.results)
    out.push_back(result.entry.title);
  return out;
}

class SearchCatalogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        catalog_
            .replace_provider("Database", {entry("albums", "main albums Table", "r/albums"),
                                           entry("album_id", "main tracks album_id INTEGER", "c/album_id"),
                                           entry("artists", "main artists Table", "r/artists"),
                                           entry("track_catalog", "main track_catalog View", "r/tc"),
                                           entry("Sample · chinook", "Sample · chinook in-memory", "conn")})
            .ok());
  }
  SearchCatalog catalog_;
};

TEST_F(SearchCatalogTest, RanksExactThenPrefixThenInsideWord) {
  Result<SearchPage> page = catalog_.query_page("album", "", 10);
  ASSERT_TRUE(page.ok()) << page.error();
  // "album" is a whole word of album_id's text and the start of "albums"; both titles start with it.
  EXPECT_EQ(titles(*page), (std::vector<std::string>{"album_id", "albums"}));
  EXPECT_EQ(page->results[0].provider, "Database");
  EXPECT_EQ(page->results[0].action_address(), (actions::ActionAddress{"c/album_id", "browse"}));

  Result<SearchPage> inside = catalog_.query_page("bum", "", 10);
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(inside->total_matches, 2u);
  Result<SearchPage> none = catalog_.query_page("xyz", "", 10);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->results.empty());
}

TEST_F(SearchCatalogTest, EveryQueryWordMustMatch) {
  Result<SearchPage> page = catalog_.query_page("main view", "", 10);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(titles(*page), std::vector<std::string>{"track_catalog"});
  Result<SearchPage> chinook = catalog_.query_page("SAMPLE chin", "", 10);
  ASSERT_TRUE(chinook.ok());
  EXPECT_EQ(titles(*chinook), std::vector<std::string>{"Sample · chinook"});
  Result<SearchPage> blank = catalog_.query_page(" ·· ", "", 10);
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->results.empty());
}

TEST_F(SearchCatalogTest, CursorsPageThroughAndGoStaleOnReplace) {
  Result<SearchPage> first = catalog_.query_page("main", "", 2);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->total_matches, 4u);
  ASSERT_EQ(first->results.size(), 2u);
  ASSERT_FALSE(first->next_cursor.empty());
  EXPECT_TRUE(catalog_.cursor_is_current(first->next_cursor));
  Result<SearchPage> second = catalog_.query_page("main", first->next_cursor, 2);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->results.size(), 2u);
  EXPECT_TRUE(second->next_cursor.empty());
  std::vector<std::string> all = titles(*first);
  for (const std::string& t : titles(*second))
    all.push_back(t);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"album_id", "albums", "artists", "track_catalog"}));

  Result<SearchPage> other_query = catalog_.query_page("track", first->next_cursor, 2);
  ASSERT_FALSE(other_query.ok());
  EXPECT_EQ(other_query.error(), "the search cursor belongs to another query");
  EXPECT_EQ(catalog_.query_page("main", "v1:garbage", 2).error(), "the search cursor is not valid");

  ASSERT_TRUE(catalog_.replace_provider("Database", {}).ok());
  EXPECT_FALSE(catalog_.cursor_is_current(first->next_cursor));
  EXPECT_EQ(catalog_.query_page("main", first->next_cursor, 2).error(),
            "the search cursor is no longer current");
}

TEST_F(SearchCatalogTest, ProvidersAreReplacedIndependently) {
  ASSERT_TRUE(catalog_.replace_provider("Files", {entry("albums.csv", "albums csv", "file:1")}).ok());
  Result<SearchPage> page = catalog_.query_page("albums", "", 10);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->total_matches, 2u);
  SearchStats stats = catalog_.stats();
  EXPECT_EQ(stats.providers, 2u);
  EXPECT_EQ(stats.entries, 6u);
  EXPECT_EQ(stats.generation, 2u);
  EXPECT_EQ(catalog_.entries("Files").size(), 1u);
  EXPECT_TRUE(catalog_.entries("Nobody").empty());
}

TEST_F(SearchCatalogTest, RejectedReplacementChangesNothing) {
  SearchCatalog small(1);
  EXPECT_EQ(small.replace_provider("Database", {entry("a", "a", "x"), entry("b", "b", "y")}).error(),
            "too many search entries for Database: 2 exceed the limit of 1");
  EXPECT_EQ(small.stats().generation, 0u);
  EXPECT_EQ(catalog_.replace_provider("Database", {entry("a", "a", "")}).error(),
            "search entry \"a\" has no action address");
  EXPECT_EQ(catalog_.replace_provider("", {}).error(), "the search provider has no name");
  EXPECT_EQ(catalog_.entries("Database").size(), 5u);
  EXPECT_EQ(catalog_.stats().generation, 1u);
}

TEST_F(SearchCatalogTest, QueriesRunWhileEntriesAreReplaced) {
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    while (!stop) {
      Result<SearchPage> page = catalog_.query_page("main", "", 5);
      ASSERT_TRUE(page.ok());
      ASSERT_TRUE(page->total_matches == 4 || page->total_matches == 1) << page->total_matches;
    }
  });
  for (int i = 0; i < 200; ++i) {
    std::vector<SearchEntry> entries;
    if (i % 2 == 0)
      entries.push_back(entry("only", "main only", "o"));
    else
      entries = {entry("a", "main a", "1"), entry("b", "main b", "2"), entry("c", "main c", "3"),
                 entry("d", "main d", "4")};
    ASSERT_TRUE(catalog_.replace_provider("Database", std::move(entries)).ok());
  }
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace dbc::platform::search
