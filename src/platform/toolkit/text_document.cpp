/*
 * Wraps a TextBuffer with local undo and redo, a revision count with recent changes for assistive
 * technology, and cached SQL lexing state. Local edits pass through `apply_local`, which calls
 * `on_local_edit` before changing the text; changes from elsewhere go through `apply_external`,
 * which first rebases the history. Both end in `apply`, which records the change and invalidates
 * the lexing caches. There are two such caches: the comment state at each line's start, valid
 * below `comment_valid_`, and resume points for one long line, valid below `valid_to`.
 */
#include "platform/toolkit/text_document.h"

#include <algorithm>

namespace dbc::platform::toolkit {

namespace {

// Lines longer than this are lexed from remembered points spaced this far apart.
constexpr int kLexPointSpacing = 4096;
// How far past the view a line is read: further than any keyword is long.
constexpr int kLexOverhang = 256;
// The changes kept for assistive technology, and the longest side of one it keeps.
constexpr std::size_t kRecentChanges = 64;
constexpr int kMaxRecentText = 4096;

// Text over kMaxRecentText is not stored; nullopt marks that change as one that cannot be
// described.
std::optional<std::u16string> kept(QStringView text) {
  if (text.size() > kMaxRecentText)
    return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

}  // namespace

void TextDocument::set_language(Language language) {
  language_ = language;
  comment_valid_ = 0;
  long_line_ = {};
}

void TextDocument::apply(int pos, int remove, QStringView insert) {
  // The removed text is read before the splice, which discards it; a large removal is not even
  // copied. The entry gets the revision this change is about to produce.
  recent_.push_back({revision_ + 1, pos, remove > kMaxRecentText ? std::nullopt : kept(buffer_.mid(pos, remove)),
                     kept(insert)});
  if (recent_.size() > kRecentChanges)
    recent_.pop_front();
  ++revision_;
  // The line is found before the splice, while `pos` still refers to the old text.
  const int line = buffer_.line_of(pos);
  const int lines_before = buffer_.line_count();
  buffer_.splice(pos, remove, insert);
  // Lines up to `line` keep their starting state; every line after it may start differently now.
  comment_valid_ = std::min(comment_valid_, line + 1);
  // A change inside the long line that adds or removes no line keeps the points before its offset.
  // Otherwise the points are dropped if the long line is the edited line or comes after it.
  if (long_line_.line == line && buffer_.line_count() == lines_before)
    long_line_.valid_to = std::min(long_line_.valid_to, pos - buffer_.line_start(line));
  else if (long_line_.line >= line)
    long_line_ = {};
}

TextSplice TextDocument::apply_local(int pos, int remove, const QString& insert) {
  // The hook runs before the buffer changes, so it sees the old text at `pos`.
  if (on_local_edit)
    on_local_edit(pos, remove, insert);
  apply(pos, remove, insert);
  return {pos, remove, static_cast<int>(insert.size())};
}

void TextDocument::edit(int pos, int remove, QStringView insert, bool typing) {
  if (remove == 0 && insert.isEmpty())
    return;
  QString removed = buffer_.mid(pos, remove);
  // Typing that continues exactly where the last step's insertion ends merges into that step.
  // Typing "a" at 5 and then "b" at 6 grows step {5, 1} to {5, 2}, so one undo removes both.
  const bool extends = typing && typing_run_ && !undo_.empty() && remove == 0 &&
                       undo_.back().pos + undo_.back().length == pos;
  apply_local(pos, remove, insert.toString());
  if (extends)
    undo_.back().length += static_cast<int>(insert.size());
  else
    undo_.push_back(Step{pos, static_cast<int>(insert.size()), std::move(removed)});
  // Any new edit makes the redo history unreachable.
  redo_.clear();
  typing_run_ = typing;
}

// A step means "replace [pos, pos + length) with text", and the step pushed to `to` undoes that.
// Undoing {5, 2, ""} removes the two units and pushes {5, 0, "ab"} to redo.
TextSplice TextDocument::take(std::vector<Step>& from, std::vector<Step>& to) {
  Step step = std::move(from.back());
  from.pop_back();
  typing_run_ = false;
  QString replaced = buffer_.mid(step.pos, step.length);
  const TextSplice done = apply_local(step.pos, step.length, step.text);
  to.push_back(Step{step.pos, static_cast<int>(step.text.size()), std::move(replaced)});
  return done;
}

std::optional<TextSplice> TextDocument::undo() {
  if (undo_.empty())
    return std::nullopt;
  return take(undo_, redo_);
}

std::optional<TextSplice> TextDocument::redo() {
  if (redo_.empty())
    return std::nullopt;
  return take(redo_, undo_);
}

void TextDocument::apply_external(int pos, int remove, QStringView insert) {
  // Rebasing needs the positions as they are before this change. The hook is not called, since the
  // change did not start here.
  rebase_history(pos, remove, static_cast<int>(insert.size()));
  typing_run_ = false;
  apply(pos, remove, insert);
}

void TextDocument::reset(QStringView text) {
  // Clearing the recent changes makes `changes_since` give nullopt for any earlier revision.
  ++revision_;
  recent_.clear();
  buffer_ = TextBuffer();
  buffer_.splice(0, 0, text);
  undo_.clear();
  redo_.clear();
  typing_run_ = false;
  comment_valid_ = 0;
  long_line_ = {};
}

// A change made elsewhere, at `pos` of the current text, is moved back through the local
// history (newest first): an edit it lies entirely before or after stays undoable with shifted
// positions; an edit it overlaps cannot be undone any more, and neither can anything older.
void TextDocument::rebase_history(int pos, int remove, int insert) {
  int start = pos;
  int end = pos + remove;
  const int delta = insert - remove;
  // Steps are visited newest first, since each one's positions are in the text as it stood after
  // the newer steps were undone.
  for (auto k = static_cast<std::ptrdiff_t>(undo_.size()) - 1; k >= 0; --k) {
    Step& step = undo_[static_cast<std::size_t>(k)];
    // A change wholly before the step shifts it: removing 1 and inserting 3 at 2 moves a step at
    // 10 to 12.
    if (end <= step.pos) {
      step.pos += delta;
    } else if (start >= step.pos + step.length) {
      // Moving the change back past this step shifts it by the step's old length minus its new
      // length: a step that put 3 units where 1 stood gives −2.
      const int shift = static_cast<int>(step.text.size()) - step.length;
      start += shift;
      end += shift;
    } else {
      // The overlapping step goes, and so does every older one.
      undo_.erase(undo_.begin(), undo_.begin() + k + 1);
      break;
    }
  }
  redo_.clear();
}

bool TextDocument::line_starts_in_comment(int line) const {
  const auto lines = static_cast<std::size_t>(buffer_.line_count());
  // Resizing keeps the states already computed; new lines start out not in a comment.
  comment_state_.resize(lines, false);
  comment_valid_ = std::max(comment_valid_, 1);
  comment_state_[0] = false;
  // Each line is lexed from the state at its start, and the result is the state for the next line.
  while (comment_valid_ <= line) {
    const int prev = comment_valid_ - 1;
    const int start = buffer_.line_start(prev);
    const QString text = buffer_.mid(start, buffer_.line_end(prev) - start);
    comment_state_[static_cast<std::size_t>(comment_valid_)] =
        lex_sql_line(text, comment_state_[static_cast<std::size_t>(prev)], nullptr);
    ++comment_valid_;
  }
  return comment_state_[static_cast<std::size_t>(line)];
}

// Token starts are offsets from the line's start, and `to` is clamped to the line's length. Any
// language other than SQL gives one Plain token over [from, to).
std::vector<Token> TextDocument::tokens(int line, int from, int to) const {
  const int start = buffer_.line_start(line);
  const int length = buffer_.line_end(line) - start;
  std::vector<Token> out;
  to = std::min(to, length);
  if (language_ != Language::Sql) {
    out.push_back(Token{from, to - from, TokenKind::Plain});
    return out;
  }
  LexPoint begin{0, line_starts_in_comment(line)};
  if (length > kLexPointSpacing) {
    if (long_line_.line != line)
      long_line_ = {line, 0, {}};
    // Remember points up to where this view needs them; drop those a change made stale.
    auto stale = std::find_if(long_line_.points.begin(), long_line_.points.end(),
                              [this](const LexPoint& p) { return p.offset >= long_line_.valid_to; });
    long_line_.points.erase(stale, long_line_.points.end());
    // Lexing resumes from the furthest point still valid, or from the line start if none is.
    LexPoint resume = long_line_.points.empty() ? begin : long_line_.points.back();
    if (long_line_.valid_to < from) {
      const QString rest = buffer_.mid(start + resume.offset, from - resume.offset);
      std::vector<LexPoint> found;
      // Lexing stops at `from`, so points are recorded only before the view. Offsets in `found`
      // are relative to `rest`, and the one at 0 is `resume` itself.
      lex_sql_line(rest, resume.in_comment, nullptr, from - resume.offset, &found, kLexPointSpacing);
      for (LexPoint& p : found) {
        if (p.offset > 0)
          long_line_.points.push_back({p.offset + resume.offset, p.in_comment});
      }
      long_line_.valid_to = from;
    }
    // `begin` becomes the last point at or before `from`. With a 20000-unit line viewed from
    // 12000, lexing starts near 8192, not at 0.
    auto before = std::upper_bound(long_line_.points.begin(), long_line_.points.end(), from,
                                   [](int offset, const LexPoint& p) { return offset < p.offset; });
    if (before != long_line_.points.begin())
      begin = *std::prev(before);
  }
  // Read a little past the view, so a token it cuts keeps its kind.
  const QString text = buffer_.mid(start + begin.offset, std::min(length, to + kLexOverhang) - begin.offset);
  // Tokens starting at or after `to` are not read, and the overhang lets a token ending past `to`
  // get its full kind.
  lex_sql_line(text, begin.in_comment, &out, to - begin.offset);
  for (Token& token : out)
    token.start += begin.offset;
  return out;
}

std::u16string TextDocument::range(int start, int end) const {
  start = std::clamp(start, 0, buffer_.size());
  // `end` is kept at or after `start`, so a reversed range gives empty text.
  end = std::clamp(end, start, buffer_.size());
  std::u16string out;
  out.reserve(static_cast<std::size_t>(end - start));
  buffer_.for_each_piece(start, end - start, [&out](QStringView piece, bool) {
    out.append(reinterpret_cast<const char16_t*>(piece.utf16()), static_cast<std::size_t>(piece.size()));
    return true;
  });
  return out;
}

std::optional<std::vector<AccessText::Change>> TextDocument::changes_since(std::uint64_t revision) const {
  std::vector<Change> out;
  // An empty list means nothing changed; nullopt means the caller must read the text afresh.
  if (revision == revision_)
    return out;
  // Revisions must follow on without a gap: asking from revision 10 needs the oldest entry to be
  // 11 or older.
  if (recent_.empty() || recent_.front().revision > revision + 1)
    return std::nullopt;
  for (const Recent& r : recent_) {
    if (r.revision <= revision)
      continue;
    // A change too large to be kept cannot be described, so neither can the run that contains it.
    if (!r.removed || !r.inserted)
      return std::nullopt;
    out.push_back({r.pos, *r.removed, *r.inserted});
  }
  return out;
}

}  // namespace dbc::platform::toolkit
