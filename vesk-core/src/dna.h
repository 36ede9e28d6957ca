// Look DNA: a 41-number fingerprint of what a 3D LUT does to tone and colour,
// the tone analysis of a cube behind it, the DNA library records, and the
// ranking of known looks by standardised distance to a query cube.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "lut.h"
#include "result.h"

namespace vesk {

// Rows of (grid position, r, g, b, luma) along a cube's grey diagonal.
using NeutralRow = std::array<double, 5>;

struct ToneAnalysis {
    std::vector<NeutralRow> neutral;  // fit::neutral_curve
    double black_point = 0;  // luma of row 0
    double white_point = 0;  // luma of the last row
    std::array<double, 3> mid_18{};  // the output for grey 0.18
    double mid_18_lum = 0;
    double shadow_slope = 0;     // red, greys 0.05 to 0.15
    double highlight_slope = 0;  // red, greys 0.85 to 0.95
    double saturation_gain = 0;  // mean spread gain on six saturated colours
    std::optional<double> gamma_fit;  // absent when no grey-axis row qualifies
};

struct Dna {
    static constexpr std::size_t kNeutralPoints = 33;
    static constexpr std::size_t kFeatures = 8 + kNeutralPoints;

    std::string name;
    std::string file;
    // black_point, white_point, mid_18_lum, gamma_fit, shadow_slope,
    // highlight_slope, saturation_gain, max_neutral_cast, then the 33
    // grey-axis lumas.
    std::array<double, kFeatures> features{};

    // The DNA of a 33-point cube.
    static Result<Dna> from_cube(const Cube& cube, std::string name, std::string file);
    // One record of a DNA library.
    static Result<Dna> from_json(const json::Value& value);
};

struct LookMatch {
    std::string name;
    std::string file;
    double distance = 0;
};

namespace dna {

// The tone analysis of a cube (always succeeds). A free function here: Cube
// belongs to the LUT reader and carries no analysis of its own.
ToneAnalysis analyze(const Cube& cube);

// A finite number, or "DNA missing finite {name}".
Result<double> num(const json::Value* value, std::string_view name);

// The looks ranked by distance to the query, best first.
std::vector<LookMatch> match_look(const Dna& query, const std::vector<Dna>& looks);

// The compact JSON array of matches: {"distance":..,"file":..,"name":..}.
std::string write_matches(const std::vector<LookMatch>& matches);

// The shortest text that reads back as the same double, as the match result
// writes it: "0.0", "1.25", "1e21", "1.5e-7"; null when not finite.
void write_distance(std::string& out, double v);

}  // namespace dna
}  // namespace vesk
