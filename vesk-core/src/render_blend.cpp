// Blend modes and layer compositing. All blend arithmetic is single precision
// on sRGB-encoded values; the transfer functions run in double precision and
// are rounded to single precision.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__clang__)
// As below for GCC.
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
// The vector blend formulas below take and return GCC vector types; they are
// only ever inlined into functions built for the matching instruction set,
// so the calling convention the warning is about is never used. (GCC reports
// it at the end of the file, past any push/pop around them.)
#pragma GCC diagnostic ignored "-Wpsabi"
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
// ---- the separable formulas on vectors of 8 or 16 values -----------------
// Each lane takes the same float operations as separable<M> in the same
// order; where the formula branches, both sides are computed and the lane
// keeps the side its own test picks (the other side's value is dropped,
// whatever it is). The formulas are written once for GCC's vector types and
// inlined into functions built for AVX2 or AVX-512; soft-light's square
// root comes from the caller's instruction set.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12's own AVX-512 placeholders
#endif
using F16 = float __attribute__((vector_size(64)));
using F8 = float __attribute__((vector_size(32)));

template <class V>
[[gnu::always_inline]] inline V splat(float v) noexcept {
    return V{} + v;
}
template <class V, class Mask>
[[gnu::always_inline]] inline V pick(Mask m, V a, V b) noexcept {
    return m ? a : b;
}
template <class V>
[[gnu::always_inline]] inline V vmin2(V a, V b) noexcept {
    return pick(b < a, b, a);
}
template <class V>
[[gnu::always_inline]] inline V vmax2(V a, V b) noexcept {
    return pick(b > a, b, a);
}

template <Blend M, class V>
[[gnu::always_inline]] inline V separable_v(V b, V s, V root_b) noexcept {
    const V one = splat<V>(1.0f), zero = splat<V>(0.0f), half = splat<V>(0.5f), two = splat<V>(2.0f);
    if constexpr (M == Blend::SourceOver) {
        return s;
    } else if constexpr (M == Blend::Multiply) {
        return b * s;
    } else if constexpr (M == Blend::Screen) {
        return one - (one - b) * (one - s);
    } else if constexpr (M == Blend::Overlay) {
        return pick(b <= half, two * b * s, one - two * (one - b) * (one - s));
    } else if constexpr (M == Blend::Lighten) {
        return vmax2(b, s);
    } else if constexpr (M == Blend::Darken) {
        return vmin2(b, s);
    } else if constexpr (M == Blend::ColorDodge) {
        return pick(b <= zero, zero, pick(s >= one, one, vmin2(b / (one - s), one)));
    } else if constexpr (M == Blend::ColorBurn) {
        return pick(s <= zero, zero, one - vmin2((one - b) / s, one));
    } else if constexpr (M == Blend::Difference) {
        using Bits = decltype(b < s);
        return reinterpret_cast<V>(reinterpret_cast<Bits>(b - s) & (Bits{} + 0x7fffffff));
    } else if constexpr (M == Blend::Exclusion) {
        return b + s - two * b * s;
    } else if constexpr (M == Blend::SoftLight) {
        const V low = b - (one - two * s) * b * (one - b);
        const V d = pick(b <= splat<V>(0.25f), ((splat<V>(16.0f) * b - splat<V>(12.0f)) * b + splat<V>(4.0f)) * b, root_b);
        return pick(s <= half, low, b + (two * s - one) * (d - b));
    } else if constexpr (M == Blend::HardLight) {
        return pick(s <= half, two * b * s, one - two * (one - b) * (one - s));
    } else if constexpr (M == Blend::LinearDodge) {
        return vmin2(b + s, one);
    } else if constexpr (M == Blend::LinearBurn) {
        return vmax2(b + s - one, zero);
    } else if constexpr (M == Blend::VividLight) {
        const V s2 = two * s;
        const V low = pick(s2 > zero, one - vmin2((one - b) / s2, one), zero);
        return pick(s <= half, low, vmin2(two * s + b - one, one));
    } else if constexpr (M == Blend::PointLight) {
        return pick(s <= half, two * b * s, one - (one - b) * (one - (two * s - one)));
    } else if constexpr (M == Blend::LinearLight) {
        const V v = two * s + b - one;
        return pick(v < zero, zero, pick(v > one, one, v));
    } else if constexpr (M == Blend::PinLight) {
        return pick(s <= half, vmin2(b, two * s), vmax2(b, two * s - one));
    } else if constexpr (M == Blend::HardMix) {
        return pick(b + s < one, zero, one);
    } else if constexpr (M == Blend::Subtract) {
        return vmax2(b - s, zero);
    } else if constexpr (M == Blend::Divide) {
        return pick(s <= zero, pick(b > zero, one, zero), vmin2(b / s, one));
    } else {
        return s;
    }
}

// separable_v for callers built for a wider instruction set: the vectors
// pass by reference, which every set passes alike.
template <Blend M, class V>
[[gnu::always_inline]] inline void separable_into(const V& b, const V& s, const V& root_b, V& out) noexcept {
    out = separable_v<M>(b, s, root_b);
}
// The six modes that mix the channels, on vectors: the helpers of
// blend_px lane by lane, with the same operations in the same order (the
// branches of clip_color and set_sat computed on every lane and picked by
// the lane's own tests).
template <class V>
[[gnu::always_inline]] inline V lum_v(const V c[3]) noexcept {
    return splat<V>(0.3f) * c[0] + splat<V>(0.59f) * c[1] + splat<V>(0.11f) * c[2];
}
template <class V>
[[gnu::always_inline]] inline V luma709_v(const V c[3]) noexcept {
    return splat<V>(0.2126f) * c[0] + splat<V>(0.7152f) * c[1] + splat<V>(0.0722f) * c[2];
}
template <class V>
[[gnu::always_inline]] inline void clip_color_v(V c[3]) noexcept {
    const V l = lum_v(c);
    const V n = vmin2(vmin2(c[0], c[1]), c[2]);
    const V x = vmax2(vmax2(c[0], c[1]), c[2]);
    const V eps = splat<V>(kEps), zero = splat<V>(0.0f), one = splat<V>(1.0f);
    const auto low = n < zero;
    const V den_n = vmax2(l - n, eps);
    for (int i = 0; i < 3; ++i) c[i] = pick(low, l + l * (c[i] - l) / den_n, c[i]);
    const auto high = x > one;
    const V den_x = vmax2(x - l, eps);
    for (int i = 0; i < 3; ++i) c[i] = pick(high, l + (one - l) * (c[i] - l) / den_x, c[i]);
}
template <class V>
[[gnu::always_inline]] inline void set_lum_v(const V c[3], V l, V out[3]) noexcept {
    const V d = l - lum_v(c);
    for (int i = 0; i < 3; ++i) out[i] = c[i] + d;
    clip_color_v(out);
}
template <class V>
[[gnu::always_inline]] inline V sat_v(const V c[3]) noexcept {
    return vmax2(vmax2(c[0], c[1]), c[2]) - vmin2(vmin2(c[0], c[1]), c[2]);
}
template <class V>
[[gnu::always_inline]] inline void set_sat_v(const V c[3], V t, V out[3]) noexcept {
    const V mx = vmax2(vmax2(c[0], c[1]), c[2]);
    const V mn = vmin2(vmin2(c[0], c[1]), c[2]);
    const V zero = splat<V>(0.0f);
    const auto spread = mx > mn;
    for (int i = 0; i < 3; ++i) {
        const V mid = (c[i] - mn) * t / (mx - mn);
        out[i] = pick(spread, pick(c[i] == mx, t, pick(c[i] == mn, zero, mid)), zero);
    }
}
template <Blend M, class V>
[[gnu::always_inline]] inline void non_separable_v(const V cb[3], const V cs[3], V out[3]) noexcept {
    if constexpr (M == Blend::Color) {
        set_lum_v(cs, lum_v(cb), out);
    } else if constexpr (M == Blend::Luminosity) {
        set_lum_v(cb, lum_v(cs), out);
    } else if constexpr (M == Blend::Hue) {
        V t[3];
        set_sat_v(cs, sat_v(cb), t);
        set_lum_v(t, lum_v(cb), out);
    } else if constexpr (M == Blend::Saturation) {
        V t[3];
        set_sat_v(cb, sat_v(cs), t);
        set_lum_v(t, lum_v(cb), out);
    } else {
        const auto first = M == Blend::DarkerColor ? luma709_v(cb) <= luma709_v(cs) : luma709_v(cb) >= luma709_v(cs);
        for (int i = 0; i < 3; ++i) out[i] = pick(first, cb[i], cs[i]);
    }
}

// out[c][k] = blend_px<M>(b[.][k], s[.][k])[c] for k < n, for the six modes
// that mix the channels.
template <Blend M>
[[gnu::target("avx512f")]] void non_separable_avx512(const float* const b[3], const float* const s[3],
                                                    float* const out[3], std::size_t n) noexcept {
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        F16 vb[3], vs[3], r[3];
        for (int c = 0; c < 3; ++c) {
            std::memcpy(&vb[c], b[c] + k, sizeof(F16));
            std::memcpy(&vs[c], s[c] + k, sizeof(F16));
        }
        non_separable_v<M>(vb, vs, r);
        for (int c = 0; c < 3; ++c) std::memcpy(out[c] + k, &r[c], sizeof(F16));
    }
    for (; k < n; ++k) {
        const Rgb r = blend_px<M>({b[0][k], b[1][k], b[2][k]}, {s[0][k], s[1][k], s[2][k]});
        for (int c = 0; c < 3; ++c) out[c][k] = r[c];
    }
}

template <Blend M>
[[gnu::target("avx2")]] void non_separable_avx2(const float* const b[3], const float* const s[3],
                                               float* const out[3], std::size_t n) noexcept {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        F8 vb[3], vs[3], r[3];
        for (int c = 0; c < 3; ++c) {
            std::memcpy(&vb[c], b[c] + k, sizeof(F8));
            std::memcpy(&vs[c], s[c] + k, sizeof(F8));
        }
        non_separable_v<M>(vb, vs, r);
        for (int c = 0; c < 3; ++c) std::memcpy(out[c] + k, &r[c], sizeof(F8));
    }
    for (; k < n; ++k) {
        const Rgb r = blend_px<M>({b[0][k], b[1][k], b[2][k]}, {s[0][k], s[1][k], s[2][k]});
        for (int c = 0; c < 3; ++c) out[c][k] = r[c];
    }
}

// out[i] = separable<M>(b[i], s[i]) for i < n.
template <Blend M>
[[gnu::target("avx512f")]] void separable_avx512(const float* b, const float* s, float* out,
                                                std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        F16 vb, vs, root{};
        std::memcpy(&vb, b + i, sizeof vb);
        std::memcpy(&vs, s + i, sizeof vs);
        if constexpr (M == Blend::SoftLight) root = reinterpret_cast<F16>(_mm512_sqrt_ps(reinterpret_cast<__m512>(vb)));
        F16 r;
        separable_into<M>(vb, vs, root, r);
        std::memcpy(out + i, &r, sizeof r);
    }
    for (; i < n; ++i) out[i] = separable<M>(b[i], s[i]);
}

template <Blend M>
[[gnu::target("avx2")]] void separable_avx2(const float* b, const float* s, float* out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        F8 vb, vs, root{};
        std::memcpy(&vb, b + i, sizeof vb);
        std::memcpy(&vs, s + i, sizeof vs);
        if constexpr (M == Blend::SoftLight) root = reinterpret_cast<F8>(_mm256_sqrt_ps(reinterpret_cast<__m256>(vb)));
        F8 r;
        separable_into<M>(vb, vs, root, r);
        std::memcpy(out + i, &r, sizeof r);
    }
    for (; i < n; ++i) out[i] = separable<M>(b[i], s[i]);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The blend of n pixels of three planes each, with the vector code up to
// `level`, for the six modes that mix the channels.
template <Blend M>
void non_separable_batch(const float* const b[3], const float* const s[3], float* const out[3], std::size_t n,
                         raster::Simd level) noexcept {
    std::size_t k = 0;
#if defined(__x86_64__)
    if (level >= raster::Simd::Avx512 && raster::best_simd() == raster::Simd::Avx512)
        return non_separable_avx512<M>(b, s, out, n);
    if (level >= raster::Simd::Avx2 && raster::best_simd() >= raster::Simd::Avx2)
        return non_separable_avx2<M>(b, s, out, n);
#else
    (void)level;
#endif
    for (; k < n; ++k) {
        const Rgb r = blend_px<M>({b[0][k], b[1][k], b[2][k]}, {s[0][k], s[1][k], s[2][k]});
        for (int c = 0; c < 3; ++c) out[c][k] = r[c];
    }
}

// out[i] = separable<M>(b[i], s[i]) for i < n, with the vector code up to `level`.
template <Blend M>
void separable_batch(const float* b, const float* s, float* out, std::size_t n, raster::Simd level) noexcept {
#if defined(__x86_64__)
    if (level >= raster::Simd::Avx512 && raster::best_simd() == raster::Simd::Avx512)
        return separable_avx512<M>(b, s, out, n);
    if (level >= raster::Simd::Avx2 && raster::best_simd() >= raster::Simd::Avx2)
        return separable_avx2<M>(b, s, out, n);
#else
    (void)level;
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = separable<M>(b[i], s[i]);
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

// The pixels of a layer row that a chunk of compositing takes, as three
// planes each of backdrop and source colour, and their alphas.
constexpr std::size_t kChunk = 256;
struct Chunk {
    std::size_t at[kChunk];  // the pixel's index in the row
    float as_[kChunk], ab_[kChunk];
    float eb[3][kChunk], es[3][kChunk], bl[3][kChunk];
};

// Takes pixel i into the chunk at m when the layer covers it.
inline void take_pixel(Chunk& q, std::size_t& m, float* p, const float* l, std::size_t i, float opacity) noexcept {
    const float* lp = l + i * 4;
    const float as = detail::clamp01(lp[3]) * opacity;
    if (!(as > 0.0f)) return;
    const float* pp = p + i * 4;
    q.at[m] = i;
    q.as_[m] = as;
    q.ab_[m] = detail::clamp01(pp[3]);
    for (int c = 0; c < 3; ++c) {
        q.eb[c][m] = pp[c];
        q.es[c][m] = lp[c];
    }
    ++m;
}

// The source-over mix of entries k .. m - 1, the blended colour from bl.
inline void mix_plain(Chunk& q, const float* const bl[3], std::size_t k, std::size_t m) noexcept {
    for (; k < m; ++k) {
        const float as = q.as_[k], ab = q.ab_[k];
        const float ao = as + (1.0f - as) * ab;
        const float w_src = as * (1.0f - ab);
        const float w_mix = as * ab;
        const float w_dst = (1.0f - as) * ab;
        for (int c = 0; c < 3; ++c) {
            const float v = (w_src * q.es[c][k] + w_mix * bl[c][k] + w_dst * q.eb[c][k]) / ao;
            q.eb[c][k] = detail::clamp01(v);
        }
        q.ab_[k] = ao;
    }
}

// Entry k of the chunk back to its pixel.
inline void put_pixel(const Chunk& q, float* p, std::size_t k) noexcept {
    float* pp = p + q.at[k] * 4;
    pp[0] = q.eb[0][k];
    pp[1] = q.eb[1][k];
    pp[2] = q.eb[2][k];
    pp[3] = q.ab_[k];
}

// The blended colour of entries 0 .. m - 1 into q.bl; the planes that hold
// it (the source itself for source-over).
template <Blend M>
constexpr bool blend_non_separable_v = M == Blend::Color || M == Blend::Luminosity || M == Blend::Hue ||
                                       M == Blend::Saturation || M == Blend::DarkerColor ||
                                       M == Blend::LighterColor;

template <Blend M>
const float* const* blend_chunk(Chunk& q, std::size_t m, raster::Simd level, const float* planes[3]) noexcept {
    if constexpr (M == Blend::SourceOver) {
        for (int c = 0; c < 3; ++c) planes[c] = q.es[c];
    } else {
        for (int c = 0; c < 3; ++c) planes[c] = q.bl[c];
        if constexpr (!blend_non_separable_v<M>) {
            for (int c = 0; c < 3; ++c) separable_batch<M>(q.eb[c], q.es[c], q.bl[c], m, level);
        } else {
            const float* const b[3] = {q.eb[0], q.eb[1], q.eb[2]};
            const float* const src[3] = {q.es[0], q.es[1], q.es[2]};
            float* const out[3] = {q.bl[0], q.bl[1], q.bl[2]};
            non_separable_batch<M>(b, src, out, m, level);
        }
    }
    return planes;
}

// Composites `n` pixels of a layer row into a parent row. The pixels the
// layer covers are gathered in chunks, as three planes, so that their
// encodes and decodes run as batches and the blend and the final mix run
// several pixels at a time (the same operations on each value, in the same
// order).
// Source-over of a chunk that is opaque on both sides at full opacity, as
// over_chunk_avx512 below (which says why it is exact), one entry at a time;
// false, changing nothing, for any other chunk.
inline bool opaque_over(Chunk& q, std::size_t m, raster::Simd level) noexcept {
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < m; ++k) {
        if (!(q.as_[k] == 1.0f && q.ab_[k] == 1.0f)) return false;
        for (int c = 0; c < 3; ++c)
            if (q.es[c][k] == inf || q.eb[c][k] == inf) return false;
    }
    for (int c = 0; c < 3; ++c) {
        detail::enc_batch(q.es[c], q.eb[c], m, level);
        for (std::size_t k = 0; k < m; ++k) q.eb[c][k] = detail::clamp01(q.eb[c][k]);
        detail::dec_batch(q.eb[c], q.eb[c], m, level);
    }
    return true;
}

template <Blend M>
void composite_row(float* p, const float* l, std::size_t n, float opacity, raster::Simd level) noexcept {
    Chunk q;
    for (std::size_t start = 0; start < n;) {
        std::size_t m = 0;
        for (; start < n && m < kChunk; ++start) take_pixel(q, m, p, l, start, opacity);
        if (m == 0) continue;
        for (int c = 0; c < 3; ++c) {
            detail::enc_batch(q.eb[c], q.eb[c], m, level);
            detail::enc_batch(q.es[c], q.es[c], m, level);
        }
        const float* planes[3];
        mix_plain(q, blend_chunk<M>(q, m, level, planes), 0, m);
        for (int c = 0; c < 3; ++c) detail::dec_batch(q.eb[c], q.eb[c], m, level);
        for (std::size_t k = 0; k < m; ++k) put_pixel(q, p, k);
    }
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12's own AVX-512 placeholders
#endif
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 clamp01x16(__m512 v) noexcept {
    return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ),
                               _mm512_min_ps(v, _mm512_set1_ps(1.0f)));
}

// Sixteen interleaved pixels from p as four planes.
[[gnu::target("avx512f"), gnu::always_inline]] inline void planes16(const float* p, __m512& r, __m512& g, __m512& b,
                                                                   __m512& a) noexcept {
    const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    const __m512d v0 = _mm512_castps_pd(_mm512_loadu_ps(p)), v1 = _mm512_castps_pd(_mm512_loadu_ps(p + 16));
    const __m512d v2 = _mm512_castps_pd(_mm512_loadu_ps(p + 32)), v3 = _mm512_castps_pd(_mm512_loadu_ps(p + 48));
    // The (R, G) and (B, A) pairs of pixels 0 .. 7 and 8 .. 15.
    const __m512 rg_lo = _mm512_castpd_ps(_mm512_permutex2var_pd(v0, even, v1));
    const __m512 ba_lo = _mm512_castpd_ps(_mm512_permutex2var_pd(v0, odd, v1));
    const __m512 rg_hi = _mm512_castpd_ps(_mm512_permutex2var_pd(v2, even, v3));
    const __m512 ba_hi = _mm512_castpd_ps(_mm512_permutex2var_pd(v2, odd, v3));
    const __m512i ev = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i od = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    r = _mm512_permutex2var_ps(rg_lo, ev, rg_hi);
    g = _mm512_permutex2var_ps(rg_lo, od, rg_hi);
    b = _mm512_permutex2var_ps(ba_lo, ev, ba_hi);
    a = _mm512_permutex2var_ps(ba_lo, od, ba_hi);
}

// Four planes of sixteen pixels to p, interleaved.
[[gnu::target("avx512f"), gnu::always_inline]] inline void store16(float* p, __m512 r, __m512 g, __m512 b,
                                                                  __m512 a) noexcept {
    const __m512i lo_zip = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i hi_zip = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const __m512i lo_pairs = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    const __m512i hi_pairs = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    const __m512d rg_lo = _mm512_castps_pd(_mm512_permutex2var_ps(r, lo_zip, g));
    const __m512d rg_hi = _mm512_castps_pd(_mm512_permutex2var_ps(r, hi_zip, g));
    const __m512d ba_lo = _mm512_castps_pd(_mm512_permutex2var_ps(b, lo_zip, a));
    const __m512d ba_hi = _mm512_castps_pd(_mm512_permutex2var_ps(b, hi_zip, a));
    _mm512_storeu_ps(p, _mm512_castpd_ps(_mm512_permutex2var_pd(rg_lo, lo_pairs, ba_lo)));
    _mm512_storeu_ps(p + 16, _mm512_castpd_ps(_mm512_permutex2var_pd(rg_lo, hi_pairs, ba_lo)));
    _mm512_storeu_ps(p + 32, _mm512_castpd_ps(_mm512_permutex2var_pd(rg_hi, lo_pairs, ba_hi)));
    _mm512_storeu_ps(p + 48, _mm512_castpd_ps(_mm512_permutex2var_pd(rg_hi, hi_pairs, ba_hi)));
}

// The chunk's entries back to their pixels, sixteen at a time where they
// are sixteen neighbours.
[[gnu::target("avx512f")]] inline void put_back_avx512(const Chunk& q, float* p, std::size_t m) noexcept {
    for (std::size_t k = 0; k < m;) {
        if (k + 16 <= m && q.at[k + 15] == q.at[k] + 15) {
            store16(p + q.at[k] * 4, _mm512_loadu_ps(q.eb[0] + k), _mm512_loadu_ps(q.eb[1] + k),
                    _mm512_loadu_ps(q.eb[2] + k), _mm512_loadu_ps(q.ab_ + k));
            k += 16;
        } else {
            put_pixel(q, p, k++);
        }
    }
}

// Source-over where the source alpha (times the opacity) and the backdrop
// alpha are 1 and no colour is +inf (the only value whose encoding is not
// finite): there the weights are w_src = 1 (1 - 1) = 0, w_mix = 1,
// w_dst = (1 - 1) 1 = 0 and ao = 1 + 0 = 1, so the mix of every channel is
// ((0 es + 1 es) + 0 eb) / 1 = es exactly, whatever the finite eb; the
// backdrop's encoding is not needed. The chunk is taken sixteen entries at
// a time: a group that is opaque on both sides so takes the source's
// clamped encoding, every other group (and the tail) is encoded and mixed
// as usual; then all are decoded.
[[gnu::target("avx512f")]] void over_chunk_avx512(Chunk& q, std::size_t m) noexcept {
    const __m512 one = _mm512_set1_ps(1.0f), inf = _mm512_set1_ps(std::numeric_limits<float>::infinity());
    const std::size_t groups = m / 16;
    bool opaque[kChunk / 16];
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t k = g * 16;
        __mmask16 other = _mm512_cmp_ps_mask(_mm512_loadu_ps(q.as_ + k), one, _CMP_NEQ_UQ) |
                          _mm512_cmp_ps_mask(_mm512_loadu_ps(q.ab_ + k), one, _CMP_NEQ_UQ);
        for (int c = 0; c < 3; ++c)
            other |= _mm512_cmp_ps_mask(_mm512_loadu_ps(q.es[c] + k), inf, _CMP_EQ_OQ) |
                     _mm512_cmp_ps_mask(_mm512_loadu_ps(q.eb[c] + k), inf, _CMP_EQ_OQ);
        opaque[g] = other == 0;
    }
    for (int c = 0; c < 3; ++c) detail::enc_batch(q.es[c], q.es[c], m, raster::Simd::Avx512);
    // Runs of groups alike: [from, to) entries.
    for (std::size_t from = 0; from < m;) {
        const std::size_t g0 = from / 16;
        const bool run_opaque = g0 < groups && opaque[g0];
        std::size_t to = from;
        while (to < m && (to / 16 < groups && opaque[to / 16]) == run_opaque) to = std::min(m, to + 16);
        const std::size_t len = to - from;
        if (run_opaque) {
            for (int c = 0; c < 3; ++c)
                for (std::size_t k = from; k < to; k += 16)
                    _mm512_storeu_ps(q.eb[c] + k, clamp01x16(_mm512_loadu_ps(q.es[c] + k)));
        } else {
            for (int c = 0; c < 3; ++c) detail::enc_batch(q.eb[c] + from, q.eb[c] + from, len, raster::Simd::Avx512);
            const float* const es[3] = {q.es[0] + from, q.es[1] + from, q.es[2] + from};
            float* const eb[3] = {q.eb[0] + from, q.eb[1] + from, q.eb[2] + from};
            const std::size_t done = mix_avx512(q.as_ + from, q.ab_ + from, es, es, eb, len);
            const float* const bl[3] = {q.es[0], q.es[1], q.es[2]};
            mix_plain(q, bl, from + done, to);
        }
        from = to;
    }
    for (int c = 0; c < 3; ++c) detail::dec_batch(q.eb[c], q.eb[c], m, raster::Simd::Avx512);
}

// composite_row with sixteen pixels at a time: a run of sixteen pixels the
// layer covers whole is gathered and put back by permutes, one it leaves
// whole is skipped, and the rest go pixel by pixel as before.
template <Blend M>
[[gnu::target("avx512f")]] void composite_row_avx512(float* p, const float* l, std::size_t n, float opacity,
                                                    raster::Simd) noexcept {
    Chunk q;
    const __m512 op = _mm512_set1_ps(opacity), zero = _mm512_setzero_ps();
    for (std::size_t start = 0; start < n;) {
        std::size_t m = 0;
        while (start < n && m < kChunk) {
            if (start + 16 > n || m + 16 > kChunk) {
                take_pixel(q, m, p, l, start++, opacity);
                continue;
            }
            __m512 lr, lg, lb, la;
            planes16(l + start * 4, lr, lg, lb, la);
            const __m512 as = _mm512_mul_ps(clamp01x16(la), op);
            const __mmask16 covered = _mm512_cmp_ps_mask(as, zero, _CMP_GT_OQ);
            if (covered == 0xFFFF) {
                __m512 pr, pg, pb, pa;
                planes16(p + start * 4, pr, pg, pb, pa);
                _mm512_storeu_ps(q.eb[0] + m, pr);
                _mm512_storeu_ps(q.eb[1] + m, pg);
                _mm512_storeu_ps(q.eb[2] + m, pb);
                _mm512_storeu_ps(q.es[0] + m, lr);
                _mm512_storeu_ps(q.es[1] + m, lg);
                _mm512_storeu_ps(q.es[2] + m, lb);
                _mm512_storeu_ps(q.as_ + m, as);
                _mm512_storeu_ps(q.ab_ + m, clamp01x16(pa));
                for (std::size_t j = 0; j < 16; ++j) q.at[m + j] = start + j;
                m += 16;
                start += 16;
            } else if (covered == 0) {
                start += 16;
            } else {
                for (const std::size_t end = start + 16; start < end; ++start) take_pixel(q, m, p, l, start, opacity);
            }
        }
        if (m == 0) continue;
        if constexpr (M == Blend::SourceOver) {
            over_chunk_avx512(q, m);
            put_back_avx512(q, p, m);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            detail::enc_batch(q.eb[c], q.eb[c], m, raster::Simd::Avx512);
            detail::enc_batch(q.es[c], q.es[c], m, raster::Simd::Avx512);
        }
        const float* planes[3];
        const float* const* bl = blend_chunk<M>(q, m, raster::Simd::Avx512, planes);
        const float* const es[3] = {q.es[0], q.es[1], q.es[2]};
        float* const eb[3] = {q.eb[0], q.eb[1], q.eb[2]};
        mix_plain(q, bl, mix_avx512(q.as_, q.ab_, es, bl, eb, m), m);
        for (int c = 0; c < 3; ++c) detail::dec_batch(q.eb[c], q.eb[c], m, raster::Simd::Avx512);
        put_back_avx512(q, p, m);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#if defined(__x86_64__)
// The AVX2 forms of the above: eight pixels gathered and put back by
// unpacks and lane swaps, the mix eight at a time.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 clamp01x8(__m256 v) noexcept {
    const __m256 gt = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
    return _mm256_and_ps(gt, _mm256_min_ps(v, _mm256_set1_ps(1.0f)));
}

// Eight interleaved pixels from p as four planes.
[[gnu::target("avx2"), gnu::always_inline]] inline void planes8(const float* p, __m256& r, __m256& g, __m256& b,
                                                               __m256& a) noexcept {
    // Pixels (0, 4), (1, 5), (2, 6), (3, 7) side by side in the two lanes.
    const __m256 p04 = _mm256_permute2f128_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 16), 0x20);
    const __m256 p15 = _mm256_permute2f128_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 16), 0x31);
    const __m256 p26 = _mm256_permute2f128_ps(_mm256_loadu_ps(p + 8), _mm256_loadu_ps(p + 24), 0x20);
    const __m256 p37 = _mm256_permute2f128_ps(_mm256_loadu_ps(p + 8), _mm256_loadu_ps(p + 24), 0x31);
    // p04 = r0 g0 b0 a0 | r4 g4 b4 a4, p15 = pixels 1 and 5, ...
    const __m256 t0 = _mm256_unpacklo_ps(p04, p15);  // r0 r1 g0 g1 | r4 r5 g4 g5
    const __m256 t1 = _mm256_unpackhi_ps(p04, p15);  // b0 b1 a0 a1 | b4 b5 a4 a5
    const __m256 t2 = _mm256_unpacklo_ps(p26, p37);  // r2 r3 g2 g3 | r6 r7 g6 g7
    const __m256 t3 = _mm256_unpackhi_ps(p26, p37);  // b2 b3 a2 a3 | b6 b7 a6 a7
    r = _mm256_shuffle_ps(t0, t2, 0x44);  // r0 r1 r2 r3 | r4 r5 r6 r7
    g = _mm256_shuffle_ps(t0, t2, 0xEE);
    b = _mm256_shuffle_ps(t1, t3, 0x44);
    a = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// Four planes of eight pixels to p, interleaved.
[[gnu::target("avx2"), gnu::always_inline]] inline void store8(float* p, __m256 r, __m256 g, __m256 b,
                                                              __m256 a) noexcept {
    const __m256 rg_lo = _mm256_unpacklo_ps(r, g), rg_hi = _mm256_unpackhi_ps(r, g);
    const __m256 ba_lo = _mm256_unpacklo_ps(b, a), ba_hi = _mm256_unpackhi_ps(b, a);
    const __m256 p04 = _mm256_shuffle_ps(rg_lo, ba_lo, 0x44), p15 = _mm256_shuffle_ps(rg_lo, ba_lo, 0xEE);
    const __m256 p26 = _mm256_shuffle_ps(rg_hi, ba_hi, 0x44), p37 = _mm256_shuffle_ps(rg_hi, ba_hi, 0xEE);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(p04, p15, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
    _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
    _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(p26, p37, 0x31));
}

// mix_avx512 eight at a time.
[[gnu::target("avx2")]] std::size_t mix_avx2(Chunk& q, const float* const bl[3], std::size_t m) noexcept {
    const __m256 one = _mm256_set1_ps(1.0f);
    std::size_t k = 0;
    for (; k + 8 <= m; k += 8) {
        const __m256 as = _mm256_loadu_ps(q.as_ + k), ab = _mm256_loadu_ps(q.ab_ + k);
        const __m256 ras = _mm256_sub_ps(one, as);
        const __m256 ao = _mm256_add_ps(as, _mm256_mul_ps(ras, ab));
        const __m256 w_src = _mm256_mul_ps(as, _mm256_sub_ps(one, ab));
        const __m256 w_mix = _mm256_mul_ps(as, ab);
        const __m256 w_dst = _mm256_mul_ps(ras, ab);
        for (int c = 0; c < 3; ++c) {
            const __m256 v = _mm256_div_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w_src, _mm256_loadu_ps(q.es[c] + k)),
                                            _mm256_mul_ps(w_mix, _mm256_loadu_ps(bl[c] + k))),
                              _mm256_mul_ps(w_dst, _mm256_loadu_ps(q.eb[c] + k))),
                ao);
            _mm256_storeu_ps(q.eb[c] + k, clamp01x8(v));
        }
        _mm256_storeu_ps(q.ab_ + k, ao);
    }
    return k;
}

template <Blend M>
[[gnu::target("avx2")]] void composite_row_avx2(float* p, const float* l, std::size_t n, float opacity,
                                               raster::Simd) noexcept {
    constexpr raster::Simd kAvx2 = raster::Simd::Avx2;
    Chunk q;
    const __m256 op = _mm256_set1_ps(opacity), zero = _mm256_setzero_ps();
    for (std::size_t start = 0; start < n;) {
        std::size_t m = 0;
        while (start < n && m < kChunk) {
            if (start + 8 > n || m + 8 > kChunk) {
                take_pixel(q, m, p, l, start++, opacity);
                continue;
            }
            __m256 lr, lg, lb, la;
            planes8(l + start * 4, lr, lg, lb, la);
            const __m256 as = _mm256_mul_ps(clamp01x8(la), op);
            const int covered = _mm256_movemask_ps(_mm256_cmp_ps(as, zero, _CMP_GT_OQ));
            if (covered == 0xFF) {
                __m256 pr, pg, pb, pa;
                planes8(p + start * 4, pr, pg, pb, pa);
                _mm256_storeu_ps(q.eb[0] + m, pr);
                _mm256_storeu_ps(q.eb[1] + m, pg);
                _mm256_storeu_ps(q.eb[2] + m, pb);
                _mm256_storeu_ps(q.es[0] + m, lr);
                _mm256_storeu_ps(q.es[1] + m, lg);
                _mm256_storeu_ps(q.es[2] + m, lb);
                _mm256_storeu_ps(q.as_ + m, as);
                _mm256_storeu_ps(q.ab_ + m, clamp01x8(pa));
                for (std::size_t j = 0; j < 8; ++j) q.at[m + j] = start + j;
                m += 8;
                start += 8;
            } else if (covered == 0) {
                start += 8;
            } else {
                for (const std::size_t end = start + 8; start < end; ++start) take_pixel(q, m, p, l, start, opacity);
            }
        }
        if (m == 0) continue;
        bool done = false;
        if constexpr (M == Blend::SourceOver) done = opaque_over(q, m, kAvx2);
        if (!done) {
            for (int c = 0; c < 3; ++c) {
                detail::enc_batch(q.eb[c], q.eb[c], m, kAvx2);
                detail::enc_batch(q.es[c], q.es[c], m, kAvx2);
            }
            const float* planes[3];
            const float* const* bl = blend_chunk<M>(q, m, kAvx2, planes);
            mix_plain(q, bl, mix_avx2(q, bl, m), m);
            for (int c = 0; c < 3; ++c) detail::dec_batch(q.eb[c], q.eb[c], m, kAvx2);
        }
        for (std::size_t k = 0; k < m;) {
            if (k + 8 <= m && q.at[k + 7] == q.at[k] + 7) {
                store8(p + q.at[k] * 4, _mm256_loadu_ps(q.eb[0] + k), _mm256_loadu_ps(q.eb[1] + k),
                       _mm256_loadu_ps(q.eb[2] + k), _mm256_loadu_ps(q.ab_ + k));
                k += 8;
            } else {
                put_pixel(q, p, k++);
            }
        }
    }
}
#endif

using RowFn = void (*)(float*, const float*, std::size_t, float, raster::Simd) noexcept;

template <std::size_t... I>
constexpr std::array<RowFn, kBlendCount> make_rows(std::index_sequence<I...>) {
    return {&composite_row<static_cast<Blend>(I)>...};
}
constexpr std::array<RowFn, kBlendCount> kRows = make_rows(std::make_index_sequence<kBlendCount>{});
#if defined(__x86_64__)
template <std::size_t... I>
constexpr std::array<RowFn, kBlendCount> make_rows512(std::index_sequence<I...>) {
    return {&composite_row_avx512<static_cast<Blend>(I)>...};
}
constexpr std::array<RowFn, kBlendCount> kRows512 = make_rows512(std::make_index_sequence<kBlendCount>{});
template <std::size_t... I>
constexpr std::array<RowFn, kBlendCount> make_rows256(std::index_sequence<I...>) {
    return {&composite_row_avx2<static_cast<Blend>(I)>...};
}
constexpr std::array<RowFn, kBlendCount> kRows256 = make_rows256(std::make_index_sequence<kBlendCount>{});
#endif

using SepFn = void (*)(const float*, const float*, float*, std::size_t, raster::Simd) noexcept;
template <std::size_t... I>
constexpr std::array<SepFn, kBlendCount> make_sep(std::index_sequence<I...>) {
    constexpr auto one = [](auto i) -> SepFn {
        constexpr Blend m = static_cast<Blend>(decltype(i)::value);
        if constexpr (blend_non_separable_v<m>)
            return nullptr;
        else
            return &separable_batch<m>;
    };
    return {one(std::integral_constant<std::size_t, I>{})...};
}
constexpr std::array<SepFn, kBlendCount> kSep = make_sep(std::make_index_sequence<kBlendCount>{});

using MixFn = void (*)(const float* const[3], const float* const[3], float* const[3], std::size_t,
                       raster::Simd) noexcept;
template <std::size_t... I>
constexpr std::array<MixFn, kBlendCount> make_mix(std::index_sequence<I...>) {
    constexpr auto one = [](auto i) -> MixFn {
        constexpr Blend m = static_cast<Blend>(decltype(i)::value);
        if constexpr (blend_non_separable_v<m>)
            return &non_separable_batch<m>;
        else
            return nullptr;
    };
    return {one(std::integral_constant<std::size_t, I>{})...};
}
constexpr std::array<MixFn, kBlendCount> kMix = make_mix(std::make_index_sequence<kBlendCount>{});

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

bool detail::separable_blend(Blend mode, const float* b, const float* s, float* out, std::size_t n,
                             raster::Simd level) noexcept {
    const auto i = static_cast<std::size_t>(mode);
    if (i >= kBlendCount || kSep[i] == nullptr) return false;
    kSep[i](b, s, out, n, level);
    return true;
}

bool detail::non_separable_blend(Blend mode, const float* const b[3], const float* const s[3], float* const out[3],
                                 std::size_t n, raster::Simd level) noexcept {
    const auto i = static_cast<std::size_t>(mode);
    if (i >= kBlendCount || kMix[i] == nullptr) return false;
    kMix[i](b, s, out, n, level);
    return true;
}

void composite(FloatRgba& parent, const FloatRgba& layer, Blend mode, float opacity) {
    composite_on(par::current_parallelism(), parent, layer, mode, opacity);
}

void composite_on(std::optional<std::size_t> threads, FloatRgba& parent, const FloatRgba& layer,
                  Blend mode, float opacity) {
    detail::composite_at(raster::best_simd(), threads, parent, layer, mode, opacity);
}

void detail::composite_at(raster::Simd level, std::optional<std::size_t> threads, FloatRgba& parent,
                          const FloatRgba& layer, Blend mode, float opacity) {
    const auto mi = static_cast<std::size_t>(mode);
    if (mi >= kBlendCount) return;
    const float o = detail::clamp01(opacity);
    if (!(o > 0.0f) || parent.width == 0 || parent.height == 0) return;
    RowFn fn = kRows[mi];
#if defined(__x86_64__)
    if (level >= raster::Simd::Avx512 && raster::best_simd() == raster::Simd::Avx512)
        fn = kRows512[mi];
    else if (level >= raster::Simd::Avx2 && raster::best_simd() >= raster::Simd::Avx2)
        fn = kRows256[mi];
#endif
    const std::size_t row_len = parent.width * 4;
    const float* src = layer.data.data();
    const std::size_t src_len = layer.data.size();
    par::rows_mut_on(threads, std::span<float>(parent.data), row_len,
                  [&](std::size_t y, std::span<float> row) {
                      const std::size_t start = y * row_len;
                      if (start >= src_len) return;
                      const std::size_t avail = std::min(row.size(), src_len - start);
                      fn(row.data(), src + start, avail / 4, o, level);
                  });
}

void composite(FloatRgba& parent, const FloatRgba& layer, std::string_view blend, float opacity) {
    if (auto m = blend_from_name(blend)) composite(parent, layer, *m, opacity);
}

}  // namespace vesk::render
