/*
 * Tests the connection dialog on its own and inside the launched shell. The standalone tests drive
 * ConnectionDialog through field texts, set_engine, handle_event and perform with control ids.
 * They then check build_connection, focus, the accessibility tree and the geometry from
 * layout_connection_dialog. The shell tests use LaunchedApp to send pointer and key events,
 * checking that Save adds a connection, to the session's own list in the demo or to the document
 * otherwise. They also check that the password never reaches the document's bytes and that a
 * failed connect keeps the saved list.
 */
#include "ui/connection_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launched_app.h"

namespace dbc::ui {
namespace {

using model::EngineKind;
using platform::toolkit::Event;
using platform::toolkit::Key;
using platform::toolkit::SemanticAction;
using platform::toolkit::SemanticKind;
using platform::toolkit::Theme;
using testing::LaunchedApp;

// Reports whether the dialog answered the action with an effect; an unknown id, a hidden field or
// an action kind the control does not take gives false.
bool perform(ConnectionDialog& dialog, std::string_view id, SemanticKind kind = SemanticKind::Activate,
             std::string text = {}) {
  return dialog.perform(id, SemanticAction{kind, std::move(text)}).has_value();
}

// Everything the document holds, as bytes: its changes and its state.
std::string document_bytes(platform::crdt::Document& document) {
  // The snapshot and every change are concatenated, so one substring search over the result covers
  // both encodings of the document.
  std::string all = document.encode_snapshot();
  for (const platform::crdt::Change& change : document.changes())
    all += change.bytes;
  return all;
}

TEST(ConnectionDialog, PortTextsGiveTheirNumberOrTheEnginesDefault) {
  struct Case {
    const char* text;
    std::uint16_t postgres;
    std::uint16_t mysql;
    std::uint16_t sqlite;
  };
  // The defaults per engine are PostgreSQL 5432, MySQL 3306 and SQLite 0. A single leading '+' and
  // leading zeros are accepted, so "+5433" and "007" parse. Text past 65535, a bare sign, a minus,
  // a leading space, a doubled '+' or trailing letters all fall back to the default.
  const Case cases[] = {
      {"5433", 5433, 5433, 5433},
      {"+5433", 5433, 5433, 5433},
      {"65535", 65535, 65535, 65535},
      {"0", 0, 0, 0},
      {"007", 7, 7, 7},
      {"65536", 5432, 3306, 0},
      {"-1", 5432, 3306, 0},
      {"12a", 5432, 3306, 0},
      {"+", 5432, 3306, 0},
      {"", 5432, 3306, 0},
      {"-", 5432, 3306, 0},
      {" 5433", 5432, 3306, 0},
      {"++1", 5432, 3306, 0},
      {"99999999999999999999", 5432, 3306, 0},
  };
  for (const Case& c : cases) {
    for (EngineKind engine : {EngineKind::Postgres, EngineKind::Mysql, EngineKind::Sqlite}) {
      SCOPED_TRACE(::testing::Message() << "port text \"" << c.text << "\" for " << model::label(engine));
      ConnectionDialog dialog;
      dialog.open();
      dialog.set_engine(engine);
      dialog.field(kFieldPort).set_text(c.text);
      // Picks the expected-value column that matches the engine under test.
      const std::uint16_t want = engine == EngineKind::Postgres ? c.postgres
                                 : engine == EngineKind::Mysql  ? c.mysql
                                                                : c.sqlite;
      EXPECT_EQ(dialog.build_connection().port, want);
    }
  }
}

TEST(ConnectionDialog, BuildsTheConnectionFromTheFieldsAsTyped) {
  ConnectionDialog dialog;
  dialog.open();
  // A freshly opened dialog already holds a default name.
  EXPECT_EQ(dialog.build_connection().name, "New connection");
  // A name made only of whitespace trims to empty and becomes "Untitled".
  dialog.field(kFieldName).set_text(" \t ");
  EXPECT_EQ(dialog.build_connection().name, "Untitled");
  dialog.field(kFieldName).set_text("  Reporting  ");
  dialog.field(kFieldHost).set_text(" db.example ");
  dialog.field(kFieldDatabase).set_text("sales");
  dialog.field(kFieldUser).set_text("reader");
  dialog.field(kFieldPassword).set_text("pa ss");
  const model::ConnectionSpec spec = dialog.build_connection();
  EXPECT_EQ(spec.name, "Reporting");
  EXPECT_EQ(spec.engine, EngineKind::Postgres);
  EXPECT_EQ(spec.host, " db.example ") << "only the name is trimmed";
  EXPECT_EQ(spec.port, 5432);
  EXPECT_EQ(spec.database, "sales");
  EXPECT_EQ(spec.user, "reader");
  EXPECT_EQ(spec.password, "pa ss");
  // Each build_connection call makes a new id, so building twice gives two distinct specs.
  EXPECT_NE(spec.id, dialog.build_connection().id) << "every build has a new id";

  // A long name passes through untruncated.
  const std::string long_name(10000, 'n');
  dialog.field(kFieldName).set_text(long_name);
  EXPECT_EQ(dialog.build_connection().name, long_name);
}

TEST(ConnectionDialog, OpeningResetsTheFormAndClosingWipesOnlyThePassword) {
  ConnectionDialog dialog;
  dialog.open();
  dialog.set_engine(EngineKind::Sqlite);
  dialog.field(kFieldFilePath).set_text("/tmp/a.db");
  dialog.field(kFieldHost).set_text("elsewhere");
  dialog.field(kFieldPassword).set_text("secret");
  // Closing clears the focus and the password text but keeps the other fields, as the file path
  // check shows.
  dialog.close();
  EXPECT_FALSE(dialog.is_open());
  EXPECT_FALSE(dialog.focused_field().has_value());
  EXPECT_EQ(dialog.field(kFieldFilePath).text(), "/tmp/a.db");
  EXPECT_EQ(dialog.field(kFieldPassword).text(), "");

  // open resets the engine to PostgreSQL and every field to its default, in kDialogFields order;
  // the name starts fully selected.
  dialog.open();
  EXPECT_EQ(dialog.engine(), EngineKind::Postgres);
  // Name, host and port, then four empty fields, matched by index against kDialogFields.
  const std::vector<std::string> want = {"New connection", "localhost", "5432", "", "", "", ""};
  for (std::size_t i = 0; i < kDialogFieldCount; ++i)
    EXPECT_EQ(dialog.field(i).text(), want[i]) << kDialogFields[i].label;
  EXPECT_EQ(dialog.focused_field(), kFieldName);
  EXPECT_EQ(dialog.field(kFieldName).selected_text(), "New connection") << "typing replaces the default name";
  EXPECT_TRUE(dialog.field(kFieldPassword).masked());
  EXPECT_FALSE(dialog.field(kFieldHost).masked());
}

TEST(ConnectionDialog, SwitchingEnginesFillsAnEmptyPortAndKeepsTexts) {
  ConnectionDialog dialog;
  dialog.open();
  // A non-empty port is never overwritten on a switch, even when it holds the old engine's
  // default.
  dialog.set_engine(EngineKind::Mysql);
  EXPECT_EQ(dialog.field(kFieldPort).text(), "5432") << "a typed port stays";
  dialog.field(kFieldPort).clear();
  // SQLite's default port is 0, yet an emptied port stays empty rather than showing "0".
  dialog.set_engine(EngineKind::Sqlite);
  EXPECT_EQ(dialog.field(kFieldPort).text(), "");
  // Only an empty port is filled, here with MySQL's 3306.
  dialog.set_engine(EngineKind::Mysql);
  EXPECT_EQ(dialog.field(kFieldPort).text(), "3306");
  dialog.field(kFieldPort).clear();
  dialog.set_engine(EngineKind::Postgres);
  EXPECT_EQ(dialog.field(kFieldPort).text(), "5432");
}

TEST(ConnectionDialog, FocusLeavesFieldsTheNewEngineHides) {
  struct Case {
    std::size_t focused;
    EngineKind engine;
    std::size_t after;
  };
  // The new engine hides the password and file path fields, so focus falls back to the name field;
  // the host exists for both server engines, so it keeps focus.
  const Case cases[] = {
      {kFieldPassword, EngineKind::Sqlite, kFieldName},
      {kFieldHost, EngineKind::Mysql, kFieldHost},
      {kFieldFilePath, EngineKind::Postgres, kFieldName},
      {kFieldName, EngineKind::Sqlite, kFieldName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kDialogFields[c.focused].label);
    ConnectionDialog dialog;
    dialog.open();
    // The file path field exists only for SQLite, so the engine is switched first to make the
    // field focusable.
    if (c.focused == kFieldFilePath)
      dialog.set_engine(EngineKind::Sqlite);
    dialog.focus_field(c.focused);
    dialog.set_engine(c.engine);
    EXPECT_EQ(dialog.focused_field(), c.after);
    // Exactly one field reports focus, the one that focused_field names.
    for (std::size_t i = 0; i < kDialogFieldCount; ++i)
      EXPECT_EQ(dialog.field(i).focused(), i == c.after);
  }
}

// Where the dialog's focus is: a field's label, or the control's name.
std::string focus_name(const ConnectionDialog& dialog) {
  // Controls take precedence: a field label is returned only when no control holds focus.
  switch (dialog.focused_control()) {
    case ConnectionDialog::Control::EngineSwitch:
      return "engine";
    case ConnectionDialog::Control::Cancel:
      return "Cancel";
    case ConnectionDialog::Control::Save:
      return "Save";
    case ConnectionDialog::Control::None:
      break;
  }
  return dialog.focused_field() ? std::string(kDialogFields[*dialog.focused_field()].label) : "none";
}

TEST(ConnectionDialog, TabWalksTheSwitchTheVisibleFieldsAndTheButtonsAndWraps) {
  platform::toolkit::TextRenderer text;
  struct Case {
    EngineKind engine;
    bool backwards;
    std::vector<std::string> order;  // focus after each Tab, starting from the name field
  };
  // Tab visits each field the engine shows, Cancel and Save, then the engine switch, and wraps
  // back to the name; SQLite shows only the name and file path. With Shift the walk runs the other
  // way, so for MySQL it goes from the name to the switch, then Save, Cancel and the last fields.
  const Case cases[] = {
      {EngineKind::Postgres,
       false,
       {"Host", "Port", "Database", "User", "Password", "Cancel", "Save", "engine", "Name"}},
      {EngineKind::Sqlite, false, {"SQLite file path", "Cancel", "Save", "engine", "Name"}},
      {EngineKind::Mysql, true, {"engine", "Save", "Cancel", "Password", "User"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << model::label(c.engine) << (c.backwards ? " backwards" : ""));
    ConnectionDialog dialog;
    dialog.open();
    dialog.set_engine(c.engine);
    for (const std::string& want : c.order) {
      dialog.handle_event(Event::key_down(Key::Tab, c.backwards ? platform::toolkit::modifier::kShift : 0), text);
      EXPECT_EQ(focus_name(dialog), want);
    }
  }
}

TEST(ConnectionDialog, ArrowsOnTheSwitchChooseTheEngineAndButtonsTakeEnterAndSpace) {
  platform::toolkit::TextRenderer text;
  ConnectionDialog dialog;
  dialog.open();
  // Shift+Tab from the name field, where open leaves focus, lands on the switch.
  dialog.handle_event(Event::key_down(Key::Tab, platform::toolkit::modifier::kShift), text);
  ASSERT_EQ(focus_name(dialog), "engine") << "just before the name";
  // Drawn left to right: SQLite, PostgreSQL, MySQL; the arrows wrap.
  const std::pair<Key, EngineKind> steps[] = {{Key::Right, EngineKind::Mysql}, {Key::Right, EngineKind::Sqlite},
                                              {Key::Down, EngineKind::Postgres}, {Key::Left, EngineKind::Sqlite},
                                              {Key::Up, EngineKind::Mysql}};
  for (const auto& [key, engine] : steps) {
    dialog.handle_event(Event::key_down(key), text);
    EXPECT_EQ(dialog.engine(), engine);
    EXPECT_EQ(focus_name(dialog), "engine") << "focus stays on the switch";
    const platform::toolkit::AccessNode tree = dialog.access_node();
    // The switch is the tree's first child, with one radio per engine named by its label; the
    // chosen radio must be both checked and focused, and every other radio neither.
    const platform::toolkit::AccessNode& switch_node = tree.children[0];
    for (const platform::toolkit::AccessNode& radio : switch_node.children) {
      const bool chosen = radio.name == model::label(engine);
      EXPECT_EQ((radio.states & platform::toolkit::access_state::kChecked) != 0, chosen) << radio.name;
      EXPECT_EQ((radio.states & platform::toolkit::access_state::kFocused) != 0, chosen) << radio.name;
    }
  }

  dialog.focus_control(ConnectionDialog::Control::Save);
  // A space character on the focused Save yields a Save effect, and Enter on Cancel yields a Close
  // effect that also closes the dialog.
  EXPECT_EQ(dialog.handle_event(Event::key_down(Key::Character, 0, " "), text).kind, DialogEffect::Kind::Save);
  dialog.focus_control(ConnectionDialog::Control::Cancel);
  EXPECT_EQ(dialog.handle_event(Event::key_down(Key::Enter), text).kind, DialogEffect::Kind::Close);
  EXPECT_FALSE(dialog.is_open());
}

TEST(ConnectionDialog, LaysOutTheCardFieldsAndButtons) {
  const Theme theme = Theme::light();
  const double s = theme.field_spacing;
  const double b = theme.badge_size;
  const Rect window{0, 0, 1280, 800};
  const DialogGeometry server = layout_connection_dialog(window, EngineKind::Postgres, theme, 21);
  // Card height for the server engines is 328 plus two field spacings, 32 and a badge size. The
  // card is 460 wide and centred: x = (1280 − 460) / 2 = 410 and y = (800 − h) / 2.
  const double h = 328 + 2 * s + 32 + b;
  EXPECT_EQ(server.card, Rect::from_size(410, (800 - h) / 2, 460, h));
  const double x0 = server.card.x0;
  const double y0 = server.card.y0;
  // The title's top is placed so that the line ends at y0 + 34 whatever its height: 13 + 21 = 34
  // and 20 + 14 = 34, which leaves the switch at y0 + 36 clear.
  EXPECT_EQ(server.title, (Point{x0 + 24, y0 + 13})) << "a 21 px title line ends above the switch";
  EXPECT_EQ(layout_connection_dialog(window, EngineKind::Postgres, theme, 14).title,
            (Point{x0 + 24, y0 + 20}));
  ASSERT_EQ(server.segments[0].engine, EngineKind::Sqlite);
  EXPECT_EQ(server.segments[2].engine, EngineKind::Mysql);
  // The switch spans 412 px from x0 + 24, split into thirds with a 6 px gap at each segment's
  // right. The middle segment, PostgreSQL, runs from one third to two thirds and is 32 px tall.
  EXPECT_EQ(server.segments[1].rect,
            (Rect{x0 + 24 + 412.0 / 3, y0 + 36, x0 + 24 + 2 * 412.0 / 3 - 6, y0 + 68}));

  struct Want {
    std::size_t index;
    Rect box;
  };
  // Field rows sit 56 px apart from y0 + 100, and each is 28 px tall. Host and port share a row
  // with a 12 px gap, as do user and password, while name and database span the full 412 px.
  const Want fields[] = {
      {kFieldName, {x0 + 24, y0 + 100, x0 + 436, y0 + 128}},
      {kFieldHost, {x0 + 24, y0 + 156, x0 + 304.16, y0 + 184}},
      {kFieldPort, {x0 + 316.16, y0 + 156, x0 + 436, y0 + 184}},
      {kFieldDatabase, {x0 + 24, y0 + 212, x0 + 436, y0 + 240}},
      {kFieldUser, {x0 + 24, y0 + 268, x0 + 304.16, y0 + 296}},
      {kFieldPassword, {x0 + 316.16, y0 + 268, x0 + 436, y0 + 296}},
  };
  ASSERT_EQ(server.fields.size(), std::size(fields));
  for (std::size_t i = 0; i < server.fields.size(); ++i) {
    SCOPED_TRACE(kDialogFields[fields[i].index].label);
    EXPECT_EQ(server.fields[i].index, fields[i].index);
    EXPECT_EQ(server.fields[i].box, fields[i].box);
    // Each label sits 16 px above its box, and the input is the box inset by 10 px on either side.
    EXPECT_EQ(server.fields[i].label, (Point{fields[i].box.x0, fields[i].box.y0 - 16}));
    EXPECT_EQ(server.fields[i].input,
              (Rect{fields[i].box.x0 + 10, fields[i].box.y0, fields[i].box.x1 - 10, fields[i].box.y1}));
  }
  ASSERT_TRUE(server.note.has_value());
  // The server layout has a note, which the SQLite layout lacks.
  EXPECT_EQ(*server.note, (Point{x0 + 24, y0 + 298}));
  const Rect& card = server.card;
  // Both buttons are 32 px tall and end 16 px above the card's bottom. Save is 76 px wide and 24
  // px from the right edge; Cancel is 90 px wide and ends 10 px left of Save.
  EXPECT_EQ(server.cancel, (Rect{card.x1 - 200, card.y1 - 48, card.x1 - 110, card.y1 - 16}));
  EXPECT_EQ(server.save, (Rect{card.x1 - 100, card.y1 - 48, card.x1 - 24, card.y1 - 16}));

  const DialogGeometry sqlite = layout_connection_dialog(window, EngineKind::Sqlite, theme, 21);
  // The SQLite card drops a field row and one spacing: 216 + s instead of 328 + 2s.
  EXPECT_EQ(sqlite.card.height(), 216 + s + 32 + b);
  ASSERT_EQ(sqlite.fields.size(), 2u);
  EXPECT_EQ(sqlite.fields[1].index, kFieldFilePath);
  // The file path field sits in the host row but spans the full width.
  EXPECT_EQ(sqlite.fields[1].box,
            (Rect{sqlite.card.x0 + 24, sqlite.card.y0 + 156, sqlite.card.x0 + 436, sqlite.card.y0 + 184}));
  EXPECT_FALSE(sqlite.note.has_value());
}

TEST(ConnectionDialog, ControlsActOnTheDialog) {
  ConnectionDialog dialog;
  dialog.open();
  // A secondary activation on a field focuses it.
  EXPECT_TRUE(perform(dialog, "db.modal.field:password", SemanticKind::SecondaryActivate));
  EXPECT_EQ(dialog.focused_field(), kFieldPassword);
  EXPECT_FALSE(perform(dialog, "db.modal.field:file-path")) << "hidden for PostgreSQL";
  // A field refuses Toggle, which the engine segments take.
  EXPECT_FALSE(perform(dialog, "db.modal.field:password", SemanticKind::Toggle));
  EXPECT_TRUE(perform(dialog, "db.modal.engine:sqlite", SemanticKind::Toggle));
  EXPECT_EQ(dialog.engine(), EngineKind::Sqlite);
  EXPECT_EQ(dialog.focused_field(), kFieldName);
  EXPECT_TRUE(perform(dialog, "db.modal.field:file-path"));
  // An id naming no known engine is refused.
  EXPECT_FALSE(perform(dialog, "db.modal.engine:oracle"));
  EXPECT_TRUE(perform(dialog, "db.modal.engine:mysql"));
  EXPECT_EQ(dialog.engine(), EngineKind::Mysql);
  // Setting a value replaces the field's text and leaves the focus where it was.
  EXPECT_TRUE(perform(dialog, "db.modal.field:host", SemanticKind::SetValue, "db.example"));
  EXPECT_EQ(dialog.field(kFieldHost).text(), "db.example");
  EXPECT_EQ(dialog.focused_field(), kFieldName);
  EXPECT_FALSE(perform(dialog, "db.modal.field:file-path", SemanticKind::SetValue, "/tmp/x")) << "hidden";
  EXPECT_EQ(dialog.perform("db.modal.save", {})->kind, DialogEffect::Kind::Save);
  EXPECT_TRUE(dialog.is_open()) << "the shell saves, then closes";
  // Cancel refuses a secondary activation; only the plain one closes.
  EXPECT_FALSE(perform(dialog, "db.modal.cancel", SemanticKind::SecondaryActivate));
  EXPECT_EQ(dialog.perform("db.modal.cancel", {})->kind, DialogEffect::Kind::Close);
  EXPECT_FALSE(dialog.is_open());
}

TEST(ConnectionDialogInShell, PointerAndKeysCloseSaveOrStayOpen) {
  // Launched with "--connect", the dialog is open after the first frame, so its geometry can be
  // read.
  LaunchedApp l({"--connect"});
  l.frame();
  const DialogGeometry g = l.app().dialog().geometry();
  const std::size_t before = l.session().connections().size();
  struct Case {
    const char* name;
    Event event;
    bool open_after;
    std::size_t added;
  };
  // The cases run in order on one app, so added accumulates. Only a press on Save and Enter add a
  // connection. A press inside the card, a secondary press outside and the command shortcut leave
  // the dialog open.
  const Case cases[] = {
      {"press inside the card", Event::pointer(Event::Kind::PointerDown, {g.card.x0 + 5, g.card.y0 + 5}),
       true, 0},
      {"secondary press outside",
       Event::pointer(Event::Kind::PointerDown, {5, 5}, platform::toolkit::PointerButton::Secondary), true, 0},
      {"press outside", Event::pointer(Event::Kind::PointerDown, {5, 5}), false, 0},
      {"press on Cancel", Event::pointer(Event::Kind::PointerDown, g.cancel.center()), false, 0},
      {"dismiss key", Event::key_down(Key::Dismiss), false, 0},
      {"shortcut keys are the dialog's",
       Event::key_down(Key::Character, platform::toolkit::modifier::kCommand, "n"), true, 0},
      {"press on Save", Event::pointer(Event::Kind::PointerDown, g.save.center()), false, 1},
      {"enter", Event::key_down(Key::Enter), false, 1},
  };
  std::size_t added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reopening at the start of each case resets the form, so Enter right after opening saves the
    // default form.
    l.app().open_connection_dialog();
    l.frame();
    l.stage->send(c.event);
    EXPECT_EQ(l.app().dialog_open(), c.open_after);
    added += c.added;
    EXPECT_EQ(l.session().connections().size(), before + added);
  }
}

TEST(ConnectionDialogInShell, PressingAFieldFocusesItAndTypingFillsIt) {
  LaunchedApp l({"--connect"});
  l.frame();
  const DialogGeometry& g = l.app().dialog().geometry();
  // fields[2] is the port, because the PostgreSQL layout lists name, host and port in that order.
  l.press(g.fields[2].box.center());  // the port
  EXPECT_EQ(l.app().dialog().focused_field(), kFieldPort);
  // End then Backspace removes the final "2" of "5432", and typing "3" gives "5433".
  l.key(Key::End);
  l.key(Key::Backspace);
  l.type("3");
  EXPECT_EQ(l.app().dialog().field(kFieldPort).text(), "5433");
  // The I-beam over fields, the hand over the switch and the buttons; the input method's window
  // follows the focused field's caret.
  l.frame();
  const struct {
    Point at;
    std::optional<platform::toolkit::CursorShape> shape;
  } pointers[] = {{g.fields[0].box.center(), platform::toolkit::CursorShape::Text},
                  {g.segments[1].rect.center(), platform::toolkit::CursorShape::Pointer},
                  {g.save.center(), platform::toolkit::CursorShape::Pointer},
                  {{g.card.x0 + 3, g.card.y0 + 3}, std::nullopt}};
  for (const auto& p : pointers) {
    l.move(p.at);
    EXPECT_EQ(l.app().cursor_shape(), p.shape);
  }
  const std::optional<Rect> caret = l.app().ime_cursor_rect();
  ASSERT_TRUE(caret.has_value());
  // The input method rectangle lies inside the port box, the field that still has focus.
  EXPECT_TRUE(g.fields[2].box.contains(caret->center()));
  // Switching the engine by its segment.
  l.press(g.segments[0].rect.center());
  EXPECT_EQ(l.app().dialog().engine(), EngineKind::Sqlite);
  EXPECT_EQ(l.app().dialog().focused_field(), kFieldName);
  l.frame();
  EXPECT_EQ(l.app().dialog().geometry().fields.size(), 2u);
}

TEST(ConnectionDialogInShell, SaveInTheDemoAddsToTheSessionAndConnectsWithoutWaiting) {
  // With no arguments the session starts with three connections, so the new one lands at index 3
  // and is selected.
  LaunchedApp l({});
  l.frame();
  // Command with "n" opens the dialog with the default name selected, so typing "Scratch" replaces
  // it.
  l.stage->send(Event::key_down(Key::Character, platform::toolkit::modifier::kCommand, "n"));
  ASSERT_TRUE(l.app().dialog_open());
  l.frame();
  l.type("Scratch");
  l.perform("db.modal.engine:sqlite");
  l.perform("db.modal.field:file-path");
  l.type(":memory:");
  l.key(Key::Enter);
  EXPECT_FALSE(l.app().dialog_open());
  ASSERT_EQ(l.session().connections().size(), 4u);
  EXPECT_EQ(l.session().selected(), 3u);
  EXPECT_EQ(l.session().connections()[3].name, "Scratch");
  // Right after Enter the connect has only started; settle_session lets it finish.
  EXPECT_EQ(l.session().status(), worker::SessionStatus::busy("Connecting to Scratch…"))
      << "the connect is under way, not waited for";
  EXPECT_TRUE(workspace::read_connections(l.document()).empty()) << "the demo list is the session's own";
  l.settle_session();
  EXPECT_TRUE(l.session().connected());
  EXPECT_EQ(l.session().status(), worker::SessionStatus::success("Connected to Scratch"));
}

TEST(ConnectionDialogInShell, SaveOutsideTheDemoGoesToTheDocumentAndConnectsOnTheNextFrame) {
  LaunchedApp l({"--empty"});
  l.frame();
  // With "--empty" the session starts with no connections, and a save goes into the document.
  l.perform("db.new-connection");
  l.frame();
  l.type("Local");
  l.perform("db.modal.field:host");
  // Command with "a" selects the field's text, so the typed value replaces the default.
  l.stage->send(Event::key_down(Key::Character, platform::toolkit::modifier::kCommand, "a"));
  l.type("127.0.0.1");
  l.perform("db.modal.field:port");
  l.stage->send(Event::key_down(Key::Character, platform::toolkit::modifier::kCommand, "a"));
  l.type("1");  // nothing listens there
  l.perform("db.modal.field:password");
  l.type("s3cret-pass");
  // A masked field exposes an empty accessible value.
  EXPECT_EQ(l.app().dialog().field(kFieldPassword).accessible_value(), "");
  // A screen reader hears how much was typed, never what.
  const std::vector<platform::toolkit::AccessNode> tree = l.stage->stage().access_tree();
  ASSERT_EQ(tree.size(), 1u);
  const auto password = std::find_if(tree[0].children.begin(), tree[0].children.end(),
                                     [](const auto& node) { return node.control_id == "db.modal.field:password"; });
  ASSERT_NE(password, tree[0].children.end());
  EXPECT_EQ(password->description, "11 characters");
  EXPECT_EQ(password->value, "");
  EXPECT_TRUE(l.perform("db.modal.save"));
  EXPECT_FALSE(l.app().dialog_open());
  // Saving wipes the password from the field, as closing does.
  EXPECT_EQ(l.app().dialog().field(kFieldPassword).text(), "");

  const std::vector<model::ConnectionSpec> saved = workspace::read_connections(l.document());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "Local");
  EXPECT_EQ(saved[0].host, "127.0.0.1");
  EXPECT_EQ(saved[0].port, 1);
  // The saved spec has an empty password, and the search over every document byte below checks
  // that the typed password appears in no encoding.
  EXPECT_EQ(saved[0].password, "");
  EXPECT_EQ(document_bytes(l.document()).find("s3cret-pass"), std::string::npos);

  l.frame();  // reads the list back and connects by id
  ASSERT_EQ(l.session().connections().size(), 1u);
  EXPECT_EQ(l.session().status(), worker::SessionStatus::busy("Connecting to Local…"));
  EXPECT_EQ(l.session().connections()[0].password, "") << "the session keeps the password apart";
  l.settle_session();
  // Nothing listens on port 1, so the connect ends in an Error status.
  EXPECT_EQ(l.session().status().kind, worker::SessionStatus::Kind::Error);
  EXPECT_EQ(workspace::read_connections(l.document()).size(), 1u) << "a failed connect keeps the saved list";
}

TEST(ConnectionDialogInShell, BadSqlitePathsShowInTheStatusAndKeepTheList) {
  // A scratch directory under the system temp directory holds the bad paths and is removed at the
  // end.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "dbc-dialog-test";
  std::filesystem::create_directories(dir);
  const std::filesystem::path junk = dir / "not-a-database.db";
  // A 4096-byte file of 'x' exists but is not a database.
  std::ofstream(junk) << std::string(4096, 'x');
  struct Case {
    std::string path;
    const char* says;  // part of the status text
  };
  // A directory, a path under missing directories and a non-database file each fail to open, and
  // the status must contain the given SQLite message.
  const Case cases[] = {
      {dir.string(), "unable to open database file"},
      {(dir / "missing" / "deeper" / "x.db").string(), "unable to open database file"},
      {junk.string(), "file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LaunchedApp l({"--empty"});
    // A connection saved beforehand must stay first in the list after the failure.
    const model::ConnectionSpec kept = model::ConnectionSpec::create("kept", EngineKind::Postgres);
    l.add_saved_connection(kept);
    l.frame();
    l.perform("db.new-connection");
    l.perform("db.modal.engine:sqlite");
    l.perform("db.modal.field:file-path");
    l.type(c.path);
    l.key(Key::Enter);
    // The frame reads the saved list back and starts the connect; settle_session waits for it to
    // fail.
    l.frame();
    l.settle_session();
    EXPECT_FALSE(l.session().connected());
    EXPECT_EQ(l.session().status().kind, worker::SessionStatus::Kind::Error);
    EXPECT_NE(l.session().status().text.find(c.says), std::string::npos) << l.session().status().text;
    const std::vector<model::ConnectionSpec> saved = workspace::read_connections(l.document());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].id, kept.id);
    // The failing connection is still saved after the kept one, with its path as typed.
    EXPECT_EQ(saved[1].file_path, c.path);
    EXPECT_EQ(l.session().connections().size(), 2u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dbc::ui
