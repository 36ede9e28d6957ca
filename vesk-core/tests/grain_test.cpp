// Seeded film grain and its hash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "grain.h"
#include "vesk_core.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// r must be from 1 to 63, since a shift by 64 is undefined. The callers pass 27, 31 and 33.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// MurmurHash3_x64_128, whose only mixing after the blocks is the finaliser
// under test.
void murmur3_x64_128(const std::uint8_t* data, std::size_t len, std::uint32_t seed, std::uint8_t out[16]) {
    const std::size_t nblocks = len / 16;
    // Both halves of the state start from the same 32-bit seed.
    std::uint64_t h1 = seed, h2 = seed;
    const std::uint64_t c1 = 0x87c37b91114253d5ull, c2 = 0x4cf5ad432745937full;
    for (std::size_t i = 0; i < nblocks; ++i) {
        std::uint64_t k1, k2;
        // Copying the bytes avoids a misaligned read, as data may start at any address.
        std::memcpy(&k1, data + i * 16, 8);  // little-endian host
        std::memcpy(&k2, data + i * 16 + 8, 8);
        k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = rotl(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
        k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = rotl(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
    }
    const std::uint8_t* tail = data + nblocks * 16;
    std::uint64_t k1 = 0, k2 = 0;
    const std::size_t rest = len & 15;
    // Tail bytes 9 to 15 fill k2 from its low byte up. With 10 bytes left, tail[9] is shifted by 8
    // and tail[8] by 0.
    for (std::size_t i = rest; i > 8; --i) k2 ^= std::uint64_t{tail[i - 1]} << ((i - 9) * 8);
    if (rest > 8) { k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2; }
    // The count is capped at 8, because a ninth byte would need a shift of 64.
    for (std::size_t i = rest < 8 ? rest : 8; i > 0; --i) k1 ^= std::uint64_t{tail[i - 1]} << ((i - 1) * 8);
    if (rest > 0) { k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1; }
    // Mixing in the length keeps keys apart that differ just in trailing zero bytes, since those
    // add nothing to k1 or k2.
    h1 ^= len; h2 ^= len;
    h1 += h2; h2 += h1;
    // The library's finaliser is called here in place of a local copy, so an error in it shows up
    // in the verification value.
    h1 = vesk::grain::fmix64(h1);
    h2 = vesk::grain::fmix64(h2);
    h1 += h2; h2 += h1;
    std::memcpy(out, &h1, 8);
    std::memcpy(out + 8, &h2, 8);
}

// Returns the three channels as an array so that a test can compare them in one step. The 9s lie
// outside the range of the grain, so an output left unwritten stands out.
std::array<double, 3> sample(std::uint64_t seed, int x, int y, double amount, double size, double colour) {
    double out[3] = {9, 9, 9};
    EXPECT_EQ(vesk_grain_sample(seed, x, y, out, amount, size, colour), 0);
    return {out[0], out[1], out[2]};
}

}  // namespace

TEST(GrainHash, SmhasherVerificationValue) {
    // SMHasher's check of MurmurHash3_x64_128: hash the keys {}, {0}, {0, 1},
    // ... {0..254} with seeds 256, 255, ... 1, hash the 256 results with seed
    // 0, and read the first four bytes little-endian: 0x6384BA69.
    std::uint8_t key[256], hashes[16 * 256], final_hash[16];
    for (int i = 0; i < 256; ++i) {
        // The key is i bytes long, so the byte set here is first hashed in the next round.
        key[i] = static_cast<std::uint8_t>(i);
        murmur3_x64_128(key, static_cast<std::size_t>(i), static_cast<std::uint32_t>(256 - i), &hashes[i * 16]);
    }
    murmur3_x64_128(hashes, sizeof hashes, 0, final_hash);
    // The top byte is widened to unsigned before its shift, because as a promoted int it could run
    // into the sign bit.
    const std::uint32_t v = final_hash[0] | (final_hash[1] << 8) | (final_hash[2] << 16) |
                            (std::uint32_t{final_hash[3]} << 24);
    EXPECT_EQ(v, 0x6384BA69u);
    // The finaliser maps zero to zero, so a lattice key of 0 gives the lattice value 0.
    EXPECT_EQ(vesk::grain::fmix64(0), 0u);
}

TEST(Grain, LatticePointsAreTheHash) {
    // With cell size 1 every pixel sits on a lattice point, so each channel is
    // the lattice value there: mono at (x, y), red with the first salt, green
    // at (x + 37, y - 19) with the second, blue at (x + 74, y - 38) with the third.
    const std::uint64_t seed = 0x0123456789ABCDEFull;
    const std::uint64_t salt1 = 0x9E3779B97F4A7C15ull;
    // The extreme coordinates check that the channel shifts are done in 64 bits: 2147483647 + 37
    // does not fit in an int.
    for (int x : {-1000, -1, 0, 1, 77, 2147483647})
        for (int y : {-2147483647 - 1, -3, 0, 5, 999}) {
            auto hv = [&](std::uint64_t salt, std::int64_t i, std::int64_t j) {
                // Negative indices convert to unsigned modulo 2^64 and the products wrap, so the
                // key is well defined at all these points.
                const std::uint64_t k = seed ^ salt ^ (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull) ^
                                        (static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full);
                // The top 53 bits divided by 2^53 give a value in [0, 1) that a double holds
                // exactly, which allows exact comparisons below.
                return static_cast<double>(vesk::grain::fmix64(k) >> 11) / 9007199254740992.0;
            };
            const auto mono = sample(seed, x, y, 0.5, 1.0, 0.0);
            // 2h - 1 spreads [0, 1) over [-1, 1), and the amount of 0.5 scales that to [-0.5,
            // 0.5).
            const double m = 0.5 * (2.0 * hv(0, x, y) - 1.0);
            EXPECT_EQ(mono[0], m);
            EXPECT_EQ(mono[1], m);
            EXPECT_EQ(mono[2], m);
            // Colour 1 leaves just the per-channel values and colour 0 just the shared one, so the
            // two ends of the mix can be checked separately.
            const auto col = sample(seed, x, y, 0.5, 1.0, 1.0);
            EXPECT_EQ(col[0], 0.5 * (2.0 * hv(salt1, x, y) - 1.0));
            EXPECT_EQ(col[1], 0.5 * (2.0 * hv(salt1 * 2, std::int64_t{x} + 37, std::int64_t{y} - 19) - 1.0));
            EXPECT_EQ(col[2], 0.5 * (2.0 * hv(salt1 * 3, std::int64_t{x} + 74, std::int64_t{y} - 38) - 1.0));
        }
}

TEST(Grain, Properties) {
    EXPECT_EQ(sample(1, 5, 5, 0.0, 4, 0.5), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(sample(1, 5, 5, -2.0, 4, 0.5), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(sample(1, 5, 5, kNaN, 4, 0.5), (std::array<double, 3>{0, 0, 0}));
    double lo = 0, hi = 0;
    for (int y = -20; y < 20; ++y)
        for (int x = -20; x < 20; ++x) {
            // A cell size of 3.7 puts most pixels between lattice points, so this covers the
            // interpolation that size 1 skips. Its result must stay within the amount.
            const auto a = sample(42, x, y, 0.3, 3.7, 0.6);
            // A second call with the same arguments must match bit for bit, so the grain may not
            // depend on earlier calls.
            EXPECT_EQ(a, sample(42, x, y, 0.3, 3.7, 0.6));
            for (double v : a) {
                EXPECT_LE(std::fabs(v), 0.3);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            const auto mono = sample(42, x, y, 0.3, 3.7, 0.0);
            EXPECT_EQ(mono[0], mono[1]);
            EXPECT_EQ(mono[0], mono[2]);
        }
    EXPECT_LT(lo, -0.1);  // it is noise, not a constant
    EXPECT_GT(hi, 0.1);
    EXPECT_NE(sample(1, 3, 4, 0.5, 2, 0.5), sample(2, 3, 4, 0.5, 2, 0.5));
}

// An argument outside its range must give exactly the result of the nearest limit: amount up to 1,
// size 0.5 to 64, colour 0 to 1. A NaN size acts as 0.5 and a NaN colour as 0.
TEST(Grain, ArgumentsAreClamped) {
    for (int x : {-7, 0, 13})
        for (int y : {-2, 0, 9}) {
            EXPECT_EQ(sample(9, x, y, 3.0, 5, 0.4), sample(9, x, y, 1.0, 5, 0.4));
            EXPECT_EQ(sample(9, x, y, 0.5, 0.0, 0.4), sample(9, x, y, 0.5, 0.5, 0.4));
            EXPECT_EQ(sample(9, x, y, 0.5, -3.0, 0.4), sample(9, x, y, 0.5, 0.5, 0.4));
            EXPECT_EQ(sample(9, x, y, 0.5, kNaN, 0.4), sample(9, x, y, 0.5, 0.5, 0.4));
            EXPECT_EQ(sample(9, x, y, 0.5, 1e9, 0.4), sample(9, x, y, 0.5, 64, 0.4));
            EXPECT_EQ(sample(9, x, y, 0.5, 5, 2.0), sample(9, x, y, 0.5, 5, 1.0));
            EXPECT_EQ(sample(9, x, y, 0.5, 5, -1.0), sample(9, x, y, 0.5, 5, 0.0));
            EXPECT_EQ(sample(9, x, y, 0.5, 5, kNaN), sample(9, x, y, 0.5, 5, 0.0));
        }
    EXPECT_EQ(vesk_grain_sample(1, 0, 0, nullptr, 1, 1, 1), -1);
}
