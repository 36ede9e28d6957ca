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

}  // namespace vesk::render::detail
