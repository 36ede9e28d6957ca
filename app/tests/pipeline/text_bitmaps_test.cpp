/*
 * Checks the bitmaps drawn for text layers and for two fixed marks by measuring their ink, without
 * stored reference pictures. A JSON layer is built, rasterised to a square RGBA8 bitmap and
 * reduced to a centroid, a bounding box and an alpha sum, which are compared with font metrics or
 * with a second bitmap. From there the tests cover fonts, size, anchor, rotation, weight and
 * colour, and the fallbacks for unusable values. The walk test then checks which layers of a tree
 * get a bitmap and how those layers are changed.
 */
#include "text_bitmaps.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using nlohmann::json;

namespace {

// Side of the square bitmap in pixels. Half of it, 410, is the centre and also the distance that
// an anchor coordinate of 1 stands for.
constexpr int kSide = 820;

// Ink statistics of an RGBA8 bitmap: alpha-weighted centroid, the box of
// pixels with alpha above a threshold, the alpha sum.
struct Ink {
  double cx = 0, cy = 0, sum = 0;
  // The box starts inside out so that the first pixel over the threshold sets all four edges. If
  // there is none, right stays -1 and the width and height come out negative.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  // Both edges are pixels that belong to the box, hence the + 1.
  double width() const { return right - left + 1; }
  double height() const { return bottom - top + 1; }
};

// The sum and centroid take in every pixel, faint edges included, while the box counts only alpha
// over the threshold. With 127, an edge pixel has to be at least about half covered to widen the
// box.
Ink inkOf(const QByteArray& rgba, int w, int h, int threshold = 127) {
  Ink ink;
  const auto* p = reinterpret_cast<const uint8_t*>(rgba.constData());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = p[(size_t(y) * w + x) * 4 + 3];
      ink.sum += a;
      // Positions are pixel centres, so a fully inked canvas has its centroid at 410 and not at
      // 409.5.
      ink.cx += a * (x + 0.5);
      ink.cy += a * (y + 0.5);
      if (a > threshold) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
  // An empty bitmap keeps its centroid at 0 and avoids a division by zero.
  if (ink.sum > 0) {
    ink.cx /= ink.sum;
    ink.cy /= ink.sum;
  }
  return ink;
}

QByteArray textBitmap(const json& layer) {
  auto b = ProjectRenderer::rasteriseText(layer);
  // EXPECT and not ASSERT, because gtest's ASSERT macros can only return from a function without a
  // result.
  EXPECT_TRUE(b.has_value()) << layer.dump();
  if (!b) return {};
  EXPECT_EQ(b->size(), kSide * kSide * 4);
  return *b;
}

// The extra members are assigned last, so they can also replace the kind, the id or the text.
json textLayer(const std::string& text, json extra = json::object()) {
  json l = {{"kind", "text"}, {"id", 3}, {"text", text}};
  for (auto& [k, v] : extra.items()) l[k] = v;
  return l;
}

}  // namespace

TEST(TextBitmaps, HelveticaIsTheUrwSansAndMissingFontsFallBack) {
  bool found = false;
  const QFont helvetica = ProjectRenderer::detail::fontNamed("Helvetica", 72, &found);
  EXPECT_TRUE(found);
  EXPECT_TRUE(QFontInfo(helvetica).family().startsWith("Nimbus Sans")) << QFontInfo(helvetica).family().toStdString();
  const QFont bold = ProjectRenderer::detail::fontNamed("Helvetica-Bold", 16, &found);
  EXPECT_TRUE(found);
  EXPECT_TRUE(QFontInfo(bold).bold());
  ProjectRenderer::detail::fontNamed("NoSuchFont", 30, &found);
  EXPECT_FALSE(found);
  const QFont fallback = ProjectRenderer::detail::fontNamed("NoSuchFont", 30, &found);
  EXPECT_EQ(QFontInfo(fallback).family(), QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
  // The fallback changes the family but keeps the size asked for.
  EXPECT_DOUBLE_EQ(fallback.pointSizeF(), 30.0);
}

TEST(TextBitmaps, CapitalHeightIsAboutSeventyTwoHundredthsOfTheSize) {
  // At 96 dpi the "H" would stand a third taller.
  for (double size : {72.0, 200.0}) {
    const Ink ink = inkOf(textBitmap(textLayer("H", {{"size", size}})), kSide, kSide);
    // The ratio holds only if one point is one pixel, that is at 72 dpi: size 200 must give a
    // capital about 144 pixels high, within 4.
    EXPECT_NEAR(ink.height() / size, 0.72, 0.02) << size;
  }
}

TEST(TextBitmaps, DefaultLayerIsWhiteBoldAndCentred) {
  const QByteArray b = textBitmap(textLayer("Hi"));
  const Ink ink = inkOf(b, kSide, kSide);
  ASSERT_GT(ink.sum, 0);
  EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, 410.0, 3.0);
  // The layout box (ascent + descent) is centred on the anchor, so the
  // baseline, where the capital stands, lies (ascent - descent) / 2 below.
  const QFont f = ProjectRenderer::detail::boldVariant(ProjectRenderer::detail::fontNamed("Helvetica", 72));
  EXPECT_TRUE(QFontInfo(f).bold());
  QImage device(1, 1, QImage::Format_RGBA8888_Premultiplied);
  // 72 dots per inch is 72 / 0.0254, or about 2835 per metre. The metrics must be taken at that
  // resolution to be comparable with the bitmap's pixels.
  device.setDotsPerMeterX(2835);
  device.setDotsPerMeterY(2835);
  const QFontMetricsF fm(f, &device);
  EXPECT_NEAR(ink.bottom + 1, 410 + (fm.ascent() - fm.descent()) / 2, 1.5);
  EXPECT_NEAR(ink.height(), 0.72 * 72, 2.0);
  // Opaque ink is white; the bitmap is straight alpha.
  const auto* p = reinterpret_cast<const uint8_t*>(b.constData());
  for (size_t i = 0; i < size_t(kSide) * kSide; ++i)
    if (p[i * 4 + 3] > 0) {
      // Colours multiplied by alpha would get darker towards the glyph edges, so near-white at
      // every alpha above 0 proves straight alpha. One level is left for rounding.
      ASSERT_GE(p[i * 4 + 0], 254);
      ASSERT_GE(p[i * 4 + 1], 254);
      ASSERT_GE(p[i * 4 + 2], 254);
    }
}

TEST(TextBitmaps, AnchorsSpanTheCanvas) {
  // The same text at another anchor is the centred bitmap moved by
  // (x, y) x 410 pixels; x = y = 1 puts the layout box's centre on the
  // bottom-right corner.
  const QByteArray centre = textBitmap(textLayer("Vesk", {{"size", 90}}));
  const auto* c = reinterpret_cast<const uint8_t*>(centre.constData());
  for (int ix = -1; ix <= 1; ++ix)
    for (int iy = -1; iy <= 1; ++iy) {
      const QByteArray moved = textBitmap(textLayer("Vesk", {{"size", 90}, {"x", ix}, {"y", iy}}));
      const auto* m = reinterpret_cast<const uint8_t*>(moved.constData());
      int worst = 0;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const int sx = x - ix * 410, sy = y - iy * 410;
          // Looks up the pixel of the centred bitmap that the shift brings here. Where that lies
          // off the canvas, nothing may be drawn.
          const int want = (sx >= 0 && sx < kSide && sy >= 0 && sy < kSide) ? c[(size_t(sy) * kSide + sx) * 4 + 3] : 0;
          worst = std::max(worst, std::abs(int(m[(size_t(y) * kSide + x) * 4 + 3]) - want));
        }
      // The shift is a whole number of pixels, so edges should be smoothed the same way; two
      // levels are left for rounding.
      EXPECT_LE(worst, 2) << ix << "," << iy;
    }
}

TEST(TextBitmaps, PositiveRotationTurnsClockwiseAboutTheAnchor) {
  // The heavy letters stand first and the dots last, so the ink's centroid lies well to the left
  // of the anchor. A symmetric text would look the same turned either way.
  const json flat = textLayer("HHHH.....", {{"size", 60}, {"x", 0.2}, {"y", -0.1}});
  json turned = flat;
  turned["rot"] = 90;
  const Ink a = inkOf(textBitmap(flat), kSide, kSide);
  const Ink b = inkOf(textBitmap(turned), kSide, kSide);
  EXPECT_NEAR(b.width(), a.height(), 2.0);
  EXPECT_NEAR(b.height(), a.width(), 2.0);
  // The ink centroid sits left of the anchor when flat; a
  // clockwise quarter turn (y down) takes the offset (dx, dy) to (-dy, dx).
  const double ax = 0.2 * 410 + 410, ay = -0.1 * 410 + 410;
  const double dx = a.cx - ax, dy = a.cy - ay;
  // Makes sure that the offset is large enough to tell a clockwise turn from the opposite one
  // before the two checks below rely on it.
  ASSERT_LT(dx, -20.0);
  EXPECT_NEAR(b.cx - ax, -dy, 1.0);
  EXPECT_NEAR(b.cy - ay, dx, 1.0);
}

// The alpha sum serves as the measure of weight, since bolder strokes cover more. The cases show
// that any text containing "bold" counts, in upper or lower case, and that the others, the empty
// one included, draw as regular. The sums are compared exactly, as equal settings must give equal
// bitmaps.
TEST(TextBitmaps, WeightRule) {
  const auto coverage = [](const std::string& weight) {
    return inkOf(textBitmap(textLayer("Tolv", {{"size", 80}, {"weight", weight}})), kSide, kSide).sum;
  };
  const double regular = coverage("Regular");
  const double bold = coverage("bold");
  EXPECT_GT(bold, regular * 1.15);
  const std::pair<const char*, bool> cases[] = {{"400", false},       {"light", false}, {"SemiBold", true},
                                                {"Extra-Bold", true}, {"BOLD", true},   {"", false}};
  for (const auto& [weight, isBold] : cases) EXPECT_EQ(coverage(weight), isBold ? bold : regular) << weight;
  // A weight that is not a string takes the default, bold.
  EXPECT_EQ(inkOf(textBitmap(textLayer("Tolv", {{"size", 80}, {"weight", 700}})), kSide, kSide).sum, bold);
}

// A colour is six hex digits in either case, with at most one # before them. Short forms, names, a
// wrong digit or length and values that are not strings all give white.
TEST(TextBitmaps, ColourRule) {
  const struct {
    json color;
    int r, g, b;
  } cases[] = {
      {"#f00", 255, 255, 255},   {"red", 255, 255, 255},  {"#gg0000", 255, 255, 255}, {"00ff00", 0, 255, 0},
      {"#0000FF", 0, 0, 255},    {"#12ab9c", 0x12, 0xab, 0x9c}, {"##12ab9c", 255, 255, 255},
      {"#12ab9c0", 255, 255, 255}, {7, 255, 255, 255},
  };
  for (const auto& c : cases) {
    const QByteArray b = textBitmap(textLayer("M", {{"size", 120}, {"color", c.color}}));
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData());
    int opaque = 0;
    for (size_t i = 0; i < size_t(kSide) * kSide; ++i) {
      // Only fully opaque pixels are compared, since straight colours at smoothed edges are
      // subject to rounding.
      if (p[i * 4 + 3] != 255) continue;
      ++opaque;
      if (p[i * 4] != c.r || p[i * 4 + 1] != c.g || p[i * 4 + 2] != c.b) {
        ADD_FAILURE() << c.color.dump() << ": " << int(p[i * 4]) << "," << int(p[i * 4 + 1]) << "," << int(p[i * 4 + 2]);
        break;
      }
    }
    // Without this count a bitmap with no opaque pixel would pass the loop unnoticed.
    EXPECT_GT(opaque, 100) << c.color.dump();
  }
}

TEST(TextBitmaps, SizeIsLimitedAndEmptyTextIsTransparent) {
  // Sizes are brought into the range 1 to 4096, so 0 and -50 draw as 1, and 1e12 as 4096. A size
  // that is not a number takes the default, 72.
  EXPECT_EQ(textBitmap(textLayer("A", {{"size", 0}})), textBitmap(textLayer("A", {{"size", 1}})));
  EXPECT_EQ(textBitmap(textLayer("A", {{"size", -50}})), textBitmap(textLayer("A", {{"size", 1}})));
  EXPECT_EQ(textBitmap(textLayer("W", {{"size", 1e12}})), textBitmap(textLayer("W", {{"size", 4096}})));
  EXPECT_EQ(textBitmap(textLayer("A", {{"size", "big"}})), textBitmap(textLayer("A", {{"size", 72}})));
  const QByteArray empty = textBitmap(textLayer(""));
  EXPECT_EQ(empty, QByteArray(kSide * kSide * 4, '\0'));
  // Far-away anchors draw nothing and never stall.
  EXPECT_EQ(textBitmap(textLayer("A", {{"x", 1e300}})), empty);
  EXPECT_EQ(textBitmap(textLayer("A", {{"y", -1e30}, {"rot", 1e30}})), empty);
}

TEST(TextBitmaps, WalkFindsTextLayersAndResetsTheirPlacement) {
  json layers = json::parse(R"([
    {"kind": "text", "id": 3, "text": "Hi", "x": 0.5, "y": 0.25, "rot": 12},
    {"kind": "group", "id": 4, "children": [
      {"kind": "text", "id": 5.7, "text": "a", "x": 1},
      {"kind": "text", "id": "6", "text": "b", "x": 1},
      {"kind": "text", "id": 7, "text": "c", "imgSrc": "", "x": 1},
      {"kind": "group", "id": 8, "children": [{"kind": "text", "id": 9, "text": "d"}]}
    ]},
    {"kind": "group", "id": 10, "children": [{"kind": "text", "id": 11, "text": "e"}, 3]},
    {"kind": "image", "id": 12, "text": "f"}
  ])");
  ProjectRenderer::TextBitmaps out;
  for (json& l : layers) ProjectRenderer::walkText(l, out);
  std::vector<uint32_t> ids;
  for (const auto& [id, bitmap] : out) {
    ids.push_back(id);
    EXPECT_EQ(bitmap.size(), kSide * kSide * 4);
  }
  // A fractional id is cut, 5.7 to 5. Left out are the layer with a string for an id, the one with
  // imgSrc even though it is empty, and the one that is not text. Layer 11 is left out because its
  // group also holds a 3, which is not a layer, while the nested layer 9 is found.
  EXPECT_EQ(ids, (std::vector<uint32_t>{3, 5, 9}));
  // Position and rotation are already drawn into the bitmap, so the layer's own are set to 0 and
  // cannot be applied a second time.
  EXPECT_EQ(layers[0]["x"], 0);
  EXPECT_EQ(layers[0]["y"], 0);
  EXPECT_EQ(layers[0]["rot"], 0);
  // The comparison with 0 above would also accept 0.0, so the integer type is checked separately.
  EXPECT_TRUE(layers[0]["x"].is_number_integer());
  EXPECT_EQ(layers[1]["children"][0]["x"], 0);
  EXPECT_EQ(layers[1]["children"][1]["x"], 1);
  EXPECT_EQ(layers[1]["children"][2]["x"], 1);
  // This layer had no rotation before: a layer that gets a bitmap has the member added, while the
  // skipped one below stays without x.
  EXPECT_EQ(layers[1]["children"][3]["children"][0]["rot"], 0);
  EXPECT_FALSE(layers[2]["children"][0].contains("x"));
}

TEST(TextBitmaps, VizedirBadgeIsOpaqueWithDarkText) {
  auto badge = ProjectRenderer::markVizedir();
  ASSERT_TRUE(badge.has_value());
  ASSERT_EQ(badge->width, 110);
  ASSERT_EQ(badge->height, 28);
  ASSERT_EQ(badge->bytes.size(), 110 * 28 * 4);
  const auto* p = reinterpret_cast<const uint8_t*>(badge->bytes.constData());
  int dark = 0, opaque = 0, left = 1000, bottom = -1;
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 110; ++x) {
      const uint8_t* q = p + (y * 110 + x) * 4;
      opaque += q[3] == 255;
      if (q[0] < 128) {
        ++dark;
        left = std::min(left, x);
        bottom = std::max(bottom, y);
      }
      EXPECT_GE(q[0], 0x11);
    }
  // 110 x 28 = 3080, so every pixel of the badge is opaque, the corners included.
  EXPECT_EQ(opaque, 3080);
  EXPECT_GT(dark, 60);
  // The text starts about 10 px from the left; its baseline sits above the
  // line box's bottom, 8 px over the bottom edge.
  EXPECT_NEAR(left, 10, 2);
  // The lowest dark row must lie between 14 and 20 of the 28.
  EXPECT_LE(bottom, 28 - 8);
  EXPECT_GE(bottom, 28 - 8 - 6);
}

TEST(TextBitmaps, WhiteMarkIsAWhiteStroke) {
  auto mark = ProjectRenderer::markWhite();
  ASSERT_TRUE(mark.has_value());
  ASSERT_EQ(mark->width, 164);
  ASSERT_EQ(mark->height, 104);
  const auto* p = reinterpret_cast<const uint8_t*>(mark->bytes.constData());
  int inked = 0, maxAlpha = 0;
  for (int i = 0; i < 164 * 104; ++i) {
    const uint8_t* q = p + i * 4;
    // Clear pixels are skipped, as their colour has no meaning in straight alpha.
    if (q[3] == 0) continue;
    ++inked;
    maxAlpha = std::max<int>(maxAlpha, q[3]);
    // Straight white, up to the rounding of an anti-aliased edge.
    EXPECT_GE(q[0], 250) << i;
    EXPECT_GE(q[1], 250) << i;
    EXPECT_GE(q[2], 250) << i;
  }
  // 0.9 x 255 is 229.5.
  EXPECT_NEAR(maxAlpha, 230, 2);  // alpha 0.9
  // A 2-px line some 200 px long, nothing filled.
  EXPECT_GT(inked, 300);
  // A filled shape would cover thousands of the 164 x 104 = 17056 pixels, whereas 2 x 200 and the
  // smoothed edges stay well below this limit.
  EXPECT_LT(inked, 1200);
  const auto alphaAt = [&](int x, int y) { return int(p[(y * 164 + x) * 4 + 3]); };
  // Start (0, 65.6) and end (164, 98.4) from the top; the curve's top lies
  // near y = 35 at about x = 40; the top-left and bottom-left stay empty.
  EXPECT_GT(std::max({alphaAt(0, 64), alphaAt(0, 65), alphaAt(0, 66)}), 0);
  EXPECT_GT(std::max({alphaAt(163, 97), alphaAt(163, 98), alphaAt(163, 99)}), 0);
  EXPECT_EQ(alphaAt(5, 5), 0);
  EXPECT_EQ(alphaAt(5, 100), 0);
}
