/*
 * Imports generated pictures as logos and checks the returned asset, the PNG on disk and the
 * manifest in the user folder. A picture from bar or uniform usually goes through a Store, which
 * saves it in a temporary folder, hands that path to importLogo and reads the results back from
 * disk. Imports into the same Store share one folder and one manifest, so ids pile up and their
 * order matters. Sizes and coverage levels are also checked directly through SignatureDetail,
 * where exact numbers can be worked out by hand.
 */
#include "signature_assets.h"
#include "signature_internal.h"

#include "test_support.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Owns the temporary folder of one simulated installation, which goes away with the object. user()
// and root() only compute paths and create nothing, so a first import normally meets a user folder
// that does not exist yet.
struct Store {
  QTemporaryDir dir;
  QString user() const { return dir.filePath("user"); }
  QString root() const { return dir.filePath("root"); }
  // Saves a picture under the given file name and imports it.
  std::optional<SignatureAsset> import(const QImage& picture, const QString& name, const LooksRoot& root = std::nullopt,
                                       const QString& userDir = QString()) const {
    // Sources live in "in", apart from the user folder, so a source file can't be mistaken for an
    // imported logo or take its id.
    const QString path = dir.filePath("in/" + name);
    // QImage::save does not create folders, so this must come before it.
    QDir().mkpath(dir.filePath("in"));
    // save picks the format from the suffix, so the name decides whether a PNG, JPEG or TIFF is
    // imported. EXPECT is used because ASSERT can't return from a function with a result.
    EXPECT_TRUE(picture.save(path)) << name.toStdString();
    // An empty userDir selects the default folder, so a test for an empty store path has to call
    // importLogo directly.
    return SignatureAssets::importLogo(path, root, userDir.isEmpty() ? user() : userDir);
  }
  // Finds the picture by id in the user folder, not through asset.file. A missing file gives a
  // null image, and the fixed pixel format lets two logos be compared whatever format the PNG
  // loads as.
  QImage logo(const SignatureAsset& asset) const {
    return QImage(QDir(user()).filePath(asset.id + ".png")).convertToFormat(QImage::Format_RGBA8888);
  }
  QStringList manifestIds() const {
    const QByteArray bytes = TestSupport::readAll(QDir(user()).filePath("manifest.json"));
    QStringList out;
    // A manifest that doesn't decode gives an empty list, which fails a comparison with expected
    // ids.
    if (auto file = UserSignatureFile::decode(bytes)) {
      for (const auto& a : file->signatures) out << a.id;
    }
    return out;
  }
};

// Opaque ground with a dark bar, or a transparent ground with an opaque one.
QImage bar(int w, int h, QRect ink, bool transparent, QColor inkColour = Qt::black) {
  QImage img(w, h, QImage::Format_RGBA8888);
  // A new QImage holds uninitialised pixels, so the ground must be filled before painting.
  img.fill(transparent ? QColor(0, 0, 0, 0) : QColor(Qt::white));
  QPainter p(&img);
  // Painting blends over the ground. On a fully transparent ground, ink of alpha 20 therefore
  // stays at alpha 20, which the faint cases rely on.
  p.fillRect(ink, inkColour);
  return img;
}

QImage uniform(int w, int h, QColor colour) {
  QImage img(w, h, QImage::Format_RGBA8888);
  img.fill(colour);
  return img;
}

}  // namespace

TEST(LogoImport, AlphaSourceGivesWhiteStrokes) {
  Store s;
  auto asset = s.import(bar(120, 60, QRect(20, 20, 80, 10), true), "strokes.png");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->kind, "mark");
  const QImage logo = s.logo(*asset);
  ASSERT_FALSE(logo.isNull());
  EXPECT_EQ(logo.height(), 600);
  // Crop: 80 + 8 by 10 + 8 -> 600 x 88 / 18.
  EXPECT_EQ(logo.width(), static_cast<int>(std::round(600.0 * 88 / 18)));
  int inked = 0;
  for (int y = 0; y < logo.height(); ++y) {
    for (int x = 0; x < logo.width(); ++x) {
      const QRgb p = logo.pixel(x, y);
      // Colour means nothing where alpha is 0, so only visible pixels have to be white.
      if (qAlpha(p) == 0) continue;
      ++inked;
      ASSERT_EQ(qRed(p), 255);
      ASSERT_EQ(qGreen(p), 255);
      ASSERT_EQ(qBlue(p), 255);
    }
  }
  EXPECT_GT(inked, 0);
  // One crop pixel becomes 600 / 18, about 33 output pixels. The bar covers crop rows 4 to 13, or
  // about 133 to 466, so row 300 is well inside it, while (2, 2) lies in the 4-pixel border.
  EXPECT_EQ(qAlpha(logo.pixel(logo.width() / 2, 300)), 255);
  EXPECT_EQ(qAlpha(logo.pixel(2, 2)), 0);
}

TEST(LogoImport, SourcesAndFailures) {
  struct Case {
    const char* name;
    QImage picture;
    bool ok;
  };
  const Case cases[] = {
      {"dark ink on white", bar(60, 40, QRect(10, 10, 30, 5), false), true},
      {"light lines on black", bar(60, 40, QRect(10, 10, 30, 5), false).convertToFormat(QImage::Format_RGBA8888),
       true},
      {"uniform white", uniform(30, 20, Qt::white), false},
      {"uniform black", uniform(30, 20, Qt::black), false},
      {"transparent", uniform(30, 20, QColor(0, 0, 0, 0)), false},
      // aMax 20: luma source, and black at alpha 20 has no luma: no ink.
      {"faint black", bar(30, 20, QRect(5, 5, 10, 5), true, QColor(0, 0, 0, 20)), false},
      // aMax 21: the alpha source finds the bar.
      {"faint black alpha 21", bar(30, 20, QRect(5, 5, 10, 5), true, QColor(0, 0, 0, 21)), true},
  };
  for (const Case& c : cases) {
    // A new Store for each case keeps the id "p" free, so a p.png in the user folder could only
    // come from this import.
    Store s;
    QImage picture = c.picture;
    // The table holds the same picture as the first case. Inverting it here swaps ground and ink,
    // and alpha stays as it is.
    if (QString(c.name) == "light lines on black") picture.invertPixels();
    EXPECT_EQ(s.import(picture, "p.png").has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(QFileInfo::exists(QDir(s.user()).filePath("p.png"))) << c.name;
    }
  }
  // The two luma designs give the same logo.
  Store s;
  QImage light = bar(60, 40, QRect(10, 10, 30, 5), false);
  QImage dark = light.copy();
  dark.invertPixels();
  auto a = s.import(light, "one.png");
  auto b = s.import(dark, "two.png");
  ASSERT_TRUE(a && b);
  // Both are read back from disk, so the comparison covers the written pixels and not just the
  // returned assets.
  EXPECT_EQ(s.logo(*a), s.logo(*b));
  // A missing or unreadable file.
  EXPECT_FALSE(SignatureAssets::importLogo(s.dir.filePath("none.png"), std::nullopt, s.user()));
  // The file exists and has a picture suffix, so the import has to fail on the content.
  ASSERT_TRUE(TestSupport::writeAll(s.dir.filePath("junk.png"), "not a picture"));
  EXPECT_FALSE(SignatureAssets::importLogo(s.dir.filePath("junk.png"), std::nullopt, s.user()));
}

TEST(LogoImport, MidGreyFillsTheRectangle) {
  Store s;
  auto asset = s.import(uniform(40, 20, QColor(128, 128, 128)), "grey.png");
  ASSERT_TRUE(asset);
  const QImage logo = s.logo(*asset);
  // The whole picture is ink, so the crop is all of it: 40 x 20 scaled to 600 high is 1200 x 600.
  // The border can't reach past the picture's edge.
  EXPECT_EQ(logo.size(), QSize(1200, 600));
  // ink = round(255 x (1 - 128/255)) = 127; coverage = round((127/255 - 0.02)/0.96 x 255).
  const int want = static_cast<int>(std::round((127.0 / 255 - 0.02) / 0.96 * 255));
  // The formula gives 127. Checking two opposite corners as well as the middle shows that no empty
  // border was added.
  for (QPoint p : {QPoint(0, 0), QPoint(600, 300), QPoint(1199, 599)}) EXPECT_EQ(qAlpha(logo.pixel(p)), want);
}

// A one-row ink line of 100 pixels: the crop is (100 + 2b) x (1 + 2b), so the
// mark's width shows the border b.
TEST(LogoImport, CropBorderFollowsTheWorkingSize) {
  // The widths sit on both sides of a step. The values agree with 0.4 % of the width, rounded, and
  // at least 4: 1124 gives 4.496 and so 4, 1125 gives 4.5 and so 5, 1600 gives 6.4 and so 6.
  const std::pair<int, int> cases[] = {{300, 4}, {1124, 4}, {1125, 5}, {1600, 6}};
  for (const auto& [width, border] : cases) {
    Store s;
    auto asset = s.import(bar(width, 40, QRect(width / 2 - 50, 20, 100, 1), false), "line.png");
    ASSERT_TRUE(asset) << width;
    const QImage logo = s.logo(*asset);
    EXPECT_EQ(logo.height(), 600) << width;
    // With ink only one row high, a border one pixel larger changes the width a lot: 600 x 108 / 9
    // = 7200 for border 4, but 600 x 110 / 11 = 6000 for border 5. Both stay under the side limit,
    // which would otherwise hide the difference.
    EXPECT_EQ(logo.width(), static_cast<int>(std::round(600.0 * (100 + 2 * border) / (1 + 2 * border)))) << width;
  }
}

TEST(LogoImport, LargePicturesWorkAt1600) {
  Store s;
  // 4000 x 2000 with a block of 2000 x 1000 in the middle: worked at 1600 x
  // 800, so the block is about 800 x 400 plus a border of 6.
  auto asset = s.import(bar(4000, 2000, QRect(1000, 500, 2000, 1000), false), "big.png");
  ASSERT_TRUE(asset);
  const QImage logo = s.logo(*asset);
  EXPECT_EQ(logo.height(), 600);
  const double want = 600.0 * 812 / 412;
  // About 1182.5 is wanted. Scaling down can soften the block's edges and move the crop by a
  // pixel, and a crop of 813 instead of 812 already gives about 1184, hence the tolerance.
  EXPECT_NEAR(logo.width(), want, 4.0);
}

// The same picture is used throughout, so only the file name can decide the kind. Upper and lower
// case count alike, and "words" is enough for a wordmark. A wordmark gets a fixed width and a mark
// a fixed height; 0 in the table means that side is not checked.
TEST(LogoImport, KindsAndSizes) {
  const std::tuple<const char*, const char*, int, int> cases[] = {
      {"Brand Wordmark.png", "wordmark", 1450, 0},
      {"lockup-final.tiff", "wordmark", 1450, 0},
      {"seal.png", "mark", 0, 600},
      {"LOCKUP.jpg", "wordmark", 1450, 0},
      {"words.v2.png", "wordmark", 1450, 0},
  };
  for (const auto& [name, kind, width, height] : cases) {
    Store s;
    auto asset = s.import(bar(200, 100, QRect(20, 30, 150, 40), false), name);
    ASSERT_TRUE(asset) << name;
    EXPECT_EQ(asset->kind, kind) << name;
    const QImage logo = s.logo(*asset);
    if (width) {
      EXPECT_EQ(logo.width(), width) << name;
    }
    if (height) {
      EXPECT_EQ(logo.height(), height) << name;
    }
  }
}

TEST(LogoImport, OutputSideIsCapped) {
  // A tall wordmark crop: 1 x 1600 would ask for 1450 x 2.3 M pixels.
  Store s;
  // "word" in the name makes this a wordmark. The picture is one pixel wide, so the border can
  // only grow the crop upwards and downwards.
  auto asset = s.import(bar(1, 1600, QRect(0, 100, 1, 1400), true), "tall word.png");
  ASSERT_TRUE(asset);
  const QImage logo = s.logo(*asset);
  EXPECT_EQ(logo.height(), SignatureDetail::kMaxLogoSide);
  EXPECT_EQ(logo.width(), 6);  // crop 1 x (1400 + 2 x 6): round(8192 / 1412)
  int w = 0, h = 0;
  // The first argument selects the wordmark rule. As a mark, 1600 x 1 would be 960000 wide at
  // height 600, so the width is held at the limit and the height follows: 8192 / 1600 = 5.12,
  // rounded to 5.
  SignatureDetail::logoOutputSize(false, 1600, 1, w, h);
  EXPECT_EQ(w, SignatureDetail::kMaxLogoSide);
  EXPECT_EQ(h, 5);
  // Under the limit only the rounding shows: 600 x 13 / 9 = 866.67 gives 867, and below 1450 x 13
  // / 9 = 2094.44 gives 2094.
  SignatureDetail::logoOutputSize(false, 13, 9, w, h);
  EXPECT_EQ(w, 867);
  EXPECT_EQ(h, 600);
  SignatureDetail::logoOutputSize(true, 9, 13, w, h);
  EXPECT_EQ(w, 1450);
  EXPECT_EQ(h, 2094);
}

TEST(LogoImport, IdsAndNames) {
  Store s;
  const QImage pic = bar(60, 40, QRect(10, 10, 30, 5), false);
  // The rows share one Store and depend on their order: a repeated id gets "-2", also when two
  // names without usable characters both fall back to "custom-logo". Display names may repeat.
  // Only the last suffix is dropped, so "logo.v2" keeps its dot in the name and turns it into a
  // hyphen in the id.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"My Logo.png", "my-logo", "ROWNEL MY LOGO"},
      {"My Logo.png", "my-logo-2", "ROWNEL MY LOGO"},
      {"!!!.png", "custom-logo", "ROWNEL !!!"},
      {"品牌标志.png", "品牌标志", "品牌标志"},
      {"Straße Café.png", "straße-café", "ROWNEL STRASSE CAFÉ"},
      {"logo.v2.png", "logo-v2", "ROWNEL LOGO.V2"},
      {"???.png", "custom-logo-2", "ROWNEL ???"},
  };
  for (const auto& [file, id, name] : cases) {
    auto asset = s.import(pic, QString::fromUtf8(file));
    ASSERT_TRUE(asset) << file;
    EXPECT_EQ(asset->id, QString::fromUtf8(id)) << file;
    EXPECT_EQ(asset->name, QString::fromUtf8(name)) << file;
    EXPECT_EQ(asset->file, "assets/signatures/" + asset->id + ".png");
  }
  EXPECT_EQ(s.manifestIds(), (QStringList{"my-logo", "my-logo-2", "custom-logo", QString::fromUtf8("品牌标志"),
                                          QString::fromUtf8("straße-café"), "logo-v2", "custom-logo-2"}));
  // The written manifest is compact with members in order.
  const QByteArray bytes = TestSupport::readAll(QDir(s.user()).filePath("manifest.json"));
  EXPECT_TRUE(bytes.startsWith("{\"signatures\":[{\"id\":\"my-logo\",\"name\":\"ROWNEL MY LOGO\",\"file\":"
                               "\"assets/signatures/my-logo.png\",\"kind\":\"mark\"},"))
      << bytes.toStdString();
}

TEST(LogoImport, TakenIds) {
  Store s;
  // A built-in signature "seal" under the root.
  const nlohmann::json builtin = {
      {"margin", 0.04},
      {"signatures", {{{"id", "seal"}, {"name", "Seal"}, {"file", "assets/signatures/seal.png"}, {"kind", "mark"}}}},
      {"placements", nlohmann::json::array()},
      {"sizes", nlohmann::json::array()}};
  ASSERT_TRUE(TestSupport::writeAll(s.root() + "/assets/signatures/manifest.json",
                                    QByteArray::fromStdString(builtin.dump())));
  const QImage pic = bar(60, 40, QRect(10, 10, 30, 5), false);
  auto a = s.import(pic, "seal.png", s.root());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "seal-2");
  // A picture already in the folder counts as taken, and is never replaced.
  ASSERT_TRUE(TestSupport::writeAll(QDir(s.user()).filePath("stamp.png"), "keep me"));
  // No manifest entry uses "stamp"; the file alone makes the id taken.
  auto b = s.import(pic, "stamp.png", s.root());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, "stamp-2");
  EXPECT_EQ(TestSupport::readAll(QDir(s.user()).filePath("stamp.png")), QByteArray("keep me"));
  EXPECT_EQ(s.manifestIds(), (QStringList{"seal-2", "stamp-2"}));
  // The merged manifest lists the new logos after the built-in one.
  auto merged = SignatureAssets::load(s.root(), s.user(), QString());
  ASSERT_TRUE(merged);
  // One built-in and two imported. The built-in picture seal.png was never written, so loading the
  // manifest must not depend on it.
  ASSERT_EQ(merged->signatures.size(), 3u);
  EXPECT_EQ(merged->signatures[2].id, "stamp-2");
  EXPECT_FALSE(SignatureAssets::image(merged->signatures[2], s.root(), s.user(), QString()).isNull());
}

TEST(LogoImport, CorruptManifestIsKeptAside) {
  Store s;
  ASSERT_TRUE(TestSupport::writeAll(QDir(s.user()).filePath("manifest.json"), "{broken"));
  const QImage pic = bar(60, 40, QRect(10, 10, 30, 5), false);
  ASSERT_TRUE(s.import(pic, "a.png"));
  EXPECT_EQ(TestSupport::readAll(QDir(s.user()).filePath("manifest.json.bad-1")), QByteArray("{broken"));
  EXPECT_EQ(s.manifestIds(), QStringList{"a"});
  // This is valid JSON with the wrong type for a member, and it is set aside just like text that
  // doesn't parse.
  ASSERT_TRUE(TestSupport::writeAll(QDir(s.user()).filePath("manifest.json"), "{\"signatures\": 3}"));
  ASSERT_TRUE(s.import(pic, "b.png"));
  // The second copy takes the next free number, so the first one survives.
  EXPECT_EQ(TestSupport::readAll(QDir(s.user()).filePath("manifest.json.bad-1")), QByteArray("{broken"));
  EXPECT_EQ(TestSupport::readAll(QDir(s.user()).filePath("manifest.json.bad-2")), QByteArray("{\"signatures\": 3}"));
  EXPECT_EQ(s.manifestIds(), QStringList{"b"});
}

TEST(LogoImport, UnwritableStoreLeavesNoPicture) {
  Store s;
  const QImage pic = bar(60, 40, QRect(10, 10, 30, 5), false);
  // A folder that cannot be made (its parent is a file).
  ASSERT_TRUE(TestSupport::writeAll(s.dir.filePath("plain"), "x"));
  // This call also leaves in/a.png behind as a readable source, which the next check uses, so that
  // one can fail only for want of a store.
  EXPECT_FALSE(s.import(pic, "a.png", std::nullopt, s.dir.filePath("plain/signatures")));
  // No store at all.
  EXPECT_FALSE(SignatureAssets::importLogo(s.dir.filePath("in/a.png"), std::nullopt, QString()));

  // A read-only folder (ignored by the superuser, who skips this part).
  if (::geteuid() != 0) {
    const QString ro = s.dir.filePath("ro");
    ASSERT_TRUE(QDir().mkpath(ro));
    // The execute bit still allows entering the folder; without the write bit no file can be
    // created in it.
    QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(s.import(pic, "a.png", std::nullopt, ro));
    EXPECT_TRUE(QDir(ro).entryList(QDir::Files).isEmpty());
    // Files in a folder without write permission can't be deleted, so it is given back before the
    // Store clears its temporary folder.
    QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
}

// With a file-size limit the new picture can be written but not a larger
// manifest: the import fails and takes its picture away again.
TEST(LogoImport, FailedManifestWriteRemovesThePicture) {
  Store s;
  // The names alone make 400 x 200 = 80000 bytes, well above the 32 KiB limit set below.
  std::vector<SignatureAsset> many;
  for (int i = 0; i < 400; ++i) {
    many.emplace_back(QStringLiteral("logo-%1").arg(i), QString(200, QLatin1Char('N')),
                      QStringLiteral("assets/signatures/logo-%1.png").arg(i), "mark");
  }
  const QByteArray big = UserSignatureFile(many).encode();
  ASSERT_GT(big.size(), 64 * 1024);
  ASSERT_TRUE(TestSupport::writeAll(QDir(s.user()).filePath("manifest.json"), big));
  const QString in = s.dir.filePath("in/fresh.png");
  QDir().mkpath(s.dir.filePath("in"));
  // Saved before the limit applies, so that only importLogo runs under it.
  ASSERT_TRUE(bar(60, 40, QRect(10, 10, 30, 5), false).save(in));

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
  // import can handle, so this must come before the limit.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise it again
  // afterwards.
  limited.rlim_cur = 32 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto asset = SignatureAssets::importLogo(in, std::nullopt, s.user());
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The result is checked only after limit and signal are restored: an ASSERT in between would
  // return early and leave later tests under the limit.
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(asset);
  EXPECT_FALSE(QFileInfo::exists(QDir(s.user()).filePath("fresh.png")));
  EXPECT_EQ(TestSupport::readAll(QDir(s.user()).filePath("manifest.json")), big);
}

TEST(LogoImport, Levels) {
  // A 1 x 1 crop resamples to its own value everywhere.
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 0}, {5, 0}, {6, 1}, {128, 128}, {249, 254}, {250, 255}, {255, 255}};
  // Levels below 2 % become 0, those above 98 % become 255, and the rest is stretched: 5 / 255 =
  // 0.0196 gives 0, 6 gives (0.0235 - 0.02) / 0.96 x 255 = 0.94 and so 1, and 249 gives 254.06 and
  // so 254.
  for (const auto& [in, want] : cases) {
    const uint8_t crop[1] = {in};
    const auto out = SignatureDetail::logoCoverage(crop, 1, 1, 3, 2);
    ASSERT_EQ(out.size(), 6u);
    for (uint8_t v : out) EXPECT_EQ(v, want) << int(in);
  }
}
