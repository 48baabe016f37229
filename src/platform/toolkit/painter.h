#pragma once

#include <memory>
#include <vector>

#include "platform/toolkit/geometry.h"
#include "platform/toolkit/theme.h"

class QPainter;

namespace dbc::platform::toolkit {

// The 2D painter views draw with, in logical pixels. Wraps a QPainter whose device already
// carries the device pixel ratio.
class Painter {
 public:
  explicit Painter(QPainter& painter);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  void fill_rect(const Rect& rect, double radius, Color color);
  void stroke_rect(const Rect& rect, double radius, Color color, double width);
  void line(Point from, Point to, Color color, double width);
  // An open polyline (or closed polygon when `closed`) stroked with round joins.
  void stroke_path(const std::vector<Point>& points, Color color, double width, bool closed = false);
  void fill_path(const std::vector<Point>& points, Color color);
  void fill_circle(Point center, double radius, Color color);

  // Everything drawn until pop_layer is composed with `alpha` (0 to 255) as one layer.
  void push_layer(const Rect& bounds, std::uint8_t alpha);
  void pop_layer();
  // Restricts drawing to `rect` until pop_clip.
  void push_clip(const Rect& rect);
  void pop_clip();

  // The painter of the innermost open layer.
  QPainter& qt() { return *painter_; }

 private:
  struct Layer;

  QPainter* painter_;
  std::vector<std::unique_ptr<Layer>> layers_;
  int clips_ = 0;
};

}  // namespace dbc::platform::toolkit
