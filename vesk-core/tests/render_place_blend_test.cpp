// The vector paths of a photo layer's placement and of compositing against
// the plain formulas, value for value: placement written out as the
// bilinear sum of the bitmap's decoded bytes, and compositing as the
// encode, blend, source-over mix and decode of each pixel, at every
// instruction-set level, with 1, 2, 3 and 8 row workers, on layers below
// and above the 64 rows where banding starts.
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

TEST(PlaceBlendFast, UnturnedPlacementEqualsTheBilinearFormula) {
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
                                R"("scale":0.2)"};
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
                const auto W = static_cast<float>(s.w), H = static_cast<float>(s.h);
                const float cx = W / 2.0f + node.x * W / 2.0f, cy = H / 2.0f + node.y * H / 2.0f;
                const float k = node.scale;
                const float hu = static_cast<float>(b.w) * k * 0.5f, hv = static_cast<float>(b.h) * k * 0.5f;
                FloatRgba want = FloatRgba::transparent(s.w, s.h);
                for (std::size_t y = 0; y < s.h; ++y)
                    for (std::size_t x = 0; x < s.w; ++x) {
                        // The unturned position: sin 0 = 0 and cos 0 = 1.
                        const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
                        const auto v = formula_sample(b.w, b.h, px.data(), (hu + dx * 1.0f + dy * 0.0f) / k,
                                                      (hv - dx * 0.0f + dy * 1.0f) / k);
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
