// The LUT reader on arbitrary bytes: it must fail cleanly or give a LUT whose
// invariants hold, and sampling that LUT anywhere must stay inside its table.
// (The reader is internal; the C functions that wrap it have their own targets.)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "lut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto lut = vesk::lut::parse_lut(text);
    auto cube = vesk::lut::parse_cube(text);
    if (lut.ok() !=
        (cube.ok() || (!cube.ok() && cube.error().kind == vesk::LutError::Kind::NotCube)))
        std::abort();
    if (!lut) {
        if (lut.error().message.empty()) std::abort();
        return 0;
    }
    const std::size_t n = lut->size();
    if (n == 0) std::abort();
    if (const vesk::Cube* c = lut->cube()) {
        if (c->data.size() / n / n != n || c->data.size() % n != 0) std::abort();
    } else if (lut->lut1d()->data.size() != n) {
        std::abort();
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double probes[] = {0.0, 1.0, 0.5, -1.0, 2.0, 1e300, -1e300, inf, -inf, nan, 0.999999};
    for (double a : probes)
        for (double b : {0.0, 0.37, 1.0, nan}) (void)lut->sample({a, b, 1.0 - b});
    return 0;
}
