#include "effects.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace vesk::effects {
namespace {

bool shape_ok(std::size_t len, std::size_t width, std::size_t height) {
    if (width == 0 || height == 0) return false;
    if (height > SIZE_MAX / width) return false;
    const std::size_t px = width * height;
    return px <= SIZE_MAX / 3 && len == px * 3;
}

}  // namespace

bool flash_falloff(std::uint8_t* rgb, std::size_t len, std::size_t width, std::size_t height,
                   float cx, float cy, float strength, float radius) {
    if (!shape_ok(len, width, height)) return false;
    if (!(radius > 0.0f)) return false;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(strength)) return false;
    const float r2 = radius * radius;
    std::uint8_t* p = rgb;
    for (std::size_t y = 0; y < height; ++y) {
        const float dy = static_cast<float>(y) - cy;
        const float dy2 = dy * dy;
        for (std::size_t x = 0; x < width; ++x, p += 3) {
            const float dx = static_cast<float>(x) - cx;
            const float d2 = dy2 + dx * dx;
            const float gain = strength / (d2 / r2 + 1.0f) + 1.0f;
            p[0] = to_byte(gain * static_cast<float>(p[0]) * 1.02f);
            p[1] = to_byte(gain * static_cast<float>(p[1]));
            p[2] = to_byte(gain * static_cast<float>(p[2]) * 0.98f);
        }
    }
    return true;
}

bool letterbox_compose(std::uint8_t* rgb, std::size_t len, std::size_t width,
                       std::size_t height, std::uint8_t level, float fraction) {
    if (!shape_ok(len, width, height)) return false;
    if (!std::isfinite(fraction)) return false;
    const float f = fraction > 0.0f ? (fraction < 0.5f ? fraction : 0.5f) : 0.0f;
    const float rows = std::round(f * static_cast<float>(height));
    // The float product can exceed height / 2 for heights beyond 2^24; never
    // let a bar run past the image.
    std::size_t bars = rows >= static_cast<float>(height) ? height : static_cast<std::size_t>(rows);
    if (bars > height) bars = height;
    const std::size_t row_bytes = width * 3;
    for (std::size_t i = 0; i < bars; ++i) {
        std::memset(rgb + i * row_bytes, level, row_bytes);
        std::memset(rgb + (height - 1 - i) * row_bytes, level, row_bytes);
    }
    return true;
}

bool long_exposure_polar(std::uint8_t* rgb, std::size_t len, std::size_t width,
                         std::size_t height, std::int32_t samples, float cx, float cy, float mix) {
    if (!shape_ok(len, width, height)) return false;
    if (samples < 2) return false;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(mix)) return false;
    const float m = mix > 0.0f ? (mix < 1.0f ? mix : 1.0f) : 0.0f;
    if (m == 0.0f) return true;
    const std::vector<std::uint8_t> copy(rgb, rgb + len);
    const float n = static_cast<float>(samples);
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    for (std::size_t y = 0; y < height; ++y) {
        const float fy = static_cast<float>(y);
        for (std::size_t x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x);
            float wsum = 0.0f;
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (std::int32_t l = 1; l <= samples; ++l) {
                const float t = static_cast<float>(l) / n;
                const float sx = std::round(fx + (cx - fx) * t);
                const float sy = std::round(fy + (cy - fy) * t);
                // Compared in float first: a far centre gives positions no
                // integer type holds.
                if (!(sx >= 0.0f && sx < fw && sy >= 0.0f && sy < fh)) continue;
                const auto ix = static_cast<std::size_t>(sx);
                const auto iy = static_cast<std::size_t>(sy);
                if (ix >= width || iy >= height) continue;
                const float w = 1.0f - t;
                const std::uint8_t* q = &copy[(iy * width + ix) * 3];
                wsum += w;
                sum[0] += w * static_cast<float>(q[0]);
                sum[1] += w * static_cast<float>(q[1]);
                sum[2] += w * static_cast<float>(q[2]);
            }
            const std::size_t at = (y * width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                const float v = static_cast<float>(copy[at + static_cast<std::size_t>(c)]);
                const float avg = wsum > 0.0f ? sum[c] / wsum : v;
                rgb[at + static_cast<std::size_t>(c)] = to_byte(m * (avg - v) + v);
            }
        }
    }
    return true;
}

}  // namespace vesk::effects
