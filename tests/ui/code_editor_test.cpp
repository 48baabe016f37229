/*
 * Tests a SQL code editor bound to a text object inside a CRDT document. Local typing, selection
 * replacement and replace_all must land as splices of the document text, and remote splices pulled
 * from the document must carry the cursor and selection along with their characters. Editor
 * positions count UTF-16 units while document positions count code points, so the tests check that
 * the two stay in step. Undo covers only local edits, two replicas typing at once converge, and
 * pasting strips NULs and carriage returns and refuses oversize input with a problem message.
 */
#include "platform/toolkit/code_editor.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <string>

#include "workspace/workspace_schema.h"
#include "platform/toolkit/frame.h"
#include "platform/toolkit/text.h"

namespace dbc::platform::toolkit {
namespace {

using crdt::Document;

// An editor bound to the editor text of its own document.
struct Bound {
  // text_id is initialised from document, which works only because document is declared before
  // text_id; reordering the members would hand place_editor_text an unconstructed document. The
  // placement is committed before the editor binds to it.
  Bound() : text_id(dbc::workspace::place_editor_text(document)) {
    document.commit();
    editor.bind_text(document, text_id);
    editor.set_focused(true);
  }
  // Dereferences the optional text directly, so the text object must exist in the document.
  std::string doc_text() const { return *document.text(text_id); }
  // Edits the text as another replica would, then lets the editor pull it.
  void remote_splice(std::size_t index, std::size_t remove, std::string_view insert) {
    // Splice positions are document positions, that is code points, not the editor's UTF-16 units.
    ASSERT_TRUE(document.splice_text(text_id, index, remove, insert).ok());
    document.commit();
    // Without the pull the editor keeps showing its old text; the pull is what remaps the cursor
    // and selection.
    editor.pull(document);
  }
  void type(std::string_view text) {
    // One insert per char, as keystrokes would arrive; each char is widened on its own, so only
    // single-byte ASCII text is typed as written.
    for (char c : text) {
      const QString s = QString(QChar(c));
      editor.insert(s);
    }
  }

  Document document;
  crdt::ObjId text_id;
  CodeEditor editor = CodeEditor::local().with_language(CodeEditor::Language::Sql).with_id("sql-editor");
};

TEST(CodeEditor, LocalEditsBecomeSplicesOfTheDocumentText) {
  Bound b;
  b.type("SELECT 1");
  EXPECT_EQ(b.doc_text(), "SELECT 1");
  // Selects the "1" at UTF-16 units 7..8, so the insert replaces it and leaves the cursor after
  // "42": 7 + 2 = 9.
  b.editor.set_selection(7, 8);
  b.editor.insert(QStringLiteral("42"));
  EXPECT_EQ(b.doc_text(), "SELECT 42");
  EXPECT_EQ(b.editor.cursor(), 9);
  b.editor.replace_all(QStringLiteral("SELECT 42 FROM t"));
  EXPECT_EQ(b.doc_text(), "SELECT 42 FROM t");
  // The first take_dirty reports the edits and clears the flag, so the second sees nothing new.
  EXPECT_TRUE(b.editor.take_dirty());
  EXPECT_FALSE(b.editor.take_dirty());
}

TEST(CodeEditor, PositionsCountCodePointsInTheDocument) {
  Bound b;
  // "é" is one UTF-16 unit, the emoji two; the document counts one code point for each.
  b.editor.insert(QString::fromUtf8("é😀x"));
  // Four UTF-16 units: one for "é", two for the emoji, one for "x".
  EXPECT_EQ(b.editor.text().size(), 4);
  b.editor.set_selection(3, 3);  // between the emoji and "x"
  b.editor.insert(QStringLiteral("y"));
  EXPECT_EQ(b.doc_text(), "é😀yx");
  // Backspace removes the whole emoji, never half of it.
  b.editor.set_selection(3, 3);
  Event back = Event::key_down(Key::Backspace);
  TextRenderer text;
  Theme theme = Theme::light();
  dispatch::ActionRegistry<Document> registry;
  // The frame context exists only because handle_event needs one; the theme and the empty registry
  // play no part in the backspace.
  FrameContext ctx{theme, text, b.document, registry, 1, {}, false, {}, {}};
  b.editor.handle_event(back, ctx);
  EXPECT_EQ(b.doc_text(), "éyx");
  // The remote emoji goes in at code point 0 but shifts the editor cursor by two UTF-16 units,
  // from 1 to 3.
  b.remote_splice(0, 0, "😀");
  EXPECT_EQ(b.editor.text_utf8(), "😀éyx");
  EXPECT_EQ(b.editor.cursor(), 3) << "the cursor stays between \"é\" and \"y\"";
}

TEST(CodeEditor, RemoteChangesKeepTheCursorAndSelectionOnTheirCharacters) {
  struct Case {
    const char* name;
    std::size_t index;
    std::size_t remove;
    const char* insert;
    int anchor;  // expected after the change (selection was 4..8, "HIJK" of "ABCDHIJKXYZ")
    int cursor;
  };
  // In the first case, three characters inserted at 0 push both ends by three: 4 becomes 7 and 8
  // becomes 11. In the last, removing indices 2..5 ("CDHI") deletes the anchor's character, so the
  // anchor falls back to the removal point 2, while the cursor moves from 8 to 8 − 4 = 4.
  const Case cases[] = {
      {"insert before", 0, 0, "123", 7, 11},
      {"insert after", 10, 0, "123", 4, 8},
      {"remove before", 1, 2, "", 2, 6},
      {"insert inside", 6, 0, "--", 4, 10},
      {"replace around the start", 2, 4, "", 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bound b;
    b.editor.insert(QStringLiteral("ABCDHIJKXYZ"));
    b.editor.set_selection(4, 8);
    b.remote_splice(c.index, c.remove, c.insert);
    EXPECT_EQ(b.editor.text_utf8(), b.doc_text());
    EXPECT_EQ(b.editor.anchor(), c.anchor);
    EXPECT_EQ(b.editor.cursor(), c.cursor);
  }
}

TEST(CodeEditor, UndoAfterARemoteChangeUndoesOnlyTheLocalEdit) {
  Bound b;
  b.type("SELECT");
  // The test expects two undo steps, one for each run of typing on either side of this
  // set_selection call.
  b.editor.set_selection(6, 6);
  b.type(" 1");
  b.remote_splice(0, 0, "-- note\n");
  EXPECT_EQ(b.doc_text(), "-- note\nSELECT 1");
  ASSERT_TRUE(b.editor.undo());
  EXPECT_EQ(b.doc_text(), "-- note\nSELECT") << "only \" 1\" goes";
  ASSERT_TRUE(b.editor.undo());
  EXPECT_EQ(b.doc_text(), "-- note\n");
  EXPECT_FALSE(b.editor.undo()) << "the remote text is not in the local history";
  ASSERT_TRUE(b.editor.redo());
  EXPECT_EQ(b.doc_text(), "-- note\nSELECT");

  // A remote edit inside text typed locally makes that typing impossible to undo cleanly.
  Bound c;
  c.type("abc");
  // Replaces the locally typed "b", which leaves no clean inverse for the typing.
  c.remote_splice(1, 1, "X");
  EXPECT_FALSE(c.editor.undo());
  EXPECT_EQ(c.doc_text(), "aXc");
}

TEST(CodeEditor, TwoReplicasTypingAtOnceKeepEveryCharacter) {
  Bound a;
  a.type("SELECT ;");
  Bound b;
  for (const crdt::Change& change : a.document.changes())
    ASSERT_TRUE(b.document.apply_encoded(change.bytes).ok());
  // b's editor is rebound after a's changes are merged, so it edits the same shared text that a
  // typed into.
  b.editor.bind_text(b.document, dbc::workspace::place_editor_text(b.document));
  b.document.commit();
  b.editor.pull(b.document);
  ASSERT_EQ(b.editor.text_utf8(), "SELECT ;");

  a.editor.set_selection(7, 7);
  b.editor.set_selection(7, 7);
  a.type("1");
  b.type("2");
  const std::deque<crdt::Change> from_a = a.document.changes();
  const std::deque<crdt::Change> from_b = b.document.changes();
  for (const crdt::Change& change : from_a)
    ASSERT_TRUE(b.document.apply_encoded(change.bytes).ok());
  for (const crdt::Change& change : from_b)
    ASSERT_TRUE(a.document.apply_encoded(change.bytes).ok());
  a.editor.pull(a.document);
  b.editor.pull(b.document);
  EXPECT_EQ(a.editor.text_utf8(), b.editor.text_utf8());
  // Both characters went in at the same position concurrently, so either order is a valid merge;
  // the test demands only that both replicas agree.
  EXPECT_TRUE(a.editor.text_utf8() == "SELECT 12;" || a.editor.text_utf8() == "SELECT 21;")
      << a.editor.text_utf8();
}

TEST(CodeEditor, PastedTextLosesNulBytesAndCarriageReturns) {
  Bound b;
  // The length is passed explicitly; otherwise the embedded NUL would end the string at "a".
  b.editor.insert(QString::fromUtf8("a\0b\r\nc", 6));
  EXPECT_EQ(b.doc_text(), "ab\nc");
  EXPECT_EQ(b.editor.line_count(), 2);
}

TEST(CodeEditor, APasteTooLargeIsRefusedWithAMessageAndLosesNothing) {
  Bound b;
  b.editor.insert(QStringLiteral("SELECT 1"));
  TextRenderer text;
  Theme theme = Theme::light();
  dispatch::ActionRegistry<Document> registry;
  FrameContext ctx{theme, text, b.document, registry, 1, {}, false, {}, {}};
  QGuiApplication::clipboard()->setText(QString(CodeEditor::kMaxPaste + 1, QChar('x')));
  // perform returns false for the refused paste and leaves the text untouched.
  EXPECT_FALSE(b.editor.perform("paste", ctx));
  EXPECT_EQ(b.doc_text(), "SELECT 1");
  ASSERT_EQ(ctx.problems.size(), 1u);
  EXPECT_EQ(ctx.problems[0], "Paste refused: 16.8 million characters; the editor takes at most 16.8 million at once");
  // A paste within the limit goes in.
  QGuiApplication::clipboard()->setText(QString(1000, QChar('y')));
  b.editor.set_selection(0, 8);
  EXPECT_TRUE(b.editor.perform("paste", ctx));
  EXPECT_EQ(b.doc_text(), std::string(1000, 'y'));
  // A successful paste adds no problem, and earlier problems stay in ctx.problems.
  EXPECT_EQ(ctx.problems.size(), 1u);
}

}  // namespace
}  // namespace dbc::platform::toolkit
