/*
 * Compares ElementFx::rgb, boxBlur and process with results worked out here by simpler means.
 * Pictures travel as packed RGBA byte vectors: fromBytes turns them into a QImage, run passes that
 * through process, and bytesOf turns the result back for comparison. naiveBlur is the reference
 * for boxBlur itself and also for the alpha that smoothing and shadows should yield. Many tests
 * use only opaque white and full transparency, because those values survive the trip through
 * straight colour unchanged and so can be compared exactly. The tests share no state and can run
 * in any order.
 */
#include "element_fx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// bytes must hold at least w * h * 4 values, already premultiplied. Rows are copied one at a time
// through scanLine, so nothing here depends on the image's stride.
QImage fromBytes(const Bytes& bytes, int w, int h) {
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), bytes.data() + size_t(y) * w * 4, size_t(w) * 4);
  return img;
}

Bytes bytesOf(const QImage& img) {
  EXPECT_EQ(img.format(), QImage::Format_RGBA8888_Premultiplied);
  Bytes out(size_t(img.width()) * img.height() * 4);
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(out.data() + size_t(y) * img.width() * 4, img.constScanLine(y), size_t(img.width()) * 4);
  return out;
}

// Uses EXPECT because gtest's fatal ASSERT macros can't be used in a function that returns a
// value. A missing result therefore records a failure and comes back as an empty vector.
Bytes run(const Bytes& in, int w, int h, const ElementLayer& layer) {
  const auto out = ElementFx::process(fromBytes(in, w, h), layer);
  EXPECT_TRUE(out.has_value());
  if (!out) return {};
  EXPECT_EQ(out->size(), QSize(w, h));
  return bytesOf(*out);
}

// The layer's own picture stays null, since process takes the pixels as a separate argument and
// the layer supplies the settings.
ElementLayer plainLayer() { return ElementLayer::make("fx", QImage(), QString()); }

// A w x h picture: an opaque white rectangle [x0, x1) x [y0, y1) on
// transparency.
Bytes whiteBox(int w, int h, int x0, int y0, int x1, int y1) {
  // Starting from zeros gives transparent pixels with colour 0, as premultiplied data requires.
  // Setting all four bytes to 255 then makes opaque white.
  Bytes px(size_t(w) * h * 4, 0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) std::memset(px.data() + (size_t(y) * w + x) * 4, 255, 4);
  return px;
}

Bytes alphaOf(const Bytes& px) {
  Bytes a(px.size() / 4);
  for (size_t i = 0; i < a.size(); ++i) a[i] = px[i * 4 + 3];
  return a;
}

// The box blur written plainly: each output is the window sum with zeros
// outside, divided by 2r + 1, first along rows, then along columns.
Bytes naiveBlur(const Bytes& plane, int w, int h, int r) {
  if (r <= 0) return plane;
  Bytes mid(plane.size()), out(plane.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      long s = 0;
      for (int k = x - r; k <= x + r; ++k)
        if (k >= 0 && k < w) s += plane[size_t(y) * w + k];
      // The division truncates here and again in the column pass, so the order and number of
      // divisions affect the result. A lone 255 with r = 1 becomes 255 / 3 = 85 along the row,
      // then 85 / 3 = 28 along the column.
      mid[size_t(y) * w + x] = uint8_t(s / (2 * r + 1));
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      long s = 0;
      for (int k = y - r; k <= y + r; ++k)
        if (k >= 0 && k < h) s += mid[size_t(k) * w + x];
      out[size_t(y) * w + x] = uint8_t(s / (2 * r + 1));
    }
  return out;
}

// Random premultiplied pixels with many fully transparent and opaque ones.
Bytes randomPicture(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    // About a quarter of the pixels are transparent, a quarter opaque, and the rest get a random
    // alpha, so the special cases at both ends turn up even in small pictures.
    const unsigned kind = rng() % 4;
    const unsigned a = kind == 0 ? 0 : kind == 1 ? 255 : rng() % 256;
    // A premultiplied colour can't exceed its alpha, so each channel is drawn from 0 to a.
    for (int c = 0; c < 3; ++c) px[i + c] = uint8_t(a == 0 ? 0 : rng() % (a + 1));
    px[i + 3] = uint8_t(a);
  }
  return px;
}

}  // namespace

// An optional single '#' is dropped and exactly six characters must remain. A leading plus counts
// as one of the six: "+12345" reads as 0x012345, giving 1, 35, 69. All other forms give black.
TEST(ElementFxRgb, ReadsSixHexDigits) {
  struct Case {
    const char* text;
    std::array<double, 3> rgb;
  };
  const Case cases[] = {
      {"#FF3B7A", {255, 59, 122}}, {"ff3b7a", {255, 59, 122}}, {"#000000", {0, 0, 0}},
      {"#a0B1c2", {160, 177, 194}}, {"+12345", {1, 35, 69}}, {"#+12345", {1, 35, 69}},
      {"#12345", {0, 0, 0}},  // five digits
      {"#1234567", {0, 0, 0}}, {"##123456", {0, 0, 0}}, {"-12345", {0, 0, 0}}, {"#-00001", {0, 0, 0}},
      {"0x1234", {0, 0, 0}}, {" 12345", {0, 0, 0}}, {"12345 ", {0, 0, 0}}, {"12g456", {0, 0, 0}},
      {"++1234", {0, 0, 0}}, {"", {0, 0, 0}}, {"#", {0, 0, 0}}, {"#fff", {0, 0, 0}},
      {"１２３４５６", {0, 0, 0}},  // full-width digits
  };
  for (const Case& c : cases) EXPECT_EQ(ElementFx::rgb(QString::fromUtf8(c.text)), c.rgb) << c.text;
}

TEST(ElementFxBoxBlur, SingleValueSpreadsToItsNeighbours) {
  Bytes plane(25, 0);
  plane[12] = 255;
  const Bytes out = ElementFx::boxBlur(plane, 5, 5, 1);
  // The 255 at the centre spreads over the 3 x 3 block around it. Truncating after each pass gives
  // 255 / 3 = 85, then 85 / 3 = 28; a single division by 9 would also give 28, so this test alone
  // doesn't tell the two apart.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(out[size_t(y) * 5 + x], (std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1) ? 28 : 0) << x << "," << y;
}

TEST(ElementFxBoxBlur, MatchesThePlainSumsForEveryRadius) {
  std::mt19937 rng(7);
  // The shapes include a single pixel, a single row and a single column, and most radii exceed
  // some of the sides, so windows overhang both edges at once.
  for (auto [w, h] : {std::pair{1, 1}, {7, 5}, {13, 1}, {1, 9}, {31, 17}}) {
    Bytes plane(size_t(w) * h);
    for (auto& v : plane) v = uint8_t(rng() % 256);
    for (int r : {1, 2, 3, 6, 12, 16, 40, 100})
      EXPECT_EQ(ElementFx::boxBlur(plane, w, h, r), naiveBlur(plane, w, h, r)) << w << "x" << h << " r" << r;
  }
  // The divisor stays 2r + 1 even when the window is far wider than the
  // plane, and very large radii stay defined.
  const Bytes full(12, 255);
  // A full row sums to 4 * 255 = 1020, and 1020 / 2000001 truncates to 0.
  EXPECT_EQ(ElementFx::boxBlur(full, 4, 3, 1000000), Bytes(12, 0));
  // For the largest int, 2r + 1 no longer fits in an int, so the window and divisor have to be
  // worked out without overflowing.
  EXPECT_EQ(ElementFx::boxBlur(full, 4, 3, std::numeric_limits<int>::max()), Bytes(12, 0));
}

// A radius of zero or less, or a plane whose length does not match w x h, hands the input back
// unchanged instead of failing.
TEST(ElementFxBoxBlur, NothingToDoReturnsThePlane) {
  const Bytes plane = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ElementFx::boxBlur(plane, 3, 2, 0), plane);
  EXPECT_EQ(ElementFx::boxBlur(plane, 3, 2, -4), plane);
  EXPECT_EQ(ElementFx::boxBlur(plane, 4, 2, 1), plane);  // not w x h bytes
  EXPECT_EQ(ElementFx::boxBlur(plane, 0, 6, 1), plane);
  EXPECT_EQ(ElementFx::boxBlur({}, 0, 0, 3), Bytes{});
}

TEST(ElementFx, DefaultsKeepThePicture) {
  const int w = 17, h = 11;
  const Bytes in = randomPicture(w, h, 3);
  const Bytes out = run(in, w, h, plainLayer());
  for (size_t i = 0; i < in.size(); i += 4) {
    const unsigned a = in[i + 3];
    for (int c = 0; c < 3; ++c) {
      // The round trip through straight colour: exact for opaque pixels.
      unsigned s = a == 0 ? 0 : std::min(in[i + c] * 255u / a, 255u);
      // Dividing by alpha truncates and multiplying back rounds, so a value can drop by one: 200
      // at alpha 254 gives s = 51000 / 254 = 200, then (200 * 254 + 127) / 255 = 199. This is why
      // the check below allows a difference of 1 from the input.
      const unsigned back = a == 255 ? in[i + c] : a == 0 ? 0 : (s * a + 127) / 255;
      EXPECT_EQ(out[i + c], back) << i;
      EXPECT_LE(std::abs(int(out[i + c]) - int(in[i + c])), 1) << i;
    }
    EXPECT_EQ(out[i + 3], a);
  }
}

TEST(ElementFx, NullOrEmptyPictureIsAbsent) {
  EXPECT_FALSE(ElementFx::process(QImage(), plainLayer()).has_value());
  // A QImage with a zero side is itself null, so both calls describe a picture without pixels.
  EXPECT_FALSE(ElementFx::process(QImage(0, 5, QImage::Format_RGBA8888_Premultiplied), plainLayer()).has_value());
}

TEST(ElementFx, OtherFormatsAreConvertedFirst) {
  // ARGB32 holds straight alpha in another byte order. Converting by hand first and letting
  // process convert must give identical pixels. Alpha runs from 5 to 255 across the columns.
  QImage argb(6, 4, QImage::Format_ARGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) argb.setPixelColor(x, y, QColor(40 * x, 60 * y, 200, 50 * x + 5));
  ElementLayer layer = plainLayer();
  layer.colorize = 0.3;
  layer.flipH = true;
  const auto a = ElementFx::process(argb, layer);
  const auto b = ElementFx::process(argb.convertToFormat(QImage::Format_RGBA8888_Premultiplied), layer);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->format(), QImage::Format_RGBA8888_Premultiplied);
}

// A picture over the caller's own padded rows: read at its size, and the
// caller's bytes stay as they were.
TEST(ElementFx, PaddedRowsAndTheCallersBytes) {
  // Each row is 32 bytes long, of which 20 are pixels. Code that assumed w * 4 bytes per row would
  // read padding as pixels from the second row on.
  const int w = 5, h = 4, stride = w * 4 + 12;
  std::vector<uchar> store(size_t(stride) * h, 0);
  const Bytes in = randomPicture(w, h, 17);
  for (int y = 0; y < h; ++y) std::memcpy(store.data() + size_t(y) * stride, in.data() + size_t(y) * w * 4, size_t(w) * 4);
  const std::vector<uchar> before = store;
  // The image only wraps store, without owning or copying it, so store must outlive it. As the
  // buffer is passed as writable, an effect working in place would change the caller's bytes; the
  // comparison with before catches that.
  const QImage padded(store.data(), w, h, stride, QImage::Format_RGBA8888_Premultiplied);
  ElementLayer layer = plainLayer();
  layer.flipH = true;
  layer.colorize = 0.6;
  const auto out = ElementFx::process(padded, layer);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(bytesOf(*out), run(in, w, h, layer));
  EXPECT_EQ(store, before);
}

TEST(ElementFx, Flips) {
  const int w = 5, h = 3;
  const Bytes in = randomPicture(w, h, 11);
  const QImage pic = fromBytes(in, w, h);
  // The reference is the processed picture, not the input, because even default settings can shift
  // a colour by one on partly transparent pixels.
  const QImage same = *ElementFx::process(pic, plainLayer());
  ElementLayer layer = plainLayer();
  layer.flipH = true;
  EXPECT_EQ(*ElementFx::process(pic, layer), same.mirrored(true, false));
  layer.flipV = true;
  EXPECT_EQ(*ElementFx::process(pic, layer), same.mirrored(true, true));
  const Bytes both = bytesOf(*ElementFx::process(pic, layer));
  const Bytes plain = bytesOf(same);
  for (int y = 0; y < h; ++y)  // 180 degrees
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(both[(size_t(y) * w + x) * 4 + c], plain[(size_t(h - 1 - y) * w + (w - 1 - x)) * 4 + c]);
  // flipV is still true from above, so this leaves the vertical flip alone.
  layer.flipH = false;
  EXPECT_EQ(*ElementFx::process(pic, layer), same.mirrored(false, true));
}

TEST(ElementFx, Tint) {
  // Opaque white, fully transparent, and straight (200, 100, 50) at alpha 128.
  const Bytes in = {255, 255, 255, 255, 0, 0, 0, 0, 100, 50, 25, 128};
  struct Case {
    QString hex;
    double strength;
    uint8_t white[3];
  };
  const Case cases[] = {
      {"#ff0000", 0.5, {255, 128, 128}},   // 127.5 rounds up
      {"#FF0000", 2.0, {255, 0, 0}},       // capped at 1: the tint itself
      {"#ff0000", std::numeric_limits<double>::infinity(), {255, 0, 0}},
      {"#12345", 1.0, {0, 0, 0}},          // unparsable: black
      {"#ff0000", 0.0, {255, 255, 255}},   // off
      {"#ff0000", -1.0, {255, 255, 255}},  // off
      {"#ff0000", std::nan(""), {255, 255, 255}},
  };
  for (const Case& c : cases) {
    ElementLayer layer = plainLayer();
    layer.colorizeHex = c.hex;
    layer.colorize = c.strength;
    const Bytes out = run(in, 3, 1, layer);
    EXPECT_EQ(out[0], c.white[0]) << c.strength;
    EXPECT_EQ(out[1], c.white[1]) << c.strength;
    EXPECT_EQ(out[2], c.white[2]) << c.strength;
    EXPECT_EQ(out[3], 255);
    // Bytes 4 to 7 are the transparent pixel. A tint has to leave its colour at 0, or the pixel
    // would no longer be valid premultiplied data.
    for (int k = 4; k < 8; ++k) EXPECT_EQ(out[size_t(k)], 0) << "transparent pixel tinted";
    EXPECT_EQ(out[11], 128);
  }
  // The half-transparent pixel at strength 0.5 in red: straight
  // (round(0.5*255 + 0.5*200), round(0.5*100), round(0.5*50)) = (228, 50, 25),
  // premultiplied again.
  ElementLayer layer = plainLayer();
  layer.colorizeHex = "#ff0000";
  layer.colorize = 0.5;
  const Bytes out = run(in, 3, 1, layer);
  const unsigned straight[3] = {100 * 255 / 128, 50 * 255 / 128, 25 * 255 / 128};  // 199, 99, 49
  // The straight values 199, 99 and 49 come from truncating division, and the tint starts from
  // them. Red gives 127.5 + 99.5 = 227, green 49.5 rounds to 50, and blue 24.5 rounds to 25.
  const unsigned tinted[3] = {unsigned(std::round(0.5 * 255 + 0.5 * straight[0])),
                              unsigned(std::round(0.5 * straight[1])), unsigned(std::round(0.5 * straight[2]))};
  // Premultiplying 227, 50 and 25 by alpha 128 gives the expected bytes 114, 25 and 13.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out[size_t(8 + c)], (tinted[c] * 128 + 127) / 255) << c;
}

// Smoothing blurs the alpha alone, with radius rna(1.2 x smooth) in 1..12.
TEST(ElementFx, SmoothRadius) {
  // The margins around the box are 8 to 11 pixels wide, less than the largest radius of 12, so the
  // widest blur reaches the frame's edges.
  const int w = 40, h = 34;
  const Bytes in = whiteBox(w, h, 10, 8, 29, 25);
  struct Case {
    double smooth;
    int radius;
  };
  // 0.3 gives 0.36, which rounds to 0 and is lifted to 1. 1.25 gives 1.5, which rounds up to 2. 10
  // gives exactly 12, and everything above stays there, infinity included.
  const Case cases[] = {{0.3, 1}, {1.0, 1}, {1.25, 2}, {2.5, 3}, {10, 12}, {50, 12}, {1e300, 12},
                        {std::numeric_limits<double>::infinity(), 12}};
  for (const Case& c : cases) {
    ElementLayer layer = plainLayer();
    layer.smooth = c.smooth;
    const Bytes out = run(in, w, h, layer);
    const Bytes blurred = naiveBlur(alphaOf(in), w, h, c.radius);
    for (size_t i = 0; i < blurred.size(); ++i) {
      const uint8_t a = blurred[i];
      const bool wasWhite = in[i * 4] == 255;
      // White keeps its colour: premultiplied (255 a + 127) / 255 = a; the
      // surroundings keep colour 0.
      const uint8_t colour = wasWhite && a > 0 ? a : 0;
      ASSERT_EQ(out[i * 4 + 3], a) << c.smooth << " at " << i;
      ASSERT_EQ(out[i * 4 + 0], colour) << c.smooth << " at " << i;
    }
  }
  // Zero, negative and NaN all switch smoothing off, so the minimum radius of 1 applies only to
  // positive values.
  for (double off : {0.0, -3.0, std::nan("")}) {
    ElementLayer layer = plainLayer();
    layer.smooth = off;
    EXPECT_EQ(run(in, w, h, layer), in) << off;
  }
}

// A shadow on a transparent frame: pixels outside the picture take exactly
// the shadow colour with alpha rna(B x 255), B = o x mask / 255.
TEST(ElementFx, ShadowOffsetBlurAndColour) {
  const int w = 300, h = 60;
  const Bytes in = whiteBox(w, h, 100, 20, 140, 40);
  struct Case {
    double dx, dy, blur;
    int ox, oy, radius;
  };
  const double nan = std::nan("");
  // Offsets are percentages of the frame: 10 of width 300 moves 30 pixels, 25 of height 60 moves
  // 15. They are held within 2^30 either way. The blur radius is the rounded value capped at 40,
  // and unlike smoothing it may be 0, as 0.4 shows. NaN counts as 0 throughout.
  const Case cases[] = {
      {10, 0, 0, 30, 0, 0},    {-10, 0, 0, -30, 0, 0},  {0, 25, 0, 0, 15, 0},  {5, -10, 0.4, 15, -6, 0},
      {0, 0, 100, 0, 0, 40},   {10, 10, 2.5, 30, 6, 3}, {nan, nan, nan, 0, 0, 0},
      {1e300, 0, 0, 1 << 30, 0, 0}, {-1e300, -1e300, 1e300, -(1 << 30), -(1 << 30), 40},
  };
  for (const Case& c : cases) {
    ElementLayer layer = plainLayer();
    layer.shadowOn = true;
    layer.shadowDx = c.dx;
    layer.shadowDy = c.dy;
    layer.shadowBlur = c.blur;
    layer.shadowOpacity = 0.5;
    layer.shadowHex = "#204060";
    const Bytes out = run(in, w, h, layer);
    const Bytes mask = naiveBlur(alphaOf(in), w, h, c.radius);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const uint8_t* p = out.data() + i * 4;
        if (in[i * 4 + 3] == 255) {  // the opaque picture hides its shadow
          ASSERT_EQ(p[0], 255);
          ASSERT_EQ(p[3], 255);
          continue;
        }
        // Looks back from the output pixel to the mask pixel that lands on it. Positions that fall
        // outside the mask cast no shadow, so a huge offset leaves the frame empty around the box.
        const long sx = long(x) - c.ox, sy = long(y) - c.oy;
        const double m = (sx >= 0 && sx < w && sy >= 0 && sy < h) ? mask[size_t(sy) * w + size_t(sx)] : 0;
        const double B = 0.5 * m / 255;
        // Under a full mask at opacity 0.5 this is 127.5, which rounds to 128. The red byte 0x20 =
        // 32 then becomes (32 * 128 + 127) / 255 = 16.
        const unsigned a = unsigned(std::round(B * 255));
        const double S[3] = {0x20, 0x40, 0x60};
        ASSERT_EQ(p[3], a) << c.dx << " " << x << "," << y;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(p[k], a == 0 ? 0 : (unsigned(S[k]) * a + 127) / 255) << x << "," << y;
      }
  }
}

TEST(ElementFx, ShadowOffOrInvisible) {
  const int w = 20, h = 10;
  const Bytes in = whiteBox(w, h, 5, 2, 12, 7);
  const double nan = std::nan("");
  // The offset of 20 percent moves the shadow 4 pixels in a frame 20 wide, so a shadow drawn by
  // mistake would show beside the box. The last comparison of the test confirms that it does show
  // when switched on.
  for (auto [on, opacity] : {std::pair{false, 1.0}, {true, 0.0}, {true, -1.0}, {true, nan}}) {
    ElementLayer layer = plainLayer();
    layer.shadowOn = on;
    layer.shadowOpacity = opacity;
    layer.shadowDx = 20;
    EXPECT_EQ(run(in, w, h, layer), in);
  }
  // Opacity above 1 counts as 1.
  ElementLayer one = plainLayer(), inf = plainLayer();
  one.shadowOn = inf.shadowOn = true;
  one.shadowDx = inf.shadowDx = 20;
  one.shadowOpacity = 1;
  // Infinity is capped to 1, while NaN above counts as off.
  inf.shadowOpacity = std::numeric_limits<double>::infinity();
  EXPECT_EQ(run(in, w, h, one), run(in, w, h, inf));
  EXPECT_NE(run(in, w, h, one), in);
}

// Turns on several effects together, so any dependence on leftover state or uninitialised memory
// in one of them would show as a difference between the two runs.
TEST(ElementFx, SameInputSameBytes) {
  const int w = 33, h = 21;
  const QImage pic = fromBytes(randomPicture(w, h, 5), w, h);
  ElementLayer layer = plainLayer();
  layer.flipH = true;
  layer.colorize = 0.4;
  layer.smooth = 3;
  layer.shadowOn = true;
  layer.shadowDx = 6;
  layer.shadowDy = -8;
  layer.shadowBlur = 4;
  layer.shadowOpacity = 0.7;
  const auto a = ElementFx::process(pic, layer);
  const auto b = ElementFx::process(pic, layer);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}
