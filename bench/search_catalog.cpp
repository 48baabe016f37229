// The search catalog with 20,000 published entries (1,000 tables × 20 columns of a real SQLite
// file connected through the session): publishing, the latency of every query kind against a
// linear scan over the same normalised texts, and the cost of a refresh after a keystroke in the
// editor against a full rebuild.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "actions/catalog_publisher.h"
#include "bench_support.h"
#include "workspace/workspace_schema.h"
#include "platform/crdt/document.h"
#include "platform/search/catalog.h"
#include "platform/search/search_text.h"
#include "worker/client_session.h"

namespace {

using dbc::actions::CatalogPublisher;
using dbc::platform::search::SearchCatalog;

constexpr int kTables = 1000;
constexpr int kColumns = 20;

std::string database_path() {
  return (std::filesystem::temp_directory_path() / "dbc-bench-search-catalog.db").string();
}

bool create_database(const std::string& path) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
    return false;
  std::string sql = "BEGIN;";
  const char* types[] = {"INTEGER", "TEXT", "REAL", "NUMERIC(10,2)", "DATETIME"};
  for (int t = 0; t < kTables; ++t) {
    sql += "CREATE TABLE sales_" + std::to_string(t) + " (";
    for (int c = 0; c < kColumns; ++c) {
      sql += (c ? ", " : "") + std::string("field_") + std::to_string(c) + " " + types[c % 5];
    }
    sql += ");";
  }
  sql += "COMMIT;";
  bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Keeps a result alive so the compiler cannot drop the loop that made it.
volatile std::size_t sink = 0;

// The reference search: every entry's normalised text scanned for every query word.
std::size_t linear_scan(const std::vector<std::string>& texts, const std::vector<std::string>& words) {
  std::size_t hits = 0;
  for (const std::string& text : texts) {
    bool all = true;
    for (const std::string& word : words)
      all = all && text.find(word) != std::string::npos;
    hits += all;
  }
  return hits;
}

// Times one query kind against the linear scan for the same words and returns the ratio.
double compare_query(const SearchCatalog& catalog, const std::vector<std::string>& texts, const char* kind,
                     const char* query, const std::string& cursor = "") {
  std::vector<std::string> words =
      dbc::platform::search::index_tokens(dbc::platform::search::normalize_search_text(query));
  std::size_t matches = catalog.query_page(query, cursor, 20)->total_matches;
  std::string name = std::string(kind) + ": \"" + query + "\" (" + std::to_string(matches) + " matches" +
                     (cursor.empty() ? "" : ", from a cursor") + ", page of 20)";
  return dbc::bench::compare(
      name.c_str(), 101, [&] { (void)catalog.query_page(query, cursor, 20); },
      [&] { sink = sink + linear_scan(texts, words); });
}

// A cursor `pages` pages of 500 into the results of `query`.
std::string cursor_after(const SearchCatalog& catalog, const char* query, int pages) {
  std::string cursor;
  for (int i = 0; i < pages; ++i)
    cursor = catalog.query_page(query, cursor, SearchCatalog::kMaxPageSize)->next_cursor;
  return cursor;
}

}  // namespace

int main() {
  std::string path = database_path();
  if (!create_database(path)) {
    std::fprintf(stderr, "could not create %s\n", path.c_str());
    return 1;
  }
  dbc::worker::ClientSession session;
  dbc::model::ConnectionSpec spec =
      dbc::model::ConnectionSpec::create("Bench", dbc::model::EngineKind::Sqlite);
  spec.file_path = path;
  session.add_connection(spec);
  if (!session.connected()) {
    std::fprintf(stderr, "could not connect: %s\n", session.status().text.c_str());
    return 1;
  }
  dbc::platform::crdt::Document document;
  (void)dbc::workspace::replace_editor_text(document, "SELECT * FROM sales_1");
  document.commit();

  auto catalog = std::make_shared<SearchCatalog>();
  CatalogPublisher publisher(catalog);
  double first = dbc::bench::time_ms([&] { (void)publisher.refresh(session, document, true); });
  std::printf("entries published: %zu (first publish %.1f ms)\n", catalog->stats().entries, first);

  std::vector<std::string> texts;
  for (const auto& entry : catalog->entries(dbc::actions::kSearchProvider)) {
    texts.push_back(dbc::platform::search::normalize_search_text(entry.search_text));
  }
  // Every query kind, each against a linear scan of the same entries timed in the same rounds.
  const std::pair<const char*, const char*> kinds[] = {
      {"one letter", "s"},
      {"two letters", "fi"},
      {"broad three letters", "sal"},
      {"broad three letters", "fie"},
      {"inside words only", "ales"},
      {"whole words", "sales_517"},
      {"several words", "field_7 sales_42"},
      {"no match", "zzz"},
  };
  double worst = 0;
  for (const auto& [kind, query] : kinds)
    worst = std::max(worst, compare_query(*catalog, texts, kind, query));
  worst = std::max(worst, compare_query(*catalog, texts, "deep page", "sal", cursor_after(*catalog, "sal", 20)));
  std::printf("slowest query kind against the linear scan: ratio %.3f\n", worst);

  // A keystroke: the editor text changes, so the document heads move; nothing else does.
  std::string text = "SELECT * FROM sales_1";
  int keystrokes = 0;
  auto keystroke = [&] {
    text += static_cast<char>('a' + keystrokes++ % 26);
    (void)dbc::workspace::replace_editor_text(document, text);
    document.commit();
  };
  std::vector<double> refresh_ms;
  std::vector<double> rebuild_ms;
  for (int i = 0; i < 101; ++i) {
    keystroke();
    refresh_ms.push_back(dbc::bench::time_ms([&] { (void)publisher.refresh(session, document, true); }));
    // Flipping the mutation flag forces a full rebuild; flipping it back restores the state the
    // next keystroke starts from.
    rebuild_ms.push_back(dbc::bench::time_ms([&] { (void)publisher.refresh(session, document, false); }));
    (void)publisher.refresh(session, document, true);
  }
  double refresh = dbc::bench::median(refresh_ms);
  double rebuild = dbc::bench::median(rebuild_ms);
  std::printf("keystroke refresh: ours %.3f ms, full rebuild %.3f ms (median of 101), ratio %.4f\n", refresh,
              rebuild, refresh / rebuild);
  // On a shared machine the fastest round shows the cost without interference.
  std::printf("keystroke refresh: fastest round %.3f ms, full rebuild fastest %.3f ms\n",
              *std::min_element(refresh_ms.begin(), refresh_ms.end()),
              *std::min_element(rebuild_ms.begin(), rebuild_ms.end()));
  std::printf("rebuilds: %llu\n", static_cast<unsigned long long>(publisher.rebuild_count()));
  std::filesystem::remove(path);
  return 0;
}
