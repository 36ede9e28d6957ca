// vesk_render_document at the application's 820 x 820: (a) one photo layer
// with a grade and a 33^3 LUT; (b) a recipe-like document. Reports the
// process's peak resident memory as a counter (run one case per process to
// read it for that case alone) and the CPU time of all its threads per
// render (the CPU column is the calling thread's alone).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_png.h"
#include "vesk_core.h"

namespace {

using bench::Photo;
using bench::read_png;

// Times whole-document renders from JSON, cube text and raw pixels to 16-bit RGBA. cube33() writes
// the LUT as text because the render call takes it in that form. run_doc() carries every case: it
// prepares the inputs, samples process CPU time around the loop, renders on the calling thread or
// on several threads, and then sets the counters. The benchmarks differ just in the document, the
// extra mark image and the number of simultaneous renders.
std::string cube33() {
    std::string t = "TITLE \"bench\"\nLUT_3D_SIZE 33\n";
    // Values stay within 0.02 to 1.0, so six fixed decimals take 8 characters and the buffer
    // cannot run out.
    char buf[32];
    auto put = [&](double v) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
        // to_chars writes no terminator, so the end pointer sets the length.
        t.append(buf, r.ptr);
    };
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

// RUSAGE_SELF sums user and system time over all threads of the process, including joined ones. 1
// s and 500000 us give 1500 ms.
double process_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

// VmHWM is a high-water mark that does not fall when memory is freed. stol skips the leading
// blanks and stops before the "kB" unit. Without such a line the result is -1.
long peak_kb() {
    std::ifstream s("/proc/self/status");
    std::string line;
    while (std::getline(s, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

void run_doc(benchmark::State& st, const std::string& json, bool with_mark, int at_once = 1) {
    // The statics are filled on the first call and shared by later cases, so decoding and cube
    // writing stay outside the loop.
    static const Photo photo = read_png(std::string(VESK_TEST_DATA) + "/coffee.png");
    static const std::string lut = cube33();
    static const Photo mark = [] {
        Photo m{120, 40, std::vector<std::uint8_t>(120 * 40 * 4)};
        for (std::size_t i = 0; i < m.rgba.size(); i += 4) {
            m.rgba[i] = m.rgba[i + 1] = m.rgba[i + 2] = 255;
            // i counts bytes, so i / 4 is the pixel and % 120 its column. Columns 0 to 99 get
            // alpha 230 and the last 20 are transparent; i = 400 is column 100, hence 0.
            m.rgba[i + 3] = static_cast<std::uint8_t>((i / 4) % 120 < 100 ? 230 : 0);
        }
        return m;
    }();
    std::vector<VeskImage> images;
    // One decoded photo serves all four layer ids. The entries point into static storage, which
    // outlives the renders.
    for (std::uint32_t id : {1u, 2u, 3u, 4u}) images.push_back({id, photo.w, photo.h, photo.rgba.data()});
    if (with_mark) images.push_back({0, mark.w, mark.h, mark.rgba.data()});
    const VeskLut luts[] = {{"look", lut.data(), lut.size()}};
    // One output buffer per simultaneous render keeps the threads from writing to the same memory.
    std::vector<std::vector<std::uint16_t>> outs(static_cast<std::size_t>(at_once),
                                                 std::vector<std::uint16_t>(820 * 820 * 4));
    auto one = [&](std::vector<std::uint16_t>& out) {
        return vesk_render_document(json.data(), json.size(), 820, 820, images.data(), images.size(), luts, 1,
                                    out.data());
    };
    const double cpu0 = process_cpu_ms();
    for (auto _ : st) {
        int r = 0;
        if (at_once == 1) {
            r = one(outs[0]);
        } else {
            // As the application's variants strip: several renders at once,
            // each from its own thread.
            std::vector<int> rs(outs.size());
            std::vector<std::thread> ts;
            // i is captured by value because the loop changes it while threads run. Each thread
            // writes just its own slot in rs, and these are read after the joins.
            for (std::size_t i = 0; i < outs.size(); ++i) ts.emplace_back([&, i] { rs[i] = one(outs[i]); });
            for (auto& t : ts) t.join();
            // OR keeps a nonzero code from any render, so one failure fails the iteration.
            for (int x : rs) r |= x;
        }
        if (r != 0) {
            st.SkipWithError("render failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(outs[0].data());
    }
    // A failure in the first render can leave zero iterations, hence the guard. With six renders
    // at once the figure covers all six.
    st.counters["proc_cpu_ms"] =
        st.iterations() > 0 ? (process_cpu_ms() - cpu0) / static_cast<double>(st.iterations()) : 0.0;
    st.counters["peak_MB"] = static_cast<double>(peak_kb()) / 1024.0;
}

// Photo 600 x 400 scaled by 2.05 to cover the canvas.
void BM_PhotoGradeLut(benchmark::State& st) {
    run_doc(st,
            R"({"version":1,"global":{"grain":0,"vignette":0},"layers":[)"
            R"({"id":1,"kind":"image","scale":2.05,"exposure":0.2,"contrast":0.15,"saturation":1.1,)"
            R"("temp":0.1,"highlights":0.2,"shadows":0.1,"lut":"look"}]})",
            false);
}
BENCHMARK(BM_PhotoGradeLut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Just layer 1 uses the LUT; the other three each pair a filter with a blend mode.
constexpr const char* kRecipe =
    R"({"version":1,"global":{"grain":0.2,"vignette":0.3,"letterbox":0.1,"sign":"vizedir","signScale":1},"layers":[)"
    R"({"id":1,"kind":"image","scale":2.05,"exposure":0.2,"contrast":0.15,"saturation":1.1,"temp":0.1,"lut":"look"},)"
    R"({"id":2,"kind":"image","scale":2.05,"filter":"blur","amount":0.6,"blend":"screen","opacity":0.35},)"
    R"({"id":3,"kind":"image","scale":2.05,"filter":"fade","amount":0.5,"blend":"soft-light","opacity":0.5},)"
    R"({"id":4,"kind":"image","scale":2.05,"filter":"halftone","amount":1,"blend":"multiply","opacity":0.25,"glow":0.6,"glowBlur":24}]})";

void BM_RecipeDocument(benchmark::State& st) { run_doc(st, kRecipe, true); }
BENCHMARK(BM_RecipeDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Six recipe renders at once (a variants strip); the time is for all six.
void BM_SixRecipesAtOnce(benchmark::State& st) { run_doc(st, kRecipe, true, 6); }
BENCHMARK(BM_SixRecipesAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
