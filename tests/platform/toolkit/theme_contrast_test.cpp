// Every text the window draws reads on the surface it is drawn on, in both themes.
#include <gtest/gtest.h>

#include "platform/toolkit/theme.h"

namespace dbc::platform::toolkit {
namespace {

// The ratio does not depend on argument order; black on white gives the maximum 21, equal colours
// give the minimum 1.
TEST(ThemeContrast, RatiosFollowTheGuidelinesFormula) {
  EXPECT_DOUBLE_EQ(contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio({255, 255, 255}, {0, 0, 0}), 21.0) << "either order";
  EXPECT_DOUBLE_EQ(contrast_ratio({0x77, 0x77, 0x77}, {0x77, 0x77, 0x77}), 1.0);
  // This grey on white sits just above the 4.5 that every text pair must reach below.
  EXPECT_NEAR(contrast_ratio({0x76, 0x76, 0x76}, {255, 255, 255}), 4.54, 0.01);
}

TEST(ThemeContrast, EveryTextReadsAtFourAndAHalfToOne) {
  // A null text colour stands for the white the buttons and badges write their labels in.
  struct Role {
    // A pointer to a Colors member, so one table reads the same role from both themes.
    Color Colors::*color;
    const char* name;
  };
#define ROLE(r) Role{&Colors::r, #r}
  struct Pair {
    Color Colors::*text;
    std::vector<Role> surfaces;
    const char* what;
  };
  // Each entry lists the surfaces its text colour is drawn on; a nullptr text stands for white.
  const std::vector<Pair> pairs = {
      {&Colors::text,
       {ROLE(window), ROLE(card), ROLE(panel_ground), ROLE(stripe), ROLE(hover), ROLE(selection),
        ROLE(header), ROLE(tab_active)},
       "body text, grid cells, selected and hovered rows"},
      {&Colors::on_surface,
       {ROLE(window), ROLE(card), ROLE(panel_ground), ROLE(selection), ROLE(tab_active)},
       "titles, the active tab"},
      {&Colors::muted,
       {ROLE(window), ROLE(card), ROLE(panel_ground), ROLE(stripe), ROLE(hover), ROLE(selection),
        ROLE(header), ROLE(tab_active)},
       "secondary text, NULL, counts, comments, hints"},
      {&Colors::accent_text, {ROLE(window), ROLE(card), ROLE(selection)}, "keywords, a running query"},
      {&Colors::numeric,
       {ROLE(window), ROLE(card), ROLE(stripe), ROLE(hover), ROLE(selection)},
       "numbers"},
      {&Colors::success, {ROLE(window), ROLE(card), ROLE(selection)}, "a result's summary, strings"},
      {&Colors::error, {ROLE(window), ROLE(card)}, "errors"},
      {&Colors::on_accent, {ROLE(accent), ROLE(accent_hover)}, "the Run button's shortcut, the chosen engine"},
      {nullptr,
       {ROLE(accent), ROLE(accent_hover), ROLE(danger), ROLE(danger_hover), ROLE(sqlite),
        ROLE(mysql)},
       "button labels and engine badges"},
      {&Colors::on_bubble, {ROLE(bubble)}, "the status bubble"},
  };
#undef ROLE
  // Every pair is checked in the light theme and again in the dark one.
  for (const Theme& theme : {Theme::light(), Theme::dark()}) {
    const Colors& c = theme.colors;
    for (const Pair& pair : pairs) {
      // Text colours come from the theme; the null case uses plain white on every listed surface.
      const Color text = pair.text ? c.*pair.text : Color{255, 255, 255};
      for (const Role& surface : pair.surfaces)
        EXPECT_GE(contrast_ratio(text, c.*surface.color), 4.5)
            << (theme.variant == Theme::Variant::Dark ? "dark: " : "light: ") << pair.what << " on " << surface.name;
    }
  }
}

}  // namespace
}  // namespace dbc::platform::toolkit
