#pragma once

#include <algorithm>

namespace dbc::platform::toolkit {

// Geometry is in logical pixels; the host divides device positions by the scale factor.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle by its corners; x1/y1 are exclusive for hit tests.
struct Rect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;

  static Rect from_size(double x, double y, double width, double height) { return {x, y, x + width, y + height}; }

  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  Point center() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
  Rect inset(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 - dx, y1 - dy}; }
  Rect expand(double dx, double dy) const { return inset(-dx, -dy); }
  Rect intersect(const Rect& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }

  bool operator==(const Rect&) const = default;
};

// The corner radius of a pill-like fill: min(half the smaller side, cap).
inline double pill_radius(const Rect& r, double cap) { return std::min(std::min(r.width(), r.height()) / 2, cap); }

}  // namespace dbc::platform::toolkit
