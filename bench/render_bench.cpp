// The per-layer render passes on the application's 820 x 820 canvas.
#include <benchmark/benchmark.h>

#include <cmath>

#include "lut.h"
#include "raster.h"
#include "render.h"

namespace {

// Times the grade, LUT, composite, blur and glow passes on made-up pictures. photo() and cube33()
// build the inputs once per benchmark, before the loop. The passes then change or consume a
// raster, so each iteration works on a fresh clone made while the timer is paused. Without that
// clone, an iteration would process the previous one's output.
constexpr std::size_t kSide = 820;

// A smooth photo-like raster: gradients with some texture, opaque.
vesk::FloatRgba photo(std::uint32_t seed, float alpha = 1.0f) {
    vesk::FloatRgba r = vesk::FloatRgba::transparent(kSide, kSide);
    for (std::size_t y = 0; y < kSide; ++y)
        for (std::size_t x = 0; x < kSide; ++x) {
            // The unsigned multiply and add wrap modulo 2^32, so a given seed yields the same
            // picture on every run.
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 gives [0,
            // 1), and the noise ends up in [0, 0.05). At x = 410 red is 0.45 plus that noise.
            const float n = static_cast<float>(seed >> 8) / 16777216.0f * 0.05f;
            auto p = r.pixel(x, y);
            p[0] = static_cast<float>(x) / kSide * 0.9f + n;
            p[1] = static_cast<float>(y) / kSide * 0.8f + n;
            p[2] = 0.5f + 0.4f * std::sin(static_cast<float>(x + y) * 0.01f) * 0.5f;
            p[3] = alpha;
        }
    return r;
}

vesk::Lut cube33() {
    vesk::Cube c;
    c.size = 33;
    c.data.reserve(33 * 33 * 33);
    for (int b = 0; b < 33; ++b)
        for (int g = 0; g < 33; ++g)
            for (int r = 0; r < 33; ++r) {
                // 33 points span 32 steps, so index 32 lands exactly on 1.0. Red runs fastest:
                // entry 32 (r = 32, g = b = 0) is {0.9, 0, 0.2}.
                const double fr = r / 32.0, fg = g / 32.0, fb = b / 32.0;
                c.data.push_back({0.9 * fr + 0.1 * fg, fg * fg, 0.2 + 0.7 * fb});
            }
    return vesk::Lut{std::move(c)};
}

void BM_Grade(benchmark::State& st) {
    const vesk::FloatRgba src = photo(1);
    const vesk::GradeParams p{0.3f, 0.2f, 1.1f, 0.2f, -0.1f, 0.3f, 0.2f};
    for (auto _ : st) {
        st.PauseTiming();
        vesk::FloatRgba r = src.clone();
        st.ResumeTiming();
        r.grade(p);
        // Keeps the pixels observable so the compiler cannot drop the work. The clone is freed at
        // the end of the loop body, with the timer running.
        benchmark::DoNotOptimize(r.data.data());
    }
}
BENCHMARK(BM_Grade)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LutPass33(benchmark::State& st) {
    const vesk::FloatRgba src = photo(2);
    vesk::LutMap luts;
    luts.emplace("look", cube33());
    for (auto _ : st) {
        st.PauseTiming();
        vesk::FloatRgba r = src.clone();
        st.ResumeTiming();
        auto s = vesk::render::grade_and_lut(r, vesk::GradeParams{}, "look", 1, luts);
        benchmark::DoNotOptimize(s.ok());
    }
}
BENCHMARK(BM_LutPass33)->Unit(benchmark::kMillisecond)->UseRealTime();

void composite_bench(benchmark::State& st, vesk::render::Blend mode) {
    const vesk::FloatRgba base = photo(3);
    // Alpha 0.8 under an opacity of 0.7 keeps the layer translucent over an opaque base.
    const vesk::FloatRgba layer = photo(4, 0.8f);
    for (auto _ : st) {
        st.PauseTiming();
        vesk::FloatRgba r = base.clone();
        st.ResumeTiming();
        vesk::render::composite(r, layer, mode, 0.7f);
        benchmark::DoNotOptimize(r.data.data());
    }
}
void BM_CompositeMultiply(benchmark::State& st) { composite_bench(st, vesk::render::Blend::Multiply); }
void BM_CompositeHue(benchmark::State& st) { composite_bench(st, vesk::render::Blend::Hue); }
BENCHMARK(BM_CompositeMultiply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompositeHue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterBlur1(benchmark::State& st) {
    const vesk::FloatRgba src = photo(5);
    for (auto _ : st) {
        st.PauseTiming();
        vesk::FloatRgba r = src.clone();
        st.ResumeTiming();
        // The filter takes the raster by move, which leaves r unusable for another iteration.
        vesk::FloatRgba out = vesk::render::apply_filter(std::move(r), "blur", 7, 1.0f);
        benchmark::DoNotOptimize(out.data.data());
    }
}
BENCHMARK(BM_FilterBlur1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Glow(benchmark::State& st) {
    // A layer that covers the middle of the canvas, as a placed element does.
    vesk::FloatRgba src = photo(6);
    // Clears alpha outside [200, 620) on both axes, leaving an opaque 420 x 420 square with
    // transparent room around it for the glow.
    for (std::size_t y = 0; y < kSide; ++y)
        for (std::size_t x = 0; x < kSide; ++x)
            if (x < 200 || x >= 620 || y < 200 || y >= 620) src.pixel(x, y)[3] = 0.0f;
    vesk::render::EdgeParams p;
    p.glow = 0.8f;
    p.glow_blur = 30.0f;
    for (auto _ : st) {
        st.PauseTiming();
        vesk::FloatRgba r = src.clone();
        st.ResumeTiming();
        vesk::FloatRgba out = vesk::render::edge_effects(std::move(r), p);
        benchmark::DoNotOptimize(out.data.data());
    }
}
BENCHMARK(BM_Glow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
