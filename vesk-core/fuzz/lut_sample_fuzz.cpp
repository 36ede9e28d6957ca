// vesk_lut_sample_points on any LUT text and any doubles (NaN and infinities
// included). Input: "@@\n"-separated parts: the LUT text, then the points as
// raw doubles. A failure leaves the output as it was; a success writes
// every triple, each number within 0..1 unless the LUT itself gives NaN;
// sampling the points one at a time gives the same numbers.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vesk_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size, 0, 2);
    const std::string& lut = in.parts[0];
    std::vector<double> points = fuzz::doubles(in.parts[1]);
    const std::size_t count = points.size() / 3;
    points.resize(count * 3);
    const std::vector<double> original = points;

    auto out = fuzz::sentinel_buffer<double>(count * 3);
    const std::int32_t r = vesk_lut_sample_points(lut.data(), lut.size(),
                                                  count ? points.data() : nullptr, count,
                                                  count ? out.data() : nullptr);
    fuzz::require(r == 0 || r == 1 || r == 2 || r == -1);
    if (!points.empty())
        fuzz::require(
            std::memcmp(points.data(), original.data(), points.size() * sizeof(double)) == 0);
    if (count == 0) {
        fuzz::require(r == -1);
        return 0;
    }
    if (r != 0) {
        fuzz::require(fuzz::untouched(out));
        return 0;
    }
    for (double v : out) fuzz::require(std::isnan(v) || (v >= 0.0 && v <= 1.0));
    for (std::size_t i = 0; i < count && i < 16; ++i) {
        double one[3];
        fuzz::require(vesk_lut_sample_points(lut.data(), lut.size(), points.data() + 3 * i, 1,
                                             one) == 0);
        fuzz::require(std::memcmp(one, out.data() + 3 * i, sizeof one) == 0);
    }
    return 0;
}
