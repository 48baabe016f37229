/*
 * Tests of the whole DbClientApp shell, each driven through a LaunchedApp on an offscreen stage.
 * Launch flags and DB_CLIENT_* environment presets choose the starting workspace; the tests then
 * send key and pointer events, activate controls by identifier through perform, and read back
 * geometry, session state, accessibility nodes and painted pixels. Most tests run a frame before
 * reading geometry, call settle before reading a finished sidebar animation, and call
 * settle_session before reading a query's result. ScopedEnv puts each variable back when its block
 * ends, so one test's presets do not carry into the next.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "workspace/workspace_schema.h"
#include "platform/toolkit/frame.h"
#include "launched_app.h"
#include "ui/status_summary.h"

namespace dbc::ui {
namespace {

using platform::toolkit::Event;
using platform::toolkit::Key;
using platform::toolkit::OffscreenStage;
using platform::toolkit::SemanticAction;
using platform::toolkit::SemanticKind;
using platform::toolkit::Size;
using platform::toolkit::Theme;
using worker::WorkspaceTab;
using namespace std::chrono_literals;

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  // The old value is copied into a std::string before setenv overwrites it, because the pointer
  // returned by getenv may not stay valid after the change.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    ::setenv(name, value, 1);
  }
  // Restores the saved value, or removes the variable when none existed, so the environment is
  // back to how it was before the block.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

using Launched = testing::LaunchedApp;

TEST(ShellLayout, NavigatorDocksFrom820PixelsAndOverlaysBelow) {
  // 819 px is one below the 820 px docking width, so the navigator overlays the content and starts
  // closed.
  Launched narrow({}, {819, 800});
  narrow.frame();
  const ShellGeometry& n = narrow.app().geometry();
  EXPECT_FALSE(n.wide);
  EXPECT_FALSE(narrow.app().navigator_open());
  EXPECT_EQ(narrow.app().sidebar_mode(), SidebarMode::Closed);
  // The closed overlay navigator sits wholly off screen, its 268 px width ending at x 0, and the
  // content takes the full window.
  EXPECT_EQ(n.navigator, (Rect{-268, 0, 0, 800}));
  EXPECT_EQ(n.content, (Rect{0, 0, 819, 800}));
  EXPECT_TRUE(n.scrim.empty());
  ASSERT_TRUE(n.toggle.has_value());
  // The first tab starts after an 8 px margin, the toggle button and a 14 px gap.
  EXPECT_EQ(n.tabs[0].x0, 8 + n.toggle->width() + 14);

  Launched wide({}, {820, 800});
  wide.frame();
  const ShellGeometry& w = wide.app().geometry();
  EXPECT_TRUE(w.wide);
  EXPECT_EQ(wide.app().sidebar_mode(), SidebarMode::Open);
  EXPECT_EQ(w.navigator, (Rect{0, 0, 268, 800}));
  // Docked, the content begins at the navigator's right edge, and the first tab starts 8 px inside
  // it.
  EXPECT_EQ(w.content, (Rect{268, 0, 820, 800}));
  EXPECT_FALSE(w.toggle.has_value());
  EXPECT_EQ(w.tabs[0].x0, 268 + 8);
}

TEST(ShellLayout, QueryTabStacksEditorDividerStatusAndResults) {
  Launched l({});
  l.frame();
  const ShellGeometry& g = l.app().geometry();
  const ShellMetrics& m = l.app().metrics();
  // The default window is 1280 by 800 with the 268 px navigator docked, so the tab bar and toolbar
  // run from x 268 to 1280.
  EXPECT_EQ(g.tab_bar, (Rect{268, 0, 1280, m.tab_bar}));
  EXPECT_EQ(g.toolbar, (Rect{268, m.tab_bar, 1280, m.tab_bar + m.toolbar}));
  // The editor is inset 8 px on both sides of the content: 268 + 8 and 1280 − 8.
  EXPECT_EQ(g.editor.x0, 276);
  EXPECT_EQ(g.editor.x1, 1272);
  EXPECT_EQ(g.editor.y0, g.toolbar.y1);
  EXPECT_EQ(g.divider.y0, g.editor.y1);
  EXPECT_EQ(g.divider.height(), 10);
  EXPECT_EQ(g.status_strip.y0, g.divider.y1);
  EXPECT_EQ(g.status_strip.height(), m.status_strip);
  // The results end 8 px above the bottom of the 800 px window.
  EXPECT_EQ(g.results.y1, 792);
  // The demo query is four lines: two spare lines plus its content.
  EXPECT_DOUBLE_EQ(g.editor_height, 2 * 16.875 + 4 * 16.875);
  // A demo result is shown, so the grid starts the theme's offset below the editor.
  EXPECT_DOUBLE_EQ(g.results.y0, g.editor.y1 + 8 + 20 * Theme::light().result_offset);
}

TEST(ShellLayout, ShortWindowCollapsesTheEditor) {
  EditorHeightInput editor;
  // With no room at all the editor gets no height.
  EXPECT_EQ(editor_height(editor, 0), 0);
  editor.manual = true;
  editor.manual_height = 500;
  // A manual height larger than the available 120 px is clamped to 120.
  EXPECT_EQ(editor_height(editor, 120), 120);
  editor.manual_height = 0;
  // A manual height of 0 is still shown at three lines, 50.625 px, when that much room exists.
  EXPECT_EQ(editor_height(editor, 120), 3 * 16.875);
}

TEST(ShellSidebar, ToggleNegatesTheEffectiveStateInEveryMode) {
  struct Case {
    double width;
    std::optional<bool> start_open;  // none: automatic mode
    bool open_after;
  };
  // At 1280 the navigator docks and starts open, and at 600 it overlays and starts closed, so in
  // automatic mode a toggle gives the opposite of that default; with an explicit start it gives
  // the opposite of the start.
  const Case cases[] = {
      {1280, std::nullopt, false}, {600, std::nullopt, true}, {1280, true, false},
      {1280, false, true},         {600, true, false},        {600, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " start "
                                    << (c.start_open ? (*c.start_open ? "open" : "closed") : "automatic"));
    Launched l({}, {c.width, 800});
    l.frame();
    if (c.start_open) {
      l.app().set_navigator_open(*c.start_open);
    } else {
      // The runtime's argument-less factory leaves the mode automatic.
      l.stage->stage().set_root(std::make_unique<DbClientApp>(std::make_unique<worker::ClientSession>(), false,
                                                              l.stage->stage().services()));
      l.app().set_clock([&l] { return l.now; });
      ASSERT_EQ(l.app().sidebar_mode(), SidebarMode::Automatic);
    }
    l.frame();
    l.settle();
    EXPECT_TRUE(l.perform("db.sidebar.toggle", SemanticKind::Toggle));
    EXPECT_EQ(l.app().navigator_open(), c.open_after);
    // After a toggle the mode records the chosen state instead of staying automatic.
    EXPECT_EQ(l.app().sidebar_mode(), c.open_after ? SidebarMode::Open : SidebarMode::Closed);
    l.frame();
    // A zero delay asks for the next frame at once while the flap is moving.
    EXPECT_EQ(l.app().needs_another_frame(), std::chrono::milliseconds(0)) << "the flap animates";
    l.settle();
    // Once settled, the flap is either fully shown or fully hidden.
    EXPECT_DOUBLE_EQ(l.app().flap().reveal(), c.open_after ? 1.0 : 0.0);
  }
}

TEST(ShellSidebar, DismissAndOutsidePressCloseTheOverlayNavigator) {
  // At 700 px the navigator is an overlay, the only case where Dismiss or an outside press closes
  // it.
  Launched l({}, {700, 800});
  l.frame();
  l.perform("db.sidebar.toggle");
  l.settle();
  ASSERT_TRUE(l.app().navigator_open());
  l.stage->send(Event::key_down(Key::Dismiss));
  EXPECT_FALSE(l.app().navigator_open());

  l.perform("db.sidebar.toggle");
  l.settle();
  ASSERT_TRUE(l.app().navigator_open());
  // x 500 lies past the 268 px navigator, over the covered content.
  l.stage->send(Event::pointer(Event::Kind::PointerDown, {500, 400}));
  EXPECT_FALSE(l.app().navigator_open());
}

TEST(ShellLaunch, FlagsPickTheLaunchState) {
  Launched plain({});
  EXPECT_TRUE(plain.app().is_demo());
  EXPECT_FALSE(plain.app().dialog_open());
  EXPECT_FALSE(plain.app().query().pending_confirmation().has_value());
  // The demo launch has three connections and a query result before any frame runs.
  EXPECT_EQ(plain.app().session().connections().size(), 3u);
  EXPECT_TRUE(plain.app().session().connected());
  EXPECT_TRUE(plain.app().session().query_result().has_value());

  Launched empty({"--empty"});
  EXPECT_FALSE(empty.app().is_demo());
  EXPECT_TRUE(empty.app().session().connections().empty());
  empty.frame();
  // With no connection, the empty state is the app's only child.
  ASSERT_EQ(empty.app().children().size(), 1u);
  EXPECT_EQ(empty.app().children()[0]->type_name(), "EmptyState");
  EXPECT_EQ(empty.app().empty_state().title(), "No connection yet");

  Launched connect({"--connect"});
  EXPECT_TRUE(connect.app().dialog_open());

  Launched confirm({"--confirm"});
  EXPECT_EQ(confirm.app().query().pending_confirmation().statement(), "DROP TABLE albums;");

  Launched status({"--status"});
  status.frame();
  EXPECT_TRUE(status.app().status().bubble().pinned());
  // An hour later the pinned bubble is still fully opaque.
  status.now += 1h;
  EXPECT_DOUBLE_EQ(status.app().status().bubble().alpha(status.now), 1.0);
  EXPECT_FALSE(status.app().needs_another_frame().has_value()) << "a pinned bubble needs no frames";

  // The first matching flag wins.
  Launched both({"--connect", "--empty"});
  EXPECT_FALSE(both.app().is_demo());
  EXPECT_FALSE(both.app().dialog_open());
}

TEST(ShellLaunch, EnvironmentPresetsAdjustTheDemoWorkspace) {
  {
    // Table and tab presets open the demo on the Data tab with the tracks table loaded.
    ScopedEnv table("DB_CLIENT_TABLE", "tracks");
    ScopedEnv tab("DB_CLIENT_TAB", "data");
    Launched l({});
    EXPECT_EQ(l.app().session().active_tab(), WorkspaceTab::Data);
    ASSERT_TRUE(l.app().session().browse_target().has_value());
    EXPECT_EQ(l.app().session().browse_target()->table, "tracks");
    ASSERT_TRUE(l.app().session().table_page().has_value()) << "the Data tab loads the rows before the app is built";
  }
  {
    // Tab names are matched exactly: "Data" is not recognised, so the Query tab stays.
    ScopedEnv tab("DB_CLIENT_TAB", "Data");
    Launched l({});
    EXPECT_EQ(l.app().session().active_tab(), WorkspaceTab::Query);
  }
  {
    ScopedEnv tab("DB_CLIENT_TAB", "structure");
    Launched l({});
    EXPECT_EQ(l.app().session().active_tab(), WorkspaceTab::Structure);
  }
  {
    ScopedEnv modal("DB_CLIENT_MODAL", "1");
    // An empty value still counts as set for the error preset.
    ScopedEnv error("DB_CLIENT_ERROR", "");
    // The confirm preset leaves a DELETE of the browsed table waiting for confirmation.
    ScopedEnv confirm("DB_CLIENT_CONFIRM", "yes");
    Launched l({});
    EXPECT_TRUE(l.app().dialog_open());
    EXPECT_EQ(l.app().session().status(),
              worker::SessionStatus::error("Connection refused — retry when the server is reachable"));
    EXPECT_EQ(l.app().query().pending_confirmation().statement(), "DELETE FROM tracks");
  }
  {
    ScopedEnv modal("DB_CLIENT_MODAL", "\xff\xfe");  // not UTF-8: counts as unset
    Launched l({});
    EXPECT_FALSE(l.app().dialog_open());
  }
  {
    ScopedEnv modal("DB_CLIENT_MODAL", "1");
    Launched l({"--empty"});  // presets act on the demo workspace only
    EXPECT_FALSE(l.app().dialog_open());
  }
}

TEST(ShellActivation, OnlyDialogControlsActWhileTheDialogIsOpen) {
  Launched l({"--connect"});
  l.frame();
  const std::uint64_t queries = l.app().session().query_counter();
  // With the dialog open, perform reports false for controls behind it, and neither the query
  // counter nor the tab changes.
  EXPECT_FALSE(l.perform("db.query.run"));
  EXPECT_FALSE(l.perform("db.tab:data"));
  EXPECT_EQ(l.app().session().query_counter(), queries);
  EXPECT_EQ(l.app().session().active_tab(), WorkspaceTab::Query);
  EXPECT_TRUE(l.perform("db.modal.cancel"));
  EXPECT_FALSE(l.app().dialog_open());
  // Once the dialog's own cancel has closed it, the same tab control works.
  EXPECT_TRUE(l.perform("db.tab:data"));
  EXPECT_EQ(l.app().session().active_tab(), WorkspaceTab::Data);
}

TEST(ShellActivation, ControlsActByIdentifier) {
  Launched l({});
  l.frame();
  // Unknown control identifiers and unknown schema names are both rejected.
  EXPECT_FALSE(l.perform("db.no-such-control"));
  EXPECT_FALSE(l.perform("db.schema:no-such-schema"));

  // Activating a schema toggles its expansion, so a second activation collapses it again.
  EXPECT_TRUE(l.perform("db.schema:main"));
  EXPECT_TRUE(l.app().navigator().tree().expanded_schemas().contains("main"));
  EXPECT_TRUE(l.perform("db.schema:main"));
  EXPECT_FALSE(l.app().navigator().tree().expanded_schemas().contains("main"));

  // Table identifiers join schema and table with a NUL byte, so the '\0' is appended as a char to
  // keep it inside the std::string.
  EXPECT_TRUE(l.perform(std::string("db.table:main") + '\0' + "genres", SemanticKind::SecondaryActivate));
  ASSERT_TRUE(l.app().session().browse_target().has_value());
  EXPECT_EQ(l.app().session().browse_target()->table, "genres");
  // A table that is not in the schema is rejected.
  EXPECT_FALSE(l.perform(std::string("db.table:main") + '\0' + "nothing"));

  EXPECT_TRUE(l.perform("db.editor.sql", SemanticKind::SetValue, "DELETE FROM genres"));
  EXPECT_EQ(workspace::read_editor_text(l.stage->stage().document()), "DELETE FROM genres");
  EXPECT_TRUE(l.perform("db.query.run"));
  EXPECT_EQ(l.app().query().pending_confirmation().statement(), "DELETE FROM genres") << "destructive text waits";
  // Dismiss throws away the pending statement without running it.
  l.stage->send(Event::key_down(Key::Dismiss));
  EXPECT_FALSE(l.app().query().pending_confirmation().has_value());

  EXPECT_TRUE(l.perform("db.query.snippets"));
  EXPECT_TRUE(l.app().query().snippets_open());
  // Opening the connection dialog also closes the snippets menu.
  EXPECT_TRUE(l.perform("db.new-connection"));
  EXPECT_TRUE(l.app().dialog_open());
  EXPECT_FALSE(l.app().query().snippets_open());

  // The sample connection has no remove control effect in the list it is kept in; a demo
  // connection is removed from the session only.
  EXPECT_TRUE(l.perform("db.modal.cancel"));
  // The third connection's id builds the remove control's identifier; after removal two
  // connections remain.
  const std::string shop = l.app().session().connections()[2].id.to_string();
  EXPECT_TRUE(l.perform("db.connection.remove:" + shop));
  EXPECT_EQ(l.app().session().connections().size(), 2u);
}

TEST(ShellKeys, ShortcutsRunConfirmAndOpenTheDialog) {
  Launched l({"--confirm"});
  l.frame();
  const std::uint64_t before = l.app().session().query_counter();
  // With --confirm a statement is already pending, so Command+Enter confirms that statement
  // instead of running the editor text.
  l.stage->send(Event::key_down(Key::Enter, platform::toolkit::modifier::kCommand));
  EXPECT_FALSE(l.app().query().pending_confirmation().has_value());
  EXPECT_EQ(l.app().session().query_counter(), before + 1) << "the confirmed statement ran";
  l.app().session().wait();

  // Command+N opens the new-connection dialog, and Dismiss closes it.
  l.stage->send(Event::key_down(Key::Character, platform::toolkit::modifier::kCommand, "N"));
  EXPECT_TRUE(l.app().dialog_open());
  l.stage->send(Event::key_down(Key::Dismiss));
  EXPECT_FALSE(l.app().dialog_open());

  // Without a pending statement the shortcut runs the editor's harmless text at once.
  l.frame();
  l.stage->send(Event::key_down(Key::Enter, platform::toolkit::modifier::kCommand));
  EXPECT_EQ(l.app().session().query_counter(), before + 2);
}

TEST(ShellKeys, ControlPageKeysStepThroughTheTabsAndPlainOnesDoNot) {
  Launched l({});
  l.frame();
  auto press = [&](Key key, std::uint8_t modifiers) {
    l.stage->send(Event::key_down(key, modifiers));
    return l.app().session().active_tab();
  };
  const std::uint8_t control = platform::toolkit::modifier::kCommand;
  // Command+PageDown goes from Query to Data to Structure and then wraps back to Query.
  EXPECT_EQ(press(Key::PageDown, control), WorkspaceTab::Data);
  EXPECT_EQ(press(Key::PageDown, control), WorkspaceTab::Structure);
  EXPECT_EQ(press(Key::PageDown, control), WorkspaceTab::Query) << "wraps round";
  EXPECT_EQ(press(Key::PageUp, control), WorkspaceTab::Structure) << "and back";
  EXPECT_EQ(press(Key::PageUp, control), WorkspaceTab::Data);
  EXPECT_EQ(press(Key::PageDown, 0), WorkspaceTab::Data) << "a plain PageDown is the grid's or editor's";
  l.settle_session();
  EXPECT_TRUE(l.app().data_pane().grid_focused()) << "reached by keyboard, the Data grid takes the page keys";

  // Not while a statement waits for confirmation, nor with no connection to show.
  press(Key::PageUp, control);
  // With a statement pending the tab keys do nothing, so the tab stays on Query, where the last
  // Command+PageUp left it.
  l.app().set_pending_confirmation("DELETE FROM genres WHERE 1 = 0");
  EXPECT_EQ(press(Key::PageDown, control), WorkspaceTab::Query);
  Launched empty({"--empty"});
  empty.frame();
  // The empty workspace ignores the tab keys too.
  empty.stage->send(Event::key_down(Key::PageDown, control));
  EXPECT_EQ(empty.app().session().active_tab(), WorkspaceTab::Query);
}

TEST(ShellStatus, SummaryNamesTheConnectionAndTheState) {
  worker::ClientSession fresh;
  // A session with no connection names none and reports ready.
  EXPECT_EQ(status_summary(fresh), "No connection  ·  ready");

  Launched l({});
  worker::ClientSession& s = l.app().session();
  // The lead names the engine, the connection, the database and the table count; only the final
  // part follows the status.
  const std::string lead = "SQLite  ·  Sample · chinook  ·  7 tables  ·  ";
  // A success status is quoted word for word, while busy, error and idle map to fixed words.
  EXPECT_EQ(status_summary(s), lead + s.status().text);
  s.set_status(worker::SessionStatus::busy("Running…"));
  EXPECT_EQ(status_summary(s), lead + "working…");
  s.set_status(worker::SessionStatus::error("no such table: x"));
  EXPECT_EQ(status_summary(s), lead + "error");
  s.set_status(worker::SessionStatus::idle());
  EXPECT_EQ(status_summary(s), lead + "ready");
}

TEST(ShellStatus, BubblePokedOnChangeFadesAfterTheHold) {
  Launched l({});
  l.frame();
  EXPECT_EQ(l.app().status().text(), status_summary(l.app().session()));
  // Shortly after the first frame the bubble shows at full strength.
  EXPECT_GT(l.app().status().bubble().alpha(l.now + 200ms), 0.99);
  l.now += 10s;
  l.frame();
  // Ten seconds later it has faded out completely, and the app stops asking for frames.
  EXPECT_EQ(l.app().status().bubble().alpha(l.now), 0.0);
  EXPECT_FALSE(l.app().needs_another_frame().has_value()) << "an idle window asks for no frames";
  // A status change brings the bubble back, fully shown 200 ms later.
  l.app().session().set_status(worker::SessionStatus::error("boom"));
  l.frame();
  EXPECT_TRUE(l.app().status().text().ends_with("error"));
  l.now += 200ms;
  EXPECT_GT(l.app().status().bubble().alpha(l.now), 0.99);
  // The pill sits 12 px inside the window's bottom-right corner.
  ASSERT_TRUE(l.app().status().pill().has_value());
  EXPECT_EQ(l.app().status().pill()->x1, 1280 - 12);
  EXPECT_EQ(l.app().status().pill()->y1, 800 - 12);
}

TEST(ShellStatus, WorkspaceProblemsAreShownAsErrors) {
  Launched l({"--empty"});
  // A problem reported to the stage becomes the session's error status once a frame has run.
  l.stage->stage().report("Workspace not opened: permission denied (changes are not saved)");
  l.frame();
  EXPECT_EQ(l.app().session().status(),
            worker::SessionStatus::error("Workspace not opened: permission denied (changes are not saved)"));
}

TEST(ShellDemo, SeedsTheEditorTextOnlyWhenEmpty) {
  Launched l({});
  l.frame();
  // A fresh document is seeded with the demo query during the first frame.
  EXPECT_EQ(workspace::read_editor_text(l.stage->stage().document()), worker::kDemoQuery);

  Launched kept({});
  // Text written into the document before the first frame is kept rather than replaced.
  ASSERT_TRUE(workspace::replace_editor_text(kept.stage->stage().document(), "SELECT 1").ok());
  kept.frame();
  EXPECT_EQ(workspace::read_editor_text(kept.stage->stage().document()), "SELECT 1");
}

// The colour a pixel shows, for comparing with theme colours.
platform::toolkit::Color pixel(const QImage& image, double x, double y) {
  // Coordinates are truncated to whole pixels.
  const QColor c = image.pixelColor(static_cast<int>(x), static_cast<int>(y));
  return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
          static_cast<std::uint8_t>(c.blue())};
}

// Allows a difference of 2 per channel for blending and rounding.
void expect_near(platform::toolkit::Color got, platform::toolkit::Color want) {
  EXPECT_NEAR(got.r, want.r, 2);
  EXPECT_NEAR(got.g, want.g, 2);
  EXPECT_NEAR(got.b, want.b, 2);
}

TEST(ShellPaint, ActiveTabPillAndScrimAreDrawn) {
  const Theme theme = Theme::light();
  // At 700 px wide the navigator is an overlay, so a scrim is drawn when it opens.
  Launched l({}, {700, 800});
  const QImage& first = l.frame();
  const ShellGeometry& g = l.app().geometry();
  const Rect query_tab = g.tabs[0];
  expect_near(pixel(first, query_tab.x0 + 5, query_tab.center().y), theme.colors.tab_active);
  expect_near(pixel(first, g.tabs[1].x0 + 5, g.tabs[1].center().y), theme.colors.panel_ground);
  // A content pixel taken before the navigator opens, to compare against the same spot under the
  // scrim.
  const platform::toolkit::Color background = pixel(first, 600, 700);

  l.perform("db.sidebar.toggle");
  l.settle();
  const QImage& covered = l.frame();
  ASSERT_FALSE(l.app().geometry().scrim.empty());
  // The scrim covers the content at alpha reveal × 128 out of 255.
  expect_near(pixel(covered, 600, 700), platform::toolkit::blend(background, theme.colors.scrim, 128.0 / 255.0));
  // x 100 lies inside the opened 268 px navigator, which shows the panel colour rather than the
  // scrim.
  expect_near(pixel(covered, 100, 700), theme.colors.panel_ground);
}

}  // namespace
}  // namespace dbc::ui
