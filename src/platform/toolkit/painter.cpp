/*
 * Draws rectangles, lines, polylines, polygons and circles onto a wrapped QPainter in logical
 * pixels, and adds layers and clips that nest on top of it. painter_ always points at the
 * innermost painter: push_layer redirects it into an offscreen image and pop_layer composes that
 * image back onto the parent painter with the layer's alpha. Clips are save/restore pairs on
 * whichever painter is current, counted in clips_. Layers and clips are expected to be popped in
 * the reverse order of pushing, and the destructor pops any layers still open.
 */
#include "platform/toolkit/painter.h"

#include <algorithm>
#include <cmath>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace dbc::platform::toolkit {
namespace {

QColor qcolor(Color c) { return QColor(c.r, c.g, c.b, c.a); }
QRectF qrect(const Rect& r) { return QRectF(r.x0, r.y0, r.width(), r.height()); }

// Builds a polyline through the points in order, closing it back to the first point when asked; an
// empty list gives an empty path, which draws nothing.
QPainterPath path_of(const std::vector<Point>& points, bool closed) {
  QPainterPath path;
  if (points.empty())
    return path;
  path.moveTo(points.front().x, points.front().y);
  for (std::size_t i = 1; i < points.size(); ++i)
    path.lineTo(points[i].x, points[i].y);
  if (closed)
    path.closeSubpath();
  return path;
}

}  // namespace

void Painter::fill_rect(const Rect& rect, double radius, Color color) {
  // Empty rectangles and fully transparent colours return before touching the painter's pen or
  // brush.
  if (rect.empty() || color.a == 0)
    return;
  if (radius <= 0) {
    painter_->fillRect(qrect(rect), qcolor(color));
    return;
  }
  // The pen is cleared so the rounded shape gets no outline beyond its fill.
  painter_->setPen(Qt::NoPen);
  painter_->setBrush(qcolor(color));
  painter_->drawRoundedRect(qrect(rect), radius, radius);
}

void Painter::stroke_rect(const Rect& rect, double radius, Color color, double width) {
  // Bands are laid out so corners are not painted twice: for a rectangle 0..100 by 0..40 with
  // width 2, the top band is y 0..2, the bottom is y 38..40, and the side bands cover only y
  // 2..38, height 36.
  if (rect.empty() || color.a == 0)
    return;
  if (radius <= 0) {
    // Four filled bands: much cheaper than a stroked path, and the same pixels.
    const QColor q = qcolor(color);
    painter_->fillRect(QRectF(rect.x0, rect.y0, rect.width(), width), q);
    painter_->fillRect(QRectF(rect.x0, rect.y1 - width, rect.width(), width), q);
    painter_->fillRect(QRectF(rect.x0, rect.y0 + width, width, rect.height() - 2 * width), q);
    painter_->fillRect(QRectF(rect.x1 - width, rect.y0 + width, width, rect.height() - 2 * width), q);
    return;
  }
  QPen pen(qcolor(color), width);
  pen.setJoinStyle(Qt::RoundJoin);
  painter_->setPen(pen);
  painter_->setBrush(Qt::NoBrush);
  // Centre the stroke on the rectangle's inside so it stays within its bounds.
  QRectF r = qrect(rect).adjusted(width / 2, width / 2, -width / 2, -width / 2);
  if (radius <= 0)
    painter_->drawRect(r);
  else
    painter_->drawRoundedRect(r, radius, radius);
}

void Painter::line(Point from, Point to, Color color, double width) {
  // Horizontal and vertical lines are filled bands centred on the line.
  if (from.y == to.y) {
    // A band from the smaller x, width-high and centred on y: from (30,10) to (10,10) with width 2
    // fills x 10..30, y 9..11.
    painter_->fillRect(QRectF(std::min(from.x, to.x), from.y - width / 2, std::abs(to.x - from.x), width), qcolor(color));
    return;
  }
  if (from.x == to.x) {
    painter_->fillRect(QRectF(from.x - width / 2, std::min(from.y, to.y), width, std::abs(to.y - from.y)), qcolor(color));
    return;
  }
  QPen pen(qcolor(color), width);
  // Flat caps end the diagonal stroke exactly at its endpoints, like the band forms above.
  pen.setCapStyle(Qt::FlatCap);
  painter_->setPen(pen);
  painter_->drawLine(QPointF(from.x, from.y), QPointF(to.x, to.y));
}

void Painter::stroke_path(const std::vector<Point>& points, Color color, double width, bool closed) {
  // Round caps and joins keep sharp turns in the polyline from producing spikes.
  QPen pen(qcolor(color), width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter_->setPen(pen);
  painter_->setBrush(Qt::NoBrush);
  painter_->drawPath(path_of(points, closed));
}

void Painter::fill_path(const std::vector<Point>& points, Color color) {
  // Filled paths are always closed back to their first point, whatever the list's last point is.
  painter_->setPen(Qt::NoPen);
  painter_->setBrush(qcolor(color));
  painter_->drawPath(path_of(points, true));
}

void Painter::fill_circle(Point center, double radius, Color color) {
  painter_->setPen(Qt::NoPen);
  painter_->setBrush(qcolor(color));
  painter_->drawEllipse(QPointF(center.x, center.y), radius, radius);
}

// A layer is drawn into an image of its own and composed with its alpha when popped, so shapes
// overlapping inside it (a pill and its text) fade as one.
struct Painter::Layer {
  // Holds device pixels; its device pixel ratio is set so drawing into it still uses logical
  // coordinates.
  QImage image;
  std::unique_ptr<QPainter> painter;
  // The painter to compose onto when the layer is popped, which may itself be another layer's
  // painter.
  QPainter* parent = nullptr;
  QPointF origin;
  std::uint8_t alpha = 255;
};

Painter::Painter(QPainter& painter) : painter_(&painter) {}

Painter::~Painter() {
  while (!layers_.empty())
    pop_layer();
}

void Painter::push_layer(const Rect& bounds, std::uint8_t alpha) {
  auto layer = std::make_unique<Layer>();
  // The image is sized in device pixels, so a layer stays sharp on high-density screens: bounds
  // 100.5 wide at ratio 2 give a 201-pixel-wide image; each side is at least one pixel.
  const double scale = painter_->device() ? painter_->device()->devicePixelRatioF() : 1.0;
  layer->image = QImage(std::max(1, int(std::ceil(bounds.width() * scale))),
                        std::max(1, int(std::ceil(bounds.height() * scale))), QImage::Format_ARGB32_Premultiplied);
  layer->image.setDevicePixelRatio(scale);
  layer->image.fill(Qt::transparent);
  layer->painter = std::make_unique<QPainter>(&layer->image);
  layer->painter->setRenderHints(painter_->renderHints());
  layer->painter->setFont(painter_->font());
  // Translating by the bounds' origin lets callers keep drawing in the same coordinates as outside
  // the layer.
  layer->painter->translate(-bounds.x0, -bounds.y0);
  layer->parent = painter_;
  layer->origin = QPointF(bounds.x0, bounds.y0);
  layer->alpha = alpha;
  painter_ = layer->painter.get();
  layers_.push_back(std::move(layer));
}

void Painter::pop_layer() {
  if (layers_.empty())
    return;
  std::unique_ptr<Layer> layer = std::move(layers_.back());
  layers_.pop_back();
  // The layer painter has to end before its image is drawn.
  layer->painter->end();
  painter_ = layer->parent;
  painter_->save();
  // Opacity multiplies with the parent's: parent 1.0 and alpha 128 compose at about 0.5; save and
  // restore keep the change from leaking into later drawing.
  painter_->setOpacity(painter_->opacity() * layer->alpha / 255.0);
  painter_->drawImage(layer->origin, layer->image);
  painter_->restore();
}

void Painter::push_clip(const Rect& rect) {
  painter_->save();
  // Intersecting means a nested clip can only narrow the area already clipped.
  painter_->setClipRect(qrect(rect), Qt::IntersectClip);
  ++clips_;
}

void Painter::pop_clip() {
  // Unbalanced pops are ignored rather than restoring a state that was not saved here.
  if (clips_ == 0)
    return;
  --clips_;
  painter_->restore();
}

}  // namespace dbc::platform::toolkit
