#include "raster.h"

#include <cmath>
#include <cstring>
#include <new>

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

template <class Out, int Max>
std::vector<Out> encode_all(const std::vector<float>& data) {
    std::vector<Out> out(data.size());
    const EncodeTable& t = encode_table();
    const std::size_t n = data.size() / 4 * 4;
    for (std::size_t i = 0; i < n; i += 4) {
        out[i] = encode_colour<Out, Max>(t, data[i]);
        out[i + 1] = encode_colour<Out, Max>(t, data[i + 1]);
        out[i + 2] = encode_colour<Out, Max>(t, data[i + 2]);
        out[i + 3] = encode_alpha<Out, Max>(data[i + 3]);
    }
    return out;
}

std::size_t checked_count(std::size_t width, std::size_t height) {
    auto n = raster::value_count(width, height);
    if (!n) throw std::bad_alloc();
    return *n;
}

}  // namespace

FloatRgba FloatRgba::transparent(std::size_t width, std::size_t height) {
    FloatRgba r;
    r.data.assign(checked_count(width, height), 0.0f);
    r.width = width;
    r.height = height;
    return r;
}

FloatRgba FloatRgba::filled(std::size_t width, std::size_t height, std::array<float, 4> rgba) {
    FloatRgba r;
    const std::size_t n = checked_count(width, height);
    r.data.resize(n);
    for (std::size_t i = 0; i < n; i += 4) {
        r.data[i] = rgba[0];
        r.data[i + 1] = rgba[1];
        r.data[i + 2] = rgba[2];
        r.data[i + 3] = rgba[3];
    }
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
    r.data.resize(*n);
    float* out = r.data.data();
    const std::uint8_t* in = bytes.data();
    for (std::size_t i = 0; i < *n; i += 4) {
        out[i] = t.colour[in[i]];
        out[i + 1] = t.colour[in[i + 1]];
        out[i + 2] = t.colour[in[i + 2]];
        out[i + 3] = t.alpha[in[i + 3]];
    }
    r.width = width;
    r.height = height;
    return r;
}

FloatRgba FloatRgba::clone() const {
    FloatRgba r;
    r.data = data;
    r.width = width;
    r.height = height;
    return r;
}

std::vector<std::uint8_t> FloatRgba::to_srgb8() const {
    return encode_all<std::uint8_t, 255>(data);
}

std::vector<std::uint16_t> FloatRgba::to_srgb16() const {
    return encode_all<std::uint16_t, 65535>(data);
}

bool FloatRgba::over(const FloatRgba& src, float opacity) {
    if (!same_size(src)) return false;
    const float o = unit_or_zero(opacity);
    const std::size_t pixels = (data.size() < src.data.size() ? data.size() : src.data.size()) / 4;
    float* d = data.data();
    const float* s = src.data.data();
    for (std::size_t p = 0; p < pixels; ++p, d += 4, s += 4) {
        const float a = unit_or_zero(s[3]) * o;
        if (!(a > 0.0f)) continue;
        const float da = unit_or_zero(d[3]);
        const float keep = (1.0f - a) * da;
        const float out = a + keep;
        if (out <= 0.0f) {
            d[0] = d[1] = d[2] = d[3] = 0.0f;
            continue;
        }
        d[0] = (a * s[0] + keep * d[0]) / out;
        d[1] = (a * s[1] + keep * d[1]) / out;
        d[2] = (a * s[2] + keep * d[2]) / out;
        d[3] = out;
    }
    return true;
}

}  // namespace vesk
