// The code editor's input: movement, editing keys, pointer and wheel, and the named editing
// actions (clipboard, undo).
#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/toolkit/code_editor.h"
#include "platform/toolkit/sql_lexer.h"

namespace dbc::platform::toolkit {

// --- movement

void CodeEditor::move_to(int pos, bool extend) {
  // The position is clamped to 0..size(), so callers may pass out-of-range values; without
  // `extend` the anchor follows the cursor and the selection collapses.
  cursor_ = std::clamp(pos, 0, size());
  if (!extend)
    anchor_ = cursor_;
  model_->text.break_typing();
  dirty_ = true;
  ensure_cursor_visible();
}

// Skips the non-word characters before `pos`, then the word before them. For "ab  cd", 6 gives 4
// and 4 gives 0.
int CodeEditor::word_left(int pos) const {
  while (pos > 0 && !is_sql_word_char(at(pos - 1)))
    --pos;
  while (pos > 0 && is_sql_word_char(at(pos - 1)))
    --pos;
  return pos;
}

// Mirror of word_left: skips the non-word characters at `pos`, then the word after them, stopping
// at size().
int CodeEditor::word_right(int pos) const {
  const int n = size();
  while (pos < n && !is_sql_word_char(at(pos)))
    ++pos;
  while (pos < n && is_sql_word_char(at(pos)))
    ++pos;
  return pos;
}

// Grows outward over word characters on both sides of `pos`. Between two non-word characters this
// leaves an empty selection at `pos`. Unlike move_to, it does not scroll the cursor into view.
void CodeEditor::select_word_at(int pos) {
  int start = pos;
  int end = pos;
  const int n = size();
  while (start > 0 && is_sql_word_char(at(start - 1)))
    --start;
  while (end < n && is_sql_word_char(at(end)))
    ++end;
  anchor_ = start;
  cursor_ = end;
  model_->text.break_typing();
  dirty_ = true;
}

// Lengths are shown in millions with one decimal, so 12,345,678 characters reads "12.3 million".
// The fixed buffer cuts off longer text.
std::string CodeEditor::paste_refusal(qsizetype length) {
  char text[160];
  std::snprintf(text, sizeof text, "Paste refused: %.1f million characters; the editor takes at most %.1f million at once",
                static_cast<double>(length) / 1e6, static_cast<double>(kMaxPaste) / 1e6);
  return text;
}

// Returns whether the action did something. Unknown names return false.
bool CodeEditor::perform(std::string_view action, FrameContext& ctx) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (action == "select-all") {
    anchor_ = 0;
    cursor_ = size();
    dirty_ = true;
    return true;
  }
  if (action == "copy" || action == "cut") {
    if (!has_selection())
      return false;
    // Without a clipboard, copy still counts as handled; cut still deletes.
    if (clipboard != nullptr)
      clipboard->setText(QString::fromStdString(selected_text_utf8()));
    // Inserting an empty string over the anchor–cursor span deletes the selection. Backspace and
    // Delete rely on the same behaviour.
    if (action == "cut")
      insert(QString());
    return true;
  }
  if (action == "paste") {
    if (clipboard == nullptr)
      return false;
    const QString pasted = clipboard->text();
    // An oversized paste inserts nothing and leaves a message in ctx.problems.
    if (pasted.size() > kMaxPaste) {
      ctx.problems.push_back(paste_refusal(pasted.size()));
      return false;
    }
    insert(pasted);
    return true;
  }
  if (action == "undo")
    return undo();
  if (action == "redo")
    return redo();
  return false;
}

bool CodeEditor::perform_action(std::string_view action, FrameContext& ctx) { return perform(action, ctx); }

// --- input

EventResult CodeEditor::handle_event(const Event& event, FrameContext& ctx) {
  using K = Event::Kind;
  switch (event.kind) {
    case K::PointerLeave:
      pointer_ = {-1, -1};
      return {};
    case K::PointerDown: {
      // A press outside the editor takes focus away and is not consumed; a redraw is asked for
      // only if state is dirty.
      if (!rect_.contains(event.pos)) {
        set_focused(false);
        return {false, dirty_};
      }
      set_focused(true);
      // Other buttons focus the editor but leave the cursor and selection alone.
      if (event.button != PointerButton::Primary)
        return {true, true};
      const int pos = position_at(event.pos);
      // A double click selects the word and starts no drag.
      if (event.click_count >= 2) {
        select_word_at(pos);
      } else {
        move_to(pos, event.has(modifier::kShift));
        dragging_ = true;
      }
      // Clearing the remembered column makes the next Up or Down measure it afresh.
      preferred_x_ = -1;
      return {true, true};
    }
    case K::PointerMove:
      pointer_ = event.pos;
      if (dragging_) {
        move_to(position_at(event.pos), true);
        return {true, true};
      }
      return {};
    case K::PointerUp:
      // The release is consumed only when it ends a drag; the drag itself already redrew.
      if (std::exchange(dragging_, false))
        return {true, false};
      return {};
    case K::Wheel: {
      if (!rect_.contains(event.pos))
        return {};
      // Line steps scroll three lines each: with 18-pixel lines, one step is 54 pixels. Positive
      // values mean up, so they are subtracted and scroll toward the top.
      const double dy = event.pixel_delta ? event.wheel_y : event.wheel_y * 3 * line_height();
      const double max_scroll = std::max(0.0, content_height() + 2 * kPadY - rect_.height());
      const double before = scroll_y_;
      scroll_y_ = std::clamp(scroll_y_ - dy, 0.0, max_scroll);
      // A redraw is asked for only if the scroll position actually moved.
      return {true, before != scroll_y_};
    }
    case K::TextCommit:
      if (!focused_)
        return {};
      // A commit ends the composition before its text goes in.
      preedit_.clear();
      insert(QString::fromStdString(event.text));
      return {true, true};
    case K::Preedit:
      if (!focused_)
        return {};
      preedit_ = QString::fromStdString(event.text);
      return {true, true};
    case K::KeyDown:
      break;
    default:
      return {};
  }
  if (!focused_)
    return {};

  const bool command = event.has(modifier::kCommand);
  const bool shift = event.has(modifier::kShift);
  // Synced first so that size(), line_of() and the text below are current.
  sync();
  const int n = size();
  const int line = line_of(cursor_);
  // The column is kept in preferred_x_ across a run of vertical moves, so passing a short line
  // does not lose it. At the first or last line the cursor goes to the start or end of the text.
  auto vertical = [&](int lines) {
    if (preferred_x_ < 0)
      preferred_x_ = x_of(line, cursor_);
    const int target = std::clamp(line + lines, 0, line_count() - 1);
    if (target == line) {
      move_to(lines < 0 ? 0 : n, shift);
      return;
    }
    // Aims at the vertical middle of the target line, in widget coordinates.
    const double y = rect_.y0 + kPadY - scroll_y_ + (target + 0.5) * line_height();
    const double keep = preferred_x_;
    move_to(position_at({rect_.x0 + kPadX - scroll_x_ + preferred_x_, y}), shift);
    preferred_x_ = keep;
  };
  switch (event.key) {
    case Key::Character:
      if (command) {
        const std::string& t = event.text;
        if (t == "a" || t == "A")
          return {perform("select-all", ctx), true};
        if (t == "c" || t == "C") {
          perform("copy", ctx);
          return {true, true};
        }
        if (t == "x" || t == "X")
          return {perform("cut", ctx), true};
        if (t == "v" || t == "V")
          return {perform("paste", ctx), true};
        // With Shift, the host reports the letter as "Z", so lowercase "z" without Shift undoes;
        // "Z", "y" and "Y" redo.
        if (t == "z" && !shift)
          return {true, undo()};
        if (t == "Z" || t == "y" || t == "Y")
          return {true, redo()};
        return {};
      }
      // Alt combinations are left to other handlers rather than typed.
      if (event.has(modifier::kAlt))
        return {};
      insert(QString::fromStdString(event.text));
      return {true, true};
    case Key::Enter: {
      if (command)
        return {};
      // The new line copies the current line's leading spaces and tabs, up to the cursor. For "
      // SELECT" with the cursor after two spaces, this inserts "\n  ".
      const int start = text().line_start(line);
      int indent = start;
      while (indent < n && indent < cursor_ && (at(indent) == u' ' || at(indent) == u'\t'))
        ++indent;
      insert(QStringLiteral("\n") + text().mid(start, indent - start));
      return {true, true};
    }
    case Key::Tab:
      if (command)
        return {};
      insert(QStringLiteral("  "));
      return {true, true};
    case Key::Backspace:
    case Key::Delete: {
      if (has_selection()) {
        insert(QString());
        return {true, true};
      }
      // Without Command, one character goes, or both units of a surrogate pair; with Command, the
      // span to the word edge goes.
      const bool back = event.key == Key::Backspace;
      int other = cursor_;
      if (command)
        other = back ? word_left(cursor_) : word_right(cursor_);
      else if (back && cursor_ > 0)
        other = cursor_ - (cursor_ > 1 && at(cursor_ - 1).isLowSurrogate() ? 2 : 1);
      else if (!back && cursor_ < n)
        other = cursor_ + (at(cursor_).isHighSurrogate() && cursor_ + 1 < n ? 2 : 1);
      // Nothing to delete at an edge of the text: consumed, but no redraw.
      if (other == cursor_)
        return {true, false};
      anchor_ = other;
      insert(QString());
      return {true, true};
    }
    case Key::Left:
    case Key::Right: {
      const bool left = event.key == Key::Left;
      int pos = cursor_;
      // With a selection, plain Left and Right collapse it to its near edge instead of moving.
      if (has_selection() && !shift && !command) {
        pos = left ? std::min(anchor_, cursor_) : std::max(anchor_, cursor_);
      } else if (command) {
        pos = left ? word_left(cursor_) : word_right(cursor_);
      } else if (left && cursor_ > 0) {
        pos = cursor_ - (cursor_ > 1 && at(cursor_ - 1).isLowSurrogate() ? 2 : 1);
      } else if (!left && cursor_ < n) {
        pos = cursor_ + (at(cursor_).isHighSurrogate() && cursor_ + 1 < n ? 2 : 1);
      }
      move_to(pos, shift);
      preferred_x_ = -1;
      return {true, true};
    }
    case Key::Up:
      vertical(-1);
      return {true, true};
    case Key::Down:
      vertical(1);
      return {true, true};
    case Key::PageUp:
    case Key::PageDown: {
      // A page is the number of whole lines that fit, at least one: with height 400, kPadY 8 and
      // 16-pixel lines, that is 24.
      const int page = std::max(1, static_cast<int>((rect_.height() - 2 * kPadY) / line_height()));
      vertical(event.key == Key::PageUp ? -page : page);
      return {true, true};
    }
    case Key::Home:
      // Command+Home goes to the start of the text, plain Home to the start of the line.
      move_to(command ? 0 : text().line_start(line), shift);
      preferred_x_ = -1;
      return {true, true};
    case Key::End:
      move_to(command ? n : line_end(line), shift);
      preferred_x_ = -1;
      return {true, true};
    default:
      return {};
  }
}

}  // namespace dbc::platform::toolkit
