// The layer passes that run fused or vectorised against their plain forms,
// bit for bit: the filters' 8-bit round trip done a few rows at a time (and
// the blur as two banded passes) against encode, filter, decode on the whole
// layer, the blur against its sparse window written out per pixel, the box
// passes against the running sum written out per line, and the glow, shadow
// and stroke in one pass against painted rasters drawn over one another, and
// the bevel (shaded from the vector box passes, shifted in batches) against
// its formula written out, the 8-bit decoding (sixteen values at a time) against its formula for
// every byte in every lane, the grain (sixteen generator states at a time) against its sequence and
// formula written out per pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "par.h"
#include "raster.h"
#include "render.h"

using namespace vesk;
using namespace vesk::render;

namespace {

// Linear values across and beyond 0..1, NaN and infinities included, with a
// ragged alpha (some 0, some 1, some outside 0..1).
FloatRgba noisy_layer(std::size_t w, std::size_t h, std::uint32_t seed) {
    // Four floats per pixel, so i % 4 == 3 picks the alpha. The layer depends on the size and the
    // seed alone, so a failing case can be run again exactly.
    FloatRgba r = FloatRgba::transparent(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.1f, 1.2f);
    for (std::size_t i = 0; i < r.data.size(); ++i) {
        // Both draws are made for every value, before any override, so a special value does not
        // shift the sequence behind it. Of the 97 outcomes 0, 1 and 2 give the non-finite values,
        // in alpha as well as colour.
        const std::uint32_t k = rng() % 97;
        float v = u(rng);
        if (k == 0) v = std::numeric_limits<float>::quiet_NaN();
        if (k == 1) v = std::numeric_limits<float>::infinity();
        if (k == 2) v = -std::numeric_limits<float>::infinity();
        // Alpha only: k from 61 to 80 gives 0 and from 81 to 96 gives 1. The other alphas keep
        // their random or non-finite value.
        if (i % 4 == 3 && k > 60) v = k > 80 ? 1.0f : 0.0f;
        r.data[i] = v;
    }
    return r;
}

// Compares bytes, not values: a NaN matches a NaN with the same payload, which == would refuse,
// and 0.0 does not match -0.0. The sizes are compared first so that memcmp stays inside both
// buffers.
bool same_bits(const FloatRgba& a, const FloatRgba& b) {
    return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

struct Size {
    std::size_t w, h;
};
// Against steps of 16 pixels, widths 33 and 130 leave 1 and 2 over and 64 leaves none; the
// smallest layers have fewer rows than the larger worker counts used below.
const Size kSizes[] = {{1, 1}, {3, 2}, {7, 13}, {33, 70}, {130, 67}, {64, 129}};

TEST(FilterRoundTrip, BandedEqualsTheWholeLayerSteps) {
    // The last name matches no filter on purpose: both paths must treat an unknown name alike.
    const char* names[] = {"mono",   "fade",  "halftone", "posterize", "scanline", "blur",   "metal",  "swirl",
                           "marble", "glitch", "emboss",  "ripple",    "streak",   "brushed", "no-such"};
    const float amounts[] = {0.6f, 1.0f, 0.07f};
    std::uint32_t seed = 1;
    for (std::size_t threads : {1u, 2u, 3u, 8u}) {
        par::WorkerScope scope(threads);
        for (const Size& s : kSizes)
            for (const char* name : names)
                for (float amount : amounts) {
                    // A new seed for every combination, so a result left over from an earlier one
                    // cannot pass. Each path gets its own clone, so both start from the same
                    // values.
                    const FloatRgba layer = noisy_layer(s.w, s.h, ++seed);
                    const FloatRgba want = detail::apply_filter_reference(layer.clone(), name, 9, amount);
                    const FloatRgba got = apply_filter(layer.clone(), name, 9, amount);
                    ASSERT_TRUE(same_bits(got, want))
                        << name << " " << s.w << "x" << s.h << " amount " << amount << " threads " << threads;
                }
    }
}

// The blur's bytes by its definition: every second pixel within r on both
// axes, inside the layer, averaged and rounded; alpha (and a pixel whose
// window holds no sample) as in S.
std::vector<std::uint8_t> blur_formula(const std::vector<std::uint8_t>& s, std::size_t w, std::size_t h, int r) {
    // Starting from a copy is what carries over the alpha and the pixels whose window is empty;
    // the loop writes only the averaged colours.
    std::vector<std::uint8_t> d = s;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t sum[3] = {0, 0, 0}, n = 0;
            // The steps start at -r, not at the centre, so an odd r never samples the pixel's own
            // row or column: r = 1 takes offsets -1 and 1, the four diagonal neighbours, and r = 2
            // takes -2, 0 and 2. On a 1x1 layer r = 1 therefore finds nothing and n stays 0.
            for (int j = -r; j <= r; j += 2)
                for (int i = -r; i <= r; i += 2) {
                    // Signed, so that a position left of or above the layer is negative and gets
                    // skipped; unsigned arithmetic would wrap.
                    const long sx = static_cast<long>(x) + i, sy = static_cast<long>(y) + j;
                    if (sx < 0 || sy < 0 || sx >= static_cast<long>(w) || sy >= static_cast<long>(h)) continue;
                    for (int c = 0; c < 3; ++c) sum[c] += s[(static_cast<std::size_t>(sy) * w + sx) * 4 + c];
                    ++n;
                }
            if (n == 0) continue;
            for (int c = 0; c < 3; ++c) {
                // Halves round up here: 5 over 2 samples is 2.5 and gives 3. At r = 8 there are at
                // most 81 samples, a sum of 20655, which a float holds exactly, so only the
                // division can round before std::round.
                const float v = std::round(static_cast<float>(sum[c]) / static_cast<float>(n));
                d[(y * w + x) * 4 + c] = static_cast<std::uint8_t>(v > 255.0f ? 255.0f : v);
            }
        }
    return d;
}

TEST(BlurFilter, MatchesTheSparseWindowOnEveryRadiusAndLevel) {
    const Size sizes[] = {{1, 1}, {1, 5}, {2, 1}, {5, 3}, {37, 29}, {70, 66}};
    std::uint32_t seed = 100;
    for (std::size_t threads : {1u, 3u}) {
        par::WorkerScope scope(threads);
        for (const Size& s : sizes)
            for (int r = 0; r <= 8; ++r)
                for (raster::Simd level : {raster::Simd::Scalar, raster::Simd::Avx2, raster::Simd::Avx512}) {
                    FloatRgba layer = noisy_layer(s.w, s.h, ++seed);
                    // Must come before blur_layer, which changes the layer in place.
                    const auto d = blur_formula(layer.to_srgb8(), s.w, s.h, r);
                    const FloatRgba want = std::move(*FloatRgba::from_srgb8(s.w, s.h, d));
                    // Pins the link between amount and radius: r / 8 has to blur with radius r.
                    // Eighths are exact in a float, so no radius is missed through rounding.
                    detail::blur_layer(layer, static_cast<float>(r) / 8.0f, level);
                    ASSERT_TRUE(same_bits(layer, want)) << s.w << "x" << s.h << " r " << r;
                }
    }
}

// One line's box pass as its rule reads: the window sum of position 0 with
// the edges repeated, then d = sum / (2r + 1) and sum += entering - leaving,
// all in float.
void box_line(const float* s, std::size_t stride, float* d, std::size_t n, std::size_t r) {
    // The clamp repeats the first and last value beyond the ends, also when r exceeds the line.
    // The stride lets the same code walk a row (1) or a column (the width).
    auto at = [&](long k) { return s[static_cast<std::size_t>(std::clamp<long>(k, 0, static_cast<long>(n) - 1)) * stride]; };
    const float div = static_cast<float>(2 * r + 1);
    const long ir = static_cast<long>(r);
    float sum = 0.0f;
    for (long j = -ir; j <= ir; ++j) sum += at(j);
    for (std::size_t x = 0; x < n; ++x) {
        d[x * stride] = sum / div;
        // The difference is formed first and then added; another grouping would round differently
        // and fail the bit comparison. For 1, 2, 3 with r = 1 the sum starts at 1 + 1 + 2 = 4,
        // then goes to 4 + (3 - 1) = 6 and 6 + (3 - 1) = 8, giving 4/3, 2 and 8/3. A NaN that
        // enters the sum stays in it to the end of the line, and so does an infinity, which turns
        // into NaN on leaving.
        sum += at(static_cast<long>(x) + ir + 1) - at(static_cast<long>(x) - ir);
    }
}

std::vector<float> noisy_plane(std::size_t n, std::uint32_t seed) {
    std::vector<float> p(n);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : p) {
        const std::uint32_t k = rng() % 211;
        // Runs of exact 0 and 1 resemble a real alpha plane. The three lines below replace the 0
        // chosen here when k is 0, 1 or 2.
        v = k < 60 ? 0.0f : (k < 90 ? 1.0f : u(rng));
        if (k == 0) v = std::numeric_limits<float>::quiet_NaN();
        if (k == 1) v = std::numeric_limits<float>::infinity();
        if (k == 2) v = -3.5f;
    }
    return p;
}

// Bit for bit, except that any two NaNs match (which NaN an operation on
// two NaNs returns is the processor's choice of operand order, and every
// reader of a plane treats a NaN as 0).
bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
    return true;
}

TEST(BoxPasses, EqualTheRunningSumOfEachLine) {
    // The longest line is 300, so the radius of 400 used below reaches past both ends from every
    // position and exercises the edge repetition alone.
    const Size sizes[] = {{1, 1}, {16, 16}, {17, 33}, {100, 37}, {33, 50}, {20, 300}, {300, 20}};
    std::uint32_t seed = 500;
    for (std::size_t threads : {1u, 3u, 8u}) {
        par::WorkerScope scope(threads);
        for (const Size& s : sizes)
            for (std::size_t r : {0u, 1u, 2u, 7u, 40u, 400u}) {
                const auto src = noisy_plane(s.w * s.h, ++seed);
                std::vector<float> want(src.size()), got(src.size());
                for (std::size_t y = 0; y < s.h; ++y) box_line(src.data() + y * s.w, 1, want.data() + y * s.w, s.w, r);
                for (raster::Simd level : {raster::Simd::Scalar, raster::Simd::Avx512}) {
                    detail::box_h_at(level, src, got, s.w, s.h, r);
                    ASSERT_TRUE(same_floats(got, want)) << "h " << s.w << "x" << s.h << " r " << r;
                }
                // The columns are read from src again, not from the horizontal result, so each
                // direction is checked by itself. want is overwritten in full.
                for (std::size_t x = 0; x < s.w; ++x) box_line(src.data() + x, s.w, want.data() + x, s.h, r);
                for (raster::Simd level : {raster::Simd::Scalar, raster::Simd::Avx512}) {
                    detail::box_v_at(level, src, got, s.w, s.h, r);
                    ASSERT_TRUE(same_floats(got, want)) << "v " << s.w << "x" << s.h << " r " << r;
                }
            }
    }
}

TEST(EdgeEffects, OnePassEqualsThePaintedRastersDrawnOver) {
    struct Case {
        float glow, glow_blur, shadow, shadow_blur, sx, sy, stroke;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Eight cases set the fields of a single effect and the ninth sets all three. Among them are a
    // glow above 1 with a NaN blur, a shadow offset far outside any layer, and one of -70 rows,
    // which only the 129-row layer is tall enough to keep partly in view.
    const Case cases[] = {
        {0.6f, 24.0f, 0, 0, 0, 0, 0},      {1.0f, 0.0f, 0, 0, 0, 0, 0},        {2.5f, nan, 0, 0, 0, 0, 0},
        {0, 0, 0.7f, 20.0f, 8.0f, 8.0f, 0}, {0, 0, 1.0f, 3.0f, -5.0f, 2.0f, 0}, {0, 0, 0.5f, 6.0f, 1e9f, 0.0f, 0},
        {0, 0, 0.9f, 4.0f, -3.0f, -70.0f, 0}, {0, 0, 0, 0, 0, 0, 3.0f},       {0.4f, 10.0f, 0.8f, 12.0f, 4.0f, -6.0f, 2.0f},
    };
    std::uint32_t seed = 900;
    for (std::size_t threads : {1u, 2u, 3u, 8u}) {
        par::WorkerScope scope(threads);
        for (const Size& s : kSizes)
            for (const Case& c : cases) {
                EdgeParams p;
                p.glow = c.glow;
                p.glow_blur = c.glow_blur;
                p.glow_color = "#ffcc80";
                p.shadow = c.shadow;
                p.shadow_blur = c.shadow_blur;
                p.shadow_x = c.sx;
                p.shadow_y = c.sy;
                p.stroke = c.stroke;
                p.stroke_color = "#2040ff";
                const FloatRgba layer = noisy_layer(s.w, s.h, ++seed);
                // Computed once per layer, so both instruction levels are held to the same raster.
                const FloatRgba want = detail::edge_effects_reference(layer.clone(), p);
                for (raster::Simd level : {raster::Simd::Scalar, raster::Simd::Avx512}) {
                    const FloatRgba got = detail::edge_effects_at(layer.clone(), p, level);
                    // c is a reference into cases, so the pointer difference is the case's index;
                    // a copy would make it meaningless.
                    ASSERT_TRUE(same_bits(got, want))
                        << s.w << "x" << s.h << " case " << (&c - cases) << " threads " << threads;
                }
            }
    }
}

TEST(GrainPass, EqualsThePlainSequenceAndFormula) {
    const Size sizes[] = {{1, 1}, {5, 3}, {37, 29}, {130, 67}, {1, 300}};
    std::uint32_t seed = 1300;
    for (std::size_t threads : {1u, 3u, 8u}) {
        par::WorkerScope scope(threads);
        for (const Size& s : sizes)
            for (float strength : {0.2f, 1.0f, 0.013f}) {
                const FloatRgba before = noisy_layer(s.w, s.h, ++seed);
                FloatRgba got = before.clone();
                grain(got, strength);
                FloatRgba want = before.clone();
                // The state is set once per layer and runs on across rows, so pixel i uses the
                // state after i + 1 steps. Rows worked on out of order must still arrive at those
                // same states.
                std::uint32_t state = 12345u;
                for (std::size_t i = 0; i < s.w * s.h; ++i) {
                    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on.
                    state = state * 1664525u + 1013904223u;
                    // The upper 16 bits map to -0.5..0.5, so the shift lies within 40 * strength
                    // levels either way: 8 levels at strength 0.2. One n serves all three colours,
                    // and alpha is left alone.
                    const float n = strength * (static_cast<float>(state >> 16) / 65535.0f - 0.5f) * 80.0f;
                    for (int c = 0; c < 3; ++c) {
                        float& v = want.data[i * 4 + static_cast<std::size_t>(c)];
                        double e = (static_cast<double>(n) + 255.0 * raster::srgb_encode(v)) / 255.0;
                        // Written with comparisons so that a NaN, which fails e > 0.0, becomes 0.
                        e = e > 0.0 ? (e < 1.0 ? e : 1.0) : 0.0;
                        v = static_cast<float>(raster::srgb_decode(e));
                    }
                }
                ASSERT_TRUE(same_bits(got, want)) << s.w << "x" << s.h << " strength " << strength;
            }
    }
}

TEST(Decode8, EveryByteInEveryLaneEqualsTheFormula) {
    // Every byte at every position of a 16-value step, and a tail.
    std::vector<std::uint8_t> bytes;
    // 7 is odd, so v * 7 runs through all 256 bytes in each round. Within one lane v moves in
    // steps of 16, which yields 16 bytes sharing their low four bits; shift * 29 changes those
    // bits every round, and over 16 rounds the lane has met every byte.
    for (int shift = 0; shift < 16; ++shift)
        for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<std::uint8_t>((v * 7 + shift * 29) & 0xFF));
    // Makes 4108 values, 256 full steps of 16 and a tail of 12, which is three whole pixels.
    for (int v = 0; v < 12; ++v) bytes.push_back(static_cast<std::uint8_t>(255 - v));
    std::vector<float> got(bytes.size());
    raster::from_srgb8_values(bytes.data(), got.data(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Every fourth value is alpha, a plain division in float. Colours are decoded in double
        // and rounded to float once.
        const float want = i % 4 == 3 ? static_cast<float>(bytes[i]) / 255.0f
                                      : static_cast<float>(raster::srgb_decode(static_cast<double>(bytes[i]) / 255.0));
        ASSERT_EQ(std::memcmp(&got[i], &want, sizeof want), 0) << i << " byte " << int{bytes[i]};
    }
}

// A value shifted by k levels on the encoded scale, by the formula.
float shifted(float v, double k) {
    // With k = 25.5 an encoded 0.5, or 127.5 levels, becomes 153 / 255 = 0.6. The result is
    // clamped, so a shift of 0 still changes a value outside 0..1.
    double e = (k + 255.0 * raster::srgb_encode(v)) / 255.0;
    e = e > 0.0 ? (e < 1.0 ? e : 1.0) : 0.0;
    return static_cast<float>(raster::srgb_decode(e));
}

FloatRgba bevel_formula(const FloatRgba& layer, float strength, float depth, float angle) {
    FloatRgba out = layer.clone();
    // Also true for a NaN strength, which leaves the layer as it was, like zero or a negative one.
    if (!(strength > 0.0f)) return out;
    const std::size_t w = layer.width, h = layer.height;
    double d = std::isnan(depth) ? 1.0 : std::round(static_cast<double>(depth));
    if (!(d >= 1.0)) d = 1.0;
    // A depth of 40 on a 7x13 layer becomes 13. The bounds come before the cast because converting
    // an oversized or infinite double to an integer is undefined.
    d = std::min(d, static_cast<double>(std::max(w, h)));
    const auto r = static_cast<std::size_t>(d);
    std::vector<float> a(w * h), t(w * h), b(w * h);
    for (std::size_t i = 0; i < w * h; ++i) {
        const float v = layer.data[i * 4 + 3];
        // A NaN alpha counts as 0 and infinities are clamped, so the box sums below stay finite.
        a[i] = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    }
    for (std::size_t y = 0; y < h; ++y) box_line(a.data() + y * w, 1, t.data() + y * w, w, r);
    // Reads the horizontal result in t, so the order is rows, then columns; swapping them would
    // round differently.
    for (std::size_t x = 0; x < w; ++x) box_line(t.data() + x, w, b.data() + x, h, r);
    const double rad = static_cast<double>(angle) * (3.14159265358979323846 / 180.0);
    const auto s = static_cast<float>(std::sin(rad)), c = static_cast<float>(std::cos(rad));
    const float k = strength * 3.0f * 255.0f;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Neighbours stop at the border while the factor stays 0.5, so an edge pixel gets half
            // its one-sided difference, and a layer one pixel wide has no horizontal slope.
            const std::size_t xm = x > 0 ? x - 1 : 0, xp = std::min(x + 1, w - 1);
            const std::size_t ym = y > 0 ? y - 1 : 0, yp = std::min(y + 1, h - 1);
            const float gx = 0.5f * (b[y * w + xp] - b[y * w + xm]);
            // Negated because y grows downwards: a positive gy means alpha rises towards the top.
            const float gy = -0.5f * (b[yp * w + x] - b[ym * w + x]);
            // At angle 0, with strength 0.5, k is 382.5 and a slope of 0.1 to the right gives
            // -38.25 levels. A shape's left side darkens and its right side brightens.
            const float shade = -(gx * c + gy * s) * k;
            // Skipping flat pixels keeps their exact bits: a colour of 1.2 or NaN there stays,
            // while a trip through shifted would bring it into 0..1.
            if (shade == 0.0f || std::isnan(shade)) continue;
            for (std::size_t ch = 0; ch < 3; ++ch) {
                float& v = out.data[(y * w + x) * 4 + ch];
                v = shifted(v, static_cast<double>(shade));
            }
        }
    return out;
}

TEST(BevelPass, EqualsItsFormula) {
    struct Case {
        float strength, depth, angle;
    };
    // Depth 40 exceeds both sides of the smaller layers, NaN has to act as depth 1, and the angle
    // of 1e30 checks that both sides convert to radians in the same precision, since the slightest
    // difference would change its sine.
    const Case cases[] = {{0.5f, 6.0f, 135.0f}, {1.0f, 1.0f, 0.0f}, {0.2f, 40.0f, -60.0f},
                          {2.0f, std::numeric_limits<float>::quiet_NaN(), 90.0f}, {0.7f, 3.0f, 1e30f}};
    std::uint32_t seed = 1700;
    for (std::size_t threads : {1u, 3u, 8u}) {
        par::WorkerScope scope(threads);
        for (const Size& s : kSizes)
            for (const Case& c : cases) {
                const FloatRgba layer = noisy_layer(s.w, s.h, ++seed);
                FloatRgba got = layer.clone();
                // bevel works in place on a clone, so the formula below still reads the untouched
                // layer.
                bevel(got, c.strength, c.depth, c.angle);
                const FloatRgba want = bevel_formula(layer, c.strength, c.depth, c.angle);
                ASSERT_TRUE(same_bits(got, want)) << s.w << "x" << s.h << " case " << (&c - cases) << " threads " << threads;
            }
    }
}

}  // namespace
