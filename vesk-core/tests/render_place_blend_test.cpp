// The vector paths of a photo layer's placement (turned or not), its
// perspective warp, the blend formulas and compositing against the plain
// formulas, value for value: placement and warp written out as the bilinear
// sum of the bitmap's decoded bytes (or the layer's values), the blends on
// every pair of edge values or edge triples and on random ones, and
// compositing as the encode, blend, source-over mix and decode of each
// pixel; at every instruction-set level, with 1, 2, 3 and 8 row workers, on
// layers below and above the 64 rows where banding starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "document.h"
#include "par.h"
#include "raster.h"
#include "render.h"

using namespace vesk;
using namespace vesk::render;

namespace {

constexpr raster::Simd kLevels[] = {raster::Simd::Scalar, raster::Simd::Avx2, raster::Simd::Avx512};

bool same_bits(const FloatRgba& a, const FloatRgba& b) {
    return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

// The first pixel whose bits differ, for the failure message.
std::string first_difference(const FloatRgba& got, const FloatRgba& want) {
    for (std::size_t i = 0; i < got.data.size() && i < want.data.size(); ++i)
        if (std::bit_cast<std::uint32_t>(got.data[i]) != std::bit_cast<std::uint32_t>(want.data[i]))
            return "pixel " + std::to_string(i / 4 % got.width) + ", " + std::to_string(i / 4 / got.width) +
                   " value " + std::to_string(i % 4) + ": " + std::to_string(got.data[i]) + " against " +
                   std::to_string(want.data[i]);
    return "sizes differ";
}

// The bilinear sample of the bitmap's bytes as the formula has it: each
// byte decoded by the sRGB curve in 64-bit and narrowed, the taps either
// side of (x - 0.5, y - 0.5) clamped to the bitmap, alpha-weighted sums in
// tap order, colour divided by the alpha sum when it is above 0;
// transparent black outside the bitmap or for a NaN position.
std::array<float, 4> formula_sample(std::size_t w, std::size_t h, const std::uint8_t* px, float x, float y) {
    if (!(x >= 0.0f) || x > static_cast<float>(w) || !(y >= 0.0f) || y > static_cast<float>(h)) return {0, 0, 0, 0};
    const float xc = std::clamp(x - 0.5f, 0.0f, static_cast<float>(w - 1));
    const float yc = std::clamp(y - 0.5f, 0.0f, static_cast<float>(h - 1));
    const float x0f = std::floor(xc), y0f = std::floor(yc);
    const float fx = xc - x0f, fy = yc - y0f;
    const auto x0 = static_cast<std::size_t>(x0f), y0 = static_cast<std::size_t>(y0f);
    const float wts[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    const std::size_t tx[4] = {x0, x0 + 1, x0, x0 + 1}, ty[4] = {y0, y0, y0 + 1, y0 + 1};
    float sa = 0.0f, sc[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 4; ++k) {
        if (tx[k] >= w || ty[k] >= h) continue;
        const std::uint8_t* p = px + (ty[k] * w + tx[k]) * 4;
        const float a = static_cast<float>(p[3]) / 255.0f;
        const float wa = wts[k] * a;
        sa += wa;
        for (int c = 0; c < 3; ++c)
            sc[c] += wa * static_cast<float>(raster::srgb_decode(static_cast<double>(p[c]) / 255.0));
    }
    if (sa > 0.0f) return {sc[0] / sa, sc[1] / sa, sc[2] / sa, sa};
    return {sc[0], sc[1], sc[2], sa};
}

}  // namespace

TEST(PlaceBlendFast, PlacementEqualsTheBilinearFormula) {
    // Enlarged (by more and less than the 32-texel window of a vector
    // group needs), about 1:1 and reduced; moved so that the bitmap's
    // edges cross vector groups on every side; bitmaps with transparent
    // and half-transparent texels; layers below and above 64 rows and not
    // a multiple of 16 wide.
    std::mt19937 rng(27);
    struct Size {
        std::size_t w, h;
    };
    const Size bitmaps[] = {{37, 29}, {211, 96}, {4, 3}};
    const Size layers[] = {{83, 47}, {160, 131}, {15, 70}};
    const char* placements[] = {R"("scale":2.05)",
                                R"("scale":2.05,"x":0.37,"y":-0.21)",
                                R"("scale":1.0,"x":-0.05)",
                                R"("scale":0.53,"y":0.3)",
                                R"("scale":0.49)",
                                R"("scale":3.7,"x":-0.8,"y":0.9)",
                                R"("scale":1.5,"x":0.6)",
                                R"("scale":0.2)",
                                // turned: by a little, a quarter, half and most of a turn
                                R"("scale":2.05,"rot":7)",
                                R"("scale":1.3,"rot":90,"x":0.2)",
                                R"("scale":0.7,"rot":180)",
                                R"("scale":3.1,"rot":-33,"y":0.4)",
                                R"("scale":0.45,"rot":300)"};
    for (const Size& b : bitmaps) {
        std::vector<std::uint8_t> px(b.w * b.h * 4);
        for (auto& v : px) v = static_cast<std::uint8_t>(rng());
        for (std::size_t i = 3; i < px.size(); i += 4) {
            const std::uint32_t r = rng() % 8;
            if (r < 3) px[i] = 255;
            if (r == 3) px[i] = 0;
        }
        const ImageView view{b.w, b.h, px.data()};
        for (const Size& s : layers)
            for (const char* where : placements) {
                SCOPED_TRACE(testing::Message() << b.w << " x " << b.h << " onto " << s.w << " x " << s.h << " "
                                                << where);
                auto d = Document::from_json(std::string(R"({"version":1,"layers":[{"id":1,"kind":"image",)") +
                                             where + "}]}");
                ASSERT_TRUE(d.ok());
                const Node& node = d->layers[0];
                const double rad = static_cast<double>(node.rot) * (3.14159265358979323846 / 180.0);
                const auto sn = static_cast<float>(std::sin(rad)), cs = static_cast<float>(std::cos(rad));
                const auto W = static_cast<float>(s.w), H = static_cast<float>(s.h);
                const float cx = W / 2.0f + node.x * W / 2.0f, cy = H / 2.0f + node.y * H / 2.0f;
                const float k = node.scale;
                const float hu = static_cast<float>(b.w) * k * 0.5f, hv = static_cast<float>(b.h) * k * 0.5f;
                FloatRgba want = FloatRgba::transparent(s.w, s.h);
                for (std::size_t y = 0; y < s.h; ++y)
                    for (std::size_t x = 0; x < s.w; ++x) {
                        const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
                        const auto v = formula_sample(b.w, b.h, px.data(), (hu + dx * cs + dy * sn) / k,
                                                      (hv - dx * sn + dy * cs) / k);
                        std::memcpy(want.pixel(x, y).data(), v.data(), sizeof v);
                    }
                for (raster::Simd level : kLevels)
                    for (std::size_t n : {1, 2, 3, 8}) {
                        par::WorkerScope scope(n);
                        FloatRgba got = FloatRgba::filled(s.w, s.h, {7.0f, 7.0f, 7.0f, 7.0f});  // stale values
                        detail::place_image(got, view, node, level);
                        ASSERT_TRUE(same_bits(got, want))
                            << "level " << static_cast<int>(level) << ", " << n << " workers, "
                            << first_difference(got, want);
                    }
            }
    }
}

namespace {

// Encoded values the blends meet: 0, the smallest floats, each formula's
// branch points (0.25, 0.5, 1) and the floats either side of them, values
// above 1, the largest float and infinity; NaN besides (no encode gives it,
// but a vector lane must still follow its scalar formula).
std::vector<float> blend_edges() {
    std::vector<float> v = {0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                            1e-30f, 1e-7f, 0.001f, 0.1f, 0.3f, 0.7f, 0.9f, 1.5f, 2.0f, 3.0f, 1e10f,
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float c : {0.25f, 0.5f, 1.0f})
        for (int d = -3; d <= 3; ++d) v.push_back(std::bit_cast<float>(std::bit_cast<std::uint32_t>(c) + d));
    return v;
}

float clamp01f(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace

TEST(PlaceBlendFast, SeparableBlendsEqualTheirFormulaOnEdgesAndRandomValues) {
    // Every pair of edge values, then random pairs over 0 .. 1.2, at every level.
    const std::vector<float> edges = blend_edges();
    std::vector<float> b, s;
    for (float x : edges)
        for (float y : edges) {
            b.push_back(x);
            s.push_back(y);
        }
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.2f);
    for (int i = 0; i < 200000; ++i) {
        b.push_back(u(rng));
        s.push_back(u(rng));
    }
    b.push_back(0.75f);  // a tail that is not a whole vector
    s.push_back(0.125f);
    std::vector<float> out(b.size());
    for (std::size_t m = 0; m < kBlendCount; ++m) {
        const auto mode = static_cast<Blend>(m);
        for (raster::Simd level : kLevels) {
            const bool separable = detail::separable_blend(mode, b.data(), s.data(), out.data(), b.size(), level);
            ASSERT_EQ(separable, !blend_non_separable(mode)) << blend_name(mode);
            if (!separable) continue;
            for (std::size_t i = 0; i < b.size(); ++i) {
                const float want = blend_rgb(mode, {b[i], b[i], b[i]}, {s[i], s[i], s[i]})[0];
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(want))
                    << blend_name(mode) << " level " << static_cast<int>(level) << " at " << b[i] << ", " << s[i];
            }
        }
    }
}

TEST(PlaceBlendFast, ChannelMixingBlendsEqualTheirFormulaOnEveryEdgeTriple) {
    // Every pair of triples of 0, a tiny value, 0.25, 0.5, 0.75, 1, 1.5 and
    // infinity (grey pixels, equal pairs of channels, the clip above 1 and
    // below 0 after the luminosity shift, NaN from infinities), then random
    // pairs, at every level.
    const float vals[] = {0.0f, 1e-30f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, std::numeric_limits<float>::infinity()};
    std::vector<std::array<float, 3>> triples;
    for (float r : vals)
        for (float g : vals)
            for (float b : vals) triples.push_back({r, g, b});
    std::vector<float> b[3], s[3], out[3];
    for (const auto& x : triples)
        for (const auto& y : triples)
            for (int c = 0; c < 3; ++c) {
                b[c].push_back(x[c]);
                s[c].push_back(y[c]);
            }
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(0.0f, 1.3f);
    for (int i = 0; i < 100003; ++i)
        for (int c = 0; c < 3; ++c) {
            b[c].push_back(u(rng));
            s[c].push_back(u(rng));
        }
    const std::size_t n = b[0].size();
    for (auto& o : out) o.resize(n);
    const float* const bp[3] = {b[0].data(), b[1].data(), b[2].data()};
    const float* const sp[3] = {s[0].data(), s[1].data(), s[2].data()};
    float* const op[3] = {out[0].data(), out[1].data(), out[2].data()};
    for (std::size_t m = 0; m < kBlendCount; ++m) {
        const auto mode = static_cast<Blend>(m);
        for (raster::Simd level : kLevels) {
            const bool mixes = detail::non_separable_blend(mode, bp, sp, op, n, level);
            ASSERT_EQ(mixes, blend_non_separable(mode)) << blend_name(mode);
            if (!mixes) continue;
            for (std::size_t i = 0; i < n; ++i) {
                const auto want = blend_rgb(mode, {b[0][i], b[1][i], b[2][i]}, {s[0][i], s[1][i], s[2][i]});
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[c][i]), std::bit_cast<std::uint32_t>(want[c]))
                        << blend_name(mode) << " level " << static_cast<int>(level) << " entry " << i << " channel "
                        << c;
            }
        }
    }
}

namespace {

// A layer of linear values across and beyond 0..1 (NaN and infinities
// among them) in stretches of opaque, transparent and ragged alpha, so that
// runs of sixteen pixels are covered whole, not at all, or in part.
FloatRgba stretch_layer(std::size_t w, std::size_t h, std::uint32_t seed) {
    FloatRgba r = FloatRgba::transparent(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.1f, 1.2f);
    int kind = 0, left = 0;
    for (std::size_t i = 0; i < r.data.size(); i += 4) {
        if (left-- <= 0) {
            kind = static_cast<int>(rng() % 4);
            left = static_cast<int>(rng() % 40);
        }
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t k = rng() % 211;
            float v = u(rng);
            if (k == 0) v = std::numeric_limits<float>::quiet_NaN();
            if (k == 1) v = std::numeric_limits<float>::infinity();
            if (k == 2) v = -std::numeric_limits<float>::infinity();
            if (k == 3) v = 0.0f;
            r.data[i + c] = v;
        }
        const float ragged[] = {u(rng), 0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, -0.5f, 2.0f};
        r.data[i + 3] = kind == 0 ? 1.0f : kind == 1 ? 0.0f : kind == 2 ? 0.5f : ragged[rng() % 6];
    }
    return r;
}

}  // namespace

TEST(PlaceBlendFast, CompositeEqualsTheFormulaForEveryModeAtEveryLevel) {
    // Opaque and ragged backdrops, opacities 1 and below, rows below and
    // above the banding threshold; and a layer with fewer values than the
    // parent (the pixels it lacks stay).
    struct Case {
        std::size_t w, h;
        bool opaque_base, opaque_top;
        std::size_t layer_values;  // 0: as many as the parent
    } cases[] = {{83, 70, true, false, 0},
                 {53, 19, false, false, 0},
                 {37, 66, false, false, 37 * 40 * 4 + 9 * 4},
                 {300, 67, true, true, 0}};  // opaque over opaque, +inf in some rows only
    for (const Case& cs : cases) {
        FloatRgba base = stretch_layer(cs.w, cs.h, 3);
        FloatRgba top = stretch_layer(cs.w, cs.h, 4);
        for (FloatRgba* r : {&base, &top}) {
            if (r == &base ? !cs.opaque_base : !cs.opaque_top) continue;
            for (std::size_t i = 0; i < r->data.size(); i += 4) {
                r->data[i + 3] = 1.0f;
                const std::size_t y = i / 4 / cs.w;
                for (int c = 0; c < 3; ++c)
                    if (r->data[i + c] == std::numeric_limits<float>::infinity() && y % 3 != 0)
                        r->data[i + c] = 0.5f;
            }
        }
        if (cs.layer_values != 0) top.data.resize(cs.layer_values);
        for (std::size_t m = 0; m < kBlendCount; ++m) {
            const auto mode = static_cast<Blend>(m);
            for (float opacity : {1.0f, 0.35f}) {
                FloatRgba want = base.clone();
                for (std::size_t i = 0; i + 4 <= want.data.size() && i + 4 <= top.data.size(); i += 4) {
                    float* pp = want.data.data() + i;
                    const float* lp = top.data.data() + i;
                    const float as = clamp01f(lp[3]) * opacity;
                    if (!(as > 0.0f)) continue;
                    const float ab = clamp01f(pp[3]);
                    std::array<float, 3> cb, csrc;
                    for (int c = 0; c < 3; ++c) {
                        cb[c] = static_cast<float>(raster::srgb_encode(pp[c]));
                        csrc[c] = static_cast<float>(raster::srgb_encode(lp[c]));
                    }
                    const std::array<float, 3> b = blend_rgb(mode, cb, csrc);
                    const float ao = as + (1.0f - as) * ab;
                    for (int c = 0; c < 3; ++c)
                        pp[c] = static_cast<float>(raster::srgb_decode(clamp01f(
                            (as * (1.0f - ab) * csrc[c] + as * ab * b[c] + (1.0f - as) * ab * cb[c]) / ao)));
                    pp[3] = ao;
                }
                for (raster::Simd level : kLevels)
                    for (std::size_t n : {1, 2, 3, 8}) {
                        FloatRgba got = base.clone();
                        detail::composite_at(level, n, got, top, mode, opacity);
                        ASSERT_TRUE(same_bits(got, want))
                            << blend_name(mode) << " at " << opacity << ", level " << static_cast<int>(level) << ", "
                            << n << " workers, " << cs.w << " x " << cs.h << ": " << first_difference(got, want);
                    }
            }
        }
    }
}

namespace {

// The bilinear sample of a raster's values as the formula has it (as
// formula_sample, the values taken as they are).
std::array<float, 4> formula_sample_values(const FloatRgba& r, float x, float y) {
    const std::size_t w = r.width, h = r.height;
    if (!(x >= 0.0f) || x > static_cast<float>(w) || !(y >= 0.0f) || y > static_cast<float>(h)) return {0, 0, 0, 0};
    const float xc = std::clamp(x - 0.5f, 0.0f, static_cast<float>(w - 1));
    const float yc = std::clamp(y - 0.5f, 0.0f, static_cast<float>(h - 1));
    const float x0f = std::floor(xc), y0f = std::floor(yc);
    const float fx = xc - x0f, fy = yc - y0f;
    const auto x0 = static_cast<std::size_t>(x0f), y0 = static_cast<std::size_t>(y0f);
    const float wts[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    const std::size_t tx[4] = {x0, x0 + 1, x0, x0 + 1}, ty[4] = {y0, y0, y0 + 1, y0 + 1};
    float sa = 0.0f, sc[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 4; ++k) {
        if (tx[k] >= w || ty[k] >= h) continue;
        const auto p = r.pixel(tx[k], ty[k]);
        const float wa = wts[k] * p[3];
        sa += wa;
        for (int c = 0; c < 3; ++c) sc[c] += wa * p[c];
    }
    if (sa > 0.0f) return {sc[0] / sa, sc[1] / sa, sc[2] / sa, sa};
    return {sc[0], sc[1], sc[2], sa};
}

}  // namespace

TEST(PlaceBlendFast, PerspectiveEqualsTheBilinearFormula) {
    // Rows scaled about the centre line by 1 + t persp (t from -1 at the top
    // to 1 at the bottom), narrowing to nothing where that is not above 0;
    // on layers of finite values below 0 and above 1 with ragged alpha, bit
    // for bit, and of any values (NaN, infinities) where a NaN may come out
    // with either sign (which neither the compiler's scalar code nor any
    // reader of the layer tells apart: every clamp and encode takes NaN as 0).
    const struct {
        std::size_t w, h;
    } sizes[] = {{83, 70}, {160, 9}, {20, 1}, {15, 66}, {820, 67}};
    for (const auto& sz : sizes)
        for (float persp : {0.3f, -0.45f, 0.9f, 1.6f, -0.05f})
            for (bool finite : {true, false}) {
            FloatRgba src = stretch_layer(sz.w, sz.h, 11);
            if (finite)
                for (float& v : src.data)
                    if (!std::isfinite(v)) v = 0.625f;
            FloatRgba want = FloatRgba::transparent(sz.w, sz.h);
            const auto W = static_cast<float>(sz.w);
            for (std::size_t y = 0; y < sz.h; ++y) {
                const float t =
                    sz.h < 2 ? 0.0f : (static_cast<float>(y) / static_cast<float>(sz.h - 1) - 0.5f) * 2.0f;
                const float f = 1.0f + t * persp;
                if (f <= 0.0f) continue;
                const float g = (W - f * W) * 0.5f;
                for (std::size_t x = 0; x < sz.w; ++x) {
                    const auto v =
                        formula_sample_values(src, (static_cast<float>(x) + 0.5f - g) / f, static_cast<float>(y) + 0.5f);
                    std::memcpy(want.pixel(x, y).data(), v.data(), sizeof v);
                }
            }
            for (raster::Simd level : kLevels)
                for (std::size_t n : {1, 2, 3, 8}) {
                    par::WorkerScope scope(n);
                    FloatRgba got = detail::perspective_at(src, persp, level);
                    if (!finite)
                        for (std::size_t i = 0; i < got.data.size(); ++i)
                            if (std::isnan(got.data[i]) && std::isnan(want.data[i])) got.data[i] = want.data[i];
                    ASSERT_TRUE(same_bits(got, want)) << sz.w << " x " << sz.h << " persp " << persp << ", level "
                                                      << static_cast<int>(level) << ", " << n << " workers, "
                                                      << first_difference(got, want);
                }
            }
}
