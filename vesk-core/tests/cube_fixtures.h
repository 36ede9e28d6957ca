// Cube fixtures shared by the fit and LUT-tool tests.
#pragma once

#include <cstddef>
#include <vector>

#include "fit.h"

namespace vesk::test {

// The identity cube's size^3 entries, red fastest.
inline std::vector<Rgb> identity(std::size_t n) {
    std::vector<Rgb> e(n * n * n);
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r)
                e[r + n * (g + n * b)] = {double(r) / double(n - 1), double(g) / double(n - 1),
                                          double(b) / double(n - 1)};
    return e;
}

}  // namespace vesk::test
