/*
 * Composites packed three-byte pixels and searches for the shift that best lines up two images of
 * equal size. Blending scales bytes to 0..1, mixes them per channel and writes the rounded result
 * back into the base buffer. The search compares a sparse grid of brightness samples from one
 * image with shifted pixels of the other, stores a sum and a count for each shift, then picks the
 * lowest mean. Both paths check buffer lengths first, and no state is kept between calls.
 */
#include "stack.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace vesk::stack {
namespace {

// 0..1, NaN as 0.
double clamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// Expects b and c in 0..1. Mode 0 can return up to 2, so the caller clamps after applying opacity.
// Modes above 5 share the default formula, where c = 0.5 leaves b unchanged: b = 0.75 gives 1 - 2
// * 0.25 * 0.5 = 0.75.
double mix(std::uint32_t mode, double b, double c) {
    switch (mode) {
        case 0: return b + c;
        case 1: return 1.0 - (1.0 - b) * (1.0 - c);
        case 2: return b * c;
        case 3: return b > c ? b : c;
        case 4: return b < c ? b : c;
        case 5: return (b + c) * 0.5;
        default: return b < 0.5 ? 2.0 * b * c : 1.0 - 2.0 * (1.0 - b) * (1.0 - c);
    }
}

// The negated test sends NaN to 0 along with negatives, so the cast only sees values in range.
std::uint8_t to_byte(double v) {
    const double r = std::round(v);
    if (!(r > 0.0)) return 0;
    if (r > 255.0) return 255;
    return static_cast<std::uint8_t>(r);
}

// Dividing the length avoids the overflow that w * h * 3 could cause. A longer buffer also passes:
// 14 bytes hold 2 x 2, since 14 / 3 / 2 = 2.
bool holds(std::size_t len, std::int32_t w, std::int32_t h) {
    if (w <= 0 || h <= 0) return false;
    return len / 3 / static_cast<std::size_t>(w) >= static_cast<std::size_t>(h);
}

// The weights add up to 256, so white gives 255 * 256 >> 8 = 255 and the result always fits a
// byte.
inline std::uint8_t luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((54u * p[0] + 183u * p[1] + 19u * p[2]) >> 8);
}

// Sum of |a[k] - b[k]|; 32-bit partial sums over blocks short enough not to
// overflow, which lets the compiler vectorise the loop.
std::uint64_t abs_diff_sum(const std::uint8_t* a, const std::uint8_t* b, std::int64_t n) {
    std::uint64_t total = 0;
    constexpr std::int64_t kBlock = std::int64_t{1} << 24;  // 255 * 2^24 < 2^32
    for (std::int64_t start = 0; start < n; start += kBlock) {
        const std::int64_t end = n - start < kBlock ? n : start + kBlock;
        std::uint32_t part = 0;
        for (std::int64_t k = start; k < end; ++k)
            part += static_cast<std::uint32_t>(std::abs(int{a[k]} - int{b[k]}));
        total += part;
    }
    return total;
}

}  // namespace

std::array<double, 3> blend_mode(std::uint32_t mode, const std::array<double, 3>& base,
                                 const std::array<double, 3>& top, double opacity) {
    const double o = clamp01(opacity);
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double b = clamp01(base[i]);
        const double c = clamp01(top[i]);
        // Clamping comes after the opacity step, which matters for mode 0: b = c = 0.8 at opacity
        // 0.5 gives 0.8 + 0.5 * 0.8 = 1.2, stored as 1, whereas clamping the sum first would give
        // 0.9.
        out[i] = clamp01(b + o * (mix(mode, b, c) - b));
    }
    return out;
}

Status<std::string> blend_slice(std::span<std::uint8_t> base, std::int32_t base_w,
                                std::int32_t base_h, std::span<const std::uint8_t> layer,
                                std::int32_t layer_w, std::int32_t layer_h, double opacity,
                                std::pair<std::int32_t, std::int32_t> offset, std::uint32_t mode) {
    if (!holds(base.size(), base_w, base_h))
        return Err{std::string("base buffer does not match its size")};
    if (!holds(layer.size(), layer_w, layer_h))
        return Err{std::string("layer buffer does not match its size")};
    const double o = clamp01(opacity);
    // NaN and negative opacity also end here, with success and the base untouched; bad buffer
    // sizes have already been reported.
    if (o == 0.0) return {};
    // The overlap of the layer rectangle with the base, in base coordinates.
    const std::int64_t x0 = offset.first > 0 ? offset.first : 0;
    const std::int64_t y0 = offset.second > 0 ? offset.second : 0;
    // The 64-bit sum keeps a large offset from overflowing. With base width 4, layer width 3 and
    // offset -1, columns 0 and 1 are blended from layer columns 1 and 2. A layer entirely outside
    // gives x1 <= x0 and the loop does nothing.
    const std::int64_t x1 = std::min<std::int64_t>(base_w, std::int64_t{offset.first} + layer_w);
    const std::int64_t y1 = std::min<std::int64_t>(base_h, std::int64_t{offset.second} + layer_h);
    const auto bw = static_cast<std::size_t>(base_w);
    const auto lw = static_cast<std::size_t>(layer_w);
    for (std::int64_t j = y0; j < y1; ++j) {
        for (std::int64_t i = x0; i < x1; ++i) {
            std::uint8_t* p = &base[(static_cast<std::size_t>(j) * bw + static_cast<std::size_t>(i)) * 3];
            const std::uint8_t* q =
                &layer[(static_cast<std::size_t>(j - offset.second) * lw +
                        static_cast<std::size_t>(i - offset.first)) * 3];
            const auto r = blend_mode(mode, {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0},
                                      {q[0] / 255.0, q[1] / 255.0, q[2] / 255.0}, o);
            p[0] = to_byte(r[0] * 255.0);
            p[1] = to_byte(r[1] * 255.0);
            p[2] = to_byte(r[2] * 255.0);
        }
    }
    return {};
}

// Returns the (dx, dy) for which a at (x, y) best matches b at (x + dx, y + dy). Only a buffer too
// short for the size gives nullopt; a radius of zero or less gives no shift.
std::optional<std::pair<std::int32_t, std::int32_t>> align_translation(
    std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::int32_t width,
    std::int32_t height, std::int32_t radius) {
    if (!holds(a.size(), width, height) || !holds(b.size(), width, height)) return std::nullopt;
    if (radius <= 0) return std::pair<std::int32_t, std::int32_t>{0, 0};
    const std::int64_t r = radius < 64 ? radius : 64;
    const std::int64_t w = width, h = height;
    // The step grows with the shorter side: 960 x 480 gives 480 / 96 = 5, hence 192 x 96 samples.
    // Sides below 192 use every pixel.
    const std::int64_t s = std::max<std::int64_t>(std::min(w, h) / 96, 1);
    const std::int64_t nx = (w + s - 1) / s;  // sample columns 0, s, 2s, ... below width
    const std::int64_t ny = (h + s - 1) / s;
    const std::int64_t n_points = nx * ny;

    // Luma of a at the sample points, and of all of b.
    std::vector<std::uint8_t> la(static_cast<std::size_t>(n_points));
    for (std::int64_t j = 0; j < ny; ++j)
        for (std::int64_t k = 0; k < nx; ++k)
            la[static_cast<std::size_t>(j * nx + k)] =
                luma(&a[static_cast<std::size_t>(((j * s) * w + k * s) * 3)]);
    // All of b is converted because a shifted sample can land between grid points.
    std::vector<std::uint8_t> lb(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < lb.size(); ++i) lb[i] = luma(&b[i * 3]);

    // Sample indices k with 0 <= k * s + d < extent: [first, last).
    auto range = [s](std::int64_t d, std::int64_t count, std::int64_t extent) {
        // Rounds up to the first sample that stays inside: with s = 5 and d = -7, first is 11 / 5
        // = 2, and 2 * 5 - 7 = 3.
        std::int64_t first = d < 0 ? (-d + s - 1) / s : 0;
        std::int64_t last = extent - 1 - d < 0 ? 0 : std::min(count, (extent - 1 - d) / s + 1);
        // A shift larger than the image can put first past last; making them equal yields an empty
        // range rather than a negative count.
        if (last < first) last = first;
        return std::pair<std::int64_t, std::int64_t>{first, last};
    };

    const std::int64_t side = 2 * r + 1;
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(side * side), 0);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(side * side), 0);
    std::vector<std::uint8_t> cols;  // b's luma at the shifted sample columns, all rows
    for (std::int64_t dx = -r; dx <= r; ++dx) {
        const auto [k0, k1] = range(dx, nx, w);
        const std::int64_t nk = k1 - k0;
        // The counts for this dx stay 0, so the selection loop skips them. Going on would index an
        // empty cols.
        if (nk == 0) continue;
        // Gathering the columns once per dx makes each row contiguous for abs_diff_sum and serves
        // every dy.
        cols.resize(static_cast<std::size_t>(h * nk));
        for (std::int64_t row = 0; row < h; ++row) {
            const std::uint8_t* src = &lb[static_cast<std::size_t>(row * w + k0 * s + dx)];
            std::uint8_t* dst = &cols[static_cast<std::size_t>(row * nk)];
            for (std::int64_t k = 0; k < nk; ++k) dst[k] = src[k * s];
        }
        for (std::int64_t dy = -r; dy <= r; ++dy) {
            const auto [j0, j1] = range(dy, ny, h);
            std::uint64_t sum = 0;
            for (std::int64_t j = j0; j < j1; ++j) {
                const std::uint8_t* pa = &la[static_cast<std::size_t>(j * nx + k0)];
                // range keeps j * s + dy within 0..h - 1, so this row exists in cols.
                const std::uint8_t* pb = &cols[static_cast<std::size_t>((j * s + dy) * nk)];
                sum += abs_diff_sum(pa, pb, nk);
            }
            const auto at = static_cast<std::size_t>((dy + r) * side + (dx + r));
            sums[at] = sum;
            counts[at] = (j1 - j0) * nk;
        }
    }

    std::int32_t best_dx = 0, best_dy = 0;
    double best = std::numeric_limits<double>::infinity();
    // Requiring half the samples stops a tiny overlap from winning by chance. On a 4 x 4 image
    // with 16 samples, shift (2, 0) keeps 8 and counts, while (2, 1) keeps 6 and does not. The
    // zero shift keeps them all, so a score is always found.
    const std::int64_t need = n_points / 2;
    for (std::int64_t dy = -r; dy <= r; ++dy) {
        for (std::int64_t dx = -r; dx <= r; ++dx) {
            const auto at = static_cast<std::size_t>((dy + r) * side + (dx + r));
            const std::int64_t m = counts[at];
            // A shift that overlaps no sample at all has no score (a 1 x 1
            // image would otherwise divide 0 by 0).
            if (m < need || m == 0) continue;
            const double score = static_cast<double>(sums[at]) / static_cast<double>(m);
            const bool lower = score < best - 1e-9;
            // Equal scores go to the shift nearer zero, so two flat images yield (0, 0). At equal
            // distance the earlier one in scan order stays.
            const bool tie = std::fabs(score - best) <= 1e-9 &&
                             std::abs(dx) + std::abs(dy) < std::abs(best_dx) + std::abs(best_dy);
            if (lower || tie) {
                best = score;
                best_dx = static_cast<std::int32_t>(dx);
                best_dy = static_cast<std::int32_t>(dy);
            }
        }
    }
    return std::pair<std::int32_t, std::int32_t>{best_dx, best_dy};
}

}  // namespace vesk::stack
