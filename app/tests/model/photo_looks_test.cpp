// The working photo and looks: opening at the working size, the reset that a
// new photo brings, the failures that change nothing, looks applied from
// files, the demo resource and the built-in catalog, the alpha of
// half-transparent photos under a look, and the look-DNA line.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>
#include <functional>

using ModelFixture::Fakes;

// The tests reach the model's stored state through this struct. The buffer and text accessors
// return references into the model, so a test that compares before and after has to copy first; a
// kept reference would show the new contents after the next load or look.
struct PhotoModelAccess {
  static const std::vector<uint8_t>& orig(const VeskModel& m) { return m.origRGBA_; }
  static const std::vector<uint8_t>& work(const VeskModel& m) { return m.workRGBA_; }
  static int width(const VeskModel& m) { return m.width_; }
  static int height(const VeskModel& m) { return m.height_; }
  static const VeskModel::OptImage& sourceCG(const VeskModel& m) { return m.sourceCG_; }
  static const VeskModel::OptText& sourceDataURL(const VeskModel& m) { return m.sourceDataURL_; }
  static const VeskModel::OptCube& cubeText(const VeskModel& m) { return m.cubeText_; }
  static const QString& cubeLabel(const VeskModel& m) { return m.cubeLabel_; }
  // Hands look text straight to the model, without a panel or a file, so a test can use generated
  // cubes and choose the label itself.
  static void applyCube(VeskModel& m, const std::string& text, const QString& label) { m.applyCube(text, label); }
  static QString dnaMatch(const VeskModel& m, const std::string& cube) { return m.dnaMatch(cube); }
  static QString formatDna(const std::string& json) { return VeskModel::formatDnaMatches(json); }
  // The cap is fixed at 2400 here, and the sizes expected by the opening tests rest on that long
  // side.
  static QSize workingSize(int w, int h) { return VeskModel::workingSize(w, h, 2400); }
};

namespace {

using A = PhotoModelAccess;

QString assetPath(const char* name) { return QStringLiteral(VESK_ASSETS_DIR "/") + QString::fromUtf8(name); }

// A model on fake services; `resources` copies these asset files into its
// resources folder.
struct Bench {
  // Declaration order matters: members are destroyed in reverse, so the model goes first, while
  // the fake services and the temporary folder it may still refer to are alive.
  Fakes fakes;
  QTemporaryDir files;
  std::unique_ptr<VeskModel> model;

  // Leaving the list out gives a bench with the sample, the demo look and the DNA library; an
  // empty list gives one whose resources folder holds none of them, which the tests of missing
  // resources use.
  explicit Bench(std::initializer_list<const char*> resources = {"sample.jpg", "demo-look.cube", "dna-library.json"},
                 LooksRoot root = std::nullopt) {
    for (const char* name : resources)
      ModelFixture::put(fakes.resources.path(), QString::fromUtf8(name), TestSupport::readAll(assetPath(name)));
    // Built only after the resource files are in place, so the model finds them whether it reads
    // them on construction or later.
    model = std::make_unique<VeskModel>(fakes.services(root));
  }
  VeskModel& m() { return *model; }
  QString file(const QString& name) const { return files.filePath(name); }
  // Returns the path so that the call can stand inside load(). PNG is lossless, so later pixel
  // comparisons can be exact. Saving under a name already used replaces the earlier file.
  QString savePng(const QString& name, const QImage& image) {
    const QString path = file(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }
};

// A cube of size n whose output at lattice point (r, g, b) is fn(r, g, b).
std::string cubeText(int n, const std::function<std::array<double, 3>(double, double, double)>& fn) {
  std::string text = "TITLE \"test\"\nLUT_3D_SIZE " + std::to_string(n) + "\n";
  char line[96];
  // Red has to vary fastest and blue slowest, because a cube file carries no coordinates and the
  // position of a row decides its lattice point. For n = 2 the second row is (1, 0, 0) and the
  // fifth is (0, 0, 1).
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        // Dividing by n - 1 puts the last lattice point exactly at 1.0, so n must be at least 2.
        // With n = 33 the step is 1/32.
        const auto o = fn(double(r) / (n - 1), double(g) / (n - 1), double(b) / (n - 1));
        std::snprintf(line, sizeof line, "%.9f %.9f %.9f\n", o[0], o[1], o[2]);
        text += line;
      }
  return text;
}

std::string identityCube() { return cubeText(33, [](double r, double g, double b) { return std::array{r, g, b}; }); }
// Exchanging red and blue is linear, so interpolation between lattice points adds no error and the
// tests can demand exact bytes.
std::string swapCube() { return cubeText(33, [](double r, double g, double b) { return std::array{b, g, r}; }); }
// A linear brightening look (exact under trilinear interpolation).
std::string liftCube() {
  return cubeText(33, [](double r, double g, double b) {
    return std::array{0.5 + 0.5 * r, 0.5 + 0.5 * g, 0.5 + 0.5 * b};
  });
}
// The lift look in 8-bit terms: 255 * (0.5 + 0.5 * c / 255) = 127.5 + c / 2. So 201 becomes 228,
// 101 becomes 178 and 51 becomes 153. Must be kept in step with liftCube().
int lift(int c) { return int(std::lround(127.5 + c / 2.0)); }

// Takes the buffer by value, so the caller's original stays as it was. Working on premultiplied
// bytes is correct here, since red and blue of a pixel are scaled by the same alpha.
std::vector<uint8_t> swapped(std::vector<uint8_t> rgba) {
  for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  return rgba;
}

// Brings an image into the layout of the model's buffers, premultiplied RGBA without gaps. Rows
// are copied one at a time at their visible width, so padding at the end of a scan line cannot get
// in.
std::vector<uint8_t> bytesOf(const QImage& image) {
  const QImage img = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  std::vector<uint8_t> out;
  for (int y = 0; y < img.height(); ++y)
    out.insert(out.end(), img.constScanLine(y), img.constScanLine(y) + size_t(img.width()) * 4);
  return out;
}

// The first look of the built-in catalog.
const LookLut& firstLook(const LookManifest& manifest) { return manifest.luts.front(); }

// Bands of 8 rows: grey, red, green, blue; x ramps the level.
uint16_t bandSample(int x, int y, int c) {
  // For the 32 columns used here the level runs from 600 to 600 + 31 * 1900 = 59500, which fits 16
  // bits. From x = 35 on it would pass 65535 and wrap in the cast.
  const uint32_t level = uint32_t(600 + x * 1900);
  const int band = (y / 8) % 4;
  if (band == 0) return uint16_t(level);
  // In a coloured band the band's own channel gets the full level and the other two a sixth of it.
  // At x = 10 in the red band that is 19600, 3266, 3266.
  return uint16_t(c == band - 1 ? level : level / 6);
}

// The pixels of a binary PPM (P6, maxval 255).
std::vector<uint8_t> readPpm(const QByteArray& bytes, int* w, int* h) {
  // The split may also cut into pixel bytes that happen to equal a newline. That does no harm,
  // because only the first three pieces, the header lines, are used.
  const QList<QByteArray> head = bytes.left(64).split('\n');
  // A header with a comment line or another maxval is refused with an empty result, and w and h
  // keep the values the caller gave them.
  if (head.size() < 4 || head[0] != "P6" || head[2] != "255") return {};
  const QList<QByteArray> size = head[1].split(' ');
  *w = size.value(0).toInt();
  *h = size.value(1).toInt();
  // The 3 stands for the newlines that end the header lines. For "P6", "32 32" and "255" the
  // pixels start at 2 + 5 + 3 + 3 = 13.
  const qsizetype offset = head[0].size() + head[1].size() + head[2].size() + 3;
  // The length must match exactly, so both a truncated file and one with trailing bytes give an
  // empty result. A 32 x 32 picture needs 3072 bytes.
  if (bytes.size() - offset != qsizetype(*w) * *h * 3) return {};
  return std::vector<uint8_t>(bytes.begin() + offset, bytes.end());
}

}  // namespace

// ---- opening ---------------------------------------------------------------------------------------

TEST(PhotoLooks, WorkingSizeCapsTheLongSide) {
  struct Case {
    int w, h, ew, eh;
  };
  // The short side is rounded to the nearest pixel but never falls below 1: 3000 x 10 scales by
  // 0.8 to a height of 8, while 1 x 5000 scales by 0.48 and still keeps a width of 1. Sizes within
  // the cap stay as they are.
  const Case cases[] = {
      {6000, 4000, 2400, 1600}, {3000, 10, 2400, 8}, {1, 5000, 1, 2400},   {2400, 100, 2400, 100},
      {800, 600, 800, 600},     {2401, 1, 2400, 1},  {4801, 2, 2400, 1},   {10, 3000, 8, 2400},
      {3600, 2401, 2400, 1601},  // 2401 x 2/3 = 1600.67
  };
  for (const Case& c : cases)
    EXPECT_EQ(A::workingSize(c.w, c.h), QSize(c.ew, c.eh)) << c.w << "x" << c.h;
  // A picture with a zero side gets an empty size rather than the minimum of 1 that thin pictures
  // get.
  EXPECT_TRUE(A::workingSize(0, 10).isEmpty());
}

TEST(PhotoLooks, OpensAtTheWorkingSize) {
  Bench bench;
  struct Case {
    int w, h, ew, eh;
  };
  // One bench serves all three cases, so each load also has to replace the buffers and sizes of
  // the photo before it, including going from a larger picture to a smaller one.
  for (const Case& c : {Case{3000, 10, 2400, 8}, Case{1, 5000, 1, 2400}, Case{300, 200, 300, 200}}) {
    const QString path = bench.savePng(QStringLiteral("p.png"), TestSupport::gradientImage(c.w, c.h));
    bench.m().load(path);
    EXPECT_EQ(A::width(bench.m()), c.ew);
    EXPECT_EQ(A::height(bench.m()), c.eh);
    EXPECT_EQ(A::orig(bench.m()).size(), size_t(c.ew) * c.eh * 4);
    // With no look applied the working buffer equals the original, which is the starting state the
    // look tests build on.
    EXPECT_EQ(A::work(bench.m()), A::orig(bench.m()));
    ASSERT_TRUE(A::sourceCG(bench.m()).has_value());
    EXPECT_EQ(A::sourceCG(bench.m())->size(), QSize(c.w, c.h)) << "the decoded image is not capped";
    EXPECT_EQ(bench.m().status(), QString::asprintf("%d × %d · NO FRAME", c.ew, c.eh));
  }
}

TEST(PhotoLooks, TheSampleOpensWithItsJpegDataURL) {
  Bench bench;
  bench.m().loadSample();
  EXPECT_EQ(bench.m().status(), QStringLiteral("2400 × 1600 · NO FRAME"));
  // Not scaled: the buffer is the decoder's picture in premultiplied bytes.
  QImage reference(assetPath("sample.jpg"));
  EXPECT_EQ(A::orig(bench.m()), bytesOf(reference));
  ASSERT_TRUE(A::sourceDataURL(bench.m()).has_value());
  const QString& url = *A::sourceDataURL(bench.m());
  ASSERT_TRUE(url.startsWith(QStringLiteral("data:image/jpeg;base64,")));
  // Base64 can be written with line breaks; the data URL has to be one unbroken line.
  EXPECT_FALSE(url.contains(QLatin1Char('\n')));
  const std::optional<QByteArray> jpeg = Platform::dataURLPayload(url.toLatin1());
  ASSERT_TRUE(jpeg.has_value());
  const QImage decoded = QImage::fromData(*jpeg, "JPEG");
  ASSERT_EQ(decoded.size(), QSize(2400, 1600));
  // Quality 92 keeps the photo close.
  double err = 0;
  const QImage d = decoded.convertToFormat(QImage::Format_RGBA8888);
  const std::vector<uint8_t>& o = A::orig(bench.m());
  // Steps of 37 and 41 visit 44 rows and 59 columns, the divisor used below. Both are odd, so the
  // samples fall on changing positions within the 8 x 8 JPEG blocks instead of always on the same
  // one.
  for (int y = 0; y < 1600; y += 37)
    for (int x = 0; x < 2400; x += 41)
      for (int c = 0; c < 3; ++c) err += std::abs(int(d.constScanLine(y)[x * 4 + c]) - int(o[(size_t(y) * 2400 + x) * 4 + c]));
  EXPECT_LT(err / (44.0 * 59 * 3), 3.0);
}

TEST(PhotoLooks, TheSampleMissing) {
  Bench bench({});
  bench.m().loadSample();
  EXPECT_EQ(bench.m().status(), QStringLiteral("Bundled sample missing."));
  // A width of 0 is how the model shows that no photo is open.
  EXPECT_EQ(A::width(bench.m()), 0);
}

TEST(PhotoLooks, ReductionAveragesAreas) {
  // Alternate black and white columns: averaging gives mid grey where a
  // bilinear reduction picks columns and keeps black and white stripes.
  Bench bench;
  // The width is exactly twice the cap, so each result pixel covers one black and one white column
  // in each of two rows.
  QImage stripes(4800, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4800; ++x) stripes.setPixel(x, y, x % 2 ? 0xffffffff : 0xff000000);
  bench.m().load(bench.savePng(QStringLiteral("stripes.png"), stripes));
  ASSERT_EQ(A::width(bench.m()), 2400);
  ASSERT_EQ(A::height(bench.m()), 2);
  const std::vector<uint8_t>& o = A::orig(bench.m());
  for (size_t i = 0; i < o.size(); i += 4) {
    // The mean of 0 and 255 is 127.5, so the averaging works on the encoded values. An average in
    // linear light would come out near 188 and fail here.
    ASSERT_NEAR(o[i], 128, 4) << i / 4;
    ASSERT_EQ(o[i + 3], 255);
  }
}

TEST(PhotoLooks, ExifOrientationIsApplied) {
  Bench bench;
  QImage img(40, 20, QImage::Format_RGB32);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) img.setPixel(x, y, x < 20 ? 0xffff0000 : 0xff0000ff);
  const QString path = bench.file(QStringLiteral("o6.jpg"));
  QImageWriter writer(path);
  writer.setTransformation(QImageIOHandler::TransformationRotate90);  // EXIF orientation 6
  writer.setQuality(95);
  ASSERT_TRUE(writer.write(img));
  bench.m().load(path);
  ASSERT_EQ(A::width(bench.m()), 20);
  ASSERT_EQ(A::height(bench.m()), 40);
  // The decoded source image has to be turned as well as the working buffer, or the two would
  // disagree about which side is up.
  EXPECT_EQ(A::sourceCG(bench.m())->size(), QSize(20, 40));
  // Turned a quarter clockwise: the left (red) half is now on top.
  const auto px = [&](int x, int y) { return &A::orig(bench.m())[(size_t(y) * 20 + x) * 4]; };
  // The probes at rows 5 and 35 lie far from the colour edge at row 20, and the limits 200 and 60
  // leave room for JPEG loss.
  EXPECT_GT(px(10, 5)[0], 200);
  EXPECT_LT(px(10, 5)[2], 60);
  EXPECT_GT(px(10, 35)[2], 200);
  EXPECT_LT(px(10, 35)[0], 60);
}

TEST(PhotoLooks, AdobeRgbIsConvertedToSrgb) {
  // Corners in Adobe RGB (1998) against the standard matrices: Adobe RGB to
  // XYZ (D65), XYZ to linear sRGB, then the sRGB curve.
  const int corner[4][3] = {{200, 100, 50}, {50, 100, 200}, {128, 128, 128}, {0, 128, 0}};
  QImage img(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // Picks the colour by quadrant: 0 and 1 at the top, 2 and 3 at the bottom, left before
      // right. The table of probe points further down follows the same order.
      const int* c = corner[(y < 24 ? 0 : 2) + (x < 32 ? 0 : 1)];
      img.setPixel(x, y, qRgb(c[0], c[1], c[2]));
    }
  // This only tags the image and leaves the pixel values alone, so the numbers in the corner table
  // are the Adobe RGB values stored in the file.
  img.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
  Bench bench;
  bench.m().load(bench.savePng(QStringLiteral("adobe.png"), img));
  ASSERT_EQ(A::width(bench.m()), 64);
  const double toXyz[9] = {0.5767309, 0.1855540, 0.1881852, 0.2973769, 0.6273491,
                           0.0752741, 0.0270343, 0.0706872, 0.9911085};
  const double toSrgb[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                            0.0415560, 0.0556434,  -0.2040259, 1.0572252};
  const int at[4][2] = {{0, 0}, {63, 0}, {0, 47}, {63, 47}};
  for (int k = 0; k < 4; ++k) {
    double lin[3], xyz[3] = {0, 0, 0};
    // The Adobe RGB curve is a plain power of 563/256, about 2.2. Grey 128 ends near 129 in sRGB,
    // so that corner alone could not tell conversion from none; the red 200 of the first corner,
    // which moves to about 227, can.
    for (int c = 0; c < 3; ++c) lin[c] = std::pow(corner[k][c] / 255.0, 563.0 / 256.0);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) xyz[r] += toXyz[r * 3 + c] * lin[c];
    const uint8_t* p = &A::orig(bench.m())[(size_t(at[k][1]) * 64 + at[k][0]) * 4];
    for (int r = 0; r < 3; ++r) {
      double v = 0;
      for (int c = 0; c < 3; ++c) v += toSrgb[r * 3 + c] * xyz[c];
      // Adobe RGB holds greens that sRGB cannot show. For (0, 128, 0) linear red comes out at
      // about -0.09 and is clamped to 0; without the clamp the expected value would be negative.
      v = v > 0 ? (v < 1 ? v : 1) : 0;
      const double enc = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
      EXPECT_NEAR(p[r], enc * 255, 2.5) << "corner " << k << " channel " << r;
    }
  }
}

TEST(PhotoLooks, DngOpensLikeDcrawWithTheSrgbCurve) {
  // The reference is dcraw -w -o 1 -g 2.4 12.92 of this DNG (camera white
  // balance, sRGB primaries and the sRGB curve); when dcraw is installed it
  // is asked again.
  Bench bench;
  const QString path = bench.file(QStringLiteral("bands.dng"));
  ASSERT_TRUE(TestSupport::writeAll(path, TestSupport::linearDng(32, 32, [](int x, int y, uint16_t* s) {
    for (int c = 0; c < 3; ++c) s[c] = bandSample(x, y, c);
  })));
  int w = 0, h = 0;
  // The stored picture is the reference on every machine, so the test does not need dcraw. An
  // installed dcraw is only compared with this file, which separates a change in dcraw from a
  // change in the model.
  std::vector<uint8_t> reference = readPpm(TestSupport::readAll(TestSupport::dataPath("model/bands-dcraw.ppm")), &w, &h);
  ASSERT_EQ(w, 32);
  ASSERT_EQ(h, 32);
  const QString dcraw = QStandardPaths::findExecutable(QStringLiteral("dcraw"));
  if (!dcraw.isEmpty()) {
    QProcess run;
    run.start(dcraw, {"-w", "-o", "1", "-g", "2.4", "12.92", "-c", path});
    ASSERT_TRUE(run.waitForFinished(60000));
    int lw = 0, lh = 0;
    EXPECT_EQ(readPpm(run.readAllStandardOutput(), &lw, &lh), reference) << "dcraw now reads the DNG otherwise";
  }
  bench.m().load(path);
  ASSERT_EQ(A::width(bench.m()), 32);
  ASSERT_EQ(A::height(bench.m()), 32);
  const std::vector<uint8_t>& o = A::orig(bench.m());
  int worst = 0;
  for (size_t i = 0; i < size_t(32 * 32); ++i) {
    // The model's buffer has four bytes a pixel and the PPM three, hence the two strides. Keeping
    // the worst difference gives one verdict for the picture instead of a failure for each pixel.
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(o[i * 4 + c]) - int(reference[i * 3 + c])));
    ASSERT_EQ(o[i * 4 + 3], 255);
  }
  EXPECT_LE(worst, 2);
  EXPECT_EQ(bench.m().status(), QStringLiteral("32 × 32 · NO FRAME"));
}

TEST(PhotoLooks, FailuresChangeNothing) {
  Bench bench;
  const QString good = bench.savePng(QStringLiteral("good.png"), TestSupport::gradientImage(30, 20));
  bench.m().load(good);
  // A look is applied first, so the test can see whether a failed load drops the look as well as
  // whether it touches the photo.
  PhotoModelAccess::applyCube(bench.m(), swapCube(), QStringLiteral("Swap"));
  // These have to be copies. References would follow the model, and the comparisons below would
  // then hold whatever load() did.
  const std::vector<uint8_t> orig = A::orig(bench.m()), work = A::work(bench.m());
  const QString lookLine = bench.m().lookLine();
  const QString url = *A::sourceDataURL(bench.m());

  ModelFixture::put(bench.files.path(), QStringLiteral("text.png"), "this is no picture at all");
  QByteArray png = TestSupport::readAll(good);
  // Half a PNG still has its header, so the file opens as a picture and fails only while decoding.
  // That is why its message differs from the one for the text file.
  ModelFixture::put(bench.files.path(), QStringLiteral("cut.png"), png.left(png.size() / 2));
  struct Case {
    QString path, status;
  };
  const Case cases[] = {
      {bench.file(QStringLiteral("missing.jpg")), QStringLiteral("Could not open missing.jpg.")},
      {bench.file(QStringLiteral("text.png")), QStringLiteral("Could not open text.png.")},
      {bench.file(QStringLiteral("cut.png")), QStringLiteral("Could not decode cut.png.")},
      {bench.files.path(), QStringLiteral("Could not open ") + QFileInfo(bench.files.path()).fileName() + "."},
  };
  for (const Case& c : cases) {
    int previews = 0;
    // The lambda captures a counter that lives for one pass of the loop, so the connection must be
    // cut before the pass ends; otherwise a later signal would write to a dead variable.
    const auto conn = QObject::connect(bench.model.get(), &VeskModel::previewChanged, [&] { ++previews; });
    bench.m().load(c.path);
    QObject::disconnect(conn);
    EXPECT_EQ(bench.m().status(), c.status);
    EXPECT_EQ(previews, 0);
    EXPECT_EQ(A::orig(bench.m()), orig);
    EXPECT_EQ(A::work(bench.m()), work);
    EXPECT_EQ(bench.m().lookLine(), lookLine);
    EXPECT_EQ(*A::sourceDataURL(bench.m()), url);
    EXPECT_EQ(A::cubeLabel(bench.m()), QStringLiteral("Swap"));
  }
}

TEST(PhotoLooks, ANewPhotoResetsTheEditingState) {
  Bench bench;
  bench.m().load(bench.savePng(QStringLiteral("a.png"), TestSupport::gradientImage(40, 30)));
  PhotoModelAccess::applyCube(bench.m(), swapCube(), QStringLiteral("Swap"));
  // The id belongs to no catalog look; it only gives the reset a mark to clear. The lines that
  // follow do the same for the pan, the elements, the selection and fragment mode.
  bench.m().assignActiveBuiltinLookID(QStringLiteral("x"));
  bench.m().assignOffsetX(0.3);
  bench.m().assignOffsetY(-0.2);
  ElementLayer layer = ElementLayer::make(QStringLiteral("L"), TestSupport::gradientImage(4, 4), QString());
  bench.m().assignElements({layer});
  bench.m().assignSelectedElementID(layer.id);
  bench.m().assignFragmentMode(true);
  bench.m().assignSelectionRect(QRectF(0, 0, 0.5, 0.5));
  bench.m().assignFrameMode(FrameMode::border);
  const RecipeParams params = bench.m().params();

  int previews = 0;
  // Connected after the setup, so the rebuilds caused by the assignments above are not counted.
  QObject::connect(bench.model.get(), &VeskModel::previewChanged, [&] { ++previews; });
  bench.m().load(bench.savePng(QStringLiteral("b.png"), TestSupport::gradientImage(50, 20)));
  EXPECT_EQ(previews, 3) << "each pan reset rebuilds, then the load itself";
  EXPECT_FALSE(bench.m().projectOpen());
  EXPECT_FALSE(A::cubeText(bench.m()).has_value());
  EXPECT_TRUE(A::cubeLabel(bench.m()).isEmpty());
  EXPECT_FALSE(bench.m().activeBuiltinLookID().has_value());
  EXPECT_EQ(bench.m().lookLine(), QStringLiteral("No look · source is camera RGB"));
  EXPECT_EQ(bench.m().offsetX(), 0);
  EXPECT_EQ(bench.m().offsetY(), 0);
  EXPECT_TRUE(bench.m().elements().empty());
  EXPECT_FALSE(bench.m().selectedElementID().has_value());
  EXPECT_FALSE(bench.m().fragmentMode());
  EXPECT_FALSE(bench.m().selectionRect().has_value());
  EXPECT_EQ(A::work(bench.m()), A::orig(bench.m()));
  // The frame is the user's and stays.
  EXPECT_EQ(bench.m().frameMode(), FrameMode::border);
  // Covers the parameters as a whole, so a reset that reached further than the editing state would
  // show up here.
  EXPECT_EQ(bench.m().params(), params);
  // A 6 % border of the 20-pixel short side is 1 pixel.
  EXPECT_EQ(bench.m().status(), QStringLiteral("52 × 22 · BORDER 6%"));
  ASSERT_TRUE(bench.m().preview().has_value());
  EXPECT_EQ(bench.m().preview()->size(), QSize(52, 22));
}

TEST(PhotoLooks, WithARecipeTheLoadLeavesThePreviewToTheRecipe) {
  Bench bench;
  bench.m().assignActiveRecipe(Recipe(QStringLiteral("r1"), QStringLiteral("Recipe One")));
  int previews = 0;
  QObject::connect(bench.model.get(), &VeskModel::previewChanged, [&] { ++previews; });
  const QString before = bench.m().status();
  // Taken after the recipe is assigned, so a job queued by the assignment itself is not mistaken
  // for the one that load() has to add.
  const size_t jobs = bench.fakes.jobs->size();
  bench.m().load(bench.savePng(QStringLiteral("a.png"), TestSupport::gradientImage(40, 30)));
  EXPECT_EQ(previews, 0);
  EXPECT_EQ(bench.m().status(), before) << "the size line belongs to the plain composite";
  EXPECT_EQ(A::width(bench.m()), 40);
  // The recipe renders again, on the new photo.
  EXPECT_EQ(bench.fakes.jobs->size(), jobs + 1);
  EXPECT_EQ(bench.m().recipeStatus(), QStringLiteral("Rendering Recipe One…"));
}

TEST(PhotoLooks, OpenPhotoOffersImagesAndDng) {
  Bench bench;
  // The fake panel answers from a queue, so the reply has to be pushed before openPhoto() is
  // called. Cancelling leaves the status line as it was.
  bench.fakes.panels->pushCancel();
  bench.m().openPhoto();
  EXPECT_EQ(bench.m().status(), QStringLiteral("Open a photo."));
  ASSERT_EQ(bench.fakes.panels->requests().size(), 1u);
  const QStringList filters = bench.fakes.panels->requests()[0].filters;
  ASSERT_FALSE(filters.isEmpty());
  // The filters are joined before searching, so the test does not depend on how the patterns are
  // spread over the entries.
  for (const char* pattern : {"*.dng", "*.png", "*.jpg", "*.jpeg", "*.tif"})
    EXPECT_TRUE(filters.join(' ').contains(QString::fromLatin1(pattern))) << pattern;
  bench.fakes.panels->push(bench.savePng(QStringLiteral("a.png"), TestSupport::gradientImage(12, 10)));
  bench.m().openPhoto();
  EXPECT_EQ(bench.m().status(), QStringLiteral("12 × 10 · NO FRAME"));
}

// ---- looks -----------------------------------------------------------------------------------------

TEST(PhotoLooks, IdentityKeepsTheBytesAndASwapSwapsExactly) {
  Bench bench;
  bench.m().load(bench.savePng(QStringLiteral("g.png"), TestSupport::gradientImage(97, 61)));
  const std::vector<uint8_t> orig = A::orig(bench.m());
  PhotoModelAccess::applyCube(bench.m(), identityCube(), QStringLiteral("Id"));
  EXPECT_EQ(A::work(bench.m()), orig);
  PhotoModelAccess::applyCube(bench.m(), liftCube(), QStringLiteral("Lift"));
  // Shows that the lift really alters the buffer. Without this, the check that the next look
  // starts from the original would prove nothing.
  EXPECT_NE(A::work(bench.m()), orig);
  // The second look replaces the first: both start from the original.
  PhotoModelAccess::applyCube(bench.m(), swapCube(), QStringLiteral("Swap"));
  EXPECT_EQ(A::work(bench.m()), swapped(orig));
  EXPECT_EQ(A::orig(bench.m()), orig);
  EXPECT_EQ(*A::cubeText(bench.m()), swapCube());
  EXPECT_EQ(A::cubeLabel(bench.m()), QStringLiteral("Swap"));
  // The preview shows the look.
  ASSERT_TRUE(bench.m().preview().has_value());
  // Without a frame the preview has the size of the working photo, so the two can be compared byte
  // by byte.
  EXPECT_EQ(bytesOf(*bench.m().preview()), swapped(orig));
  bench.m().clearLook();
  EXPECT_EQ(A::work(bench.m()), orig);
  EXPECT_FALSE(A::cubeText(bench.m()).has_value());
  EXPECT_EQ(bench.m().lookLine(), QStringLiteral("No look · source is camera RGB"));
  EXPECT_EQ(bytesOf(*bench.m().preview()), orig);
}

TEST(PhotoLooks, LookLines) {
  Bench bench;
  bench.m().load(bench.savePng(QStringLiteral("g.png"), TestSupport::gradientImage(20, 20)));
  PhotoModelAccess::applyCube(bench.m(), identityCube(), QStringLiteral("L"));
  const QStringList lines = bench.m().lookLine().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("L · 33³"));
  ASSERT_TRUE(lines[1].startsWith(QStringLiteral("closest: ")));
  // "closest: " is 9 characters long. Splitting on the separator counts the entries correctly only
  // as long as no look name in the library contains it.
  const QStringList entries = lines[1].mid(9).split(QStringLiteral(" · "));
  ASSERT_EQ(entries.size(), 3);
  for (const QString& e : entries)
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^.+ \\d+\\.\\d\\d$")).match(e).hasMatch()) << e.toStdString();

  // A 1D table reports its entry count; the DNA match takes cubes only.
  std::string table = "LUT_1D_SIZE 1024\n";
  for (int i = 0; i < 1024; ++i) {
    const std::string v = std::to_string(i / 1023.0);
    table += v + " " + v + " " + v + "\n";
  }
  PhotoModelAccess::applyCube(bench.m(), table, QStringLiteral("L"));
  // The size is followed by the cube sign for a 1D table too. Comparing the whole string also
  // shows that no second line was added.
  EXPECT_EQ(bench.m().lookLine(), QStringLiteral("L · 1024³"));

  // Without the DNA library there is no second line.
  Bench bare({});
  bare.m().load(bare.savePng(QStringLiteral("g.png"), TestSupport::gradientImage(20, 20)));
  PhotoModelAccess::applyCube(bare.m(), identityCube(), QStringLiteral("L"));
  EXPECT_EQ(bare.m().lookLine(), QStringLiteral("L · 33³"));
}

TEST(PhotoLooks, ARejectedLutKeepsThePreviousLook) {
  Bench bench;
  bench.m().load(bench.savePng(QStringLiteral("g.png"), TestSupport::gradientImage(20, 20)));
  PhotoModelAccess::applyCube(bench.m(), swapCube(), QStringLiteral("Swap"));
  const std::vector<uint8_t> work = A::work(bench.m());
  // Three ways to fail: no size keyword at all, one row where a cube of size 2 needs eight, and
  // bytes in a data row that are no numbers.
  for (const std::string& bad : {std::string("not a lut"), std::string("LUT_3D_SIZE 2\n0 0 0\n"),
                                 std::string("LUT_3D_SIZE 2\n\xff\xfe 0 0\n")}) {
    PhotoModelAccess::applyCube(bench.m(), bad, QStringLiteral("Bad"));
    // Only the text line reports the rejection. The buffer, the cube text and the label still
    // belong to the earlier look, so the line and the picture differ until another look is
    // applied.
    EXPECT_EQ(bench.m().lookLine(), QStringLiteral("LUT rejected · Bad"));
    EXPECT_EQ(A::work(bench.m()), work);
    EXPECT_EQ(*A::cubeText(bench.m()), swapCube());
    EXPECT_EQ(A::cubeLabel(bench.m()), QStringLiteral("Swap"));
  }
}

TEST(PhotoLooks, HalfTransparentPixelsAreLookedUpAtTheirOwnColour) {
  // Straight colour (201, 101, 51) at several alphas; the lift look applied to
  // the straight colour and premultiplied is the expected pixel.
  const int alphas[] = {0, 1, 64, 128, 200, 254, 255};
  QImage img(7, 1, QImage::Format_ARGB32);
  // ARGB32 stores straight colour, so every pixel carries the same (201, 101, 51) and only the
  // alpha differs.
  for (int i = 0; i < 7; ++i) img.setPixel(i, 0, qRgba(201, 101, 51, alphas[i]));
  Bench bench;
  bench.m().load(bench.savePng(QStringLiteral("alpha.png"), img));
  ASSERT_EQ(A::width(bench.m()), 7);
  const std::vector<uint8_t> orig = A::orig(bench.m());
  PhotoModelAccess::applyCube(bench.m(), liftCube(), QStringLiteral("Lift"));
  const std::vector<uint8_t>& work = A::work(bench.m());
  const int straight[3] = {201, 101, 51};
  for (int i = 0; i < 7; ++i) {
    const int a = alphas[i];
    EXPECT_EQ(work[i * 4 + 3], orig[i * 4 + 3]) << "alpha " << a;
    EXPECT_EQ(work[i * 4 + 3], a);
    for (int c = 0; c < 3; ++c) {
      // At alpha 128 red is stored as 101. The look has to see 201, giving 228 and then 228 * 128
      // / 255 = 114.4. Looking up the stored 101 would give 178, more than the alpha itself.
      const double expected = lift(straight[c]) * a / 255.0;
      // The tolerance covers the rounding of the 8-bit premultiplied values, which is coarsest at
      // low alpha: at alpha 1 a channel can only be 0 or 1.
      EXPECT_NEAR(work[i * 4 + c], expected, 1.6) << "alpha " << a << " channel " << c;
      EXPECT_LE(work[i * 4 + c], a) << "premultiplied colour stays within alpha";
    }
  }
  // Opaque pixels are exactly the core's lookup.
  EXPECT_EQ(work[6 * 4 + 0], lift(201));
  EXPECT_EQ(work[6 * 4 + 2], lift(51));
}

TEST(PhotoLooks, OpenLookReadsStrictUtf8) {
  Bench bench;
  ModelFixture::put(bench.files.path(), QStringLiteral("swap.cube"), QByteArray::fromStdString(swapCube()));
  std::string bad = swapCube();
  // The byte c3 announces a second byte, and 28 cannot be one. The damage sits in the title and
  // the table stays whole, so a refusal can only come from the encoding check.
  bad.replace(bad.find("test"), 4, "t\xc3\x28t");  // a broken two-byte sequence in the title
  ModelFixture::put(bench.files.path(), QStringLiteral("bad.cube"), QByteArray::fromStdString(bad));

  // Without a photo only the built-in mark is cleared.
  bench.m().assignActiveBuiltinLookID(QStringLiteral("x"));
  bench.fakes.panels->push(bench.file(QStringLiteral("swap.cube")));
  bench.m().openLook();
  EXPECT_FALSE(bench.m().activeBuiltinLookID().has_value());
  EXPECT_EQ(bench.m().lookLine(), QStringLiteral("No look · source is camera RGB"));

  bench.m().load(bench.savePng(QStringLiteral("g.png"), TestSupport::gradientImage(20, 20)));
  const std::vector<uint8_t> orig = A::orig(bench.m());
  bench.fakes.panels->push(bench.file(QStringLiteral("bad.cube")));
  bench.m().openLook();
  // The wording differs from "LUT rejected": the file is turned down while it is read, before its
  // text is taken as a look.
  EXPECT_EQ(bench.m().lookLine(), QStringLiteral("Could not read bad.cube."));
  EXPECT_EQ(A::work(bench.m()), orig);

  bench.fakes.panels->push(bench.file(QStringLiteral("gone.cube")));
  bench.m().openLook();
  EXPECT_EQ(bench.m().lookLine(), QStringLiteral("Could not read gone.cube."));

  bench.fakes.panels->pushCancel();
  bench.m().openLook();
  // Cancelling leaves the look line alone, so it still shows the message from the attempt before.
  EXPECT_EQ(bench.m().lookLine(), QStringLiteral("Could not read gone.cube."));

  bench.fakes.panels->push(bench.file(QStringLiteral("swap.cube")));
  bench.m().openLook();
  EXPECT_TRUE(bench.m().lookLine().startsWith(QStringLiteral("swap.cube · 33³\nclosest: ")));
  EXPECT_EQ(A::work(bench.m()), swapped(orig));
  const QStringList filters = bench.fakes.panels->requests().back().filters;
  EXPECT_TRUE(filters.join(' ').contains(QStringLiteral("*.cube")));
  EXPECT_TRUE(filters.join(' ').contains(QStringLiteral("*.vlt")));
}

TEST(PhotoLooks, DemoLook) {
  Bench bench;
  bench.m().load(bench.savePng(QStringLiteral("g.png"), TestSupport::gradientImage(20, 20)));
  bench.m().demoLook();
  EXPECT_TRUE(bench.m().lookLine().startsWith(QStringLiteral("Tolv Vivid (demo) · 33³\nclosest: ")))
      << bench.m().lookLine().toStdString();
  EXPECT_EQ(A::cubeLabel(bench.m()), QStringLiteral("Tolv Vivid (demo)"));

  Bench missing({"dna-library.json"});
  missing.m().load(missing.savePng(QStringLiteral("g.png"), TestSupport::gradientImage(20, 20)));
  missing.m().demoLook();
  EXPECT_EQ(missing.m().lookLine(), QStringLiteral("Bundled demo LUT missing."));
  // The byte ff cannot occur in UTF-8. A demo look that is there but unreadable gives the same
  // message as an absent one.
  ModelFixture::put(missing.fakes.resources.path(), QStringLiteral("demo-look.cube"), "TITLE \"\xff\"\n");
  missing.m().demoLook();
  EXPECT_EQ(missing.m().lookLine(), QStringLiteral("Bundled demo LUT missing."));
  EXPECT_FALSE(A::cubeText(missing.m()).has_value());
}

TEST(PhotoLooks, BuiltinLooks) {
  const LooksRoot root = QStringLiteral(VESK_ASSETS_DIR);
  const std::optional<LookManifest> manifest = LookCatalog::load(root);
  ASSERT_TRUE(manifest.has_value());
  // Needed before the uses of front() and back() below, which are undefined on an empty list.
  ASSERT_FALSE(manifest->luts.empty());
  const LookLut& look = firstLook(*manifest);
  // Read through the catalog, so the text the model keeps can be compared with what the catalog
  // delivers for the same id.
  const std::string text = LookCatalog::text(look.id, root)->toStdString();

  Bench bench({"dna-library.json"}, root);
  bench.m().assignLookManifest(*manifest);
  // Without a photo the look is still marked.
  bench.m().applyBuiltinLook(look.id);
  EXPECT_EQ(bench.m().activeBuiltinLookID(), std::optional<QString>(look.id));
  EXPECT_EQ(bench.m().lookLine(), QStringLiteral("No look · source is camera RGB"));

  bench.m().load(bench.savePng(QStringLiteral("g.png"), TestSupport::gradientImage(30, 20)));
  bench.m().applyBuiltinLook(look.id);
  EXPECT_EQ(bench.m().activeBuiltinLookID(), std::optional<QString>(look.id));
  EXPECT_TRUE(bench.m().lookLine().startsWith(look.name + QStringLiteral(" · 33³\nclosest: ")));
  EXPECT_EQ(*A::cubeText(bench.m()), text);
  const std::vector<uint8_t> looked = A::work(bench.m());

  // Unknown ids do nothing.
  bench.m().applyBuiltinLook(QStringLiteral("no-such-look"));
  EXPECT_EQ(bench.m().activeBuiltinLookID(), std::optional<QString>(look.id));

  // With a recipe the look becomes the recipe's override; the photo keeps its look.
  bench.m().assignActiveRecipe(Recipe(QStringLiteral("r1"), QStringLiteral("Recipe One")));
  // The last look stands in for a second one. The check below that the photo keeps its own mark
  // tells something only while the catalog holds at least two looks.
  const LookLut& other = manifest->luts.back();
  bench.m().applyBuiltinLook(other.id);
  EXPECT_EQ(bench.m().recipeLut(), std::optional<QString>(other.id));
  EXPECT_EQ(bench.m().lookLine(), other.name + QStringLiteral(" · recipe override"));
  EXPECT_EQ(bench.m().recipeStatus(), QStringLiteral("Rendering Recipe One…")) << "and the recipe renders again";
  EXPECT_EQ(bench.m().activeBuiltinLookID(), std::optional<QString>(look.id));
  EXPECT_EQ(A::work(bench.m()), looked);

  // No catalog, or no root: nothing.
  Bench noCatalog({}, root);
  // This bench has a root but no manifest, and the next one a manifest but no root, so each
  // condition is tested by itself.
  noCatalog.m().assignLookManifest(std::nullopt);
  noCatalog.m().applyBuiltinLook(look.id);
  EXPECT_FALSE(noCatalog.m().activeBuiltinLookID().has_value());
  Bench noRoot({}, std::nullopt);
  noRoot.m().assignLookManifest(*manifest);
  noRoot.m().applyBuiltinLook(look.id);
  EXPECT_FALSE(noRoot.m().activeBuiltinLookID().has_value());
}

TEST(PhotoLooks, AnUnreadableBuiltinLook) {
  // The catalog without its cube files.
  QTemporaryDir rootDir;
  // The manifest keeps its place below the root, where the catalog looks for it. Loading succeeds
  // without the cube files, so the gap shows only when a look is applied.
  ModelFixture::put(rootDir.path(), QStringLiteral("looks/builtin/manifest.json"),
                    TestSupport::readAll(assetPath("looks/builtin/manifest.json")));
  const LooksRoot root = rootDir.path();
  const std::optional<LookManifest> manifest = LookCatalog::load(root);
  ASSERT_TRUE(manifest.has_value());
  Bench bench({}, root);
  bench.m().assignLookManifest(*manifest);
  bench.m().load(bench.savePng(QStringLiteral("g.png"), TestSupport::gradientImage(20, 20)));
  bench.m().applyBuiltinLook(manifest->luts.front().id);
  EXPECT_EQ(bench.m().lookLine(), QStringLiteral("Could not read ") + manifest->luts.front().name + ".");
  // The mark must not be set for a look that could not be read, or the catalog would show as
  // active a look the photo does not have.
  EXPECT_FALSE(bench.m().activeBuiltinLookID().has_value());
  EXPECT_EQ(A::work(bench.m()), A::orig(bench.m()));
}

// ---- the look-DNA line -----------------------------------------------------------------------------

TEST(PhotoLooks, DnaLineFormatting) {
  struct Case {
    std::string json;
    const char* line;
  };
  // At most three entries are shown, in the order given, with two decimals: 0.126 reads 0.13. A
  // missing or non-text name becomes "?", and a distance that is no number becomes 0.00. An empty
  // array keeps the bare prefix, but one element that is not an object, or text that does not
  // parse, empties the whole line.
  const Case cases[] = {
      {R"([{"distance":1.5}])", "closest: ? 1.50"},
      {R"([])", "closest: "},
      {R"([{"name":"A","distance":0.126,"file":"a"},{"name":"B","distance":2},{"name":"C","distance":10.006}])",
       "closest: A 0.13 · B 2.00 · C 10.01"},
      {R"([{"name":"A","distance":1},{"name":"B","distance":2},{"name":"C","distance":3},{"name":"D","distance":4}])",
       "closest: A 1.00 · B 2.00 · C 3.00"},
      {R"([{"name":5,"distance":"far"}])", "closest: ? 0.00"},
      {R"([{"name":"Ø Blå","distance":-0.5}])", "closest: Ø Blå -0.50"},
      {R"([{"name":"A"},1])", ""},
      {R"({"name":"A","distance":1})", ""},
      {R"([{"name":"A","distance":1})", ""},
      {"", ""},
      {"[{\"name\":\"\xff\",\"distance\":1}]", ""},
      {"nonsense", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(A::formatDna(c.json), QString::fromUtf8(c.line)) << c.json;
}

TEST(PhotoLooks, DnaLineOfTheLibrary) {
  Bench bench({"dna-library.json"});
  EXPECT_TRUE(A::dnaMatch(bench.m(), identityCube()).startsWith(QStringLiteral("closest: ")));
  // The table is valid but one-dimensional, so it has no match; the garbage below ends in the same
  // empty string.
  EXPECT_EQ(A::dnaMatch(bench.m(), "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"), QString());
  EXPECT_EQ(A::dnaMatch(bench.m(), "garbage"), QString());
  // A library that is not an array of looks, or bytes that are not UTF-8.
  ModelFixture::put(bench.fakes.resources.path(), QStringLiteral("dna-library.json"), "{\"looks\":[]}");
  // The same cube found matches at the top of this test, so the empty result also shows that the
  // library is read again for each match and not kept from the first call.
  EXPECT_EQ(A::dnaMatch(bench.m(), identityCube()), QString());
  ModelFixture::put(bench.fakes.resources.path(), QStringLiteral("dna-library.json"), "[\xff]");
  EXPECT_EQ(A::dnaMatch(bench.m(), identityCube()), QString());
  Bench none({});
  EXPECT_EQ(A::dnaMatch(none.m(), identityCube()), QString());
}
