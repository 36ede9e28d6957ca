// The curve editor reshapes a 65^3 cube on every drag: parse, four curves,
// write the text. Also the matrix step and the writer alone.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "fit.h"
#include "lut.h"
#include "vesk_core.h"

namespace {
// Builds the 274,625 entries with red varying fastest. Each channel gets its own smooth curve and
// stays within 0 to 1, green from 0.05 to 0.95, so the written numbers have many different digits.
vesk::Cube cube65() {
    const std::size_t n = 65;
    vesk::Cube c;
    c.size = n;
    c.data.resize(n * n * n);
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r)
                c.data[r + n * (g + n * b)] = {std::pow(double(r) / 64, 1.1), double(g) / 64 * 0.9 + 0.05,
                                               std::sqrt(double(b) / 64)};
    return c;
}

// The cube is made before the loop, so that only the writing is timed.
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
        // Each value takes 9 characters, such as "0.123456 ", and an entry has three, so 27 bytes
        // an entry hold the whole text without growing it.
        out.reserve(c.data.size() * 27);
        char buf[64];
        for (const auto& e : c.data)
            for (double v : e) {
                auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
                out.append(buf, r.ptr);
                out += ' ';
            }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CubeText65ToChars)->Unit(benchmark::kMillisecond);

// Times the curve step on a cube already in memory, with no text read or written. The curves are
// also created beforehand, so their setup is not counted.
void BM_ApplyCurves65(benchmark::State& state) {
    const vesk::Cube c = cube65();
    const std::vector<std::array<double, 2>> pm = {{0, 0.02}, {0.25, 0.2}, {0.5, 0.55}, {0.75, 0.8}, {1, 0.97}};
    // This one curve serves red, green and blue alike.
    const std::vector<std::array<double, 2>> pr = {{0, 0}, {0.5, 0.55}, {1, 1}};
    auto master = vesk::Curve::create(pm);
    auto red = vesk::Curve::create(pr);
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::fit::apply_curves_to_cube(c, &*master, &*red, &*red, &*red));
}
BENCHMARK(BM_ApplyCurves65)->Unit(benchmark::kMillisecond);

// Times the whole path from text to text through the C interface, with the same curve points as
// BM_ApplyCurves65.
void BM_CurveCube65CApi(benchmark::State& state) {
    const std::string text = vesk::fit::cube_text(cube65(), std::string("look"));
    // The points are flattened into x, y pairs, and the counts passed below are numbers of points,
    // not of doubles: 10 values make 5 points, 6 make 3.
    const double master[10] = {0, 0.02, 0.25, 0.2, 0.5, 0.55, 0.75, 0.8, 1, 0.97};
    const double red[6] = {0, 0, 0.5, 0.55, 1, 1};
    // The output buffer is allocated once with 64 bytes more than the input text and reused in
    // every round, so allocating it is not part of the time.
    std::string dst(text.size() + 64, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk_lut_curve_cube(text.data(), text.size(), master, 5, red, 3,
                                                     red, 3, red, 3, dst.data(), dst.size()));
}
BENCHMARK(BM_CurveCube65CApi)->Unit(benchmark::kMillisecond);

void BM_MatrixCube65CApi(benchmark::State& state) {
    const std::string text = vesk::fit::cube_text(cube65(), std::nullopt);
    // Each row and each column sums to 1 (1.1 - 0.05 - 0.05), so a neutral grey such as 0.5, 0.5,
    // 0.5 keeps its value while colours are pushed apart.
    const double m[9] = {1.1, -0.05, -0.05, -0.05, 1.1, -0.05, -0.05, -0.05, 1.1};
    std::string dst(text.size() + 64, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vesk_lut_matrix_cube(text.data(), text.size(), m, dst.data(), dst.size(), 0.9));
}
BENCHMARK(BM_MatrixCube65CApi)->Unit(benchmark::kMillisecond);

// The text is written before the loop; this is the reading share of the two C interface
// benchmarks.
void BM_ParseCube65(benchmark::State& state) {
    const std::string text = vesk::fit::cube_text(cube65(), std::nullopt);
    for (auto _ : state) benchmark::DoNotOptimize(vesk::lut::parse_cube(text));
}
BENCHMARK(BM_ParseCube65)->Unit(benchmark::kMillisecond);
}  // namespace
