// Cube fitting as the LUT lab runs it: 600 sweeps, 33^3 from 1024 pairs on a
// click, 17^3 per recipe of a comparison, 65^3 from 4096 pairs at most.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fit.h"
#include "vesk_core.h"

namespace {
struct Pairs {
    std::vector<double> in, out;
};

Pairs make_pairs(std::size_t count) {
    Pairs p;
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    auto rnd = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const double r = rnd(), g = rnd(), b = rnd();
        p.in.insert(p.in.end(), {r, g, b});
        p.out.insert(p.out.end(), {std::pow(r, 1.2) * 0.9 + 0.05, 0.5 * g + 0.3 * b, 1.0 - 0.7 * b});
    }
    return p;
}

void BM_FitCube(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(1));
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    Pairs p = make_pairs(count);
    std::vector<char> buf(static_cast<std::size_t>(size) * size * size * 32 + 256);
    for (auto _ : state) {
        int64_t n = vesk_lut_fit_cube(p.in.data(), p.out.data(), count, size, buf.data(),
                                      buf.size(), 0.05, 0.001);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FitCube)
    ->Args({17, 256})
    ->Args({33, 1024})
    ->Args({65, 4096})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The fit alone with a given number of worker threads (range 2).
void BM_FitLattice(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(1));
    Pairs p = make_pairs(count);
    std::vector<vesk::Rgb> in(count), out(count);
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            in[i][c] = p.in[3 * i + c];
            out[i][c] = p.out[3 * i + c];
        }
    for (auto _ : state) {
        auto r = vesk::fit::fit_lattice(in, out, static_cast<std::size_t>(state.range(0)),
                                        {0.05, 0.001, 600},
                                        static_cast<unsigned>(state.range(2)));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FitLattice)
    ->ArgsProduct({{33}, {1024}, {1, 2, 4, 8}})
    ->Args({65, 4096, 1})
    ->Args({65, 4096, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}  // namespace
