// Hostile input for the pipeline and the lab: names that climb out of their
// folder, absolute paths, symbolic links pointing out, pipes and devices
// where files are expected, names with control characters; pictures that
// declare absurd sizes; documents with a million layers or nesting beyond
// the core's limit; a 65-point cube followed by a long trailing text. Each
// gets a clear error or its normal result, reads nothing outside its folder
// and never blocks.
#include "look_catalog.h"
#include "lut_lab.h"
#include "platform.h"
#include "project_renderer.h"
#include "signature_assets.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>

namespace {

// The smallest identity cube: 2^3 = 8 rows with red changing fastest, each output equal to its
// grid position.
const QByteArray kCube2 = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// Most significant byte first, as PNG stores its integers: 0x01020304 becomes 01 02 03 04.
QByteArray be32(uint32_t v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = char(v >> (24 - 8 * i));
  return b;
}

// type must have four characters. The length field counts the data alone, while the checksum
// covers type and data together; a decoder could reject the file for a wrong value in either
// before it ever looked at the size.
QByteArray pngChunk(const char* type, const QByteArray& data) {
  QByteArray body = QByteArray(type, 4) + data;
  return be32(uint32_t(data.size())) + body +
         be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
}

// An RGBA PNG that declares w x h and holds one compressed row of zeros.
QByteArray declaredPng(uint32_t w, uint32_t h) {
  // After the two sides come bit depth 8, colour type 6 (RGBA) and three zero bytes. The length 5
  // is given explicitly because a plain C string would end at the first zero.
  QByteArray ihdr = be32(w) + be32(h) + QByteArray("\x08\x06\x00\x00\x00", 5);
  QByteArray row(64, '\0');
  QByteArray z(256, '\0');
  // zn goes in as the buffer's capacity and comes back as the compressed length, to which the
  // buffer is then cut.
  uLongf zn = uLongf(z.size());
  compress(reinterpret_cast<Bytef*>(z.data()), &zn, reinterpret_cast<const Bytef*>(row.constData()), uLong(row.size()));
  z.truncate(qsizetype(zn));
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", z) + pngChunk("IEND", {});
}

// A real JPEG with its frame header changed to declare w x h.
QByteArray declaredJpeg(uint16_t w, uint16_t h) {
  QByteArray jpg = Platform::encodeJPEG(TestSupport::gradientImage(8, 8), 90);
  // Starts behind the two-byte start marker and looks for a baseline (FFC0) or progressive (FFC2)
  // frame header. Marker, segment length and precision take five bytes, so height sits at +5 and
  // width at +7, high byte first: 65000 is stored as FD E8. Without a match the result is empty,
  // which the caller checks for.
  for (qsizetype i = 2; i + 9 < jpg.size(); ++i) {
    if (uchar(jpg[i]) == 0xFF && (uchar(jpg[i + 1]) == 0xC0 || uchar(jpg[i + 1]) == 0xC2)) {
      jpg[i + 5] = char(h >> 8);
      jpg[i + 6] = char(h);
      jpg[i + 7] = char(w >> 8);
      jpg[i + 8] = char(w);
      return jpg;
    }
  }
  return {};
}

// The small DNG of the test data with its width and length tags set.
QByteArray declaredDng(uint32_t w, uint32_t h) {
  QByteArray dng = TestSupport::readAll(TestSupport::dataPath(QStringLiteral("pipeline/tiny.dng")));
  if (dng.size() < 16) return {};
  // Reads little-endian, so the file has to use that byte order.
  const auto u16 = [&](qsizetype at) { return uint32_t(uchar(dng[at])) | uint32_t(uchar(dng[at + 1])) << 8; };
  // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. That directory starts
  // with a two-byte entry count, followed by entries of 12 bytes each.
  const qsizetype ifd = qsizetype(u16(4) | u16(6) << 16);
  const uint32_t count = u16(ifd);
  for (uint32_t e = 0; e < count; ++e) {
    const qsizetype at = ifd + 2 + 12 * qsizetype(e);
    const uint32_t tag = u16(at);
    if (tag != 256 && tag != 257) continue;
    const uint32_t v = tag == 256 ? w : h;
    // The value field starts 8 bytes into the entry, after tag, type and count, and is written low
    // byte first: 100000 becomes A0 86 01 00.
    for (int k = 0; k < 4; ++k) dng[at + 8 + k] = char(v >> (8 * k));
  }
  return dng;
}

QString dataUrl(const QByteArray& picture) {
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(Platform::base64Encode(picture));
}

// Only a ProjectRenderError is turned into text; any other exception escapes and fails the test.
// Success gives a fixed marker string, so a comparison with an expected message also fails when no
// error was raised.
QString renderError(const QByteArray& doc, const LooksRoot& root = std::nullopt) {
  try {
    ProjectRenderer::render(doc, root);
  } catch (const ProjectRenderError& e) {
    return e.message();
  }
  return QStringLiteral("(no error)");
}

// Linux reports this in kilobytes. It is the peak of the whole process and never falls, so a
// difference between two readings shows how far the peak grew, even if the memory was freed in
// between.
long maxRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Runs `step` in a child process and tells whether it finished by itself
// within a generous bound (a child that blocks is killed by its alarm).
bool finishesInChild(const std::function<void()>& step) {
  // The step runs in a copy of the process, so gtest failures recorded there would never reach the
  // parent. Steps report trouble by calling _exit with a non-zero code instead.
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    step();
    // _exit skips exit handlers and static destructors, which belong to the parent's test run.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by the alarm did not exit normally, so it gives false, just like a non-zero
  // exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A looks root with a sibling file outside it.
struct Root {
  // Both the root and the file outside it lie in this one temporary folder, so everything is
  // removed when the struct is destroyed.
  QTemporaryDir dir;
  QString root() const { return dir.path() + QStringLiteral("/root"); }
  QString outside() const { return dir.path() + QStringLiteral("/outside.cube"); }
  // Leaves the manifest unwritten: each test supplies its own, listing the paths it wants to try.
  Root() {
    QDir().mkpath(root() + QStringLiteral("/looks/builtin"));
    TestSupport::writeAll(outside(), kCube2);
    TestSupport::writeAll(root() + QStringLiteral("/looks/inside.cube"), kCube2);
  }
};

}  // namespace

// ---- paths --------------------------------------------------------------------

TEST(HostilePaths, LookFilesOutsideTheRootAreNotRead) {
  Root r;
  const QString abs = r.outside();
  const QByteArray manifest = QStringLiteral(
      R"({"brands": [], "luts": [
        {"id": "up", "name": "U", "brand": "b", "file": "../outside.cube"},
        {"id": "deep", "name": "D", "brand": "b", "file": "looks/../../outside.cube"},
        {"id": "abs", "name": "A", "brand": "b", "file": "%1"},
        {"id": "nul", "name": "N", "brand": "b", "file": "looks/inside.cube\u0000x"},
        {"id": "fifo", "name": "F", "brand": "b", "file": "looks/fifo.cube"},
        {"id": "dev", "name": "Z", "brand": "b", "file": "looks/zero.cube"},
        {"id": "inside", "name": "I", "brand": "b", "file": "looks/inside.cube"}]})").arg(abs).toUtf8();
  TestSupport::writeAll(r.root() + QStringLiteral("/looks/builtin/manifest.json"), manifest);
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(mkfifo(QFile::encodeName(r.root() + QStringLiteral("/looks/fifo.cube")).constData(), 0600), 0);
  // A link with a harmless name whose target never ends: reading it to the end would not return.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), r.root() + QStringLiteral("/looks/zero.cube")));
  // Bad entries don't spoil the manifest as a whole. It loads, and each entry is refused when its
  // text is asked for.
  ASSERT_TRUE(LookCatalog::load(r.root()).has_value());
  for (const char* id : {"up", "deep", "abs", "nul", "fifo", "dev"})
    EXPECT_FALSE(LookCatalog::text(QString::fromLatin1(id), r.root()).has_value()) << id;
  // Shows that the refusals above are due to the paths and not to a catalog that can't read
  // anything.
  EXPECT_EQ(LookCatalog::text(QStringLiteral("inside"), r.root()), QString::fromUtf8(kCube2));
}

TEST(HostilePaths, ProjectLutFilesOutsideTheRootOrNotRegularAreNotRead) {
  Root r;
  ASSERT_EQ(mkfifo(QFile::encodeName(r.root() + QStringLiteral("/looks/fifo.cube")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), r.root() + QStringLiteral("/looks/zero.cube")));
  ASSERT_EQ(mkfifo(QFile::encodeName(r.root() + QStringLiteral("/looks/recipes-fifo")).constData(), 0600), 0);
  TestSupport::writeAll(r.root() + QStringLiteral("/looks/builtin/manifest.json"),
                        QStringLiteral(R"({"luts": [{"id": "up", "file": "../outside.cube"},
                          {"id": "abs", "file": "%1"}, {"id": "fifo", "file": "looks/fifo.cube"},
                          {"id": "dev", "file": "looks/zero.cube"}, {"id": "ok", "file": "looks/inside.cube"}]})")
                            .arg(r.outside())
                            .toUtf8());
  // A recipes manifest that is a pipe is passed over.
  QDir().mkpath(r.root() + QStringLiteral("/looks/recipes"));
  ASSERT_EQ(mkfifo(QFile::encodeName(r.root() + QStringLiteral("/looks/recipes/manifest.json")).constData(), 0600), 0);
  const QString root = r.root();
  // Runs in a child because a mistake here would hang instead of failing. The root path is
  // captured by value.
  EXPECT_TRUE(finishesInChild([root] {
    for (const char* id : {"up", "abs", "fifo", "dev"}) {
      const QByteArray doc = QByteArray(R"({"layers": [{"id": 1, "kind": "adjustment", "lut": ")") + id + "\"}]}";
      const auto prepared = ProjectRenderer::detail::prepare(doc, root);
      // A look that can't be read is left out of the prepared list and does not stop the
      // preparation.
      if (!prepared.luts.empty()) _exit(1);
    }
    // The control case: a regular file inside the root must arrive exactly once and with its text
    // unchanged.
    const auto ok = ProjectRenderer::detail::prepare(R"({"layers": [{"id": 1, "kind": "adjustment", "lut": "ok"}]})", root);
    if (ok.luts.size() != 1 || ok.luts[0].text != kCube2.toStdString()) _exit(2);
  }));
}

TEST(HostilePaths, UserSignatureEntriesStayInTheirFolders) {
  QTemporaryDir dir;
  const QString root = dir.path() + QStringLiteral("/root");
  const QString user = dir.path() + QStringLiteral("/user");
  QDir().mkpath(root + QStringLiteral("/assets/signatures"));
  QDir().mkpath(user);
  // The built-in lists are empty, so whatever load returns comes from the user manifest.
  TestSupport::writeAll(root + QStringLiteral("/assets/signatures/manifest.json"),
                        R"({"margin": 0.04, "signatures": [], "placements": [], "sizes": []})");
  // A picture outside both folders, reachable only through bad names.
  const QString outside = dir.path() + QStringLiteral("/outside.png");
  ASSERT_TRUE(TestSupport::gradientImage(4, 4).save(outside));
  ASSERT_TRUE(QFile::link(outside, user + QStringLiteral("/link.png")));
  const QByteArray manifest = QStringLiteral(R"({"signatures": [
      {"id": "../up", "name": "U", "file": "up.png", "kind": "mark"},
      {"id": "a/b", "name": "S", "file": "ab.png", "kind": "mark"},
      {"id": "climb", "name": "C", "file": "../outside.png", "kind": "mark"},
      {"id": "abs", "name": "A", "file": "%1", "kind": "mark"},
      {"id": "line\nbreak", "name": "N\u0007\n", "file": "assets/signatures/x.png", "kind": "mark"},
      {"id": "link", "name": "L", "file": "assets/signatures/link.png", "kind": "mark"}]})")
                                .arg(outside)
                                .toUtf8();
  TestSupport::writeAll(user + QStringLiteral("/manifest.json"), manifest);
  const auto loaded = SignatureAssets::load(root, user, QString());
  ASSERT_TRUE(loaded.has_value());
  QStringList ids;
  for (const SignatureAsset& a : loaded->signatures) ids << a.id;
  // Ids with a slash and files that climb or are absolute are dropped on loading. Control
  // characters in an id are kept as they are. Loading does not require the picture to exist, as
  // x.png was never created.
  EXPECT_EQ(ids, (QStringList{QStringLiteral("line\nbreak"), QStringLiteral("link")}));
  // The link points out of the user folder: its picture is not read.
  for (const SignatureAsset& a : loaded->signatures)
    EXPECT_TRUE(SignatureAssets::image(a, root, user, QString()).isNull()) << a.id.toStdString();
}

TEST(HostilePaths, CubeExportNamesStayInTheFolder) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/out");
  QDir().mkpath(folder);
  const std::string text = kCube2.toStdString();
  const std::vector<std::pair<QString, std::string>> items = {
      {QStringLiteral("../../evil"), text}, {QStringLiteral("/abs/evil"), text},
      {QStringLiteral("line\nbreak\x01"), text}, {QStringLiteral(".."), text}, {QStringLiteral("a/../b"), text}};
  // All five names count as exported: awkward names are rewritten, not refused.
  EXPECT_EQ(LutLab::exportCubes(items, folder), int(items.size()));
  // Lists the parent folder to show that nothing was written one level above the target.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("out")});
  // Hidden files must be included, since names such as ".._.._evil.cube" start with a dot. Both
  // lists are sorted because the order of a folder listing is not part of the check.
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  names.sort();
  // Each slash becomes an underscore, so the dots that remain are ordinary characters in a single
  // name: ".." plus ".cube" gives "...cube".
  QStringList want = {QStringLiteral(".._.._evil.cube"), QStringLiteral("_abs_evil.cube"),
                      QStringLiteral("line\nbreak\x01.cube"), QStringLiteral("...cube"), QStringLiteral("a_.._b.cube")};
  want.sort();
  EXPECT_EQ(names, want);
}

// ---- bombs ----------------------------------------------------------------------

TEST(HostileBombs, PicturesDeclaringAbsurdSizesFailBeforeAllocating) {
  QTemporaryDir dir;
  // Taken before the first decode, as the baseline for the memory check at the end.
  const long before = maxRssMb();
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* suffix;
  };
  const std::vector<Case> cases = {
      {"png 100000 x 100000", declaredPng(100000, 100000), "png"},
      {"png 2^31-1 wide", declaredPng(0x7FFFFFFF, 1), "png"},
      {"jpeg 65000 x 65000", declaredJpeg(65000, 65000), "jpg"},
      {"dng 100000 x 100000", declaredDng(100000, 100000), "dng"},
      {"dng 2^32-1 x 2^32-1", declaredDng(0xFFFFFFFFu, 0xFFFFFFFFu), "dng"},
      {"dng 0 x 0", declaredDng(0, 0), "dng"},
  };
  // The untouched DNG reads: the bombs below fail for their sizes alone.
  TestSupport::writeAll(dir.path() + QStringLiteral("/plain.dng"), declaredDng(32, 24));
  const QImage plain = Platform::loadImageFile(dir.path() + QStringLiteral("/plain.dng"));
  EXPECT_FALSE(plain.isNull());
  for (const Case& c : cases) {
    // An empty array would also decode to a null image, so without this check a helper that failed
    // to build its file would let the test pass for the wrong reason.
    ASSERT_FALSE(c.bytes.isEmpty()) << c.name;
    // Each picture goes through both ways in, from memory here and from a file below.
    EXPECT_TRUE(Platform::decodeImage(c.bytes).isNull()) << c.name;
    const QString path = dir.path() + QStringLiteral("/bomb.") + QLatin1String(c.suffix);
    TestSupport::writeAll(path, c.bytes);
    EXPECT_TRUE(Platform::loadImageFile(path).isNull()) << c.name;
  }
  // The same kind of picture inside a project: the error must name the layer by its id, 7.
  const QByteArray doc = QStringLiteral(R"({"layers": [{"id": 7, "kind": "image", "imgSrc": "%1"}]})")
                             .arg(dataUrl(declaredPng(100000, 100000)))
                             .toUtf8();
  EXPECT_EQ(renderError(doc), QStringLiteral("layer 7: image data URL could not be decoded"));
  // At four bytes per pixel, 100000 x 100000 would need 40 GB, so a growth below 512 MB shows that
  // no such buffer was filled.
  EXPECT_LT(maxRssMb() - before, 512);
}

TEST(HostileBombs, HugeAndDeepProjectsFailClearly) {
  // All the refused documents here are expected to give the message for core code 1.
  const QString invalid = ProjectRenderer::detail::coreMessage(1);
  QByteArray million = "{\"layers\": [";
  for (int i = 0; i < 1'000'000; ++i) million += i ? ",{\"kind\":\"adjustment\"}" : "{\"kind\":\"adjustment\"}";
  million += "]}";
  EXPECT_EQ(renderError(million), invalid);

  // Opens depth groups, each inside the children of the one before, then closes them. nested(1) is
  // a single group with an empty children list.
  const auto nested = [](int depth) {
    QByteArray doc = "{\"layers\": [";
    for (int i = 0; i < depth; ++i) doc += "{\"kind\":\"group\",\"children\":[";
    for (int i = 0; i < depth; ++i) doc += "]}";
    return doc + "]}";
  };
  // The depths run from 17 to 300,000. At the far end, a parser or walk that recursed once per
  // level without a limit could exhaust the stack and crash instead of reporting an error.
  for (int depth : {17, 64, 200, 300'000}) EXPECT_EQ(renderError(nested(depth)), invalid) << depth;
  // Deep plain arrays and unclosed nesting.
  EXPECT_EQ(renderError("{\"x\": " + QByteArray(1'000'000, '[') + QByteArray(1'000'000, ']') + "}"), invalid);
  // Unclosed input has to fail, but which message it gives is left open.
  EXPECT_NE(renderError("{\"x\": " + QByteArray(1'000'000, '[')), QStringLiteral("(no error)"));
}

TEST(HostileBombs, BigCubeWithLongTrailingText) {
  std::string cube = "TITLE \"big\"\nLUT_3D_SIZE 65\n";
  cube.reserve(size_t(40) << 20);
  for (int b = 0; b < 65; ++b)
    for (int g = 0; g < 65; ++g)
      for (int r = 0; r < 65; ++r) {
        // Integer division gives whole numbers from 0 to 1000. With red in the innermost loop the
        // rows follow the cube order, 65^3 = 274625 of them.
        char line[64];
        std::snprintf(line, sizeof line, "%d %d %d\n", r * 1000 / 64, g * 1000 / 64, b * 1000 / 64);
        cube += line;
      }
  std::string bomb = cube + std::string(size_t(32) << 20, 'x') + "\n";
  // The size is still reported as 65 although the text as a whole is refused below, so a valid
  // size does not mean a usable cube.
  EXPECT_EQ(LutLab::cubeSize(bomb), 65);
  // Extra text after the data is not a cube: the core reads nothing from it.
  const LutLab::Rgb p{0.5, 0.5, 0.5};
  EXPECT_FALSE(LutLab::samplePoints(bomb, std::span(&p, 1)).has_value());

  Root r;
  TestSupport::writeAll(r.root() + QStringLiteral("/looks/big.cube"), QByteArray::fromStdString(bomb));
  TestSupport::writeAll(r.root() + QStringLiteral("/looks/builtin/manifest.json"),
                        R"({"luts": [{"id": "big", "file": "looks/big.cube"}]})");
  // Here the look file is regular and inside the root, so it is passed on, and the refusal comes
  // from the core as an error. An unreadable path, by contrast, merely leaves the look out.
  EXPECT_EQ(renderError(R"({"layers": [{"id": 1, "kind": "adjustment", "lut": "big"}]})", r.root()),
            ProjectRenderer::detail::coreMessage(1));
}

TEST(HostilePaths, UserManifestLinkedOutOfTheFolderIsNeitherReadNorWritten) {
  QTemporaryDir dir;
  const QString user = dir.path() + QStringLiteral("/user");
  QDir().mkpath(user);
  // A valid user manifest outside the folder, linked in.
  const QString outside = dir.path() + QStringLiteral("/elsewhere.json");
  const QByteArray theirs = R"({"signatures": [{"id": "theirs", "name": "T", "file": "t.png", "kind": "mark"}]})";
  TestSupport::writeAll(outside, theirs);
  ASSERT_TRUE(QFile::link(outside, user + QStringLiteral("/manifest.json")));
  const QString root = dir.path() + QStringLiteral("/root");
  TestSupport::writeAll(root + QStringLiteral("/assets/signatures/manifest.json"),
                        R"({"margin": 0.04, "signatures": [], "placements": [], "sizes": []})");
  const auto loaded = SignatureAssets::load(root, user, QString());
  ASSERT_TRUE(loaded.has_value());
  // The linked manifest is treated as if it listed nothing; loading itself still succeeds.
  EXPECT_TRUE(loaded->signatures.empty());

  // A black bar of 30 x 10 pixels on white serves as the logo to import.
  QImage ink(40, 30, QImage::Format_RGB32);
  ink.fill(Qt::white);
  for (int y = 10; y < 20; ++y)
    for (int x = 5; x < 35; ++x) ink.setPixel(x, y, qRgb(0, 0, 0));
  const QString picture = dir.path() + QStringLiteral("/mark.png");
  ASSERT_TRUE(ink.save(picture));
  const auto asset = SignatureAssets::importLogo(picture, root, user);
  ASSERT_TRUE(asset.has_value());
  // Writing through the link would have changed this file, so its bytes are compared first. After
  // the import the user folder must hold a regular manifest of its own.
  EXPECT_EQ(TestSupport::readAll(outside), theirs);
  EXPECT_FALSE(QFileInfo(user + QStringLiteral("/manifest.json")).isSymLink());
  const auto mine = UserSignatureFile::decode(TestSupport::readAll(user + QStringLiteral("/manifest.json")));
  ASSERT_TRUE(mine.has_value());
  // Exactly one entry: the import neither merged the linked file's signature nor lost its own.
  ASSERT_EQ(mine->signatures.size(), 1u);
  EXPECT_EQ(mine->signatures[0].id, asset->id);
}

TEST(HostilePaths, ReadFileRefusesPipesAndEndlessDevices) {
  QTemporaryDir dir;
  const QString fifo = dir.path() + QStringLiteral("/pipe");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_TRUE(finishesInChild([fifo] {
    // The pipe has no writer, so a plain blocking open would wait until the alarm ends the child.
    if (Platform::readFile(fifo)) _exit(1);
    // With a limit of 1 MiB, an endless device must give no result at all, not its first 1 MiB.
    if (Platform::readFile(QStringLiteral("/dev/zero"), 1 << 20)) _exit(2);
    if (Platform::readFile(QStringLiteral("/dev/urandom"), 1 << 20)) _exit(3);
  }));
  // A file that claims no size still reads whole, and only up to the limit.
  const auto self = Platform::readFile(QStringLiteral("/proc/self/status"));
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->contains("Name:"));
  // The content is longer than 4 bytes, so the result is absent and not cut short.
  EXPECT_FALSE(Platform::readFile(QStringLiteral("/proc/self/status"), 4).has_value());
}

TEST(HostilePaths, LinksOutOfTheLooksRootAreNotFollowed) {
  Root r;
  const QString looks = r.root() + QStringLiteral("/looks");
  ASSERT_TRUE(QFile::link(r.outside(), looks + QStringLiteral("/out.cube")));
  ASSERT_TRUE(QFile::link(looks + QStringLiteral("/inside.cube"), looks + QStringLiteral("/alias.cube")));
  TestSupport::writeAll(looks + QStringLiteral("/builtin/manifest.json"), R"({"brands": [], "luts": [
      {"id": "out", "name": "O", "brand": "b", "file": "looks/out.cube"},
      {"id": "alias", "name": "A", "brand": "b", "file": "looks/alias.cube"}]})");
  EXPECT_FALSE(LookCatalog::text(QStringLiteral("out"), r.root()).has_value());
  // A link that stays inside the root is an ordinary file of the root.
  EXPECT_EQ(LookCatalog::text(QStringLiteral("alias"), r.root()), QString::fromUtf8(kCube2));
  const auto out = ProjectRenderer::detail::prepare(R"({"layers": [{"id": 1, "kind": "adjustment", "lut": "out"}]})", r.root());
  EXPECT_TRUE(out.luts.empty());
  const auto alias =
      ProjectRenderer::detail::prepare(R"({"layers": [{"id": 1, "kind": "adjustment", "lut": "alias"}]})", r.root());
  EXPECT_EQ(alias.luts.size(), 1u);

  // A manifest that links out of the root is not read either.
  QTemporaryDir other;
  const QString theirs = other.path() + QStringLiteral("/manifest.json");
  // The entry points to a valid file inside the root, so when the look is missing below, the cause
  // is the linked manifest and not the path it lists.
  TestSupport::writeAll(theirs, R"({"brands": [], "luts": [{"id": "x", "name": "X", "brand": "b", "file": "looks/inside.cube"}]})");
  // The regular manifest has to go first, since a link can't be created under a name that is
  // already taken.
  QFile::remove(looks + QStringLiteral("/builtin/manifest.json"));
  ASSERT_TRUE(QFile::link(theirs, looks + QStringLiteral("/builtin/manifest.json")));
  // An unreadable manifest makes the catalog fail as a whole, while preparing a project merely
  // goes on without the look.
  EXPECT_FALSE(LookCatalog::load(r.root()).has_value());
  EXPECT_TRUE(ProjectRenderer::detail::prepare(R"({"layers": [{"id": 1, "kind": "adjustment", "lut": "x"}]})", r.root())
                  .luts.empty());
}
