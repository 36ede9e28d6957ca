// vesk_lut_curve_cube on any cube text and curves. Input: 8 header bytes
// (per curve a point count and a null-pointer flag), then "@@\n"-separated
// parts: the cube text and the curve points as raw doubles. Two-call rule;
// the result is a cube that the same function, with no curves, writes back
// byte for byte.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vesk_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size, 8, 2);
    const std::string& cube = in.parts[0];
    std::vector<double> xy = fuzz::doubles(in.parts[1]);
    const double* ptr[4];
    std::size_t count[4];
    std::size_t used = 0;
    for (int c = 0; c < 4; ++c) {
        count[c] = in.head[2 * c] % 12;
        const bool null_ptr = (in.head[2 * c + 1] & 1) != 0;
        if (used + 2 * count[c] > xy.size()) xy.resize(used + 2 * count[c], 0.5);
        ptr[c] = null_ptr ? nullptr : xy.data() + used;
        used += 2 * count[c];
    }
    // Pointers are taken after the last resize.
    used = 0;
    for (int c = 0; c < 4; ++c) {
        if (ptr[c] != nullptr) ptr[c] = xy.data() + used;
        used += 2 * count[c];
    }

    std::string text;
    const std::int64_t n = fuzz::two_call(
        [&](char* dst, std::size_t dst_len) {
            return vesk_lut_curve_cube(cube.data(), cube.size(), ptr[0], count[0], ptr[1],
                                       count[1], ptr[2], count[2], ptr[3], count[3], dst,
                                       dst_len);
        },
        text);
    fuzz::require(n >= -1);
    if (n < 0) return 0;

    std::string back;
    fuzz::require(vesk_lut_curve_cube(text.data(), text.size(), nullptr, 0, nullptr, 0, nullptr,
                                      0, nullptr, 0, nullptr, 0) == n);
    fuzz::two_call(
        [&](char* dst, std::size_t dst_len) {
            return vesk_lut_curve_cube(text.data(), text.size(), nullptr, 0, nullptr, 0, nullptr,
                                       0, nullptr, 0, dst, dst_len);
        },
        back);
    fuzz::require(back == text);
    return 0;
}
