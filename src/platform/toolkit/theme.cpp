/*
 * Builds the two fixed color palettes and chooses between them. It also provides two color
 * helpers: channel-wise linear blending and a luminance contrast ratio. Theme::of resolves a
 * ThemeChoice, and consults the desktop's dark flag only when the choice is to follow the desktop.
 * theme_choice_name and parse_theme_choice turn choices into names and back.
 */
#include "platform/toolkit/theme.h"

#include <algorithm>
#include <cmath>

namespace dbc::platform::toolkit {

// Each channel, alpha included, is rounded from a + (b - a) * t. The subtraction happens in int,
// so fading down works: from 200 to 100 at t = 0.25 gives 175. t = 0 returns from, and t = 1
// returns to.
Color blend(Color from, Color to, double t) {
  auto mix = [t](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
  };
  return {mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b), mix(from.a, to.a)};
}

double contrast_ratio(Color a, Color b) {
  auto luminance = [](Color c) {
    auto channel = [](std::uint8_t v) {
      const double x = v / 255.0;
      return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Returns a fresh Theme each call; fields not assigned here keep Theme's defaults.
Theme Theme::light() {
  Theme t;
  t.variant = Variant::Light;
  t.colors = Colors{
      .window = {0xf6, 0xf7, 0xf9},
      .text = {0x1f, 0x23, 0x29},
      .on_surface = {0x11, 0x14, 0x18},
      .muted = {0x5d, 0x65, 0x70},
      .accent = {0x2a, 0x64, 0xc9},
      .accent_hover = {0x22, 0x57, 0xb3},
      .accent_text = {0x24, 0x59, 0xb8},
      .on_accent = {0xe8, 0xf0, 0xfd},
      .hover = {0xe7, 0xea, 0xef},
      .selection = {0xd6, 0xe4, 0xfa},
      .tab_active = {0xff, 0xff, 0xff},
      .stripe = {0xf2, 0xf4, 0xf7},
      .header = {0xec, 0xee, 0xf2},
      .edge = {0xc9, 0xce, 0xd6},
      .border = {0xd8, 0xdc, 0xe2},
      .separator = {0xdd, 0xe1, 0xe6},
      .thumb = {0xb4, 0xbb, 0xc5},
      .numeric = {0x1d, 0x5f, 0xa8},
      .error = {0xc6, 0x2f, 0x2f},
      .success = {0x14, 0x6b, 0x39},
      .danger = {0xc9, 0x36, 0x36},
      .danger_hover = {0xb0, 0x2b, 0x2b},
      .connected = {0x2e, 0xa0, 0x5a},
      .offline = {0xd0, 0x8a, 0x1c},
      .default_dot = {0xb6, 0xbc, 0xc5},
      .sqlite = {0x2b, 0x78, 0x90},
      .mysql = {0xb4, 0x5f, 0x0c},
      .view = {0x8a, 0x4f, 0xc4},
      .integer = {0x4f, 0x8f, 0xe0},
      .real = {0x3f, 0xb4, 0x93},
      .text_type = {0xe0, 0xa2, 0x3f},
      .scrim = {0x10, 0x14, 0x1a},
      .card = {0xff, 0xff, 0xff},
      .edge_on = {0xd5, 0xd9, 0xdf},
      .edge_outline = {0xc4, 0xc9, 0xd1},
      .panel_ground = {0xef, 0xf1, 0xf4},
      .panel_border = {0xdc, 0xdf, 0xe4},
      .bubble = {0x25, 0x29, 0x30},
      .on_bubble = {0xf1, 0xf3, 0xf5},
  };
  return t;
}

Theme Theme::dark() {
  Theme t;
  t.variant = Variant::Dark;
  t.colors = Colors{
      .window = {0x1b, 0x1d, 0x22},
      .text = {0xdf, 0xe3, 0xe8},
      .on_surface = {0xf2, 0xf4, 0xf7},
      .muted = {0xa3, 0xab, 0xb7},
      .accent = {0x35, 0x69, 0xc6},
      .accent_hover = {0x2e, 0x5d, 0xb3},
      .accent_text = {0x7f, 0xb0, 0xf2},
      .on_accent = {0xf0, 0xf5, 0xfe},
      .hover = {0x2c, 0x30, 0x37},
      .selection = {0x23, 0x3a, 0x5e},
      .tab_active = {0x34, 0x39, 0x42},
      .stripe = {0x22, 0x25, 0x2b},
      .header = {0x26, 0x29, 0x30},
      .edge = {0x45, 0x4b, 0x55},
      .border = {0x3a, 0x3f, 0x48},
      .separator = {0x35, 0x3a, 0x42},
      .thumb = {0x55, 0x5c, 0x68},
      .numeric = {0x7f, 0xb4, 0xf0},
      .error = {0xf0, 0x6a, 0x6a},
      .success = {0x5c, 0xc8, 0x8a},
      .danger = {0xc2, 0x3b, 0x3b},
      .danger_hover = {0xad, 0x32, 0x32},
      .connected = {0x4c, 0xc3, 0x7a},
      .offline = {0xe3, 0xa2, 0x3a},
      .default_dot = {0x5c, 0x63, 0x6e},
      .sqlite = {0x2d, 0x7a, 0x91},
      .mysql = {0xb5, 0x60, 0x0e},
      .view = {0xa7, 0x72, 0xe0},
      .integer = {0x5f, 0x9d, 0xea},
      .real = {0x4f, 0xc4, 0xa2},
      .text_type = {0xe8, 0xb0, 0x52},
      .scrim = {0x00, 0x00, 0x00},
      .card = {0x25, 0x28, 0x2e},
      .edge_on = {0x3b, 0x40, 0x49},
      .edge_outline = {0x47, 0x4d, 0x57},
      .panel_ground = {0x20, 0x23, 0x28},
      .panel_border = {0x33, 0x37, 0x3e},
      .bubble = {0xe9, 0xec, 0xf0},
      .on_bubble = {0x1b, 0x1e, 0x23},
  };
  return t;
}

// FollowDesktop breaks out of the switch, and so does any value outside the enum; both choose by
// system_is_dark.
Theme Theme::of(ThemeChoice choice, bool system_is_dark) {
  switch (choice) {
    case ThemeChoice::Light:
      return light();
    case ThemeChoice::Dark:
      return dark();
    case ThemeChoice::FollowDesktop:
      break;
  }
  return system_is_dark ? dark() : light();
}

// Both FollowDesktop and any unlisted value are named "desktop".
std::string_view theme_choice_name(ThemeChoice choice) {
  switch (choice) {
    case ThemeChoice::Light:
      return "light";
    case ThemeChoice::Dark:
      return "dark";
    case ThemeChoice::FollowDesktop:
      break;
  }
  return "desktop";
}

// The inverse of theme_choice_name, matching exactly and case-sensitively. Each of the three names
// gives back its choice, and any other string gives nullopt.
std::optional<ThemeChoice> parse_theme_choice(std::string_view name) {
  for (ThemeChoice choice : {ThemeChoice::FollowDesktop, ThemeChoice::Light, ThemeChoice::Dark})
    if (theme_choice_name(choice) == name)
      return choice;
  return std::nullopt;
}

}  // namespace dbc::platform::toolkit
