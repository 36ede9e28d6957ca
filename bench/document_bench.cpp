// Reading, validating and writing documents: every render reads its document
// text first, so this runs once per preview frame.
#include <benchmark/benchmark.h>

#include <string>

#include "document.h"
#include "json.h"

namespace {

// A recipe-like document: a base layer, overlays and element layers with
// most members written out, as the application writes them.
std::string recipe_document(int layers) {
    // The fixed head holds the version, the selection and the global settings and opens the layers
    // array; the loop below fills it and the return closes it.
    std::string s = R"({"version":1,"selected":null,"global":{"grain":0.2,"vignette":0.3,)"
                    R"("letterbox":0.1,"sign":"white","signX":0.02,"signY":-0.02,"signScale":1,)"
                    R"("signOpacity":0.85,"bg":"#000000","guides":false},"layers":[)";
    // Ids count from 1 and a comma precedes each layer except the first, so two layers read
    // {"id":1,...},{"id":2,...}, and zero layers still give valid JSON with an empty array.
    for (int i = 0; i < layers; ++i) {
        if (i) s += ",";
        s += R"({"id":)" + std::to_string(i + 1) +
             R"(,"kind":"image","name":"layer","visible":true,"opacity":0.85,"blend":"screen",)"
             R"("x":0.125,"y":-0.25,"scale":1.5,"rot":12.5,"persp":0,"lut":"velvia",)"
             R"("exposure":0.3,"contrast":0.15,"saturation":1.1,"temp":-0.05,"tint":0.02,)"
             R"("highlights":-0.2,"shadows":0.1,"filter":"glitch","amount":0.5,"mask":"torn",)"
             R"("tol":30,"shadow":0,"stroke":0,"glow":0,"bevel":0,)"
             R"("fx":[{"type":"blur","amount":0.2,"on":true}],)"
             R"("imgSrc":"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="})";
    }
    return s + "]}";
}

void BM_ParseJson(benchmark::State& state) {
    // Building the text before the loop keeps string assembly out of the measured time.
    const std::string text = recipe_document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto v = vesk::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    // Total bytes over all passes turn the timing into a throughput, which makes the 12-layer and
    // 4096-layer runs comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJson)->Arg(12)->Arg(4096);

void BM_ReadAndValidate(benchmark::State& state) {
    const std::string text = recipe_document(static_cast<int>(state.range(0)));
    // Each pass reads a fresh document, so the figure covers from_json and validate together;
    // subtracting BM_ParseJson roughly leaves the cost of building and checking.
    for (auto _ : state) {
        auto d = vesk::Document::from_json(text);
        auto ok = d->validate();
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAndValidate)->Arg(12)->Arg(4096);

void BM_Write(benchmark::State& state) {
    // The document is read once up front; the loop times to_json alone, including the allocation
    // of its result.
    const auto doc = vesk::Document::from_json(recipe_document(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        std::string out = doc->to_json();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Write)->Arg(12)->Arg(4096);

}  // namespace
