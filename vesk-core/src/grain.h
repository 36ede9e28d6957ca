// Seeded film grain: smooth value noise on a lattice of hashed cells, mixed
// between one monochrome offset and three per-channel offsets.
#pragma once

#include <array>
#include <cstdint>

namespace vesk {

struct Grain {
    std::uint64_t seed = 0;
    double amount = 0.0;  // offsets lie in -amount..amount
    double size = 1.0;    // cell size in pixels
    double colour = 0.0;  // 0 monochrome .. 1 fully per-channel

    // The (R, G, B) offsets at pixel (x, y).
    std::array<double, 3> sample(std::int32_t x, std::int32_t y) const;
};

namespace grain {

// The MurmurHash3 64-bit finaliser.
constexpr std::uint64_t fmix64(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

// The lattice value of cell (i, j) under `seed` and `salt`, in [0, 1).
double lattice(std::uint64_t seed, std::uint64_t salt, std::int64_t i, std::int64_t j);

// Grain with amount clamped to 0..1, size to 0.5..64 and colour to 0..1 (a NaN
// takes 0, 0.5 and 0).
Grain clamped(std::uint64_t seed, double amount, double size, double colour);

}  // namespace grain
}  // namespace vesk
