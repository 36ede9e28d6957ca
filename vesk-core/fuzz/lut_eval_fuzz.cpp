// vesk_lut_eval_fit on any cube text and any colour pairs. Input: header
// byte 0 (bit 0: pass a null out), then "@@\n"-separated parts: the cube
// text, the inputs and the targets as raw doubles (the shorter list decides
// the count). A failure leaves out as it was; a null out gives the same code;
// the means never exceed the maxima.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vesk_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size, 1, 3);
    const std::string& cube = in.parts[0];
    std::vector<double> inputs = fuzz::doubles(in.parts[1]);
    std::vector<double> targets = fuzz::doubles(in.parts[2]);
    std::size_t count = std::min(inputs.size(), targets.size()) / 3;
    if (count > 64) count = 64;
    inputs.resize(count * 3 + 1);
    targets.resize(count * 3 + 1);

    auto out = fuzz::sentinel_buffer<double>(4);
    const std::int32_t r = vesk_lut_eval_fit(cube.data(), cube.size(), inputs.data(),
                                             targets.data(), count, out.data());
    fuzz::require(r == 0 || r == 1 || r == 2 || r == -1);
    if (count == 0) fuzz::require(r == -1);
    fuzz::require(vesk_lut_eval_fit(cube.data(), cube.size(), inputs.data(), targets.data(),
                                    count, nullptr) == r);
    if (r != 0) {
        fuzz::require(fuzz::untouched(out));
        return 0;
    }
    for (int i = 0; i < 4; i += 2) {
        const double mean = out[i], max = out[i + 1];
        if (std::isfinite(mean) && std::isfinite(max))
            fuzz::require(mean >= 0.0 && mean <= max + std::fabs(max) * 1e-12);
    }
    return 0;
}
