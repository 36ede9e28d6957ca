#include "raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "par.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesk {

namespace raster {

double srgb_decode(double e) noexcept {
    if (e <= 0.04045) return e / 12.92;
    return std::pow((e + 0.055) / 1.055, 2.4);
}

double srgb_encode(float v) noexcept {
    double x = v > 0.0f ? static_cast<double>(v) : 0.0;  // NaN fails the test and becomes 0
    if (x <= 0.0031308) return 12.92 * x;
    return 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

std::optional<std::size_t> value_count(std::size_t width, std::size_t height) noexcept {
    constexpr std::size_t max = static_cast<std::size_t>(-1);
    if (width != 0 && height > max / width) return std::nullopt;
    std::size_t pixels = width * height;
    if (pixels > max / 4) return std::nullopt;
    return pixels * 4;
}

}  // namespace raster

namespace {

// Exact decode of every 8-bit value: the same double computation, narrowed.
struct DecodeTable {
    float colour[256];
    float alpha[256];
    DecodeTable() noexcept {
        for (int i = 0; i < 256; ++i) {
            colour[i] = static_cast<float>(raster::srgb_decode(static_cast<double>(i) / 255.0));
            alpha[i] = static_cast<float>(i) / 255.0f;
        }
    }
};

const DecodeTable& decode_table() noexcept {
    static const DecodeTable table;
    return table;
}

// Clamp to 0..1 with NaN becoming 0.
inline float unit_or_zero(float v) noexcept { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
inline double unit_or_zero(double v) noexcept { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// std::round for 0 <= x < 2^31 (halves away from zero), without a libm call:
// x - trunc(x) is exact there.
inline double round_nonneg(double x) noexcept {
    const double t = static_cast<double>(static_cast<std::int32_t>(x));
    return x - t >= 0.5 ? t + 1.0 : t;
}
inline float round_nonneg(float x) noexcept {
    const float t = static_cast<float>(static_cast<std::int32_t>(x));
    return x - t >= 0.5f ? t + 1.0f : t;
}

// The straightforward level of a colour value: round(Max * clamp(srgb_encode(c))).
template <int Max>
double encode_level_direct(float c) noexcept {
    // srgb_encode never returns NaN; the clamp bounds the product before the conversion.
    const double e = unit_or_zero(raster::srgb_encode(c));
    const double q = round_nonneg(static_cast<double>(Max) * e);
    return q < Max ? q : Max;
}

// The same levels without a pow for most values. Between 2^-9 and 1 the
// encoding g(v) = 1.055 v^(1/2.4) - 0.055 is replaced, on buckets of 2^14
// consecutive floats, by its chord. g is concave there, so the chord is off
// by at most h^2 / 8 |g''(lo)| on a bucket [lo, lo + h); `margin` is the
// largest such bound, plus room for the rounding of libm and of the
// arithmetic (both below 1e-15). Unless the approximate level lies within
// that margin (scaled to levels) of a rounding boundary k + 0.5, it rounds
// exactly as the direct level does; otherwise the direct level is computed.
class EncodeTable {
public:
    static constexpr int kBucketBits = 9;  // leading mantissa bits that pick a bucket
    static constexpr std::uint32_t kShift = 23 - kBucketBits;
    static constexpr std::uint32_t kFirstExponent = 127 - 9;  // 2^-9 <= 0.0031308
    static constexpr std::uint32_t kBuckets = 9u << kBucketBits;  // exponents 2^-9 .. 2^-1

    EncodeTable() noexcept {
        const double p = 1.0 / 2.4;
        auto g = [p](double v) { return 1.055 * std::pow(v, p) - 0.055; };
        double worst = 0.0;
        for (std::uint32_t i = 0; i < kBuckets; ++i) {
            const double lo = bucket_start(i);
            const double hi = bucket_start(i + 1);
            const double h = hi - lo;
            base_[i] = g(lo);
            slope_[i] = (g(hi) - base_[i]) / h;
            const double curvature = 1.055 * p * (1.0 - p) * std::pow(lo, p - 2.0);
            const double bound = h * h / 8.0 * curvature;
            if (bound > worst) worst = bound;
        }
        margin_ = worst * 1.01 + 1e-12;
    }

    template <int Max>
    double level(float c) const noexcept {
        // Outside (0.0031308, 1) the direct level is cheap (no pow) or known.
        if (!(c > 0.0031308f)) return encode_level_direct<Max>(c);  // linear branch, 0, NaN
        if (c >= 1.0f) return Max;  // encodes to 1 or more: the top level
        std::uint32_t bits;
        std::memcpy(&bits, &c, sizeof bits);
        const std::uint32_t i = (bits >> kShift) - (kFirstExponent << kBucketBits);
        std::uint32_t lo_bits = bits & ~((1u << kShift) - 1u);
        float lo;
        std::memcpy(&lo, &lo_bits, sizeof lo);
        // Exact: c and lo share their binade.
        const double d = static_cast<double>(c) - static_cast<double>(lo);
        const double a = static_cast<double>(Max) * (base_[i] + slope_[i] * d);
        const double f = static_cast<double>(static_cast<std::int32_t>(a));  // a > 0
        const double frac = a - f;
        const double slack = static_cast<double>(Max) * margin_ + 1e-9;
        if (std::fabs(frac - 0.5) <= slack) return encode_level_direct<Max>(c);
        return frac > 0.5 ? f + 1.0 : f;
    }

#if defined(__x86_64__)
    // level<Max> of the four values at c, the same operations four at a
    // time; a lane near a rounding boundary or on the power branch below
    // the first bucket takes level<Max> itself.
    template <int Max>
    [[gnu::target("avx2")]] void level4(const float* c, std::int32_t out[4]) const noexcept {
        const __m128 raw = _mm_loadu_ps(c);
        const __m256d x = _mm256_cvtps_pd(raw);
        const __m256d mx = _mm256_set1_pd(static_cast<double>(Max));
        const __m256d half = _mm256_set1_pd(0.5);
        const __m256d one = _mm256_set1_pd(1.0);
        // Linear branch: round(Max * clamp(12.92 * max(c, 0))) for c up to the knee.
        const __m256d xz = _mm256_and_pd(x, _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GT_OQ));
        const __m256d lin_e = _mm256_mul_pd(_mm256_set1_pd(12.92), xz);
        const __m256d lin_ok = _mm256_cmp_pd(xz, _mm256_set1_pd(0.0031308), _CMP_LE_OQ);
        const __m256d ce = _mm256_min_pd(lin_e, one);  // lin_e >= 0 and not NaN
        const __m256d la = _mm256_mul_pd(mx, ce);
        const __m256d lt = _mm256_round_pd(la, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        __m256d lq = _mm256_blendv_pd(lt, _mm256_add_pd(lt, one),
                                      _mm256_cmp_pd(_mm256_sub_pd(la, lt), half, _CMP_GE_OQ));
        lq = _mm256_blendv_pd(lq, mx, _mm256_cmp_pd(lq, mx, _CMP_NLT_UQ));
        // The float tests of level<Max>.
        const __m128 above = _mm_cmpgt_ps(raw, _mm_set1_ps(0.0031308f));
        const __m128 top = _mm_cmpge_ps(raw, _mm_set1_ps(1.0f));
        const int m_above = _mm_movemask_ps(above), m_top = _mm_movemask_ps(top);
        // Chords.
        const __m128i bits = _mm_castps_si128(raw);
        __m128i idx = _mm_sub_epi32(_mm_srli_epi32(bits, kShift),
                                    _mm_set1_epi32(static_cast<int>(kFirstExponent << kBucketBits)));
        const __m128 chord_lane = _mm_andnot_ps(top, above);
        idx = _mm_and_si128(idx, _mm_castps_si128(chord_lane));
        const __m256d lo = _mm256_cvtps_pd(
            _mm_castsi128_ps(_mm_and_si128(bits, _mm_set1_epi32(static_cast<int>(~((1u << kShift) - 1u))))));
        const __m256d d = _mm256_sub_pd(x, lo);
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        const __m256d base = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base_, idx, all, 8);
        const __m256d slope = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), slope_, idx, all, 8);
        const __m256d a = _mm256_mul_pd(mx, _mm256_add_pd(base, _mm256_mul_pd(slope, d)));
        const __m256d f = _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d frac = _mm256_sub_pd(a, f);
        const double slack_s = static_cast<double>(Max) * margin_ + 1e-9;
        const __m256d dist = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(frac, half));
        const int m_near = _mm256_movemask_pd(_mm256_cmp_pd(dist, _mm256_set1_pd(slack_s), _CMP_LE_OQ));
        const __m256d cq = _mm256_blendv_pd(f, _mm256_add_pd(f, one), _mm256_cmp_pd(frac, half, _CMP_GT_OQ));
        // Pick per lane: chord, top level or linear level.
        __m256d q = _mm256_blendv_pd(lq, mx, _mm256_cvtps_pd(top));
        q = _mm256_blendv_pd(q, cq, _mm256_cvtps_pd(chord_lane));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvttpd_epi32(q));
        const int m_chord = m_above & ~m_top;
        const int m_lin = ~m_above & _mm256_movemask_pd(lin_ok);
        const int settled = (m_chord & ~m_near) | m_top | m_lin;
        if ((settled & 0xf) != 0xf) {
            alignas(16) float v[4];
            _mm_store_ps(v, raw);
            for (int j = 0; j < 4; ++j)
                if (!(settled >> j & 1)) out[j] = static_cast<std::int32_t>(level<Max>(v[j]));
        }
    }

    // level4 with eight lanes (AVX-512): two pixels at a time. (GCC 12
    // warns about the undefined placeholder vectors of its own AVX-512
    // intrinsics.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    template <int Max>
    [[gnu::target("avx512f")]] void level8(const float* c, std::int32_t out[8]) const noexcept {
        const __m256 raw = _mm256_loadu_ps(c);
        const __m512d x = _mm512_cvtps_pd(raw);
        const __m512d mx = _mm512_set1_pd(static_cast<double>(Max));
        const __m512d half = _mm512_set1_pd(0.5);
        const __m512d one = _mm512_set1_pd(1.0);
        const __m512d xz = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_GT_OQ), x);
        const __m512d lin_e = _mm512_mul_pd(_mm512_set1_pd(12.92), xz);
        const __mmask8 lin_ok = _mm512_cmp_pd_mask(xz, _mm512_set1_pd(0.0031308), _CMP_LE_OQ);
        const __m512d ce = _mm512_min_pd(lin_e, one);
        const __m512d la = _mm512_mul_pd(mx, ce);
        const __m512d lt = _mm512_roundscale_pd(la, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        __m512d lq = _mm512_mask_add_pd(lt, _mm512_cmp_pd_mask(_mm512_sub_pd(la, lt), half, _CMP_GE_OQ), lt, one);
        lq = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(lq, mx, _CMP_NLT_UQ), lq, mx);
        const __m256 fknee = _mm256_set1_ps(0.0031308f);
        const int m_above = _mm256_movemask_ps(_mm256_cmp_ps(raw, fknee, _CMP_GT_OQ));
        const int m_top = _mm256_movemask_ps(_mm256_cmp_ps(raw, _mm256_set1_ps(1.0f), _CMP_GE_OQ));
        const int m_chord = m_above & ~m_top;
        const __m256i bits = _mm256_castps_si256(raw);
        const __m256i idx = _mm256_and_si256(
            _mm256_sub_epi32(_mm256_srli_epi32(bits, kShift),
                             _mm256_set1_epi32(static_cast<int>(kFirstExponent << kBucketBits))),
            _mm256_castps_si256(_mm256_andnot_ps(_mm256_cmp_ps(raw, _mm256_set1_ps(1.0f), _CMP_GE_OQ),
                                                 _mm256_cmp_ps(raw, fknee, _CMP_GT_OQ))));
        const __m512d lo = _mm512_cvtps_pd(_mm256_castsi256_ps(
            _mm256_and_si256(bits, _mm256_set1_epi32(static_cast<int>(~((1u << kShift) - 1u))))));
        const __m512d d = _mm512_sub_pd(x, lo);
        const __m512d base = _mm512_i32gather_pd(idx, base_, 8);
        const __m512d slope = _mm512_i32gather_pd(idx, slope_, 8);
        const __m512d a = _mm512_mul_pd(mx, _mm512_add_pd(base, _mm512_mul_pd(slope, d)));
        const __m512d f = _mm512_roundscale_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m512d frac = _mm512_sub_pd(a, f);
        const double slack_s = static_cast<double>(Max) * margin_ + 1e-9;
        const __m512d dist = _mm512_abs_pd(_mm512_sub_pd(frac, half));
        const int m_near = _mm512_cmp_pd_mask(dist, _mm512_set1_pd(slack_s), _CMP_LE_OQ);
        const __m512d cq = _mm512_mask_add_pd(f, _mm512_cmp_pd_mask(frac, half, _CMP_GT_OQ), f, one);
        __m512d q = _mm512_mask_blend_pd(static_cast<__mmask8>(m_top), lq, mx);
        q = _mm512_mask_blend_pd(static_cast<__mmask8>(m_chord), q, cq);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvttpd_epi32(q));
        const int m_lin = ~m_above & static_cast<int>(lin_ok);
        const int settled = (m_chord & ~m_near) | m_top | m_lin;
        if ((settled & 0xff) != 0xff) {
            alignas(32) float v[8];
            _mm256_store_ps(v, raw);
            for (int j = 0; j < 8; ++j)
                if (!(settled >> j & 1)) out[j] = static_cast<std::int32_t>(level<Max>(v[j]));
        }
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

private:
    static double bucket_start(std::uint32_t i) noexcept {
        const std::uint32_t bits = (kFirstExponent << 23) + (i << kShift);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    double base_[kBuckets];
    double slope_[kBuckets];
    double margin_;
};

const EncodeTable& encode_table() noexcept {
    static const EncodeTable table;
    return table;
}

template <class Out, int Max>
Out encode_colour(const EncodeTable& t, float c) noexcept {
    return static_cast<Out>(t.level<Max>(c));
}

template <class Out, int Max>
Out encode_alpha(float a) noexcept {
    float q = round_nonneg(unit_or_zero(a) * static_cast<float>(Max));
    return static_cast<Out>(q < static_cast<float>(Max) ? q : static_cast<float>(Max));
}

#if defined(__x86_64__)
bool have_avx2() noexcept {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// One pixel at a time: the colour levels as a batch of four (the alpha lane
// is recomputed by encode_alpha).
template <class Out, int Max>
[[gnu::target("avx2")]] void encode_all_avx2(const EncodeTable& t, const float* in, Out* out,
                                             std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; i += 4) {
        alignas(16) std::int32_t q[4];
        t.level4<Max>(in + i, q);
        out[i] = static_cast<Out>(q[0]);
        out[i + 1] = static_cast<Out>(q[1]);
        out[i + 2] = static_cast<Out>(q[2]);
        out[i + 3] = encode_alpha<Out, Max>(in[i + 3]);
    }
}
#endif

bool have_avx512() noexcept {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class Out, int Max>
[[gnu::target("avx512f")]] void encode_all_avx512(const EncodeTable& t, const float* in, Out* out,
                                                 std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        alignas(32) std::int32_t q[8];
        t.level8<Max>(in + i, q);
        for (int j = 0; j < 8; ++j) out[i + j] = static_cast<Out>(q[j]);
        out[i + 3] = encode_alpha<Out, Max>(in[i + 3]);
        out[i + 7] = encode_alpha<Out, Max>(in[i + 7]);
    }
    if (i < n) encode_all_avx2<Out, Max>(t, in + i, out + i, n - i);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// n values (a multiple of 4) from in to out.
template <class Out, int Max>
void encode_range(const EncodeTable& t, const float* in, Out* out, std::size_t n,
                  raster::Simd level) noexcept {
#if defined(__x86_64__)
    if (level >= raster::Simd::Avx512 && raster::levels_fast(in, out, n)) return;
    if (level >= raster::Simd::Avx512 && have_avx512()) {
        encode_all_avx512<Out, Max>(t, in, out, n);
        return;
    }
    if (level >= raster::Simd::Avx2 && have_avx2()) {
        encode_all_avx2<Out, Max>(t, in, out, n);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; i += 4) {
        out[i] = encode_colour<Out, Max>(t, in[i]);
        out[i + 1] = encode_colour<Out, Max>(t, in[i + 1]);
        out[i + 2] = encode_colour<Out, Max>(t, in[i + 2]);
        out[i + 3] = encode_alpha<Out, Max>(in[i + 3]);
    }
}

// Pixels per band row of the whole-buffer passes below (a buffer of 64 such
// rows, 4096 pixels, is the least that is split).
constexpr std::size_t kBandPixels = 64;

// Every whole pixel of `in` (n values) to `out`, in bands of pixels on the
// row workers; each value is converted on its own, so the bands do not
// change a byte.
// `copy`, when not null, receives the same values as `out`.
template <class Out, int Max>
void encode_into(const float* in, std::size_t n, Out* out, raster::Simd level, Out* copy = nullptr) {
    const EncodeTable& t = encode_table();
    const std::size_t pixels = n / 4;
    const std::size_t rows = (pixels + kBandPixels - 1) / kBandPixels;
    par::bands(rows, [&](std::size_t first, std::size_t count) {
        const std::size_t p0 = first * kBandPixels;
        const std::size_t p1 = std::min(pixels, (first + count) * kBandPixels);
        encode_range<Out, Max>(t, in + p0 * 4, out + p0 * 4, (p1 - p0) * 4, level);
        if (copy != nullptr) std::memcpy(copy + p0 * 4, out + p0 * 4, (p1 - p0) * 4 * sizeof(Out));
    });
}

template <class Out, int Max>
std::vector<Out> encode_all(std::span<const float> data, raster::Simd level) {
    std::vector<Out> out(data.size());
    encode_into<Out, Max>(data.data(), data.size(), out.data(), level);
    return out;
}

std::size_t checked_count(std::size_t width, std::size_t height) {
    auto n = raster::value_count(width, height);
    if (!n) throw std::bad_alloc();
    return *n;
}

}  // namespace

#if defined(__linux__)
namespace {
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// The mapping of a large buffer: its bytes rounded up to whole pages. Only the
// large pages it covers whole can be backed by large pages; the partial one
// at its end stays in small pages, so no more memory is touched than needed.
std::size_t mapped_bytes(std::size_t bytes) noexcept {
    const long sys = sysconf(_SC_PAGESIZE);
    const std::size_t page = sys > 0 ? static_cast<std::size_t>(sys) : 4096;
    return bytes + (page - bytes % page) % page;
}
}  // namespace

void* raster::allocate_large(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(-1) / 2 - 2 * kLargePage) throw std::bad_alloc();
    const std::size_t len = mapped_bytes(bytes);
    // Map one large page more than needed, keep a stretch that starts on a
    // large-page boundary, and give back the rest.
    void* m = mmap(nullptr, len + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t start = (at + kLargePage - 1) / kLargePage * kLargePage;
    const std::size_t head = start - at, tail = kLargePage - head;
    if (head != 0) munmap(m, head);
    if (tail != 0) munmap(reinterpret_cast<void*>(start + len), tail);
    void* p = reinterpret_cast<void*>(start);
    madvise(p, len, MADV_HUGEPAGE);  // a hint; without it the pages are ordinary ones
    return p;
}

void raster::free_large(void* p, std::size_t bytes) noexcept { munmap(p, mapped_bytes(bytes)); }
#else
void* raster::allocate_large(std::size_t bytes) { return ::operator new(bytes); }
void raster::free_large(void* p, std::size_t) noexcept { ::operator delete(p); }
#endif

struct raster::BufferPool::Store {
    static constexpr std::size_t kKeep = 6;
    static constexpr std::size_t kMinValues = std::size_t{1} << 16;
    raster::Values kept[kKeep];
};

namespace {

thread_local raster::BufferPool::Store* tl_store = nullptr;

// Keeps a released buffer when the thread has a pool and room in it.
void recycle(raster::Values&& v) noexcept {
    raster::BufferPool::Store* st = tl_store;
    if (st == nullptr || v.size() < raster::BufferPool::Store::kMinValues) return;
    for (auto& slot : st->kept)
        if (slot.empty()) {
            slot = std::move(v);
            return;
        }
}

// A kept buffer of exactly n values (its contents are stale), or nothing.
raster::Values reuse(std::size_t n) noexcept {
    raster::BufferPool::Store* st = tl_store;
    if (st == nullptr) return {};
    for (auto& slot : st->kept)
        if (slot.size() == n) return std::move(slot);
    return {};
}

// f(from, to) over [0, n) values in bands of whole pixels on the row workers.
template <class F>
void value_bands(std::size_t n, F&& f) {
    constexpr std::size_t kBand = 64 * 4;
    par::bands((n + kBand - 1) / kBand, [&](std::size_t first, std::size_t count) {
        f(first * kBand, std::min(n, (first + count) * kBand));
    });
}

}  // namespace

raster::BufferPool::BufferPool() {
    if (tl_store != nullptr) return;
    store_ = new Store;
    tl_store = store_;
}

raster::BufferPool::~BufferPool() {
    if (store_ == nullptr) return;
    tl_store = nullptr;
#if defined(__linux__)
    // Unmapping a large buffer costs the calling thread about a millisecond,
    // most of it in giving back its pages; the row workers give back the
    // pages of the kept buffers side by side first.
    std::array<std::pair<void*, std::size_t>, Store::kKeep> large{};
    std::size_t count = 0;
    for (const auto& v : store_->kept)
        if (v.capacity() >= kLargeBytes / sizeof(float))
            large[count++] = {const_cast<float*>(v.data()), mapped_bytes(v.capacity() * sizeof(float))};
    if (count >= 2) {
        try {
            par::tasks(count, [&](std::size_t i, std::size_t) {
                madvise(large[i].first, large[i].second, MADV_DONTNEED);
            });
        } catch (...) {
            // No memory for the pass: the unmapping below gives the pages back.
        }
    }
#endif
    delete store_;
}

FloatRgba& FloatRgba::operator=(FloatRgba&& other) noexcept {
    if (this != &other) {
        recycle(std::move(data));
        data = std::move(other.data);
        width = other.width;
        height = other.height;
    }
    return *this;
}

FloatRgba::~FloatRgba() { recycle(std::move(data)); }

FloatRgba FloatRgba::transparent(std::size_t width, std::size_t height) {
    FloatRgba r;
    const std::size_t n = checked_count(width, height);
    r.data = reuse(n);
    if (r.data.size() != n) r.data.resize(n);  // values unset until the fill
    float* d = r.data.data();
    value_bands(n, [&](std::size_t from, std::size_t to) { std::fill(d + from, d + to, 0.0f); });
    r.width = width;
    r.height = height;
    return r;
}

FloatRgba FloatRgba::unset(std::size_t width, std::size_t height) {
    FloatRgba r;
    const std::size_t n = checked_count(width, height);
    r.data = reuse(n);
    if (r.data.size() != n) r.data.resize(n);  // values unset
    r.width = width;
    r.height = height;
    return r;
}

FloatRgba FloatRgba::filled(std::size_t width, std::size_t height, std::array<float, 4> rgba) {
    FloatRgba r;
    const std::size_t n = checked_count(width, height);
    r.data = reuse(n);
    if (r.data.size() != n) r.data.resize(n);
    float* d = r.data.data();
    value_bands(n, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; i += 4) {
            d[i] = rgba[0];
            d[i + 1] = rgba[1];
            d[i + 2] = rgba[2];
            d[i + 3] = rgba[3];
        }
    });
    r.width = width;
    r.height = height;
    return r;
}

std::optional<FloatRgba> FloatRgba::from_srgb8(std::size_t width, std::size_t height,
                                               std::span<const std::uint8_t> bytes) {
    auto n = raster::value_count(width, height);
    if (!n || *n != bytes.size()) return std::nullopt;
    const DecodeTable& t = decode_table();
    FloatRgba r;
    r.data = reuse(*n);
    if (r.data.size() != *n) r.data.resize(*n);
    float* out = r.data.data();
    const std::uint8_t* in = bytes.data();
    par::bands(height, [&](std::size_t first, std::size_t count) {
        const std::size_t end = (first + count) * width * 4;
        for (std::size_t i = first * width * 4; i < end; i += 4) {
            out[i] = t.colour[in[i]];
            out[i + 1] = t.colour[in[i + 1]];
            out[i + 2] = t.colour[in[i + 2]];
            out[i + 3] = t.alpha[in[i + 3]];
        }
    });
    r.width = width;
    r.height = height;
    return r;
}

FloatRgba FloatRgba::clone() const {
    FloatRgba r;
    r.data = reuse(data.size());
    if (r.data.size() != data.size()) r.data.resize(data.size());  // unset until the copy
    if (!data.empty()) {
        const float* s = data.data();
        float* d = r.data.data();
        value_bands(data.size(), [&](std::size_t from, std::size_t to) {
            std::copy(s + from, s + to, d + from);
        });
    }
    r.width = width;
    r.height = height;
    return r;
}

namespace raster {

Simd best_simd() noexcept {
#if defined(__x86_64__)
    if (have_avx512()) return Simd::Avx512;
    if (have_avx2()) return Simd::Avx2;
#endif
    return Simd::Scalar;
}

std::vector<std::uint8_t> to_srgb8(std::span<const float> data, Simd level) {
    return encode_all<std::uint8_t, 255>(data, level);
}

std::vector<std::uint16_t> to_srgb16(std::span<const float> data, Simd level) {
    return encode_all<std::uint16_t, 65535>(data, level);
}

void to_srgb16_into(std::span<const float> data, std::uint16_t* out) {
    encode_into<std::uint16_t, 65535>(data.data(), data.size() / 4 * 4, out, best_simd());
}

void to_srgb8_into(std::span<const float> data, std::uint8_t* out, std::uint8_t* copy) {
    encode_into<std::uint8_t, 255>(data.data(), data.size() / 4 * 4, out, best_simd(), copy);
}

void from_srgb8_into(std::span<const std::uint8_t> bytes, std::span<float> out) {
    const std::size_t n = std::min(bytes.size(), out.size()) / 4 * 4;
    const std::uint8_t* in = bytes.data();
    float* o = out.data();
    value_bands(n, [&](std::size_t from, std::size_t to) { from_srgb8_values(in + from, o + from, to - from); });
}

void to_srgb8_values(const float* in, std::uint8_t* out, std::size_t n) noexcept {
    encode_range<std::uint8_t, 255>(encode_table(), in, out, n / 4 * 4, best_simd());
}

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Sixteen values a step: the colour table held in sixteen registers and
// read by permutes (eight of 32 entries, then the three high index bits
// pick one), the alpha lanes by the table's own division; returns how many
// values it did (a multiple of 16).
[[gnu::target("avx512f")]] std::size_t decode_avx512(const DecodeTable& t, const std::uint8_t* in, float* out,
                                                    std::size_t n) noexcept {
    __m512 tab[16];
    for (int k = 0; k < 16; ++k) tab[k] = _mm512_loadu_ps(t.colour + 16 * k);
    const __m512 k255 = _mm512_set1_ps(255.0f);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i b = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        __m512 p[8];
        for (int g = 0; g < 8; ++g) p[g] = _mm512_permutex2var_ps(tab[2 * g], b, tab[2 * g + 1]);
        const __mmask16 b5 = _mm512_test_epi32_mask(b, _mm512_set1_epi32(32));
        const __mmask16 b6 = _mm512_test_epi32_mask(b, _mm512_set1_epi32(64));
        const __mmask16 b7 = _mm512_test_epi32_mask(b, _mm512_set1_epi32(128));
        const __m512 q0 = _mm512_mask_blend_ps(b5, p[0], p[1]), q1 = _mm512_mask_blend_ps(b5, p[2], p[3]);
        const __m512 q2 = _mm512_mask_blend_ps(b5, p[4], p[5]), q3 = _mm512_mask_blend_ps(b5, p[6], p[7]);
        const __m512 s0 = _mm512_mask_blend_ps(b6, q0, q1), s1 = _mm512_mask_blend_ps(b6, q2, q3);
        __m512 v = _mm512_mask_blend_ps(b7, s0, s1);
        v = _mm512_mask_div_ps(v, 0x8888, _mm512_cvtepi32_ps(b), k255);  // alpha: byte / 255 in float
        _mm512_storeu_ps(out + i, v);
    }
    return i;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

void from_srgb8_values(const std::uint8_t* in, float* out, std::size_t n) noexcept {
    const DecodeTable& t = decode_table();
    std::size_t start = 0;
#if defined(__x86_64__)
    if (have_avx512()) start = decode_avx512(t, in, out, n / 4 * 4);
#endif
    for (std::size_t i = start; i + 4 <= n; i += 4) {
        out[i] = t.colour[in[i]];
        out[i + 1] = t.colour[in[i + 1]];
        out[i + 2] = t.colour[in[i + 2]];
        out[i + 3] = t.alpha[in[i + 3]];
    }
}

}  // namespace raster

std::vector<std::uint8_t> FloatRgba::to_srgb8() const {
    return raster::to_srgb8(data, raster::best_simd());
}

std::vector<std::uint16_t> FloatRgba::to_srgb16() const {
    return raster::to_srgb16(data, raster::best_simd());
}

bool FloatRgba::over(const FloatRgba& src, float opacity) {
    if (!same_size(src)) return false;
    const float o = unit_or_zero(opacity);
    const std::size_t pixels = (data.size() < src.data.size() ? data.size() : src.data.size()) / 4;
    float* const d = data.data();
    const float* const s = src.data.data();
    const std::size_t rows = (pixels + kBandPixels - 1) / kBandPixels;
    par::bands(rows, [&](std::size_t first, std::size_t count) {
        const std::size_t end = std::min(pixels, (first + count) * kBandPixels);
        for (std::size_t p = first * kBandPixels; p < end; ++p) {
            const float a = unit_or_zero(s[p * 4 + 3]) * o;
            if (a > 0.0f) raster::over_pixel(d + p * 4, s + p * 4, a);
        }
    });
    return true;
}

}  // namespace vesk
