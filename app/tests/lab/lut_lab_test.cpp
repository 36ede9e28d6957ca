// Tests of the LUT lab's computations: probe chart, read-back, sampling
// grids, fits and reports, the cube size line, export, curves, matrices,
// scopes and colour texts.
#include "lab_looks.h"
#include "lut_lab.h"
#include "lut_lab_internal.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <vesk_core.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace LutLab;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

RgbList probeInputs() {
  RgbList inputs;
  for (const auto& p : probePatches()) inputs.push_back(p.rgb);
  return inputs;
}

// An identity cube text of size n.
std::string identityCube(int n) {
  std::string s = "LUT_3D_SIZE " + std::to_string(n) + "\n";
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        LabLooks::appendNumber(s, r / double(n - 1), 6);
        s += ' ';
        LabLooks::appendNumber(s, g / double(n - 1), 6);
        s += ' ';
        LabLooks::appendNumber(s, b / double(n - 1), 6);
        s += '\n';
      }
  return s;
}

// The data lines of a .cube text as triples.
RgbList cubeEntries(const std::string& text) {
  RgbList entries;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = text.find('\n', pos);
    if (e == std::string::npos) e = text.size();
    const std::string line = text.substr(pos, e - pos);
    pos = e + 1;
    if (line.empty() || !(std::isdigit((unsigned char)line[0]) || line[0] == '-')) continue;
    Rgb c{};
    const char* p = line.c_str();
    for (double& v : c) {
      char* end = nullptr;
      v = std::strtod(p, &end);
      p = end;
    }
    entries.push_back(c);
  }
  return entries;
}

// A rendered-chart stand-in: every pixel one colour, then per-cell colours.
std::vector<uint16_t> blankRender(uint16_t fill) {
  return std::vector<uint16_t>(size_t(canvas) * canvas * 4, fill);
}

void setPixel(std::vector<uint16_t>& px, int x, int y, uint16_t r, uint16_t g, uint16_t b) {
  uint16_t* p = px.data() + (size_t(y) * canvas + size_t(x)) * 4;
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = 65535;
}

}  // namespace

// ---- probe chart ---------------------------------------------------------------

TEST(LutLabProbe, PatchesFollowTheChartThenTheLattice) {
  const auto patches = probePatches();
  ASSERT_EQ(patches.size(), 1024u);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(patches[size_t(i)].name, QString::fromUtf8(chartNames[size_t(i)]));
    EXPECT_TRUE(patches[size_t(i)].isChart);
  }
  EXPECT_EQ(patches[0].name, "dark skin");
  EXPECT_EQ(patches[23].name, "black 2");
  const struct {
    size_t index;
    Rgb rgb;
  } cases[] = {{0, {115 / 255.0, 82 / 255.0, 68 / 255.0}},
               {17, {8 / 255.0, 133 / 255.0, 161 / 255.0}},
               {24, {0, 0, 0}},
               {25, {1 / 9.0, 0, 0}},
               {34, {0, 1 / 9.0, 0}},
               {124, {0, 0, 1 / 9.0}},
               {1023, {1, 1, 1}}};
  for (const auto& c : cases) {
    EXPECT_EQ(patches[c.index].rgb, c.rgb) << c.index;
    EXPECT_EQ(patches[c.index].isChart, c.index < 24) << c.index;
  }
  for (size_t i = 24; i < patches.size(); ++i) EXPECT_TRUE(patches[i].name.isEmpty());
  // Patch 1023 lies in row 24, column 39.
  EXPECT_EQ(1023 / cols, 24);
  EXPECT_EQ(1023 % cols, 39);
  EXPECT_EQ(chartColors().size(), 24u);
}

TEST(LutLabProbe, ChartImageCellsHoldRoundedBytes) {
  const auto url = probeImageDataURL();
  ASSERT_TRUE(url);
  ASSERT_TRUE(url->startsWith("data:image/png;base64,"));
  EXPECT_FALSE(url->contains('\n'));
  EXPECT_FALSE(url->contains('\r'));
  const QImage image = Platform::decodeDataURL(url->toLatin1());
  ASSERT_EQ(image.width(), 820);
  ASSERT_EQ(image.height(), 820);
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  const auto at = [&](int cellIndex, int dx, int dy) {
    const int x = cell * (cellIndex % cols) + dx, y = cell * (cellIndex / cols) + dy;
    const uchar* p = rgba.constScanLine(y) + x * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  const struct {
    int cell;
    std::array<int, 4> rgba;
  } cases[] = {
      {0, {115, 82, 68, 255}},     // dark skin
      {25, {28, 0, 0, 255}},       // 255/9 = 28.33
      {24 + 5 + 50 + 500, {142, 142, 142, 255}},  // 5/9: 141.67 rounds up
      {1023, {255, 255, 255, 255}},
      {1024, {0, 0, 0, 255}},
      {1680, {0, 0, 0, 255}},
  };
  for (const auto& c : cases)
    for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{19, 0}, std::pair{0, 19}, std::pair{19, 19}})
      EXPECT_EQ(at(c.cell, dx, dy), c.rgba) << "cell " << c.cell << " at " << dx << "," << dy;
}

// The chart rendered by the core as one plain layer reads back, through the
// read-back of the lab, as round(255 c)/255 within 2/65535.
TEST(LutLabProbe, ChartRenderedAsOnePlainLayerReadsBack) {
  const auto url = probeImageDataURL();
  ASSERT_TRUE(url);
  const auto rgba = Platform::straightRgba(Platform::decodeDataURL(url->toLatin1()));
  ASSERT_TRUE(rgba);
  const std::string doc =
      "{\"version\":1,\"global\":{\"grain\":0,\"vignette\":0},\"layers\":[{\"id\":1,\"kind\":\"image\"}]}";
  int32_t code = -9;
  const auto out = LabLooks::render(doc, reinterpret_cast<const uint8_t*>(rgba->bytes.constData()),
                                    canvas, "", "", &code);
  ASSERT_EQ(code, 0);
  // Every pixel of every cell, not only the inner squares.
  const auto patches = probePatches();
  double worst = 0;
  for (int i = 0; i < cols * rows; ++i) {
    const Rgb c = size_t(i) < patches.size() ? patches[size_t(i)].rgb : Rgb{0, 0, 0};
    for (int y = 0; y < cell; ++y)
      for (int x = 0; x < cell; ++x) {
        const size_t px = size_t(cell * (i / cols) + y) * canvas + size_t(cell * (i % cols) + x);
        for (size_t ch = 0; ch < 3; ++ch)
          worst = std::max(worst, std::fabs(out[px * 4 + ch] / 65535.0 - std::round(255 * c[ch]) / 255));
      }
  }
  EXPECT_LE(worst, 2 / 65535.0);
  const auto targets = sampleTargets(out, canvas);
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 1024u);
  for (size_t i = 0; i < targets->size(); ++i)
    for (size_t ch = 0; ch < 3; ++ch)
      ASSERT_NEAR((*targets)[i][ch], std::round(255 * patches[i].rgb[ch]) / 255, 2 / 65535.0) << i;
}

TEST(LutLabProbe, ReadBackTakesTheInnerSquareAndTheUpperMedian) {
  auto px = blankRender(0);
  // Cell 30: inner square one colour, the 4-pixel border another.
  const int c30x = cell * (30 % cols), c30y = cell * (30 / cols);
  for (int y = 0; y < cell; ++y)
    for (int x = 0; x < cell; ++x) {
      const bool inner = x >= 4 && x < 16 && y >= 4 && y < 16;
      setPixel(px, c30x + x, c30y + y, inner ? 1000 : 65535, inner ? 2000 : 0, inner ? 3000 : 65535);
    }
  // Cell 1023 (row 24, column 39): 72 values 0.2 and 72 values 0.8 per channel,
  // in a pattern that is not sorted.
  const uint16_t lo = 13107, hi = 52428;  // 0.2 and 0.8 of 65535
  int k = 0;
  for (int y = 4; y < 16; ++y)
    for (int x = 4; x < 16; ++x, ++k) {
      const uint16_t v = (k * 7) % 144 < 72 ? lo : hi;
      const uint16_t w = k < 72 ? hi : lo;
      setPixel(px, cell * 39 + x, cell * 24 + y, v, w, v);
    }
  const auto targets = sampleTargets(px, canvas);
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 1024u);
  EXPECT_EQ((*targets)[30], (Rgb{1000 / 65535.0, 2000 / 65535.0, 3000 / 65535.0}));
  EXPECT_EQ((*targets)[1023], (Rgb{hi / 65535.0, hi / 65535.0, hi / 65535.0}));
  EXPECT_EQ((*targets)[0], (Rgb{0, 0, 0}));
}

TEST(LutLabProbe, ReadBackRefusesOtherLayouts) {
  const auto px = blankRender(7);
  EXPECT_FALSE(sampleTargets(px, 819));
  EXPECT_FALSE(sampleTargets(px, 0));
  std::vector<uint16_t> longer = px;
  longer.push_back(0);
  EXPECT_FALSE(sampleTargets(longer, canvas));
  EXPECT_FALSE(sampleTargets(std::span<const uint16_t>(px).first(px.size() - 1), canvas));
  EXPECT_FALSE(sampleTargets({}, canvas));
  EXPECT_TRUE(sampleTargets(px, canvas));
}

TEST(LutLabProbe, LatticeInputs) {
  const auto eight = latticeInputs();
  ASSERT_EQ(eight.size(), 512u);
  EXPECT_EQ(eight[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(eight[1], (Rgb{1 / 7.0, 0, 0}));
  EXPECT_EQ(eight[8], (Rgb{0, 1 / 7.0, 0}));
  EXPECT_EQ(eight[511], (Rgb{1, 1, 1}));
  for (int side : {1, 0, -5, 2}) {
    const auto corners = latticeInputs(side);
    ASSERT_EQ(corners.size(), 8u) << side;
    EXPECT_EQ(corners[0], (Rgb{0, 0, 0}));
    EXPECT_EQ(corners[1], (Rgb{1, 0, 0}));
    EXPECT_EQ(corners[2], (Rgb{0, 1, 0}));
    EXPECT_EQ(corners[4], (Rgb{0, 0, 1}));
    EXPECT_EQ(corners[7], (Rgb{1, 1, 1}));
  }
  EXPECT_EQ(latticeInputs(17).size(), 17u * 17 * 17);
}

// ---- sampling grid ---------------------------------------------------------------

TEST(LutLabGrid, WidePictureIsSqueezedToTheSquare) {
  QTemporaryDir dir;
  QImage picture(3000, 2000, QImage::Format_RGB888);
  picture.fill(QColor(255, 0, 0));
  for (int y = 0; y < 2000; ++y) {
    uchar* p = picture.scanLine(y);
    for (int x = 1500; x < 3000; ++x) {
      p[x * 3] = 0;
      p[x * 3 + 1] = 0;
      p[x * 3 + 2] = 255;
    }
  }
  const QString path = dir.filePath("wide.png");
  ASSERT_TRUE(picture.save(path, "PNG"));
  const auto grid = sampleGrid(path, 64);
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->size(), 4096u);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      if (x == 31 || x == 32) continue;  // the seam may mix
      const Rgb want = x < 32 ? Rgb{1, 0, 0} : Rgb{0, 0, 1};
      ASSERT_EQ((*grid)[size_t(y * 64 + x)], want) << x << "," << y;
    }
  EXPECT_EQ(sampleGrid(path)->size(), 4096u);
  EXPECT_EQ(sampleGrid(path, 5)->size(), 25u);
}

TEST(LutLabGrid, FilesThatAreNoPicturesGiveNothing) {
  QTemporaryDir dir;
  const QString text = dir.filePath("notes.png");
  ASSERT_TRUE(TestSupport::writeAll(text, "these are not pixels\n"));
  EXPECT_FALSE(sampleGrid(text));
  EXPECT_FALSE(sampleGrid(dir.filePath("missing.jpg")));
  EXPECT_FALSE(sampleGrid(dir.path()));
  const QString path = dir.filePath("ok.png");
  ASSERT_TRUE(TestSupport::gradientImage(8, 8).save(path, "PNG"));
  EXPECT_FALSE(sampleGrid(path, 0));
  EXPECT_FALSE(sampleGrid(path, -3));
}

// A JPEG stored 64 x 32 with red above blue and an EXIF orientation of 6
// (shown turned a quarter clockwise) is sampled as shown: blue left, red right.
TEST(LutLabGrid, ExifOrientationIsApplied) {
  QImage stored(64, 32, QImage::Format_RGB888);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      stored.setPixelColor(x, y, y < 16 ? QColor(255, 0, 0) : QColor(0, 0, 255));
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    ASSERT_TRUE(writer.write(stored));
  }
  ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
  // APP1 "Exif" with one big-endian IFD entry: Orientation (0x0112) = 6.
  const char exif[] = "\xFF\xE1\x00\x22"
                      "Exif\x00\x00"
                      "MM\x00\x2A\x00\x00\x00\x08"
                      "\x00\x01"
                      "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                      "\x00\x00\x00\x00";
  jpeg.insert(2, QByteArray(exif, sizeof exif - 1));
  QTemporaryDir dir;
  const QString path = dir.filePath("turned.jpg");
  ASSERT_TRUE(TestSupport::writeAll(path, jpeg));
  const QImage shown = Platform::loadImageFile(path);
  ASSERT_EQ(shown.width(), 32);
  ASSERT_EQ(shown.height(), 64);
  const auto grid = sampleGrid(path, 16);
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->size(), 256u);
  for (int y = 0; y < 16; ++y)
    for (int x : {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}) {
      const Rgb& c = (*grid)[size_t(y * 16 + x)];
      if (x < 8) {
        EXPECT_LT(c[0], 0.2) << x << "," << y;
        EXPECT_GT(c[2], 0.8) << x << "," << y;
      } else {
        EXPECT_GT(c[0], 0.8) << x << "," << y;
        EXPECT_LT(c[2], 0.2) << x << "," << y;
      }
    }
}

// ---- fits and reports ----------------------------------------------------------------

TEST(LutLabFit, RefusedArgumentsGiveNothing) {
  const RgbList inputs = probeInputs();
  RgbList shorter = inputs;
  shorter.pop_back();
  shorter.shrink_to_fit();  // a core reading past the end would be caught by ASan
  EXPECT_FALSE(fitCube({}, {}, 17, 0.05, 0.001));
  EXPECT_FALSE(fitCube(inputs, shorter, 17, 0.05, 0.001));
  EXPECT_FALSE(fitCube(inputs, inputs, 66, 0.05, 0.001));
  EXPECT_FALSE(fitCube(inputs, inputs, 1, 0.05, 0.001));
  EXPECT_FALSE(fitCube(inputs, inputs, -17, 0.05, 0.001));
  EXPECT_FALSE(fitCube(inputs, inputs, 5, -0.001, 0.001));
  EXPECT_FALSE(fitCube(inputs, inputs, 5, 0.05, kNaN));
  EXPECT_FALSE(evalFit(identityCube(2), {}, {}));
  EXPECT_FALSE(evalFit(identityCube(2), inputs, shorter));
  EXPECT_FALSE(evalFit("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", inputs, inputs));
  EXPECT_FALSE(samplePoints(identityCube(2), {}));
  EXPECT_FALSE(samplePoints("not a cube", inputs));
  EXPECT_FALSE(report("not a cube", inputs, inputs, 17, 0.05));
}

TEST(LutLabFit, IdentityPairsFitTheIdentity) {
  const RgbList inputs = latticeInputs(5);
  const auto cube = fitCube(inputs, inputs, 5, 0.05, 0.001);
  ASSERT_TRUE(cube);
  EXPECT_TRUE(cube->starts_with("LUT_3D_SIZE 5\nDOMAIN_MIN 0.000000 0.000000 0.000000\n"));
  EXPECT_EQ(cubeSize(*cube), 5);
  const RgbList entries = cubeEntries(*cube);
  ASSERT_EQ(entries.size(), 125u);
  for (size_t i = 0; i < entries.size(); ++i)
    for (size_t c = 0; c < 3; ++c) ASSERT_NEAR(entries[i][c], inputs[i][c], 1e-6);
  const auto stats = evalFit(*cube, inputs, inputs);
  ASSERT_TRUE(stats);
  for (double v : *stats) EXPECT_LT(v, 1e-3);
}

TEST(LutLabFit, ReportCarriesChartPatchesOnlyForTheFullProbe) {
  const std::string look = LabLooks::cubeText(3, 33);
  const RgbList inputs = probeInputs();
  const auto targets = samplePoints(look, inputs);
  ASSERT_TRUE(targets);
  const auto cube = fitCube(inputs, *targets, 9, 0.05, 0.001);
  ASSERT_TRUE(cube);

  const auto full = report(*cube, inputs, *targets, 9, 0.05);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->patches.size(), 24u);
  const auto fitted = samplePoints(*cube, inputs);
  for (int i = 0; i < 24; ++i) {
    const LabPatch& p = full->patches[size_t(i)];
    EXPECT_EQ(p.id, i);
    EXPECT_EQ(p.name, QString::fromUtf8(chartNames[size_t(i)]));
    EXPECT_EQ(p.input, inputs[size_t(i)]);
    EXPECT_EQ(p.target, (*targets)[size_t(i)]);
    EXPECT_EQ(p.fitted, (*fitted)[size_t(i)]);
    EXPECT_EQ(p.de2000, vesk_delta_e2000(p.fitted.data(), p.target.data()));
  }
  EXPECT_EQ(full->patches.front().name, "dark skin");
  EXPECT_EQ(full->patches.back().name, "black 2");
  EXPECT_EQ(full->fittedSize, 9);
  EXPECT_EQ(full->pairs, 1024);
  EXPECT_EQ(full->smoothness, 0.05);
  const auto stats = evalFit(*cube, inputs, *targets);
  EXPECT_EQ(full->meanDE2000, (*stats)[0]);
  EXPECT_EQ(full->maxDE2000, (*stats)[1]);
  EXPECT_EQ(full->meanDE76, (*stats)[2]);
  EXPECT_EQ(full->maxDE76, (*stats)[3]);
  EXPECT_GT(full->maxDE2000, 0);

  const auto off = report(*cube, inputs, *targets, 9, 0.05, false);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->patches.empty());
  EXPECT_EQ(off->meanDE2000, full->meanDE2000);

  const RgbList lattice = latticeInputs();
  const auto latticeTargets = samplePoints(look, lattice);
  const auto small = report(*cube, lattice, *latticeTargets, 9, 0.05, true);
  ASSERT_TRUE(small);
  EXPECT_TRUE(small->patches.empty());
  EXPECT_EQ(small->pairs, 512);
  EXPECT_GT(small->meanDE2000, 0);
}

TEST(LutLabFit, DeltaE2000NeedsTwoTriples) {
  const std::vector<double> two = {0.5, 0.5};
  const Rgb red{1, 0, 0}, green{0, 1, 0};
  EXPECT_EQ(deltaE2000(two, red), 0);
  EXPECT_EQ(deltaE2000(red, two), 0);
  EXPECT_EQ(deltaE2000(std::vector<double>{1, 0, 0, 0}, green), 0);
  EXPECT_NEAR(deltaE2000(red, green), 86.608, 1e-3);
  EXPECT_EQ(deltaE2000(red, red), 0);
}

TEST(LutLabFit, CubeSizeTable) {
  const std::string data = "0 0 0\n1 1 1\n";
  const struct {
    const char* name;
    std::string text;
    std::optional<int64_t> size;
  } cases[] = {
      {"title, size, data", "TITLE \"x\"\nLUT_3D_SIZE 33\n" + data, 33},
      {"spaces and a tab", "  LUT_3D_SIZE\t17\n" + data, 17},
      {"size 1 then 9", "LUT_3D_SIZE 1\n# c\nLUT_3D_SIZE 9\n", 9},
      {"first qualifying line wins", "LUT_3D_SIZE 17\nLUT_3D_SIZE 33\n", 17},
      {"1D size first", "LUT_1D_SIZE 1024\nLUT_3D_SIZE 33\n", std::nullopt},
      {"1D size after", "LUT_3D_SIZE 33\nLUT_1D_SIZE 1024\n", 33},
      {"33x skipped", "LUT_3D_SIZE 33x\nLUT_3D_SIZE 5\n", 5},
      {"33x alone", "LUT_3D_SIZE 33x\n", std::nullopt},
      {"CR LF line ends", "TITLE \"x\"\r\nLUT_3D_SIZE 33\r\n0 0 0\r\n", 33},
      {"lone CR is no break", "TITLE x\rLUT_3D_SIZE 33\r0 0 0\r", std::nullopt},
      {"no size line", data, std::nullopt},
      {"empty text", "", std::nullopt},
      {"keyword only", "LUT_3D_SIZE\n", std::nullopt},
      {"keyword glued to the value", "LUT_3D_SIZE17\n", std::nullopt},
      {"lower case keyword", "lut_3d_size 17\n", std::nullopt},
      {"plus sign", "LUT_3D_SIZE +17\n", 17},
      {"minus sign", "LUT_3D_SIZE -17\n", std::nullopt},
      {"lone sign", "LUT_3D_SIZE +\n", std::nullopt},
      {"fraction", "LUT_3D_SIZE 17.0\n", std::nullopt},
      {"extra pieces", "LUT_3D_SIZE 17 extra\n", 17},
      {"too big for an integer", "LUT_3D_SIZE 99999999999999999999\nLUT_3D_SIZE 9\n", 9},
      {"largest integer", "LUT_3D_SIZE 9223372036854775807\n", INT64_MAX},
      {"one past the largest", "LUT_3D_SIZE 9223372036854775808\n", std::nullopt},
      {"no-break spaces trimmed", "\xC2\xA0\xE3\x80\x80LUT_3D_SIZE 12\xE2\x80\x83\n", 12},
      {"no-break space does not split", "LUT_3D_SIZE\xC2\xA0" "12\n", std::nullopt},
      {"blank lines", "\n\n   \nLUT_3D_SIZE 4", 4},
      {"comment before", "# LUT_3D_SIZE 8\nLUT_3D_SIZE 6\n", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(cubeSize(c.text), c.size) << c.name;
  EXPECT_EQ(cubeSize(LabLooks::cubeText(1, 17)), 17);
}

TEST(LutLabFit, ExportWritesOneFilePerItem) {
  QTemporaryDir dir;
  const std::vector<std::pair<QString, std::string>> items = {
      {"bw/classic", "LUT_3D_SIZE 2\nfirst\n"}, {"warm", "LUT_3D_SIZE 2\nsecond \xC3\xA9\n"}};
  EXPECT_EQ(exportCubes(items, dir.path()), 2);
  EXPECT_EQ(TestSupport::readAll(dir.filePath("bw_classic.cube")), "LUT_3D_SIZE 2\nfirst\n");
  EXPECT_EQ(TestSupport::readAll(dir.filePath("warm.cube")), "LUT_3D_SIZE 2\nsecond \xC3\xA9\n");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
  // An existing file is replaced.
  EXPECT_EQ(exportCubes({{"warm", "again\n"}}, dir.path()), 1);
  EXPECT_EQ(TestSupport::readAll(dir.filePath("warm.cube")), "again\n");

  QTemporaryDir empty;
  EXPECT_EQ(exportCubes({}, empty.path()), 0);
  EXPECT_TRUE(QDir(empty.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// A folder named "warm.cube" makes the second write fail even for root (a
// file cannot replace a directory); the first file stays.
TEST(LutLabFit, ExportStopsAtTheFirstFailedWrite) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("warm.cube"));
  const std::vector<std::pair<QString, std::string>> items = {
      {"bw/classic", "one\n"}, {"warm", "two\n"}, {"late", "three\n"}};
  bool thrown = false;
  try {
    exportCubes(items, dir.path());
  } catch (const CubeExportError& e) {
    thrown = true;
    EXPECT_FALSE(e.message().isEmpty());
    EXPECT_STRNE(e.what(), "");
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(TestSupport::readAll(dir.filePath("bw_classic.cube")), "one\n");
  EXPECT_TRUE(QFileInfo(dir.filePath("warm.cube")).isDir());
  EXPECT_FALSE(QFile::exists(dir.filePath("late.cube")));
  // A missing folder fails on the first item.
  EXPECT_THROW(exportCubes(items, dir.filePath("missing/folder")), CubeExportError);
}

// ---- text results ----------------------------------------------------------------------

TEST(LutLabText, OneCallAndTwoGiveTheSameText) {
  const RgbList inputs = latticeInputs(6);
  RgbList targets = inputs;
  for (auto& t : targets) t = {t[0] * 0.9 + 0.05, t[1], t[2] * 0.8};
  const auto in = detail::flatten(inputs), out = detail::flatten(targets);
  int calls = 0;
  const detail::TextProducer fit = [&](char* dst, size_t len) {
    ++calls;
    return int64_t(vesk_lut_fit_cube(in.data(), out.data(), inputs.size(), 7, dst, len, 0.05, 0.001));
  };
  const auto once = detail::textResult(fit, detail::fitTextHint(7));
  EXPECT_EQ(calls, 1);
  calls = 0;
  const auto twice = detail::textResult(fit, 0);
  EXPECT_EQ(calls, 2);
  calls = 0;
  const auto small = detail::textResult(fit, 100);  // hint too small: a second call
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(once);
  EXPECT_EQ(once, twice);
  EXPECT_EQ(once, small);
  EXPECT_EQ(once, fitCube(inputs, targets, 7, 0.05, 0.001));
  EXPECT_EQ(once->size(), size_t(vesk_lut_fit_cube(in.data(), out.data(), inputs.size(), 7,
                                                   nullptr, 0, 0.05, 0.001)));
}

TEST(LutLabText, FakeProducers) {
  const std::string bad = "ok \xFF\xC3 \xE2\x82 end\xF0\x9F";
  const auto producer = [](std::string bytes, int64_t second) {
    return detail::TextProducer([bytes, second, call = 0](char* dst, size_t len) mutable {
      ++call;
      if (dst && len >= bytes.size()) std::memcpy(dst, bytes.data(), bytes.size());
      return call == 2 ? second : int64_t(bytes.size());
    });
  };
  EXPECT_EQ(detail::textResult(producer(bad, int64_t(bad.size())), 0),
            "ok \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD end\xEF\xBF\xBD");
  EXPECT_EQ(detail::textResult(producer(bad, 0), 64),
            "ok \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD end\xEF\xBF\xBD");
  // A second call that disagrees gives nothing.
  EXPECT_FALSE(detail::textResult(producer("abc", 2), 0));
  EXPECT_FALSE(detail::textResult(producer("abc", 4), 1));
  // Lengths of 0 or below give nothing.
  EXPECT_FALSE(detail::textResult([](char*, size_t) { return int64_t(0); }, 0));
  EXPECT_FALSE(detail::textResult([](char*, size_t) { return int64_t(-1); }, 16));
}

TEST(LutLabText, RepairTable) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\x80", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong lead bytes
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                       // truncated, one mark
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::repairUtf8(c.in), c.out);
}

TEST(LutLabText, EightThreadsFitLikeOne) {
  const RgbList inputs = probeInputs();
  std::vector<RgbList> targets(8);
  for (int k = 0; k < 8; ++k) targets[size_t(k)] = *samplePoints(LabLooks::cubeText(k, 9), inputs);
  std::vector<std::optional<std::string>> serial(8), parallel(8);
  std::vector<std::optional<LabReport>> serialReports(8), parallelReports(8);
  for (size_t k = 0; k < 8; ++k) {
    serial[k] = fitCube(inputs, targets[k], 9, 0.05, 0.001);
    serialReports[k] = report(*serial[k], inputs, targets[k], 9, 0.05);
  }
  std::vector<std::thread> threads;
  for (size_t k = 0; k < 8; ++k)
    threads.emplace_back([&, k] {
      parallel[k] = fitCube(inputs, targets[k], 9, 0.05, 0.001);
      if (parallel[k]) parallelReports[k] = report(*parallel[k], inputs, targets[k], 9, 0.05);
    });
  for (auto& t : threads) t.join();
  for (size_t k = 0; k < 8; ++k) {
    ASSERT_TRUE(serial[k]);
    EXPECT_EQ(parallel[k], serial[k]) << k;
    ASSERT_TRUE(parallelReports[k]);
    EXPECT_EQ(parallelReports[k]->meanDE2000, serialReports[k]->meanDE2000);
    EXPECT_EQ(parallelReports[k]->patches.size(), 24u);
  }
  EXPECT_NE(serial[0], serial[1]);
}

// ---- curves ------------------------------------------------------------------------------

TEST(LutLabCurve, EvaluationTable) {
  using P = std::vector<LabCurvePoint>;
  const P diagonal = {{0, 0}, {1, 1}};
  const struct {
    P points;
    double x, y;
  } cases[] = {
      {diagonal, 0, 0},     {diagonal, 0.25, 0.25}, {diagonal, 0.7, 0.7}, {diagonal, 1, 1},
      {diagonal, -0.5, 0},  {diagonal, 2, 1},       {diagonal, kNaN, 0},
      {{{0.2, 0.4}}, 0, 0.4}, {{{0.2, 0.4}}, 0.9, 0.4}, {{{0.2, 1.4}}, 0.9, 1}, {{{0.2, kNaN}}, 0.5, 0},
      {{}, 0.3, 0.3},       {{}, -1, 0},            {{}, 7, 1},           {{}, kNaN, 0},
      {{{0, 1}, {1, 0}}, 0.25, 0.75},
      {{{0.2, 0.3}, {0.8, 0.6}}, 0.1, 0.3},          // flat left of the first point
      {{{0.2, 0.3}, {0.8, 0.6}}, 0.9, 0.6},          // and right of the last
      {{{0.2, 0.3}, {0.8, 0.6}}, 0.5, 0.45},
      {{{0, -0.5}, {1, 0.5}}, 0.25, 0},              // y clamped
  };
  for (const auto& c : cases) EXPECT_NEAR(curveEval(c.points, c.x), c.y, 1e-15) << c.x;
}

TEST(LutLabCurve, UnsortedPointsEvaluateAsSorted) {
  const std::vector<LabCurvePoint> shuffled = {{1, 1}, {0, 0}, {0.5, 0.8}};
  const std::vector<LabCurvePoint> sorted = {{0, 0}, {0.5, 0.8}, {1, 1}};
  double previous = -1;
  for (int i = 0; i <= 200; ++i) {
    const double x = i / 200.0;
    const double y = curveEval(shuffled, x);
    EXPECT_EQ(y, curveEval(sorted, x));
    EXPECT_GE(y, previous);  // monotone data gives a monotone curve
    if (x <= 0.5) {
      EXPECT_LE(y, 0.8);
    }
    if (x >= 0.5) {
      EXPECT_GE(y, 0.8);
    }
    previous = y;
  }
  EXPECT_NEAR(curveEval(shuffled, 0.5), 0.8, 1e-15);
}

TEST(LutLabCurve, EqualAndOddPointsStayInRange) {
  const std::vector<std::vector<LabCurvePoint>> curves = {
      {{0, 0}, {0.5, 0.2}, {0.5, 0.8}, {1, 1}},
      {{0.5, 0.2}, {0.5, 0.8}},
      {{0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}},
      {{0, 0}, {kNaN, 0.5}, {1, 1}},
      {{0, 0}, {0.4, kNaN}, {1, 1}},
      {{-1, 2}, {3, -2}, {0.5, 0.5}},
  };
  for (const auto& c : curves)
    for (int i = -10; i <= 110; ++i) {
      const double y = curveEval(c, i / 100.0);
      EXPECT_TRUE(y >= 0 && y <= 1) << i;
    }
  // On equal x the first point of the pair answers up to it, the second after.
  EXPECT_NEAR(curveEval(curves[0], 0.5), 0.2, 1e-12);
  EXPECT_NEAR(curveEval(curves[0], 0.75), curveEval(std::vector<LabCurvePoint>{{0.5, 0.8}, {1, 1}}, 0.75), 0.2);
}

TEST(LutLabCurve, IdentityTest) {
  EXPECT_TRUE(isIdentity({}));
  EXPECT_TRUE(isIdentity({{0, 0}, {1, 1}}));
  EXPECT_TRUE(isIdentity({{0, 0}, {0.5, 0.5000000001}, {1, 1}}));
  EXPECT_FALSE(isIdentity({{0, 0.02}, {1, 1}}));
  EXPECT_FALSE(isIdentity({{0, 0}, {0.5, 0.500000002}, {1, 1}}));
  EXPECT_FALSE(isIdentity({{kNaN, kNaN}}));
}

// ---- shaping ---------------------------------------------------------------------------

TEST(LutLabShape, CurveCubeBakesTheCurves) {
  const std::string source = "TITLE \"src\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1.5 1 -1\n";
  const auto canonical = curveCube(source, {{0, 0}, {1, 1}}, {}, {}, {});
  ASSERT_TRUE(canonical);
  EXPECT_TRUE(canonical->starts_with("TITLE \"src\"\nLUT_3D_SIZE 2\n"));
  EXPECT_EQ(cubeEntries(*canonical).back(), (Rgb{1, 1, 0}));
  EXPECT_EQ(curveCube(source, {}, {}, {}, {}), canonical);
  const auto inverted = curveCube(source, {}, {{0, 1}, {1, 0}}, {}, {});
  ASSERT_TRUE(inverted);
  const RgbList e = cubeEntries(*inverted);
  EXPECT_EQ(e[0], (Rgb{1, 0, 0}));
  EXPECT_EQ(e[1], (Rgb{0, 0, 0}));
  EXPECT_FALSE(curveCube(source, {{0, kNaN}}, {}, {}, {}));
  EXPECT_FALSE(curveCube("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", {}, {}, {}, {}));
  EXPECT_FALSE(curveCube("", {}, {}, {}, {}));
  EXPECT_FALSE(curveCube("LUT_3D_SIZE 2\n\xFF\n", {}, {}, {}, {}));
}

TEST(LutLabShape, MatrixPresetsAndValues) {
  const char* ids[] = {"identity", "warm", "cool", "sepia", "mono"};
  const char* names[] = {"IDENTITY", "WARM", "COOL", "SEPIA", "MONO"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(matrixPresets[i].id, ids[i]);
    EXPECT_STREQ(matrixPresets[i].name, names[i]);
    EXPECT_EQ(matrixPresets[i].values.has_value(), i != 0);
    EXPECT_EQ(matrixValues(ids[i]), matrixPresets[i].values);
  }
  EXPECT_EQ(matrixValues("warm"), (std::array<double, 9>{1.06, 0.02, 0, 0.01, 1, 0, 0, 0, 0.94}));
  EXPECT_EQ(matrixValues("cool"), (std::array<double, 9>{0.94, 0, 0.02, 0, 1, 0.01, 0.01, 0.02, 1.07}));
  for (const char* id : {"identity", "Warm", "WARM", "custom", "", "warm "})
    EXPECT_FALSE(matrixValues(id)) << id;
  EXPECT_EQ(swatchPoints.size(), 8u);
  EXPECT_EQ(swatchPoints[0], (Rgb{0.04, 0.04, 0.04}));
  EXPECT_EQ(swatchPoints[3], (Rgb{0.85, 0.25, 0.15}));
  EXPECT_EQ(swatchPoints[7], (Rgb{0.95, 0.93, 0.88}));
}

TEST(LutLabShape, MatrixCube) {
  const std::string look = LabLooks::cubeText(5, 5);
  std::vector<double> eight = {1, 0, 0, 0, 1, 0, 0, 0};
  eight.shrink_to_fit();  // a core reading nine values would be caught by ASan
  EXPECT_FALSE(matrixCube(look, eight, 1));
  EXPECT_FALSE(matrixCube(look, std::vector<double>(10, 0.1), 1));
  EXPECT_FALSE(matrixCube(look, std::nullopt, 0));
  EXPECT_FALSE(matrixCube(look, std::nullopt, kNaN));
  EXPECT_FALSE(matrixCube("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", std::nullopt, 1));

  const auto mono = matrixValues("mono");
  const auto grey = matrixCube(look, std::vector<double>(mono->begin(), mono->end()), 1);
  ASSERT_TRUE(grey);
  const RgbList entries = cubeEntries(*grey);
  ASSERT_EQ(entries.size(), 125u);
  for (const Rgb& c : entries) {
    EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(c[1], c[2]);
  }
  EXPECT_TRUE(grey->starts_with("TITLE \"look 5\"\nLUT_3D_SIZE 5\n"));
  const auto same = matrixCube(look, std::nullopt, 1);
  ASSERT_TRUE(same);
  const RgbList a = cubeEntries(*same), b = cubeEntries(look);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]);
  const auto warm = matrixValues("warm");
  const auto shaped = matrixCube(look, std::vector<double>(warm->begin(), warm->end()), 1.1);
  ASSERT_TRUE(shaped);
  EXPECT_EQ(cubeSize(*shaped), 5);
  EXPECT_NE(*shaped, *same);
}

TEST(LutLabShape, ApplyCubeRGB) {
  const std::string identity = identityCube(2);
  std::vector<uint8_t> pixels;
  for (int v = 0; v < 256; ++v) pixels.insert(pixels.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)});
  const auto same = applyCubeRGB(identity, pixels, 256);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, pixels);
  EXPECT_FALSE(applyCubeRGB(identity, pixels, 0));
  EXPECT_FALSE(applyCubeRGB(identity, pixels, -1));
  EXPECT_FALSE(applyCubeRGB(identity, pixels, 255));
  EXPECT_FALSE(applyCubeRGB(identity, pixels, 257));
  EXPECT_FALSE(applyCubeRGB(identity, {}, 0));
  EXPECT_FALSE(applyCubeRGB(identity, pixels, std::numeric_limits<int64_t>::max()));
  EXPECT_FALSE(applyCubeRGB("garbage", pixels, 256));
  const auto looked = applyCubeRGB(LabLooks::cubeText(2, 17), pixels, 256);
  ASSERT_TRUE(looked);
  EXPECT_EQ(looked->size(), pixels.size());
  EXPECT_NE(*looked, pixels);
}

// ---- scopes and colour texts ----------------------------------------------------------

TEST(LutLabScope, OneSample) {
  const auto s = scope({{0.5, 0.5, 0.5}}, {{1, 0, 0}});
  ASSERT_TRUE(s);
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < LabScope::histBins; ++b) {
      const bool hit = (c == 0 && b == 31) || (c > 0 && b == 0);
      EXPECT_EQ(s->histogram[size_t(c)][size_t(b)], hit ? 1 : 0) << c << "," << b;
    }
  for (int r = 0; r < LabScope::waveBins; ++r)
    for (int c = 0; c < LabScope::waveBins; ++c)
      EXPECT_EQ(s->wave[size_t(r)][size_t(c)], (r == 3 && c == 8) ? 1 : 0) << r << "," << c;
  ASSERT_EQ(s->vectors.size(), 1u);
  EXPECT_EQ(s->vectors[0].first, -0.168736);
  EXPECT_EQ(s->vectors[0].second, 0.5);
  EXPECT_NEAR(s->vectorRadius, 0.5277, 1e-4);
  EXPECT_EQ(s->vectorRadius, std::sqrt(0.168736 * 0.168736 + 0.25));
  EXPECT_EQ(s->vectorMeanChroma, s->vectorRadius);
}

TEST(LutLabScope, CountsAreNormalisedAndOddValuesBinSafely) {
  const RgbList inputs = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {kNaN, -1, 2}};
  const RgbList outputs = {{0, 0, 0}, {0.5, 0.5, 0.5}, {1, 1, 1}, {kNaN, -0.5, 7}};
  const auto s = scope(inputs, outputs);
  ASSERT_TRUE(s);
  // Red: 0 twice (0 and NaN), 0.5 once (bin 16), 1 once (bin 31).
  EXPECT_EQ(s->histogram[0][0], 1);
  EXPECT_EQ(s->histogram[0][16], 0.5);
  EXPECT_EQ(s->histogram[0][31], 0.5);
  // Blue: 0, 0.5, 1, 7 (capped to bin 31).
  EXPECT_EQ(s->histogram[2][31], 1);
  EXPECT_EQ(s->histogram[2][0], 0.5);
  for (const auto& row : s->wave)
    for (double v : row) EXPECT_TRUE(v >= 0 && v <= 1);
  EXPECT_EQ(s->vectors.size(), 4u);
  EXPECT_FALSE(scope({{0, 0, 0}}, {}));
  EXPECT_FALSE(scope({}, {}));
  EXPECT_FALSE(scope({{0, 0, 0}, {1, 1, 1}}, {{0, 0, 0}}));
  EXPECT_EQ(luma({1, 1, 1}), 0.2126 + 0.7152 + 0.0722);
  EXPECT_EQ(luma({0.5, 0, 0}), 0.1063);
}

TEST(LutLabScope, HexTable) {
  const struct {
    std::vector<double> c;
    const char* hex;
  } cases[] = {
      {{1, 0.5, 0}, "#ff8000"},       {{1.2, -0.1, 0.25}, "#ff0040"},
      {{0.5, 0.5}, "#000000"},        {{}, "#000000"},
      {{0, 0, 0, 0}, "#000000"},      {{kNaN, 1, kNaN}, "#00ff00"},
      {{-0.0, 1e300, -1e300}, "#00ff00"}, {{0.0019, 0.002, 0.998}, "#0001fe"},
      {{115 / 255.0, 82 / 255.0, 68 / 255.0}, "#735244"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.c), QString::fromLatin1(c.hex));
}
