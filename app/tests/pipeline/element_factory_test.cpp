/*
 * Checks the pictures that ElementFactory draws, both as raw images and as the PNG data URLs made
 * from them. The shared tests run over kPictures, and paintedArea restates each picture's shape so
 * that everything outside it can be required to be clear. The other tests sample single pixels
 * through decoded and straightAt and compare them with colours worked out from the gradient stops.
 * The factory's outline has y growing upwards while image rows grow downwards, so shapes and
 * sample points are flipped here.
 */
#include "element_factory.h"
#include "platform.h"

#include <QPainterPath>
#include <QPainterPathStroker>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

namespace {

using Factory = std::function<std::optional<ElementImage>(int)>;

// The name also selects the shape in paintedArea, where an unknown name falls through to the torn
// paper.
struct Picture {
  const char* name;
  Factory make;
  int defaultSize;
};

// The lambdas pass a size on every call, so defaultSize here is a separate copy of the factory's
// default; DefaultSizesAndDataUrls checks the real default arguments on their own.
const Picture kPictures[] = {
    {"bokeh", [](int s) { return ElementFactory::bokeh(s); }, 512},
    {"lightLeak", [](int s) { return ElementFactory::lightLeak(s); }, 512},
    {"haze", [](int s) { return ElementFactory::haze(s); }, 512},
    {"cobaltBlock", [](int s) { return ElementFactory::cobaltBlock(s); }, 256},
    {"tornPaper", [](int s) { return ElementFactory::tornPaper(s); }, 256},
};

// Components from 0 to 255, not multiplied by alpha. They are plain ints, so differences can go
// below zero.
struct Straight {
  int r, g, b, a;
};

// Straight RGBA at a pixel of the picture that the data URL decodes to.
Straight straightAt(const QImage& decoded, int x, int y) {
  // A picture in another format is converted whole on each call, though only one pixel is read.
  const QImage img = decoded.convertToFormat(QImage::Format_RGBA8888);
  const uchar* p = img.constScanLine(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

QImage decoded(const ElementImage& e) {
  return Platform::decodeDataURL(QByteArrayView(e.dataURL.toLatin1()));
}

// The tolerance of 3 allows for 8-bit premultiplied storage: at alpha 140 one stored step moves
// the straight colour by 255 / 140, about 1.8.
void expectNear(const Straight& got, const Straight& want, const char* where) {
  EXPECT_NEAR(got.r, want.r, 3) << where;
  EXPECT_NEAR(got.g, want.g, 3) << where;
  EXPECT_NEAR(got.b, want.b, 3) << where;
  EXPECT_NEAR(got.a, want.a, 3) << where;
}

// The area each picture may paint, in image coordinates (y down).
QPainterPath paintedArea(const char* name, double s) {
  QPainterPath path;
  // The bokeh discs overlap, for example the third and fourth. Under the default odd-even rule
  // their shared area would count as outside, and painted pixels there would be reported as
  // errors.
  path.setFillRule(Qt::WindingFill);
  const auto disc = [&](double x, double yFromTop, double r) {
    path.addEllipse(QPointF(x * s, yFromTop * s), r * s, r * s);
  };
  const std::string n = name;
  if (n == "bokeh") {
    const double d[7][3] = {{0.18, 0.30, 0.20}, {0.72, 0.18, 0.14}, {0.55, 0.62, 0.26}, {0.84, 0.72, 0.18},
                            {0.30, 0.80, 0.12}, {0.48, 0.38, 0.10}, {0.08, 0.66, 0.09}};
    for (const auto& c : d) disc(c[0], c[1], c[2]);
  } else if (n == "lightLeak") {
    disc(0.78, 0.22, 0.72);
  } else if (n == "haze") {
    disc(0.5, 0.52, 0.68);
  } else if (n == "cobaltBlock") {
    // Each corner is a fraction of the side measured from the bottom, then flipped: for side 256
    // the first is at x 25.6 and y 256 - 40.96 = 215.04.
    QPolygonF q{QPointF(0.10 * s, s - 0.16 * s), QPointF(0.88 * s, s - 0.10 * s),
                QPointF(0.93 * s, s - 0.82 * s), QPointF(0.22 * s, s - 0.90 * s)};
    path.addPolygon(q);
    path.closeSubpath();
  } else {
    // The vertices must be joined in this order: start, the lower edge left to right, the corner,
    // then the upper edge right to left. Another order would make the polygon cross itself.
    const auto o = ElementFactory::tornPaperOutline(int(s));
    QPolygonF q;
    q << QPointF(o.start.x(), s - o.start.y());
    for (const QPointF& v : o.lower) q << QPointF(v.x(), s - v.y());
    q << QPointF(o.corner.x(), s - o.corner.y());
    for (const QPointF& v : o.upper) q << QPointF(v.x(), s - v.y());
    path.addPolygon(q);
    path.closeSubpath();
  }
  return path;
}

}  // namespace

TEST(ElementFactory, DefaultSizesAndDataUrls) {
  for (const Picture& pic : kPictures) {
    SCOPED_TRACE(pic.name);
    // Each picture is made at its default, at the other of 256 and 512, and at 37, an odd side
    // that fractions of the size do not fit evenly.
    for (int size : {pic.defaultSize, pic.defaultSize == 512 ? 256 : 512, 37}) {
      const auto e = pic.make(size);
      ASSERT_TRUE(e.has_value()) << size;
      EXPECT_EQ(e->width, size);
      EXPECT_EQ(e->height, size);
      EXPECT_EQ(e->image.size(), QSize(size, size));
      EXPECT_EQ(e->image.format(), QImage::Format_RGBA8888_Premultiplied);
      ASSERT_TRUE(e->dataURL.startsWith("data:image/png;base64,"));
      const auto payload = Platform::dataURLPayload(QByteArrayView(e->dataURL.toLatin1()));
      ASSERT_TRUE(payload.has_value());
      // These eight bytes are the PNG signature. The first escape ends before the P, which is not
      // a hexadecimal digit.
      EXPECT_TRUE(payload->startsWith("\x89PNG\r\n\x1a\n"));
      const QImage back = Platform::decodeImage(*payload);
      EXPECT_EQ(back.size(), QSize(size, size));
    }
  }
  // The default arguments.
  EXPECT_EQ(ElementFactory::bokeh()->width, 512);
  EXPECT_EQ(ElementFactory::lightLeak()->width, 512);
  EXPECT_EQ(ElementFactory::haze()->width, 512);
  EXPECT_EQ(ElementFactory::cobaltBlock()->width, 256);
  EXPECT_EQ(ElementFactory::tornPaper()->width, 256);
}

TEST(ElementFactory, SizesThatCannotBeDrawnGiveAbsent) {
  // Besides zero and negative sides this tries ones too large to draw: 65536 squared is 2^32
  // pixels, and four times INT_MAX overflows an int even for one row. Each must give an empty
  // optional.
  for (const Picture& pic : kPictures)
    for (int size : {0, -1, INT_MIN, INT_MAX, 65536})
      EXPECT_FALSE(pic.make(size).has_value()) << pic.name << " " << size;
}

// The torn edge looks irregular but must not depend on anything that changes between calls.
// Comparing the URLs extends the rule to the encoding.
TEST(ElementFactory, SameSizeGivesIdenticalBytes) {
  for (const Picture& pic : kPictures) {
    const auto a = pic.make(pic.defaultSize);
    const auto b = pic.make(pic.defaultSize);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->image, b->image) << pic.name;
    EXPECT_EQ(a->dataURL, b->dataURL) << pic.name;
  }
}

// Every pixel farther than 1.5 pixels outside the picture's discs, block or
// band is exactly (0, 0, 0, 0), corners included.
TEST(ElementFactory, TransparentOutsideTheDrawnShapes) {
  for (const Picture& pic : kPictures) {
    SCOPED_TRACE(pic.name);
    for (int size : {256, 512}) {
      const auto e = pic.make(size);
      ASSERT_TRUE(e.has_value());
      const QPainterPath area = paintedArea(pic.name, size);
      QPainterPathStroker stroker;
      // A stroke is centred on its path, so width 3 reaches 1.5 pixels to each side. Smoothed edge
      // pixels fall in this margin and are not judged.
      stroker.setWidth(3);
      const QPainterPath margin = stroker.createStroke(area);
      long checked = 0, bad = 0;
      for (int y = 0; y < size; ++y) {
        const uchar* row = e->image.constScanLine(y);
        for (int x = 0; x < size; ++x) {
          // Tests the middle of the pixel, not its top left corner.
          const QPointF c(x + 0.5, y + 0.5);
          if (area.contains(c) || margin.contains(c)) continue;
          ++checked;
          const uchar* p = row + x * 4;
          if (p[0] || p[1] || p[2] || p[3]) ++bad;
        }
      }
      // Guards against a shape that covers the whole picture, which would let the next check pass
      // without looking at a pixel.
      EXPECT_GT(checked, 0);
      EXPECT_EQ(bad, 0) << size;
      // The corners outside the shapes.
      const bool topRightLit = std::string(pic.name) == "lightLeak";
      const QPoint corners[] = {{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}};
      for (const QPoint& c : corners) {
        // This corner is about 0.31 S from the leak's centre, well inside its radius of 0.72 S.
        // The other three lie at least 0.81 S away.
        if (topRightLit && c == QPoint(size - 1, 0)) continue;
        EXPECT_EQ(e->image.pixel(c), 0u) << c.x() << "," << c.y();
      }
    }
  }
}

// The drawing system has y growing upwards: the leak's centre, drawn at
// (0.78 S, 0.78 S), lies near the top right of the picture.
TEST(ElementFactory, LightLeakOrientation) {
  for (int size : {512, 256}) {
    const auto e = ElementFactory::lightLeak(size);
    ASSERT_TRUE(e.has_value());
    const QImage img = decoded(*e);
    const int cx = int(0.78 * size), cy = int(0.22 * size);
    // The centre stop is (1, 0.72, 0.38) at alpha 0.55, which times 255 gives these numbers.
    expectNear(straightAt(img, cx, cy), {255, 184, 97, 140}, "centre");
    EXPECT_EQ(straightAt(img, 0, size - 1).a, 0);
    // The mirror point lies 0.56 S from the centre, between the outer stops.
    const double t = (std::hypot(0.0, 0.56 * size) / (0.72 * size) - 0.42) / (1 - 0.42);
    // At 0.56 S, t is (0.778 - 0.42) / 0.58 = 0.617, so the alpha has fallen from 0.28 * 255 to
    // about 27. A picture drawn upside down would show the centre's 140 here.
    EXPECT_NEAR(straightAt(img, int(0.78 * size), int(0.78 * size)).a, 255 * 0.28 * (1 - t), 3);
  }
}

// Stops are interpolated on straight components: halfway from the centre to
// the middle stop the green is the mean of 0.72 and 0.45 (about 149), not
// the premultiplied mean (about 160).
TEST(ElementFactory, GradientInterpolatesStraightComponents) {
  const int size = 512;
  const auto e = ElementFactory::lightLeak(size);
  ASSERT_TRUE(e.has_value());
  const QImage img = decoded(*e);
  // The middle stop sits at 0.42 of the radius, so 0.21 R is halfway to it.
  const double R = 0.72 * size, d = 0.21 * R;
  const double cx = 0.78 * size, cy = 0.22 * size;
  const Straight s = straightAt(img, int(cx - d), int(cy));
  const double alpha = (0.55 + 0.28) / 2;
  const double component = 255 * (0.72 + 0.45) / 2;
  const double premultiplied = 255 * (0.72 * 0.55 + 0.45 * 0.28) / 2 / alpha;
  EXPECT_NEAR(s.g, component, 3);
  // The two candidates are 149.2 and 160.4. A green within 3 of the first is at most 152, which is
  // still more than 8 from the second.
  EXPECT_GT(std::abs(s.g - premultiplied), 8);
  EXPECT_NEAR(s.a, 255 * alpha, 3);
  EXPECT_NEAR(s.b, 255 * (0.38 + 0.35) / 2, 3);
}

TEST(ElementFactory, CentresOfTheOtherPictures) {
  struct Case {
    const char* name;
    Factory make;
    int size;
    double x, yFromTop;
    Straight want;
  };
  const Case cases[] = {
      // Disc 1 of the bokeh lies under no other disc: white at alpha 0.55.
      {"bokeh", [](int s) { return ElementFactory::bokeh(s); }, 512, 0.18, 0.30, {255, 255, 255, 140}},
      {"haze", [](int s) { return ElementFactory::haze(s); }, 512, 0.5, 0.52, {255, 235, 224, 107}},
      {"cobaltBlock", [](int s) { return ElementFactory::cobaltBlock(s); }, 256, 0.5, 0.5, {20, 46, 209, 217}},
      {"tornPaper", [](int s) { return ElementFactory::tornPaper(s); }, 256, 0.5, 0.5, {255, 255, 255, 224}},
  };
  for (const Case& c : cases) {
    const auto e = c.make(c.size);
    ASSERT_TRUE(e.has_value()) << c.name;
    expectNear(straightAt(decoded(*e), int(c.x * c.size), int(c.yFromTop * c.size)), c.want, c.name);
  }
}

TEST(ElementFactory, TornPaperBand) {
  for (int size : {256, 512}) {
    const auto e = ElementFactory::tornPaper(size);
    ASSERT_TRUE(e.has_value());
    const QImage img = decoded(*e);
    for (int x = 0; x < size; ++x) {
      // The band keeps clear of both rows: at side 256 its highest vertex is 240.13 up, almost 16
      // pixels below the top.
      EXPECT_EQ(straightAt(img, x, 0).a, 0) << x;
      EXPECT_EQ(straightAt(img, x, size - 1).a, 0) << x;
    }
    // The band's left end closes diagonally from the last upper vertex back
    // to the start point; from a tenth of the side on, row S/2 is all band.
    for (int x = size / 10; x < size; ++x) EXPECT_NEAR(straightAt(img, x, size / 2).a, 224, 3) << x;
  }
}

TEST(ElementFactory, TornPaperOutline) {
  const auto o = ElementFactory::tornPaperOutline(256);
  EXPECT_EQ(o.start, QPointF(0, 0.14 * 256));
  // Asserted, not just expected, because front() and back() below need vertices to be there.
  ASSERT_EQ(o.lower.size(), 15u);
  ASSERT_EQ(o.upper.size(), 12u);
  EXPECT_EQ(o.lower.front().x(), 0.0);
  // Exact equality on purpose: it ties x to a running sum of steps. Computing each x by
  // multiplication could change the last digits.
  EXPECT_EQ(o.lower.back().x(), 255.99999999999991);  // the sum of fourteen steps
  EXPECT_DOUBLE_EQ(o.corner.y(), 220.16);
  EXPECT_EQ(o.corner.x(), 256.0);
  EXPECT_EQ(o.upper.front().x(), 256.0);
  // Heights are measured from the bottom, so 25.6 is a tenth of the side; the 1e-9 absorbs
  // rounding at that limit.
  for (const QPointF& v : o.lower) {
    EXPECT_GE(v.y(), 25.6 - 1e-9);
    EXPECT_LE(v.y(), 33.8);
  }
  for (const QPointF& v : o.upper) {
    EXPECT_GE(v.y(), 235.5);
    EXPECT_LE(v.y(), 240.13);
  }
  // Steps of a fourteenth of the side are 0.5 here and add up to exactly 7, so the last one starts
  // no new vertex. At 256 the rounded sum stops just short of the side, which gives the fifteenth.
  EXPECT_EQ(ElementFactory::tornPaperOutline(7).lower.size(), 14u);
  // A side of 0 also means a step of 0, which would never advance; the lower edge must simply be
  // empty.
  EXPECT_TRUE(ElementFactory::tornPaperOutline(0).lower.empty());
}
