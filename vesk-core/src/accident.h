// Photographic accidents on packed 8-bit RGB images: tone crush, colour
// fringe, halation and camera shake. Parameters out of range are clamped,
// never rejected (a NaN takes the neutral value); bytes are rounded half away
// from zero and clamped to 0..255.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::accident {

// The SplitMix64 generator: each step adds the golden-ratio increment to the
// state and returns the mixed state.
class SplitMix64 {
public:
    static constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;
    explicit SplitMix64(std::uint64_t state) : state_(state) {}
    std::uint64_t next() {
        state_ += kGolden;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // A uniform number in [0, 1) from the top 53 bits of the next output.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

// `len` is the byte length, pixel count * 3 (or width * height * 3).

// S-curve on every channel with split toning by luma; amount in 0..1.
void crush(std::uint8_t* rgb, std::size_t len, double amount);

// Red and blue scaled apart about the image centre by 1 +- amount (|amount| <= 0.05).
void fringe(std::uint8_t* rgb, std::size_t len, std::int32_t width, std::int32_t height,
            double amount);

// A red-orange glow from pixels above the luma threshold, box-blurred by radius.
void halation(std::uint8_t* rgb, std::size_t len, std::int32_t width, std::int32_t height,
              std::int32_t radius, double threshold, double strength);

// Writes src shifted and tilted by a seeded random amount (up to `amount`
// pixels) into dst; src and dst must not overlap.
void shake(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::int32_t width,
           std::int32_t height, std::uint64_t seed, double amount);

// Round half away from zero, clamp to 0..255; NaN becomes 0.
std::uint8_t to_byte(double v);

}  // namespace vesk::accident
