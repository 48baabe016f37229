#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/toolkit/geometry.h"
#include "platform/toolkit/theme.h"

class QFont;
class QImage;
class QStaticText;

namespace dbc::platform::toolkit {

class Painter;

enum class Weight : std::uint8_t { Regular, Medium, Bold };

// Measures and draws single lines of UTF-8 text. Sizes are in points, where one point is one
// logical pixel of font size, so text keeps its proportion to the layout at every scale factor.
// Positions are the top-left corner of the line box (ascent + descent high). Shaped texts and
// widths are cached (views draw mostly the same texts every frame); each cache is emptied when it
// grows past a few thousand entries.
class TextRenderer {
 public:
  TextRenderer();
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  Size measure(std::string_view text, double size, Weight weight = Weight::Regular) const;
  // The height of a line at this size ("Ag").
  double line_height(double size, Weight weight = Weight::Regular) const;
  void draw_text(Painter& painter, std::string_view text, Point top_left, double size, Color color,
                 Weight weight = Weight::Regular) const;
  // Draws text vertically centred in [y0, y1), starting at x.
  void draw_centered_v(Painter& painter, std::string_view text, double x, double y0, double y1, double size,
                       Color color, Weight weight = Weight::Regular) const;
  // The text cut with "…" so it fits `width` (unchanged when it fits).
  std::string elide_to_width(std::string_view text, double size, double width,
                             Weight weight = Weight::Regular) const;
  // Draws text wrapped at word boundaries to `width`; returns the height used.
  double draw_wrapped(Painter& painter, std::string_view text, Point top_left, double width, double size,
                      Color color) const;

 private:
  const QFont& font(double size, Weight weight, int dpi) const;

  struct CachedText;

  // The cache key of a text at a size, weight and resolution.
  static std::string key_of(std::string_view text, double size, Weight weight, int dpi);

  std::unique_ptr<QImage> measuring_device_;
  mutable std::map<std::tuple<long, Weight, int>, std::unique_ptr<QFont>> fonts_;
  mutable std::unordered_map<std::string, double> widths_;
  mutable std::unordered_map<std::string, std::unique_ptr<QStaticText>> shaped_;
};

}  // namespace dbc::platform::toolkit
