// One core's cost of the photo layer's placement and of compositing at the
// application's 820 x 820: the coffee photo (600 x 400) decoded, placed at
// scale 2.05 (covering the canvas), and composited with the blend modes and
// opacities of the recipe-like document of render_document_bench.cpp.
// Everything runs under a scope of one row worker, so the CPU column is the
// pass's own work.
#include <benchmark/benchmark.h>


#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "document.h"
#include "lut.h"
#include "par.h"
#include "raster.h"
#include "render.h"
#include "bench_png.h"

using namespace vesk;

namespace {

using bench::Photo;
using bench::read_png;

const Photo& photo() {
    static const Photo p = read_png(std::string(VESK_TEST_DATA) + "/coffee.png");
    return p;
}

constexpr std::size_t kSide = 820;

Node image_node(const char* where) {
    auto d = Document::from_json(std::string(R"({"version":1,"layers":[{"id":1,"kind":"image",)") + where + "}]}");
    if (!d.ok()) throw std::runtime_error("document");
    return d->layers[0];
}

FloatRgba placed(const char* where) {
    const Photo& p = photo();
    const render::ImageMap images{{1u, render::ImageView{p.w, p.h, p.rgba.data()}}};
    auto l = render::layer_canvas(image_node(where), kSide, kSide, images, LutMap{});
    if (!l.ok()) throw std::runtime_error("placement");
    return std::move(l).value();
}

void BM_FromSrgb8(benchmark::State& st) {
    const Photo& p = photo();
    par::WorkerScope scope(1);
    for (auto _ : st) {
        auto r = FloatRgba::from_srgb8(p.w, p.h, p.rgba);
        benchmark::DoNotOptimize(r->data.data());
    }
}
BENCHMARK(BM_FromSrgb8)->Unit(benchmark::kMicrosecond);

// The layer of a photo node with nothing but its placement.
void BM_Placement(benchmark::State& st, const char* where) {
    const Photo& p = photo();
    const render::ImageMap images{{1u, render::ImageView{p.w, p.h, p.rgba.data()}}};
    const Node node = image_node(where);
    par::WorkerScope scope(1);
    raster::BufferPool pool;
    for (auto _ : st) {
        auto l = render::layer_canvas(node, kSide, kSide, images, LutMap{});
        benchmark::DoNotOptimize(l->data.data());
    }
}
BENCHMARK_CAPTURE(BM_Placement, cover, R"("scale":2.05)")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Placement, turned, R"("scale":2.05,"rot":7)")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Placement, smaller, R"("scale":0.8,"x":0.1)")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Placement, perspective, R"("scale":2.05,"persp":0.3)")->Unit(benchmark::kMillisecond);

// The placement alone at a given instruction-set level (0 scalar, 1 AVX2, 2 AVX-512).
void BM_PlacementAt(benchmark::State& st, const char* where, int level) {
    const Photo& p = photo();
    const render::ImageView view{p.w, p.h, p.rgba.data()};
    const Node node = image_node(where);
    par::WorkerScope scope(1);
    FloatRgba layer = FloatRgba::transparent(kSide, kSide);
    for (auto _ : st) {
        render::detail::place_image(layer, view, node, static_cast<raster::Simd>(level));
        benchmark::DoNotOptimize(layer.data.data());
    }
}
BENCHMARK_CAPTURE(BM_PlacementAt, cover_scalar, R"("scale":2.05)", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlacementAt, cover_avx2, R"("scale":2.05)", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlacementAt, cover_avx512, R"("scale":2.05)", 2)->Unit(benchmark::kMillisecond);

// One layer composited onto an opaque canvas; the canvas is restored
// between iterations outside the timing.
void BM_Composite(benchmark::State& st, const char* mode, float opacity) {
    static const FloatRgba layer = placed(R"("scale":2.05)");
    static const FloatRgba canvas = placed(R"("scale":2.6,"x":0.1)");
    const auto m = render::blend_from_name(mode);
    FloatRgba work = canvas.clone();
    par::WorkerScope scope(1);
    for (auto _ : st) {
        st.PauseTiming();
        std::memcpy(work.data.data(), canvas.data.data(), canvas.data.size() * sizeof(float));
        st.ResumeTiming();
        render::composite(work, layer, *m, opacity);
        benchmark::DoNotOptimize(work.data.data());
    }
}
BENCHMARK_CAPTURE(BM_Composite, normal, "source-over", 1.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Composite, screen, "screen", 0.35f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Composite, soft_light, "soft-light", 0.5f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Composite, multiply, "multiply", 0.25f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Composite, overlay, "overlay", 0.6f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Composite, hue, "hue", 0.6f)->Unit(benchmark::kMillisecond);

// Screen at 0.35 at a given instruction-set level (0 scalar, 1 AVX2, 2 AVX-512).
void BM_CompositeAt(benchmark::State& st, const char* mode, float opacity, int level) {
    static const FloatRgba layer = placed(R"("scale":2.05)");
    static const FloatRgba canvas = placed(R"("scale":2.6,"x":0.1)");
    const auto m = render::blend_from_name(mode);
    FloatRgba work = canvas.clone();
    for (auto _ : st) {
        st.PauseTiming();
        std::memcpy(work.data.data(), canvas.data.data(), canvas.data.size() * sizeof(float));
        st.ResumeTiming();
        render::detail::composite_at(static_cast<raster::Simd>(level), 1, work, layer, *m, opacity);
        benchmark::DoNotOptimize(work.data.data());
    }
}
BENCHMARK_CAPTURE(BM_CompositeAt, screen_scalar, "screen", 0.35f, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompositeAt, screen_avx2, "screen", 0.35f, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompositeAt, screen_avx512, "screen", 0.35f, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompositeAt, normal_avx2, "source-over", 1.0f, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompositeAt, normal_avx512, "source-over", 1.0f, 2)->Unit(benchmark::kMillisecond);

}  // namespace
