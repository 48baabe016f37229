#include "platform/search/catalog.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "model/text.h"
#include "platform/search/search_text.h"

namespace dbc::platform::search {

struct ProviderIndex {
  std::vector<SearchEntry> entries;
  // Normalised titles, each once: entries share their titles (every table has an "id").
  std::vector<std::string> distinct_titles;
  std::vector<std::uint32_t> title_of;            // per entry: position in distinct_titles
  std::vector<std::uint32_t> by_title;            // entry numbers ordered by normalised title
  std::vector<std::uint32_t> by_title_length;     // entry numbers ordered by title bytes, then number
  std::vector<std::size_t> sorted_title_lengths;  // parallel to by_title_length: the title bytes
  std::vector<std::string> tokens;                // distinct words, sorted, for prefix ranges
  std::vector<std::vector<std::uint32_t>> token_postings;  // parallel to tokens, ascending entry numbers
  // Every three-character window of the distinct words, with the words (positions in `tokens`)
  // that hold it: a query word found inside words is looked up among the few distinct words,
  // never among the entries' texts.
  std::unordered_map<std::string, std::vector<std::uint32_t>> gram_tokens;

  const std::string& title(std::uint32_t entry) const { return distinct_titles[title_of[entry]]; }
};

namespace {

constexpr std::uint8_t kExactWord = 4;
constexpr std::uint8_t kWordPrefix = 3;
constexpr std::uint8_t kInsideWord = 1;
constexpr std::uint8_t kTitlePrefixBonus = 2;
// Words of a query beyond this many are ignored (an entry's score is summed in one byte).
constexpr std::size_t kMaxQueryWords = 32;
static_assert(kMaxQueryWords * kExactWord + kTitlePrefixBonus <= 255);

// Hashes text keys so that a word seen as a view into a buffer is looked up without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Entry numbers 0..n-1 ordered by `key(entry)` (a rank below `ranks`), ties by number: a
// counting sort, linear where a comparison sort would compare titles n log n times.
template <class Key>
std::vector<std::uint32_t> order_by_rank(std::size_t n, std::size_t ranks, Key key) {
  std::vector<std::uint32_t> starts(ranks + 1, 0);
  for (std::uint32_t i = 0; i < n; ++i)
    ++starts[key(i) + 1];
  for (std::size_t r = 1; r <= ranks; ++r)
    starts[r] += starts[r - 1];
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t i = 0; i < n; ++i)
    order[starts[key(i)]++] = i;
  return order;
}

// Notes each word of every entry's normalised text once, with the entries holding it.
TextMap<std::vector<std::uint32_t>> collect_tokens(const std::vector<SearchEntry>& entries) {
  TextMap<std::vector<std::uint32_t>> tokens;
  std::string normalized;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    normalize_search_text(entries[i].search_text, normalized);
    std::string_view rest = normalized;
    while (!rest.empty()) {
      std::string_view word = rest.substr(0, rest.find(' '));
      rest.remove_prefix(std::min(rest.size(), word.size() + 1));
      auto it = tokens.find(word);
      if (it == tokens.end())
        it = tokens.emplace(std::string(word), std::vector<std::uint32_t>()).first;
      // Entries are visited in order, so a word repeated within one entry is the last posting.
      if (it->second.empty() || it->second.back() != i)
        it->second.push_back(i);
    }
  }
  return tokens;
}

// Normalises each distinct title once; the entry order by title sorts the distinct titles only.
void index_titles(const std::vector<SearchEntry>& entries, ProviderIndex& index) {
  std::unordered_map<std::string_view, std::uint32_t> seen;  // raw title → position
  index.title_of.reserve(entries.size());
  std::string normalized;
  for (const SearchEntry& entry : entries) {
    auto [it, added] = seen.emplace(entry.title, static_cast<std::uint32_t>(index.distinct_titles.size()));
    if (added) {
      normalize_search_text(entry.title, normalized);
      index.distinct_titles.push_back(normalized);
    }
    index.title_of.push_back(it->second);
  }
  std::size_t distinct = index.distinct_titles.size();
  std::vector<std::uint32_t> sorted(distinct);
  for (std::uint32_t t = 0; t < distinct; ++t)
    sorted[t] = t;
  std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
    return index.distinct_titles[a] < index.distinct_titles[b];
  });
  // Equal normalised titles (from different raw ones) share a rank, so ties stay in entry order.
  std::vector<std::uint32_t> rank(distinct);
  std::uint32_t next = 0;
  for (std::size_t k = 0; k < distinct; ++k) {
    if (k > 0 && index.distinct_titles[sorted[k]] != index.distinct_titles[sorted[k - 1]])
      ++next;
    rank[sorted[k]] = next;
  }
  index.by_title =
      order_by_rank(entries.size(), distinct, [&](std::uint32_t e) { return rank[index.title_of[e]]; });
}

std::shared_ptr<const ProviderIndex> build_index(std::vector<SearchEntry> entries) {
  auto index = std::make_shared<ProviderIndex>();
  TextMap<std::vector<std::uint32_t>> token_map = collect_tokens(entries);
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> sorted(
      std::make_move_iterator(token_map.begin()), std::make_move_iterator(token_map.end()));
  token_map.clear();
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  index->tokens.reserve(sorted.size());
  index->token_postings.reserve(sorted.size());
  for (auto& [token, postings] : sorted) {
    for (std::string& gram : index_grams(token))
      index->gram_tokens[std::move(gram)].push_back(static_cast<std::uint32_t>(index->tokens.size()));
    index->tokens.push_back(std::move(token));
    index->token_postings.push_back(std::move(postings));
  }
  index_titles(entries, *index);
  std::vector<std::uint32_t> by_length(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i)
    by_length[i] = i;
  std::stable_sort(by_length.begin(), by_length.end(), [&](std::uint32_t a, std::uint32_t b) {
    return entries[a].title.size() < entries[b].title.size();
  });
  index->by_title_length = std::move(by_length);
  index->sorted_title_lengths.reserve(entries.size());
  for (std::uint32_t id : index->by_title_length)
    index->sorted_title_lengths.push_back(entries[id].title.size());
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

// Sets `best` to the score of one query word for every entry of one provider (0: no match) and
// tells whether any entry matched: a whole word, the start of a word, or, for words of three or
// more characters, inside a word.
bool score_word(const ProviderIndex& index, const std::string& word, std::vector<std::uint8_t>& best) {
  bool any = false;
  auto first = std::lower_bound(index.tokens.begin(), index.tokens.end(), word);
  for (auto it = first; it != index.tokens.end() && it->starts_with(word); ++it) {
    std::uint8_t score = *it == word ? kExactWord : kWordPrefix;
    for (std::uint32_t id : index.token_postings[static_cast<std::size_t>(it - index.tokens.begin())])
      best[id] = std::max(best[id], score);
    any = true;
  }
  std::vector<std::string> grams = index_grams(word);
  if (grams.empty())
    return any;
  const std::vector<std::uint32_t>* rarest = nullptr;
  for (const std::string& gram : grams) {
    auto found = index.gram_tokens.find(gram);
    if (found == index.gram_tokens.end())
      return any;
    if (rarest == nullptr || found->second.size() < rarest->size())
      rarest = &found->second;
  }
  for (std::uint32_t token : *rarest) {
    const std::string& text = index.tokens[token];
    if (text.starts_with(word) || text.find(word) == std::string::npos)
      continue;
    for (std::uint32_t id : index.token_postings[token]) {
      if (best[id] == 0)
        best[id] = kInsideWord;
    }
    any = true;
  }
  return any;
}

// Adds the bonus to every matched entry whose normalised title starts with the whole query:
// those titles form one range of the title order.
void add_title_bonus(const ProviderIndex& index, std::string_view query, std::vector<std::uint8_t>& scores) {
  auto first = std::partition_point(index.by_title.begin(), index.by_title.end(),
                                    [&](std::uint32_t id) { return index.title(id) < query; });
  auto last = std::partition_point(first, index.by_title.end(),
                                   [&](std::uint32_t id) { return index.title(id).starts_with(query); });
  for (auto it = first; it != last; ++it) {
    if (scores[*it] != 0)
      scores[*it] += kTitlePrefixBonus;
  }
}

// Per entry of one provider: the sum of every query word's score plus the title bonus, or 0
// when some word does not match it. Empty when no entry matches.
std::vector<std::uint8_t> score_entries(const ProviderIndex& index, const std::vector<std::string>& words,
                                        std::string_view normalized_query) {
  std::size_t n = index.entries.size();
  std::vector<std::uint8_t> scores(n, 0);
  if (!score_word(index, words[0], scores))
    return {};
  std::vector<std::uint8_t> best;
  for (std::size_t w = 1; w < words.size(); ++w) {
    best.assign(n, 0);
    if (!score_word(index, words[w], best))
      return {};
    for (std::size_t i = 0; i < n; ++i)
      scores[i] = scores[i] != 0 && best[i] != 0 ? static_cast<std::uint8_t>(scores[i] + best[i]) : 0;
  }
  add_title_bonus(index, normalized_query, scores);
  return scores;
}

using ScoreCounts = std::array<std::size_t, 256>;

struct ProviderMatches {
  const std::string* provider;
  const ProviderIndex* index;
  std::vector<std::uint8_t> scores;  // per entry, 0: no match
  ScoreCounts counts{};              // matched entries per score
};

// Matched entries per score. Four interleaved tallies keep consecutive increments of the same
// score from waiting on each other.
ScoreCounts count_scores(const std::vector<std::uint8_t>& scores) {
  std::array<std::array<std::uint32_t, 256>, 4> tally{};
  std::size_t i = 0;
  for (; i + 4 <= scores.size(); i += 4) {
    ++tally[0][scores[i]];
    ++tally[1][scores[i + 1]];
    ++tally[2][scores[i + 2]];
    ++tally[3][scores[i + 3]];
  }
  for (; i < scores.size(); ++i)
    ++tally[0][scores[i]];
  ScoreCounts counts{};
  for (std::size_t s = 1; s < counts.size(); ++s)
    counts[s] = std::size_t{tally[0][s]} + tally[1][s] + tally[2][s] + tally[3][s];
  return counts;
}

struct PageHit {
  std::size_t provider;  // position in the matches
  std::uint32_t entry;
  std::uint8_t score;
};

// The matches ranked `offset` to `end` (exclusive), in rank order: higher score first, then
// shorter title (in bytes), then provider name, then publishing order. Nothing is sorted per
// query: the counts per score place each score's matches in the ranking, and one walk over the
// entries in title length order (merged across providers) hands each wanted match its place.
std::vector<PageHit> ranked_slice(const std::vector<ProviderMatches>& matches, const ScoreCounts& counts,
                                  std::size_t offset, std::size_t end) {
  ScoreCounts first{};  // per score: the wanted positions among that score's matches
  ScoreCounts last{};
  ScoreCounts out{};  // per score: where its first wanted match goes in the page
  std::size_t levels_left = 0;
  std::size_t rank = 0;
  for (std::size_t s = counts.size() - 1; s > 0 && rank < end; --s) {
    std::size_t lo = std::max(offset, rank);
    std::size_t hi = std::min(end, rank + counts[s]);
    if (lo < hi) {
      first[s] = lo - rank;
      last[s] = hi - rank;
      out[s] = lo - offset;
      ++levels_left;
    }
    rank += counts[s];
  }
  std::vector<PageHit> page(end - offset);
  ScoreCounts seen{};
  // Places one visited entry; false once the page is complete.
  auto visit = [&](std::size_t p, std::uint32_t id) {
    std::uint8_t score = matches[p].scores[id];
    std::size_t position = seen[score]++;
    if (position < first[score] || position >= last[score])
      return true;
    page[out[score] + position - first[score]] = PageHit{p, id, score};
    return position + 1 != last[score] || --levels_left > 0;
  };
  if (matches.size() == 1) {
    for (std::uint32_t id : matches[0].index->by_title_length) {
      if (!visit(0, id))
        break;
    }
    return page;
  }
  std::vector<std::size_t> next(matches.size(), 0);  // per provider: position in its title length order
  while (true) {
    std::size_t p = matches.size();
    for (std::size_t q = 0; q < matches.size(); ++q) {
      const ProviderIndex& index = *matches[q].index;
      if (next[q] == index.by_title_length.size())
        continue;
      if (p == matches.size() ||
          index.sorted_title_lengths[next[q]] < matches[p].index->sorted_title_lengths[next[p]]) {
        p = q;
      }
    }
    if (p == matches.size() || !visit(p, matches[p].index->by_title_length[next[p]++]))
      break;
  }
  return page;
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
  std::vector<ProviderMatches> matches;  // providers with a match, in name order
  ScoreCounts counts{};
  for (const auto& [name, index] : providers_) {
    ProviderMatches m{&name, index.get(), score_entries(*index, words, normalized), {}};
    if (m.scores.empty())
      continue;
    m.counts = count_scores(m.scores);
    for (std::size_t s = 1; s < counts.size(); ++s) {
      counts[s] += m.counts[s];
      page.total_matches += m.counts[s];
    }
    matches.push_back(std::move(m));
  }
  if (offset >= page.total_matches)
    return page;
  std::size_t end = std::min(page.total_matches, offset + limit);
  for (const PageHit& hit : ranked_slice(matches, counts, offset, end)) {
    const ProviderMatches& m = matches[hit.provider];
    page.results.push_back(SearchResult{*m.provider, m.index->entries[hit.entry], hit.score});
  }
  if (end < page.total_matches)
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
    stats.distinct_grams += index->gram_tokens.size();
  }
  return stats;
}

std::vector<SearchEntry> SearchCatalog::entries(std::string_view provider) const {
  std::shared_lock lock(mu_);
  auto it = providers_.find(provider);
  return it == providers_.end() ? std::vector<SearchEntry>() : it->second->entries;
}

}  // namespace dbc::platform::search
