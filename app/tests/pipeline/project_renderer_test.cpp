/*
 * Tests the way of a project document from JSON bytes to pixels. prepare parses it, decodes
 * pictures, draws text and marks, loads LUT files and rewrites the JSON; render passes the result
 * to the core and returns 16-bit samples, an 8-bit image and a summary; png16 encodes the samples.
 * Many tests stop after prepare to inspect what the core would receive, while others compare the
 * text of the ProjectRenderError that render throws. LooksFixture supplies a temporary LUT tree
 * for those that need one.
 */
#include "platform.h"
#include "project_renderer.h"
#include "test_support.h"
#include "vesk_core.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using nlohmann::json;
using ProjectRenderer::detail::Prepared;

namespace {

// dump throws on strings that are not valid UTF-8, so tests with malformed bytes hand over a
// QByteArray directly.
QByteArray bytesOf(const json& doc) { return QByteArray::fromStdString(doc.dump()); }

std::string photoURL(int w = 32, int h = 24) {
  return Platform::pngDataURL(TestSupport::gradientImage(w, h)).toStdString();
}

// Runs only the first half of a render: the core is not called, so its refusals do not show up
// here.
Prepared prepare(const json& doc, const LooksRoot& root = std::nullopt) {
  return ProjectRenderer::detail::prepare(bytesOf(doc), root);
}

// Turns a render into comparable text. Only ProjectRenderError is caught; any other exception
// leaves the helper and fails the test, so a fault of the wrong type cannot pass for an expected
// message.
std::string errorOf(const QByteArray& bytes, const LooksRoot& root = std::nullopt) {
  try {
    ProjectRenderer::render(bytes, root);
  } catch (const ProjectRenderError& e) {
    return e.message().toStdString();
  }
  return "(no error)";
}
std::string errorOf(const json& doc, const LooksRoot& root = std::nullopt) { return errorOf(bytesOf(doc), root); }

// The id is a json value because tests also pass strings, fractions and null. The library makes an
// object from a list whose entries are all pairs starting with a string, and an array from any
// other list.
json imageLayer(json id, const std::string& src) {
  return {{"id", id}, {"kind", "image"}, {"imgSrc", src}};
}

// A looks root with both LUT manifests and a few cubes.
struct LooksFixture {
  QTemporaryDir dir;
  // Writes the eight corners of a 2 x 2 x 2 LUT, red changing fastest and blue slowest, as the
  // cube format wants. A gain of 1 leaves colours alone; 0.5 makes the last line "0.500 0.500
  // 0.500".
  static QByteArray cube(double gain) {
    QByteArray t = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
      for (int g = 0; g < 2; ++g)
        for (int r = 0; r < 2; ++r)
          t += QByteArray::number(r * gain, 'f', 3) + ' ' + QByteArray::number(g * gain, 'f', 3) + ' ' +
               QByteArray::number(b * gain, 'f', 3) + '\n';
    return t;
  }
  // Manifest paths are relative to the root. "both" stands in each manifest with a different file,
  // whose first line tells the two apart. "escape", "absolute", "latin1" and "gone" name files
  // that must not be loaded.
  LooksFixture() {
    const QString root = dir.path();
    TestSupport::writeAll(root + "/looks/builtin/manifest.json",
                          R"({"brands": [], "luts": [{"id": "a", "file": "looks/builtin/a.cube", "name": "A"},
                             {"id": "both", "file": "looks/builtin/both.cube"},
                             {"id": "escape", "file": "../outside.cube"},
                             {"id": "absolute", "file": "/etc/hostname"},
                             {"id": "latin1", "file": "looks/builtin/latin1.cube"},
                             {"id": "gone", "file": "looks/builtin/gone.cube"}]})");
    TestSupport::writeAll(root + "/looks/recipes/manifest.json",
                          R"({"groups": [], "luts": [{"id": "both", "file": "looks/recipes/both.cube"},
                             {"id": "z", "file": "looks/recipes/z.cube"}]})");
    TestSupport::writeAll(root + "/looks/builtin/a.cube", cube(1.0));
    TestSupport::writeAll(root + "/looks/builtin/both.cube", "# builtin\n" + cube(0.5));
    TestSupport::writeAll(root + "/looks/recipes/both.cube", "# recipes\n" + cube(0.25));
    TestSupport::writeAll(root + "/looks/recipes/z.cube", cube(0.75));
    // A lone E9 byte is not valid UTF-8, so this file exists and is a correct cube apart from its
    // encoding.
    TestSupport::writeAll(root + "/looks/builtin/latin1.cube", "# caf\xe9\n" + cube(1.0));
    TestSupport::writeAll(root + "/outside.cube", cube(1.0));
  }
};

std::vector<std::string> lutIdsOf(const Prepared& p) {
  std::vector<std::string> ids;
  for (const auto& l : p.luts) ids.push_back(l.id);
  return ids;
}

// The read position in a PNG held in memory; the bytes are borrowed and have to outlive the
// reader.
struct PngSource {
  const QByteArray* bytes;
  size_t at;
};

// Reads a 16-bit RGBA PNG of 820 x 820 into host-order samples with libpng.
bool readPng16(const QByteArray& png, std::vector<uint16_t>& back) {
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(reader);
  PngSource src{&png, 0};
  png_set_read_fn(reader, &src, [](png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
    // png_error does not return: it jumps back to the setjmp below, so a short file never reaches
    // the copy.
    if (s->at + n > size_t(s->bytes->size())) png_error(p, "short");
    std::memcpy(out, s->bytes->constData() + s->at, n);
    s->at += n;
  });
  std::vector<png_bytep> rows(820);
  // The rows point straight into the caller's vector, which must already hold 820 x 820 x 4
  // samples. One row is 3280 samples long.
  for (size_t y = 0; y < 820; ++y) rows[y] = reinterpret_cast<png_bytep>(back.data() + y * 820 * 4);
  // Volatile because it is changed after setjmp; an ordinary local would have no defined value
  // after a jump back. The vector of rows is also created before setjmp, so a jump skips no
  // destructor.
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(reader)) == 0) {
    png_read_info(reader, info);
    if (png_get_bit_depth(reader, info) == 16 && png_get_color_type(reader, info) == PNG_COLOR_TYPE_RGBA &&
        png_get_image_width(reader, info) == 820 && png_get_image_height(reader, info) == 820) {
      // PNG stores 16-bit samples with the high byte first, so they are swapped for a
      // little-endian host.
      png_set_swap(reader);  // host-order 16-bit samples
      png_read_image(reader, rows.data());
      png_read_end(reader, nullptr);
      ok = true;
    }
  }
  // Reached after success and after a jump alike, so the reader is released in both cases.
  png_destroy_read_struct(&reader, &info, nullptr);
  return ok;
}

}  // namespace

// A missing or unusable "layers" becomes an empty array and not an error. One entry that is not an
// object empties the whole list: the valid {"id": 1} beside the 2 is dropped too.
TEST(ProjectRenderer, LayersOfEveryShapeReachTheCoreAsAnArray) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "[]"},
      {R"({"layers": [1, 2]})", "[]"},
      {R"({"layers": "x"})", "[]"},
      {R"({"layers": null})", "[]"},
      {R"({"layers": [{"id": 1}, 2]})", "[]"},
      {R"({"layers": [{"id": 1, "kind": "adjustment"}]})", R"([{"id":1,"kind":"adjustment"}])"},
  };
  for (const auto& [doc, layers] : cases) {
    const Prepared p = ProjectRenderer::detail::prepare(QByteArray(doc), std::nullopt);
    EXPECT_EQ(json::parse(p.json)["layers"], json::parse(layers)) << doc;
  }
  // Such a document renders with the core's defaults.
  const ProjectResult r = ProjectRenderer::render(R"({"layers": [1, 2]})", std::nullopt);
  // 820 x 820 is the canvas size, with four 16-bit samples for each pixel.
  EXPECT_EQ(r.width, 820);
  EXPECT_EQ(r.rgba16.size(), size_t(820) * 820 * 4);
  EXPECT_EQ(r.summary.toStdString(), "project · 0 image(s) · 0 LUT(s)");
}

TEST(ProjectRenderer, JsonFaults) {
  EXPECT_EQ(errorOf(QByteArray("[1, 2]")), "project is not a JSON object");
  EXPECT_EQ(errorOf(QByteArray("\"x\"")), "project is not a JSON object");
  // The reader's own text for syntax errors, malformed UTF-8 included.
  for (const char* bad : {"", "{", "{\"a\": 1,}", "{\"a\": \"\xff\"}", "{} {}"}) {
    const std::string e = errorOf(QByteArray(bad));
    EXPECT_NE(e.find("parse_error"), std::string::npos) << bad << " -> " << e;
  }
  // Nesting: 127 levels pass to the core, 128 are refused before any walk,
  // also very deep text that would exhaust a recursive walk.
  const auto nested = [](int levels) {
    std::string s = "{\"x\":";
    for (int i = 1; i < levels; ++i) s += '[';
    s += '0';
    for (int i = 1; i < levels; ++i) s += ']';
    return QByteArray::fromStdString(s + '}');
  };
  EXPECT_EQ(ProjectRenderer::detail::nestingDepth(nested(127).toStdString()), 127);
  EXPECT_EQ(errorOf(nested(127)), "(no error)");
  EXPECT_EQ(errorOf(nested(128)), "core: invalid document or LUT text");
  EXPECT_EQ(errorOf(nested(200000)), "core: invalid document or LUT text");
  // The brackets are never closed, so this is a syntax error, which is reported ahead of the depth
  // limit.
  EXPECT_EQ(errorOf(QByteArray(200000, '[')).find("parse_error") != std::string::npos, true);
  // The depth is 301 here, yet the wrong top-level type is what gets reported.
  EXPECT_EQ(errorOf("[" + nested(300) + "]"), "project is not a JSON object");
  // Brackets inside strings do not count.
  EXPECT_EQ(ProjectRenderer::detail::nestingDepth(R"({"a": "[[[{{{\"[[", "b": [1]})"), 2);
}

TEST(ProjectRenderer, IntegralNumbersGoOutAsIntegers) {
  const Prepared p = ProjectRenderer::detail::prepare(
      R"({"version": 1.0, "layers": [{"id": 3.0, "kind": "adjustment", "opacity": 0.5, "x": -2.0, "y": 1e300}]})",
      std::nullopt);
  // The comma is part of the search, so "3.0" would not match.
  EXPECT_NE(p.json.find("\"id\":3,"), std::string::npos) << p.json;
  EXPECT_NE(p.json.find("\"version\":1"), std::string::npos) << p.json;
  EXPECT_NE(p.json.find("\"opacity\":0.5"), std::string::npos) << p.json;
  EXPECT_NE(p.json.find("\"x\":-2"), std::string::npos) << p.json;
  // The earlier search for "version":1 would also find "version":1.0; this one rules that out.
  EXPECT_EQ(p.json.find("\"version\":1.0"), std::string::npos) << p.json;
  // Negative zero goes out as 0. 1e19 is too big for a signed 64-bit integer but fits an unsigned
  // one, so its digits are written in full; 1e30 fits neither and stays a float.
  EXPECT_EQ(ProjectRenderer::detail::dumpJson(json::parse("[2.0, -0.0, 2.5, 1e19, -1e18, 1e30]")),
            "[2,0,2.5,10000000000000000000,-1000000000000000000,1e+30]");
  // So a float id renders like an integer one.
  EXPECT_EQ(errorOf(QByteArray(R"({"version": 1.0, "layers": [{"id": 3.0, "kind": "adjustment"}]})")), "(no error)");
}

// An image source has to be a Base64 image data URL. File paths, web addresses, other media types,
// a line break in the payload, a missing comma and changed letter case all end in the same error,
// and so does an empty source.
TEST(ProjectRenderer, ImageSourcesThatAreNotDataUrlsFail) {
  const std::string good = photoURL();
  const std::string payload = good.substr(good.find(',') + 1);
  const std::string cases[] = {
      "/work/photo.png",
      "https://example.com/photo.png",
      "data:image/png," + payload,
      "data:image/png;base64," + payload.substr(0, 20) + "\n" + payload.substr(20),
      "data:image/png;base64 " + payload,
      "DATA:image/png;base64," + payload,
      "data:text/plain;base64," + payload,
      "data:image/png;BASE64," + payload,
      "data:image/png;base64,",
      "data:image/png;base64,AAAA",  // Base64, but no picture
      "",
  };
  for (const std::string& src : cases) {
    const json doc = {{"layers", {imageLayer(4, src)}}};
    EXPECT_EQ(errorOf(doc), "layer 4: image data URL could not be decoded") << src.substr(0, 40);
  }
  // The first failing layer in walk order names itself.
  const json two = {{"layers", {imageLayer(2, good), imageLayer(9, "x"), imageLayer(3, "y")}}};
  // Layer 9 comes before layer 3 in the document, so position decides and not the number.
  EXPECT_EQ(errorOf(two), "layer 9: image data URL could not be decoded");
  // A JPEG with any media type and "base64" anywhere in the header reads.
  const QByteArray jpeg = Platform::encodeJPEG(TestSupport::gradientImage(40, 30), 90);
  const std::string jpegPayload = Platform::base64Encode(jpeg).toStdString();
  for (const std::string& header : {std::string("data:image/jpeg;base64,"), std::string("data:image/x;charset=base64;q,")}) {
    const Prepared p = prepare({{"layers", {imageLayer(5, header + jpegPayload)}}});
    ASSERT_EQ(p.images.size(), 1u) << header;
    EXPECT_EQ(p.images[0].id, 5u);
    EXPECT_EQ(p.images[0].width, 40);
    EXPECT_EQ(p.images[0].height, 30);
  }
}

// Fractions are cut before the range check: 7.9 becomes 7, and 4294967295.9 still fits as
// 4294967295, while 4294967296 (2^32) does not. Negative numbers, strings, null and booleans give
// no id. Such a layer raises no error in prepare; its picture is just not collected.
TEST(ProjectRenderer, LayerIdsAreCollectedOnlyWhenTheyFitThirtyTwoBits) {
  const std::string src = photoURL();
  const struct {
    json id;
    std::optional<uint32_t> collected;
  } cases[] = {
      {7, 7u},       {7.9, 7u},        {"7", std::nullopt}, {-1, std::nullopt},      {-1.5, std::nullopt},
      {1e20, std::nullopt}, {4294967296.0, std::nullopt}, {json(uint64_t(4294967296)), std::nullopt},
      {4294967295u, 4294967295u}, {4294967295.9, 4294967295u}, {nullptr, std::nullopt}, {true, std::nullopt},
  };
  for (const auto& c : cases) {
    const Prepared p = prepare({{"layers", {imageLayer(c.id, src)}}});
    if (c.collected) {
      ASSERT_EQ(p.images.size(), 1u) << c.id.dump();
      EXPECT_EQ(p.images[0].id, *c.collected) << c.id.dump();
    } else {
      EXPECT_TRUE(p.images.empty()) << c.id.dump();
    }
  }
}

// Layers are visited depth first in document order, and a group adds no record of its own. Equal
// data URLs are decoded once and their records share a buffer, which the pointer comparisons show.
TEST(ProjectRenderer, ImagesAreStraightAlphaAndSharedPerDataUrl) {
  // A half-transparent picture: the host bitmap is straight alpha.
  QImage img(4, 2, QImage::Format_RGBA8888);
  img.fill(QColor(200, 100, 50, 128));
  const std::string a = Platform::pngDataURL(img).toStdString();
  const std::string b = photoURL(8, 8);
  const json doc = {{"layers",
                     {imageLayer(2, a), {{"id", 10}, {"kind", "group"}, {"children", {imageLayer(11, b), imageLayer(12, a)}}},
                      imageLayer(3, b)}}};
  const Prepared p = prepare(doc);
  ASSERT_EQ(p.images.size(), 4u);
  const uint32_t order[] = {2, 11, 12, 3};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p.images[i].id, order[i]);
  EXPECT_EQ(p.images[0].rgba.get(), p.images[2].rgba.get());
  EXPECT_EQ(p.images[1].rgba.get(), p.images[3].rgba.get());
  EXPECT_NE(p.images[0].rgba.get(), p.images[1].rgba.get());
  const auto* px = reinterpret_cast<const uint8_t*>(p.images[0].rgba->constData());
  // The tolerance covers 8-bit premultiplying: 100 at alpha 128 would become 50 and come back as
  // 99.
  EXPECT_NEAR(px[0], 200, 2);
  EXPECT_NEAR(px[1], 100, 2);
  EXPECT_NEAR(px[2], 50, 2);
  EXPECT_EQ(px[3], 128);
  // The decoded layers keep an (empty) "imgSrc", so the core still sees an
  // image node, without the encoded picture.
  const json out = json::parse(p.json);
  // The picture is blanked for nested layers as well.
  EXPECT_EQ(out["layers"][0]["imgSrc"], "");
  EXPECT_EQ(out["layers"][1]["children"][0]["imgSrc"], "");
  // The summary counts records, not decodes.
  const ProjectResult r = ProjectRenderer::render(bytesOf(doc), std::nullopt);
  EXPECT_EQ(r.summary.toStdString(), "project · 4 image(s) · 0 LUT(s)");
}

TEST(ProjectRenderer, OpaquePhotoRendersExactly) {
  // An opaque picture the size of the canvas comes back sample for sample
  // (8-bit values widened to 16 bits).
  const QImage photo = TestSupport::gradientImage(820, 820);
  // Grain and vignette are set to 0, since an exact comparison leaves no room for effects.
  const json doc = {{"version", 1},
                    {"global", {{"grain", 0}, {"vignette", 0}}},
                    {"layers", {imageLayer(1, Platform::pngDataURL(photo).toStdString())}}};
  const ProjectResult r = ProjectRenderer::render(bytesOf(doc), std::nullopt);
  size_t off = 0;
  // The steps pick 23 rows and 20 columns, enough to notice a shift or a wrong row length without
  // checking every pixel.
  for (int y = 0; y < 820; y += 37)
    for (int x = 0; x < 820; x += 41)
      for (int c = 0; c < 4; ++c) {
        const uint16_t s = r.rgba16[(size_t(y) * 820 + x) * 4 + c];
        const uint8_t want = photo.constScanLine(y)[x * 4 + c];
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 0 stays 0.
        // Just the first mismatch is printed and the rest are counted, which keeps a total failure
        // readable.
        if (s != uint16_t(want * 257)) {
          if (off == 0) ADD_FAILURE() << x << "," << y << " c" << c << ": " << s << " vs " << want * 257;
          ++off;
        }
        // The 8-bit image holds the high byte of each sample.
        EXPECT_EQ(r.image.constScanLine(y)[x * 4 + c], uint8_t(s >> 8));
      }
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(r.image.format(), QImage::Format_RGBA8888_Premultiplied);
}

// "none" and the empty string mean no LUT. Ids used twice are passed once, and the list comes out
// sorted: z, both, a gives a, both, z. Unknown ids and files that may not or cannot be read are
// left out here without an error.
TEST(ProjectRenderer, LutIdsAndManifests) {
  LooksFixture fx;
  const LooksRoot root = fx.dir.path();
  const struct {
    std::vector<std::string> luts;
    std::vector<std::string> passed;
  } cases[] = {
      {{"none", "", "none"}, {}},
      {{"a", "a"}, {"a"}},
      {{"z", "both", "a"}, {"a", "both", "z"}},
      {{"missing", "a"}, {"a"}},
      {{"escape", "absolute", "latin1", "gone"}, {}},
  };
  for (const auto& c : cases) {
    json layers = json::array();
    uint32_t id = 1;
    for (const auto& l : c.luts) layers.push_back({{"id", id++}, {"kind", "adjustment"}, {"lut", l}});
    // An empty group must not disturb the collection.
    layers.push_back({{"id", 99}, {"kind", "group"}, {"children", json::array()}});
    const Prepared p = prepare({{"layers", layers}}, root);
    EXPECT_EQ(lutIdsOf(p), c.passed) << layers.dump();
    // Without a looks root nothing can be looked up, so the same layers give no LUT.
    EXPECT_TRUE(prepare({{"layers", layers}}, std::nullopt).luts.empty());
  }
  // A LUT named in both manifests comes from the recipes manifest's file;
  // nested layers count; the text is the file's bytes.
  const json nested = {{"layers", {{{"id", 5}, {"kind", "group"},
                                    {"children", {{{"id", 6}, {"kind", "adjustment"}, {"lut", "both"}}}}}}}};
  const Prepared p = prepare(nested, root);
  ASSERT_EQ(p.luts.size(), 1u);
  // rfind with start 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(p.luts[0].text.rfind("# recipes\n", 0), 0u);
  EXPECT_EQ(QByteArray::fromStdString(p.luts[0].text),
            TestSupport::readAll(fx.dir.path() + "/looks/recipes/both.cube"));

  const auto files = ProjectRenderer::detail::lutFiles(fx.dir.path());
  EXPECT_EQ(files.at("both"), "looks/recipes/both.cube");
  EXPECT_EQ(files.at("a"), "looks/builtin/a.cube");

  // A manifest with one bad entry is skipped whole.
  QTemporaryDir bad;
  TestSupport::writeAll(bad.path() + "/looks/builtin/manifest.json",
                        R"({"luts": [{"id": "a", "file": "a.cube"}, {"id": "b", "file": 3}]})");
  TestSupport::writeAll(bad.path() + "/looks/recipes/manifest.json", R"({"luts": [{"id": "c", "file": "c.cube"}]})");
  const auto some = ProjectRenderer::detail::lutFiles(bad.path());
  // "a" is a valid entry, but it shares its manifest with an entry whose file is a number, so just
  // "c" from the other manifest is left.
  EXPECT_EQ(some.size(), 1u);
  EXPECT_EQ(some.count("c"), 1u);

  // Rendering: the LUT is counted; without a root the layer fails in the core.
  const json doc = {{"layers", {{{"id", 1}, {"kind", "adjustment"}, {"lut", "a"}}}}};
  EXPECT_EQ(ProjectRenderer::render(bytesOf(doc), root).summary.toStdString(), "project · 0 image(s) · 1 LUT(s)");
  // prepare leaves an unresolved LUT out quietly, and the core then refuses the layer. A missing
  // root and an unknown id therefore give the same message.
  EXPECT_EQ(errorOf(doc), "core: missing image or LUT for a layer");
  const json unknown = {{"layers", {{{"id", 1}, {"kind", "adjustment"}, {"lut", "missing"}}}}};
  EXPECT_EQ(errorOf(unknown, root), "core: missing image or LUT for a layer");
}

// Photo, text and mark each add one image record, the mark last and with id 0. The LUT belongs to
// the image layer and is counted separately.
TEST(ProjectRenderer, SummaryCountsPhotoTextMarkAndLut) {
  LooksFixture fx;
  const json doc = {
      {"version", 1},
      {"global", {{"sign", "vizedir"}}},
      {"layers",
       {{{"id", 1}, {"kind", "image"}, {"imgSrc", photoURL()}, {"lut", "a"}},
        {{"id", 2}, {"kind", "text"}, {"text", "Hi"}, {"x", 0.3}, {"y", -0.2}, {"rot", 15}}}}};
  const Prepared p = prepare(doc, QString(fx.dir.path()));
  ASSERT_EQ(p.images.size(), 3u);
  EXPECT_EQ(p.images[0].id, 1u);
  EXPECT_EQ(p.images[1].id, 2u);
  // The text arrives as a bitmap as wide as the canvas, and its x, y and rot are sent as 0, so the
  // core is given no placement to apply.
  EXPECT_EQ(p.images[1].width, 820);
  EXPECT_EQ(p.images[2].id, 0u);
  EXPECT_EQ(p.images[2].width, 110);
  EXPECT_EQ(p.images[2].height, 28);
  const json out = json::parse(p.json);
  EXPECT_EQ(out["layers"][1]["x"], 0);
  EXPECT_EQ(out["layers"][1]["y"], 0);
  EXPECT_EQ(out["layers"][1]["rot"], 0);
  const ProjectResult r = ProjectRenderer::render(bytesOf(doc), QString(fx.dir.path()));
  EXPECT_EQ(r.summary.toStdString(), "project · 3 image(s) · 1 LUT(s)");
}

// A usable "imgSrc" outweighs the kind "text": no text bitmap is drawn, the record has the
// picture's 6 x 4 pixels, and x keeps its 0.5.
TEST(ProjectRenderer, TextLayerWithImageSourceIsAnImage) {
  const json doc = {{"layers", {{{"id", 5}, {"kind", "text"}, {"text", "Hi"}, {"x", 0.5}, {"imgSrc", photoURL(6, 4)}}}}};
  const Prepared p = prepare(doc);
  ASSERT_EQ(p.images.size(), 1u);
  EXPECT_EQ(p.images[0].width, 6);
  EXPECT_EQ(json::parse(p.json)["layers"][0]["x"], 0.5);
}

TEST(ProjectRenderer, SignatureMarks) {
  QImage logo(12, 7, QImage::Format_RGBA8888);
  logo.fill(QColor(255, 255, 255, 200));
  const std::string logoURL = Platform::pngDataURL(logo).toStdString();
  // An empty mark means that prepare adds no image record. This covers no signature at all, a
  // "sign" that is not a string, and a custom one whose picture is absent, broken or not a string.
  const struct {
    json global;
    std::optional<std::pair<int, int>> mark;
  } cases[] = {
      {json::object(), std::nullopt},
      {{{"sign", "none"}}, std::nullopt},
      {{{"sign", ""}}, std::nullopt},
      {{{"sign", 3}}, std::nullopt},
      {{{"sign", "vizedir"}}, std::make_pair(110, 28)},
      {{{"sign", "white"}}, std::make_pair(164, 104)},
      {{{"sign", "custom"}, {"signSrc", logoURL}}, std::make_pair(12, 7)},
      {{{"sign", "custom"}}, std::nullopt},
      {{{"sign", "custom"}, {"signSrc", "data:image/png;base64,!!"}}, std::nullopt},
      {{{"sign", "custom"}, {"signSrc", 5}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const Prepared p = prepare({{"global", c.global}});
    if (c.mark) {
      ASSERT_EQ(p.images.size(), 1u) << c.global.dump().substr(0, 60);
      EXPECT_EQ(p.images[0].id, 0u);
      EXPECT_EQ(p.images[0].width, c.mark->first);
      EXPECT_EQ(p.images[0].height, c.mark->second);
    } else {
      EXPECT_TRUE(p.images.empty()) << c.global.dump().substr(0, 60);
    }
  }
  // Unlike a broken layer picture, a missing mark picture is no error in prepare. The core notices
  // that the bitmap is absent.
  EXPECT_EQ(errorOf(json{{"global", {{"sign", "custom"}}}}),
            "core: missing host bitmap (text/signature) or unknown signature");
  EXPECT_EQ(errorOf(json{{"global", {{"sign", "custom"}, {"signSrc", logoURL}}}}), "(no error)");
  // A "global" that is not an object is the core's to refuse.
  EXPECT_EQ(errorOf(json{{"global", 3}}), "core: invalid document or LUT text");
}

TEST(ProjectRenderer, CoreCodesMapToMessages) {
  // Codes 1 to 3 have their own text. Any other code, negative or not, is shown as a number.
  const std::pair<int, const char*> cases[] = {
      {1, "core: invalid document or LUT text"},
      {2, "core: missing host bitmap (text/signature) or unknown signature"},
      {3, "core: missing image or LUT for a layer"},
      {-1, "core: render failed (-1)"},
      {-2, "core: render failed (-2)"},
      {4, "core: render failed (4)"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(ProjectRenderer::detail::coreMessage(code).toStdString(), text);
  // Real core answers.
  EXPECT_EQ(errorOf(json{{"version", "one"}}), "core: invalid document or LUT text");
  EXPECT_EQ(errorOf(json{{"layers", {{{"id", 2}, {"kind", "text"}, {"imgSrc", nullptr}}}}}),
            "core: missing host bitmap (text/signature) or unknown signature");
  // A layer without "imgSrc" passes prepare and fails in the core, whereas a present but
  // undecodable one stops earlier with a message that names the layer.
  EXPECT_EQ(errorOf(json{{"layers", {{{"id", 2}, {"kind", "image"}}}}}), "core: missing image or LUT for a layer");
  // The picture is valid here, so it is the unknown blend name that makes the document invalid.
  EXPECT_EQ(errorOf(json{{"layers", {{{"id", 2}, {"kind", "image"}, {"blend", "no-such-blend"}, {"imgSrc", photoURL()}}}}}),
            "core: invalid document or LUT text");
}

TEST(ProjectRenderer, Png16ReadsBackExactlyThroughLibpng) {
  const json doc = {{"version", 1},
                    {"global", {{"grain", 0.3}, {"vignette", 0.4}, {"sign", "white"}}},
                    {"layers", {imageLayer(1, photoURL(64, 48))}}};
  const ProjectResult r = ProjectRenderer::render(bytesOf(doc), std::nullopt);
  const QByteArray png = ProjectRenderer::png16(r);
  ASSERT_FALSE(png.isEmpty());

  // The structure has to be zeroed and given its version before the first call. It serves here to
  // read the header alone.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.constData(), size_t(png.size())));
  EXPECT_EQ(image.width, 820u);
  EXPECT_EQ(image.height, 820u);
  // Linear 16-bit output of the simplified API would convert; read the raw
  // samples with the progressive reader instead.
  png_image_free(&image);

  std::vector<uint16_t> back(size_t(820) * 820 * 4);
  const bool ok = readPng16(png, back);
  ASSERT_TRUE(ok);
  // Compares all 820 x 820 x 4 samples, so a swapped byte order or a lost low byte would show.
  EXPECT_TRUE(back == r.rgba16);
}

TEST(ProjectRenderer, Png16RefusesMalformedResults) {
  const std::string want = "core: PNG16 encode failed (-1)";
  const auto error = [](const ProjectResult& r) {
    try {
      ProjectRenderer::png16(r);
    } catch (const ProjectRenderError& e) {
      return e.message().toStdString();
    }
    return std::string("(no error)");
  };
  ProjectResult empty;
  EXPECT_EQ(error(empty), want);
  ProjectResult shortSamples;
  shortSamples.width = 4;
  shortSamples.height = 4;
  // One sample fewer than the 4 x 4 x 4 = 64 that the size calls for.
  shortSamples.rgba16.assign(4 * 4 * 4 - 1, 0);
  EXPECT_EQ(error(shortSamples), want);
  ProjectResult negative;
  negative.width = -2;
  negative.height = -2;
  // Two negative sides multiply to a plausible length, -2 x -2 x 4 = 16, so a check of the length
  // alone would let this pass. The signs need a test of their own.
  negative.rgba16.assign(16, 0);
  EXPECT_EQ(error(negative), want);
  // Small and incompressible results fit the first buffer or take a second.
  for (int side : {1, 3, 257}) {
    ProjectResult r;
    r.width = side;
    r.height = side;
    uint32_t state = 12345;
    for (size_t i = 0; i < size_t(side) * side * 4; ++i) {
      // A simple generator with a fixed start fills the picture with noise that repeats on every
      // run. Unsigned overflow wraps by definition, and the upper half of the state is used as the
      // sample.
      state = state * 1664525u + 1013904223u;
      r.rgba16.push_back(uint16_t(state >> 16));
    }
    const QByteArray png = ProjectRenderer::png16(r);
    // Called without a buffer, the encoder returns the size it needs. The result must have exactly
    // that size, with no unused bytes at its end.
    const int64_t n = vesk_png16_encode(r.rgba16.data(), uint32_t(side), uint32_t(side), nullptr, 0);
    EXPECT_EQ(int64_t(png.size()), n) << side;
    const QImage back = QImage::fromData(png, "PNG");
    EXPECT_EQ(back.width(), side);
  }
}

// The rule takes the first that applies: the variable, the resources folder if it holds the
// built-in manifest, then the assets folder of an ancestor of the program. If none fits, there is
// no root.
TEST(ProjectRenderer, LooksRootRule) {
  QTemporaryDir tmp;
  const QString base = tmp.path();
  // resources/ with or without a manifest; an install tree whose ancestor
  // holds assets/looks/builtin/manifest.json.
  TestSupport::writeAll(base + "/res-with/looks/builtin/manifest.json", "{}");
  QDir().mkpath(base + "/res-without/looks");
  TestSupport::writeAll(base + "/tree/assets/looks/builtin/manifest.json", "{}");
  QDir().mkpath(base + "/tree/build/bin");
  QDir().mkpath(base + "/bare/bin");
  // Only the folders exist. The rule works on the program's path, so no file of that name is
  // needed.
  const QString withAncestor = base + "/tree/build/bin/VeskTolv";
  const QString noAncestor = base + "/bare/bin/VeskTolv";
  const QString cwd = QDir::currentPath();

  const struct {
    std::optional<QString> env;
    QString resources;
    QString exe;
    LooksRoot want;
  } cases[] = {
      {QString("/some/where"), base + "/res-with", withAncestor, QString("/some/where")},
      {QString(""), base + "/res-with", withAncestor, cwd},
      {QString("rel/dir"), "", noAncestor, cwd + "/rel/dir"},
      {std::nullopt, base + "/res-with", withAncestor, base + "/res-with"},
      {std::nullopt, base + "/res-without", withAncestor, base + "/tree/assets"},
      {std::nullopt, "", withAncestor, base + "/tree/assets"},
      {std::nullopt, base + "/res-with", noAncestor, base + "/res-with"},
      {std::nullopt, base + "/res-without", noAncestor, std::nullopt},
      {std::nullopt, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const LooksRoot got = ProjectRenderer::detail::looksRootFor(c.env, c.resources, c.exe);
    EXPECT_EQ(got, c.want) << (c.env ? c.env->toStdString() : "(unset)") << " | " << c.resources.toStdString()
                           << " | " << c.exe.toStdString();
  }
  // The live rule reads the variable.
  qputenv("VESK_LOOKS_ROOT", "");
  EXPECT_EQ(ProjectRenderer::defaultLooksRoot(), cwd);
  qputenv("VESK_LOOKS_ROOT", QFile::encodeName(base));
  EXPECT_EQ(ProjectRenderer::defaultLooksRoot(), base);
  qunsetenv("VESK_LOOKS_ROOT");
  EXPECT_TRUE(ProjectRenderer::resourcesFolder().endsWith("/share/vesk-tolv"));
}

// Renders must not influence each other. The four documents differ in mark, grain, LUT, picture
// and text, so state leaking from one render to another would alter some samples.
TEST(ProjectRenderer, EightThreadsGiveTheSerialBytes) {
  LooksFixture fx;
  const LooksRoot root = fx.dir.path();
  std::vector<QByteArray> docs;
  for (int i = 0; i < 4; ++i) {
    const json doc = {{"version", 1},
                      {"global", {{"sign", i % 2 ? "white" : "vizedir"}, {"grain", 0.2 * i}}},
                      {"layers",
                       {{{"id", 1}, {"kind", "image"}, {"imgSrc", photoURL(50 + i, 40)}, {"lut", i % 2 ? "a" : "z"}},
                        {{"id", 2}, {"kind", "text"}, {"text", "Tolv " + std::to_string(i)}, {"rot", 10 * i}}}}};
    docs.push_back(bytesOf(doc));
  }
  std::vector<ProjectResult> serial;
  // These results are finished before the first thread starts and are only read afterwards, so
  // they need no lock.
  for (const auto& d : docs) serial.push_back(ProjectRenderer::render(d, root));
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) {
        // Thread t renders documents t, t + 1 and t + 2, counted modulo 4. Threads 0 and 4
        // therefore work on the same documents in the same order, and neighbours on different
        // ones.
        const size_t i = size_t(t + k) % docs.size();
        try {
          const ProjectResult r = ProjectRenderer::render(docs[i], root);
          if (r.rgba16 != serial[i].rgba16 || r.summary != serial[i].summary) ++mismatches;
        } catch (...) {
          // An exception that left the thread function would end the whole process, so it is
          // counted here and reported after the join.
          ++failures;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}

TEST(ProjectRenderer, LongStringsSurviveTheRewrite) {
  // Long strings take a faster road through the reader; every one of them
  // must come out as it went in, wherever it sits.
  const std::string big = photoURL(300, 200);
  // Guards the test itself: a picture that compressed better would be too short to count as a long
  // string.
  ASSERT_GT(big.size(), 4096u);
  const std::string longText(5000, 'W');
  std::string longKey(5001, 'e');
  longKey[0] = 'k';
  // Long strings sit in each kind of place: a signature, plain values, a key, list entries, image
  // sources and a text. The layer with the id "3" is not collectable and so must keep its source.
  const json doc = {
      {"version", 1},
      {"global", {{"sign", "custom"}, {"signSrc", big}}},
      {"notes", {{"a", longText}, {longKey, 1}, {"list", {longText, big}}}},
      {"layers",
       {imageLayer(1, big), imageLayer(2, big), imageLayer("3", big),
        {{"id", 4}, {"kind", "text"}, {"text", std::string(4100, 'i')}, {"size", 1}}}}};
  const Prepared p = prepare(doc);
  ASSERT_EQ(p.images.size(), 4u);  // two layers, one text, the mark
  // The two layers share one decoded buffer, also for long strings.
  EXPECT_EQ(p.images[0].rgba.get(), p.images[1].rgba.get());
  EXPECT_EQ(p.images[0].width, 300);
  EXPECT_EQ(p.images[3].id, 0u);
  EXPECT_EQ(p.images[3].width, 300);
  const json out = json::parse(p.json);
  EXPECT_EQ(out["global"]["signSrc"], big);
  EXPECT_EQ(out["notes"]["a"], longText);
  EXPECT_EQ(out["notes"][longKey], 1);
  EXPECT_EQ(out["notes"]["list"], json({longText, big}));
  EXPECT_EQ(out["layers"][0]["imgSrc"], "");
  EXPECT_EQ(out["layers"][2]["imgSrc"], big);  // not collected: kept whole
  EXPECT_EQ(out["layers"][3]["x"], 0);

  // A document whose own strings look like the reader's placeholders.
  const json tricky = {{"layers", {imageLayer(1, big)}}, {"x", std::string("\0" "0", 2)}};
  const Prepared t = prepare(tricky);
  ASSERT_EQ(t.images.size(), 1u);
  EXPECT_EQ(json::parse(t.json)["x"], std::string("\0" "0", 2));

  // Errors keep the reader's place in the caller's text.
  const std::string broken = R"({"a": ")" + std::string(5000, 'x') + R"(", "b": tru})";
  const std::string e = errorOf(QByteArray::fromStdString(broken));
  // The opening {"a": " takes 7 characters and the x's 5000. The closing brace that cuts "tru"
  // short is character 5019, so a column counted in a shortened text would not match.
  EXPECT_NE(e.find("column 5019"), std::string::npos) << e;
  // Long strings with bytes the reader must judge still reach it.
  const std::string badUtf8 = R"({"a": ")" + std::string(5000, 'x') + "\xff" + R"("})";
  EXPECT_NE(errorOf(QByteArray::fromStdString(badUtf8)).find("parse_error"), std::string::npos);
}
