/*
 * Implements the CodeEditor view over its shared Model. Every local edit and history step first
 * calls sync, so pending splices of the shared text are taken in and the cursor and anchor are
 * remapped before offsets are used. Geometry turns UTF-16 offsets into pixels and back, using the
 * font's advance of '0' for plain pieces and measuring all other text. Drawing lexes and paints
 * only the visible window of each visible line, and keeps prepared QStaticText pieces in a cache
 * keyed by content for the paint font's DPI.
 */
#include "platform/toolkit/code_editor.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QStringView>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"

namespace dbc::platform::toolkit {

namespace {

// The shaping cache holds pieces of visible lines; it is emptied when it grows past these.
constexpr std::size_t kMaxShapedPieces = 4096;
// Total UTF-16 units held across cached pieces. The limit is checked only at the start of each
// draw, so one frame may go past it before the next draw empties the cache.
constexpr std::size_t kMaxShapedUnits = std::size_t{1} << 18;
// Longer pieces are drawn directly: they rarely repeat.
constexpr qsizetype kMaxShapedPiece = 256;

// A 1×1 image used as the paint device for font metrics outside painting. It is created once, on
// first use.
const QImage& measuring_device() {
  static const QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
  return image;
}

// The size is treated as pixels and turned into points with 72/dpi. For example, 13.5 at 96 dpi
// gives 10.125 pt, which renders 13.5 px tall at that DPI.
QFont editor_font(double size, int dpi) {
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  f.setStyleHint(QFont::Monospace);
  f.setPointSizeF(size * 72.0 / dpi);
  return f;
}

}  // namespace

CodeEditor CodeEditor::local() { return CodeEditor(); }
CodeEditor::CodeEditor() = default;
CodeEditor::~CodeEditor() = default;
CodeEditor::CodeEditor(CodeEditor&&) noexcept = default;
CodeEditor& CodeEditor::operator=(CodeEditor&&) noexcept = default;

// The builder setters are rvalue-qualified and return *this as an rvalue, so calls chain on a
// temporary such as CodeEditor::local().
CodeEditor&& CodeEditor::with_language(Language language) && {
  model_->text.set_language(language);
  return std::move(*this);
}

CodeEditor&& CodeEditor::with_id(std::string id) && {
  id_ = std::move(id);
  return std::move(*this);
}

// Dropping the cached font makes font() rebuild it at the new size the next time it is used.
CodeEditor&& CodeEditor::with_font_size(double size) && {
  font_size_ = size;
  font_.reset();
  return std::move(*this);
}

// Built lazily against the measuring image's DPI. draw_embedded builds its own font for the DPI of
// the paint device.
const QFont& CodeEditor::font() const {
  if (!font_)
    font_ = std::make_unique<QFont>(editor_font(font_size_, measuring_device().logicalDpiY()));
  return *font_;
}

// The scroll limit is content plus padding minus view height. For example, 10 lines at 16.875 px
// (13.5 × 1.25) plus 16 px of padding is 184.75, so a rect 100 px tall allows a scroll of up to
// 84.75.
void CodeEditor::set_rect(const Rect& rect) {
  rect_ = rect;
  rect_box_ = rect;
  const double max_scroll = std::max(0.0, content_height() + 2 * kPadY - rect.height());
  scroll_y_ = std::clamp(scroll_y_, 0.0, max_scroll);
}

// Losing focus drops any uncommitted input-method composition.
void CodeEditor::set_focused(bool focused) {
  if (focused_ != focused) {
    focused_ = focused;
    dirty_ = true;
    if (!focused)
      preedit_.clear();
  }
}

// --- the text

int CodeEditor::size() const { return text().size(); }
QChar CodeEditor::at(int pos) const { return text().at(pos); }
int CodeEditor::line_of(int pos) const { return text().line_of(pos); }
int CodeEditor::line_end(int line) const { return text().line_end(line); }
int CodeEditor::line_count() const { return text().line_count(); }

std::string CodeEditor::text_utf8() const { return text().utf8(0, size()); }

// sync runs first so that pos refers to the current text. Afterwards the selection collapses to
// just after the inserted text, and preferred_x_ returns to its unset value of -1.
void CodeEditor::apply_local(int pos, int remove, const QString& insert, bool typing) {
  sync();
  model_->text.edit(pos, remove, insert, typing);
  dirty_ = true;
  anchor_ = cursor_ = pos + static_cast<int>(insert.size());
  preferred_x_ = -1;
  ensure_cursor_visible();
}

// NULs are removed and CRLF and lone CR become LF, so "a\r\nb\rc" becomes "a\nb\nc". The edit is
// marked as typing only for a single non-newline character inserted with no selection.
void CodeEditor::insert(const QString& inserted) {
  QString clean = inserted;
  clean.remove(QChar(u'\0'));
  clean.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  clean.replace(u'\r', u'\n');
  sync();
  const int start = std::min(anchor_, cursor_);
  const int end = std::max(anchor_, cursor_);
  const bool typing = clean.size() == 1 && start == end && clean != QStringLiteral("\n");
  apply_local(start, end - start, clean, typing);
}

// Only the span between the common prefix and suffix is spliced. For example, "SELECT 1" replaced
// by "SELECT 2" gives prefix 7 and suffix 0, so one character at offset 7 is replaced. The suffix
// is bounded by limit − prefix, so the two never overlap in either string.
void CodeEditor::replace_all(const QString& replacement) {
  sync();
  const TextBuffer& buffer = text();
  qsizetype prefix = 0;
  const qsizetype limit = std::min<qsizetype>(replacement.size(), buffer.size());
  while (prefix < limit && replacement[prefix] == buffer.at(static_cast<int>(prefix)))
    ++prefix;
  qsizetype suffix = 0;
  while (suffix < limit - prefix &&
         replacement[replacement.size() - 1 - suffix] == buffer.at(static_cast<int>(buffer.size() - 1 - suffix)))
    ++suffix;
  apply_local(static_cast<int>(prefix), static_cast<int>(buffer.size() - prefix - suffix),
              replacement.mid(prefix, replacement.size() - prefix - suffix), false);
}

// After an undo or redo the cursor sits at the end of the text that step inserted.
void CodeEditor::after_history_step(const TextSplice& step) {
  anchor_ = cursor_ = step.pos + step.inserted;
  dirty_ = true;
  preferred_x_ = -1;
  ensure_cursor_visible();
}

// Returns false and leaves the cursor alone when there is no step to undo.
bool CodeEditor::undo() {
  sync();
  std::optional<TextSplice> step = model_->text.undo();
  if (step)
    after_history_step(*step);
  return step.has_value();
}

bool CodeEditor::redo() {
  sync();
  std::optional<TextSplice> step = model_->text.redo();
  if (step)
    after_history_step(*step);
  return step.has_value();
}

std::size_t CodeEditor::undo_depth() const { return model_->text.undo_depth(); }

// When bind refuses, the cursor and scroll are kept. On success both return to the start of the
// text.
void CodeEditor::bind_text(crdt::Document& document, crdt::ObjId object) {
  if (!model_->binding.bind(document, object, model_->text))
    return;
  anchor_ = cursor_ = 0;
  scroll_y_ = scroll_x_ = 0;
  dirty_ = true;
}

// Changes are pulled only when the editor is bound to this document; any other document is
// ignored.
void CodeEditor::pull(crdt::Document& document) {
  if (model_->binding.bound_to(document))
    sync();
}

// Takes in the shared text's changes, keeping the cursor on the characters it was on.
void CodeEditor::sync() {
  for (const TextSplice& splice : model_->binding.pull()) {
    // Positions at or before the splice start stay put. Positions at or past the removed span
    // shift by inserted − removed, and positions inside the removed span fall to the splice start.
    // For example, with pos 5, removed 3 and inserted 1: 4 stays 4, 6 becomes 5 and 10 becomes 8.
    auto moved = [&splice](int x) {
      if (x <= splice.pos)
        return x;
      return x >= splice.pos + splice.removed ? x + splice.inserted - splice.removed : splice.pos;
    };
    anchor_ = moved(anchor_);
    cursor_ = moved(cursor_);
    dirty_ = true;
  }
}

std::string CodeEditor::selected_text_utf8() const {
  return text().utf8(std::min(anchor_, cursor_), std::abs(cursor_ - anchor_));
}

// Both ends are clamped to [0, size()], and the text's current typing run is broken.
void CodeEditor::set_selection(int anchor, int cursor) {
  anchor_ = std::clamp(anchor, 0, size());
  cursor_ = std::clamp(cursor, 0, size());
  model_->text.break_typing();
  dirty_ = true;
}

// --- geometry

// Printable ASCII takes one advance of the monospaced font per unit; anything else is measured.
double CodeEditor::width_of(int from, int to) const {
  QFontMetricsF metrics(font(), &measuring_device());
  const double advance = metrics.horizontalAdvance(QLatin1Char('0'));
  double width = 0;
  // The callback returns true to keep iterating. A plain piece of 10 units at an advance of 8 px
  // adds 80 px.
  text().for_each_piece(from, to - from, [&](QStringView piece, bool plain) {
    width += plain ? advance * static_cast<double>(piece.size()) : metrics.horizontalAdvance(piece.toString());
    return true;
  });
  return width;
}

double CodeEditor::x_of(int line, int pos) const { return width_of(text().line_start(line), pos); }

// Finds the offset nearest the x of target on the line. In plain pieces it rounds: with target 20
// and advance 8, (20/8)+0.5 floors to 3 units. A negative target clamps to the line start. Other
// pieces are walked one code point at a time, with surrogate pairs kept together, stopping before
// the first character whose midpoint lies past target. A target beyond all pieces yields the line
// end.
int CodeEditor::offset_at_x(int line, double target) const {
  const int start = text().line_start(line);
  const int end = text().line_end(line);
  QFontMetricsF metrics(font(), &measuring_device());
  const double advance = metrics.horizontalAdvance(QLatin1Char('0'));
  double x = 0;
  int pos = start;
  bool found = false;
  text().for_each_piece(start, end - start, [&](QStringView piece, bool plain) {
    const auto n = static_cast<int>(piece.size());
    if (plain) {
      const int k = static_cast<int>(std::floor((target - x) / advance + 0.5));
      if (k < n) {
        pos += std::max(0, k);
        found = true;
        return false;
      }
      x += advance * n;
      pos += n;
      return true;
    }
    for (int i = 0; i < n;) {
      const int step = piece[i].isHighSurrogate() && i + 1 < n ? 2 : 1;
      const double w = metrics.horizontalAdvance(piece.mid(i, step).toString());
      if (x + w / 2 > target) {
        found = true;
        return false;
      }
      x += w;
      i += step;
      pos += step;
    }
    return true;
  });
  return found ? pos : end;
}

// The line index is clamped to existing lines, so a point above or below the text lands on the
// first or last line.
int CodeEditor::position_at(Point p) const {
  const double lh = line_height();
  const int line = std::clamp(static_cast<int>(std::floor((p.y - rect_.y0 - kPadY + scroll_y_) / lh)), 0,
                              line_count() - 1);
  return offset_at_x(line, p.x - rect_.x0 - kPadX + scroll_x_);
}

// Does nothing before the editor has a rect. Vertical scrolling moves just enough to show the
// cursor's line, while horizontal scrolling leaves a 40 px margin.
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

// A one-pixel-wide rect at the caret in window coordinates, given only while focused.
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
  // Aliasing shared_ptr: it points at the model's text and keeps the whole Model alive while the
  // node holds it.
  node.text = std::shared_ptr<const AccessText>(model_, &model_->text);
  node.text_revision = model_->text.revision();
  node.caret = static_cast<std::size_t>(cursor_);
  node.states = access_state::kFocusable | access_state::kMultiLine | (focused_ ? access_state::kFocused : 0);
  node.bounds = rect_;
  return node;
}

// --- state

std::optional<std::string> CodeEditor::get_state() const {
  // Formatted as "anchor,cursor,scroll", for example "12,15,340", with the scroll rounded to an
  // integer.
  return std::to_string(anchor_) + "," + std::to_string(cursor_) + "," + std::to_string(std::lround(scroll_y_));
}

// Needs three integer fields. An unparsable field or fewer than three fields ("3,7", "3,7,x")
// leaves the state unchanged, and text after a third comma is ignored. The selection is clamped by
// set_selection. The scroll is only kept non-negative here; set_rect bounds it later.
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
  // The cursor is reported as a count of UTF-8 bytes before it.
  return TextReview{text_utf8(), text().utf8(0, cursor_).size()};
}

// --- drawing

void CodeEditor::draw_embedded(Painter& painter, FrameContext& ctx) {
  const Colors& c = ctx.theme.colors;
  painter.fill_rect(rect_, 6, c.card);
  painter.stroke_rect(rect_, 6, focused_ ? c.accent : c.edge_on, focused_ ? 1.5 : 1);
  if (rect_.height() < 2)
    return;
  QPainter& qp = painter.qt();
  painter.push_clip(rect_.inset(1, 1));
  // Falls back to 96 dpi when the painter has no device.
  const int dpi = qp.device() ? qp.device()->logicalDpiY() : 96;
  const QFont paint_font = editor_font(font_size_, dpi);
  qp.setFont(paint_font);
  // Cached pieces were prepared for the font at one DPI, so a DPI change empties the cache, as
  // does passing either size limit.
  if (shaped_dpi_ != dpi || shaped_.size() > kMaxShapedPieces || shaped_units_ > kMaxShapedUnits) {
    shaped_.clear();
    shaped_units_ = 0;
    shaped_dpi_ = dpi;
  }
  QFontMetricsF metrics(paint_font, qp.device());
  const double lh = line_height();
  const double origin_x = rect_.x0 + kPadX - scroll_x_;
  const double origin_y = rect_.y0 + kPadY - scroll_y_;
  // ceil includes a partly visible bottom line.
  const int first = std::max(0, static_cast<int>(std::floor(scroll_y_ / lh)));
  const int last = std::min(line_count() - 1, static_cast<int>(std::ceil((scroll_y_ + rect_.height()) / lh)));
  const int sel_start = std::min(anchor_, cursor_);
  const int sel_end = std::max(anchor_, cursor_);
  auto color_of = [&c](TokenKind kind) {
    switch (kind) {
      case TokenKind::Keyword:
        return c.accent_text;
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
  // Pieces longer than kMaxShapedPiece are drawn at the baseline with drawText. Cached static text
  // is positioned by its top-left corner, hence the ascent offset only in the first case.
  auto draw_piece = [&](const QString& piece, double x, double top) {
    if (piece.size() > kMaxShapedPiece) {
      qp.drawText(QPointF(x, top + metrics.ascent()), piece);
      return;
    }
    auto it = shaped_.find(piece);
    if (it == shaped_.end()) {
      auto shaped = std::make_unique<QStaticText>(piece);
      shaped->setTextFormat(Qt::PlainText);
      shaped->prepare(QTransform(), paint_font);
      shaped_units_ += static_cast<std::size_t>(piece.size());
      it = shaped_.emplace(piece, std::move(shaped)).first;
    }
    qp.drawStaticText(QPointF(x, top), *it->second);
  };
  for (int line = first; line <= last; ++line) {
    const double y = origin_y + line * lh;
    const int start = text().line_start(line);
    const int end = text().line_end(line);
    // A non-empty selection touching this line is filled, running 6 px past the line end when the
    // selection continues beyond the line.
    if (sel_end > start && sel_start <= end && sel_start != sel_end) {
      const double x0 = origin_x + x_of(line, std::max(sel_start, start));
      const double x1 = origin_x + x_of(line, std::min(sel_end, end)) + (sel_end > end ? 6 : 0);
      painter.fill_rect({x0, y, x1, y + lh}, 0, c.selection);
    }
    // Only the part of the line in view is lexed, measured and drawn.
    const int from = std::max(start, offset_at_x(line, scroll_x_ - kPadX) - 1);
    const int to = std::min(end, offset_at_x(line, scroll_x_ + rect_.width()) + 1);
    const double top = y + (lh - metrics.height()) / 2;
    int pos = start;
    double x = origin_x;
    // Token offsets are relative to the line start and are clipped to [from, to]. x is advanced by
    // the width of the gap before each piece, the first gap being measured from the line start.
    for (const Token& token : model_->text.tokens(line, from - start, to - start)) {
      const int piece_start = std::max(start + token.start, from);
      const int piece_end = std::min(start + token.start + token.length, to);
      if (piece_end <= piece_start)
        continue;
      x += width_of(pos, piece_start);
      const Color color = color_of(token.kind);
      qp.setPen(QColor(color.r, color.g, color.b, color.a));
      draw_piece(text().mid(piece_start, piece_end - piece_start), x, top);
      x += width_of(piece_start, piece_end);
      pos = piece_end;
    }
  }
  if (focused_) {
    const int line = line_of(cursor_);
    const double x = origin_x + x_of(line, cursor_);
    const double y = origin_y + line * lh;
    // An active composition is drawn over a card-coloured background and underlined; otherwise the
    // caret bar is drawn.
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
