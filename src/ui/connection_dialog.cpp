/*
 * A modal form for a new database connection: `layout_connection_dialog` computes every rectangle
 * for the chosen engine, and `ConnectionDialog` holds seven text inputs, the engine and the focus,
 * which is either one field or one non-field control. `apply_layout` must run before painting and
 * hit-testing, since `paint`, `press` and `cursor_shape` read the stored geometry. Input comes
 * through `handle_event`, which hands presses and keys to `press` and `key`, and through `perform`
 * for semantic actions; each returns a `DialogEffect` asking the shell to close or save. Tab order
 * is kept as a slot number, and `access_node` describes the same state for assistive technology.
 */
#include "ui/connection_dialog.h"

#include <QString>
#include <algorithm>

#include "model/secret_text.h"
#include "ui/access_nodes.h"
#include "platform/toolkit/widgets.h"

namespace dbc::ui {

using model::EngineKind;
using platform::toolkit::AccessNode;
using platform::toolkit::AccessRole;
using platform::toolkit::Event;
using platform::toolkit::Key;
using platform::toolkit::SemanticKind;
using platform::toolkit::TextInput;
namespace state = platform::toolkit::access_state;

// Indexed by `DialogFieldIndex`, so the entries must stay in the enum's order; `open` later sets
// or clears all seven texts.
const std::array<DialogFieldInfo, kDialogFieldCount> kDialogFields = {{
    {"db_connection_name", "", "name", "Name", "Connection name"},
    {"db_connection_host", "localhost", "host", "Host", "Host"},
    {"db_connection_port", "5432", "port", "Port", "Port"},
    {"db_connection_database", "", "database", "Database", "Database"},
    {"db_connection_user", "", "user", "User", "User"},
    {"db_connection_password", "", "password", "Password", "Password"},
    {"db_connection_file_path", "", "file-path", "SQLite file path", "SQLite file path"},
}};

namespace {

constexpr double kMargin = 24;
constexpr double kInnerWidth = 412;
// Host and User end here and Port and Password start 12 units further right, while full-width
// fields span 24 to 436 from the card's left edge.
constexpr double kSplitLeftEnd = 304.16;
constexpr double kSplitRightStart = 316.16;
constexpr double kFieldTop = 84;
constexpr double kFieldPitch = 56;
constexpr double kLabelToBox = 16;
constexpr double kBoxHeight = 28;
constexpr double kInputInset = 10;
constexpr double kLabelSize = 11;
constexpr double kTitleSize = 18;
constexpr double kSegmentLabelSize = 12.5;
constexpr double kButtonLabelSize = 12.5;
constexpr std::string_view kPasswordNote =
    "The password is kept in memory for this session only and is never written to disk.";
// The switch's left-to-right order, shared by the layout, the arrow keys and `perform`.
constexpr std::array<EngineKind, 3> kSegmentOrder = {EngineKind::Sqlite, EngineKind::Postgres,
                                                     EngineKind::Mysql};

TextInput make_field(std::size_t index) {
  // Only the password input is masked.
  TextInput input(std::string(kDialogFields[index].input_id),
                  index == kFieldPassword ? TextInput::Kind::Masked : TextInput::Kind::Plain);
  input.with_initial_value(kDialogFields[index].initial);
  return input;
}

bool is_server(EngineKind engine) {
  return engine != EngineKind::Sqlite;
}

}  // namespace

// Function-local statics, so the returned reference outlives the call; all server engines share
// one list.
const std::vector<std::size_t>& visible_dialog_fields(EngineKind engine) {
  static const std::vector<std::size_t> server = {kFieldName,     kFieldHost, kFieldPort,
                                                  kFieldDatabase, kFieldUser, kFieldPassword};
  static const std::vector<std::size_t> sqlite = {kFieldName, kFieldFilePath};
  return is_server(engine) ? server : sqlite;
}

DialogGeometry layout_connection_dialog(const Rect& window, EngineKind engine,
                                        const platform::toolkit::Theme& theme, double title_height) {
  DialogGeometry g;
  g.window = window;
  const double s = theme.field_spacing;
  const double b = theme.badge_size;
  // For example, with field spacing 8 and badge 16 a server card is 328 + 16 + 32 + 16 = 392 high
  // and an SQLite card 216 + 8 + 32 + 16 = 272.
  const double height = is_server(engine) ? 328 + 2 * s + 32 + b : 216 + s + 32 + b;
  g.card = Rect::from_size(window.x0 + (window.width() - kDialogCardWidth) / 2,
                           window.y0 + (window.height() - height) / 2, kDialogCardWidth, height);
  const double x0 = g.card.x0;
  const double y0 = g.card.y0;
  // 20 px down, or higher when an 18-point line would reach into the engine switch at 36.
  g.title = {x0 + kMargin, std::min(y0 + 20, y0 + 34 - title_height)};
  // Each segment is one third of 412 (about 137.33) wide minus a 6-unit gap, and runs from 36 to
  // 68 below the card's top.
  const double segment_pitch = kInnerWidth / 3;
  for (std::size_t i = 0; i < kSegmentOrder.size(); ++i) {
    const double sx = x0 + kMargin + static_cast<double>(i) * segment_pitch;
    g.segments[i] = {kSegmentOrder[i], Rect{sx, y0 + 36, sx + segment_pitch - 6, y0 + 68}};
  }

  // The label sits at `y`, the box starts 16 below it and is 28 high, and the text input is inset
  // 10 on each side.
  auto add = [&g](std::size_t index, double y, double bx0, double bx1) {
    const Rect box{bx0, y + kLabelToBox, bx1, y + kLabelToBox + kBoxHeight};
    g.fields.push_back({index, {bx0, y}, box, {box.x0 + kInputInset, box.y0, box.x1 - kInputInset, box.y1}});
  };
  const double full0 = x0 + kMargin;
  const double full1 = x0 + kMargin + kInnerWidth;
  // Server rows fall at 84, 140, 196 and 252 below the card's top.
  double y = y0 + kFieldTop;
  if (is_server(engine)) {
    add(kFieldName, y, full0, full1);
    y += kFieldPitch;
    add(kFieldHost, y, full0, x0 + kSplitLeftEnd);
    add(kFieldPort, y, x0 + kSplitRightStart, full1);
    y += kFieldPitch;
    add(kFieldDatabase, y, full0, full1);
    y += kFieldPitch;
    add(kFieldUser, y, full0, x0 + kSplitLeftEnd);
    add(kFieldPassword, y, x0 + kSplitRightStart, full1);
    // `back()` is the password field, added last, so the note starts 2 below its box: 252 + 16 +
    // 28 + 2 = 298 below the card's top.
    g.note = Point{full0, g.fields.back().box.y1 + 2};
  } else {
    add(kFieldName, y, full0, full1);
    y += kFieldPitch;
    add(kFieldFilePath, y, full0, full1);
  }
  const Rect& c = g.card;
  // Both buttons are anchored to the card's bottom-right corner, 32 high: Cancel 90 wide, then a
  // 10-unit gap, then Save 76 wide.
  g.cancel = {c.x1 - 200, c.y1 - 48, c.x1 - 110, c.y1 - 16};
  g.save = {c.x1 - 100, c.y1 - 48, c.x1 - 24, c.y1 - 16};
  return g;
}

ConnectionDialog::ConnectionDialog()
    : fields_{make_field(0), make_field(1), make_field(2), make_field(3),
              make_field(4), make_field(5), make_field(6)} {}

void ConnectionDialog::open() {
  open_ = true;
  // Each open starts again from PostgreSQL whatever engine was last chosen.
  engine_ = EngineKind::Postgres;
  fields_[kFieldName].set_text("New connection");
  fields_[kFieldHost].set_text("localhost");
  fields_[kFieldPort].set_text("5432");
  for (std::size_t i : {kFieldDatabase, kFieldUser, kFieldPassword, kFieldFilePath})
    fields_[i].clear();
  // The name is selected, so typing replaces "New connection" at once.
  focus_field(kFieldName, true);
}

void ConnectionDialog::close() {
  // Every field loses focus and the control focus is dropped, so the next `open` starts from a
  // clean focus state.
  open_ = false;
  for (TextInput& f : fields_)
    f.set_focused(false);
  focused_.reset();
  focused_control_ = Control::None;
  // Nothing shows a hidden password again (opening empties it), so it is not kept around.
  fields_[kFieldPassword].clear();
}

void ConnectionDialog::set_engine(EngineKind engine) {
  engine_ = engine;
  // The default fills only an empty port: switching PostgreSQL to MySQL keeps 5432, and only a
  // cleared port becomes 3306.
  if (is_server(engine) && fields_[kFieldPort].text().empty())
    fields_[kFieldPort].set_text(engine == EngineKind::Mysql ? "3306" : "5432");
  if (focused_) {
    const std::vector<std::size_t>& shown = visible_fields();
    // A field hidden by the new engine, such as Host when switching to SQLite, hands focus to the
    // name, which every engine shows; no text is selected.
    if (std::find(shown.begin(), shown.end(), *focused_) == shown.end())
      focus_field(kFieldName);
  }
}

void ConnectionDialog::focus_field(std::size_t index, bool select_all) {
  // Only one input is ever focused; a focused control is dropped because a field now holds the
  // focus.
  for (std::size_t i = 0; i < fields_.size(); ++i)
    fields_[i].set_focused(i == index);
  focused_ = index;
  focused_control_ = Control::None;
  if (select_all)
    fields_[index].select_all();
}

void ConnectionDialog::focus_control(Control control) {
  for (TextInput& f : fields_)
    f.set_focused(false);
  focused_.reset();
  focused_control_ = control;
}

// For a server engine the switch is slot 0, the six fields 1 to 6, Cancel 7 and Save 8.
std::size_t ConnectionDialog::focus_slot() const {
  const std::vector<std::size_t>& order = visible_fields();
  switch (focused_control_) {
    case Control::EngineSwitch:
      return 0;
    case Control::Cancel:
      return order.size() + 1;
    case Control::Save:
      return order.size() + 2;
    case Control::None:
      break;
  }
  // Both field lists are non-empty, so `front()` is valid; with no focus at all this yields slot
  // 1, the name.
  const auto it = std::find(order.begin(), order.end(), focused_.value_or(order.front()));
  return 1 + static_cast<std::size_t>(it == order.end() ? 0 : it - order.begin());
}

// Any slot past Cancel's is taken as Save.
void ConnectionDialog::focus_slot(std::size_t slot) {
  const std::vector<std::size_t>& order = visible_fields();
  if (slot == 0)
    focus_control(Control::EngineSwitch);
  else if (slot <= order.size())
    focus_field(order[slot - 1], true);
  else
    focus_control(slot == order.size() + 1 ? Control::Cancel : Control::Save);
}

void ConnectionDialog::move_focus(int step) {
  // The visible fields plus the switch, Cancel and Save: 9 slots for a server engine, 5 for
  // SQLite.
  const std::size_t count = visible_fields().size() + 3;
  const std::size_t from = focus_slot();
  // The modulo wraps both ways: Tab from Save goes to the switch, and Shift+Tab from the switch
  // goes to Save.
  focus_slot(step > 0 ? (from + 1) % count : (from + count - 1) % count);
}

model::ConnectionSpec ConnectionDialog::build_connection() const {
  // All seven texts are read whatever the engine, including those of fields the engine hides.
  model::DialogFields typed;
  typed.engine = engine_;
  typed.name = fields_[kFieldName].text();
  typed.host = fields_[kFieldHost].text();
  typed.port = fields_[kFieldPort].text();
  typed.database = fields_[kFieldDatabase].text();
  typed.user = fields_[kFieldUser].text();
  typed.password = fields_[kFieldPassword].text();
  typed.file_path = fields_[kFieldFilePath].text();
  return model::ConnectionSpec::from_dialog(typed);
}

void ConnectionDialog::apply_layout(const Rect& window, const platform::toolkit::TextRenderer& text,
                                    const platform::toolkit::Theme& theme) {
  // Only visible fields are laid out here, so a hidden input keeps the layout it last had.
  geometry_ = layout_connection_dialog(window, engine_, theme, text.line_height(kTitleSize));
  for (const DialogGeometry::Field& f : geometry_.fields)
    fields_[f.index].apply_layout_external(f.input, text);
}

void ConnectionDialog::paint(platform::toolkit::Painter& painter, const platform::toolkit::TextRenderer& text,
                             const platform::toolkit::Theme& theme) const {
  const platform::toolkit::Colors& c = theme.colors;
  const DialogGeometry& g = geometry_;
  // A half-transparent scrim (alpha 128) covers the whole window behind the card.
  painter.fill_rect(g.window, 0, platform::toolkit::with_alpha(c.scrim, 128));
  platform::toolkit::paint_panel(painter, theme, g.card, 12);
  text.draw_text(painter, "New connection", g.title, kTitleSize, c.on_surface);

  for (const DialogGeometry::Segment& segment : g.segments) {
    const Rect& r = segment.rect;
    const bool current = segment.engine == engine_;
    // The chosen engine is filled with the accent; the others are cards that highlight under the
    // pointer.
    if (current)
      painter.fill_rect(r, platform::toolkit::pill_radius(r, 6), c.accent);
    else
      platform::toolkit::paint_card(painter, theme, r, 6, r.contains(pointer_));
    const std::string_view label = model::label(segment.engine);
    const double w = text.measure(label, kSegmentLabelSize).width;
    text.draw_text(painter, label, {r.x0 + (r.width() - w) / 2, r.y0 + 8}, kSegmentLabelSize,
                   current ? c.on_accent : c.text);
    // The focus ring is drawn only around the chosen segment, matching the arrow keys, which
    // change the choice itself.
    if (current && focused_control_ == Control::EngineSwitch)
      painter.stroke_rect(r.expand(3, 3), platform::toolkit::pill_radius(r, 9), c.accent, 2);
  }

  for (const DialogGeometry::Field& f : g.fields) {
    text.draw_text(painter, kDialogFields[f.index].label, f.label, kLabelSize, c.muted);
    platform::toolkit::paint_card(painter, theme, f.box, 6);
    if (focused_ == f.index)
      painter.stroke_rect(f.box, platform::toolkit::pill_radius(f.box, 6), c.accent, 1.5);
    fields_[f.index].draw(painter, text, theme);
  }
  // Only server layouts set a note point, so SQLite draws no password note.
  if (g.note)
    text.draw_wrapped(painter, kPasswordNote, *g.note, kInnerWidth, 10.5, c.muted);

  platform::toolkit::Button::paint(painter, text, theme, g.cancel, "Cancel", platform::toolkit::ButtonStyle::Plain,
                                   g.cancel.contains(pointer_), kButtonLabelSize, 6,
                                   focused_control_ == Control::Cancel);
  platform::toolkit::Button::paint(painter, text, theme, g.save, "Save", platform::toolkit::ButtonStyle::Primary,
                                   g.save.contains(pointer_), kButtonLabelSize, 6, focused_control_ == Control::Save);
}

DialogEffect ConnectionDialog::handle_event(const Event& event, const platform::toolkit::TextRenderer& text) {
  switch (event.kind) {
    case Event::Kind::PointerMove:
    case Event::Kind::PointerUp:
      // Moves and releases go to every visible field, not just the one under the pointer, so an
      // input also sees these events outside its box.
      if (event.kind == Event::Kind::PointerMove)
        pointer_ = event.pos;
      for (std::size_t i : visible_fields())
        fields_[i].handle_event(event, text);
      return {};
    case Event::Kind::PointerLeave:
      // An off-card point, so no button or segment shows hover.
      pointer_ = {-1, -1};
      return {};
    case Event::Kind::PointerDown:
      return press(event, text);
    case Event::Kind::KeyDown:
      return key(event, text);
    case Event::Kind::TextCommit:
    case Event::Kind::Preedit:
      // Committed and composing text reach only the focused field; with a control focused they are
      // dropped.
      if (focused_)
        fields_[*focused_].handle_event(event, text);
      return {};
    default:
      return {};
  }
}

DialogEffect ConnectionDialog::press(const Event& event, const platform::toolkit::TextRenderer& text) {
  // Only the primary button acts; other buttons do nothing, not even close the dialog.
  if (event.button != platform::toolkit::PointerButton::Primary)
    return {};
  const DialogGeometry& g = geometry_;
  // Hit tests run buttons, then segments, then fields; a press inside the card that hits none of
  // them does nothing.
  if (g.cancel.contains(event.pos)) {
    close();
    return {DialogEffect::Kind::Close};
  }
  if (g.save.contains(event.pos))
    return {DialogEffect::Kind::Save};
  for (const DialogGeometry::Segment& segment : g.segments)
    if (segment.rect.contains(event.pos)) {
      set_engine(segment.engine);
      return {};
    }
  for (const DialogGeometry::Field& f : g.fields)
    if (f.box.contains(event.pos)) {
      focus_field(f.index);
      // A press on the box's padding still places the caret, at the nearer end.
      Event inside = event;
      // The clamp keeps x just inside the input's right edge and y is moved to its middle, so the
      // input sees the press as its own.
      inside.pos.x = std::clamp(event.pos.x, f.input.x0, f.input.x1 - 0.01);
      inside.pos.y = f.input.center().y;
      fields_[f.index].handle_event(inside, text);
      return {};
    }
  // A press outside the card closes the dialog as Cancel does.
  if (!g.card.contains(event.pos)) {
    close();
    return {DialogEffect::Kind::Close};
  }
  return {};
}

DialogEffect ConnectionDialog::key(const Event& event, const platform::toolkit::TextRenderer& text) {
  // Space arrives as a character event with the text " ".
  const bool space = event.key == Key::Character && event.text == " ";
  // Enter on Cancel closes; Enter on any other focus falls through to the switch statement below
  // and saves.
  if (focused_control_ == Control::Cancel && (event.key == Key::Enter || space)) {
    close();
    return {DialogEffect::Kind::Close};
  }
  if (focused_control_ == Control::Save && space)
    return {DialogEffect::Kind::Save};
  if (focused_control_ == Control::EngineSwitch) {
    // The switch is a radio group: the arrows choose the next or previous engine as drawn.
    const auto at = static_cast<std::size_t>(
        std::find(kSegmentOrder.begin(), kSegmentOrder.end(), engine_) - kSegmentOrder.begin());
    if (event.key == Key::Left || event.key == Key::Up) {
      // Wraps around: Left on SQLite, the first segment, chooses MySQL.
      set_engine(kSegmentOrder[(at + kSegmentOrder.size() - 1) % kSegmentOrder.size()]);
      return {};
    }
    if (event.key == Key::Right || event.key == Key::Down) {
      set_engine(kSegmentOrder[(at + 1) % kSegmentOrder.size()]);
      return {};
    }
  }
  switch (event.key) {
    case Key::Enter:
      // Enter saves from every focus but Cancel, including the engine switch and any field.
      return {DialogEffect::Kind::Save};
    case Key::Tab:
      move_focus(event.has(platform::toolkit::modifier::kShift) ? -1 : 1);
      return {};
    case Key::Dismiss:
      close();
      return {DialogEffect::Kind::Close};
    default:
      // Other keys, such as characters, go to the focused field; with a control focused they are
      // ignored, so Space on the switch does nothing.
      if (focused_)
        fields_[*focused_].handle_event(event, text);
      return {};
  }
}

std::optional<platform::toolkit::CursorShape> ConnectionDialog::cursor_shape(Point pointer) const {
  // Fields are tested first, so a point in a field's box always gets the I-beam.
  for (const DialogGeometry::Field& field : geometry_.fields)
    if (field.box.contains(pointer))
      return platform::toolkit::CursorShape::Text;
  const bool on_switch = std::any_of(geometry_.segments.begin(), geometry_.segments.end(),
                                     [&](const DialogGeometry::Segment& s) { return s.rect.contains(pointer); });
  if (on_switch || geometry_.cancel.contains(pointer) || geometry_.save.contains(pointer))
    return platform::toolkit::CursorShape::Pointer;
  return std::nullopt;
}

std::optional<Rect> ConnectionDialog::caret_rect(const platform::toolkit::TextRenderer& text) const {
  // No caret while a control or nothing has focus.
  if (!focused_)
    return std::nullopt;
  return fields_[*focused_].caret_rect(text);
}

std::optional<DialogEffect> ConnectionDialog::perform(std::string_view id,
                                                      const platform::toolkit::SemanticAction& action) {
  const bool activate = action.kind == SemanticKind::Activate;
  if (id == "db.modal.cancel" && activate) {
    close();
    return DialogEffect{DialogEffect::Kind::Close};
  }
  if (id == "db.modal.save" && activate)
    return DialogEffect{DialogEffect::Kind::Save};
  // Activate and Toggle both choose the engine; a suffix that matches no engine's identifier
  // returns none.
  if (id.starts_with("db.modal.engine:") && (activate || action.kind == SemanticKind::Toggle)) {
    const std::string_view name = id.substr(std::string_view("db.modal.engine:").size());
    for (EngineKind engine : kSegmentOrder)
      if (model::identifier(engine) == name) {
        set_engine(engine);
        return DialogEffect{};
      }
    return std::nullopt;
  }
  if (id.starts_with("db.modal.field:")) {
    const std::string_view suffix = id.substr(std::string_view("db.modal.field:").size());
    // Only visible fields answer, so an identifier naming a field the engine hides returns none.
    for (std::size_t i : visible_fields()) {
      if (kDialogFields[i].control_suffix != suffix)
        continue;
      if (activate || action.kind == SemanticKind::SecondaryActivate) {
        focus_field(i);
        return DialogEffect{};
      }
      // SetValue replaces the text without moving focus.
      if (action.kind == SemanticKind::SetValue) {
        fields_[i].set_text(action.text);
        return DialogEffect{};
      }
    }
  }
  return std::nullopt;
}

AccessNode ConnectionDialog::access_node() const {
  AccessNode dialog = container(AccessRole::Dialog, "New database connection", "db.modal");
  dialog.description = "Enter connection details. Passwords stay on this device.";
  dialog.states = state::kModal;
  AccessNode engines = container(AccessRole::Group, "Database engine", "db.modal.engine");
  // The radio buttons are listed PostgreSQL, MySQL, SQLite, an order other than the drawn
  // switch's.
  static constexpr std::array<std::pair<model::EngineKind, std::string_view>, 3> kEngines = {
      {{model::EngineKind::Postgres, "postgres"}, {model::EngineKind::Mysql, "mysql"}, {model::EngineKind::Sqlite, "sqlite"}}};
  for (const auto& [engine, suffix] : kEngines)
    engines.children.push_back(
        control(AccessRole::RadioButton, std::string(model::label(engine)), "db.modal.engine:" + std::string(suffix),
                state_if(engine_ == engine, state::kChecked) |
                    state_if(engine_ == engine && focused_control_ == Control::EngineSwitch, state::kFocused)));
  dialog.children.push_back(std::move(engines));
  for (std::size_t index : visible_fields()) {
    const platform::toolkit::TextInput& input = field(index);
    const DialogFieldInfo& info = kDialogFields[index];
    AccessNode node = control(AccessRole::TextInput, std::string(info.spoken_name),
                              "db.modal.field:" + std::string(info.control_suffix),
                              state_if(input.focused(), state::kFocused) | state_if(input.masked(), state::kProtected));
    node.value = input.accessible_value();
    // A masked field gets its hidden-length text as the description and no caret position.
    if (input.masked())
      node.description = input.hidden_length_text();
    else
      node.caret = QString::fromUtf8(input.text().data(), static_cast<qsizetype>(input.caret())).size();
    dialog.children.push_back(std::move(node));
  }
  dialog.children.push_back(
      control(AccessRole::Button, "Cancel", "db.modal.cancel", state_if(focused_control_ == Control::Cancel, state::kFocused)));
  // The spoken name "Save connection" differs from the drawn "Save".
  dialog.children.push_back(control(AccessRole::Button, "Save connection", "db.modal.save",
                                    state_if(focused_control_ == Control::Save, state::kFocused)));
  return dialog;
}

}  // namespace dbc::ui
