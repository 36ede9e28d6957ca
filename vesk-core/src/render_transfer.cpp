// Fast transfer functions with exactly the results of raster::srgb_encode and
// raster::srgb_decode after narrowing to float.
//
// The power is approximated from a table of cell midpoints and a degree-5
// Taylor polynomial, with a relative error far below 1e-13 (the table and
// polynomial contribute a few 1e-16; the C library's pow is within one unit
// in the last place). The narrowed result of every value within that bound
// of the approximation is computed; when both ends narrow to the same
// result, that is the result of the library's own pow too (every step is
// monotonic). Otherwise, about once in a few hundred thousand values, the
// exact formula runs.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "render.h"

namespace vesk::render::detail {

namespace {

constexpr int kCellBits = 7;  // 128 cells per binade
constexpr double kRel = 1e-13;

// pow(x, a) for x in [2^lo, 2^hi).
template <int Lo, int Hi>
struct PowTable {
    static constexpr int kBinades = Hi - Lo;
    static constexpr int kCells = kBinades << kCellBits;
    struct Cell {
        double mid, inv, y0;
    };
    Cell cells[kCells];  // one cache line or less per lookup
    double c[6];

    explicit PowTable(double a) noexcept {
        // Binomial series (1 + t)^a = sum binom(a, n) t^n.
        c[0] = 1.0;
        for (int n = 1; n < 6; ++n) c[n] = c[n - 1] * (a - (n - 1)) / n;
        for (int b = 0; b < kBinades; ++b)
            for (int i = 0; i < (1 << kCellBits); ++i) {
                const int k = b * (1 << kCellBits) + i;
                const double m = std::ldexp(1.0 + (i + 0.5) / (1 << kCellBits), Lo + b);
                cells[k] = Cell{m, 1.0 / m, std::pow(m, a)};
            }
    }

    static constexpr double pow2(int k) noexcept {
        double v = 1.0;
        for (; k > 0; --k) v *= 2.0;
        for (; k < 0; ++k) v *= 0.5;
        return v;
    }
    static constexpr double kMin = pow2(Lo), kMax = pow2(Hi);
    static bool covers(double x) noexcept { return x >= kMin && x < kMax; }

    // The approximation of pow(x, a); x must be covered.
    double approx(double x) const noexcept {
        const auto bits = std::bit_cast<std::uint64_t>(x);
        const int expo = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
        const int cell = static_cast<int>((bits >> (52 - kCellBits)) & ((1u << kCellBits) - 1));
        const int k = ((expo - Lo) << kCellBits) + cell;
        const Cell& cl = cells[k];
        const double t = (x - cl.mid) * cl.inv;
        // Estrin's scheme: a shorter dependency chain than Horner's, with
        // the same error bound far below kRel.
        const double t2 = t * t;
        const double p = (c[0] + c[1] * t) + t2 * ((c[2] + c[3] * t) + t2 * (c[4] + c[5] * t));
        return cl.y0 * p;
    }
};

using EncTable = PowTable<-9, 7>;  // x in (0.0031308, 128)
using DecTable = PowTable<-4, 1>;  // (e + 0.055) / 1.055 for e in (0.04045, 1]

const EncTable& enc_table() noexcept {
    static const EncTable t(1.0 / 2.4);
    return t;
}
const DecTable& dec_table() noexcept {
    static const DecTable t(2.4);
    return t;
}

// The encoded value's bounds for x on the power branch; false when x is not
// covered by the table.
inline bool enc_bounds(double x, double& lo, double& hi) noexcept {
    if (!EncTable::covers(x)) return false;
    const double y = enc_table().approx(x);
    lo = 1.055 * (y * (1.0 - kRel)) - 0.055;
    hi = 1.055 * (y * (1.0 + kRel)) - 0.055;
    return true;
}

inline float dec_pow(double e) noexcept {
    // Within one unit in the last place of the library's (e + 0.055) / 1.055,
    // which moves the power by less than 3 units: inside the bound.
    constexpr double kInv = 1.0 / 1.055;
    const double u = (e + 0.055) * kInv;
    if (DecTable::covers(u)) {
        const double y = dec_table().approx(u);
        const auto lo = static_cast<float>(y * (1.0 - kRel));
        const auto hi = static_cast<float>(y * (1.0 + kRel));
        if (lo == hi) return lo;
    }
    return static_cast<float>(raster::srgb_decode(e));
}

}  // namespace

float enc_fast(float v) noexcept {
    const double x = v > 0.0f ? static_cast<double>(v) : 0.0;
    if (x > 0.0031308) {
        double lo, hi;
        if (enc_bounds(x, lo, hi)) {
            const auto flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
            if (flo == fhi) return flo;
        }
    }
    return static_cast<float>(raster::srgb_encode(v));
}

float dec_fast(double e) noexcept {
    if (e <= 0.04045) return static_cast<float>(raster::srgb_decode(e));
    return dec_pow(e);
}

bool enc_bounds(float v, double& lo, double& mid, double& hi) noexcept {
    const double x = v > 0.0f ? static_cast<double>(v) : 0.0;
    if (x <= 0.0031308) {
        lo = mid = hi = 12.92 * x;  // the formula's own value
        return true;
    }
    if (!EncTable::covers(x)) return false;
    const double y = enc_table().approx(x);
    // Each fl() step is monotonic, so lo <= mid <= hi.
    lo = 1.055 * (y * (1.0 - kRel)) - 0.055;
    mid = 1.055 * y - 0.055;
    hi = 1.055 * (y * (1.0 + kRel)) - 0.055;
    return true;
}

bool dec_settle(double lo, double hi, float& out) noexcept {
    if (!(lo <= hi)) return false;
    if (lo == hi) {
        out = dec_fast(lo);
        return true;
    }
    if (hi <= 0.04045) {
        // Linear branch at both ends: e / 12.92 is monotonic.
        const auto a = static_cast<float>(lo / 12.92), b = static_cast<float>(hi / 12.92);
        out = a;
        return a == b;
    }
    if (!(lo > 0.04045)) return false;
    constexpr double kInv = 1.0 / 1.055;
    const double ulo = (lo + 0.055) * kInv, uhi = (hi + 0.055) * kInv;
    if (!DecTable::covers(ulo) || !DecTable::covers(uhi)) return false;
    const auto a = static_cast<float>(dec_table().approx(ulo) * (1.0 - kRel));
    const auto b = static_cast<float>(dec_table().approx(uhi) * (1.0 + kRel));
    out = a;
    return a == b;
}

}  // namespace vesk::render::detail

// ---- batches --------------------------------------------------------------
//
// enc_batch and dec_batch run the same approximation on four values at once
// (AVX2, chosen at run time), operation for operation in the same order and
// precision as the scalar functions above, so every lane that the scalar
// code would settle from its bounds is settled here with the same result.
// Lanes on the linear branch are computed directly (the same double
// operation); lanes whose bounds disagree, or that the tables do not cover
// (NaN, infinities, values beyond the tables), take the scalar function.

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesk::render::detail {

namespace {

#if defined(__x86_64__)

// Internal helpers only: the AVX argument passing of approx4 never crosses
// a boundary compiled without AVX.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
template <class Table>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d approx4(const Table& tab, __m256d x, __m256d in_tab) noexcept {
    static_assert(sizeof(typename Table::Cell) == 3 * sizeof(double));
    const double* base = &tab.cells[0].mid;
    // Exponent and leading mantissa bits give the cell, as in approx();
    // lanes outside the table read cell 0 (their result is discarded).
    constexpr auto kFirst =
        static_cast<long long>(std::bit_cast<std::uint64_t>(Table::kMin) >> (52 - kCellBits));
    __m256i k = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_castpd_si256(x), 52 - kCellBits),
                                 _mm256_set1_epi64x(kFirst));
    k = _mm256_and_si256(k, _mm256_castpd_si256(in_tab));
    const __m256i k3 = _mm256_add_epi64(k, _mm256_slli_epi64(k, 1));
    const __m256d mid = _mm256_i64gather_pd(base, k3, 8);
    const __m256d inv = _mm256_i64gather_pd(base + 1, k3, 8);
    const __m256d y0 = _mm256_i64gather_pd(base + 2, k3, 8);
    const __m256d t = _mm256_mul_pd(_mm256_sub_pd(x, mid), inv);
    const __m256d t2 = _mm256_mul_pd(t, t);
    const __m256d p01 = _mm256_add_pd(_mm256_set1_pd(tab.c[0]), _mm256_mul_pd(_mm256_set1_pd(tab.c[1]), t));
    const __m256d p23 = _mm256_add_pd(_mm256_set1_pd(tab.c[2]), _mm256_mul_pd(_mm256_set1_pd(tab.c[3]), t));
    const __m256d p45 = _mm256_add_pd(_mm256_set1_pd(tab.c[4]), _mm256_mul_pd(_mm256_set1_pd(tab.c[5]), t));
    const __m256d p = _mm256_add_pd(p01, _mm256_mul_pd(t2, _mm256_add_pd(p23, _mm256_mul_pd(t2, p45))));
    return _mm256_mul_pd(y0, p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Both ends of the library's encoding bounds, four lanes: 1.055·(y·(1 ∓ kRel))
// − 0.055 from the table's approximation y, or 12.92·x exactly where `lin`
// (at or below the knee) is set.
[[gnu::target("avx2"), gnu::always_inline]] inline void enc_ends4(__m256d x, __m256d y, __m256d lin, __m256d& lo,
                                                                  __m256d& hi) noexcept {
    const __m256d lin_v = _mm256_mul_pd(_mm256_set1_pd(12.92), x);
    lo = _mm256_blendv_pd(
        _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(1.055), _mm256_mul_pd(y, _mm256_set1_pd(1.0 - kRel))),
                      _mm256_set1_pd(0.055)),
        lin_v, lin);
    hi = _mm256_blendv_pd(
        _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(1.055), _mm256_mul_pd(y, _mm256_set1_pd(1.0 + kRel))),
                      _mm256_set1_pd(0.055)),
        lin_v, lin);
}

[[gnu::target("avx2")]] void enc_batch_avx2(const float* in, float* out, std::size_t n) noexcept {
    const EncTable& tab = enc_table();
    const __m256d zero = _mm256_setzero_pd();
    const __m256d knee = _mm256_set1_pd(0.0031308);
    const __m256d top = _mm256_set1_pd(EncTable::kMax);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 raw = _mm_loadu_ps(in + i);
        const __m256d v = _mm256_cvtps_pd(raw);
        // v > 0 ? v : 0, NaN giving 0.
        const __m256d x = _mm256_and_pd(v, _mm256_cmp_pd(v, zero, _CMP_GT_OQ));
        const __m256d lin = _mm256_cmp_pd(x, knee, _CMP_LE_OQ);
        const __m256d in_tab = _mm256_andnot_pd(lin, _mm256_cmp_pd(x, top, _CMP_LT_OQ));
        const __m256d y = approx4(tab, x, in_tab);
        __m256d lo, hi;
        enc_ends4(x, y, lin, lo, hi);
        const __m128 flo = _mm256_cvtpd_ps(lo);
        const __m128 fhi = _mm256_cvtpd_ps(hi);
        const int settled = _mm_movemask_ps(_mm_cmpeq_ps(flo, fhi)) &
                            (_mm256_movemask_pd(lin) | _mm256_movemask_pd(in_tab));
        _mm_storeu_ps(out + i, flo);
        if (settled != 0xf) {
            // The inputs as loaded: out may be in.
            alignas(16) float vin[4];
            _mm_store_ps(vin, raw);
            for (int j = 0; j < 4; ++j)
                if (!(settled >> j & 1)) out[i + j] = enc_fast(vin[j]);
        }
    }
    for (; i < n; ++i) out[i] = enc_fast(in[i]);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256d load4(const float* p) noexcept {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d load4(const double* p) noexcept {
    return _mm256_loadu_pd(p);
}

template <class In>
[[gnu::target("avx2")]] void dec_batch_avx2(const In* in, float* out, std::size_t n) noexcept {
    const DecTable& tab = dec_table();
    constexpr double kInv = 1.0 / 1.055;
    const __m256d knee = _mm256_set1_pd(0.04045);
    const __m256d lo_u = _mm256_set1_pd(DecTable::kMin);
    const __m256d hi_u = _mm256_set1_pd(DecTable::kMax);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d e = load4(in + i);
        const __m256d lin = _mm256_cmp_pd(e, knee, _CMP_LE_OQ);  // NaN: not linear
        const __m256d u = _mm256_mul_pd(_mm256_add_pd(e, _mm256_set1_pd(0.055)), _mm256_set1_pd(kInv));
        const __m256d in_tab = _mm256_andnot_pd(
            lin, _mm256_and_pd(_mm256_cmp_pd(u, lo_u, _CMP_GE_OQ), _mm256_cmp_pd(u, hi_u, _CMP_LT_OQ)));
        const __m256d y = approx4(tab, u, in_tab);
        const __m256d lin_v = _mm256_div_pd(e, _mm256_set1_pd(12.92));
        const __m256d lo = _mm256_mul_pd(y, _mm256_set1_pd(1.0 - kRel));
        const __m256d hi = _mm256_mul_pd(y, _mm256_set1_pd(1.0 + kRel));
        const __m128 flo = _mm256_cvtpd_ps(_mm256_blendv_pd(lo, lin_v, lin));
        const __m128 fhi = _mm256_cvtpd_ps(_mm256_blendv_pd(hi, lin_v, lin));
        const int settled = _mm_movemask_ps(_mm_cmpeq_ps(flo, fhi)) &
                            (_mm256_movemask_pd(lin) | _mm256_movemask_pd(in_tab));
        _mm_storeu_ps(out + i, flo);
        if (settled != 0xf) {
            // The inputs as loaded (out may be in).
            alignas(32) double vin[4];
            _mm256_store_pd(vin, e);
            for (int j = 0; j < 4; ++j)
                if (!(settled >> j & 1)) out[i + j] = dec_fast(vin[j]);
        }
    }
    for (; i < n; ++i) out[i] = dec_fast(static_cast<double>(in[i]));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256d clamp01x4(__m256d v) noexcept {
    // v > 0 ? (v < 1 ? v : 1) : 0, NaN giving 0.
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d t = _mm256_blendv_pd(one, v, _mm256_cmp_pd(v, one, _CMP_LT_OQ));
    return _mm256_and_pd(t, _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ));
}

// shift_encoded four at a time: bounds of the library's encoding (exact on
// the linear branch), both ends shifted and clamped, both ends decoded
// within bounds of their own; a lane is settled when everything narrows to
// one float.
[[gnu::target("avx2")]] void shift_batch_avx2(const float* in, const double* offset, float* out,
                                              std::size_t n) noexcept {
    const EncTable& et = enc_table();
    const DecTable& dt = dec_table();
    constexpr double kInv = 1.0 / 1.055;
    const __m256d zero = _mm256_setzero_pd();
    const __m256d c255 = _mm256_set1_pd(255.0);
    const __m256d dknee = _mm256_set1_pd(0.04045);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 raw = _mm_loadu_ps(in + i);
        const __m256d k = _mm256_loadu_pd(offset + i);
        const __m256d v = _mm256_cvtps_pd(raw);
        const __m256d x = _mm256_and_pd(v, _mm256_cmp_pd(v, zero, _CMP_GT_OQ));
        const __m256d lin = _mm256_cmp_pd(x, _mm256_set1_pd(0.0031308), _CMP_LE_OQ);
        const __m256d in_tab =
            _mm256_andnot_pd(lin, _mm256_cmp_pd(x, _mm256_set1_pd(EncTable::kMax), _CMP_LT_OQ));
        const __m256d y = approx4(et, x, in_tab);
        __m256d elo, ehi;
        enc_ends4(x, y, lin, elo, ehi);
        const __m256d dlo = clamp01x4(_mm256_div_pd(_mm256_add_pd(k, _mm256_mul_pd(c255, elo)), c255));
        const __m256d dhi = clamp01x4(_mm256_div_pd(_mm256_add_pd(k, _mm256_mul_pd(c255, ehi)), c255));
        // Both ends on the linear branch of the decoding, or both on the power.
        const __m256d dlin = _mm256_cmp_pd(dhi, dknee, _CMP_LE_OQ);
        const __m256d dpow = _mm256_cmp_pd(dlo, dknee, _CMP_GT_OQ);
        const __m256d ulo = _mm256_mul_pd(_mm256_add_pd(dlo, _mm256_set1_pd(0.055)), _mm256_set1_pd(kInv));
        const __m256d uhi = _mm256_mul_pd(_mm256_add_pd(dhi, _mm256_set1_pd(0.055)), _mm256_set1_pd(kInv));
        const __m256d ucov = _mm256_and_pd(
            _mm256_and_pd(dpow, _mm256_cmp_pd(ulo, _mm256_set1_pd(DecTable::kMin), _CMP_GE_OQ)),
            _mm256_cmp_pd(uhi, _mm256_set1_pd(DecTable::kMax), _CMP_LT_OQ));
        const __m256d plo = _mm256_mul_pd(approx4(dt, ulo, ucov), _mm256_set1_pd(1.0 - kRel));
        const __m256d phi = _mm256_mul_pd(approx4(dt, uhi, ucov), _mm256_set1_pd(1.0 + kRel));
        const __m256d c1292 = _mm256_set1_pd(12.92);
        const __m128 a = _mm256_cvtpd_ps(_mm256_blendv_pd(plo, _mm256_div_pd(dlo, c1292), dlin));
        const __m128 b = _mm256_cvtpd_ps(_mm256_blendv_pd(phi, _mm256_div_pd(dhi, c1292), dlin));
        const int enc_ok = _mm256_movemask_pd(lin) | _mm256_movemask_pd(in_tab);
        const int dec_ok = _mm256_movemask_pd(dlin) | _mm256_movemask_pd(ucov);
        const int settled = enc_ok & dec_ok & _mm_movemask_ps(_mm_cmpeq_ps(a, b));
        _mm_storeu_ps(out + i, a);
        if (settled != 0xf) {
            alignas(16) float vin[4];
            alignas(32) double kin[4];
            _mm_store_ps(vin, raw);
            _mm256_store_pd(kin, k);
            for (int j = 0; j < 4; ++j)
                if (!(settled >> j & 1)) out[i + j] = shift_encoded(vin[j], kin[j]);
        }
    }
    for (; i < n; ++i) out[i] = shift_encoded(in[i], offset[i]);
}

// The same with eight lanes (AVX-512). GCC 12 warns about the undefined
// placeholder vectors of its own AVX-512 intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
// pow(x, a) for x in [2^Lo, 2^Hi), Hi - Lo <= 16, from tables small enough
// to stay in registers (no gathers): x = 2^k m with m in [1, 2), and m in
// one of 16 cells of width 1/16 about mid_j = 1 + (j + 0.5) / 16, so that
//   pow(x, a) = (2^k)^a * mid_j^a * (1 + t)^a,  t = (m - mid_j) / mid_j,
// |t| <= 1/33, the last factor by its binomial series to degree 7. For the
// two exponents used (1/2.4 and 2.4) the first term left out is below
// 1.1e-14 relative (|binom(a, 8)| (1/33)^8, times 1.04 for the rest of the
// series); the two table entries (the library's pow, within one unit in the
// last place each), the reciprocal in t and the dozen double operations add
// less than 1e-15. The whole is far inside the kRel bound of the scalar
// approximation, so the same bounds settle every lane they settle there.
template <int Lo, int Hi>
struct PermPow {
    static_assert(Hi > Lo && Hi - Lo <= 16);
    static constexpr double kMin = PowTable<Lo, Hi>::kMin, kMax = PowTable<Lo, Hi>::kMax;
    alignas(64) double scale[16] = {};  // (2^k)^a for the binades k = Lo .. Hi - 1
    alignas(64) double y[16];           // mid_j^a
    alignas(64) double inv[16];         // 1 / mid_j
    alignas(64) double mid[16];
    double c[8];
    explicit PermPow(double a) noexcept {
        c[0] = 1.0;
        for (int n = 1; n < 8; ++n) c[n] = c[n - 1] * (a - (n - 1)) / n;
        for (int k = Lo; k < Hi; ++k) scale[k - Lo] = std::pow(std::ldexp(1.0, k), a);
        for (int j = 0; j < 16; ++j) {
            mid[j] = 1.0 + (j + 0.5) / 16.0;
            inv[j] = 1.0 / mid[j];
            y[j] = std::pow(mid[j], a);
        }
    }
};

const PermPow<-9, 7>& enc_perm() noexcept {
    static const PermPow<-9, 7> t(1.0 / 2.4);
    return t;
}
const PermPow<-4, 1>& dec_perm() noexcept {
    static const PermPow<-4, 1> t(2.4);
    return t;
}

// A PermPow held in registers for one batch.
struct Perm8 {
    __m512d s0, s1, y0, y1, i0, i1, m0, m1;
    __m512d c[8];
    long long first;  // the biased exponent of binade Lo
};

template <int Lo, int Hi>
[[gnu::target("avx512f"), gnu::always_inline]] inline Perm8 perm8(const PermPow<Lo, Hi>& t) noexcept {
    Perm8 r;
    r.s0 = _mm512_load_pd(t.scale);
    r.s1 = _mm512_load_pd(t.scale + 8);
    r.y0 = _mm512_load_pd(t.y);
    r.y1 = _mm512_load_pd(t.y + 8);
    r.i0 = _mm512_load_pd(t.inv);
    r.i1 = _mm512_load_pd(t.inv + 8);
    r.m0 = _mm512_load_pd(t.mid);
    r.m1 = _mm512_load_pd(t.mid + 8);
    for (int n = 0; n < 8; ++n) r.c[n] = _mm512_set1_pd(t.c[n]);
    r.first = 1023 + Lo;
    return r;
}

// The approximation of pow(x, a) in each lane; lanes outside the table give
// some value that the caller discards.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d approx8(const Perm8& P, __m512d x,
                                                                      __mmask8) noexcept {
    const __m512i b = _mm512_castpd_si512(x);
    const __m512i j = _mm512_srli_epi64(b, 48);  // the low four bits pick the cell
    const __m512i k = _mm512_sub_epi64(_mm512_srli_epi64(b, 52), _mm512_set1_epi64(P.first));
    const __m512d m = _mm512_castsi512_pd(
        _mm512_or_si512(_mm512_and_si512(b, _mm512_set1_epi64(0x000fffffffffffffll)),
                        _mm512_set1_epi64(0x3ff0000000000000ll)));
    const __m512d mid = _mm512_permutex2var_pd(P.m0, j, P.m1);
    const __m512d inv = _mm512_permutex2var_pd(P.i0, j, P.i1);
    const __m512d yj = _mm512_permutex2var_pd(P.y0, j, P.y1);
    const __m512d sc = _mm512_permutex2var_pd(P.s0, k, P.s1);
    const __m512d t = _mm512_mul_pd(_mm512_sub_pd(m, mid), inv);  // m - mid is exact
    const __m512d t2 = _mm512_mul_pd(t, t);
    const __m512d t4 = _mm512_mul_pd(t2, t2);
    const __m512d p01 = _mm512_fmadd_pd(P.c[1], t, P.c[0]);
    const __m512d p23 = _mm512_fmadd_pd(P.c[3], t, P.c[2]);
    const __m512d p45 = _mm512_fmadd_pd(P.c[5], t, P.c[4]);
    const __m512d p67 = _mm512_fmadd_pd(P.c[7], t, P.c[6]);
    const __m512d p03 = _mm512_fmadd_pd(p23, t2, p01);
    const __m512d p47 = _mm512_fmadd_pd(p67, t2, p45);
    const __m512d p = _mm512_fmadd_pd(p47, t4, p03);
    return _mm512_mul_pd(_mm512_mul_pd(sc, yj), p);
}

[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d load8(const float* p) noexcept {
    return _mm512_cvtps_pd(_mm256_loadu_ps(p));
}
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d load8(const double* p) noexcept {
    return _mm512_loadu_pd(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// enc_ends4 for eight lanes.
[[gnu::target("avx512f"), gnu::always_inline]] inline void enc_ends8(__m512d x, __m512d y, __mmask8 lin, __m512d& lo,
                                                                    __m512d& hi) noexcept {
    const __m512d lin_v = _mm512_mul_pd(_mm512_set1_pd(12.92), x);
    lo = _mm512_mask_blend_pd(
        lin,
        _mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(1.055), _mm512_mul_pd(y, _mm512_set1_pd(1.0 - kRel))),
                      _mm512_set1_pd(0.055)),
        lin_v);
    hi = _mm512_mask_blend_pd(
        lin,
        _mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(1.055), _mm512_mul_pd(y, _mm512_set1_pd(1.0 + kRel))),
                      _mm512_set1_pd(0.055)),
        lin_v);
}

[[gnu::target("avx512f")]] void enc_batch_avx512(const float* in, float* out, std::size_t n) noexcept {
    const Perm8 tab = perm8(enc_perm());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 raw = _mm256_loadu_ps(in + i);
        const __m512d v = _mm512_cvtps_pd(raw);
        const __m512d x = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GT_OQ), v);
        const __mmask8 lin = _mm512_cmp_pd_mask(x, _mm512_set1_pd(0.0031308), _CMP_LE_OQ);
        const __mmask8 in_tab =
            _mm512_mask_cmp_pd_mask(static_cast<__mmask8>(~lin), x, _mm512_set1_pd(EncTable::kMax), _CMP_LT_OQ);
        const __m512d y = approx8(tab, x, in_tab);
        __m512d lo, hi;
        enc_ends8(x, y, lin, lo, hi);
        const __m256 flo = _mm512_cvtpd_ps(lo);
        const __m256 fhi = _mm512_cvtpd_ps(hi);
        const int settled =
            _mm256_movemask_ps(_mm256_cmp_ps(flo, fhi, _CMP_EQ_OQ)) & static_cast<int>(lin | in_tab);
        _mm256_storeu_ps(out + i, flo);
        if (settled != 0xff) {
            alignas(32) float vin[8];
            _mm256_store_ps(vin, raw);
            for (int j = 0; j < 8; ++j)
                if (!(settled >> j & 1)) out[i + j] = enc_fast(vin[j]);
        }
    }
    if (i < n) enc_batch_avx2(in + i, out + i, n - i);
}

template <class In>
[[gnu::target("avx512f")]] void dec_batch_avx512(const In* in, float* out, std::size_t n) noexcept {
    const Perm8 tab = perm8(dec_perm());
    constexpr double kInv = 1.0 / 1.055;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d e = load8(in + i);
        const __mmask8 lin = _mm512_cmp_pd_mask(e, _mm512_set1_pd(0.04045), _CMP_LE_OQ);
        const __m512d u = _mm512_mul_pd(_mm512_add_pd(e, _mm512_set1_pd(0.055)), _mm512_set1_pd(kInv));
        const __mmask8 in_tab = _mm512_mask_cmp_pd_mask(
            _mm512_mask_cmp_pd_mask(static_cast<__mmask8>(~lin), u, _mm512_set1_pd(DecTable::kMin), _CMP_GE_OQ),
            u, _mm512_set1_pd(DecTable::kMax), _CMP_LT_OQ);
        const __m512d y = approx8(tab, u, in_tab);
        const __m512d lin_v = _mm512_div_pd(e, _mm512_set1_pd(12.92));
        const __m512d lo = _mm512_mul_pd(y, _mm512_set1_pd(1.0 - kRel));
        const __m512d hi = _mm512_mul_pd(y, _mm512_set1_pd(1.0 + kRel));
        const __m256 flo = _mm512_cvtpd_ps(_mm512_mask_blend_pd(lin, lo, lin_v));
        const __m256 fhi = _mm512_cvtpd_ps(_mm512_mask_blend_pd(lin, hi, lin_v));
        const int settled =
            _mm256_movemask_ps(_mm256_cmp_ps(flo, fhi, _CMP_EQ_OQ)) & static_cast<int>(lin | in_tab);
        _mm256_storeu_ps(out + i, flo);
        if (settled != 0xff) {
            alignas(64) double vin[8];
            _mm512_store_pd(vin, e);
            for (int j = 0; j < 8; ++j)
                if (!(settled >> j & 1)) out[i + j] = dec_fast(vin[j]);
        }
    }
    if (i < n) dec_batch_avx2(in + i, out + i, n - i);
}

[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d clamp01x8(__m512d v) noexcept {
    // v > 0 ? (v < 1 ? v : 1) : 0, NaN giving 0.
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d t = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, one, _CMP_LT_OQ), one, v);
    return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GT_OQ), t);
}

[[gnu::target("avx512f")]] void shift_batch_avx512(const float* in, const double* offset, float* out,
                                                  std::size_t n) noexcept {
    const Perm8 et = perm8(enc_perm());
    const Perm8 dt = perm8(dec_perm());
    constexpr double kInv = 1.0 / 1.055;
    const __m512d c255 = _mm512_set1_pd(255.0);
    const __m512d dknee = _mm512_set1_pd(0.04045);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 raw = _mm256_loadu_ps(in + i);
        const __m512d k = _mm512_loadu_pd(offset + i);
        const __m512d v = _mm512_cvtps_pd(raw);
        const __m512d x = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GT_OQ), v);
        const __mmask8 lin = _mm512_cmp_pd_mask(x, _mm512_set1_pd(0.0031308), _CMP_LE_OQ);
        const __mmask8 in_tab =
            _mm512_mask_cmp_pd_mask(static_cast<__mmask8>(~lin), x, _mm512_set1_pd(EncTable::kMax), _CMP_LT_OQ);
        const __m512d y = approx8(et, x, in_tab);
        __m512d elo, ehi;
        enc_ends8(x, y, lin, elo, ehi);
        const __m512d dlo = clamp01x8(_mm512_div_pd(_mm512_add_pd(k, _mm512_mul_pd(c255, elo)), c255));
        const __m512d dhi = clamp01x8(_mm512_div_pd(_mm512_add_pd(k, _mm512_mul_pd(c255, ehi)), c255));
        const __mmask8 dlin = _mm512_cmp_pd_mask(dhi, dknee, _CMP_LE_OQ);
        const __mmask8 dpow = _mm512_cmp_pd_mask(dlo, dknee, _CMP_GT_OQ);
        const __m512d ulo = _mm512_mul_pd(_mm512_add_pd(dlo, _mm512_set1_pd(0.055)), _mm512_set1_pd(kInv));
        const __m512d uhi = _mm512_mul_pd(_mm512_add_pd(dhi, _mm512_set1_pd(0.055)), _mm512_set1_pd(kInv));
        const __mmask8 ucov = _mm512_mask_cmp_pd_mask(
            _mm512_mask_cmp_pd_mask(dpow, ulo, _mm512_set1_pd(DecTable::kMin), _CMP_GE_OQ), uhi,
            _mm512_set1_pd(DecTable::kMax), _CMP_LT_OQ);
        const __m512d plo = _mm512_mul_pd(approx8(dt, ulo, ucov), _mm512_set1_pd(1.0 - kRel));
        const __m512d phi = _mm512_mul_pd(approx8(dt, uhi, ucov), _mm512_set1_pd(1.0 + kRel));
        const __m512d c1292 = _mm512_set1_pd(12.92);
        const __m256 a = _mm512_cvtpd_ps(_mm512_mask_blend_pd(dlin, plo, _mm512_div_pd(dlo, c1292)));
        const __m256 b = _mm512_cvtpd_ps(_mm512_mask_blend_pd(dlin, phi, _mm512_div_pd(dhi, c1292)));
        const int settled = static_cast<int>((lin | in_tab) & (dlin | ucov)) &
                            _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_EQ_OQ));
        _mm256_storeu_ps(out + i, a);
        if (settled != 0xff) {
            alignas(32) float vin[8];
            alignas(64) double kin[8];
            _mm256_store_ps(vin, raw);
            _mm512_store_pd(kin, k);
            for (int j = 0; j < 8; ++j)
                if (!(settled >> j & 1)) out[i + j] = shift_encoded(vin[j], kin[j]);
        }
    }
    if (i < n) shift_batch_avx2(in + i, offset + i, out + i, n - i);
}

// The 8-bit or 16-bit level of a colour value as the formula has it:
// min(round(Max clamp01(srgb_encode(c))), Max), halves away from zero.
template <int Max>
double level_direct(float c) noexcept {
    const double e = clamp01(raster::srgb_encode(c));
    const double a = static_cast<double>(Max) * e;
    const double t = static_cast<double>(static_cast<std::int32_t>(a));
    const double q = a - t >= 0.5 ? t + 1.0 : t;
    return q < Max ? q : Max;
}
template <int Max>
double level_alpha(float a) noexcept {
    const float v = (a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f) * static_cast<float>(Max);
    const float t = static_cast<float>(static_cast<std::int32_t>(v));
    const float q = v - t >= 0.5f ? t + 1.0f : t;
    return q < static_cast<float>(Max) ? q : static_cast<float>(Max);
}

// round_nonneg of each lane of a (0 <= a <= Max, not NaN), limited to Max.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d level8(__m512d a, __m512d mx) noexcept {
    const __m512d t = _mm512_roundscale_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512d q = _mm512_mask_add_pd(
        t, _mm512_cmp_pd_mask(_mm512_sub_pd(a, t), _mm512_set1_pd(0.5), _CMP_GE_OQ), t, _mm512_set1_pd(1.0));
    return _mm512_min_pd(q, mx);
}

// Levels of n interleaved RGBA values (n a multiple of 4): the colour levels
// from bounds of the library's encoding, as enc_batch has them; both ends
// clamped, scaled and rounded, a lane is settled when they agree (every
// step is monotonic), else the formula runs. Alpha as the formula has it.
// The colour levels of eight values (alpha lanes included, to be replaced)
// and the lanes they settle.
template <int Max>
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256i colour_levels8(const Perm8& tab, const float* in,
                                                                             unsigned& settled) noexcept {
    const __m512d mx = _mm512_set1_pd(static_cast<double>(Max));
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d v = _mm512_cvtps_pd(_mm256_loadu_ps(in));
    const __m512d x = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, zero, _CMP_GT_OQ), v);
    const __mmask8 lin = _mm512_cmp_pd_mask(x, _mm512_set1_pd(0.0031308), _CMP_LE_OQ);
    const __mmask8 top = _mm512_cmp_pd_mask(x, one, _CMP_GE_OQ);  // encodes to 1 or more
    const __mmask8 in_tab = static_cast<__mmask8>(~lin & ~top);
    const __m512d y = approx8(tab, x, in_tab);
    __m512d lo, hi;
    enc_ends8(x, y, lin, lo, hi);
    // clamp01 (lo and hi are not NaN here), scale, round.
    const __m512d qlo = level8(_mm512_mul_pd(mx, _mm512_min_pd(_mm512_max_pd(lo, zero), one)), mx);
    const __m512d qhi = level8(_mm512_mul_pd(mx, _mm512_min_pd(_mm512_max_pd(hi, zero), one)), mx);
    settled = static_cast<unsigned>(top | lin | (in_tab & _mm512_cmp_pd_mask(qlo, qhi, _CMP_EQ_OQ)));
    return _mm512_cvttpd_epi32(_mm512_mask_blend_pd(top, qlo, mx));
}

// Levels of n interleaved RGBA values (n a multiple of 4): the colour levels
// from bounds of the library's encoding, as enc_batch has them; both ends
// clamped, scaled and rounded, a lane is settled when they agree (every
// step is monotonic), else the formula runs. Alpha as the formula has it,
// in float: round(clamp01(a) * Max), NaN giving 0.
template <class Out, int Max>
[[gnu::target("avx512f")]] void levels_avx512(const float* in, Out* out, std::size_t n) noexcept {
    const Perm8 tab = perm8(enc_perm());
    const __m512 fmax = _mm512_set1_ps(static_cast<float>(Max));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        unsigned sa = 0, sb = 0;
        const __m256i qa = colour_levels8<Max>(tab, in + i, sa);
        const __m256i qb = colour_levels8<Max>(tab, in + i + 8, sb);
        __m512i q = _mm512_inserti64x4(_mm512_castsi256_si512(qa), qb, 1);
        // Alpha lanes: max first so that a NaN gives 0.
        const __m512 a = _mm512_min_ps(_mm512_max_ps(_mm512_loadu_ps(in + i), _mm512_setzero_ps()),
                                       _mm512_set1_ps(1.0f));
        const __m512 av = _mm512_mul_ps(a, fmax);
        const __m512 at = _mm512_roundscale_ps(av, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        __m512 aq = _mm512_mask_add_ps(at, _mm512_cmp_ps_mask(_mm512_sub_ps(av, at), _mm512_set1_ps(0.5f), _CMP_GE_OQ),
                                       at, _mm512_set1_ps(1.0f));
        aq = _mm512_min_ps(aq, fmax);
        q = _mm512_mask_blend_epi32(static_cast<__mmask16>(0x8888), q, _mm512_cvttps_epi32(aq));
        if constexpr (sizeof(Out) == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtepi32_epi8(q));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtepi32_epi16(q));
        }
        const unsigned settled = sa | (sb << 8);
        if ((settled & 0x7777u) != 0x7777u) {
            for (int j = 0; j < 16; ++j)
                if (j % 4 != 3 && !(settled >> j & 1u))
                    out[i + j] = static_cast<Out>(level_direct<Max>(in[i + j]));
        }
    }
    for (; i < n; i += 4) {
        for (int j = 0; j < 3; ++j) out[i + j] = static_cast<Out>(level_direct<Max>(in[i + j]));
        out[i + 3] = static_cast<Out>(level_alpha<Max>(in[i + 3]));
    }
}

// enc_bounds of n values, eight at a time; ok[i] = 0 where the table does
// not cover the value (the caller takes the formula there).
[[gnu::target("avx512f")]] void enc_bounds_avx512(const float* in, double* lo, double* mid, double* hi,
                                                 std::uint8_t* ok, std::size_t n) noexcept {
    const Perm8 tab = perm8(enc_perm());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d v = _mm512_cvtps_pd(_mm256_loadu_ps(in + i));
        const __m512d x = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GT_OQ), v);
        const __mmask8 lin = _mm512_cmp_pd_mask(x, _mm512_set1_pd(0.0031308), _CMP_LE_OQ);
        const __mmask8 in_tab =
            _mm512_mask_cmp_pd_mask(static_cast<__mmask8>(~lin), x, _mm512_set1_pd(EncTable::kMax), _CMP_LT_OQ);
        const __m512d y = approx8(tab, x, in_tab);
        __m512d elo, ehi;
        enc_ends8(x, y, lin, elo, ehi);
        const __m512d lin_v = _mm512_mul_pd(_mm512_set1_pd(12.92), x);
        _mm512_storeu_pd(lo + i, elo);
        _mm512_storeu_pd(mid + i, _mm512_mask_blend_pd(lin, _mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(1.055), y), _mm512_set1_pd(0.055)), lin_v));
        _mm512_storeu_pd(hi + i, ehi);
        const unsigned good = static_cast<unsigned>(lin | in_tab);
        for (int j = 0; j < 8; ++j) ok[i + j] = static_cast<std::uint8_t>(good >> j & 1u);
    }
    for (; i < n; ++i) ok[i] = detail::enc_bounds(in[i], lo[i], mid[i], hi[i]);
}

// dec_settle of n pairs, eight at a time: both ends on the linear branch,
// or both on the power branch within the table, bounded as dec_settle
// bounds them; other lanes take dec_settle itself.
[[gnu::target("avx512f")]] void dec_settle_avx512(const double* lo, const double* hi, float* out,
                                                 std::uint8_t* ok, std::size_t n) noexcept {
    const Perm8 tab = perm8(dec_perm());
    constexpr double kInv = 1.0 / 1.055;
    const __m512d knee = _mm512_set1_pd(0.04045);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d a = _mm512_loadu_pd(lo + i), b = _mm512_loadu_pd(hi + i);
        const __mmask8 ordered = _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ);
        const __mmask8 lin = _mm512_mask_cmp_pd_mask(ordered, b, knee, _CMP_LE_OQ);
        const __mmask8 pw = _mm512_mask_cmp_pd_mask(ordered, a, knee, _CMP_GT_OQ);
        const __m512d ua = _mm512_mul_pd(_mm512_add_pd(a, _mm512_set1_pd(0.055)), _mm512_set1_pd(kInv));
        const __m512d ub = _mm512_mul_pd(_mm512_add_pd(b, _mm512_set1_pd(0.055)), _mm512_set1_pd(kInv));
        const __mmask8 cov = _mm512_mask_cmp_pd_mask(
            _mm512_mask_cmp_pd_mask(pw, ua, _mm512_set1_pd(DecTable::kMin), _CMP_GE_OQ), ub,
            _mm512_set1_pd(DecTable::kMax), _CMP_LT_OQ);
        const __m512d pa = _mm512_mul_pd(approx8(tab, ua, cov), _mm512_set1_pd(1.0 - kRel));
        const __m512d pb = _mm512_mul_pd(approx8(tab, ub, cov), _mm512_set1_pd(1.0 + kRel));
        const __m512d c1292 = _mm512_set1_pd(12.92);
        const __m256 fa = _mm512_cvtpd_ps(_mm512_mask_blend_pd(lin, pa, _mm512_div_pd(a, c1292)));
        const __m256 fb = _mm512_cvtpd_ps(_mm512_mask_blend_pd(lin, pb, _mm512_div_pd(b, c1292)));
        const unsigned settled = static_cast<unsigned>(lin | cov) &
                                 static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(fa, fb, _CMP_EQ_OQ)));
        _mm256_storeu_ps(out + i, fa);
        for (int j = 0; j < 8; ++j) {
            ok[i + j] = 1;
            if (!(settled >> j & 1u)) ok[i + j] = dec_settle(lo[i + j], hi[i + j], out[i + j]);
        }
    }
    for (; i < n; ++i) ok[i] = dec_settle(lo[i], hi[i], out[i]);
}

// ---- the LUT step, eight pixels at a time -----------------------------------
//
// Each lane is one pixel and runs the steps of apply_lut_pixels with the
// same double operations in the same order: the encoding bounds of the three
// channels (as enc_bounds_avx512), the cube sampled at the middle encodings
// (Cube::sample: the same positions, indices and lerps), the bounds of the
// sample widened as there, and both ends decoded within bounds (as
// dec_settle_avx512, lanes it cannot settle taking dec_settle itself).

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"  // (GCC 12's AVX-512 placeholders again)
#endif
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256i lattice_plane(__m256i n, __m256i g, __m256i b) noexcept {
    return _mm256_mullo_epi32(n, _mm256_add_epi32(g, _mm256_mullo_epi32(n, b)));  // n (g + n b)
}
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256i times3(__m256i v) noexcept {
    return _mm256_add_epi32(v, _mm256_add_epi32(v, v));
}
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256d lerp4(__m256d x, __m256d y, __m256d f) noexcept {
    return _mm256_add_pd(x, _mm256_mul_pd(_mm256_sub_pd(y, x), f));  // x + (y - x) f
}

// Eight pixels of interleaved RGBA (32 floats at px): settles what it can in
// place and returns the mask of the pixels left for the formula.
[[gnu::target("avx512f")]] unsigned lut_settle8(const LutLattice& L, const Perm8& et, const Perm8& dt,
                                                float* px) noexcept {
    constexpr double kU = 0x1p-53;
    const __m512 a = _mm512_loadu_ps(px), b = _mm512_loadu_ps(px + 16);
    __m512d elo[3], emid[3], ehi[3];
    __mmask8 good = 0xff;
    for (int c = 0; c < 3; ++c) {
        const __m512i pick = _mm512_setr_epi32(c, c + 4, c + 8, c + 12, c + 16, c + 20, c + 24, c + 28, 0, 0, 0,
                                               0, 0, 0, 0, 0);
        const __m512d v = _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_permutex2var_ps(a, pick, b)));
        const __m512d x = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GT_OQ), v);
        const __mmask8 lin = _mm512_cmp_pd_mask(x, _mm512_set1_pd(0.0031308), _CMP_LE_OQ);
        const __mmask8 in_tab =
            _mm512_mask_cmp_pd_mask(static_cast<__mmask8>(~lin), x, _mm512_set1_pd(EncTable::kMax), _CMP_LT_OQ);
        const __m512d y = approx8(et, x, in_tab);
        enc_ends8(x, y, lin, elo[c], ehi[c]);
        emid[c] = _mm512_mask_blend_pd(
            lin, _mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(1.055), y), _mm512_set1_pd(0.055)),
            _mm512_mul_pd(_mm512_set1_pd(12.92), x));
        good &= static_cast<__mmask8>(lin | in_tab);
    }
    // The lattice positions of the middle encodings (lanes not good read
    // entry 0; their results are discarded).
    const __m512d nm1 = _mm512_set1_pd(static_cast<double>(L.n - 1));
    const __m256i top = _mm256_set1_epi32(static_cast<int>(L.n - 1));
    __m256i lo_i[3], hi_i[3];
    __m512d frac[3];
    for (int c = 0; c < 3; ++c) {
        __m512d t = _mm512_setzero_pd();
        if (L.recip[c] != 0.0)  // a power of two: the same quotient by a product
            t = _mm512_mul_pd(_mm512_sub_pd(emid[c], _mm512_set1_pd(L.min[c])), _mm512_set1_pd(L.recip[c]));
        else if (!L.flat[c])
            t = _mm512_div_pd(_mm512_sub_pd(emid[c], _mm512_set1_pd(L.min[c])), _mm512_set1_pd(L.diff[c]));
        t = _mm512_mask_mov_pd(t, _mm512_cmp_pd_mask(t, _mm512_setzero_pd(), _CMP_LT_OQ), _mm512_setzero_pd());
        t = _mm512_mask_mov_pd(t, _mm512_cmp_pd_mask(t, _mm512_set1_pd(1.0), _CMP_GT_OQ), _mm512_set1_pd(1.0));
        const __m512d p = _mm512_mul_pd(t, nm1);
        // p lies in 0 .. n - 1 or is NaN (index 0, as the sampler has it).
        const __mmask8 use = good & _mm512_cmp_pd_mask(p, p, _CMP_ORD_Q);
        const __m256i i = _mm512_maskz_cvttpd_epi32(use, p);
        lo_i[c] = i;
        hi_i[c] = _mm256_min_epu32(_mm256_add_epi32(i, _mm256_set1_epi32(1)), top);
        frac[c] = _mm512_sub_pd(p, _mm512_cvtepi32_pd(i));
    }
    const __m256i n = _mm256_set1_epi32(static_cast<int>(L.n));
    const __m256i g0 = lattice_plane(n, lo_i[1], lo_i[2]), g1 = lattice_plane(n, hi_i[1], lo_i[2]);
    const __m256i g2 = lattice_plane(n, lo_i[1], hi_i[2]), g3 = lattice_plane(n, hi_i[1], hi_i[2]);
    // The eight entries of each pixel, one load of a triple each (gathers
    // of single values cost more), the lerps on the three channels side by
    // side as Cube::sample has them, then the results as three planes.
    alignas(32) std::int32_t off[8][8];  // [corner][pixel], in doubles
    _mm256_store_si256(reinterpret_cast<__m256i*>(off[0]), times3(_mm256_add_epi32(lo_i[0], g0)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(off[1]), times3(_mm256_add_epi32(hi_i[0], g0)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(off[2]), times3(_mm256_add_epi32(lo_i[0], g1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(off[3]), times3(_mm256_add_epi32(hi_i[0], g1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(off[4]), times3(_mm256_add_epi32(lo_i[0], g2)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(off[5]), times3(_mm256_add_epi32(hi_i[0], g2)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(off[6]), times3(_mm256_add_epi32(lo_i[0], g3)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(off[7]), times3(_mm256_add_epi32(hi_i[0], g3)));
    alignas(64) double fr[3][8];
    for (int c = 0; c < 3; ++c) _mm512_store_pd(fr[c], frac[c]);
    alignas(64) double tri[8][4];
    const __m256i first3 = _mm256_setr_epi64x(-1, -1, -1, 0);
    const double* d = L.data;
    for (int j = 0; j < 8; ++j) {
        const __m256d f0 = _mm256_broadcast_sd(&fr[0][j]), f1 = _mm256_broadcast_sd(&fr[1][j]),
                      f2 = _mm256_broadcast_sd(&fr[2][j]);
        const __m256d a00 = _mm256_maskload_pd(d + off[0][j], first3);
        const __m256d a10 = _mm256_maskload_pd(d + off[1][j], first3);
        const __m256d a01 = _mm256_maskload_pd(d + off[2][j], first3);
        const __m256d a11 = _mm256_maskload_pd(d + off[3][j], first3);
        const __m256d b00 = _mm256_maskload_pd(d + off[4][j], first3);
        const __m256d b10 = _mm256_maskload_pd(d + off[5][j], first3);
        const __m256d b01 = _mm256_maskload_pd(d + off[6][j], first3);
        const __m256d b11 = _mm256_maskload_pd(d + off[7][j], first3);
        const __m256d c00 = lerp4(a00, a10, f0), c10 = lerp4(a01, a11, f0);
        const __m256d c01 = lerp4(b00, b10, f0), c11 = lerp4(b01, b11, f0);
        _mm256_store_pd(tri[j], lerp4(lerp4(c00, c10, f1), lerp4(c01, c11, f1), f2));
    }
    const __m512d x0 = _mm512_load_pd(tri[0]), x1 = _mm512_load_pd(tri[2]);
    const __m512d x2 = _mm512_load_pd(tri[4]), x3 = _mm512_load_pd(tri[6]);
    const __m512i rg4 = _mm512_setr_epi64(0, 4, 8, 12, 1, 5, 9, 13), b4 = _mm512_setr_epi64(2, 6, 10, 14, 2, 6, 10, 14);
    const __m512i lo8 = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11), hi8 = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    const __m512d t01 = _mm512_permutex2var_pd(x0, rg4, x1), t23 = _mm512_permutex2var_pd(x2, rg4, x3);
    const __m512d u01 = _mm512_permutex2var_pd(x0, b4, x1), u23 = _mm512_permutex2var_pd(x2, b4, x3);
    __m512d out[3];
    out[0] = _mm512_permutex2var_pd(t01, lo8, t23);
    out[1] = _mm512_permutex2var_pd(t01, hi8, t23);
    out[2] = _mm512_permutex2var_pd(u01, lo8, u23);
    // The bound on how far the sample at the library's encodings lies from
    // the sample at the middle ones (LutBounds::spread for each axis).
    __m512d spread = _mm512_setzero_pd();
    for (int c = 0; c < 3; ++c) {
        if (L.flat[c]) continue;
        const __m512d k = _mm512_set1_pd(L.scale[c]);
        const __m512d absmin = _mm512_set1_pd(std::fabs(L.min[c]));
        const __m512d absh = _mm512_abs_pd(ehi[c]);
        const __m512d r = _mm512_add_pd(
            _mm512_mul_pd(k, _mm512_sub_pd(ehi[c], elo[c])),
            _mm512_mul_pd(_mm512_set1_pd(8.0 * kU),
                          _mm512_add_pd(_mm512_mul_pd(k, _mm512_add_pd(absh, absmin)), nm1)));
        const __m512d s = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(r, _mm512_set1_pd(0.5), _CMP_LE_OQ),
                                               _mm512_set1_pd(std::numeric_limits<double>::infinity()), r);
        spread = _mm512_add_pd(spread, s);
    }
    const __m512d bound = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(2.0 * L.m), spread),
                                        _mm512_set1_pd(64.0 * kU * L.m));
    const __m512d wide_b = _mm512_mul_pd(bound, _mm512_set1_pd(1.0 + 0x1p-50));
    const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
    constexpr double kInv = 1.0 / 1.055;
    const __m512d knee = _mm512_set1_pd(0.04045);
    alignas(64) float res[3][8];
    unsigned settled = good;
    for (int c = 0; c < 3; ++c) {
        const __m512d wide = _mm512_add_pd(wide_b, _mm512_mul_pd(_mm512_abs_pd(out[c]), _mm512_set1_pd(0x1p-51)));
        // Finite: |x| < infinity (NaN fails).
        const __mmask8 fin = _mm512_cmp_pd_mask(_mm512_abs_pd(wide), inf, _CMP_LT_OQ) &
                             _mm512_cmp_pd_mask(_mm512_abs_pd(out[c]), inf, _CMP_LT_OQ);
        settled &= fin;
        const __m512d lo = clamp01x8(_mm512_sub_pd(out[c], wide));
        const __m512d hi = clamp01x8(_mm512_add_pd(out[c], wide));
        const __mmask8 lin = _mm512_cmp_pd_mask(hi, knee, _CMP_LE_OQ);
        const __mmask8 pw = _mm512_cmp_pd_mask(lo, knee, _CMP_GT_OQ);
        const __m512d ua = _mm512_mul_pd(_mm512_add_pd(lo, _mm512_set1_pd(0.055)), _mm512_set1_pd(kInv));
        const __m512d ub = _mm512_mul_pd(_mm512_add_pd(hi, _mm512_set1_pd(0.055)), _mm512_set1_pd(kInv));
        const __mmask8 cov = _mm512_mask_cmp_pd_mask(
            _mm512_mask_cmp_pd_mask(pw, ua, _mm512_set1_pd(DecTable::kMin), _CMP_GE_OQ), ub,
            _mm512_set1_pd(DecTable::kMax), _CMP_LT_OQ);
        const __m512d pa = _mm512_mul_pd(approx8(dt, ua, cov), _mm512_set1_pd(1.0 - kRel));
        const __m512d pb = _mm512_mul_pd(approx8(dt, ub, cov), _mm512_set1_pd(1.0 + kRel));
        __m256 fa = _mm512_cvtpd_ps(pa), fb = _mm512_cvtpd_ps(pb);
        if (lin != 0) {
            const __m512d c1292 = _mm512_set1_pd(12.92);
            fa = _mm512_cvtpd_ps(_mm512_mask_blend_pd(lin, pa, _mm512_div_pd(lo, c1292)));
            fb = _mm512_cvtpd_ps(_mm512_mask_blend_pd(lin, pb, _mm512_div_pd(hi, c1292)));
        }
        _mm256_store_ps(res[c], fa);
        const unsigned done = static_cast<unsigned>(lin | cov) &
                              static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(fa, fb, _CMP_EQ_OQ)));
        unsigned left = settled & ~done & 0xffu;
        if (left != 0) {
            alignas(64) double l[8], h[8];
            _mm512_store_pd(l, lo);
            _mm512_store_pd(h, hi);
            for (; left != 0; left &= left - 1) {
                const int j = std::countr_zero(left);
                if (!dec_settle(l[j], h[j], res[c][j])) settled &= ~(1u << j);
            }
        }
    }
    // The settled pixels' colours back between their alphas.
    const __m512i put = _mm512_setr_epi32(0, 8, 16, 0, 1, 9, 17, 0, 2, 10, 18, 0, 3, 11, 19, 0);
    const __m512 rg = _mm512_load_ps(res[0]);  // red, then green
    const __m512 bb = _mm512_castps256_ps512(_mm256_load_ps(res[2]));
    const __m512 lo4 = _mm512_permutex2var_ps(rg, put, bb);
    const __m512 hi4 = _mm512_permutex2var_ps(rg, _mm512_add_epi32(put, _mm512_set1_epi32(4)), bb);
    auto spread4 = [](unsigned s) {
        unsigned m = 0;
        for (int j = 0; j < 4; ++j)
            if (s >> j & 1u) m |= 0x7u << (4 * j);
        return static_cast<__mmask16>(m);
    };
    _mm512_storeu_ps(px, _mm512_mask_blend_ps(spread4(settled & 0xfu), a, lo4));
    _mm512_storeu_ps(px + 16, _mm512_mask_blend_ps(spread4(settled >> 4 & 0xfu), b, hi4));
    return ~settled & 0xffu;
}

[[gnu::target("avx512f")]] void lut_settle_avx512(const LutLattice& L, float* px, std::size_t m,
                                                 std::uint8_t* formula) noexcept {
    const Perm8 et = perm8(enc_perm());
    const Perm8 dt = perm8(dec_perm());
    std::size_t i = 0;
    for (; i + 8 <= m; i += 8) {
        const unsigned left = lut_settle8(L, et, dt, px + i * 4);
        for (int j = 0; j < 8; ++j) formula[i + j] = static_cast<std::uint8_t>(left >> j & 1u);
    }
    if (i < m) {
        // The last few pixels with zeros after them.
        alignas(64) float tail[32] = {};
        std::memcpy(tail, px + i * 4, (m - i) * 4 * sizeof(float));
        const unsigned left = lut_settle8(L, et, dt, tail);
        std::memcpy(px + i * 4, tail, (m - i) * 4 * sizeof(float));
        for (std::size_t j = 0; j < m - i; ++j) formula[i + j] = static_cast<std::uint8_t>(left >> j & 1u);
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// 8-bit colour levels by table. A float c in (0, 1) falls in the cell of
// its bits >> 15 (8 mantissa bits and the exponent); within a cell the level
// rises by at most one step (the steepest part of the curve moves less than
// a third of a level across a cell), so a cell holds the level of its first
// float and the low 15 bits from which the next level holds, 0x8000 when it
// holds nowhere in the cell. Each cell is built from level_direct itself,
// and the whole table is checked against it for every float by the
// exhaustive 8-bit test; a cell that broke the one-step rule leaves the
// table unusable and the bounds path above in charge.
struct Level8Table {
    static constexpr std::uint32_t kCells = 0x3F800000u >> 15;  // the floats below 1
    std::vector<std::int32_t> cell;                             // level << 16 | first low bits
    bool usable = true;

    Level8Table() : cell(kCells) {
        auto level = [](std::uint32_t bits) {
            return static_cast<std::int32_t>(level_direct<255>(std::bit_cast<float>(bits)));
        };
        for (std::uint32_t k = 0; k < kCells; ++k) {
            const std::uint32_t first = k == 0 ? 1u : k << 15, last = k << 15 | 0x7FFFu;
            const std::int32_t a = level(first), b = level(last);
            std::uint32_t step = 0x8000u;
            if (b == a + 1) {
                // The first bits of the cell with level b (levels rise with c).
                std::uint32_t lo = first, hi = last;
                while (lo < hi) {
                    const std::uint32_t mid = lo + (hi - lo) / 2;
                    if (level(mid) == b)
                        hi = mid;
                    else
                        lo = mid + 1;
                }
                step = lo & 0x7FFFu;
                if (k == 0 && step == 0) usable = false;
            } else if (b != a) {
                usable = false;
            }
            cell[k] = a << 16 | static_cast<std::int32_t>(step);
        }
    }
};

const Level8Table& level8_table() {
    static const Level8Table t;
    return t;
}

// 8-bit levels of n interleaved RGBA values (n a multiple of 4) from the
// table: 0 at or below 0, 255 at or above 1, NaN by the formula; alpha as
// levels_avx512 has it. False, with nothing written, when the table is unusable.
[[gnu::target("avx512f")]] bool levels8_table_avx512(const float* in, std::uint8_t* out,
                                                    std::size_t n) noexcept {
    const Level8Table& t = level8_table();
    if (!t.usable) return false;
    const std::int32_t* cell = t.cell.data();
    const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps(), fmax = _mm512_set1_ps(255.0f);
    const __m512i low = _mm512_set1_epi32(0x7FFF), m16 = _mm512_set1_epi32(0xFFFF);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 v = _mm512_loadu_ps(in + i);
        const __m512i bits = _mm512_castps_si512(v);
        const __mmask16 inside =
            _mm512_cmp_ps_mask(v, zero, _CMP_GT_OQ) & _mm512_cmp_ps_mask(v, one, _CMP_LT_OQ);
        const __mmask16 top = _mm512_cmp_ps_mask(v, one, _CMP_GE_OQ);
        const __mmask16 nan = _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q);
        const __m512i e = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside,
                                                      _mm512_srli_epi32(bits, 15), cell, 4);
        const __mmask16 up = _mm512_mask_cmp_epi32_mask(inside, _mm512_and_si512(bits, low),
                                                        _mm512_and_si512(e, m16), _MM_CMPINT_NLT);
        __m512i q = _mm512_srli_epi32(e, 16);
        q = _mm512_mask_add_epi32(q, up, q, _mm512_set1_epi32(1));
        q = _mm512_mask_mov_epi32(q, top, _mm512_set1_epi32(255));
        // Alpha lanes: max first so that a NaN gives 0.
        const __m512 a = _mm512_min_ps(_mm512_max_ps(v, zero), one);
        const __m512 av = _mm512_mul_ps(a, fmax);
        const __m512 at = _mm512_roundscale_ps(av, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        __m512 aq = _mm512_mask_add_ps(at, _mm512_cmp_ps_mask(_mm512_sub_ps(av, at), _mm512_set1_ps(0.5f), _CMP_GE_OQ),
                                       at, one);
        aq = _mm512_min_ps(aq, fmax);
        q = _mm512_mask_blend_epi32(static_cast<__mmask16>(0x8888), q, _mm512_cvttps_epi32(aq));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtepi32_epi8(q));
        if ((nan & 0x7777u) != 0) {
            for (int j = 0; j < 16; ++j)
                if (j % 4 != 3 && (nan >> j & 1u))
                    out[i + j] = static_cast<std::uint8_t>(level_direct<255>(in[i + j]));
        }
    }
    for (; i < n; i += 4) {
        for (int j = 0; j < 3; ++j) out[i + j] = static_cast<std::uint8_t>(level_direct<255>(in[i + j]));
        out[i + 3] = static_cast<std::uint8_t>(level_alpha<255>(in[i + 3]));
    }
    return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

void enc_bounds_batch(const float* in, double* lo, double* mid, double* hi, std::uint8_t* ok,
                      std::size_t n, raster::Simd level) noexcept {
#if defined(__x86_64__)
    if (std::min(level, raster::best_simd()) == raster::Simd::Avx512)
        return enc_bounds_avx512(in, lo, mid, hi, ok, n);
#endif
    (void)level;
    for (std::size_t i = 0; i < n; ++i) ok[i] = enc_bounds(in[i], lo[i], mid[i], hi[i]);
}

void dec_settle_batch(const double* lo, const double* hi, float* out, std::uint8_t* ok,
                      std::size_t n, raster::Simd level) noexcept {
#if defined(__x86_64__)
    if (std::min(level, raster::best_simd()) == raster::Simd::Avx512)
        return dec_settle_avx512(lo, hi, out, ok, n);
#endif
    (void)level;
    for (std::size_t i = 0; i < n; ++i) ok[i] = dec_settle(lo[i], hi[i], out[i]);
}

bool lut_settle(const LutLattice& lattice, float* px, std::size_t m, std::uint8_t* formula,
                raster::Simd level) noexcept {
#if defined(__x86_64__)
    if (std::min(level, raster::best_simd()) == raster::Simd::Avx512) {
        lut_settle_avx512(lattice, px, m, formula);
        return true;
    }
#endif
    (void)lattice, (void)px, (void)m, (void)formula, (void)level;
    return false;
}

}  // namespace vesk::render::detail

namespace vesk::raster {

bool levels_fast(const float* in, std::uint8_t* out, std::size_t n) noexcept {
#if defined(__x86_64__)
    if (best_simd() == Simd::Avx512) {
        if (!render::detail::levels8_table_avx512(in, out, n))
            render::detail::levels_avx512<std::uint8_t, 255>(in, out, n);
        return true;
    }
#endif
    (void)in, (void)out, (void)n;
    return false;
}

bool levels_fast(const float* in, std::uint16_t* out, std::size_t n) noexcept {
#if defined(__x86_64__)
    if (best_simd() == Simd::Avx512) {
        render::detail::levels_avx512<std::uint16_t, 65535>(in, out, n);
        return true;
    }
#endif
    (void)in, (void)out, (void)n;
    return false;
}

}  // namespace vesk::raster

namespace vesk::render::detail {

// The asked level, or the best this processor has when that is lower.
inline raster::Simd usable(raster::Simd level) noexcept { return std::min(level, raster::best_simd()); }

void enc_batch(const float* in, float* out, std::size_t n, raster::Simd level) noexcept {
#if defined(__x86_64__)
    if (usable(level) == raster::Simd::Avx512) return enc_batch_avx512(in, out, n);
    if (usable(level) == raster::Simd::Avx2) return enc_batch_avx2(in, out, n);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = enc_fast(in[i]);
}

void dec_batch(const float* in, float* out, std::size_t n, raster::Simd level) noexcept {
#if defined(__x86_64__)
    if (usable(level) == raster::Simd::Avx512) return dec_batch_avx512(in, out, n);
    if (usable(level) == raster::Simd::Avx2) return dec_batch_avx2(in, out, n);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = dec_fast(static_cast<double>(in[i]));
}

void dec_batch(const double* in, float* out, std::size_t n, raster::Simd level) noexcept {
#if defined(__x86_64__)
    if (usable(level) == raster::Simd::Avx512) return dec_batch_avx512(in, out, n);
    if (usable(level) == raster::Simd::Avx2) return dec_batch_avx2(in, out, n);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = dec_fast(in[i]);
}

}  // namespace vesk::render::detail

// ---- an offset on the encoded scale ---------------------------------------
//
// shift_encoded(v, k) = dec_fast(clamp01((k + 255 srgb_encode(v)) / 255)),
// without the 64-bit power of srgb_encode for nearly every value: the
// library's encoding lies within the bounds of enc_bounds, and every step
// after it is monotonic in the encoded value, so the decoded results of both
// ends bound the decoded result of the library's value. Both ends are
// decoded within bounds of their own (the table of dec_pow); when all of it
// narrows to one float, that float is the result. Otherwise the formula runs.

namespace vesk::render::detail {

namespace {

inline double shift_clamped(double offset, double e) noexcept {
    return clamp01((offset + 255.0 * e) / 255.0);
}

}  // namespace

float shift_encoded(float v, double offset) noexcept {
    const double x = v > 0.0f ? static_cast<double>(v) : 0.0;
    if (x <= 0.0031308) return dec_fast(shift_clamped(offset, 12.92 * x));
    double lo, hi;
    if (enc_bounds(x, lo, hi)) {
        const double dlo = shift_clamped(offset, lo), dhi = shift_clamped(offset, hi);
        if (dlo == dhi) return dec_fast(dlo);
        if (dhi <= 0.04045) {
            // Linear branch at both ends: e / 12.92 is monotonic.
            const auto a = static_cast<float>(dlo / 12.92), b = static_cast<float>(dhi / 12.92);
            if (a == b) return a;
        } else if (dlo > 0.04045) {
            constexpr double kInv = 1.0 / 1.055;
            const double ulo = (dlo + 0.055) * kInv, uhi = (dhi + 0.055) * kInv;
            if (DecTable::covers(ulo) && DecTable::covers(uhi)) {
                const auto a = static_cast<float>(dec_table().approx(ulo) * (1.0 - kRel));
                const auto b = static_cast<float>(dec_table().approx(uhi) * (1.0 + kRel));
                if (a == b) return a;
            }
        }
    }
    return dec_fast(shift_clamped(offset, raster::srgb_encode(v)));
}

void shift_batch(const float* in, const double* offset, float* out, std::size_t n,
                 raster::Simd level) noexcept {
#if defined(__x86_64__)
    if (usable(level) == raster::Simd::Avx512) return shift_batch_avx512(in, offset, out, n);
    if (usable(level) == raster::Simd::Avx2) return shift_batch_avx2(in, offset, out, n);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = shift_encoded(in[i], offset[i]);
}

}  // namespace vesk::render::detail
