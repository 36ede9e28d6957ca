// The layer canvas: one image or text node placed on a canvas-sized layer,
// then graded, filtered, masked, bevelled and given its edge effects.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "document.h"
#include "lut.h"
#include "par.h"
#include "render.h"

namespace vesk::render {

namespace {

using detail::clamp01;

// The exact decode of an 8-bit colour byte, as FloatRgba::from_srgb8 does it.
struct ByteTable {
    float colour[256];
    float alpha[256];
    ByteTable() noexcept {
        for (int i = 0; i < 256; ++i) {
            colour[i] = static_cast<float>(raster::srgb_decode(static_cast<double>(i) / 255.0));
            alpha[i] = static_cast<float>(i) / 255.0f;
        }
    }
};
const ByteTable& byte_table() noexcept {
    static const ByteTable t;
    return t;
}

struct FloatFetch {
    const FloatRgba& r;
    const float* at(std::size_t x, std::size_t y) const noexcept { return r.data.data() + (y * r.width + x) * 4; }
    void get(std::size_t x, std::size_t y, float& a, float c[3]) const noexcept {
        const float* p = at(x, y);
        c[0] = p[0];
        c[1] = p[1];
        c[2] = p[2];
        a = p[3];
    }
};

struct ByteFetch {
    const ImageView& im;
    const ByteTable& t;
    void get(std::size_t x, std::size_t y, float& a, float c[3]) const noexcept {
        const std::uint8_t* p = im.rgba8 + (y * im.width + x) * 4;
        c[0] = t.colour[p[0]];
        c[1] = t.colour[p[1]];
        c[2] = t.colour[p[2]];
        a = t.alpha[p[3]];
    }
};

// One axis of a bilinear sample: whether the position lies outside (or is
// NaN), and else its first tap and fraction.
struct Tap {
    bool outside = true;
    std::size_t i0 = 0;
    float f = 0.0f;
};

inline Tap tap(float x, std::size_t n) noexcept {
    Tap t;
    if (!(x >= 0.0f) || x > static_cast<float>(n) || n == 0) return t;
    const float xc = std::clamp(x - 0.5f, 0.0f, static_cast<float>(n - 1));
    const float x0f = std::floor(xc);
    t.outside = false;
    t.f = xc - x0f;
    t.i0 = static_cast<std::size_t>(x0f);
    return t;
}

template <class Fetch>
Rgba sample_taps(const Fetch& f, std::size_t w, std::size_t h, const Tap& tx_, const Tap& ty_) noexcept;

template <class Fetch>
Rgba sample(const Fetch& f, std::size_t w, std::size_t h, float x, float y) noexcept {
    // Outside (or NaN): transparent black.
    const Tap tx = tap(x, w), ty = tap(y, h);
    if (tx.outside || ty.outside) return {0, 0, 0, 0};
    return sample_taps(f, w, h, tx, ty);
}

// The sample of two inside taps.
template <class Fetch>
Rgba sample_taps(const Fetch& f, std::size_t w, std::size_t h, const Tap& tx_, const Tap& ty_) noexcept {
    const float fx = tx_.f, fy = ty_.f;
    const std::size_t x0 = tx_.i0, y0 = ty_.i0;
    const float wts[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    const std::size_t tx[4] = {x0, x0 + 1, x0, x0 + 1};
    const std::size_t ty[4] = {y0, y0, y0 + 1, y0 + 1};
    float sa = 0.0f, sc[3] = {0.0f, 0.0f, 0.0f};
    if (x0 + 1 < w && y0 + 1 < h) {
        // All four taps inside: the same sums in the same order, the three
        // colour sums and the alpha sum side by side in one register (alpha
        // adds wa * 1, which is wa), and the three divisions in one.
#if defined(__x86_64__)
        __m128 acc = _mm_setzero_ps();
        if constexpr (std::is_same_v<Fetch, FloatFetch>) {
            // The texels straight from the raster: alpha broadcast for the
            // weight, then replaced by 1 (the same products and sums).
            const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
            const __m128 unit = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
            const float* taps[4] = {f.at(x0, y0), f.at(x0 + 1, y0), f.at(x0, y0 + 1), f.at(x0 + 1, y0 + 1)};
            for (int k = 0; k < 4; ++k) {
                const __m128 t = _mm_loadu_ps(taps[k]);
                const __m128 wa = _mm_mul_ps(_mm_set1_ps(wts[k]), _mm_shuffle_ps(t, t, 0xFF));
                acc = _mm_add_ps(acc, _mm_mul_ps(wa, _mm_or_ps(_mm_and_ps(t, keep), unit)));
            }
        } else {
            float a[4], c[4][3];
            f.get(x0, y0, a[0], c[0]);
            f.get(x0 + 1, y0, a[1], c[1]);
            f.get(x0, y0 + 1, a[2], c[2]);
            f.get(x0 + 1, y0 + 1, a[3], c[3]);
            for (int k = 0; k < 4; ++k) {
                const __m128 wa = _mm_set1_ps(wts[k] * a[k]);
                acc = _mm_add_ps(acc, _mm_mul_ps(wa, _mm_setr_ps(c[k][0], c[k][1], c[k][2], 1.0f)));
            }
        }
        alignas(16) float r[4];
        _mm_store_ps(r, acc);
        if (r[3] > 0.0f) {
            _mm_store_ps(r, _mm_div_ps(acc, _mm_set1_ps(r[3])));
            return {r[0], r[1], r[2], _mm_cvtss_f32(_mm_shuffle_ps(acc, acc, 3))};
        }
        return {r[0], r[1], r[2], r[3]};
#else
        float a[4], c[4][3];
        f.get(x0, y0, a[0], c[0]);
        f.get(x0 + 1, y0, a[1], c[1]);
        f.get(x0, y0 + 1, a[2], c[2]);
        f.get(x0 + 1, y0 + 1, a[3], c[3]);
        for (int k = 0; k < 4; ++k) {
            const float wa = wts[k] * a[k];
            sa += wa;
            sc[0] += wa * c[k][0];
            sc[1] += wa * c[k][1];
            sc[2] += wa * c[k][2];
        }
        if (sa > 0.0f) return {sc[0] / sa, sc[1] / sa, sc[2] / sa, sa};
        return {sc[0], sc[1], sc[2], sa};
#endif
    }
    for (int k = 0; k < 4; ++k) {
        if (tx[k] >= w || ty[k] >= h) continue;
        float a, c[3];
        f.get(tx[k], ty[k], a, c);
        const float wa = wts[k] * a;
        sa += wa;
        sc[0] += wa * c[0];
        sc[1] += wa * c[1];
        sc[2] += wa * c[2];
    }
    if (sa > 0.0f) return {sc[0] / sa, sc[1] / sa, sc[2] / sa, sa};
    return {sc[0], sc[1], sc[2], sa};
}

#if defined(__x86_64__)
// The unturned placement sixteen layer pixels at a time. A group of sixteen
// columns whose taps all lie inside the bitmap, each with its right-hand
// neighbour, within 32 consecutive texels, is sampled from the bitmap's
// rows decoded (by the byte table) into four planes: its taps come from
// those planes by permutes, and each pixel gets the four weights, products
// and sums of sample_taps in the same order (the alpha sum adds the weights
// themselves, as sample_taps's wa * 1 does). Every other pixel, and every
// row whose lower tap row lies outside the bitmap, is sampled as before.
struct UnturnedColumns {
    std::vector<std::uint8_t> vec;   // per group of 16 columns: 1 when it runs as a vector
    std::vector<std::size_t> base;   // per group: its first tap minus c0
    std::vector<std::int32_t> idx;   // per column (vector groups): tap minus its group's first tap
    std::vector<float> fx, rx;       // per column: the fraction and 1 - fraction
    std::size_t c0 = 0, c1 = 0;      // the decoded columns c0 .. c1
    bool any = false;
};

// The groups of `lanes` columns (16 or 8) whose taps fit a window of
// 2 * lanes texels.
UnturnedColumns unturned_columns(const std::vector<Tap>& cols, std::size_t bmp_width, std::size_t lanes) {
    UnturnedColumns u;
    const std::size_t w = cols.size(), groups = w / lanes;
    u.vec.assign(groups, 0);
    u.base.assign(groups, 0);
    u.idx.assign(w, 0);
    u.fx.assign(w, 0.0f);
    u.rx.assign(w, 0.0f);
    std::size_t lo_all = static_cast<std::size_t>(-1), hi_all = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        bool ok = true;
        std::size_t lo = static_cast<std::size_t>(-1), hi = 0;
        for (std::size_t j = g * lanes; j < g * lanes + lanes; ++j) {
            if (cols[j].outside || cols[j].i0 + 1 >= bmp_width) {
                ok = false;
                break;
            }
            lo = std::min(lo, cols[j].i0);
            hi = std::max(hi, cols[j].i0 + 1);
        }
        if (!ok || hi - lo > 2 * lanes - 1) continue;
        u.vec[g] = 1;
        u.base[g] = lo;
        for (std::size_t j = g * lanes; j < g * lanes + lanes; ++j) {
            u.idx[j] = static_cast<std::int32_t>(cols[j].i0 - lo);
            u.fx[j] = cols[j].f;
            u.rx[j] = 1.0f - cols[j].f;
        }
        lo_all = std::min(lo_all, lo);
        hi_all = std::max(hi_all, hi);
        u.any = true;
    }
    if (u.any) {
        u.c0 = lo_all;
        u.c1 = hi_all;
        for (std::size_t g = 0; g < groups; ++g)
            if (u.vec[g]) u.base[g] -= lo_all;
    }
    return u;
}

// The pixel (px, ty) of the unturned placement as the per-pixel path has it.
inline void unturned_pixel(float* p, const ByteFetch& fetch, const ImageView& bmp, const Tap& tx,
                           const Tap& ty) noexcept {
    if (tx.outside || ty.outside) {
        p[0] = p[1] = p[2] = p[3] = 0.0f;
        return;
    }
    const Rgba out = sample_taps(fetch, bmp.width, bmp.height, tx, ty);
    p[0] = out[0];
    p[1] = out[1];
    p[2] = out[2];
    p[3] = out[3];
}

// Two source rows held as four planes (R, G, B, A) of `stride` floats each,
// zero past what is decoded; slot_of(y, other) is the slot holding row y,
// which decode(planes of the slot, y) fills in the slot that is not `other`
// when neither holds it.
template <class Decode>
struct TwoRows {
    std::size_t stride;
    Decode decode;
    std::vector<float> planes;
    std::size_t held[2] = {static_cast<std::size_t>(-1), static_cast<std::size_t>(-1)};

    TwoRows(std::size_t s, Decode d) : stride(s), decode(d), planes(2 * 4 * s, 0.0f) {}
    int slot_of(std::size_t y, int other) {
        if (held[0] == y) return 0;
        if (held[1] == y) return 1;
        const int slot = other == 0 ? 1 : 0;
        decode(planes.data() + static_cast<std::size_t>(slot) * 4 * stride, y);
        held[slot] = y;
        return slot;
    }
    const float* at(int slot) const { return planes.data() + static_cast<std::size_t>(slot) * 4 * stride; }
};

// Bitmap row y from column c0 on, ncols of them, decoded into four planes.
inline void decode_row_planes(const ImageView& bmp, const ByteTable& t, std::size_t c0, std::size_t ncols,
                              std::size_t y, float* r, std::size_t stride) noexcept {
    const std::uint8_t* s = bmp.rgba8 + (y * bmp.width + c0) * 4;
    for (std::size_t i = 0; i < ncols; ++i, s += 4) {
        r[i] = t.colour[s[0]];
        r[stride + i] = t.colour[s[1]];
        r[2 * stride + i] = t.colour[s[2]];
        r[3 * stride + i] = t.alpha[s[3]];
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12's own AVX-512 placeholders
#endif
// The texels at i0 and i1 (0 .. 31) of the 32 from `window` on.
[[gnu::target("avx512f"), gnu::always_inline]] inline void window_taps(const float* window, __m512i i0, __m512i i1,
                                                                      __m512& t0, __m512& t1) noexcept {
    const __m512 lo = _mm512_loadu_ps(window), hi = _mm512_loadu_ps(window + 16);
    t0 = _mm512_permutex2var_ps(lo, i0, hi);
    t1 = _mm512_permutex2var_ps(lo, i1, hi);
}

// The pairs of floats of x and y picked by k (as permutex2var_pd picks doubles).
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 zip_pairs(__m512 x, __m512i k, __m512 y) noexcept {
    return _mm512_castpd_ps(_mm512_permutex2var_pd(_mm512_castps_pd(x), k, _mm512_castps_pd(y)));
}

// The unturned placement eight pixels at a time with AVX2, as the sixteen
// of unturned_band_avx512 (groups of eight columns, windows of 16 texels).
[[gnu::target("avx2"), gnu::always_inline]] inline void window_taps8(const float* window, __m256i i0, __m256i i1,
                                                                    __m256& t0, __m256& t1) noexcept {
    const __m256 lo = _mm256_loadu_ps(window), hi = _mm256_loadu_ps(window + 8);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256 m0 = _mm256_castsi256_ps(_mm256_cmpgt_epi32(i0, seven));
    const __m256 m1 = _mm256_castsi256_ps(_mm256_cmpgt_epi32(i1, seven));
    t0 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, i0), _mm256_permutevar8x32_ps(hi, i0), m0);
    t1 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, i1), _mm256_permutevar8x32_ps(hi, i1), m1);
}

[[gnu::target("avx2")]] void unturned_band_avx2(float* layer, std::size_t w, std::size_t first, std::size_t count,
                                               const ImageView& bmp, const std::vector<Tap>& cols,
                                               const std::vector<Tap>& rows, const UnturnedColumns& u) {
    const ByteFetch fetch{bmp, byte_table()};
    const ByteTable& t = byte_table();
    const std::size_t ncols = u.c1 - u.c0 + 1, stride = ncols + 16;
    TwoRows two(stride, [&](float* r, std::size_t y) { decode_row_planes(bmp, t, u.c0, ncols, y, r, stride); });
    const __m256i one_i = _mm256_set1_epi32(1);
    const __m256 zero = _mm256_setzero_ps();
    const std::size_t groups = w / 8;
    for (std::size_t py = first; py < first + count; ++py) {
        float* row = layer + py * w * 4;
        const Tap& ty = rows[py];
        if (ty.outside || ty.i0 + 1 >= bmp.height) {
            for (std::size_t px = 0; px < w; ++px) unturned_pixel(row + px * 4, fetch, bmp, cols[px], ty);
            continue;
        }
        const int sa = two.slot_of(ty.i0, -1);
        const float* A = two.at(sa);
        const float* B = two.at(two.slot_of(ty.i0 + 1, sa));
        const __m256 fy = _mm256_set1_ps(ty.f), ry = _mm256_set1_ps(1.0f - ty.f);
        for (std::size_t g = 0; g < groups; ++g) {
            float* p = row + g * 32;
            const std::size_t px0 = g * 8;
            if (!u.vec[g]) {
                for (std::size_t j = 0; j < 8; ++j) unturned_pixel(p + j * 4, fetch, bmp, cols[px0 + j], ty);
                continue;
            }
            const std::size_t b = u.base[g];
            const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u.idx.data() + px0));
            const __m256i i1 = _mm256_add_epi32(i0, one_i);
            const __m256 wx0 = _mm256_loadu_ps(u.rx.data() + px0), wx1 = _mm256_loadu_ps(u.fx.data() + px0);
            __m256 a0, a1, a2, a3;
            window_taps8(A + 3 * stride + b, i0, i1, a0, a1);
            window_taps8(B + 3 * stride + b, i0, i1, a2, a3);
            const __m256 wa0 = _mm256_mul_ps(_mm256_mul_ps(wx0, ry), a0);
            const __m256 wa1 = _mm256_mul_ps(_mm256_mul_ps(wx1, ry), a1);
            const __m256 wa2 = _mm256_mul_ps(_mm256_mul_ps(wx0, fy), a2);
            const __m256 wa3 = _mm256_mul_ps(_mm256_mul_ps(wx1, fy), a3);
            const __m256 sum_a =
                _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(zero, wa0), wa1), wa2), wa3);
            const __m256 covered = _mm256_cmp_ps(sum_a, zero, _CMP_GT_OQ);
            __m256 out[3];
            for (int c = 0; c < 3; ++c) {
                __m256 c0, c1, c2, c3;
                window_taps8(A + c * stride + b, i0, i1, c0, c1);
                window_taps8(B + c * stride + b, i0, i1, c2, c3);
                __m256 acc = _mm256_add_ps(zero, _mm256_mul_ps(wa0, c0));
                acc = _mm256_add_ps(acc, _mm256_mul_ps(wa1, c1));
                acc = _mm256_add_ps(acc, _mm256_mul_ps(wa2, c2));
                acc = _mm256_add_ps(acc, _mm256_mul_ps(wa3, c3));
                out[c] = _mm256_blendv_ps(acc, _mm256_div_ps(acc, sum_a), covered);
            }
            // Eight R, G, B, A planes back to interleaved pixels.
            const __m256 rg_lo = _mm256_unpacklo_ps(out[0], out[1]), rg_hi = _mm256_unpackhi_ps(out[0], out[1]);
            const __m256 ba_lo = _mm256_unpacklo_ps(out[2], sum_a), ba_hi = _mm256_unpackhi_ps(out[2], sum_a);
            const __m256 p04 = _mm256_shuffle_ps(rg_lo, ba_lo, 0x44), p15 = _mm256_shuffle_ps(rg_lo, ba_lo, 0xEE);
            const __m256 p26 = _mm256_shuffle_ps(rg_hi, ba_hi, 0x44), p37 = _mm256_shuffle_ps(rg_hi, ba_hi, 0xEE);
            _mm256_storeu_ps(p, _mm256_permute2f128_ps(p04, p15, 0x20));
            _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
            _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
            _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(p26, p37, 0x31));
        }
        for (std::size_t px = groups * 8; px < w; ++px) unturned_pixel(row + px * 4, fetch, bmp, cols[px], ty);
    }
}

// Sixteen pixels' R, G, B, A planes to p, interleaved.
[[gnu::target("avx512f"), gnu::always_inline]] inline void store_pixels16(float* p, __m512 r, __m512 g, __m512 b,
                                                                         __m512 a) noexcept {
    const __m512i lo_pairs = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    const __m512i hi_pairs = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    const __m512i lo_zip = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i hi_zip = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const __m512 rg_lo = _mm512_permutex2var_ps(r, lo_zip, g);
    const __m512 rg_hi = _mm512_permutex2var_ps(r, hi_zip, g);
    const __m512 ba_lo = _mm512_permutex2var_ps(b, lo_zip, a);
    const __m512 ba_hi = _mm512_permutex2var_ps(b, hi_zip, a);
    _mm512_storeu_ps(p, zip_pairs(rg_lo, lo_pairs, ba_lo));
    _mm512_storeu_ps(p + 16, zip_pairs(rg_lo, hi_pairs, ba_lo));
    _mm512_storeu_ps(p + 32, zip_pairs(rg_hi, lo_pairs, ba_hi));
    _mm512_storeu_ps(p + 48, zip_pairs(rg_hi, hi_pairs, ba_hi));
}

// The bilinear sum of sample_taps for sixteen pixels whose four taps are
// all inside: the weights from the fractions, times each tap's alpha, the
// alpha sum and the colour sums in tap order, the colour divided by the
// alpha sum where it is above 0; written to p, interleaved.
[[gnu::target("avx512f"), gnu::always_inline]] inline void bilinear16(float* p, __m512 fx, __m512 fy,
                                                                     const __m512 a[4], const __m512 c[3][4]) noexcept {
    const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
    const __m512 rx = _mm512_sub_ps(one, fx), ry = _mm512_sub_ps(one, fy);
    const __m512 wa0 = _mm512_mul_ps(_mm512_mul_ps(rx, ry), a[0]);
    const __m512 wa1 = _mm512_mul_ps(_mm512_mul_ps(fx, ry), a[1]);
    const __m512 wa2 = _mm512_mul_ps(_mm512_mul_ps(rx, fy), a[2]);
    const __m512 wa3 = _mm512_mul_ps(_mm512_mul_ps(fx, fy), a[3]);
    const __m512 sum_a = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_add_ps(zero, wa0), wa1), wa2), wa3);
    const __mmask16 covered = _mm512_cmp_ps_mask(sum_a, zero, _CMP_GT_OQ);
    __m512 out[3];
    for (int ch = 0; ch < 3; ++ch) {
        __m512 acc = _mm512_add_ps(zero, _mm512_mul_ps(wa0, c[ch][0]));
        acc = _mm512_add_ps(acc, _mm512_mul_ps(wa1, c[ch][1]));
        acc = _mm512_add_ps(acc, _mm512_mul_ps(wa2, c[ch][2]));
        acc = _mm512_add_ps(acc, _mm512_mul_ps(wa3, c[ch][3]));
        out[ch] = _mm512_mask_div_ps(acc, covered, acc, sum_a);
    }
    store_pixels16(p, out[0], out[1], out[2], sum_a);
}

// tap() of sixteen positions: the first taps and fractions, and the lanes
// that are outside (or NaN) or whose second tap is outside.
[[gnu::target("avx512f"), gnu::always_inline]] inline __mmask16 taps16(__m512 x, std::size_t n, __m512i& i0,
                                                                      __m512& f) noexcept {
    const __m512 fn = _mm512_set1_ps(static_cast<float>(n)), last = _mm512_set1_ps(static_cast<float>(n - 1));
    const __m512 zero = _mm512_setzero_ps();
    const __mmask16 outside = _mm512_cmp_ps_mask(x, zero, _CMP_NGE_UQ) | _mm512_cmp_ps_mask(x, fn, _CMP_GT_OQ);
    __m512 xc = _mm512_sub_ps(x, _mm512_set1_ps(0.5f));
    // std::clamp(xc, 0, n - 1): xc < 0 ? 0 : (n - 1 < xc ? n - 1 : xc).
    xc = _mm512_mask_mov_ps(xc, _mm512_cmp_ps_mask(last, xc, _CMP_LT_OQ), last);
    xc = _mm512_mask_mov_ps(xc, _mm512_cmp_ps_mask(xc, zero, _CMP_LT_OQ), zero);
    const __m512 x0f = _mm512_roundscale_ps(xc, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    f = _mm512_sub_ps(xc, x0f);
    i0 = _mm512_cvttps_epi32(x0f);
    const __mmask16 edge = _mm512_cmp_epi32_mask(_mm512_add_epi32(i0, _mm512_set1_epi32(1)),
                                                 _mm512_set1_epi32(static_cast<int>(n)), _MM_CMPINT_GE);
    return outside | edge;
}

// The turned placement of rows first .. first + count - 1 (w pixels a row)
// from the bitmap decoded into four planes of bw x bh floats: sixteen
// pixels at a time by gathers where all their taps are inside, the others
// as sample() has them.
struct TurnedPlacement {
    float hu, hv, k, cy, s, c;
    const float* dxc;
    const float* dxs;
    const float* planes;  // R, G, B, A planes, bw * bh floats each
    std::size_t bw, bh;
};

[[gnu::target("avx512f")]] void turned_band_avx512(float* layer, std::size_t w, std::size_t first, std::size_t count,
                                                  const ImageView& bmp, const TurnedPlacement& t) {
    const ByteFetch fetch{bmp, byte_table()};
    const std::size_t n_plane = t.bw * t.bh;
    const __m512 hu = _mm512_set1_ps(t.hu), hv = _mm512_set1_ps(t.hv), k = _mm512_set1_ps(t.k);
    const __m512i bw = _mm512_set1_epi32(static_cast<int>(t.bw)), one_i = _mm512_set1_epi32(1);
    const std::size_t groups = w / 16;
    for (std::size_t py = first; py < first + count; ++py) {
        float* row = layer + py * w * 4;
        const float dy = static_cast<float>(py) + 0.5f - t.cy;
        const float dys = dy * t.s, dyc = dy * t.c;
        const __m512 vdys = _mm512_set1_ps(dys), vdyc = _mm512_set1_ps(dyc);
        for (std::size_t g = 0; g <= groups; ++g) {
            const std::size_t px0 = g * 16, np = g < groups ? 16 : w - px0;
            if (np == 0) break;
            float* p = row + px0 * 4;
            alignas(64) float uu[16], vv[16];
            __mmask16 bad = 0xFFFF;
            __m512i ix, iy;
            __m512 fx, fy;
            if (np == 16) {
                const __m512 u = _mm512_div_ps(
                    _mm512_add_ps(_mm512_add_ps(hu, _mm512_loadu_ps(t.dxc + px0)), vdys), k);
                const __m512 v = _mm512_div_ps(
                    _mm512_add_ps(_mm512_sub_ps(hv, _mm512_loadu_ps(t.dxs + px0)), vdyc), k);
                bad = taps16(u, t.bw, ix, fx) | taps16(v, t.bh, iy, fy);
                _mm512_store_ps(uu, u);
                _mm512_store_ps(vv, v);
            }
            if (bad != 0) {
                for (std::size_t j = 0; j < np; ++j) {
                    const std::size_t px = px0 + j;
                    const float u = np == 16 ? uu[j] : (t.hu + t.dxc[px] + dys) / t.k;
                    const float v = np == 16 ? vv[j] : (t.hv - t.dxs[px] + dyc) / t.k;
                    const Rgba out = sample(fetch, bmp.width, bmp.height, u, v);
                    std::memcpy(p + j * 4, out.data(), sizeof out);
                }
                continue;
            }
            const __m512i i00 = _mm512_add_epi32(_mm512_mullo_epi32(iy, bw), ix);
            const __m512i idx[4] = {i00, _mm512_add_epi32(i00, one_i), _mm512_add_epi32(i00, bw),
                                    _mm512_add_epi32(_mm512_add_epi32(i00, bw), one_i)};
            __m512 a[4], c[3][4];
            for (int q = 0; q < 4; ++q) {
                a[q] = _mm512_i32gather_ps(idx[q], t.planes + 3 * n_plane, 4);
                for (int ch = 0; ch < 3; ++ch) c[ch][q] = _mm512_i32gather_ps(idx[q], t.planes + ch * n_plane, 4);
            }
            bilinear16(p, fx, fy, a, c);
        }
    }
}

// Rows first .. first + count - 1 of the layer (w pixels a row).
[[gnu::target("avx512f")]] void unturned_band_avx512(float* layer, std::size_t w, std::size_t first,
                                                    std::size_t count, const ImageView& bmp,
                                                    const std::vector<Tap>& cols,
                                                    const std::vector<Tap>& rows,
                                                    const UnturnedColumns& u) {
    const ByteFetch fetch{bmp, byte_table()};
    const ByteTable& t = byte_table();
    const std::size_t ncols = u.c1 - u.c0 + 1, stride = ncols + 32;
    // Zeros past the end of each plane for the last group's window.
    TwoRows two(stride, [&](float* r, std::size_t y) { decode_row_planes(bmp, t, u.c0, ncols, y, r, stride); });
    const __m512i one_i = _mm512_set1_epi32(1);
    const __m512 zero = _mm512_setzero_ps();
    const std::size_t groups = w / 16;
    for (std::size_t py = first; py < first + count; ++py) {
        float* row = layer + py * w * 4;
        const Tap& ty = rows[py];
        if (ty.outside || ty.i0 + 1 >= bmp.height) {
            for (std::size_t px = 0; px < w; ++px) unturned_pixel(row + px * 4, fetch, bmp, cols[px], ty);
            continue;
        }
        const int sa = two.slot_of(ty.i0, -1);
        const float* A = two.at(sa);
        const float* B = two.at(two.slot_of(ty.i0 + 1, sa));
        const __m512 fy = _mm512_set1_ps(ty.f), ry = _mm512_set1_ps(1.0f - ty.f);
        for (std::size_t g = 0; g < groups; ++g) {
            float* p = row + g * 64;
            const std::size_t px0 = g * 16;
            if (!u.vec[g]) {
                for (std::size_t j = 0; j < 16; ++j) unturned_pixel(p + j * 4, fetch, bmp, cols[px0 + j], ty);
                continue;
            }
            const std::size_t b = u.base[g];
            const __m512i i0 = _mm512_loadu_si512(u.idx.data() + px0);
            const __m512i i1 = _mm512_add_epi32(i0, one_i);
            const __m512 wx0 = _mm512_loadu_ps(u.rx.data() + px0), wx1 = _mm512_loadu_ps(u.fx.data() + px0);
            // The weights (1 - fx)(1 - fy), fx (1 - fy), (1 - fx) fy, fx fy times each tap's alpha.
            __m512 a0, a1, a2, a3;
            window_taps(A + 3 * stride + b, i0, i1, a0, a1);
            window_taps(B + 3 * stride + b, i0, i1, a2, a3);
            const __m512 wa0 = _mm512_mul_ps(_mm512_mul_ps(wx0, ry), a0);
            const __m512 wa1 = _mm512_mul_ps(_mm512_mul_ps(wx1, ry), a1);
            const __m512 wa2 = _mm512_mul_ps(_mm512_mul_ps(wx0, fy), a2);
            const __m512 wa3 = _mm512_mul_ps(_mm512_mul_ps(wx1, fy), a3);
            const __m512 sum_a =
                _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_add_ps(zero, wa0), wa1), wa2), wa3);
            const __mmask16 covered = _mm512_cmp_ps_mask(sum_a, zero, _CMP_GT_OQ);
            __m512 out[3];
            for (int c = 0; c < 3; ++c) {
                __m512 c0, c1, c2, c3;
                window_taps(A + c * stride + b, i0, i1, c0, c1);
                window_taps(B + c * stride + b, i0, i1, c2, c3);
                __m512 acc = _mm512_add_ps(zero, _mm512_mul_ps(wa0, c0));
                acc = _mm512_add_ps(acc, _mm512_mul_ps(wa1, c1));
                acc = _mm512_add_ps(acc, _mm512_mul_ps(wa2, c2));
                acc = _mm512_add_ps(acc, _mm512_mul_ps(wa3, c3));
                out[c] = _mm512_mask_div_ps(acc, covered, acc, sum_a);
            }
            store_pixels16(p, out[0], out[1], out[2], sum_a);
        }
        for (std::size_t px = groups * 16; px < w; ++px) unturned_pixel(row + px * 4, fetch, bmp, cols[px], ty);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Place, scale and rotate the bitmap onto the layer, writing every value
// of it (the layer's values may be unset on entry).
void transform(FloatRgba& layer, const ImageView& bmp, const Node& node, raster::Simd level) {
    const float k = node.scale;
    if (bmp.width == 0 || bmp.height == 0 || bmp.rgba8 == nullptr || !(k > 0.0f)) {
        layer = FloatRgba::transparent(layer.width, layer.height);
        return;
    }
    const auto W = static_cast<float>(layer.width), H = static_cast<float>(layer.height);
    const float cx = W / 2.0f + node.x * W / 2.0f;
    const float cy = H / 2.0f + node.y * H / 2.0f;
    const double rad = static_cast<double>(node.rot) * (3.14159265358979323846 / 180.0);
    const auto s = static_cast<float>(std::sin(rad));
    const auto c = static_cast<float>(std::cos(rad));
    const auto sw = static_cast<float>(bmp.width), sh = static_cast<float>(bmp.height);
    const float hu = sw * k * 0.5f, hv = sh * k * 0.5f;
    const std::size_t w = layer.width;
    // The column terms of the position, as the per-pixel sums use them.
    std::vector<float> dxc(w), dxs(w);
    for (std::size_t px = 0; px < w; ++px) {
        const float dx = static_cast<float>(px) + 0.5f - cx;
        dxc[px] = dx * c;
        dxs[px] = dx * s;
    }
    // The taps of the unturned placement: a column's and a row's position
    // as the per-pixel sums give them when s is 0.
    auto col_tap = [&](std::size_t px) { return tap((hu + dxc[px] + 0.0f) / k, bmp.width); };
    auto row_tap = [&](std::size_t py) {
        const float dy = static_cast<float>(py) + 0.5f - cy;
        return tap((hv - 0.0f + dy * c) / k, bmp.height);
    };
#if defined(__x86_64__)
    if (s == 0.0f && level >= raster::Simd::Avx512 && raster::best_simd() == raster::Simd::Avx512 && w >= 16) {
        std::vector<Tap> cols(w);
        for (std::size_t px = 0; px < w; ++px) cols[px] = col_tap(px);
        const UnturnedColumns u = unturned_columns(cols, bmp.width, 16);
        if (u.any) {
            std::vector<Tap> rows(layer.height);
            for (std::size_t py = 0; py < layer.height; ++py) rows[py] = row_tap(py);
            // The bands of the row rule, each decoding the bitmap rows it reads.
            par::bands(layer.height, [&](std::size_t first, std::size_t count) {
                unturned_band_avx512(layer.data.data(), w, first, count, bmp, cols, rows, u);
            });
            return;
        }
    }
    if (s == 0.0f && level >= raster::Simd::Avx2 && raster::best_simd() >= raster::Simd::Avx2 && w >= 8) {
        std::vector<Tap> cols(w);
        for (std::size_t px = 0; px < w; ++px) cols[px] = col_tap(px);
        const UnturnedColumns u = unturned_columns(cols, bmp.width, 8);
        if (u.any) {
            std::vector<Tap> rows(layer.height);
            for (std::size_t py = 0; py < layer.height; ++py) rows[py] = row_tap(py);
            par::bands(layer.height, [&](std::size_t first, std::size_t count) {
                unturned_band_avx2(layer.data.data(), w, first, count, bmp, cols, rows, u);
            });
            return;
        }
    }
    // A turned bitmap no larger than the layer (and small enough for 32-bit
    // texel indices) is decoded once into planes, in memory mapped on its
    // own (a few large pages rather than a thousand fresh small ones).
    const std::size_t texels = bmp.width <= (std::size_t{1} << 28) / bmp.height ? bmp.width * bmp.height : 0;
    if (s != 0.0f && level >= raster::Simd::Avx512 && raster::best_simd() == raster::Simd::Avx512 && w >= 16 &&
        texels != 0 && texels < (std::size_t{1} << 28) && texels <= layer.width * layer.height) {
        const std::size_t bytes = texels * 4 * sizeof(float);
        struct Mapped {
            void* p;
            std::size_t bytes;
            ~Mapped() { raster::free_large(p, bytes); }
        } planes{raster::allocate_large(bytes), bytes};
        float* pl = static_cast<float*>(planes.p);
        const ByteTable& bt = byte_table();
        par::bands(bmp.height, [&](std::size_t first, std::size_t count) {
            for (std::size_t i = first * bmp.width; i < (first + count) * bmp.width; ++i) {
                const std::uint8_t* b = bmp.rgba8 + i * 4;
                pl[i] = bt.colour[b[0]];
                pl[texels + i] = bt.colour[b[1]];
                pl[2 * texels + i] = bt.colour[b[2]];
                pl[3 * texels + i] = bt.alpha[b[3]];
            }
        });
        const TurnedPlacement t{hu, hv, k, cy, s, c, dxc.data(), dxs.data(), pl, bmp.width, bmp.height};
        par::bands(layer.height, [&](std::size_t first, std::size_t count) {
            turned_band_avx512(layer.data.data(), w, first, count, bmp, t);
        });
        return;
    }
#else
    (void)level;
#endif
    auto place = [&](const auto& fetch) {
        if (s == 0.0f) {
            // No rotation: dy * s and dx * s are zeros, which leave the sums
            // as they are (up to the sign of a zero sum, which samples as
            // +0 does), so u depends on the column only and v on the row
            // only: each column's tap is found once.
            std::vector<Tap> cols(w);
            for (std::size_t px = 0; px < w; ++px) cols[px] = col_tap(px);
            par::rows_mut(std::span<float>(layer.data), w * 4, [&](std::size_t py, std::span<float> row) {
                const Tap ty = row_tap(py);
                float* p = row.data();
                for (std::size_t px = 0, n = row.size() / 4; px < n; ++px, p += 4) {
                    if (ty.outside || cols[px].outside) {
                        p[0] = p[1] = p[2] = p[3] = 0.0f;
                        continue;
                    }
                    const Rgba out = sample_taps(fetch, bmp.width, bmp.height, cols[px], ty);
                    p[0] = out[0];
                    p[1] = out[1];
                    p[2] = out[2];
                    p[3] = out[3];
                }
            });
            return;
        }
        par::rows_mut(std::span<float>(layer.data), w * 4, [&](std::size_t py, std::span<float> row) {
            const float dy = static_cast<float>(py) + 0.5f - cy;
            const float dys = dy * s, dyc = dy * c;
            float* p = row.data();
            for (std::size_t px = 0, n = row.size() / 4; px < n; ++px, p += 4) {
                const float u = (hu + dxc[px] + dys) / k;
                const float v = (hv - dxs[px] + dyc) / k;
                const Rgba out = sample(fetch, bmp.width, bmp.height, u, v);
                p[0] = out[0];
                p[1] = out[1];
                p[2] = out[2];
                p[3] = out[3];
            }
        });
    };
    // A bitmap no larger than the layer is decoded once (the same values as
    // the byte table gives) and sampled from floats.
    const std::size_t bmp_pixels = bmp.width * bmp.height;
    if (bmp.width <= (std::size_t{1} << 31) / bmp.height && bmp_pixels <= layer.width * layer.height) {
        auto decoded = FloatRgba::from_srgb8(
            bmp.width, bmp.height, std::span<const std::uint8_t>(bmp.rgba8, bmp_pixels * 4));
        if (decoded) {
            place(FloatFetch{*decoded});
            return;
        }
    }
    place(ByteFetch{bmp, byte_table()});
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12's own AVX-512 placeholders
#endif
// Row y of `src` (w pixels) as four planes of w floats each, with 32
// floats of room after each plane.
[[gnu::target("avx512f")]] void row_planes_avx512(const FloatRgba& src, std::size_t y, float* planes,
                                                 std::size_t stride) noexcept {
    const std::size_t w = src.width;
    const float* p = src.data.data() + y * w * 4;
    std::size_t x = 0;
    const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    const __m512i ev = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i od = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    for (; x + 16 <= w; x += 16) {
        const float* q = p + x * 4;
        const __m512d v0 = _mm512_castps_pd(_mm512_loadu_ps(q)), v1 = _mm512_castps_pd(_mm512_loadu_ps(q + 16));
        const __m512d v2 = _mm512_castps_pd(_mm512_loadu_ps(q + 32)), v3 = _mm512_castps_pd(_mm512_loadu_ps(q + 48));
        const __m512 rg_lo = _mm512_castpd_ps(_mm512_permutex2var_pd(v0, even, v1));
        const __m512 ba_lo = _mm512_castpd_ps(_mm512_permutex2var_pd(v0, odd, v1));
        const __m512 rg_hi = _mm512_castpd_ps(_mm512_permutex2var_pd(v2, even, v3));
        const __m512 ba_hi = _mm512_castpd_ps(_mm512_permutex2var_pd(v2, odd, v3));
        _mm512_storeu_ps(planes + x, _mm512_permutex2var_ps(rg_lo, ev, rg_hi));
        _mm512_storeu_ps(planes + stride + x, _mm512_permutex2var_ps(rg_lo, od, rg_hi));
        _mm512_storeu_ps(planes + 2 * stride + x, _mm512_permutex2var_ps(ba_lo, ev, ba_hi));
        _mm512_storeu_ps(planes + 3 * stride + x, _mm512_permutex2var_ps(ba_lo, od, ba_hi));
    }
    for (; x < w; ++x)
        for (int c = 0; c < 4; ++c) planes[static_cast<std::size_t>(c) * stride + x] = p[x * 4 + c];
}

// Rows first .. first + count - 1 of the perspective warp, sixteen pixels
// at a time where their taps (in one source row and the next) are inside
// and fit a window of 32 texels; each pixel's sample is the one sample()
// gives, and the others take sample() itself.
[[gnu::target("avx512f")]] void perspective_band_avx512(const FloatRgba& prev, FloatRgba& out, float persp,
                                                       std::size_t first, std::size_t count) {
    const std::size_t w = prev.width, h = prev.height;
    const auto W = static_cast<float>(w);
    const FloatFetch fetch{prev};
    const std::size_t stride = w + 32;
    TwoRows two(stride, [&](float* r, std::size_t y) { row_planes_avx512(prev, y, r, stride); });
    const __m512 iota = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i one_i = _mm512_set1_epi32(1);
    for (std::size_t y = first; y < first + count; ++y) {
        const float t = h < 2 ? 0.0f : (static_cast<float>(y) / static_cast<float>(h - 1) - 0.5f) * 2.0f;
        const float f = 1.0f + t * persp;
        if (f <= 0.0f) continue;
        const float g = (W - f * W) * 0.5f;
        const float sy = static_cast<float>(y) + 0.5f;
        float* row = out.data.data() + y * w * 4;
        const Tap ty = tap(sy, h);
        auto one_pixel = [&](std::size_t x) {
            const Rgba smp = sample(fetch, w, h, (static_cast<float>(x) + 0.5f - g) / f, sy);
            std::memcpy(row + x * 4, smp.data(), sizeof smp);
        };
        if (ty.outside || ty.i0 + 1 >= h || w < 16) {
            for (std::size_t x = 0; x < w; ++x) one_pixel(x);
            continue;
        }
        const int sa = two.slot_of(ty.i0, -1);
        const float* A = two.at(sa);
        const float* B = two.at(two.slot_of(ty.i0 + 1, sa));
        const __m512 fy = _mm512_set1_ps(ty.f);
        const __m512 vg = _mm512_set1_ps(g), vf = _mm512_set1_ps(f), half = _mm512_set1_ps(0.5f);
        std::size_t x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m512 xs = _mm512_add_ps(_mm512_set1_ps(static_cast<float>(x)), iota);  // exact below 2^24
            const __m512 u = _mm512_div_ps(_mm512_sub_ps(_mm512_add_ps(xs, half), vg), vf);
            __m512i i0;
            __m512 fx;
            const __mmask16 bad = taps16(u, w, i0, fx);
            const int lo = _mm512_reduce_min_epi32(i0), hi = _mm512_reduce_max_epi32(i0) + 1;
            if (bad != 0 || hi - lo > 31) {
                for (std::size_t j = x; j < x + 16; ++j) one_pixel(j);
                continue;
            }
            const __m512i k0 = _mm512_sub_epi32(i0, _mm512_set1_epi32(lo));
            const __m512i k1 = _mm512_add_epi32(k0, one_i);
            const auto b = static_cast<std::size_t>(lo);
            __m512 a[4], c[3][4];
            window_taps(A + 3 * stride + b, k0, k1, a[0], a[1]);
            window_taps(B + 3 * stride + b, k0, k1, a[2], a[3]);
            for (int ch = 0; ch < 3; ++ch) {
                window_taps(A + ch * stride + b, k0, k1, c[ch][0], c[ch][1]);
                window_taps(B + ch * stride + b, k0, k1, c[ch][2], c[ch][3]);
            }
            bilinear16(row + x * 4, fx, fy, a, c);
        }
        for (; x < w; ++x) one_pixel(x);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Scale each row horizontally about the vertical centre line.
FloatRgba perspective(const FloatRgba& prev, float persp, raster::Simd level) {
    FloatRgba out = FloatRgba::transparent(prev.width, prev.height);
    const std::size_t w = prev.width, h = prev.height;
#if defined(__x86_64__)
    if (level >= raster::Simd::Avx512 && raster::best_simd() == raster::Simd::Avx512 && w < (std::size_t{1} << 24) &&
        h < (std::size_t{1} << 24)) {
        par::bands(h, [&](std::size_t first, std::size_t count) {
            perspective_band_avx512(prev, out, persp, first, count);
        });
        return out;
    }
#else
    (void)level;
#endif
    const auto W = static_cast<float>(w);
    const FloatFetch fetch{prev};
    par::rows_mut(std::span<float>(out.data), w * 4, [&](std::size_t y, std::span<float> row) {
        const float t =
            h < 2 ? 0.0f : (static_cast<float>(y) / static_cast<float>(h - 1) - 0.5f) * 2.0f;
        const float f = 1.0f + t * persp;
        if (f <= 0.0f) return;
        const float g = (W - f * W) * 0.5f;
        const float sy = static_cast<float>(y) + 0.5f;
        float* p = row.data();
        for (std::size_t x = 0, n = row.size() / 4; x < n; ++x, p += 4) {
            const Rgba s = sample(fetch, w, h, (static_cast<float>(x) + 0.5f - g) / f, sy);
            p[0] = s[0];
            p[1] = s[1];
            p[2] = s[2];
            p[3] = s[3];
        }
    });
    return out;
}

}  // namespace

// The 38 points of the torn-paper outline.
std::vector<std::array<float, 2>> torn_polygon(float W, float H, std::uint32_t id) {
    const auto seed = static_cast<float>(id);
    auto e = [](int k) { return (k % 2 == 1) ? 0.06f : -0.02f; };
    std::vector<std::array<float, 2>> pts;
    pts.reserve(38);
    for (int k = 0; k <= 18; ++k) {
        const auto fk = static_cast<float>(k);
        pts.push_back({W * fk / 18.0f, W * e(k) + 18.0f * std::sin(seed + static_cast<float>(7 * k))});
    }
    for (int k = 18; k >= 0; --k) {
        const auto fk = static_cast<float>(k);
        pts.push_back({W * fk / 18.0f, H - W * e(k) - 18.0f * std::sin(seed + static_cast<float>(5 * k))});
    }
    return pts;
}

void detail::place_image(FloatRgba& layer, const ImageView& bmp, const Node& node, raster::Simd level) {
    transform(layer, bmp, node, level);
}

FloatRgba detail::perspective_at(const FloatRgba& layer, float persp, raster::Simd level) {
    return perspective(layer, persp, level);
}

Rgba sample_bilinear(const FloatRgba& raster, float x, float y) noexcept {
    if (raster.data.size() < raster.width * raster.height * 4) return {0, 0, 0, 0};
    return sample(FloatFetch{raster}, raster.width, raster.height, x, y);
}

Rgba sample_bilinear(const ImageView& image, float x, float y) noexcept {
    if (image.rgba8 == nullptr) return {0, 0, 0, 0};
    return sample(ByteFetch{image, byte_table()}, image.width, image.height, x, y);
}

void apply_mask(FloatRgba& layer, const Node& node) {
    const std::string& shape = node.mask;
    const std::size_t w = layer.width, h = layer.height;
    if (w == 0 || h == 0) return;
    const auto W = static_cast<float>(w), H = static_cast<float>(h);
    const float M = std::min(W, H);
    float* data = layer.data.data();
    auto dist = [&](std::size_t x, std::size_t y) {
        const float dx = static_cast<float>(x) - W / 2.0f, dy = static_cast<float>(y) - H / 2.0f;
        return std::sqrt(dx * dx + dy * dy);
    };
    // Rows in bands on the row workers; a pixel's factor reads only its own
    // values (and, for the colour key, those of pixel 0, which no factor
    // changes).
    auto each = [&](auto&& factor) {
        par::for_rows(h, [&](std::size_t y) {
            for (std::size_t x = 0; x < w; ++x) {
                float* p = data + (y * w + x) * 4;
                if (p[3] > 0.0f) p[3] = p[3] * factor(x, y);
            }
        });
    };
    if (shape == "circle") {
        const float r = 0.42f * M;
        each([&](std::size_t x, std::size_t y) { return dist(x, y) > r ? 0.0f : 1.0f; });
    } else if (shape == "ellipse") {
        const float r = 0.55f * M;
        each([&](std::size_t x, std::size_t y) {
            const float q = dist(x, y) / r;
            if (q <= 0.75f) return 1.0f;
            if (q >= 1.0f) return 0.0f;
            return 1.0f - 4.0f * (q - 0.75f);
        });
    } else if (shape == "strip") {
        each([&](std::size_t x, std::size_t) {
            const float t = static_cast<float>(x) / W;
            if (t < 0.28f) return 0.0f;
            return t <= 0.72f ? 1.0f : 0.0f;
        });
    } else if (shape == "color") {
        auto key_of = [](const float* p, int c) {
            return static_cast<float>(255.0 * raster::srgb_encode(p[c]));
        };
        const float key[3] = {key_of(data, 0), key_of(data, 1), key_of(data, 2)};
        const float threshold = node.tol / 100.0f * 441.0f;
        each([&](std::size_t x, std::size_t y) {
            const float* p = data + (y * w + x) * 4;
            const float dr = key_of(p, 0) - key[0], dg = key_of(p, 1) - key[1],
                        db = key_of(p, 2) - key[2];
            return std::sqrt(dr * dr + dg * dg + db * db) < threshold ? 0.0f : 1.0f;
        });
    } else if (shape == "torn") {
        const auto pts = torn_polygon(W, H, node.id);
        par::bands(h, [&](std::size_t first, std::size_t count) {
        std::vector<float> cross;
        cross.reserve(pts.size());
        for (std::size_t y = first; y < first + count; ++y) {
            // The edge crossings of this row's ray depend on the row only.
            const float py = static_cast<float>(y) + 0.5f;
            cross.clear();
            for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
                const float xi = pts[i][0], yi = pts[i][1], xj = pts[j][0], yj = pts[j][1];
                if ((yi > py) != (yj > py)) cross.push_back(xi + (py - yi) * (xj - xi) / (yj - yi));
            }
            for (std::size_t x = 0; x < w; ++x) {
                float* p = data + (y * w + x) * 4;
                if (!(p[3] > 0.0f)) continue;
                const float px = static_cast<float>(x) + 0.5f;
                bool inside = false;
                for (float cx : cross)
                    if (px < cx) inside = !inside;
                p[3] = p[3] * (inside ? 1.0f : 0.0f);
            }
        }
        });
    }
}

Result<FloatRgba, RenderError> layer_canvas(const Node& node, std::size_t width,
                                            std::size_t height, const ImageMap& images,
                                            const LutMap& luts) {
    auto it = images.find(node.id);
    if (it == images.end()) return Err{RenderError{RenderError::MissingImage{node.id}}};
    FloatRgba layer = FloatRgba::unset(width, height);
    transform(layer, it->second, node, raster::best_simd());
    if (node.persp != 0.0f) layer = perspective(layer, node.persp, raster::best_simd());
    auto graded = grade_and_lut(layer, node, luts);
    if (!graded.ok()) return Err{std::move(graded).error()};
    if (!node.filter.empty() && node.filter != "none" && node.amount > 0.0f)
        layer = apply_filter(std::move(layer), node.filter, node.id, node.amount);
    for (const SmartFilter& f : node.fx)
        if (f.on && f.type != "none" && f.amount > 0.0f)
            layer = apply_filter(std::move(layer), f.type, node.id, f.amount);
    apply_mask(layer, node);
    return bevel_and_effects(std::move(layer), edge_params(node));
}

}  // namespace vesk::render
