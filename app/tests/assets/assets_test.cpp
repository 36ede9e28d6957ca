// The looks root the application ships (assets/): every manifest decodes
// strictly, ids are unique and resolve, every LUT and picture reads, the
// passports verify with the committed key, every look finds itself in the
// DNA library, every recipe renders within the document's limits, and the
// generator reproduces the committed bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "look_catalog.h"
#include "platform.h"
#include "project_renderer.h"
#include "recipe_catalog.h"
#include "recipe_params.h"
#include "recipe_renderer.h"
#include "signature_assets.h"
#include "test_support.h"
#include "vesk_core.h"

namespace {

// The path comes from the build as a macro, so the tests read the source assets wherever they are
// run from.
const QString kRoot = QStringLiteral(VESK_ASSETS_DIR);

QByteArray readRoot(const QString& rel) { return TestSupport::readAll(kRoot + "/" + rel); }

std::string str(const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

// Decoded once, on first use, and shared by the tests. A failed decode gives an empty manifest
// instead of stopping here; the strict decoding test reports the failure itself, and the tests
// that count entries fail on the empty one.
const RecipeManifest& recipeManifest() {
  static const RecipeManifest m = [] {
    auto d = RecipeManifest::decode(readRoot("looks/recipes/manifest.json"));
    return d ? *d : RecipeManifest{};
  }();
  return m;
}

const LookManifest& lookManifest() {
  static const LookManifest m = [] {
    auto d = LookManifest::decode(readRoot("looks/builtin/manifest.json"));
    return d ? *d : LookManifest{};
  }();
  return m;
}

// Returns copies, in manifest order, so that callers may loop over the temporary result without
// holding on to the groups.
std::vector<Recipe> allRecipes() {
  std::vector<Recipe> out;
  for (const auto& g : recipeManifest().groups)
    for (auto& r : g.allRecipes()) out.push_back(r);
  return out;
}

// Names a recipe may use for a filter. A recipe using a new filter fails the recipe test until the
// name is added here.
const std::set<QString> kFilters = {"none",   "mono",  "fade",   "blur",    "metal",
                                    "swirl",  "marble", "glitch", "emboss",  "ripple",
                                    "streak", "brushed", "halftone", "posterize", "scanline"};
const std::set<QString> kBlends = {
    "source-over", "multiply",    "screen",      "overlay",      "lighten",     "darken",
    "color-dodge", "color-burn",  "difference",  "exclusion",    "soft-light",  "hard-light",
    "color",       "luminosity",  "hue",         "saturation",   "linear-dodge", "linear-burn",
    "vivid-light", "point-light", "linear-light", "pin-light",   "hard-mix",    "subtract",
    "divide",      "darker-color", "lighter-color"};
// These two sets work in both directions: the recipe test rejects names outside them, and the tree
// test requires the recipes together to use each name at least once. Adding an entry therefore
// needs a recipe that uses it.
const std::set<QString> kMasks = {"none", "torn", "color", "strip", "circle", "ellipse"};
const std::set<QString> kComponents = {"bokeh",   "leak",  "haze",  "cobalt", "paper",
                                       "highlights", "shadows", "edges", "color", "soft"};

// The '#' is required here, unlike in the renderer's own colour parser, which also takes the bare
// six digits.
bool sixDigitHex(const QString& s) {
  static const QRegularExpression re(QStringLiteral("^#[0-9a-fA-F]{6}$"));
  return re.match(s).hasMatch();
}

// ---- manifests ---------------------------------------------------------------------

TEST(AssetManifests, AllDecodeStrictly) {
  EXPECT_TRUE(RecipeManifest::decode(readRoot("looks/recipes/manifest.json")).has_value());
  EXPECT_TRUE(LookManifest::decode(readRoot("looks/builtin/manifest.json")).has_value());
  EXPECT_TRUE(SignatureManifest::decode(readRoot("signatures/manifest.json")).has_value());
  EXPECT_TRUE(LookCatalog::load(kRoot).has_value());
  // The user directory is a path this test never creates, so that signatures of whoever runs the
  // tests do not take part.
  EXPECT_TRUE(SignatureAssets::load(kRoot, QDir::tempPath() + "/no-user-signatures").has_value());
}

TEST(AssetManifests, LooksCountBrandsAndResolve) {
  const auto& m = lookManifest();
  ASSERT_EQ(m.luts.size(), 39u);
  EXPECT_GE(m.brands.size(), 5u);
  EXPECT_LE(m.brands.size(), 6u);
  std::set<QString> ids, brandIds;
  for (const auto& l : m.luts) {
    // insert reports false in its second member when the id is already present, which is how the
    // tests in this file find duplicates.
    EXPECT_TRUE(ids.insert(l.id).second) << "duplicate look " << l.id.toStdString();
    EXPECT_TRUE(l.description.has_value() && !l.description->isEmpty()) << l.id.toStdString();
  }
  // Counts how often the brands name each look. A look no brand names reads as 0 below, because
  // operator[] creates the entry, and one named by two brands reads as 2; both differ from the
  // required 1.
  std::map<QString, int> listed;
  for (const auto& b : m.brands) {
    EXPECT_TRUE(brandIds.insert(b.id).second) << b.id.toStdString();
    for (const auto& id : b.looks) {
      EXPECT_TRUE(ids.count(id)) << "brand " << b.id.toStdString() << " names " << id.toStdString();
      ++listed[id];
    }
  }
  for (const auto& l : m.luts) {
    EXPECT_EQ(listed[l.id], 1) << l.id.toStdString() << " is listed once";
    EXPECT_TRUE(brandIds.count(l.brand)) << l.id.toStdString();
  }
}

TEST(AssetManifests, RecipeTreeShape) {
  const auto& m = recipeManifest();
  ASSERT_FALSE(m.groups.empty());
  EXPECT_EQ(m.groups.front().id, "zalu");
  const auto recipes = allRecipes();
  EXPECT_EQ(recipes.size(), 42u);
  std::set<QString> ids, groupIds;
  int maxDepth = 0;
  // A std::function because the lambda calls itself. Top-level groups are depth 1, so a maximum of
  // 3 means a group inside a group inside a top-level one; group ids must be unique over all
  // levels, not just among siblings.
  std::function<void(const RecipeGroup&, int)> walk = [&](const RecipeGroup& g, int depth) {
    maxDepth = std::max(maxDepth, depth);
    EXPECT_TRUE(groupIds.insert(g.id).second) << g.id.toStdString();
    for (const auto& c : g.children.value_or(std::vector<RecipeGroup>{})) walk(c, depth + 1);
  };
  for (const auto& g : m.groups) walk(g, 1);
  EXPECT_EQ(maxDepth, 3);
  // These flags and sets gather what the recipes use as a whole. They are coverage checks:
  // removing the last recipe with a brush, or the last component that overrides a default, fails
  // the test although every remaining recipe is valid.
  bool aura = false, bone = false, withBrush = false, overridden = false;
  std::set<QString> kinds, masks;
  for (const auto& r : recipes) {
    EXPECT_TRUE(ids.insert(r.id).second) << "duplicate recipe " << r.id.toStdString();
    aura |= r.id.startsWith("aura");
    bone |= r.id.startsWith("bone");
    withBrush |= r.brush.has_value();
    for (const auto& c : r.components.value_or(std::vector<RecipeComponent>{})) {
      kinds.insert(c.kind);
      overridden |= c.opacity || c.scale || c.blend || c.filter || c.amount;
    }
    for (const auto& o : r.overlays.value_or(std::vector<RecipeFilter>{})) {
      // An overlay without a mask counts as "none", so that name is covered without being written
      // out.
      masks.insert(o.mask.value_or("none"));
      // A colour mask selects by closeness to a colour, so the recipe has to state its tolerance.
      if (o.mask == QStringLiteral("color")) {
        EXPECT_TRUE(o.tol.has_value()) << r.id.toStdString();
      }
    }
  }
  EXPECT_TRUE(aura && bone && withBrush && overridden);
  EXPECT_EQ(kinds, kComponents);
  EXPECT_EQ(masks, kMasks);
}

TEST(AssetManifests, EveryLutResolvesAndParses) {
  std::set<QString> lookIds, recipeLutIds;
  for (const auto& l : lookManifest().luts) lookIds.insert(l.id);
  int vlt = 0;
  // The assertion inside returns from this lambda only, so one unreadable file does not keep the
  // remaining looks from being checked.
  auto check = [&](const QString& id, const QString& file, bool builtin) {
    const QByteArray text = readRoot(file);
    ASSERT_FALSE(text.isEmpty()) << file.toStdString();
    // Two points of three channels each: a neutral grey and a saturated red, six values in and six
    // out. Only the return code is checked, not the colours.
    const double pts[6] = {0.18, 0.18, 0.18, 0.9, 0.2, 0.1};
    double out[6];
    EXPECT_EQ(vesk_lut_sample_points(text.constData(), static_cast<size_t>(text.size()), pts, 2, out), 0)
        << id.toStdString();
    if (builtin) {
      // Built-in looks are 33-point cubes: the DNA match reads nothing else.
      const uint8_t px[3] = {10, 128, 250};
      uint8_t dst[3];
      int32_t info = 0;
      // One pixel is enough, because the call also reports the cube's edge length through its last
      // argument.
      EXPECT_EQ(vesk_lut_apply(text.constData(), static_cast<size_t>(text.size()), px, dst, 1, &info), 0);
      EXPECT_EQ(info, 33) << id.toStdString();
      // The text is lowered first, so the marker has to be written in lower case here. The count
      // proves that at least one built-in look is in this variant of the format.
      if (text.toLower().contains("# panasonic vlt file")) ++vlt;
    }
  };
  for (const auto& l : lookManifest().luts) check(l.id, l.file, true);
  for (const auto& l : recipeManifest().luts) {
    // A recipe names a LUT by id alone and may mean either manifest, so an id present in both
    // would be ambiguous.
    EXPECT_FALSE(lookIds.count(l.id)) << l.id.toStdString() << " is in both manifests";
    EXPECT_TRUE(recipeLutIds.insert(l.id).second) << l.id.toStdString();
    check(l.id, l.file, false);
  }
  EXPECT_GE(vlt, 1);
  for (const auto& r : allRecipes()) {
    if (r.lut) {
      EXPECT_TRUE(lookIds.count(*r.lut) || recipeLutIds.count(*r.lut))
          << r.id.toStdString() << " names " << r.lut->toStdString();
    }
  }
  const QByteArray demo = readRoot("demo-look.cube");
  EXPECT_TRUE(demo.contains("TITLE \"Tolv Vivid (demo)\"\n"));
  int32_t info = 0;
  const uint8_t px[3] = {1, 2, 3};
  uint8_t dst[3];
  EXPECT_EQ(vesk_lut_apply(demo.constData(), static_cast<size_t>(demo.size()), px, dst, 1, &info), 0);
  EXPECT_EQ(info, 33);
}

// Strict reading of the two catalogs the application model reads itself:
// required strings, optional typed members.
void expectString(const nlohmann::json& o, const char* key, const std::string& where) {
  // A fatal failure here leaves only this helper; the calling test carries on, so one bad member
  // does not hide the others.
  ASSERT_TRUE(o.contains(key) && o[key].is_string()) << where << "." << key;
}

TEST(AssetManifests, MaterialsDecodeAndEveryPictureReads) {
  const auto j = nlohmann::json::parse(str(readRoot("materials/manifest.json")));
  ASSERT_TRUE(j["categories"].is_array() && j["items"].is_array());
  std::map<std::string, std::string> kindOf;
  for (const auto& c : j["categories"]) {
    for (const char* k : {"id", "name", "kind"}) expectString(c, k, "category");
    if (c.contains("blend")) {
      EXPECT_TRUE(c["blend"].is_string());
    }
    if (c.contains("opacity")) {
      EXPECT_TRUE(c["opacity"].is_number());
    }
    if (c.contains("scale")) {
      EXPECT_TRUE(c["scale"].is_number());
    }
    // The kind is kept by category id for the item checks below; a repeated id is refused by
    // emplace and fails.
    EXPECT_TRUE(kindOf.emplace(c["id"], c["kind"]).second);
  }
  std::set<std::string> names;
  for (const auto& [id, kind] : kindOf) names.insert(id);
  const std::set<std::string> catNames = [&] {
    std::set<std::string> s;
    for (const auto& c : j["categories"]) s.insert(c["name"].get<std::string>());
    return s;
  }();
  // An exact comparison: adding, dropping or renaming a category has to be matched here.
  EXPECT_EQ(catNames, (std::set<std::string>{"原片", "作品", "纹理", "拼接"}));
  std::set<std::string> itemIds;
  std::map<std::string, int> perCategory;
  for (const auto& it : j["items"]) {
    for (const char* k : {"id", "name", "category", "kind", "file"}) expectString(it, k, "item");
    EXPECT_TRUE(itemIds.insert(it["id"]).second) << it["id"];
    // Stops the test on an unknown category, which would otherwise get a count of its own in the
    // next line without being noticed.
    ASSERT_TRUE(kindOf.count(it["category"])) << it["id"];
    ++perCategory[it["category"]];
    // The file name comes from the manifest, so it is joined through the platform's path check; a
    // name it refuses ends the test before anything is opened.
    const auto path = Platform::safeJoin(kRoot + "/materials", QString::fromStdString(it["file"]));
    ASSERT_TRUE(path.has_value()) << it["file"];
    QImageReader reader(*path);
    const QImage img = reader.read();
    EXPECT_FALSE(img.isNull()) << it["file"];
    EXPECT_LE(std::max(img.width(), img.height()), 1600) << it["file"];
  }
  for (const auto& [id, kind] : kindOf) {
    // A category without items has no entry yet and reads as 0, so empty categories fail.
    EXPECT_GT(perCategory[id], 0) << id;
  }
  EXPECT_EQ(kindOf["photos"], "photo");

  const QImage sample(kRoot + "/sample.jpg");
  EXPECT_EQ(sample.size(), QSize(2400, 1600));
}

// ---- signatures -------------------------------------------------------------------

TEST(AssetSignatures, PlacementsSizesAndMarksRender) {
  auto m = SignatureManifest::decode(readRoot("signatures/manifest.json"));
  ASSERT_TRUE(m.has_value());
  EXPECT_GT(m->margin, 0);
  EXPECT_EQ(m->placements.size(), 9u);
  std::set<QString> placements, sizes;
  for (const auto& p : m->placements) placements.insert(p.id);
  for (const auto& s : m->sizes) sizes.insert(s.id);
  EXPECT_TRUE(placements.count("br"));
  EXPECT_EQ(sizes, (std::set<QString>{"s", "m", "l"}));
  bool wordmark = false;
  const QImage sample(kRoot + "/sample.jpg");
  // A small copy keeps the render repeated for each signature cheap. Its size, 600 by 400, must
  // agree with the one given to photoScale below.
  const QString photo = Platform::jpegDataURL(sample.scaled(600, 400), 85);
  for (const auto& a : m->signatures) {
    wordmark |= a.kind == "wordmark";
    // The file name is derived from the id, so renaming a signature means renaming its picture
    // too.
    EXPECT_EQ(a.file, "signatures/" + a.id + ".png");
    const QImage img = SignatureAssets::image(a, kRoot, QDir::tempPath() + "/no-user-signatures");
    ASSERT_FALSE(img.isNull()) << a.id.toStdString();
    // White on transparent: some pixels fully clear, every visible one white.
    const QImage rgba = img.convertToFormat(QImage::Format_RGBA8888);
    int clear = 0, ink = 0;
    for (int y = 0; y < rgba.height(); ++y) {
      const uchar* row = rgba.constScanLine(y);
      for (int x = 0; x < rgba.width(); ++x) {
        const uchar* p = row + 4 * x;
        if (p[3] == 0) ++clear;
        if (p[3] == 255) {
          ++ink;
          // The bitwise AND of the three channels is 255 only when each of them is 255, so one
          // comparison tests for white. Partly transparent edge pixels are neither counted nor
          // checked.
          EXPECT_EQ(p[0] & p[1] & p[2], 255) << a.id.toStdString();
        }
      }
    }
    EXPECT_GT(clear, 0);
    EXPECT_GT(ink, 0);
    // Default parameters and no LUT, so the custom signature is the only thing that varies between
    // these renders.
    const auto r = RecipeRenderer::render(photo, RecipeRenderer::photoScale(600, 400), RecipeParams{},
                                          std::nullopt, kRoot, SignatureMode::custom,
                                          Platform::pngDataURL(img), 1.0, 1.0, 0.0, 0.0);
    EXPECT_EQ(r.width, ProjectRenderer::canvas) << a.id.toStdString();
  }
  EXPECT_TRUE(wordmark);
}

// ---- passports ----------------------------------------------------------------------

TEST(AssetPassports, ValidateAndVerifyWithTheCommittedKey) {
  // Trimmed because a line break at the end of the key file would count towards the length and
  // spoil the comparison with the key inside each passport.
  const QString key = QString::fromUtf8(readRoot("passports/demo-signer.pub")).trimmed();
  ASSERT_EQ(key.size(), 43);
  const auto list = nlohmann::json::parse(str(readRoot("passports/manifest.json")));
  ASSERT_EQ(list["passports"].size(), 3u);
  // The signed passport at the root is checked along with those in the manifest, four files in
  // all. Manifest paths are relative to the passports directory, hence the prefix.
  std::vector<QString> files{"passport-signed.json"};
  for (const auto& p : list["passports"]) {
    for (const char* k : {"id", "name", "file"}) expectString(p, k, "passport");
    files.push_back("passports/" + QString::fromStdString(p["file"]));
  }
  for (const auto& f : files) {
    const QByteArray text = readRoot(f);
    ASSERT_FALSE(text.isEmpty()) << f.toStdString();
    double summary[3] = {0, 0, 0};
    EXPECT_EQ(vesk_passport_validate(text.constData(), static_cast<size_t>(text.size()), summary), 0)
        << f.toStdString();
    EXPECT_EQ(summary[0], 24.0);
    EXPECT_EQ(vesk_passport_verify(text.constData(), static_cast<size_t>(text.size())), 0)
        << f.toStdString();
    const auto j = nlohmann::json::parse(str(text));
    // A valid signature alone does not say who signed, since the passport carries its own public
    // key; this ties it to the committed one.
    EXPECT_EQ(QString::fromStdString(j["signature"]["public_key"]), key) << f.toStdString();
    // Any change to a signed value breaks the signature.
    QByteArray tampered = text;
    // Puts a 1 in front of the number, so 5600 would become 15600. The text stays valid JSON and
    // the failure comes from the signature. The search includes the space after the colon: without
    // it nothing would be replaced and the check below would fail.
    tampered.replace("\"cct_k\": ", "\"cct_k\": 1");
    EXPECT_NE(vesk_passport_verify(tampered.constData(), static_cast<size_t>(tampered.size())), 0);
  }
}

// ---- DNA ------------------------------------------------------------------------------

TEST(AssetDna, EveryLookMatchesItselfFirstAtDistanceZero) {
  const QByteArray lib = readRoot("dna-library.json");
  const auto records = nlohmann::json::parse(str(lib));
  // One record for each look, so a look added without regenerating the library shows up here
  // first.
  EXPECT_EQ(records.size(), lookManifest().luts.size());
  for (const auto& l : lookManifest().luts) {
    const QByteArray cube = readRoot(l.file);
    // Called twice: with no buffer it returns the size of the JSON result, then the second call
    // fills a string of exactly that size. Both calls must get the same arguments, or the size
    // would not fit.
    const int64_t n = vesk_dna_match_cube(cube.constData(), static_cast<size_t>(cube.size()),
                                          lib.constData(), static_cast<size_t>(lib.size()), 3,
                                          nullptr, 0);
    ASSERT_GT(n, 0) << l.id.toStdString();
    std::string out(static_cast<size_t>(n), '\0');
    vesk_dna_match_cube(cube.constData(), static_cast<size_t>(cube.size()), lib.constData(),
                        static_cast<size_t>(lib.size()), 3, out.data(), out.size());
    const auto matches = nlohmann::json::parse(out);
    ASSERT_FALSE(matches.empty());
    EXPECT_EQ(QString::fromStdString(matches[0]["name"]), l.name);
    EXPECT_EQ(QString::fromStdString(matches[0]["file"]), l.file);
    // Compared exactly, without a tolerance: the library must hold the very values computed from
    // the same cube now, so rounding on either side would fail.
    EXPECT_EQ(matches[0]["distance"].get<double>(), 0.0) << l.id.toStdString();
    if (matches.size() > 1) {
      // The runner-up must be strictly further away. Two looks with the same DNA would tie at zero
      // and make the first match depend on order.
      EXPECT_GT(matches[1]["distance"].get<double>(), 0.0);
    }
  }
}

// ---- recipes -----------------------------------------------------------------------------

TEST(AssetRecipes, DocumentsStayWithinTheLimitsAndRender) {
  const QImage sample(kRoot + "/sample.jpg");
  ASSERT_FALSE(sample.isNull());
  // Encoded once and shared by all recipes, since the photo is the same for each.
  const QString photo = Platform::jpegDataURL(sample, 90);
  const double scale = RecipeRenderer::photoScale(sample.width(), sample.height());
  // A mask of 255 for every canvas pixel, so the brush applies everywhere and its overlays are
  // really part of the render.
  const std::vector<uint8_t> fullMask(static_cast<size_t>(ProjectRenderer::canvas) * ProjectRenderer::canvas, 255);
  for (const auto& r : allRecipes()) {
    // Adds the recipe id to every failure in this pass of the loop, including those whose message
    // does not name it.
    SCOPED_TRACE(r.id.toStdString());
    const RecipeParams p = RecipeParams::from(r);
    EXPECT_TRUE(sixDigitHex(p.bg)) << p.bg.toStdString();
    EXPECT_TRUE(sixDigitHex(p.burnTint)) << p.burnTint.toStdString();
    // The two factors are multiplied, so each may look fine alone while the product passes full
    // opacity: 0.8 times 1.5 gives 1.2 and fails.
    EXPECT_LE(p.burnOpacity * p.brushAmount, 1.0);
    // The limit applies to both lists together, because a full brush render can carry the recipe's
    // own overlays and the brush's.
    EXPECT_LE(p.overlays.size() + p.brushOverlays.size(), 88u);
    EXPECT_TRUE(kFilters.count(p.filter)) << p.filter.toStdString();
    for (const auto& o : p.overlays) {
      EXPECT_LE(o.opacity, 1.0);
      EXPECT_GE(o.opacity, 0.0);
      EXPECT_TRUE(kFilters.count(o.filter)) << o.filter.toStdString();
      EXPECT_TRUE(kBlends.count(o.blend)) << o.blend.toStdString();
      EXPECT_TRUE(kMasks.count(o.mask)) << o.mask.toStdString();
    }
    for (const auto& o : p.brushOverlays) {
      EXPECT_LE(o.opacity, 1.0);
      EXPECT_TRUE(kFilters.count(o.filter)) << o.filter.toStdString();
      EXPECT_TRUE(kBlends.count(o.blend)) << o.blend.toStdString();
    }
    EXPECT_TRUE(kBlends.count(p.burnBlend));
    for (const auto& c : r.components.value_or(std::vector<RecipeComponent>{})) {
      EXPECT_TRUE(kComponents.count(c.kind)) << c.kind.toStdString();
      // An absent opacity reads as 0 and passes; only a value the recipe states can break the
      // limit.
      EXPECT_LE(c.opacity.value_or(0), 1.0);
      if (c.blend) {
        EXPECT_TRUE(kBlends.count(*c.blend));
      }
      if (c.filter) {
        EXPECT_TRUE(kFilters.count(*c.filter));
      }
    }
    // Both documents of a brush render with a full mask validate ...
    const auto docs = RecipeRenderer::brushDocuments(photo, scale, p, r.lut, SignatureMode::none,
                                                     std::nullopt, 1, 1, 0, 0, fullMask,
                                                     ProjectRenderer::canvas);
    const std::string first = docs.first.dump();
    EXPECT_EQ(vesk_document_validate(first.data(), first.size()), 0);
    // The second document must exist exactly when the parameters say there is a brush, so both a
    // missing and a surplus one fail.
    EXPECT_EQ(docs.second.has_value(), p.hasBrush());
    if (docs.second) {
      const std::string second = docs.second->dump();
      EXPECT_EQ(vesk_document_validate(second.data(), second.size()), 0);
    }
    // ... and render through the project renderer on the real root.
    ProjectResult res;
    EXPECT_NO_THROW(res = RecipeRenderer::renderWithBrush(photo, scale, p, r.lut, kRoot,
                                                          SignatureMode::none, std::nullopt, 1, 1,
                                                          0, 0, fullMask, ProjectRenderer::canvas));
    EXPECT_EQ(res.width, ProjectRenderer::canvas);
    if (r.lut) {
      // The summary shows that the LUT was found and applied; a correct width alone would not
      // tell.
      EXPECT_TRUE(res.summary.contains("1 LUT")) << res.summary.toStdString();
    }
  }
}

// ---- regeneration --------------------------------------------------------------------------

TEST(AssetRegeneration, GeneratorReproducesTheCommittedBytes) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  QProcess gen;
  gen.start(QStringLiteral(VESK_ASSET_GEN), {tmp.path()});
  // Waits up to ten minutes. False also covers a generator that could not be started, so the exit
  // code is read only from a finished run.
  ASSERT_TRUE(gen.waitForFinished(600000));
  ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
  // The passports are signed with a fresh key on every run and the README is
  // written by hand; everything else is generated.
  auto generatedHere = [](const QString& rel) {
    return !(rel.startsWith("passports/") || rel == "passport-signed.json" || rel == "README.md");
  };
  std::set<QString> made;
  QDirIterator it(tmp.path(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString rel = QDir(tmp.path()).relativeFilePath(path);
    // Remembered by relative path for the reverse comparison below.
    made.insert(rel);
    // Compared as a plain truth value, so a difference prints the file's path and not the contents
    // of both files.
    EXPECT_TRUE(TestSupport::readAll(path) == readRoot(rel)) << rel.toStdString() << " differs";
  }
  // The other direction: a committed file that the generator does not make would go unseen by the
  // loop above. Only files exempted by generatedHere may be absent from the generator's output.
  QDirIterator committed(kRoot, QDir::Files, QDirIterator::Subdirectories);
  while (committed.hasNext()) {
    const QString rel = QDir(kRoot).relativeFilePath(committed.next());
    if (generatedHere(rel)) {
      EXPECT_TRUE(made.count(rel)) << rel.toStdString() << " is not generated";
    }
  }
  // A lower bound, so adding assets needs no change here while a generator that writes far too
  // little fails.
  EXPECT_GT(made.size(), 60u);
}

}  // namespace
