// Frame geometry: border size, aspect-ratio canvas, the pan clamp of a zoomed
// image, and the placement of a seal and of a signature mark on a 3 x 3 grid
// (0 top-left, 1 top-centre, ... 8 bottom-right, in reading order).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vesk::frame {

// (border, width + 2 border, height + 2 border): border = max(px, 0) when
// use_px is not 0, else round(pct / 100 * min(width, height)). The border
// saturates at the 32-bit range; the two sums wrap in 32 bits.
std::array<std::int32_t, 3> border(std::int32_t width, std::int32_t height, std::int32_t pct,
                                   std::int32_t px, std::int32_t use_px);

// The canvas of ratio ratio_w : ratio_h whose longer side is max(width, height);
// the shorter side is at least 1.
std::array<std::int32_t, 2> ratio(std::int32_t width, std::int32_t height, std::int32_t ratio_w,
                                  std::int32_t ratio_h);

// Clamps the pan offsets (fractions of the view) of an image fitted into the
// view and zoomed, so that its edges never come inside the view's edges. An
// image size or a view size that gives no finite, positive limit pins the
// offset at 0; a NaN offset becomes 0.
std::array<double, 2> clamp_offset(std::int32_t view_w, std::int32_t view_h,
                                   std::int32_t image_w, std::int32_t image_h, double zoom,
                                   double x, double y);

// The seal rectangle (x, y, w, h) on a 1080-unit square, for placement 0..8
// and size 0..2; nothing for other numbers.
std::optional<std::array<double, 4>> seal_rect(std::int32_t placement, std::int32_t size);

// The signature mark's rectangle (x, y, w, h) on the canvas, in single
// precision; nothing for a placement above 8, a margin or offset that is not
// finite, or a canvas size, mark size or scale that is not finite and positive.
std::optional<std::array<double, 4>> signature_place(std::uint32_t placement, float canvas_w,
                                                     float canvas_h, float mark_w, float mark_h,
                                                     float margin, float offset_x,
                                                     float offset_y, float scale);

}  // namespace vesk::frame
