/*
 * Checks how a signature mark is inked, bordered and thickened, on small pictures whose right
 * pixels can be worked out by hand. The helpers build a mark from an alpha plane and a flat 16-bit
 * background, then read single result pixels back in one fixed format. The style tests go from the
 * border width in mark pixels, through the ink and ring colours, to the choice of ink from the
 * background. The last tests cover the weight change and compare the running maximum with a direct
 * search of each window.
 */
#include "signature_assets.h"
#include "signature_internal.h"

#include "platform.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// A white premultiplied picture with the given alpha plane.
QImage markFrom(const std::vector<uint8_t>& alpha, int w, int h) {
  QByteArray bytes(static_cast<qsizetype>(alpha.size()) * 4, '\0');
  // Colour and alpha get the same byte, which is what white becomes once it is multiplied by its
  // alpha.
  for (size_t i = 0; i < alpha.size(); ++i) std::fill_n(bytes.data() + 4 * i, 4, static_cast<char>(alpha[i]));
  return makeCG(bytes, w, h);
}

QImage solidMark(int w, int h, uint8_t a) { return markFrom(std::vector<uint8_t>(size_t(w) * h, a), w, h); }

// The equality and the stream operator let the gtest macros compare whole pixels and print both on
// a mismatch.
struct Px {
  int r, g, b, a;
  bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// The conversion comes first so that the expected numbers hold whatever format the tested function
// returns. Colours read here are premultiplied: white at alpha 128 is 128, not 255.
Px at(const QImage& img, int x, int y) {
  const QImage c = img.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const uint8_t* p = c.constScanLine(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// Four samples per pixel in a square canvas. The level goes to the three colours, and the loop
// then sets each fourth sample, the alpha, to full.
std::vector<uint16_t> flatBackground(int canvas, uint16_t level) {
  std::vector<uint16_t> bg(size_t(canvas) * canvas * 4, level);
  for (size_t i = 3; i < bg.size(); i += 4) bg[i] = 65535;
  return bg;
}

}  // namespace

TEST(SignatureStyle, StylePad) {
  struct Case {
    int markW;
    double dstWidth, outline;
    int want;
  };
  // The wanted values follow outline x markW / dstWidth, rounded and limited to 80. For 1200, 150
  // and 8 that is 64; 600, 120 and 0.1 gives 0.5 and rounds up to 1, while 0.09 gives 0.45 and so
  // 0. Widths or outlines that are zero, negative or NaN give 0, as does an infinite width, but an
  // infinite outline takes the limit.
  const Case cases[] = {
      {0, 150, 8, 0},      {-5, 150, 8, 0},   {1200, 0, 8, 0},       {1200, -1, 8, 0},
      {1200, 150, 0, 0},   {1200, 150, -3, 0}, {1200, 150, 8, 64},   {100, 820, 20, 2},
      {1200, 100, 8, 80},  {600, 120, 0.1, 1}, {600, 120, 0.09, 0},  {1450, 290, 3, 15},
      {1200, NAN, 8, 0},   {1200, 150, NAN, 0}, {1200, INFINITY, 8, 0}, {1200, 150, INFINITY, 80},
      {1, 1e-300, 1, 80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignatureAssets::stylePad(c.markW, c.dstWidth, c.outline), c.want)
        << c.markW << " " << c.dstWidth << " " << c.outline;
  }
}

// Placed over the rect widened by p = dstWidth x t / markW canvas pixels, the
// border is within half a mark pixel of the outline, unless clamped at 80.
TEST(SignatureStyle, BorderMatchesTheOutlineOnTheCanvas) {
  for (int markW : {37, 120, 600, 1450}) {
    for (double dst : {40.0, 97.5, 150.0, 410.0}) {
      for (double outline : {0.5, 1.0, 3.0, 8.0, 20.0}) {
        const int t = SignatureAssets::stylePad(markW, dst, outline);
        const double p = dst * t / markW;
        const double halfPixel = 0.5 * dst / markW;
        // At the limit the border may be much thinner than asked, so only the upper bound holds.
        // With markW 1450, dst 40 and outline 20 the border would need 725 mark pixels; 80 of them
        // cover about 2.2 canvas pixels.
        if (t < 80) {
          EXPECT_LE(std::fabs(p - outline), halfPixel + 1e-9) << markW << " " << dst << " " << outline;
        } else {
          EXPECT_LE(p, outline + halfPixel);
        }
      }
    }
  }
}

// Even with outline 0 the opposite colour lies under the ink with the mark's own alpha. For alpha
// 128 the total is 128 + 128 x 127 / 255, or 192. White ink over black shows 128, and black ink
// lets 64 of the white through. An opaque mark hides the layer below completely.
TEST(SignatureStyle, HalfAlphaWithoutOutline) {
  const QImage mark = solidMark(3, 3, 128);
  const QRectF rect(10, 10, 3, 3);
  EXPECT_EQ(at(SignatureAssets::style(mark, std::nullopt, 820, rect, "WHITE", 0), 1, 1), (Px{128, 128, 128, 192}));
  EXPECT_EQ(at(SignatureAssets::style(mark, std::nullopt, 820, rect, "BLACK", 0), 1, 1), (Px{64, 64, 64, 192}));
  const QImage opaque = solidMark(3, 3, 255);
  EXPECT_EQ(at(SignatureAssets::style(opaque, std::nullopt, 820, rect, "BLACK", 0), 1, 1), (Px{0, 0, 0, 255}));
  EXPECT_EQ(at(SignatureAssets::style(opaque, std::nullopt, 820, rect, "WHITE", 0), 1, 1), (Px{255, 255, 255, 255}));
}

TEST(SignatureStyle, RingIsTheOppositeColour) {
  // A 4 x 4 opaque mark, 40 canvas pixels wide, outline 20 -> t = 2.
  const QImage mark = solidMark(4, 4, 255);
  const QRectF rect(100, 100, 40, 40);
  for (const auto& [ink, core, ring] : {std::tuple{"BLACK", Px{0, 0, 0, 255}, Px{255, 255, 255, 255}},
                                        std::tuple{"WHITE", Px{255, 255, 255, 255}, Px{0, 0, 0, 255}}}) {
    const QImage out = SignatureAssets::style(mark, std::nullopt, 820, rect, ink, 20);
    // The border is added on both sides: 4 + 2 x 2 = 8. The mark covers 2 to 5 on each axis. The
    // corner (0, 0) is fully inked as well, so the border grows as a square and is not rounded
    // off.
    ASSERT_EQ(out.size(), QSize(8, 8));
    EXPECT_EQ(at(out, 4, 4), core) << ink;
    EXPECT_EQ(at(out, 0, 0), ring) << ink;
    EXPECT_EQ(at(out, 7, 3), ring) << ink;
  }
}

TEST(SignatureStyle, AutoAndAdaptFollowTheBackground) {
  const int canvas = 100;
  const QImage mark = solidMark(10, 10, 255);
  const QRectF rect(20, 20, 10, 10);
  const auto bright = flatBackground(canvas, 60000), dark = flatBackground(canvas, 2000);
  // trim shortens the view by that many samples without touching the data, to reach the case where
  // the background's size does not match the canvas. The pixel read, (5, 5), is well inside the 10
  // x 10 mark.
  auto ink = [&](const std::vector<uint16_t>& bg, const char* rule, size_t trim = 0) {
    const std::span<const uint16_t> view(bg.data(), bg.size() - trim);
    return at(SignatureAssets::style(mark, view, canvas, rect, rule, 0), 5, 5);
  };
  EXPECT_EQ(ink(bright, "AUTO"), (Px{0, 0, 0, 255}));
  EXPECT_EQ(ink(dark, "AUTO"), (Px{255, 255, 255, 255}));
  EXPECT_EQ(ink(bright, "auto"), (Px{0, 0, 0, 255}));
  EXPECT_EQ(ink(bright, "nonsense"), (Px{0, 0, 0, 255}));  // any other text is AUTO
  EXPECT_EQ(ink(bright, "adapt"), (Px{0, 0, 0, 255}));
  EXPECT_EQ(ink(dark, "ADAPT"), (Px{255, 255, 255, 255}));
  EXPECT_EQ(ink(bright, "WHITE"), (Px{255, 255, 255, 255}));
  // One sample short: no background, white ink.
  EXPECT_EQ(ink(bright, "AUTO", 1), (Px{255, 255, 255, 255}));
  EXPECT_EQ(ink(bright, "ADAPT", 1), (Px{255, 255, 255, 255}));
  // Without a background, AUTO is white.
  EXPECT_EQ(at(SignatureAssets::style(mark, std::nullopt, canvas, rect, "AUTO", 0), 5, 5), (Px{255, 255, 255, 255}));

  // AUTO with a border: the ring takes the opposite colour too.
  const QImage ringed = SignatureAssets::style(mark, std::span<const uint16_t>(bright), canvas, rect, "AUTO", 2);
  // The mark is 10 pixels wide on 10 canvas pixels, so outline 2 is 2 mark pixels a side and 10
  // becomes 14.
  ASSERT_EQ(ringed.size(), QSize(14, 14));
  EXPECT_EQ(at(ringed, 7, 7), (Px{0, 0, 0, 255}));
  EXPECT_EQ(at(ringed, 0, 7), (Px{255, 255, 255, 255}));

  // ADAPT over a background bright left of column 25, dark from 25 on.
  std::vector<uint16_t> split = flatBackground(canvas, 2000);
  for (int y = 0; y < canvas; ++y) {
    // Only the three colour samples change; the alpha stays at 65535.
    for (int x = 0; x < 25; ++x) std::fill_n(split.data() + (size_t(y) * canvas + x) * 4, 3, uint16_t(62000));
  }
  const QImage adapted = SignatureAssets::style(mark, std::span<const uint16_t>(split), canvas, rect, "ADAPT", 0);
  for (int x = 0; x < 10; ++x) {
    // Plane column x samples canvas column trunc(20 + (x + 0.5)).
    const bool brightUnder = 20 + x < 25;
    EXPECT_EQ(at(adapted, x, 3), brightUnder ? (Px{0, 0, 0, 255}) : (Px{255, 255, 255, 255})) << x;
  }
}

// With no width there is no scale from canvas to mark, so outline 10 adds nothing and the size
// stays 6 x 4. The background is as bright as it can be and would give black ink if it were
// sampled, so white shows that it was not.
TEST(SignatureStyle, ZeroWidthRectAddsNoBorderAndIgnoresTheBackground) {
  const QImage mark = solidMark(6, 4, 255);
  const auto bright = flatBackground(50, 65535);
  const QImage out = SignatureAssets::style(mark, std::span<const uint16_t>(bright), 50, QRectF(5, 5, 0, 4), "AUTO", 10);
  ASSERT_EQ(out.size(), QSize(6, 4));
  EXPECT_EQ(at(out, 2, 2), (Px{255, 255, 255, 255}));
  const QImage adapt = SignatureAssets::style(mark, std::span<const uint16_t>(bright), 50, QRectF(5, 5, 0, 4), "ADAPT", 0);
  EXPECT_EQ(at(adapt, 2, 2), (Px{255, 255, 255, 255}));
  // Rects off the canvas, huge or not finite, sample nothing and never crash.
  for (const QRectF& r : {QRectF(-1e300, 5, 6, 4), QRectF(5, 1e300, 6, 4), QRectF(NAN, NAN, 6, 4),
                          QRectF(5, 5, 1e308, 1e308), QRectF(5, 5, 6, INFINITY)}) {
    const QImage o = SignatureAssets::style(mark, std::span<const uint16_t>(bright), 50, r, "ADAPT", 2);
    EXPECT_FALSE(o.isNull());
  }
  EXPECT_TRUE(SignatureAssets::style(QImage(), std::nullopt, 820, QRectF(0, 0, 10, 10), "AUTO", 1).isNull());
}

// The two marks share alpha 128 but differ in colour and in pixel format. Both results are
// converted to one format, since QImage's comparison also looks at the format.
TEST(SignatureStyle, OnlyAlphaIsRead) {
  QImage coloured(5, 5, QImage::Format_RGBA8888);
  coloured.fill(QColor(200, 30, 90, 128));
  const QImage grey = solidMark(5, 5, 128);
  const QImage a = SignatureAssets::style(coloured, std::nullopt, 820, QRectF(0, 0, 5, 5), "WHITE", 1);
  const QImage b = SignatureAssets::style(grey, std::nullopt, 820, QRectF(0, 0, 5, 5), "WHITE", 1);
  EXPECT_EQ(a.convertToFormat(QImage::Format_RGBA8888_Premultiplied),
            b.convertToFormat(QImage::Format_RGBA8888_Premultiplied));
  EXPECT_EQ(SignatureAssets::weight(coloured, 0.5).convertToFormat(QImage::Format_RGBA8888_Premultiplied),
            SignatureAssets::weight(grey, 0.5).convertToFormat(QImage::Format_RGBA8888_Premultiplied));
}

TEST(SignatureStyle, WeightRadiusAndEdges) {
  // One opaque pixel in the middle of a 7 x 7 picture.
  std::vector<uint8_t> dot(49, 0);
  dot[3 * 7 + 3] = 255;
  const QImage mark = markFrom(dot, 7, 7);
  auto count = [](const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) n += at(img, x, y).a > 0;
    }
    return n;
  };
  // Equal cache keys mean that both images share the same data, a stronger check than equal
  // pixels.
  EXPECT_EQ(SignatureAssets::weight(mark, 0.1).cacheKey(), mark.cacheKey());  // radius 0: the input itself
  EXPECT_EQ(SignatureAssets::weight(mark, NAN).cacheKey(), mark.cacheKey());
  EXPECT_EQ(count(SignatureAssets::weight(mark, 0.125)), 5);  // the centre and its four neighbours
  EXPECT_EQ(count(SignatureAssets::weight(mark, 0.5)), 13);   // radius 2
  EXPECT_EQ(count(SignatureAssets::weight(mark, 7.0)), 45);   // limited to radius 4: all but the corners
  EXPECT_EQ(at(SignatureAssets::weight(mark, 0.125), 3, 2), (Px{255, 255, 255, 255}));

  // Thinning does not eat in from the picture's edges.
  const QImage full = solidMark(6, 6, 200);
  const QImage thin = SignatureAssets::weight(full, -0.5);
  EXPECT_EQ(at(thin, 0, 0), (Px{200, 200, 200, 200}));
  // A hole thins its surroundings.
  std::vector<uint8_t> holed(81, 255);
  holed[4 * 9 + 4] = 0;
  const QImage thinned = SignatureAssets::weight(markFrom(holed, 9, 9), -0.5);
  // Amount -0.5 has radius 2, and this pixel is two rows above the hole: 0 + 4 <= 4, just inside
  // the disc.
  EXPECT_EQ(at(thinned, 4, 2).a, 0);
  EXPECT_EQ(at(thinned, 3, 3).a, 0);    // 1 + 1 <= 4: inside the disc
  EXPECT_EQ(at(thinned, 2, 2).a, 255);  // 4 + 4 > 4: outside
  EXPECT_TRUE(SignatureAssets::weight(QImage(), 1).isNull());
}

// Each output is the largest input at most t places away, with the window cut off at the ends of
// the line. The lengths include 161, exactly one full window for t = 80, and many pairs have a
// window longer than the line.
TEST(SignatureStyle, RunningMaxMatchesTheDirectWindow) {
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> byte(0, 255);
  // One buffer serves all sizes, so values left by a longer line must not leak into the result of
  // a shorter one.
  std::vector<uint8_t> scratch;
  for (int n : {1, 2, 3, 7, 50, 161, 400}) {
    for (int t : {0, 1, 2, 5, 80, 200}) {
      std::vector<uint8_t> in(n), out(n);
      for (auto& v : in) v = static_cast<uint8_t>(byte(gen));
      SignatureDetail::runningMax(in.data(), out.data(), n, 1, t, scratch);
      // The same line as a column of a 1-wide plane.
      std::vector<uint8_t> column(n);
      SignatureDetail::runningMaxRows(in.data(), column.data(), 1, n, t);
      for (int i = 0; i < n; ++i) {
        uint8_t want = 0;
        for (int j = std::max(0, i - t); j <= std::min(n - 1, i + t); ++j) want = std::max(want, in[j]);
        ASSERT_EQ(out[i], want) << n << " " << t << " " << i;
        ASSERT_EQ(column[i], want) << n << " " << t << " " << i;
      }
    }
  }
}
