// Stacking helpers: seven two-colour blend modes, blending an RGB8 layer into
// an RGB8 base at an offset, and the shift that aligns two frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "result.h"

namespace vesk::stack {

// Mode numbers: 0 add, 1 screen, 2 multiply, 3 lighten, 4 darken, 5 average,
// 6 overlay; any number above 6 computes as overlay.
inline constexpr std::uint32_t kMaxMode = 6;

// Per channel: the mode on base and top (both clamped to 0..1), mixed into the
// base by opacity (clamped to 0..1, NaN as 0), the result clamped to 0..1.
std::array<double, 3> blend_mode(std::uint32_t mode, const std::array<double, 3>& base,
                                 const std::array<double, 3>& top, double opacity);

// Blends `layer` (layer_w x layer_h, packed RGB8) into `base` with its top-left
// corner at `offset` of the base; pixels outside the layer stay untouched.
Status<std::string> blend_slice(std::span<std::uint8_t> base, std::int32_t base_w,
                                std::int32_t base_h, std::span<const std::uint8_t> layer,
                                std::int32_t layer_w, std::int32_t layer_h, double opacity,
                                std::pair<std::int32_t, std::int32_t> offset, std::uint32_t mode);

// The shift (dx, dy), |dx|, |dy| <= min(radius, 64), for which b(x + dx, y + dy)
// best matches a(x, y) on a sparse grid of luma samples; (0, 0) for a radius
// of 0 or below; nothing for a zero size or a buffer shorter than the image.
std::optional<std::pair<std::int32_t, std::int32_t>> align_translation(
    std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::int32_t width,
    std::int32_t height, std::int32_t radius);

}  // namespace vesk::stack
