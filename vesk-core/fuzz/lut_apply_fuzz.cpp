// vesk_lut_apply on any LUT text and pixels. Input: "@@\n"-separated parts:
// the LUT text, then the packed RGB8 pixels (a trailing partial pixel is
// dropped). A failure writes neither the pixels nor info; in-place use gives
// the bytes of a separate destination; every byte is the LUT's point sample
// at the pixel, scaled to 255 and rounded.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vesk_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size, 0, 2);
    const std::string& lut = in.parts[0];
    const std::string& bytes = in.parts[1];
    const std::size_t n = bytes.size() / 3;
    std::vector<std::uint8_t> src(bytes.begin(), bytes.begin() + static_cast<long>(n * 3));

    auto dst = fuzz::sentinel_buffer<std::uint8_t>(n * 3);
    std::int32_t info = -12345;
    // Apply never reads past the pixels: give it exactly sized heap buffers.
    // With no pixels the pointers still must not be null.
    std::vector<std::uint8_t> src_heap(src);
    std::uint8_t none[3] = {1, 2, 3};
    const std::int32_t r = vesk_lut_apply(lut.data(), lut.size(), n ? src_heap.data() : none,
                                          n ? dst.data() : none, n, &info);
    fuzz::require(r == 0 || r == 1 || r == 2 || r == -1);
    fuzz::require(src_heap == src);
    if (r != 0) {
        fuzz::require(info == -12345);
        fuzz::require(fuzz::untouched(dst));
        return 0;
    }
    fuzz::require(info >= 1);

    // A null info changes nothing; in place gives the same bytes.
    if (n == 0) {
        fuzz::require(none[0] == 1 && none[1] == 2 && none[2] == 3);
        return 0;
    }
    std::vector<std::uint8_t> inplace(src);
    fuzz::require(vesk_lut_apply(lut.data(), lut.size(), inplace.data(), inplace.data(), n,
                                 nullptr) == 0);
    fuzz::require(inplace == dst);

    // Every byte agrees with the point sampler at the same colour.
    std::vector<double> points(n * 3), out(n * 3, -7.0);
    for (std::size_t i = 0; i < n * 3; ++i) points[i] = src[i] / 255.0;
    fuzz::require(vesk_lut_sample_points(lut.data(), lut.size(), points.data(), n, out.data()) ==
                  0);
    for (std::size_t i = 0; i < n * 3; ++i) {
        if (std::isnan(out[i])) {
            fuzz::require(dst[i] == 0);
            continue;
        }
        fuzz::require(out[i] >= 0.0 && out[i] <= 1.0);
        fuzz::require(dst[i] == static_cast<std::uint8_t>(std::round(255.0 * out[i])));
    }
    return 0;
}
