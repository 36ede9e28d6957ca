// Frame alignment at the largest search radius (64) on a 1000 x 1000 pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vesk_core.h"
#include "../vesk-core/tests/align_reference.h"

namespace {

// Times the core's frame alignment against a direct reference search on the same pair of synthetic
// pictures. The pattern is computed from shifted coordinates, so a shift of (7, -5) moves the
// content 7 right and 5 up and fills the uncovered edges with more pattern instead of wrapping.
// Both benchmarks publish the shift they found as counters, so a speed gain that changes the
// answer shows up.
std::vector<std::uint8_t> scene(int w, int h, int shift_x, int shift_y) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = x - shift_x, sy = y - shift_y;
            const unsigned v = static_cast<unsigned>((sx * 37) ^ (sy * 91) ^ (sx * sy)) & 255u;
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(v);
            // The cast keeps the low byte, so v = 200 gives 600 and is stored as 88.
            p[1] = static_cast<std::uint8_t>(v * 3);
            p[2] = static_cast<std::uint8_t>(255 - v);
        }
    return px;
}

void BM_StackAlign(benchmark::State& st) {
    const int w = 1000, h = 1000;
    const auto a = scene(w, h, 0, 0);
    const auto b = scene(w, h, 7, -5);
    std::int32_t out[2] = {0, 0};
    for (auto _ : st) {
        benchmark::DoNotOptimize(vesk_stack_align(a.data(), b.data(), w, h, static_cast<int32_t>(st.range(0)), out));
    }
    st.counters["dx"] = out[0];
    st.counters["dy"] = out[1];
}

// The same search written directly from its definition, for comparison.
void BM_StackAlignReference(benchmark::State& st) {
    const int w = 1000, h = 1000;
    const auto a = scene(w, h, 0, 0);
    const auto b = scene(w, h, 7, -5);
    std::pair<int, int> out{};
    for (auto _ : st) {
        out = align_reference(a.data(), b.data(), w, h, static_cast<int>(st.range(0)));
        benchmark::DoNotOptimize(out);
    }
    st.counters["dx"] = out.first;
    st.counters["dy"] = out.second;
}

}  // namespace

// The reference runs only at radius 64, where it can be compared with the core's first argument.
BENCHMARK(BM_StackAlignReference)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StackAlign)->Arg(64)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
