#include "platform/search/catalog.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "model/text.h"
#include "platform/search/search_text.h"

namespace dbc::platform::search {

struct ProviderIndex {
  std::vector<SearchEntry> entries;
  std::vector<std::string> normalized;                     // per entry: normalised search text
  std::vector<std::string> titles;                         // per entry: normalised title
  std::vector<std::string> tokens;                         // distinct words, sorted, for prefix ranges
  std::vector<std::vector<std::uint32_t>> token_postings;  // parallel to tokens, ascending entry numbers
  std::unordered_map<std::string, std::vector<std::uint32_t>> gram_postings;
};

namespace {

constexpr int kExactWord = 4;
constexpr int kWordPrefix = 3;
constexpr int kInsideWord = 1;
constexpr int kTitlePrefixBonus = 2;
// Words of a query beyond this many are ignored (match counts are kept in one byte).
constexpr std::size_t kMaxQueryWords = 32;

std::shared_ptr<const ProviderIndex> build_index(std::vector<SearchEntry> entries) {
  auto index = std::make_shared<ProviderIndex>();
  std::unordered_map<std::string, std::vector<std::uint32_t>> token_map;
  index->normalized.reserve(entries.size());
  index->titles.reserve(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    std::string normalized = normalize_search_text(entries[i].search_text);
    for (std::string& token : index_tokens(normalized))
      token_map[std::move(token)].push_back(i);
    for (std::string& gram : index_grams(normalized))
      index->gram_postings[std::move(gram)].push_back(i);
    index->normalized.push_back(std::move(normalized));
    index->titles.push_back(normalize_search_text(entries[i].title));
  }
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> sorted(
      std::make_move_iterator(token_map.begin()), std::make_move_iterator(token_map.end()));
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  index->tokens.reserve(sorted.size());
  index->token_postings.reserve(sorted.size());
  for (auto& [token, postings] : sorted) {
    index->tokens.push_back(std::move(token));
    index->token_postings.push_back(std::move(postings));
  }
  index->entries = std::move(entries);
  return index;
}

std::uint64_t query_hash(std::string_view normalized_query) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : normalized_query) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

struct Cursor {
  std::uint64_t generation = 0;
  std::size_t offset = 0;
  std::uint64_t query = 0;
};

std::string encode_cursor(const Cursor& cursor) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "v1:%llu:%zu:%016llx",
                static_cast<unsigned long long>(cursor.generation), cursor.offset,
                static_cast<unsigned long long>(cursor.query));
  return buffer;
}

template <class T>
bool parse_number(std::string_view& text, T& value, int base, char terminator) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc() || ptr == text.data())
    return false;
  if (terminator != '\0') {
    if (ptr == end || *ptr != terminator)
      return false;
    ++ptr;
  } else if (ptr != end) {
    return false;
  }
  text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
  return true;
}

std::optional<Cursor> parse_cursor(std::string_view text) {
  if (!text.starts_with("v1:"))
    return std::nullopt;
  text.remove_prefix(3);
  Cursor cursor;
  if (!parse_number(text, cursor.generation, 10, ':') || !parse_number(text, cursor.offset, 10, ':') ||
      !parse_number(text, cursor.query, 16, '\0')) {
    return std::nullopt;
  }
  return cursor;
}

struct Hit {
  const std::string* provider;
  const ProviderIndex* index;
  std::uint32_t entry;
  int score;
};

// Best score of one query word for every entry of one provider (0: no match).
void score_word(const ProviderIndex& index, const std::string& word, std::vector<std::uint8_t>& best) {
  auto first = std::lower_bound(index.tokens.begin(), index.tokens.end(), word);
  for (auto it = first; it != index.tokens.end() && it->starts_with(word); ++it) {
    auto score = static_cast<std::uint8_t>(*it == word ? kExactWord : kWordPrefix);
    for (std::uint32_t id : index.token_postings[static_cast<std::size_t>(it - index.tokens.begin())]) {
      best[id] = std::max(best[id], score);
    }
  }
  std::vector<std::string> grams = index_grams(word);
  if (grams.empty())
    return;
  const std::vector<std::uint32_t>* rarest = nullptr;
  for (const std::string& gram : grams) {
    auto found = index.gram_postings.find(gram);
    if (found == index.gram_postings.end())
      return;
    if (rarest == nullptr || found->second.size() < rarest->size())
      rarest = &found->second;
  }
  for (std::uint32_t id : *rarest) {
    if (best[id] != 0)
      continue;
    if (grams.size() == 1 || index.normalized[id].find(word) != std::string::npos) {
      best[id] = static_cast<std::uint8_t>(kInsideWord);
    }
  }
}

void collect_hits(const std::string& provider, const ProviderIndex& index,
                  const std::vector<std::string>& words, std::string_view normalized_query,
                  std::vector<Hit>& hits) {
  std::size_t n = index.entries.size();
  std::vector<int> total(n, 0);
  std::vector<std::uint8_t> matched(n, 0);
  std::vector<std::uint8_t> best(n);
  for (const std::string& word : words) {
    std::fill(best.begin(), best.end(), 0);
    score_word(index, word, best);
    for (std::size_t i = 0; i < n; ++i) {
      if (best[i] == 0)
        continue;
      ++matched[i];
      total[i] += best[i];
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    if (matched[i] != words.size())
      continue;
    int score = total[i] + (index.titles[i].starts_with(normalized_query) ? kTitlePrefixBonus : 0);
    hits.push_back(Hit{&provider, &index, i, score});
  }
}

bool ranks_before(const Hit& a, const Hit& b) {
  if (a.score != b.score)
    return a.score > b.score;
  std::size_t a_length = a.index->entries[a.entry].title.size();
  std::size_t b_length = b.index->entries[b.entry].title.size();
  if (a_length != b_length)
    return a_length < b_length;
  if (*a.provider != *b.provider)
    return *a.provider < *b.provider;
  return a.entry < b.entry;
}

Status validate_entries(std::string_view provider, const std::vector<SearchEntry>& entries, std::size_t max) {
  if (provider.empty())
    return Error{"the search provider has no name"};
  if (entries.size() > max) {
    return Error{"too many search entries for " + std::string(provider) + ": " +
                 std::to_string(entries.size()) + " exceed the limit of " + std::to_string(max)};
  }
  for (const SearchEntry& entry : entries) {
    if (entry.address.resource.empty() || entry.address.verb.empty()) {
      return Error{"search entry \"" + model::to_valid_utf8(entry.title) + "\" has no action address"};
    }
  }
  return {};
}

}  // namespace

SearchCatalog::SearchCatalog(std::size_t max_entries_per_provider) : max_entries_(max_entries_per_provider) {}

SearchCatalog::~SearchCatalog() = default;

Status SearchCatalog::replace_provider(std::string_view provider, std::vector<SearchEntry> entries) {
  Status valid = validate_entries(provider, entries, max_entries_);
  if (!valid.ok())
    return valid;
  std::shared_ptr<const ProviderIndex> index = build_index(std::move(entries));
  std::shared_ptr<const ProviderIndex> previous;
  {
    std::unique_lock lock(mu_);
    auto& slot = providers_[std::string(provider)];
    previous = std::move(slot);
    slot = std::move(index);
    ++generation_;
  }
  return {};  // `previous` is freed here, outside the lock
}

Result<SearchPage> SearchCatalog::query_page(std::string_view query, std::string_view cursor,
                                             std::size_t limit) const {
  std::string normalized = normalize_search_text(query);
  std::vector<std::string> words = index_tokens(normalized);
  if (words.size() > kMaxQueryWords)
    words.resize(kMaxQueryWords);
  if (limit == 0)
    limit = kDefaultPageSize;
  limit = std::min(limit, kMaxPageSize);
  std::shared_lock lock(mu_);
  std::size_t offset = 0;
  if (!cursor.empty()) {
    std::optional<Cursor> parsed = parse_cursor(cursor);
    if (!parsed)
      return Error{"the search cursor is not valid"};
    if (parsed->generation != generation_)
      return Error{"the search cursor is no longer current"};
    if (parsed->query != query_hash(normalized))
      return Error{"the search cursor belongs to another query"};
    offset = parsed->offset;
  }
  SearchPage page;
  if (words.empty())
    return page;
  std::vector<Hit> hits;
  for (const auto& [name, index] : providers_)
    collect_hits(name, *index, words, normalized, hits);
  page.total_matches = hits.size();
  if (offset >= hits.size())
    return page;
  std::size_t end = std::min(hits.size(), offset + limit);
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(end), hits.end(), ranks_before);
  for (std::size_t i = offset; i < end; ++i) {
    const Hit& hit = hits[i];
    page.results.push_back(SearchResult{*hit.provider, hit.index->entries[hit.entry], hit.score});
  }
  if (end < hits.size())
    page.next_cursor = encode_cursor(Cursor{generation_, end, query_hash(normalized)});
  return page;
}

bool SearchCatalog::cursor_is_current(std::string_view cursor) const {
  std::optional<Cursor> parsed = parse_cursor(cursor);
  if (!parsed)
    return false;
  std::shared_lock lock(mu_);
  return parsed->generation == generation_;
}

SearchStats SearchCatalog::stats() const {
  std::shared_lock lock(mu_);
  SearchStats stats;
  stats.providers = providers_.size();
  stats.generation = generation_;
  for (const auto& [name, index] : providers_) {
    stats.entries += index->entries.size();
    stats.distinct_tokens += index->tokens.size();
    stats.distinct_grams += index->gram_postings.size();
  }
  return stats;
}

std::vector<SearchEntry> SearchCatalog::entries(std::string_view provider) const {
  std::shared_lock lock(mu_);
  auto it = providers_.find(provider);
  return it == providers_.end() ? std::vector<SearchEntry>() : it->second->entries;
}

}  // namespace dbc::platform::search
