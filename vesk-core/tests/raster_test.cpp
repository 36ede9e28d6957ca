#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "raster.h"

using vesk::FloatRgba;
using vesk::raster::srgb_decode;
using vesk::raster::srgb_encode;

namespace {
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

FloatRgba one_pixel(float r, float g, float b, float a) {
    return FloatRgba::filled(1, 1, {r, g, b, a});
}
}  // namespace

TEST(Transfer, DecodeBranches) {
    EXPECT_EQ(srgb_decode(0.0), 0.0);
    EXPECT_EQ(srgb_decode(1.0), 1.0);
    // 10 / 255 lies below 0.04045: the linear branch.
    EXPECT_EQ(srgb_decode(10.0 / 255.0), 10.0 / 255.0 / 12.92);
    EXPECT_EQ(srgb_decode(0.04045), 0.04045 / 12.92);
    EXPECT_EQ(srgb_decode(0.5), std::pow((0.5 + 0.055) / 1.055, 2.4));
    EXPECT_NEAR(srgb_decode(0.5), 0.21404114, 1e-8);
    EXPECT_TRUE(std::isnan(srgb_decode(std::numeric_limits<double>::quiet_NaN())));
    // No clamp here: callers clamp.
    EXPECT_GT(srgb_decode(2.0), 1.0);
    EXPECT_LT(srgb_decode(-1.0), 0.0);
}

TEST(Transfer, EncodeBranchesAndNoUpperClamp) {
    EXPECT_EQ(srgb_encode(0.001f), 12.92 * static_cast<double>(0.001f));
    EXPECT_NEAR(srgb_encode(0.001f), 0.01292, 1e-9);
    EXPECT_EQ(srgb_encode(1.0f), 1.055 - 0.055);
    EXPECT_EQ(srgb_encode(0.5f), 1.055 * std::pow(0.5, 1.0 / 2.4) - 0.055);
    EXPECT_GT(srgb_encode(2.0f), 1.0);  // no upper clamp
    EXPECT_EQ(srgb_encode(kInf), std::numeric_limits<double>::infinity());
    for (float v : {-0.5f, -0.0f, 0.0f, kNaN, -kInf}) EXPECT_EQ(srgb_encode(v), 0.0) << v;
}

TEST(FromSrgb8, DecodesEveryByteExactly) {
    std::vector<std::uint8_t> bytes(256 * 4);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 4; ++c) bytes[i * 4 + c] = static_cast<std::uint8_t>(i);
    auto r = FloatRgba::from_srgb8(16, 16, bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 16u);
    EXPECT_EQ(r->height, 16u);
    ASSERT_EQ(r->data.size(), 1024u);
    for (int i = 0; i < 256; ++i) {
        const float want = static_cast<float>(srgb_decode(static_cast<double>(i) / 255.0));
        for (int c = 0; c < 3; ++c) EXPECT_EQ(r->data[i * 4 + c], want) << i;
        EXPECT_EQ(r->data[i * 4 + 3], static_cast<float>(i) / 255.0f) << i;
    }
    EXPECT_EQ(r->data[0], 0.0f);
    EXPECT_EQ(r->data[255 * 4], 1.0f);
    // Every byte survives the round trip through linear light.
    EXPECT_EQ(r->to_srgb8(), bytes);
}

TEST(FromSrgb8, SizeMustMatch) {
    std::vector<std::uint8_t> eight(8, 0);
    EXPECT_FALSE(FloatRgba::from_srgb8(1, 1, eight));
    EXPECT_FALSE(FloatRgba::from_srgb8(3, 1, eight));
    EXPECT_TRUE(FloatRgba::from_srgb8(2, 1, eight));
    EXPECT_TRUE(FloatRgba::from_srgb8(1, 2, eight));
    // A width * height * 4 that wraps must not match a small buffer.
    const std::size_t big = std::size_t{1} << 62;
    EXPECT_FALSE(FloatRgba::from_srgb8(big, 1, std::span<const std::uint8_t>{}));
    EXPECT_FALSE(FloatRgba::from_srgb8(big, 2, eight));
    EXPECT_FALSE(FloatRgba::from_srgb8(std::numeric_limits<std::size_t>::max(), 2, eight));
    // Zero sizes and no bytes give an empty raster.
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{0, 0}, {0, 5}, {7, 0}}) {
        auto r = FloatRgba::from_srgb8(w, h, std::span<const std::uint8_t>{});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->width, w);
        EXPECT_EQ(r->height, h);
        EXPECT_TRUE(r->data.empty());
    }
}

TEST(Construct, TransparentFilledAndAccessors) {
    auto t = FloatRgba::transparent(3, 2);
    EXPECT_EQ(t.data, std::vector<float>(24, 0.0f));
    auto f = FloatRgba::filled(3, 2, {0.25f, 0.5f, 0.75f, 1.0f});
    ASSERT_EQ(f.data.size(), 24u);
    for (std::size_t i = 0; i < 24; i += 4) {
        EXPECT_EQ(f.data[i], 0.25f);
        EXPECT_EQ(f.data[i + 3], 1.0f);
    }
    f.pixel(2, 1)[1] = 9.0f;
    EXPECT_EQ(f.data[(1 * 3 + 2) * 4 + 1], 9.0f);
    const FloatRgba& cf = f;
    EXPECT_EQ(cf.pixel(2, 1)[1], 9.0f);
    EXPECT_EQ(cf.row(1).size(), 12u);
    EXPECT_EQ(cf.row(1)[9], 9.0f);
    auto c = f.clone();
    EXPECT_EQ(c.data, f.data);
    EXPECT_TRUE(c.same_size(f));
    EXPECT_THROW(FloatRgba::transparent(std::size_t{1} << 62, 2), std::bad_alloc);
    EXPECT_THROW(FloatRgba::filled(std::numeric_limits<std::size_t>::max(), 3, {}), std::bad_alloc);
}

TEST(ToSrgb, ValuesAndRounding) {
    struct Case {
        float r, g, b, a;
        std::uint8_t r8, g8, b8, a8;
        std::uint16_t r16, g16, b16, a16;
    } cases[] = {
        // Out of range and NaN colours clamp after encoding; NaN alpha gives 0.
        {2.0f, -0.5f, kNaN, 0.5f, 255, 0, 0, 128, 65535, 0, 0, 32768},
        {kInf, -kInf, 1.0f, kNaN, 255, 0, 255, 0, 65535, 0, 65535, 0},
        {0.0f, 1.0f, 0.0f, 2.0f, 0, 255, 0, 255, 0, 65535, 0, 65535},
        {0.0f, 0.0f, 0.0f, -1.0f, 0, 0, 0, 0, 0, 0, 0, 0},
        {0.0f, 0.0f, 0.0f, 1.0f / 255.0f, 0, 0, 0, 1, 0, 0, 0, 257},
    };
    for (const Case& c : cases) {
        auto p = one_pixel(c.r, c.g, c.b, c.a);
        auto b8 = p.to_srgb8();
        auto b16 = p.to_srgb16();
        EXPECT_EQ(b8, (std::vector<std::uint8_t>{c.r8, c.g8, c.b8, c.a8})) << c.r << " " << c.a;
        EXPECT_EQ(b16, (std::vector<std::uint16_t>{c.r16, c.g16, c.b16, c.a16}))
            << c.r << " " << c.a;
    }
    // Colour scaling in 64-bit, rounding halves away from zero.
    for (float v : {0.001f, 0.0031308f, 0.01f, 0.2f, 0.5f, 0.9f}) {
        auto p = one_pixel(v, v, v, 1.0f);
        const double e = srgb_encode(v);
        EXPECT_EQ(p.to_srgb8()[0], static_cast<std::uint8_t>(std::round(255.0 * e))) << v;
        EXPECT_EQ(p.to_srgb16()[0], static_cast<std::uint16_t>(std::round(65535.0 * e))) << v;
    }
    EXPECT_TRUE(FloatRgba().to_srgb8().empty());
    EXPECT_TRUE(FloatRgba().to_srgb16().empty());
}

TEST(Over, EdgeCases) {
    auto base = [] {
        FloatRgba d = FloatRgba::transparent(2, 1);
        d.data = {0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.4f, 0.6f, 0.5f};
        return d;
    };
    FloatRgba src = FloatRgba::transparent(2, 1);
    src.data = {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};

    {  // sizes differ: false, untouched
        FloatRgba d = base();
        EXPECT_FALSE(d.over(FloatRgba::filled(1, 2, {1, 1, 1, 1}), 1.0f));
        EXPECT_FALSE(d.over(FloatRgba::filled(3, 1, {1, 1, 1, 1}), 1.0f));
        EXPECT_EQ(d.data, base().data);
    }
    // Opacity 0, negative or NaN, a transparent or NaN-alpha source: nothing changes.
    for (float o : {0.0f, -1.0f, kNaN}) {
        FloatRgba d = base();
        EXPECT_TRUE(d.over(src, o));
        EXPECT_EQ(d.data, base().data) << o;
    }
    for (float a : {0.0f, -3.0f, kNaN}) {
        FloatRgba d = base();
        EXPECT_TRUE(d.over(FloatRgba::filled(2, 1, {1, 1, 1, a}), 1.0f));
        EXPECT_EQ(d.data, base().data) << a;
    }
    {  // opaque source at opacity 1 (or above) copies the source
        for (float o : {1.0f, 7.0f}) {
            FloatRgba d = base();
            EXPECT_TRUE(d.over(src, o));
            EXPECT_EQ(d.data, src.data);
        }
    }
    {  // half opacity: a = 0.5
        FloatRgba d = base();
        EXPECT_TRUE(d.over(src, 0.5f));
        // pixel 0 over an opaque blue: out = 1
        EXPECT_EQ(d.data[0], 0.5f);
        EXPECT_EQ(d.data[1], 0.0f);
        EXPECT_EQ(d.data[2], 0.5f);
        EXPECT_EQ(d.data[3], 1.0f);
        // pixel 1 over alpha 0.5: keep = 0.25, out = 0.75
        EXPECT_EQ(d.data[4], (0.5f * 1.0f + 0.25f * 0.2f) / 0.75f);
        EXPECT_EQ(d.data[5], (0.25f * 0.4f) / 0.75f);
        EXPECT_EQ(d.data[6], (0.25f * 0.6f) / 0.75f);
        EXPECT_EQ(d.data[7], 0.75f);
    }
    {  // onto a fully transparent (or NaN-alpha) destination the source colour comes through
        FloatRgba d = FloatRgba::transparent(1, 1);
        d.data = {0.3f, 0.3f, 0.3f, kNaN};
        EXPECT_TRUE(d.over(FloatRgba::filled(1, 1, {0.8f, 0.1f, 0.2f, 0.4f}), 1.0f));
        EXPECT_EQ(d.data, (std::vector<float>{0.4f * 0.8f / 0.4f, 0.4f * 0.1f / 0.4f,
                                              0.4f * 0.2f / 0.4f, 0.4f}));
    }
    {  // alpha above 1 is clamped as a weight; empty rasters are fine
        FloatRgba d = FloatRgba::filled(1, 1, {0, 0, 0, 3.0f});
        EXPECT_TRUE(d.over(FloatRgba::filled(1, 1, {1, 1, 1, 0.5f}), 1.0f));
        EXPECT_EQ(d.data[0], 0.5f);
        EXPECT_EQ(d.data[3], 1.0f);
        FloatRgba e;
        EXPECT_TRUE(e.over(FloatRgba(), 1.0f));
    }
}

// ---- the table-driven encoder against the formula -----------------------------------

namespace {

template <int Max>
unsigned direct_level(float v) {
    double e = srgb_encode(v);
    e = e > 0.0 ? (e < 1.0 ? e : 1.0) : 0.0;
    const double q = std::round(Max * e);
    return static_cast<unsigned>(q < Max ? q : Max);
}

// Converts `values` as colour values and compares both bit depths with the formula.
// Returns the number of mismatches (reporting the first few).
std::size_t compare_with_formula(const std::vector<float>& values) {
    std::size_t bad = 0;
    const std::size_t n = values.size() / 3 * 3;
    FloatRgba img = FloatRgba::transparent(n / 3, 1);
    for (std::size_t p = 0; p < n / 3; ++p)
        for (int c = 0; c < 3; ++c) img.data[p * 4 + c] = values[p * 3 + c];
    // Every instruction-set level (one the processor lacks falls back to a
    // lower one), so each conversion path this machine has is checked.
    for (auto level : {vesk::raster::Simd::Scalar, vesk::raster::Simd::Avx2, vesk::raster::Simd::Avx512}) {
        const auto b8 = vesk::raster::to_srgb8(img.data, level);
        const auto b16 = vesk::raster::to_srgb16(img.data, level);
        for (std::size_t p = 0; p < n / 3; ++p)
            for (int c = 0; c < 3; ++c) {
                const float v = values[p * 3 + c];
                if (b8[p * 4 + c] != direct_level<255>(v) || b16[p * 4 + c] != direct_level<65535>(v)) {
                    if (++bad <= 5)
                        ADD_FAILURE() << "value " << v << " at level " << int(level) << ": "
                                      << unsigned(b8[p * 4 + c]) << " / " << b16[p * 4 + c];
                }
            }
    }
    return bad;
}

float from_bits(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

}  // namespace

TEST(ToSrgb, MatchesTheFormulaAtLevelBoundariesAndAcrossTheRange) {
    std::vector<float> values;
    // Linear values whose encoding lies on the half-way point between two levels,
    // and their float neighbours: where a wrong shortcut would show first.
    for (double top : {255.0, 65535.0})
        for (int k = 0; k < static_cast<int>(top); ++k) {
            const float b = static_cast<float>(srgb_decode((k + 0.5) / top));
            float lo = b, hi = b;
            values.push_back(b);
            for (int s = 0; s < 3; ++s) {
                lo = std::nextafter(lo, -kInf);
                hi = std::nextafter(hi, kInf);
                values.push_back(lo);
                values.push_back(hi);
            }
        }
    // A stride through every float from 0 to 1, and beyond 1.
    for (std::uint32_t b = 0; b <= 0x3F800000u; b += 997) values.push_back(from_bits(b));
    for (std::uint32_t b = 0x3F800000u; b < 0x7F800000u; b += 1u << 16)
        values.push_back(from_bits(b));
    for (float v : {0.0031308f, std::nextafter(0.0031308f, 1.0f), std::nextafter(0.0031308f, 0.0f),
                    1.0f, std::nextafter(1.0f, 0.0f), 0.001953125f, 0.5f, kNaN, kInf, -kInf, -0.0f})
        values.push_back(v);
    EXPECT_EQ(compare_with_formula(values), 0u);
}

// Every float from 0 to 1 (about 1.07e9 values, some seconds on all cores):
// run with --gtest_also_run_disabled_tests after changing the encoder.
TEST(ToSrgb, DISABLED_MatchesTheFormulaForEveryFloatUpToOne) {
    const std::uint32_t last = 0x3F800000u;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::size_t> bad(workers, 0);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&, w] {
            const std::uint32_t chunk = 1u << 20;
            std::vector<float> values;
            for (std::uint64_t start = std::uint64_t{w} * chunk; start <= last;
                 start += std::uint64_t{workers} * chunk) {
                values.clear();
                for (std::uint64_t b = start; b < start + chunk && b <= last; ++b)
                    values.push_back(from_bits(static_cast<std::uint32_t>(b)));
                while (values.size() % 3) values.push_back(0.0f);
                bad[w] += compare_with_formula(values);
            }
        });
    for (auto& t : pool) t.join();
    std::size_t total = 0;
    for (std::size_t b : bad) total += b;
    EXPECT_EQ(total, 0u);
}
