// A layer's bevel and its glow, drop shadow and stroke, with the box blur of
// an alpha plane and the painting of a colour through a plane. Rows (and the
// columns of the vertical blur pass) run in bands on the row workers; every
// value is computed as the serial walk computes it.
#include <algorithm>
#include <cmath>

#include "color.h"
#include "par.h"
#include "render.h"

namespace vesk::render {

namespace {

using detail::clamp01;

inline std::size_t clamp_index(std::int64_t i, std::size_t n) noexcept {
    if (i < 0) return 0;
    if (static_cast<std::uint64_t>(i) >= n) return n - 1;
    return static_cast<std::size_t>(i);
}

// A pixel offset from a float: halves away from zero; NaN gives 0; values
// beyond +-limit (which shift everything off the canvas) become +-limit.
std::int64_t pixel_offset(float v, std::size_t limit) noexcept {
    if (std::isnan(v)) return 0;
    double d = std::round(static_cast<double>(v));
    const double lim = static_cast<double>(limit);
    if (d > lim) d = lim;
    if (d < -lim) d = -lim;
    return static_cast<std::int64_t>(d);
}

// A blur radius in whole pixels from an already halved or rounded value:
// halves away from zero, at least 1, at most the larger canvas side; NaN
// gives 1.
std::size_t box_radius(float v, std::size_t width, std::size_t height) noexcept {
    const double maxdim = static_cast<double>(std::max<std::size_t>(std::max(width, height), 1));
    double d = std::isnan(v) ? 1.0 : std::round(static_cast<double>(v));
    if (!(d >= 1.0)) d = 1.0;
    if (d > maxdim) d = maxdim;
    return static_cast<std::size_t>(d);
}

// Every value is written by the bands below (the values are left unset by
// the allocator, not zeroed on the calling thread first).
raster::Values clamped_alpha(const FloatRgba& layer) {
    const std::size_t n = layer.width * layer.height;
    raster::Values a(n);
    const float* p = layer.data.data();
    const std::size_t have = std::min(n, layer.data.size() / 4);
    const std::size_t w = layer.width;
    if (w == 0) return a;
    par::bands((n + w - 1) / w, [&](std::size_t first, std::size_t count) {
        const std::size_t end = std::min(n, (first + count) * w);
        for (std::size_t i = first * w; i < end; ++i) a[i] = i < have ? clamp01(p[i * 4 + 3]) : 0.0f;
    });
    return a;
}

std::array<double, 3> colour_or(std::string_view hex, std::array<double, 3> fallback) {
    if (auto c = color::parse_hex(hex)) return *c;
    return fallback;
}

}  // namespace

void box_h(std::span<const float> src, std::span<float> dst, std::size_t width,
           std::size_t height, std::size_t r) {
    if (width == 0 || height == 0) return;
    if (src.size() < width * height || dst.size() < width * height) return;
    const float div = static_cast<float>(2 * r + 1);
    const auto ir = static_cast<std::int64_t>(r);
    par::for_rows(height, [&](std::size_t y) {
        const float* s = src.data() + y * width;
        float* d = dst.data() + y * width;
        float sum = 0.0f;
        for (std::int64_t j = -ir; j <= ir; ++j) sum += s[clamp_index(j, width)];
        for (std::size_t x = 0; x < width; ++x) {
            d[x] = sum / div;
            const auto ix = static_cast<std::int64_t>(x);
            sum += s[clamp_index(ix + ir + 1, width)] - s[clamp_index(ix - ir, width)];
        }
    });
}

void box_v(std::span<const float> src, std::span<float> dst, std::size_t width,
           std::size_t height, std::size_t r) {
    if (width == 0 || height == 0) return;
    if (src.size() < width * height || dst.size() < width * height) return;
    const float div = static_cast<float>(2 * r + 1);
    const auto ir = static_cast<std::int64_t>(r);
    // Every column keeps its own running sum; walking the rows keeps memory
    // access sequential while each column adds in the same order as a
    // column-by-column walk would. Bands of columns run on the row workers.
    par::bands(width, [&](std::size_t xa, std::size_t count) {
        const std::size_t xb = xa + count;
        std::vector<float> sum(width, 0.0f);
        for (std::int64_t j = -ir; j <= ir; ++j) {
            const float* s = src.data() + clamp_index(j, height) * width;
            for (std::size_t x = xa; x < xb; ++x) sum[x] += s[x];
        }
        for (std::size_t y = 0; y < height; ++y) {
            float* d = dst.data() + y * width;
            const auto iy = static_cast<std::int64_t>(y);
            const float* add = src.data() + clamp_index(iy + ir + 1, height) * width;
            const float* sub = src.data() + clamp_index(iy - ir, height) * width;
            for (std::size_t x = xa; x < xb; ++x) {
                d[x] = sum[x] / div;
                sum[x] += add[x] - sub[x];
            }
        }
    });
}

raster::Values blur_alpha(const FloatRgba& layer, float radius) {
    raster::Values plane = clamped_alpha(layer);
    const std::size_t w = layer.width, h = layer.height;
    // A NaN radius counts as positive.
    if (!(radius > 0.0f) && !std::isnan(radius)) return plane;
    if (w == 0 || h == 0) return plane;
    const std::size_t r = box_radius(radius * 0.5f, w, h);
    raster::Values scratch(plane.size());  // every value written by the first pass
    box_h(plane, scratch, w, h, r);
    box_v(scratch, plane, w, h, r);
    box_h(plane, scratch, w, h, r);
    box_v(scratch, plane, w, h, r);
    return plane;
}

void paint_mask(FloatRgba& target, std::span<const float> plane,
                const std::array<double, 3>& colour, std::int64_t dx, std::int64_t dy,
                float strength) {
    const std::size_t w = target.width, h = target.height;
    if (w == 0 || h == 0) return;
    const float r = static_cast<float>(raster::srgb_decode(colour[0]));
    const float g = static_cast<float>(raster::srgb_decode(colour[1]));
    const float b = static_cast<float>(raster::srgb_decode(colour[2]));
    const auto iw = static_cast<std::int64_t>(w), ih = static_cast<std::int64_t>(h);
    // Shifts beyond the canvas leave no pixel with a source inside.
    if (dx >= iw || dx <= -iw || dy >= ih || dy <= -ih) return;
    const std::int64_t x0 = std::max<std::int64_t>(dx, 0), x1 = std::min(iw, iw + dx);
    const std::int64_t y0 = std::max<std::int64_t>(dy, 0), y1 = std::min(ih, ih + dy);
    par::for_rows(static_cast<std::size_t>(y1 - y0), [&](std::size_t yr) {
        const std::int64_t y = y0 + static_cast<std::int64_t>(yr);
        const auto sy = static_cast<std::size_t>(y - dy);
        float* row = target.data.data() + static_cast<std::size_t>(y) * w * 4;
        for (std::int64_t x = x0; x < x1; ++x) {
            const std::size_t si = sy * w + static_cast<std::size_t>(x - dx);
            if (si >= plane.size()) continue;
            const float o = clamp01(strength * plane[si]);
            if (o > 0.0f) {
                float* p = row + static_cast<std::size_t>(x) * 4;
                p[0] = r;
                p[1] = g;
                p[2] = b;
                p[3] = o;
            }
        }
    });
}

void bevel(FloatRgba& layer, float strength, float depth, float angle_degrees) {
    if (!(strength > 0.0f)) return;
    const std::size_t w = layer.width, h = layer.height;
    if (w == 0 || h == 0) return;
    const std::size_t r = box_radius(depth, w, h);
    raster::Values a = clamped_alpha(layer);
    raster::Values t(a.size());  // every value written by box_h
    box_h(a, t, w, h, r);
    box_v(t, a, w, h, r);
    const raster::Values& bp = a;

    const double rad = static_cast<double>(angle_degrees) * (3.14159265358979323846 / 180.0);
    const auto s = static_cast<float>(std::sin(rad));
    const auto c = static_cast<float>(std::cos(rad));
    const float k = strength * 3.0f * 255.0f;
    par::for_rows(h, [&](std::size_t y) {
        const std::size_t ym = y > 0 ? y - 1 : 0, yp = y + 1 < h ? y + 1 : h - 1;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t xm = x > 0 ? x - 1 : 0, xp = x + 1 < w ? x + 1 : w - 1;
            const float gx = 0.5f * (bp[y * w + xp] - bp[y * w + xm]);
            const float gy = -0.5f * (bp[yp * w + x] - bp[ym * w + x]);
            const float shade = -(gx * c + gy * s) * k;
            // A NaN shade (an angle that is not finite, or 0 x infinity) is
            // no shading at all, like a flat gradient.
            if (shade == 0.0f || std::isnan(shade)) continue;
            float* p = layer.data.data() + (y * w + x) * 4;
            const auto s64 = static_cast<double>(shade);
            for (int ch = 0; ch < 3; ++ch) p[ch] = detail::shift_encoded(p[ch], s64);
        }
    });
}

FloatRgba edge_effects(FloatRgba layer, const EdgeParams& p) {
    const bool glow = p.glow > 0.0f, shadow = p.shadow > 0.0f, stroke = p.stroke > 0.0f;
    if (!glow && !shadow && !stroke) return layer;
    const std::size_t w = layer.width, h = layer.height;
    FloatRgba e = FloatRgba::transparent(w, h);
    if (glow) {
        raster::Values plane = blur_alpha(layer, p.glow_blur);
        FloatRgba g = FloatRgba::transparent(w, h);
        paint_mask(g, plane, colour_or(p.glow_color, {1.0, 1.0, 1.0}), 0, 0, p.glow);
        e.over(g, 1.0f);
    }
    if (shadow) {
        raster::Values plane = blur_alpha(layer, p.shadow_blur);
        FloatRgba s = FloatRgba::transparent(w, h);
        paint_mask(s, plane, colour_or(p.shadow_color, {0.0, 0.0, 0.0}), pixel_offset(p.shadow_x, w),
                   pixel_offset(p.shadow_y, h), p.shadow);
        e.over(s, 1.0f);
    }
    if (stroke) {
        const raster::Values a = clamped_alpha(layer);
        std::vector<float> d(a.size(), 0.0f);
        const auto iw = static_cast<std::int64_t>(w), ih = static_cast<std::int64_t>(h);
        const float two_pi = 2.0f * 3.14159265358979323846f;
        std::int64_t ox[8], oy[8];
        for (int i = 0; i < 8; ++i) {
            const float theta = two_pi * static_cast<float>(i) / 8.0f;
            ox[i] = pixel_offset(p.stroke * std::cos(theta), w);
            oy[i] = pixel_offset(p.stroke * std::sin(theta), h);
        }
        // Row by row: the eight shifted copies in the same order, then the
        // layer's own alpha (the values are in 0..1, never NaN).
        par::for_rows(h, [&](std::size_t yu) {
            const auto y = static_cast<std::int64_t>(yu);
            float* dst = d.data() + yu * w;
            for (int i = 0; i < 8; ++i) {
                const std::int64_t x0 = std::max<std::int64_t>(ox[i], 0), x1 = std::min(iw, iw + ox[i]);
                const std::int64_t y0 = std::max<std::int64_t>(oy[i], 0), y1 = std::min(ih, ih + oy[i]);
                if (y < y0 || y >= y1) continue;
                const float* src = a.data() + static_cast<std::size_t>(y - oy[i]) * w;
                for (std::int64_t x = x0; x < x1; ++x) {
                    const float v = src[x - ox[i]];
                    if (v > dst[x]) dst[x] = v;
                }
            }
            const float* own = a.data() + yu * w;
            for (std::size_t x = 0; x < w; ++x)
                if (own[x] > dst[x]) dst[x] = own[x];
        });
        FloatRgba t = FloatRgba::transparent(w, h);
        paint_mask(t, d, colour_or(p.stroke_color, {1.0, 1.0, 1.0}), 0, 0, 1.0f);
        e.over(t, 1.0f);
    }
    e.over(layer, 1.0f);
    return e;
}

FloatRgba bevel_and_effects(FloatRgba layer, const EdgeParams& p) {
    bevel(layer, p.bevel, p.bevel_depth, p.bevel_angle);
    return edge_effects(std::move(layer), p);
}

}  // namespace vesk::render
