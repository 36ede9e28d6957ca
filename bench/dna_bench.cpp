// vesk_dna_match_cube: a 33-point query cube against a library of 100 looks
// (the whole call: cube text, tone analysis, library JSON, ranking, result).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>

#include "dna.h"
#include "vesk_core.h"

namespace {

// Appends the shortest text that reads back as the same double, whatever the locale. It adds no
// separator, so the callers put in the spaces, commas and line ends.
void put(std::string& s, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// Builds both input texts once: the query cube and a JSON array of 100 looks whose figures drift
// with the index, so that the ranking has distinct candidates.
struct Fixture {
    std::string cube, library;
    Fixture() {
        cube = "LUT_3D_SIZE 33\n";
        // Blue is the outermost loop and red the innermost, the order a .cube file needs. This
        // makes 35,937 lines.
        for (int b = 0; b < 33; ++b)
            for (int g = 0; g < 33; ++g)
                for (int r = 0; r < 33; ++r) {
                    // Dividing by 32 spreads the 33 steps over 0 to 1 inclusive. The exponents
                    // differ by channel, so the greys of the query are slightly tinted.
                    put(cube, std::pow(r / 32.0, 1.1));
                    cube += ' ';
                    put(cube, std::pow(g / 32.0, 1.05));
                    cube += ' ';
                    put(cube, std::pow(b / 32.0, 0.95));
                    cube += '\n';
                }
        library = "[";
        for (int i = 0; i < 100; ++i) {
            if (i) library += ",\n";
            // The exponent runs from 0.8 for the first look to 1.196 for the last. It shapes the
            // middle grey, the gamma and the neutral curve together, so these figures of a look
            // agree; look 50 has exponent 1 and a middle grey of 0.18.
            double k = 0.8 + i * 0.004;
            library += R"({"source":{"manifest":{"name":"Look )" + std::to_string(i) +
                       R"("},"file":"look)" + std::to_string(i) + R"(.cube"},"tone":{"black_point":)";
            put(library, 0.001 * i);
            library += ",\"white_point\":";
            put(library, 1 - 0.001 * i);
            library += ",\"mid_18_lum\":";
            put(library, std::pow(0.18, k));
            library += ",\"gamma_fit\":";
            put(library, k);
            library += ",\"shadow_slope\":";
            put(library, 1.1 - 0.002 * i);
            library += ",\"highlight_slope\":";
            put(library, 0.9 + 0.002 * i);
            library += ",\"max_neutral_cast\":";
            // Cycles through seven values from 0 to 0.0018.
            put(library, 0.0003 * (i % 7));
            library += ",\"neutral\":[";
            for (int p = 0; p < 33; ++p) {
                if (p) library += ",";
                library += "{\"lum\":";
                put(library, std::pow(p / 32.0, k));
                library += "}";
            }
            library += "]},\"color\":{\"saturation_gain\":";
            put(library, 0.9 + 0.003 * i);
            library += "}}";
        }
        library += "]";
        // A trial call without an output buffer checks the generated texts. A result of 0 or less
        // stops the program, so that no benchmark times a call that fails on its input.
        if (vesk_dna_match_cube(cube.data(), cube.size(), library.data(), library.size(), 3,
                                nullptr, 0) <= 0)
            std::abort();
    }
};

const Fixture& fixture() {
    // Made on the first call and shared by the benchmarks, which fetch it before their loops so
    // that building it is not timed.
    static const Fixture f;
    return f;
}

void BM_DnaMatch100(benchmark::State& state) {
    const auto& f = fixture();
    char out[4096];
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk_dna_match_cube(f.cube.data(), f.cube.size(),
                                                     f.library.data(), f.library.size(), 3, out,
                                                     sizeof out));
}
BENCHMARK(BM_DnaMatch100)->Unit(benchmark::kMicrosecond);

// The ranking alone, on DNAs already read.
void BM_MatchLook100(benchmark::State& state) {
    const auto& f = fixture();
    auto lib = vesk::json::parse(f.library);
    std::vector<vesk::Dna> looks;
    // The library is turned into DNAs once, so the loop below measures neither JSON parsing nor
    // conversion.
    for (const auto& v : lib->as_array()) looks.push_back(vesk::Dna::from_json(v).value());
    // The query is a copy of one of the looks, so the library holds an exact match for it.
    vesk::Dna query = looks[50];
    for (auto _ : state) benchmark::DoNotOptimize(vesk::dna::match_look(query, looks));
}
BENCHMARK(BM_MatchLook100)->Unit(benchmark::kMicrosecond);

// Where the whole call spends its time: reading the 33^3 query cube text,
// and the tone analysis of the cube read.
void BM_ReadQueryCube(benchmark::State& state) {
    // Covers the cube reading alone; BM_DnaFromCube takes the analysis that follows it.
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(vesk::lut::parse_lut(f.cube));
}
BENCHMARK(BM_ReadQueryCube)->Unit(benchmark::kMicrosecond);

void BM_DnaFromCube(benchmark::State& state) {
    const auto& f = fixture();
    // The cube is parsed ahead of the loop, which leaves just the tone analysis to be timed.
    auto cube = vesk::lut::parse_cube(f.cube);
    for (auto _ : state) benchmark::DoNotOptimize(vesk::Dna::from_cube(cube.value(), "q", ""));
}
BENCHMARK(BM_DnaFromCube)->Unit(benchmark::kMicrosecond);

}  // namespace
