// Single passes of the document render at the application's 820 x 820, on
// one worker (CPU per pass) and on eight (wall): the blur, fade and halftone
// filters with their 8-bit round trip, the glow of a halftoned layer, grain
// and letterbox bars, and the bevel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "par.h"
#include "raster.h"
#include "render.h"

namespace {

// Times single passes with the worker count as the benchmark's argument. Each benchmark opens its
// WorkerScope first, so the setup runs under it too. The filters, glow and bevel get a fresh clone
// per iteration with the timer paused, while grain and letterbox keep working on one canvas. Glow
// and bevel start from a halftoned picture prepared before the loop.
constexpr std::size_t kW = 820, kH = 820;

// A smooth photo-like picture, fully opaque.
vesk::FloatRgba picture() {
    std::vector<std::uint8_t> b(kW * kH * 4);
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x) {
            // Rows are packed with four bytes per pixel: x = 1, y = 1 starts at byte 3284.
            std::uint8_t* p = &b[(y * kW + x) * 4];
            const double fx = static_cast<double>(x) / kW, fy = static_cast<double>(y) / kH;
            // The channel formulas stay inside 0 to 255, here 0.5 to 254.5, because converting an
            // out-of-range double to an 8-bit integer is undefined.
            p[0] = static_cast<std::uint8_t>(127.5 + 127.0 * std::sin(6.0 * fx + 2.0 * fy));
            p[1] = static_cast<std::uint8_t>(255.0 * fy * (1.0 - 0.5 * fx));
            p[2] = static_cast<std::uint8_t>(127.5 + 120.0 * std::cos(9.0 * fx * fy));
            p[3] = 255;
        }
    return std::move(*vesk::FloatRgba::from_srgb8(kW, kH, b));
}

// Reads the value given by Arg, so every benchmark that calls this must be registered with one.
std::optional<std::size_t> workers(const benchmark::State& st) {
    return static_cast<std::size_t>(st.range(0));
}

void filter(benchmark::State& st, const char* name, float amount) {
    vesk::par::WorkerScope scope(workers(st));
    // Declared before the rasters, so it is destroyed after them.
    vesk::raster::BufferPool pool;
    const vesk::FloatRgba base = picture();
    for (auto _ : st) {
        st.PauseTiming();
        vesk::FloatRgba layer = base.clone();
        st.ResumeTiming();
        // The filter consumes the layer and its result takes the same variable, which is why base
        // itself is never passed.
        layer = vesk::render::apply_filter(std::move(layer), name, 2, amount);
        benchmark::DoNotOptimize(layer.data.data());
    }
}

// The three amounts equal those of the recipe in render_document_bench.
void BM_FilterBlur(benchmark::State& st) { filter(st, "blur", 0.6f); }
void BM_FilterFade(benchmark::State& st) { filter(st, "fade", 0.5f); }
void BM_FilterHalftone(benchmark::State& st) { filter(st, "halftone", 1.0f); }

void BM_Glow(benchmark::State& st) {
    vesk::par::WorkerScope scope(workers(st));
    vesk::raster::BufferPool pool;
    const vesk::FloatRgba base = vesk::render::apply_filter(picture(), "halftone", 4, 1.0f);
    vesk::render::EdgeParams p;
    // Strength and blur are those of the recipe's halftone layer.
    p.glow = 0.6f;
    p.glow_blur = 24.0f;
    for (auto _ : st) {
        st.PauseTiming();
        vesk::FloatRgba layer = base.clone();
        st.ResumeTiming();
        layer = vesk::render::edge_effects(std::move(layer), p);
        benchmark::DoNotOptimize(layer.data.data());
    }
}

void BM_Bevel(benchmark::State& st) {
    vesk::par::WorkerScope scope(workers(st));
    vesk::raster::BufferPool pool;
    const vesk::FloatRgba base = vesk::render::apply_filter(picture(), "halftone", 4, 1.0f);
    for (auto _ : st) {
        st.PauseTiming();
        vesk::FloatRgba layer = base.clone();
        st.ResumeTiming();
        // Changes the layer in place, so base must stay untouched for the next clone.
        vesk::render::bevel(layer, 0.5f, 6.0f, 135.0f);
        benchmark::DoNotOptimize(layer.data.data());
    }
}

void BM_Grain(benchmark::State& st) {
    vesk::par::WorkerScope scope(workers(st));
    // Reused across iterations, so the loop needs no pausing and times the pass alone.
    vesk::FloatRgba canvas = picture();
    for (auto _ : st) {
        vesk::render::grain(canvas, 0.2f);
        benchmark::DoNotOptimize(canvas.data.data());
    }
}

void BM_Letterbox(benchmark::State& st) {
    vesk::par::WorkerScope scope(workers(st));
    vesk::FloatRgba canvas = picture();
    for (auto _ : st) {
        vesk::render::letterbox(canvas, 0.1f);
        benchmark::DoNotOptimize(canvas.data.data());
    }
}

// Each Arg yields its own row, such as BM_FilterBlur/8. The CPU column counts just the calling
// thread, so rows with eight workers are read by wall time.
BENCHMARK(BM_FilterBlur)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterFade)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterHalftone)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glow)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bevel)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grain)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Letterbox)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
