#pragma once

#include <QHashFunctions>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/crdt/document.h"
#include "platform/toolkit/shared_text_binding.h"
#include "platform/toolkit/text_document.h"
#include "platform/toolkit/widget.h"

class QFont;
class QStaticText;

namespace dbc::platform::toolkit {

// A multi-line code editor drawn by us: a view of a TextDocument (positions below are its UTF-16
// offsets) with the cursor, the scroll position and caches for what is in view. Bound to a text
// object of the shared document, local edits and changes made elsewhere are exchanged as splices;
// changes from elsewhere keep the cursor on the characters it was on and stay out of the local
// undo history.
class CodeEditor : public Widget {
 public:
  using Language = TextDocument::Language;

  // A local (unbound) editor; bind_text attaches it to the document.
  static CodeEditor local();
  CodeEditor();
  ~CodeEditor() override;
  CodeEditor(CodeEditor&&) noexcept;
  CodeEditor& operator=(CodeEditor&&) noexcept;

  CodeEditor&& with_language(Language language) &&;
  CodeEditor&& with_id(std::string id) &&;
  CodeEditor&& with_font_size(double size) &&;

  void set_rect(const Rect& rect);
  void draw_embedded(Painter& painter, FrameContext& ctx);

  // Binds the editor to a text object; a different object replaces the editor's text and history.
  void bind_text(crdt::Document& document, crdt::ObjId text);
  // Takes in changes made to the bound text elsewhere (other replicas, other code).
  void pull(crdt::Document& document);
  // Whether the editor changed since the last call (a repaint is due).
  bool take_dirty() { return std::exchange(dirty_, false); }

  // Text and selection. The whole text is copied only when asked for.
  const TextBuffer& text() const { return model_->text.buffer(); }
  std::string text_utf8() const;
  int cursor() const { return cursor_; }
  int anchor() const { return anchor_; }
  bool has_selection() const { return anchor_ != cursor_; }
  std::string selected_text_utf8() const;
  void set_selection(int anchor, int cursor);
  // Replaces the selection with `text` as a local edit (typing, pasting).
  void insert(const QString& text);
  // Replaces all text as one local edit (only the differing span is spliced).
  void replace_all(const QString& text);
  bool undo();
  bool redo();
  std::size_t undo_depth() const;

  bool focused() const { return focused_; }
  void set_focused(bool focused);
  const std::string& id() const { return id_; }
  double font_size() const { return font_size_; }
  double line_height() const { return 1.25 * font_size_; }
  // Height of the text: lines × line height.
  double content_height() const { return static_cast<double>(line_count()) * line_height(); }
  int line_count() const;
  double scroll_y() const { return scroll_y_; }

  // Widget
  std::string_view type_name() const override { return "CodeEditor"; }
  void apply_layout(const Rect& rect, FrameContext&) override { set_rect(rect); }
  void draw(Painter& painter, FrameContext& ctx) override { draw_embedded(painter, ctx); }
  EventResult handle_event(const Event& event, FrameContext& ctx) override;
  // The text cursor while the pointer is over the editor.
  std::optional<CursorShape> cursor_shape() const override {
    return rect_.contains(pointer_) ? std::optional(CursorShape::Text) : std::nullopt;
  }
  std::optional<Rect> ime_cursor_rect() const override;
  // A multi-line text editor node named by the widget identifier; the host renames it.
  std::optional<AccessNode> accessibility() const override;
  bool perform_action(std::string_view action, FrameContext& ctx) override;
  std::optional<std::string> get_state() const override;
  void set_state(std::string_view state) override;
  std::optional<TextReview> text_review() const override;

  // Performs a named editing action; a refused one (a paste too large) tells `ctx` why.
  bool perform(std::string_view action, FrameContext& ctx);

  // The most UTF-16 code units one paste may bring: a larger one is refused with a message rather
  // than holding the window while the shared text takes it in.
  static constexpr qsizetype kMaxPaste = qsizetype{16} * 1024 * 1024;
  // The message for refusing `length` code units at once.
  static std::string paste_refusal(qsizetype length);

 private:
  static constexpr double kPadX = 12;
  static constexpr double kPadY = 8;

  // The text and its binding, kept at one address while the editor moves; shared with the
  // accessibility nodes that read the text.
  struct Model {
    TextDocument text;
    SharedTextBinding binding;
  };

  int size() const;
  QChar at(int pos) const;
  void apply_local(int pos, int remove, const QString& insert, bool typing);
  void after_history_step(const TextSplice& step);
  void sync();
  int line_of(int pos) const;
  int line_end(int line) const;
  double width_of(int from, int to) const;
  double x_of(int line, int pos) const;
  int offset_at_x(int line, double x) const;
  int position_at(Point p) const;
  void ensure_cursor_visible();
  void move_to(int pos, bool extend);
  int word_left(int pos) const;
  int word_right(int pos) const;
  void select_word_at(int pos);
  const QFont& font() const;

  std::string id_ = "code-editor";
  std::shared_ptr<Model> model_ = std::make_shared<Model>();
  double font_size_ = 13.5;
  Rect rect_box_;
  int anchor_ = 0;
  int cursor_ = 0;
  double preferred_x_ = -1;
  Point pointer_{-1, -1};
  QString preedit_;
  double scroll_y_ = 0;
  double scroll_x_ = 0;
  bool focused_ = false;
  bool dirty_ = false;
  bool dragging_ = false;

  mutable std::unique_ptr<QFont> font_;
  // Shaped pieces of visible text by content, for the paint font (emptied when it grows large).
  std::unordered_map<QString, std::unique_ptr<QStaticText>> shaped_;
  std::size_t shaped_units_ = 0;
  int shaped_dpi_ = 0;
  mutable int font_dpi_ = 0;
};

}  // namespace dbc::platform::toolkit
