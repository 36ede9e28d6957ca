/*
 * Each picture function hands drawSquare a callable holding its shapes and gets back the finished
 * image with its PNG data URL. drawSquare owns the canvas and sets up the painter before calling
 * back, so the shapes need only coordinates scaled by the side length. Soft light goes through
 * glow and hard-edged shapes through fillPolygon. The torn paper gets its vertices from
 * tornPaperOutline, which needs no painter.
 */
#include "element_factory.h"

#include "platform.h"

#include <QByteArray>
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdint>

namespace ElementFactory {
namespace {

// Draws with `content` on a zero-filled S x S premultiplied canvas whose
// drawing system has its origin at the bottom-left corner and y growing
// upwards, then wraps the drawn bytes as they are and encodes them.
template <class Content>
std::optional<ElementImage> drawSquare(int size, Content content) {
  if (size < 1) return std::nullopt;
  const qint64 pixels = qint64(size) * qint64(size);  // below 2^62: no overflow
  // The limit is tested before the buffer is allocated, so an oversized request costs no memory.
  if (pixels > Platform::kMaxImagePixels) return std::nullopt;
  QByteArray bytes(qsizetype(pixels) * 4, '\0');
  if (bytes.size() != qsizetype(pixels) * 4) return std::nullopt;
  {
    // The surface borrows the memory of bytes without owning it. The inner scope ends the painter,
    // then the surface, before the buffer is read below.
    QImage surface(reinterpret_cast<uchar*>(bytes.data()), size, size, size * 4,
                   QImage::Format_RGBA8888_Premultiplied);
    if (surface.isNull()) return std::nullopt;
    QPainter p(&surface);
    if (!p.isActive()) return std::nullopt;
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(0, 0, size, size), Qt::transparent);
    // Back to blending after the clear: in Source mode a later shape would replace what lies under
    // it, and overlapping discs would cut into each other.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    // Together these map a drawing y to row position size - y, so 0 is the bottom edge.
    p.translate(0, size);
    p.scale(1, -1);
    content(p, double(size));
  }
  QImage image = makeCG(bytes, size, size);
  if (image.isNull()) return std::nullopt;
  QString url = Platform::pngDataURL(image);
  if (url.isEmpty()) return std::nullopt;
  return ElementImage{std::move(image), std::move(url), size, size};
}

QColor rgbaF(double r, double g, double b, double a) {
  return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// One radial glow: start and end circle share the centre, start radius 0,
// end radius R, stops at 0, m and 1 interpolated on the straight components;
// nothing is painted beyond R.
void glow(QPainter& p, QPointF centre, double radius, double m, const QColor& c0, const QColor& c1,
          const QColor& c2) {
  // Written as a negation so that NaN is turned away too.
  if (!(radius > 0)) return;
  QRadialGradient gradient(centre, radius);
  // Colour and alpha run separately, so the colour of a stop with alpha 0 still tints the fade
  // towards it.
  gradient.setInterpolationMode(QGradient::ComponentInterpolation);
  gradient.setSpread(QGradient::PadSpread);
  gradient.setColorAt(0, c0);
  gradient.setColorAt(m, c1);
  gradient.setColorAt(1, c2);
  QPainterPath disc;
  disc.addEllipse(centre, radius, radius);
  p.fillPath(disc, QBrush(gradient));
}

// The list must not be empty, since front() is read unconditionally. The last point is joined back
// to the first.
void fillPolygon(QPainter& p, const std::vector<QPointF>& points, const QColor& colour) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  path.moveTo(points.front());
  for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
  path.closeSubpath();
  p.fillPath(path, colour);
}

}  // namespace

std::optional<ElementImage> bokeh(int size) {
  struct Disc { double x, y, r, a; };
  static constexpr Disc discs[] = {
      {0.18, 0.30, 0.20, 0.55}, {0.72, 0.18, 0.14, 0.45}, {0.55, 0.62, 0.26, 0.40},
      {0.84, 0.72, 0.18, 0.50}, {0.30, 0.80, 0.12, 0.35}, {0.48, 0.38, 0.10, 0.60},
      {0.08, 0.66, 0.09, 0.30}};
  // Table y is measured from the top, hence 1 - y. At size 512 the first disc has its centre 153.6
  // below the top edge and a radius of 102.4.
  return drawSquare(size, [](QPainter& p, double s) {
    for (const Disc& d : discs)
      glow(p, QPointF(d.x * s, (1 - d.y) * s), d.r * s, 0.55, rgbaF(1, 1, 1, d.a),
           rgbaF(1, 1, 1, 0.55 * d.a), rgbaF(1, 1, 1, 0));
  });
}

std::optional<ElementImage> lightLeak(int size) {
  return drawSquare(size, [](QPainter& p, double s) {
    // Here y counts from the bottom, so the centre sits towards the upper right and the canvas
    // cuts the glow off at the top and right edges.
    glow(p, QPointF(0.78 * s, 0.78 * s), 0.72 * s, 0.42, rgbaF(1, 0.72, 0.38, 0.55),
         rgbaF(1, 0.45, 0.35, 0.28), rgbaF(1, 0.45, 0.35, 0));
  });
}

std::optional<ElementImage> haze(int size) {
  return drawSquare(size, [](QPainter& p, double s) {
    // The radius passes all four sides but stops short of the corners, the nearest being about
    // 0.69 s away, so they stay transparent.
    glow(p, QPointF(0.5 * s, 0.48 * s), 0.68 * s, 0.5, rgbaF(1, 0.92, 0.88, 0.42),
         rgbaF(0.95, 0.78, 0.76, 0.2), rgbaF(0.9, 0.82, 0.9, 0));
  });
}

std::optional<ElementImage> cobaltBlock(int size) {
  return drawSquare(size, [](QPainter& p, double s) {
    fillPolygon(p, {QPointF(0.10 * s, 0.16 * s), QPointF(0.88 * s, 0.10 * s), QPointF(0.93 * s, 0.82 * s),
                    QPointF(0.22 * s, 0.90 * s)},
                rgbaF(0.08, 0.18, 0.82, 0.85));
  });
}

TornPaperOutline tornPaperOutline(int size) {
  TornPaperOutline out;
  if (size < 1) return out;
  const double s = size;
  out.start = QPointF(0, 0.14 * s);
  for (double x = 0; x < s; x += s / 14) {
    const auto t = static_cast<int64_t>(x);  // 0 <= x < s: in range
    // The remainder gives a repeatable jitter of 0 to 8, putting the edge between 0.1 s and 0.132
    // s. At size 256 the fifth vertex has t = 73, k = 1 and height 26.624.
    const int64_t k = (t * 37) % 9;
    out.lower.emplace_back(x, (double(k) * 0.004 + 0.1) * s);
  }
  out.corner = QPointF(s, 0.86 * s);
  // This edge starts at x = s, directly above the corner, and varies between 0.92 s and 0.938 s.
  for (double x = s; x > 0; x -= s / 12) {
    const auto t = static_cast<int64_t>(x);
    const int64_t j = (t * 53) % 7;
    out.upper.emplace_back(x, (double(j) * 0.003 + 0.92) * s);
  }
  return out;
}

std::optional<ElementImage> tornPaper(int size) {
  return drawSquare(size, [size](QPainter& p, double) {
    const TornPaperOutline o = tornPaperOutline(size);
    std::vector<QPointF> points;
    points.reserve(o.lower.size() + o.upper.size() + 2);
    // This order walks the outline once around, so the closing line runs from the last upper
    // vertex down to the start point.
    points.push_back(o.start);
    points.insert(points.end(), o.lower.begin(), o.lower.end());
    points.push_back(o.corner);
    points.insert(points.end(), o.upper.begin(), o.upper.end());
    fillPolygon(p, points, rgbaF(1, 1, 1, 0.88));
  });
}

}  // namespace ElementFactory
