// The core's one LUT model, its reader for .cube and Panasonic VLT text, and
// the two samplers.
//
// A Lut is a Cube (3D lattice of size^3 entries) or a Lut1d (a table of size
// entries, each channel looked up in its own column). Entries are RGB triples
// of doubles in file order; for a cube the entry of lattice point (r, g, b) is
// at r + size * (g + size * b): red fastest, then green, then blue. Lattice
// index i on an axis stands for domain_min + i / (size - 1) * (domain_max -
// domain_min) of that axis. Entries and domains are not limited: they may lie
// outside 0..1, be non-finite, and a domain may have min > max or min = max.
//
// After a successful read a Lut1d has size >= 1 and exactly size entries, and
// a Cube has size >= 1 and exactly size^3 entries. The samplers rely on that.
// Everything here is pure: any thread may read or sample a Lut at any time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"

namespace vesk {

struct Cube {
    std::vector<std::array<double, 3>> data;  // size^3 entries, red fastest
    std::optional<std::string> title;         // absent unless the text had a TITLE line
    std::size_t size = 0;                     // edge length N
    std::array<double, 3> domain_min{0.0, 0.0, 0.0};
    std::array<double, 3> domain_max{1.0, 1.0, 1.0};

    // Trilinear. Per axis: t = 0 when max = min, else (v - min) / (max - min);
    // t clamped to 0..1 (NaN stays NaN); p = t (N - 1); i = floor(p) (0 for
    // NaN), upper index min(i + 1, N - 1), fraction p - i. Then with
    // lerp(a, b, f) = a + (b - a) f: along red, then green, then blue. Inputs
    // outside the domain take the boundary's value; a NaN on any axis makes
    // all three outputs NaN. The output is never clamped.
    std::array<double, 3> sample(const std::array<double, 3>& in) const noexcept;
};

struct Lut1d {
    std::vector<std::array<double, 3>> data;  // size entries
    std::optional<std::string> title;
    std::size_t size = 0;  // number of entries
    std::array<double, 3> domain_min{0.0, 0.0, 0.0};
    std::array<double, 3> domain_max{1.0, 1.0, 1.0};

    // Piecewise linear, each channel on its own column with its own domain:
    // t and p as for Cube::sample, out = d[i] + (p - i) (d[j] - d[i]). A
    // one-entry table gives its entry for every input that is not NaN.
    std::array<double, 3> sample(const std::array<double, 3>& in) const noexcept;
};

struct Lut {
    std::variant<Cube, Lut1d> table;

    bool is_cube() const noexcept { return table.index() == 0; }
    const Cube* cube() const noexcept { return std::get_if<Cube>(&table); }
    const Lut1d* lut1d() const noexcept { return std::get_if<Lut1d>(&table); }
    // The cube's edge length or the 1D table's entry count.
    std::size_t size() const noexcept {
        return is_cube() ? std::get<Cube>(table).size : std::get<Lut1d>(table).size;
    }
    const std::optional<std::string>& title() const noexcept {
        return is_cube() ? std::get<Cube>(table).title : std::get<Lut1d>(table).title;
    }
    // Cube::sample or Lut1d::sample, whichever this is.
    std::array<double, 3> sample(const std::array<double, 3>& in) const noexcept {
        return is_cube() ? std::get<Cube>(table).sample(in) : std::get<Lut1d>(table).sample(in);
    }
};

// A failed read. The message is fixed English text such as
// "line 12: expected 3 values"; the C functions map the kind to a code and
// drop the message.
struct LutError {
    enum class Kind {
        Unreadable,  // the text does not read as a LUT
        NotCube,     // it reads as a 1D table where a cube is required
    };
    Kind kind = Kind::Unreadable;
    std::string message;
};

namespace lut {

// Reads .cube or VLT text (UTF-8; invalid bytes are ordinary non-space
// characters). Lines end at LF (a CR before it is dropped; a lone CR does not
// end a line) and are numbered from 1; each is trimmed of Unicode White_Space;
// empty lines and lines starting with '#' are skipped, except that a line
// starting with "# panasonic vlt file" (any ASCII case) turns VLT mode on for
// the rest of the text. Keywords (any ASCII case, matched as prefixes, in this
// order): TITLE, LUT_1D_SIZE, LUT_3D_SIZE, DOMAIN_MIN, DOMAIN_MAX; later lines
// replace earlier values. Every other line is a data line of exactly three
// numbers; in VLT mode each must be a whole number 0..4095 and is divided by
// 4095. The first failing line ends the read; nothing partial is returned.
//
// Beyond the declared-size checks, a LUT_3D_SIZE of 0 ("LUT_3D_SIZE must be
// positive") and one whose cube does not fit 64 bits ("LUT_3D_SIZE {} is too
// large") are refused, so that no cube without entries is ever accepted.
// Memory grows with the data lines actually read, never from a declared size.
Result<Lut, LutError> parse_lut(std::string_view text);
// parse_lut reading every line on the calling thread (long texts otherwise
// read in parts on the row workers, with the same result); for tests.
Result<Lut, LutError> parse_lut_serial(std::string_view text);

// parse_lut, then a 1D table becomes the error "1D LUT; need LUT_3D_SIZE"
// (kind NotCube).
Result<Cube, LutError> parse_cube(std::string_view text);

// The size after LUT_1D_SIZE / LUT_3D_SIZE on a trimmed line: the second
// white-space-separated token, an optional '+' then ASCII digits, fitting
// 64 bits; later tokens are ignored. line_index is 0-based; messages quote
// line_index + 1 ("line {}: missing size", "line {}: bad size").
Result<std::uint64_t, LutError> parse_usize(std::string_view line, std::size_t line_index);

// The three numbers after DOMAIN_MIN / DOMAIN_MAX on a trimmed line (tokens 2
// to 4; later tokens ignored). "line {}: bad domain" with fewer than four
// tokens, "line {}: bad domain value" for the first that does not read.
Result<std::array<double, 3>, LutError> parse_triplet(std::string_view line,
                                                      std::size_t line_index);

// One number of a LUT text: optional '+' or '-', then digits with an optional
// '.' and optional further digits, or '.' and digits, then an optional
// exponent ('e' or 'E', optional sign, digits); or "inf", "infinity", "nan" in
// any case. Correctly rounded; beyond the double range gives infinity, below
// the smallest subnormal 0 (with the sign). Nothing for any other text.
std::optional<double> parse_number(std::string_view token) noexcept;

}  // namespace lut

}  // namespace vesk
