// The accessibility bridge over the real shell, offscreen: the query result reads as a table of
// the result's columns and rows, the dialog's password field never shows what was typed, and
// interfaces survive frames.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

#include "launched_app.h"
#include "platform/toolkit/access_bridge.h"

namespace dbc::ui {
namespace {

using platform::toolkit::AccessBridge;
using platform::toolkit::node_identity;
using testing::LaunchedApp;
using testing::SemanticKind;

// The launched app, a 1280 by 800 QWidget for the bridge to attach to, and one frame at
// construction so the stage is laid out before any interface is asked for.
struct Bridged {
  Bridged() {
    window.resize(1280, 800);
    app.frame();
  }
  QAccessibleInterface* node(std::string_view identity_text) {
    // The bridge looks interfaces up by the identity of a text; null when no node has it.
    return bridge.interface_of(node_identity(identity_text));
  }
  // A frame, then the bridge's refresh, as the window does.
  void frame() {
    app.frame();
    bridge.refresh();
  }

  LaunchedApp app{{}};
  QWidget window;
  // Declared after app and window because its initializer uses both; the bridge gets one callback
  // that always returns true and one that ignores every event.
  AccessBridge bridge{window, app.stage->stage(), {[] { return true; }, [](QAccessibleEvent&) {}}};
};

TEST(AccessBridgeAppTest, QueryResultReadsAsATableOfItsColumnsAndRows) {
  Bridged b;
  // The editor's text is set through the semantic SetValue action, then Run; settle_session lets
  // the session finish and the frame rebuilds the tree.
  ASSERT_TRUE(b.app.perform("db.editor.sql", SemanticKind::SetValue,
                            "SELECT 7 AS seven, 'x.y:z' AS label UNION ALL SELECT 8, NULL"));
  ASSERT_TRUE(b.app.perform("db.query.run"));
  b.app.settle_session();
  b.frame();

  QAccessibleInterface* results = b.node("db.query-results");
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->role(), QAccessible::Table);
  // interface_cast yields null for an interface the node lacks, so each one is checked before use.
  auto* table = static_cast<QAccessibleTableInterface*>(results->interface_cast(QAccessible::TableInterface));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->columnCount(), 2);
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->columnDescription(0), "seven");
  EXPECT_EQ(table->columnDescription(1), "label");
  // cellAt takes row then column: row 0, column 1 is the label "x.y:z" and row 1, column 0 is 8.
  EXPECT_EQ(table->cellAt(0, 1)->text(QAccessible::Name), "x.y:z");
  EXPECT_EQ(table->cellAt(1, 0)->text(QAccessible::Name), "8");
  // The table's text interface carries the session's result summary.
  auto* summary = static_cast<QAccessibleTextInterface*>(results->interface_cast(QAccessible::TextInterface));
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->text(0, summary->characterCount()).toStdString(),
            b.app.session().query_result()->summary());
}

TEST(AccessBridgeAppTest, PasswordFieldTakesTextButNeverShowsIt) {
  Bridged b;
  ASSERT_TRUE(b.app.perform("db.new-connection"));
  b.frame();
  QAccessibleInterface* password = b.node("db.modal.field:password");
  ASSERT_NE(password, nullptr);
  EXPECT_TRUE(password->state().passwordEdit);
  auto* edit = static_cast<QAccessibleEditableTextInterface*>(
      password->interface_cast(QAccessible::EditableTextInterface));
  ASSERT_NE(edit, nullptr);
  // Text is put in through the editable interface, as assistive tools would.
  edit->replaceText(0, 0, "hunter2");
  b.frame();
  // After a frame both the value and the character count stay empty.
  EXPECT_EQ(password->text(QAccessible::Value), "");
  auto* text = static_cast<QAccessibleTextInterface*>(password->interface_cast(QAccessible::TextInterface));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), 0);
  // Other fields show what is set through them; the password still shows nothing.
  b.node("db.modal.field:name")->setText(QAccessible::Value, "Local");
  b.frame();
  EXPECT_EQ(b.node("db.modal.field:name")->text(QAccessible::Value), "Local");
  EXPECT_EQ(password->text(QAccessible::Value), "");
}

TEST(AccessBridgeAppTest, InterfacesSurviveFramesAndTheDialogReplacesTheTree) {
  Bridged b;
  QAccessibleInterface* run = b.node("db.query.run");
  ASSERT_NE(run, nullptr);
  // The id is kept so that it can be looked up again after the tree is replaced.
  const QAccessible::Id id = QAccessible::uniqueId(run);
  for (int i = 0; i < 3; ++i)
    b.frame();
  // Frames that change nothing give back the same interface pointer.
  EXPECT_EQ(b.node("db.query.run"), run);

  ASSERT_TRUE(b.app.perform("db.new-connection"));
  b.frame();
  // Opening the dialog invalidates the old interface, and the window's only child is the dialog.
  EXPECT_FALSE(run->isValid());
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&b.window);
  ASSERT_EQ(window->childCount(), 1);
  EXPECT_EQ(window->child(0)->role(), QAccessible::Dialog);
  b.frame();
  // One more frame and the old id no longer resolves at all.
  EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
}

}  // namespace
}  // namespace dbc::ui
