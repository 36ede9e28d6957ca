// Value types, the material and passport catalogs and the theme palette.
#include "model_fixture.h"
#include "model_types.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using ModelFixture::put;

// Feeds each raw text back through its own parser, so a spelling changed on only one side fails
// here. The fixed texts further down catch what a round trip can't: a spelling changed in both
// directions at once.
TEST(ModelTypes, RawTextsRoundTripAndNothingElseBuildsAValue) {
  for (FrameMode m : allFrameModes) EXPECT_EQ(frameModeFromRaw(rawValue(m)), m);
  for (FrameColor c : allFrameColors) EXPECT_EQ(frameColorFromRaw(rawValue(c)), c);
  for (Ratio r : allRatios) EXPECT_EQ(ratioFromRaw(rawValue(r)), r);
  QStringList order;
  for (Ratio r : allRatios) order << rawValue(r);
  // Pins the order of allRatios as well as the texts; the dims table in the next test is matched
  // to it by index.
  EXPECT_EQ(order, QStringList({"1:1", "4:5", "9:16", "3:2", "16:9", "2:3"}));
  EXPECT_EQ(rawValue(FrameMode::border), "BORDER");

  // Raw texts differ from the enumerator names: "BLACK" gives TolvTheme::dark here and
  // FrameColor::black two lines down, so the meaning depends on the parser used.
  EXPECT_EQ(tolvThemeFromRaw("BLACK"), TolvTheme::dark);
  EXPECT_EQ(tolvThemeFromRaw("WHITE"), TolvTheme::white);
  EXPECT_EQ(frameColorFromRaw("BLACK"), FrameColor::black);
  // Near misses: swapped numbers, a space on either side, lower case, empty. Parsers must match
  // exactly, without trimming or folding case. Each text goes through all four parsers, so one
  // that is valid for any of them can't be listed.
  for (const char* bad : {"5:4", "1:1 ", " 1:1", "1x1", "", "none", "black", "dark"}) {
    EXPECT_FALSE(ratioFromRaw(bad)) << bad;
    EXPECT_FALSE(frameModeFromRaw(bad)) << bad;
    EXPECT_FALSE(frameColorFromRaw(bad)) << bad;
    EXPECT_FALSE(tolvThemeFromRaw(bad)) << bad;
  }
}

TEST(ModelTypes, RatioDimsAndFrameColours) {
  // One row per ratio, in the order of allRatios. The loop below runs to allRatios.size(), so a
  // new ratio needs its row here too.
  const std::pair<int32_t, int32_t> dims[] = {{1, 1}, {4, 5}, {9, 16}, {3, 2}, {16, 9}, {2, 3}};
  for (size_t i = 0; i < allRatios.size(); ++i) EXPECT_EQ(ratioDims(allRatios[i]), dims[i]);
  const QColor w = frameColorValue(FrameColor::white), b = frameColorValue(FrameColor::black);
  // The frame white is a little off pure white, 254 red and 253 blue out of 255, so Qt::white
  // would not pass.
  EXPECT_EQ(w.toRgb().red(), 254);
  EXPECT_EQ(w.toRgb().blue(), 253);
  EXPECT_EQ(b.toRgb().green(), 10);
  EXPECT_EQ(w.alphaF(), 1.0f);
}

// Goes dark, white, dark on the shared palette. The second dark pass must give back the colours
// saved from the first, which shows that nothing of the white column stays behind.
TEST(ModelTypes, PaletteAppliesBothColumnsAndSignalsOnce) {
  TolvPalette& p = TolvPalette::instance();
  int notes = 0;
  auto c = QObject::connect(&p, &TolvPalette::changed, [&] { ++notes; });
  p.apply(TolvTheme::dark);
  const QColor darkBg = p.bg(), darkFg = p.fg(), darkPreview = p.preview();
  // QColor keeps channels as 16-bit integers, in steps of about 0.000015, so 0.039 does not come
  // back exactly. A tolerance of 1e-4 absorbs that rounding.
  EXPECT_NEAR(darkBg.redF(), 0.039, 1e-4);
  EXPECT_NEAR(darkFg.greenF(), 0.957, 1e-4);
  p.apply(TolvTheme::white);
  EXPECT_EQ(p.bg(), QColor::fromRgbF(1, 1, 1));
  EXPECT_NEAR(p.fg().blueF(), 0.051, 1e-4);
  EXPECT_NEAR(p.dim().greenF(), 0.415, 1e-4);
  EXPECT_NEAR(p.hair().redF(), 0.863, 1e-4);
  EXPECT_NEAR(p.panel().blueF(), 0.922, 1e-4);
  EXPECT_NEAR(p.preview().redF(), 0.941, 1e-4);
  p.apply(TolvTheme::dark);
  EXPECT_EQ(p.bg(), darkBg);
  EXPECT_EQ(p.preview(), darkPreview);
  EXPECT_NEAR(p.dim().redF(), 0.61, 1e-4);
  EXPECT_NEAR(p.hair().greenF(), 0.17, 1e-4);
  EXPECT_NEAR(p.panel().redF(), 0.09, 1e-4);
  // Three apply calls, three signals: one per call, not one per colour. The first counts too, as
  // the connection was made before it.
  EXPECT_EQ(notes, 3);
  // The lambda holds a reference to the local counter while the palette is shared, so the
  // connection must not outlive this test. The checks above are EXPECT, not ASSERT, so a failed
  // one still reaches this line.
  QObject::disconnect(c);
}

namespace {

// The baseline that decodes to 3 categories and 1 item. "pho" leaves the optional members out and
// "nul" sets them to null, while "extra" and "unknown" are members the decoder has to ignore.
const QByteArray kGoodMaterials = R"({
  "categories": [
    {"id": "tex", "name": "Textures", "kind": "texture", "blend": "multiply", "opacity": 0.7, "scale": 1},
    {"id": "pho", "name": "Photos", "kind": "photo"},
    {"id": "nul", "name": "Nulls", "kind": "collage", "blend": null, "opacity": null, "scale": null}
  ],
  "items": [
    {"id": "paper", "name": "Paper", "category": "tex", "kind": "texture", "file": "tex/paper.png", "extra": 1}
  ],
  "unknown": {"ignored": true}
})";

// Edits a copy of the baseline. QByteArray::replace changes nothing when `from` is not found, so
// `from` has to match the text above to the space.
QByteArray replaced(const char* from, const char* to) {
  QByteArray b = kGoodMaterials;
  b.replace(from, to);
  return b;
}

}  // namespace

// One bad value must empty both lists, not just drop its entry: a null file in the only item also
// costs the three good categories.
TEST(MaterialsCatalogTest, DecodingIsAllOrNothing) {
  struct Case {
    const char* name;
    QByteArray bytes;
    // Expected counts after load. A refused document gives 0 and 0, the same as the valid "empty
    // lists" case.
    size_t categories;
    size_t items;
  };
  const Case cases[] = {
      {"good", kGoodMaterials, 3, 1},
      {"integer opacity counts as a real", replaced("\"opacity\": 0.7", "\"opacity\": 1"), 3, 1},
      {"boolean opacity", replaced("\"opacity\": 0.7", "\"opacity\": true"), 0, 0},
      {"string opacity", replaced("\"opacity\": 0.7", "\"opacity\": \"0.7\""), 0, 0},
      {"categories but no items", R"({"categories": [{"id": "a", "name": "A", "kind": "k"}]})", 0, 0},
      {"items but no categories", R"({"items": []})", 0, 0},
      {"missing required name", replaced("\"name\": \"Paper\", ", ""), 0, 0},
      {"null required file", replaced("\"tex/paper.png\"", "null"), 0, 0},
      {"null array element", replaced("\"items\": [", "\"items\": [null, "), 0, 0},
      {"number as id", replaced("\"id\": \"paper\"", "\"id\": 7"), 0, 0},
      {"top level array", "[]", 0, 0},
      {"invalid JSON", "{\"categories\": [", 0, 0},
      {"empty lists", R"({"categories": [], "items": []})", 0, 0},
  };
  for (const Case& c : cases) {
    // A new folder per case, so no manifest carries over. root/materials is the first place
    // searched, so the manifest put there is the one read.
    QTemporaryDir root;
    put(root.path(), "materials/manifest.json", c.bytes);
    const MaterialCatalogFile f = MaterialsCatalog::load(root.path(), QString());
    EXPECT_EQ(f.categories.size(), c.categories) << c.name;
    EXPECT_EQ(f.items.size(), c.items) << c.name;
  }
}

TEST(MaterialsCatalogTest, OptionalMembersAbsentOrNullAreAbsent) {
  std::optional<MaterialCatalogFile> f = MaterialCatalogFile::decode(kGoodMaterials);
  // Stops the test here on a failed decode, before the empty optional is dereferenced.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->categories[0].blend, QString("multiply"));
  EXPECT_EQ(f->categories[0].opacity, 0.7);
  EXPECT_EQ(f->categories[0].scale, 1.0);
  // Index 1 has the members missing, index 2 has them null; both must read as absent.
  for (int i : {1, 2}) {
    EXPECT_FALSE(f->categories[size_t(i)].blend);
    EXPECT_FALSE(f->categories[size_t(i)].opacity);
    EXPECT_FALSE(f->categories[size_t(i)].scale);
  }
  EXPECT_EQ(f->items[0], (MaterialItem{"paper", "Paper", "tex", "texture", "tex/paper.png"}));
}

// Fills the places from last to first, so each new manifest must win over those already there:
// root/materials, root/assets/materials, resources, then assets/materials under the current
// directory.
TEST(MaterialsCatalogTest, SearchOrderAndAFaultyFirstManifestEndsTheSearch) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir root, resources;
  const QByteArray one = R"({"categories": [], "items": [{"id": "a", "name": "A", "category": "c", "kind": "k", "file": "a.png"}]})";
  // Resources and the current directory only: no looks root.
  put(resources.path(), "materials/manifest.json", one);
  put(cwd.path(), "assets/materials/manifest.json", "{}");
  EXPECT_EQ(MaterialsCatalog::directory(std::nullopt, resources.path()), resources.path() + "/materials");
  EXPECT_EQ(MaterialsCatalog::load(std::nullopt, resources.path()).items.size(), 1u);
  // The manifest here is just "{}", yet its folder is chosen: directory() does not judge the
  // content.
  EXPECT_EQ(MaterialsCatalog::directory(std::nullopt, QString()), QDir(cwd.path()).filePath("assets/materials"));
  // root/assets/materials comes before the resources.
  put(root.path(), "assets/materials/manifest.json", one);
  EXPECT_EQ(MaterialsCatalog::directory(root.path(), resources.path()), root.path() + "/assets/materials");
  // root/materials with invalid JSON wins the search and gives nothing.
  put(root.path(), "materials/manifest.json", "not json");
  EXPECT_EQ(MaterialsCatalog::directory(root.path(), resources.path()), root.path() + "/materials");
  // root/assets/materials and the resources still hold a good manifest with one item, so an empty
  // result shows that load() did not move on to them.
  const MaterialCatalogFile f = MaterialsCatalog::load(root.path(), resources.path());
  EXPECT_TRUE(f.categories.empty());
  EXPECT_TRUE(f.items.empty());
}

TEST(MaterialsCatalogTest, ItemUrlsJoinSafelyWithoutTestingExistence) {
  QTemporaryDir root;
  put(root.path(), "materials/manifest.json", kGoodMaterials);
  MaterialItem item{"x", "X", "tex", "texture", "sub/dir/none.png"};
  EXPECT_EQ(MaterialsCatalog::url(item, root.path(), QString()), root.path() + "/materials/sub/dir/none.png");
  // Refused whether or not a file is there: "a/../../x" starts inside the folder but resolves to
  // "../x", one level above it.
  for (const char* bad : {"../x", "/etc/passwd", "a/../../x", ""}) {
    item.file = bad;
    EXPECT_FALSE(MaterialsCatalog::url(item, root.path(), QString())) << bad;
  }
  QTemporaryDir empty;
  item.file = "a.png";
  // Keeps the search away from an assets/materials folder in the directory the tests were started
  // from; with no manifest found, there is no folder to join the file to.
  ModelFixture::ScopedCwd cwd;
  EXPECT_FALSE(MaterialsCatalog::url(item, empty.path(), QString()));
}

TEST(PassportCatalogTest, SearchBesideTheLooksRootThenResources) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top, resources;
  // The catalog looks next to the looks root, so with root at top/assets the folder that counts is
  // top/passports.
  const QString root = top.path() + "/assets";
  QDir().mkpath(root);
  const QByteArray list = R"({"passports": [{"id": "p1", "name": "One", "note": null, "file": "one.json"},
                                            {"id": "p2", "name": "Two", "note": "n", "file": "../two.json"}]})";
  // Inside the root does not count.
  put(root, "passports/manifest.json", list);
  EXPECT_FALSE(PassportCatalog::directory(root, QString()));
  put(resources.path(), "passports/manifest.json", R"({"passports": []})");
  EXPECT_EQ(PassportCatalog::directory(root, resources.path()), resources.path() + "/passports");
  put(top.path(), "passports/manifest.json", list);
  EXPECT_EQ(PassportCatalog::directory(root, resources.path()), top.path() + "/passports");
  // The second entry's file climbs out of the folder, yet load() keeps it; the path is only
  // refused when text() is asked for it.
  const std::vector<BuiltinPassport> passports = PassportCatalog::load(root, resources.path());
  ASSERT_EQ(passports.size(), 2u);
  EXPECT_FALSE(passports[0].note);
  EXPECT_EQ(passports[1].note, QString("n"));

  put(top.path(), "passports/one.json", "{\"schema\": \"vesk.passport\"}");
  EXPECT_EQ(PassportCatalog::text(passports[0], root, resources.path()), QString("{\"schema\": \"vesk.passport\"}"));
  // Puts a real file where "../two.json" leads, so the refusal comes from the path and not from a
  // missing file.
  put(top.path(), "two.json", "{}");
  EXPECT_FALSE(PassportCatalog::text(passports[1], root, resources.path()));  // climbs out
  // Same entry and path as the successful read above, only the bytes differ; 0xff can't occur in
  // UTF-8.
  put(top.path(), "passports/one.json", QByteArray("\xff\xfe{}", 4));
  EXPECT_FALSE(PassportCatalog::text(passports[0], root, resources.path()));  // not UTF-8
  // A wrong type anywhere empties the list.
  put(top.path(), "passports/manifest.json", R"({"passports": [{"id": "p1", "name": "One", "note": 3, "file": "f"}]})");
  EXPECT_TRUE(PassportCatalog::load(root, resources.path()).empty());
}
