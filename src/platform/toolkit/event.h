#pragma once

#include <cstdint>
#include <string>

#include "platform/toolkit/geometry.h"

namespace dbc::platform::toolkit {

// Modifier bits. Control is the command modifier on Linux.
namespace modifier {
inline constexpr std::uint8_t kCommand = 1 << 0;
inline constexpr std::uint8_t kAlt = 1 << 1;
inline constexpr std::uint8_t kShift = 1 << 2;  // the wheel's horizontal-scroll modifier
inline constexpr std::uint8_t kMeta = 1 << 3;
}  // namespace modifier

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

enum class Key : std::uint8_t {
  Other,
  Character,  // `text` holds what the key types
  Enter,
  Dismiss,  // Escape
  Tab,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  F6,  // moves between the window's regions
};

// One input event in logical pixels.
struct Event {
  enum class Kind : std::uint8_t {
    PointerDown,
    PointerUp,
    PointerMove,
    PointerLeave,
    Wheel,
    KeyDown,
    KeyUp,
    TextCommit,  // input-method commit
    Preedit,     // input-method composition in progress
    FocusIn,
    FocusOut,
  };

  Kind kind = Kind::PointerMove;
  Point pos;
  PointerButton button = PointerButton::Primary;
  int click_count = 1;  // 2 for a double click
  // Wheel: line steps (positive = up/left, as the device reports), or pixels when `pixel_delta`.
  double wheel_x = 0;
  double wheel_y = 0;
  bool pixel_delta = false;
  std::uint8_t modifiers = 0;
  Key key = Key::Other;
  std::string text;  // typed text, commit or preedit string

  bool has(std::uint8_t mod) const { return (modifiers & mod) != 0; }
  bool is_key(Key k) const { return kind == Kind::KeyDown && key == k; }
  bool is_primary_press() const { return kind == Kind::PointerDown && button == PointerButton::Primary; }

  static Event pointer(Kind kind, Point pos, PointerButton button = PointerButton::Primary) {
    Event e;
    e.kind = kind;
    e.pos = pos;
    e.button = button;
    return e;
  }
  static Event key_down(Key key, std::uint8_t modifiers = 0, std::string text = {}) {
    Event e;
    e.kind = Kind::KeyDown;
    e.key = key;
    e.modifiers = modifiers;
    e.text = std::move(text);
    return e;
  }
  static Event wheel(Point pos, double lines_x, double lines_y, std::uint8_t modifiers = 0) {
    Event e;
    e.kind = Kind::Wheel;
    e.pos = pos;
    e.wheel_x = lines_x;
    e.wheel_y = lines_y;
    e.modifiers = modifiers;
    return e;
  }
};

}  // namespace dbc::platform::toolkit
