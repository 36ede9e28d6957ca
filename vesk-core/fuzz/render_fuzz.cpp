// Any document text rendered with a few bitmaps and a LUT gives one of the
// documented codes, never a crash, hang or out-of-bounds access, and leaves
// the output untouched on failure. The canvas is small so that each input
// runs quickly; blurs, offsets and scales still reach far beyond it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vesk_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char kCube[] =
        "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    static const char kTable[] = "LUT_1D_SIZE 2\n1 1 1\n0 0 0\n";
    std::vector<std::uint8_t> px(7 * 5 * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const VeskImage images[] = {{0, 7, 5, px.data()}, {1, 7, 5, px.data()}, {2, 5, 7, px.data()},
                                {3, 1, 1, px.data()}, {4, 0, 0, px.data()}};
    const VeskLut luts[] = {{"look", kCube, sizeof kCube - 1}, {"inv", kTable, sizeof kTable - 1}};
    const std::uint32_t w = 24, h = 17;
    std::vector<std::uint16_t> out(w * h * 4, 0xA5A5);
    const std::int32_t r = vesk_render_document(reinterpret_cast<const char*>(data), size, w, h,
                                                images, 5, luts, 2, out.data());
    if (r != 0 && r != -1 && r != -2 && r != 1 && r != 2 && r != 3) std::abort();
    if (r != 0)
        for (std::uint16_t v : out)
            if (v != 0xA5A5) std::abort();
    return 0;
}
