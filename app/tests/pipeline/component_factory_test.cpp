/*
 * Checks the highlight, shadow and edge pictures that ComponentFactory makes from a photo. For the
 * first two, lumaOf, highlightAlpha and shadowAlpha work out the expected alpha on their own, and
 * the tests compare it byte by byte with the result. The edge tests instead state which pixels
 * must be lit. fromBytes and bytesOf carry pixels between packed RGBA8 vectors and pictures, so
 * the tests can index plain bytes. The last tests cover reduction of large photos, null photos and
 * another pixel format.
 */
#include "component_factory.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A picture from premultiplied RGBA8 bytes.
QImage fromBytes(const std::vector<uint8_t>& bytes, int w, int h) {
  // The picture owns its pixels and the rows are copied in, so the byte vector may go away
  // afterwards, as greyRamp's local one does.
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), bytes.data() + size_t(y) * w * 4, size_t(w) * 4);
  return img;
}

std::vector<uint8_t> bytesOf(const QImage& img) {
  // Pixel (x, y) starts at byte (y * width + x) * 4; the picture must have four bytes per pixel.
  std::vector<uint8_t> out(size_t(img.width()) * img.height() * 4);
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(out.data() + size_t(y) * img.width() * 4, img.constScanLine(y), size_t(img.width()) * 4);
  return out;
}

// Takes straight, not premultiplied, components from 0 to 255. The weights add up to 1, so a grey
// v gives about v / 255: 158 gives 0.6196.
double lumaOf(int r, int g, int b) { return 0.2126 * (r / 255.0) + 0.7152 * (g / 255.0) + 0.0722 * (b / 255.0); }

int highlightAlpha(double L) {
  // Alpha climbs from 0 at luma 0.62 to 255 at 1 and is cut, not rounded: grey 207 has L = 0.8118,
  // which gives 128.7 and so 128.
  return L > 0.62 ? int(std::trunc(std::min((L - 0.62) / 0.38, 1.0) * 255.0)) : 0;
}
int shadowAlpha(double L) {
  // The mirror ramp, from 0 at luma 0.42 up to 255 at black: grey 53 has L = 0.2078, which gives
  // 128.8 and so 128.
  return L < 0.42 ? int(std::trunc(std::min((0.42 - L) / 0.42, 1.0) * 255.0)) : 0;
}

// Every grey level, one pixel each, in a 256 x 1 picture.
QImage greyRamp() {
  std::vector<uint8_t> px(256 * 4);
  for (int v = 0; v < 256; ++v) {
    px[size_t(v) * 4 + 0] = px[size_t(v) * 4 + 1] = px[size_t(v) * 4 + 2] = uint8_t(v);
    px[size_t(v) * 4 + 3] = 255;
  }
  return fromBytes(px, 256, 1);
}

}  // namespace

TEST(ComponentFactory, AlphaFromTheLumaFormulaOnEveryGrey) {
  const auto hi = ComponentFactory::highlights(greyRamp());
  const auto lo = ComponentFactory::shadows(greyRamp());
  ASSERT_TRUE(hi && lo);
  EXPECT_EQ(hi->width, 256);
  EXPECT_EQ(hi->height, 1);
  const auto h = bytesOf(hi->image), s = bytesOf(lo->image);
  for (int v = 0; v < 256; ++v) {
    const double L = lumaOf(v, v, v);
    const int ah = highlightAlpha(L), as = shadowAlpha(L);
    const uint8_t* ph = h.data() + v * 4;
    const uint8_t* ps = s.data() + v * 4;
    EXPECT_EQ(ph[3], ah) << v;
    // Colours come back premultiplied by the new alpha with integer division: grey 207 at alpha
    // 128 is stored as 103.
    EXPECT_EQ(ph[0], v * ah / 255) << v;
    EXPECT_EQ(ps[3], as) << v;
    EXPECT_EQ(ps[1], v * as / 255) << v;
  }
  // Spot values: white is opaque white, black opaque black; grey 207 and
  // grey 53 sit just past the half-way points.
  EXPECT_EQ(h[255 * 4 + 3], 255);
  EXPECT_EQ(h[255 * 4 + 0], 255);
  EXPECT_EQ(h[207 * 4 + 3], 128);
  EXPECT_EQ(h[158 * 4 + 3], 0);  // L = 0.6196: left out
  EXPECT_EQ(s[0 * 4 + 3], 255);
  EXPECT_EQ(s[0 * 4 + 0], 0);
  EXPECT_EQ(s[53 * 4 + 3], 128);
  EXPECT_EQ(s[107 * 4 + 3], 0);  // L = 0.4196: left out
}

TEST(ComponentFactory, ColourAndTransparencyOfThePhoto) {
  // Premultiplied input: an opaque orange, a half-transparent grey (its
  // straight colour 199 is what is selected), a transparent pixel and a
  // dark blue.
  const std::vector<uint8_t> px = {250, 220, 120, 255, 100, 100, 100, 128, 0, 0, 0, 0, 20, 30, 90, 255};
  const QImage photo = fromBytes(px, 4, 1);
  const auto hi = ComponentFactory::highlights(photo);
  const auto lo = ComponentFactory::shadows(photo);
  ASSERT_TRUE(hi && lo);
  const auto h = bytesOf(hi->image), s = bytesOf(lo->image);
  const int straight[4][3] = {{250, 220, 120}, {199, 199, 199}, {0, 0, 0}, {20, 30, 90}};
  for (int i = 0; i < 4; ++i) {
    const double L = lumaOf(straight[i][0], straight[i][1], straight[i][2]);
    const int ah = highlightAlpha(L), as = shadowAlpha(L);
    for (int c = 0; c < 3; ++c) {
      // The photo's own alpha does not scale the result. The half-transparent grey has straight
      // colour 199 and luma 0.78, so its highlight alpha is 107, not half of that, and its stored
      // colour is 199 * 107 / 255 = 83.
      EXPECT_EQ(h[size_t(i) * 4 + c], straight[i][c] * ah / 255) << i;
      EXPECT_EQ(s[size_t(i) * 4 + c], straight[i][c] * as / 255) << i;
    }
    EXPECT_EQ(h[size_t(i) * 4 + 3], ah) << i;
    EXPECT_EQ(s[size_t(i) * 4 + 3], as) << i;
  }
  // The transparent photo pixel: left out of the highlights, opaque black
  // in the shadows.
  EXPECT_EQ(h[8 + 3], 0);
  EXPECT_EQ(s[8 + 3], 255);
  EXPECT_GT(h[3], 0);
  EXPECT_GT(s[12 + 3], 0);
}

TEST(ComponentFactory, EdgesOfAUniformPictureAreTransparent) {
  QImage flat(9, 7, QImage::Format_RGBA8888_Premultiplied);
  flat.fill(QColor(120, 80, 200, 255));
  const auto e = ComponentFactory::edges(flat);
  ASSERT_TRUE(e.has_value());
  for (uint8_t b : bytesOf(e->image)) ASSERT_EQ(b, 0);
}

TEST(ComponentFactory, EdgesAcrossABlackWhiteStep) {
  const int w = 6, h = 4;
  std::vector<uint8_t> px(size_t(w) * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
      p[0] = p[1] = p[2] = x >= 3 ? 255 : 0;
      p[3] = 255;
    }
  const auto e = ComponentFactory::edges(fromBytes(px, w, h));
  ASSERT_TRUE(e.has_value());
  const auto out = bytesOf(e->image);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Only the two columns that touch the step are lit, since their left and right neighbours
      // differ; the top and bottom rows stay clear even there. Here that leaves four opaque white
      // pixels, at x 2 and 3, y 1 and 2.
      const bool edge = y >= 1 && y <= h - 2 && (x == 2 || x == 3);
      for (int c = 0; c < 4; ++c) EXPECT_EQ(out[(size_t(y) * w + x) * 4 + c], edge ? 255 : 0) << x << "," << y;
    }
}

TEST(ComponentFactory, EdgesOfThinPicturesAreTransparent) {
  // With a side under 3 there is no pixel that has neighbours all round. The colours vary from
  // pixel to pixel in the larger sizes, so the clear result is not owed to a uniform picture.
  for (QSize size : {QSize(2, 5), QSize(5, 2), QSize(1, 1), QSize(2, 2)}) {
    QImage img(size, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) img.setPixelColor(x, y, QColor((x * 97) % 256, (y * 51) % 256, 9));
    const auto e = ComponentFactory::edges(img);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->image.size(), size);
    for (uint8_t b : bytesOf(e->image)) ASSERT_EQ(b, 0);
  }
}

TEST(ComponentFactory, WorkingSizeIsBoundedBy1400) {
  struct Case {
    QSize photo, working;
  };
  // The longer side is brought down to 1400 and the shorter follows in proportion; smaller photos
  // are not enlarged. In the last case the scale is 0.28, so the height of 2 becomes 0.56 and must
  // end as 1, not 0.
  const Case cases[] = {{{2800, 1400}, {1400, 700}}, {{1000, 800}, {1000, 800}}, {{700, 2800}, {350, 1400}},
                        {{1400, 1400}, {1400, 1400}}, {{5000, 2}, {1400, 1}}};
  for (const Case& c : cases) {
    QImage photo(c.photo, QImage::Format_RGBA8888_Premultiplied);
    photo.fill(QColor(240, 240, 240));
    const auto hi = ComponentFactory::highlights(photo);
    const auto ed = ComponentFactory::edges(photo);
    ASSERT_TRUE(hi && ed);
    EXPECT_EQ(QSize(hi->width, hi->height), c.working) << c.photo.width() << "x" << c.photo.height();
    EXPECT_EQ(hi->image.size(), c.working);
    EXPECT_EQ(ed->image.size(), c.working);
    const QImage back = Platform::decodeDataURL(QByteArrayView(hi->dataURL.toLatin1()));
    EXPECT_EQ(back.size(), c.working);
    // A uniform photo stays uniform when reduced: every pixel is grey 240's.
    const int a = highlightAlpha(lumaOf(240, 240, 240));
    // Grey 240 gives alpha 215 and a stored colour of 240 * 215 / 255 = 202. pixel() returns the
    // premultiplied values as stored, so they are compared without dividing by alpha.
    for (QPoint p : {QPoint(0, 0), QPoint(c.working.width() / 2, c.working.height() / 2),
                     QPoint(c.working.width() - 1, c.working.height() - 1)})
      EXPECT_EQ(hi->image.pixel(p), qRgba(240 * a / 255, 240 * a / 255, 240 * a / 255, a));
  }
}

TEST(ComponentFactory, NullPhotoAndOtherFormats) {
  EXPECT_FALSE(ComponentFactory::highlights(QImage()).has_value());
  EXPECT_FALSE(ComponentFactory::shadows(QImage()).has_value());
  EXPECT_FALSE(ComponentFactory::edges(QImage()).has_value());
  // A straight ARGB32 photo reads like its premultiplied twin.
  QImage argb(3, 3, QImage::Format_ARGB32);
  argb.fill(QColor(255, 255, 255, 255));
  const auto a = ComponentFactory::highlights(argb);
  const auto b = ComponentFactory::highlights(argb.convertToFormat(QImage::Format_RGBA8888_Premultiplied));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->image, b->image);
  EXPECT_EQ(a->image.pixelColor(1, 1), QColor(255, 255, 255, 255));
}
