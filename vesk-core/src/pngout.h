// The 16-bit PNG writer: straight-alpha RGBA samples in, a complete PNG file
// out (signature, IHDR, IDAT chunks, IEND; no ancillary chunk).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result.h"

namespace vesk::pngout {

// Encodes width x height pixels of four native-order 16-bit samples (R, G, B,
// A, rows top first, no gaps) as a PNG of bit depth 16 and colour type 6.
// Rows are filtered adaptively (Sub, Up, Average or Paeth, whichever has the
// smallest sum of absolute values) and deflated at zlib's fastest level.
Result<std::vector<std::uint8_t>, std::string> encode_srgb16_rgba(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint16_t> samples);

}  // namespace vesk::pngout
