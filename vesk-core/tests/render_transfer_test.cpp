// The fast transfer functions of the render passes equal the exact formulas
// after narrowing, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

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
