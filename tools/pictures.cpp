/*
 * Draws and reshapes pictures in memory and hands them back as QImage values. Each random picture
 * seeds its own generator, so nothing is shared between calls. The noise grounds also serve as the
 * base of the two photo layouts, which crop every photo to its slot before pasting it. The marks
 * keep an alpha channel, while the grounds, layouts and sheet are opaque. The order of random
 * draws is part of a result: a draw added early shifts those that follow.
 */
#include "pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace pictures {

// Steps the state by an odd constant, so it visits all 2^64 values before repeating. The mixing
// works on a copy and never goes back into s_.
uint64_t Rng::next() {
  uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53. The largest
// result is 1 - 2^-53.
double Rng::unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

// Trims the side that is too long for w:h and leaves the other whole. A 3000 x 2000 source for 100
// x 100 has ratio 1.5 > 1, so cw becomes 2000 and the crop starts at x = 500. Both w and h and the
// source height act as divisors, so none may be zero.
QImage cropScale(const QImage& src, int w, int h) {
  const double want = static_cast<double>(w) / h;
  int cw = src.width(), ch = src.height();
  if (static_cast<double>(cw) / ch > want) {
    cw = static_cast<int>(std::lround(ch * want));
  } else {
    ch = static_cast<int>(std::lround(cw / want));
  }
  QImage c = src.copy((src.width() - cw) / 2, (src.height() - ch) / 2, cw, ch);
  return c.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGB32);
}

QImage fitLongSide(const QImage& src, int maxSide) {
  QImage s = src.convertToFormat(QImage::Format_RGB32);
  if (std::max(s.width(), s.height()) <= maxSide) return s;
  return s.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

namespace {

int clamp255(double v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(std::lround(v))); }

// Smooth value noise on a lattice of the given cell size.
struct ValueNoise {
  int gw, gh;
  std::vector<double> v;
  // One extra node covers the partial last cell and one its far neighbour. With w = 100 and cell =
  // 48, gw is 4; x = 99 lies in cell 2 and reads nodes 2 and 3.
  ValueNoise(int w, int h, int cell, Rng& rng) : gw(w / cell + 2), gh(h / cell + 2), cell_(cell) {
    v.resize(static_cast<size_t>(gw) * gh);
    for (double& x : v) x = rng.unit();
  }
  // Blends the four nodes around the point, first along x on two rows, then along y. Valid for 0
  // <= x < w and 0 <= y < h, as the casts truncate and nothing checks the index.
  double at(double x, double y) const {
    double fx = x / cell_, fy = y / cell_;
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    double tx = fx - ix, ty = fy - iy;
    // Smoothstep flattens the slope at each node, so cell edges do not show as creases; 0.25
    // becomes 0.15625 and 0.5 stays 0.5.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto g = [&](int a, int b) { return v[static_cast<size_t>(b) * gw + a]; };
    double a = g(ix, iy) + (g(ix + 1, iy) - g(ix, iy)) * tx;
    double b = g(ix, iy + 1) + (g(ix + 1, iy + 1) - g(ix, iy + 1)) * tx;
    return a + (b - a) * ty;
  }
  int cell_;
};

}  // namespace

// A kind that matches no branch is drawn as the bokeh field. The gradient ignores the seed.
QImage texture(const QString& kind, int w, int h, uint64_t seed) {
  Rng rng(seed);
  QImage img(w, h, QImage::Format_RGB32);
  if (kind == "paper" || kind == "concrete" || kind == "grain") {
    ValueNoise coarse(w, h, kind == "concrete" ? 48 : 96, rng);
    ValueNoise fine(w, h, 6, rng);
    const double base = kind == "paper" ? 232 : (kind == "concrete" ? 140 : 128);
    const double amp = kind == "paper" ? 14 : (kind == "concrete" ? 46 : 10);
    for (int y = 0; y < h; ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < w; ++x) {
        double n = coarse.at(x, y) - 0.5;
        double f = fine.at(x, y) - 0.5;
        double g = (rng.unit() - 0.5) * (kind == "grain" ? 70 : 10);
        // For concrete the swings are 23 from the coarse layer, 13.8 from the fine one and 5 from
        // the grain, so v runs from about 98 to 182.
        double v = base + amp * n + amp * 0.6 * f + g;
        if (kind == "paper")
          row[x] = qRgb(clamp255(v + 4), clamp255(v + 1), clamp255(v - 8));
        else
          row[x] = qRgb(clamp255(v), clamp255(v), clamp255(v));
      }
    }
  } else if (kind == "dust") {
    img.fill(qRgb(8, 8, 8));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 900; ++i) {
      double x = rng.range(0, w), y = rng.range(0, h), r = rng.range(0.4, 2.2);
      int a = static_cast<int>(rng.range(60, 230));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(235, 232, 225, a));
      p.drawEllipse(QPointF(x, y), r, r);
    }
    for (int i = 0; i < 40; ++i) {
      QPainterPath path;
      double x = rng.range(0, w), y = rng.range(0, h);
      path.moveTo(x, y);
      path.cubicTo(x + rng.range(-60, 60), y + rng.range(-60, 60), x + rng.range(-80, 80),
                   y + rng.range(-80, 80), x + rng.range(-90, 90), y + rng.range(-90, 90));
      // The curves are open, and a brush left over from the dots would fill the area between curve
      // and chord.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor(230, 228, 220, static_cast<int>(rng.range(70, 200))), rng.range(0.6, 1.6)));
      p.drawPath(path);
    }
  } else if (kind == "gradient") {
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(255, 120, 40));
    g.setColorAt(0.45, QColor(240, 60, 110));
    g.setColorAt(1, QColor(40, 30, 120));
    p.fillRect(img.rect(), g);
  } else {  // bokeh-field
    img.fill(qRgb(6, 6, 10));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    for (int i = 0; i < 70; ++i) {
      double x = rng.range(0, w), y = rng.range(0, h), r = rng.range(w * 0.02, w * 0.08);
      QColor c = QColor::fromHsvF(static_cast<float>(rng.range(0.02, 0.16)), 0.6f, 1.0f,
                                  static_cast<float>(rng.range(0.15, 0.45)));
      QRadialGradient rg(QPointF(x, y), r);
      rg.setColorAt(0, c);
      // Holding the colour to 85% of the radius gives a flat disc with a narrow soft rim; for r =
      // 40 the fade takes the last 6 pixels.
      rg.setColorAt(0.85, c);
      rg.setColorAt(1, QColor(0, 0, 0, 0));
      p.setPen(Qt::NoPen);
      p.setBrush(rg);
      p.drawEllipse(QPointF(x, y), r, r);
    }
  }
  return img;
}

QImage collage(const std::vector<QImage>& photos, int w, int h, int columns, uint64_t seed) {
  QImage img = texture("paper", w, h, seed);
  QPainter p(&img);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const int n = static_cast<int>(photos.size());
  // Rounded up: 7 photos in 3 columns need (7 + 2) / 3 = 3 rows. There must be at least one photo
  // and one column, because both counts divide below.
  const int rows = (n + columns - 1) / columns;
  const int gutter = w / 40;
  // There is one gutter more than columns, so both outer edges get one. For w = 1200 and 3 columns
  // the gutter is 30 and cw = (1200 - 120) / 3 = 360.
  const int cw = (w - gutter * (columns + 1)) / columns;
  const int chh = (h - gutter * (rows + 1)) / rows;
  for (int i = 0; i < n; ++i) {
    int cx = gutter + (i % columns) * (cw + gutter);
    int cy = gutter + (i / columns) * (chh + gutter);
    p.drawImage(QPoint(cx, cy), cropScale(photos[static_cast<size_t>(i)], cw, chh));
  }
  return img;
}

QImage scatter(const std::vector<QImage>& photos, int w, int h, uint64_t seed) {
  Rng rng(seed);
  QImage img = texture("concrete", w, h, seed ^ 0x55);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const int n = static_cast<int>(photos.size());
  for (int i = 0; i < n; ++i) {
    int pw = w * 2 / 5, ph = pw * 2 / 3;
    QImage print = cropScale(photos[static_cast<size_t>(i)], pw, ph);
    // Centres are spread evenly over the middle 60% of the width before the jitter; three photos
    // start at 0.3, 0.5 and 0.7 of w. Later prints cover earlier ones.
    double cx = w * (0.2 + 0.6 * (i + 0.5) / n) + rng.range(-w * 0.04, w * 0.04);
    double cy = h * 0.5 + rng.range(-h * 0.18, h * 0.18);
    // Translate and rotate add up on the painter, so without save and restore a print would
    // inherit the tilt and position of the one before.
    p.save();
    p.translate(cx, cy);
    p.rotate(rng.range(-14, 14));
    const int border = pw / 22;
    p.fillRect(QRectF(-pw / 2.0 - border + 6, -ph / 2.0 - border + 8, pw + 2 * border,
                      ph + 2 * border),
               QColor(0, 0, 0, 90));
    p.fillRect(QRectF(-pw / 2.0 - border, -ph / 2.0 - border, pw + 2 * border, ph + 2 * border),
               QColor(246, 244, 238));
    p.drawImage(QPointF(-pw / 2.0, -ph / 2.0), print);
    p.restore();
  }
  return img;
}

// The height follows from w at 3:2, whatever the shape of the photo. Any kind but cobalt and leak
// gets the frame.
QImage composite(const QImage& photo, const QString& kind, int w, uint64_t seed) {
  Rng rng(seed);
  const int h = w * 2 / 3;
  QImage img = cropScale(photo, w, h);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  if (kind == "cobalt") {
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    p.fillRect(QRectF(w * 0.58, h * 0.12, w * 0.3, h * 0.62), QColor(30, 70, 200));
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    p.fillRect(QRectF(w * 0.08, h * 0.55, w * 0.34, h * 0.3), QColor(250, 200, 60));
  } else if (kind == "leak") {
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    QRadialGradient g(QPointF(w * 0.05, h * 0.2), w * 0.7);
    g.setColorAt(0, QColor(255, 140, 40, 230));
    g.setColorAt(0.5, QColor(220, 40, 60, 110));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(img.rect(), g);
  } else {  // "frame": a print border with a caption strip
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const int b = w / 24;
    QPainterPath outer, inner;
    outer.addRect(0, 0, w, h);
    // The bottom margin is 2 * b, twice the others: at w = 1200, b is 50, h is 800 and the opening
    // ends at y = 700. The colour squares start at 720.
    inner.addRect(b, b, w - 2 * b, h - 3 * b);
    p.fillPath(outer.subtracted(inner), QColor(244, 241, 234));
    for (int i = 0; i < 5; ++i)
      p.fillRect(QRectF(b + i * b * 0.9, h - 1.6 * b, b * 0.55, b * 0.55),
                 QColor::fromHsvF(static_cast<float>(rng.range(0, 1)), 0.6f, 0.8f));
  }
  return img;
}

namespace {

// A new QImage holds undefined pixels, so the fill is what makes the ground transparent.
QImage blankMark(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

}  // namespace

QImage mark(const QString& id) {
  const QColor ink(255, 255, 255);
  if (id == "wordmark") {
    // TOLV in strokes: T, O, L, V.
    QImage img = blankMark(640, 200);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink, 26, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    p.setPen(pen);
    p.drawLine(QPointF(30, 40), QPointF(150, 40));
    p.drawLine(QPointF(90, 40), QPointF(90, 170));
    p.drawEllipse(QRectF(185, 40, 120, 130));
    p.drawLine(QPointF(355, 30), QPointF(355, 160));
    p.drawLine(QPointF(355, 160), QPointF(450, 160));
    p.drawPolyline(QPolygonF({QPointF(485, 35), QPointF(545, 165), QPointF(605, 35)}));
    return img;
  }
  QImage img = blankMark(256, 256);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  if (id == "ring") {
    p.setPen(QPen(ink, 14));
    p.drawEllipse(QPointF(128, 128), 104, 104);
    p.setPen(QPen(ink, 12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(88, 92), QPointF(168, 92));
    p.drawLine(QPointF(128, 92), QPointF(128, 180));
  } else if (id == "star") {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
      // Starts at -90 degrees, which is up because y grows downwards: point 0 is (128, 16). Even
      // points lie on the outer radius, odd ones on the inner, 36 degrees apart.
      double a = -M_PI / 2 + i * M_PI / 5;
      double r = (i % 2) ? 44 : 112;
      QPointF q(128 + r * std::cos(a), 128 + r * std::sin(a));
      if (i == 0)
        path.moveTo(q);
      else
        path.lineTo(q);
    }
    path.closeSubpath();
    p.fillPath(path, ink);
  } else if (id == "sun") {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(128, 128), 46, 46);
    p.setPen(QPen(ink, 10, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 12; ++i) {
      double a = i * M_PI / 6;
      p.drawLine(QPointF(128 + 66 * std::cos(a), 128 + 66 * std::sin(a)),
                 QPointF(128 + 110 * std::cos(a), 128 + 110 * std::sin(a)));
    }
  } else if (id == "seal") {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    QPainterPath outer, cut;
    outer.addRoundedRect(QRectF(24, 24, 208, 208), 22, 22);
    // A cut-out "V" over two bars.
    cut.moveTo(64, 60);
    cut.lineTo(128, 196);
    cut.lineTo(192, 60);
    cut.lineTo(164, 60);
    cut.lineTo(128, 140);
    cut.lineTo(92, 60);
    cut.closeSubpath();
    p.drawPath(outer.subtracted(cut));
  } else {  // "stroke": a brush-like swash
    QPainterPath path;
    path.moveTo(20, 170);
    path.cubicTo(70, 60, 150, 220, 236, 80);
    p.setPen(QPen(ink, 22, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
    p.setPen(QPen(ink, 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(60, 210), QPointF(200, 200));
  }
  return img;
}

// The first image sets the cell size for the whole grid and the others are drawn unscaled, so they
// should share its size. Columns must be at least 1. No cells gives a null image.
QImage contactSheet(const std::vector<SheetCell>& cells, int columns, const QString& title) {
  if (cells.empty()) return {};
  const int cw = cells[0].image.width(), ch = cells[0].image.height();
  const int pad = 14, label = 26, head = 56;
  const int n = static_cast<int>(cells.size());
  const int rows = (n + columns - 1) / columns;
  // Five 200 x 150 cells in 4 columns make 2 rows and a sheet of 14 + 4 * 214 = 870 by 56 + 2 *
  // 190 + 14 = 450.
  QImage sheet(pad + columns * (cw + pad), head + rows * (ch + label + pad) + pad,
               QImage::Format_RGB32);
  sheet.fill(QColor(18, 18, 18));
  QPainter p(&sheet);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont f("DejaVu Sans");
  f.setPixelSize(26);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(246, 244, 239));
  p.drawText(QRect(pad, 0, sheet.width() - 2 * pad, head), Qt::AlignVCenter | Qt::AlignLeft, title);
  f.setPixelSize(14);
  f.setBold(false);
  p.setFont(f);
  for (int i = 0; i < n; ++i) {
    int x = pad + (i % columns) * (cw + pad);
    int y = head + (i / columns) * (ch + label + pad);
    p.drawImage(QPoint(x, y), cells[static_cast<size_t>(i)].image);
    p.setPen(QColor(210, 205, 195));
    p.drawText(QRect(x, y + ch + 2, cw, label - 4), Qt::AlignLeft | Qt::AlignVCenter,
               cells[static_cast<size_t>(i)].label);
  }
  return sheet;
}

}  // namespace pictures
