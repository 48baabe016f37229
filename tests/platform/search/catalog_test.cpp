/*
 * Checks SearchCatalog, where each named provider publishes a whole list of entries that replaces
 * its previous one and bumps a generation counter. query_page normalises the query, keeps entries
 * in which every query word matches, ranks them, and pages through them with cursors. A cursor is
 * tied to its query and to the generation it was issued in. Fixture tests cover ranking, paging,
 * stale cursors, rejected lists and reads during replacement. A randomized test then compares
 * every page with a plain ranking written one entry at a time (plain_word_score, plain_search) on
 * the same normalize_search_text, index_tokens and index_grams.
 */
#include "platform/search/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "platform/search/search_text.h"

namespace dbc::platform::search {
namespace {

// The second field is left empty and the action is always "browse". An empty resource produces an
// entry that replace_provider rejects for having no action address.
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
  // This is one successful replacement, so every test starts at generation 1 with five Database
  // entries.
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
  // Under the plain scores: album_id's text has the whole word "album" (4) and its title "album
  // id" starts with the query (+2), for 6. "albums" is a word prefix (3) plus the title bonus (2),
  // for 5, so album_id ranks first.
  Result<SearchPage> page = catalog_.query_page("album", "", 10);
  ASSERT_TRUE(page.ok()) << page.error();
  // "album" is a whole word of album_id's text and the start of "albums"; both titles start with it.
  EXPECT_EQ(titles(*page), (std::vector<std::string>{"album_id", "albums"}));
  EXPECT_EQ(page->results[0].provider, "Database");
  EXPECT_EQ(page->results[0].action_address(), (dispatch::ActionAddress{"c/album_id", "browse"}));

  // "bum" lies inside "albums" and "album", and at three letters it is long enough for a substring
  // match. That gives both album entries a score of 1.
  Result<SearchPage> inside = catalog_.query_page("bum", "", 10);
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(inside->total_matches, 2u);
  Result<SearchPage> none = catalog_.query_page("xyz", "", 10);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->results.empty());
}

TEST_F(SearchCatalogTest, EveryQueryWordMustMatch) {
  // Only track_catalog has both "main" and "view". "SAMPLE chin" matches after case folding, as a
  // whole word plus the prefix of "chinook". " ·· " normalises to nothing, so it has no words and
  // matches nothing.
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
  // Four entries contain "main", since the connection entry does not. A page size of 2 gives two
  // pages, and only the last has an empty cursor.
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
  // Sorted because only the set of titles across the two pages is being checked, not their order.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"album_id", "albums", "artists", "track_catalog"}));

  // A cursor is refused for a query other than its own, and also when its text cannot be read.
  Result<SearchPage> other_query = catalog_.query_page("track", first->next_cursor, 2);
  ASSERT_FALSE(other_query.ok());
  EXPECT_EQ(other_query.error(), "the search cursor belongs to another query");
  EXPECT_EQ(catalog_.query_page("main", "v1:garbage", 2).error(), "the search cursor is not valid");

  // Replacing the provider, even with an empty list, raises the generation, so every earlier
  // cursor is stale.
  ASSERT_TRUE(catalog_.replace_provider("Database", {}).ok());
  EXPECT_FALSE(catalog_.cursor_is_current(first->next_cursor));
  EXPECT_EQ(catalog_.query_page("main", first->next_cursor, 2).error(),
            "the search cursor is no longer current");
}

TEST_F(SearchCatalogTest, ProvidersAreReplacedIndependently) {
  // "albums" now matches one entry from each provider. After two successful replacements the stats
  // show 2 providers, 5 + 1 entries and generation 2. An unknown provider has no entries.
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
  // The constructor argument is the entry limit, here 1. Each of the three rejected lists below
  // leaves the entries and the generation as they were.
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
  // The reader sees either the one-entry list or the four-entry list, never a mix, because each
  // query runs against one whole published list.
  std::thread reader([&] {
    while (!stop) {
      Result<SearchPage> page = catalog_.query_page("main", "", 5);
      ASSERT_TRUE(page.ok());
      ASSERT_TRUE(page->total_matches == 4 || page->total_matches == 1) << page->total_matches;
    }
  });
  // Even rounds publish one "main" entry and odd rounds publish four, 200 times in all while the
  // reader queries.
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

// One published entry in the forms the plain ranking reads.
struct PlainEntry {
  std::string provider;
  // This points into the map passed to plain_entries, so the map must outlive these entries.
  const SearchEntry* entry;
  std::string text;  // normalised search text
  std::vector<std::string> words;
  std::string title;  // normalised title
};

// std::map iterates providers in name order, and each list keeps its publishing order.
// plain_search relies on that order to break ties.
std::vector<PlainEntry> plain_entries(const std::map<std::string, std::vector<SearchEntry>>& providers) {
  std::vector<PlainEntry> plain;
  for (const auto& [provider, entries] : providers) {
    for (const SearchEntry& entry : entries) {
      std::string text = normalize_search_text(entry.search_text);
      std::vector<std::string> words = index_tokens(text);
      plain.push_back({provider, &entry, std::move(text), std::move(words), normalize_search_text(entry.title)});
    }
  }
  return plain;
}

// The matching and ranking rules applied to one entry at a time, as plainly as they can be
// written, to check the indexed search against.
int plain_word_score(const PlainEntry& entry, const std::string& word) {
  int score = 0;
  for (const std::string& token : entry.words) {
    if (token == word)
      score = std::max(score, 4);
    else if (token.starts_with(word))
      score = std::max(score, 3);
  }
  bool long_word = !index_grams(word).empty();  // three characters or more
  if (score == 0 && long_word && entry.text.find(word) != std::string::npos)
    score = 1;
  return score;
}

struct PlainHit {
  const PlainEntry* entry;
  int score;
};

// `entries` are in provider name order, then publishing order.
std::vector<PlainHit> plain_search(const std::vector<PlainEntry>& entries, std::string_view query) {
  std::string normalized = normalize_search_text(query);
  std::vector<std::string> words = index_tokens(normalized);
  std::vector<PlainHit> hits;
  if (words.empty())
    return hits;
  for (const PlainEntry& entry : entries) {
    int total = 0;
    bool all = true;
    for (const std::string& word : words) {
      int score = plain_word_score(entry, word);
      all = all && score > 0;
      total += score;
    }
    if (!all)
      continue;
    if (entry.title.starts_with(normalized))
      total += 2;
    hits.push_back({&entry, total});
  }
  // Stable: equal ranks keep provider (by name) and publishing order.
  std::stable_sort(hits.begin(), hits.end(), [](const PlainHit& a, const PlainHit& b) {
    if (a.score != b.score)
      return a.score > b.score;
    return a.entry->entry->title.size() < b.entry->entry->title.size();
  });
  return hits;
}

// A non-empty DBC_TEST_SEED is read as a decimal number. Otherwise each run draws a fresh seed.
std::uint64_t test_seed() {
  if (const char* env = std::getenv("DBC_TEST_SEED"); env != nullptr && *env != '\0')
    return std::strtoull(env, nullptr, 10);
  return std::random_device{}();
}

// Random catalogs over a small vocabulary (shared prefixes and infixes, capitals, Latin-1 and
// multi-byte letters, separators), queried with random words and page sizes: every page must be
// the plain ranking's next slice. The seed is printed; set DBC_TEST_SEED to replay a failure.
TEST(SearchCatalogRankingTest, PagesFollowThePlainRankingOfEveryEntry) {
  std::uint64_t seed = test_seed();
  std::cout << "DBC_TEST_SEED=" << seed << "\n";
  SCOPED_TRACE("DBC_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // Returns a value from 0 to n - 1, so n must not be zero.
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> syllables = {"al", "bum", "sal", "es", "fie", "ld", "ré", "Ü", "ta", "b", "7", "ß"};
  const std::vector<std::string> separators = {" ", "_", " · ", "-", ".", "  "};
  auto random_word = [&] {
    std::string word;
    for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i)
      word += syllables[pick(syllables.size())];
    if (pick(4) == 0)
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
  };
  auto random_text = [&](std::size_t max_words) {
    std::string text = random_word();
    for (std::size_t i = 1, n = 1 + pick(max_words); i < n; ++i)
      text += separators[pick(separators.size())] + random_word();
    return text;
  };
  auto random_query = [&] {
    std::string query;
    for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
      std::string word = random_word();
      // Both the start and the length are at least valid, so the piece is never empty. It can
      // split a multi-byte letter such as "ß", so queries can contain broken UTF-8.
      if (pick(2) == 0)  // a piece of a word: its start, its middle or its end
        word = word.substr(pick(word.size()), 1 + pick(word.size()));
      query += (i == 0 ? "" : separators[pick(separators.size())]) + word;
    }
    return query;
  };

  const std::vector<std::string> provider_names = {"Database", "Files", "apps"};
  for (int round = 0; round < 60; ++round) {
    SearchCatalog catalog;
    std::map<std::string, std::vector<SearchEntry>> published;
    // A provider name can be drawn twice. Both the catalog and `published` then keep only the
    // later list.
    for (std::size_t p = 0, n = 1 + pick(3); p < n; ++p) {
      const std::string& provider = provider_names[pick(provider_names.size())];
      std::vector<SearchEntry> entries;
      // The count can be zero, which publishes an empty list.
      for (std::size_t e = 0, count = pick(50); e < count; ++e) {
        std::string title = pick(3) == 0 ? random_text(2) : random_word();
        // The text begins with the title, so the title's words are always searchable.
        std::string text = title + separators[pick(separators.size())] + random_text(4);
        entries.push_back(entry(title, text, provider + "/" + std::to_string(e)));
      }
      ASSERT_TRUE(catalog.replace_provider(provider, entries).ok());
      published[provider] = std::move(entries);
    }
    std::vector<PlainEntry> plain = plain_entries(published);
    for (int q = 0; q < 25; ++q) {
      std::string query = random_query();
      SCOPED_TRACE("query \"" + query + "\"");
      std::vector<PlainHit> expected = plain_search(plain, query);
      // A limit of 0 asks the catalog for its default page size.
      const std::size_t limits[] = {0, 1, 3, 7, 13};  // 0: the default page size
      std::size_t limit = limits[pick(std::size(limits))];
      std::size_t page_size = limit == 0 ? SearchCatalog::kDefaultPageSize : limit;
      std::string cursor;
      std::size_t seen = 0;
      // Each page must report the full match count and hold min(page size, matches left) results.
      // Each result must equal the plain ranking at the same position in provider, entry and
      // score. The loop ends at the first empty cursor.
      do {
        Result<SearchPage> page = catalog.query_page(query, cursor, limit);
        ASSERT_TRUE(page.ok()) << page.error();
        ASSERT_EQ(page->total_matches, expected.size());
        ASSERT_EQ(page->results.size(), std::min(page_size, expected.size() - seen));
        for (const SearchResult& result : page->results) {
          const PlainHit& want = expected[seen++];
          ASSERT_EQ(result.provider, want.entry->provider);
          ASSERT_EQ(result.entry, *want.entry->entry) << "rank " << seen - 1;
          ASSERT_EQ(result.score, want.score);
        }
        cursor = page->next_cursor;
      } while (!cursor.empty());
      ASSERT_EQ(seen, expected.size());
    }
  }
}

}  // namespace
}  // namespace dbc::platform::search
