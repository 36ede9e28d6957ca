/*
 * Applies four photographic flaws to packed RGB8 pixels: a contrast and colour push, red and blue
 * fringing, a warm glow, and a shifted, rotated copy. The first three change the buffer in place
 * and share their work out through par, while the last writes from one buffer to another in a
 * single loop. Strengths are clamped first, with NaN taken as no effect, and zero strength skips
 * the pixel work. Functions that take a width and height return without writing when the buffer is
 * too short for them.
 */
#include "accident.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "par.h"

namespace vesk::accident {
namespace {

// Clamp in which NaN takes `nan_value` (the neutral setting of the parameter).
double clamp_or(double v, double lo, double hi, double nan_value) {
    // NaN must be caught first: both comparisons below are false for it, so it would come back
    // unchanged.
    if (std::isnan(v)) return nan_value;
    return v < lo ? lo : (v > hi ? hi : v);
}

// NaN fails the first comparison and becomes 0.
double clamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// Divides the length rather than multiplying the sides, so nothing can overflow; after it passes,
// width * height * 3 fits in len. With width 5 and height 4, 60 bytes give 4 rows and pass, 59
// give 3 and fail.
bool shape_ok(std::size_t len, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return false;
    return len / 3 / static_cast<std::size_t>(width) >= static_cast<std::size_t>(height);
}

// Bilinear sample of channel `c` at (X, Y), already inside the image.
double bilinear(const std::uint8_t* img, std::int32_t width, std::int32_t height, int c, double X,
                double Y) {
    const auto x0 = static_cast<std::int32_t>(std::floor(X));
    const auto y0 = static_cast<std::int32_t>(std::floor(Y));
    // On the last column the right neighbour is the column itself, which keeps the read inside the
    // image; fx is 0 there anyway.
    const std::int32_t x1 = x0 + 1 < width ? x0 + 1 : width - 1;
    const std::int32_t y1 = y0 + 1 < height ? y0 + 1 : height - 1;
    const double fx = X - x0;
    const double fy = Y - y0;
    auto p = [&](std::int32_t x, std::int32_t y) {
        return static_cast<double>(
            img[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)]);
    };
    return (1.0 - fy) * ((1.0 - fx) * p(x0, y0) + fx * p(x1, y0)) +
           fy * ((1.0 - fx) * p(x0, y1) + fx * p(x1, y1));
}

// Clamps a position into 0..hi; NaN goes to 0.
double clamp_pos(double v, double hi) { return v > 0.0 ? (v < hi ? v : hi) : 0.0; }

}  // namespace

// Rounds halves away from zero, so 127.5 gives 128. The range is settled before the cast because
// converting an out-of-range double is undefined; the negated test also sends NaN to 0.
std::uint8_t to_byte(double v) {
    const double r = std::round(v);
    if (!(r > 0.0)) return 0;
    if (r > 255.0) return 255;
    return static_cast<std::uint8_t>(r);
}

void crush(std::uint8_t* rgb, std::size_t len, double amount) {
    const double a = clamp_or(amount, 0.0, 1.0, 0.0);
    if (a == 0.0) return;
    // Every pixel is its own: groups of kGroup pixels go out in bands.
    constexpr std::size_t kGroup = 4096;
    const std::size_t pixels = len / 3;
    par::bands((pixels + kGroup - 1) / kGroup, [&](std::size_t first, std::size_t count) {
        // The last group may be partial: 5000 pixels make two groups, and the second stops at
        // pixel 5000 instead of 8192.
        const std::size_t end = std::min(pixels, (first + count) * kGroup) * 3;
        for (std::size_t i = first * kGroup * 3; i < end; i += 3) {
            const double r = rgb[i] / 255.0;
            const double g = rgb[i + 1] / 255.0;
            const double b = rgb[i + 2] / 255.0;
            const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            // Positive above mid luma and negative below, at most 0.075 either way, so bright
            // pixels gain red and lose blue while dark ones do the reverse.
            const double k = (Y - 0.5) * a * 0.15;
            // The curve keeps 0, 0.5 and 1 in place and pushes other values away from the middle.
            // For a grey of 0.25 at a = 1 it gives 0.15625, and the tint then moves red to about
            // 0.128 and blue to about 0.184.
            const double r2 = r + a * r * (1.0 - r) * (2.0 * r - 1.0) + k * 4.0 * r * (1.0 - r);
            const double g2 = g + a * g * (1.0 - g) * (2.0 * g - 1.0);
            const double b2 = b + a * b * (1.0 - b) * (2.0 * b - 1.0) - k * 4.0 * b * (1.0 - b);
            rgb[i] = to_byte(clamp01(r2) * 255.0);
            rgb[i + 1] = to_byte(clamp01(g2) * 255.0);
            rgb[i + 2] = to_byte(clamp01(b2) * 255.0);
        }
    });
}

void fringe(std::uint8_t* rgb, std::size_t len, std::int32_t width, std::int32_t height,
            double amount) {
    if (!shape_ok(len, width, height)) return;
    const double a = clamp_or(amount, -0.05, 0.05, 0.0);
    if (a == 0.0) return;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    // Samples come from displaced positions, so reading the live buffer would pick up pixels
    // already changed.
    const std::vector<std::uint8_t> copy(rgb, rgb + n);
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    const double wmax = width - 1;
    const double hmax = height - 1;
    // Red and blue are sampled at opposite scales about the centre, and green is left alone. With
    // cx = 50 and a = 0.05, column 90 takes red from 92 and blue from 88.
    const double kr = 1.0 + a;
    const double kb = 1.0 - a;
    // Every pixel reads only the copy, so rows go out in bands.
    par::for_rows(static_cast<std::size_t>(height), [&](std::size_t row) {
        const auto y = static_cast<std::int32_t>(row);
        std::uint8_t* p = rgb + row * static_cast<std::size_t>(width) * 3;
        for (std::int32_t x = 0; x < width; ++x, p += 3) {
            const double rx = clamp_pos(cx + kr * (x - cx), wmax);
            const double ry = clamp_pos(cy + kr * (y - cy), hmax);
            const double bx = clamp_pos(cx + kb * (x - cx), wmax);
            const double by = clamp_pos(cy + kb * (y - cy), hmax);
            p[0] = to_byte(bilinear(copy.data(), width, height, 0, rx, ry));
            p[2] = to_byte(bilinear(copy.data(), width, height, 2, bx, by));
        }
    });
}

void halation(std::uint8_t* rgb, std::size_t len, std::int32_t width, std::int32_t height,
              std::int32_t radius, double threshold, double strength) {
    if (!shape_ok(len, width, height)) return;
    const double s = clamp_or(strength, 0.0, 1.0, 0.0);
    if (s == 0.0) return;
    // The cap of 0.99 keeps the divisor 1 - t in the mask above zero.
    const double t = clamp_or(threshold, 0.0, 0.99, 0.0);
    // Zero becomes 1, 1 to 63 stay, and all else, negatives included, becomes 64.
    const std::int32_t r = radius == 0 ? 1 : (radius >= 1 && radius <= 63 ? radius : 64);
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const std::size_t px = w * h;

    // Every pass writes each value from inputs the pass does not write, so
    // each goes out in bands of rows.
    std::vector<float> mask(px);
    par::for_rows(h, [&](std::size_t y) {
        for (std::size_t i = y * w; i < (y + 1) * w; ++i) {
            const double R = rgb[3 * i], G = rgb[3 * i + 1], B = rgb[3 * i + 2];
            const double Y = R * 0.2126 / 255.0 + G * 0.7152 / 255.0 + B * 0.0722 / 255.0;
            // Rescales luma above the threshold to 0..1: with t = 0.8, a luma of 0.9 gives 0.5 and
            // anything up to 0.8 gives 0.
            mask[i] = static_cast<float>(clamp01((Y - t) / (1.0 - t)));
        }
    });

    // Box blur, edge pixels repeated, each output the plain sum over the
    // window in order divided by its width.
    const float div = static_cast<float>(2 * r + 1);
    std::vector<float> horiz(px);
    par::for_rows(h, [&](std::size_t y) {
        const float* row = &mask[y * w];
        for (std::int32_t x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (std::int32_t k = -r; k <= r; ++k) {
                std::int32_t xx = x + k;
                xx = xx < 0 ? 0 : (xx > width - 1 ? width - 1 : xx);
                sum += row[xx];
            }
            horiz[y * w + static_cast<std::size_t>(x)] = sum / div;
        }
    });
    // The vertical pass reads only horiz, so the mask can be overwritten once the horizontal pass
    // is complete.
    std::vector<float>& glow = mask;  // reused for the vertical pass
    par::for_rows(h, [&](std::size_t row) {
        const auto y = static_cast<std::int32_t>(row);
        for (std::size_t x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (std::int32_t k = -r; k <= r; ++k) {
                std::int32_t yy = y + k;
                yy = yy < 0 ? 0 : (yy > height - 1 ? height - 1 : yy);
                sum += horiz[static_cast<std::size_t>(yy) * w + x];
            }
            glow[static_cast<std::size_t>(y) * w + x] = sum / div;
        }
    });

    par::for_rows(h, [&](std::size_t y) {
        for (std::size_t i = y * w; i < (y + 1) * w; ++i) {
            // Adds the glow mostly to red, less to green and least to blue. With s = 1 and glow
            // 0.5, u is 0.4 and the channels gain 102, 56.1 and 35.7 before to_byte rounds and
            // caps them at 255.
            const double u = s * static_cast<double>(glow[i]) * 0.8;
            rgb[3 * i] = to_byte(u * 255.0 + rgb[3 * i]);
            rgb[3 * i + 1] = to_byte(0.55 * u * 255.0 + rgb[3 * i + 1]);
            rgb[3 * i + 2] = to_byte(0.35 * u * 255.0 + rgb[3 * i + 2]);
        }
    });
}

// The buffers must not overlap: the copy uses memcpy, and the loop reads src at displaced
// positions while writing dst.
void shake(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::int32_t width,
           std::int32_t height, std::uint64_t seed, double amount) {
    if (!shape_ok(len, width, height)) return;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    const double A = clamp_or(amount, 0.0, 64.0, 0.0);
    if (A == 0.0) {
        std::memcpy(dst, src, n);
        return;
    }
    // The three draws below are taken in a fixed order, dx, dy, then theta; reordering them
    // changes the picture a seed gives.
    SplitMix64 rng(seed ^ SplitMix64::kGolden);
    const double dx = A * (2.0 * rng.uniform() - 1.0);
    const double dy = A * (2.0 * rng.uniform() - 1.0);
    // Turns a draw into a signed angle in radians: with A = 10, a draw of 0.75 gives 0.004.
    const double theta = A * (2.0 * rng.uniform() - 1.0) * 0.0008;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    const double wmax = width - 1;
    const double hmax = height - 1;
    std::uint8_t* p = dst;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x, p += 3) {
            // Maps each output pixel back to its source position, undoing the shift and then the
            // rotation, so no output pixel is left unwritten. With no rotation and dx = 5, column
            // 20 reads column 15; positions outside the image take the edge pixel.
            const double X = clamp_pos(cx + c * (x - cx - dx) + s * (y - cy - dy), wmax);
            const double Y = clamp_pos(cy - s * (x - cx - dx) + c * (y - cy - dy), hmax);
            for (int ch = 0; ch < 3; ++ch) p[ch] = to_byte(bilinear(src, width, height, ch, X, Y));
        }
    }
}

}  // namespace vesk::accident
