#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dbc::platform::toolkit {

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Color&) const = default;
};

// The colour with its alpha replaced (0 to 255).
constexpr Color with_alpha(Color c, std::uint8_t alpha) { return {c.r, c.g, c.b, alpha}; }
// The half-way (or `t`-way) blend of two colours.
Color blend(Color from, Color to, double t = 0.5);
// How well one opaque colour reads on another, as accessibility guidelines measure it: from 1 (not
// at all) to 21 (black on white). Text needs 4.5, large text and marks 3.
double contrast_ratio(Color a, Color b);

// Named colour roles the views paint with.
struct Colors {
  Color window;          // window background
  Color text;            // body text
  Color on_surface;      // strongest text on the window and cards
  Color muted;           // secondary text
  Color accent;          // primary buttons, active marks
  Color accent_hover;
  Color accent_text;     // text in the accent's hue on the window and cards (keywords, "Running…")
  Color on_accent;       // text on the accent fill
  Color hover;           // hover fill of rows and plain controls
  Color selection;       // selected rows
  Color tab_active;      // the active tab's pill
  Color stripe;          // odd grid rows
  Color header;          // grid and table header bands
  Color edge;            // lines closing a header band
  Color border;          // outlines of grids
  Color separator;       // hairlines
  Color thumb;           // scroll thumbs
  Color numeric;         // numbers in grids
  Color error;
  Color success;
  Color danger;          // destructive buttons
  Color danger_hover;
  Color connected;       // status dot of a live connection
  Color offline;         // status dot of a server connection not connected
  Color default_dot;     // status dot otherwise
  Color sqlite;          // palette colours
  Color mysql;
  Color view;
  Color integer;
  Color real;
  Color text_type;
  Color scrim;
  Color card;            // surface::card
  Color edge_on;         // surface::edge_on, a card's edge
  Color edge_outline;    // surface::edge_outline, a panel's outer outline
  Color panel_ground;    // chrome::shell::panel_ground
  Color panel_border;    // chrome::shell::panel_border
  Color bubble;          // status bubble fill
  Color on_bubble;
};

// The theme the user asked for; following the desktop takes its palette's lightness.
enum class ThemeChoice : std::uint8_t { FollowDesktop, Light, Dark };
// "desktop", "light" or "dark", as the choice is written down.
std::string_view theme_choice_name(ThemeChoice choice);
std::optional<ThemeChoice> parse_theme_choice(std::string_view name);

struct Theme {
  enum class Variant : std::uint8_t { Light, Dark };

  Variant variant = Variant::Light;
  Colors colors;
  double control_spacing = 4;   // tab bar padding
  double field_spacing = 8;     // between form fields
  double badge_size = 16;       // type-class badges
  // How far results sit below the editor, in units of 20 px: 8 + 1.4 × 20 = the divider's 10 plus
  // the status strip's 26, so the grid never covers the strip's text.
  double result_offset = 1.4;

  static Theme light();
  static Theme dark();
  // The chosen theme; following the desktop, a dark window colour in its palette gives dark.
  static Theme of(ThemeChoice choice, bool system_is_dark);
  static Theme default_theme() { return light(); }
};

}  // namespace dbc::platform::toolkit
