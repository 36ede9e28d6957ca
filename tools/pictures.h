// Generated pictures of the looks root: textures, composites and collages
// for the materials, the signature marks and the contact sheet. Everything is
// drawn with QPainter and a fixed-seed generator, so the bytes repeat.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace pictures {

// splitmix64: a tiny generator whose sequence is fixed by the seed alone.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next();
  double unit();  // 0 <= x < 1
  double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

 private:
  uint64_t s_;
};

// Textures: "paper", "dust", "grain", "gradient", "bokeh-field", "concrete".
QImage texture(const QString& kind, int w, int h, uint64_t seed);
// A collage of the photos in a grid with gutters on a paper ground.
QImage collage(const std::vector<QImage>& photos, int w, int h, int columns, uint64_t seed);
// A strip collage: photos as tilted prints scattered over a dark table.
QImage scatter(const std::vector<QImage>& photos, int w, int h, uint64_t seed);
// A composite: the photo with a graded colour block, light and a frame.
QImage composite(const QImage& photo, const QString& kind, int w, uint64_t seed);

// Signature marks, white on transparent: "ring", "star", "sun", "stroke",
// "seal", and the "wordmark" spelling TOLV in drawn strokes.
QImage mark(const QString& id);

struct SheetCell {
  QImage image;
  QString label;
};
// A labelled grid of the cells, columns wide.
QImage contactSheet(const std::vector<SheetCell>& cells, int columns, const QString& title);

// Centre crop to w:h, then scale to exactly w x h.
QImage cropScale(const QImage& src, int w, int h);
// Scale so that the long side is at most maxSide (never enlarged).
QImage fitLongSide(const QImage& src, int maxSide);

}  // namespace pictures
