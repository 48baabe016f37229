/*
 * Measures and draws text with QFonts made per size, weight and resolution and kept for the
 * renderer's life. Measuring uses a 1 × 1 image as its device, so widths and eliding follow that
 * image's resolution, while drawing uses the resolution of the painter's device. Widths and
 * prepared QStaticText objects are cached under `key_of`, and a cache that reaches its limit is
 * emptied whole.
 */
#include "platform/toolkit/text.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QTextLayout>
#include <cmath>

#include "platform/toolkit/painter.h"

namespace dbc::platform::toolkit {
namespace {

// Passing the length means the view does not need a terminating zero.
QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Medium is drawn as DemiBold. A value outside the enum falls through to Normal.
int font_weight(Weight weight) {
  switch (weight) {
    case Weight::Regular:
      return QFont::Normal;
    case Weight::Medium:
      return QFont::DemiBold;
    case Weight::Bold:
      return QFont::Bold;
  }
  return QFont::Normal;
}

// A cache reaching this many entries is cleared whole, with no eviction of single entries.
constexpr std::size_t kCacheLimit = 4096;

}  // namespace

// The key joins the size in hundredths, one weight digit, the resolution and a 0x1F separator
// before the text. For example, 13.5 Bold at 96 dpi gives "1350", "2", "96", 0x1F, then the text.
std::string TextRenderer::key_of(std::string_view text, double size, Weight weight, int dpi) {
  std::string key;
  key.reserve(text.size() + 16);
  key += std::to_string(std::lround(size * 100));
  key += static_cast<char>('0' + static_cast<int>(weight));
  key += std::to_string(dpi);
  key += '\x1f';
  key += text;
  return key;
}

TextRenderer::TextRenderer() : measuring_device_(std::make_unique<QImage>(1, 1, QImage::Format_ARGB32_Premultiplied)) {}

TextRenderer::~TextRenderer() = default;

// Sizes that round to the same hundredth share one font. Fonts sit in unique_ptrs, so the returned
// reference stays valid as the map grows. Example: 14 at 96 dpi asks for 10.5 points, and at 144
// dpi asks for 7 points; both give 14 pixels.
const QFont& TextRenderer::font(double size, Weight weight, int dpi) const {
  auto key = std::make_tuple(std::lround(size * 100), weight, dpi);
  auto it = fonts_.find(key);
  if (it == fonts_.end()) {
    auto f = std::make_unique<QFont>(QGuiApplication::font());
    // Point sizes are resolved against the device's resolution; asking for size × 72 / dpi
    // points gives `size` pixels on every device.
    f->setPointSizeF(size * 72.0 / dpi);
    f->setWeight(static_cast<QFont::Weight>(font_weight(weight)));
    f->setHintingPreference(QFont::PreferNoHinting);
    it = fonts_.emplace(key, std::move(f)).first;
  }
  return *it->second;
}

// Only the width is cached; the height comes from the font metrics on every call and does not
// depend on the text.
Size TextRenderer::measure(std::string_view text, double size, Weight weight) const {
  const int dpi = measuring_device_->logicalDpiY();
  QFontMetricsF metrics(font(size, weight, dpi), measuring_device_.get());
  std::string key = key_of(text, size, weight, dpi);
  auto it = widths_.find(key);
  if (it == widths_.end()) {
    if (widths_.size() >= kCacheLimit)
      widths_.clear();
    it = widths_.emplace(std::move(key), metrics.horizontalAdvance(qstring(text))).first;
  }
  return {it->second, metrics.height()};
}

// The result is the font's line height, so any sample text would give the same value.
double TextRenderer::line_height(double size, Weight weight) const { return measure("Ag", size, weight).height; }

void TextRenderer::draw_text(Painter& painter, std::string_view text, Point top_left, double size, Color color,
                             Weight weight) const {
  // Nothing is drawn for empty text or a fully transparent colour.
  if (text.empty() || color.a == 0)
    return;
  QPainter& qp = painter.qt();
  // Falls back to 96 dpi when the painter has no device.
  const int dpi = qp.device() ? qp.device()->logicalDpiY() : 96;
  const QFont& f = font(size, weight, dpi);
  qp.setFont(f);
  qp.setPen(QColor(color.r, color.g, color.b, color.a));
  std::string key = key_of(text, size, weight, dpi);
  auto it = shaped_.find(key);
  if (it == shaped_.end()) {
    if (shaped_.size() >= kCacheLimit)
      shaped_.clear();
    // Plain format keeps markup-like text literal. It is prepared once with the font, which is
    // also part of the key.
    auto shaped = std::make_unique<QStaticText>(qstring(text));
    shaped->setTextFormat(Qt::PlainText);
    shaped->setPerformanceHint(QStaticText::AggressiveCaching);
    shaped->prepare(QTransform(), f);
    it = shaped_.emplace(std::move(key), std::move(shaped)).first;
  }
  qp.drawStaticText(QPointF(top_left.x, top_left.y), *it->second);
}

void TextRenderer::draw_centered_v(Painter& painter, std::string_view text, double x, double y0, double y1,
                                   double size, Color color, Weight weight) const {
  const double h = line_height(size, weight);
  draw_text(painter, text, {x, y0 + (y1 - y0 - h) / 2}, size, color, weight);
}

std::string TextRenderer::elide_to_width(std::string_view text, double size, double width, Weight weight) const {
  const int dpi = measuring_device_->logicalDpiY();
  QFontMetricsF metrics(font(size, weight, dpi), measuring_device_.get());
  QString q = qstring(text);
  if (metrics.horizontalAdvance(q) <= width)
    return std::string(text);
  // A negative width is treated as zero.
  return metrics.elidedText(q, Qt::ElideRight, std::max(0.0, width)).toStdString();
}

double TextRenderer::draw_wrapped(Painter& painter, std::string_view text, Point top_left, double width, double size,
                                  Color color) const {
  QPainter& qp = painter.qt();
  // Wrapped text is always Regular weight at the painter device's resolution.
  const QFont& f = font(size, Weight::Regular, qp.device() ? qp.device()->logicalDpiY() : 96);
  QTextLayout layout(qstring(text), f, qp.device());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  double y = 0;
  layout.beginLayout();
  // Lines are stacked from y = 0 at `width` each, and their summed height is the value returned.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  qp.setPen(QColor(color.r, color.g, color.b, color.a));
  layout.draw(&qp, QPointF(top_left.x, top_left.y));
  return y;
}

}  // namespace dbc::platform::toolkit
