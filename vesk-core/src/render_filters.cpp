// The 14 layer filters. Each works on 8-bit straight-alpha sRGB RGBA, reads
// only the source copy S and writes only the output D (which starts as a copy
// of S), all arithmetic in 32-bit floats. Every output pixel depends on S
// only, so the rows of D are written in bands on the row workers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "par.h"
#include "render.h"

namespace vesk::render {

namespace {

using u8 = std::uint8_t;

// The byte of a value: nearest, halves away from zero, limited to 0..255
// (NaN gives 0).
inline u8 q(float v) noexcept {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    // std::round for 0 < v < 255 without the library call: v - trunc(v) is
    // exact.
    const int t = static_cast<int>(v);
    return static_cast<u8>(v - static_cast<float>(t) >= 0.5f ? t + 1 : t);
}

inline float y709(const u8* p) noexcept {
    return 0.2126f * static_cast<float>(p[0]) + 0.7152f * static_cast<float>(p[1]) +
           0.0722f * static_cast<float>(p[2]);
}
inline float y601(const u8* p) noexcept {
    return 0.3f * static_cast<float>(p[0]) + 0.59f * static_cast<float>(p[1]) +
           0.11f * static_cast<float>(p[2]);
}

// An integer pixel coordinate from a finite float already rounded and known
// to be small (|v| well below 2^31).
inline std::int64_t ii(float v) noexcept { return static_cast<std::int64_t>(v); }

inline std::size_t clampi(std::int64_t v, std::size_t n) noexcept {
    if (v < 0) return 0;
    if (static_cast<std::uint64_t>(v) >= n) return n - 1;
    return static_cast<std::size_t>(v);
}

struct Img {
    const u8* s;
    u8* d;
    std::size_t w, h;
    std::size_t y0 = 0, y1 = 0;  // the rows of D this call writes
    const u8* sp(std::size_t x, std::size_t y) const noexcept { return s + (y * w + x) * 4; }
    u8* dp(std::size_t x, std::size_t y) const noexcept { return d + (y * w + x) * 4; }
};

void mono(const Img& im) {
    for (std::size_t i = im.y0 * im.w, n = im.y1 * im.w; i < n; ++i) {
        const u8* p = im.s + i * 4;
        u8* o = im.d + i * 4;
        const float r = std::round(y709(p));
        const u8 v = r >= 255.0f ? 255 : static_cast<u8>(r);
        o[0] = o[1] = o[2] = v;
    }
}

void fade_scalar(const u8* s, u8* d, std::size_t pixels) noexcept {
    for (std::size_t i = 0; i < pixels; ++i) {
        const u8* p = s + i * 4;
        u8* o = d + i * 4;
        const float y = y709(p);
        const float l = y / 255.0f;
        const float hi = l * l;
        const float lo = (1.0f - l) * (1.0f - l);
        const float r = p[0], g = p[1], b = p[2];
        o[0] = q(0.72f * r + 0.28f * y + 12.0f + 10.0f * hi - 4.0f * lo);
        o[1] = q(0.72f * g + 0.28f * y + 10.0f + 3.0f * hi);
        o[2] = q(0.72f * b + 0.28f * y + 8.0f - 7.0f * hi + 7.0f * lo);
    }
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// q() of sixteen lanes: 0 for NaN and v <= 0, 255 from 255 up, else the
// truncation plus one when the fraction (exact) is at least a half.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i q16(__m512 v) noexcept {
    const __m512 t = _mm512_roundscale_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_mask_add_ps(t, _mm512_cmp_ps_mask(_mm512_sub_ps(v, t), _mm512_set1_ps(0.5f), _CMP_GE_OQ),
                                  t, _mm512_set1_ps(1.0f));
    r = _mm512_mask_mov_ps(r, _mm512_cmp_ps_mask(v, _mm512_set1_ps(255.0f), _CMP_GE_OQ), _mm512_set1_ps(255.0f));
    r = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ), r);
    return _mm512_cvttps_epi32(r);
}

// fade_scalar sixteen pixels at a time, the same operations in the same order.
[[gnu::target("avx512f")]] void fade_avx512(const u8* s, u8* d, std::size_t pixels) noexcept {
    const __m512i ff = _mm512_set1_epi32(0xFF);
    std::size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const __m512i px = _mm512_loadu_si512(s + i * 4);
        const __m512 r = _mm512_cvtepi32_ps(_mm512_and_si512(px, ff));
        const __m512 g = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(px, 8), ff));
        const __m512 b = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(px, 16), ff));
        const __m512 y = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(0.2126f), r), _mm512_mul_ps(_mm512_set1_ps(0.7152f), g)),
                                       _mm512_mul_ps(_mm512_set1_ps(0.0722f), b));
        const __m512 l = _mm512_div_ps(y, _mm512_set1_ps(255.0f));
        const __m512 hi = _mm512_mul_ps(l, l);
        const __m512 m = _mm512_sub_ps(_mm512_set1_ps(1.0f), l);
        const __m512 lo = _mm512_mul_ps(m, m);
        const __m512 y28 = _mm512_mul_ps(_mm512_set1_ps(0.28f), y);
        const __m512 vr = _mm512_sub_ps(
            _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(0.72f), r), y28), _mm512_set1_ps(12.0f)),
                          _mm512_mul_ps(_mm512_set1_ps(10.0f), hi)),
            _mm512_mul_ps(_mm512_set1_ps(4.0f), lo));
        const __m512 vg = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(0.72f), g), y28), _mm512_set1_ps(10.0f)),
                                        _mm512_mul_ps(_mm512_set1_ps(3.0f), hi));
        const __m512 vb = _mm512_add_ps(
            _mm512_sub_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(0.72f), b), y28), _mm512_set1_ps(8.0f)),
                          _mm512_mul_ps(_mm512_set1_ps(7.0f), hi)),
            _mm512_mul_ps(_mm512_set1_ps(7.0f), lo));
        // D keeps its own alpha.
        const __m512i da = _mm512_and_si512(_mm512_loadu_si512(d + i * 4), _mm512_set1_epi32(static_cast<int>(0xFF000000u)));
        const __m512i out = _mm512_or_si512(
            _mm512_or_si512(q16(vr), _mm512_slli_epi32(q16(vg), 8)),
            _mm512_or_si512(_mm512_slli_epi32(q16(vb), 16), da));
        _mm512_storeu_si512(d + i * 4, out);
    }
    fade_scalar(s + i * 4, d + i * 4, pixels - i);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

void fade(const Img& im) {
    const std::size_t first = im.y0 * im.w;
    detail::fade_rgba8(im.s + first * 4, im.d + first * 4, (im.y1 - im.y0) * im.w, raster::best_simd());
}

// Sparse box blur: samples every second pixel in -r..r on both axes. The
// sample set is a product of one set per axis (a sample is inside exactly
// when both of its coordinates are), so the integer sums run as a horizontal
// then a vertical pass; integer sums make the order irrelevant, so each pass
// keeps running sums, one per parity: the window of x + 2 is the window of x
// less its first sample and plus one more.
void blur(const Img& im, float t) {
    const auto r = static_cast<std::int64_t>(std::round(8.0f * t));
    const std::size_t w = im.w, h = im.h;
    const auto iw = static_cast<std::int64_t>(w), ih = static_cast<std::int64_t>(h);
    // The window sum at position 0 or 1 of a line of n values at v(k).
    auto first = [r](std::int64_t x, std::int64_t n, auto&& v, std::uint32_t out[3]) {
        out[0] = out[1] = out[2] = 0;
        for (std::int64_t i = -r; i <= r; i += 2) {
            const std::int64_t k = x + i;
            if (k < 0 || k >= n) continue;
            const auto* p = v(k);
            out[0] += p[0];
            out[1] += p[1];
            out[2] += p[2];
        }
    };
    // Horizontal sums and counts per pixel. Every sum is written by the
    // horizontal pass (on the row workers) before the vertical pass reads it.
    const std::unique_ptr<std::uint32_t[]> hs_store(new std::uint32_t[w * h * 3]);
    const std::span<std::uint32_t> hs(hs_store.get(), w * h * 3);
    std::vector<std::uint32_t> hn(w);
    for (std::size_t x = 0; x < w; ++x) {
        std::uint32_t n = 0;
        for (std::int64_t i = -r; i <= r; i += 2) {
            const std::int64_t sx = static_cast<std::int64_t>(x) + i;
            if (sx >= 0 && sx < iw) ++n;
        }
        hn[x] = n;
    }
    par::for_rows(h, [&](std::size_t y) {
        std::uint32_t* row = hs.data() + y * w * 3;
        auto src = [&](std::int64_t k) { return im.sp(static_cast<std::size_t>(k), y); };
        for (std::int64_t x = 0; x < iw; ++x) {
            std::uint32_t* o = row + x * 3;
            if (x < 2) {
                first(x, iw, src, o);
                continue;
            }
            const std::uint32_t* prev = o - 6;
            o[0] = prev[0];
            o[1] = prev[1];
            o[2] = prev[2];
            const std::int64_t out_k = x - 2 - r, in_k = x + r;
            if (out_k >= 0 && out_k < iw) {
                const u8* p = src(out_k);
                o[0] -= p[0];
                o[1] -= p[1];
                o[2] -= p[2];
            }
            if (in_k >= 0 && in_k < iw) {
                const u8* p = src(in_k);
                o[0] += p[0];
                o[1] += p[1];
                o[2] += p[2];
            }
        }
    });
    // Vertical window sums of the horizontal sums, one running row per
    // parity; each band of rows starts its two running rows afresh (the sums
    // are exact integers, so a band's start changes nothing).
    par::bands(h, [&](std::size_t y_first, std::size_t y_count) {
    std::vector<std::uint32_t> run(2 * w * 3);
    for (std::size_t y = y_first; y < y_first + y_count; ++y) {
        const auto iy = static_cast<std::int64_t>(y);
        std::uint32_t* acc = run.data() + (y % 2) * w * 3;
        if (y < y_first + 2) {
            for (std::size_t x = 0; x < w; ++x) {
                auto col = [&](std::int64_t k) { return hs.data() + (static_cast<std::size_t>(k) * w + x) * 3; };
                first(iy, ih, col, acc + x * 3);
            }
        } else {
            const std::int64_t out_k = iy - 2 - r, in_k = iy + r;
            if (out_k >= 0 && out_k < ih) {
                const std::uint32_t* p = hs.data() + static_cast<std::size_t>(out_k) * w * 3;
                for (std::size_t k = 0; k < w * 3; ++k) acc[k] -= p[k];
            }
            if (in_k >= 0 && in_k < ih) {
                const std::uint32_t* p = hs.data() + static_cast<std::size_t>(in_k) * w * 3;
                for (std::size_t k = 0; k < w * 3; ++k) acc[k] += p[k];
            }
        }
        std::uint32_t vn = 0;
        for (std::int64_t j = -r; j <= r; j += 2) {
            const std::int64_t sy = iy + j;
            if (sy >= 0 && sy < ih) ++vn;
        }
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t n = vn * hn[x];
            if (n == 0) continue;
            const std::uint32_t* sum = acc + x * 3;
            const auto fn = static_cast<float>(n);
            u8* o = im.dp(x, y);
            o[0] = q(static_cast<float>(sum[0]) / fn);
            o[1] = q(static_cast<float>(sum[1]) / fn);
            o[2] = q(static_cast<float>(sum[2]) / fn);
        }
    }
    });
}

// |R - R(x + 1, y)| + |R - R(x, y + 1)| on the red bytes of S.
inline float red_edge(const Img& im, std::size_t x, std::size_t y) noexcept {
    const int r = im.sp(x, y)[0];
    const int e = std::abs(r - im.sp(x + 1, y)[0]) + std::abs(r - im.sp(x, y + 1)[0]);
    return static_cast<float>(e);
}

void metal(const Img& im, float t) {
    if (im.w < 3 || im.h < 3) return;
    for (std::size_t y = std::max<std::size_t>(im.y0, 1); y < im.y1 && y + 1 < im.h; ++y) {
        for (std::size_t x = 1; x + 1 < im.w; ++x) {
            const float e = red_edge(im, x, y);
            const float v = std::min(0.55f * y601(im.sp(x, y)) + t * 0.55f * e + 18.0f, 255.0f);
            u8* o = im.dp(x, y);
            o[0] = q(0.92f * v);
            o[1] = q(0.96f * v);
            o[2] = q(1.02f * v);
        }
    }
}

void emboss(const Img& im, float t) {
    if (im.w < 3 || im.h < 3) return;
    for (std::size_t y = std::max<std::size_t>(im.y0, 1); y < im.y1 && y + 1 < im.h; ++y) {
        for (std::size_t x = 1; x + 1 < im.w; ++x) {
            const float e = red_edge(im, x, y);
            const float v = std::min(2.0f * t * e, 255.0f);
            u8* o = im.dp(x, y);
            o[0] = q(v);
            o[1] = q(0.7f * v);
            o[2] = q(0.9f * v);
        }
    }
}

void swirl(const Img& im, float t) {
    const auto W = static_cast<float>(im.w), H = static_cast<float>(im.h);
    const float cx = W / 2.0f, cy = H / 2.0f;
    const float reach = 0.7f * W;
    for (std::size_t y = im.y0; y < im.y1; ++y) {
        for (std::size_t x = 0; x < im.w; ++x) {
            const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
            const float rho = std::sqrt(dx * dx + dy * dy);
            const float a = std::atan2(dy, dx);
            const float th = a + 2.0f * t * (1.0f - rho / reach);
            const float fx = std::round(cx + rho * std::cos(th));
            const float fy = std::round(cy + rho * std::sin(th));
            // The sample lies within rho of the centre, so it is finite and
            // small; clamp in float before converting.
            const std::size_t sx = static_cast<std::size_t>(std::clamp(fx, 0.0f, W - 1.0f));
            const std::size_t sy = static_cast<std::size_t>(std::clamp(fy, 0.0f, H - 1.0f));
            std::memcpy(im.dp(x, y), im.sp(sx, sy), 3);
        }
    }
}

void marble(const Img& im, float t) {
    for (std::size_t y = im.y0; y < im.y1; ++y) {
        const auto fy = static_cast<float>(y);
        const float p = std::sin(fy * 0.018f) * 2.4f;
        for (std::size_t x = 0; x < im.w; ++x) {
            const auto fx = static_cast<float>(x);
            const float n = std::sin(p + fx * 0.025f) + std::sin(fy * 0.041f + fx * 0.01f);
            const float v = std::clamp(28.0f * t * n + y601(im.sp(x, y)), 0.0f, 255.0f);
            u8* o = im.dp(x, y);
            o[0] = q(0.96f * v);
            o[1] = q(0.98f * v);
            o[2] = q(std::min(1.05f * v, 255.0f));
        }
    }
}

void glitch(const Img& im, float t, float seed) {
    const auto w = static_cast<std::int64_t>(im.w);
    const float a = std::round(40.0f * t + 8.0f);
    const std::int64_t ia = ii(a);
    auto m = [w](std::int64_t k) { return ((k % w) + w) % w; };
    for (std::size_t y = im.y0; y < im.y1; ++y) {
        const std::int64_t off = ii(std::round(std::sin(static_cast<float>(y) * 0.07f + seed) * a));
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t xr = m(off + x);
            const std::int64_t xb = m(xr + ia);
            u8* o = im.dp(static_cast<std::size_t>(x), y);
            o[0] = im.sp(static_cast<std::size_t>(xr), y)[0];
            o[2] = im.sp(static_cast<std::size_t>(xb), y)[2];
        }
    }
}

void ripple(const Img& im, float t, float seed) {
    const auto wm1 = static_cast<float>(im.w - 1);
    for (std::size_t y = im.y0; y < im.y1; ++y) {
        const float s = std::sin(static_cast<float>(y) * 0.04f + seed);
        for (std::size_t x = 0; x < im.w; ++x) {
            const float fx = std::round(30.0f * t * s + static_cast<float>(x));
            const auto sx = static_cast<std::size_t>(std::clamp(fx, 0.0f, wm1));
            std::memcpy(im.dp(x, y), im.sp(sx, y), 3);
        }
    }
}

void streak(const Img& im, float t) {
    const float ang = t * 3.1415927f;
    const float sn = std::sin(ang), cs = std::cos(ang);
    const auto len = ii(std::round(60.0f * t));
    struct Off {
        std::int64_t dx, dy;
    };
    std::vector<Off> offs;
    for (std::int64_t k = -len; k <= len; k += 3) {
        const auto fk = static_cast<float>(k);
        offs.push_back({ii(std::round(cs * fk)), ii(std::round(sn * fk))});
    }
    const auto w = static_cast<std::int64_t>(im.w), h = static_cast<std::int64_t>(im.h);
    for (auto y = static_cast<std::int64_t>(im.y0); y < static_cast<std::int64_t>(im.y1); ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            std::uint32_t s0 = 0, s1 = 0, s2 = 0, n = 0;
            for (const Off& o : offs) {
                const std::int64_t sx = x + o.dx, sy = y + o.dy;
                if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
                const u8* p = im.sp(static_cast<std::size_t>(sx), static_cast<std::size_t>(sy));
                s0 += p[0];
                s1 += p[1];
                s2 += p[2];
                ++n;
            }
            if (n == 0) continue;
            const auto fn = static_cast<float>(n);
            u8* o = im.dp(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
            o[0] = q(static_cast<float>(s0) / fn);
            o[1] = q(static_cast<float>(s1) / fn);
            o[2] = q(static_cast<float>(s2) / fn);
        }
    }
}

void brushed(const Img& im, float t) {
    const auto len = ii(std::round(50.0f * t));
    for (std::size_t y = im.y0; y < im.y1; ++y) {
        for (std::size_t x = 0; x < im.w; ++x) {
            std::uint32_t s0 = 0, s1 = 0, s2 = 0, n = 0;
            for (std::int64_t k = -len; k <= len; k += 3) {
                const u8* p = im.sp(clampi(static_cast<std::int64_t>(x) + k, im.w), y);
                s0 += p[0];
                s1 += p[1];
                s2 += p[2];
                ++n;
            }
            const auto fn = static_cast<float>(n);
            const float ar = static_cast<float>(s0) / fn, ag = static_cast<float>(s1) / fn,
                        ab = static_cast<float>(s2) / fn;
            const float g = 0.55f * (0.3f * ar + 0.59f * ag + 0.11f * ab);
            u8* o = im.dp(x, y);
            o[0] = q(std::min(0.45f * ar + g + 6.0f, 255.0f));
            o[1] = q(std::min(0.45f * ag + g + 6.0f, 255.0f));
            o[2] = q(std::min(0.45f * ab + g + 10.0f, 255.0f));
        }
    }
}

constexpr int kHalftone[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

inline float halftone_threshold(std::size_t x, std::size_t y) noexcept {
    return (static_cast<float>(kHalftone[y % 4][x % 4]) + 0.5f) * 0.0625f;
}

// Pixels x0 .. x1 - 1 of row y.
void halftone_span(const Img& im, std::size_t y, std::size_t x0, std::size_t x1) noexcept {
    for (std::size_t x = x0; x < x1; ++x) {
        const float th = halftone_threshold(x, y);
        const u8* p = im.sp(x, y);
        u8* o = im.dp(x, y);
        if (y601(p) / 255.0f > th) {
            for (int c = 0; c < 3; ++c) o[c] = q(std::min(1.1f * static_cast<float>(p[c]), 255.0f));
        } else {
            o[0] = o[1] = o[2] = o[3] = 0;
        }
    }
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// halftone_span sixteen pixels at a time (the threshold pattern repeats every
// four pixels, and each run starts at a multiple of 16), the same operations
// in the same order.
[[gnu::target("avx512f")]] void halftone_avx512(const Img& im) noexcept {
    const __m512i ff = _mm512_set1_epi32(0xFF);
    for (std::size_t y = im.y0; y < im.y1; ++y) {
        alignas(64) float th[16];
        for (std::size_t k = 0; k < 16; ++k) th[k] = halftone_threshold(k, y);
        const __m512 t = _mm512_load_ps(th);
        std::size_t x = 0;
        for (; x + 16 <= im.w; x += 16) {
            const __m512i px = _mm512_loadu_si512(im.sp(x, y));
            const __m512 r = _mm512_cvtepi32_ps(_mm512_and_si512(px, ff));
            const __m512 g = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(px, 8), ff));
            const __m512 b = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(px, 16), ff));
            const __m512 l = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(0.3f), r),
                                                         _mm512_mul_ps(_mm512_set1_ps(0.59f), g)),
                                           _mm512_mul_ps(_mm512_set1_ps(0.11f), b));
            const __mmask16 on = _mm512_cmp_ps_mask(_mm512_div_ps(l, _mm512_set1_ps(255.0f)), t, _CMP_GT_OQ);
            const __m512 k11 = _mm512_set1_ps(1.1f), top = _mm512_set1_ps(255.0f);
            const __m512i qr = q16(_mm512_min_ps(_mm512_mul_ps(k11, r), top));
            const __m512i qg = q16(_mm512_min_ps(_mm512_mul_ps(k11, g), top));
            const __m512i qb = q16(_mm512_min_ps(_mm512_mul_ps(k11, b), top));
            const __m512i da = _mm512_and_si512(_mm512_loadu_si512(im.dp(x, y)),
                                                _mm512_set1_epi32(static_cast<int>(0xFF000000u)));
            const __m512i out = _mm512_or_si512(_mm512_or_si512(qr, _mm512_slli_epi32(qg, 8)),
                                                _mm512_or_si512(_mm512_slli_epi32(qb, 16), da));
            _mm512_storeu_si512(im.dp(x, y), _mm512_maskz_mov_epi32(on, out));
        }
        halftone_span(im, y, x, im.w);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

void halftone(const Img& im) {
    detail::halftone_rgba8(im.s, im.d, im.w, im.y0, im.y1, raster::best_simd());
}

void posterize(const Img& im, float t) {
    const float k = std::max(std::round(8.0f - 6.0f * t), 2.0f) - 1.0f;
    u8 table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = q(std::round(k * static_cast<float>(c) / 255.0f) / k * 255.0f);
    for (std::size_t i = im.y0 * im.w, n = im.y1 * im.w; i < n; ++i) {
        const u8* p = im.s + i * 4;
        u8* o = im.d + i * 4;
        o[0] = table[p[0]];
        o[1] = table[p[1]];
        o[2] = table[p[2]];
    }
}

void scanline(const Img& im) {
    for (std::size_t y = (im.y0 + 2) / 3 * 3; y < im.y1; y += 3) {
        for (std::size_t x = 0; x < im.w; ++x) {
            const u8* p = im.sp(x, y);
            u8* o = im.dp(x, y);
            for (int c = 0; c < 3; ++c) o[c] = q(0.35f * static_cast<float>(p[c]));
        }
    }
}


// ---- the 8-bit round trip of a layer, with its filter ----------------------
//
// apply_filter encodes the layer to S, runs the filter into D and decodes D
// back into the layer. Each value is encoded and decoded on its own, so the
// round trip may run on any grouping of pixels. The filters whose output
// pixel depends only on its own S pixel and its position run inside the same
// bands as the encoding and decoding, a few rows at a time, and the blur
// runs as two banded passes (encoding with the horizontal sums, then the
// vertical sums with the division and the decoding); both give the bytes of
// filter_rgba8 on the whole of S.

enum class RowFilter { Identity, Mono, Fade, Halftone, Posterize, Scanline, None };

RowFilter row_filter(std::string_view name) noexcept {
    if (name == "mono") return RowFilter::Mono;
    if (name == "fade") return RowFilter::Fade;
    if (name == "halftone") return RowFilter::Halftone;
    if (name == "posterize") return RowFilter::Posterize;
    if (name == "scanline") return RowFilter::Scanline;
    for (std::string_view other : {"blur", "metal", "swirl", "marble", "glitch", "emboss", "ripple", "streak",
                                   "brushed"})
        if (name == other) return RowFilter::None;
    return RowFilter::Identity;  // a name that is no filter: the round trip alone
}

// The filters' patterns repeat every 3 (scanline) and 4 (halftone) rows: a
// run of rows placed at its row number modulo 12 sees the rows it would see
// in the whole image.
constexpr std::size_t kRowPeriod = 12;

void filter_rows(RowFilter f, const Img& im, float t) {
    switch (f) {
    case RowFilter::Mono: mono(im); break;
    case RowFilter::Fade: fade(im); break;
    case RowFilter::Halftone: halftone(im); break;
    case RowFilter::Posterize: posterize(im, t); break;
    case RowFilter::Scanline: scanline(im); break;
    case RowFilter::Identity:
    case RowFilter::None: break;
    }
}

void row_filter_layer(FloatRgba& layer, RowFilter f, float t) {
    const std::size_t w = layer.width, h = layer.height;
    par::bands(h, [&](std::size_t first, std::size_t count) {
        const std::size_t row = w * 4;
        const std::unique_ptr<u8[]> s(new u8[kRowPeriod * row]);
        const std::unique_ptr<u8[]> d(new u8[kRowPeriod * row]);
        for (std::size_t y = first, end = first + count; y < end;) {
            const std::size_t at = y % kRowPeriod;
            const std::size_t n = std::min(end - y, kRowPeriod - at);
            float* values = layer.data.data() + y * row;
            raster::to_srgb8_values(values, s.get() + at * row, n * row);
            std::memcpy(d.get() + at * row, s.get() + at * row, n * row);
            filter_rows(f, Img{s.get(), d.get(), w, at + n, at, at + n}, t);
            raster::from_srgb8_values(d.get() + at * row, values, n * row);
            y += n;
        }
    });
}

// The taps of the blur's sparse window along a line of n values at position
// p: p + i for i = -r, -r + 2, ..., r, those inside [0, n); first and count.
struct Taps {
    std::int64_t first = 0;
    std::uint32_t count = 0;
};
Taps window_taps(std::int64_t p, std::int64_t n, std::int64_t r) noexcept {
    std::int64_t a = p - r;
    if (a < 0) a += (-a + 1) / 2 * 2;  // the first tap at 0 or 1
    const std::int64_t b = std::min(p + r, n - 1);
    if (a > b) return {};
    return {a, static_cast<std::uint32_t>((b - a) / 2 + 1)};
}

// Horizontal window sums of one row of S: four 16-bit sums (R, G, B and A)
// a pixel; a sum of at most nine bytes.
void blur_row_sums_scalar(const u8* s, std::uint16_t* out, std::int64_t x0, std::int64_t x1, std::int64_t w,
                          std::int64_t r) noexcept {
    for (std::int64_t x = x0; x < x1; ++x) {
        const Taps tp = window_taps(x, w, r);
        std::uint16_t a[4] = {0, 0, 0, 0};
        for (std::uint32_t k = 0; k < tp.count; ++k) {
            const u8* p = s + (tp.first + 2 * static_cast<std::int64_t>(k)) * 4;
            for (int c = 0; c < 4; ++c) a[c] = static_cast<std::uint16_t>(a[c] + p[c]);
        }
        std::memcpy(out + x * 4, a, sizeof a);
    }
}

// Rows of D from the vertical sums `acc` of the horizontal sums (16-bit,
// four a pixel): colour q(sum / n) with n the window's sample count, alpha
// (and every channel of a pixel whose window holds no sample) from S.
// hn4 holds each column's count four times (once a channel).
void blur_row_out_scalar(const std::uint16_t* acc, const u8* s, u8* d, const std::uint32_t* hn4, std::uint32_t vn,
                         std::size_t x0, std::size_t x1) noexcept {
    for (std::size_t x = x0; x < x1; ++x) {
        const std::uint32_t n = vn * hn4[x * 4];
        u8* o = d + x * 4;
        std::memcpy(o, s + x * 4, 4);
        if (n == 0) continue;
        const auto fn = static_cast<float>(n);
        o[0] = q(static_cast<float>(acc[x * 4]) / fn);
        o[1] = q(static_cast<float>(acc[x * 4 + 1]) / fn);
        o[2] = q(static_cast<float>(acc[x * 4 + 2]) / fn);
    }
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// blur_row_sums_scalar four pixels at a time where every tap is inside the
// row, the rest one by one. Integer sums: the grouping changes nothing.
[[gnu::target("avx2,avx512f")]] void blur_row_sums_avx(const u8* s, std::uint16_t* out, std::int64_t w,
                                                      std::int64_t r) noexcept {
    // Inside: x - r >= 0 and x + r + 3 <= w - 1 for a run of four.
    std::int64_t x = std::min(r, w);
    blur_row_sums_scalar(s, out, 0, x, w, r);
    for (; x + r + 4 <= w; x += 4) {
        __m256i a = _mm256_setzero_si256();
        for (std::int64_t i = -r; i <= r; i += 2)
            a = _mm256_add_epi16(a, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (x + i) * 4))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), a);
    }
    blur_row_sums_scalar(s, out, x, w, w, r);
}

// acc = the sum of `taps` rows of horizontal sums from `first`, every
// second row (`stride` values apart), `row` values.
[[gnu::target("avx2")]] void blur_rows_sum_avx(const std::uint16_t* first, std::size_t stride, std::uint32_t taps,
                                              std::uint16_t* acc, std::size_t row) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= row; i += 16) {
        __m256i a = _mm256_setzero_si256();
        for (std::uint32_t k = 0; k < taps; ++k)
            a = _mm256_add_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + k * stride + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i), a);
    }
    for (; i < row; ++i) {
        std::uint16_t a = 0;
        for (std::uint32_t k = 0; k < taps; ++k) a = static_cast<std::uint16_t>(a + first[k * stride + i]);
        acc[i] = a;
    }
}

// blur_row_out_scalar four pixels at a time, after the vertical sums `acc`
// move on by two rows: acc - leave + enter (either may be null: no row).
// The same float division and the q16 rounding (q for each lane); the
// 16-bit sums are exact integers, so the running sums equal the window's.
[[gnu::target("avx2,avx512f")]] void blur_row_out_avx(std::uint16_t* acc, const std::uint16_t* leave,
                                                     const std::uint16_t* enter, std::uint32_t taps, const u8* s,
                                                     u8* d, const std::uint32_t* hn4, std::size_t w) noexcept {
    std::size_t x = 0;
    const __m512i vvn = _mm512_set1_epi32(static_cast<int>(taps));
    for (; x + 4 <= w; x += 4) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + x * 4));
        if (leave != nullptr) a = _mm256_sub_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(leave + x * 4)));
        if (enter != nullptr) a = _mm256_add_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(enter + x * 4)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x * 4), a);
        const __m512i sum = _mm512_cvtepu16_epi32(a);
        const __m512i n = _mm512_mullo_epi32(vvn, _mm512_loadu_si512(hn4 + x * 4));
        const __m512 v = _mm512_div_ps(_mm512_cvtepi32_ps(sum), _mm512_cvtepi32_ps(n));
        const __m512i sv = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4)));
        // S where the lane is alpha or the window is empty.
        const __mmask16 keep = static_cast<__mmask16>(0x8888u | _mm512_cmpeq_epi32_mask(n, _mm512_setzero_si512()));
        const __m512i o = _mm512_mask_blend_epi32(keep, q16(v), sv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4), _mm512_cvtepi32_epi8(o));
    }
    for (std::size_t i = x * 4; i < w * 4; ++i) {
        std::uint16_t a = acc[i];
        if (leave != nullptr) a = static_cast<std::uint16_t>(a - leave[i]);
        if (enter != nullptr) a = static_cast<std::uint16_t>(a + enter[i]);
        acc[i] = a;
    }
    blur_row_out_scalar(acc + x * 4, s + x * 4, d + x * 4, hn4 + x * 4, taps, 0, w - x);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

void blur_layer_fused(FloatRgba& layer, float t, raster::Simd level) {
    const auto r = static_cast<std::int64_t>(std::round(8.0f * t));
    const std::size_t w = layer.width, h = layer.height, row = w * 4;
    const auto iw = static_cast<std::int64_t>(w), ih = static_cast<std::int64_t>(h);
    // S (four bytes a pixel) and the horizontal sums (eight) in one raster
    // buffer of sixteen bytes a pixel, from the render's pool.
    FloatRgba scratch = FloatRgba::unset(w, h);
    u8* const S = reinterpret_cast<u8*>(scratch.data.data());
    std::uint16_t* const hs = ::new (static_cast<void*>(S + w * h * 4)) std::uint16_t[w * h * 4];
    // Sample counts per column, four times (one per channel lane).
    std::vector<std::uint32_t> hn4(w * 4);
    for (std::size_t x = 0; x < w; ++x) {
        const std::uint32_t n = window_taps(static_cast<std::int64_t>(x), iw, r).count;
        for (int c = 0; c < 4; ++c) hn4[x * 4 + c] = n;
    }
#if defined(__x86_64__)
    const bool vec = level == raster::Simd::Avx512 && raster::best_simd() == raster::Simd::Avx512;
#else
    const bool vec = false;
    (void)level;
#endif
    par::bands(h, [&](std::size_t first, std::size_t count) {
        for (std::size_t y = first; y < first + count; ++y) {
            raster::to_srgb8_values(layer.data.data() + y * row, S + y * row, row);
#if defined(__x86_64__)
            if (vec) {
                blur_row_sums_avx(S + y * row, hs + y * row, iw, r);
                continue;
            }
#endif
            blur_row_sums_scalar(S + y * row, hs + y * row, 0, iw, iw, r);
        }
    });
    par::bands(h, [&](std::size_t first, std::size_t count) {
        std::vector<std::uint16_t> acc(row);
        const std::unique_ptr<u8[]> d(new u8[row]);
#if defined(__x86_64__)
        // Running vertical sums, one row of them per parity: the window of
        // y is the window of y - 2 less row y - 2 - r and plus row y + r
        // (those inside the layer).
        std::vector<std::uint16_t> run(vec ? 2 * row : 0);
#endif
        for (std::size_t y = first; y < first + count; ++y) {
            const Taps tp = window_taps(static_cast<std::int64_t>(y), ih, r);
#if defined(__x86_64__)
            if (vec) {
                std::uint16_t* a = run.data() + (y % 2) * row;
                const std::uint16_t *leave = nullptr, *enter = nullptr;
                if (y < first + 2) {
                    blur_rows_sum_avx(hs + static_cast<std::size_t>(tp.first) * row, 2 * row, tp.count, a, row);
                } else {
                    const std::int64_t out_k = static_cast<std::int64_t>(y) - 2 - r, in_k = static_cast<std::int64_t>(y) + r;
                    if (out_k >= 0 && out_k < ih) leave = hs + static_cast<std::size_t>(out_k) * row;
                    if (in_k >= 0 && in_k < ih) enter = hs + static_cast<std::size_t>(in_k) * row;
                }
                blur_row_out_avx(a, leave, enter, tp.count, S + y * row, d.get(), hn4.data(), w);
                raster::from_srgb8_values(d.get(), layer.data.data() + y * row, row);
                continue;
            }
#endif
            std::fill(acc.begin(), acc.end(), std::uint16_t{0});
            for (std::uint32_t k = 0; k < tp.count; ++k) {
                const std::uint16_t* src = hs + static_cast<std::size_t>(tp.first + 2 * static_cast<std::int64_t>(k)) * row;
                for (std::size_t i = 0; i < row; ++i) acc[i] = static_cast<std::uint16_t>(acc[i] + src[i]);
            }
            blur_row_out_scalar(acc.data(), S + y * row, d.get(), hn4.data(), tp.count, 0, w);
            raster::from_srgb8_values(d.get(), layer.data.data() + y * row, row);
        }
    });
}

}  // namespace

void detail::fade_rgba8(const std::uint8_t* s, std::uint8_t* d, std::size_t pixels,
                        raster::Simd level) noexcept {
#if defined(__x86_64__)
    if (level == raster::Simd::Avx512 && raster::best_simd() == raster::Simd::Avx512) {
        fade_avx512(s, d, pixels);
        return;
    }
#endif
    (void)level;
    fade_scalar(s, d, pixels);
}

void detail::halftone_rgba8(const std::uint8_t* s, std::uint8_t* d, std::size_t width, std::size_t y0,
                            std::size_t y1, raster::Simd level) noexcept {
    const Img im{s, d, width, y1, y0, y1};
#if defined(__x86_64__)
    if (level == raster::Simd::Avx512 && raster::best_simd() == raster::Simd::Avx512) {
        halftone_avx512(im);
        return;
    }
#endif
    (void)level;
    for (std::size_t y = y0; y < y1; ++y) halftone_span(im, y, 0, width);
}

namespace {
using FilterFn = void (*)(const Img&, float, float);
FilterFn filter_function(std::string_view name) noexcept;
}  // namespace

void filter_rgba8(std::string_view name, std::span<const std::uint8_t> src,
                  std::span<std::uint8_t> dst, std::size_t width, std::size_t height,
                  std::uint32_t seed, float amount) {
    if (width == 0 || height == 0) return;
    const std::size_t need = width * height * 4;
    if (need / 4 / width != height || src.size() < need || dst.size() < need) return;
    const float t = detail::clamp01(amount);
    const float fseed = static_cast<float>(seed);
    if (name == "blur") {
        // Its own two passes, each in bands.
        blur(Img{src.data(), dst.data(), width, height, 0, height}, t);
        return;
    }
    void (*run)(const Img&, float, float) = filter_function(name);
    if (run == nullptr) return;
    par::bands(height, [&](std::size_t first, std::size_t count) {
        run(Img{src.data(), dst.data(), width, height, first, first + count}, t, fseed);
    });
}

namespace {

// The filter of a name other than "blur", as a function of the rows
// [y0, y1) of D, the amount and the seed; null for a name that is no filter.
FilterFn filter_function(std::string_view name) noexcept {
    FilterFn run = nullptr;
    if (name == "mono") run = [](const Img& im, float, float) { mono(im); };
    else if (name == "fade") run = [](const Img& im, float, float) { fade(im); };
    else if (name == "metal") run = [](const Img& im, float t, float) { metal(im, t); };
    else if (name == "swirl") run = [](const Img& im, float t, float) { swirl(im, t); };
    else if (name == "marble") run = [](const Img& im, float t, float) { marble(im, t); };
    else if (name == "glitch") run = [](const Img& im, float t, float sd) { glitch(im, t, sd); };
    else if (name == "emboss") run = [](const Img& im, float t, float) { emboss(im, t); };
    else if (name == "ripple") run = [](const Img& im, float t, float sd) { ripple(im, t, sd); };
    else if (name == "streak") run = [](const Img& im, float t, float) { streak(im, t); };
    else if (name == "brushed") run = [](const Img& im, float t, float) { brushed(im, t); };
    else if (name == "halftone") run = [](const Img& im, float, float) { halftone(im); };
    else if (name == "posterize") run = [](const Img& im, float t, float) { posterize(im, t); };
    else if (name == "scanline") run = [](const Img& im, float, float) { scanline(im); };
    return run;
}

}  // namespace

FloatRgba apply_filter(FloatRgba layer, std::string_view name, std::uint32_t seed, float amount) {
    const std::size_t w = layer.width, h = layer.height;
    const auto count = raster::value_count(w, h);
    if (count && *count == layer.data.size() && *count != 0) {
        const RowFilter f = row_filter(name);
        if (f != RowFilter::None) {
            row_filter_layer(layer, f, detail::clamp01(amount));
            return layer;
        }
        if (name == "blur") {
            blur_layer_fused(layer, detail::clamp01(amount), raster::best_simd());
            return layer;
        }
        // S encoded in one banded pass into a pooled buffer; then in bands
        // of rows, D's rows start as S's, are filtered (each filter reads
        // only S) and are decoded back into the layer's own values.
        const FilterFn run = filter_function(name);
        FloatRgba scratch = FloatRgba::unset(w, h);  // sixteen bytes a pixel: room for S and D
        std::uint8_t* const s = reinterpret_cast<std::uint8_t*>(scratch.data.data());
        std::uint8_t* const d = s + *count;
        raster::to_srgb8_into(layer.data, s, nullptr);
        const float t = detail::clamp01(amount);
        const auto fseed = static_cast<float>(seed);
        par::bands(h, [&](std::size_t first, std::size_t rows) {
            const std::size_t at = first * w * 4, len = rows * w * 4;
            std::memcpy(d + at, s + at, len);
            if (run != nullptr) run(Img{s, d, w, h, first, first + rows}, t, fseed);
            raster::from_srgb8_values(d + at, layer.data.data() + at, len);
        });
        return layer;
    }
    const std::vector<std::uint8_t> s = layer.to_srgb8();
    std::vector<std::uint8_t> d = s;
    filter_rgba8(name, s, d, layer.width, layer.height, seed, amount);
    layer = FloatRgba();  // release the input before the result is built
    auto out = FloatRgba::from_srgb8(w, h, d);
    return out ? std::move(*out) : FloatRgba::transparent(w, h);
}

namespace detail {

FloatRgba apply_filter_reference(FloatRgba layer, std::string_view name, std::uint32_t seed, float amount) {
    const std::size_t w = layer.width, h = layer.height;
    const std::vector<std::uint8_t> s = layer.to_srgb8();
    std::vector<std::uint8_t> d = s;
    filter_rgba8(name, s, d, w, h, seed, amount);
    auto out = FloatRgba::from_srgb8(w, h, d);
    return out ? std::move(*out) : FloatRgba::transparent(w, h);
}

void blur_layer(FloatRgba& layer, float amount, raster::Simd level) {
    if (layer.width == 0 || layer.height == 0) return;
    const auto count = raster::value_count(layer.width, layer.height);
    if (!count || *count != layer.data.size()) return;
    blur_layer_fused(layer, clamp01(amount), level);
}

}  // namespace detail

}  // namespace vesk::render
