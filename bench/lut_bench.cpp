// The LUT reader and the cube sampler on the sizes a render sees: a 33^3 and
// a 65^3 cube text (six decimals, as cube writers emit them) and an 820 x 820
// canvas of samples.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "fit.h"
#include "lut.h"
#include "vesk_core.h"

namespace {

// Generates .cube text from fixed formulas and times what is done with it: parsing, sampling,
// writing and a chain of curve, matrix and sampling calls. The text is built before each timed
// loop, so number formatting and pow stay out of the figures. Small wrappers fix the edge at 33 or
// 65 for shared bodies that take the size as a parameter. Apart from the sampling run, the loops
// end in work on text, whose cost grows with the cube of the edge.
void put(std::string& s, double v) {
    char buf[32];
    // to_chars writes no terminator, so r.ptr marks the end. The values put here lie between 0 and
    // 1 and take eight characters, such as 0.950000, well within the buffer.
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
                // y * y * (3 - 2 * y) is an S-curve from 0 to 1; at y = 0.5 it is 0.5 and the
                // green value 0.5165. The scales and offsets keep all three channels inside 0 to
                // 1.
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
    // Counts table entries only, not the header lines: 35,937 a pass at edge 33. kIsRate divides
    // the total by the elapsed time.
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n * n * n, benchmark::Counter::kIsRate);
}

void BM_ParseCube33(benchmark::State& state) { parse(state, 33); }
void BM_ParseCube65(benchmark::State& state) { parse(state, 65); }

void BM_SampleCube33_820x820(benchmark::State& state) {
    const vesk::Cube cube = std::move(vesk::lut::parse_cube(cube_text(33)).value());
    const std::size_t w = 820, h = 820;
    std::vector<std::array<double, 3>> pts(w * h);
    // Dividing by 819 makes the first and last columns hit exactly 0 and 1, so the cube's faces
    // are sampled too. The third coordinate wraps below 1: x = 100, y = 50 gives 1350 / 997, so
    // about 0.354.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            pts[y * w + x] = {x / double(w - 1), y / double(h - 1),
                              std::fmod((x * 7 + y * 13) / 997.0, 1.0)};
    std::vector<std::array<double, 3>> out(pts.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < pts.size(); ++i) out[i] = cube.sample(pts[i]);
        // Passing the pointer and then clobbering memory makes the stored samples count as used,
        // so the loop cannot be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(pts.size()));
}

// One curve drag of the LUT lab: vesk_lut_curve_cube, then
// vesk_lut_matrix_cube on its text, then vesk_lut_sample_points (1024
// points) on the result; each text call once, with a buffer large enough.
void curve_chain(benchmark::State& state, int n) {
    const std::string text = cube_text(n);
    // Curves are flat x, y pairs, and the calls take the number of points: eight values are 4
    // points, six are 3.
    const double master[] = {0, 0, 0.3, 0.25, 0.7, 0.8, 1, 1};
    const double red[] = {0, 0.02, 0.5, 0.55, 1, 0.97};
    // Each group of three sums to 1.
    const double matrix[] = {0.9, 0.08, 0.02, 0.05, 0.9, 0.05, 0.02, 0.1, 0.88};
    std::vector<double> pts(1024 * 3), out(1024 * 3);
    // Fractions of golden-ratio multiples spread evenly over 0 to 1 without a short cycle (i = 2
    // gives about 0.236); three in a row make one point.
    for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = std::fmod(i * 0.6180339887, 1.0);
    // The rewritten numbers may need more room than the input, hence the spare 4096 bytes. Both
    // buffers are reused, so their allocation is not timed.
    std::string a(text.size() + 4096, '\0'), b(text.size() + 4096, '\0');
    for (auto _ : state) {
        // The returned length is the size of the text written and becomes the input size of the
        // next call. The two null curves with count 0 leave those channels without points.
        const auto la = vesk_lut_curve_cube(text.data(), text.size(), master, 4, red, 3, nullptr, 0,
                                            nullptr, 0, a.data(), a.size());
        const auto lb = vesk_lut_matrix_cube(a.data(), static_cast<std::size_t>(la), matrix, b.data(),
                                             b.size(), 1.1);
        const int r = vesk_lut_sample_points(b.data(), static_cast<std::size_t>(lb), pts.data(), 1024,
                                             out.data());
        if (la <= 0 || lb <= 0 || r != 0) state.SkipWithError("chain failed");
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_CurveChain33(benchmark::State& state) { curve_chain(state, 33); }
void BM_CurveChain65(benchmark::State& state) { curve_chain(state, 65); }

// The writer alone.
void write_cube(benchmark::State& state, int n) {
    const vesk::Cube cube = std::move(vesk::lut::parse_cube(cube_text(n)).value());
    for (auto _ : state) {
        // The qualified cube_text is the writer being timed; the unqualified one above only makes
        // the input.
        std::string t = vesk::fit::cube_text(cube, cube.title);
        benchmark::DoNotOptimize(t.data());
    }
}
void BM_WriteCube33(benchmark::State& state) { write_cube(state, 33); }
void BM_WriteCube65(benchmark::State& state) { write_cube(state, 65); }

}  // namespace

BENCHMARK(BM_CurveChain33)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurveChain65)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCube33)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCube65)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCube33)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCube65)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleCube33_820x820)->Unit(benchmark::kMillisecond);
