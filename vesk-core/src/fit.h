// Cube fitting from colour pairs, fit evaluation, tone curves, matrix and
// gamma shaping of cubes, and the .cube writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace vesk {

using Rgb = std::array<double, 3>;
static_assert(sizeof(Rgb) == 3 * sizeof(double), "triples are packed");

struct FitOptions {
    double smoothness = 0.0;  // finite, >= 0
    double prior = 0.0;       // finite, >= 0
    unsigned iterations = 0;  // Jacobi sweeps
};

struct FitStats {
    double mean_de2000 = 0.0;
    double max_de2000 = 0.0;
    double mean_de76 = 0.0;
    double max_de76 = 0.0;
};

// A monotone tone curve through control points (PCHIP). Points are sorted by
// x, clamped to 0..1 and at least 1e-9 apart in x; there is at least one.
class Curve {
public:
    // Builds the curve; fails with "curve needs at least one point" or
    // "curve point is not finite".
    static Result<Curve> create(std::span<const std::array<double, 2>> points);

    // y in 0..1 for any x.
    double eval(double x) const noexcept;

    const std::vector<std::array<double, 2>>& points() const noexcept { return pts_; }

private:
    std::vector<std::array<double, 2>> pts_;
    std::vector<double> h_;  // interval widths, floored at 1e-12
    std::vector<double> m_;  // node slopes
};

namespace fit {

// The fitted lattice: size^3 entries in 0..1, red fastest. Failures:
// "inputs ({}) and targets ({}) differ in length", "no colour pairs to fit",
// "LUT_3D_SIZE {} outside 2..=65", "smoothness must be finite and >= 0",
// "prior must be finite and >= 0", "target colour is not finite".
// The node pass of each sweep uses up to `max_workers` threads (at most 8);
// the result does not depend on their number.
Result<std::vector<Rgb>> fit_lattice(std::span<const Rgb> inputs, std::span<const Rgb> targets,
                                     std::size_t size, const FitOptions& options,
                                     unsigned max_workers = 8);

// The .cube text of a lattice: optional title line, size, domain, entries
// with six decimals, each line ending in "\n".
std::string cube_text(std::size_t size, const Rgb& domain_min, const Rgb& domain_max,
                      std::span<const Rgb> entries, const std::optional<std::string>& title);

// Appends v in fixed notation with exactly six decimals, correctly rounded.
void append_fixed6(std::string& out, double v);

// Entry-wise shaping (the cube's size, title and domain stay as they are).
void curves_in_place(std::span<Rgb> entries, const Curve* master, const Curve* red,
                     const Curve* green, const Curve* blue) noexcept;
// Fails with "gamma must be finite and > 0" or "matrix entry is not finite".
Status<std::string> matrix_gamma_in_place(std::span<Rgb> entries, const std::array<double, 9>& m,
                                          double gamma);

}  // namespace fit
}  // namespace vesk
