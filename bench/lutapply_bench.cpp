// A 33^3 cube applied to a 12-megapixel RGB8 photo, as the application does
// in place when a look is chosen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fit.h"
#include "lut.h"
#include "vesk_core.h"

namespace {
// Times a look applied to a synthetic photo in two ways. The first passes cube text to the C entry
// point, so each pass also includes reading that text; the second parses once beforehand and times
// only the mapping, with 1 as its last argument. Both use the same generated pixels and write to a
// separate buffer, so the source stays unchanged between passes.
std::string look_cube(std::size_t n) {
    std::vector<vesk::Rgb> e(n * n * n);
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r) {
                const double x = double(r) / double(n - 1), y = double(g) / double(n - 1),
                             z = double(b) / double(n - 1);
                // Red is the fastest index: with n = 33, r = 1, g = 2, b = 0 is entry 67.
                e[r + n * (g + n * b)] = {std::pow(x, 0.9) * 0.95 + 0.03,
                                          0.2 * x + 0.7 * y + 0.1 * z, std::sqrt(z) * 0.9};
            }
    return vesk::fit::cube_text(n, {0, 0, 0}, {1, 1, 1}, e, std::string("bench"));
}

// A photo-like image: smooth gradients with some noise (4000 x 3000).
std::vector<std::uint8_t> photo(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> px(w * h * 3);
    std::uint64_t s = 1;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // The generator wraps modulo 2^64 from a fixed seed, so each run gets the same photo.
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            // The top three bits give 0 to 7, so the noise runs from -4 to 3.
            const int noise = int(s >> 61) - 4;
            // Noise can leave the byte range at the edges: x = 0 can reach -4, and x = 3999 can
            // reach 254 + 3 = 257. Without the clamp these would wrap to the opposite end.
            auto clamp = [](int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            std::uint8_t* p = &px[3 * (y * w + x)];
            p[0] = clamp(int(255 * x / w) + noise);
            p[1] = clamp(int(255 * y / h) + noise);
            p[2] = clamp(int(128 + 100 * std::sin(double(x + y) / 300.0)) + noise);
        }
    return px;
}

void BM_LutApply12MP(benchmark::State& state) {
    const std::string cube = look_cube(33);
    const std::size_t w = 4000, h = 3000;
    const std::vector<std::uint8_t> src = photo(w, h);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        int32_t info = 0;
        benchmark::DoNotOptimize(
            vesk_lut_apply(cube.data(), cube.size(), src.data(), dst.data(), w * h, &info));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w * h));
}
// Wall-clock time is reported because the calling thread's CPU time would miss work done on other
// threads.
BENCHMARK(BM_LutApply12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pixel mapping alone, serial, for comparison.
void BM_LutApply12MPSerial(benchmark::State& state) {
    // Parsed outside the loop, so the text costs nothing here.
    auto lut = vesk::lut::parse_lut(look_cube(33));
    const std::size_t w = 4000, h = 3000;
    const std::vector<std::uint8_t> src = photo(w, h);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) vesk::fit::apply_to_rgb8(*lut, src.data(), dst.data(), w * h, 1);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w * h));
}
BENCHMARK(BM_LutApply12MPSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
