// Blend modes and layer compositing. All blend arithmetic is single precision
// on sRGB-encoded values; the transfer functions run in double precision and
// are rounded to single precision.
#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "par.h"
#include "render.h"

namespace vesk::render {

namespace {

constexpr std::string_view kBlendNames[kBlendCount] = {
    "source-over", "multiply",     "screen",      "overlay",      "lighten",     "darken",
    "color-dodge", "color-burn",   "difference",  "exclusion",    "soft-light",  "hard-light",
    "color",       "luminosity",   "hue",         "saturation",   "linear-dodge", "linear-burn",
    "vivid-light", "point-light",  "linear-light", "pin-light",   "hard-mix",    "subtract",
    "divide",      "darker-color", "lighter-color",
};

using Rgb = std::array<float, 3>;

// min and max as the formulas write them (the first argument wins a tie).
inline float fmin2(float a, float b) noexcept { return b < a ? b : a; }
inline float fmax2(float a, float b) noexcept { return b > a ? b : a; }

template <Blend M>
inline float separable(float b, float s) noexcept {
    if constexpr (M == Blend::SourceOver) {
        return s;
    } else if constexpr (M == Blend::Multiply) {
        return b * s;
    } else if constexpr (M == Blend::Screen) {
        return 1.0f - (1.0f - b) * (1.0f - s);
    } else if constexpr (M == Blend::Overlay) {
        return b <= 0.5f ? 2.0f * b * s : 1.0f - 2.0f * (1.0f - b) * (1.0f - s);
    } else if constexpr (M == Blend::Lighten) {
        return fmax2(b, s);
    } else if constexpr (M == Blend::Darken) {
        return fmin2(b, s);
    } else if constexpr (M == Blend::ColorDodge) {
        if (b <= 0.0f) return 0.0f;
        if (s >= 1.0f) return 1.0f;
        return fmin2(b / (1.0f - s), 1.0f);
    } else if constexpr (M == Blend::ColorBurn) {
        // A zero source gives 0 even on a white backdrop.
        if (s <= 0.0f) return 0.0f;
        return 1.0f - fmin2((1.0f - b) / s, 1.0f);
    } else if constexpr (M == Blend::Difference) {
        return std::fabs(b - s);
    } else if constexpr (M == Blend::Exclusion) {
        return b + s - 2.0f * b * s;
    } else if constexpr (M == Blend::SoftLight) {
        if (s <= 0.5f) return b - (1.0f - 2.0f * s) * b * (1.0f - b);
        float d = b <= 0.25f ? ((16.0f * b - 12.0f) * b + 4.0f) * b : std::sqrt(b);
        return b + (2.0f * s - 1.0f) * (d - b);
    } else if constexpr (M == Blend::HardLight) {
        return s <= 0.5f ? 2.0f * b * s : 1.0f - 2.0f * (1.0f - b) * (1.0f - s);
    } else if constexpr (M == Blend::LinearDodge) {
        return fmin2(b + s, 1.0f);
    } else if constexpr (M == Blend::LinearBurn) {
        return fmax2(b + s - 1.0f, 0.0f);
    } else if constexpr (M == Blend::VividLight) {
        if (s <= 0.5f) {
            float s2 = 2.0f * s;
            return s2 > 0.0f ? 1.0f - fmin2((1.0f - b) / s2, 1.0f) : 0.0f;
        }
        return fmin2(2.0f * s + b - 1.0f, 1.0f);
    } else if constexpr (M == Blend::PointLight) {
        return s <= 0.5f ? 2.0f * b * s : 1.0f - (1.0f - b) * (1.0f - (2.0f * s - 1.0f));
    } else if constexpr (M == Blend::LinearLight) {
        float v = 2.0f * s + b - 1.0f;
        return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    } else if constexpr (M == Blend::PinLight) {
        return s <= 0.5f ? fmin2(b, 2.0f * s) : fmax2(b, 2.0f * s - 1.0f);
    } else if constexpr (M == Blend::HardMix) {
        return b + s < 1.0f ? 0.0f : 1.0f;
    } else if constexpr (M == Blend::Subtract) {
        return fmax2(b - s, 0.0f);
    } else if constexpr (M == Blend::Divide) {
        if (s <= 0.0f) return b > 0.0f ? 1.0f : 0.0f;
        return fmin2(b / s, 1.0f);
    } else {
        static_assert(M == Blend::SourceOver, "not a separable mode");
        return s;
    }
}

// ---- non-separable helpers (W3C compositing, on encoded triples) ----------

constexpr float kEps = 1.1920929e-07f;  // 2^-23

inline float lum(const Rgb& c) noexcept { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
inline float luma709(const Rgb& c) noexcept {
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

inline Rgb clip_color(Rgb c) noexcept {
    const float l = lum(c);
    const float n = fmin2(fmin2(c[0], c[1]), c[2]);
    const float x = fmax2(fmax2(c[0], c[1]), c[2]);
    if (n < 0.0f) {
        const float den = fmax2(l - n, kEps);
        for (float& v : c) v = l + l * (v - l) / den;
    }
    if (x > 1.0f) {
        const float den = fmax2(x - l, kEps);
        for (float& v : c) v = l + (1.0f - l) * (v - l) / den;
    }
    return c;
}

inline Rgb set_lum(const Rgb& c, float l) noexcept {
    const float d = l - lum(c);
    return clip_color({c[0] + d, c[1] + d, c[2] + d});
}

inline float sat(const Rgb& c) noexcept {
    return fmax2(fmax2(c[0], c[1]), c[2]) - fmin2(fmin2(c[0], c[1]), c[2]);
}

// A channel equal to the largest becomes t, one equal to the smallest 0, the
// middle one (mid - min) * t / (max - min); so two equal channels always get
// the same value, whichever of them counts as largest or smallest.
inline Rgb set_sat(const Rgb& c, float t) noexcept {
    const float mx = fmax2(fmax2(c[0], c[1]), c[2]);
    const float mn = fmin2(fmin2(c[0], c[1]), c[2]);
    Rgb out{0.0f, 0.0f, 0.0f};
    if (!(mx > mn)) return out;
    for (int i = 0; i < 3; ++i) {
        if (c[i] == mx)
            out[i] = t;
        else if (c[i] == mn)
            out[i] = 0.0f;
        else
            out[i] = (c[i] - mn) * t / (mx - mn);
    }
    return out;
}

template <Blend M>
inline Rgb blend_px(const Rgb& cb, const Rgb& cs) noexcept {
    if constexpr (M == Blend::Color) {
        return set_lum(cs, lum(cb));
    } else if constexpr (M == Blend::Luminosity) {
        return set_lum(cb, lum(cs));
    } else if constexpr (M == Blend::Hue) {
        return set_lum(set_sat(cs, sat(cb)), lum(cb));
    } else if constexpr (M == Blend::Saturation) {
        return set_lum(set_sat(cb, sat(cs)), lum(cb));
    } else if constexpr (M == Blend::DarkerColor) {
        return luma709(cb) <= luma709(cs) ? cb : cs;
    } else if constexpr (M == Blend::LighterColor) {
        return luma709(cb) >= luma709(cs) ? cb : cs;
    } else {
        return {separable<M>(cb[0], cs[0]), separable<M>(cb[1], cs[1]),
                separable<M>(cb[2], cs[2])};
    }
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12's own AVX-512 placeholders
#endif
// The source-over mix of the blended colour for m pixels of three planes,
// sixteen at a time, as mix_one does it; returns how many it did.
[[gnu::target("avx512f")]] std::size_t mix_avx512(const float* as_, float* ab_, const float* const es[3],
                                                 const float* const bl[3], float* const eb[3],
                                                 std::size_t m) noexcept {
    const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
    std::size_t k = 0;
    for (; k + 16 <= m; k += 16) {
        const __m512 as = _mm512_loadu_ps(as_ + k), ab = _mm512_loadu_ps(ab_ + k);
        const __m512 ras = _mm512_sub_ps(one, as);
        const __m512 ao = _mm512_add_ps(as, _mm512_mul_ps(ras, ab));
        const __m512 w_src = _mm512_mul_ps(as, _mm512_sub_ps(one, ab));
        const __m512 w_mix = _mm512_mul_ps(as, ab);
        const __m512 w_dst = _mm512_mul_ps(ras, ab);
        for (int c = 0; c < 3; ++c) {
            const __m512 v = _mm512_div_ps(
                _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(w_src, _mm512_loadu_ps(es[c] + k)),
                                            _mm512_mul_ps(w_mix, _mm512_loadu_ps(bl[c] + k))),
                              _mm512_mul_ps(w_dst, _mm512_loadu_ps(eb[c] + k))),
                ao);
            // clamp01: v > 0 ? min(v, 1) : 0, NaN giving 0.
            _mm512_storeu_ps(eb[c] + k, _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, zero, _CMP_GT_OQ),
                                                            _mm512_min_ps(v, one)));
        }
        _mm512_storeu_ps(ab_ + k, ao);
    }
    return k;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Composites `n` pixels of a layer row into a parent row. The pixels the
// layer covers are gathered in chunks, as three planes, so that their
// encodes and decodes run as batches and the final mix runs several pixels
// at a time (the same operations on each value, in the same order).
template <Blend M>
void composite_row(float* p, const float* l, std::size_t n, float opacity) noexcept {
    constexpr std::size_t kChunk = 256;
    std::size_t at[kChunk];
    float as_[kChunk], ab_[kChunk];
    float ebv[kChunk * 3], esv[kChunk * 3], blv[kChunk * 3];
    float* const eb[3] = {ebv, ebv + kChunk, ebv + 2 * kChunk};
    float* const es[3] = {esv, esv + kChunk, esv + 2 * kChunk};
    float* const bl[3] = {blv, blv + kChunk, blv + 2 * kChunk};
#if defined(__x86_64__)
    static const bool simd512 = raster::best_simd() == raster::Simd::Avx512;
#endif
    for (std::size_t start = 0; start < n;) {
        std::size_t m = 0;
        for (; start < n && m < kChunk; ++start) {
            const float* lp = l + start * 4;
            const float as = detail::clamp01(lp[3]) * opacity;
            if (!(as > 0.0f)) continue;
            const float* pp = p + start * 4;
            at[m] = start;
            as_[m] = as;
            ab_[m] = detail::clamp01(pp[3]);
            for (int c = 0; c < 3; ++c) {
                eb[c][m] = pp[c];
                es[c][m] = lp[c];
            }
            ++m;
        }
        if (m == 0) continue;
        for (int c = 0; c < 3; ++c) {
            detail::enc_batch(eb[c], eb[c], m);
            detail::enc_batch(es[c], es[c], m);
        }
        for (std::size_t k = 0; k < m; ++k) {
            const Rgb cb{eb[0][k], eb[1][k], eb[2][k]};
            const Rgb cs{es[0][k], es[1][k], es[2][k]};
            const Rgb b = blend_px<M>(cb, cs);
            bl[0][k] = b[0];
            bl[1][k] = b[1];
            bl[2][k] = b[2];
        }
        std::size_t done = 0;
#if defined(__x86_64__)
        if (simd512) done = mix_avx512(as_, ab_, es, bl, eb, m);
#endif
        for (std::size_t k = done; k < m; ++k) {
            const float as = as_[k], ab = ab_[k];
            const float ao = as + (1.0f - as) * ab;
            const float w_src = as * (1.0f - ab);
            const float w_mix = as * ab;
            const float w_dst = (1.0f - as) * ab;
            for (int c = 0; c < 3; ++c) {
                const float v = (w_src * es[c][k] + w_mix * bl[c][k] + w_dst * eb[c][k]) / ao;
                eb[c][k] = detail::clamp01(v);
            }
            ab_[k] = ao;
        }
        for (int c = 0; c < 3; ++c) detail::dec_batch(eb[c], eb[c], m);
        for (std::size_t k = 0; k < m; ++k) {
            float* pp = p + at[k] * 4;
            pp[0] = eb[0][k];
            pp[1] = eb[1][k];
            pp[2] = eb[2][k];
            pp[3] = ab_[k];
        }
    }
}

using RowFn = void (*)(float*, const float*, std::size_t, float) noexcept;

template <std::size_t... I>
constexpr std::array<RowFn, kBlendCount> make_rows(std::index_sequence<I...>) {
    return {&composite_row<static_cast<Blend>(I)>...};
}
constexpr std::array<RowFn, kBlendCount> kRows = make_rows(std::make_index_sequence<kBlendCount>{});

using PxFn = Rgb (*)(const Rgb&, const Rgb&) noexcept;
template <std::size_t... I>
constexpr std::array<PxFn, kBlendCount> make_px(std::index_sequence<I...>) {
    return {&blend_px<static_cast<Blend>(I)>...};
}
constexpr std::array<PxFn, kBlendCount> kPx = make_px(std::make_index_sequence<kBlendCount>{});

}  // namespace

std::optional<Blend> blend_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kBlendCount; ++i)
        if (kBlendNames[i] == name) return static_cast<Blend>(i);
    return std::nullopt;
}

std::string_view blend_name(Blend mode) noexcept {
    auto i = static_cast<std::size_t>(mode);
    return i < kBlendCount ? kBlendNames[i] : std::string_view{};
}

bool blend_non_separable(Blend mode) noexcept {
    switch (mode) {
        case Blend::Color:
        case Blend::Luminosity:
        case Blend::Hue:
        case Blend::Saturation:
        case Blend::DarkerColor:
        case Blend::LighterColor:
            return true;
        default:
            return false;
    }
}

std::array<float, 3> blend_rgb(Blend mode, const std::array<float, 3>& cb,
                               const std::array<float, 3>& cs) noexcept {
    auto i = static_cast<std::size_t>(mode);
    return i < kBlendCount ? kPx[i](cb, cs) : cs;
}

void composite(FloatRgba& parent, const FloatRgba& layer, Blend mode, float opacity) {
    composite_on(par::current_parallelism(), parent, layer, mode, opacity);
}

void composite_on(std::optional<std::size_t> threads, FloatRgba& parent, const FloatRgba& layer,
                  Blend mode, float opacity) {
    const auto mi = static_cast<std::size_t>(mode);
    if (mi >= kBlendCount) return;
    const float o = detail::clamp01(opacity);
    if (!(o > 0.0f) || parent.width == 0 || parent.height == 0) return;
    const RowFn fn = kRows[mi];
    const std::size_t row_len = parent.width * 4;
    const float* src = layer.data.data();
    const std::size_t src_len = layer.data.size();
    par::rows_mut_on(threads, std::span<float>(parent.data), row_len,
                  [&](std::size_t y, std::span<float> row) {
                      const std::size_t start = y * row_len;
                      if (start >= src_len) return;
                      const std::size_t avail = std::min(row.size(), src_len - start);
                      fn(row.data(), src + start, avail / 4, o);
                  });
}

void composite(FloatRgba& parent, const FloatRgba& layer, std::string_view blend, float opacity) {
    if (auto m = blend_from_name(blend)) composite(parent, layer, *m, opacity);
}

}  // namespace vesk::render
