// Fast transfer functions with exactly the results of raster::srgb_encode and
// raster::srgb_decode after narrowing (to float, or to 8 or 16 bits).
//
// The power is approximated from a table of cell midpoints and a degree-5
// Taylor polynomial, with a relative error far below 1e-13 (the table and
// polynomial contribute a few 1e-16; the C library's pow is within one unit
// in the last place). The narrowed result of every value within that bound
// of the approximation is computed; when both ends narrow to the same
// result, that is the result of the library's own pow too (every step is
// monotonic). Otherwise, about once in a few hundred thousand values, the
// exact formula runs.
#include <bit>
#include <cmath>
#include <cstring>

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
    double y0[kCells];
    double inv[kCells];
    double mid[kCells];
    double c[6];

    explicit PowTable(double a) noexcept {
        // Binomial series (1 + t)^a = sum binom(a, n) t^n.
        c[0] = 1.0;
        for (int n = 1; n < 6; ++n) c[n] = c[n - 1] * (a - (n - 1)) / n;
        for (int b = 0; b < kBinades; ++b)
            for (int i = 0; i < (1 << kCellBits); ++i) {
                const int k = b * (1 << kCellBits) + i;
                const double m = std::ldexp(1.0 + (i + 0.5) / (1 << kCellBits), Lo + b);
                mid[k] = m;
                inv[k] = 1.0 / m;
                y0[k] = std::pow(m, a);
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
        const double t = (x - mid[k]) * inv[k];
        const double p = c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * (c[4] + t * c[5]))));
        return y0[k] * p;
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

// std::round for 0 <= v < 2^52: the fraction v - trunc(v) is exact.
inline double round_nonneg(double v) noexcept {
    const auto t = static_cast<double>(static_cast<std::int64_t>(v));
    return v - t >= 0.5 ? t + 1.0 : t;
}
inline float round_nonneg(float v) noexcept {
    const auto t = static_cast<float>(static_cast<std::int32_t>(v));
    return v - t >= 0.5f ? t + 1.0f : t;
}

template <int Max>
inline double quantise(double e) noexcept {
    const double c = e > 0.0 ? (e < 1.0 ? e : 1.0) : 0.0;
    const double q = round_nonneg(static_cast<double>(Max) * c);
    return q < Max ? q : Max;
}

template <int Max>
inline double quantise_colour(float v) noexcept {
    const double x = v > 0.0f ? static_cast<double>(v) : 0.0;
    if (x > 0.0031308) {
        double lo, hi;
        if (enc_bounds(x, lo, hi)) {
            const double qlo = quantise<Max>(lo), qhi = quantise<Max>(hi);
            if (qlo == qhi) return qlo;
        }
    }
    return quantise<Max>(raster::srgb_encode(v));
}

template <int Max>
inline double quantise_alpha(float a) noexcept {
    const float c = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
    const float q = round_nonneg(c * static_cast<float>(Max));
    return q < static_cast<float>(Max) ? q : static_cast<float>(Max);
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

std::vector<std::uint8_t> to_srgb8_fast(const FloatRgba& r) {
    std::vector<std::uint8_t> out(r.data.size());
    const float* p = r.data.data();
    for (std::size_t i = 0; i + 3 < r.data.size(); i += 4) {
        out[i] = static_cast<std::uint8_t>(quantise_colour<255>(p[i]));
        out[i + 1] = static_cast<std::uint8_t>(quantise_colour<255>(p[i + 1]));
        out[i + 2] = static_cast<std::uint8_t>(quantise_colour<255>(p[i + 2]));
        out[i + 3] = static_cast<std::uint8_t>(quantise_alpha<255>(p[i + 3]));
    }
    return out;
}

void to_srgb16_fast(const FloatRgba& r, std::uint16_t* out) {
    const float* p = r.data.data();
    for (std::size_t i = 0; i + 3 < r.data.size(); i += 4) {
        out[i] = static_cast<std::uint16_t>(quantise_colour<65535>(p[i]));
        out[i + 1] = static_cast<std::uint16_t>(quantise_colour<65535>(p[i + 1]));
        out[i + 2] = static_cast<std::uint16_t>(quantise_colour<65535>(p[i + 2]));
        out[i + 3] = static_cast<std::uint16_t>(quantise_alpha<65535>(p[i + 3]));
    }
}

}  // namespace vesk::render::detail
