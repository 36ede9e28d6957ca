// The recipe document writer, the brush render and its mix, and variants.
#include "platform.h"
#include "project_renderer.h"
#include "recipe_params.h"
#include "recipe_renderer.h"

#include <vesk_core.h>

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QBuffer>
#include <QPainter>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// Side of the square render in pixels. The numbers below rest on it being 820: a 2400-pixel side
// scales by 820/2400, and an 8-pixel square needs a scale of 102.5 to cover it.
constexpr int kCanvas = ProjectRenderer::canvas;

// Builds a one-colour picture as a PNG data URL, the form in which the recipe document carries its
// images. PNG is lossless, so the renderer gets the colour that was filled in here.
QString solidPhoto(int w, int h, QColor colour) {
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  img.fill(colour);
  return Platform::pngDataURL(img);
}

// The document tests need a photo that decodes but do not care what it shows. The function-local
// static encodes it on the first call and hands out the same string afterwards, so imgSrc can be
// compared with it by value.
const QString& tinyPhoto() {
  static const QString url = solidPhoto(4, 4, QColor(90, 120, 150));
  return url;
}

// Collects the keys as a set, so that comparing with an expected set catches an extra key as well
// as a missing one, whatever their order.
std::set<std::string> keysOf(const json& o) {
  std::set<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.insert(it.key());
  return keys;
}

// Returns a pointer into doc, or nullptr if no layer has the id. The pointer is good while doc
// lives and is not changed; with a temporary document it may be used within the same full
// expression and no later. Callers that dereference it directly rely on the layer being there.
const json* layerWithId(const json& doc, int id) {
  for (const json& l : doc["layers"])
    if (l["id"] == id) return &l;
  return nullptr;
}

// Keeps the order of the layers array, so comparing with an expected list checks the stacking
// order together with the ids.
std::vector<int> layerIds(const json& doc) {
  std::vector<int> ids;
  for (const json& l : doc["layers"]) ids.push_back(l["id"].get<int>());
  return ids;
}

// Runs the core's own check on the serialized text, so a document has to satisfy its reader as
// well as these tests. The tests take 0 to mean accepted.
int validate(const json& doc) {
  const std::string text = doc.dump();
  return vesk_document_validate(text.data(), text.size());
}

// Walks a parsed document: "version" and every "id" must be integers, every
// other number a double.
void expectNumberTypes(const json& v, const std::string& key, std::string path) {
  // The key travels down with the value: an object hands each member its own key, while an array
  // passes on the key it was reached by. A number inside a list is therefore judged by the name of
  // the list. The path serves the failure message alone.
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      expectNumberTypes(it.value(), it.key(), path + "." + it.key());
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) expectNumberTypes(v[i], key, path + "[" + std::to_string(i) + "]");
  } else if (v.is_number()) {
    // The name alone decides, at whatever depth, so a layer's id falls under the same rule as the
    // version at the top.
    if (key == "version" || key == "id") {
      EXPECT_TRUE(v.is_number_integer()) << path;
    } else {
      EXPECT_TRUE(v.is_number_float()) << path;
    }
  }
}

// Builds one overlay pass from the members the tests vary; tol and the others not named here keep
// their defaults. The label is the filter name in capitals, which the document writes as the
// layer's name, so a "blur" pass is found again as "BLUR".
OverlayParam pass(const char* filter, double amount, double opacity,
                  const char* blend = "screen", const char* mask = "none") {
  return OverlayParam{.filter = QString::fromUtf8(filter), .amount = amount,
                      .blend = QString::fromUtf8(blend), .opacity = opacity,
                      .label = QString::fromUtf8(filter).toUpper(),
                      .mask = QString::fromUtf8(mask)};
}

// Calls the document writer with the parts most tests do not look at held neutral: no LUT, no
// signature, mark scale and opacity 1, offsets 0, and a "screen" tint blend. What remains variable
// is the photo scale, the parameters, the tint and the elements.
json plainDocument(const RecipeParams& p, double scale = 1,
                   const std::optional<QString>& tint = std::nullopt, double tintOpacity = 0,
                   const std::vector<ElementSpec>& elements = {}) {
  return RecipeRenderer::document(tinyPhoto(), scale, p, std::nullopt, SignatureMode::none,
                                  std::nullopt, 1, 1, 0, 0, tint, tintOpacity,
                                  QStringLiteral("screen"), elements);
}

}  // namespace

// ---- signature modes and the photo scale -----------------------------------

TEST(SignatureMode, RawAndCoreValues) {
  // A mode has two spellings: the raw value, which also serves as its id, and the value written
  // for the core. They differ by more than case, as ROWN against vizedir and LOGO against custom
  // show, so one cannot be derived from the other.
  struct Row {
    SignatureMode mode;
    const char* raw;
    const char* core;
  };
  const Row rows[] = {{SignatureMode::none, "NONE", "none"},
                      {SignatureMode::vizedir, "ROWN", "vizedir"},
                      {SignatureMode::white, "WHITE", "white"},
                      {SignatureMode::custom, "LOGO", "custom"}};
  // This must stop the test on a mismatch, because the loop below indexes four entries.
  ASSERT_EQ(SignatureModes::allCases.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(SignatureModes::allCases[i], rows[i].mode);
    EXPECT_EQ(SignatureModes::rawValue(rows[i].mode), rows[i].raw);
    EXPECT_EQ(SignatureModes::id(rows[i].mode), rows[i].raw);
    EXPECT_EQ(SignatureModes::coreValue(rows[i].mode), rows[i].core);
    EXPECT_EQ(SignatureModes::fromRawValue(QString::fromUtf8(rows[i].raw)), rows[i].mode);
  }
  // Parsing is exact. A different case, a trailing space and the empty text are refused, and so
  // are the core spellings, so a value taken from a document cannot be read back as a raw value.
  for (const char* bad : {"rown", "LOGO ", "custom", "", "none", "vizedir"})
    EXPECT_FALSE(SignatureModes::fromRawValue(QString::fromUtf8(bad)).has_value()) << bad;
}

// The factor is 820 divided by the longer side, capped at 1, so small photos are not enlarged. For
// example 1640 x 820 gives 0.5 and 600 x 400 stays at 1. A side of zero or less also gives 1,
// which keeps the division away from such sizes.
TEST(RecipeHelpers, PhotoScaleFitsTheLongSideToTheCanvas) {
  struct Row {
    int w, h;
    double f;
  };
  const Row rows[] = {{2400, 1600, 820.0 / 2400.0}, {1600, 2400, 820.0 / 2400.0},
                      {600, 400, 1},  {820, 820, 1}, {1640, 820, 0.5}, {821, 10, 820.0 / 821.0},
                      {0, 400, 1},    {400, -3, 1}};
  // Exact equality works here because the expected values come from the same single division.
  for (const Row& r : rows) EXPECT_EQ(RecipeRenderer::photoScale(r.w, r.h), r.f) << r.w << "x" << r.h;
  // The QSize overload has to agree with the one taking two integers. The literal is cut off after
  // ten digits, hence the tolerance.
  EXPECT_NEAR(RecipeRenderer::photoScale(QSize(2400, 1600)), 0.3416666666, 1e-9);
}

// ---- documents -------------------------------------------------------------

TEST(RecipeDocument, DefaultParametersGiveTheBaseLayerAlone) {
  // Uses a scale of 0.5 so that the base layer's scale can be told from a default of 1. The rest
  // of the expected values pin the defaults of RecipeParams, so changing a default there means
  // changing it here.
  const json doc = plainDocument(RecipeParams(), 0.5);
  EXPECT_EQ(keysOf(doc), (std::set<std::string>{"version", "global", "layers"}));
  EXPECT_EQ(doc["version"], 1);
  ASSERT_EQ(doc["layers"].size(), 1u);

  const json& base = doc["layers"][0];
  // The exact key set matters in both directions: the base layer carries the tone controls and an
  // fx list, but no mask or tol, which belong to overlay layers.
  EXPECT_EQ(keysOf(base),
            (std::set<std::string>{"id", "kind", "name", "imgSrc", "lut", "blend", "opacity",
                                   "scale", "exposure", "contrast", "saturation", "temp", "tint",
                                   "highlights", "shadows", "filter", "amount", "fx", "visible"}));
  EXPECT_EQ(base["id"], 1);
  EXPECT_EQ(base["kind"], "image");
  EXPECT_EQ(base["name"], "recipe base");
  EXPECT_EQ(base["imgSrc"], tinyPhoto().toStdString());
  EXPECT_EQ(base["lut"], "none");
  EXPECT_EQ(base["blend"], "source-over");
  // Json equality compares numbers by value, so an integer 1 would pass here as well. Whether a
  // number is written as 1 or 1.0 is checked separately, on the dumped text.
  EXPECT_EQ(base["opacity"], 1.0);
  EXPECT_EQ(base["scale"], 0.5);
  EXPECT_EQ(base["saturation"], 1.0);
  EXPECT_EQ(base["filter"], "none");
  EXPECT_EQ(base["amount"], 0.5);
  EXPECT_EQ(base["fx"], json::array());
  EXPECT_EQ(base["visible"], true);

  const json& g = doc["global"];
  // There is no signSrc among the keys: without a custom mark the key is left out, not written
  // empty.
  EXPECT_EQ(keysOf(g), (std::set<std::string>{"grain", "vignette", "letterbox", "bg", "sign",
                                               "signScale", "signOpacity", "signX", "signY"}));
  EXPECT_EQ(g["grain"], 0.2);
  EXPECT_EQ(g["vignette"], 0.3);
  EXPECT_EQ(g["letterbox"], 0.0);
  EXPECT_EQ(g["bg"], "#000000");
  EXPECT_EQ(g["sign"], "none");
  EXPECT_EQ(validate(doc), 0);
}

TEST(RecipeDocument, ParametersReachTheirKeys) {
  // Within the base layer, and again within the global block, the values set here differ from one
  // another. Two parameters written under each other's keys would therefore fail, which equal
  // values would hide.
  RecipeParams p{.exposure = 0.4, .contrast = -0.2, .saturation = 1.3, .temp = 0.1,
                 .tint = -0.05, .highlights = -0.3, .shadows = 0.25,
                 .filter = QStringLiteral("mono"), .amount = 0.7, .grain = 0.1,
                 .vignette = 0.6, .letterbox = 0.12, .bg = QStringLiteral("#102030")};
  const json doc = RecipeRenderer::document(tinyPhoto(), 1, p, QStringLiteral("kodak-gold"),
                                            SignatureMode::vizedir, std::nullopt, 1.5, 0.8,
                                            -0.1, 0.2);
  const json& base = doc["layers"][0];
  EXPECT_EQ(base["lut"], "kodak-gold");
  EXPECT_EQ(base["exposure"], 0.4);
  EXPECT_EQ(base["contrast"], -0.2);
  EXPECT_EQ(base["saturation"], 1.3);
  EXPECT_EQ(base["temp"], 0.1);
  EXPECT_EQ(base["tint"], -0.05);
  EXPECT_EQ(base["highlights"], -0.3);
  EXPECT_EQ(base["shadows"], 0.25);
  EXPECT_EQ(base["filter"], "mono");
  EXPECT_EQ(base["amount"], 0.7);
  const json& g = doc["global"];
  EXPECT_EQ(g["grain"], 0.1);
  EXPECT_EQ(g["vignette"], 0.6);
  EXPECT_EQ(g["letterbox"], 0.12);
  EXPECT_EQ(g["bg"], "#102030");
  EXPECT_EQ(g["sign"], "vizedir");
  EXPECT_EQ(g["signScale"], 1.5);
  EXPECT_EQ(g["signOpacity"], 0.8);
  EXPECT_EQ(g["signX"], -0.1);
  EXPECT_EQ(g["signY"], 0.2);
  EXPECT_EQ(validate(doc), 0);
}

// An overlay's id is 2 plus its index in the list, and a pass with an amount or opacity of 0 or
// less gets no layer but still uses up its id. Here indices 1, 3 and 4 are dropped for amount 0,
// opacity 0 and amount -0.1, leaving ids 2 and 4 after the base layer's 1.
TEST(RecipeDocument, OverlayIdsCountSkippedPasses) {
  RecipeParams p;
  p.overlays = {pass("blur", 0.5, 1, "screen", "ellipse"), pass("mono", 0, 1),
                pass("glitch", 0.4, 0.2, "overlay"), pass("fade", 0.3, 0),
                pass("swirl", -0.1, 1)};
  p.overlays[0].tol = 12;
  // The scale of 0.25 must come back on the overlay too. An overlay is the same photo drawn again
  // through a filter, so it has to line up with the base layer.
  const json doc = plainDocument(p, 0.25);
  EXPECT_EQ(layerIds(doc), (std::vector<int>{1, 2, 4}));
  const json& o = doc["layers"][1];
  EXPECT_EQ(keysOf(o), (std::set<std::string>{"id", "kind", "name", "imgSrc", "lut", "blend",
                                               "opacity", "scale", "filter", "amount", "mask",
                                               "tol", "visible"}));
  EXPECT_EQ(o["kind"], "image");
  EXPECT_EQ(o["name"], "BLUR");
  EXPECT_EQ(o["imgSrc"], tinyPhoto().toStdString());
  EXPECT_EQ(o["lut"], "none");
  EXPECT_EQ(o["blend"], "screen");
  EXPECT_EQ(o["opacity"], 1.0);
  EXPECT_EQ(o["scale"], 0.25);
  EXPECT_EQ(o["filter"], "blur");
  EXPECT_EQ(o["amount"], 0.5);
  EXPECT_EQ(o["mask"], "ellipse");
  EXPECT_EQ(o["tol"], 12.0);
  EXPECT_EQ(o["visible"], true);
  EXPECT_EQ(doc["layers"][2]["blend"], "overlay");
  EXPECT_EQ(doc["layers"][2]["opacity"], 0.2);
  EXPECT_EQ(validate(doc), 0);
}

// signSrc is written when the mode is custom and a text was given. The other modes ignore a mark
// that is passed along, and the custom mode without one still yields a document that validates.
TEST(RecipeDocument, CustomMarkSourceOnlyForTheCustomMode) {
  struct Row {
    SignatureMode mode;
    std::optional<QString> url;
    // The expected signSrc; nullopt means that the key must be absent, which is different from an
    // empty string.
    std::optional<std::string> signSrc;
  };
  const QString mark = solidPhoto(6, 3, Qt::white);
  const std::vector<Row> rows = {
      {SignatureMode::custom, mark, mark.toStdString()},
      {SignatureMode::custom, QString(), std::string()},  // an empty text counts as given
      {SignatureMode::custom, std::nullopt, std::nullopt},
      {SignatureMode::white, mark, std::nullopt},
      {SignatureMode::vizedir, mark, std::nullopt},
      {SignatureMode::none, mark, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(SignatureModes::rawValue(r.mode).toStdString());
    const json doc = RecipeRenderer::document(tinyPhoto(), 1, RecipeParams(), std::nullopt,
                                              r.mode, r.url, 1, 1, 0, 0);
    EXPECT_EQ(doc["global"]["sign"], SignatureModes::coreValue(r.mode).toStdString());
    if (r.signSrc) {
      // The fallback text cannot equal an expected value. With an empty fallback, a missing key
      // would pass for the row that expects an empty string.
      EXPECT_EQ(doc["global"].value("signSrc", std::string("<absent>")), *r.signSrc);
    } else {
      EXPECT_FALSE(doc["global"].contains("signSrc"));
    }
    EXPECT_EQ(validate(doc), 0);
  }
}

// The tint is an ordinary image layer with the fixed id 90, drawn from a small solid PNG and
// scaled up. Its colour may be written with or without the leading # and in either case of
// letters, and the three spellings must give the same pixels.
TEST(RecipeDocument, BurnTintIsAnOrangeSquareCoveringTheCanvas) {
  for (const char* hex : {"#ff6a2a", "ff6a2a", "#FF6A2A"}) {
    SCOPED_TRACE(hex);
    const json doc = plainDocument(RecipeParams(), 1, QString::fromUtf8(hex), 0.425);
    EXPECT_EQ(layerIds(doc), (std::vector<int>{1, 90}));
    const json& t = *layerWithId(doc, 90);
    // The tint has neither the tone keys of the base layer nor the mask and tol of an overlay.
    EXPECT_EQ(keysOf(t), (std::set<std::string>{"id", "kind", "name", "imgSrc", "lut", "blend",
                                                 "opacity", "scale", "filter", "amount",
                                                 "visible"}));
    EXPECT_EQ(t["name"], "burn tint");
    EXPECT_EQ(t["blend"], "screen");
    EXPECT_EQ(t["opacity"], 0.425);
    EXPECT_EQ(t["scale"], 102.5);  // 8 pixels x 102.5 = the 820-pixel canvas
    EXPECT_EQ(t["filter"], "none");
    EXPECT_EQ(t["amount"], 0.0);
    EXPECT_EQ(t["lut"], "none");

    const std::string src = t["imgSrc"].get<std::string>();
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test.
    ASSERT_EQ(src.rfind("data:image/png;base64,", 0), 0u);
    // Converting to plain RGBA8888 fixes the byte order to red, green, blue, alpha, which the byte
    // comparison below depends on.
    const QImage img = Platform::decodeDataURL(QByteArray::fromStdString(src))
                           .convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(img.size(), QSize(8, 8));
    int matching = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const uchar* p = img.constScanLine(y) + x * 4;
        // The hex pairs ff, 6a and 2a are 255, 106 and 42, and the square is fully opaque.
        // Counting the matches gives one assertion for the whole picture instead of one for each
        // pixel.
        matching += (p[0] == 255 && p[1] == 106 && p[2] == 42 && p[3] == 255);
      }
    EXPECT_EQ(matching, 64);
    EXPECT_EQ(validate(doc), 0);
  }

  // The opacity is written as given, not clamped.
  EXPECT_EQ((*layerWithId(plainDocument(RecipeParams(), 1, QStringLiteral("#ff6a2a"), 1.7), 90))["opacity"],
            1.7);

  // No tint colour, an unusable one, or an opacity of 0 or less: no layer 90.
  struct Row {
    std::optional<QString> hex;
    double opacity;
  };
  // Apart from the missing colour, the refused colours are short forms, words, the empty text, a
  // digit outside the hex range and a doubled #. None of them is an error: the document comes back
  // with the base layer alone.
  const std::vector<Row> none = {{std::nullopt, 0.5},          {QStringLiteral("#f60"), 0.5},
                                 {QStringLiteral("#ff6a2a"), 0}, {QStringLiteral("#ff6a2a"), -1},
                                 {QStringLiteral("none"), 0.5},  {QStringLiteral("#abc"), 0.5},
                                 {QStringLiteral(""), 0.5},      {QStringLiteral("#ff6a2x"), 0.5},
                                 {QStringLiteral("##ff6a2a"), 0.5}};
  for (const Row& r : none)
    EXPECT_EQ(layerIds(plainDocument(RecipeParams(), 1, r.hex, r.opacity)), (std::vector<int>{1}))
        << (r.hex ? r.hex->toStdString() : "<none>") << " " << r.opacity;
}

TEST(RecipeDocument, SolidDataUrlAcceptsSixHexDigitsOnly) {
  // At most one leading # is accepted, followed by exactly six digits in either case.
  for (const char* ok : {"#000000", "ffffff", "#a1B2c3"})
    EXPECT_TRUE(RecipeRenderer::solidDataURL(QString::fromUtf8(ok)).has_value()) << ok;
  // Several of these have the right length and would get past a check of length alone: "##ff6a2"
  // still has six characters once one # is removed, "+f6a2a" and "-f6a2a" would suit a number
  // parser that takes a sign, and the last entry consists of full-width digits, which are Unicode
  // digits but not hex digits.
  for (const char* bad : {"#fff", "", "#", "#ff6a2x", "#ff6a2a0", "##ff6a2", " ff6a2a", "+f6a2a",
                          "-f6a2a", "#ff 6a2", "０１２３４５"})
    EXPECT_FALSE(RecipeRenderer::solidDataURL(QString::fromUtf8(bad)).has_value()) << bad;
}

// The stacking order is base, overlays, tint, elements, so elements lie above the tint. Their ids
// are taken from the specs as given: the gap between 1000 and 1002 has to survive, unlike overlay
// ids, which are computed from the position in the list.
TEST(RecipeDocument, ElementLayersFollowInListOrderWithTheirOwnIds) {
  const QString pic = solidPhoto(10, 20, QColor(200, 10, 10));
  const std::vector<ElementSpec> elements = {
      {.id = 1000, .dataURL = pic},
      {.id = 1002, .dataURL = pic, .blend = QStringLiteral("multiply"), .opacity = 0.4,
       .scale = 1.2, .x = -0.3, .y = 0.25, .rot = 15, .filter = QStringLiteral("blur"),
       .amount = 0.3}};
  RecipeParams p;
  p.overlays = {pass("mono", 0.5, 1)};
  const json doc = plainDocument(p, 0.5, QStringLiteral("#ff6a2a"), 0.3, elements);
  EXPECT_EQ(layerIds(doc), (std::vector<int>{1, 2, 90, 1000, 1002}));

  const json& e = *layerWithId(doc, 1002);
  // An element has a position and a rotation, which the photo layers lack, and no mask or tol.
  EXPECT_EQ(keysOf(e), (std::set<std::string>{"id", "kind", "name", "imgSrc", "lut", "blend",
                                               "opacity", "scale", "x", "y", "rot", "filter",
                                               "amount", "visible"}));
  EXPECT_EQ(e["name"], "element");
  EXPECT_EQ(e["imgSrc"], pic.toStdString());
  EXPECT_EQ(e["lut"], "none");
  EXPECT_EQ(e["blend"], "multiply");
  EXPECT_EQ(e["opacity"], 0.4);
  EXPECT_EQ(e["scale"], 1.2);
  EXPECT_EQ(e["x"], -0.3);
  EXPECT_EQ(e["y"], 0.25);
  EXPECT_EQ(e["rot"], 15.0);
  EXPECT_EQ(e["filter"], "blur");
  EXPECT_EQ(e["amount"], 0.3);
  EXPECT_EQ((*layerWithId(doc, 1000))["scale"], 0.5);
  EXPECT_EQ(validate(doc), 0);
}

// The parameters are whole numbers on purpose. A writer that stored 1 instead of 1.0 would show up
// for these, while a value such as 0.4 is a double either way.
TEST(RecipeDocument, IntegersAndDoublesInTheWrittenText) {
  RecipeParams p{.exposure = 1, .saturation = 2, .grain = 0, .vignette = 1, .letterbox = 0};
  p.overlays = {pass("blur", 1, 1)};
  p.overlays[0].tol = 30;
  const std::vector<ElementSpec> elements = {
      {.id = 1001, .dataURL = tinyPhoto(), .opacity = 1, .scale = 2, .rot = 90}};
  const json doc = RecipeRenderer::document(tinyPhoto(), 1, p, std::nullopt,
                                            SignatureMode::custom, tinyPhoto(), 1, 1, 0, 0,
                                            QStringLiteral("#ff6a2a"), 1, QStringLiteral("screen"),
                                            elements);
  const std::string text = doc.dump();
  // Parsing the text again is what makes the types visible: the parser reads 1 as an integer and
  // 1.0 as a float, so the walk sees the numbers as a reader of the text would.
  const json back = json::parse(text);
  expectNumberTypes(back, "", "");
  // The json type sorts its keys, so version comes after global and layers and is directly
  // followed by the closing brace. The brace also rules out 1.0.
  EXPECT_NE(text.find("\"version\":1}"), std::string::npos);
  EXPECT_NE(text.find("\"id\":90,"), std::string::npos);
  EXPECT_NE(text.find("\"id\":1001,"), std::string::npos);
  EXPECT_NE(text.find("\"opacity\":1.0,"), std::string::npos);
  EXPECT_NE(text.find("\"grain\":0.0,"), std::string::npos);
  // The opposite of the check for 1.0 above: that one is met by a single layer, while this one
  // fails if any layer has the integer form.
  EXPECT_EQ(text.find("\"opacity\":1,"), std::string::npos);
  EXPECT_EQ(vesk_document_validate(text.data(), text.size()), 0);
}

// ---- the brush documents and the mix ---------------------------------------

namespace {

// The middle overlay has amount 0 and gets no layer, so ids computed from the list position differ
// from ids that count written layers. The three overlays take ids 2 to 4 and the two brush passes
// 5 and 6. The brush amount stays at its default, which the expected values below show to be 0.85.
RecipeParams brushRecipe() {
  RecipeParams p;
  p.overlays = {pass("blur", 0.5, 1), pass("mono", 0, 1), pass("fade", 0.4, 0.6)};
  p.brushOverlays = {pass("glitch", 0.6, 0.9), pass("none", 0.5, 1.0, "overlay")};
  return p;
}

// One byte per canvas pixel, row by row; 255 is fully painted and 0 is untouched.
std::vector<uint8_t> fullMask(uint8_t value = 255) {
  return std::vector<uint8_t>(size_t(kCanvas) * kCanvas, value);
}

// Mask and canvas are separate arguments so that a test can make them disagree. A LUT id, a
// signature and one element are filled in so that the parts common to both documents are not
// empty. The span does not own the mask, so the caller's vector has to outlive the call.
RecipeRenderer::BrushDocuments brushDocs(const RecipeParams& p, std::span<const uint8_t> mask,
                                         int canvas = kCanvas, double scale = 0.5) {
  return RecipeRenderer::brushDocuments(tinyPhoto(), scale, p, QStringLiteral("lut-a"),
                                        SignatureMode::white, std::nullopt, 1, 1, 0, 0, mask,
                                        canvas, {{.id = 1000, .dataURL = tinyPhoto()}});
}

}  // namespace

TEST(BrushRender, SecondDocumentAddsTheBrushPassesAndTheTint) {
  const RecipeParams p = brushRecipe();
  const auto mask = fullMask(0);
  auto painted = mask;
  // A single byte of value 1 is enough to count as painted. Placing it at the end means that a
  // scan which stops early would miss it.
  painted[kCanvas * kCanvas - 1] = 1;  // one painted byte, the last
  const auto docs = brushDocs(p, painted);

  // The first document is the recipe without the brush: no brush passes, and no tint even though
  // the second document has one.
  EXPECT_EQ(layerIds(docs.first), (std::vector<int>{1, 2, 4, 1000}));
  EXPECT_EQ(layerWithId(docs.first, 90), nullptr);
  ASSERT_TRUE(docs.second.has_value());
  const json& b = *docs.second;
  // A's ids, the brush passes at 2 + their index after the three overlays,
  // the tint, then the element.
  EXPECT_EQ(layerIds(b), (std::vector<int>{1, 2, 4, 5, 6, 90, 1000}));
  // The shared layers have to be identical, not merely present. Where the mask is 0 the result is
  // the first render, and a difference in a shared layer would show as a step at the edge of the
  // painted area.
  for (int id : {1, 2, 4, 1000}) EXPECT_EQ(*layerWithId(b, id), *layerWithId(docs.first, id)) << id;
  EXPECT_EQ(b["global"], docs.first["global"]);

  const json& g = *layerWithId(b, 5);
  EXPECT_EQ(g["name"], "GLITCH");
  // The brush amount multiplies both the amount and the opacity of a pass: 0.85 x 0.6 = 0.51 and
  // 0.85 x 0.9 = 0.765. The comparison allows a few units of rounding, as the products are
  // computed in doubles.
  EXPECT_DOUBLE_EQ(g["amount"].get<double>(), 0.85 * 0.6);
  EXPECT_DOUBLE_EQ(g["opacity"].get<double>(), 0.85 * 0.9);
  EXPECT_EQ(g["scale"], 0.5);  // brush passes are photo layers too
  EXPECT_EQ((*layerWithId(b, 6))["blend"], "overlay");

  const json& t = *layerWithId(b, 90);
  EXPECT_DOUBLE_EQ(t["opacity"].get<double>(), 0.425);
  EXPECT_EQ(t["blend"], "screen");
  EXPECT_EQ(validate(docs.first), 0);
  EXPECT_EQ(validate(b), 0);
}

TEST(BrushRender, BrushPassesAreScaledAndCapped) {
  struct Row {
    double brushAmount, amount, opacity, wantAmount, wantOpacity;
  };
  const Row rows[] = {{0.85, 0.6, 0.9, 0.51, 0.765}, {1.5, 0.6, 0.9, 0.9, 1.0},
                      {1.0, 0.3, 1.0, 0.3, 1.0},     {4.0, 0.5, 0.5, 1.0, 1.0}};
  for (const Row& r : rows) {
    RecipeParams p;
    p.overlays = {pass("blur", 0.5, 1)};
    p.brushOverlays = {pass("glitch", r.amount, r.opacity)};
    p.brushAmount = r.brushAmount;
    const RecipeParams p2 = RecipeRenderer::brushParams(p);
    ASSERT_EQ(p2.overlays.size(), 2u);
    // The recipe's own overlays pass through without scaling; the brush amount acts on the
    // appended passes.
    EXPECT_EQ(p2.overlays[0], p.overlays[0]);
    EXPECT_DOUBLE_EQ(p2.overlays[1].amount, r.wantAmount);
    EXPECT_DOUBLE_EQ(p2.overlays[1].opacity, r.wantOpacity);
    EXPECT_EQ(p2.overlays[1].id, p.brushOverlays[0].id);
    EXPECT_EQ(p2.overlays[1].label, p.brushOverlays[0].label);
    // The brush list itself stays as it was, unscaled. The scaled copies are in overlays.
    EXPECT_EQ(p2.brushOverlays, p.brushOverlays);
    EXPECT_EQ(p2.burnTint, p.burnTint);
  }
  // A brush amount that scales a pass to 0 drops its layer but keeps the ids
  // of the passes after it.
  RecipeParams p = brushRecipe();
  p.brushOverlays[0].amount = 0;
  const auto docs = brushDocs(p, fullMask());
  ASSERT_TRUE(docs.second);
  EXPECT_EQ(layerIds(*docs.second), (std::vector<int>{1, 2, 4, 6, 90, 1000}));
}

// brushApplies and brushDocuments have to agree on when there is a second document. It takes at
// least one brush pass, a brush amount above 0, a mask of exactly canvas x canvas bytes and at
// least one painted byte in it.
TEST(BrushRender, EachFailedConditionKeepsTheFirstDocumentAlone) {
  struct Row {
    const char* what;
    RecipeParams params;
    std::vector<uint8_t> mask;
    int canvas;
  };
  RecipeParams noPasses = brushRecipe();
  noPasses.brushOverlays.clear();
  RecipeParams zeroAmount = brushRecipe();
  zeroAmount.brushAmount = 0;
  RecipeParams negativeAmount = brushRecipe();
  negativeAmount.brushAmount = -0.5;
  RecipeParams nanAmount = brushRecipe();
  // Comparisons with NaN are false, so a test written as "amount <= 0" would let it through. The
  // condition has to be of the form "amount > 0" for this row to hold.
  nanAmount.brushAmount = std::nan("");
  const std::vector<Row> rows = {
      {"no brush passes", noPasses, fullMask(), kCanvas},
      {"brush amount 0", zeroAmount, fullMask(), kCanvas},
      {"brush amount below 0", negativeAmount, fullMask(), kCanvas},
      {"brush amount NaN", nanAmount, fullMask(), kCanvas},
      {"no mask", brushRecipe(), {}, kCanvas},
      {"a 100 x 100 mask", brushRecipe(), std::vector<uint8_t>(100 * 100, 255), kCanvas},
      {"one byte short", brushRecipe(), std::vector<uint8_t>(kCanvas * kCanvas - 1, 255), kCanvas},
      {"all zeros", brushRecipe(), fullMask(0), kCanvas},
      {"canvas 0 with an empty mask", brushRecipe(), {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_FALSE(RecipeRenderer::brushApplies(r.params, r.mask, r.canvas));
    const auto docs = brushDocs(r.params, r.mask, r.canvas);
    EXPECT_FALSE(docs.second.has_value());
    // The tint belongs to the second document, so when the brush does not apply it must not slip
    // into the first one.
    EXPECT_EQ(layerWithId(docs.first, 90), nullptr);
  }
  EXPECT_TRUE(RecipeRenderer::brushApplies(brushRecipe(), fullMask(), kCanvas));
  // A different canvas with a mask of its own size is within the rule.
  EXPECT_TRUE(RecipeRenderer::brushApplies(brushRecipe(), std::vector<uint8_t>(16, 9), 4));

  // An unusable burn tint gives no layer 90 and no error.
  for (const char* hex : {"none", "#abc"}) {
    // The tint colour is not one of the conditions for the brush. With an unusable colour the
    // second document still exists and still carries the brush passes; it just lacks the tint
    // layer.
    RecipeParams p = brushRecipe();
    p.burnTint = QString::fromUtf8(hex);
    const auto docs = brushDocs(p, fullMask());
    ASSERT_TRUE(docs.second);
    EXPECT_EQ(layerWithId(*docs.second, 90), nullptr) << hex;
  }
}

TEST(BrushMix, PublishedValuesAndEnds) {
  constexpr int side = 4;
  std::vector<uint16_t> a(side * side * 4), b(side * side * 4);
  std::vector<uint8_t> mask(side * side);
  // The seed is fixed and the generator's sequence is laid down by the C++ standard, so the
  // samples are the same on every run and platform. The cast keeps the low 16 bits.
  std::mt19937 rng(7);
  for (auto& v : a) v = uint16_t(rng());
  for (auto& v : b) v = uint16_t(rng());
  a[0] = 1000;
  b[0] = 2000;
  mask[0] = 128;
  // Odd pixels get 0 and even ones 255, the two ends at which the mix must hand back a or b bit
  // for bit, with no rounding.
  for (int k = 1; k < side * side; ++k) mask[k] = (k % 2) ? 0 : 255;

  const auto out = RecipeRenderer::mixBrush(a, b, mask, side);
  ASSERT_EQ(out.size(), a.size());
  // The exact sum is 498.04 + 1003.92 = 1501.96, so cutting off the fraction would give 1501. The
  // expected 1502 requires rounding.
  EXPECT_EQ(out[0], 1502);  // round(1000 x 127/255 + 2000 x 128/255)
  // Starts at 1 because pixel 0 has the hand-made mask value. All four samples of a pixel use its
  // one mask byte, alpha included.
  for (int k = 1; k < side * side; ++k)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(out[k * 4 + c], mask[k] ? b[k * 4 + c] : a[k * 4 + c]) << k;

  // Extremes stay in range.
  std::vector<uint16_t> lo(4, 0), hi(4, 65535);
  // 65535 / 255 is exactly 257, so the expected value is 257 x m, for instance 32639 for 127 and
  // 32896 for 128. The two middle values sit on either side of one half.
  for (int m : {1, 127, 128, 254}) {
    const std::vector<uint8_t> one{uint8_t(m)};
    const auto mid = RecipeRenderer::mixBrush(lo, hi, one, 1);
    EXPECT_EQ(mid[0], uint16_t(std::lround(65535.0 * m / 255.0))) << m;
    // Mixing the largest value with itself must return it unchanged. The two weights have to add
    // up to one, and the products, which are far above 16 bits, need a wider type on the way.
    EXPECT_EQ(RecipeRenderer::mixBrush(hi, hi, one, 1)[3], 65535) << m;
  }
}

// The mix needs side x side x 4 samples in a and in b and side x side mask bytes, with side above
// 0. If any of this fails it returns a unchanged instead of reading past an end; that is how
// renderWithBrush falls back to the first render.
TEST(BrushMix, BuffersThatDisagreeInSizeGiveA) {
  constexpr int side = 3;
  const std::vector<uint16_t> a(side * side * 4, 11), b(side * side * 4, 22);
  const std::vector<uint8_t> mask(side * side, 255);
  const std::vector<uint16_t> shortB(b.begin(), b.end() - 1);
  const std::vector<uint8_t> shortMask(mask.begin(), mask.end() - 1);
  // The control case: with matching sizes and a full mask the result is b, so the results below
  // come from the size check and not from the mask.
  EXPECT_EQ(RecipeRenderer::mixBrush(a, b, mask, side), b);
  EXPECT_EQ(RecipeRenderer::mixBrush(a, shortB, mask, side), a);
  EXPECT_EQ(RecipeRenderer::mixBrush(a, b, shortMask, side), a);
  EXPECT_EQ(RecipeRenderer::mixBrush(a, b, mask, side + 1), a);
  EXPECT_EQ(RecipeRenderer::mixBrush(a, b, mask, 0), a);
  EXPECT_EQ(RecipeRenderer::mixBrush(a, b, mask, -3), a);
  // Drops one whole pixel, leaving 32 samples. The result keeps that length, so a caller cannot
  // assume side x side x 4 samples when its own input was short.
  const std::vector<uint16_t> shortA(a.begin(), a.end() - 4);
  EXPECT_EQ(RecipeRenderer::mixBrush(shortA, b, mask, side), shortA);
}

// ---- rendered --------------------------------------------------------------

namespace {

// A 1640 x 820 grey photo with an 8-pixel red band on the left.
QString bandPhoto() {
  QImage img(1640, 820, QImage::Format_RGBA8888_Premultiplied);
  img.fill(QColor(128, 128, 128));
  QPainter painter(&img);
  painter.fillRect(0, 0, 8, 820, QColor(255, 0, 0));
  // Painting is finished before the image is encoded, so that no painter is still active on it
  // when it is read.
  painter.end();
  return Platform::pngDataURL(img);
}

// Reads one pixel of the 16-bit result as 8-bit values by keeping the high byte of each sample, so
// 65535 becomes 255. The index is row times width plus column, times four samples; x and y are not
// checked.
std::array<int, 4> pixel8(const ProjectResult& r, int x, int y) {
  const size_t i = (size_t(y) * size_t(r.width) + size_t(x)) * 4;
  return {r.rgba16[i] >> 8, r.rgba16[i + 1] >> 8, r.rgba16[i + 2] >> 8, r.rgba16[i + 3] >> 8};
}

// Grain and vignette are on by default, at 0.2 and 0.3, and would shift the flat greys and blacks
// that the pixel checks expect.
RecipeParams flatParams() {
  RecipeParams p;
  p.grain = 0;
  p.vignette = 0;
  return p;
}

// Renders with the brush, without a LUT or a signature. The photo scale is fixed for a 1640 x 820
// picture, so it suits bandPhoto and comes to 0.5. The mask is borrowed for the length of the
// call.
ProjectResult brushRender(const QString& photo, const RecipeParams& p,
                          std::span<const uint8_t> mask) {
  return RecipeRenderer::renderWithBrush(photo, RecipeRenderer::photoScale(1640, 820), p,
                                         std::nullopt, std::nullopt, SignatureMode::none,
                                         std::nullopt, 1, 1, 0, 0, mask, kCanvas);
}

// Turns a document into the bytes that ProjectRenderer::render takes, so a test can render it
// directly and compare with the RecipeRenderer calls.
QByteArray dumped(const json& doc) { return QByteArray::fromStdString(doc.dump()); }

}  // namespace

TEST(RecipeRender, WidePhotoFitsTheCanvasWithBarsAboveAndBelow) {
  const QString photo = bandPhoto();
  // At 0.5 the photo covers 820 x 410 pixels and is centred, so it takes rows 205 to 614 and
  // leaves 205 rows free above and below.
  const ProjectResult r =
      RecipeRenderer::render(photo, RecipeRenderer::photoScale(1640, 820), flatParams(),
                             std::nullopt, std::nullopt, SignatureMode::none, std::nullopt, 1, 1,
                             0, 0);
  ASSERT_EQ(r.width, kCanvas);
  ASSERT_EQ(r.height, kCanvas);
  ASSERT_EQ(r.rgba16.size(), size_t(kCanvas) * kCanvas * 4);
  EXPECT_EQ(r.summary, "project · 1 image(s) · 0 LUT(s)");
  // The 8-pixel band lands on canvas columns 0 to 3 at scale 0.5.
  for (int x : {0, 3}) {
    const auto p = pixel8(r, x, 410);
    // The limits are a little loose to leave room for resampling. Column 3 is the last one of the
    // band.
    EXPECT_GE(p[0], 250) << x;
    EXPECT_LE(p[1], 4) << x;
  }
  // The points keep a few pixels away from the edge of the band and from the top and bottom of the
  // photo, where resampling blends neighbouring colours.
  for (auto [x, y] : {std::pair{6, 410}, {410, 410}, {819, 210}, {410, 610}}) {
    const auto p = pixel8(r, x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 128, 2) << x << "," << y;
  }
  // Above row 205 and below row 615 the canvas shows the black background.
  for (auto [x, y] : {std::pair{410, 0}, {410, 200}, {0, 0}, {410, 620}, {819, 819}}) {
    const auto p = pixel8(r, x, y);
    for (int c = 0; c < 3; ++c) EXPECT_LE(p[c], 1) << x << "," << y;
  }
}

// Renders the two documents one by one, mixes them here and compares with the single call. The
// match has to be exact in all samples, so renderWithBrush may save work but must not change a
// pixel.
TEST(RecipeRender, BrushResultIsTheMaskMixOfBothDocuments) {
  const QString photo = bandPhoto();
  RecipeParams p = flatParams();
  p.overlays = {pass("mono", 0.5, 0.5, "source-over")};
  p.brushOverlays = {pass("none", 0.6, 0.9, "screen")};
  const double f = RecipeRenderer::photoScale(1640, 820);

  // Left half painted, a soft ramp in the middle rows.
  std::vector<uint8_t> mask(size_t(kCanvas) * kCanvas, 0);
  // On the right the mask equals the row number modulo 256, so every possible mask value occurs in
  // the comparison, not just the two ends.
  for (int y = 0; y < kCanvas; ++y)
    for (int x = 0; x < kCanvas; ++x) mask[size_t(y) * kCanvas + x] = x < 410 ? 255 : uint8_t(y % 256);

  const auto docs = RecipeRenderer::brushDocuments(photo, f, p, std::nullopt, SignatureMode::none,
                                                   std::nullopt, 1, 1, 0, 0, mask, kCanvas);
  ASSERT_TRUE(docs.second);
  const ProjectResult a = ProjectRenderer::render(dumped(docs.first), std::nullopt);
  const ProjectResult b = ProjectRenderer::render(dumped(*docs.second), std::nullopt);

  const ProjectResult mixed = brushRender(photo, p, mask);
  EXPECT_EQ(mixed.summary, a.summary + " + brush");
  EXPECT_EQ(mixed.width, kCanvas);
  EXPECT_EQ(mixed.height, kCanvas);
  EXPECT_EQ(mixed.rgba16, RecipeRenderer::mixBrush(a.rgba16, b.rgba16, mask, kCanvas));
  ASSERT_EQ(mixed.image.size(), QSize(kCanvas, kCanvas));
  // Converted to the premultiplied format so that its bytes can be compared directly with the high
  // bytes of the 16-bit samples, with no change of alpha in between.
  const QImage preview = mixed.image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  // The three points have mask values 255, 44 (300 modulo 256) and 51 (819 modulo 256), so the
  // preview is checked where the two renders are really blended as well as where the second one
  // stands alone.
  for (auto [x, y] : {std::pair{0, 410}, {600, 300}, {819, 819}}) {
    const uchar* px = preview.constScanLine(y) + x * 4;
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(px[c], mixed.rgba16[(size_t(y) * kCanvas + x) * 4 + c] >> 8) << x << "," << y;
  }

  // With a full mask the result is B's samples and the tint reaches the
  // corners; A's corners stay black.
  const auto full = fullMask();
  const ProjectResult all = brushRender(photo, p, full);
  EXPECT_EQ(all.rgba16, b.rgba16);
  EXPECT_EQ(all.summary, a.summary + " + brush");
  // The corners lie in the bars outside the photo, so the tint is what brightens them. That shows
  // that it covers the whole canvas and not just the picture.
  for (auto [x, y] : {std::pair{0, 0}, {819, 0}, {0, 819}, {819, 819}}) {
    const auto tinted = pixel8(all, x, y);
    const auto plain = pixel8(a, x, y);
    // Orange screened over black at 0.425: about (108, 45, 18).
    EXPECT_NEAR(tinted[0], 108, 4) << x << "," << y;
    EXPECT_NEAR(tinted[1], 45, 4) << x << "," << y;
    EXPECT_NEAR(tinted[2], 18, 4) << x << "," << y;
    EXPECT_LE(plain[0], 1) << x << "," << y;
  }
}

TEST(RecipeRender, SharedPicturesGiveTheSamePixelsAsTheDocumentsAlone) {
  // A JPEG photo, an element, a custom mark and a LUT-free recipe with a
  // masked overlay: the call decodes the photo once and the elements once for
  // both documents; the pixels must equal those of the documents rendered as
  // they are written.
  QImage photoImage(900, 600, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 900; ++x)
      photoImage.setPixelColor(x, y, QColor(x * 255 / 899, y * 255 / 599, (x + y) % 256));
  // JPEG loses detail, but both ways start from the same encoded text, so the results can still be
  // compared exactly.
  const QString photo = Platform::jpegDataURL(photoImage, 92);
  const double f = RecipeRenderer::photoScale(900, 600);
  const QString mark = solidPhoto(40, 12, Qt::white);
  // The second element uses the photo's own data URL with another blend, scale and rotation, so
  // the same picture appears both as the photo and as an element within one document.
  const std::vector<ElementSpec> elements = {
      {.id = 1000, .dataURL = solidPhoto(64, 64, QColor(20, 200, 90, 255)), .opacity = 0.7,
       .scale = 2, .x = 0.4},
      {.id = 1002, .dataURL = photo, .blend = QStringLiteral("multiply"), .scale = f, .rot = 10}};
  RecipeParams p = flatParams();
  p.overlays = {pass("blur", 0.5, 0.6, "screen", "circle")};
  p.brushOverlays = {pass("mono", 0.6, 0.9, "overlay")};
  std::vector<uint8_t> mask(size_t(kCanvas) * kCanvas);
  // A ramp from 0 in the top row to 255 in the bottom row, 819 x 255 / 819, so the mix passes
  // through its whole range from the first render to the second.
  for (size_t k = 0; k < mask.size(); ++k) mask[k] = uint8_t((k / kCanvas) * 255 / (kCanvas - 1));

  const auto docs = RecipeRenderer::brushDocuments(photo, f, p, std::nullopt, SignatureMode::custom,
                                                   mark, 1, 0.8, 0.1, -0.1, mask, kCanvas, elements);
  ASSERT_TRUE(docs.second);
  const ProjectResult a = ProjectRenderer::render(dumped(docs.first), std::nullopt);
  const ProjectResult b = ProjectRenderer::render(dumped(*docs.second), std::nullopt);
  const ProjectResult mixed = RecipeRenderer::renderWithBrush(
      photo, f, p, std::nullopt, std::nullopt, SignatureMode::custom, mark, 1, 0.8, 0.1, -0.1, mask,
      kCanvas, elements);
  EXPECT_EQ(mixed.summary, a.summary + " + brush");
  // The first document has four image layers, the photo, the overlay and two elements, and the
  // custom mark makes five. The count covers pictures as they are used, so the photo counts each
  // time it appears.
  EXPECT_EQ(a.summary, "project · 5 image(s) · 0 LUT(s)");
  EXPECT_EQ(mixed.rgba16, RecipeRenderer::mixBrush(a.rgba16, b.rgba16, mask, kCanvas));

  // The same promise for the render without a brush, where the tint is passed as an argument: the
  // call and the document it stands for must give equal pixels and the same summary.
  const ProjectResult single = RecipeRenderer::render(
      photo, f, p, std::nullopt, std::nullopt, SignatureMode::custom, mark, 1, 0.8, 0.1, -0.1,
      QStringLiteral("#ff6a2a"), 0.3, QStringLiteral("screen"), elements);
  const ProjectResult singleDoc = ProjectRenderer::render(
      dumped(RecipeRenderer::document(photo, f, p, std::nullopt, SignatureMode::custom, mark, 1, 0.8,
                                      0.1, -0.1, QStringLiteral("#ff6a2a"), 0.3,
                                      QStringLiteral("screen"), elements)),
      std::nullopt);
  EXPECT_EQ(single.rgba16, singleDoc.rgba16);
  EXPECT_EQ(single.summary, singleDoc.summary);
}

TEST(RecipeRender, UnreadablePicturesFailWithTheRenderersMessages) {
  const QString good = solidPhoto(8, 8, Qt::gray);
  // A brush pass is needed so that the brush call really takes its two-document way with the full
  // mask; otherwise both rounds of the inner loop would test the same thing.
  RecipeParams p = flatParams();
  p.brushOverlays = {pass("none", 0.6, 0.9)};
  struct Row {
    const char* what;
    QString photo;
    std::vector<ElementSpec> elements;
    const char* message;
  };
  // The message names the id of the layer whose picture failed: 1 for the photo, 1000 for the
  // element. "AAAA" is valid base64 but decodes to three zero bytes, which no image reader
  // accepts. The last row puts a line break at character 40, inside the base64 text, and must be
  // refused rather than skipped.
  const std::vector<Row> rows = {
      {"photo is a path", QStringLiteral("/tmp/photo.jpg"), {},
       "layer 1: image data URL could not be decoded"},
      {"photo without base64", QStringLiteral("data:image/png,abcd"), {},
       "layer 1: image data URL could not be decoded"},
      {"photo bytes are no picture", QStringLiteral("data:image/png;base64,AAAA"), {},
       "layer 1: image data URL could not be decoded"},
      {"element with a line break", good,
       {{.id = 1000, .dataURL = good.left(40) + "\n" + good.mid(40)}},
       "layer 1000: image data URL could not be decoded"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (bool brush : {false, true}) {
      try {
        if (brush)
          RecipeRenderer::renderWithBrush(r.photo, 1, p, std::nullopt, std::nullopt,
                                          SignatureMode::none, std::nullopt, 1, 1, 0, 0,
                                          fullMask(), kCanvas, r.elements);
        else
          RecipeRenderer::render(r.photo, 1, p, std::nullopt, std::nullopt, SignatureMode::none,
                                 std::nullopt, 1, 1, 0, 0, std::nullopt, 0,
                                 QStringLiteral("screen"), r.elements);
        // Records the failure and goes on with the remaining rows, whereas FAIL would leave the
        // test at the first one.
        ADD_FAILURE() << "no error, brush " << brush;
      } catch (const ProjectRenderError& e) {
        EXPECT_EQ(e.message(), r.message) << "brush " << brush;
      }
    }
  }
}

TEST(RecipeRender, WithoutABrushTheFirstRenderIsReturned) {
  const QString photo = bandPhoto();
  RecipeParams p = flatParams();
  p.brushOverlays = {pass("none", 0.6, 0.9, "screen")};
  // The recipe still has its brush pass here, so this also shows that the plain render takes no
  // notice of brush passes.
  const ProjectResult plain =
      RecipeRenderer::render(photo, RecipeRenderer::photoScale(1640, 820), p, std::nullopt,
                             std::nullopt, SignatureMode::none, std::nullopt, 1, 1, 0, 0);
  RecipeParams noBrush = p;
  noBrush.brushOverlays.clear();
  RecipeParams zero = p;
  zero.brushAmount = 0;
  const std::vector<uint8_t> small(100 * 100, 255);
  // Four reasons for leaving the brush out: nothing painted, no passes, brush amount 0 and a mask
  // of the wrong size. The summary must then lack the " + brush" ending, which is how a caller can
  // tell the two outcomes apart.
  for (const auto& [params, mask] :
       {std::pair{p, fullMask(0)}, {noBrush, fullMask()}, {zero, fullMask()}, {p, small}}) {
    const ProjectResult r = brushRender(photo, params, mask);
    EXPECT_EQ(r.summary, plain.summary);
    EXPECT_EQ(r.rgba16, plain.rgba16);
  }
}

TEST(RecipeRender, ACanvasOtherThanTheRenderSizeGivesTheFirstRender) {
  // A 4 x 4 canvas with a painted 4 x 4 mask renders both documents at 820,
  // which the mix cannot pair with the mask: the first render comes back.
  const QString photo = bandPhoto();
  RecipeParams p = flatParams();
  p.brushOverlays = {pass("none", 0.6, 0.9, "screen")};
  // Sixteen painted bytes match a canvas of 4, so the rule for applying the brush is met and the
  // fallback has to come from the size check in the mix.
  const std::vector<uint8_t> mask(16, 255);
  const ProjectResult r = RecipeRenderer::renderWithBrush(
      photo, 0.5, p, std::nullopt, std::nullopt, SignatureMode::none, std::nullopt, 1, 1, 0, 0,
      mask, 4);
  const ProjectResult plain = RecipeRenderer::render(photo, 0.5, p, std::nullopt, std::nullopt,
                                                     SignatureMode::none, std::nullopt, 1, 1, 0, 0);
  EXPECT_EQ(r.summary, plain.summary);
  EXPECT_EQ(r.rgba16, plain.rgba16);
}

TEST(RecipeRender, AFailingSecondRenderThrows) {
  RecipeParams p = flatParams();
  // The unknown blend is in a brush pass, so the first document renders normally and the second
  // one fails.
  p.brushOverlays = {pass("none", 0.6, 0.9, "no-such-blend")};
  try {
    brushRender(bandPhoto(), p, fullMask());
    FAIL() << "expected a ProjectRenderError";
  } catch (const ProjectRenderError& e) {
    // The error must reach the caller. Returning the first render instead would hide that the
    // brush had been lost.
    EXPECT_EQ(e.message(), "core: invalid document or LUT text");
  }
  // The same recipe without a painted mask renders A alone.
  EXPECT_NO_THROW(brushRender(bandPhoto(), p, fullMask(0)));
}

TEST(RecipeRender, ConcurrentCallsAgreeWithASequentialOne) {
  const QString photo = bandPhoto();
  RecipeParams p = flatParams();
  // Grain stays on here because noise is what would differ between calls if it drew on shared or
  // random state. Equal pixels show that it comes out the same each time.
  p.grain = 0.3;
  p.overlays = {pass("blur", 0.5, 0.6, "screen", "ellipse")};
  p.brushOverlays = {pass("glitch", 0.6, 0.9)};
  std::vector<uint8_t> mask(size_t(kCanvas) * kCanvas);
  // Wraps modulo 256. As 7 is odd, every run of 256 pixels goes through all mask values.
  for (size_t k = 0; k < mask.size(); ++k) mask[k] = uint8_t(k * 7);
  const ProjectResult once = brushRender(photo, p, mask);

  // Worker threads of a pool, as the model runs renders and variants.
  std::vector<ProjectResult> results(4);
  QThreadPool pool;
  pool.setMaxThreadCount(4);
  // Each task writes to its own element, and the vector has its full size before the first task
  // starts, so the addresses stay valid and no lock is needed. The photo, parameters and mask are
  // shared by reference and only read.
  for (auto& slot : results)
    pool.start([&, slot = &slot] { *slot = brushRender(photo, p, mask); });
  // Has to come before the results are read, and also before the locals that the tasks refer to go
  // out of scope.
  pool.waitForDone();
  for (const auto& r : results) {
    EXPECT_EQ(r.rgba16, once.rgba16);
    EXPECT_EQ(r.summary, once.summary);
  }
}

// ---- variants --------------------------------------------------------------

TEST(Variants, SixSpreadSymmetrically) {
  // Saturation and vignette start near 0 and grain near 1, so that the ends of the spread run into
  // their limits: 0.05 - 0.09 and 0.05 - 0.07 become 0, and 0.95 + 0.08 becomes 1.
  RecipeParams p{.exposure = 0, .contrast = 0.1, .saturation = 0.05, .temp = 0.3, .tint = -0.1,
                 .highlights = 0.2, .shadows = -0.1, .filter = QStringLiteral("mono"),
                 .amount = 0.4, .grain = 0.95, .vignette = 0.05, .letterbox = 0.1,
                 .bg = QStringLiteral("#101010")};
  p.brushOverlays = {pass("glitch", 0.6, 0.9)};
  const auto v = RecipeRenderer::variants(p, 6);
  ASSERT_EQ(v.size(), 6u);
  // Variant i of n sits at t = i / (n - 1) - 0.5, which for six gives steps of 0.2 from -0.5 to
  // 0.5. Each tone value moves by its own factor times t, so the middle of the range is the recipe
  // itself.
  const double ts[] = {-0.5, -0.3, -0.1, 0.1, 0.3, 0.5};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const double t = ts[i];
    EXPECT_NEAR(v[i].exposure, 0.1 * t, 1e-15);
    EXPECT_NEAR(v[i].contrast, 0.1 + 0.14 * t, 1e-15);
    EXPECT_NEAR(v[i].saturation, std::max(0.05 + 0.18 * t, 0.0), 1e-15);
    // Highlights move against the other values: they fall as t rises, while the shadows are
    // lifted.
    EXPECT_NEAR(v[i].highlights, 0.2 - 0.06 * t, 1e-15);
    EXPECT_NEAR(v[i].shadows, -0.1 + 0.08 * t, 1e-15);
    EXPECT_NEAR(v[i].grain, std::min(0.95 + 0.16 * t, 1.0), 1e-15);
    EXPECT_NEAR(v[i].vignette, std::max(0.05 + 0.14 * t, 0.0), 1e-15);
    // Kept members.
    EXPECT_EQ(v[i].temp, p.temp);
    EXPECT_EQ(v[i].tint, p.tint);
    EXPECT_EQ(v[i].filter, p.filter);
    EXPECT_EQ(v[i].amount, p.amount);
    EXPECT_EQ(v[i].letterbox, p.letterbox);
    EXPECT_EQ(v[i].bg, p.bg);
    EXPECT_EQ(v[i].brushOverlays, p.brushOverlays);
    EXPECT_EQ(v[i].brushAmount, p.brushAmount);
    EXPECT_EQ(v[i].burnTint, p.burnTint);
    EXPECT_EQ(v[i].burnOpacity, p.burnOpacity);
    EXPECT_EQ(v[i].burnBlend, p.burnBlend);
  }
  // The ends are exact: -0.05 and +0.05, saturation 0 first, grain 1 last.
  EXPECT_EQ(v[0].exposure, -0.05);
  EXPECT_EQ(v[5].exposure, 0.05);
  EXPECT_EQ(v[0].saturation, 0.0);
  EXPECT_EQ(v[5].grain, 1.0);
  EXPECT_EQ(v[0].vignette, 0.0);
}

TEST(Variants, PassesShiftInARotatingPattern) {
  RecipeParams p;
  p.overlays = {pass("blur", 0.5, 0.5), pass("mono", 0.04, 0.95), pass("fade", 0.96, 0.05)};
  const auto v = RecipeRenderer::variants(p, 3);
  ASSERT_EQ(v.size(), 3u);
  // The shift is (i + j) modulo 3, minus 1, for variant i and pass j. In this table each variant
  // has one pass turned down, one kept and one turned up, so the variants differ in balance and
  // not just in overall strength.
  const int shifts[3][3] = {{-1, 0, 1}, {0, 1, -1}, {1, -1, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
      const double u = shifts[i][j];
      const OverlayParam& in = p.overlays[j];
      const OverlayParam& out = v[i].overlays[j];
      // The shift moves opacity by 0.1 and amount by 0.08, and both are held within 0 to 1.
      EXPECT_DOUBLE_EQ(out.opacity, std::clamp(in.opacity + 0.1 * u, 0.0, 1.0));
      EXPECT_DOUBLE_EQ(out.amount, std::clamp(in.amount + 0.08 * u, 0.0, 1.0));
      EXPECT_EQ(out.id, in.id);
      EXPECT_EQ(out.filter, in.filter);
      EXPECT_EQ(out.label, in.label);
      EXPECT_EQ(out.blend, in.blend);
    }
  // Clamped at both ends: pass 1 of variant 0 (u = 0) is unchanged, of
  // variant 2 (u = -1) its amount 0.04 - 0.08 becomes 0.
  EXPECT_EQ(v[2].overlays[1].amount, 0.0);
  // In variant 1, pass 1 goes up from 0.95 to 1.05 and is held at 1, while pass 2 goes down from
  // 0.05 to -0.05 and is held at 0.
  EXPECT_EQ(v[1].overlays[1].opacity, 1.0);
  EXPECT_EQ(v[1].overlays[2].opacity, 0.0);
}

TEST(Variants, NoneOrOne) {
  RecipeParams p{.exposure = 0.2, .grain = 0.5};
  // A count of zero or less gives an empty list, not an error.
  EXPECT_TRUE(RecipeRenderer::variants(p, 0).empty());
  EXPECT_TRUE(RecipeRenderer::variants(p, -2).empty());
  // A single variant sits at the low end, not in the middle, so it differs from the recipe:
  // exposure 0.2 - 0.05 = 0.15 and grain 0.5 - 0.08 = 0.42. The position formula would divide by n
  // - 1 = 0 here, so one variant is a case of its own.
  const auto one = RecipeRenderer::variants(p, 1);
  ASSERT_EQ(one.size(), 1u);  // t = -0.5
  EXPECT_DOUBLE_EQ(one[0].exposure, 0.15);
  EXPECT_DOUBLE_EQ(one[0].grain, 0.42);
  const auto two = RecipeRenderer::variants(p, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_DOUBLE_EQ(two[1].exposure, 0.25);
}

TEST(RecipeHelpers, PngDataIsAReadableRgbaPng) {
  // A null image cannot be encoded and gives no value, so callers have to check the result before
  // using it.
  EXPECT_FALSE(RecipeRenderer::pngData(QImage()).has_value());
  QImage img(3, 2, QImage::Format_RGBA8888);
  // Four opaque colours, one half transparent and one fully transparent, laid out row by row in a
  // 3 x 2 picture.
  const QRgb colours[6] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255),
                           qRgba(10, 20, 30, 255), qRgba(200, 100, 50, 128), qRgba(0, 0, 0, 0)};
  for (int i = 0; i < 6; ++i) img.setPixel(i % 3, i / 3, colours[i]);
  const auto png = RecipeRenderer::pngData(img);
  ASSERT_TRUE(png.has_value());
  // The eight bytes with which every PNG file begins.
  EXPECT_TRUE(png->startsWith("\x89PNG\r\n\x1a\n"));
  QBuffer buffer;
  buffer.setData(*png);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  const QImage back = reader.read().convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(back.size(), QSize(3, 2));
  for (int i = 0; i < 6; ++i) {
    const QRgb want = colours[i];
    const QRgb got = back.pixel(i % 3, i / 3);
    EXPECT_EQ(qAlpha(got), qAlpha(want)) << i;
    // Colour is compared for opaque pixels alone. With partial alpha it may be rounded in a
    // premultiplied step, and under zero alpha it carries no visible meaning, so for those pixels
    // the alpha is what counts.
    if (qAlpha(want) == 255) {
      EXPECT_EQ(got, want) << i;
    }
  }
}

TEST(RecipeHelpers, VariantThumbHoldsItsParameters) {
  // The members are filled by position, so their order, id, image, parameters, is part of what
  // callers rely on.
  const VariantThumb thumb{3, QImage(2, 2, QImage::Format_RGBA8888), RecipeParams{.grain = 0.4}};
  EXPECT_EQ(thumb.id, 3);
  EXPECT_EQ(thumb.params.grain, 0.4);
}
