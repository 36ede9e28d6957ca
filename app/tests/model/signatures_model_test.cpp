// Signature marks of the model: sizing by the mark or wordmark rule, the
// placement presets with the margin, the outline margin, the clamps, the
// fallbacks to the first presets, the cases that build nothing; selecting,
// clearing, logo files taken as they are, and the logo import through the
// user signature store.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>

#include <unistd.h>

// Runs the model against a throwaway assets root and fake services, and checks which mark it
// publishes and where it puts it. A Bench writes the root, then builds the model over it. A test
// sets presets or style, selects an asset or queues a file panel reply, and reads the result.
// Selecting fills a chain of stored values: source picture, processed picture, canvas rectangle,
// and a data URL with its scale and position. The public getters show the end of that chain, and
// this struct reads the stored fields in between. Panel replies must be queued before the call
// that opens the panel.
struct SignatureModelAccess {
  // Returns a reference to the model's own optional, not a snapshot. A test that compares before
  // and after a change must copy the value first.
  static const VeskModel::OptImage& processed(const VeskModel& m) { return m.signProcessed_; }
  static const VeskModel::OptImage& image(const VeskModel& m) { return m.signatureImage_; }
  // In canvas pixels, while signScale, signX and signY are fractions of the 820 pixel canvas side.
  static QRectF rect(const VeskModel& m) { return m.signRect_; }
  static const VeskModel::OptText& dataURL(const VeskModel& m) { return m.customSignDataURL_; }
};

using A = SignatureModelAccess;

// GoogleTest finds this by argument-dependent lookup and uses it to show a QString in failure
// messages. QString lives in the global namespace, so the function must too: inside the unnamed
// namespace below it would not be found.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
using ModelFixture::Fakes;

namespace {

// A looks root whose signatures manifest has the given margin, three
// placements, two sizes, a 1200 x 600 mark, a 1450 x 300 wordmark, a tiny
// mark and an asset whose picture is missing.
QString signatureRoot(const QString& top, const char* margin = "0.04") {
  const QString root = QDir(top).filePath("assets");
  // The margin is spliced in as raw JSON text, so it has to be a valid JSON number; NaN or
  // infinity cannot be passed this way. The order of the lists matters: "br" and "m" come first,
  // and they are what unknown preset ids fall back to.
  ModelFixture::put(root, "signatures/manifest.json", QByteArray(R"({"margin": )") + margin + R"(,
    "signatures": [{"id": "mark", "name": "Mark", "file": "signatures/mark.png", "kind": "mark"},
                   {"id": "word", "name": "Word", "file": "signatures/word.png", "kind": "wordmark"},
                   {"id": "dot", "name": "Dot", "file": "signatures/dot.png", "kind": "mark"},
                   {"id": "ghost", "name": "Ghost", "file": "signatures/ghost.png", "kind": "mark"}],
    "placements": [{"id": "br", "name": "BR", "h": "right", "v": "bottom"},
                   {"id": "cm", "name": "CM", "h": "center", "v": "middle"},
                   {"id": "tl", "name": "TL", "h": "left", "v": "top"}],
    "sizes": [{"id": "m", "name": "M", "markHeight": 0.1, "wordWidth": 0.25},
              {"id": "xs", "name": "XS", "markHeight": 0.001, "wordWidth": 0.001}]})");
  // The proportions drive the expected numbers: 1200 x 600 is twice as wide as high, so a mark 82
  // canvas pixels high is 164 wide.
  ModelFixture::putImage(root, "signatures/mark.png", ModelFixture::solid(1200, 600, Qt::white));
  ModelFixture::putImage(root, "signatures/word.png", ModelFixture::solid(1450, 300, Qt::white));
  ModelFixture::putImage(root, "signatures/dot.png", ModelFixture::solid(4, 4, Qt::white));
  return root;
}

// Member order matters. The model's initializer uses top and fakes, so they must be declared
// before it, and since members are destroyed in reverse, the model goes first while its services
// and folders still exist.
struct Bench {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  Fakes fakes;
  QTemporaryDir files;
  std::unique_ptr<VeskModel> model;
  // The arguments are evaluated before the model is constructed, so manifest and pictures are on
  // disk by the time it starts.
  explicit Bench(const char* margin = "0.04")
      : model(std::make_unique<VeskModel>(fakes.services(signatureRoot(top.path(), margin)))) {}
  VeskModel& m() { return *model; }
  // Files a user would pick in a panel live in their own folder, apart from the assets root.
  QString file(const QString& name) const { return files.filePath(name); }
};

// Allows for rounding in values reached by arithmetic, such as 1 - 0.04 - 0.2 for 0.76. Clamped or
// merely stored values are compared exactly instead.
constexpr double kTol = 1e-9;

}  // namespace

TEST(SignatureMarks, SizeAndPlacementOfTheMark) {
  // The rectangle and the three fractions describe the same placement twice, so an error in
  // converting between pixels and fractions shows up.
  struct Case {
    const char* asset;
    const char* placement;
    QRectF rect;  // canvas pixels
    double scale, x, y;
  };
  // Right and bottom subtract margin and size from 1: x = 1 - 0.04 - 0.2 = 0.76. Center and middle
  // split the free space and ignore the margin: x = (1 - 0.2) / 2 = 0.4, y = (1 - 0.1) / 2 = 0.45.
  // Left and top are the margin itself. The wordmark is 0.25 x 820 = 205 wide, hence about 42.4
  // high.
  const Case cases[] = {
      // k = 82 / 600: 164 x 82 canvas pixels, w 0.2, h 0.1.
      {"mark", "br", {0.76 * 820, 0.86 * 820, 164, 82}, 0.2, 0.76, 0.86},
      {"mark", "cm", {0.4 * 820, 0.45 * 820, 164, 82}, 0.2, 0.4, 0.45},
      {"mark", "tl", {0.04 * 820, 0.04 * 820, 164, 82}, 0.2, 0.04, 0.04},
      // The wordmark is sized by its width: 205 canvas pixels whatever its height.
      {"word", "br", {(1 - 0.04 - 0.25) * 820, (1 - 0.04 - 205.0 * 300 / 1450 / 820) * 820, 205, 205.0 * 300 / 1450},
       0.25, 0.71, 1 - 0.04 - 205.0 * 300 / 1450 / 820},
  };
  for (const Case& c : cases) {
    // A new model for each case, so no placement or selection carries over from the previous one.
    Bench b;
    b.m().assignSignPlacementID(c.placement);
    b.m().selectSignature(c.asset);
    const QRectF r = A::rect(b.m());
    EXPECT_NEAR(r.x(), c.rect.x(), kTol) << c.asset << c.placement;
    EXPECT_NEAR(r.y(), c.rect.y(), kTol) << c.asset << c.placement;
    EXPECT_NEAR(r.width(), c.rect.width(), kTol) << c.asset << c.placement;
    EXPECT_NEAR(r.height(), c.rect.height(), kTol) << c.asset << c.placement;
    EXPECT_NEAR(b.m().signScale(), c.scale, kTol) << c.asset << c.placement;
    EXPECT_NEAR(b.m().signX(), c.x, kTol) << c.asset << c.placement;
    EXPECT_NEAR(b.m().signY(), c.y, kTol) << c.asset << c.placement;
    EXPECT_EQ(b.m().signatureMode(), SignatureMode::custom);
    EXPECT_EQ(b.m().selectedSignatureID(), QString(c.asset));
    EXPECT_EQ(b.m().customSignName(), c.asset == QString("mark") ? "Mark" : "Word");
    // Without an outline the published mark is the picture itself (white).
    ASSERT_TRUE(A::dataURL(b.m()));
    const QImage mark = Platform::decodeDataURL(A::dataURL(b.m())->toLatin1());
    // Equal sizes show that no outline margin was added around the processed picture.
    EXPECT_EQ(mark.size(), A::processed(b.m())->size());
  }
}

TEST(SignatureMarks, OutlineMarginWidensAndShiftsTheMark) {
  Bench b;
  b.m().assignSignOutline(8);  // stored, then the mark is built again (no asset yet)
  b.m().selectSignature("mark");
  // q = round(8 x 1200 / 164) = 59 mark pixels; p = 164 x 59 / 1200 canvas pixels.
  const double p = 164.0 * 59 / 1200;
  // The margin is added on both sides, so the width grows by 2p, while the corner moves out by p.
  // The ink itself therefore stays where it was without an outline.
  EXPECT_NEAR(b.m().signScale(), (164 + 2 * p) / 820, 1e-12);
  EXPECT_NEAR(b.m().signX(), (0.76 * 820 - p) / 820, 1e-12);
  EXPECT_NEAR(b.m().signY(), (0.86 * 820 - p) / 820, 1e-12);
  // The same results as plain numbers, so that a mistake in the formula above cannot hide by being
  // repeated in the model.
  EXPECT_NEAR(b.m().signScale(), 0.2196667, 5e-8);
  EXPECT_NEAR(b.m().signX(), 0.7501667, 5e-8);
  EXPECT_NEAR(b.m().signY(), 0.8501667, 5e-8);
  // The rectangle is the mark's own, without the margin.
  EXPECT_NEAR(A::rect(b.m()).width(), 164, kTol);
  // The styled picture carries the margin on every side.
  const QImage styled = Platform::decodeDataURL(A::dataURL(b.m())->toLatin1());
  EXPECT_EQ(styled.size(), QSize(1200 + 2 * 59, 600 + 2 * 59));
  EXPECT_EQ(b.fakes.prefs->values().at(VeskModel::kPrefSignOutline), 8.0);
}

TEST(SignatureMarks, ClampsAtTheEdgesAndForTinyMarks) {
  Bench b("0.001");
  // The placement margin is only 0.001 x 820 = 0.82 canvas pixels, while this outline needs about
  // 80, so the unclamped corner would lie near -79.
  b.m().assignSignOutline(80);
  b.m().assignSignPlacementID("tl");
  b.m().selectSignature("mark");
  // The margin would push the mark past the top-left corner.
  EXPECT_EQ(b.m().signX(), 0);
  EXPECT_EQ(b.m().signY(), 0);

  b.m().assignSignOutline(0);
  // Gives a width of 1.64 canvas pixels, a scale of 0.002, which is raised to the floor of 0.01.
  // The rectangle is not raised with it and keeps its true height of 0.82. No new selection is
  // needed: setting the size places the mark again.
  b.m().setSignSize("xs");  // 0.82 canvas pixels high
  EXPECT_EQ(b.m().signSizeID(), "xs");
  EXPECT_NEAR(b.m().signScale(), 0.01, kTol);
  EXPECT_NEAR(A::rect(b.m()).height(), 0.82, kTol);
}

TEST(SignatureMarks, UnknownPresetIdsUseTheFirstOnes) {
  Bench b;
  // Neither id is in the manifest, so the numbers below are those of "m" and "br".
  b.m().assignSignSizeID("nope");
  b.m().assignSignPlacementID("nope");
  b.m().selectSignature("mark");
  EXPECT_NEAR(b.m().signScale(), 0.2, kTol);
  EXPECT_NEAR(b.m().signX(), 0.76, kTol);
  EXPECT_NEAR(b.m().signY(), 0.86, kTol);
  // A known id takes effect at once on the mark already selected.
  b.m().setSignPlacement("cm");
  EXPECT_EQ(b.m().signPlacementID(), "cm");
  EXPECT_NEAR(b.m().signX(), 0.4, kTol);
}

TEST(SignatureMarks, ManifestsThatCannotPlaceAMarkBuildNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Built in code rather than as JSON, because JSON has no way to write NaN or infinity.
  struct Case {
    const char* what;
    SignatureManifest manifest;
  };
  // Names the picture that signatureRoot writes, so loading succeeds and only the sizing or
  // placing can fail.
  const std::vector<SignatureAsset> assets = {SignatureAsset("mark", "Mark", "signatures/mark.png", "mark")};
  const SignaturePlacement br("br", "BR", "right", "bottom");
  const SignatureSize m("m", "M", 0.1, 0.25);
  // The last fraction is finite in itself, but 1e308 x 820 overflows a double to infinity.
  // Checking just the manifest's values would miss it; the computed size must be checked too.
  const Case cases[] = {
      {"no sizes", SignatureManifest(0.04, assets, {br}, {})},
      {"no placements", SignatureManifest(0.04, assets, {}, {m})},
      {"NaN margin", SignatureManifest(nan, assets, {br}, {m})},
      {"infinite margin", SignatureManifest(inf, assets, {br}, {m})},
      {"NaN fraction", SignatureManifest(0.04, assets, {br}, {SignatureSize("m", "M", nan, 0.25)})},
      {"huge fraction", SignatureManifest(0.04, assets, {br}, {SignatureSize("m", "M", 1e308, 0.25)})},
  };
  for (const Case& c : cases) {
    Bench b;
    b.m().assignSignatureManifest(c.manifest);
    b.m().selectSignature("mark");
    ASSERT_TRUE(A::image(b.m())) << c.what;  // the picture is chosen
    EXPECT_EQ(b.m().signatureMode(), SignatureMode::none) << c.what;
    EXPECT_FALSE(A::dataURL(b.m())) << c.what;
    EXPECT_FALSE(A::processed(b.m())) << c.what;
    // NaN compares unequal to everything, so these exact checks also fail if a bad number leaks
    // into the placement.
    EXPECT_EQ(b.m().signScale(), 1) << c.what;
    EXPECT_EQ(b.m().signX(), 0) << c.what;
  }
  // Without a manifest or a picture nothing happens either.
  Bench b;
  b.m().assignSignatureManifest(std::nullopt);
  // Called directly, since selecting an asset needs a manifest to find it in.
  b.m().applySignatureAsset();
  EXPECT_EQ(b.m().signatureMode(), SignatureMode::none);
}

TEST(SignatureMarks, WeightRestylesTheChosenAsset) {
  Bench b;
  b.m().selectSignature("dot");
  // A copy, because the weight change below replaces the processed picture.
  const QImage first = *A::processed(b.m());
  b.m().assignSignWeight(-0.5);  // thins a 4 x 4 square: the edges stay, so compare bytes
  ASSERT_TRUE(A::processed(b.m()));
  EXPECT_EQ(A::processed(b.m())->size(), first.size());
  b.m().assignSignInk("BLACK");
  const QImage black = Platform::decodeDataURL(A::dataURL(b.m())->toLatin1());
  ASSERT_FALSE(black.isNull());
  EXPECT_EQ(qRed(black.pixel(1, 1)), 0);
  // Checked along with the red channel because a fully transparent pixel also reads as red 0.
  EXPECT_EQ(qAlpha(black.pixel(1, 1)), 255);
  EXPECT_EQ(b.fakes.prefs->values().at(VeskModel::kPrefSignInk), "BLACK");
}

TEST(SignatureMarks, SelectUnknownOrMissingPictureDoesNothing) {
  Bench b;
  // "nope" has no manifest entry, while "ghost" has one but no file. The second shows that the id
  // is not left selected when its picture fails to load.
  for (const char* id : {"nope", "ghost"}) {
    b.m().selectSignature(id);
    EXPECT_FALSE(b.m().selectedSignatureID()) << id;
    EXPECT_FALSE(A::image(b.m())) << id;
    EXPECT_EQ(b.m().signatureMode(), SignatureMode::none) << id;
  }
}

TEST(SignatureMarks, ClearRemovesEverySignatureButKeepsThePlacement) {
  Bench b;
  b.m().selectSignature("mark");
  ASSERT_EQ(b.m().signatureMode(), SignatureMode::custom);
  b.m().clearSignatureSelection();
  EXPECT_FALSE(b.m().selectedSignatureID());
  EXPECT_FALSE(A::image(b.m()));
  EXPECT_FALSE(A::dataURL(b.m()));
  EXPECT_FALSE(A::processed(b.m()));
  EXPECT_EQ(b.m().customSignName(), "");
  EXPECT_EQ(b.m().signatureMode(), SignatureMode::none);
  // Scale and position keep the values from the cleared mark: 0.2 and 0.76 as placed by "m" and
  // "br".
  EXPECT_NEAR(b.m().signScale(), 0.2, kTol);
  EXPECT_NEAR(b.m().signX(), 0.76, kTol);
  // Later weight changes build nothing.
  b.m().assignSignWeight(0.5);
  // Restyling starts from the source picture, which clearing dropped, so a style change must not
  // bring the mark back.
  EXPECT_EQ(b.m().signatureMode(), SignatureMode::none);
}

TEST(SignatureMarks, LogoFileIsTakenAsItIs) {
  Bench b;
  b.m().selectSignature("mark");
  // Copied so that it can be compared with whatever the model holds after each panel call.
  const QString previous = *A::dataURL(b.m());

  // A cancelled panel still clears the asset selection; the mark stays.
  b.fakes.panels->pushCancel();
  b.m().chooseCustomSignature();
  EXPECT_FALSE(b.m().selectedSignatureID());
  EXPECT_FALSE(A::image(b.m()));
  EXPECT_FALSE(A::processed(b.m()));
  EXPECT_EQ(*A::dataURL(b.m()), previous);
  EXPECT_EQ(b.m().signatureMode(), SignatureMode::custom);

  // Not a picture: nothing, no message.
  ModelFixture::put(b.files.path(), "notes.png", "text");
  b.fakes.panels->push(b.file("notes.png"));
  const QString status = b.m().recipeStatus();
  b.m().chooseCustomSignature();
  EXPECT_EQ(*A::dataURL(b.m()), previous);
  EXPECT_EQ(b.m().recipeStatus(), status);

  // One coloured row on a transparent ground: thickening would spread it to other rows, and inking
  // would change its colour.
  QImage logo(30, 20, QImage::Format_RGBA8888_Premultiplied);
  logo.fill(Qt::transparent);
  for (int x = 0; x < 30; ++x) logo.setPixelColor(x, 10, QColor(200, 30, 40));
  ASSERT_TRUE(logo.save(b.file("brand.png"), "PNG"));
  b.fakes.panels->push(b.file("brand.png"));
  // A value that no preset here gives, so any new placement of the mark would be noticed.
  b.m().assignSignX(0.3);
  b.m().chooseCustomSignature();
  EXPECT_EQ(b.m().customSignName(), "brand.png");
  EXPECT_EQ(b.m().signatureMode(), SignatureMode::custom);
  EXPECT_EQ(b.m().signX(), 0.3);
  const QImage mark = Platform::decodeDataURL(A::dataURL(b.m())->toLatin1());
  ASSERT_EQ(mark.size(), QSize(30, 20));
  EXPECT_EQ(mark.pixelColor(5, 10), QColor(200, 30, 40));  // neither weighted nor styled
  EXPECT_EQ(mark.pixelColor(5, 2).alpha(), 0);
  // Weight, ink and outline leave a file mark alone.
  const QString chosen = *A::dataURL(b.m());
  // The asset's source picture is gone since the cancelled panel, so there is nothing to restyle,
  // and the file's data URL must stay the same character for character.
  b.m().assignSignWeight(1);
  b.m().assignSignOutline(10);
  EXPECT_EQ(*A::dataURL(b.m()), chosen);
  EXPECT_EQ(b.m().signX(), 0.3);
}

TEST(SignatureMarks, LogoImportChoosesTheNewLogo) {
  Bench b;
  const QString userDir = b.m().signatureUserDir();
  // Dark ink on white.
  QImage art(200, 100, QImage::Format_RGBA8888_Premultiplied);
  art.fill(Qt::white);
  for (int y = 40; y < 60; ++y)
    for (int x = 20; x < 180; ++x) art.setPixelColor(x, y, Qt::black);
  ASSERT_TRUE(art.save(b.file("My Logo.png"), "PNG"));

  b.fakes.panels->push(b.file("My Logo.png"));
  b.m().addLogoFile();
  EXPECT_TRUE(b.fakes.panels->requests().back().title.startsWith("Choose a logo image"));
  // The id comes from the file name without its extension, lower-cased and with the space turned
  // into a hyphen. It also names the stored picture, my-logo.png.
  EXPECT_EQ(b.m().selectedSignatureID(), QString("my-logo"));
  EXPECT_EQ(b.m().customSignName(), "ROWNEL MY LOGO");
  EXPECT_EQ(b.m().signatureMode(), SignatureMode::custom);
  ASSERT_TRUE(b.m().signatureManifest());
  // The new entry goes to the end of the list, so the order of the existing assets does not
  // change.
  EXPECT_EQ(b.m().signatureManifest()->signatures.back().id, "my-logo");
  EXPECT_TRUE(b.m().signatureThumbs().count("my-logo"));
  EXPECT_TRUE(QFileInfo(QDir(userDir).filePath("my-logo.png")).isFile());
  EXPECT_EQ(A::image(b.m())->height(), 600);  // a mark is 600 pixels high

  // The same file again gets a free id.
  b.fakes.panels->push(b.file("My Logo.png"));
  b.m().addLogoFile();
  EXPECT_EQ(b.m().selectedSignatureID(), QString("my-logo-2"));

  // No ink at all.
  ASSERT_TRUE(ModelFixture::solid(50, 50, Qt::white).save(b.file("blank.png"), "PNG"));
  b.fakes.panels->push(b.file("blank.png"));
  b.m().addLogoFile();
  // A failed import reports the file by name and leaves the previous selection in place.
  EXPECT_EQ(b.m().recipeStatus(), "Could not convert blank.png into a white line logo.");
  EXPECT_EQ(b.m().selectedSignatureID(), QString("my-logo-2"));

  // Cancelled: nothing.
  b.fakes.panels->pushCancel();
  // Emptied first because the failed import above left its message there; a cancelled panel must
  // add none.
  b.m().assignRecipeStatus("");
  b.m().addLogoFile();
  EXPECT_EQ(b.m().recipeStatus(), "");
}

TEST(SignatureMarks, LogoImportKeepsTheUserStoreSound) {
  Bench b;
  const QString userDir = b.m().signatureUserDir();
  QImage art(120, 60, QImage::Format_RGBA8888_Premultiplied);
  // Transparent here, white in the previous test: ink has to be found on either kind of
  // background.
  art.fill(Qt::transparent);
  for (int y = 20; y < 40; ++y)
    for (int x = 10; x < 110; ++x) art.setPixelColor(x, y, Qt::black);
  ASSERT_TRUE(art.save(b.file("seal.png"), "PNG"));

  // A damaged user manifest is set aside, not overwritten.
  ModelFixture::put(userDir, "manifest.json", "{ not json");
  b.fakes.panels->push(b.file("seal.png"));
  b.m().addLogoFile();
  // The damaged manifest does not stop the import: the logo is still stored and selected.
  EXPECT_EQ(b.m().selectedSignatureID(), QString("seal"));
  EXPECT_EQ(TestSupport::readAll(QDir(userDir).filePath("manifest.json.bad-1")), QByteArray("{ not json"));

  // Entries whose id or file climbs out of the store are never offered.
  ModelFixture::put(userDir, "manifest.json", R"({"signatures": [
      {"id": "../evil", "name": "E", "file": "assets/signatures/evil.png", "kind": "mark"},
      {"id": "abs", "name": "A", "file": "/etc/passwd", "kind": "mark"},
      {"id": "ok", "name": "OK", "file": "assets/signatures/ok.png", "kind": "mark"}]})");
  // Gives the valid entry a real picture. The entry's path starts with assets/signatures, yet the
  // file sits directly in the user folder.
  ModelFixture::putImage(userDir, "ok.png", ModelFixture::solid(10, 10, Qt::white));
  b.fakes.panels->push(b.file("seal.png"));
  b.m().addLogoFile();
  std::vector<QString> ids;
  for (const SignatureAsset& a : b.m().signatureManifest()->signatures) ids.push_back(a.id);
  // Exactly one: the valid entry survives its rejected neighbours and is not listed twice after
  // the import.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "ok"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "../evil"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "abs"), 0);
  // The manifest was replaced by one without "seal", yet that id still counts as taken after the
  // first import.
  EXPECT_EQ(b.m().selectedSignatureID(), QString("seal-2"));
}

TEST(SignatureMarks, LogoImportFailsWhenItsEntryCannotBeWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes over a read-only file";
  Bench b;
  const QString userDir = b.m().signatureUserDir();
  QImage art(120, 60, QImage::Format_RGBA8888_Premultiplied);
  art.fill(Qt::transparent);
  for (int y = 20; y < 40; ++y)
    for (int x = 10; x < 110; ++x) art.setPixelColor(x, y, Qt::black);
  ASSERT_TRUE(art.save(b.file("seal.png"), "PNG"));
  const QString manifest = QDir(userDir).filePath("manifest.json");
  // Valid JSON with no entries, so it is not set aside as damaged, and the failure can come only
  // from writing it.
  ModelFixture::put(userDir, "manifest.json", R"({"signatures": []})");
  ASSERT_TRUE(QFile::setPermissions(manifest, QFileDevice::ReadOwner));

  b.fakes.panels->push(b.file("seal.png"));
  b.m().addLogoFile();
  // Write permission is restored before the checks, so it comes back whatever they find.
  QFile::setPermissions(manifest, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_EQ(b.m().recipeStatus(), "Could not convert seal.png into a white line logo.");
  // The import has to leave picture and entry together or neither; a picture left behind would be
  // a file that no entry names.
  EXPECT_FALSE(QFileInfo::exists(QDir(userDir).filePath("seal.png")));  // no picture without its entry
  EXPECT_FALSE(b.m().selectedSignatureID());
  // Byte for byte the same, so the failed write neither emptied nor cut short the existing
  // manifest.
  EXPECT_EQ(TestSupport::readAll(manifest), QByteArray(R"({"signatures": []})"));
}
