// The document render through vesk_render_document and render::render: the
// check order and codes, the layer canvas, the tree walk and the global
// passes, on small JSON fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "document.h"
#include "lut.h"
#include "raster.h"
#include "render.h"
#include "vesk_core.h"

using vesk::FloatRgba;
using vesk::RenderError;
using namespace vesk::render;

namespace {

// Turns off the grain and vignette that are on by default, so expected samples can be worked out
// by hand. It is a bare JSON member without outer braces, which doc() splices into the document.
constexpr const char* kQuiet = R"("global":{"grain":0,"vignette":0})";

// layers is the inside of the array: layer objects joined by commas, or an empty string for none.
// global must be a complete member with its key, as no key is added here.
std::string doc(const std::string& layers, const std::string& global = kQuiet) {
    return "{\"version\":1," + global + ",\"layers\":[" + layers + "]}";
}

// Owns its RGBA bytes, four to a pixel in row order. Both views only borrow the pointer, so a
// Bitmap must outlive each view taken from it and its px must not be resized meanwhile.
struct Bitmap {
    std::uint32_t id;
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
    VeskImage view() const { return VeskImage{id, w, h, px.data()}; }
    // Drops the id, because an ImageMap carries it as the key.
    ImageView iv() const { return ImageView{w, h, px.data()}; }
};

Bitmap solid(std::uint32_t id, std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
             std::uint8_t b, std::uint8_t a = 255) {
    // Widening w before multiplying keeps the byte count from wrapping in 32 bits.
    Bitmap bm{id, w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        bm.px[i * 4] = r;
        bm.px[i * 4 + 1] = g;
        bm.px[i * 4 + 2] = b;
        bm.px[i * 4 + 3] = a;
    }
    return bm;
}

// Holds the return code together with the output, four 16-bit samples to a pixel in row order.
struct Rendered {
    int code;
    std::uint32_t w, h;
    std::vector<std::uint16_t> px;
    // No bounds check; x and y must lie inside w and h.
    const std::uint16_t* at(std::uint32_t x, std::uint32_t y) const { return px.data() + (std::size_t{y} * w + x) * 4; }
    std::uint16_t alpha(std::uint32_t x, std::uint32_t y) const { return at(x, y)[3]; }
};

// Renders through the C interface and returns the code without checking it, so that failing
// documents can use it too. Empty lists are passed as null with count 0.
Rendered run(const std::string& json, std::uint32_t w, std::uint32_t h,
             const std::vector<Bitmap>& bitmaps = {}, const std::vector<VeskLut>& luts = {}) {
    std::vector<VeskImage> views;
    for (const Bitmap& b : bitmaps) views.push_back(b.view());
    // The fill value marks samples that were not written; untouched() looks for it after a
    // failure.
    Rendered r{0, w, h, std::vector<std::uint16_t>(std::size_t{w} * h * 4, 0xBEEF)};
    r.code = vesk_render_document(json.data(), json.size(), w, h, views.empty() ? nullptr : views.data(),
                                  views.size(), luts.empty() ? nullptr : luts.data(), luts.size(),
                                  r.px.data());
    return r;
}

// One changed sample is enough to return false, so a partial write before an error is caught.
bool untouched(const Rendered& r) {
    for (std::uint16_t v : r.px)
        if (v != 0xBEEF) return false;
    return true;
}

// An identity table: each corner maps to itself, with red changing fastest.
const char* kCube2 =
    "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

}  // namespace

TEST(RenderDocument, CheckOrderAndCodes) {
    const std::string ok = doc("");
    const std::string img = doc(R"({"id":5,"kind":"image"})");
    const Bitmap bm = solid(5, 2, 2, 10, 20, 30);
    std::vector<std::uint16_t> out(4 * 4 * 4, 0xBEEF);
    // All cases share one output buffer that is not reset in between, and each is compared with
    // this copy, so a write by a failing call is noticed at once.
    const std::vector<std::uint16_t> sentinel = out;
    VeskImage good = bm.view();
    // The size is valid, so the null pointer alone is what gets refused.
    VeskImage null_px{5, 2, 2, nullptr};
    // 2^31 x 2^31 is 2^62 pixels; at four bytes each that is 2^64, which wraps to 0 in 64 bits.
    // The pointer has only 16 bytes behind it, so the size must be refused before any pixel is
    // read.
    VeskImage huge{7, 1u << 31, 1u << 31, bm.px.data()};
    VeskLut lut_ok{"look", kCube2, std::strlen(kCube2)};
    VeskLut lut_null_id{nullptr, kCube2, 3};
    VeskLut lut_null_text{"look", nullptr, 0};
    VeskLut lut_bad{"look", "nonsense", 8};
    // The byte 0xff does not occur in valid UTF-8. An id has no length field, so the array needs
    // its terminating zero.
    const char bad_utf8_id[] = {'\xff', 0};
    VeskLut lut_bad_id{bad_utf8_id, kCube2, std::strlen(kCube2)};
    const char bad_text[] = "LUT_3D_SIZE 2\n\xff";
    // Subtracting 1 leaves out the terminator, as the length of the text counts only its
    // characters.
    VeskLut lut_bad_text{"look", bad_text, sizeof bad_text - 1};
    const std::string not_utf8 = "{\"version\":1,\"layers\":[],\"x\":\"\xff\"}";
    struct Case {
        const char* what;
        const char* json;
        std::size_t len;
        std::uint32_t w, h;
        const VeskImage* imgs;
        std::size_t n_imgs;
        const VeskLut* luts;
        std::size_t n_luts;
        std::uint16_t* out;
        int want;
    };
    // Rows with two faults fix the order of the checks. A height of 0 with unreadable JSON gives
    // -1, so arguments come before parsing; broken JSON with an enormous size gives 1, so parsing
    // comes before the size check. Text that is not UTF-8 gives -1 in the document but 1 in a
    // lookup table, and a table must parse even if no layer names it. The last three rows show
    // that a null list or a count of 0 means no bitmaps, not a bad argument.
    const Case cases[] = {
        {"null json", nullptr, 0, 4, 4, nullptr, 0, nullptr, 0, out.data(), -1},
        {"width 0", ok.data(), ok.size(), 0, 4, nullptr, 0, nullptr, 0, out.data(), -1},
        {"height 0 before json", "not json", 8, 4, 0, nullptr, 0, nullptr, 0, out.data(), -1},
        {"null out", ok.data(), ok.size(), 4, 4, nullptr, 0, nullptr, 0, nullptr, -1},
        {"json not utf-8", not_utf8.data(), not_utf8.size(), 4, 4, nullptr, 0, nullptr, 0, out.data(), -1},
        {"json does not parse", "{", 1, 4, 4, nullptr, 0, nullptr, 0, out.data(), 1},
        {"parse before size", "{", 1, 1u << 31, 1u << 31, nullptr, 0, nullptr, 0, out.data(), 1},
        {"2^62 pixels", ok.data(), ok.size(), 1u << 31, 1u << 31, nullptr, 0, nullptr, 0, out.data(), -2},
        {"null bitmap", ok.data(), ok.size(), 4, 4, &null_px, 1, nullptr, 0, out.data(), -1},
        {"huge bitmap", ok.data(), ok.size(), 4, 4, &huge, 1, nullptr, 0, out.data(), -2},
        {"null lut id", ok.data(), ok.size(), 4, 4, nullptr, 0, &lut_null_id, 1, out.data(), -1},
        {"null lut text", ok.data(), ok.size(), 4, 4, nullptr, 0, &lut_null_text, 1, out.data(), -1},
        {"lut id not utf-8", ok.data(), ok.size(), 4, 4, nullptr, 0, &lut_bad_id, 1, out.data(), 1},
        {"lut text not utf-8", ok.data(), ok.size(), 4, 4, nullptr, 0, &lut_bad_text, 1, out.data(), 1},
        {"unused lut does not parse", ok.data(), ok.size(), 4, 4, nullptr, 0, &lut_bad, 1, out.data(), 1},
        {"image missing", img.data(), img.size(), 4, 4, nullptr, 0, nullptr, 0, out.data(), 3},
        {"images null with count", img.data(), img.size(), 4, 4, nullptr, 3, nullptr, 0, out.data(), 3},
        {"image count 0", img.data(), img.size(), 4, 4, &good, 0, nullptr, 0, out.data(), 3},
    };
    for (const Case& c : cases) {
        const int got = vesk_render_document(c.json, c.len, c.w, c.h, c.imgs, c.n_imgs, c.luts,
                                             c.n_luts, c.out);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(out, sentinel) << c.what;
    }
    // Document-level failures, with out untouched.
    struct DocCase {
        const char* what;
        std::string json;
        int want;
    };
    // Bitmap 5 is supplied to all of these, so the blend and lut rows fail for the reason they
    // name and not for a missing image. A missing image or lut gives 3, while missing glyphs or a
    // missing signature mark give 2.
    const DocCase docs[] = {
        {"does not validate", doc(R"({"id":0,"kind":"image"})"), 1},
        {"unknown blend", doc(R"({"id":5,"kind":"image","blend":"Multiply"})"), 1},
        {"missing lut", doc(R"({"id":5,"kind":"image","lut":"None"})"), 3},
        {"text without bitmap", doc(R"({"id":6,"kind":"text","text":"hi"})"), 2},
        {"sign without bitmap 0", doc("", R"("global":{"grain":0,"sign":"white"})"), 2},
        {"unknown sign", doc("", R"("global":{"grain":0,"sign":"gold"})"), 2},
    };
    for (const DocCase& d : docs) {
        Rendered r = run(d.json, 4, 4, {bm});
        EXPECT_EQ(r.code, d.want) << d.what;
        EXPECT_TRUE(untouched(r)) << d.what;
    }
    // And success writes every sample.
    Rendered r = run(img, 4, 4, {bm}, {lut_ok});
    // Code 0 also shows that a valid table which no layer uses does no harm.
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(untouched(r));
}

// Calls the C++ functions directly, where the error is a variant: index() tells which alternative
// it holds, and render_code turns that index into the code of the C interface.
TEST(RenderDocument, ErrorVariantsAndMessages) {
    auto doc1 = vesk::Document::from_json(doc("", R"("global":{"grain":0,"sign":"gold"})"));
    // The odd signature name passes parsing, so it is left to the render to refuse it.
    ASSERT_TRUE(doc1.ok());
    const Bitmap mark = solid(0, 2, 2, 0, 0, 0);
    // Id 0 is the key under which the signature mark is looked up.
    ImageMap with_mark{{0, mark.iv()}};
    auto r = render(*doc1, with_mark, {}, 4, 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "global signature 'gold'");
    // Without the mark the same document fails differently: the missing bitmap is reported before
    // the unknown name is.
    r = render(*doc1, {}, {}, 4, 4);
    EXPECT_EQ(r.error().message(), "global signature 'gold' needs a mark bitmap (id 0)");
    EXPECT_EQ(r.error().index(), 4u);
    // A width of 0 is reported ahead of the missing mark, as another alternative, which maps to
    // -1.
    r = render(*doc1, {}, {}, 0, 4);
    EXPECT_EQ(r.error().index(), 5u);
    EXPECT_EQ(vesk::capi::render_code(5), -1);
    // Validation already refuses unknown blends; the walk checks them again.
    auto doc2 = vesk::Document::from_json(doc(R"({"id":3,"kind":"image","blend":"Screen"})"));
    // The bitmap is present, so the blend name is the only thing wrong with this document.
    const Bitmap b3 = solid(3, 1, 1, 1, 1, 1);
    r = render(*doc2, {{3, b3.iv()}}, {}, 4, 4);
    EXPECT_EQ(r.error().index(), 0u);
    FloatRgba canvas = FloatRgba::filled(4, 4, {0, 0, 0, 1});
    // Calling the walk directly skips the validation that render does first. That is the only way
    // here to reach its own blend check, which reports a different alternative.
    auto walked = render_nodes(doc2->layers, canvas, {{3, b3.iv()}}, {});
    ASSERT_FALSE(walked.ok());
    EXPECT_EQ(walked.error().index(), 3u);
    EXPECT_EQ(walked.error().message(), "node 3 unknown blend Screen");
    EXPECT_EQ(vesk::capi::render_code(3), 1);
    auto doc3 = vesk::Document::from_json(doc(R"({"id":4,"kind":"text"})"));
    r = render(*doc3, {}, {}, 4, 4);
    EXPECT_EQ(r.error().message(), "text glyphs (host must rasterise them)");
}

TEST(RenderDocument, NoLayersBlackWithGrain) {
    // Default globals: grain 0.2, vignette 0.3, bg "#000" (does not parse: black).
    Rendered r = run(R"({"version":1})", 16, 16);
    ASSERT_EQ(r.code, 0);
    int lifted = 0;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            const auto* p = r.at(x, y);
            EXPECT_EQ(p[0], p[1]);  // monochrome grain
            EXPECT_EQ(p[1], p[2]);
            EXPECT_EQ(p[3], 65535);
            // Grain of 0.2 shifts black by up to 8 steps of 255 either way. Negative shifts are
            // cut to 0, so roughly half of the 256 pixels rise above black; the wide limits of 40
            // and 200 allow for the particular sequence.
            lifted += p[0] > 0;
        }
    EXPECT_GT(lifted, 40);
    EXPECT_LT(lifted, 200);
    // The same document twice: the same bytes.
    EXPECT_EQ(run(R"({"version":1})", 16, 16).px, r.px);
    // A background colour.
    Rendered bg = run(doc("", R"("global":{"grain":0,"vignette":0,"bg":"#ff8000"})"), 2, 2);
    EXPECT_EQ(bg.at(1, 1)[0], 65535);
    EXPECT_EQ(bg.at(1, 1)[1], 32896);  // 128 / 255 of 65535
    EXPECT_EQ(bg.at(1, 1)[2], 0);
}

TEST(LayerCanvas, PlacementAndScale) {
    const Bitmap px = solid(2, 1, 1, 200, 100, 50);
    // Scale 820 fills the canvas.
    Rendered full = run(doc(R"({"id":2,"kind":"image","scale":820})"), 820, 820, {px});
    ASSERT_EQ(full.code, 0);
    // A byte v becomes v * 257, since 65535 / 255 = 257. Sampling at the very corners shows that
    // the edge colour is repeated without fading.
    EXPECT_EQ(full.at(0, 0)[0], 200 * 257);
    EXPECT_EQ(full.at(819, 819)[1], 100 * 257);
    // Scale 1: pixels 409 and 410 in each direction.
    auto doc1 = vesk::Document::from_json(doc(R"({"id":2,"kind":"image"})"));
    auto layer = layer_canvas(doc1->layers[0], 820, 820, {{2, px.iv()}}, {});
    // The result is dereferenced below, so a failure has to stop the test here.
    ASSERT_TRUE(layer.ok());
    int covered = 0;
    for (std::size_t y = 0; y < 820; ++y)
        for (std::size_t x = 0; x < 820; ++x)
            if (layer->pixel(x, y)[3] > 0.0f) {
                ++covered;
                EXPECT_TRUE((x == 409 || x == 410) && (y == 409 || y == 410)) << x << "," << y;
            }
    // The bitmap spans 409.5 to 410.5, and those ends are exactly the centres of pixels 409 and
    // 410. Both ends count as inside, which gives two columns and two rows.
    EXPECT_EQ(covered, 4);
    // x = 1: the centre on the right edge, half of it visible.
    const Bitmap wide = solid(2, 10, 4, 255, 255, 255);
    auto doc2 = vesk::Document::from_json(doc(R"({"id":2,"kind":"image","x":1})"));
    auto l2 = layer_canvas(doc2->layers[0], 20, 20, {{2, wide.iv()}}, {});
    // Ten columns centred on 20 span 15 to 25. The centre of pixel 15 is at 15.5, inside; that of
    // pixel 14 is at 14.5, outside.
    EXPECT_EQ(l2->pixel(19, 10)[3], 1.0f);
    EXPECT_EQ(l2->pixel(15, 10)[3], 1.0f);
    EXPECT_EQ(l2->pixel(14, 10)[3], 0.0f);
    // Scale 0 or a zero-sized bitmap: transparent.
    const Bitmap empty{2, 0, 0, {}};
    // Reuses the layer of scale 1, so the empty bitmap alone must lead to a transparent canvas. It
    // has no bytes at all, so nothing may be sampled from it.
    auto l3 = layer_canvas(doc1->layers[0], 8, 8, {{2, empty.iv()}}, {});
    for (std::size_t i = 3; i < l3->data.size(); i += 4) EXPECT_EQ(l3->data[i], 0.0f);
}

TEST(LayerCanvas, RotationAndPerspective) {
    // A 2 x 1 bitmap, left red, right green; rot 90 turns the right edge down.
    Bitmap bm{2, 2, 1, {255, 0, 0, 255, 0, 255, 0, 255}};
    auto d = vesk::Document::from_json(doc(R"({"id":2,"kind":"image","rot":90,"scale":4})"));
    // At scale 4 the bitmap is 8 x 4; turned by 90 degrees about (8, 8) it covers columns 6 to 9
    // and rows 4 to 11.
    auto l = layer_canvas(d->layers[0], 16, 16, {{2, bm.iv()}}, {});
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l->pixel(8, 11)[1], 1.0f);  // below the centre: green (the right end)
    EXPECT_EQ(l->pixel(8, 11)[0], 0.0f);
    EXPECT_EQ(l->pixel(8, 4)[0], 1.0f);   // above: red
    // Near the seam the two colours are interpolated: row 9 lies 1.5 pixels below the centre,
    // which is mostly green with some red left, so only the order is checked.
    EXPECT_GT(l->pixel(8, 9)[1], l->pixel(8, 9)[0]);
    EXPECT_EQ(l->pixel(4, 8)[3], 0.0f);   // nothing to the sides any more
    // A 1 x 2 bitmap at scale 8 covers columns 4..11 on every row.
    const Bitmap full = solid(2, 1, 2, 255, 255, 255);
    auto p = vesk::Document::from_json(doc(R"({"id":2,"kind":"image","scale":8,"persp":1})"));
    auto lp = layer_canvas(p->layers[0], 16, 16, {{2, full.iv()}}, {});
    // persp 1: the top row (f = 0) stays transparent; the bottom row doubles.
    for (std::size_t x = 0; x < 16; ++x) EXPECT_EQ(lp->pixel(x, 0)[3], 0.0f);
    // Pixel 1 samples 8 + (1.5 - 8) / 2 = 4.75, past the centre of the first covered column at
    // 4.5, so it is fully opaque. Pixel 0 falls between a clear and a covered column.
    EXPECT_EQ(lp->pixel(1, 15)[3], 1.0f);
    EXPECT_EQ(lp->pixel(14, 15)[3], 1.0f);
    EXPECT_GT(lp->pixel(0, 15)[3], 0.0f);  // samples 4.25: a quarter from the edge
    EXPECT_GT(lp->pixel(15, 15)[3], 0.0f);
    // persp -0.5: the top row 1.5 x wide, the bottom row half wide.
    auto n = vesk::Document::from_json(doc(R"({"id":2,"kind":"image","scale":8,"persp":-0.5})"));
    auto ln = layer_canvas(n->layers[0], 16, 16, {{2, full.iv()}}, {});
    // Dividing by the row's factor finds the source column. With 1.5, pixel 3 samples 8 - 4.5 /
    // 1.5 = 5, which is opaque; pixel 2 samples about 4.33, partly covered; pixel 0 samples 3,
    // which is clear.
    EXPECT_EQ(ln->pixel(3, 0)[3], 1.0f);
    EXPECT_EQ(ln->pixel(12, 0)[3], 1.0f);
    EXPECT_GT(ln->pixel(2, 0)[3], 0.0f);
    EXPECT_EQ(ln->pixel(0, 0)[3], 0.0f);
    // With a factor of 0.5, pixel 6 samples 8 - 1.5 / 0.5 = 5 and is opaque, while pixel 5 samples
    // 3 and is clear. Columns 9 and 10 mirror this.
    EXPECT_EQ(ln->pixel(6, 15)[3], 1.0f);
    EXPECT_EQ(ln->pixel(9, 15)[3], 1.0f);
    EXPECT_EQ(ln->pixel(5, 15)[3], 0.0f);
    EXPECT_EQ(ln->pixel(10, 15)[3], 0.0f);
    // Unshifted rows in the middle keep their width.
    EXPECT_EQ(lp->pixel(4, 7)[3] > 0.0f, true);
}

TEST(LayerCanvas, MaskShapes) {
    const Bitmap white = solid(2, 1, 1, 255, 255, 255);
    // Scales an opaque white pixel to cover the whole square canvas, so the alpha that remains is
    // the mask's alone. extra is pasted in as one or more JSON members.
    auto layer_with = [&](const std::string& extra, std::size_t side) {
        auto d = vesk::Document::from_json(
            doc(R"({"id":2,"kind":"image","scale":)" + std::to_string(side) + "," + extra + "}"));
        // EXPECT and not ASSERT, because ASSERT leaves with a plain return and this lambda has to
        // return a raster.
        EXPECT_TRUE(d.ok()) << extra;
        auto l = layer_canvas(d->layers[0], side, side, {{2, white.iv()}}, {});
        EXPECT_TRUE(l.ok());
        return std::move(l).value();
    };
    // circle: distance from (410, 410) at most 344.4.
    FloatRgba c = layer_with(R"("mask":"circle")", 820);
    // The distance is taken between whole pixel coordinates: 344 is within 344.4, whereas 344.5
    // from a pixel centre would fall outside.
    EXPECT_EQ(c.pixel(410 + 344, 410)[3], 1.0f);
    EXPECT_EQ(c.pixel(410 + 345, 410)[3], 0.0f);
    EXPECT_EQ(c.pixel(0, 0)[3], 0.0f);
    // ellipse: opaque to 338.25, zero from 451.
    FloatRgba e = layer_with(R"("mask":"ellipse")", 820);
    EXPECT_EQ(e.pixel(410 + 338, 410)[3], 1.0f);
    // Between the two radii alpha falls off gradually, unlike the hard edge of the circle.
    EXPECT_LT(e.pixel(410 + 340, 410)[3], 1.0f);
    EXPECT_GT(e.pixel(410 + 400, 410)[3], 0.0f);
    // The right side is simply true: pixel (410, 1) is 409 from the centre, short of 451, so some
    // alpha must remain.
    EXPECT_EQ(e.pixel(410, 410 - 409)[3] > 0.0f, 409 < 451);
    // strip: columns 230 to 590.
    FloatRgba s = layer_with(R"("mask":"strip")", 820);
    // Both end columns belong to the strip, so it is 361 columns wide.
    EXPECT_EQ(s.pixel(229, 5)[3], 0.0f);
    EXPECT_EQ(s.pixel(230, 5)[3], 1.0f);
    EXPECT_EQ(s.pixel(590, 5)[3], 1.0f);
    EXPECT_EQ(s.pixel(591, 5)[3], 0.0f);
    // torn for id 1: the first point (0, -16.4 + 18 sinf(1)); rows near
    // the top and bottom edges are cut, the middle kept.
    const auto pts = torn_polygon(820.0f, 820.0f, 2);
    // 19 points along the top and 19 along the bottom. The indices 18 and 19 checked below are the
    // two right-hand ends, so the outline closes without crossing itself.
    ASSERT_EQ(pts.size(), 38u);
    const auto pts1 = torn_polygon(820.0f, 820.0f, 1);
    EXPECT_EQ(pts1[0][0], 0.0f);
    // Exact, so it depends on the float rounding of 820 * -0.02. The next line checks the same
    // point against the plain figure, about -1.25, just above the canvas.
    EXPECT_EQ(pts1[0][1], 820.0f * -0.02f + 18.0f * std::sin(1.0f));
    EXPECT_NEAR(pts1[0][1], -16.4f + 18.0f * std::sin(1.0f), 1e-4f);
    EXPECT_EQ(pts1[18][0], 820.0f);
    EXPECT_EQ(pts1[19][0], 820.0f);  // the bottom edge runs back from the right
    EXPECT_EQ(pts1[37][0], 0.0f);
    FloatRgba t = layer_with(R"("mask":"torn")", 820);
    // The layer drawn here has id 2, so these pixels belong to the outline for 2 and not to the
    // points checked for 1.
    EXPECT_EQ(t.pixel(410, 410)[3], 1.0f);
    EXPECT_EQ(t.pixel(410, 0)[3], 0.0f);
    EXPECT_EQ(t.pixel(410, 819)[3], 0.0f);
    // A mask never raises alpha nor touches colour.
    Bitmap half = solid(2, 1, 1, 90, 90, 90, 128);
    auto dm = vesk::Document::from_json(doc(R"({"id":2,"kind":"image","scale":20,"mask":"circle"})"));
    auto lm = layer_canvas(dm->layers[0], 20, 20, {{2, half.iv()}}, {});
    // The centre keeps its alpha of 128 / 255: the mask scales what is there and does not set it
    // to 1.
    EXPECT_EQ(lm->pixel(10, 10)[3], 128.0f / 255.0f);
    // The corner lies outside the circle, yet its colour equals that of the centre; only alpha was
    // cut.
    EXPECT_EQ(lm->pixel(0, 0)[0], lm->pixel(10, 10)[0]);
}

TEST(LayerCanvas, ColourKeyMask) {
    // Key from the top-left pixel; tol 0 removes nothing, tol 100 removes
    // everything closer than 441 (blue to yellow is 441.67 apart).
    Bitmap bm{2, 2, 1, {0, 0, 255, 255, 255, 255, 0, 255}};
    // Blue is at distance 0 from the key, and closer than 0 is impossible, so tol 0 keeps it.
    // Yellow, 441.67 away, stays just outside the limit even at 100.
    for (auto [tol, left, right] : {std::tuple{0, 1.0f, 1.0f}, {50, 0.0f, 1.0f}, {100, 0.0f, 1.0f}}) {
        auto d = vesk::Document::from_json(doc(R"({"id":2,"kind":"image","scale":4,"mask":"color","tol":)" +
                                               std::to_string(tol) + "}"));
        auto l = layer_canvas(d->layers[0], 8, 4, {{2, bm.iv()}}, {});
        // The bitmap is drawn four times as large. Columns 1 and 6 lie beyond the centres of its
        // two pixels, so they show pure blue and pure yellow and not a mixture that would have a
        // distance of its own.
        EXPECT_EQ(l->pixel(1, 2)[3], left) << tol;
        EXPECT_EQ(l->pixel(6, 2)[3], right) << tol;
    }
}

TEST(TreeWalk, SoloHiddenAndGroups) {
    const Bitmap red = solid(2, 1, 1, 255, 0, 0), green = solid(3, 1, 1, 0, 255, 0);
    // Left without the closing brace so that each case can add members such as solo or visible
    // before closing the object.
    const std::string r = R"({"id":2,"kind":"image","scale":4)";
    const std::string g = R"({"id":3,"kind":"image","scale":4)";
    // Returns one inner pixel of the finished picture. The Rendered r inside hides the JSON string
    // r of the outer scope.
    auto top = [&](const std::string& layers) {
        const Rendered r = run(doc(layers), 4, 4, {red, green});
        const std::uint16_t* p = r.at(1, 1);
        return std::array<std::uint16_t, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(top(r + "}," + g + "}")[1], 65535);                         // green on top
    EXPECT_EQ(top(r + R"(,"solo":true},)" + g + "}")[0], 65535);          // solo red only
    EXPECT_EQ(top(r + "}," + g + R"(,"visible":false})")[0], 65535);      // hidden green
    // A hidden solo node hides its non-solo siblings although not drawn.
    Rendered hidden_solo = run(doc(r + "}," + g + R"(,"solo":true,"visible":false})"), 4, 4, {red, green});
    // Black in both channels: red was left out because its sibling is solo, and green because it
    // is hidden, so only the background shows.
    EXPECT_EQ(hidden_solo.at(1, 1)[0], 0);
    EXPECT_EQ(hidden_solo.at(1, 1)[1], 0);
    // Solo inside a group affects only the group's children.
    const std::string grp = R"({"id":9,"kind":"group","children":[)" + r + R"(,"solo":true},)" + g + "}]}";
    // The solo flag sits one level down. The group itself is still drawn although it carries no
    // flag, and green inside it is left out.
    EXPECT_EQ(top(grp)[0], 65535);
    EXPECT_EQ(top(grp)[1], 0);
    // A hidden group hides its subtree.
    EXPECT_EQ(top(r + R"(},{"id":9,"kind":"group","visible":false,"children":[)" + g + "}]}")[0], 65535);
}

TEST(TreeWalk, ClippingChains) {
    // Layer 2 covers the left half; layer 3 the whole canvas, clipped to 2.
    Bitmap left{2, 2, 1, {255, 255, 255, 255, 0, 0, 0, 0}};
    const Bitmap blue = solid(3, 1, 1, 0, 0, 255), red = solid(4, 1, 1, 255, 0, 0);
    // Two pixels at scale 4 fill the 8 x 4 canvas; the right one has alpha 0, so the layer covers
    // columns 0 to 3. The single-pixel layers need scale 8 to cover the full width.
    const std::string l2 = R"({"id":2,"kind":"image","scale":4})";
    const std::string l3 = R"({"id":3,"kind":"image","scale":8,"clip":true})";
    const std::string l4 = R"({"id":4,"kind":"image","scale":8,"clip":true})";
    Rendered r = run(doc(l2 + "," + l3), 8, 4, {left, blue});
    EXPECT_EQ(r.at(1, 1)[2], 65535);  // blue inside the white half
    EXPECT_EQ(r.at(6, 1)[2], 0);      // clipped away on the right
    // A chain: 4 clips to 3, already clipped.
    Rendered chain = run(doc(l2 + "," + l3 + "," + l4), 8, 4, {left, blue, red});
    // The inner half shows red, the top of the chain. On the right, layer 3 lost its alpha to
    // layer 2, so layer 4 finds nothing to clip to although layer 3 is a full-width bitmap.
    EXPECT_EQ(chain.at(1, 1)[0], 65535);
    EXPECT_EQ(chain.at(6, 1)[0], 0);
    // Across a hidden node to the last drawn layer.
    const std::string hidden = R"({"id":5,"kind":"image","scale":8,"visible":false})";
    // The hidden layer would cover the whole canvas. Had it become the base for clipping, blue
    // would show on the right.
    Rendered across = run(doc(l2 + "," + hidden + "," + l3), 8, 4, {left, blue, solid(5, 1, 1, 9, 9, 9)});
    EXPECT_EQ(across.at(6, 1)[2], 0);
    // Clip on the first node, or right after an adjustment: no clipping.
    Rendered first = run(doc(l3), 8, 4, {blue});
    EXPECT_EQ(first.at(6, 1)[2], 65535);
    // An adjustment clears the remembered base, so layer 3 is drawn unclipped over the right half
    // as well.
    Rendered after_adj = run(doc(l2 + R"(,{"id":7,"kind":"adjustment"},)" + l3), 8, 4, {left, blue});
    EXPECT_EQ(after_adj.at(6, 1)[2], 65535);
}

TEST(TreeWalk, AdjustmentOpacity) {
    const Bitmap grey = solid(2, 1, 1, 100, 100, 100);
    const std::string base = R"({"id":2,"kind":"image","scale":4})";
    Rendered plain = run(doc(base), 4, 4, {grey});
    Rendered zero = run(doc(base + R"(,{"id":3,"kind":"adjustment","exposure":1,"opacity":0})"), 4, 4, {grey});
    Rendered one = run(doc(base + R"(,{"id":3,"kind":"adjustment","exposure":1,"opacity":1})"), 4, 4, {grey});
    Rendered half = run(doc(base + R"(,{"id":3,"kind":"adjustment","exposure":1,"opacity":0.5})"), 4, 4, {grey});
    // A tolerance of one step, because the canvas may pass through the encoded scale once more
    // even when nothing is mixed in.
    EXPECT_NEAR(zero.at(1, 1)[0], plain.at(1, 1)[0], 1);
    // Exposure 1 doubles the encoded value: 200 / 255.
    EXPECT_NEAR(one.at(1, 1)[0], 200 * 257, 2);
    // The mean of 100 and 200 on the encoded scale is 150. Mixing in linear light would come out
    // near 160, far outside the tolerance.
    EXPECT_NEAR(half.at(1, 1)[0], 150 * 257, 2);  // mixed on the encoded scale
    EXPECT_EQ(one.at(1, 1)[3], 65535);
}

// The expected picture is built from the same building blocks as the render, so this checks their
// order and arguments, not their arithmetic. That is why the final comparison can be exact.
TEST(TreeWalk, GroupBlendedAtHalfMultiply) {
    const Bitmap a = solid(2, 1, 1, 200, 60, 30), b = solid(3, 1, 1, 40, 90, 250, 128);
    const Bitmap bg = solid(4, 1, 1, 180, 180, 180);
    const std::string json =
        doc(R"({"id":4,"kind":"image","scale":4},{"id":9,"kind":"group","blend":"multiply","opacity":0.5,"saturation":0.5,"children":[{"id":2,"kind":"image","scale":4},{"id":3,"kind":"image","scale":4}]})");
    Rendered r = run(json, 4, 4, {a, b, bg});
    ASSERT_EQ(r.code, 0);
    // By hand: children composited normally into a transparent canvas, then
    // graded, then multiplied in at half strength.
    ImageMap images{{2, a.iv()}, {3, b.iv()}, {4, bg.iv()}};
    auto d = vesk::Document::from_json(json);
    // The background is opaque black, and the first layer goes onto it in the normal way.
    FloatRgba canvas = FloatRgba::filled(4, 4, {0, 0, 0, 1});
    FloatRgba base = std::move(layer_canvas(d->layers[0], 4, 4, images, {})).value();
    composite(canvas, base, Blend::SourceOver, 1.0f);
    // The group starts transparent and not from the canvas, so its children do not see the layer
    // below until the group is blended in.
    FloatRgba group = FloatRgba::transparent(4, 4);
    composite(group, std::move(layer_canvas(d->layers[1].children[0], 4, 4, images, {})).value(),
              Blend::SourceOver, 1.0f);
    composite(group, std::move(layer_canvas(d->layers[1].children[1], 4, 4, images, {})).value(),
              Blend::SourceOver, 1.0f);
    vesk::GradeParams gp;
    gp.saturation = 0.5f;
    // The grade acts on the finished group, after both children are in it. Grading each child
    // first would give a different mixture, as the second one is half transparent.
    group.grade(gp);
    // Blend mode and opacity of the group are used once, here, and not for its children.
    composite(canvas, group, Blend::Multiply, 0.5f);
    const auto want = canvas.to_srgb16();
    EXPECT_EQ(r.px, want);
}

TEST(TreeWalk, TextNodesWithAndWithoutBitmap) {
    const Bitmap glyphs = solid(6, 1, 1, 255, 255, 255);
    const std::string json = doc(R"({"id":6,"kind":"text","text":"Hi","scale":4,"exposure":-1})");
    Rendered with = run(json, 4, 4, {glyphs});
    ASSERT_EQ(with.code, 0);
    // Exposure -1 halves the encoded white: 65535 / 2 is 32767.5, and the tolerance absorbs the
    // rounding.
    EXPECT_NEAR(with.at(1, 1)[0], 32768, 2);  // drawn like an image, graded
    // Without a bitmap the render fails with a code of its own and does not skip the text.
    Rendered without = run(json, 4, 4);
    EXPECT_EQ(without.code, 2);
}

TEST(GlobalPasses, LetterboxOnAnOddHeight) {
    FloatRgba c = FloatRgba::filled(3, 821, {1, 1, 1, 1});
    // Half of 821 is 410.5, cut down to 410 rows at the top and 410 at the bottom. Rounding up
    // would make the bars meet and cover row 410.
    letterbox(c, 0.5f);
    EXPECT_EQ(c.pixel(1, 409)[0], 0.0f);
    EXPECT_EQ(c.pixel(1, 410)[0], 1.0f);  // the middle row kept
    EXPECT_EQ(c.pixel(1, 411)[0], 0.0f);
    // Converting such a float to an integer is undefined in C++, so the bar height has to be
    // limited first. With 5 rows the limit is 2 on each side, which keeps the middle one.
    for (float f : {std::numeric_limits<float>::infinity(), 1e30f}) {
        FloatRgba h = FloatRgba::filled(2, 5, {1, 1, 1, 1});
        letterbox(h, f);
        EXPECT_EQ(h.pixel(0, 1)[0], 0.0f);
        EXPECT_EQ(h.pixel(0, 2)[0], 1.0f);
        EXPECT_EQ(h.pixel(0, 3)[0], 0.0f);
    }
    FloatRgba n = FloatRgba::filled(2, 5, {1, 1, 1, 1});
    // Not a number draws no bars, unlike infinity, which draws the largest ones.
    letterbox(n, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(n.pixel(0, 0)[0], 1.0f);
}

TEST(GlobalPasses, SignatureMarkPlacement) {
    const Bitmap mark = solid(0, 100, 40, 255, 255, 255);
    Rendered r = run(doc("", R"("global":{"grain":0,"vignette":0,"sign":"vizedir"})"), 820, 820, {mark});
    ASSERT_EQ(r.code, 0);
    // The mark starts at 23.78: columns and rows 23 to 122 and 23 to 62 are
    // visited; column 23 samples before the mark's edge (transparent), and
    // column 123, whose sample would still fall inside, is not visited.
    EXPECT_EQ(r.at(23, 30)[0], 0);
    // Column 24 samples 24.5 - 23.78 = 0.72, inside the mark; for column 23 the same sum gives
    // -0.28.
    EXPECT_GT(r.at(24, 30)[0], 0);
    EXPECT_GT(r.at(122, 30)[0], 0);
    EXPECT_EQ(r.at(123, 30)[0], 0);
    EXPECT_EQ(r.at(50, 23)[0], 0);
    EXPECT_GT(r.at(50, 24)[0], 0);
    EXPECT_GT(r.at(50, 62)[0], 0);
    EXPECT_EQ(r.at(50, 63)[0], 0);
    // Shows that the sample for column 123, at 99.72 of 100, is opaque. It is therefore the
    // visited range that leaves the column black, not the edge of the mark.
    EXPECT_EQ(sample_bilinear(mark.iv(), 123.5f - 23.78f, 30.0f)[3], 1.0f);
    // Scale 0 or opacity 0: nothing drawn, no error.
    for (const char* g : {R"("global":{"grain":0,"vignette":0,"sign":"custom","signScale":0})",
                          R"("global":{"grain":0,"vignette":0,"sign":"custom","signOpacity":0})"}) {
        Rendered n = run(doc("", g), 64, 64, {mark});
        EXPECT_EQ(n.code, 0);
        for (std::size_t i = 0; i < n.px.size(); i += 4) ASSERT_EQ(n.px[i], 0);
    }
    // Huge and non-finite positions and scales never leave the canvas.
    for (const char* g : {R"("global":{"grain":0,"sign":"custom","signX":1e30,"signScale":1e30})",
                          R"("global":{"grain":0,"sign":"custom","signX":-1e30,"signY":-1e30,"signScale":1e30})",
                          R"("global":{"grain":0,"sign":"white","signScale":3e38})"}) {
        // Only the code is checked: such a mark must be cut to the 32 x 32 canvas without failing.
        Rendered n = run(doc("", g), 32, 32, {mark});
        EXPECT_EQ(n.code, 0) << g;
    }
    // Two bitmaps with the same id: the later one is used.
    const Bitmap black = solid(0, 100, 40, 0, 0, 0);
    Rendered twice = run(doc("", R"("global":{"grain":0,"vignette":0,"sign":"vizedir","bg":"#808080"})"), 820, 820,
                         {mark, black});
    // The grey background makes the outcome clear: white would mean the first bitmap, 32896 no
    // mark at all, and 0 the second, black one.
    EXPECT_EQ(twice.at(50, 30)[0], 0);
}

TEST(RenderDocument, DeterministicAcrossThreads) {
    // Pseudo-random bytes from a fixed start value, alpha included, so filters and blending meet
    // uneven colour and partial transparency on each run.
    const Bitmap photo = [] {
        Bitmap b{2, 37, 23, std::vector<std::uint8_t>(37 * 23 * 4)};
        std::uint32_t s = 5;
        for (auto& v : b.px) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<std::uint8_t>(s >> 24);
        }
        return b;
    }();
    std::vector<std::string> docs;
    // Scale runs from 3 to 10 and rotation from 0 to 119 degrees, so each document gives different
    // work and a result stored under the wrong index would show.
    for (int i = 0; i < 8; ++i)
        docs.push_back(doc(R"({"id":2,"kind":"image","scale":)" + std::to_string(3 + i) +
                               R"(,"rot":)" + std::to_string(i * 17) +
                               R"(,"filter":"blur","exposure":0.2,"glow":0.5,"blend":"screen"})",
                           R"("global":{"grain":0.2,"vignette":0.3,"letterbox":0.05})"));
    std::vector<Rendered> serial;
    for (const auto& d : docs) serial.push_back(run(d, 96, 80, {photo}));
    for (const auto& s : serial) ASSERT_EQ(s.code, 0);
    // Renders the first document again after the other seven, so state left behind by an earlier
    // render would show.
    EXPECT_EQ(run(docs[0], 96, 80, {photo}).px, serial[0].px);
    // Sized before the threads start: each one writes only its own element, and the vector does
    // not move its elements meanwhile.
    std::vector<Rendered> parallel(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { parallel[i] = run(docs[i], 96, 80, {photo}); });
    // All threads must have finished before the results are read.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(parallel[i].px, serial[i].px) << i;
}

TEST(SampleBilinear, BytesEqualTheFloatPath) {
    Bitmap bm{1, 5, 3, std::vector<std::uint8_t>(5 * 3 * 4)};
    std::uint32_t s = 3;
    for (auto& v : bm.px) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(s >> 24);
    }
    // Converts the whole bitmap to floats first, while the other path works from the bytes. Both
    // must give identical floats, so the order of conversion and interpolation has to agree.
    auto f = FloatRgba::from_srgb8(5, 3, bm.px);
    // The range starts half a pixel before the bitmap and ends beyond its far edges, so inside,
    // edge and outside are all compared.
    for (float y = -0.5f; y < 4.0f; y += 0.37f)
        for (float x = -0.5f; x < 6.0f; x += 0.29f)
            EXPECT_EQ(sample_bilinear(bm.iv(), x, y), sample_bilinear(*f, x, y)) << x << "," << y;
    // Not a number counts as outside and gives transparent black; as a pixel index it would have
    // no valid conversion.
    EXPECT_EQ(sample_bilinear(*f, std::numeric_limits<float>::quiet_NaN(), 1.0f), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(sample_bilinear(*f, 5.0f, 3.0f), sample_bilinear(*f, 4.5f, 2.5f));  // edge repeats
}

TEST(GlobalPasses, VignetteDarkensTowardTheEdges) {
    FloatRgba c = FloatRgba::filled(100, 80, {1, 1, 1, 0.5f});
    vignette(c, 0.5f);
    // Within r0 = 0.2 x width of the centre nothing changes; beyond r1 =
    // 0.72 x width the full strength applies. Both radii come from the width.
    EXPECT_EQ(c.pixel(50, 40)[0], 1.0f);
    EXPECT_EQ(c.pixel(69, 40)[0], 1.0f);  // d = 19.5 < 20
    EXPECT_LT(c.pixel(71, 40)[0], 1.0f);
    EXPECT_GT(c.pixel(0, 0)[0], 0.5f);    // d = 63.6 < 72: not yet full
    EXPECT_EQ(c.pixel(0, 0)[3], 0.5f);    // alpha untouched
    // Distance runs from the pixel centre, hence 0.5. Here t is about 0.83, so the corner keeps
    // about 0.58 of its value. The factor multiplies the linear value directly, without encoding.
    const float dx = 0.5f - 50.0f, dy = 0.5f - 40.0f;
    const float t = (std::sqrt(dx * dx + dy * dy) - 20.0f) / (72.0f - 20.0f);
    EXPECT_EQ(c.pixel(0, 0)[1], 1.0f * (1.0f - 0.5f * t));
    FloatRgba same = FloatRgba::filled(4, 70, {0.3f, 0.3f, 0.3f, 1});
    const FloatRgba before = same.clone();
    // An amount that is not a number must change nothing, the same as 0.
    vignette(same, std::numeric_limits<float>::quiet_NaN());
    vignette(same, 0.0f);
    EXPECT_EQ(same.data, before.data);
}

TEST(RenderDocument, OutOfMemoryIsMinusTwoAndWritesNothing) {
    // 2^31 x 2^30 pixels pass the size check but no raster of that size can
    // be made.
    std::vector<std::uint16_t> out(64, 0xBEEF);
    const std::string json = doc("");
    EXPECT_EQ(vesk_render_document(json.data(), json.size(), 1u << 31, 1u << 30, nullptr, 0, nullptr, 0,
                                   out.data()),
              -2);
    EXPECT_EQ(out, std::vector<std::uint16_t>(64, 0xBEEF));
}

TEST(GlobalPasses, GrainSequenceAndArithmetic) {
    FloatRgba c = FloatRgba::filled(3, 1, {0.2f, 0.5f, 0.0f, 0.7f});
    // At 0.8 the offset reaches 32 steps of 255 either way, large enough for the black channel to
    // meet the lower limit when the offset is negative.
    grain(c, 0.8f);
    // The sequence starts from a fixed state, so equal documents get equal grain.
    std::uint32_t state = 12345u;
    for (std::size_t x = 0; x < 3; ++x) {
        // One step for each pixel, outside the loop over channels; a step per channel would colour
        // the grain.
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits become a value from 0 to 1, centred on 0 and scaled to steps of 255.
        const float n = 0.8f * (static_cast<float>(state >> 16) / 65535.0f - 0.5f) * 80.0f;
        const float in[3] = {0.2f, 0.5f, 0.0f};
        for (int ch = 0; ch < 3; ++ch) {
            // The offset is a float but the sum is made in double on the encoded scale. The
            // comparison is exact, so changing the types or the order of these operations can
            // break it.
            double v = (static_cast<double>(n) + 255.0 * vesk::raster::srgb_encode(in[ch])) / 255.0;
            v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
            EXPECT_EQ(c.pixel(x, 0)[ch], static_cast<float>(vesk::raster::srgb_decode(v))) << x << " " << ch;
        }
        // Alpha takes no part in the grain.
        EXPECT_EQ(c.pixel(x, 0)[3], 0.7f);
    }
    // The same offset for all three channels: a grey stays grey.
    FloatRgba g = FloatRgba::filled(50, 2, {0.3f, 0.3f, 0.3f, 1});
    grain(g, 0.2f);
    for (std::size_t x = 0; x < 50; ++x) EXPECT_EQ(g.pixel(x, 1)[0], g.pixel(x, 1)[2]);
}

TEST(LayerCanvas, SmartFiltersRunOnlyWhenOn) {
    // A smart filter that is off leaves the layer as it is; on, it runs after
    // the node's own filter, as a second filter pass would.
    std::vector<Bitmap> bm{solid(2, 4, 4, 200, 120, 40)};
    const std::string base = R"({"id":2,"kind":"image","scale":4)";
    const Rendered plain = run(doc(base + "}"), 16, 16, bm);
    const Rendered off = run(doc(base + R"(,"fx":[{"type":"mono","amount":1,"on":false}]})"), 16, 16, bm);
    const Rendered on = run(doc(base + R"(,"fx":[{"type":"mono","amount":1,"on":true}]})"), 16, 16, bm);
    // The same effect given as the node's own filter is the reference for the smart filter that is
    // on.
    const Rendered as_filter = run(doc(base + R"(,"filter":"mono","amount":1})"), 16, 16, bm);
    ASSERT_EQ(plain.code, 0);
    ASSERT_EQ(off.code, 0);
    ASSERT_EQ(on.code, 0);
    EXPECT_EQ(off.px, plain.px);
    // Without this, a mono filter that did nothing would pass the comparisons on either side.
    EXPECT_NE(on.px, plain.px);
    EXPECT_EQ(on.px, as_filter.px);
    // Grey after mono: the three channels agree in the covered middle.
    EXPECT_EQ(on.at(8, 8)[0], on.at(8, 8)[1]);
    EXPECT_EQ(on.at(8, 8)[1], on.at(8, 8)[2]);
}
