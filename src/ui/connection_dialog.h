#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "model/connection_spec.h"
#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/text_input.h"
#include "platform/toolkit/theme.h"
#include "platform/toolkit/widget.h"

namespace dbc::ui {

using platform::toolkit::Point;
using platform::toolkit::Rect;

// The dialog's seven fields, by index.
enum DialogFieldIndex : std::size_t {
  kFieldName = 0,
  kFieldHost = 1,
  kFieldPort = 2,
  kFieldDatabase = 3,
  kFieldUser = 4,
  kFieldPassword = 5,
  kFieldFilePath = 6,
};
inline constexpr std::size_t kDialogFieldCount = 7;

struct DialogFieldInfo {
  std::string_view input_id;        // the text input's widget identifier
  std::string_view initial;         // its value at construction
  std::string_view control_suffix;  // after "db.modal.field:"
  std::string_view label;
  std::string_view spoken_name;  // what assistive technology reads for the field
};
extern const std::array<DialogFieldInfo, kDialogFieldCount> kDialogFields;

inline constexpr double kDialogCardWidth = 460;

// The fields an engine shows, in focus order.
const std::vector<std::size_t>& visible_dialog_fields(model::EngineKind engine);

// Every rectangle of the open dialog for one frame.
struct DialogGeometry {
  struct Segment {
    model::EngineKind engine;
    Rect rect;
  };
  struct Field {
    std::size_t index;
    Point label;  // top-left of the label text
    Rect box;     // the input's card
    Rect input;   // the text input inside it
  };
  Rect window;
  Rect card;
  Point title;                      // top-left of the title's line
  std::array<Segment, 3> segments;  // SQLite, PostgreSQL, MySQL from left to right
  std::vector<Field> fields;        // the visible fields, in focus order
  std::optional<Point> note;        // the password note (server engines)
  Rect cancel;
  Rect save;
};

// The dialog laid out in `window` for `engine`; the theme's field spacing and badge size set the
// card's height. `title_height` is the height of the title's line, which must end above the
// engine switch.
DialogGeometry layout_connection_dialog(const Rect& window, model::EngineKind engine,
                                        const platform::toolkit::Theme& theme, double title_height);

// What an input or activation asks of the shell.
struct DialogEffect {
  enum class Kind : std::uint8_t { None, Close, Save };
  Kind kind = Kind::None;
};

// The modal card for entering a new connection. While open it takes every event; Save hands the
// built connection to the shell, which adds it. UI thread only.
class ConnectionDialog {
 public:
  ConnectionDialog();

  // Shows the dialog with the defaults of a new PostgreSQL connection, focus on the name.
  void open();
  // Hides it; focus is cleared and the password is wiped, the other texts stay.
  void close();
  bool is_open() const { return open_; }

  model::EngineKind engine() const { return engine_; }
  // Fills an empty port with the server engine's default and moves focus off a hidden field.
  void set_engine(model::EngineKind engine);
  // Focuses a field and drops every other field's focus and selection; `select_all` selects the
  // text as keyboard navigation does.
  void focus_field(std::size_t index, bool select_all = false);
  std::optional<std::size_t> focused_field() const { return focused_; }
  // Tab walks the engine switch, the shown fields, Cancel and Save. On the switch the arrow keys
  // choose the engine; on a button Enter or Space press it.
  enum class Control : std::uint8_t { None, EngineSwitch, Cancel, Save };
  void focus_control(Control control);
  Control focused_control() const { return focused_control_; }
  const platform::toolkit::TextInput& field(std::size_t index) const { return fields_[index]; }
  platform::toolkit::TextInput& field(std::size_t index) { return fields_[index]; }
  const std::vector<std::size_t>& visible_fields() const { return visible_dialog_fields(engine_); }

  // The connection the form describes, with a new id. Its password is a copy of the typed one;
  // the caller moves it where it belongs.
  model::ConnectionSpec build_connection() const;

  void apply_layout(const Rect& window, const platform::toolkit::TextRenderer& text,
                    const platform::toolkit::Theme& theme);
  const DialogGeometry& geometry() const { return geometry_; }
  // The I-beam over a field, the pointing hand over the switch and the buttons.
  std::optional<platform::toolkit::CursorShape> cursor_shape(Point pointer) const;
  // The focused field's caret, for the input method's candidate window.
  std::optional<Rect> caret_rect(const platform::toolkit::TextRenderer& text) const;
  void paint(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
             const platform::toolkit::Theme& theme) const;

  // Every event while open; Save and Close are left to the shell (Close has already closed).
  DialogEffect handle_event(const platform::toolkit::Event& event, const platform::toolkit::TextRenderer& text);
  // A "db.modal." control; none when the identifier or kind is not one the dialog answers.
  std::optional<DialogEffect> perform(std::string_view id, const platform::toolkit::SemanticAction& action);
  // The open dialog as the window's whole, modal tree: engines, the shown fields (a password shows
  // no text), Cancel and Save.
  platform::toolkit::AccessNode access_node() const;

 private:
  DialogEffect press(const platform::toolkit::Event& event, const platform::toolkit::TextRenderer& text);
  DialogEffect key(const platform::toolkit::Event& event, const platform::toolkit::TextRenderer& text);
  void move_focus(int step);
  // The focus as a place in Tab order: 0 the engine switch, then the shown fields, then Cancel
  // and Save.
  std::size_t focus_slot() const;
  void focus_slot(std::size_t slot);

  bool open_ = false;
  model::EngineKind engine_ = model::EngineKind::Postgres;
  std::array<platform::toolkit::TextInput, kDialogFieldCount> fields_;
  std::optional<std::size_t> focused_;
  Control focused_control_ = Control::None;  // a control other than a field
  Point pointer_{-1, -1};
  DialogGeometry geometry_;
};

}  // namespace dbc::ui
