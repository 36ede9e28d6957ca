// A layer's bevel and its glow, drop shadow and stroke, with the box blur of
// an alpha plane and the painting of a colour through a plane. Rows (and the
// columns of the vertical blur pass) run in bands on the row workers; every
// value is computed as the serial walk computes it.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// One row's box pass: the window sum of pixel 0 in order, then at each step
// the value entering less the value leaving, in 32-bit. at(k) is the row's
// value k (0 <= k < n).
template <class At>
void box_row(At&& at, float* d, std::size_t n, std::size_t r) {
    const float div = static_cast<float>(2 * r + 1);
    const auto ir = static_cast<std::int64_t>(r);
    float sum = 0.0f;
    for (std::int64_t j = -ir; j <= ir; ++j) sum += at(clamp_index(j, n));
    for (std::size_t x = 0; x < n; ++x) {
        d[x] = sum / div;
        const auto ix = static_cast<std::int64_t>(x);
        sum += at(clamp_index(ix + ir + 1, n)) - at(clamp_index(ix - ir, n));
    }
}

// Sixteen lines side by side: col holds value k of line l at col[k * 16 + l]
// (n values a line), out receives the results the same way. Each lane runs
// box_row's steps on its own line.
void box_lanes_scalar(const float* col, float* out, std::size_t n, std::size_t r) noexcept {
    const float div = static_cast<float>(2 * r + 1);
    const auto ir = static_cast<std::int64_t>(r);
    float sum[16] = {};
    for (std::int64_t j = -ir; j <= ir; ++j) {
        const float* c = col + clamp_index(j, n) * 16;
        for (int l = 0; l < 16; ++l) sum[l] += c[l];
    }
    for (std::size_t x = 0; x < n; ++x) {
        const auto ix = static_cast<std::int64_t>(x);
        const float* add = col + clamp_index(ix + ir + 1, n) * 16;
        const float* sub = col + clamp_index(ix - ir, n) * 16;
        for (int l = 0; l < 16; ++l) {
            out[x * 16 + l] = sum[l] / div;
            sum[l] += add[l] - sub[l];
        }
    }
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
[[gnu::target("avx512f")]] void box_lanes_avx512(const float* col, float* out, std::size_t n,
                                                std::size_t r) noexcept {
    const __m512 div = _mm512_set1_ps(static_cast<float>(2 * r + 1));
    const auto ir = static_cast<std::int64_t>(r);
    __m512 sum = _mm512_setzero_ps();
    for (std::int64_t j = -ir; j <= ir; ++j) sum = _mm512_add_ps(sum, _mm512_loadu_ps(col + clamp_index(j, n) * 16));
    for (std::size_t x = 0; x < n; ++x) {
        const auto ix = static_cast<std::int64_t>(x);
        _mm512_storeu_ps(out + x * 16, _mm512_div_ps(sum, div));
        const __m512 add = _mm512_loadu_ps(col + clamp_index(ix + ir + 1, n) * 16);
        const __m512 sub = _mm512_loadu_ps(col + clamp_index(ix - ir, n) * 16);
        sum = _mm512_add_ps(sum, _mm512_sub_ps(add, sub));
    }
}

// box_v's step on the columns [xa, xb): d = sum / div, then sum += add - sub.
[[gnu::target("avx512f")]] void box_v_step_avx512(float* sum, float* d, const float* add, const float* sub,
                                                 std::size_t xa, std::size_t xb, float div) noexcept {
    const __m512 vd = _mm512_set1_ps(div);
    std::size_t x = xa;
    for (; x + 16 <= xb; x += 16) {
        const __m512 s = _mm512_loadu_ps(sum + x);
        _mm512_storeu_ps(d + x, _mm512_div_ps(s, vd));
        _mm512_storeu_ps(sum + x, _mm512_add_ps(s, _mm512_sub_ps(_mm512_loadu_ps(add + x), _mm512_loadu_ps(sub + x))));
    }
    for (; x < xb; ++x) {
        d[x] = sum[x] / div;
        sum[x] += add[x] - sub[x];
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Whether the sixteen-lane code runs at this level on this processor.
bool use_avx512(raster::Simd level) noexcept {
    return level == raster::Simd::Avx512 && raster::best_simd() == raster::Simd::Avx512;
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// r[l] = element l of each of the sixteen vectors, for every l: the 16 x 16
// block transposed.
[[gnu::target("avx512f"), gnu::always_inline]] inline void transpose16(__m512 r[16]) noexcept {
    __m512 t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 16; i += 4) {
        r[i] = _mm512_shuffle_ps(t[i], t[i + 2], 0x44);
        r[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], 0xEE);
        r[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        r[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
    }
    for (int i = 0; i < 4; ++i) {
        t[i] = _mm512_shuffle_f32x4(r[i], r[i + 4], 0x88);
        t[i + 4] = _mm512_shuffle_f32x4(r[i], r[i + 4], 0xDD);
        t[i + 8] = _mm512_shuffle_f32x4(r[i + 8], r[i + 12], 0x88);
        t[i + 12] = _mm512_shuffle_f32x4(r[i + 8], r[i + 12], 0xDD);
    }
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm512_shuffle_f32x4(t[i], t[i + 8], 0x88);
        r[i + 8] = _mm512_shuffle_f32x4(t[i], t[i + 8], 0xDD);
    }
}

// Sixteen rows of `width` values (stride `width`) from src into the lane
// layout col[k * 16 + l], and back (to_rows).
[[gnu::target("avx512f")]] void lanes_from_rows(const float* src, std::size_t width, float* col) noexcept {
    std::size_t k = 0;
    for (; k + 16 <= width; k += 16) {
        __m512 r[16];
        for (int l = 0; l < 16; ++l) r[l] = _mm512_loadu_ps(src + static_cast<std::size_t>(l) * width + k);
        transpose16(r);
        for (int j = 0; j < 16; ++j) _mm512_storeu_ps(col + (k + static_cast<std::size_t>(j)) * 16, r[j]);
    }
    for (; k < width; ++k)
        for (std::size_t l = 0; l < 16; ++l) col[k * 16 + l] = src[l * width + k];
}

// clamped_alpha_to's values of pixels [from, to) sixteen at a time; returns
// where it stopped.
[[gnu::target("avx512f")]] std::size_t clamped_alpha_avx512(const float* p, float* plane, std::size_t from,
                                                           std::size_t to) noexcept {
    const __m512i pick = _mm512_set_epi32(31, 27, 23, 19, 15, 11, 7, 3, 31, 27, 23, 19, 15, 11, 7, 3);
    const __m512 one = _mm512_set1_ps(1.0f);
    std::size_t i = from;
    for (; i + 16 <= to; i += 16) {
        const float* q = p + i * 4;
        const __m512 a01 = _mm512_permutex2var_ps(_mm512_loadu_ps(q), pick, _mm512_loadu_ps(q + 16));
        const __m512 a23 = _mm512_permutex2var_ps(_mm512_loadu_ps(q + 32), pick, _mm512_loadu_ps(q + 48));
        const __m512 v = _mm512_shuffle_f32x4(a01, a23, 0x44);
        // v > 0 ? (v < 1 ? v : 1) : 0
        const __m512 c = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, one, _CMP_LT_OQ), one, v);
        _mm512_storeu_ps(plane + i, _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ), c));
    }
    return i;
}

// lanes_from_rows of the clamped alpha of sixteen rows of `width` RGBA
// pixels (stride width * 4 values).
[[gnu::target("avx512f")]] void lanes_from_alpha(const float* rgba, std::size_t width, float* col) noexcept {
    const __m512i pick = _mm512_set_epi32(31, 27, 23, 19, 15, 11, 7, 3, 31, 27, 23, 19, 15, 11, 7, 3);
    const __m512 one = _mm512_set1_ps(1.0f);
    std::size_t k = 0;
    for (; k + 16 <= width; k += 16) {
        __m512 r[16];
        for (std::size_t l = 0; l < 16; ++l) {
            const float* q = rgba + (l * width + k) * 4;
            const __m512 a01 = _mm512_permutex2var_ps(_mm512_loadu_ps(q), pick, _mm512_loadu_ps(q + 16));
            const __m512 a23 = _mm512_permutex2var_ps(_mm512_loadu_ps(q + 32), pick, _mm512_loadu_ps(q + 48));
            const __m512 v = _mm512_shuffle_f32x4(a01, a23, 0x44);
            // v > 0 ? (v < 1 ? v : 1) : 0
            const __m512 c = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, one, _CMP_LT_OQ), one, v);
            r[l] = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ), c);
        }
        transpose16(r);
        for (int j = 0; j < 16; ++j) _mm512_storeu_ps(col + (k + static_cast<std::size_t>(j)) * 16, r[j]);
    }
    for (; k < width; ++k)
        for (std::size_t l = 0; l < 16; ++l) col[k * 16 + l] = clamp01(rgba[(l * width + k) * 4 + 3]);
}

[[gnu::target("avx512f")]] void lanes_to_rows(const float* col, std::size_t width, float* dst) noexcept {
    std::size_t k = 0;
    for (; k + 16 <= width; k += 16) {
        __m512 r[16];
        for (int j = 0; j < 16; ++j) r[j] = _mm512_loadu_ps(col + (k + static_cast<std::size_t>(j)) * 16);
        transpose16(r);
        for (int l = 0; l < 16; ++l) _mm512_storeu_ps(dst + static_cast<std::size_t>(l) * width + k, r[l]);
    }
    for (; k < width; ++k)
        for (std::size_t l = 0; l < 16; ++l) dst[l * width + k] = col[k * 16 + l];
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The horizontal pass over `height` rows of `width` values: rows in bands,
// sixteen rows at a time side by side (each lane walks its own row in
// box_row's order), the rows left over one by one. With kAlpha the values
// are the clamped alpha of RGBA pixels at src.
template <bool kAlpha>
void box_h_rows(const float* src, float* dst, std::size_t width, std::size_t height, std::size_t r,
                raster::Simd level) {
    constexpr std::size_t kStride = kAlpha ? 4 : 1;
    auto value = [src, width](std::size_t y, std::size_t k) {
        if constexpr (kAlpha) return clamp01(src[(y * width + k) * 4 + 3]);
        else return src[y * width + k];
    };
    par::bands(height, [&](std::size_t first, std::size_t count) {
        const std::size_t end = first + count;
        std::size_t y = first;
        if (count >= 16) {
            std::vector<float> col(width * 16), out(width * 16);
            const bool vec = use_avx512(level);
            for (; y + 16 <= end; y += 16) {
#if defined(__x86_64__)
                if (vec) {
                    if constexpr (kAlpha) lanes_from_alpha(src + y * width * kStride, width, col.data());
                    else lanes_from_rows(src + y * width, width, col.data());
                    box_lanes_avx512(col.data(), out.data(), width, r);
                    lanes_to_rows(out.data(), width, dst + y * width);
                    continue;
                }
#endif
                for (std::size_t l = 0; l < 16; ++l)
                    for (std::size_t k = 0; k < width; ++k) col[k * 16 + l] = value(y + l, k);
                box_lanes_scalar(col.data(), out.data(), width, r);
                for (std::size_t l = 0; l < 16; ++l)
                    for (std::size_t k = 0; k < width; ++k) dst[(y + l) * width + k] = out[k * 16 + l];
            }
        }
        for (; y < end; ++y) box_row([&](std::size_t k) { return value(y, k); }, dst + y * width, width, r);
    });
}

}  // namespace

void detail::box_h_at(raster::Simd level, std::span<const float> src, std::span<float> dst, std::size_t width,
                      std::size_t height, std::size_t r) {
    if (width == 0 || height == 0) return;
    if (src.size() < width * height || dst.size() < width * height) return;
    box_h_rows<false>(src.data(), dst.data(), width, height, r, level);
}

namespace {

// The vertical pass on the columns [xa, xb): every column keeps its own
// running sum; walking the rows keeps memory access sequential while each
// column adds in the same order as a column-by-column walk would. after(y)
// runs once row y of dst is written there.
template <class After>
void box_v_columns(const float* src, float* dst, std::size_t width, std::size_t height, std::size_t r,
                   std::size_t xa, std::size_t xb, bool vec, After&& after) {
    const float div = static_cast<float>(2 * r + 1);
    const auto ir = static_cast<std::int64_t>(r);
    std::vector<float> sum(width, 0.0f);
    for (std::int64_t j = -ir; j <= ir; ++j) {
        const float* s = src + clamp_index(j, height) * width;
        for (std::size_t x = xa; x < xb; ++x) sum[x] += s[x];
    }
    for (std::size_t y = 0; y < height; ++y) {
        float* d = dst + y * width;
        const auto iy = static_cast<std::int64_t>(y);
        const float* add = src + clamp_index(iy + ir + 1, height) * width;
        const float* sub = src + clamp_index(iy - ir, height) * width;
#if defined(__x86_64__)
        if (vec) {
            box_v_step_avx512(sum.data(), d, add, sub, xa, xb, div);
            after(y);
            continue;
        }
#else
        (void)vec;
#endif
        for (std::size_t x = xa; x < xb; ++x) {
            d[x] = sum[x] / div;
            sum[x] += add[x] - sub[x];
        }
        after(y);
    }
}

}  // namespace

void detail::box_v_at(raster::Simd level, std::span<const float> src, std::span<float> dst, std::size_t width,
                      std::size_t height, std::size_t r) {
    if (width == 0 || height == 0) return;
    if (src.size() < width * height || dst.size() < width * height) return;
    const bool vec = use_avx512(level);
    // Bands of columns run on the row workers.
    par::bands(width, [&](std::size_t xa, std::size_t count) {
        box_v_columns(src.data(), dst.data(), width, height, r, xa, xa + count, vec, [](std::size_t) {});
    });
}

void box_h(std::span<const float> src, std::span<float> dst, std::size_t width,
           std::size_t height, std::size_t r) {
    detail::box_h_at(raster::best_simd(), src, dst, width, height, r);
}

void box_v(std::span<const float> src, std::span<float> dst, std::size_t width,
           std::size_t height, std::size_t r) {
    detail::box_v_at(raster::best_simd(), src, dst, width, height, r);
}

namespace {

// The layer's alpha clamped to 0..1 into `plane` (width * height values), in
// bands of rows.
void clamped_alpha_to(const FloatRgba& layer, float* plane, raster::Simd level) {
    const std::size_t n = layer.width * layer.height, w = layer.width;
    const float* p = layer.data.data();
    const std::size_t have = std::min(n, layer.data.size() / 4);
    if (w == 0) return;
    const bool vec = use_avx512(level);
    par::bands((n + w - 1) / w, [&](std::size_t first, std::size_t count) {
        const std::size_t end = std::min(n, (first + count) * w);
        std::size_t i = first * w;
#if defined(__x86_64__)
        if (vec) i = clamped_alpha_avx512(p, plane, i, std::min(end, have));
#endif
        for (; i < end; ++i) plane[i] = i < have ? clamp01(p[i * 4 + 3]) : 0.0f;
    });
}

// blur_alpha's first three passes: the radius of its passes, with the
// input of the last (vertical) pass in scratch; or nothing, with
// blur_alpha's values (the clamped alpha) in plane.
std::optional<std::size_t> blur_alpha_start(const FloatRgba& layer, float radius, float* plane, float* scratch,
                                            raster::Simd level) {
    const std::size_t w = layer.width, h = layer.height;
    // A NaN radius counts as positive.
    if ((!(radius > 0.0f) && !std::isnan(radius)) || w == 0 || h == 0) {
        clamped_alpha_to(layer, plane, level);
        return std::nullopt;
    }
    const std::size_t r = box_radius(radius * 0.5f, w, h);
    const std::size_t n = w * h;
    if (layer.data.size() / 4 >= n) {
        // The first pass reads the clamped alpha straight from the layer.
        box_h_rows<true>(layer.data.data(), scratch, w, h, r, level);
    } else {
        clamped_alpha_to(layer, plane, level);
        detail::box_h_at(level, {plane, n}, {scratch, n}, w, h, r);
    }
    detail::box_v_at(level, {scratch, n}, {plane, n}, w, h, r);
    detail::box_h_at(level, {plane, n}, {scratch, n}, w, h, r);
    return r;
}

// blur_alpha's values into `plane`, with `scratch` of the same size.
void blur_alpha_to(const FloatRgba& layer, float radius, float* plane, float* scratch, raster::Simd level) {
    const std::size_t n = layer.width * layer.height;
    if (auto r = blur_alpha_start(layer, radius, plane, scratch, level))
        detail::box_v_at(level, {scratch, n}, {plane, n}, layer.width, layer.height, *r);
}

}  // namespace

raster::Values blur_alpha(const FloatRgba& layer, float radius) {
    const std::size_t n = layer.width * layer.height;
    raster::Values plane(n), scratch(n);  // every value written by the passes
    blur_alpha_to(layer, radius, plane.data(), scratch.data(), raster::best_simd());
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
    const std::size_t n = w * h;
    const raster::Simd level = raster::best_simd();
    // The blurred alpha and its scratch plane in a pooled raster buffer (four
    // values a pixel) when the layer holds all its pixels.
    const bool whole = layer.data.size() == n * 4;
    FloatRgba planes = whole ? FloatRgba::unset(w, h) : FloatRgba();
    raster::Values a_own, t_own;
    float* a = nullptr;
    float* t = nullptr;
    if (whole) {
        a = planes.data.data();
        t = a + n;
        box_h_rows<true>(layer.data.data(), t, w, h, r, level);  // straight from the clamped alpha
    } else {
        a_own = clamped_alpha(layer);
        t_own.resize(n);  // every value written by box_h
        a = a_own.data();
        t = t_own.data();
        detail::box_h_at(level, {a, n}, {t, n}, w, h, r);
    }
    detail::box_v_at(level, {t, n}, {a, n}, w, h, r);
    const float* const bp = a;

    const double rad = static_cast<double>(angle_degrees) * (3.14159265358979323846 / 180.0);
    const auto s = static_cast<float>(std::sin(rad));
    const auto c = static_cast<float>(std::cos(rad));
    const float k = strength * 3.0f * 255.0f;
    par::bands(h, [&](std::size_t first, std::size_t count) {
        // Per row, the shaded pixels' colours and offsets as one batch of
        // shift_encoded (shift_batch gives its values bit for bit).
        std::vector<float> v(w * 3);
        std::vector<double> off(w * 3);
        std::vector<std::size_t> at(w);
        for (std::size_t y = first; y < first + count; ++y) {
            const std::size_t ym = y > 0 ? y - 1 : 0, yp = y + 1 < h ? y + 1 : h - 1;
            std::size_t m = 0;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t xm = x > 0 ? x - 1 : 0, xp = x + 1 < w ? x + 1 : w - 1;
                const float gx = 0.5f * (bp[y * w + xp] - bp[y * w + xm]);
                const float gy = -0.5f * (bp[yp * w + x] - bp[ym * w + x]);
                const float shade = -(gx * c + gy * s) * k;
                // A NaN shade (an angle that is not finite, or 0 x infinity) is
                // no shading at all, like a flat gradient.
                if (shade == 0.0f || std::isnan(shade)) continue;
                const float* p = layer.data.data() + (y * w + x) * 4;
                const auto s64 = static_cast<double>(shade);
                for (std::size_t ch = 0; ch < 3; ++ch) {
                    v[m * 3 + ch] = p[ch];
                    off[m * 3 + ch] = s64;
                }
                at[m++] = x;
            }
            detail::shift_batch(v.data(), off.data(), v.data(), m * 3, level);
            for (std::size_t i = 0; i < m; ++i) {
                float* p = layer.data.data() + (y * w + at[i]) * 4;
                for (std::size_t ch = 0; ch < 3; ++ch) p[ch] = v[i * 3 + ch];
            }
        }
    });
}

namespace {

// The eight offsets of the stroke's shifted copies.
void stroke_offsets(float stroke, std::size_t w, std::size_t h, std::int64_t ox[8], std::int64_t oy[8]) {
    const float two_pi = 2.0f * 3.14159265358979323846f;
    for (int i = 0; i < 8; ++i) {
        const float theta = two_pi * static_cast<float>(i) / 8.0f;
        ox[i] = pixel_offset(stroke * std::cos(theta), w);
        oy[i] = pixel_offset(stroke * std::sin(theta), h);
    }
}

// The stroke's plane: per pixel the largest of the eight shifted copies of
// the clamped alpha `a` and of `a` itself, row by row in the same order
// (the values are in 0..1, never NaN).
void stroke_plane(const float* a, float* d, std::size_t w, std::size_t h, float stroke) {
    const auto iw = static_cast<std::int64_t>(w), ih = static_cast<std::int64_t>(h);
    std::int64_t ox[8], oy[8];
    stroke_offsets(stroke, w, h, ox, oy);
    par::for_rows(h, [&](std::size_t yu) {
        const auto y = static_cast<std::int64_t>(yu);
        float* dst = d + yu * w;
        std::fill(dst, dst + w, 0.0f);
        for (int i = 0; i < 8; ++i) {
            const std::int64_t x0 = std::max<std::int64_t>(ox[i], 0), x1 = std::min(iw, iw + ox[i]);
            const std::int64_t y0 = std::max<std::int64_t>(oy[i], 0), y1 = std::min(ih, ih + oy[i]);
            if (y < y0 || y >= y1) continue;
            const float* src = a + static_cast<std::size_t>(y - oy[i]) * w;
            for (std::int64_t x = x0; x < x1; ++x) {
                const float v = src[x - ox[i]];
                if (v > dst[x]) dst[x] = v;
            }
        }
        const float* own = a + yu * w;
        for (std::size_t x = 0; x < w; ++x)
            if (own[x] > dst[x]) dst[x] = own[x];
    });
}

// One colour painted through a plane, as paint_mask paints it into a
// transparent raster.
struct Paint {
    const float* plane = nullptr;
    float rgb[3] = {0.0f, 0.0f, 0.0f};
    std::int64_t dx = 0, dy = 0;
    float strength = 0.0f;
};

Paint make_paint(const float* plane, const std::array<double, 3>& colour, std::int64_t dx, std::int64_t dy,
                 float strength) {
    Paint p;
    p.plane = plane;
    for (int c = 0; c < 3; ++c) p.rgb[c] = static_cast<float>(raster::srgb_decode(colour[static_cast<std::size_t>(c)]));
    p.dx = dx;
    p.dy = dy;
    p.strength = strength;
    return p;
}

// Pixel (x, y) of the effects raster: from (0, 0, 0, 0), each painted pixel
// drawn over at opacity 1 in turn, then the layer's own pixel; the steps of
// FloatRgba::over on each painted raster and on the layer, without the
// rasters.
void compose_pixel(float* e, const float* l, const Paint* paints, int count_paints, std::int64_t ix,
                   std::int64_t iy, std::int64_t iw, std::int64_t ih) noexcept {
    float px[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < count_paints; ++k) {
        const Paint& pt = paints[k];
        const std::int64_t sx = ix - pt.dx, sy = iy - pt.dy;
        if (sx < 0 || sx >= iw || sy < 0 || sy >= ih) continue;
        const float o = clamp01(pt.strength * pt.plane[static_cast<std::size_t>(sy * iw + sx)]);
        if (!(o > 0.0f)) continue;
        const float s[4] = {pt.rgb[0], pt.rgb[1], pt.rgb[2], o};
        const float a = clamp01(o) * 1.0f;
        if (a > 0.0f) raster::over_pixel(px, s, a);
    }
    const float a = clamp01(l[3]) * 1.0f;
    if (a > 0.0f) raster::over_pixel(px, l, a);
    e[0] = px[0];
    e[1] = px[1];
    e[2] = px[2];
    e[3] = px[3];
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Four pixels a vector (R, G, B, A each): clamp01 of every lane.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 clamp01x16(__m512 v) noexcept {
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 t = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, one, _CMP_LT_OQ), one, v);
    return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ), t);
}

// raster::over_pixel on four pixels, for the pixels of mask m (all four
// lanes of a pixel alike); a holds each pixel's weight in its four lanes.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 over4(__m512 d, __m512 s, __m512 a,
                                                                   __mmask16 m) noexcept {
    const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
    const __m512 da = clamp01x16(_mm512_permute_ps(d, 0xFF));
    const __m512 keep = _mm512_mul_ps(_mm512_sub_ps(one, a), da);
    const __m512 out = _mm512_add_ps(a, keep);
    const __mmask16 none = m & _mm512_cmp_ps_mask(out, zero, _CMP_LE_OQ);
    __m512 c = _mm512_div_ps(_mm512_add_ps(_mm512_mul_ps(a, s), _mm512_mul_ps(keep, d)), out);
    c = _mm512_mask_mov_ps(c, 0x8888, out);
    d = _mm512_mask_mov_ps(d, m & static_cast<__mmask16>(~none), c);
    return _mm512_mask_mov_ps(d, none, zero);
}

// compose_pixel on pixels x, x + 1, x + 2, x + 3 of row y, each paint either
// wholly inside (inside[k]) or wholly outside for all four.
[[gnu::target("avx512f"), gnu::always_inline]] inline void compose4(float* e, const float* l, const Paint* paints,
                                                                   const bool* inside, int count_paints,
                                                                   std::int64_t x, std::int64_t y,
                                                                   std::int64_t iw) noexcept {
    const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
    const __m512i spread = _mm512_set_epi32(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
    __m512 d = zero;
    for (int k = 0; k < count_paints; ++k) {
        if (!inside[k]) continue;
        const Paint& pt = paints[k];
        const float* src = pt.plane + static_cast<std::size_t>((y - pt.dy) * iw + (x - pt.dx));
        const __m512 v = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(src)));
        const __m512 o = clamp01x16(_mm512_mul_ps(_mm512_set1_ps(pt.strength), v));
        const __mmask16 on = _mm512_cmp_ps_mask(o, zero, _CMP_GT_OQ);
        if (on == 0) continue;
        const __m512 s = _mm512_mask_mov_ps(_mm512_set4_ps(0.0f, pt.rgb[2], pt.rgb[1], pt.rgb[0]), 0x8888, o);
        const __m512 a = _mm512_mul_ps(clamp01x16(o), one);
        d = over4(d, s, a, on & _mm512_cmp_ps_mask(a, zero, _CMP_GT_OQ));
    }
    const __m512 lv = _mm512_loadu_ps(l);
    const __m512 a = _mm512_mul_ps(clamp01x16(_mm512_permute_ps(lv, 0xFF)), one);
    const __mmask16 on = _mm512_cmp_ps_mask(a, zero, _CMP_GT_OQ);
    if (on != 0) d = over4(d, lv, a, on);
    _mm512_storeu_ps(e, d);
}

// Row y of the effects raster: four pixels at a time where each paint's
// source is wholly inside or wholly outside for all four, the rest (at most
// a few pixels at each end per shifted paint) one by one.
[[gnu::target("avx512f")]] void compose_row_avx512(float* e, const float* lp, const Paint* paints, int count_paints,
                                                  std::int64_t y, std::int64_t x0, std::int64_t x1,
                                                  std::int64_t iw, std::int64_t ih) noexcept {
    bool row_in[3] = {false, false, false};
    std::int64_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int k = 0; k < count_paints; ++k) {
        const std::int64_t sy = y - paints[k].dy;
        row_in[k] = sy >= 0 && sy < ih;
        lo[k] = std::max<std::int64_t>(paints[k].dx, 0);
        hi[k] = std::min(iw, iw + paints[k].dx);
    }
    std::int64_t x = x0;
    for (; x + 4 <= x1; x += 4) {
        bool inside[3] = {false, false, false};
        bool mixed = false;
        for (int k = 0; k < count_paints; ++k) {
            if (!row_in[k] || x + 4 <= lo[k] || x >= hi[k]) continue;
            if (x < lo[k] || x + 4 > hi[k]) mixed = true;
            inside[k] = true;
        }
        const auto i = static_cast<std::size_t>(y * iw + x) * 4;
        if (!mixed) {
            compose4(e + i, lp + i, paints, inside, count_paints, x, y, iw);
            continue;
        }
        for (std::int64_t j = x; j < x + 4; ++j)
            compose_pixel(e + i + static_cast<std::size_t>(j - x) * 4, lp + i + static_cast<std::size_t>(j - x) * 4,
                          paints, count_paints, j, y, iw, ih);
    }
    for (; x < x1; ++x) {
        const auto i = static_cast<std::size_t>(y * iw + x) * 4;
        compose_pixel(e + i, lp + i, paints, count_paints, x, y, iw, ih);
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Pixels [x0, x1) of row y of the effects raster; e may be the layer's own
// values (each pixel is read before it is written).
void compose_span(float* e, const FloatRgba& layer, const Paint* paints, int count_paints, std::size_t y,
                  std::size_t x0, std::size_t x1, bool vec) {
    const auto iw = static_cast<std::int64_t>(layer.width), ih = static_cast<std::int64_t>(layer.height);
    const float* lp = layer.data.data();
    const auto iy = static_cast<std::int64_t>(y);
#if defined(__x86_64__)
    if (vec) {
        compose_row_avx512(e, lp, paints, count_paints, iy, static_cast<std::int64_t>(x0),
                           static_cast<std::int64_t>(x1), iw, ih);
        return;
    }
#else
    (void)vec;
#endif
    for (std::size_t x = x0; x < x1; ++x) {
        const std::size_t i = (y * layer.width + x) * 4;
        compose_pixel(e + i, lp + i, paints, count_paints, static_cast<std::int64_t>(x), iy, iw, ih);
    }
}

}  // namespace

FloatRgba detail::edge_effects_at(FloatRgba layer, const EdgeParams& p, raster::Simd level) {
    const bool glow = p.glow > 0.0f, shadow = p.shadow > 0.0f, stroke = p.stroke > 0.0f;
    if (!glow && !shadow && !stroke) return layer;
    const std::size_t w = layer.width, h = layer.height;
    const auto count = raster::value_count(w, h);
    if (!count || *count != layer.data.size() || *count == 0) return detail::edge_effects_reference(std::move(layer), p);
    const std::size_t n = w * h;
    // The three planes and a scratch plane in one pooled raster buffer of
    // four values a pixel. The planes do not depend on one another: the
    // glow's is made last, so that its last pass can draw the effects.
    FloatRgba planes = FloatRgba::unset(w, h);
    float* const glow_plane = planes.data.data();
    float* const shadow_plane = glow_plane + n;
    float* const stroke_d = shadow_plane + n;
    float* const scratch = stroke_d + n;
    Paint shadow_paint, stroke_paint;
    bool shadow_drawn = false;
    if (shadow) {
        blur_alpha_to(layer, p.shadow_blur, shadow_plane, scratch, level);
        const std::int64_t dx = pixel_offset(p.shadow_x, w), dy = pixel_offset(p.shadow_y, h);
        // Shifts beyond the canvas leave no pixel painted.
        const auto iw = static_cast<std::int64_t>(w), ih = static_cast<std::int64_t>(h);
        shadow_drawn = !(dx >= iw || dx <= -iw || dy >= ih || dy <= -ih);
        shadow_paint = make_paint(shadow_plane, colour_or(p.shadow_color, {0.0, 0.0, 0.0}), dx, dy, p.shadow);
    }
    if (stroke) {
        clamped_alpha_to(layer, scratch, level);
        stroke_plane(scratch, stroke_d, w, h, p.stroke);
        stroke_paint = make_paint(stroke_d, colour_or(p.stroke_color, {1.0, 1.0, 1.0}), 0, 0, 1.0f);
    }
    std::optional<std::size_t> glow_r;
    if (glow) glow_r = blur_alpha_start(layer, p.glow_blur, glow_plane, scratch, level);
    // In drawing order: glow, shadow, stroke.
    Paint paints[3];
    int k = 0;
    if (glow) paints[k++] = make_paint(glow_plane, colour_or(p.glow_color, {1.0, 1.0, 1.0}), 0, 0, p.glow);
    if (shadow_drawn) paints[k++] = shadow_paint;
    if (stroke) paints[k++] = stroke_paint;
    // Each pixel of the result needs only the same pixel of the layer (the
    // planes are apart), so it is written over the layer in place.
    const bool vec = use_avx512(level);
    float* const e = layer.data.data();
    if (glow_r) {
        // The glow's last vertical pass in bands of columns; each row of a
        // band is drawn once its glow values are there (the glow is read at
        // the pixel itself, the other planes are whole).
        par::bands(w, [&](std::size_t xa, std::size_t cols) {
            box_v_columns(scratch, glow_plane, w, h, *glow_r, xa, xa + cols, vec,
                          [&](std::size_t y) { compose_span(e, layer, paints, k, y, xa, xa + cols, vec); });
        });
        return layer;
    }
    par::bands(h, [&](std::size_t first, std::size_t rows) {
        for (std::size_t y = first; y < first + rows; ++y) compose_span(e, layer, paints, k, y, 0, w, vec);
    });
    return layer;
}

FloatRgba edge_effects(FloatRgba layer, const EdgeParams& p) {
    return detail::edge_effects_at(std::move(layer), p, raster::best_simd());
}

FloatRgba detail::edge_effects_reference(FloatRgba layer, const EdgeParams& p) {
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
