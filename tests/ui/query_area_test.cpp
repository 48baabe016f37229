// The Query tab through the whole shell: height commands, status strip, confirmation, snippets,
// running a selection, cancelling, and copying from the grid.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "workspace/workspace_schema.h"
#include "platform/toolkit/frame.h"
#include "launched_app.h"

namespace dbc::ui {
namespace {

using platform::toolkit::Event;
using platform::toolkit::Key;
using platform::toolkit::OffscreenStage;
using platform::toolkit::SemanticAction;
using platform::toolkit::SemanticKind;
using platform::toolkit::Theme;
using worker::SessionStatus;
namespace modifier = platform::toolkit::modifier;

// The app after its first frame, with the doc text and a wait for the end of a cancelled query.
struct Shell : testing::LaunchedApp {
  // Runs one frame during construction so that the geometry, the query area and the accessibility
  // tree exist before a test reads them.
  explicit Shell(std::vector<std::string> flags = {}) : LaunchedApp(std::move(flags)) { frame(); }
  // Reads the SQL stored in the workspace document, which is where editor edits land; tests
  // compare it before and after to see whether input got through.
  std::string doc_text() { return workspace::read_editor_text(document()); }
  // Runs frames until no query runs (a cancel may need a few frames to reach the statement).
  void frames_until_idle() {
    // The wait is bounded, so a query that never ends fails the assertion below after 20 seconds
    // instead of hanging the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app().session().running_query() && std::chrono::steady_clock::now() < deadline) {
      // Each frame lets the app pick up what the worker has done; the 5 ms sleep stops the loop
      // from spinning while the worker runs.
      stage->frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A fatal assertion here only returns from this helper; the calling test carries on, and its
    // later checks still report.
    ASSERT_FALSE(app().session().running_query().has_value()) << "the query did not end";
  }
  // The status node's description: the words a screen reader has beyond the summary.
  std::string status_description() {
    // A std::function is used so the lambda can call itself by name on each node's children, which
    // a plain auto lambda cannot do.
    const std::function<const platform::toolkit::AccessNode*(const std::vector<platform::toolkit::AccessNode>&)> find =
        [&](const std::vector<platform::toolkit::AccessNode>& nodes) -> const platform::toolkit::AccessNode* {
      for (const platform::toolkit::AccessNode& node : nodes) {
        // The search is depth first and checks a node before its children, so the first match in
        // tree order wins.
        if (node.id == platform::toolkit::node_identity("db.status"))
          return &node;
        if (const platform::toolkit::AccessNode* found = find(node.children))
          return found;
      }
      return nullptr;
    };
    // The tree is held in a local, so the pointer that find returns stays valid until the
    // description is copied out.
    const std::vector<platform::toolkit::AccessNode> tree = stage->stage().access_tree();
    const platform::toolkit::AccessNode* status = find(tree);
    // The placeholder text makes a missing node fail the caller's comparison with a readable value
    // instead of dereferencing null.
    return status ? status->description : "(no status node)";
  }
};

TEST(QueryArea, DividerKeysAndMenuResizeTheEditor) {
  Shell s;
  // The automatic height depends on the demo query's line count, and every manual step below is
  // measured from it.
  const double automatic = s.app().geometry().editor_height;
  // Pressing the divider gives it the focus, so the key events that follow go to it.
  s.press(s.app().geometry().divider.center());
  ASSERT_TRUE(s.app().query().divider().focused());
  // Down grows the editor by one 24 px step and switches to manual mode: an automatic height A
  // becomes A + 24.
  s.key(Key::Down);
  s.stage->frame();
  EXPECT_TRUE(s.app().query().manual_height());
  EXPECT_DOUBLE_EQ(s.app().geometry().editor_height, automatic + 24);
  // The accessible value names the mode and the height as a whole number of pixels.
  EXPECT_EQ(s.app().query().divider().access_value(), "Manual, " + std::to_string(static_cast<int>(automatic + 24)) + " pixels");

  // Twenty Up steps take off 480 px, more than the editor has, to reach the floor.
  for (int i = 0; i < 20; ++i) {
    s.key(Key::Up);
    s.stage->frame();
  }
  // The stored manual height stops at 0, while the laid-out editor keeps three lines of 16.875 px,
  // or 50.625 px.
  EXPECT_EQ(s.app().query().manual_height_px(), 0) << "never below zero";
  EXPECT_DOUBLE_EQ(s.app().geometry().editor_height, 3 * 16.875) << "shown at the minimum";

  // Home leaves manual mode, so the height goes back to the automatic value.
  s.key(Key::Home);
  s.stage->frame();
  EXPECT_FALSE(s.app().query().manual_height());
  EXPECT_DOUBLE_EQ(s.app().geometry().editor_height, automatic);

  // ShowMenu on the divider opens the height menu with its first item focused.
  EXPECT_TRUE(s.perform("db.query-divider", SemanticKind::ShowMenu));
  s.stage->frame();
  ASSERT_TRUE(s.app().query().height_menu().is_open());
  EXPECT_EQ(s.app().query().height_menu().menu().focused(), 0u);
  // The decrease item closes the menu and takes one 24 px step down from the current automatic
  // height.
  EXPECT_TRUE(s.perform("db.decrease-query-height"));
  s.stage->frame();
  EXPECT_FALSE(s.app().query().height_menu().is_open());
  EXPECT_DOUBLE_EQ(s.app().query().manual_height_px(), automatic - 24);

  // Increment on the divider is the same 24 px step up, which brings the manual height back to the
  // automatic value.
  EXPECT_TRUE(s.perform("db.query-divider", SemanticKind::Increment));
  s.stage->frame();
  EXPECT_DOUBLE_EQ(s.app().query().manual_height_px(), automatic);
}

TEST(QueryArea, DraggingTheDividerSetsAManualHeight) {
  Shell s;
  const platform::toolkit::Point start = s.app().geometry().divider.center();
  const double before = s.app().geometry().editor_height;
  // A drag that moves 50 px between press and release moves the divider with the pointer, so the
  // editor grows by exactly 50.
  s.stage->send(Event::pointer(Event::Kind::PointerDown, start));
  s.stage->send(Event::pointer(Event::Kind::PointerMove, {start.x, start.y + 50}));
  s.stage->send(Event::pointer(Event::Kind::PointerUp, {start.x, start.y + 50}));
  s.stage->frame();
  EXPECT_TRUE(s.app().query().manual_height());
  EXPECT_DOUBLE_EQ(s.app().geometry().editor_height, before + 50);
}

TEST(QueryArea, StatusStripTextsFollowTheSessionStatus) {
  Shell s;
  worker::ClientSession& session = s.app().session();
  // The demo session starts with a result, which is why the error case can say that the previous
  // result remains visible.
  ASSERT_TRUE(session.query_result().has_value());
  struct Case {
    SessionStatus status;
    std::string strip;
    std::string spoken;  // the status node's description; the summary names the rest
  };
  // Idle and success add nothing to the spoken text, while busy and error repeat the strip text
  // word for word.
  const Case cases[] = {
      {SessionStatus::idle(), "Ready", ""},
      {SessionStatus::busy("Connecting to Shop…"), "Connecting to Shop…", "Connecting to Shop…"},
      {SessionStatus::success("8 rows · 0.4 ms"), "8 rows · 0.4 ms", ""},
      {SessionStatus::error("no such table: x"),
       "✕ Query failed — previous result remains visible: no such table: x",
       "✕ Query failed — previous result remains visible: no such table: x"},
  };
  for (const Case& c : cases) {
    session.set_status(c.status);
    EXPECT_EQ(s.app().status_strip(), c.strip);
    EXPECT_EQ(s.status_description(), c.spoken) << c.strip;
  }
  // A session with no connection has no earlier result, so its error strip leaves out the clause
  // about the previous result.
  Shell empty({"--empty"});
  empty.app().session().set_status(SessionStatus::error("Connection refused"));
  EXPECT_EQ(empty.app().status_strip(), "✕ Connection refused");
}

TEST(QueryArea, ConfirmationRunsOnlyWhenConfirmed) {
  Shell s({"--confirm"});
  const std::uint64_t before = s.app().session().query_counter();
  // The dialog is laid out for a 1280 by 800 window, so its button centres match what the app
  // draws.
  const ConfirmationGeometry dialog = layout_confirmation({0, 0, 1280, 800});
  // --confirm launches with a statement pending; Cancel clears it without running anything, so the
  // query counter stays put.
  s.press(dialog.cancel.center());
  EXPECT_FALSE(s.app().query().pending_confirmation().has_value());
  EXPECT_EQ(s.app().session().query_counter(), before);

  // The dialog is modal and is the whole accessibility tree: nothing behind it acts or is edited,
  // and the focus starts on Cancel.
  s.app().set_pending_confirmation("DELETE FROM genres WHERE 1 = 0");
  s.stage->frame();
  const std::string text = s.doc_text();
  // Both SetValue and plain activation of controls behind the dialog report false, because only
  // the dialog is in the tree.
  EXPECT_FALSE(s.perform("db.editor.sql", SemanticKind::SetValue, "SELECT 1"));
  EXPECT_FALSE(s.perform("db.query.run"));
  // Typed keys must not reach the editor either, so the document text is compared before and
  // after.
  s.type("x");
  s.key(Key::Backspace);
  EXPECT_EQ(s.doc_text(), text);
  EXPECT_EQ(s.app().session().query_counter(), before);
  auto focused_button = [&s]() -> std::string {
    const std::vector<platform::toolkit::AccessNode> tree = s.stage->stage().access_tree();
    // Each call also checks that the alert is the only root and that its second child carries the
    // statement as both value and description.
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.at(0).role, platform::toolkit::AccessRole::Alert);
    EXPECT_EQ(tree.at(0).children.at(1).value, "DELETE FROM genres WHERE 1 = 0");
    EXPECT_EQ(tree.at(0).children.at(1).description, "DELETE FROM genres WHERE 1 = 0") << "what AT-SPI reads";
    // Returns the name of the first focused child, or an empty string when nothing is focused.
    for (const platform::toolkit::AccessNode& child : tree.at(0).children)
      if (child.states & platform::toolkit::access_state::kFocused)
        return child.name;
    return {};
  };
  EXPECT_EQ(focused_button(), "Cancel");
  s.key(Key::Enter);
  EXPECT_FALSE(s.app().query().pending_confirmation().has_value()) << "Enter on Cancel discards";
  EXPECT_EQ(s.app().session().query_counter(), before);

  // Tab moves the focus to Run, and Enter runs the statement that was shown.
  s.app().set_pending_confirmation("DELETE FROM genres WHERE 1 = 0");
  s.key(Key::Tab);
  EXPECT_EQ(focused_button(), "Run");
  s.key(Key::Enter);
  EXPECT_FALSE(s.app().query().pending_confirmation().has_value());
  // The counter rises by one for each statement handed to the session.
  EXPECT_EQ(s.app().session().query_counter(), before + 1);

  // By activation, and by a press on Run.
  s.settle_session();
  s.app().set_pending_confirmation("DELETE FROM genres WHERE 1 = 0");
  // Cancel by identifier runs nothing, so only the press on Run adds to the counter, making before
  // + 2 in total.
  EXPECT_TRUE(s.perform("db.confirm.cancel"));
  EXPECT_FALSE(s.app().query().pending_confirmation().has_value());
  s.app().set_pending_confirmation("DELETE FROM genres WHERE 1 = 0");
  s.press(dialog.run.center());
  EXPECT_FALSE(s.app().query().pending_confirmation().has_value());
  EXPECT_EQ(s.app().session().query_counter(), before + 2);

  // Without a connection the statement is dropped with a clear error.
  Shell empty({"--empty"});
  empty.app().set_pending_confirmation("DROP TABLE albums;");
  // Command+Enter confirms the pending statement; with no connection it is cleared and the session
  // reports an error instead of running it.
  empty.key(Key::Enter, modifier::kCommand);
  EXPECT_FALSE(empty.app().query().pending_confirmation().has_value());
  EXPECT_EQ(empty.app().session().status(), SessionStatus::error("Connect to a database before running SQL"));
}

TEST(QueryArea, EverySnippetRunsOnTheSample) {
  // Each snippet gets a fresh shell, so one snippet's result or editor state cannot affect the
  // next.
  for (std::size_t i = 0; i < kSnippets.size(); ++i) {
    SCOPED_TRACE(kSnippets[i].title);
    Shell s;
    // Activating the snippets control opens the toolbar menu, whose rows follow the order of
    // kSnippets.
    EXPECT_TRUE(s.perform("db.query.snippets"));
    s.stage->frame();
    ASSERT_TRUE(s.app().query().toolbar().menu.has_value());
    s.press(s.app().query().toolbar().menu_rows[i].center());
    EXPECT_FALSE(s.app().query().snippets_open());
    // Choosing a row writes the snippet into the document and closes the menu at once; the editor
    // widget shows the text only after the next frame.
    EXPECT_EQ(s.doc_text(), kSnippets[i].sql);
    s.stage->frame();
    EXPECT_EQ(s.app().query().editor_child().editor().text_utf8(), kSnippets[i].sql) << "pulled into the editor";
    EXPECT_TRUE(s.perform("db.query.run"));
    s.settle_session();
    EXPECT_EQ(s.app().session().status().kind, SessionStatus::Kind::Success) << s.app().session().status().text;
    ASSERT_TRUE(s.app().session().query_result().has_value());
    // A success on its own would also pass for a statement that returns no rows; a non-empty
    // result shows that each snippet matches the sample data.
    EXPECT_FALSE(s.app().session().query_result()->rows.empty());
  }
  // The third snippet must keep its line breaks and indentation exactly as written.
  EXPECT_NE(std::string(kSnippets[2].sql).find("\n       COUNT(i.invoice_id) AS invoices,\n"), std::string::npos);
}

TEST(QueryArea, RunTakesTheSelectionWhenThereIsOne) {
  Shell s;
  EXPECT_TRUE(s.perform("db.editor.sql", SemanticKind::SetValue, "SELECT 1 AS one;\nSELECT 2 AS two;"));
  s.stage->frame();
  platform::toolkit::CodeEditor& editor = s.app().query().editor_child().editor();
  // Offsets 17 to 33 cover just the second statement: the first is 16 characters followed by a
  // newline, so the second starts at 17 and is 16 characters long.
  editor.set_selection(17, 33);
  EXPECT_EQ(editor.selected_text_utf8(), "SELECT 2 AS two;");
  s.key(Key::Enter, modifier::kCommand);
  s.settle_session();
  ASSERT_TRUE(s.app().session().query_result().has_value());
  // Only the selection ran: the single column is "two", and the "one" column from the first
  // statement is absent.
  EXPECT_EQ(s.app().session().query_result()->columns, std::vector<std::string>{"two"});
}

TEST(QueryArea, TypingInTheEditorWritesTheDocument) {
  Shell s;
  // Clearing with SetValue first makes the typed run the only edit, so one undo leaves the
  // document empty.
  EXPECT_TRUE(s.perform("db.editor.sql", SemanticKind::SetValue, ""));
  // Activating the editor by identifier focuses it, so the key events that follow go to it.
  EXPECT_TRUE(s.perform("db.editor.sql"));
  EXPECT_TRUE(s.app().query().editor_child().editor().focused());
  for (char c : std::string("SELECT 7"))
    s.key(Key::Character, 0, std::string(1, c));
  EXPECT_EQ(s.doc_text(), "SELECT 7");
  s.key(Key::Character, modifier::kCommand, "z");
  EXPECT_EQ(s.doc_text(), "") << "one undo takes back the typed run";
}

// The recursive CTE has no stop condition, so count(*) never finishes and the query runs until it
// is cancelled.
constexpr const char* kEndless =
    "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c);";

TEST(QueryArea, ARunningQueryCanBeCancelledByButtonAndDismissKey) {
  Shell s;
  EXPECT_TRUE(s.perform("db.editor.sql", SemanticKind::SetValue, kEndless));
  EXPECT_TRUE(s.perform("db.query.run"));
  s.stage->frame();
  ASSERT_TRUE(s.app().session().running_query().has_value()) << s.app().session().status().text;
  ASSERT_TRUE(s.app().query().toolbar().cancel.has_value()) << "Cancel shows while running";
  s.now += std::chrono::seconds(1);  // past the status bubble's fade-in
  // The 250 ms frame request is the running timer; the strip shows "Running… " followed by the
  // seconds elapsed.
  EXPECT_EQ(s.app().needs_another_frame(), std::chrono::milliseconds(250)) << "the elapsed time ticks";
  EXPECT_TRUE(s.app().status_strip().starts_with("Running… ")) << s.app().status_strip();
  EXPECT_TRUE(s.app().status_strip().ends_with(" s"));
  EXPECT_EQ(s.status_description(), "Running…") << "the ticking time stays out of the tree";
  // Cancel asks for the statement to stop; the helper below keeps running frames until the session
  // reports no running query.
  s.press(s.app().query().toolbar().cancel->center());
  s.frames_until_idle();
  EXPECT_FALSE(s.app().session().running_query().has_value());
  EXPECT_EQ(s.app().status_strip(), "Query cancelled");
  EXPECT_EQ(s.status_description(), "Query cancelled");
  EXPECT_FALSE(s.app().query().toolbar().cancel.has_value());

  // Pressed at once after Run, before the worker has started the statement.
  EXPECT_TRUE(s.perform("db.query.run"));
  // Dismiss cancels just like the button, even before the worker has started the statement.
  s.key(Key::Dismiss);
  s.frames_until_idle();
  EXPECT_FALSE(s.app().session().running_query().has_value());
  EXPECT_EQ(s.app().status_strip(), "Query cancelled");
  // After a cancel the app may still ask for frames, but not for the 250 ms timer tick.
  EXPECT_FALSE(s.app().needs_another_frame().has_value() &&
               s.app().needs_another_frame() == std::chrono::milliseconds(250));
}

TEST(QueryArea, GridCellsAndResultsCopyToTheClipboard) {
  Shell s;
  const ResultGrid& grid = s.app().query().grid();
  const auto& result = *s.app().session().query_result();
  // Half a row below the header lands in the first data row, and x0 + 20 falls inside the first
  // column.
  const double y = grid.rect().y0 + grid.header_height() + grid.row_height() / 2;
  s.press({grid.rect().x0 + 20, y});
  ASSERT_TRUE(grid.selected_cell().has_value());
  // Command+C copies the selected cell's display text.
  s.key(Key::Character, modifier::kCommand, "c");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), result.rows[0][0].display());
  // Command+Shift+C copies the whole result as tab-separated text, a header line plus one line per
  // row, each ending in a newline, so there are rows + 1 newlines.
  s.key(Key::Character, modifier::kCommand | modifier::kShift, "C");
  const std::string tsv = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_TRUE(tsv.starts_with("album\tartist\trating\trelease_date\n")) << tsv;
  EXPECT_EQ(std::count(tsv.begin(), tsv.end(), '\n'), static_cast<long>(result.rows.size() + 1));

  // A header press sorts.
  s.press({grid.rect().x0 + 20, grid.rect().y0 + 5});
  // Pressing the first column's header sorts by column 0.
  EXPECT_EQ(grid.sort_column(), 0u);
}

}  // namespace
}  // namespace dbc::ui
