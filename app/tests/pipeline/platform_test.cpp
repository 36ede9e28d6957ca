/*
 * Checks the Platform helpers for Base64, data URLs, UTF-8, paths, pictures, files and threads
 * against fixed vectors, hand-built files and separately calculated results. The anonymous
 * namespace builds byte-exact inputs, such as a PNG that declares a size but holds no pixels and a
 * JPEG with an EXIF tag spliced in. The picture tests send such bytes through decodeImage,
 * loadImageFile or the data URL functions, then compare size, format and pixels with a reference
 * obtained another way. Data lives in locals and temporary directories, so the tests can run in
 * any order.
 */
#include "platform.h"

#include <gtest/gtest.h>

// The inputs leave zero, one or two bytes over after groups of three, so each padding length is
// met in both directions: "foo" needs no pad sign, "fo" one and "f" two.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Platform::base64Encode(QByteArrayView(plain)), QByteArray(encoded));
    auto back = Platform::base64Decode(QByteArrayView(encoded));
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(back.has_value()) << encoded;
    EXPECT_EQ(*back, QByteArray(plain));
  }
}

// Decoding is strict: no whitespace, no missing or misplaced padding, no URL-safe alphabet,
// nothing after the padding. Unused bits must also be zero. In "Zh==" the letter h is 33, binary
// 100001; one byte takes only its top two bits, and the four left over, 0001, are not zero. "Zm9="
// fails in the same way with two leftover bits.
TEST(Base64, MalformedInputFails) {
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", " Zm9v", "Zm9v YmFy", "Zm=v", "Zh==", "Zm9=", "Zm-v",
                          "Zg==Zg==", "Zm_v"}) {
    EXPECT_FALSE(Platform::base64Decode(QByteArrayView(bad)).has_value()) << bad;
  }
}

#include "test_support.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cmath>

namespace {

// The chunk types of a PNG file in order.
std::vector<std::string> pngChunks(const QByteArray& png) {
  std::vector<std::string> out;
  // The first chunk starts behind the 8-byte signature.
  qsizetype at = 8;
  // A chunk is at least 12 bytes: length, type and CRC of four bytes each. IEND has no data and is
  // exactly that long, so the comparison must allow equality.
  while (at + 12 <= png.size()) {
    const auto* p = reinterpret_cast<const uchar*>(png.constData() + at);
    // The first byte is widened before its shift, since a value of 128 or more moved up by 24 bits
    // would not fit an int.
    const qsizetype len = (qsizetype(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    out.emplace_back(reinterpret_cast<const char*>(p + 4), 4);
    at += len + 12;
  }
  return out;
}

// The CRC-32 that PNG uses, worked out bit by bit without a table. The register starts with all
// bits set and is inverted at the end; leaving out either step gives a checksum that PNG readers
// reject.
uint32_t crc32Of(const uchar* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The bracket 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Appends the most significant byte first, the order PNG uses for its numbers: 13 becomes 00 00 00
// 0D.
void putBE(QByteArray& b, uint32_t v) {
  b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// A PNG signature and IHDR declaring w x h RGBA8, then an empty IDAT.
QByteArray pngHeader(uint32_t w, uint32_t h) {
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  // Type and data are gathered in one array because the chunk CRC covers both of them, but not the
  // length in front.
  QByteArray ihdr("IHDR");
  putBE(ihdr, w);
  putBE(ihdr, h);
  // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace method 0. With
  // the two 4-byte sizes these five bytes make up the 13 declared below.
  ihdr.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
  putBE(png, 13);
  png += ihdr;
  putBE(png, crc32Of(reinterpret_cast<const uchar*>(ihdr.constData()), size_t(ihdr.size())));
  putBE(png, 0);
  png += "IDAT";
  putBE(png, crc32Of(reinterpret_cast<const uchar*>("IDAT"), 4));
  return png;
}

// A JPEG with an EXIF orientation inserted after SOI.
QByteArray jpegWithOrientation(const QImage& img, uint16_t orientation) {
  QByteArray jpg = Platform::encodeJPEG(img, 95);
  // The explicit length keeps the zero bytes, at which a plain C string would end. "II" selects
  // little-endian numbers, and the offset 8 places the directory right behind this header.
  QByteArray tiff("II*\0\x08\0\0\0", 8);
  tiff.append(char(1)).append(char(0));                       // one entry
  tiff.append(char(0x12)).append(char(0x01));                 // tag 0x0112
  tiff.append(char(3)).append(char(0));                       // SHORT
  tiff.append(char(1)).append(char(0)).append(char(0)).append(char(0));  // count 1
  // A SHORT occupies the first two of the four value bytes, low byte first, so orientation 6 is
  // stored as 06 00 00 00.
  tiff.append(char(orientation & 0xFF)).append(char(orientation >> 8)).append(char(0)).append(char(0));
  tiff.append(4, char(0));                                    // no next IFD
  QByteArray app1("\xFF\xE1", 2);
  // The segment length counts its own two bytes and the six of the "Exif" tag, but not the marker:
  // 2 + 6 + 26 = 34.
  const int len = 2 + 6 + int(tiff.size());
  app1.append(char(len >> 8)).append(char(len & 0xFF));
  app1.append("Exif\0\0", 6);
  app1 += tiff;
  // SOI, the first two bytes, must stay in front; the new segment goes directly behind it.
  return jpg.first(2) + app1 + jpg.sliced(2);
}

// The sRGB transfer curves for values from 0 to 1, with the straight piece near black. They give
// the P3 test a reference that does not depend on the decoder.
double srgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double srgbEncode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

}  // namespace

// The prefix "data:image/" and the word "base64" are matched with case, and "base64" may stand
// anywhere before the comma, even as the subtype. Behind the comma it does not count. An empty
// payload is a success with no bytes, which differs from a refusal.
TEST(Base64, DataUrlPayloadRules) {
  const std::pair<const char*, const char*> good[] = {
      {"data:image/png;base64,Zm9v", "foo"},
      {"data:image/x;base64;y=z,Zm9v", "foo"},
      {"data:image/base64,", ""},
  };
  for (const auto& [url, payload] : good) {
    auto p = Platform::dataURLPayload(QByteArrayView(url));
    ASSERT_TRUE(p.has_value()) << url;
    EXPECT_EQ(*p, QByteArray(payload));
  }
  for (const char* bad : {"data:image/png;BASE64,Zm9v", "data:text/png;base64,Zm9v", "Data:image/png;base64,Zm9v",
                          "data:image/png;base64", "data:image/png,base64Zm9v", "data:image/png;base64,Zm9v\n",
                          " data:image/png;base64,Zm9v", ""}) {
    EXPECT_FALSE(Platform::dataURLPayload(QByteArrayView(bad)).has_value()) << bad;
  }
}

// The accepted cases reach the last code point, U+10FFFF. Refused are overlong forms (C0 AF, E0 80
// AF), the surrogate U+D800 (ED A0 80), U+110000 (F4 90 80 80), five-byte forms, cut sequences and
// stray bytes.
TEST(Platform, StrictUtf8) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},           {"plain", true},       {"caf\xc3\xa9", true},      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x93\xb7", true}, {"\xf4\x8f\xbf\xbf", true}, {"\xc0\xaf", false}, {"\xc1\xbf", false},
      {"\xe0\x80\xaf", false},    {"\xed\xa0\x80", false},   {"\xf4\x90\x80\x80", false}, {"\xf8\x88\x80\x80\x80", false},
      {"\xc3", false},      {"\xe2\x82", false},   {"\x80", false},            {"a\xffz", false},
  };
  for (const auto& [bytes, ok] : cases) EXPECT_EQ(Platform::isStrictUtf8(bytes), ok) << bytes;
  // The length is given so that the string keeps its inner zero byte, which is valid UTF-8.
  EXPECT_TRUE(Platform::isStrictUtf8(std::string("a\0b", 3)));
}

// Only a whole ".." component is refused, so "a..b" passes, while "a/.." fails even though it
// would stay inside the root. Accepted paths are joined as they are: "./a" keeps its dot. A null
// second value marks a refusal.
TEST(Platform, SafeJoin) {
  const std::pair<const char*, const char*> cases[] = {
      {"looks/a.cube", "/root/looks/a.cube"}, {"a..b/c", "/root/a..b/c"}, {"./a", "/root/./a"},
      {"../a", nullptr},  {"a/../b", nullptr}, {"a/..", nullptr},  {"/etc/passwd", nullptr},
      {"\\abs", nullptr}, {"", nullptr},
  };
  for (const auto& [rel, want] : cases) {
    auto got = Platform::safeJoin("/root", QString::fromUtf8(rel));
    if (want) {
      ASSERT_TRUE(got.has_value()) << rel;
      EXPECT_EQ(got->toStdString(), want);
    } else {
      EXPECT_FALSE(got.has_value()) << rel;
    }
  }
  EXPECT_FALSE(Platform::safeJoin("/root", QString("a") + QChar(0) + "b").has_value());
  // A root that already ends in a slash must not give a double one.
  EXPECT_EQ(Platform::safeJoin("/root/", "a")->toStdString(), "/root/a");
}

// The buffer has 4 x 3 x 2 = 24 bytes, just enough for 3 x 2 pixels without row padding. A zero
// width is refused although its required length, 0, would match the empty array.
TEST(Platform, MakeCGChecksSizeAndLength) {
  const QByteArray four(4 * 3 * 2, char(7));
  EXPECT_TRUE(makeCG(QByteArray(), 0, 1).isNull());
  EXPECT_TRUE(makeCG(four, 0, 2).isNull());
  EXPECT_TRUE(makeCG(four, 3, -1).isNull());
  EXPECT_TRUE(makeCG(four.first(four.size() - 1), 3, 2).isNull());
  const QImage ok = makeCG(four, 3, 2);
  ASSERT_FALSE(ok.isNull());
  EXPECT_EQ(ok.format(), QImage::Format_RGBA8888_Premultiplied);
  // Row 1, byte 11 is byte 12 + 11 = 23, the last one of the buffer.
  EXPECT_EQ(ok.constScanLine(1)[11], 7);
  // Huge sizes do not overflow into a short length check.
  EXPECT_TRUE(makeCG(four, 1 << 30, 1 << 30).isNull());
}

TEST(Platform, OpaquePngRoundTripsExactlyWithoutMetadata) {
  QImage img = TestSupport::gradientImage(37, 23);
  img.setText("Author", "someone");
  // This only tags the picture and leaves its samples alone, so the bytes can still be compared
  // exactly after the round trip.
  img.setColorSpace(QColorSpace::DisplayP3);
  const QByteArray png = Platform::encodePNG(img);
  // Text would show up as a further chunk, and so would a colour profile.
  EXPECT_EQ(pngChunks(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  const QImage back = Platform::decodeImage(png);
  ASSERT_EQ(back.size(), img.size());
  ASSERT_EQ(back.format(), QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < img.height(); ++y)
    ASSERT_EQ(std::memcmp(back.constScanLine(y), img.constScanLine(y), size_t(img.width()) * 4), 0) << y;
  EXPECT_FALSE(back.colorSpace().isValid());
  // JPEG: the JFIF header and the picture, no profile, EXIF or comment.
  const QByteArray jpg = Platform::encodeJPEG(img, 90);
  ASSERT_GT(jpg.size(), 4);
  // Walks the segments behind SOI. Each has FF, a marker byte and a big-endian length that
  // includes its own two bytes, hence the step of 2 + len. The walk has to end at the start of
  // scan, because compressed data follows there without such lengths.
  for (qsizetype i = 2; i + 1 < jpg.size();) {
    ASSERT_EQ(uchar(jpg[i]), 0xFF);
    const uchar marker = uchar(jpg[i + 1]);
    if (marker == 0xDA) break;  // start of scan
    // APP0 (E0) is the one application segment allowed; E1 to EF would hold EXIF or a profile, and
    // FE is a comment.
    EXPECT_TRUE(marker == 0xE0 || marker < 0xE0 || marker > 0xEF) << int(marker);
    EXPECT_NE(marker, 0xFE);
    const int len = (uchar(jpg[i + 2]) << 8) | uchar(jpg[i + 3]);
    i += 2 + len;
  }
}

TEST(Platform, DeclaredSizeIsCheckedBeforeAllocating) {
  // 100000 x 100000 RGBA would need 40 GB; the header alone is refused.
  EXPECT_TRUE(Platform::decodeImage(pngHeader(100000, 100000)).isNull());
  QTemporaryDir dir;
  const QString path = dir.path() + "/huge.png";
  ASSERT_TRUE(TestSupport::writeAll(path, pngHeader(100000, 100000)));
  bool found = false;
  EXPECT_TRUE(Platform::loadImageFile(path, &found).isNull());
  // A reader recognised the file, so found is true although no picture came out. Callers can tell
  // this apart from an unknown format.
  EXPECT_TRUE(found);
  EXPECT_TRUE(Platform::decodeDataURL(QByteArray("data:image/png;base64,") +
                                      Platform::base64Encode(pngHeader(100000, 100000)))
                  .isNull());
  // Garbage is no picture, and no reader claims it.
  EXPECT_TRUE(Platform::decodeImage("not a picture").isNull());
  ASSERT_TRUE(TestSupport::writeAll(dir.path() + "/x.bin", "not a picture"));
  Platform::loadImageFile(dir.path() + "/x.bin", &found);
  // found was still true from the call above, so this also shows that the function writes false
  // itself.
  EXPECT_FALSE(found);
}

// The same JPEG bytes are turned when loaded from a file and left as stored when they come from a
// data URL.
TEST(Platform, ExifOrientationTurnsFilesNotDataUrls) {
  const QImage img = TestSupport::gradientImage(40, 20);
  const QByteArray jpg = jpegWithOrientation(img, 6);
  QTemporaryDir dir;
  const QString path = dir.path() + "/turned.jpg";
  ASSERT_TRUE(TestSupport::writeAll(path, jpg));
  const QImage file = Platform::loadImageFile(path);
  EXPECT_EQ(file.size(), QSize(20, 40));
  const QImage data = Platform::decodeDataURL(QByteArray("data:image/jpeg;base64,") + Platform::base64Encode(jpg));
  EXPECT_EQ(data.size(), QSize(40, 20));
  // Orientation 6 turns clockwise: the file's top-right pixel is the
  // original's top-left (dark red channel, x = 0).
  ASSERT_FALSE(file.isNull());
  EXPECT_LT(file.pixelColor(19, 0).red(), 30);
  // The turn sends (x, y) to (19 - y, x), so the original's top-right pixel (39, 0) lands here.
  // The wide limits leave room for JPEG loss.
  EXPECT_GT(file.pixelColor(19, 39).red(), 200);
}

TEST(Platform, DisplayP3PicturesAreConvertedToSrgb) {
  // A P3 picture written with its profile; the decoder must give what the
  // colorimetric conversion (P3 and sRGB primaries, D65, sRGB curves) gives.
  const double p3ToXyz[3][3] = {{0.4865709486, 0.2656676932, 0.1982172852},
                                {0.2289745641, 0.6917385218, 0.0792869141},
                                {0.0000000000, 0.0451133819, 1.0439443689}};
  // The first matrix takes P3 white (1, 1, 1) to about (0.950, 1.000, 1.089), and this one takes
  // that back to (1, 1, 1), so greys keep their values and only coloured pixels move.
  const double xyzToSrgb[3][3] = {{3.2409699419, -1.5373831776, -0.4986107603},
                                  {-0.9692436363, 1.8759675015, 0.0415550574},
                                  {0.0556300797, -0.2039769589, 1.0569715142}};
  QImage img(16, 16, QImage::Format_RGBA8888);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uchar* p = img.scanLine(y) + x * 4;
      p[0] = uchar(x * 17);
      p[1] = uchar(y * 17);
      p[2] = uchar(((x + y) * 8) & 255);
      p[3] = 255;
    }
  img.setColorSpace(QColorSpace::DisplayP3);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Written with Qt's own writer because Platform::encodePNG drops the profile that this test
  // needs.
  ASSERT_TRUE(QImageWriter(&buffer, "png").write(img));
  const QImage back = Platform::decodeImage(png);
  ASSERT_EQ(back.size(), img.size());
  int worst = 0, moved = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uchar* p = img.constScanLine(y) + x * 4;
      double lin[3], xyz[3] = {0, 0, 0};
      for (int c = 0; c < 3; ++c) lin[c] = srgbDecode(p[c] / 255.0);  // P3 uses the sRGB curve
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) xyz[r] += p3ToXyz[r][c] * lin[c];
      for (int r = 0; r < 3; ++r) {
        double v = 0;
        for (int c = 0; c < 3; ++c) v += xyzToSrgb[r][c] * xyz[c];
        // P3 holds colours that sRGB cannot show. Pure P3 red gives a linear red of about 1.22 and
        // a green of about -0.04, which end up as 1 and 0.
        v = std::clamp(v, 0.0, 1.0);
        const int want = int(std::lround(srgbEncode(v) * 255));
        worst = std::max(worst, std::abs(int(back.constScanLine(y)[x * 4 + r]) - want));
        moved = std::max(moved, std::abs(int(back.constScanLine(y)[x * 4 + r]) - int(p[r])));
      }
    }
  EXPECT_LE(worst, 1);
  // A decoder that ignored the profile would return the stored bytes and leave moved at 0.
  EXPECT_GT(moved, 20);  // the conversion did happen
}

TEST(Platform, AtomicWritesKeepTheOldFileOnFailure) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/a.txt";
  EXPECT_EQ(Platform::writeFileAtomic(path, "one"), QString());
  EXPECT_EQ(TestSupport::readAll(path), "one");
  EXPECT_EQ(Platform::writeFileAtomic(path, "two"), QString());
  EXPECT_EQ(TestSupport::readAll(path), "two");
  // An empty string means success and any other text is the error, so a missing folder must give a
  // non-empty one.
  EXPECT_FALSE(Platform::writeFileAtomic(dir.path() + "/missing/b.txt", "x").isEmpty());
  EXPECT_FALSE(Platform::readFile(dir.path() + "/missing/b.txt").has_value());
  // The second argument is a size limit, and a larger file is refused, not cut. The file has three
  // bytes, so 2 fails and 3 is just enough.
  EXPECT_FALSE(Platform::readFile(path, 2).has_value());
  EXPECT_EQ(*Platform::readFile(path, 3), "two");
}

TEST(Platform, StraightRgbaUnpremultiplies) {
  QImage img(3, 1, QImage::Format_RGBA8888_Premultiplied);
  uchar* p = img.scanLine(0);
  const uchar px[12] = {0, 0, 0, 0, 50, 100, 128, 128, 200, 100, 50, 255};
  std::memcpy(p, px, 12);
  auto s = Platform::straightRgba(img);
  ASSERT_TRUE(s.has_value());
  const auto* q = reinterpret_cast<const uchar*>(s->bytes.constData());
  // Colours are divided by alpha and rounded down: 50 x 255 / 128 = 99.6 gives 99, and 100 gives
  // 199. With alpha 0 the colours stay 0, and with alpha 255 nothing changes.
  const uchar want[12] = {0, 0, 0, 0, 99, 199, 255, 128, 200, 100, 50, 255};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(q[i], want[i]) << i;
  // Other formats are drawn first: the same bytes come out.
  auto t = Platform::straightRgba(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->bytes, s->bytes);
  EXPECT_FALSE(Platform::straightRgba(QImage()).has_value());
}

TEST(Platform, ThreadsAndDelayedCalls) {
  QObject context;
  std::atomic<int> ran{0};
  QEventLoop loop;
  // The lambdas capture locals by reference, so the loop below has to keep this function alive
  // until the second one has run. The counter is atomic because two threads raise it.
  Platform::runInBackground(Platform::Priority::UserInitiated, [&] {
    ++ran;
    Platform::invokeOn(&context, [&] {
      EXPECT_EQ(QThread::currentThread(), context.thread());
      ++ran;
      loop.quit();
    });
  });
  // If the hand-over never arrives, this ends the loop after five seconds and the count below
  // fails, instead of the test hanging.
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(ran.load(), 2);

  // A rescheduled call replaces the pending one; a cancelled one never runs.
  Platform::DelayedCall call;
  int which = 0;
  call.schedule(10, [&] { which = 1; });
  call.schedule(10, [&] { which = 2; });
  EXPECT_TRUE(call.pending());
  QEventLoop wait;
  QTimer::singleShot(100, &wait, &QEventLoop::quit);
  wait.exec();
  EXPECT_EQ(which, 2);
  call.schedule(10, [&] { which = 3; });
  call.cancel();
  EXPECT_FALSE(call.pending());
  QTimer::singleShot(60, &wait, &QEventLoop::quit);
  wait.exec();
  EXPECT_EQ(which, 2);

  // A context that is gone gets nothing.
  Platform::invokeOn(nullptr, [&] { which = 4; });
  auto* gone = new QObject;
  Platform::invokeOn(gone, [&] { which = 5; });
  // Deleted before events are processed. The call must have been queued even though both sides are
  // on one thread; had it run at once, which would be 5 already.
  delete gone;
  QCoreApplication::processEvents();
  EXPECT_EQ(which, 2);
}


TEST(Platform, LinearDngDecodesThroughLibRaw) {
  // Left half: a grey ramp; right half: a red patch.
  const int w = 32, h = 32;  // the raw reader wants at least 22 x 22
  const QByteArray dng = TestSupport::linearDng(w, h, [](int x, int y, uint16_t* s) {
    if (x < 16) {
      // The ramp runs from 2000 at x = 0 to 24500 at x = 15, far from 16-bit overflow.
      const uint16_t v = uint16_t(2000 + x * 1500);
      s[0] = s[1] = s[2] = v;
    } else {
      s[0] = 30000;
      s[1] = 3000;
      s[2] = 3000;
    }
    (void)y;
  });
  QTemporaryDir dir;
  const QString path = dir.path() + "/linear.DNG";
  ASSERT_TRUE(TestSupport::writeAll(path, dng));
  bool found = false;
  const QImage img = Platform::loadImageFile(path, &found);
  EXPECT_TRUE(found);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(w, h));
  EXPECT_EQ(img.format(), QImage::Format_RGBA8888_Premultiplied);
  const uchar* row = img.constScanLine(h / 2);
  int last = -1;
  // Column 0 and the column beside the patch are left out. Neighbours may be equal but never
  // darker, and the small tolerance allows for the raw conversion's rounding.
  for (int x = 1; x < 15; ++x) {
    const uchar* p = row + x * 4;
    EXPECT_NEAR(p[0], p[1], 3) << x;
    EXPECT_NEAR(p[2], p[1], 3) << x;
    EXPECT_GE(p[1], last) << x;
    last = p[1];
    EXPECT_EQ(p[3], 255);
  }
  // Column 24 is the middle of the patch, away from its edges.
  const uchar* red = row + 24 * 4;
  EXPECT_GT(red[0], red[1] + 60);
  EXPECT_GT(red[0], red[2] + 60);
  // A broken DNG fails cleanly.
  ASSERT_TRUE(TestSupport::writeAll(dir.path() + "/broken.dng", dng.first(40)));
  EXPECT_TRUE(Platform::loadImageFile(dir.path() + "/broken.dng").isNull());
}

TEST(Platform, JpegDecodesLikeTheImageReader) {
  // The direct JPEG road must give the image reader's pixels exactly: colour
  // (subsampled chroma) and grey pictures, and the straight bytes of a data
  // URL. Pictures with a profile take the reader's road and are converted.
  QImage colour = TestSupport::gradientImage(123, 77);
  QImage grey = colour.convertToFormat(QImage::Format_Grayscale8);
  for (const QImage& img : {colour, grey}) {
    for (int quality : {40, 95}) {
      QByteArray jpg;
      QBuffer buffer(&jpg);
      buffer.open(QIODevice::WriteOnly);
      QImageWriter writer(&buffer, "jpeg");
      writer.setQuality(quality);
      ASSERT_TRUE(writer.write(img));
      QImage reader = QImage::fromData(jpg, "JPEG").convertToFormat(QImage::Format_RGBA8888_Premultiplied);
      const QImage ours = Platform::decodeImage(jpg);
      ASSERT_EQ(ours.size(), reader.size());
      ASSERT_EQ(ours.format(), QImage::Format_RGBA8888_Premultiplied);
      for (int y = 0; y < ours.height(); ++y)
        ASSERT_EQ(std::memcmp(ours.constScanLine(y), reader.constScanLine(y), size_t(ours.width()) * 4), 0)
            << y << " q" << quality << " grey " << img.isGrayscale();
      // Starts with the opposite of the expected result, so the check below notices if the
      // function does not write the flag. The failing case further down starts with false for the
      // same reason.
      bool urlFailed = true;
      auto straight = Platform::decodeDataURLRgba(QByteArray("data:image/jpeg;base64,") + Platform::base64Encode(jpg),
                                                  &urlFailed);
      ASSERT_TRUE(straight.has_value());
      EXPECT_FALSE(urlFailed);
      EXPECT_EQ(straight->bytes, Platform::straightRgba(ours)->bytes);
    }
  }
  // A P3 JPEG is converted, as the reader's road does.
  QImage p3 = colour.convertToFormat(QImage::Format_RGB32);
  p3.setColorSpace(QColorSpace::DisplayP3);
  QByteArray jpg;
  QBuffer buffer(&jpg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(QImageWriter(&buffer, "jpeg").write(p3));
  QImage viaReader = QImage::fromData(jpg, "JPEG");
  ASSERT_TRUE(viaReader.colorSpace().isValid());
  viaReader.convertToColorSpace(QColorSpace::SRgb);
  viaReader = viaReader.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const QImage ours = Platform::decodeImage(jpg);
  ASSERT_EQ(ours.size(), viaReader.size());
  int worst = 0;
  for (int y = 0; y < ours.height(); ++y)
    for (int x = 0; x < ours.width() * 4; ++x)
      worst = std::max(worst, std::abs(int(ours.constScanLine(y)[x]) - int(viaReader.constScanLine(y)[x])));
  // One step of rounding is allowed here, whereas pictures without a profile have to match byte
  // for byte.
  EXPECT_LE(worst, 1);
  // Damaged JPEG headers are no picture.
  EXPECT_TRUE(Platform::decodeImage(jpg.first(20)).isNull());
  bool urlFailed = false;
  EXPECT_FALSE(Platform::decodeDataURLRgba(QByteArray("data:image/jpeg;base64,") + Platform::base64Encode(jpg.first(20)),
                                           &urlFailed)
                   .has_value());
  EXPECT_TRUE(urlFailed);
}
