#pragma once

#include <QHashFunctions>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/crdt/document.h"
#include "platform/toolkit/widget.h"

class QFont;
class QStaticText;

namespace dbc::platform::toolkit {

// A multi-line code editor drawn by us. Its text is UTF-16 (positions below are UTF-16 offsets);
// bound to a text object of the shared document, every local edit becomes one splice of that
// text (in code points), and changes made elsewhere are pulled in without moving the cursor off
// the characters it was on and without entering the local undo history.
class CodeEditor : public Widget {
 public:
  enum class Language : std::uint8_t { Plain, Sql };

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

  // Text and selection.
  const QString& text() const { return text_; }
  std::string text_utf8() const { return text_.toStdString(); }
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
  std::size_t undo_depth() const { return undo_.size(); }

  bool focused() const { return focused_; }
  void set_focused(bool focused);
  const std::string& id() const { return id_; }
  double font_size() const { return font_size_; }
  double line_height() const { return 1.25 * font_size_; }
  // Height of the text: lines × line height.
  double content_height() const { return static_cast<double>(line_starts_.size()) * line_height(); }
  int line_count() const { return static_cast<int>(line_starts_.size()); }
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
  // One local edit: at `pos`, `removed` was replaced by `inserted`. Positions are those of the
  // text right after the edit, once every later edit has been undone.
  struct Edit {
    int pos = 0;
    QString removed;
    QString inserted;
  };
  struct Token;

  void apply_local(int pos, int remove, const QString& insert, bool record);
  void apply_text(int pos, int remove, const QString& insert);
  void rebase_history(int pos, int remove, int insert);
  int code_points_before(int utf16_pos) const;
  int line_of(int pos) const;
  int line_end(int line) const;
  int position_at(Point p) const;
  double x_of(int line, int pos) const;
  void ensure_cursor_visible();
  void move_to(int pos, bool extend);
  int word_left(int pos) const;
  int word_right(int pos) const;
  void select_word_at(int pos);
  std::vector<Token> tokens_of_line(int line) const;
  bool line_starts_in_comment(int line) const;
  const QFont& font() const;

  std::string id_ = "code-editor";
  Language language_ = Language::Plain;
  double font_size_ = 13.5;
  Rect rect_box_;
  QString text_;
  std::vector<int> line_starts_{0};
  int surrogate_pairs_ = 0;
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
  bool typing_run_ = false;  // the last edit was typing that the next character may extend

  std::vector<Edit> undo_;
  std::vector<Edit> redo_;

  crdt::Document* document_ = nullptr;
  std::optional<crdt::ObjId> bound_;
  std::uint64_t seen_revision_ = 0;

  // Whether each line starts inside a block comment; valid for lines below comment_valid_.
  mutable std::vector<bool> comment_state_;
  mutable int comment_valid_ = 0;
  mutable std::unique_ptr<QFont> font_;
  // Shaped pieces of text by content, for the paint font (emptied when it grows large).
  std::unordered_map<QString, std::unique_ptr<QStaticText>> shaped_;
  int shaped_dpi_ = 0;
  mutable int font_dpi_ = 0;
};

}  // namespace dbc::platform::toolkit
