// A connection entered through the dialog against the PostgreSQL test server: it connects, the
// navigator lists its tables, the Data tab pages through them and the Structure tab shows their
// keys, while the password stays out of the workspace folder, the dialog's accessible values and
// the process's error output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "engines/postgres/pg_test_server.h"
#include "launched_app.h"
#include "ui/connection_dialog.h"

namespace dbc::ui {
namespace {

using engines::postgres::testing::PgServerTest;
using platform::toolkit::Event;
using platform::toolkit::Key;
using platform::toolkit::modifier::kCommand;
using testing::LaunchedApp;

// Every byte of every file under `folder`.
std::string folder_bytes(const std::filesystem::path& folder) {
  // Each file is read in binary mode and appended end to end, and directories and other
  // non-regular entries are skipped. A search of the result finds a match in any saved file.
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file())
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

class DialogPostgresTest : public PgServerTest {
 protected:
  void SetUp() override {
    PgServerTest::SetUp();
    // Seeds 2,500 items, exactly 25 pages of 100. Also adds a table with a two-column primary key,
    // a foreign key back to items and a second unique index, for the Structure tab to list.
    owner_sql(
        "CREATE TABLE items (id int PRIMARY KEY, label text NOT NULL);"
        "INSERT INTO items SELECT i, 'item ' || i FROM generate_series(1, 2500) AS i;"
        "CREATE TABLE tags (item_id int REFERENCES items(id), tag text, PRIMARY KEY (item_id, tag));"
        "CREATE UNIQUE INDEX tags_by_tag ON tags (tag, item_id);");
    // The folder is named after this test's database, so each test gets its own workspace folder.
    folder_ = std::filesystem::temp_directory_path() / ("dbc-dialog-pg-" + database_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // Removes the workspace folder before the server fixture tears down.
    std::filesystem::remove_all(folder_);
    PgServerTest::TearDown();
  }

  // Presses the field's box, selects what it holds and types `text` over it.
  static void fill(LaunchedApp& l, std::size_t field, const std::string& text) {
    // Only the box whose index matches is pressed; if none does, the focus assertion below fails
    // and names the field.
    for (const DialogGeometry::Field& f : l.app().dialog().geometry().fields)
      if (f.index == field)
        l.press(f.box.center());
    ASSERT_EQ(l.app().dialog().focused_field(), field) << kDialogFields[field].label;
    // Command+A selects the field's current text, so typing replaces it instead of appending to
    // it.
    l.stage->send(Event::key_down(Key::Character, kCommand, "a"));
    l.type(text);
    l.frame();
  }

  std::filesystem::path folder_;
};

TEST_F(DialogPostgresTest, AConnectionEnteredInTheDialogBrowsesPagesAndShowsKeys) {
  // The workspace is opened in the test's own folder so its saved bytes can be searched after the
  // app is gone.
  Result<std::unique_ptr<platform::store::Workspace>> workspace =
      platform::store::Workspace::open(folder_.string());
  ASSERT_TRUE(workspace.ok()) << workspace.error();
  ::testing::internal::CaptureStderr();
  {
    // The app lives in this block so it is destroyed before stderr is read, which means anything
    // it writes while shutting down is searched too.
    LaunchedApp l({"--empty"}, {1280, 800}, std::move(workspace).value());
    l.frame();
    l.press(l.app().empty_state().button_rect().center());
    ASSERT_TRUE(l.app().dialog_open());
    l.frame();
    // The connection's name goes straight into the field that has focus when the dialog opens, so
    // no box is pressed for it.
    l.type("Test server");
    fill(l, kFieldHost, spec_.host);
    fill(l, kFieldPort, std::to_string(spec_.port));
    fill(l, kFieldDatabase, spec_.database);
    fill(l, kFieldUser, spec_.user);
    fill(l, kFieldPassword, std::string(spec_.password.view()));
    EXPECT_EQ(l.app().dialog().field(kFieldPassword).accessible_value(), "");
    EXPECT_EQ(l.app().dialog().field(kFieldPassword).display_text().find(spec_.password.view()), std::string::npos);
    l.key(Key::Enter);
    ASSERT_FALSE(l.app().dialog_open());

    l.frame();  // connects by id
    // Right after the dialog closes, the session is busy connecting under the entered name.
    EXPECT_EQ(l.session().status(), worker::SessionStatus::busy("Connecting to Test server…"));
    l.settle_session();
    ASSERT_TRUE(l.session().connected()) << l.session().status().text;

    // The navigator lists the server's tables once the schema is expanded.
    const TreeGeometry& tree = l.app().navigator().tree_geometry();
    // Pressing the public schema's row expands it, so the tree geometry is fetched again after the
    // next frame rather than reused.
    for (const TreeRowView& row : tree.shown)
      if (row.row.kind == TreeRow::Kind::Schema && row.text == "public")
        l.press(row.band.center());
    l.frame();
    std::set<std::string> listed;
    Rect items_row;
    for (const TreeRowView& row : l.app().navigator().tree_geometry().shown) {
      if (row.row.kind != TreeRow::Kind::Relation)
        continue;
      listed.insert(row.text);
      if (row.text == "items") {
        items_row = row.band;
        // The navigator shows each relation's row count as text.
        EXPECT_EQ(row.count, "2500");
      }
    }
    EXPECT_EQ(listed, (std::set<std::string>{"items", "tags"}));

    // The Data tab pages through all 2,500 rows.
    l.press(items_row.center());
    l.press(l.app().geometry().tabs[1].center());
    l.settle_session();
    std::set<std::string> ids;
    // 30 is only an upper bound. 2,500 rows make 25 pages at offsets 0 to 2400, and the loop stops
    // once next is disabled.
    for (int page = 0; page < 30; ++page) {
      ASSERT_TRUE(l.session().table_page().has_value());
      EXPECT_EQ(l.session().page_offset(), static_cast<std::uint64_t>(page) * 100);
      for (const auto& row : l.session().table_page()->rows)
        ids.insert(row[0].display());
      if (!l.app().data_pane().paging().next_enabled)
        break;
      l.press(l.app().data_pane().paging().next.center());
      l.settle_session();
    }
    EXPECT_EQ(l.session().page_offset(), 2400u);
    // The last page is full because 2,500 divides evenly into pages of 100.
    EXPECT_EQ(l.session().table_page()->rows.size(), 100u);
    // 2,500 distinct ids means no page repeated or skipped a row.
    EXPECT_EQ(ids.size(), 2500u);

    // The Structure tab shows the keys.
    l.press(l.app().geometry().tabs[2].center());
    l.perform(std::string("db.table:public") + '\0' + "tags");
    l.frame();
    const StructureGeometry& structure = l.app().structure_pane().geometry();
    ASSERT_EQ(structure.sections.size(), 3u);
    EXPECT_EQ(structure.sections[1].title, "KEYS");
    std::vector<std::string> keys;
    for (const StructureRow& row : structure.sections[1].rows)
      keys.push_back(row.cells[0].text + " " + row.cells[1].text + " " + row.cells[2].text);
    EXPECT_EQ(keys, (std::vector<std::string>{"PRIMARY KEY item_id —", "PRIMARY KEY tag —",
                                              "FOREIGN KEY item_id items.id"}));
    EXPECT_EQ(structure.sections[2].rows.size(), 2u) << "the key's index and tags_by_tag";
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // Neither the captured error output nor any file in the workspace folder may contain the
  // password.
  EXPECT_EQ(errors.find(spec_.password.view()), std::string::npos);
  EXPECT_EQ(folder_bytes(folder_).find(spec_.password.view()), std::string::npos);
  EXPECT_NE(folder_bytes(folder_).find("Test server"), std::string::npos)
      << "the connection itself was saved";
}

}  // namespace
}  // namespace dbc::ui
