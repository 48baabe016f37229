/*
 * Implements a single-line text field over UTF-8 bytes, with caret and anchor as byte offsets that
 * the stepping helpers keep on code point boundaries. Every edit goes through replace, and typed,
 * committed and pasted text is first passed through one_line. Drawing and hit testing measure the
 * shown string (bullets when masked), and display_offset maps a byte offset in the text to the
 * matching offset in that string. handle_event sends pointer and key events to pointer and key,
 * and after any change scrolls the caret back into view. Copy and paste use Qt's application
 * clipboard, and only when a QGuiApplication exists.
 */
#include "platform/toolkit/text_input.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <cctype>
#include <vector>

#include "model/secret_text.h"
#include "model/text.h"

namespace dbc::platform::toolkit {
namespace {

constexpr std::string_view kBullet = "\u2022";

// A byte of the form 10xxxxxx continues a multi-byte UTF-8 sequence; any other byte starts a code
// point.
bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Steps one code point forward: past the lead byte, then past its continuation bytes. In "aé"
// (bytes 61 C3 A9), from 1 it returns 3. At or past the end it returns the size.
std::size_t next_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size())
    return text.size();
  ++at;
  while (at < text.size() && is_continuation(static_cast<unsigned char>(text[at])))
    ++at;
  return at;
}

// Steps one code point back to its lead byte; from 3 in "aé" it returns 1. Zero stays zero.
std::size_t previous_boundary(std::string_view text, std::size_t at) {
  if (at == 0)
    return 0;
  --at;
  while (at > 0 && is_continuation(static_cast<unsigned char>(text[at])))
    --at;
  return at;
}

// Counts lead bytes, so the three bytes of "aé" count as 2.
std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    n += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

// Letters, digits, '_' and every non-ASCII character belong to words.
bool word_byte(unsigned char byte) {
  // Since every byte of 0x80 or above counts, both lead and continuation bytes of a multi-byte
  // character qualify, so the word scans never stop inside a code point.
  return byte >= 0x80 || std::isalnum(byte) != 0 || byte == '_';
}

// Skips back over non-word characters, then over the word before them. In "ab  cd" from 4, the
// first loop stops at 2 and the second at 0.
std::size_t word_start(std::string_view text, std::size_t at) {
  while (at > 0 && !word_byte(static_cast<unsigned char>(text[at - 1])))
    at = previous_boundary(text, at);
  while (at > 0 && word_byte(static_cast<unsigned char>(text[at - 1])))
    at = previous_boundary(text, at);
  return at;
}

// The mirror of word_start: skips forward over non-word characters, then over a word. In "ab  cd"
// from 2, it passes the spaces to 4, then "cd" to 6.
std::size_t word_end(std::string_view text, std::size_t at) {
  while (at < text.size() && !word_byte(static_cast<unsigned char>(text[at])))
    at = next_boundary(text, at);
  while (at < text.size() && word_byte(static_cast<unsigned char>(text[at])))
    at = next_boundary(text, at);
  return at;
}

// Typed or pasted text made fit for one line: valid UTF-8, line breaks and tabs as spaces, other
// control characters dropped.
std::string one_line(std::string_view typed) {
  // The byte filter below runs only on this validated copy. Bytes of 0x80 and above pass through
  // untouched, so multi-byte characters stay whole. For example, "a\r\nb\tc" becomes "a b c".
  const std::string valid = model::to_valid_utf8(typed);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    // The CR of a CR LF pair is dropped so that the pair becomes one space, not two.
    if (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n')
      continue;  // CR LF is one break
    if (c == '\n' || c == '\r' || c == '\t')
      out.push_back(' ');
    else if (c >= 0x20 && c != 0x7F)
      out.push_back(static_cast<char>(c));
  }
  return out;
}

// Builds count copies of kBullet, so the result is count * kBullet.size() bytes long, the unit
// display_offset relies on.
std::string bullets(std::size_t count) {
  std::string out;
  out.reserve(count * kBullet.size());
  for (std::size_t i = 0; i < count; ++i)
    out.append(kBullet);
  return out;
}

}  // namespace

TextInput::TextInput(std::string id, Kind kind) : id_(std::move(id)), kind_(kind) {}

// Wipes a masked field's buffers before the strings release their memory.
TextInput::~TextInput() {
  forget_secret();
}

TextInput::TextInput(TextInput&& other) noexcept
    : id_(std::move(other.id_)),
      kind_(other.kind_),
      text_(std::move(other.text_)),
      placeholder_(std::move(other.placeholder_)),
      preedit_(std::move(other.preedit_)),
      text_size_(other.text_size_),
      caret_(other.caret_),
      anchor_(other.anchor_),
      focused_(other.focused_),
      dragging_(other.dragging_),
      rect_(other.rect_),
      scroll_(other.scroll_) {
  // A moved-from string is left in a valid but unspecified state, so the source's buffers are
  // wiped or cleared anyway. Its caret and anchor go to 0 so that they stay within its now empty
  // text.
  other.forget_secret();
  other.caret_ = other.anchor_ = 0;
}

TextInput& TextInput::operator=(TextInput&& other) noexcept {
  // Without this guard, forget_secret would erase the very text about to be moved in.
  if (this == &other)
    return *this;
  // Runs while kind_ is still this object's old kind, so the old buffers are wiped according to
  // their own kind.
  forget_secret();
  id_ = std::move(other.id_);
  kind_ = other.kind_;
  text_ = std::move(other.text_);
  placeholder_ = std::move(other.placeholder_);
  preedit_ = std::move(other.preedit_);
  text_size_ = other.text_size_;
  caret_ = other.caret_;
  anchor_ = other.anchor_;
  focused_ = other.focused_;
  dragging_ = other.dragging_;
  rect_ = other.rect_;
  scroll_ = other.scroll_;
  other.forget_secret();
  other.caret_ = other.anchor_ = 0;
  return *this;
}

// A masked field's buffers are zeroed before they are let go; a plain field's are simply emptied.
void TextInput::forget_secret() {
  if (masked()) {
    model::wipe(text_);
    model::wipe(preedit_);
  } else {
    text_.clear();
    preedit_.clear();
  }
}

TextInput& TextInput::with_initial_value(std::string_view text) {
  set_text(text);
  return *this;
}

TextInput& TextInput::with_placeholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  return *this;
}

TextInput& TextInput::with_text_size(double size) {
  text_size_ = size;
  return *this;
}

void TextInput::set_text(std::string_view text) {
  // line may hold a secret; once replace has copied it into text_, this copy is wiped for the
  // masked kind.
  std::string line = one_line(text);
  replace(0, text_.size(), line);
  if (masked()) {
    model::wipe(line);
    model::wipe(preedit_);
  }
  preedit_.clear();
  // Caret and anchor both at the end means no selection. scroll_ goes to 0 until the next layout
  // or event calls keep_caret_visible.
  caret_ = anchor_ = text_.size();
  scroll_ = 0;
}

std::string TextInput::accessible_value() const {
  return masked() ? std::string() : text_;
}

std::string TextInput::hidden_length_text() const {
  // Counts code points, not bytes: "é" gives "1 character", and "" gives "empty".
  const std::size_t count = code_points(text_);
  if (count == 0)
    return "empty";
  return std::to_string(count) + (count == 1 ? " character" : " characters");
}

std::string TextInput::display_text() const {
  return masked() ? bullets(code_points(text_)) : text_;
}

void TextInput::set_focused(bool focused) {
  focused_ = focused;
  if (!focused) {
    // Collapsing the anchor onto the caret drops the selection. Clearing dragging_ stops a later
    // pointer move from extending it.
    anchor_ = caret_;
    dragging_ = false;
    if (masked())
      model::wipe(preedit_);
    preedit_.clear();
  }
}

void TextInput::select_all() {
  anchor_ = 0;
  caret_ = text_.size();
}

std::optional<std::pair<std::size_t, std::size_t>> TextInput::selection() const {
  if (anchor_ == caret_)
    return std::nullopt;
  // Either end may come first, because the caret moves left or right of the anchor; the pair is
  // ordered.
  return std::pair{std::min(anchor_, caret_), std::max(anchor_, caret_)};
}

std::string_view TextInput::selected_text() const {
  const auto range = selection();
  if (!range)
    return {};
  return std::string_view(text_).substr(range->first, range->second - range->first);
}

// Every edit goes through here. A masked field builds the new text in a fresh buffer and wipes
// the old one, so no earlier state of the secret lingers in freed memory.
void TextInput::replace(std::size_t from, std::size_t to, std::string_view insert) {
  std::string next;
  // Requires from <= to <= text_.size(). The exact reserve means the appends below never
  // reallocate, so no partial copy of the text is left in a released buffer.
  next.reserve(text_.size() - (to - from) + insert.size());
  next.append(text_, 0, from);
  next.append(insert);
  next.append(text_, to, std::string::npos);
  if (masked())
    model::wipe(text_);
  text_.swap(next);
  if (masked())
    model::wipe(next);
}

void TextInput::insert_typed(std::string_view typed) {
  // Replaces the selection, or inserts at the caret when there is none, and puts the caret after
  // the inserted text. In "abc" with [1, 2) selected, typing "X\n" gives "aX c" with the caret at
  // 3.
  std::string line = one_line(typed);
  const auto range = selection();
  const std::size_t from = range ? range->first : caret_;
  const std::size_t to = range ? range->second : caret_;
  replace(from, to, line);
  caret_ = anchor_ = from + line.size();
  if (masked())
    model::wipe(line);
}

void TextInput::delete_selection() {
  const auto range = selection();
  if (!range)
    return;
  replace(range->first, range->second, {});
  // The caret lands where the removed range began.
  caret_ = anchor_ = range->first;
}

void TextInput::move_caret(std::size_t to, bool extend) {
  // Clamps only to the length. Callers pass code point boundaries, since nothing here rounds to
  // one. With extend, the anchor stays, so the selection grows or shrinks.
  caret_ = std::min(to, text_.size());
  if (!extend)
    anchor_ = caret_;
}

std::size_t TextInput::display_offset(std::size_t byte) const {
  if (!masked())
    return byte;
  // Maps a text byte offset to the shown string by counting code points before it. In masked "aé",
  // byte 3 maps to 2 * kBullet.size().
  return code_points(std::string_view(text_).substr(0, byte)) * kBullet.size();
}

double TextInput::x_of(std::size_t byte, const TextRenderer& text) const {
  if (byte == 0)
    return 0;
  const std::string shown = display_text();
  return text.measure(std::string_view(shown).substr(0, display_offset(byte)), text_size_).width;
}

// The code point boundary nearest to window x, found by bisecting the prefix widths.
std::size_t TextInput::hit(double x, const TextRenderer& text) const {
  // Converts window x into text coordinates by adding back the scrolled-off width.
  const double local = x - rect_.x0 + scroll_;
  if (local <= 0 || text_.empty())
    return 0;
  // Every code point boundary, from 0 through the size, is a candidate caret position.
  std::vector<std::size_t> bounds{0};
  for (std::size_t at = 0; at < text_.size();) {
    at = next_boundary(text_, at);
    bounds.push_back(at);
  }
  const std::string shown = display_text();
  auto width = [&](std::size_t i) {
    return text.measure(std::string_view(shown).substr(0, display_offset(bounds[i])), text_size_).width;
  };
  std::size_t lo = 0;
  std::size_t hi = bounds.size() - 1;
  // A point past the end of the text places the caret at the end.
  if (width(hi) <= local)
    return text_.size();
  // The bisection relies on prefix widths never shrinking as the prefix grows.
  while (hi - lo > 1) {  // width(lo) <= local < width(hi)
    const std::size_t mid = (lo + hi) / 2;
    if (width(mid) <= local)
      lo = mid;
    else
      hi = mid;
  }
  // Picks the nearer boundary, and a tie goes to hi. With prefix widths 0, 7 and 14 and local 10,
  // lo ends at 1 and hi at 2; 10 - 7 = 3 < 14 - 10 = 4, so bounds[1] is returned.
  return local - width(lo) < width(hi) - local ? bounds[lo] : bounds[hi];
}

double TextInput::content_height(const TextRenderer& text, double size) {
  return text.line_height(size);
}

void TextInput::apply_layout_external(const Rect& rect, const TextRenderer& text) {
  rect_ = rect;
  keep_caret_visible(text);
}

void TextInput::keep_caret_visible(const TextRenderer& text) {
  const double width = rect_.width();
  // A composition is drawn at the caret and pushes it right, so its width counts toward the caret
  // and the total.
  const double pre =
      preedit_.empty() ? 0.0
                       : text.measure(masked() ? bullets(code_points(preedit_)) : preedit_, text_size_).width;
  const double caret_x = x_of(caret_, text) + pre;
  const double total = x_of(text_.size(), text) + pre;
  // Scrolls right so the caret sits one pixel inside the right edge. With a width of 100, a caret
  // at 150 and scroll 0, scroll becomes 51, and the caret shows at 99.
  if (caret_x - scroll_ > width - 1)
    scroll_ = caret_x - width + 1;
  if (caret_x - scroll_ < 0)
    scroll_ = caret_x;
  // The clamp stops scrolling past the text's end (plus one pixel for the caret). When the text is
  // narrower than the field, scroll is 0.
  scroll_ = std::clamp(scroll_, 0.0, std::max(0.0, total + 1 - width));
}

Rect TextInput::caret_rect(const TextRenderer& text) const {
  // A one-pixel-wide line of line height, centered vertically, at the caret's place in the
  // committed text.
  const double h = text.line_height(text_size_);
  const double x = rect_.x0 - scroll_ + x_of(caret_, text);
  const double y = rect_.y0 + (rect_.height() - h) / 2;
  return {x, y, x + 1, y + h};
}

void TextInput::draw(Painter& painter, const TextRenderer& text, const Theme& theme) const {
  const Colors& c = theme.colors;
  const double h = text.line_height(text_size_);
  const double y = rect_.y0 + (rect_.height() - h) / 2;
  const double x0 = rect_.x0 - scroll_;
  // Widened by a pixel on each side, so a caret line at either edge is not clipped away.
  painter.push_clip(rect_.expand(1, 0));
  const std::string shown = display_text();
  // The placeholder shows only when there is neither text nor composition, and it is drawn
  // unscrolled at the left edge.
  if (shown.empty() && preedit_.empty()) {
    if (!placeholder_.empty())
      text.draw_text(painter, placeholder_, {rect_.x0, y}, text_size_, c.muted);
  } else {
    if (const auto range = selection(); range && focused_) {
      const Rect band{x0 + x_of(range->first, text), y, x0 + x_of(range->second, text), y + h};
      painter.fill_rect(band, 0, c.selection);
    }
    if (preedit_.empty()) {
      text.draw_text(painter, shown, {x0, y}, text_size_, c.text);
    } else {
      // The composition sits at the caret, underlined, between the two halves of the text.
      const std::size_t split = display_offset(caret_);
      // split is in display bytes, so in a masked field the bullet string is cut at the matching
      // bullet.
      const std::string pre = masked() ? bullets(code_points(preedit_)) : preedit_;
      const std::string_view before = std::string_view(shown).substr(0, split);
      std::string composed;
      composed.reserve(shown.size() + pre.size());
      composed.append(before).append(pre).append(std::string_view(shown).substr(split));
      text.draw_text(painter, composed, {x0, y}, text_size_, c.text);
      const double px0 = x0 + text.measure(before, text_size_).width;
      const double px1 = px0 + text.measure(pre, text_size_).width;
      painter.line({px0, y + h - 1}, {px1, y + h - 1}, c.text, 1);
      if (masked())
        model::wipe(composed);
    }
  }
  if (focused_) {
    // The caret is drawn after any composition, matching what keep_caret_visible scrolls to.
    double cx = x0 + x_of(caret_, text);
    if (!preedit_.empty())
      cx += text.measure(masked() ? bullets(code_points(preedit_)) : preedit_, text_size_).width;
    painter.line({cx + 0.5, y}, {cx + 0.5, y + h}, c.text, 1);
  }
  painter.pop_clip();
}

EventResult TextInput::handle_event(const Event& event, const TextRenderer& text) {
  EventResult result;
  // Pointer events pass through even when unfocused, and pointer itself checks the rectangle.
  // Keys, commits and compositions are ignored without focus.
  switch (event.kind) {
    case Event::Kind::PointerDown:
    case Event::Kind::PointerMove:
    case Event::Kind::PointerUp:
      result = pointer(event, text);
      break;
    case Event::Kind::KeyDown:
      if (!focused_)
        return {};
      result = key(event, text);
      break;
    case Event::Kind::TextCommit:
      if (!focused_)
        return {};
      if (masked())
        model::wipe(preedit_);
      preedit_.clear();
      // The committed text replaces the composition and goes in at the caret or over the
      // selection.
      insert_typed(event.text);
      result = {true, true};
      break;
    case Event::Kind::Preedit: {
      if (!focused_)
        return {};
      std::string line = one_line(event.text);
      if (masked())
        model::wipe(preedit_);
      // The cleaned composition is swapped in, and the old one, now held in line, is wiped for the
      // masked kind.
      preedit_.swap(line);
      if (masked())
        model::wipe(line);
      result = {true, true};
      break;
    }
    default:
      return {};
  }
  if (result.changed)
    keep_caret_visible(text);
  return result;
}

EventResult TextInput::pointer(const Event& event, const TextRenderer& text) {
  // Release ends a drag and reports whether one was in progress.
  if (event.kind == Event::Kind::PointerUp) {
    const bool was = std::exchange(dragging_, false);
    return {was, false};
  }
  // Moves only matter while dragging; they extend the selection from the anchor. The second value
  // tells whether the caret moved.
  if (event.kind == Event::Kind::PointerMove) {
    if (!dragging_)
      return {};
    const std::size_t before = caret_;
    move_caret(hit(event.pos.x, text), true);
    return {true, caret_ != before};
  }
  if (event.button != PointerButton::Primary || !rect_.contains(event.pos))
    return {};
  const std::size_t at = hit(event.pos.x, text);
  // A double press selects the word around the hit. In "ab cd", a hit at 4 selects [3, 5), that is
  // "cd".
  if (event.click_count >= 2) {
    anchor_ = word_start(text_, at);
    caret_ = word_end(text_, at);
    if (anchor_ == caret_)  // between words: take the word before
      anchor_ = word_start(text_, caret_);
  } else {
    move_caret(at, event.has(modifier::kShift));
  }
  // Only a single press starts a drag, so a move after a double press keeps the word selection.
  dragging_ = event.click_count < 2;
  return {true, true};
}

EventResult TextInput::key(const Event& event, const TextRenderer&) {
  const bool shift = event.has(modifier::kShift);
  const bool command = event.has(modifier::kCommand);
  const auto range = selection();
  switch (event.key) {
    case Key::Character: {
      // Characters with Alt or Meta are left to the owner.
      if (event.has(modifier::kAlt) || event.has(modifier::kMeta))
        return {};
      if (command) {
        // Command letters go to perform_action, and its answer becomes the second value of the
        // result. Any other command letter is left unhandled.
        if (event.text == "a" || event.text == "A")
          return {true, perform_action("select-all")};
        if (event.text == "c" || event.text == "C")
          return {true, perform_action("copy")};
        if (event.text == "x" || event.text == "X")
          return {true, perform_action("cut")};
        if (event.text == "v" || event.text == "V")
          return {true, perform_action("paste")};
        return {};
      }
      insert_typed(event.text);
      return {true, true};
    }
    case Key::Backspace:
      if (range) {
        delete_selection();
      } else if (caret_ > 0) {
        // Command deletes back to the start of the word; otherwise one code point goes.
        const std::size_t from = command ? word_start(text_, caret_) : previous_boundary(text_, caret_);
        replace(from, caret_, {});
        caret_ = anchor_ = from;
      }
      // Returns a change even when nothing was deleted, which still runs keep_caret_visible.
      return {true, true};
    case Key::Delete:
      if (range) {
        delete_selection();
      } else if (caret_ < text_.size()) {
        // Deletes forward to the word's end or over one code point; the caret stays where it is.
        const std::size_t to = command ? word_end(text_, caret_) : next_boundary(text_, caret_);
        replace(caret_, to, {});
      }
      return {true, true};
    case Key::Left:
      // Without Shift, an existing selection collapses to its left edge instead of moving the
      // caret.
      if (range && !shift)
        move_caret(range->first, false);
      else
        move_caret(command ? word_start(text_, caret_) : previous_boundary(text_, caret_), shift);
      return {true, true};
    case Key::Right:
      if (range && !shift)
        move_caret(range->second, false);
      else
        move_caret(command ? word_end(text_, caret_) : next_boundary(text_, caret_), shift);
      return {true, true};
    case Key::Home:
      move_caret(0, shift);
      return {true, true};
    case Key::End:
      move_caret(text_.size(), shift);
      return {true, true};
    default:
      return {};
  }
}

bool TextInput::copy() const {
  const auto range = selection();
  // Refuses for the masked kind, without a selection, or before a QGuiApplication exists.
  if (masked() || !range || QGuiApplication::instance() == nullptr)
    return false;
  const std::string_view selected = selected_text();
  QGuiApplication::clipboard()->setText(
      QString::fromUtf8(selected.data(), static_cast<qsizetype>(selected.size())));
  return true;
}

bool TextInput::perform_action(std::string_view action) {
  if (action == "select-all") {
    select_all();
    return true;
  }
  if (action == "copy")
    return copy();
  if (action == "cut") {
    // Cut deletes only after the copy succeeded, so a masked field keeps its text.
    if (!copy())
      return false;
    delete_selection();
    return true;
  }
  if (action == "paste") {
    if (QGuiApplication::instance() == nullptr)
      return false;
    // Clipboard text comes in as UTF-8; insert_typed then cleans it through one_line.
    QByteArray bytes = QGuiApplication::clipboard()->text().toUtf8();
    if (bytes.isEmpty())
      return false;
    insert_typed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // After insertion, the converted bytes are zeroed for the masked kind.
    if (masked())
      bytes.fill('\0');
    return true;
  }
  // Any other action name is not handled.
  return false;
}

}  // namespace dbc::platform::toolkit
