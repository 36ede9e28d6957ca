// The raster conversions and the row workers on the application's 820 x 820
// canvas.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "par.h"
#include "raster.h"

namespace {

constexpr std::size_t kW = 820, kH = 820;

std::vector<std::uint8_t> photo_bytes() {
    std::vector<std::uint8_t> b(kW * kH * 4);
    // A multiplicative hash spreads the index into varied but repeatable bytes, alpha included.
    // For i = 1, 2654435761 >> 7 is 20737779, whose low byte is 243.
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 7);
    return b;
}

// Dereferencing the result relies on the conversion succeeding, so photo_bytes must keep supplying
// exactly kW * kH * 4 bytes. The move avoids copying the raster.
vesk::FloatRgba photo() { return std::move(*vesk::FloatRgba::from_srgb8(kW, kH, photo_bytes())); }

void BM_FromSrgb8(benchmark::State& state) {
    const auto bytes = photo_bytes();
    for (auto _ : state) benchmark::DoNotOptimize(vesk::FloatRgba::from_srgb8(kW, kH, bytes));
}

void BM_ToSrgb8(benchmark::State& state) {
    const auto r = photo();
    for (auto _ : state) benchmark::DoNotOptimize(r.to_srgb8());
}

void BM_ToSrgb16(benchmark::State& state) {
    const auto r = photo();
    for (auto _ : state) benchmark::DoNotOptimize(r.to_srgb16());
}

// The straightforward formula, one pow per colour value, for comparison.
template <class Out, int Max>
std::vector<Out> direct(const vesk::FloatRgba& r) {
    std::vector<Out> out(r.data.size());
    for (std::size_t i = 0; i < r.data.size(); i += 4) {
        // Only the three colour channels go through the sRGB curve; alpha is handled separately
        // below.
        for (int c = 0; c < 3; ++c) {
            double e = vesk::raster::srgb_encode(r.data[i + c]);
            // Written so that a NaN fails the first comparison and becomes 0 instead of reaching
            // the integer cast.
            e = e > 0.0 ? (e < 1.0 ? e : 1.0) : 0.0;
            // std::round takes halves away from zero: with Max 255 and e = 0.5, 127.5 becomes 128.
            const double q = std::round(Max * e);
            out[i + c] = static_cast<Out>(q < Max ? q : Max);
        }
        // Alpha is stored linearly, so it is only clamped, scaled and rounded.
        const float a = r.data[i + 3];
        const float q = std::round((a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f) * Max);
        out[i + 3] = static_cast<Out>(q < Max ? q : Max);
    }
    return out;
}

void BM_ToSrgb8Direct(benchmark::State& state) {
    const auto r = photo();
    for (auto _ : state) benchmark::DoNotOptimize(direct<std::uint8_t, 255>(r));
}

void BM_ToSrgb16Direct(benchmark::State& state) {
    const auto r = photo();
    for (auto _ : state) benchmark::DoNotOptimize(direct<std::uint16_t, 65535>(r));
}

void BM_Over(benchmark::State& state) {
    // The result accumulates in dst from one iteration to the next; restoring it each time would
    // add a copy to the timing.
    auto dst = photo();
    const auto src = photo();
    for (auto _ : state) {
        dst.over(src, 0.5f);
        // Makes the compiler treat the written pixels as observed, so the stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
}

// A light per-pixel pass (a vignette-like multiply) through rows_mut, on the
// machine's threads and serially, to show what the bands buy.
void row_pass(benchmark::State& state, std::optional<std::size_t> threads) {
    auto r = photo();
    for (auto _ : state) {
        // The length kW * 4 is one image row of 3280 floats, so y is the row number.
        vesk::par::rows_mut_on(threads, r.data, kW * 4, [](std::size_t y, std::span<float> row) {
            // Coordinates run from -0.5 to just under 0.5. In the top left corner the distance is
            // sqrt(0.5), about 0.707, giving a factor of about 0.788; at the centre it is 1.
            const float fy = static_cast<float>(y) / kH - 0.5f;
            // Steps over whole pixels only and leaves alpha, at x + 3, untouched.
            for (std::size_t x = 0; x + 4 <= row.size(); x += 4) {
                const float fx = static_cast<float>(x / 4) / kW - 0.5f;
                const float v = 1.0f - 0.3f * std::sqrt(fx * fx + fy * fy);
                row[x] *= v;
                row[x + 1] *= v;
                row[x + 2] *= v;
            }
        });
        benchmark::ClobberMemory();
    }
}

void BM_RowsMutSerial(benchmark::State& state) { row_pass(state, 1); }
void BM_RowsMutMachine(benchmark::State& state) {
    row_pass(state, vesk::par::available_parallelism());
}

}  // namespace

BENCHMARK(BM_FromSrgb8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToSrgb8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToSrgb16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToSrgb8Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToSrgb16Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Over)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsMutSerial)->Unit(benchmark::kMillisecond);
// Real time is needed here because the CPU time of the main thread would miss the work done on the
// other threads.
BENCHMARK(BM_RowsMutMachine)->Unit(benchmark::kMillisecond)->UseRealTime();
