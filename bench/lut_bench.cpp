// The LUT reader and the cube sampler on the sizes a render sees: a 33^3 and
// a 65^3 cube text (six decimals, as cube writers emit them) and an 820 x 820
// canvas of samples.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "lut.h"

namespace {

void put(std::string& s, double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    s.append(buf, r.ptr);
}

// A smooth, non-identity look of edge n as .cube text.
std::string cube_text(int n) {
    std::string s = "TITLE \"bench\"\nLUT_3D_SIZE " + std::to_string(n) +
                    "\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
    const double d = n - 1;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const double x = r / d, y = g / d, z = b / d;
                put(s, std::pow(x, 0.9) * 0.95 + 0.02 * z);
                s += ' ';
                put(s, 0.1 + 0.85 * y * y * (3 - 2 * y) * 0.98);
                s += ' ';
                put(s, 0.05 + 0.9 * std::sqrt(z) * (1 - 0.1 * x));
                s += '\n';
            }
    return s;
}

void parse(benchmark::State& state, int n) {
    const std::string text = cube_text(n);
    for (auto _ : state) {
        auto r = vesk::lut::parse_lut(text);
        if (!r) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n * n * n, benchmark::Counter::kIsRate);
}

void BM_ParseCube33(benchmark::State& state) { parse(state, 33); }
void BM_ParseCube65(benchmark::State& state) { parse(state, 65); }

void BM_SampleCube33_820x820(benchmark::State& state) {
    const vesk::Cube cube = std::move(vesk::lut::parse_cube(cube_text(33)).value());
    const std::size_t w = 820, h = 820;
    std::vector<std::array<double, 3>> pts(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            pts[y * w + x] = {x / double(w - 1), y / double(h - 1),
                              std::fmod((x * 7 + y * 13) / 997.0, 1.0)};
    std::vector<std::array<double, 3>> out(pts.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < pts.size(); ++i) out[i] = cube.sample(pts[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(pts.size()));
}

}  // namespace

BENCHMARK(BM_ParseCube33)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCube65)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleCube33_820x820)->Unit(benchmark::kMillisecond);
