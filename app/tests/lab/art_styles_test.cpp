// Art styles: tables, the entry point's sizes and alpha, the shared filters'
// documented values, the styles' fixed points, and equal bytes for every
// worker count. The NumPy model in art_styles_test.py checks every formula
// pixel by pixel; these tests pin the behaviour a user can see.
#include "art_styles.h"
#include "art_styles_internal.h"
#include "test_support.h"

#include <QImage>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

using namespace ArtStyles::Internal;

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
Rgb rgb(int64_t p) { return {red(p), green(p), blue(p)}; }

Pixels uniform(int W, int H, int r, int g, int b) {
  return Pixels(static_cast<size_t>(W) * H, opaque(r, g, b));
}

Pixels noise(int W, int H, unsigned seed, bool randomAlpha = false) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Pixels px(static_cast<size_t>(W) * H);
  for (auto& p : px) {
    const int a = randomAlpha ? byte(gen) : 255;
    p = (int64_t(a) << 24) | (int64_t(byte(gen)) << 16) | (int64_t(byte(gen)) << 8) | byte(gen);
  }
  return px;
}

// Smooth gradients with a few hard shapes, so every style has edges,
// highlights and shadows to work on.
Pixels scene(int W, int H) {
  Pixels px(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int r = 255 * x / std::max(W - 1, 1), g = 255 * y / std::max(H - 1, 1), b = (x * 7 + y * 3) % 256;
      if ((x - W / 3) * (x - W / 3) + (y - H / 2) * (y - H / 2) < W * H / 20) r = g = b = 250;
      if (x > W / 2 && x < W / 2 + 6) r = g = b = 8;
      px[static_cast<size_t>(y) * W + x] = opaque(r, g, b);
    }
  return px;
}

class WorkerScope {
 public:
  explicit WorkerScope(int n) { setWorkerCount(n); }
  ~WorkerScope() { setWorkerCount(0); }
};

QImage imageFrom(const std::vector<uint8_t>& rgba, int W, int H) {
  QImage img(W, H, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < H; ++y) std::memcpy(img.scanLine(y), rgba.data() + size_t(y) * W * 4, size_t(W) * 4);
  return img;
}

}  // namespace

// ---- tables -------------------------------------------------------------------

TEST(ArtStylesTables, IdsAndNames) {
  ASSERT_EQ(ArtStyles::ids.size(), 22u);
  EXPECT_EQ(ArtStyles::ids.front(), "oil");
  EXPECT_EQ(ArtStyles::ids.back(), "ripple");
  EXPECT_EQ(ArtStyles::names[0], "油画 Oil");
  EXPECT_EQ(ArtStyles::names[16], "彩绘玻璃 Glass");
  EXPECT_EQ(ArtStyles::names[21], "波纹 Ripple");
  for (int i = 0; i < ArtStyles::kStyleCount; ++i) {
    const QString id = QString::fromUtf8(ArtStyles::ids[i].data(), qsizetype(ArtStyles::ids[i].size()));
    EXPECT_EQ(ArtStyles::indexOf(id), i) << "ids are unique";
    EXPECT_EQ(ArtStyles::name(id).toUtf8().toStdString(), std::string(ArtStyles::names[i]));
  }
  EXPECT_EQ(ArtStyles::name("mosaic"), QString::fromUtf8("马赛克 Mosaic"));
  for (const char* other : {"", "Mosaic", "mosaic ", "nope"}) EXPECT_EQ(ArtStyles::name(other), QString(other));
}

// ---- apply ----------------------------------------------------------------------

TEST(ArtStylesApply, UnlistedIdsAndEmptyPicturesGiveNothing) {
  const QImage img = TestSupport::gradientImage(20, 10);
  for (const char* id : {"Oil", "OIL", " oil", "oil ", "", "neon", "stained glass"})
    EXPECT_FALSE(ArtStyles::apply(img, id).has_value()) << id;
  EXPECT_FALSE(ArtStyles::apply(QImage(), "oil").has_value());
  EXPECT_TRUE(ArtStyles::apply(img, "oil").has_value());
}

TEST(ArtStylesApply, WorkingSize) {
  struct Case {
    int w, h, W, H;
  };
  for (const Case& c : {Case{1000, 500, 560, 280}, Case{400, 300, 400, 300}, Case{1, 2000, 1, 560},
                        Case{2000, 1, 560, 1}, Case{560, 560, 560, 560}, Case{561, 300, 560, 299},
                        Case{3000, 7, 560, 1}, Case{1, 1, 1, 1}}) {
    const auto ws = workingSize(c.w, c.h);
    EXPECT_EQ(ws[0], c.W) << c.w << "x" << c.h;
    EXPECT_EQ(ws[1], c.H) << c.w << "x" << c.h;
  }
}

TEST(ArtStylesApply, ResultHasTheInputSize) {
  for (const auto& [w, h] : {std::pair{1000, 500}, std::pair{400, 300}, std::pair{1, 2000}, std::pair{1, 1}}) {
    const QImage img = TestSupport::gradientImage(w, h);
    const auto working = workingPixels(img);
    ASSERT_TRUE(working.has_value());
    const auto ws = workingSize(w, h);
    EXPECT_EQ(working->width, ws[0]);
    EXPECT_EQ(working->height, ws[1]);
    const auto out = ArtStyles::apply(img, "halftone");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->width(), w);
    EXPECT_EQ(out->height(), h);
    EXPECT_EQ(out->format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(out->pixelColor(w / 2, h / 2).alpha(), 255);
  }
}

TEST(ArtStylesApply, PackingUnpremultipliesWithTruncation) {
  // Premultiplied bytes in, straight packed pixels out.
  const std::vector<uint8_t> rgba = {64, 32, 0, 128,   200, 0, 0, 128,  9, 9, 9, 0,  10, 20, 30, 255,
                                     1, 1, 1, 1};
  const Pixels px = packRGBA(imageFrom(rgba, 5, 1));
  ASSERT_EQ(px.size(), 5u);
  EXPECT_EQ(px[0], (int64_t(128) << 24) | (127 << 16) | (63 << 8) | 0);
  EXPECT_EQ(px[1], (int64_t(128) << 24) | (255 << 16));  // min(c * 255 / a, 255)
  EXPECT_EQ(px[2], 0);                                   // alpha 0: all channels 0
  EXPECT_EQ(px[3], opaque(10, 20, 30));
  EXPECT_EQ(px[4], (int64_t(1) << 24) | (255 << 16) | (255 << 8) | 255);
}

TEST(ArtStylesApply, SourceAlphaComesBackUnscaled) {
  // Left half alpha 128 over straight grey 127, right half fully transparent.
  const int W = 64, H = 40;
  std::vector<uint8_t> rgba(size_t(W) * H * 4, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W / 2; ++x) {
      uint8_t* p = &rgba[(size_t(y) * W + x) * 4];
      p[0] = p[1] = p[2] = 64;  // 127 straight: 64 * 255 / 128
      p[3] = 128;
    }
  const QImage img = imageFrom(rgba, W, H);
  for (int i = 0; i < ArtStyles::kStyleCount; ++i) {
    const QString id = QString::fromUtf8(ArtStyles::ids[i].data(), qsizetype(ArtStyles::ids[i].size()));
    const auto out = ArtStyles::apply(img, id);
    ASSERT_TRUE(out.has_value()) << id.toStdString();
    for (int y = 0; y < H; ++y) {
      const uchar* row = out->constScanLine(y);
      for (int x = 0; x < W; ++x) {
        const uchar* p = row + 4 * x;
        if (x < W / 2) {
          ASSERT_EQ(p[3], 128) << id.toStdString() << " at " << x << "," << y;
          ASSERT_LE(std::max({p[0], p[1], p[2]}), 128);
        } else {
          ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << id.toStdString() << " at " << x << "," << y;
        }
      }
    }
  }
  // Mosaic of the uniform half: grey 127 premultiplied by 128 with rounding is
  // (127 * 128 + 127) / 255 = 64 (truncation would give 63); grout (16, 14, 18)
  // gives (8, 7, 9).
  const auto out = ArtStyles::apply(img, "mosaic");
  ASSERT_TRUE(out.has_value());
  const uchar* inner = out->constScanLine(3) + 4 * 3;
  EXPECT_EQ(inner[0], 64);
  EXPECT_EQ(inner[3], 128);
  const uchar* grout = out->constScanLine(8) + 4 * 8;
  EXPECT_EQ(grout[0], 8);
  EXPECT_EQ(grout[1], 7);
  EXPECT_EQ(grout[2], 9);
}

TEST(ArtStylesApply, RunsAsAGlobalPoolJobWhileThePoolIsFull) {
  // The application runs apply as a job on the global pool. Here every other
  // thread of that pool is held until the job has finished, so a style that
  // queued its row work on the pool would wait for ever.
  QThreadPool* pool = QThreadPool::globalInstance();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  bool done = false;
  std::atomic<int> started{0};
  const int held = pool->maxThreadCount() - 1;
  for (int i = 0; i < held; ++i) {
    pool->start([&] {
      started.fetch_add(1);
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    });
  }
  while (started.load() < held) std::this_thread::yield();
  std::optional<QImage> out;
  pool->start([&] {
    auto result = ArtStyles::apply(TestSupport::gradientImage(1000, 700), "oil");
    std::lock_guard lock(m);
    out = std::move(result);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    release = true;
  }
  cv.notify_all();
  pool->waitForDone();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), QSize(1000, 700));
}

// ---- shared filters -------------------------------------------------------------

TEST(ArtStylesFilters, HeatStops) {
  struct Case {
    double t;
    std::array<int, 3> c;
  };
  for (const Case& c : {Case{0.18, {24, 26, 110}}, Case{0.09, {13, 15, 61}}, Case{2.0, {255, 255, 240}},
                        Case{0.0, {2, 4, 12}}, Case{-3.0, {2, 4, 12}}, Case{1.0, {255, 255, 240}},
                        Case{std::nan(""), {255, 255, 240}}, Case{0.72, {255, 120, 24}}})
    EXPECT_EQ(heat(c.t), c.c) << c.t;
}

TEST(ArtStylesFilters, SaturateKeepsGreyAndPushesColour) {
  EXPECT_EQ(rgb(saturate(opaque(100, 100, 100), 1.3f)), (Rgb{100, 100, 100}));
  // L = 0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50 = 117.65; red 117.65 + 82.35 * 1.3
  EXPECT_EQ(rgb(saturate(opaque(200, 100, 50), 1.3f)), (Rgb{225, 95, 30}));
  EXPECT_EQ(alpha(saturate(int64_t(0x10FF0000), 1.3f)), 255);
}

TEST(ArtStylesFilters, OilLevels) {
  // A flat grey 100 survives both Kuwahara passes and the saturation; 12
  // levels (step 21.25) map it to 5 x 21.25 = 106.25, truncated to 106; 10
  // levels (step 25.5) to 4 x 25.5 = 102.
  const Pixels flat = uniform(30, 20, 100, 100, 100);
  for (int64_t p : oil(flat, 30, 20, 12)) ASSERT_EQ(rgb(p), (Rgb{106, 106, 106}));
  for (int64_t p : oil(flat, 30, 20, 10)) ASSERT_EQ(rgb(p), (Rgb{102, 102, 102}));
}

TEST(ArtStylesFilters, KuwaharaRadiusIsLimited) {
  const Pixels px = noise(23, 19, 7);
  EXPECT_EQ(kuwahara(px, 23, 19, 9), kuwahara(px, 23, 19, 4));
  EXPECT_EQ(kuwahara(px, 23, 19, 0), kuwahara(px, 23, 19, 1));
  EXPECT_EQ(kuwahara(px, 23, 19, -5), kuwahara(px, 23, 19, 1));
  EXPECT_NE(kuwahara(px, 23, 19, 4), kuwahara(px, 23, 19, 3));
  for (int64_t p : kuwahara(noise(5, 4, 1, true), 5, 4, 2)) ASSERT_EQ(alpha(p), 255);
}

TEST(ArtStylesFilters, KuwaharaTiesKeepTheEarlierQuadrant) {
  // A flat picture: every quadrant has variance 0, the first one wins, and
  // the result is the flat colour.
  for (int64_t p : kuwahara(uniform(9, 9, 40, 50, 60), 9, 9, 3)) ASSERT_EQ(rgb(p), (Rgb{40, 50, 60}));
}

TEST(ArtStylesFilters, BoxBlurRadiusAndPadding) {
  // One white pixel in the middle of 20 x 20: radius 10 is limited to 20 / 3
  // = 6, so the light spreads over 13 x 13 pixels (255 / 13 = 19, then
  // 19 / 13 = 1).
  Pixels px = uniform(20, 20, 0, 0, 0);
  px[10 * 20 + 10] = opaque(255, 255, 255);
  const Pixels b = boxBlur(px, 20, 20, 10, false);
  EXPECT_EQ(b, boxBlur(px, 20, 20, 6, false));
  EXPECT_NE(b, boxBlur(px, 20, 20, 5, false));
  int lit = 0;
  for (int64_t p : b) lit += red(p) > 0;
  EXPECT_EQ(lit, 13 * 13);
  EXPECT_EQ(red(b[10 * 20 + 10]), 1);

  // 2 x 50: 2 / 3 = 0, so the radius is 1.
  const Pixels tall = noise(2, 50, 3);
  EXPECT_EQ(boxBlur(tall, 2, 50, 10, false), boxBlur(tall, 2, 50, 1, false));

  // Outside counts as 0: a flat white picture darkens at its border only.
  const Pixels white = boxBlur(uniform(9, 9, 255, 255, 255), 9, 9, 1, false);
  EXPECT_EQ(red(white[4 * 9 + 4]), 255);
  EXPECT_EQ(red(white[0]), 255 * 2 / 3 * 2 / 3);  // 170, then 113
  EXPECT_EQ(red(white[4]), 170);

  // The alpha flag: off keeps each input alpha, on blurs it with the rest.
  Pixels half(9 * 9, (int64_t(100) << 24) | 0x808080);
  const Pixels kept = boxBlur(half, 9, 9, 1, false);
  const Pixels blurred = boxBlur(half, 9, 9, 1, true);
  EXPECT_EQ(alpha(kept[0]), 100);
  EXPECT_EQ(alpha(blurred[0]), 100 * 2 / 3 * 2 / 3);
  EXPECT_EQ(alpha(blurred[40]), 100);
}

TEST(ArtStylesFilters, SobelBordersAndThinPictures) {
  Pixels px = uniform(6, 5, 0, 0, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 3; x < 6; ++x) px[y * 6 + x] = opaque(255, 255, 255);
  const EdgeMap e = sobel(px, 6, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const float v = e[y * 6 + x];
      if (x == 0 || y == 0 || x == 5 || y == 4) EXPECT_EQ(v, 0.0f) << x << "," << y;
      else if (x == 2 || x == 3) EXPECT_EQ(v, 1.0f) << x << "," << y;  // 1.6 x 4 limited to 1
      else EXPECT_EQ(v, 0.0f) << x << "," << y;
    }
  for (const auto& [w, h] : {std::pair{2, 9}, std::pair{9, 2}, std::pair{1, 1}})
    for (float v : sobel(noise(w, h, 5), w, h)) EXPECT_EQ(v, 0.0f);
}

// ---- styles -----------------------------------------------------------------------

TEST(ArtStylesStyles, FlatPicturesGiveTheDocumentedColours) {
  struct Case {
    const char* name;
    StyleFn fn;
    Rgb in;
    Rgb centre;
  };
  const Case cases[] = {
      {"ir-bloom black", irBloom, {0, 0, 0}, {255, 20, 255}},
      {"ir-bloom white", irBloom, {255, 255, 255}, {108, 253, 81}},
      {"starfield white", starfield, {255, 255, 255}, {255, 255, 255}},
      {"starfield black", starfield, {0, 0, 0}, {25, 17, 51}},  // (18, 12, 34) plus its glow
      {"pencil black", pencil, {0, 0, 0}, {234, 234, 234}},
      {"relief black", relief, {0, 0, 0}, {83, 83, 83}},
      {"relief white", relief, {255, 255, 255}, {172, 172, 172}},
      {"thermal black", thermal, {0, 0, 0}, {2, 4, 12}},
      {"oil red", oilStyle, {255, 0, 0}, {255, 0, 0}},
  };
  for (const Case& c : cases) {
    const Pixels out = c.fn(uniform(40, 40, c.in.r, c.in.g, c.in.b), 40, 40);
    EXPECT_EQ(rgb(out[20 * 40 + 20]), c.centre) << c.name;
    EXPECT_EQ(alpha(out[20 * 40 + 20]), 255) << c.name;
  }
  // A flat picture has one band away from its border (the zero-padded blur
  // darkens the outer two rows and columns, which may fall into another band):
  // no 0.65 lines inside, one colour.
  const Pixels grey = thermal(uniform(40, 40, 120, 120, 120), 40, 40);
  for (int y = 4; y < 36; ++y)
    for (int x = 4; x < 36; ++x) ASSERT_EQ(grey[y * 40 + x], grey[20 * 40 + 20]);
}

TEST(ArtStylesStyles, PencilNeverBrighterThan234) {
  const Pixels out = pencil(noise(50, 40, 11), 50, 40);
  for (int64_t p : out) {
    ASSERT_LE(red(p), 234);
    ASSERT_EQ(red(p), green(p));
    ASSERT_EQ(red(p), blue(p));
  }
}

TEST(ArtStylesStyles, HalftonePapers) {
  // White, cells of 3: only each cell's centre is ink, the rest paper
  // (210, 166, 96).
  const Pixels white = halftone(uniform(30, 30, 255, 255, 255), 30, 30);
  EXPECT_EQ(rgb(white[1 * 30 + 1]), (Rgb{237, 173, 148}));
  EXPECT_EQ(rgb(white[1 * 30 + 2]), (Rgb{210, 166, 96}));
  EXPECT_EQ(rgb(white[0]), (Rgb{210, 166, 96}));
  // Black on 384 x 384, cells of 4 centred at 2: a dot of radius 2.48 in
  // ink (20, 20, 20); the cell corner (2.83 away) is paper (250, 246, 236).
  const Pixels black = halftone(uniform(384, 384, 0, 0, 0), 384, 384);
  EXPECT_EQ(rgb(black[2 * 384 + 2]), (Rgb{20, 20, 20}));
  EXPECT_EQ(rgb(black[0]), (Rgb{250, 246, 236}));
  EXPECT_EQ(rgb(black[0 * 384 + 2]), (Rgb{20, 20, 20}));
}

TEST(ArtStylesStyles, NeonCurtainTaps) {
  // One white row on black: the output rows that see it are the rows whose
  // taps land on it. 420 rows: 6 taps 2 apart; 60 rows: 3 consecutive; rows
  // above the top repeat row 0.
  struct Case {
    int H, row;
    std::vector<int> seen;
  };
  const Case cases[] = {{420, 200, {200, 202, 204, 206, 208, 210}},
                        {60, 30, {30, 31, 32}},
                        {420, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                        {60, 0, {0, 1, 2}}};
  const int W = 16;
  for (const Case& c : cases) {
    const Pixels dark = neonCurtain(uniform(W, c.H, 0, 0, 0), W, c.H);
    Pixels px = uniform(W, c.H, 0, 0, 0);
    for (int x = 0; x < W; ++x) px[c.row * W + x] = opaque(255, 255, 255);
    const Pixels lit = neonCurtain(px, W, c.H);
    std::vector<int> seen;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < W; ++x)
        if (lit[y * W + x] != dark[y * W + x]) {
          seen.push_back(y);
          break;
        }
    EXPECT_EQ(seen, c.seen) << c.H << " rows, white row " << c.row;
  }
}

TEST(ArtStylesStyles, MosaicBlocksAndGrout) {
  const int W = 100;
  const Pixels px = noise(W, W, 21);
  const Pixels out = mosaic(px, W, W);
  const int64_t grout = opaque(16, 14, 18);
  // The last block column and row are 4 pixels wide: their interior is the
  // mean of the 4 x 4 pixels.
  int64_t r = 0, g = 0, b = 0;
  for (int y = 96; y < 100; ++y)
    for (int x = 96; x < 100; ++x) {
      r += red(px[y * W + x]);
      g += green(px[y * W + x]);
      b += blue(px[y * W + x]);
    }
  EXPECT_EQ(rgb(out[99 * W + 99]), (Rgb{int(r / 16), int(g / 16), int(b / 16)}));
  EXPECT_EQ(out[96 * W + 97], grout);
  EXPECT_EQ(out[97 * W + 96], grout);
  EXPECT_EQ(out[8 * W + 8], grout);
  // No grout in the first block row or column, nor in the top-left block.
  for (int i = 0; i < W; ++i) {
    EXPECT_NE(out[0 * W + i], grout);
    EXPECT_NE(out[i * W + 0], grout);
    EXPECT_NE(out[3 * W + i], grout);
    EXPECT_NE(out[i * W + 3], grout);
  }
  EXPECT_EQ(out[0], out[7 * W + 7]);
}

TEST(ArtStylesStyles, StainedGlassOnUniformRed) {
  const int W = 60, H = 45;
  const Pixels out = stainedGlass(uniform(W, H, 255, 0, 0), W, H);
  int redCount = 0, leadCount = 0;
  for (int64_t p : out) {
    if (rgb(p) == Rgb{255, 0, 0}) ++redCount;
    else if (rgb(p) == Rgb{18, 14, 22}) ++leadCount;
    else FAIL() << "unexpected colour " << rgb(p);
  }
  EXPECT_GT(redCount, leadCount);
  EXPECT_GT(leadCount, 0);
}

TEST(ArtStylesStyles, StainedGlassOnTinyPictures) {
  // A 1 x 1 picture has nine seeds, eight of them without a pixel.
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 3}, std::pair{1, 7}, std::pair{2, 2}}) {
    const Pixels px = noise(w, h, 9);
    const Pixels out = stainedGlass(px, w, h);
    ASSERT_EQ(out.size(), px.size());
    for (int64_t p : out) EXPECT_EQ(alpha(p), 255);
  }
  const Pixels one = stainedGlass(uniform(1, 1, 200, 100, 50), 1, 1);
  EXPECT_EQ(one[0], saturate(opaque(200, 100, 50), 1.45f));
}

TEST(ArtStylesStyles, KaleidoIsMirrorSymmetric) {
  for (const auto& [W, H] : {std::pair{40, 30}, std::pair{41, 31}}) {
    const Pixels out = kaleido(noise(W, H, 4), W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        ASSERT_EQ(out[y * W + x], out[y * W + (W - 1 - x)]);
        ASSERT_EQ(out[y * W + x], out[(H - 1 - y) * W + x]);
      }
  }
}

TEST(ArtStylesStyles, RippleMovesAtMostA) {
  // 560 x 420: A = 0.035 x 420 = 14.7, so a source is at most 15 pixels away.
  const int W = 560, H = 420;
  Pixels px = uniform(W, H, 0, 0, 0);
  for (int y = 209; y <= 211; ++y)
    for (int x = 279; x <= 281; ++x) px[y * W + x] = opaque(255, 255, 255);
  const Pixels out = ripple(px, W, H);
  int lit = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (red(out[y * W + x]) > 0) {
        ++lit;
        EXPECT_LE(std::abs(x - 280), 16);
        EXPECT_LE(std::abs(y - 210), 16);
      }
  EXPECT_GT(lit, 0);
}

TEST(ArtStylesStyles, SwirlLeavesTheFarEndsUntwisted) {
  // 200 x 40: the twist reaches 0.55 x 40 = 22 pixels from the centre; the
  // two Kuwahara passes look 3 pixels further, so the ends match plain oil.
  const int W = 200, H = 40;
  const Pixels px = scene(W, H);
  const Pixels s = swirl(px, W, H);
  const Pixels o = oil(px, W, H, 10);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < 70; ++x) {
      ASSERT_EQ(s[y * W + x], o[y * W + x]) << x << "," << y;
      ASSERT_EQ(s[y * W + W - 1 - x], o[y * W + W - 1 - x]) << x << "," << y;
    }
  EXPECT_NE(s, o);
}

TEST(ArtStylesStyles, GlitchBandZeroIsNotShifted) {
  // Bright rows (no lift) of band 0 keep their columns; on even rows the
  // scanline dims R and G to 0.82 and B to 0.9, truncated, then 1.05.
  const int W = 50, H = 30;
  const Pixels px = scene(W, H);
  const Pixels out = glitchScan(px, W, H);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < W; ++x) {
      const int64_t p = px[y * W + x];
      int R = red(p), G = green(p), B = blue(p);
      if (y % 2 == 0) {
        R = int(0.82 * R);
        G = int(0.82 * G);
        B = int(0.9 * B);
      }
      if ((0.2126 * R + 0.7152 * G + 0.0722 * B) / 255.0 < 0.28) continue;
      ASSERT_EQ(rgb(out[y * W + x]), (Rgb{ch8(1.05 * R), G, ch8(1.05 * B)})) << x << "," << y;
    }
}

// ---- workers ------------------------------------------------------------------

TEST(ArtStylesWorkers, SameBytesForEveryWorkerCount) {
  struct Input {
    int W, H;
    Pixels px;
  };
  const Input inputs[] = {{97, 71, scene(97, 71)}, {37, 23, noise(37, 23, 2, true)}, {1, 1, noise(1, 1, 3)},
                          {3, 3, noise(3, 3, 4)},   {1, 7, noise(1, 7, 5)},         {9, 2, noise(9, 2, 6)}};
  for (const Input& in : inputs) {
    std::vector<Pixels> one(ArtStyles::kStyleCount);
    EdgeMap edgeOne;
    Pixels kuwaOne, blurOne;
    {
      WorkerScope scope(1);
      for (int i = 0; i < ArtStyles::kStyleCount; ++i) one[i] = runStyle(i, in.px, in.W, in.H);
      edgeOne = sobel(in.px, in.W, in.H);
      kuwaOne = kuwahara(in.px, in.W, in.H, 4);
      blurOne = boxBlur(in.px, in.W, in.H, 3, true);
    }
    for (int workers : {2, 3, 8}) {
      WorkerScope scope(workers);
      for (int i = 0; i < ArtStyles::kStyleCount; ++i)
        ASSERT_EQ(runStyle(i, in.px, in.W, in.H), one[i])
            << ArtStyles::ids[i] << " " << in.W << "x" << in.H << " with " << workers << " workers";
      ASSERT_EQ(sobel(in.px, in.W, in.H), edgeOne);
      ASSERT_EQ(kuwahara(in.px, in.W, in.H, 4), kuwaOne);
      ASSERT_EQ(boxBlur(in.px, in.W, in.H, 3, true), blurOne);
    }
  }
}

TEST(ArtStylesWorkers, BandsCoverEveryRowOnce) {
  for (int workers : {1, 2, 3, 8}) {
    WorkerScope scope(workers);
    for (int rows : {1, 2, 7, 8, 9, 64, 65}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(rows));
      parallelRows(rows, [&](int a, int b) {
        for (int y = a; y < b; ++y) hits[static_cast<size_t>(y)].fetch_add(1);
      });
      for (auto& h : hits) ASSERT_EQ(h.load(), 1);
    }
  }
}

TEST(ArtStylesWorkers, ErrorsOfABandReachTheCaller) {
  WorkerScope scope(4);
  EXPECT_THROW(parallelRows(40, [](int a, int) {
                 if (a > 0) throw std::runtime_error("band");
               }),
               std::runtime_error);
}
