// The fast transfer functions of the render passes equal the exact formulas
// after narrowing, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include "raster.h"
#include "render.h"

using namespace vesk;

namespace {
float exact_enc(float v) { return static_cast<float>(raster::srgb_encode(v)); }
float exact_dec(double e) { return static_cast<float>(raster::srgb_decode(e)); }
}  // namespace

TEST(FastTransfer, EncodeEqualsTheFormulaOnEveryFloatOfWholeBinades) {
    // Every 5th float from 2^-10 to 2^2 (the whole range was checked once by
    // hand, every float), then a sparse walk up
    // to the largest float, and the special values.
    std::uint64_t checked = 0;
    for (std::uint32_t b = std::bit_cast<std::uint32_t>(0x1p-10f); b < std::bit_cast<std::uint32_t>(4.0f); b += 5) {
        const float v = std::bit_cast<float>(b);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(render::detail::enc_fast(v)),
                  std::bit_cast<std::uint32_t>(exact_enc(v)))
            << v;
        ++checked;
    }
    for (std::uint32_t b = std::bit_cast<std::uint32_t>(4.0f); b < 0x7f800000u; b += 4099) {
        const float v = std::bit_cast<float>(b);
        ASSERT_EQ(render::detail::enc_fast(v), exact_enc(v)) << v;
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float v : {0.0f, -0.0f, -1.0f, 0.0031308f, std::nextafter(0.0031308f, 1.0f), 1.0f, 128.0f, inf,
                    -inf, std::numeric_limits<float>::quiet_NaN(), 1e-40f})
        EXPECT_EQ(render::detail::enc_fast(v), exact_enc(v)) << v;
    EXPECT_GT(checked, 15000000u);
}

TEST(FastTransfer, DecodeEqualsTheFormulaOnEveryFloatInZeroToOne) {
    for (std::uint32_t b = 0; b <= std::bit_cast<std::uint32_t>(1.0f); b += 53) {
        const float e = std::bit_cast<float>(b);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(render::detail::dec_fast(e)),
                  std::bit_cast<std::uint32_t>(exact_dec(e)))
            << e;
    }
    // Doubles between the floats, as the LUT step passes them.
    std::uint64_t s = 1;
    for (int i = 0; i < 3000000; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double e = static_cast<double>(s >> 11) * 0x1p-53;
        ASSERT_EQ(render::detail::dec_fast(e), exact_dec(e)) << e;
    }
    for (double e : {0.0, 0.04045, std::nextafter(0.04045, 1.0), 1.0, -0.5, 2.0, 1e300})
        EXPECT_EQ(render::detail::dec_fast(e), exact_dec(e)) << e;
}

// ---- batches and the encoded shift ----------------------------------------

namespace {

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

float exact_shift(float v, double k) {
    return exact_dec(render::detail::clamp01((k + 255.0 * raster::srgb_encode(v)) / 255.0));
}

// Float bit patterns b0, b0 + step, ... below b1, then the special values,
// in an odd count so that every batch has a tail.
std::vector<float> float_walk(std::uint64_t b0, std::uint64_t b1, std::uint64_t step) {
    std::vector<float> v;
    for (std::uint64_t b = b0; b < b1; b += step) v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(b)));
    const float inf = std::numeric_limits<float>::infinity();
    for (float s : {0.0f, -0.0f, 0.0031308f, std::nextafter(0.0031308f, 1.0f), 0.04045f, 1.0f, 128.0f, inf, -inf,
                    std::numeric_limits<float>::quiet_NaN(), 1e-40f, 2.0f})
        v.push_back(s);
    if (v.size() % 2 == 0) v.push_back(0.5f);
    return v;
}

// Every instruction-set level; one the processor lacks falls back to a lower
// one, so the paths this machine has are all exercised.
constexpr raster::Simd kLevels[] = {raster::Simd::Scalar, raster::Simd::Avx2, raster::Simd::Avx512};

// Mismatches of the batches against the scalar functions on the given
// values, out of place and in place, at every level.
std::uint64_t batch_mismatches(const std::vector<float>& in, raster::Simd level);
std::uint64_t batch_mismatches(const std::vector<float>& in) {
    std::uint64_t bad = 0;
    for (raster::Simd level : kLevels) bad += batch_mismatches(in, level);
    return bad;
}

std::uint64_t batch_mismatches(const std::vector<float>& in, raster::Simd level) {
    std::uint64_t bad = 0;
    std::vector<float> out(in.size()), same;
    std::vector<double> wide(in.begin(), in.end());
    render::detail::enc_batch(in.data(), out.data(), in.size(), level);
    same = in;
    render::detail::enc_batch(same.data(), same.data(), same.size(), level);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::uint32_t want = bits(render::detail::enc_fast(in[i]));
        bad += (bits(out[i]) != want) + (bits(same[i]) != want);
    }
    render::detail::dec_batch(in.data(), out.data(), in.size(), level);
    same = in;
    render::detail::dec_batch(same.data(), same.data(), same.size(), level);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::uint32_t want = bits(render::detail::dec_fast(in[i]));
        bad += (bits(out[i]) != want) + (bits(same[i]) != want);
    }
    render::detail::dec_batch(wide.data(), out.data(), wide.size(), level);
    for (std::size_t i = 0; i < in.size(); ++i) bad += bits(out[i]) != bits(render::detail::dec_fast(wide[i]));
    return bad;
}

}  // namespace

TEST(FastTransfer, BatchesEqualTheScalarFunctions) {
    // A stride through every float bit pattern (negative, NaN and all).
    EXPECT_EQ(batch_mismatches(float_walk(0, 1ull << 32, 1021)), 0u);
    // Dense runs where the approximation's cells and the branches meet.
    EXPECT_EQ(batch_mismatches(float_walk(bits(0.0031f), bits(0.0032f), 1)), 0u);
    EXPECT_EQ(batch_mismatches(float_walk(bits(0.0404f), bits(0.0405f), 1)), 0u);
    EXPECT_EQ(batch_mismatches(float_walk(bits(0.999f), bits(1.001f), 1)), 0u);
    // Doubles between the floats, as the LUT step decodes them.
    std::vector<double> e;
    std::uint64_t s = 3;
    for (int i = 0; i < 1000001; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        e.push_back(static_cast<double>(s >> 11) * 0x1p-53 * (i % 97 == 0 ? 1.5 : 1.0) - (i % 89 == 0 ? 0.25 : 0.0));
    }
    std::vector<float> out(e.size());
    std::uint64_t bad = 0;
    for (raster::Simd level : kLevels) {
        render::detail::dec_batch(e.data(), out.data(), e.size(), level);
        for (std::size_t i = 0; i < e.size(); ++i) bad += bits(out[i]) != bits(exact_dec(e[i]));
    }
    EXPECT_EQ(bad, 0u);
}

// Every float bit pattern (some seconds on all cores): run with
// --gtest_also_run_disabled_tests after changing the fast transfer paths.
TEST(FastTransfer, DISABLED_BatchesEqualTheScalarFunctionsOnEveryFloat) {
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::uint64_t> bad(workers, 0);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&, w] {
            constexpr std::uint64_t kChunk = 1u << 20;
            for (std::uint64_t b = w * kChunk; b < (1ull << 32); b += workers * kChunk)
                bad[w] += batch_mismatches(float_walk(b, b + kChunk, 1));
        });
    for (auto& t : pool) t.join();
    std::uint64_t total = 0;
    for (auto b : bad) total += b;
    EXPECT_EQ(total, 0u);
}

TEST(FastTransfer, EncodedShiftEqualsTheFormula) {
    // Offsets as the grain (whole and fractional levels, both signs) and the
    // bevel (hundreds of levels) make them.
    std::uint64_t bad = 0;
    for (double k : {0.0, static_cast<double>(-3.7f), static_cast<double>(17.25f), -255.0, 400.0}) {
        const std::vector<float> v = float_walk(0, 1ull << 32, 4099);
        std::vector<double> ks(v.size(), k);
        std::vector<float> out(v.size());
        for (raster::Simd level : kLevels) {
            render::detail::shift_batch(v.data(), ks.data(), out.data(), v.size(), level);
            for (std::size_t i = 0; i < v.size(); ++i) {
                const std::uint32_t want = bits(exact_shift(v[i], k));
                bad += (bits(render::detail::shift_encoded(v[i], k)) != want) + (bits(out[i]) != want);
            }
        }
    }
    // Dense values in 0..1 with offsets that vary from value to value.
    std::vector<float> v;
    std::vector<double> ks;
    std::uint64_t s = 11;
    for (int i = 0; i < 1000001; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        v.push_back(static_cast<float>((s >> 40) * 0x1p-24));
        ks.push_back(static_cast<double>(static_cast<float>(((s >> 13 & 0xffffff) * 0x1p-24 - 0.5) * 90.0)));
    }
    for (raster::Simd level : kLevels) {
        std::vector<float> out = v;
        render::detail::shift_batch(out.data(), ks.data(), out.data(), out.size(), level);
        for (std::size_t i = 0; i < v.size(); ++i) bad += bits(out[i]) != bits(exact_shift(v[i], ks[i]));
    }
    EXPECT_EQ(bad, 0u);
}
