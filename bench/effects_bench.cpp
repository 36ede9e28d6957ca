// Packed-RGB effects on a 2400 x 1600 photo-sized image: the flash falloff
// as the core runs it (row bands, rounding without libm) beside the plain
// serial loop with round() it replaced, the letterbox bars, the polar long
// exposure and three accidents. Wall time
// (the banded runs use the row workers).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "accident.h"
#include "effects.h"
#include "par.h"
#include "vesk_core.h"

namespace {

constexpr std::size_t kW = 2400;
constexpr std::size_t kH = 1600;

std::vector<std::uint8_t> photo() {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> v(kW * kH * 3);
    for (auto& x : v) x = static_cast<std::uint8_t>(rng() % 200);
    return v;
}

void serial_flash(std::uint8_t* p, std::size_t width, std::size_t height, float cx, float cy,
                  float strength, float radius) {
    const float r2 = radius * radius;
    for (std::size_t y = 0; y < height; ++y) {
        const float dy = static_cast<float>(y) - cy;
        const float dy2 = dy * dy;
        for (std::size_t x = 0; x < width; ++x, p += 3) {
            const float dx = static_cast<float>(x) - cx;
            const float gain = strength / ((dy2 + dx * dx) / r2 + 1.0f) + 1.0f;
            p[0] = vesk::effects::to_byte(gain * static_cast<float>(p[0]) * 1.02f);
            p[1] = vesk::effects::to_byte(gain * static_cast<float>(p[1]));
            p[2] = vesk::effects::to_byte(gain * static_cast<float>(p[2]) * 0.98f);
        }
    }
}

void BM_FlashFalloff(benchmark::State& state) {
    const auto src = photo();
    auto img = src;
    for (auto _ : state) {
        state.PauseTiming();
        img = src;
        state.ResumeTiming();
        benchmark::DoNotOptimize(vesk_flash_falloff(img.data(), kW, kH, 1200, 800, 0.6, 900));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FlashFalloff)->Unit(benchmark::kMillisecond)->UseRealTime();

// The new loop on one worker: the per-pixel gain alone.
void BM_FlashFalloffOneWorker(benchmark::State& state) {
    const auto src = photo();
    auto img = src;
    vesk::par::WorkerScope scope(1);
    for (auto _ : state) {
        state.PauseTiming();
        img = src;
        state.ResumeTiming();
        benchmark::DoNotOptimize(vesk::effects::flash_falloff(img.data(), img.size(), kW, kH,
                                                              1200.0f, 800.0f, 0.6f, 900.0f));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FlashFalloffOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlashFalloffSerialRound(benchmark::State& state) {
    const auto src = photo();
    auto img = src;
    for (auto _ : state) {
        state.PauseTiming();
        img = src;
        state.ResumeTiming();
        serial_flash(img.data(), kW, kH, 1200.0f, 800.0f, 0.6f, 900.0f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FlashFalloffSerialRound)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LetterboxCompose(benchmark::State& state) {
    auto img = photo();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vesk_letterbox_compose(img.data(), kW, kH, 0, 0.1));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LetterboxCompose)->Unit(benchmark::kMillisecond)->UseRealTime();

// The polar long exposure at 1200 x 800 with 8 samples, on the row workers
// and on one worker.
void BM_LongExposurePolar(benchmark::State& state) {
    const std::size_t w = kW / 2, h = kH / 2;
    std::vector<std::uint8_t> img(w * h * 3);
    std::mt19937 rng(9);
    for (auto& x : img) x = static_cast<std::uint8_t>(rng());
    std::optional<vesk::par::WorkerScope> scope;
    if (state.range(0) == 1) scope.emplace(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vesk::effects::long_exposure_polar(img.data(), img.size(), w, h,
                                                                    8, 600.0f, 400.0f, 0.7f));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LongExposurePolar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Crush, fringe and halation (radius 9) in a row on the photo, on the row
// workers and on one worker.
void BM_Accidents(benchmark::State& state) {
    const auto src = photo();
    auto img = src;
    std::optional<vesk::par::WorkerScope> scope;
    if (state.range(0) == 1) scope.emplace(1);
    const auto w = static_cast<std::int32_t>(kW), h = static_cast<std::int32_t>(kH);
    for (auto _ : state) {
        state.PauseTiming();
        img = src;
        state.ResumeTiming();
        vesk::accident::crush(img.data(), img.size(), 0.6);
        vesk::accident::fringe(img.data(), img.size(), w, h, 0.02);
        vesk::accident::halation(img.data(), img.size(), w, h, 9, 0.3, 0.7);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Accidents)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
