// The frame alignment written loop for loop from its definition, with no
// precomputation: the oracle for the core's faster search, and the baseline
// of its benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

inline std::pair<int, int> align_reference(const std::uint8_t* a, const std::uint8_t* b, int w,
                                           int h, int radius) {
    if (radius <= 0) return {0, 0};
    const int r = radius < 64 ? radius : 64;
    // One sample per 96th of the shorter side: 960 x 480 gives 480 / 96 = 5, and any side under
    // 192 gives 1, which visits every pixel.
    const int s = std::max(std::min(w, h) / 96, 1);
    long n = 0;
    for (int y = 0; y < h; y += s)
        for (int x = 0; x < w; x += s) ++n;
    auto luma = [](const std::uint8_t* p) { return (54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8; };
    int bdx = 0, bdy = 0;
    double best = std::numeric_limits<double>::infinity();
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            long sum = 0, m = 0;
            for (int y = 0; y < h; y += s)
                for (int x = 0; x < w; x += s) {
                    const int X = x + dx, Y = y + dy;
                    if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
                    sum += std::abs(luma(a + (static_cast<long>(y) * w + x) * 3) -
                                    luma(b + (static_cast<long>(Y) * w + X) * 3));
                    ++m;
                }
            // A shift needs half of the n samples to land inside b, so a tiny overlap cannot win.
            // For a 1 x 1 image n / 2 is 0, and m == 0 then prevents a division by zero.
            if (m < n / 2 || m == 0) continue;
            const double score = static_cast<double>(sum) / static_cast<double>(m);
            // Scores within 1e-9 count as equal and go to the shorter shift, so two flat frames
            // give (0, 0). At equal length the earlier one in scan order stays.
            if (score < best - 1e-9 ||
                (std::fabs(score - best) <= 1e-9 &&
                 std::abs(dx) + std::abs(dy) < std::abs(bdx) + std::abs(bdy))) {
                best = score;
                bdx = dx;
                bdy = dy;
            }
        }
    return {bdx, bdy};
}
