/*
 * Pure layout arithmetic: each call works only from its arguments and keeps no state, so calls may
 * come in any order. The integer sizes are computed in double and brought back by round_sat, while
 * sums that may pass 32 bits go through wrap_add. The pan clamp first derives a limit per axis and
 * then clips each offset to it symmetrically. The two mark placements split an index 0..8 into
 * column = index % 3 and row = index / 3, and answer nullopt for the input they reject.
 */
#include "frame.h"

#include <cmath>
#include <limits>

namespace vesk::frame {
namespace {

// Rounds half away from zero and saturates into the 32-bit range; NaN gives `nan_value`.
std::int32_t round_sat(double v, std::int32_t nan_value) {
    if (std::isnan(v)) return nan_value;
    const double r = std::round(v);
    // Both bounds are tested before the cast, because converting a double outside the 32-bit range
    // to an integer is undefined.
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Two's-complement sum without signed overflow.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    // For example, doubling 2147483647 gives -2.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Half the overhang of the scaled image, as a fraction of the view: s = 1, image 2000 and view
// 1000 give 500 / 1000 = 0.5. A view of 0 divides to infinity or NaN, and a negative one gives no
// positive limit; both return 0.
double limit(double s, std::int32_t image, std::int32_t view) {
    double over = (s * image - view) * 0.5;
    over = over > 0.0 ? over : 0.0;  // NaN as 0
    const double l = over / view;
    return std::isfinite(l) && l > 0.0 ? l : 0.0;
}

double clamp_sym(double v, double l) {
    if (std::isnan(v)) return 0.0;
    // Without this exit a negative v would come back as -0.0, the negated limit.
    if (l == 0.0) return 0.0;
    return v < -l ? -l : (v > l ? l : v);
}

float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

}  // namespace

std::array<std::int32_t, 3> border(std::int32_t width, std::int32_t height, std::int32_t pct,
                                   std::int32_t px, std::int32_t use_px) {
    std::int32_t b;
    if (use_px != 0) {
        b = px > 0 ? px : 0;
    } else {
        // The percentage refers to the shorter side: 5 percent of 4000 x 3000 gives 150.
        const double shorter = static_cast<double>(width < height ? width : height);
        b = round_sat(pct / 100.0 * shorter, 0);
    }
    const std::int32_t twice = wrap_add(b, b);
    return {b, wrap_add(width, twice), wrap_add(height, twice)};
}

std::array<std::int32_t, 2> ratio(std::int32_t width, std::int32_t height, std::int32_t ratio_w,
                                  std::int32_t ratio_h) {
    const std::int32_t side = width > height ? width : height;
    if (ratio_w < ratio_h) {
        // The product is formed in double, so it cannot overflow as an integer. For 4000 x 3000
        // and 4 : 5 this gives 4000 * 4 / 5 = 3200, hence 3200 x 4000.
        const std::int32_t w = round_sat(static_cast<double>(side) * ratio_w / ratio_h, 1);
        return {w > 1 ? w : 1, side};
    }
    // Equal terms land here too; 0 : 0 makes the quotient NaN, which round_sat turns into 1.
    const std::int32_t h = round_sat(static_cast<double>(side) * ratio_h / ratio_w, 1);
    return {side, h > 1 ? h : 1};
}

std::array<double, 2> clamp_offset(std::int32_t view_w, std::int32_t view_h,
                                   std::int32_t image_w, std::int32_t image_h, double zoom,
                                   double x, double y) {
    double lx = 0.0, ly = 0.0;
    if (image_w > 0 && image_h > 0) {
        const double fit_w = static_cast<double>(view_w) / image_w;
        const double fit_h = static_cast<double>(view_h) / image_h;
        // The smaller factor fits the whole image at zoom 1. View 1000 x 1000, image 2000 x 1000
        // and zoom 2 give s = 2 * 0.5 = 1, so lx = 0.5 and ly = 0.
        const double s = zoom * (fit_w < fit_h ? fit_w : fit_h);
        lx = limit(s, image_w, view_w);
        ly = limit(s, image_h, view_h);
    }
    return {clamp_sym(x, lx), clamp_sym(y, ly)};
}

std::optional<std::array<double, 4>> seal_rect(std::int32_t placement, std::int32_t size) {
    if (placement < 0 || placement > 8 || size < 0 || size > 2) return std::nullopt;
    static constexpr double kWidths[3] = {129.6, 172.8, 237.6};
    const double w = kWidths[size];
    const double h = w * 0.6228813559322034;  // 147 / 236
    const int col = placement % 3, row = placement / 3;
    // 1015.2 is 1080 - 64.8, the same margin on the far side. With w = 172.8 the three columns
    // start at 64.8, 453.6 and 842.4.
    const double x = col == 0 ? 64.8 : (col == 1 ? (1080.0 - w) * 0.5 : 1015.2 - w);
    const double y = row == 0 ? 64.8 : (row == 1 ? (1080.0 - h) * 0.5 : 1015.2 - h);
    return std::array<double, 4>{x, y, w, h};
}

std::optional<std::array<double, 4>> signature_place(std::uint32_t placement, float canvas_w,
                                                     float canvas_h, float mark_w, float mark_h,
                                                     float margin, float offset_x,
                                                     float offset_y, float scale) {
    if (placement > 8) return std::nullopt;
    if (!std::isfinite(margin) || !std::isfinite(offset_x) || !std::isfinite(offset_y))
        return std::nullopt;
    // The negated comparison also rejects NaN, for which v > 0 is false.
    for (float v : {canvas_w, canvas_h, mark_w, mark_h, scale})
        if (!(v > 0.0f) || !std::isfinite(v)) return std::nullopt;
    const float w = mark_w * scale;
    const float h = mark_h * scale;
    // The margin is a share of the shorter canvas side: 0.05 on 1000 x 2000 gives 50 units on both
    // axes.
    const float m = clampf(margin, 0.0f, 0.5f) * (canvas_w < canvas_h ? canvas_w : canvas_h);
    const std::uint32_t col = placement % 3, row = placement / 3;
    float x = col == 0 ? m : (col == 1 ? (canvas_w - w) * 0.5f : canvas_w - m - w);
    float y = row == 0 ? m : (row == 1 ? (canvas_h - h) * 0.5f : canvas_h - m - h);
    // Offsets are fractions of the canvas side along their axis. They are added before the clamp
    // below, so they cannot push a fitting mark off the canvas.
    x += canvas_w * offset_x;
    y += canvas_h * offset_y;
    // A mark wider than the canvas leaves no room to move, so its limit is 0 and it starts at the
    // left edge.
    const float xmax = canvas_w - w > 0.0f ? canvas_w - w : 0.0f;
    const float ymax = canvas_h - h > 0.0f ? canvas_h - h : 0.0f;
    // NaN (an overflowing product minus infinity) lands at 0 like a negative.
    x = x > 0.0f ? (x < xmax ? x : xmax) : 0.0f;
    y = y > 0.0f ? (y < ymax ? y : ymax) : 0.0f;
    return std::array<double, 4>{x, y, w, h};
}

}  // namespace vesk::frame
