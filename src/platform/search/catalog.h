#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "platform/dispatch/action.h"

namespace dbc::platform::search {

// One findable thing: what the user reads, the text that is indexed, and the action chosen
// when the user picks it.
struct SearchEntry {
  std::string title;
  std::optional<std::string> subtitle;
  std::string search_text;
  dispatch::ActionAddress address;

  bool operator==(const SearchEntry&) const = default;
};

struct SearchResult {
  std::string provider;
  SearchEntry entry;
  int score = 0;

  const dispatch::ActionAddress& action_address() const { return entry.address; }
};

struct SearchPage {
  std::vector<SearchResult> results;
  std::size_t total_matches = 0;
  std::string next_cursor;  // empty on the last page
};

struct SearchStats {
  std::size_t providers = 0;
  std::size_t entries = 0;
  std::size_t distinct_tokens = 0;
  std::size_t distinct_grams = 0;
  std::uint64_t generation = 0;  // increases with every successful replacement
};

struct ProviderIndex;

// The searchable entries of every provider, indexed by word prefix and three-character
// windows. Shared between the client (which replaces its provider's entries on the UI thread)
// and the runtime's search calls on any thread; a read-write lock guards the index, and a
// replacement builds the new index before it takes the write lock.
class SearchCatalog {
 public:
  static constexpr std::size_t kDefaultMaxEntries = 1'000'000;
  static constexpr std::size_t kDefaultPageSize = 20;
  static constexpr std::size_t kMaxPageSize = 500;

  explicit SearchCatalog(std::size_t max_entries_per_provider = kDefaultMaxEntries);
  ~SearchCatalog();

  // Replaces all entries of `provider`. Fails, changing nothing, when the provider name is
  // empty, an entry has no action address, or there are more entries than the catalog holds.
  Status replace_provider(std::string_view provider, std::vector<SearchEntry> entries);

  // One page of the entries matching every word of `query`, best first. An entry matches a
  // query word when one of its words equals it, starts with it, or (for words of three or more
  // characters) contains it. `cursor` is empty for the first page, else a previous page's
  // next_cursor; `limit` 0 means kDefaultPageSize.
  Result<SearchPage> query_page(std::string_view query, std::string_view cursor, std::size_t limit) const;

  // Whether a cursor still refers to the entries it was made from.
  bool cursor_is_current(std::string_view cursor) const;

  SearchStats stats() const;
  // The entries of one provider in publishing order (empty for an unknown provider).
  std::vector<SearchEntry> entries(std::string_view provider) const;

 private:
  const std::size_t max_entries_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const ProviderIndex>, std::less<>> providers_;  // guarded by mu_
  std::uint64_t generation_ = 0;                                                        // guarded by mu_
};

}  // namespace dbc::platform::search
