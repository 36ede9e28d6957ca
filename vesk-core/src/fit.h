// Cube fitting from colour pairs, fit evaluation, tone curves, matrix and
// gamma shaping of cubes, and the .cube writer.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lut.h"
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

// Fits a cube of size N (2..65) to colour pairs by `iterations` Jacobi sweeps
// of a regularised least-squares problem: trilinear data terms, a discrete
// Laplacian weighted by `smoothness` and a pull towards the identity cube
// weighted by `prior`. The cube has no title, domain 0..1 and entries in
// 0..1. Errors as for fit_lattice.
Result<Cube> fit_cube(std::span<const Rgb> inputs, std::span<const Rgb> targets, std::size_t size,
                      const FitOptions& options);

// Mean and maximum CIEDE2000 and CIE76 differences between the cube's
// (clamped) output at each input and the target. Failures: "inputs and
// targets differ in length", "no colour pairs to evaluate".
Result<FitStats> eval_fit(const Cube& cube, std::span<const Rgb> inputs,
                          std::span<const Rgb> targets);

// The cube with master then per-channel curves applied to every entry and
// the result clamped to 0..1; a null curve is the identity.
Cube apply_curves_to_cube(const Cube& cube, const Curve* master, const Curve* red,
                          const Curve* green, const Curve* blue);

// The cube with every entry through the row-major 3x3 matrix, clamped to
// 0..1 and, unless gamma is within 1e-12 of 1, raised to gamma and clamped
// again. Fails with "gamma must be finite and > 0" or "matrix entry is not
// finite".
Result<Cube> apply_matrix_gamma_to_cube(const Cube& cube, const std::array<double, 9>& matrix,
                                        double gamma);

// The cube's .cube text with the given title (or none).
std::string cube_text(const Cube& cube, const std::optional<std::string>& title);

// The cube's grey diagonal, one row per lattice step i = 0..N-1:
// [i / (N - 1), r, g, b, Rec. 709 luma of (r, g, b)] for the entry at (i, i, i).
// A one-entry cube gives the single row at position 0.
std::vector<std::array<double, 5>> neutral_curve(const Cube& cube);

// Maps packed RGB8 pixels through the LUT: each byte / 255 goes into the
// LUT's sampler, each output channel becomes round(255 v) (halves away from
// zero) limited to 0..255, and a sample that is not a number gives 0. A
// pixel's bytes are read before its output is written, so src may equal
// dst. Large images are split over worker threads; the bytes are the same.
// `refuse_start` as for fit_lattice.
void apply_to_rgb8(const Lut& lut, const std::uint8_t* src, std::uint8_t* dst,
                   std::size_t pixel_count, unsigned max_workers = 8,
                   std::uint32_t refuse_start = 0);

// The byte of one sampled value, as apply_to_rgb8 writes it.
inline std::uint8_t sample_to_byte(double v) noexcept {
    const double r = std::round(255.0 * v);
    return r > 0.0 ? (r < 255.0 ? static_cast<std::uint8_t>(r) : 255) : 0;
}

// The fitted lattice: size^3 entries in 0..1, red fastest. Failures:
// "inputs ({}) and targets ({}) differ in length", "no colour pairs to fit",
// "LUT_3D_SIZE {} outside 2..=65", "smoothness must be finite and >= 0",
// "prior must be finite and >= 0", "target colour is not finite", and
// "fitted cube is not finite" when the sweeps overflow (a smoothness close
// to the largest double).
// The node pass of each sweep uses up to `max_workers` threads (at most 8);
// the result does not depend on their number. For tests, bit k of
// `refuse_start` makes the start of worker k + 1 fail as if the system had
// no thread to give; the others then do its share.
Result<std::vector<Rgb>> fit_lattice(std::span<const Rgb> inputs, std::span<const Rgb> targets,
                                     std::size_t size, const FitOptions& options,
                                     unsigned max_workers = 8, std::uint32_t refuse_start = 0);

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

namespace capi {

// A curve argument of the C interface: n (x, y) pairs. n = 0 is no curve
// whatever the pointer; a null pointer with n > 0, or points that Curve
// rejects, are invalid.
struct CurveArg {
    bool valid = true;
    std::optional<Curve> curve;
};
CurveArg curve_arg(const double* xy, std::size_t n);

}  // namespace capi
}  // namespace vesk
