#include "effects.h"

#include "par.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::effects {
namespace {

bool shape_ok(std::size_t len, std::size_t width, std::size_t height) {
    if (width == 0 || height == 0) return false;
    if (height > SIZE_MAX / width) return false;
    const std::size_t px = width * height;
    return px <= SIZE_MAX / 3 && len == px * 3;
}

#if defined(__SSE2__)
// to_byte_fast(gain[j] * p[j] * tint[j]) for the first multiple of 16 bytes
// of p[0..m), sixteen at a time; returns how many it did. The same single
// precision operations in the same order, the same selections.
std::size_t flash_bytes_sse2(std::uint8_t* p, const float* gain, const float* tint,
                             std::size_t m) {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 top = _mm_set1_ps(255.5f);
    const __m128 cap = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    std::size_t j = 0;
    for (; j + 16 <= m; j += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        const __m128i lo = _mm_unpacklo_epi8(b, zero);
        const __m128i hi = _mm_unpackhi_epi8(b, zero);
        const __m128i q[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        __m128i r[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 x = _mm_cvtepi32_ps(q[k]);
            const __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(gain + j + 4 * k), x),
                                        _mm_loadu_ps(tint + j + 4 * k));
            const __m128 up = _mm_add_ps(v, half);
            const __m128 below = _mm_cmplt_ps(v, top);
            const __m128 t = _mm_or_ps(_mm_and_ps(below, up), _mm_andnot_ps(below, cap));
            // cmpge is false for NaN, which so ends at 0 as in to_byte_fast.
            r[k] = _mm_cvttps_epi32(_mm_and_ps(_mm_cmpge_ps(v, half), t));
        }
        const __m128i w0 = _mm_packs_epi32(r[0], r[1]);
        const __m128i w1 = _mm_packs_epi32(r[2], r[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + j), _mm_packus_epi16(w0, w1));
    }
    return j;
}
#endif

}  // namespace

bool flash_falloff(std::uint8_t* rgb, std::size_t len, std::size_t width, std::size_t height,
                   float cx, float cy, float strength, float radius) {
    if (!shape_ok(len, width, height)) return false;
    if (!(radius > 0.0f)) return false;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(strength)) return false;
    const float r2 = radius * radius;
    // Rows are independent; each band walks its rows in chunks of pixels so
    // the gain arithmetic runs over plain float arrays (the same operations
    // in the same order per pixel as a straight loop).
    constexpr std::size_t kChunk = 256;
    par::bands(height, [&](std::size_t first, std::size_t count) {
        float fx[kChunk];
        float gain[kChunk];
        float gain3[3 * kChunk];
        float tint[3 * kChunk];
        for (std::size_t i = 0; i < kChunk; ++i) {
            tint[3 * i] = 1.02f;
            tint[3 * i + 1] = 1.0f;
            tint[3 * i + 2] = 0.98f;
        }
        for (std::size_t y = first; y < first + count; ++y) {
            const float dy = static_cast<float>(y) - cy;
            const float dy2 = dy * dy;
            std::uint8_t* row = rgb + y * (width * 3);
            for (std::size_t x0 = 0; x0 < width; x0 += kChunk) {
                const std::size_t n = width - x0 < kChunk ? width - x0 : kChunk;
                // Every integer below 2^31 converts to the same float from
                // 32 or 64 bits; the 32-bit conversion vectorises.
                if (x0 + n <= static_cast<std::size_t>(INT32_MAX)) {
                    const auto base = static_cast<std::int32_t>(x0);
                    for (std::size_t i = 0; i < n; ++i)
                        fx[i] = static_cast<float>(base + static_cast<std::int32_t>(i));
                } else {
                    for (std::size_t i = 0; i < n; ++i) fx[i] = static_cast<float>(x0 + i);
                }
                for (std::size_t i = 0; i < n; ++i) {
                    const float dx = fx[i] - cx;
                    const float d2 = dy2 + dx * dx;
                    gain[i] = strength / (d2 / r2 + 1.0f) + 1.0f;
                }
                // Channel by channel as one flat run: green's factor 1 leaves
                // its product unchanged, so every byte is gain * value * k.
                for (std::size_t i = 0; i < n; ++i) {
                    gain3[3 * i] = gain[i];
                    gain3[3 * i + 1] = gain[i];
                    gain3[3 * i + 2] = gain[i];
                }
                std::uint8_t* p = row + x0 * 3;
                const std::size_t m = 3 * n;
                std::size_t j = 0;
#if defined(__SSE2__)
                j = flash_bytes_sse2(p, gain3, tint, m);
#endif
                for (; j < m; ++j)
                    p[j] = to_byte_fast(gain3[j] * static_cast<float>(p[j]) * tint[j]);
            }
        }
    });
    return true;
}

bool letterbox_compose(std::uint8_t* rgb, std::size_t len, std::size_t width,
                       std::size_t height, std::uint8_t level, float fraction) {
    if (!shape_ok(len, width, height)) return false;
    if (!std::isfinite(fraction)) return false;
    const float f = fraction > 0.0f ? (fraction < 0.5f ? fraction : 0.5f) : 0.0f;
    const float rows = std::round(f * static_cast<float>(height));
    // The float product can exceed height / 2 for heights beyond 2^24; never
    // let a bar run past the image.
    std::size_t bars = rows >= static_cast<float>(height) ? height : static_cast<std::size_t>(rows);
    if (bars > height) bars = height;
    const std::size_t row_bytes = width * 3;
    for (std::size_t i = 0; i < bars; ++i) {
        std::memset(rgb + i * row_bytes, level, row_bytes);
        std::memset(rgb + (height - 1 - i) * row_bytes, level, row_bytes);
    }
    return true;
}

bool long_exposure_polar(std::uint8_t* rgb, std::size_t len, std::size_t width,
                         std::size_t height, std::int32_t samples, float cx, float cy, float mix) {
    if (!shape_ok(len, width, height)) return false;
    if (samples < 2) return false;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(mix)) return false;
    const float m = mix > 0.0f ? (mix < 1.0f ? mix : 1.0f) : 0.0f;
    if (m == 0.0f) return true;
    const std::vector<std::uint8_t> copy(rgb, rgb + len);
    const float n = static_cast<float>(samples);
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    // Every pixel reads only the copy, so rows go out in bands.
    par::for_rows(height, [&](std::size_t y) {
        const float fy = static_cast<float>(y);
        for (std::size_t x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x);
            float wsum = 0.0f;
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (std::int32_t l = 1; l <= samples; ++l) {
                const float t = static_cast<float>(l) / n;
                const float sx = std::round(fx + (cx - fx) * t);
                const float sy = std::round(fy + (cy - fy) * t);
                // Compared in float first: a far centre gives positions no
                // integer type holds.
                if (!(sx >= 0.0f && sx < fw && sy >= 0.0f && sy < fh)) continue;
                const auto ix = static_cast<std::size_t>(sx);
                const auto iy = static_cast<std::size_t>(sy);
                if (ix >= width || iy >= height) continue;
                const float w = 1.0f - t;
                const std::uint8_t* q = &copy[(iy * width + ix) * 3];
                wsum += w;
                sum[0] += w * static_cast<float>(q[0]);
                sum[1] += w * static_cast<float>(q[1]);
                sum[2] += w * static_cast<float>(q[2]);
            }
            const std::size_t at = (y * width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                const float v = static_cast<float>(copy[at + static_cast<std::size_t>(c)]);
                const float avg = wsum > 0.0f ? sum[c] / wsum : v;
                rgb[at + static_cast<std::size_t>(c)] = to_byte_fast(m * (avg - v) + v);
            }
        }
    });
    return true;
}

}  // namespace vesk::effects
