#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/crdt/document.h"
#include "platform/toolkit/access.h"
#include "platform/toolkit/event.h"
#include "platform/toolkit/geometry.h"
#include "platform/toolkit/theme.h"

namespace dbc::platform::search {
class SearchCatalog;
}
namespace dbc::platform::portal {
class PickBackend;
}

namespace dbc::platform::toolkit {

class Painter;
class TextRenderer;

using DocumentRegistry = dispatch::ActionRegistry<crdt::Document>;

// What the runtime lends its widgets for the whole run. Built before the root widget, outlives it.
struct Services {
  // Wakes the UI thread for a frame; callable from any thread.
  std::function<void()> wake;
  std::shared_ptr<search::SearchCatalog> search;
  std::shared_ptr<portal::PickBackend> picker;
};

// What a widget may use during one frame or event, on the UI thread.
struct FrameContext {
  const Theme& theme;
  const TextRenderer& text;
  crdt::Document& document;
  const DocumentRegistry& registry;  // the action kinds registered at launch
  double scale = 1;  // device pixels per logical pixel
  // Problems the runtime met since the last frame (the workspace folder, the document), for the
  // root widget to show.
  std::vector<std::string> problems;
  bool redraw_requested = false;
  // "Workspace: <name> · live" for a workspace shared through a database, else empty.
  std::string workspace_status;
  // A theme the user just chose; the runtime applies and saves it.
  std::optional<ThemeChoice> theme_request;

  void request_redraw() { redraw_requested = true; }
};

enum class CursorShape : std::uint8_t { Default, Pointer, Text, RowResize, ColumnResize };

// The semantic action kinds assistive technology and automation invoke on controls.
enum class SemanticKind : std::uint8_t {
  Activate,
  SecondaryActivate,
  Toggle,
  Increment,
  Decrement,
  ShowMenu,
  SetValue,
};

struct SemanticAction {
  SemanticKind kind = SemanticKind::Activate;
  std::string text;  // for SetValue
};

// Which semantic actions a control answers to.
struct SemanticBinding {
  std::string control_id;
  std::vector<SemanticKind> kinds;
};

struct EventResult {
  bool consumed = false;
  bool changed = false;  // the widget's look changed: redraw
};

// Text a widget offers for review (spelling, grammar): the text and the caret in bytes.
struct TextReview {
  std::string text;
  std::size_t caret = 0;
};

// A widget drawn by us. Whenever news arrives (input, a worker's reply, a document change, a
// timer) the runtime calls sync; each frame then calls build_layout/measure, apply_layout and
// draw, which only read state. Events arrive between frames.
class Widget {
 public:
  virtual ~Widget() = default;

  virtual std::string_view type_name() const = 0;
  // Work on news, never while painting: draining queues, reading and writing the document.
  virtual void sync(FrameContext&) {}
  // The widgets this one hosts, as the runtime should see them (focus, accessibility).
  virtual std::vector<Widget*> children() { return {}; }
  // How the widget wants to be placed; the root always fills the window.
  virtual bool build_layout() { return true; }
  // The size the widget asks for; `offered` is the parent's offer when it has one.
  virtual Size measure(std::optional<Size> offered) const;
  virtual void apply_layout(const Rect& rect, FrameContext&) { rect_ = rect; }
  virtual void draw(Painter& painter, FrameContext& ctx) = 0;
  virtual EventResult handle_event(const Event&, FrameContext&) { return {}; }
  // The pointer shape over the widget; none leaves the runtime's default.
  virtual std::optional<CursorShape> cursor_shape() const { return std::nullopt; }
  // Where the input method's candidate window should appear.
  virtual std::optional<Rect> ime_cursor_rect() const { return std::nullopt; }
  virtual std::optional<AccessNode> accessibility() const { return std::nullopt; }
  // A named editing action from the runtime ("copy", "paste", "select-all", "undo", "redo").
  virtual bool perform_action(std::string_view, FrameContext&) { return false; }
  // A semantic action on a control by its identifier; false when not handled.
  virtual bool perform_semantic_action(std::string_view, const SemanticAction&, FrameContext&) { return false; }
  // Whether edits are waiting to be committed to the document now rather than at the frame's end.
  virtual bool needs_commit() const { return false; }
  virtual std::vector<SemanticBinding> control_action_bindings() const { return {}; }
  virtual std::optional<std::string> get_state() const { return std::nullopt; }
  virtual void set_state(std::string_view) {}
  virtual std::optional<TextReview> text_review() const { return std::nullopt; }
  // Up to `count` rows from display position `first` of the table control; none for any other.
  virtual std::optional<TableRows> table_rows(std::string_view, std::size_t, std::size_t) const {
    return std::nullopt;
  }
  // When the widget wants the next frame without new input: zero for an animation frame, a delay
  // for a timed change (a fade that starts later), none when it is at rest.
  virtual std::optional<std::chrono::milliseconds> needs_another_frame() const { return std::nullopt; }
  // Whether work the widget started has not answered yet (a statement or connection on the
  // worker): automation waits for this to end before it calls the window idle.
  virtual bool has_pending_work() const { return false; }

  const Rect& rect() const { return rect_; }

 protected:
  Rect rect_;
};

// Bindings for controls that answer to the same kinds.
std::vector<SemanticBinding> semantic_action_bindings(const std::vector<std::string>& control_ids,
                                                      std::vector<SemanticKind> kinds);

}  // namespace dbc::platform::toolkit
