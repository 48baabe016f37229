#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/toolkit/access.h"
#include "platform/toolkit/sql_lexer.h"
#include "platform/toolkit/text_buffer.h"

namespace dbc::platform::toolkit {

// A replacement of [pos, pos + removed) by `inserted` units of text, in UTF-16 positions.
struct TextSplice {
  int pos = 0;
  int removed = 0;
  int inserted = 0;
};

// The text an editor shows: its buffer, the undo history of local edits, and the SQL lexer's
// state at the start of each line (and at points inside long lines), kept valid as the text
// changes. Views read it; edits come from the view (local, undoable) or from elsewhere (external:
// they move the history instead of entering it).
class TextDocument : public AccessText {
 public:
  enum class Language : std::uint8_t { Plain, Sql };

  const TextBuffer& buffer() const { return buffer_; }
  void set_language(Language language);

  // Heard before every local edit reaches the buffer (undo and redo included), with the text
  // still as it was; the binding to the shared document sends it on.
  std::function<void(int pos, int remove, QStringView insert)> on_local_edit;

  // A local edit. Typing a character right after the last typed one joins its undo step.
  void edit(int pos, int remove, QStringView insert, bool typing);
  // The splice an undo or redo made, if there was a step to take.
  std::optional<TextSplice> undo();
  std::optional<TextSplice> redo();
  std::size_t undo_depth() const { return undo_.size(); }
  // Ends the current typing step, so the next character starts a new one.
  void break_typing() { typing_run_ = false; }

  // A change made elsewhere: applied without entering the history; steps it overlaps, and
  // everything older, can no longer be undone.
  void apply_external(int pos, int remove, QStringView insert);
  // Replaces the text and forgets the history.
  void reset(QStringView text);

  // The tokens of `line` that start before `to` (line offsets), beginning at a token boundary at
  // or before `from`. A long line is lexed from the nearest remembered point, not its start.
  std::vector<Token> tokens(int line, int from, int to) const;

  // AccessText: assistive technology reads ranges and hears the recent changes.
  int length() const override { return buffer_.size(); }
  std::u16string range(int start, int end) const override;
  std::uint64_t revision() const override { return revision_; }
  std::optional<std::vector<Change>> changes_since(std::uint64_t revision) const override;

 private:
  // One step of the history: at `pos`, the `length` units there are replaced by `text`. Taking a
  // step yields the step that takes it back, so undo and redo share the shape, and text still in
  // the buffer is never held twice.
  struct Step {
    int pos = 0;
    int length = 0;
    QString text;
  };
  // Lexer points remembered for one long line.
  struct LinePoints {
    int line = -1;
    int valid_to = 0;  // line offsets below this were lexed since the line last changed
    std::vector<LexPoint> points;
  };

  void apply(int pos, int remove, QStringView insert);
  TextSplice apply_local(int pos, int remove, const QString& insert);
  TextSplice take(std::vector<Step>& from, std::vector<Step>& to);
  void rebase_history(int pos, int remove, int insert);
  bool line_starts_in_comment(int line) const;

  // A recent change as assistive technology hears it; a side too long to keep is not kept.
  struct Recent {
    std::uint64_t revision = 0;  // the text's revision it made
    int pos = 0;
    std::optional<std::u16string> removed;
    std::optional<std::u16string> inserted;
  };

  TextBuffer buffer_;
  Language language_ = Language::Plain;
  std::uint64_t revision_ = 0;
  std::deque<Recent> recent_;
  std::vector<Step> undo_;
  std::vector<Step> redo_;
  bool typing_run_ = false;

  // Whether each line starts inside a block comment; valid for lines below comment_valid_.
  mutable std::vector<bool> comment_state_;
  mutable int comment_valid_ = 0;
  mutable LinePoints long_line_;
};

}  // namespace dbc::platform::toolkit
