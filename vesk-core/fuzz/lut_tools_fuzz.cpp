// The colour and LUT-tool functions of the C interface on arbitrary input.
// Byte 0 picks the function; bytes 1..2 give how many of the following bytes
// are numbers (read as doubles), the rest is the LUT text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vesk_core.h"

// Splits the input into a selector, a block of doubles and a text, then runs one group of library
// calls on them. The number block is padded, so short input still gives the calls enough values to
// read. Results are ignored, so a run fails only by crashing, hanging or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const unsigned op = data[0] % 8;
    std::size_t nbytes = (std::size_t(data[1]) | std::size_t(data[2]) << 8) % 2048;
    data += 3;
    size -= 3;
    if (nbytes > size) nbytes = size;
    // Twelve spare values of 0.5 keep fixed indexes such as nums[9] in range even when nbytes is
    // 0. With nbytes = 20 there are 3 + 12 entries, the third part input and part 0.5.
    std::vector<double> nums((nbytes + 7) / 8 + 12, 0.5);
    std::memcpy(nums.data(), data, nbytes);
    const char* text = reinterpret_cast<const char*>(data + nbytes);
    const std::size_t text_len = size - nbytes;
    const std::size_t triples = (nbytes / 8) / 3;
    std::vector<char> dst(1 << 16);

    switch (op) {
        case 0: {
            // Only whole pixels are kept; source and destination are the same buffer, so the call
            // runs in place.
            std::vector<std::uint8_t> px(data, data + nbytes - nbytes % 3);
            int32_t info = 0;
            vesk_lut_apply(text, text_len, px.data(), px.data(), px.size() / 3, &info);
            break;
        }
        case 1: {
            // The extra three values keep the pointer non-null when triples is 0.
            std::vector<double> out(triples * 3 + 3);
            vesk_lut_sample_points(text, text_len, nums.data(), triples, out.data());
            break;
        }
        case 2: {
            double out[4];
            const std::size_t pairs = triples / 2;
            vesk_lut_eval_fit(text, text_len, nums.data(), nums.data() + 3 * pairs, pairs, out);
            break;
        }
        case 3: {
            const std::size_t pts = (nbytes / 8) / 2;
            // The cuts never decrease, so the unsigned differences cannot wrap: 12 points split
            // into 3 master, 1 red, 2 green and 6 blue.
            const std::size_t a = pts / 4, b = pts / 3, c = pts / 2;
            vesk_lut_curve_cube(text, text_len, nums.data(), a, nums.data() + 2 * a, b - a,
                                nums.data() + 2 * b, c - b, nums.data() + 2 * c, pts - c,
                                dst.data(), dst.size());
            break;
        }
        case 4:
            // A matrix needs nine doubles, 72 bytes; with fewer the call gets null, which means
            // identity.
            vesk_lut_matrix_cube(text, text_len, nbytes >= 72 ? nums.data() : nullptr, dst.data(),
                                 dst.size(), nums[9]);
            break;
        case 5: {
            // Small sizes only: 600 sweeps each.
            const std::size_t pairs = triples / 2 > 16 ? 16 : triples / 2;
            // The first text byte picks an edge length of 2 to 9.
            const uint32_t n = 2 + (text_len > 0 ? std::uint8_t(text[0]) % 8 : 0);
            vesk_lut_fit_cube(nums.data(), nums.data() + 3 * pairs, pairs, n, dst.data(),
                              dst.size(), nums[nums.size() - 2], nums[nums.size() - 1]);
            break;
        }
        case 6: {
            vesk_delta_e2000(nums.data(), nums.data() + 3);
            vesk_delta_e2000_lab(nums.data(), nums.data() + 3);
            vesk_delta_e76_lab(nums.data(), nums.data() + 3);
            vesk_luma(nums[0], nums[1], nums[2]);
            vesk_luminance(nums[0], nums[1], nums[2]);
            double chart[72];
            vesk_colorchecker_24(chart);
            break;
        }
        default: {
            std::string t(text, text_len);
            int32_t info = 0;
            std::uint8_t px[3] = {1, 2, 3};
            vesk_lut_apply(t.data(), t.size(), px, px, 1, &info);
            break;
        }
    }
    return 0;
}
