// The banded accidents (crush, fringe, halation) give the bytes of their
// one-worker run, which walks every pixel in the serial order, with any
// number of row workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "accident.h"
#include "par.h"

namespace {

using Img = std::vector<std::uint8_t>;

Img noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Img v(n);
    for (auto& x : v) x = static_cast<std::uint8_t>(rng());
    return v;
}

// Runs `f` on a copy of `src` under a WorkerScope of `threads`.
Img run(const Img& src, std::optional<std::size_t> threads,
        const std::function<void(std::uint8_t*, std::size_t)>& f) {
    Img v = src;
    vesk::par::WorkerScope scope(threads);
    f(v.data(), v.size());
    return v;
}

void expect_thread_count_free(const Img& src,
                              const std::function<void(std::uint8_t*, std::size_t)>& f,
                              const char* what) {
    const Img serial = run(src, std::optional<std::size_t>(1), f);
    ASSERT_NE(serial, src) << what << ": the case must change the image";
    for (std::optional<std::size_t> t :
         {std::optional<std::size_t>(2), std::optional<std::size_t>(3),
          std::optional<std::size_t>(8), std::optional<std::size_t>()})
        EXPECT_EQ(run(src, t, f), serial) << what << " threads " << (t ? *t : 0);
}

}  // namespace

TEST(AccidentParallel, CrushEqualsItsSerialRun) {
    // Below and above the 64 groups of 4096 pixels that start banding, and a
    // length that is not a whole number of pixels.
    for (std::size_t len : {std::size_t{30}, std::size_t{4096 * 3 * 10 + 2},
                            std::size_t{4096 * 3 * 70 + 1}, std::size_t{4096 * 3 * 200}}) {
        const Img src = noise(len, static_cast<unsigned>(len));
        for (double a : {0.3, 1.0})
            expect_thread_count_free(
                src, [a](std::uint8_t* p, std::size_t n) { vesk::accident::crush(p, n, a); },
                "crush");
    }
}

TEST(AccidentParallel, FringeAndHalationEqualTheirSerialRuns) {
    const std::int32_t sizes[][2] = {{1, 1}, {9, 40}, {70, 65}, {33, 150}, {200, 130}};
    for (const auto& s : sizes) {
        const std::int32_t w = s[0], h = s[1];
        const Img src = noise(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3,
                              static_cast<unsigned>(w * 1000 + h));
        if (w > 1) {
            for (double a : {0.05, -0.03})
                expect_thread_count_free(
                    src,
                    [&](std::uint8_t* p, std::size_t n) {
                        vesk::accident::fringe(p, n, w, h, a);
                    },
                    "fringe");
        }
        for (std::int32_t r : {1, 7, 64})
            expect_thread_count_free(
                src,
                [&](std::uint8_t* p, std::size_t n) {
                    vesk::accident::halation(p, n, w, h, r, 0.2, 0.9);
                },
                "halation");
    }
}
