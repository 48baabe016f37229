/*
 * Drives the command palette and CSV export of a launched app. Demo starts the demo workspace
 * connected. Tests open the palette with the command chord, fill its query field through the
 * SetValue semantic action or typed keys, and choose entries by their numbered entry controls.
 * They read results back from the palette's rows and its step (Searching, Parameter, Confirm,
 * Running), from the session's status and results, and from the accessibility tree. CSV tests
 * queue answers on a scripted pick backend installed as the stage's picker, and write into a fresh
 * temporary folder that is removed after each test.
 */
#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "actions/csv_file.h"
#include "workspace/workspace_schema.h"
#include "launched_app.h"
#include "platform/portal/scripted_backend.h"
#include "platform/search/catalog.h"
#include "platform/toolkit/appearance.h"

namespace dbc::ui {
namespace {

using platform::portal::PickAnswer;
using platform::portal::ScriptedPickBackend;
using platform::toolkit::AccessNode;
using platform::toolkit::AccessRole;
using platform::toolkit::CommandPalette;
using Step = platform::toolkit::CommandPalette::Step;
using platform::toolkit::Key;
using platform::toolkit::SemanticKind;
using platform::toolkit::modifier::kCommand;
using testing::LaunchedApp;
using worker::SessionStatus;
using worker::WorkspaceTab;

// The demo workspace with the sample connected and its first query answered.
struct Demo : LaunchedApp {
  // A given picker becomes the stage's picker service; settle_session then lets the worker finish
  // connecting the sample before a frame draws the result.
  explicit Demo(std::shared_ptr<ScriptedPickBackend> picker = nullptr)
      : LaunchedApp({}, {1280, 800}, nullptr, picker) {
    settle_session();
    frame();
  }
  const CommandPalette& palette() { return app().palette(); }
  // Sends k with the command modifier, the palette's opening shortcut.
  void open_palette() { key(Key::Character, kCommand, "k"); }
  void search(const std::string& text) {
    // Setting the field's value replaces the whole query in one step, and the frame after it lets
    // the palette list rows for the new text.
    ASSERT_TRUE(perform(CommandPalette::kQueryId, SemanticKind::SetValue, text));
    frame();
  }
  std::size_t row_titled(const std::string& title) {
    const auto& rows = palette().rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].title == title)
        return i;
    // On a miss the failure is recorded and rows.size() is returned, an index past the last row,
    // so a following ASSERT_LT or entry action fails instead of acting on another row.
    ADD_FAILURE() << "no row titled " << title;
    return rows.size();
  }
  std::size_t row_with_label(const std::string& label) {
    const auto& rows = palette().rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].action_label == label)
        return i;
    ADD_FAILURE() << "no row for " << label;
    return rows.size();
  }
  bool choose(std::size_t index) {
    // Activates the entry control numbered `index` and returns whether the stage accepted the
    // action.
    bool done = perform(std::string(CommandPalette::kEntryPrefix) + std::to_string(index));
    frame();
    return done;
  }
  // Frames until the palette's tracked invocation has ended.
  void finish_invocation() {
    // Runs at most 500 rounds, each waiting for the worker's replies and drawing them. The 2 ms
    // pause comes only while the palette is still tracking, so an invocation that ends on the
    // worker's reply costs no sleep.
    for (int i = 0; i < 500 && palette().tracking(); ++i) {
      session().wait();
      frame();
      if (palette().tracking())
        ::usleep(2000);
    }
    ASSERT_FALSE(palette().tracking());
  }
};

// Searches the accessibility tree depth first, parent before children, and returns the first node
// with the control id, or nullptr.
const AccessNode* find_node(const std::vector<AccessNode>& nodes, std::string_view control_id) {
  for (const AccessNode& node : nodes) {
    if (node.control_id == control_id)
      return &node;
    if (const AccessNode* found = find_node(node.children, control_id))
      return found;
  }
  return nullptr;
}

// Reads the whole file as raw bytes, so line endings are counted exactly as written.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// mkdtemp creates the folder and replaces the trailing XXXXXX in place, so the pattern string
// becomes the folder's path. If it fails, the failure is recorded and the pattern is returned
// unchanged.
std::filesystem::path temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "palette-test-XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// An entry keeps its accessible identity when another search lists it in another row, so a
// screen reader's place follows the entry, not the position.
TEST(CommandPalette, EntriesKeepTheirIdentityWhenTheListChanges) {
  Demo app;
  app.open_palette();
  app.frame();
  auto entries = [&app] {
    // Maps each listed entry's encoded address to its row and its accessible node id, for entries
    // present in the tree.
    std::map<std::string, std::pair<std::size_t, std::uint64_t>> by_address;  // row and identity
    const std::vector<AccessNode> tree = app.stage->stage().access_tree();
    for (std::size_t i = 0; i < app.palette().rows().size(); ++i) {
      const AccessNode* node = find_node(tree, "db.palette.entry:" + std::to_string(i));
      if (node != nullptr)
        by_address.emplace(app.palette().rows()[i].address.encode(), std::make_pair(i, node->id));
    }
    return by_address;
  };
  // The two searches share some entries; only those found in both are compared, and each must keep
  // its node id.
  app.search("albums");
  const auto narrow = entries();
  app.search("al");
  const auto wide = entries();
  int moved = 0;
  for (const auto& [address, place] : narrow) {
    auto found = wide.find(address);
    if (found == wide.end())
      continue;
    EXPECT_EQ(found->second.second, place.second) << address;
    moved += found->second.first != place.first ? 1 : 0;
  }
  EXPECT_GT(moved, 0) << "no entry changed rows between the two searches";
}

TEST(CommandPalette, OpensWithControlKAndExposesAFieldAndAListOfEntries) {
  Demo app;
  EXPECT_FALSE(app.palette().is_open());
  app.open_palette();
  app.frame();
  ASSERT_TRUE(app.palette().is_open());
  app.search("tracks");
  const std::vector<AccessNode> tree = app.stage->stage().access_tree();
  const AccessNode* palette = find_node(tree, "db.palette");
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->role, AccessRole::Dialog);
  const AccessNode* field = find_node(tree, "db.palette.query");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->role, AccessRole::TextInput);
  EXPECT_EQ(field->value, "tracks");
  // The caret sits after all six characters of "tracks".
  EXPECT_EQ(field->caret, 6u);
  const AccessNode* first = find_node(tree, "db.palette.entry:0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->role, AccessRole::ListItem);
  EXPECT_EQ(first->name, app.palette().rows()[0].title);
  // The first entry starts selected, and the total in its position_in_set equals the row count.
  EXPECT_TRUE(first->states & platform::toolkit::access_state::kSelected);
  ASSERT_TRUE(first->position_in_set);
  EXPECT_EQ(first->position_in_set->second, static_cast<int>(app.palette().rows().size()));

  // Dismiss closes the palette at once with no frame drawn, and the access tree taken afterwards
  // keeps the same control id for the opener.
  app.key(Key::Dismiss);
  EXPECT_FALSE(app.palette().is_open());
  const std::vector<AccessNode> closed = app.stage->stage().access_tree();
  const AccessNode* opener = find_node(closed, "db.palette");
  ASSERT_NE(opener, nullptr);
  EXPECT_EQ(opener->role, AccessRole::Button) << "only the opener stays";
}

TEST(CommandPalette, RanksTheNamedTableFirstAndBrowsesItWithEnter) {
  Demo app;
  app.open_palette();
  for (char c : std::string("tracks"))
    app.type(std::string(1, c));  // filters on every keystroke
  app.frame();
  ASSERT_FALSE(app.palette().rows().empty());
  // The exact table name comes first, with schema.table as its subtitle.
  const platform::toolkit::PaletteRow& top = app.palette().rows()[0];
  EXPECT_EQ(top.title, "tracks");
  EXPECT_EQ(top.subtitle, "main.tracks");
  EXPECT_EQ(top.action_label, "Browse rows");
  // Enter runs the top row's Browse rows action; settle_session waits until the table page has
  // arrived.
  app.key(Key::Enter);
  app.settle_session();
  EXPECT_FALSE(app.palette().is_open());
  ASSERT_TRUE(app.session().browse_target());
  EXPECT_EQ(app.session().browse_target()->table, "tracks");
  ASSERT_TRUE(app.session().table_page());
  // track_id as the first column shows that the page comes from tracks itself.
  EXPECT_EQ(app.session().table_page()->columns[0], "track_id");
}

TEST(CommandPalette, PagesThroughTheCatalogInItsRankingOrder) {
  Demo app;
  app.open_palette();
  app.search("main");  // every relation and column of the sample: several pages
  const std::size_t first_page = app.palette().rows().size();
  // The matches span more than one page, so has_more starts true. Pressing Down repeatedly,
  // bounded at 200 presses, must load every remaining page.
  ASSERT_TRUE(app.palette().has_more());
  EXPECT_GT(app.palette().total_matches(), CommandPalette::kPageSize);
  for (std::size_t i = 0; i < 200 && app.palette().has_more(); ++i)
    app.key(Key::Down);
  EXPECT_FALSE(app.palette().has_more());
  EXPECT_GT(app.palette().rows().size(), first_page);

  // The rows that came from search entries follow the catalog's own pages, in order.
  std::vector<std::string> expected;
  std::string cursor;
  // The expected order comes from the stage's search service, paged with the palette's own page
  // size until the cursor comes back empty.
  auto catalog = app.stage->stage().services().search;
  do {
    Result<platform::search::SearchPage> page =
        catalog->query_page("main", cursor, CommandPalette::kPageSize);
    ASSERT_TRUE(page.ok());
    for (const auto& result : page->results)
      expected.push_back(result.entry.address.encode());
    cursor = page->next_cursor;
  } while (!cursor.empty());
  EXPECT_EQ(expected.size(), app.palette().total_matches());
  // seen keeps the palette rows whose address is among the search results and skips a row that
  // repeats the address just before it. It thus lists the result addresses in the palette's order,
  // for comparison with the service's order.
  std::vector<std::string> seen;
  for (const platform::toolkit::PaletteRow& row : app.palette().rows())
    if (std::find(expected.begin(), expected.end(), row.address.encode()) != expected.end() &&
        (seen.empty() || seen.back() != row.address.encode()))
      seen.push_back(row.address.encode());
  EXPECT_EQ(seen, expected);
  // The selection stops at the last row.
  for (std::size_t i = 0; i < app.palette().rows().size() + 5; ++i)
    app.key(Key::Down);
  // Extra Down presses stop at the last row, and PageUp then moves back exactly kVisibleRows.
  EXPECT_EQ(app.palette().selected(), app.palette().rows().size() - 1);
  app.key(Key::PageUp);
  EXPECT_EQ(app.palette().selected(), app.palette().rows().size() - 1 - CommandPalette::kVisibleRows);
}

TEST(CommandPalette, AnUnavailableActionSaysWhyAndDoesNotRun) {
  // --empty starts without a connection, so Run SQL is listed but unavailable, with a message
  // saying why.
  LaunchedApp app({"--empty"});
  app.frame();
  app.key(Key::Character, kCommand, "k");
  ASSERT_TRUE(app.perform("db.palette.query", SemanticKind::SetValue, "run sql"));
  app.frame();
  const auto& rows = app.app().palette().rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].title, "Run SQL");
  ASSERT_TRUE(rows[0].unavailable);
  EXPECT_EQ(rows[0].unavailable->message, "Open a saved connection before running SQL");
  const AccessNode* entry = find_node(app.stage->stage().access_tree(), "db.palette.entry:0");
  ASSERT_NE(entry, nullptr);
  // The unavailable entry is also marked disabled in the accessibility tree.
  EXPECT_TRUE(entry->states & platform::toolkit::access_state::kDisabled);

  // Enter on the unavailable entry keeps the palette searching and shows the reason; the session
  // starts no work and gains no result.
  app.key(Key::Enter);
  app.frame();
  EXPECT_EQ(app.app().palette().step(), Step::Searching);
  EXPECT_EQ(app.app().palette().message(), "Open a saved connection before running SQL");
  EXPECT_FALSE(app.session().is_busy());
  EXPECT_FALSE(app.session().query_result());
}

TEST(CommandPalette, ThemeActionsSwitchAtOnceAndAreRememberedForTheNextLaunch) {
  // The folder is named after this process's id, so parallel runs do not share it, and anything
  // left by an earlier run with the same id is removed first.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("dbc-appearance-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const std::string file = (folder / "settings" / "appearance").string();
  using platform::toolkit::ThemeChoice;
  using Variant = platform::toolkit::Theme::Variant;

  Demo app;
  // Following the desktop with system_dark false gives the light theme, and `file` is where later
  // choices are saved.
  app.stage->stage().use_theme(ThemeChoice::FollowDesktop, /*system_dark=*/false, file);
  ASSERT_EQ(app.stage->stage().theme().variant, Variant::Light);
  // Switching to dark, then back to following the light desktop, then to dark again must leave
  // Dark as the saved choice.
  const std::pair<const char*, Variant> steps[] = {{"Use the dark theme", Variant::Dark},
                                                   {"Follow the desktop's theme", Variant::Light},
                                                   {"Use the dark theme", Variant::Dark}};
  for (const auto& [label, variant] : steps) {
    SCOPED_TRACE(label);
    app.open_palette();
    app.search("theme");
    const std::size_t row = app.row_titled(label);
    ASSERT_LT(row, app.palette().rows().size());
    ASSERT_TRUE(app.perform(std::string(CommandPalette::kEntryPrefix) + std::to_string(row)));
    app.frame();
    EXPECT_FALSE(app.palette().is_open());
    EXPECT_EQ(app.stage->stage().theme().variant, variant);
  }
  EXPECT_EQ(platform::toolkit::read_theme_choice(file), ThemeChoice::Dark) << "the last choice is saved";

  // Where the folder cannot be made, the theme still changes and the status says why.
  std::filesystem::create_directories(folder);
  // A regular file named blocked sits where a folder would have to be created, so saving the
  // appearance file under it fails.
  std::ofstream(folder / "blocked") << "a file where a folder should be";
  app.stage->stage().use_theme(ThemeChoice::Dark, false, (folder / "blocked" / "appearance").string());
  app.open_palette();
  app.search("light theme");
  ASSERT_TRUE(app.perform(std::string(CommandPalette::kEntryPrefix) + std::to_string(app.row_titled("Use the light theme"))));
  app.frame();
  // The theme still switches to light; only the failed save turns the session status into an
  // error.
  EXPECT_EQ(app.stage->stage().theme().variant, Variant::Light);
  EXPECT_EQ(app.session().status().kind, SessionStatus::Kind::Error);
  EXPECT_NE(app.session().status().text.find("Could not save the theme"), std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST(CommandPalette, RunSqlAsksForTheStatementAndConfirmsBeforeRunning) {
  Demo app;
  // Comparing result_generation with this value tells whether any query result arrived.
  const std::uint64_t before = app.session().result_generation();
  app.open_palette();
  app.search("run sql");
  ASSERT_EQ(app.palette().rows()[0].title, "Run SQL");
  app.key(Key::Enter);
  app.frame();
  // Choosing Run SQL moves to the Parameter step, where the same query field is relabelled to ask
  // for the statement.
  ASSERT_EQ(app.palette().step(), Step::Parameter);
  const AccessNode* field = find_node(app.stage->stage().access_tree(), "db.palette.query");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->name, "SQL query");
  EXPECT_EQ(field->description, "SELECT …");
  for (char c : std::string("SELECT 41 + 1 AS answer"))
    app.type(std::string(1, c));
  app.key(Key::Enter);
  app.frame();
  // Enter with a statement moves to Confirm instead of running it.
  ASSERT_EQ(app.palette().step(), Step::Confirm);
  EXPECT_NE(find_node(app.stage->stage().access_tree(), "db.palette.confirm"), nullptr);

  // Escape steps back to the results with the query kept; nothing ran.
  app.key(Key::Dismiss);
  EXPECT_EQ(app.palette().step(), Step::Searching);
  EXPECT_EQ(app.palette().text(), "run sql");
  EXPECT_EQ(app.session().result_generation(), before);

  // Enter from Searching goes back to Parameter. The statement is then set in one action, and the
  // next Enter moves to Confirm again.
  app.key(Key::Enter);
  ASSERT_TRUE(app.perform("db.palette.query", SemanticKind::SetValue, "SELECT 41 + 1 AS answer"));
  app.key(Key::Enter);
  ASSERT_EQ(app.palette().step(), Step::Confirm);
  ASSERT_TRUE(app.perform("db.palette.confirm"));
  // Confirming starts the statement on the worker, and finish_invocation waits until the palette
  // stops tracking it.
  app.finish_invocation();
  EXPECT_FALSE(app.palette().is_open());
  ASSERT_TRUE(app.session().query_result());
  EXPECT_GT(app.session().result_generation(), before);
  EXPECT_EQ(app.session().query_result()->columns[0], "answer");
  // 41 + 1, computed by the database, comes back as 42 under the alias answer.
  EXPECT_EQ(app.session().query_result()->rows[0][0].display(), "42");
}

TEST(CommandPalette, EscapeCancelsTheStatementItStarted) {
  Demo app;
  const std::uint64_t before = app.session().result_generation();
  app.open_palette();
  app.search("run sql");
  app.key(Key::Enter);
  // Seven tracks tables crossed: 170 million rows to count, far longer than the test waits.
  ASSERT_TRUE(app.perform(
      "db.palette.query", SemanticKind::SetValue,
      "SELECT count(*) FROM tracks a, tracks b, tracks c, tracks d, tracks e, tracks f, tracks g"));
  // The first Enter moves from Parameter to Confirm and the second confirms, so the statement is
  // running and the palette reports itself busy.
  app.key(Key::Enter);
  app.key(Key::Enter);
  ASSERT_EQ(app.palette().step(), Step::Running);
  EXPECT_EQ(app.palette().accessibility()->states & platform::toolkit::access_state::kBusy,
            platform::toolkit::access_state::kBusy);
  // Dismiss while the statement is running cancels the statement the palette started.
  app.key(Key::Dismiss);
  // Frames go on while the statement runs (no waiting on the worker, which would let it finish).
  for (int i = 0; i < 5000 && app.palette().tracking(); ++i) {
    app.frame();
    ::usleep(2000);
  }
  ASSERT_FALSE(app.palette().tracking());
  EXPECT_FALSE(app.palette().is_open());
  app.settle_session();  // the interrupted statement's end
  // The cancelled statement leaves the session idle and produces no new result.
  EXPECT_EQ(app.session().status().kind, SessionStatus::Kind::Idle);
  EXPECT_EQ(app.session().result_generation(), before);
}

TEST(CommandPalette, DestructiveCatalogActionsAreConfirmedAndCancelable) {
  Demo app;
  app.open_palette();
  app.search("transaction");
  // Commit transaction is marked destructive and Begin transaction is not.
  const std::size_t commit = app.row_with_label("Commit transaction");
  EXPECT_TRUE(app.palette().rows()[commit].destructive);
  const std::size_t begin = app.row_with_label("Begin transaction");
  EXPECT_FALSE(app.palette().rows()[begin].destructive);
  app.choose(commit);
  ASSERT_EQ(app.palette().step(), Step::Confirm);
  // Cancelling from Confirm returns to Searching and starts no work.
  ASSERT_TRUE(app.perform("db.palette.cancel"));
  EXPECT_EQ(app.palette().step(), Step::Searching);
  EXPECT_FALSE(app.session().is_busy());
}

TEST(CommandPalette, SavesTheCurrentQueryThroughTheDocument) {
  LaunchedApp app({"--empty"});
  app.frame();
  // The editor's SQL is set through its semantic action; this is the query that Save current query
  // stores.
  ASSERT_TRUE(app.perform("db.editor.sql", SemanticKind::SetValue, "SELECT 1"));
  app.frame();
  app.key(Key::Character, kCommand, "k");
  ASSERT_TRUE(app.perform("db.palette.query", SemanticKind::SetValue, "save"));
  app.frame();
  ASSERT_EQ(app.app().palette().rows()[0].title, "Save current query");
  app.key(Key::Enter);
  // The Parameter step asks for a name. Enter then saves with no Confirm step and closes the
  // palette.
  ASSERT_EQ(app.app().palette().step(), Step::Parameter);
  ASSERT_TRUE(app.perform("db.palette.query", SemanticKind::SetValue, "One"));
  app.key(Key::Enter);
  app.frame();
  EXPECT_FALSE(app.app().palette().is_open());
  // The saved query is read back from the document itself.
  const std::vector<workspace::SavedQuery> saved = workspace::read_saved_queries(app.document());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "One");
  EXPECT_EQ(saved[0].sql, "SELECT 1");
}

TEST(CommandPalette, StaleAddressesAndHostileQueriesAreRefusedCalmly) {
  Demo app;
  app.open_palette();
  // Neither a 10,000-character query nor one with raw high bytes inside a name may close the
  // palette, and an ordinary search afterwards still finds rows.
  app.search(std::string(10'000, 'x'));
  EXPECT_TRUE(app.palette().rows().empty());
  app.search(
      "tr\xff\xfe"
      "acks\xc3");
  app.frame();
  EXPECT_TRUE(app.palette().is_open());
  app.search("tracks");
  ASSERT_FALSE(app.palette().rows().empty());

  // The result this entry named is replaced by a new one before it is chosen: the operation
  // re-validates it.
  app.search("query result");
  // Show query result is listed for the current result. Running SELECT 2 and waiting replaces that
  // result before the entry is chosen, so the entry's operation checks again and refuses.
  const std::size_t show = app.row_with_label("Show query result");
  app.session().run_query("SELECT 2");
  app.session().wait();
  app.choose(show);
  EXPECT_EQ(app.palette().message(), "the query result is no longer current");
  EXPECT_EQ(app.palette().step(), Step::Searching);
  // An entry number far past the listed rows is rejected by the stage.
  EXPECT_FALSE(app.perform("db.palette.entry:100000"));
}

// Each test gets its own temporary folder and scripted picker; TearDown removes the folder and
// everything written into it.
struct CsvExport : ::testing::Test {
  std::filesystem::path folder = temp_folder();
  std::shared_ptr<ScriptedPickBackend> picker = std::make_shared<ScriptedPickBackend>();
  void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(CsvExport, ThroughThePaletteWritesTheCurrentResult) {
  Demo app(picker);
  const std::filesystem::path target = folder / "tracks.csv";
  // The answer is queued before the export asks for it, so the picker can return it as soon as the
  // save dialog is requested.
  picker->push_answer(PickAnswer::chosen(target.string()));
  app.session().run_query("SELECT * FROM tracks");
  app.settle_session();
  app.open_palette();
  app.search("export csv");
  app.choose(app.row_with_label("Export CSV"));
  app.finish_invocation();
  const model::ResultSet& result = *app.session().query_result();
  EXPECT_EQ(app.session().status().kind, SessionStatus::Kind::Success);
  EXPECT_EQ(app.session().status().text,
            "Exported " + std::to_string(result.rows.size()) + " rows to " + target.string());
  const std::string bytes = read_file(target);
  // The first line, newline included, must match the header formatted from the result's column
  // names, and the file holds that header plus one line per row.
  EXPECT_EQ(bytes.substr(0, bytes.find('\n') + 1), actions::format_csv_record(result.columns));
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), static_cast<long>(result.rows.size()) + 1);
  ASSERT_EQ(picker->seen().size(), 1u);
  // The picker was asked once, from a thread named for the export.
  EXPECT_EQ(picker->seen()[0].thread_name, "db-client-export-csv");
}

TEST_F(CsvExport, NothingIsWrittenOverOrReportedAsDoneWhenTheDialogDoesNotGiveANewFile) {
  Demo app(picker);
  const std::filesystem::path existing = folder / "keep.csv";
  // keep.csv must survive every case unchanged.
  std::ofstream(existing) << "precious\n";
  struct Case {
    std::optional<PickAnswer> answer;
    SessionStatus::Kind status;
    std::string text;
  };
  // Cancelling leaves the status idle with no text, and a chosen existing file is refused rather
  // than written over. A path into a missing folder reports the system's error text, and a failed
  // pick and a missing answer (std::nullopt) each report their own error.
  const std::vector<Case> cases = {
      {PickAnswer::cancelled(), SessionStatus::Kind::Idle, ""},
      {PickAnswer::chosen(existing.string()), SessionStatus::Kind::Error, "CSV export failed: File exists"},
      {PickAnswer::chosen((folder / "missing" / "x.csv").string()), SessionStatus::Kind::Error,
       "CSV export failed: No such file or directory"},
      {PickAnswer::failed("the file dialog answered without a file"), SessionStatus::Kind::Error,
       "Couldn't open the save dialog: the file dialog answered without a file"},
      {std::nullopt, SessionStatus::Kind::Error, "CSV save dialog closed unexpectedly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    picker->push_answer(c.answer);
    app.open_palette();
    app.search("export csv");
    app.choose(app.row_with_label("Export CSV"));
    app.finish_invocation();
    EXPECT_EQ(app.session().status().kind, c.status);
    EXPECT_EQ(app.session().status().text, c.text);
    EXPECT_EQ(read_file(existing), "precious\n");
  }
  // After all five cases the folder still holds only keep.csv, so no partial file was left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(CsvExport, FromTheGridMenu) {
  Demo app(picker);
  // hold keeps the picker from answering until release, like a user who leaves the dialog open.
  picker->hold();  // the dialog stays open until released
  picker->push_answer(PickAnswer::chosen((folder / "grid.csv").string()));
  const Rect grid = app.app().query().grid().rect();
  // A secondary press inside the grid opens its context menu; the first item exports the current
  // result.
  app.press({grid.x0 + 40, grid.y0 + 40}, platform::toolkit::PointerButton::Secondary);
  app.frame();
  ASSERT_TRUE(app.app().grid_menu().is_open());
  ASSERT_EQ(app.app().grid_menu().items()[0].label, "Export CSV…");
  const Rect item = app.app().grid_menu().item_rect(0);
  app.press(item.center());
  app.frame();
  EXPECT_EQ(app.session().status().text, "Choose where to save the CSV…");
  // The dialog waits for the user; frames go on meanwhile.
  for (int i = 0; i < 3; ++i)
    app.frame();
  // While the dialog is held, the app reports pending work and frames keep being drawn.
  EXPECT_TRUE(app.app().has_pending_work());
  picker->release();
  // After release, frames with 2 ms pauses run, up to 500 of them, until the export finishes.
  for (int i = 0; i < 500 && app.app().has_pending_work(); ++i) {
    app.frame();
    ::usleep(2000);
  }
  EXPECT_EQ(app.session().status().kind, SessionStatus::Kind::Success);
  EXPECT_TRUE(std::filesystem::exists(folder / "grid.csv"));
}

TEST_F(CsvExport, AllRowsFromTheGridMenuRunTheStatementAgain) {
  Demo app(picker);
  // A three-way cross join of tracks returns more rows than the result keeps, so it is marked
  // truncated and the second menu item is needed to export every row.
  app.session().run_query(
      "SELECT t1.track_id AS a, t2.track_id AS b, t3.track_id AS c FROM tracks t1, tracks t2, tracks t3");
  app.settle_session();
  ASSERT_TRUE(app.session().query_result()->truncated);
  const std::filesystem::path target = folder / "all.csv";
  picker->push_answer(PickAnswer::chosen(target.string()));
  const Rect grid = app.app().query().grid().rect();
  app.press({grid.x0 + 40, grid.y0 + 40}, platform::toolkit::PointerButton::Secondary);
  app.frame();
  ASSERT_EQ(app.app().grid_menu().items().size(), 2u);
  EXPECT_EQ(app.app().grid_menu().items()[1].label, "Export all rows as CSV…");
  ASSERT_TRUE(app.app().grid_menu().items()[1].enabled);
  app.press(app.app().grid_menu().item_rect(1).center());
  // Each round polls the session for worker replies and draws a frame, up to 5000 rounds with 1 ms
  // pauses.
  for (int i = 0; i < 5000 && app.app().has_pending_work(); ++i) {
    app.session().poll();
    app.frame();
    ::usleep(1000);
  }
  // 3375 is 15 cubed, the three-way cross join of a 15-row tracks table; the file holds those rows
  // plus the header, 3376 lines.
  EXPECT_EQ(app.session().status().text, "Exported 3375 rows to " + target.string());
  const std::string bytes = read_file(target);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3376);

  // A statement that could change something is not run again: the entry is offered disabled.
  app.session().run_query("WITH x AS (SELECT 1 AS one) SELECT one FROM x");
  app.settle_session();
  app.press({grid.x0 + 40, grid.y0 + 40}, platform::toolkit::PointerButton::Secondary);
  app.frame();
  ASSERT_EQ(app.app().grid_menu().items().size(), 2u);
  EXPECT_FALSE(app.app().grid_menu().items()[1].enabled);
}

}  // namespace
}  // namespace dbc::ui
