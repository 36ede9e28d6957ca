// The render's faster paths against the plain steps they replace, value for
// value: the filter round trip through 8-bit sRGB done in place, on layers
// below and above the 64 rows where banding starts, with 1, 2, 3 and 8 row
// workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "par.h"
#include "raster.h"
#include "render.h"

using namespace vesk;
using namespace vesk::render;

namespace {

// Linear values across and beyond 0..1, NaN and infinities included, with a
// ragged alpha.
FloatRgba noisy_layer(std::size_t w, std::size_t h, std::uint32_t seed) {
    FloatRgba r = FloatRgba::transparent(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.1f, 1.2f);
    for (std::size_t i = 0; i < r.data.size(); ++i) {
        const std::uint32_t k = rng() % 97;
        float v = u(rng);
        if (k == 0) v = std::numeric_limits<float>::quiet_NaN();
        if (k == 1) v = std::numeric_limits<float>::infinity();
        if (k == 2) v = -std::numeric_limits<float>::infinity();
        if (i % 4 == 3 && k > 60) v = 1.0f;
        r.data[i] = v;
    }
    return r;
}

// The steps as written out: encode, copy, filter, decode into a new raster.
FloatRgba reference_filter(const FloatRgba& layer, const char* name, std::uint32_t seed,
                           float amount) {
    const std::vector<std::uint8_t> s = layer.to_srgb8();
    std::vector<std::uint8_t> d = s;
    filter_rgba8(name, s, d, layer.width, layer.height, seed, amount);
    auto out = FloatRgba::from_srgb8(layer.width, layer.height, d);
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : FloatRgba();
}

bool same_bits(const FloatRgba& a, const FloatRgba& b) {
    return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(RenderFastPaths, FilterRoundTripInPlaceEqualsTheSteps) {
    const char* filters[] = {"mono",   "fade",    "blur",     "metal",     "swirl",   "marble",
                             "glitch", "emboss",  "ripple",   "streak",    "brushed", "halftone",
                             "posterize", "scanline", "none"};
    struct Size {
        std::size_t w, h;
    } sizes[] = {{1, 1}, {70, 47}, {83, 130}, {5, 64}};
    for (const Size& s : sizes) {
        const FloatRgba layer = noisy_layer(s.w, s.h, static_cast<std::uint32_t>(s.w * 131 + s.h));
        for (const char* f : filters) {
            SCOPED_TRACE(testing::Message() << f << " at " << s.w << " x " << s.h);
            const FloatRgba want = reference_filter(layer, f, 17, 0.7f);
            for (std::size_t n : {1, 2, 3, 8}) {
                par::WorkerScope scope(n);
                raster::BufferPool pool;
                EXPECT_TRUE(same_bits(apply_filter(layer.clone(), f, 17, 0.7f), want)) << n << " workers";
            }
        }
    }
}
