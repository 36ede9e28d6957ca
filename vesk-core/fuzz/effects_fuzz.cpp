// The packed-RGB photo effects and the accident effects with fuzzed sizes and
// parameters (NaN and infinities included) over small, exactly sized
// buffers. Input: 4 header bytes, then "@@\n"-separated parts: six raw
// doubles and the pixel bytes (repeated to fill the image).
//   head[0] the effect (bit 6 swaps width and height), head[1], head[2]
//   width and height (0..23, or a size that overflows, see pick_size),
//   head[3] an integer parameter
// A rejected call leaves the pixels as they were; the accident effects run
// for every size they accept, whatever the amounts; shake does not touch its
// source.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_common.h"
#include "vesk_core.h"

namespace {

// Sizes whose products overflow, with no pixels behind them: head[1] bit 7
// picks one of three widths with w x 3 past the address width (any height
// of 1 or more overflows), head[2] bit 7 makes both sides 2^32.
void pick_size(const std::vector<std::uint8_t>& head, std::size_t& w, std::size_t& h,
               bool& huge) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    w = head[1] % 24;
    h = head[2] % 24;
    huge = false;
    if (head[2] & 0x80) {
        w = h = std::size_t{1} << 32;
        huge = true;
    } else if (head[1] & 0x80) {
        const std::size_t wide[3] = {kMax, kMax / 3 + 1, std::size_t{1} << 63};
        w = wide[head[1] % 3];
        huge = true;
    }
    if (head[0] & 0x40) std::swap(w, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size, 4, 2);
    std::vector<double> p = fuzz::doubles(in.parts[0]);
    p.resize(6, 0.5);
    const std::string& bytes = in.parts[1];
    std::size_t w = 0, h = 0;
    bool huge = false;
    pick_size(in.head, w, h, huge);
    const std::int32_t k = static_cast<std::int8_t>(in.head[3]);

    // Only small images get pixels; a huge size must fail before any access.
    const std::size_t len = huge ? 0 : w * h * 3;
    std::vector<std::uint8_t> px(len == 0 ? 1 : len);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = bytes.empty() ? static_cast<std::uint8_t>(i * 29) : bytes[i % bytes.size()];
    const std::vector<std::uint8_t> before = px;
    std::int32_t r = 0;
    const auto wi = static_cast<std::int32_t>(w), hi = static_cast<std::int32_t>(h);
    switch (in.head[0] % 8) {
        case 0:
            r = vesk_flash_falloff(px.data(), w, h, p[0], p[1], p[2], p[3]);
            fuzz::require(r == 0 || r == -2);
            if (w == 0 || h == 0 || huge) fuzz::require(r == -2);
            break;
        case 1:
            r = vesk_letterbox_compose(px.data(), w, h, k * 3, p[0]);
            fuzz::require(r == 0 || r == -2);
            if (w == 0 || h == 0 || huge) fuzz::require(r == -2);
            break;
        case 2:
            r = vesk_long_exposure_polar(px.data(), w, h, k, p[0], p[1], p[2]);
            fuzz::require(r == 0 || r == -1 || r == -2);
            if (k < 2) fuzz::require(r == -1);
            else if (w == 0 || h == 0 || huge) fuzz::require(r == -2);
            break;
        case 3: {
            const std::size_t count =
                huge ? std::numeric_limits<std::size_t>::max() / 3 + 1 : w * h;
            r = vesk_accident_crush(px.data(), count, p[0]);
            fuzz::require(r == (huge ? -1 : 0));
            break;
        }
        case 4:
            if (huge) return 0;
            r = vesk_accident_fringe(px.data(), wi, hi, p[0]);
            fuzz::require(r == (w == 0 || h == 0 ? -1 : 0));
            break;
        case 5:
            if (huge) return 0;
            r = vesk_accident_halation(px.data(), wi, hi, k * 5, p[0], p[1]);
            fuzz::require(r == (w == 0 || h == 0 ? -1 : 0));
            break;
        case 6: {
            if (huge) return 0;
            auto dst = fuzz::sentinel_buffer<std::uint8_t>(px.size());
            r = vesk_accident_shake(px.data(), dst.data(), wi, hi,
                                    std::uint64_t{in.head[3]} * 0x9E3779B97F4A7C15ull, p[0]);
            fuzz::require(r == (w == 0 || h == 0 ? -1 : 0));
            fuzz::require(px == before);
            if (r != 0) fuzz::require(fuzz::untouched(dst));
            return 0;
        }
        default:
            // Negative sizes are refused.
            if (huge) return 0;
            fuzz::require(vesk_accident_fringe(px.data(), -wi - 1, hi, p[0]) == -1);
            fuzz::require(vesk_accident_halation(px.data(), wi, -hi - 1, k, p[0], p[1]) == -1);
            fuzz::require(vesk_accident_shake(px.data(), px.data(), -1, hi, 1, p[0]) == -1);
            r = -1;
            break;
    }
    if (r != 0) fuzz::require(px == before);
    return 0;
}
