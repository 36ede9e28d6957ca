// The plain composite: frame geometry and the status line, the pan and its
// limits, flash and bars against their formulas, the element layers with
// their placement and W3C blends, the border entry, and the 8-bit export
// read back with libpng.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <png.h>

#include <QLocale>

#include <sys/resource.h>

#include <array>
#include <clocale>
#include <cmath>
#include <csignal>
#include <limits>

using ModelFixture::Fakes;

// Drives the plain composite through real model objects and compares the result with sizes, status
// lines, bytes and formulas worked out by hand. This struct is the tests' way into the model's
// private state: it fills the photo buffers directly, and reads the final image, the element
// composite, the base image and the drag state. A test usually makes a Bench, calls setPhoto,
// changes settings through the model's setters and then reads preview() or status(). Changes to
// elements or the solo layer are followed by an explicit rebuild() before the preview is read.
struct CompositeModelAccess {
  // Puts a picture in as the working photo (as a load would, without the reset).
  static void setPhoto(VeskModel& m, const QImage& image) {
    // The model's buffers hold premultiplied RGBA bytes, so a straight-alpha picture such as
    // ARGB32 has to be converted before its rows are copied.
    const QImage img = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    m.width_ = img.width();
    m.height_ = img.height();
    // Rows are appended one at a time with exactly width x 4 bytes, so the buffer is tightly
    // packed whatever the row stride of the QImage. A 2400 pixel row adds 9600 bytes.
    m.origRGBA_.clear();
    for (int y = 0; y < img.height(); ++y)
      m.origRGBA_.insert(m.origRGBA_.end(), img.constScanLine(y), img.constScanLine(y) + size_t(img.width()) * 4);
    // Both buffers start out equal, as for a photo without edits. Nothing is rebuilt here, so the
    // preview stays as it was until a setter or rebuild() runs.
    m.workRGBA_ = m.origRGBA_;
  }
  static std::optional<QImage> finalImage(VeskModel& m) { return m.finalImage(); }
  static QImage compose(const VeskModel& m, const QImage& base) { return m.compositeElements(base); }
  static QSizeF dragLast(const VeskModel& m) { return m.dragLast_; }
  static const VeskModel::OptImage& baseCG(const VeskModel& m) { return m.baseCG_; }
  static std::optional<int64_t> parse(const QString& text) { return VeskModel::parseBorderNumber(text); }
};

namespace {

using A = CompositeModelAccess;

// One isolated model with its fake services and a temporary folder. Member order matters: the
// model is built from fakes, so fakes must be declared first, and reverse destruction then takes
// the model down before the services it was given. The folder and its files go away with the
// Bench.
struct Bench {
  Fakes fakes;
  QTemporaryDir files;
  std::unique_ptr<VeskModel> model = std::make_unique<VeskModel>(fakes.services(std::nullopt));
  VeskModel& m() { return *model; }
  QString file(const QString& name) const { return files.filePath(name); }
};

// R follows x, G follows y, B is constant: positions read back from colours.
QImage ramp(int w, int h) {
  // Both sides must be at least 2, because the steps divide by w - 1 and h - 1. The first column
  // gets red 0 and the last 255; in a 2400 wide ramp, column 1200 gives 1200 x 255 / 2399 = 127.6,
  // stored as 128.
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y) {
    uchar* row = img.scanLine(y);
    for (int x = 0; x < w; ++x) {
      row[x * 4 + 0] = uchar(std::lround(x * 255.0 / (w - 1)));
      row[x * 4 + 1] = uchar(std::lround(y * 255.0 / (h - 1)));
      row[x * 4 + 2] = 90;
      row[x * 4 + 3] = 255;
    }
  }
  return img;
}

// The channels are stored as given, without multiplying by alpha, so the caller must pass colour
// values no larger than the alpha, as in qRgba(100, 50, 25, 128).
QImage solid(int w, int h, QRgb premultiplied) {
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y) {
    uchar* row = img.scanLine(y);
    for (int x = 0; x < w; ++x) {
      row[x * 4 + 0] = uchar(qRed(premultiplied));
      row[x * 4 + 1] = uchar(qGreen(premultiplied));
      row[x * 4 + 2] = uchar(qBlue(premultiplied));
      row[x * 4 + 3] = uchar(qAlpha(premultiplied));
    }
  }
  return img;
}

// The premultiplied bytes of one pixel.
std::array<int, 4> px(const QImage& image, int x, int y) {
  // Converting only when needed keeps the stored bytes exact for images that are already
  // premultiplied RGBA. The coordinates are not checked, so they must lie inside the image.
  const QImage img = image.format() == QImage::Format_RGBA8888_Premultiplied
                         ? image
                         : image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const uchar* p = img.constScanLine(y) + size_t(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The sizes are compared first because the row loop uses the dimensions of one image for both.
// Both are brought to the same format, so two images that differ only in storage format can still
// match.
bool sameBytes(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  const QImage x = a.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  for (int r = 0; r < x.height(); ++r)
    if (std::memcmp(x.constScanLine(r), y.constScanLine(r), size_t(x.width()) * 4) != 0) return false;
  return true;
}

// Blend and scale are set here so that the expected geometry does not depend on what make() picks.
// At scale 1 a layer pixel covers one composite pixel.
ElementLayer layerOf(const QImage& image, const QString& blend = QStringLiteral("source-over")) {
  ElementLayer layer = ElementLayer::make(QStringLiteral("layer"), image, QString());
  layer.blend = blend;
  layer.scale = 1;
  return layer;
}

// ---- W3C Compositing and Blending, separable modes on straight colours ----
double w3cBlend(const QString& mode, double cb, double cs) {
  // Here cb is the backdrop and cs the source, both straight colours from 0 to 1. The result is
  // only the blend term; the caller mixes it with the uncovered parts by alpha.
  if (mode == "multiply") return cb * cs;
  if (mode == "screen") return cb + cs - cb * cs;
  const auto hardLight = [](double b, double s) { return s <= 0.5 ? b * 2 * s : b + (2 * s - 1) - b * (2 * s - 1); };
  // Overlay is hard light with the two colours swapped, so the backdrop decides between darkening
  // and lightening. With cb 0.25 and cs 0.5 the call gives 0.5 x 2 x 0.25 = 0.25.
  if (mode == "overlay") return hardLight(cs, cb);
  if (mode == "lighten") return std::max(cb, cs);
  if (mode == "difference") return std::fabs(cb - cs);
  if (mode == "color-dodge") {
    // The black backdrop has to be tested before the white source: with cb 0 and cs 1 the result
    // is 0, not 1. The second test then keeps 1 - cs from being zero in the division. For cb 0.25
    // and cs 0.5 the result is 0.5.
    if (cb == 0) return 0;
    if (cs == 1) return 1;
    return std::min(1.0, cb / (1 - cs));
  }
  if (mode == "soft-light") {
    if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
    // The two branches meet at cb 0.25, where the polynomial and the square root both give 0.5. A
    // source of 0.5 leaves the backdrop unchanged, and a source of 1 yields d itself.
    const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
    return cb + (2 * cs - 1) * (d - cb);
  }
  // Names not handled above also end here, hard-light among them, so for that name the blend test
  // expects the same result as for source-over.
  return cs;  // normal
}

}  // namespace

// ---- frame geometry and the status line ------------------------------------------------------------

TEST(Composite, FrameSizesAndStatusLines) {
  // Each case pairs a setup with the exact frame size and status text it must produce from a 2400
  // x 1600 photo.
  struct Case {
    const char* name;
    std::function<void(VeskModel&)> setup;
    int w, h;
    const char* status;
  };
  const Case cases[] = {
      {"none", [](VeskModel&) {}, 2400, 1600, "2400 × 1600 · NO FRAME"},
      {"border 6%", [](VeskModel& m) { m.assignFrameMode(FrameMode::border); }, 2592, 1792,
       "2592 × 1792 · BORDER 6%"},
      {"border 64px",
       [](VeskModel& m) {
         // The percentage is taken of the shorter side: 6% of 1600 is 96, added on both sides to
         // give 2592 x 1792 in the case above. In pixel mode the default 64 is added directly, so
         // 2400 grows by 128.
         m.assignFrameMode(FrameMode::border);
         m.assignBorderUsePx(true);
       },
       2528, 1728, "2528 × 1728 · BORDER 64PX"},
      {"border 6.5% rounds up",
       [](VeskModel& m) {
         m.assignFrameMode(FrameMode::border);
         // The percentage is rounded before it is applied, so the size agrees with the label: 7%
         // of 1600 is 112 and 2400 + 224 = 2624. Applying the raw 6.5% would give 104 and a width
         // of 2608.
         m.assignBorderPct(6.5);
       },
       2624, 1824, "2624 × 1824 · BORDER 7%"},
      {"border 2.5% rounds away",
       [](VeskModel& m) {
         m.assignFrameMode(FrameMode::border);
         // Halves round away from zero: 2.5 becomes 3, a border of 48 pixels and a width of 2496.
         // Rounding halves to even would give 2% and 2464.
         m.assignBorderPct(2.5);
       },
       2496, 1696, "2496 × 1696 · BORDER 3%"},
      {"border 40.5px",
       [](VeskModel& m) {
         m.assignFrameMode(FrameMode::border);
         m.assignBorderUsePx(true);
         // Pixel borders round in the same way: 40.5 becomes 41, which adds 82 to both dimensions.
         m.assignBorderPx(40.5);
       },
       2482, 1682, "2482 × 1682 · BORDER 41PX"},
      {"4:5",
       [](VeskModel& m) {
         m.assignFrameMode(FrameMode::ratio);
         // A ratio frame keeps the photo's longer side, 2400, as its own longer side. For 4:5 that
         // is the height, and the width is 2400 x 4 / 5 = 1920.
         m.assignRatio(Ratio::r4x5);
       },
       1920, 2400, "1920 × 2400 · RATIO 4:5 · 1.00×"},
      {"16:9",
       [](VeskModel& m) {
         m.assignFrameMode(FrameMode::ratio);
         m.assignRatio(Ratio::r16x9);
       },
       2400, 1350, "2400 × 1350 · RATIO 16:9 · 1.00×"},
      {"1:1 zoom 2",
       [](VeskModel& m) {
         m.assignFrameMode(FrameMode::ratio);
         // Zoom scales the photo inside the frame and leaves the frame itself at 2400 x 2400; only
         // the status line shows the factor, with two decimals.
         m.assignZoom(2);
       },
       2400, 2400, "2400 × 2400 · RATIO 1:1 · 2.00×"},
      {"9:16",
       [](VeskModel& m) {
         m.assignFrameMode(FrameMode::ratio);
         m.assignRatio(Ratio::r9x16);
       },
       1350, 2400, "1350 × 2400 · RATIO 9:16 · 1.00×"},
      {"3:2",
       [](VeskModel& m) {
         m.assignFrameMode(FrameMode::ratio);
         m.assignRatio(Ratio::r3x2);
         m.assignZoom(1.236);
       },
       2400, 1600, "2400 × 1600 · RATIO 3:2 · 1.24×"},
      {"2:3",
       [](VeskModel& m) {
         m.assignFrameMode(FrameMode::ratio);
         m.assignRatio(Ratio::r2x3);
       },
       1600, 2400, "1600 × 2400 · RATIO 2:3 · 1.00×"},
      {"flash and bars",
       [](VeskModel& m) {
         m.assignFlash(0.4);
         m.assignBars(0.1);
       },
       2400, 1600, "2400 × 1600 · NO FRAME · FLASH 40% · BARS 10%"},
      {"flash 1.256, bars 0.25, border",
       [](VeskModel& m) {
         m.assignFrameMode(FrameMode::border);
         m.assignFlash(1.256);
         m.assignBars(0.25);
       },
       2592, 1792, "2592 × 1792 · BORDER 6% · FLASH 126% · BARS 25%"},
      {"no flash or bars below zero",
       [](VeskModel& m) {
         // A negative amount counts as off, so its part of the status line is missing rather than
         // shown as a negative percentage.
         m.assignFlash(-1);
         m.assignBars(-0.2);
       },
       2400, 1600, "2400 × 1600 · NO FRAME"},
  };
  // Numbers are locale-free: a German default locale changes nothing.
  const QLocale previous;
  // German writes a decimal comma, so any number formatted through the default locale would turn
  // 1.24× into 1,24× and fail the comparison.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // when the system has it
  for (const Case& c : cases) {
    // A fresh model for each case keeps one setup's frame, flash or zoom from leaking into the
    // next.
    Bench bench;
    A::setPhoto(bench.m(), ramp(2400, 1600));
    c.setup(bench.m());
    // The case without a frame calls no setter, so without this call nothing would have produced a
    // preview.
    bench.m().rebuild();
    ASSERT_TRUE(bench.m().preview().has_value()) << c.name;
    EXPECT_EQ(bench.m().preview()->size(), QSize(c.w, c.h)) << c.name;
    EXPECT_EQ(bench.m().status(), QString::fromUtf8(c.status)) << c.name;
  }
  // Both locales are process-wide, so they are put back for the tests that run afterwards in the
  // same program.
  std::setlocale(LC_ALL, "C");
  QLocale::setDefault(previous);
}

TEST(Composite, NoPhoto) {
  Bench bench;
  // A preview is planted first so that the test proves rebuild() removes an old picture when there
  // is no photo, and not merely that none was ever made.
  bench.m().assignPreview(solid(2, 2, 0xffffffff));
  bench.m().rebuild();
  EXPECT_FALSE(bench.m().preview().has_value());
  EXPECT_EQ(bench.m().status(), QStringLiteral("Open a photo."));
  EXPECT_FALSE(A::finalImage(bench.m()).has_value());
  bench.m().exportPNG();
  EXPECT_TRUE(bench.fakes.panels->requests().empty()) << "no panel without a photo";
}

TEST(Composite, RecipeOrProjectLeaveThePreviewAlone) {
  // The first pass runs with an active recipe and the second with an open project. In both states
  // a frame change must neither make a plain preview nor replace the status line.
  for (int which = 0; which < 2; ++which) {
    Bench bench;
    A::setPhoto(bench.m(), ramp(40, 30));
    if (which == 0)
      bench.m().assignActiveRecipe(Recipe(QStringLiteral("r"), QStringLiteral("R")));
    else
      bench.m().assignProjectOpen(true);
    bench.m().assignStatus(QStringLiteral("recipe line"));
    bench.m().assignFrameMode(FrameMode::border);
    EXPECT_FALSE(bench.m().preview().has_value());
    EXPECT_EQ(bench.m().status(), QStringLiteral("recipe line"));
    // The composite itself is still there for the export.
    ASSERT_TRUE(A::finalImage(bench.m()).has_value());
    // The border is 6% of the shorter side, 0.06 x 30 = 1.8, rounded to 2 pixels on each side of
    // the 40 pixel width.
    EXPECT_EQ(A::finalImage(bench.m())->width(), 40 + 2 * 2);
  }
}

TEST(Composite, BorderPixels) {
  Bench bench;
  const QImage photo = ramp(240, 160);
  A::setPhoto(bench.m(), photo);
  bench.m().assignFrameMode(FrameMode::border);  // b = 0.06 x 160 = 9.6 -> 10
  QImage img = *bench.m().preview();
  ASSERT_EQ(img.size(), QSize(260, 180));
  // The points sit at the edges of the border: (9, 9) is the last frame pixel before the photo
  // begins at (10, 10), and x 250 is the first column after its 240 columns.
  for (const QPoint& p : {QPoint(0, 0), QPoint(9, 9), QPoint(259, 179), QPoint(130, 5), QPoint(250, 90)})
    EXPECT_EQ(px(img, p.x(), p.y()), (std::array<int, 4>{254, 254, 253, 255})) << p.x() << "," << p.y();
  // A border does not resample the photo, so its pixels must come back exactly, shifted by the
  // border width of 10.
  for (const QPoint& p : {QPoint(0, 0), QPoint(239, 159), QPoint(17, 93)})
    EXPECT_EQ(px(img, p.x() + 10, p.y() + 10), px(photo, p.x(), p.y()));
  bench.m().assignFrameColor(FrameColor::black);
  img = *bench.m().preview();
  // Row 170 is the first one below the photo, 10 + 160. The black frame colour is 10, 10, 10 and
  // not pure black.
  EXPECT_EQ(px(img, 3, 170), (std::array<int, 4>{10, 10, 10, 255}));
}

TEST(Composite, RatioFramePlacesAndClampsThePhoto) {
  Bench bench;
  const QImage photo = ramp(2400, 1600);
  A::setPhoto(bench.m(), photo);
  bench.m().assignFrameMode(FrameMode::ratio);
  bench.m().assignRatio(Ratio::r4x5);
  // Fitted: 0.8 x (2400 x 1600) = 1920 x 1280, 560 rows of frame above and below.
  QImage img = *bench.m().preview();
  ASSERT_EQ(img.size(), QSize(1920, 2400));
  // The fitted photo covers rows 560 to 1839, so row 500 lies in the upper part of the frame and
  // row 1900 in the lower.
  EXPECT_EQ(px(img, 960, 500), (std::array<int, 4>{254, 254, 253, 255}));
  EXPECT_EQ(px(img, 960, 1900), (std::array<int, 4>{254, 254, 253, 255}));
  // Because the photo is a ramp, its colours tell which part landed here. Middle values at the
  // centre and values near 0 and 255 at the corners show that the whole photo is visible; the
  // tolerance of 2 absorbs resampling.
  const auto centre = px(img, 960, 1200);
  EXPECT_NEAR(centre[0], 128, 2);
  EXPECT_NEAR(centre[1], 128, 2);
  EXPECT_NEAR(px(img, 2, 570)[0], 1, 2);
  EXPECT_NEAR(px(img, 1917, 1837)[0], 254, 2);
  EXPECT_NEAR(px(img, 1917, 1837)[1], 254, 2);

  // Zoom 1: the fitted photo never overhangs, every pan is clamped to 0.
  const QImage fitted = img;
  bench.m().assignOffsetX(0.3);
  bench.m().assignOffsetY(-0.7);
  EXPECT_TRUE(sameBytes(*bench.m().preview(), fitted));

  // Zoom 2 in 1:1: scale 2, limits +-0.5 horizontally, +-1/6 vertically.
  bench.m().assignRatio(Ratio::r1x1);
  // Zoomed, the photo measures 4800 x 3200 in a 2400 x 2400 frame. It overhangs by 1200 on the
  // left and right, half the frame width, and by 400 at the top and bottom, one sixth of the
  // height; those shares are the pan limits.
  bench.m().assignZoom(2);
  bench.m().assignOffsetX(0.5);
  bench.m().assignOffsetY(0);
  const QImage atLimit = *bench.m().preview();
  // Left edge of the photo at x 0, top at (2400 - 3200) / 2 = -400.
  EXPECT_NEAR(px(atLimit, 1, 1200)[0], 0, 2);
  // Frame row 1200 lies 1600 scaled rows below the photo's top, which is photo row 800. On the
  // ramp that gives a green of about 800 x 255 / 1599 = 128.
  EXPECT_NEAR(px(atLimit, 1, 1200)[1], std::lround((1200 + 400) / 2.0 * 255 / 1599), 2);
  EXPECT_NEAR(px(atLimit, 2399, 0)[0], std::lround(1199.75 * 255 / 2399), 2);
  bench.m().assignOffsetX(10);
  EXPECT_TRUE(sameBytes(*bench.m().preview(), atLimit)) << "clamped at 0.5";
  // A value inside the limit has to move the photo, which shows that the clamp is at 0.5 and not
  // somewhere below 0.4.
  bench.m().assignOffsetX(0.4);
  EXPECT_FALSE(sameBytes(*bench.m().preview(), atLimit));

  bench.m().assignOffsetX(0);
  // At this offset the photo's top edge goes from -400 to -800, and at scale 2 that puts photo row
  // 400 at the top of the frame. The photo's lower edge then meets the frame's lower edge.
  bench.m().assignOffsetY(1.0 / 6.0);
  const QImage top = *bench.m().preview();
  // A positive offset moves the photo up: row 0 shows photo row 400.
  EXPECT_NEAR(px(top, 1200, 0)[1], std::lround(400.25 * 255 / 1599), 2);
  EXPECT_NEAR(px(top, 1200, 0)[0], std::lround(1199.75 * 255 / 2399), 2);
  bench.m().assignOffsetY(1);
  EXPECT_TRUE(sameBytes(*bench.m().preview(), top)) << "clamped at 1/6";
  bench.m().assignOffsetY(0.1);
  EXPECT_FALSE(sameBytes(*bench.m().preview(), top));
}

TEST(Composite, ReducedPhotoIsAreaAveragedInTheFrame) {
  // One-pixel stripes reduced to a third: averages over three columns give
  // one or two thirds of white, where a bilinear transform samples single
  // columns and keeps black and white.
  QImage stripes(400, 200, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) {
      uchar* p = stripes.scanLine(y) + x * 4;
      p[0] = p[1] = p[2] = (x % 2) ? 255 : 0;
      p[3] = 255;
    }
  Bench bench;
  A::setPhoto(bench.m(), stripes);
  bench.m().assignFrameMode(FrameMode::ratio);
  bench.m().assignRatio(Ratio::r4x5);  // 320 x 400, the photo fitted at 0.8
  bench.m().assignZoom(1 / 2.4);        // scale 1/3: 133.3 x 66.7 at (93.3, 166.7)
  const QImage img = *bench.m().preview();
  int lo = 255, hi = 0;
  // The photo spans about 93.3 to 226.7 across, so columns 96 to 223 stay clear of its blended
  // edges and of the light frame, which would otherwise raise the maximum.
  for (int x = 96; x < 224; ++x) {
    const int v = px(img, x, 200)[0];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Three averaged columns hold one or two white ones, so values lie near 85 or 170. Both limits
  // leave room for rounding and still fail for stripes that remain near 0 or 255.
  EXPECT_GT(lo, 60);
  EXPECT_LT(hi, 195);
}

// ---- flash and bars --------------------------------------------------------------------------------

TEST(Composite, FlashFollowsItsFormula) {
  const int w = 64, h = 48;
  const QImage photo = ramp(w, h);
  Bench bench;
  A::setPhoto(bench.m(), photo);
  bench.m().assignFlash(0.8);
  const QImage img = *bench.m().preview();
  // The centre is half the width and height, and the radius follows the shorter side: 0.35 x 48 =
  // 16.8 pixels.
  const float cx = w * 0.5f, cy = h * 0.5f, r = 0.35f * float(std::min(w, h)), s = 0.8f;
  // The channel factors warm the light slightly, with a little more red and a little less blue.
  const float k[3] = {1.02f, 1.0f, 0.98f};
  int worst = 0;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const float d2 = (float(j) - cx) * (float(j) - cx) + (float(i) - cy) * (float(i) - cy);
      // The gain falls off with distance: 1 + s at the centre and 1 + s / 2 at distance r, so 1.8
      // and 1.4 here. At pixel (32, 24) the red value 130 becomes 130 x 1.8 x 1.02 = 238.7,
      // expected as 239.
      const float f = 1 + s / (d2 / (r * r) + 1);
      const auto got = px(img, j, i), src = px(photo, j, i);
      for (int c = 0; c < 3; ++c) {
        const float e = std::round(float(src[c]) * f * k[c]);
        const int expect = int(e > 255 ? 255 : (e < 0 ? 0 : e));
        worst = std::max(worst, std::abs(got[c] - expect));
      }
      ASSERT_EQ(got[3], 255);
    }
  // One step of difference is allowed, so the model's rounding need not match this float
  // arithmetic to the last bit.
  EXPECT_LE(worst, 1);
  // The working photo itself is untouched; the base image holds the flash.
  EXPECT_TRUE(sameBytes(*A::baseCG(bench.m()), img));
  // Turning the flash off must give back the exact photo bytes, which would fail if the earlier
  // flash had been written into the working buffer.
  bench.m().assignFlash(0);
  EXPECT_TRUE(sameBytes(*bench.m().preview(), photo));
}

TEST(Composite, FlashKeepsAlphaAndValidColour) {
  Bench bench;
  // The colour is constant and straight while alpha rises by 8 per column from 0 to 248, so the
  // test covers fully transparent, faint and nearly opaque pixels.
  QImage photo(32, 24, QImage::Format_ARGB32);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) photo.setPixel(x, y, qRgba(220, 180, 150, (x * 8) & 255));
  A::setPhoto(bench.m(), photo);
  bench.m().assignFlash(1.5);
  const QImage img = *bench.m().preview();
  const QImage before = photo.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      const auto p = px(img, x, y);
      ASSERT_EQ(p[3], px(before, x, y)[3]);
      // In premultiplied data no channel may exceed alpha. Brightening could break that if it
      // clamped to 255 instead of to the pixel's own alpha.
      for (int c = 0; c < 3; ++c) ASSERT_LE(p[c], p[3]) << x << "," << y;
    }
  // Near the centre a half-transparent pixel brightens like an opaque one.
  const auto centre = px(img, 16, 12);  // alpha 128
  // Dividing by alpha recovers the straight colour. The gain at the centre is 1 + 1.5 = 2.5, so
  // green 180 would reach 450 and is held at 255.
  EXPECT_NEAR(centre[1] * 255.0 / centre[3], std::min(255.0, 180 * 2.5), 3);
}

TEST(Composite, BarsBlackenRowsAtTopAndBottom) {
  Bench bench;
  A::setPhoto(bench.m(), ramp(300, 1600));
  bench.m().assignBars(0.1);
  QImage img = *bench.m().preview();
  // A tenth of 1600 is 160 rows at each end: 0 to 159 and 1440 to 1599. Rows 160 and 1439, tested
  // next, are the first ones that must keep the photo.
  for (int y : {0, 80, 159, 1440, 1599})
    for (int x : {0, 150, 299}) ASSERT_EQ(px(img, x, y), (std::array<int, 4>{0, 0, 0, 255})) << y;
  for (int y : {160, 800, 1439}) EXPECT_NE(px(img, 150, y), (std::array<int, 4>{0, 0, 0, 255})) << y;
  // Above one half, no more than half the height from each side.
  bench.m().assignBars(0.7);
  img = *bench.m().preview();
  // Rows 799 and 800 are where the two bars meet once each is limited to 800 rows, so both must be
  // black.
  for (int y : {0, 799, 800, 1599}) ASSERT_EQ(px(img, 150, y), (std::array<int, 4>{0, 0, 0, 255})) << y;
  // Bars cover the frame too.
  bench.m().assignBars(0.1);
  // The bars are measured on the framed height and not on the photo: 0.1 x 1636 = 163.6, rounded
  // to 164 rows. Row 163 is therefore the last black one and row 164 shows the frame.
  bench.m().assignFrameMode(FrameMode::border);  // b = 18, 336 x 1636, n = 164
  img = *bench.m().preview();
  ASSERT_EQ(img.size(), QSize(336, 1636));
  EXPECT_EQ(px(img, 5, 163), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(px(img, 5, 164), (std::array<int, 4>{254, 254, 253, 255}));
}

TEST(Composite, UnusualNumbersNeverBreakTheComposite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // These inputs have no exact expected picture. The requirement is that NaN, infinities, zero and
  // huge values still end in a preview and a status line, without a crash or a refused image size.
  const std::function<void(VeskModel&)> cases[] = {
      [&](VeskModel& m) { m.assignFlash(nan); },
      [&](VeskModel& m) { m.assignFlash(inf); },
      [&](VeskModel& m) { m.assignBars(nan); },
      [&](VeskModel& m) { m.assignBars(inf); },
      [&](VeskModel& m) {
        m.assignFrameMode(FrameMode::border);
        m.assignBorderPct(nan);
      },
      [&](VeskModel& m) {
        m.assignFrameMode(FrameMode::border);
        m.assignBorderUsePx(true);
        m.assignBorderPx(-inf);
      },
      [&](VeskModel& m) {
        m.assignFrameMode(FrameMode::border);
        m.assignBorderUsePx(true);
        // Added as it stands, a border this wide would ask for an image far beyond what an int
        // dimension can hold.
        m.assignBorderPx(1e12);
      },
      [&](VeskModel& m) {
        m.assignFrameMode(FrameMode::ratio);
        m.assignZoom(nan);
      },
      [&](VeskModel& m) {
        m.assignFrameMode(FrameMode::ratio);
        m.assignZoom(0);
      },
      [&](VeskModel& m) {
        m.assignFrameMode(FrameMode::ratio);
        m.assignZoom(1e300);
      },
      [&](VeskModel& m) {
        m.assignFrameMode(FrameMode::ratio);
        m.assignOffsetX(inf);
        m.assignOffsetY(nan);
      },
      [&](VeskModel& m) {
        m.assignFrameMode(FrameMode::ratio);
        m.assignZoom(1e7);
        m.assignOffsetX(0.3);
      },
      [&](VeskModel& m) {
        ElementLayer l = layerOf(solid(8, 8, 0xff00ff00), QStringLiteral("color-dodge"));
        l.scale = 1e9;
        ElementLayer r = layerOf(solid(8, 8, 0xff00ff00));
        // This layer lies far outside the picture, while the one before it is enormously enlarged.
        // Together they exercise placement at both extremes of the coordinate range.
        r.x = 1e12;
        m.assignElements({l, r});
      },
      [&](VeskModel& m) {
        ElementLayer l = layerOf(solid(8, 8, 0xff00ff00));
        l.opacity = nan;
        ElementLayer r = layerOf(solid(8, 8, 0xff00ff00));
        r.rot = nan;
        r.x = inf;
        ElementLayer s = layerOf(solid(8, 8, 0xff00ff00));
        s.scale = inf;
        m.assignElements({l, r, s});
      },
  };
  // The setups carry no names, so the index is what identifies a failing one in the output.
  int i = 0;
  for (const auto& setup : cases) {
    Bench bench;
    A::setPhoto(bench.m(), ramp(60, 40));
    setup(bench.m());
    bench.m().rebuild();
    EXPECT_TRUE(bench.m().preview().has_value()) << "case " << i;
    EXPECT_FALSE(bench.m().status().isEmpty());
    ++i;
  }
}

// ---- layers ----------------------------------------------------------------------------------------

TEST(Composite, ALayerLandsWhereItsGeometrySays) {
  // A 20 x 10 marker, red on the left, blue on the right, at x 0.5, y -0.5,
  // turned 90 degrees, scale 2: centred on (0.75 W, 0.25 H), 20 wide and
  // 40 tall, red above the centre.
  const int W = 400, H = 200;
  // The picture is black so that a pixel the marker does not cover is easy to tell from its red
  // and blue halves.
  Bench bench;
  A::setPhoto(bench.m(), solid(W, H, 0xff000000));
  QImage marker(20, 10, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      uchar* p = marker.scanLine(y) + x * 4;
      p[0] = x < 10 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 10 ? 0 : 255;
      p[3] = 255;
    }
  ElementLayer layer = layerOf(marker);
  layer.x = 0.5;
  layer.y = -0.5;
  // A quarter turn is clockwise on screen, which carries the left, red end to the top and swaps
  // the sides: the 40 x 20 scaled marker becomes 20 wide and 40 tall.
  layer.rot = 90;
  layer.scale = 2;
  bench.m().assignElements({layer});
  bench.m().rebuild();
  const QImage img = *bench.m().preview();
  // Positions run from -1 to 1 across the picture with 0 in the middle, so the centre is (1 + 0.5)
  // / 2 x 400 = 300 and (1 - 0.5) / 2 x 200 = 50.
  const int cx = 300, cy = 50;
  const auto red = std::array<int, 4>{255, 0, 0, 255}, blue = std::array<int, 4>{0, 0, 255, 255},
             black = std::array<int, 4>{0, 0, 0, 255};
  EXPECT_EQ(px(img, cx, cy - 10), red);
  EXPECT_EQ(px(img, cx - 8, cy - 18), red);
  EXPECT_EQ(px(img, cx + 8, cy + 18), blue);
  EXPECT_EQ(px(img, cx, cy + 10), blue);
  // The turned marker reaches 10 pixels sideways and 20 up and down from its centre. These four
  // probes lie just beyond those extents, so a wrong scale or a missing turn colours one of them.
  EXPECT_EQ(px(img, cx - 13, cy), black);
  EXPECT_EQ(px(img, cx + 12, cy), black);
  EXPECT_EQ(px(img, cx, cy - 22), black);
  EXPECT_EQ(px(img, cx, cy + 22), black);
  EXPECT_EQ(px(img, 100, 150), black);
}

TEST(Composite, BlendsFollowTheW3CFormulas) {
  const QString modes[] = {"source-over", "screen",      "overlay",    "soft-light", "multiply",
                           "lighten",     "color-dodge", "difference", "hard-light"};
  const int colours[] = {0, 30, 128, 200, 255};
  const int alphas[] = {255, 128};
  const double opacities[] = {1.0, 0.5};
  // One model serves all combinations, because compose() takes the backdrop as an argument and
  // assignElements() replaces the whole list. No photo or rebuild is needed.
  Bench bench;
  for (const QString& mode : modes) {
    int worst = 0;
    std::string at;
    for (int cb : colours)
      for (int cs : colours)
        for (int ab : alphas)
          for (int as : alphas)
            for (double op : opacities) {
              // Premultiplying rounds to the nearest byte in integer arithmetic: 200 at alpha 128
              // gives (25600 + 127) / 255 = 100.
              const auto pre = [](int c, int a) { return (c * a + 127) / 255; };
              const QImage base = solid(1, 1, qRgba(pre(cb, ab), pre(255 - cb, ab), pre(cb / 2, ab), ab));
              ElementLayer layer = layerOf(solid(1, 1, qRgba(pre(cs, as), pre(cs, as), pre(255 - cs, as), as)), mode);
              layer.opacity = op;
              bench.m().assignElements({layer});
              const auto got = px(A::compose(bench.m(), base), 0, 0);
              // Layer opacity multiplies the source alpha: alpha 128 at opacity 0.5 gives about
              // 0.25.
              const double Ab = ab / 255.0, As = as / 255.0 * op;
              // The straight colours are recovered from the rounded bytes and not from cb, so that
              // the reference starts from what the model actually receives: 100 / 128 = 0.781
              // instead of 200 / 255 = 0.784. Otherwise input rounding would count as a blend
              // error.
              const double bc[3] = {pre(cb, ab) * 1.0 / ab, pre(255 - cb, ab) * 1.0 / ab, pre(cb / 2, ab) * 1.0 / ab};
              const double sc[3] = {pre(cs, as) * 1.0 / as, pre(cs, as) * 1.0 / as, pre(255 - cs, as) * 1.0 / as};
              for (int c = 0; c < 3; ++c) {
                // Three parts add up: source where there is no backdrop, the blend where both
                // overlap, and backdrop where there is no source. The sum is already
                // premultiplied, so it compares directly with the bytes from px().
                const double co = As * (1 - Ab) * sc[c] + As * Ab * w3cBlend(mode, bc[c], sc[c]) + (1 - As) * Ab * bc[c];
                const int d = std::abs(got[c] - int(std::lround(co * 255)));
                if (d > worst) {
                  worst = d;
                  at = "cb " + std::to_string(cb) + " cs " + std::to_string(cs) + " ab " + std::to_string(ab) +
                       " as " + std::to_string(as) + " op " + std::to_string(op) + " ch " + std::to_string(c);
                }
              }
              EXPECT_NEAR(got[3], (As + Ab * (1 - As)) * 255, 1.01) << mode.toStdString();
            }
    // Only the largest error per mode is checked, with the combination that caused it, so a broken
    // formula gives one readable failure instead of hundreds.
    EXPECT_LE(worst, 2) << mode.toStdString() << " worst at " << at;
  }
  // The case where the painter's colour dodge differs: black under white stays black.
  ElementLayer white = layerOf(solid(1, 1, 0xffffffff), QStringLiteral("color-dodge"));
  bench.m().assignElements({white});
  EXPECT_EQ(px(A::compose(bench.m(), solid(1, 1, 0xff000000)), 0, 0), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(Composite, HiddenScaleZeroAndSoloLayers) {
  Bench bench;
  const QImage photo = solid(10, 10, 0xff000000);
  A::setPhoto(bench.m(), photo);
  ElementLayer red = layerOf(solid(10, 10, 0xffff0000));
  ElementLayer green = layerOf(solid(10, 10, 0xff00ff00));
  ElementLayer blue = layerOf(solid(10, 10, 0xff0000ff));
  // The preview is fetched anew at each call, so the same lambda serves after every rebuild.
  const auto centre = [&] { return px(*bench.m().preview(), 5, 5); };

  // Each layer covers the whole 10 x 10 picture, so red can remain at the centre only if neither
  // the hidden blue nor the scale-0 green layer was drawn.
  blue.visible = false;
  green.scale = 0;
  bench.m().assignElements({red, green, blue});
  bench.m().rebuild();
  EXPECT_EQ(centre(), (std::array<int, 4>{255, 0, 0, 255})) << "hidden and scale-0 layers are not drawn";

  // A solo layer is drawn alone, hidden or not.
  bench.m().assignSoloElementID(blue.id);
  bench.m().rebuild();
  EXPECT_EQ(centre(), (std::array<int, 4>{0, 0, 255, 255}));
  bench.m().assignSoloElementID(green.id);
  bench.m().rebuild();
  EXPECT_EQ(centre(), (std::array<int, 4>{0, 0, 0, 255})) << "a solo layer of scale 0 draws nothing";
  // An id that matches no layer shows the bare photo; it does not fall back to drawing all layers.
  bench.m().assignSoloElementID(QUuid::createUuid());
  bench.m().rebuild();
  EXPECT_EQ(centre(), (std::array<int, 4>{0, 0, 0, 255}));

  // With a project open the composite leaves the layers out.
  bench.m().assignSoloElementID(std::nullopt);
  bench.m().assignProjectOpen(true);
  EXPECT_TRUE(sameBytes(*A::finalImage(bench.m()), photo));
}

TEST(Composite, OpacityIsClamped) {
  Bench bench;
  A::setPhoto(bench.m(), solid(4, 4, 0xff000000));
  // White over black turns opacity into brightness: -1 acts as 0, 2 acts as 1, and 0.5 gives
  // 127.5, matched within one step.
  for (const auto& [opacity, expect] : std::vector<std::pair<double, int>>{{-1, 0}, {2, 255}, {0.5, 128}}) {
    ElementLayer l = layerOf(solid(4, 4, 0xffffffff));
    l.opacity = opacity;
    bench.m().assignElements({l});
    bench.m().rebuild();
    EXPECT_NEAR(px(*bench.m().preview(), 2, 2)[0], expect, 1) << opacity;
  }
}

// ---- the border entry --------------------------------------------------------------------------------

TEST(Composite, BorderText) {
  struct Case {
    bool px;
    const char* text;
    std::optional<double> taken;  // none: refused
  };
  // This string must outlive the cases below, because one of them keeps the pointer from c_str().
  const std::string thirty(30, '9');
  // ASCII digits are collected and the other characters in the accepted entries dropped, so "1.5"
  // reads as 15 and "-5" as 5. The outcome must then lie in range: 2 and 20 pass for percent while
  // 1 and 25 do not, and for pixels 8 and 400 pass while 5 and 401 do not. Leading zeros do not
  // count as overflow.
  const Case cases[] = {
      {false, "12px", 12},
      {false, "1.5", 15},
      {false, "-5", 5},
      {false, "2", 2},
      {false, "20", 20},
      {false, "2.5", std::nullopt},
      {false, "25", std::nullopt},
      {false, "1", std::nullopt},
      {false, "", std::nullopt},
      {false, "abc", std::nullopt},
      {false, "\u0663", std::nullopt},   // ARABIC-INDIC DIGIT THREE is a number, not an ASCII digit
      {false, "1\u0663", std::nullopt},
      {false, "\u2464", std::nullopt},   // CIRCLED DIGIT FIVE
      {false, "x\u00bd", std::nullopt},  // VULGAR FRACTION ONE HALF
      {false, thirty.c_str(), std::nullopt},
      {false, "000000000000000000000000000012", 12},
      {true, "5", std::nullopt},
      {true, "8", 8},
      {true, "400", 400},
      {true, "401", std::nullopt},
      {true, "72 px", 72},
  };
  for (const Case& c : cases) {
    Bench bench;
    A::setPhoto(bench.m(), ramp(100, 50));
    bench.m().assignFrameMode(FrameMode::border);
    bench.m().assignBorderUsePx(c.px);
    // The values are taken after the unit is set, so a refused entry can be shown to leave both
    // numbers and the status as they were.
    const double pct = bench.m().borderPct(), pxv = bench.m().borderPx();
    const QString status = bench.m().status();
    const QString text = QString::fromUtf8(c.text);
    bench.m().setBorderText(text);
    // The field keeps the text exactly as typed even when the number is refused, so that
    // half-finished typing is not overwritten.
    EXPECT_EQ(bench.m().borderText(), text) << c.text;
    if (c.taken) {
      EXPECT_EQ(c.px ? bench.m().borderPx() : bench.m().borderPct(), *c.taken) << c.text;
      // This works only because no accepted case equals the starting 6% or 64 pixels, which would
      // leave the status line unchanged.
      EXPECT_NE(bench.m().status(), status) << c.text;
    } else {
      EXPECT_EQ(bench.m().borderPct(), pct) << c.text;
      EXPECT_EQ(bench.m().borderPx(), pxv) << c.text;
      EXPECT_EQ(bench.m().status(), status) << c.text;
    }
  }
  // Nineteen nines exceed the largest 64-bit value, which also has nineteen digits. Counting
  // digits would not be enough, and the next check requires that largest value itself to be
  // accepted.
  EXPECT_EQ(A::parse(QString::fromStdString(std::string(19, '9'))), std::nullopt) << "beyond 64 bits";
  EXPECT_EQ(A::parse(QStringLiteral("9223372036854775807")), std::optional<int64_t>(INT64_MAX));
}

TEST(Composite, BorderSliderUnitAndNormalize) {
  Bench bench;
  A::setPhoto(bench.m(), ramp(100, 50));
  bench.m().assignFrameMode(FrameMode::border);
  bench.m().setBorderFromSlider(6.5);
  EXPECT_EQ(bench.m().borderPct(), 6.5) << "stored unrounded";
  EXPECT_EQ(bench.m().borderText(), QStringLiteral("7"));
  // The rounded 7% of the shorter side 50 is 3.5, which becomes 4 pixels: 100 + 8 by 50 + 8. The
  // stored 6.5 would give 3 pixels and a width of 106.
  EXPECT_EQ(bench.m().status(), QStringLiteral("108 × 58 · BORDER 7%"));
  bench.m().setBorderUnit(true);
  EXPECT_TRUE(bench.m().borderUsePx());
  EXPECT_EQ(bench.m().borderText(), QStringLiteral("64"));
  EXPECT_EQ(bench.m().status(), QStringLiteral("228 × 178 · BORDER 64PX"));
  // The slider writes to whichever unit is active, so the pixel value changes while the percentage
  // keeps its 6.5 for the switch back.
  bench.m().setBorderFromSlider(12.5);
  EXPECT_EQ(bench.m().borderPx(), 12.5);
  EXPECT_EQ(bench.m().borderPct(), 6.5);
  EXPECT_EQ(bench.m().borderText(), QStringLiteral("13"));
  bench.m().assignBorderText(QStringLiteral("typing"));
  // Normalizing replaces whatever was typed with the rounded stored value, 12.5 shown as 13, and
  // does not read the typed text.
  bench.m().normalizeBorderText();
  EXPECT_EQ(bench.m().borderText(), QStringLiteral("13"));
  bench.m().setBorderUnit(false);
  EXPECT_EQ(bench.m().borderText(), QStringLiteral("7"));
}

// ---- the pan ---------------------------------------------------------------------------------------------

TEST(Composite, PanInsideTheRatioFrame) {
  Bench bench;
  A::setPhoto(bench.m(), ramp(200, 100));
  int previews = 0;
  QObject::connect(bench.model.get(), &VeskModel::previewChanged, [&] { ++previews; });

  // Outside the ratio frame the drag does nothing.
  bench.m().dragChanged(QSizeF(64, 32));
  EXPECT_EQ(bench.m().offsetX(), 0);
  EXPECT_EQ(previews, 0);
  EXPECT_EQ(A::dragLast(bench.m()), QSizeF(0, 0));

  bench.m().assignFrameMode(FrameMode::ratio);
  // Entering the ratio frame emits a preview of its own, so the counter is cleared to count only
  // what the drag causes.
  previews = 0;
  // A drag of 320 units moves the offset by 1, so 32 units give 0.1.
  bench.m().dragChanged(QSizeF(32, 0));
  EXPECT_DOUBLE_EQ(bench.m().offsetX(), 0.1);
  EXPECT_DOUBLE_EQ(bench.m().offsetY(), 0);
  EXPECT_EQ(previews, 2) << "one rebuild for each offset";
  // The argument is the total movement since the drag began, and the model applies the difference
  // from dragLast_: 64 - 32 = 32 more across, another 0.1. Downward movement lowers the vertical
  // offset, because a positive one moves the photo up.
  bench.m().dragChanged(QSizeF(64, 32));
  EXPECT_DOUBLE_EQ(bench.m().offsetX(), 0.2);
  EXPECT_DOUBLE_EQ(bench.m().offsetY(), -0.1);
  EXPECT_EQ(A::dragLast(bench.m()), QSizeF(64, 32));
  // Offsets are stored unclamped.
  bench.m().dragChanged(QSizeF(64 + 3200, 32));
  EXPECT_DOUBLE_EQ(bench.m().offsetX(), 10.2);
  // Ending the drag resets the remembered total, so the next gesture starts from zero: -32 then
  // means a step of -0.1 from 10.2. With the old total kept, the same call would jump by more than
  // ten.
  bench.m().dragEnded();
  EXPECT_EQ(A::dragLast(bench.m()), QSizeF(0, 0));
  bench.m().dragChanged(QSizeF(-32, 0));
  EXPECT_DOUBLE_EQ(bench.m().offsetX(), 10.1);
}

// ---- the 8-bit export --------------------------------------------------------------------------------

namespace {

// A width of 0 marks a file that could not be read, so asserting the width comes before any access
// to the pixels.
struct Png {
  int width = 0, height = 0;
  bool rgba8 = false;
  std::vector<uint8_t> rgba;  // straight alpha
};

Png readPng(const QByteArray& bytes) {
  Png out;
  png_image image{};
  // The simplified libpng interface requires this field to be set before the first call and
  // rejects a structure with another version.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.constData(), size_t(bytes.size()))) return out;
  // After the first call the format describes the file itself, so it has to be inspected before
  // the next line replaces it with the layout wanted for reading. The linear flag marks 16-bit
  // data.
  out.rgba8 = (image.format & PNG_FORMAT_FLAG_LINEAR) == 0 && (image.format & PNG_FORMAT_FLAG_ALPHA) &&
              (image.format & PNG_FORMAT_FLAG_COLOR);
  image.format = PNG_FORMAT_RGBA;
  out.width = int(image.width);
  out.height = int(image.height);
  // The size macro uses the format as well as the dimensions, so the buffer can be sized only
  // after RGBA has been requested.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A failure while decoding discards the dimensions already filled in, so a damaged file looks
  // the same to the caller as an unreadable one.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out = Png{};
  return out;
}

}  // namespace

TEST(Composite, ExportWritesTheCompositeAsRgba8) {
  Bench bench;
  A::setPhoto(bench.m(), ramp(240, 160));
  bench.m().assignFrameMode(FrameMode::border);
  ElementLayer glass = layerOf(solid(60, 60, qRgba(100, 50, 25, 128)));  // half-transparent
  bench.m().assignElements({glass});
  bench.m().rebuild();
  const QImage composite = *A::finalImage(bench.m());

  const QString path = bench.file(QStringLiteral("out.png"));
  // The scripted panel answers the next save request with this path; without a queued answer the
  // export would have no destination to work with.
  bench.fakes.panels->push(path);
  bench.m().exportPNG();
  EXPECT_EQ(bench.m().status(), QStringLiteral("Saved out.png · 260 × 180"));
  const auto& request = bench.fakes.panels->requests().back();
  EXPECT_EQ(request.kind, ScriptedPanels::Kind::SaveFile);
  EXPECT_EQ(request.suggestedName, QStringLiteral("vesk-tolv.png"));
  EXPECT_EQ(request.defaultSuffix, QStringLiteral("png"));

  const Png png = readPng(TestSupport::readAll(path));
  ASSERT_EQ(png.width, 260);
  ASSERT_EQ(png.height, 180);
  EXPECT_TRUE(png.rgba8);
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 260; ++x) {
      const auto p = px(composite, x, y);
      // The decoded rows are packed without padding, so a pixel starts at (y x 260 + x) x 4.
      const uint8_t* q = &png.rgba[(size_t(y) * 260 + x) * 4];
      ASSERT_EQ(q[3], p[3]);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(q[c], p[c]) << x << "," << y;  // opaque: exact
    }

  // A half-transparent photo is written with straight alpha.
  A::setPhoto(bench.m(), solid(8, 8, qRgba(100, 50, 25, 128)));
  bench.m().assignElements({});
  bench.m().assignFrameMode(FrameMode::none);
  bench.fakes.panels->push(path);
  bench.m().exportPNG();
  const Png half = readPng(TestSupport::readAll(path));
  ASSERT_EQ(half.width, 8);
  EXPECT_EQ(half.rgba[3], 128);
  EXPECT_NEAR(half.rgba[0], 100 * 255 / 128.0, 1.5);
  EXPECT_NEAR(half.rgba[1], 50 * 255 / 128.0, 1.5);
}

TEST(Composite, ExportDuringARecipeWritesThePlainComposite) {
  Bench bench;
  const QImage photo = ramp(64, 48);
  A::setPhoto(bench.m(), photo);
  bench.m().assignActiveRecipe(Recipe(QStringLiteral("r"), QStringLiteral("R")));
  // The size differs from the photo's 64 x 48 on purpose, so exporting the preview by mistake
  // would show in both the status line and the file.
  bench.m().assignPreview(solid(820, 820, 0xff123456));  // what a recipe render shows
  const QString path = bench.file(QStringLiteral("plain.png"));
  bench.fakes.panels->push(path);
  bench.m().exportPNG();
  EXPECT_EQ(bench.m().status(), QStringLiteral("Saved plain.png · 64 × 48"));
  const Png png = readPng(TestSupport::readAll(path));
  ASSERT_EQ(png.width, 64);
  EXPECT_EQ(png.rgba[0], px(photo, 0, 0)[0]);
  // This reads the green byte of the last pixel, row 47 and column 63. Together with the first
  // pixel's red it shows that the ramp arrived whole and the right way round.
  EXPECT_EQ(png.rgba[(47 * 64 + 63) * 4 + 1], px(photo, 63, 47)[1]);
  EXPECT_EQ(bench.m().preview()->size(), QSize(820, 820)) << "the preview stays the recipe's";
}

TEST(Composite, ACancelledOrFailedExportKeepsTheOldFile) {
  Bench bench;
  QImage noise(400, 300, QImage::Format_RGBA8888_Premultiplied);  // does not compress
  // A fixed seed makes the noise the same in every run. Random colour bytes keep the PNG far above
  // the 4096 byte limit set below, so the write is sure to run into it.
  uint32_t seed = 12345;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 1600; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The loop runs over bytes, 1600 for 400 pixels, and every fourth is an alpha of 255, which
      // keeps the data validly premultiplied.
      noise.scanLine(y)[x] = x % 4 == 3 ? 255 : uchar(seed >> 24);
    }
  A::setPhoto(bench.m(), noise);
  const QString path = bench.file(QStringLiteral("old.png"));
  const QByteArray old(3000, 'x');
  ASSERT_TRUE(TestSupport::writeAll(path, old));

  bench.fakes.panels->pushCancel();
  const QString before = bench.m().status();
  bench.m().exportPNG();
  // Cancelling is not an error, so the status line must stay exactly as it was.
  EXPECT_EQ(bench.m().status(), before);

  // A folder that does not exist.
  bench.fakes.panels->push(bench.file(QStringLiteral("missing/out.png")));
  bench.m().exportPNG();
  EXPECT_TRUE(bench.m().status().startsWith(QStringLiteral("Save failed: "))) << bench.m().status().toStdString();

  // A write that fails half-way (a file-size limit: permissions do not stop
  // root): the old file stays whole and no temporary file is left.
  struct rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write return an error that the export can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bench.fakes.panels->push(path);
  bench.m().exportPNG();
  // The limit applies to every file the process writes, so it is lifted before the checks, and the
  // saved signal handler is restored with it.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(bench.m().status().startsWith(QStringLiteral("Save failed: "))) << bench.m().status().toStdString();
  // The prefix alone is 13 characters long, so a longer text means that a reason follows it.
  EXPECT_GT(bench.m().status().size(), 13);
  EXPECT_EQ(TestSupport::readAll(path), old);
  EXPECT_EQ(QDir(bench.files.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.png")});

  // Without the limit the export replaces it.
  bench.fakes.panels->push(path);
  // The same picture and path now succeed, which shows that the earlier failure came from the
  // limit and left nothing behind that blocks a later save.
  bench.m().exportPNG();
  EXPECT_EQ(bench.m().status(), QStringLiteral("Saved old.png · 400 × 300"));
  EXPECT_EQ(readPng(TestSupport::readAll(path)).width, 400);
}
