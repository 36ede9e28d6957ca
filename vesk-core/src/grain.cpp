/*
 * Computes grain offsets for a pixel directly from a hash, with no table or running random state,
 * so equal parameters and coordinates give equal grain in whatever order pixels are visited.
 * Grain::sample blends four noise fields, one shared and one per channel; each field interpolates
 * between hashed lattice cells. Since noise divides by the cell size, the size must not be 0,
 * which clamped() ensures.
 */
#include "grain.h"

#include <cmath>
#include <cstdint>

namespace vesk {
namespace grain {
namespace {

// The salts keep the channel fields apart from each other and from the shared field, which uses
// salt 0. Changing one changes the grain of existing seeds.
constexpr std::uint64_t kSalt1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kSalt2 = 0x3C6EF372FE94F82Aull;
constexpr std::uint64_t kSalt3 = 0xDAA66D2C7DDF743Full;

double lerp(double a, double b, double w) { return a + w * (b - a); }

// floor() of a lattice coordinate as a signed 64-bit cell index; coordinates
// beyond the 64-bit range (a cell size far below the clamp) saturate.
std::int64_t cell(double p) {
    const double f = std::floor(p);
    if (std::isnan(f)) return 0;
    // The bound lies just below 2^63, so the cast further down stays in range.
    if (f >= 9.2e18) return INT64_MAX;
    if (f <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(f);
}

double noise(const Grain& g, std::int32_t x, std::int32_t y, std::int64_t ox, std::int64_t oy,
             std::uint64_t salt) {
    // The sum is taken in 64 bits, so an offset cannot overflow at the edge of the 32-bit range.
    // With size 2, x = 5 gives px = 2.5: cell 2, fraction 0.5.
    const double px = static_cast<double>(std::int64_t{x} + ox) / g.size;
    const double py = static_cast<double>(std::int64_t{y} + oy) / g.size;
    const std::int64_t ix = cell(px), iy = cell(py);
    const double tx = px - static_cast<double>(ix);
    const double ty = py - static_cast<double>(iy);
    // This easing has zero slope at 0 and 1, so the noise shows no crease at cell borders; tx =
    // 0.25 gives 0.15625.
    const double wx = tx * tx * (3.0 - 2.0 * tx);
    const double wy = ty * ty * (3.0 - 2.0 * ty);
    // Neighbouring cells wrap like the hash's products do.
    const auto ix1 = static_cast<std::int64_t>(static_cast<std::uint64_t>(ix) + 1);
    const auto iy1 = static_cast<std::int64_t>(static_cast<std::uint64_t>(iy) + 1);
    const double top = lerp(lattice(g.seed, salt, ix, iy), lattice(g.seed, salt, ix1, iy), wx);
    const double bottom = lerp(lattice(g.seed, salt, ix, iy1), lattice(g.seed, salt, ix1, iy1), wx);
    return lerp(top, bottom, wy);
}

double clamp_or(double v, double lo, double hi, double nan_value) {
    // NaN fails both comparisons below and would otherwise pass through unchanged.
    if (std::isnan(v)) return nan_value;
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

double lattice(std::uint64_t seed, std::uint64_t salt, std::int64_t i, std::int64_t j) {
    const std::uint64_t k = seed ^ salt ^ (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull) ^
                            (static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full);
    // The top 53 bits fit a double exactly, so the scaled result stays below 1.
    return static_cast<double>(fmix64(k) >> 11) * 0x1.0p-53;
}

Grain clamped(std::uint64_t seed, double amount, double size, double colour) {
    Grain g;
    g.seed = seed;
    g.amount = clamp_or(amount, 0.0, 1.0, 0.0);
    g.size = clamp_or(size, 0.5, 64.0, 0.5);
    g.colour = clamp_or(colour, 0.0, 1.0, 0.0);
    return g;
}

}  // namespace grain

std::array<double, 3> Grain::sample(std::int32_t x, std::int32_t y) const {
    if (amount == 0.0) return {0.0, 0.0, 0.0};
    const double m = grain::noise(*this, x, y, 0, 0, 0);
    const double nr = grain::noise(*this, x, y, 0, 0, grain::kSalt1);
    const double ng = grain::noise(*this, x, y, 37, -19, grain::kSalt2);
    const double nb = grain::noise(*this, x, y, 74, -38, grain::kSalt3);
    // Noise in 0..1 is mapped to -1..1. The weights colour and 1 - colour add up to 1, which keeps
    // the mix within the amount. With amount 0.1, colour 0 and m = 0.75, all three offsets are
    // 0.05.
    const double shared = (2.0 * m - 1.0) * (1.0 - colour);
    return {amount * ((2.0 * nr - 1.0) * colour + shared),
            amount * ((2.0 * ng - 1.0) * colour + shared),
            amount * ((2.0 * nb - 1.0) * colour + shared)};
}

}  // namespace vesk
