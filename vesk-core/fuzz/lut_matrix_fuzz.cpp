// vesk_lut_matrix_cube on any cube text, matrix and gamma. Input: header
// byte 0 (bit 0: null matrix), then "@@\n"-separated parts: the cube text and
// ten raw doubles (the matrix, then gamma). Two-call rule; the result is a
// cube that the identity with gamma 1 writes back byte for byte (up to the
// sign of zero, and unless an entry is NaN).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vesk_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size, 1, 2);
    const std::string& cube = in.parts[0];
    std::vector<double> nums = fuzz::doubles(in.parts[1]);
    nums.resize(10, 1.0);
    const double* matrix = (in.head[0] & 1) ? nullptr : nums.data();
    const double gamma = nums[9];

    std::string text;
    const std::int64_t n = fuzz::two_call(
        [&](char* dst, std::size_t dst_len) {
            return vesk_lut_matrix_cube(cube.data(), cube.size(), matrix, dst, dst_len, gamma);
        },
        text);
    fuzz::require(n >= -1);
    if (n < 0) return 0;

    // The reader keeps non-finite entries and the matrix mixes channels, so
    // a NaN entry makes NaN of the others (0 x NaN) on a second pass.
    if (text.find("NaN") != std::string::npos) return 0;
    std::string back;
    fuzz::two_call(
        [&](char* dst, std::size_t dst_len) {
            return vesk_lut_matrix_cube(text.data(), text.size(), nullptr, dst, dst_len, 1.0);
        },
        back);
    // A product that is a negative zero (0 x -0.2) stays one through the
    // clamp and is written "-0.000000"; the identity turns it into +0 (-0 +
    // 0 = 0). Both are the entry 0.
    for (std::string* t : {&text, &back})
        for (std::size_t at = 0; (at = t->find("-0.000000", at)) != std::string::npos;)
            t->erase(at, 1);
    fuzz::require(back == text);
    return 0;
}
