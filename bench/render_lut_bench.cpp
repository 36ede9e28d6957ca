// The LUT step, the grade and the cube text read of the recipe render, one
// worker, on the render's own input: the coffee photo placed at 820 x 820
// (scale 2.05), graded as layer 1 of the recipe document, and the 33^3 cube
// of render_document_bench.
#include <benchmark/benchmark.h>


#include <charconv>
#include <cstdint>
#include <cstdlib>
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

namespace {

using namespace vesk;

using bench::Photo;
using bench::read_png;

// The cube text of render_document_bench.
std::string cube33_text() {
    // Built as text because BM_ParseCube33 times the parser on it, while inputs() parses it once
    // for the LUT step.
    std::string t = "TITLE \"bench\"\nLUT_3D_SIZE 33\n";
    char buf[32];
    auto put = [&](double v) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
        t.append(buf, r.ptr);
    };
    // Red must be the innermost loop, since cube files list red fastest. For r = 16, g = 32, b = 0
    // the line reads 0.540000 0.975000 0.080000.
    for (int b = 0; b < 33; ++b)
        for (int g = 0; g < 33; ++g)
            for (int r = 0; r < 33; ++r) {
                const double fr = r / 32.0, fg = g / 32.0, fb = b / 32.0;
                put(0.92 * fr + 0.06 * fg + 0.02);
                t += ' ';
                put(0.1 + 0.85 * fg * fg + 0.05 * fr);
                t += ' ';
                put(0.08 + 0.8 * fb);
                t += '\n';
            }
    return t;
}

// Holds each stage of the layer: placed is the input of BM_Grade, and graded is that of
// BM_LutStep.
struct Inputs {
    Photo photo;
    FloatRgba placed, graded;
    Lut lut;
    GradeParams grade;
};

// The static's initializer runs once, on the first call, so decoding and placement stay out of the
// timed loops. A failed step throws instead of letting a benchmark run on empty data.
const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs r;
        r.photo = read_png(std::string(VESK_TEST_DATA) + "/coffee.png");
        auto doc = Document::from_json(
            R"({"version":1,"layers":[{"id":1,"kind":"image","scale":2.05,"exposure":0.2,"contrast":0.15,)"
            R"("saturation":1.1,"temp":0.1}]})");
        if (!doc) throw std::runtime_error("document");
        Node node = doc->layers.at(0);
        // Must come before the next line, which resets the node's grade to neutral values.
        // Saturation is neutral at 1, the others at 0.
        r.grade = render::grade_params(node);
        node.exposure = 0, node.contrast = 0, node.saturation = 1, node.temp = 0;  // placed only
        render::ImageMap images;
        // The key matches the layer's id. The view points into r.photo, which must stay alive
        // through the placement.
        images[1] = render::ImageView{r.photo.w, r.photo.h, r.photo.rgba.data()};
        auto placed = render::layer_canvas(node, 820, 820, images, LutMap{});
        if (!placed) throw std::runtime_error("placement");
        r.placed = std::move(*placed);
        // A clone, so that placed keeps its ungraded pixels.
        r.graded = r.placed.clone();
        r.graded.grade(r.grade);
        auto lut = lut::parse_lut(cube33_text());
        if (!lut) throw std::runtime_error("cube");
        r.lut = std::move(*lut);
        return r;
    }();
    return in;
}

void BM_LutStep(benchmark::State& st) {
    const Inputs& in = inputs();
    par::WorkerScope scope(1);
    FloatRgba r = in.graded.clone();
    for (auto _ : st) {
        st.PauseTiming();
        // The LUT is applied in place, so the input is restored before each pass. Copying into the
        // existing buffer needs equal sizes, which the clone above ensures, and allocates nothing.
        std::copy(in.graded.data.begin(), in.graded.data.end(), r.data.begin());
        st.ResumeTiming();
        render::apply_lut(r, in.lut);
        benchmark::DoNotOptimize(r.data.data());
    }
    // The rate is pixels per second and kInvert turns it into seconds per pixel. An iteration of
    // 6.724 ms over 672400 pixels gives 10 ns, printed with an "n" suffix.
    st.counters["ns_per_px"] = benchmark::Counter(static_cast<double>(st.iterations()) * 820 * 820,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LutStep)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Starts from the placed pixels, with the parameters saved before the node was reset.
void BM_Grade(benchmark::State& st) {
    const Inputs& in = inputs();
    par::WorkerScope scope(1);
    FloatRgba r = in.placed.clone();
    for (auto _ : st) {
        st.PauseTiming();
        std::copy(in.placed.data.begin(), in.placed.data.end(), r.data.begin());
        st.ResumeTiming();
        r.grade(in.grade);
        benchmark::DoNotOptimize(r.data.data());
    }
}
BENCHMARK(BM_Grade)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ParseCube33(benchmark::State& st) {
    const std::string text = cube33_text();
    par::WorkerScope scope(1);
    for (auto _ : st) {
        // The table is built and destroyed within the iteration, so both costs are timed.
        auto lut = lut::parse_lut(text);
        benchmark::DoNotOptimize(lut);
    }
}
BENCHMARK(BM_ParseCube33)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
