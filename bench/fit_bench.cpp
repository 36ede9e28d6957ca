// Cube fitting as the LUT lab runs it: 600 sweeps, 33^3 from 1024 pairs on a
// click, 17^3 per recipe of a comparison, 65^3 from 4096 pairs at most; and
// the shaping and writing of a 65^3 cube (parse, curves or matrix, text).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fit.h"
#include "lut.h"
#include "vesk_core.h"

namespace {
// Flat triples: colour i occupies elements 3i to 3i + 2 in both vectors, the layout the C call
// takes directly.
struct Pairs {
    std::vector<double> in, out;
};

Pairs make_pairs(std::size_t count) {
    Pairs p;
    // A fixed seed and a 64-bit linear congruential step that wraps modulo 2^64 give the same
    // pairs on every run. The top 53 bits divided by 2^53 fill a double exactly and stay in [0,
    // 1).
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    auto rnd = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        // Declarators are evaluated left to right, so the draws always go to r, g, b in that
        // order; as function arguments their order would be unspecified.
        const double r = rnd(), g = rnd(), b = rnd();
        // The target is a smooth colour change with channel crosstalk that stays inside [0, 1]:
        // white (1, 1, 1) goes to (0.95, 0.8, 0.3) and black to (0.05, 0, 1).
        p.in.insert(p.in.end(), {r, g, b});
        p.out.insert(p.out.end(),
                     {std::pow(r, 1.2) * 0.9 + 0.05, 0.5 * g + 0.3 * b, 1.0 - 0.7 * b});
    }
    return p;
}

void BM_FitCube(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(1));
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    Pairs p = make_pairs(count);
    // 32 bytes per lattice point plus 256 for the rest. A line of three values such as 0.123456
    // with separators takes 27 bytes, so size 65 gets 8,788,256 bytes with room to spare.
    std::vector<char> buf(static_cast<std::size_t>(size) * size * size * 32 + 256);
    for (auto _ : state) {
        int64_t n = vesk_lut_fit_cube(p.in.data(), p.out.data(), count, size, buf.data(),
                                      buf.size(), 0.05, 0.001);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FitCube)
    ->Args({17, 256})
    ->Args({33, 1024})
    ->Args({65, 4096})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The fit alone with a given number of worker threads (range 2).
void BM_FitLattice(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(1));
    Pairs p = make_pairs(count);
    // The C++ entry point takes colour triples instead of flat doubles; the conversion is done
    // before timing starts.
    std::vector<vesk::Rgb> in(count), out(count);
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            in[i][c] = p.in[3 * i + c];
            out[i][c] = p.out[3 * i + c];
        }
    for (auto _ : state) {
        auto r = vesk::fit::fit_lattice(in, out, static_cast<std::size_t>(state.range(0)),
                                        {0.05, 0.001, 600}, static_cast<unsigned>(state.range(2)));
        benchmark::DoNotOptimize(r);
    }
}
// The arguments are lattice size, pair count and worker threads. The four 65-point rows differ in
// threads alone and show the scaling. Real time is needed because the main thread's CPU time would
// leave out work done on other threads.
BENCHMARK(BM_FitLattice)
    ->Args({33, 1024, 1})
    ->Args({65, 4096, 2})
    ->Args({65, 4096, 4})
    ->Args({65, 4096, 1})
    ->Args({65, 4096, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}  // namespace

namespace {
// ---- shaping and writing: the curve editor reshapes a 65^3 cube on every drag

vesk::Cube cube65() {
    const std::size_t n = 65;
    vesk::Cube c;
    c.size = n;
    // Red varies fastest, then green, then blue: the node r = 1, g = 2, b = 0 sits at 1 + 65 * 2 =
    // 131. Dividing the index by 64, not 65, puts the last node exactly at 1.
    c.data.resize(n * n * n);
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r)
                c.data[r + n * (g + n * b)] = {std::pow(double(r) / 64, 1.1),
                                               double(g) / 64 * 0.9 + 0.05,
                                               std::sqrt(double(b) / 64)};
    return c;
}

void BM_CubeText65(benchmark::State& state) {
    const vesk::Cube c = cube65();
    for (auto _ : state) benchmark::DoNotOptimize(vesk::fit::cube_text(c, std::nullopt));
}
BENCHMARK(BM_CubeText65)->Unit(benchmark::kMillisecond);

// The same numbers through the general conversion, for comparison.
void BM_CubeText65ToChars(benchmark::State& state) {
    const vesk::Cube c = cube65();
    for (auto _ : state) {
        std::string out;
        // Every value of this cube lies in [0, 1], so it prints as eight characters plus a
        // separator: 27 bytes per entry, 7,414,875 in all, and the string never has to grow.
        out.reserve(c.data.size() * 27);
        char buf[64];
        for (const auto& e : c.data)
            for (double v : e) {
                auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
                // to_chars writes no terminator; r.ptr marks the end of the digits.
                out.append(buf, r.ptr);
                out += ' ';
            }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CubeText65ToChars)->Unit(benchmark::kMillisecond);

void BM_ApplyCurves65(benchmark::State& state) {
    const vesk::Cube c = cube65();
    // Knots are {x, y} with x ascending from 0 to 1. The master lifts black to 0.02 and lowers
    // white to 0.97.
    const std::vector<std::array<double, 2>> pm = {
        {0, 0.02}, {0.25, 0.2}, {0.5, 0.55}, {0.75, 0.8}, {1, 0.97}};
    const std::vector<std::array<double, 2>> pr = {{0, 0}, {0.5, 0.55}, {1, 1}};
    // Both curves are built once, so the loop times their application alone; the red curve serves
    // all three channels.
    auto master = vesk::Curve::create(pm);
    auto red = vesk::Curve::create(pr);
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::fit::apply_curves_to_cube(c, &*master, &*red, &*red, &*red));
}
BENCHMARK(BM_ApplyCurves65)->Unit(benchmark::kMillisecond);

void BM_CurveCube65CApi(benchmark::State& state) {
    const std::string text = vesk::fit::cube_text(cube65(), std::string("look"));
    // The same knots as in BM_ApplyCurves65, flattened to x, y pairs: 10 doubles are 5 knots and 6
    // are 3, and the call takes knot counts. The gap between the two timings is mostly the cost of
    // going through text.
    const double master[10] = {0, 0.02, 0.25, 0.2, 0.5, 0.55, 0.75, 0.8, 1, 0.97};
    const double red[6] = {0, 0, 0.5, 0.55, 1, 1};
    std::string dst(text.size() + 64, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk_lut_curve_cube(text.data(), text.size(), master, 5, red, 3,
                                                     red, 3, red, 3, dst.data(), dst.size()));
}
BENCHMARK(BM_CurveCube65CApi)->Unit(benchmark::kMillisecond);

void BM_MatrixCube65CApi(benchmark::State& state) {
    const std::string text = vesk::fit::cube_text(cube65(), std::nullopt);
    // Each row and each column sums to 1, so neutral colours pass the matrix unchanged: 0.5 gives
    // 0.55 - 0.025 - 0.025 = 0.5.
    const double m[9] = {1.1, -0.05, -0.05, -0.05, 1.1, -0.05, -0.05, -0.05, 1.1};
    std::string dst(text.size() + 64, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vesk_lut_matrix_cube(text.data(), text.size(), m, dst.data(), dst.size(), 0.9));
}
BENCHMARK(BM_MatrixCube65CApi)->Unit(benchmark::kMillisecond);

void BM_ParseCube65(benchmark::State& state) {
    // The text is written once, outside the loop, so parsing alone is timed.
    const std::string text = vesk::fit::cube_text(cube65(), std::nullopt);
    for (auto _ : state) benchmark::DoNotOptimize(vesk::lut::parse_cube(text));
}
BENCHMARK(BM_ParseCube65)->Unit(benchmark::kMillisecond);
}  // namespace
