#include "raster.h"

#include <cmath>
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

template <class Out, int Max>
Out encode_colour(float c) noexcept {
    // srgb_encode never returns NaN; the clamp bounds the product before the conversion.
    double e = unit_or_zero(raster::srgb_encode(c));
    double q = std::round(static_cast<double>(Max) * e);
    return static_cast<Out>(q < Max ? q : Max);
}

template <class Out, int Max>
Out encode_alpha(float a) noexcept {
    float q = std::round(unit_or_zero(a) * static_cast<float>(Max));
    return static_cast<Out>(q < static_cast<float>(Max) ? q : static_cast<float>(Max));
}

template <class Out, int Max>
std::vector<Out> encode_all(const std::vector<float>& data) {
    std::vector<Out> out(data.size());
    const std::size_t n = data.size() / 4 * 4;
    for (std::size_t i = 0; i < n; i += 4) {
        out[i] = encode_colour<Out, Max>(data[i]);
        out[i + 1] = encode_colour<Out, Max>(data[i + 1]);
        out[i + 2] = encode_colour<Out, Max>(data[i + 2]);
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
