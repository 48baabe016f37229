#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/toolkit/event.h"
#include "platform/toolkit/geometry.h"
#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/theme.h"
#include "platform/toolkit/widget.h"

namespace dbc::platform::toolkit {

// A single-line text field drawn by its owner: editing, selection by keys and pointer, the
// clipboard, input-method composition and a placeholder. The masked kind shows one bullet per
// character, never puts its text on the clipboard (copy and cut do nothing) nor reports it for
// accessibility, and wipes every buffer it lets go of. UI thread only; it logs nothing.
class TextInput {
 public:
  enum class Kind : std::uint8_t { Plain, Masked };

  static constexpr double kDefaultTextSize = 12.5;

  explicit TextInput(std::string id, Kind kind = Kind::Plain);
  ~TextInput();
  TextInput(TextInput&& other) noexcept;
  TextInput& operator=(TextInput&& other) noexcept;
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  TextInput& with_initial_value(std::string_view text);
  TextInput& with_placeholder(std::string placeholder);
  TextInput& with_text_size(double size);

  const std::string& id() const { return id_; }
  Kind kind() const { return kind_; }
  bool masked() const { return kind_ == Kind::Masked; }
  // The text as typed. The owner of a masked field reads it only to hand it on (and wipes its copy).
  std::string_view text() const { return text_; }
  // Replaces the text; the caret goes to the end, selection and composition are dropped.
  void set_text(std::string_view text);
  void clear() { set_text({}); }
  // The value assistive technology may read: the text, or nothing for the masked kind.
  std::string accessible_value() const;
  // For the masked kind, what assistive technology hears instead: how many characters it holds
  // ("3 characters"), never which.
  std::string hidden_length_text() const;
  // What is drawn for the text: the text itself, or one bullet per code point when masked.
  std::string display_text() const;
  const std::string& placeholder() const { return placeholder_; }
  double text_size() const { return text_size_; }

  // Losing focus drops the selection and any composition.
  void set_focused(bool focused);
  bool focused() const { return focused_; }
  void select_all();
  // Byte offsets into text(), always on code point boundaries.
  std::size_t caret() const { return caret_; }
  // The selected range [first, second) in bytes, when one is selected.
  std::optional<std::pair<std::size_t, std::size_t>> selection() const;
  std::string_view selected_text() const;
  // The input method's composition in progress, drawn at the caret, not yet part of the text.
  const std::string& preedit() const { return preedit_; }
  double scroll() const { return scroll_; }

  // The height of one line of the field's text.
  static double content_height(const TextRenderer& text, double size = kDefaultTextSize);
  // Places the text area (its owner draws the box around it) and keeps the caret in view.
  void apply_layout_external(const Rect& rect, const TextRenderer& text);
  const Rect& rect() const { return rect_; }
  // Where the caret is drawn, for the input method's candidate window.
  Rect caret_rect(const TextRenderer& text) const;

  void draw(Painter& painter, const TextRenderer& text, const Theme& theme) const;
  // Keys edit only while focused; a press inside places the caret (the owner gives focus first).
  // Enter, Tab, Escape and vertical keys are left to the owner.
  EventResult handle_event(const Event& event, const TextRenderer& text);
  // "copy", "cut", "paste", "select-all"; false when not done (copy and cut on the masked kind).
  bool perform_action(std::string_view action);

 private:
  void replace(std::size_t from, std::size_t to, std::string_view insert);
  void insert_typed(std::string_view typed);
  void delete_selection();
  void move_caret(std::size_t to, bool extend);
  std::size_t display_offset(std::size_t byte) const;
  double x_of(std::size_t byte, const TextRenderer& text) const;
  std::size_t hit(double x, const TextRenderer& text) const;
  void keep_caret_visible(const TextRenderer& text);
  bool copy() const;
  EventResult key(const Event& event, const TextRenderer& text);
  EventResult pointer(const Event& event, const TextRenderer& text);
  void forget_secret();

  std::string id_;
  Kind kind_;
  std::string text_;
  std::string placeholder_;
  std::string preedit_;
  double text_size_ = kDefaultTextSize;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;  // the selection's fixed end; equal to caret_ when none
  bool focused_ = false;
  bool dragging_ = false;
  Rect rect_;
  double scroll_ = 0;  // pixels of text scrolled off the left edge
};

}  // namespace dbc::platform::toolkit
