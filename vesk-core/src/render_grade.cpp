// The seven-parameter grade (a member of the raster type, defined here with
// the other colour passes) and the node's LUT step.
#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "document.h"
#include "lut.h"
#include "par.h"
#include "render.h"

namespace vesk {

namespace {

// The grade's constants.
struct GradeK {
    float gain, wr, wg, wb, slope, hr, hg, hb, sr, sg, sb, sat;
};

// The grade of one encoded pixel.
inline void grade_one(const GradeK& k, float r, float g, float b, float& out_r, float& out_g,
                      float& out_b) noexcept {
    using render::detail::clamp01;
    // Exposure and white balance.
    const float r1 = clamp01(r * k.gain * k.wr);
    const float g1 = clamp01(g * k.gain * k.wg);
    const float b1 = clamp01(b * k.gain * k.wb);
    // Contrast about encoded 0.5.
    const float r2 = clamp01((r1 - 0.5f) * k.slope + 0.5f);
    const float g2 = clamp01((g1 - 0.5f) * k.slope + 0.5f);
    const float b2 = clamp01((b1 - 0.5f) * k.slope + 0.5f);
    // Tones.
    const float l = 0.2126f * r2 + 0.7152f * g2 + 0.0722f * b2;
    const float l2 = l * l;
    const float d2 = (1.0f - l) * (1.0f - l);
    const float r3 = clamp01(r2 + k.hr * l2 - k.sr * d2);
    const float g3 = clamp01(g2 + k.hg * l2 - k.sg * d2);
    const float b3 = clamp01(b2 + k.hb * l2 - k.sb * d2);
    // Saturation.
    const float lp = 0.2126f * r3 + 0.7152f * g3 + 0.0722f * b3;
    out_r = clamp01(lp + k.sat * (r3 - lp));
    out_g = clamp01(lp + k.sat * (g3 - lp));
    out_b = clamp01(lp + k.sat * (b3 - lp));
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 c01(__m512 v) noexcept {
    return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ),
                               _mm512_min_ps(v, _mm512_set1_ps(1.0f)));
}

// grade_one on sixteen pixels of three planes at a time: the same
// operations in the same order on each value (clamp01 as v > 0 ? min(v, 1)
// : 0, NaN giving 0). Returns how many pixels it did (a multiple of 16).
[[gnu::target("avx512f")]] std::size_t grade_planes_avx512(const GradeK& k, const float* er, const float* eg,
                                                          const float* eb, float* dr, float* dg, float* db,
                                                          std::size_t m) noexcept {
    const __m512 one = _mm512_set1_ps(1.0f), half = _mm512_set1_ps(0.5f);
    const __m512 gain = _mm512_set1_ps(k.gain), wr = _mm512_set1_ps(k.wr), wg = _mm512_set1_ps(k.wg),
                 wb = _mm512_set1_ps(k.wb), slope = _mm512_set1_ps(k.slope), hr = _mm512_set1_ps(k.hr),
                 hg = _mm512_set1_ps(k.hg), hb = _mm512_set1_ps(k.hb), sr = _mm512_set1_ps(k.sr),
                 sg = _mm512_set1_ps(k.sg), sb = _mm512_set1_ps(k.sb), sat = _mm512_set1_ps(k.sat);
    const __m512 kr = _mm512_set1_ps(0.2126f), kg = _mm512_set1_ps(0.7152f), kb = _mm512_set1_ps(0.0722f);
    std::size_t i = 0;
    for (; i + 16 <= m; i += 16) {
        const __m512 r1 = c01(_mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(er + i), gain), wr));
        const __m512 g1 = c01(_mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(eg + i), gain), wg));
        const __m512 b1 = c01(_mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(eb + i), gain), wb));
        const __m512 r2 = c01(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(r1, half), slope), half));
        const __m512 g2 = c01(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(g1, half), slope), half));
        const __m512 b2 = c01(_mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(b1, half), slope), half));
        const __m512 l = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(kr, r2), _mm512_mul_ps(kg, g2)), _mm512_mul_ps(kb, b2));
        const __m512 l2 = _mm512_mul_ps(l, l);
        const __m512 ml = _mm512_sub_ps(one, l);
        const __m512 d2 = _mm512_mul_ps(ml, ml);
        const __m512 r3 = c01(_mm512_sub_ps(_mm512_add_ps(r2, _mm512_mul_ps(hr, l2)), _mm512_mul_ps(sr, d2)));
        const __m512 g3 = c01(_mm512_sub_ps(_mm512_add_ps(g2, _mm512_mul_ps(hg, l2)), _mm512_mul_ps(sg, d2)));
        const __m512 b3 = c01(_mm512_sub_ps(_mm512_add_ps(b2, _mm512_mul_ps(hb, l2)), _mm512_mul_ps(sb, d2)));
        const __m512 lp = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(kr, r3), _mm512_mul_ps(kg, g3)), _mm512_mul_ps(kb, b3));
        _mm512_storeu_ps(dr + i, c01(_mm512_add_ps(lp, _mm512_mul_ps(sat, _mm512_sub_ps(r3, lp)))));
        _mm512_storeu_ps(dg + i, c01(_mm512_add_ps(lp, _mm512_mul_ps(sat, _mm512_sub_ps(g3, lp)))));
        _mm512_storeu_ps(db + i, c01(_mm512_add_ps(lp, _mm512_mul_ps(sat, _mm512_sub_ps(b3, lp)))));
    }
    return i;
}
// The first m pixels of interleaved RGBA px as three planes r, g, b, 16
// pixels at a time; returns how many it did (a multiple of 16).
[[gnu::target("avx512f")]] std::size_t planes_avx512(const float* px, float* r, float* g, float* b,
                                                    std::size_t m) noexcept {
    const __m512i rg = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const __m512i ba = _mm512_add_epi32(rg, _mm512_set1_epi32(2));
    const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i hi = _mm512_add_epi32(lo, _mm512_set1_epi32(8));
    std::size_t i = 0;
    for (; i + 16 <= m; i += 16) {
        const float* p = px + i * 4;
        const __m512 z0 = _mm512_loadu_ps(p), z1 = _mm512_loadu_ps(p + 16);
        const __m512 z2 = _mm512_loadu_ps(p + 32), z3 = _mm512_loadu_ps(p + 48);
        const __m512 rg01 = _mm512_permutex2var_ps(z0, rg, z1), rg23 = _mm512_permutex2var_ps(z2, rg, z3);
        const __m512 ba01 = _mm512_permutex2var_ps(z0, ba, z1), ba23 = _mm512_permutex2var_ps(z2, ba, z3);
        _mm512_storeu_ps(r + i, _mm512_permutex2var_ps(rg01, lo, rg23));
        _mm512_storeu_ps(g + i, _mm512_permutex2var_ps(rg01, hi, rg23));
        _mm512_storeu_ps(b + i, _mm512_permutex2var_ps(ba01, lo, ba23));
    }
    return i;
}

// The planes r, g, b back into the first m pixels of px, their alphas kept;
// returns how many it did (a multiple of 16).
[[gnu::target("avx512f")]] std::size_t unplanes_avx512(const float* r, const float* g, const float* b, float* px,
                                                      std::size_t m) noexcept {
    const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i hi = _mm512_add_epi32(lo, _mm512_set1_epi32(8));
    const __m512i alpha = _mm512_setr_epi32(3, 7, 11, 15, 19, 23, 27, 31, 3, 7, 11, 15, 19, 23, 27, 31);
    const __m512i put = _mm512_setr_epi32(0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27);
    const __m512i put2 = _mm512_add_epi32(put, _mm512_set1_epi32(4));
    std::size_t i = 0;
    for (; i + 16 <= m; i += 16) {
        float* p = px + i * 4;
        const __m512 z0 = _mm512_loadu_ps(p), z1 = _mm512_loadu_ps(p + 16);
        const __m512 z2 = _mm512_loadu_ps(p + 32), z3 = _mm512_loadu_ps(p + 48);
        const __m512 R = _mm512_loadu_ps(r + i), G = _mm512_loadu_ps(g + i), B = _mm512_loadu_ps(b + i);
        // Alphas of pixels 0-7 and 8-15 in the upper halves.
        const __m512 a01 = _mm512_permutex2var_ps(z0, alpha, z1), a23 = _mm512_permutex2var_ps(z2, alpha, z3);
        const __m512 rg_lo = _mm512_permutex2var_ps(R, lo, G), rg_hi = _mm512_permutex2var_ps(R, hi, G);
        const __m512 ba_lo = _mm512_permutex2var_ps(B, lo, a01);
        const __m512 ba_hi = _mm512_permutex2var_ps(B, _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26,
                                                                         27, 28, 29, 30, 31), a23);
        _mm512_storeu_ps(p, _mm512_permutex2var_ps(rg_lo, put, ba_lo));
        _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(rg_lo, put2, ba_lo));
        _mm512_storeu_ps(p + 32, _mm512_permutex2var_ps(rg_hi, put, ba_hi));
        _mm512_storeu_ps(p + 48, _mm512_permutex2var_ps(rg_hi, put2, ba_hi));
    }
    return i;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop  // (GCC 12 warns about its own AVX-512 placeholders)
#endif
#endif

}  // namespace

void FloatRgba::grade(const GradeParams& p) {
    using render::detail::clamp01;
    using render::detail::dec_batch;
    using render::detail::enc_batch;
    // A neutral grade does not touch the raster at all.
    if (p.neutral()) return;
    if (width == 0 || height == 0) return;
    const float gain = std::exp2(p.exposure);
    const float wr = 1.0f + 0.12f * p.temp;
    const float wg = 1.0f + 0.1f * p.tint;
    const float wb = 1.0f - 0.12f * p.temp;
    const float slope = 1.0f + p.contrast;
    const float hr = 0.12f * p.highlights, hg = 0.1f * p.highlights, hb = 0.08f * p.highlights;
    const float sr = 0.12f * p.shadows, sg = 0.1f * p.shadows, sb = 0.08f * p.shadows;
    const float sat = p.saturation;
    const GradeK k{gain, wr, wg, wb, slope, hr, hg, hb, sr, sg, sb, sat};
    const bool simd512 = raster::best_simd() == raster::Simd::Avx512;
    par::rows_mut(std::span<float>(data), width * 4, [&](std::size_t, std::span<float> row) {
        // Chunks of a row held as three planes (R, G, B), so that the encodes
        // and decodes run as batches over all three and the per-value
        // arithmetic below runs several pixels at a time (the same
        // operations on each value, in the same order).
        constexpr std::size_t kChunk = 256;
        float e[kChunk * 3], d[kChunk * 3];
        const std::size_t pixels = row.size() / 4;
        for (std::size_t start = 0; start < pixels; start += kChunk) {
            const std::size_t m = std::min(kChunk, pixels - start);
            float* px = row.data() + start * 4;
            float* const er = e;
            float* const eg = e + m;
            float* const eb = e + 2 * m;
            std::size_t split = 0;
#if defined(__x86_64__)
            if (simd512) split = planes_avx512(px, er, eg, eb, m);
#endif
            for (std::size_t i = split; i < m; ++i) {
                er[i] = px[i * 4];
                eg[i] = px[i * 4 + 1];
                eb[i] = px[i * 4 + 2];
            }
            enc_batch(e, e, m * 3);
            float* const dr = d;
            float* const dg = d + m;
            float* const db = d + 2 * m;
            std::size_t done = 0;
#if defined(__x86_64__)
            if (simd512) done = grade_planes_avx512(k, er, eg, eb, dr, dg, db, m);
#endif
            for (std::size_t i = done; i < m; ++i) grade_one(k, er[i], eg[i], eb[i], dr[i], dg[i], db[i]);
            dec_batch(d, d, m * 3);
            std::size_t joined = 0;
#if defined(__x86_64__)
            if (simd512) joined = unplanes_avx512(dr, dg, db, px, m);
#endif
            for (std::size_t i = joined; i < m; ++i) {
                px[i * 4] = dr[i];
                px[i * 4 + 1] = dg[i];
                px[i * 4 + 2] = db[i];
            }
        }
    });
}

namespace render {

namespace {

// What the LUT step needs to settle a pixel without the exact encoding.
//
// The table's sample is continuous and piecewise linear in the lattice
// position p of each axis (p = t (N - 1), t = (v - min) / (max - min)
// clamped, as the samplers compute it), with slopes no steeper than the
// largest difference of two entries, 2 M for entries bounded by M. Its
// computed value lies within 18 u M (u = 2^-53) of the exact piecewise
// linear value at the computed position (at most seven lerps in three
// levels, each adding under 6 u M, none amplifying earlier errors). Each
// step from an encoded value to its computed position is a monotonic
// floating-point operation, so for e in [lo, hi] the position lies between
// those of lo and hi. Hence, for e_c in [lo_c, hi_c] on each axis, the
// sample at e lies within 2 M sum_c |p(hi_c) - p(lo_c)| + 36 u M of the
// sample at mid (mid_c in [lo_c, hi_c]); LutBounds::spread bounds each
// |p(hi_c) - p(lo_c)|.
struct LutBounds {
    const Lut& lut;
    double m = 0.0;    // largest entry magnitude; infinite when an entry is not finite
    std::size_t n = 0;  // edge length or entry count
    std::array<double, 3> min{}, max{};

    explicit LutBounds(const Lut& l) : lut(l) {
        const std::vector<std::array<double, 3>>* data = nullptr;
        if (const Cube* c = l.cube()) {
            data = &c->data;
            n = c->size;
            min = c->domain_min;
            max = c->domain_max;
        } else if (const Lut1d* t = l.lut1d()) {
            data = &t->data;
            n = t->size;
            min = t->domain_min;
            max = t->domain_max;
        }
        if (data == nullptr || n == 0 || data->empty()) {
            m = std::numeric_limits<double>::infinity();
            return;
        }
        for (const auto& e : *data)
            for (double v : e) {
                const double a = std::fabs(v);
                if (!(a <= m)) m = std::isnan(a) ? std::numeric_limits<double>::infinity() : a;
            }
        set_scales();
        const Cube* c = l.cube();
        if (c != nullptr && std::isfinite(m) && n <= detail::LutLattice::kMaxEdge &&
            c->data.size() >= n * n * n) {
            lattice.data = c->data.data()->data();
            lattice.n = static_cast<std::uint32_t>(n);
            lattice.min = min;
            lattice.scale = scale;
            lattice.m = m;
            for (int k = 0; k < 3; ++k) {
                lattice.diff[k] = max[k] - min[k];
                lattice.flat[k] = max[k] == min[k];
                // x / d = x (1 / d) exactly for d = ±2^k with 1 / d normal
                // (both scale by the same power of two).
                int e = 0;
                const double d = lattice.diff[k];
                if (std::isfinite(d) && std::fabs(std::frexp(d, &e)) == 0.5 && std::fabs(d) >= 0x1p-1020 &&
                    std::fabs(d) <= 0x1p1020)
                    lattice.recip[k] = 1.0 / d;
            }
        }
    }

    // A bound on how far apart the samplers' lattice positions of lo and hi
    // (lo <= hi) lie on axis c. The position is fl(clamp(fl(fl(v - min) / d))
    // (N - 1)) with d = max - min; each fl() is off by at most u of its
    // value and the clamp shrinks distances, so the distance is at most
    // k (hi - lo) + 8 u (k (|hi| + |min|) + N - 1) with k = (N - 1) / |d|
    // (taken a little large), for encodings 0 <= lo <= hi; 0 when d = 0
    // (every position is 0). Not finite when it would exceed half a cell.
    double spread(double lo, double hi, int c) const noexcept {
        if (max[c] == min[c]) return 0.0;
        constexpr double kU = 0x1p-53;
        const double k = scale[c];
        const double r =
            k * (hi - lo) + 8.0 * kU * (k * (std::fabs(hi) + std::fabs(min[c])) + static_cast<double>(n - 1));
        // The terms of u above assume |t| <= 2 before the clamp; when one
        // end lies beyond that and the other does not clamp alike, the
        // distance is above 0.99 (N - 1), so a bound of more than half a
        // cell is given up on (the pixel takes the formula).
        return r <= 0.5 ? r : std::numeric_limits<double>::infinity();
    }

    std::array<double, 3> scale{};  // (N - 1) / |max - min|, rounded up a little
    detail::LutLattice lattice;      // data null unless the vector path may read the cube
    void set_scales() noexcept {
        for (int c = 0; c < 3; ++c)
            scale[c] = static_cast<double>(n - 1) / std::fabs(max[c] - min[c]) * (1.0 + 0x1p-50);
    }
};

// Cube::sample with the table's checks made once: the same operations on
// each channel in the same order, the three channels side by side.
struct CubeSampler {
    const Cube* cube = nullptr;  // null: use Lut::sample
    std::size_t n = 0;

    bool avx2 = false;

    CubeSampler(const Lut& l, raster::Simd level) noexcept {
        avx2 = std::min(level, raster::best_simd()) >= raster::Simd::Avx2;
        const Cube* c = l.cube();
        if (c == nullptr) return;
        const std::size_t size = c->size;
        if (size == 0 || size > 2642245 ||
            static_cast<std::uint64_t>(size) * size * size > static_cast<std::uint64_t>(c->data.size()))
            return;  // Cube::sample gives NaN; so does Lut::sample
        cube = c;
        n = size;
    }

    struct Axis {
        std::size_t lo, hi;
        double frac;
    };
    static Axis axis(double v, double min, double max, std::size_t n) noexcept {
        double t = max == min ? 0.0 : (v - min) / (max - min);
        if (t < 0.0)
            t = 0.0;
        else if (t > 1.0)
            t = 1.0;
        const double p = t * static_cast<double>(n - 1);
        std::size_t i = 0;
        if (p >= 1.0) {
            i = static_cast<std::size_t>(p);
            if (i > n - 1) i = n - 1;
        }
        const std::size_t j = i + 1 < n ? i + 1 : n - 1;
        return Axis{i, j, p - static_cast<double>(i)};
    }

#if defined(__x86_64__)
    [[gnu::target("avx2")]] static std::array<double, 3> sample_avx2(const Cube& cb, std::size_t n,
                                                                   const std::array<double, 3>& in) noexcept {
        const Axis r = axis(in[0], cb.domain_min[0], cb.domain_max[0], n);
        const Axis g = axis(in[1], cb.domain_min[1], cb.domain_max[1], n);
        const Axis b = axis(in[2], cb.domain_min[2], cb.domain_max[2], n);
        const double* d = cb.data.data()->data();
        const __m256i three = _mm256_setr_epi64x(-1, -1, -1, 0);
        const std::size_t g0 = n * (g.lo + n * b.lo), g1 = n * (g.hi + n * b.lo);
        const std::size_t g2 = n * (g.lo + n * b.hi), g3 = n * (g.hi + n * b.hi);
        const __m256d fr = _mm256_set1_pd(r.frac), fg = _mm256_set1_pd(g.frac), fb = _mm256_set1_pd(b.frac);
        // lerp(a, c, f) = a + (c - a) f, along red, then green, then blue.
        const __m256d a00 = _mm256_maskload_pd(d + 3 * (r.lo + g0), three);
        const __m256d a10 = _mm256_maskload_pd(d + 3 * (r.hi + g0), three);
        const __m256d a01 = _mm256_maskload_pd(d + 3 * (r.lo + g1), three);
        const __m256d a11 = _mm256_maskload_pd(d + 3 * (r.hi + g1), three);
        const __m256d b00 = _mm256_maskload_pd(d + 3 * (r.lo + g2), three);
        const __m256d b10 = _mm256_maskload_pd(d + 3 * (r.hi + g2), three);
        const __m256d b01 = _mm256_maskload_pd(d + 3 * (r.lo + g3), three);
        const __m256d b11 = _mm256_maskload_pd(d + 3 * (r.hi + g3), three);
        const __m256d c00 = _mm256_add_pd(a00, _mm256_mul_pd(_mm256_sub_pd(a10, a00), fr));
        const __m256d c10 = _mm256_add_pd(a01, _mm256_mul_pd(_mm256_sub_pd(a11, a01), fr));
        const __m256d c01 = _mm256_add_pd(b00, _mm256_mul_pd(_mm256_sub_pd(b10, b00), fr));
        const __m256d c11 = _mm256_add_pd(b01, _mm256_mul_pd(_mm256_sub_pd(b11, b01), fr));
        const __m256d c0 = _mm256_add_pd(c00, _mm256_mul_pd(_mm256_sub_pd(c10, c00), fg));
        const __m256d c1 = _mm256_add_pd(c01, _mm256_mul_pd(_mm256_sub_pd(c11, c01), fg));
        const __m256d out = _mm256_add_pd(c0, _mm256_mul_pd(_mm256_sub_pd(c1, c0), fb));
        alignas(32) double o[4];
        _mm256_store_pd(o, out);
        return {o[0], o[1], o[2]};
    }
#endif

    std::array<double, 3> operator()(const Lut& l, const std::array<double, 3>& in) const noexcept {
#if defined(__x86_64__)
        if (cube != nullptr && avx2) return sample_avx2(*cube, n, in);
#endif
        return l.sample(in);
    }
};

// The formula itself for pixel p.
void lut_pixel_exact(float* p, const Lut& lut) noexcept {
    const std::array<double, 3> e{raster::srgb_encode(p[0]), raster::srgb_encode(p[1]),
                                  raster::srgb_encode(p[2])};
    const std::array<double, 3> out = lut.sample(e);
    for (int c = 0; c < 3; ++c) p[c] = detail::dec_fast(detail::clamp01(out[c]));
}

void apply_lut_pixels(FloatRgba& raster, const LutBounds& lb, std::size_t from, std::size_t to,
                      raster::Simd level) {
    const Lut& lut = lb.lut;
    if (!std::isfinite(lb.m)) {
        for (std::size_t i = from; i < to; ++i) lut_pixel_exact(raster.data.data() + i * 4, lut);
        return;
    }
    if (lb.lattice.data != nullptr) {
        // Eight pixels at a time where the processor can.
        constexpr std::size_t kChunk = 512;
        std::uint8_t formula[kChunk];
        float* const base = raster.data.data();
        std::size_t start = from;
        for (; start < to; start += kChunk) {
            const std::size_t m = std::min(kChunk, to - start);
            if (!detail::lut_settle(lb.lattice, base + start * 4, m, formula, level)) break;
            for (std::size_t i = 0; i < m; ++i)
                if (formula[i]) lut_pixel_exact(base + (start + i) * 4, lut);
        }
        if (start >= to) return;
        from = start;
    }
    constexpr double kU = 0x1p-53;
    const CubeSampler sampler(lut, level);
    // Chunks of pixels: the encoding bounds as one batch, the samples one by
    // one, the decoding bounds as one batch; a pixel with any channel left
    // unsettled takes the formula.
    constexpr std::size_t kChunk = 128;
    float v[kChunk * 3], d[kChunk * 3];
    double lo[kChunk * 3], mid[kChunk * 3], hi[kChunk * 3];
    std::uint8_t ok[kChunk * 3], dok[kChunk * 3];
    for (std::size_t start = from; start < to; start += kChunk) {
        const std::size_t m = std::min(kChunk, to - start);
        float* px = raster.data.data() + start * 4;
        for (std::size_t i = 0; i < m; ++i)
            for (int c = 0; c < 3; ++c) v[i * 3 + c] = px[i * 4 + c];
        detail::enc_bounds_batch(v, lo, mid, hi, ok, m * 3, level);
        for (std::size_t i = 0; i < m; ++i) {
            double* l = lo + i * 3;
            double* h = hi + i * 3;
            if (!(ok[i * 3] & ok[i * 3 + 1] & ok[i * 3 + 2])) {
                // Marked for the formula.
                for (int c = 0; c < 3; ++c) l[c] = 1.0, h[c] = 0.0;
                continue;
            }
            double spread = 0.0;
            for (int c = 0; c < 3; ++c) spread += lb.spread(l[c], h[c], c);
            const std::array<double, 3> out = sampler(lut, {mid[i * 3], mid[i * 3 + 1], mid[i * 3 + 2]});
            // The bound, widened for the rounding of the two sums below.
            const double b = 2.0 * lb.m * spread + 64.0 * kU * lb.m;
            for (int c = 0; c < 3; ++c) {
                const double wide = b * (1.0 + 0x1p-50) + std::fabs(out[c]) * 0x1p-51;
                if (!std::isfinite(wide) || !std::isfinite(out[c])) {
                    l[c] = 1.0, h[c] = 0.0;  // unordered: never settled
                    continue;
                }
                l[c] = detail::clamp01(out[c] - wide);
                h[c] = detail::clamp01(out[c] + wide);
            }
        }
        detail::dec_settle_batch(lo, hi, d, dok, m * 3, level);
        for (std::size_t i = 0; i < m; ++i) {
            float* p = px + i * 4;
            if (dok[i * 3] & dok[i * 3 + 1] & dok[i * 3 + 2]) {
                p[0] = d[i * 3];
                p[1] = d[i * 3 + 1];
                p[2] = d[i * 3 + 2];
            } else {
                lut_pixel_exact(p, lut);
            }
        }
    }
}

}  // namespace

void apply_lut(FloatRgba& raster, const Lut& lut) { apply_lut(raster, lut, raster::best_simd()); }

void apply_lut(FloatRgba& raster, const Lut& lut, raster::Simd level) {
    const std::size_t n = std::min(raster.width * raster.height, raster.data.size() / 4);
    // Bands of rows on the row workers; every pixel is its own, so the bands
    // do not change a value.
    const std::size_t w = raster.width;
    if (w == 0 || n == 0) return;
    const LutBounds lb(lut);
    const std::size_t rows = (n + w - 1) / w;
    par::bands(rows, [&](std::size_t first, std::size_t count) {
        apply_lut_pixels(raster, lb, first * w, std::min(n, (first + count) * w), level);
    });
}

Status<RenderError> grade_and_lut(FloatRgba& raster, const GradeParams& grade,
                                  std::string_view lut_name, std::uint32_t node_id,
                                  const LutMap& luts) {
    raster.grade(grade);
    if (lut_name.empty() || lut_name == "none") return {};
    auto it = luts.find(lut_name);
    if (it == luts.end())
        return Err{RenderError{RenderError::MissingLut{node_id, std::string(lut_name)}}};
    apply_lut(raster, it->second);
    return {};
}

Status<RenderError> grade_and_lut(FloatRgba& raster, const Node& node, const LutMap& luts) {
    return grade_and_lut(raster, grade_params(node), node.lut, node.id, luts);
}

}  // namespace render
}  // namespace vesk
