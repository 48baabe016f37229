#include "platform/toolkit/code_editor.h"

#include <QClipboard>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QStringView>
#include <cstdio>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"

namespace dbc::platform::toolkit {

namespace {

constexpr double kPadX = 12;
constexpr double kPadY = 8;

enum class TokenKind : std::uint8_t { Plain, Keyword, String, Comment, Number };

constexpr std::array<std::string_view, 96> kSqlKeywords = {
    "add",      "all",      "alter",     "and",       "any",        "as",       "asc",       "begin",
    "between",  "by",       "case",      "cast",      "check",      "column",   "commit",    "constraint",
    "create",   "cross",    "current",   "database",  "default",    "delete",   "desc",      "distinct",
    "drop",     "else",     "end",       "except",    "exists",     "explain",  "false",     "fetch",
    "for",      "foreign",  "from",      "full",      "grant",      "group",    "having",    "if",
    "in",       "index",    "inner",     "insert",    "intersect",  "into",     "is",        "join",
    "key",      "left",     "like",      "limit",     "natural",    "not",      "null",      "offset",
    "on",       "or",       "order",     "outer",     "over",       "partition", "primary",  "recursive",
    "references", "rename", "replace",   "returning", "revoke",     "right",    "rollback",  "row",
    "rows",     "savepoint", "schema",   "select",    "set",        "table",    "then",      "to",
    "transaction", "true",  "truncate",  "union",     "unique",     "update",   "using",     "values",
    "view",     "when",     "where",     "window",    "with",       "count",    "sum",       "avg",
};

bool is_keyword(QStringView word) {
  if (word.size() > 12)
    return false;
  char lower[13] = {};
  for (qsizetype i = 0; i < word.size(); ++i) {
    const char16_t c = word[i].unicode();
    if (c > 127)
      return false;
    lower[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  const std::string_view w(lower, static_cast<std::size_t>(word.size()));
  return std::find(kSqlKeywords.begin(), kSqlKeywords.end(), w) != kSqlKeywords.end();
}

bool is_word_char(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

const QImage& measuring_device() {
  static const QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
  return image;
}

QFont editor_font(double size, int dpi) {
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  f.setStyleHint(QFont::Monospace);
  f.setPointSizeF(size * 72.0 / dpi);
  return f;
}

}  // namespace

struct CodeEditor::Token {
  int start = 0;
  int length = 0;
  TokenKind kind = TokenKind::Plain;
};

namespace {

// Splits one line into tokens; returns whether the line ends inside a block comment.
template <class Token>
bool lex_sql_line(QStringView line, bool in_comment, std::vector<Token>* out) {
  auto push = [out](int start, int length, TokenKind kind) {
    if (out != nullptr && length > 0)
      out->push_back(Token{start, length, kind});
  };
  const int n = static_cast<int>(line.size());
  int i = 0;
  while (i < n) {
    if (in_comment) {
      const qsizetype close = line.indexOf(u"*/", i);
      const int end = close < 0 ? n : static_cast<int>(close) + 2;
      push(i, end - i, TokenKind::Comment);
      in_comment = close < 0;
      i = end;
      continue;
    }
    const QChar c = line[i];
    const QChar next = i + 1 < n ? line[i + 1] : QChar();
    if (c == u'-' && next == u'-') {
      push(i, n - i, TokenKind::Comment);
      break;
    }
    if (c == u'/' && next == u'*') {
      in_comment = true;
      const qsizetype close = line.indexOf(u"*/", i + 2);
      const int end = close < 0 ? n : static_cast<int>(close) + 2;
      push(i, end - i, TokenKind::Comment);
      in_comment = close < 0;
      i = end;
      continue;
    }
    if (c == u'\'') {
      int j = i + 1;
      while (j < n) {
        if (line[j] == u'\'') {
          if (j + 1 < n && line[j + 1] == u'\'') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      push(i, j - i, TokenKind::String);
      i = j;
      continue;
    }
    if (c.isDigit()) {
      int j = i;
      while (j < n && (line[j].isDigit() || line[j] == u'.' || line[j] == u'e' || line[j] == u'E'))
        ++j;
      push(i, j - i, TokenKind::Number);
      i = j;
      continue;
    }
    if (is_word_char(c)) {
      int j = i;
      while (j < n && is_word_char(line[j]))
        ++j;
      push(i, j - i, is_keyword(line.mid(i, j - i)) ? TokenKind::Keyword : TokenKind::Plain);
      i = j;
      continue;
    }
    int j = i + 1;
    while (j < n && !is_word_char(line[j]) && line[j] != u'\'' && line[j] != u'-' && line[j] != u'/')
      ++j;
    push(i, j - i, TokenKind::Plain);
    i = j;
  }
  return in_comment;
}

int count_high_surrogates(QStringView text) {
  int n = 0;
  for (QChar c : text)
    n += c.isHighSurrogate() ? 1 : 0;
  return n;
}

}  // namespace

CodeEditor CodeEditor::local() { return CodeEditor(); }
CodeEditor::CodeEditor() = default;
CodeEditor::~CodeEditor() = default;
CodeEditor::CodeEditor(CodeEditor&&) noexcept = default;
CodeEditor& CodeEditor::operator=(CodeEditor&&) noexcept = default;

CodeEditor&& CodeEditor::with_language(Language language) && {
  language_ = language;
  return std::move(*this);
}

CodeEditor&& CodeEditor::with_id(std::string id) && {
  id_ = std::move(id);
  return std::move(*this);
}

CodeEditor&& CodeEditor::with_font_size(double size) && {
  font_size_ = size;
  font_.reset();
  return std::move(*this);
}

const QFont& CodeEditor::font() const {
  if (!font_)
    font_ = std::make_unique<QFont>(editor_font(font_size_, measuring_device().logicalDpiY()));
  return *font_;
}

void CodeEditor::set_rect(const Rect& rect) {
  rect_ = rect;
  rect_box_ = rect;
  const double max_scroll = std::max(0.0, content_height() + 2 * kPadY - rect.height());
  scroll_y_ = std::clamp(scroll_y_, 0.0, max_scroll);
}

void CodeEditor::set_focused(bool focused) {
  if (focused_ != focused) {
    focused_ = focused;
    dirty_ = true;
    if (!focused)
      preedit_.clear();
  }
}

// --- the text and its lines

int CodeEditor::line_of(int pos) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), pos);
  return static_cast<int>(it - line_starts_.begin()) - 1;
}

int CodeEditor::line_end(int line) const {
  if (line + 1 < static_cast<int>(line_starts_.size()))
    return line_starts_[static_cast<std::size_t>(line + 1)] - 1;
  return static_cast<int>(text_.size());
}

void CodeEditor::apply_text(int pos, int remove, const QString& insert) {
  surrogate_pairs_ += count_high_surrogates(insert) - count_high_surrogates(QStringView(text_).mid(pos, remove));
  text_.replace(pos, remove, insert);
  const int delta = static_cast<int>(insert.size()) - remove;
  auto first = std::upper_bound(line_starts_.begin(), line_starts_.end(), pos);
  auto last = std::upper_bound(first, line_starts_.end(), pos + remove);
  const auto index = first - line_starts_.begin();
  line_starts_.erase(first, last);
  for (auto it = line_starts_.begin() + index; it != line_starts_.end(); ++it)
    *it += delta;
  std::vector<int> added;
  for (qsizetype i = 0; i < insert.size(); ++i)
    if (insert[i] == u'\n')
      added.push_back(pos + static_cast<int>(i) + 1);
  line_starts_.insert(line_starts_.begin() + index, added.begin(), added.end());
  comment_valid_ = std::min(comment_valid_, line_of(pos) + 1);
  dirty_ = true;
}

int CodeEditor::code_points_before(int utf16_pos) const {
  if (surrogate_pairs_ == 0)
    return utf16_pos;
  return utf16_pos - count_high_surrogates(QStringView(text_).left(utf16_pos));
}

void CodeEditor::apply_local(int pos, int remove, const QString& insert, bool record) {
  const QString removed = text_.mid(pos, remove);
  if (removed.isEmpty() && insert.isEmpty())
    return;
  if (document_ != nullptr && bound_) {
    const int index = code_points_before(pos);
    const int removed_points = static_cast<int>(removed.size()) - count_high_surrogates(removed);
    // The text object takes code points; failing here would mean the bound object is gone.
    if (document_->splice_text(*bound_, static_cast<std::size_t>(index), static_cast<std::size_t>(removed_points),
                               insert.toStdString())
            .ok())
      document_->commit();
  }
  apply_text(pos, remove, insert);
  if (document_ != nullptr)
    seen_revision_ = document_->revision();
  if (record) {
    const bool extends = typing_run_ && !undo_.empty() && remove == 0 && insert.size() == 1 && insert != QStringLiteral("\n") &&
                         undo_.back().pos + undo_.back().inserted.size() == pos;
    if (extends)
      undo_.back().inserted += insert;
    else
      undo_.push_back(Edit{pos, removed, insert});
    redo_.clear();
  }
  anchor_ = cursor_ = pos + static_cast<int>(insert.size());
  preferred_x_ = -1;
  ensure_cursor_visible();
}

void CodeEditor::insert(const QString& text) {
  QString clean = text;
  clean.remove(QChar(u'\0'));
  clean.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  clean.replace(u'\r', u'\n');
  const int start = std::min(anchor_, cursor_);
  const int end = std::max(anchor_, cursor_);
  const bool typing = clean.size() == 1 && start == end;
  if (!typing)
    typing_run_ = false;
  apply_local(start, end - start, clean, true);
  typing_run_ = typing;
}

void CodeEditor::replace_all(const QString& text) {
  qsizetype prefix = 0;
  const qsizetype limit = std::min(text.size(), text_.size());
  while (prefix < limit && text[prefix] == text_[prefix])
    ++prefix;
  qsizetype suffix = 0;
  while (suffix < limit - prefix && text[text.size() - 1 - suffix] == text_[text_.size() - 1 - suffix])
    ++suffix;
  typing_run_ = false;
  apply_local(static_cast<int>(prefix), static_cast<int>(text_.size() - prefix - suffix),
              text.mid(prefix, text.size() - prefix - suffix), true);
}

bool CodeEditor::undo() {
  if (undo_.empty())
    return false;
  Edit edit = std::move(undo_.back());
  undo_.pop_back();
  typing_run_ = false;
  apply_local(edit.pos, static_cast<int>(edit.inserted.size()), edit.removed, false);
  redo_.push_back(std::move(edit));
  return true;
}

bool CodeEditor::redo() {
  if (redo_.empty())
    return false;
  Edit edit = std::move(redo_.back());
  redo_.pop_back();
  typing_run_ = false;
  apply_local(edit.pos, static_cast<int>(edit.removed.size()), edit.inserted, false);
  undo_.push_back(std::move(edit));
  return true;
}

// A change made elsewhere, at `pos` of the current text, is moved back through the local
// history (newest first): an edit it lies entirely before or after stays undoable with shifted
// positions; an edit it overlaps cannot be undone any more, and neither can anything older.
void CodeEditor::rebase_history(int pos, int remove, int insert) {
  int start = pos;
  int end = pos + remove;
  const int delta = insert - remove;
  for (auto k = static_cast<std::ptrdiff_t>(undo_.size()) - 1; k >= 0; --k) {
    Edit& edit = undo_[static_cast<std::size_t>(k)];
    const int edit_end = edit.pos + static_cast<int>(edit.inserted.size());
    if (end <= edit.pos) {
      edit.pos += delta;
    } else if (start >= edit_end) {
      const int shift = static_cast<int>(edit.removed.size() - edit.inserted.size());
      start += shift;
      end += shift;
    } else {
      undo_.erase(undo_.begin(), undo_.begin() + k + 1);
      break;
    }
  }
  redo_.clear();
}

void CodeEditor::bind_text(crdt::Document& document, crdt::ObjId text) {
  if (document_ == &document && bound_ == text)
    return;
  document_ = &document;
  bound_ = text;
  Result<std::string> content = document.text(text);
  text_.clear();
  line_starts_.assign(1, 0);
  surrogate_pairs_ = 0;
  comment_valid_ = 0;
  apply_text(0, 0, QString::fromStdString(content.ok() ? *content : std::string()));
  undo_.clear();
  redo_.clear();
  anchor_ = cursor_ = 0;
  scroll_y_ = scroll_x_ = 0;
  seen_revision_ = document.revision();
}

void CodeEditor::pull(crdt::Document& document) {
  if (document_ != &document || !bound_ || document.revision() == seen_revision_)
    return;
  seen_revision_ = document.revision();
  Result<std::string> content = document.text(*bound_);
  if (!content.ok())
    return;
  const QString remote = QString::fromStdString(*content);
  if (remote == text_)
    return;
  qsizetype prefix = 0;
  const qsizetype limit = std::min(remote.size(), text_.size());
  while (prefix < limit && remote[prefix] == text_[prefix])
    ++prefix;
  if (prefix > 0 && text_[prefix - 1].isHighSurrogate())
    --prefix;
  qsizetype suffix = 0;
  while (suffix < limit - prefix && remote[remote.size() - 1 - suffix] == text_[text_.size() - 1 - suffix])
    ++suffix;
  if (suffix > 0 && text_[text_.size() - suffix].isLowSurrogate())
    --suffix;
  const int pos = static_cast<int>(prefix);
  const int remove = static_cast<int>(text_.size() - prefix - suffix);
  const QString insert = remote.mid(prefix, remote.size() - prefix - suffix);
  const int delta = static_cast<int>(insert.size()) - remove;
  auto moved = [&](int x) { return x <= pos ? x : (x >= pos + remove ? x + delta : pos); };
  anchor_ = moved(anchor_);
  cursor_ = moved(cursor_);
  rebase_history(pos, remove, static_cast<int>(insert.size()));
  typing_run_ = false;
  apply_text(pos, remove, insert);
}

std::string CodeEditor::selected_text_utf8() const {
  const int start = std::min(anchor_, cursor_);
  return text_.mid(start, std::abs(cursor_ - anchor_)).toStdString();
}

void CodeEditor::set_selection(int anchor, int cursor) {
  const int n = static_cast<int>(text_.size());
  anchor_ = std::clamp(anchor, 0, n);
  cursor_ = std::clamp(cursor, 0, n);
  typing_run_ = false;
  dirty_ = true;
}

// --- geometry

double CodeEditor::x_of(int line, int pos) const {
  const int start = line_starts_[static_cast<std::size_t>(line)];
  QFontMetricsF metrics(font(), &measuring_device());
  return metrics.horizontalAdvance(QStringView(text_).mid(start, pos - start).toString());
}

int CodeEditor::position_at(Point p) const {
  const double lh = line_height();
  const int line = std::clamp(static_cast<int>(std::floor((p.y - rect_.y0 - kPadY + scroll_y_) / lh)), 0,
                              line_count() - 1);
  const int start = line_starts_[static_cast<std::size_t>(line)];
  const int end = line_end(line);
  const double target = p.x - rect_.x0 - kPadX + scroll_x_;
  QFontMetricsF metrics(font(), &measuring_device());
  double x = 0;
  int i = start;
  while (i < end) {
    const int step = text_[i].isHighSurrogate() && i + 1 < end ? 2 : 1;
    const double w = metrics.horizontalAdvance(QStringView(text_).mid(i, step).toString());
    if (x + w / 2 > target)
      break;
    x += w;
    i += step;
  }
  return i;
}

void CodeEditor::ensure_cursor_visible() {
  if (rect_.empty())
    return;
  const double lh = line_height();
  const double top = line_of(cursor_) * lh;
  const double view = rect_.height() - 2 * kPadY;
  if (top < scroll_y_)
    scroll_y_ = top;
  else if (top + lh > scroll_y_ + view)
    scroll_y_ = std::max(0.0, top + lh - view);
  const double x = x_of(line_of(cursor_), cursor_);
  const double width = rect_.width() - 2 * kPadX;
  if (x < scroll_x_)
    scroll_x_ = std::max(0.0, x - 40);
  else if (x > scroll_x_ + width)
    scroll_x_ = x - width + 40;
}

std::optional<Rect> CodeEditor::ime_cursor_rect() const {
  if (!focused_)
    return std::nullopt;
  const int line = line_of(cursor_);
  const double x = rect_.x0 + kPadX - scroll_x_ + x_of(line, cursor_);
  const double y = rect_.y0 + kPadY - scroll_y_ + line * line_height();
  return Rect{x, y, x + 1, y + line_height()};
}

std::optional<AccessNode> CodeEditor::accessibility() const {
  AccessNode node;
  node.id = node_identity(id_);
  node.role = AccessRole::TextEditor;
  node.control_id = id_;
  node.name = id_;
  node.value = text_utf8();
  node.caret = static_cast<std::size_t>(cursor_);
  node.states = access_state::kFocusable | access_state::kMultiLine | (focused_ ? access_state::kFocused : 0);
  node.bounds = rect_;
  return node;
}

// --- movement

void CodeEditor::move_to(int pos, bool extend) {
  cursor_ = std::clamp(pos, 0, static_cast<int>(text_.size()));
  if (!extend)
    anchor_ = cursor_;
  typing_run_ = false;
  dirty_ = true;
  ensure_cursor_visible();
}

int CodeEditor::word_left(int pos) const {
  while (pos > 0 && !is_word_char(text_[pos - 1]))
    --pos;
  while (pos > 0 && is_word_char(text_[pos - 1]))
    --pos;
  return pos;
}

int CodeEditor::word_right(int pos) const {
  const int n = static_cast<int>(text_.size());
  while (pos < n && !is_word_char(text_[pos]))
    ++pos;
  while (pos < n && is_word_char(text_[pos]))
    ++pos;
  return pos;
}

void CodeEditor::select_word_at(int pos) {
  int start = pos;
  int end = pos;
  const int n = static_cast<int>(text_.size());
  while (start > 0 && is_word_char(text_[start - 1]))
    --start;
  while (end < n && is_word_char(text_[end]))
    ++end;
  anchor_ = start;
  cursor_ = end;
  typing_run_ = false;
  dirty_ = true;
}

std::string CodeEditor::paste_refusal(qsizetype length) {
  char text[160];
  std::snprintf(text, sizeof text, "Paste refused: %.1f million characters; the editor takes at most %.1f million at once",
                static_cast<double>(length) / 1e6, static_cast<double>(kMaxPaste) / 1e6);
  return text;
}

bool CodeEditor::perform(std::string_view action, FrameContext& ctx) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (action == "select-all") {
    anchor_ = 0;
    cursor_ = static_cast<int>(text_.size());
    dirty_ = true;
    return true;
  }
  if (action == "copy" || action == "cut") {
    if (!has_selection())
      return false;
    if (clipboard != nullptr)
      clipboard->setText(QString::fromStdString(selected_text_utf8()));
    if (action == "cut")
      insert(QString());
    return true;
  }
  if (action == "paste") {
    if (clipboard == nullptr)
      return false;
    const QString pasted = clipboard->text();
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
      if (!rect_.contains(event.pos)) {
        set_focused(false);
        return {false, dirty_};
      }
      set_focused(true);
      if (event.button != PointerButton::Primary)
        return {true, true};
      const int pos = position_at(event.pos);
      if (event.click_count >= 2) {
        select_word_at(pos);
      } else {
        move_to(pos, event.has(modifier::kShift));
        dragging_ = true;
      }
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
      if (std::exchange(dragging_, false))
        return {true, false};
      return {};
    case K::Wheel: {
      if (!rect_.contains(event.pos))
        return {};
      const double dy = event.pixel_delta ? event.wheel_y : event.wheel_y * 3 * line_height();
      const double max_scroll = std::max(0.0, content_height() + 2 * kPadY - rect_.height());
      const double before = scroll_y_;
      scroll_y_ = std::clamp(scroll_y_ - dy, 0.0, max_scroll);
      return {true, before != scroll_y_};
    }
    case K::TextCommit:
      if (!focused_)
        return {};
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
  const int n = static_cast<int>(text_.size());
  const int line = line_of(cursor_);
  auto vertical = [&](int lines) {
    if (preferred_x_ < 0)
      preferred_x_ = x_of(line, cursor_);
    const int target = std::clamp(line + lines, 0, line_count() - 1);
    if (target == line) {
      move_to(lines < 0 ? 0 : n, shift);
      return;
    }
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
        if (t == "z" && !shift)
          return {true, undo()};
        if (t == "Z" || t == "y" || t == "Y")
          return {true, redo()};
        return {};
      }
      if (event.has(modifier::kAlt))
        return {};
      insert(QString::fromStdString(event.text));
      return {true, true};
    case Key::Enter: {
      if (command)
        return {};
      const int start = line_starts_[static_cast<std::size_t>(line)];
      int indent = start;
      while (indent < n && indent < cursor_ && (text_[indent] == u' ' || text_[indent] == u'\t'))
        ++indent;
      typing_run_ = false;
      insert(QStringLiteral("\n") + text_.mid(start, indent - start));
      typing_run_ = false;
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
      const bool back = event.key == Key::Backspace;
      int other = cursor_;
      if (command)
        other = back ? word_left(cursor_) : word_right(cursor_);
      else if (back && cursor_ > 0)
        other = cursor_ - (cursor_ > 1 && text_[cursor_ - 1].isLowSurrogate() ? 2 : 1);
      else if (!back && cursor_ < n)
        other = cursor_ + (text_[cursor_].isHighSurrogate() && cursor_ + 1 < n ? 2 : 1);
      if (other == cursor_)
        return {true, false};
      anchor_ = other;
      typing_run_ = false;
      insert(QString());
      return {true, true};
    }
    case Key::Left:
    case Key::Right: {
      const bool left = event.key == Key::Left;
      int pos = cursor_;
      if (has_selection() && !shift && !command) {
        pos = left ? std::min(anchor_, cursor_) : std::max(anchor_, cursor_);
      } else if (command) {
        pos = left ? word_left(cursor_) : word_right(cursor_);
      } else if (left && cursor_ > 0) {
        pos = cursor_ - (cursor_ > 1 && text_[cursor_ - 1].isLowSurrogate() ? 2 : 1);
      } else if (!left && cursor_ < n) {
        pos = cursor_ + (text_[cursor_].isHighSurrogate() && cursor_ + 1 < n ? 2 : 1);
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
      const int page = std::max(1, static_cast<int>((rect_.height() - 2 * kPadY) / line_height()));
      vertical(event.key == Key::PageUp ? -page : page);
      return {true, true};
    }
    case Key::Home:
      move_to(command ? 0 : line_starts_[static_cast<std::size_t>(line)], shift);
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

// --- state

std::optional<std::string> CodeEditor::get_state() const {
  return std::to_string(anchor_) + "," + std::to_string(cursor_) + "," + std::to_string(std::lround(scroll_y_));
}

void CodeEditor::set_state(std::string_view state) {
  int values[3] = {0, 0, 0};
  std::size_t field = 0;
  for (std::size_t start = 0; field < 3 && start <= state.size(); ++field) {
    const std::size_t comma = std::min(state.find(',', start), state.size());
    if (std::from_chars(state.data() + start, state.data() + comma, values[field]).ec != std::errc())
      return;
    start = comma + 1;
  }
  if (field != 3)
    return;
  set_selection(values[0], values[1]);
  scroll_y_ = std::max(0, values[2]);
}

std::optional<TextReview> CodeEditor::text_review() const {
  return TextReview{text_utf8(), static_cast<std::size_t>(text_.left(cursor_).toUtf8().size())};
}

// --- drawing

bool CodeEditor::line_starts_in_comment(int line) const {
  if (language_ != Language::Sql)
    return false;
  if (comment_state_.size() < line_starts_.size())
    comment_state_.resize(line_starts_.size(), false);
  if (comment_state_.size() > line_starts_.size())
    comment_state_.resize(line_starts_.size());
  comment_valid_ = std::max(comment_valid_, 1);
  comment_state_[0] = false;
  while (comment_valid_ <= line) {
    const int prev = comment_valid_ - 1;
    const int start = line_starts_[static_cast<std::size_t>(prev)];
    const QStringView text = QStringView(text_).mid(start, line_end(prev) - start);
    comment_state_[static_cast<std::size_t>(comment_valid_)] =
        lex_sql_line<Token>(text, comment_state_[static_cast<std::size_t>(prev)], nullptr);
    ++comment_valid_;
  }
  return comment_state_[static_cast<std::size_t>(line)];
}

std::vector<CodeEditor::Token> CodeEditor::tokens_of_line(int line) const {
  const int start = line_starts_[static_cast<std::size_t>(line)];
  const QStringView text = QStringView(text_).mid(start, line_end(line) - start);
  std::vector<Token> tokens;
  if (language_ == Language::Sql)
    lex_sql_line<Token>(text, line_starts_in_comment(line), &tokens);
  else
    tokens.push_back(Token{0, static_cast<int>(text.size()), TokenKind::Plain});
  return tokens;
}

void CodeEditor::draw_embedded(Painter& painter, FrameContext& ctx) {
  const Colors& c = ctx.theme.colors;
  painter.fill_rect(rect_, 6, c.card);
  painter.stroke_rect(rect_, 6, focused_ ? c.accent : c.edge_on, focused_ ? 1.5 : 1);
  if (rect_.height() < 2)
    return;
  QPainter& qp = painter.qt();
  painter.push_clip(rect_.inset(1, 1));
  const int dpi = qp.device() ? qp.device()->logicalDpiY() : 96;
  const QFont paint_font = editor_font(font_size_, dpi);
  qp.setFont(paint_font);
  if (shaped_dpi_ != dpi || shaped_.size() > 4096) {
    shaped_.clear();
    shaped_dpi_ = dpi;
  }
  QFontMetricsF metrics(paint_font, qp.device());
  const double lh = line_height();
  const double origin_x = rect_.x0 + kPadX - scroll_x_;
  const double origin_y = rect_.y0 + kPadY - scroll_y_;
  const int first = std::max(0, static_cast<int>(std::floor(scroll_y_ / lh)));
  const int last = std::min(line_count() - 1, static_cast<int>(std::ceil((scroll_y_ + rect_.height()) / lh)));
  const int sel_start = std::min(anchor_, cursor_);
  const int sel_end = std::max(anchor_, cursor_);
  auto color_of = [&c](TokenKind kind) {
    switch (kind) {
      case TokenKind::Keyword:
        return c.accent;
      case TokenKind::String:
        return c.success;
      case TokenKind::Comment:
        return c.muted;
      case TokenKind::Number:
        return c.numeric;
      case TokenKind::Plain:
        break;
    }
    return c.text;
  };
  for (int line = first; line <= last; ++line) {
    const double y = origin_y + line * lh;
    const int start = line_starts_[static_cast<std::size_t>(line)];
    const int end = line_end(line);
    if (sel_end > start && sel_start <= end && sel_start != sel_end) {
      const double x0 = origin_x + x_of(line, std::max(sel_start, start));
      const double x1 = origin_x + x_of(line, std::min(sel_end, end)) + (sel_end > end ? 6 : 0);
      painter.fill_rect({x0, y, x1, y + lh}, 0, c.selection);
    }
    const double top = y + (lh - metrics.height()) / 2;
    double x = origin_x;
    for (const Token& token : tokens_of_line(line)) {
      const QString piece = text_.mid(start + token.start, token.length);
      auto it = shaped_.find(piece);
      if (it == shaped_.end()) {
        auto shaped = std::make_unique<QStaticText>(piece);
        shaped->setTextFormat(Qt::PlainText);
        shaped->prepare(QTransform(), paint_font);
        it = shaped_.emplace(piece, std::move(shaped)).first;
      }
      const double w = it->second->size().width();
      if (x + w >= rect_.x0 && x <= rect_.x1) {
        const Color color = color_of(token.kind);
        qp.setPen(QColor(color.r, color.g, color.b, color.a));
        qp.drawStaticText(QPointF(x, top), *it->second);
      }
      x += w;
      if (x > rect_.x1)
        break;
    }
  }
  if (focused_) {
    const int line = line_of(cursor_);
    const double x = origin_x + x_of(line, cursor_);
    const double y = origin_y + line * lh;
    if (!preedit_.isEmpty()) {
      const double w = metrics.horizontalAdvance(preedit_);
      painter.fill_rect({x, y, x + w, y + lh}, 0, c.card);
      qp.setPen(QColor(c.text.r, c.text.g, c.text.b));
      qp.drawText(QPointF(x, y + (lh - metrics.height()) / 2 + metrics.ascent()), preedit_);
      painter.line({x, y + lh - 1}, {x + w, y + lh - 1}, c.text, 1);
    } else {
      painter.line({x + 0.75, y + 1}, {x + 0.75, y + lh - 1}, c.on_surface, 1.5);
    }
  }
  painter.pop_clip();
}

}  // namespace dbc::platform::toolkit
