// vesk_render_document with fuzzed canvas sizes, host bitmaps and LUT texts.
// Input: 14 header bytes, then "@@\n"-separated parts: the document JSON,
// up to three LUT texts and the bytes the host bitmaps are cut from.
//   head[0], head[1]  canvas width and height (small)
//   head[2]           low 3 bits: bitmap count (0..4), bits 4..5: LUT count
//   head[3..10]       per bitmap an id byte and a size byte (w low nibble, h high)
//   head[11..13]      per LUT a name choice
// Any input gives a documented code; a failed render leaves the output as it
// was; a render is deterministic; a document the validator rejects never
// renders.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vesk_core.h"

namespace {

const char* const kLutNames[] = {"look", "inv", "grade", "\xff\x62\x61\x64", "", "look"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size, 14, 5);
    const std::uint32_t width = 1 + in.head[0] % 40;
    const std::uint32_t height = 1 + in.head[1] % 72;  // 64 rows and more use the row workers
    const std::size_t n_images = in.head[2] & 7u;
    const std::size_t n_luts = (in.head[2] >> 4) & 3u;
    const std::string& json = in.parts[0];
    const std::string& pixels = in.parts[4];

    std::vector<std::vector<std::uint8_t>> bitmaps;
    std::vector<VeskImage> images;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < n_images && i < 4; ++i) {
        const std::uint32_t id = in.head[3 + 2 * i] % 6;
        const std::uint8_t dims = in.head[4 + 2 * i];
        const std::uint32_t w = (dims & 15u) % 10, h = (dims >> 4) % 10;
        std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
        for (auto& b : px) {
            b = pixels.empty() ? 0x80 : static_cast<std::uint8_t>(pixels[cursor % pixels.size()]);
            ++cursor;
        }
        bitmaps.push_back(std::move(px));
        images.push_back(VeskImage{id, w, h, nullptr});
    }
    // An empty bitmap still needs a pointer that is not null.
    static const std::uint8_t kNone[4] = {};
    for (std::size_t i = 0; i < images.size(); ++i)
        images[i].rgba8 = bitmaps[i].empty() ? kNone : bitmaps[i].data();

    std::vector<VeskLut> luts;
    for (std::size_t i = 0; i < n_luts; ++i) {
        const char* name = kLutNames[in.head[11 + i] % 6];
        luts.push_back(VeskLut{name, in.parts[1 + i].data(), in.parts[1 + i].size()});
    }

    const std::size_t samples = std::size_t{width} * height * 4;
    auto out = fuzz::sentinel_buffer<std::uint16_t>(samples);
    const auto render = [&](std::uint16_t* dst) {
        return vesk_render_document(json.data(), json.size(), width, height,
                                    images.empty() ? nullptr : images.data(), images.size(),
                                    luts.empty() ? nullptr : luts.data(), luts.size(), dst);
    };
    const std::int32_t r = render(out.data());
    fuzz::require(r == 0 || r == -1 || r == -2 || r == 1 || r == 2 || r == 3);

    const std::int32_t valid = vesk_document_validate(json.data(), json.size());
    if (valid == -1) fuzz::require(r == -1);
    if (valid == 1) fuzz::require(r == 1);

    if (r != 0) {
        fuzz::require(fuzz::untouched(out));
        return 0;
    }
    // The same call again gives the same samples.
    std::vector<std::uint16_t> again(samples, 0);
    fuzz::require(render(again.data()) == 0);
    fuzz::require(again == out);
    return 0;
}
