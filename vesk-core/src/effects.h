// In-place effects on packed 8-bit RGB images (3 bytes a pixel, rows back to
// back): flash falloff, letterbox bars and a polar long-exposure smear. All
// arithmetic is single precision; bytes are rounded half away from zero and
// clamped to 0..255.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vesk::effects {

// Each effect takes the buffer and its byte length (width * height * 3) and
// returns false, leaving the buffer untouched, when it rejects its arguments.

// Brightens around (cx, cy): gain = strength / (d^2 / radius^2 + 1) + 1, red
// raised 2 % and blue lowered 2 % against green.
bool flash_falloff(std::uint8_t* rgb, std::size_t len, std::size_t width, std::size_t height,
                   float cx, float cy, float strength, float radius);

// Fills round(fraction * height) rows at the top and at the bottom with `level`.
bool letterbox_compose(std::uint8_t* rgb, std::size_t len, std::size_t width,
                       std::size_t height, std::uint8_t level, float fraction);

// Mixes every pixel toward the weighted mean of `samples` points on its line
// to (cx, cy).
bool long_exposure_polar(std::uint8_t* rgb, std::size_t len, std::size_t width,
                         std::size_t height, std::int32_t samples, float cx, float cy, float mix);

// Round half away from zero, then clamp to 0..255; NaN becomes 0.
inline std::uint8_t to_byte(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    if (r > 255.0f) return 255;
    return static_cast<std::uint8_t>(r);
}

// The same byte as to_byte for every float, without the libm call: below 0.5
// (and NaN) round() gives at most 0; from 255.5 up at least 256; in between
// v + 0.5f is exact or rounds without reaching the next integer, so its
// truncation is round(v). Checked against to_byte over every float.
inline std::uint8_t to_byte_fast(float v) {
    const float up = v + 0.5f;
    const float hi = v < 255.5f ? up : 255.0f;
    const float t = v >= 0.5f ? hi : 0.0f;  // NaN fails both tests and ends at 0
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(t));
}

}  // namespace vesk::effects
