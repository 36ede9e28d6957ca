// Every pass of a render on 1, 2, 3 and 8 row workers gives the bytes of the
// serial render: recipe-like documents that use every blend, every filter,
// the masks, groups, adjustments, bevel, glow, shadow, stroke, grain,
// letterbox, vignette and the signature mark, on canvases below and above
// the 64 rows where banding starts; and grain's jump-ahead against the plain
// generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "document.h"
#include "lut.h"
#include "par.h"
#include "raster.h"
#include "render.h"
#include "vesk_core.h"

using namespace vesk;
using namespace vesk::render;

namespace {

struct Bitmap {
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
};

// Smooth colour with noise and a ragged alpha, so that every filter, mask
// and edge effect has something to do.
Bitmap picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Bitmap b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &b.px[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>((x * 255) / w ^ (rng() & 15));
            p[1] = static_cast<std::uint8_t>((y * 255) / h ^ (rng() & 31));
            p[2] = static_cast<std::uint8_t>(((x + y) * 127) / (w + h) + (rng() & 63));
            const bool edge = x < 2 || y < 2 || x + 2 >= w || y + 2 >= h;
            p[3] = edge ? static_cast<std::uint8_t>(rng() & 255) : (rng() % 9 == 0 ? 128 : 255);
        }
    return b;
}

const char* kCube3 =
    "LUT_3D_SIZE 3\n"
    "0 0 0\n0.6 0 0.1\n1 0.1 0\n0 0.5 0\n0.5 0.5 0.2\n1 0.6 0\n0 1 0.1\n0.5 1 0\n1 1 0.2\n"
    "0 0 0.5\n0.5 0.1 0.5\n1 0 0.6\n0.1 0.5 0.5\n0.5 0.5 0.5\n1 0.5 0.4\n0 1 0.5\n0.5 0.9 0.5\n1 1 0.5\n"
    "0.1 0 1\n0.5 0 1\n1 0.1 1\n0 0.5 1\n0.5 0.5 0.9\n1 0.5 1\n0 1 1\n0.6 1 1\n1 1 1\n";

std::string doc(const std::string& global, const std::string& layers) {
    return R"({"version":1,"global":{)" + global + R"(},"layers":[)" + layers + "]}";
}

// One image layer of the noisy picture with `extra` members.
std::string img(int id, const std::string& extra) {
    return "{\"id\":" + std::to_string(id) + R"(,"kind":"image","scale":2.3,"rot":7)" +
           (extra.empty() ? "" : "," + extra) + "}";
}

std::vector<std::string> documents() {
    std::vector<std::string> docs;
    const std::string quiet = R"("grain":0,"vignette":0)";
    const std::string busy =
        R"("grain":0.3,"vignette":0.4,"letterbox":0.12,"sign":"vizedir","signScale":0.9,"bg":"#203040")";
    // Every blend mode, three at a time over a graded base with a LUT.
    std::vector<std::string> blends;
    for (std::size_t m = 0; m < kBlendCount; ++m)
        blends.emplace_back(blend_name(static_cast<Blend>(m)));
    for (std::size_t m = 0; m < blends.size(); m += 3) {
        std::string layers = img(1, R"("exposure":0.3,"contrast":0.2,"saturation":1.2,"temp":0.1,)"
                                    R"("tint":-0.1,"highlights":0.2,"shadows":0.15,"lut":"look")");
        for (std::size_t k = m; k < m + 3 && k < blends.size(); ++k)
            layers += "," + img(2 + static_cast<int>(k - m),
                                "\"blend\":\"" + blends[k] + "\",\"opacity\":0.7,\"x\":0.1");
        docs.push_back(doc(m % 2 == 0 ? quiet : busy, layers));
    }
    // Every filter, as a node filter and as smart filters.
    const char* filters[] = {"mono",   "fade",   "blur",    "metal",    "swirl",
                             "marble", "glitch", "emboss",  "ripple",   "streak",
                             "brushed", "halftone", "posterize", "scanline"};
    for (int i = 0; i < 14; i += 2) {
        std::string layers = img(1, "");
        layers += "," + img(2, std::string("\"filter\":\"") + filters[i] +
                                   R"(","amount":0.8,"blend":"screen","opacity":0.6)");
        layers += "," + img(3, std::string(R"("fx":[{"type":")") + filters[i + 1] +
                                   R"(","amount":0.7},{"type":"blur","amount":0.3,"on":false}],)"
                                   R"("blend":"overlay","opacity":0.8)");
        docs.push_back(doc(i % 4 == 0 ? busy : quiet, layers));
    }
    // Masks, clipping, perspective and the edge effects.
    const char* masks[] = {"circle", "ellipse", "strip", "color", "torn"};
    for (int i = 0; i < 5; ++i) {
        std::string layers = img(1, R"("persp":0.3)");
        layers += "," + img(2, std::string("\"mask\":\"") + masks[i] +
                                   R"(","tol":40,"bevel":0.7,"bevelDepth":6,"bevelAngle":120,)"
                                   R"("glow":0.6,"glowBlur":9,"glowColor":"#ffcc00")");
        layers += "," + img(3, R"("clip":true,"shadow":0.8,"shadowBlur":7,"shadowX":5,"shadowY":-4,)"
                               R"("stroke":3,"strokeColor":"#00ff88","blend":"multiply")");
        docs.push_back(doc(busy, layers));
    }
    // Groups and adjustments with opacity below 1.
    docs.push_back(doc(busy, img(1, "") + R"(,{"id":9,"kind":"group","blend":"soft-light","opacity":0.8,)"
                                          R"("exposure":-0.2,"lut":"look","children":[)" +
                                 img(2, R"("filter":"emboss")") + "," + img(3, R"("blend":"difference")") +
                                 R"(]},{"id":10,"kind":"adjustment","opacity":0.55,"contrast":0.4,)"
                                 R"("saturation":0.3,"lut":"look"},{"id":11,"kind":"adjustment",)"
                                 R"("exposure":0.4})"));
    return docs;
}

struct Fixture {
    std::vector<Bitmap> bitmaps;
    ImageMap images;
    LutMap luts;
    Fixture() {
        bitmaps.push_back(picture(30, 18, 0));   // the mark, id 0
        bitmaps.push_back(picture(41, 37, 1));
        bitmaps.push_back(picture(29, 45, 2));
        bitmaps.push_back(picture(53, 31, 3));
        // Ids 1..12 cycle through the three pictures.
        for (std::uint32_t id = 0; id <= 12; ++id) {
            const Bitmap& b = bitmaps[id == 0 ? 0 : 1 + (id - 1) % 3];
            images[id] = ImageView{b.w, b.h, b.px.data()};
        }
        auto lut = lut::parse_lut(kCube3);
        EXPECT_TRUE(lut.ok());
        if (lut) luts.emplace("look", std::move(*lut));
    }
};

std::vector<float> render_with(std::optional<std::size_t> threads, const Document& d,
                               const Fixture& fx, std::size_t w, std::size_t h) {
    par::WorkerScope scope(threads);
    auto r = render::render(d, fx.images, fx.luts, w, h);
    EXPECT_TRUE(r.ok()) << (r.ok() ? std::string() : r.error().message());
    return r.ok() ? std::vector<float>(r->data.begin(), r->data.end()) : std::vector<float>();
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(RenderParallel, EveryWorkerCountGivesTheSerialBytes) {
    const Fixture fx;
    const auto docs = documents();
    struct Size {
        std::size_t w, h;
    } sizes[] = {{70, 47}, {83, 130}};  // below and above 64 rows
    for (std::size_t i = 0; i < docs.size(); ++i) {
        auto d = Document::from_json(docs[i]);
        ASSERT_TRUE(d.ok()) << docs[i];
        for (const Size& s : sizes) {
            SCOPED_TRACE(testing::Message() << "document " << i << " at " << s.w << " x " << s.h);
            const std::vector<float> serial = render_with(1, *d, fx, s.w, s.h);
            ASSERT_FALSE(serial.empty());
            for (std::size_t n : {2, 3, 8})
                EXPECT_TRUE(same_bits(render_with(n, *d, fx, s.w, s.h), serial)) << n << " workers";
            // Outside any scope each pass starts its own threads.
            auto plain = render::render(*d, fx.images, fx.luts, s.w, s.h);
            ASSERT_TRUE(plain.ok());
            EXPECT_TRUE(same_bits(std::vector<float>(plain->data.begin(), plain->data.end()), serial))
                << "no scope";
        }
    }
}

TEST(RenderParallel, TheCInterfaceMatchesTheSerialRender) {
    const Fixture fx;
    const auto docs = documents();
    std::vector<VeskImage> views;
    for (const auto& [id, view] : fx.images)
        views.push_back({id, static_cast<std::uint32_t>(view.width), static_cast<std::uint32_t>(view.height),
                         view.rgba8});
    const VeskLut luts[] = {{"look", kCube3, std::strlen(kCube3)}};
    for (std::size_t i = 0; i < docs.size(); i += 3) {
        auto d = Document::from_json(docs[i]);
        ASSERT_TRUE(d.ok());
        FloatRgba serial;
        serial.width = 90;
        serial.height = 100;
        const std::vector<float> values = render_with(1, *d, fx, 90, 100);
        serial.data.assign(values.begin(), values.end());
        const std::vector<std::uint16_t> want = serial.to_srgb16();
        std::vector<std::uint16_t> got(want.size(), 0xBEEF);
        ASSERT_EQ(vesk_render_document(docs[i].data(), docs[i].size(), 90, 100, views.data(), views.size(),
                                       luts, 1, got.data()),
                  0);
        EXPECT_EQ(got, want) << "document " << i;
    }
}

TEST(RenderParallel, GrainJumpAheadEqualsThePlainSequence) {
    std::mt19937_64 rng(7);
    for (std::uint32_t start : {12345u, 0u, 0xffffffffu}) {
        std::uint32_t s = start;
        std::uint64_t at = 0;
        // Walk the plain sequence and compare at random offsets on the way.
        for (int probe = 0; probe < 40; ++probe) {
            const std::uint64_t next = at + rng() % 5000;
            for (; at < next; ++at) s = s * 1664525u + 1013904223u;
            EXPECT_EQ(detail::lcg_jump(start, at), s) << start << " after " << at;
        }
    }
    EXPECT_EQ(detail::lcg_jump(12345u, 0), 12345u);
    EXPECT_EQ(detail::lcg_jump(12345u, 1), 12345u * 1664525u + 1013904223u);
    // The period is 2^32: a full turn returns to the start.
    EXPECT_EQ(detail::lcg_jump(99u, std::uint64_t{1} << 32), 99u);
}

TEST(RenderParallel, ScopesNestAndEndWithTheCall) {
    EXPECT_EQ(par::current_parallelism(), par::available_parallelism());
    {
        par::WorkerScope outer(3);
        EXPECT_EQ(par::current_parallelism(), std::optional<std::size_t>(3));
        {
            par::WorkerScope inner(8);  // nested: the outer scope stays in charge
            EXPECT_EQ(par::current_parallelism(), std::optional<std::size_t>(3));
        }
        EXPECT_EQ(par::current_parallelism(), std::optional<std::size_t>(3));
        // A pass inside the scope: every row once, in bands of ceil(100 / 3).
        std::vector<int> seen(100, 0);
        par::for_rows(100, [&](std::size_t y) { ++seen[y]; });
        for (int v : seen) EXPECT_EQ(v, 1);
        std::vector<std::size_t> firsts(100, 999);
        par::bands(100, [&](std::size_t first, std::size_t count) {
            for (std::size_t y = first; y < first + count; ++y) firsts[y] = first;
        });
        for (std::size_t y = 0; y < 100; ++y) EXPECT_EQ(firsts[y], y / 34 * 34);
        // An exception from a band reaches the caller after the others finish.
        EXPECT_THROW(par::bands(100, [](std::size_t first, std::size_t) {
                         if (first == 34) throw std::runtime_error("band");
                     }),
                     std::runtime_error);
    }
    EXPECT_EQ(par::current_parallelism(), par::available_parallelism());
}

TEST(RenderParallel, PooledBuffersStartAsNewOnes) {
    // Rasters made while a pool holds a stale buffer of the same size have
    // exactly the values of fresh ones.
    // Sizes below and above the bytes from which buffers are mapped on their own.
    for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{200, 150}, {1100, 1000}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        auto stale = [&] {
            FloatRgba junk = FloatRgba::filled(w, h, {7.0f, -3.0f, 1e30f, 0.25f});
            junk.data[12345] = std::numeric_limits<float>::quiet_NaN();
        };
        // With a pool, and without one (where the allocator may hand out the
        // memory just freed).
        std::optional<raster::BufferPool> pool;
        pool.emplace();
        for (int round = 0; round < 4; ++round) {
            if (round == 2) pool.reset();
            const std::size_t threads = round % 2 == 0 ? 1 : 8;
            par::WorkerScope scope(threads);
            stale();
            const FloatRgba t = FloatRgba::transparent(w, h);
            EXPECT_EQ(t.data, std::vector<float>(w * h * 4, 0.0f));
            stale();
            const FloatRgba f = FloatRgba::filled(w, h, {0.1f, 0.2f, 0.3f, 0.4f});
            for (std::size_t i = 0; i < f.data.size(); ++i)
                ASSERT_EQ(f.data[i], (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f})[i % 4]) << i;
            stale();
            std::vector<std::uint8_t> bytes(w * h * 4);
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
            auto b = FloatRgba::from_srgb8(w, h, bytes);
            ASSERT_TRUE(b.has_value());
            EXPECT_EQ(b->to_srgb8(), bytes);
            stale();
            const FloatRgba c = b->clone();
            EXPECT_EQ(c.data, b->data);
            EXPECT_EQ(c.width, w);
            EXPECT_EQ(c.height, h);
        }
    }
}

TEST(RenderParallel, LargeValueBuffersBehaveAsOrdinaryOnes) {
    // Counts on both sides of the large-buffer bytes, grown and shrunk across
    // it, copied and moved: the values are those of a plain vector.
    const std::size_t edge = raster::kLargeBytes / sizeof(float);
    for (std::size_t n : {edge - 1, edge, edge + 1, edge + 1000, 3 * edge + 7}) {
        SCOPED_TRACE(n);
        raster::Values v(n);
        std::vector<float> want(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = want[i] = static_cast<float>(i % 977) * 0.5f;
        EXPECT_TRUE(v == want);
        v.push_back(-1.0f);  // reallocates past the capacity
        want.push_back(-1.0f);
        EXPECT_TRUE(v == want);
        raster::Values copy = v;
        raster::Values moved = std::move(copy);
        EXPECT_TRUE(moved == want);
        v.resize(10);
        v.shrink_to_fit();
        want.resize(10);
        EXPECT_TRUE(v == want);
        moved.clear();
        moved.shrink_to_fit();
        EXPECT_EQ(moved.capacity(), 0u);
    }
}

TEST(RenderParallel, LargeRastersGiveTheSerialBytes) {
    // A canvas whose rasters are past the large-buffer bytes, so every layer,
    // copy and effect raster is a mapped buffer.
    const Fixture fx;
    const auto docs = documents();
    const std::size_t w = 1030, h = 1030;
    ASSERT_GT(w * h * 4 * sizeof(float), raster::kLargeBytes);
    for (std::size_t i = 0; i < docs.size(); i += 5) {
        auto d = Document::from_json(docs[i]);
        ASSERT_TRUE(d.ok());
        SCOPED_TRACE(testing::Message() << "document " << i);
        const std::vector<float> serial = render_with(1, *d, fx, w, h);
        ASSERT_FALSE(serial.empty());
        EXPECT_TRUE(same_bits(render_with(8, *d, fx, w, h), serial));
    }
}
