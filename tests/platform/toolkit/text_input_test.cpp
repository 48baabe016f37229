/*
 * Drives a TextInput with synthetic key, input-method and pointer events, then checks its text,
 * caret, selection, clipboard use, scrolling and drawing. Each test builds a Field, which gives
 * the input its value, lays it out in kArea with a TextRenderer and focuses it, so events can be
 * sent at once. The same renderer measures strings, which turns text widths into pointer x
 * positions. Clipboard tests go through the application's system clipboard.
 */
#include "platform/toolkit/text_input.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "platform/toolkit/painter.h"

namespace dbc::platform::toolkit {
namespace {

Event typed(std::string text) {
  return Event::key_down(Key::Character, 0, std::move(text));
}
Event key(Key k, std::uint8_t modifiers = 0) {
  return Event::key_down(k, modifiers);
}
// Command plus a letter, the form the tests use for select-all, copy, cut and paste.
Event command(std::string letter) {
  return Event::key_down(Key::Character, modifier::kCommand, std::move(letter));
}

Event of_kind(Event::Kind kind, std::string text = {}) {
  Event e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// The press sits at y 24, between kArea's 10 and 38, so only x decides whether it lands in the
// field.
Event press(double x, int clicks = 1, std::uint8_t modifiers = 0) {
  Event e = Event::pointer(Event::Kind::PointerDown, {x, 24});
  e.click_count = clicks;
  e.modifiers = modifiers;
  return e;
}

constexpr Rect kArea{10, 10, 210, 38};

// A focused field laid out 200 px wide.
struct Field {
  // The value is set, then the field is laid out in kArea with this renderer, then focused; key
  // events are only taken while focused.
  explicit Field(TextInput::Kind kind = TextInput::Kind::Plain, std::string_view initial = "")
      : input("field", kind) {
    input.with_initial_value(initial);
    input.apply_layout_external(kArea, text);
    input.set_focused(true);
  }
  void send(const std::vector<Event>& events) {
    for (const Event& e : events)
      input.handle_event(e, text);
  }
  // Measured at the input's own text size, so a width added to kArea.x0 gives the x of that text's
  // end inside the field.
  double width(std::string_view s) const { return text.measure(s, input.text_size()).width; }

  TextRenderer text;
  TextInput input;
};

void set_clipboard(const char* text) {
  QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
}
std::string clipboard() {
  return QGuiApplication::clipboard()->text().toStdString();
}

TEST(TextInput, EditsByCodePoint) {
  struct Case {
    const char* name;
    std::string initial;
    std::vector<Event> events;
    std::string text;
    std::size_t caret;
    std::string selected;
  };
  const std::uint8_t shift = modifier::kShift;
  const std::uint8_t cmd = modifier::kCommand;
  const Case cases[] = {
      {"typing inserts at the caret", "", {typed("ab"), key(Key::Left), typed("c")}, "acb", 2, ""},
      {"backspace removes one code point",
       "naïve",
       {key(Key::Left), key(Key::Left), key(Key::Backspace)},
       "nave",
       2,
       ""},
      {"delete removes the next code point", "é€x", {key(Key::Home), key(Key::Delete)}, "€x", 0, ""},
      {"shift extends, typing replaces the selection",
       "hello",
       {key(Key::Left, shift), key(Key::Left, shift), typed("p!")},
       "help!",
       5,
       ""},
      {"home and end with shift select",
       "abc def",
       {key(Key::Home), key(Key::End, shift)},
       "abc def",
       7,
       "abc def"},
      {"command moves by words",
       "select from t",
       {key(Key::Left, cmd), key(Key::Left, cmd | shift)},
       "select from t",
       7,
       "from "},
      {"command backspace deletes a word", "abc def", {key(Key::Backspace, cmd)}, "abc ", 4, ""},
      {"left collapses a selection to its start", "abcd", {command("a"), key(Key::Left)}, "abcd", 0, ""},
      {"typed line breaks and tabs become spaces", "", {typed("a\r\nb\tc\x01")}, "a b c", 5, ""},
      {"input method commit inserts",
       "x",
       {of_kind(Event::Kind::Preedit, "ni"), of_kind(Event::Kind::TextCommit, "你")},
       "x你",
       4,
       ""},
      {"characters with alt held type nothing",
       "",
       {Event::key_down(Key::Character, modifier::kAlt, "f")},
       "",
       0,
       ""},
  };
  // Each case starts from a fresh focused field. The caret is a byte offset into the UTF-8 text:
  // "x你" ends at 4 because 你 takes three bytes, and "naïve" after two Lefts and a Backspace leaves
  // "nave" with the caret at 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field f(TextInput::Kind::Plain, c.initial);
    f.send(c.events);
    EXPECT_EQ(f.input.text(), c.text);
    EXPECT_EQ(f.input.caret(), c.caret);
    EXPECT_EQ(f.input.selected_text(), c.selected);
    // No case leaves a preedit behind, the input-method case included, where the commit replaces
    // the "ni" preedit.
    EXPECT_TRUE(f.input.preedit().empty());
  }
}

TEST(TextInput, KeysNeedFocusAndLosingItDropsTheSelection) {
  Field f(TextInput::Kind::Plain, "abc");
  f.input.set_focused(false);
  // Unfocused, typing and Backspace are not consumed and the text stays as it was.
  EXPECT_FALSE(f.input.handle_event(typed("x"), f.text).consumed);
  EXPECT_FALSE(f.input.handle_event(key(Key::Backspace), f.text).consumed);
  EXPECT_EQ(f.input.text(), "abc");

  f.input.set_focused(true);
  // Select-all plus a preedit, so that losing focus below has both to drop.
  f.send({command("a"), of_kind(Event::Kind::Preedit, "ka")});
  EXPECT_EQ(f.input.preedit(), "ka");
  f.input.set_focused(false);
  EXPECT_FALSE(f.input.selection().has_value());
  EXPECT_TRUE(f.input.preedit().empty());
  // Keys the owner acts on are left to it.
  f.input.set_focused(true);
  for (Key k : {Key::Enter, Key::Tab, Key::Dismiss, Key::Up, Key::PageDown})
    EXPECT_FALSE(f.input.handle_event(key(k), f.text).consumed);
}

TEST(TextInput, PlainTextGoesThroughTheClipboard) {
  Field f(TextInput::Kind::Plain, "alpha beta");
  // Command-Left moves back one word to before "beta", Shift-End selects from there to the end,
  // and Command-C copies just that.
  f.send({key(Key::Left, modifier::kCommand), key(Key::End, modifier::kShift), command("c")});
  EXPECT_EQ(clipboard(), "beta");
  f.send({command("x")});
  EXPECT_EQ(f.input.text(), "alpha ");
  f.send({key(Key::Home)});
  // Pasted line breaks become spaces as typed ones do: "one\ntwo " inserted at the start gives
  // "one two alpha ", with the caret after the 8 pasted bytes.
  set_clipboard("one\ntwo ");
  f.send({command("v")});
  EXPECT_EQ(f.input.text(), "one two alpha ");
  EXPECT_EQ(f.input.caret(), 8u);
}

TEST(TextInput, MaskedTextNeverLeavesTheField) {
  Field f(TextInput::Kind::Masked);
  // The text keeps the real characters; the display shows one bullet per code point, so "päss",
  // five bytes, shows four bullets, and the accessibility value stays empty.
  f.send({typed("pä"), typed("ss")});
  EXPECT_EQ(f.input.text(), "päss");
  EXPECT_EQ(f.input.display_text(), "••••");
  EXPECT_EQ(f.input.accessible_value(), "");

  set_clipboard("untouched");
  f.send({command("a"), command("c")});
  EXPECT_EQ(clipboard(), "untouched");
  // The copy and cut actions are refused as well, not only their shortcuts.
  EXPECT_FALSE(f.input.perform_action("copy"));
  EXPECT_FALSE(f.input.perform_action("cut"));
  f.send({command("x")});
  EXPECT_EQ(f.input.text(), "päss") << "cut does nothing on a masked field";
  EXPECT_EQ(clipboard(), "untouched");

  // Pasting into it works, and the field still shows one bullet per character.
  set_clipboard("€1");
  f.send({command("v")});
  EXPECT_EQ(f.input.text(), "€1");
  EXPECT_EQ(f.input.display_text(), "••");

  // A plain field reports its text.
  Field plain(TextInput::Kind::Plain, "host");
  EXPECT_EQ(plain.input.accessible_value(), "host");
}

TEST(TextInput, PressPlacesTheCaretAndDragSelects) {
  Field f(TextInput::Kind::Plain, "select name from t");
  const double x0 = kArea.x0;
  // One pixel past the width of "select" puts the caret right after it, at offset 6; a press with
  // no drag leaves no selection.
  f.send({press(x0 + f.width("select") + 1)});
  EXPECT_EQ(f.input.caret(), 6u);
  EXPECT_FALSE(f.input.selection().has_value());
  f.send({press(x0 + 0.5)});
  EXPECT_EQ(f.input.caret(), 0u) << "before the first character's middle";
  // Anywhere past the text's end, still inside the field, places the caret at the end.
  f.send({press(kArea.x1 - 1)});
  EXPECT_EQ(f.input.caret(), f.input.text().size()) << "past the end of the text";

  // Press just after "select ", drag to the end of "name", then release at a point outside the
  // field; the release position does not change what was selected.
  f.send({press(x0 + f.width("select ") + 1),
          Event::pointer(Event::Kind::PointerMove, {x0 + f.width("select name"), 24}),
          Event::pointer(Event::Kind::PointerUp, {0, 0})});
  EXPECT_EQ(f.input.selected_text(), "name");
  // A move after the release selects nothing more.
  f.send({Event::pointer(Event::Kind::PointerMove, {kArea.x1 - 1, 24})});
  EXPECT_EQ(f.input.selected_text(), "name");

  // The Shift press extends from the word's start at 7 to just after "fr", giving "name fr".
  f.send({press(x0 + f.width("select na"), 2)});
  EXPECT_EQ(f.input.selected_text(), "name") << "a double click selects the word";
  f.send({press(x0 + f.width("select name fr"), 1, modifier::kShift)});
  EXPECT_EQ(f.input.selected_text(), "name fr");
  // A press to the right of kArea is left for others.
  EXPECT_FALSE(f.input.handle_event(press(kArea.x1 + 5), f.text).consumed) << "outside the field";
}

TEST(TextInput, LongTextScrollsToKeepTheCaretInView) {
  Field f(TextInput::Kind::Plain);
  // 400 'w's are far wider than the 200 px field, so the field must scroll.
  f.send({typed(std::string(400, 'w'))});
  const double total = f.width(std::string(400, 'w'));
  // The scroll puts the text's end just inside the right edge: more than total minus the field's
  // width and at most one pixel beyond that.
  EXPECT_GT(f.input.scroll(), total - kArea.width());
  EXPECT_LE(f.input.scroll(), total + 1 - kArea.width());
  // The caret rectangle is in window coordinates, after the scroll, and stays inside the field.
  const Rect caret = f.input.caret_rect(f.text);
  EXPECT_GE(caret.x0, kArea.x0);
  EXPECT_LT(caret.x0, kArea.x1);
  f.send({key(Key::Home)});
  EXPECT_EQ(f.input.scroll(), 0);
  // A press after scrolling maps through the scroll offset.
  f.send({key(Key::End), press(kArea.x1 - 1)});
  EXPECT_EQ(f.input.caret(), 400u);
}

TEST(TextInput, DrawsThePlaceholderOnlyWhenEmpty) {
  const Theme theme = Theme::light();
  // Draws the field on a white 220 by 48 image and counts pixels with grey below 200. The Painter
  // is scoped so it is gone before the QPainter ends.
  auto ink = [&theme](TextInput& input, const TextRenderer& text) {
    QImage image(220, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter qp(&image);
    {
      Painter painter(qp);
      input.draw(painter, text, theme);
    }
    qp.end();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        dark += qGray(image.pixel(x, y)) < 200 ? 1 : 0;
    return dark;
  };
  Field f;
  // Unfocused, empty and with an empty placeholder, the field must draw nothing dark at all.
  f.input.set_focused(false);
  f.input.with_placeholder("");
  const int blank = ink(f.input, f.text);
  EXPECT_EQ(blank, 0);
  f.input.with_placeholder("Name");
  const int with_placeholder = ink(f.input, f.text);
  EXPECT_GT(with_placeholder, 0);
  f.input.set_text("x");
  const int with_text = ink(f.input, f.text);
  EXPECT_GT(with_text, 0);
  // Once there is text the placeholder is no longer drawn, and one character inks less than
  // "Name".
  EXPECT_LT(with_text, with_placeholder) << "one character, no placeholder";
}

}  // namespace
}  // namespace dbc::platform::toolkit
