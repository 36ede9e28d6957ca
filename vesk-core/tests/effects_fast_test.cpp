// The banded, libm-free flash falloff and the banded polar long exposure
// against the plain serial loops they replaced, and the fast byte rounding
// against round-then-clamp.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "effects.h"
#include "par.h"

namespace {

using Img = std::vector<std::uint8_t>;
// These limits drive the float maths out of its normal range: kMax squared overflows to infinity,
// while kMin and kTiny squared both underflow to zero.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kMin = std::numeric_limits<float>::min();
constexpr float kTiny = std::numeric_limits<float>::denorm_min();

// The serial loop as it was, with round-then-clamp bytes: the reference.
bool reference_flash(std::uint8_t* rgb, std::size_t len, std::size_t width, std::size_t height,
                     float cx, float cy, float strength, float radius) {
    // The zero test must come first, since the next test divides by width. Dividing SIZE_MAX
    // instead of multiplying finds an overflow of width * height, or of the three bytes per pixel,
    // before either product is used.
    if (width == 0 || height == 0 || height > SIZE_MAX / width) return false;
    if (width * height > SIZE_MAX / 3 || len != width * height * 3) return false;
    // Written as a negated comparison so that NaN is refused along with zero and negatives. An
    // infinite radius passes: for a finite distance the quotient is then 0 and the gain is
    // strength + 1 at each pixel.
    if (!(radius > 0.0f)) return false;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(strength)) return false;
    // The square may leave the float range. With radius kTiny it is 0, so the quotient below is
    // infinite and the gain 1, except on a pixel exactly at the centre, where 0/0 gives NaN.
    const float r2 = radius * radius;
    std::uint8_t* p = rgb;
    for (std::size_t y = 0; y < height; ++y) {
        const float dy = static_cast<float>(y) - cy;
        const float dy2 = dy * dy;
        for (std::size_t x = 0; x < width; ++x, p += 3) {
            const float dx = static_cast<float>(x) - cx;
            const float d2 = dy2 + dx * dx;
            // With strength 0.8 and radius 40 the gain is 1.8 at the centre and 1.4 at 40 pixels
            // from it, where d2 / r2 is 1. A strength below -1 makes the gain negative near the
            // centre.
            const float gain = strength / (d2 / r2 + 1.0f) + 1.0f;
            // The products run left to right, and each rounds, so regrouping them could move a
            // value across a half and change a byte. At gain 1.8 a grey of 100 becomes 184, 180,
            // 176: red is warmed and blue cooled by 2 percent.
            p[0] = vesk::effects::to_byte(gain * static_cast<float>(p[0]) * 1.02f);
            p[1] = vesk::effects::to_byte(gain * static_cast<float>(p[1]));
            p[2] = vesk::effects::to_byte(gain * static_cast<float>(p[2]) * 0.98f);
        }
    }
    return true;
}

// The serial polar long exposure as it was: the reference.
bool reference_polar(std::uint8_t* rgb, std::size_t len, std::size_t width, std::size_t height,
                     std::int32_t samples, float cx, float cy, float mix) {
    if (width == 0 || height == 0 || height > SIZE_MAX / width) return false;
    if (width * height > SIZE_MAX / 3 || len != width * height * 3) return false;
    // A single sample would sit at t = 1 with weight 0, leaving nothing to average.
    if (samples < 2) return false;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(mix)) return false;
    // Brings mix into 0..1: 2 acts as 1, and -1 as 0, which returns true just below with the image
    // untouched.
    const float m = mix > 0.0f ? (mix < 1.0f ? mix : 1.0f) : 0.0f;
    if (m == 0.0f) return true;
    // Pixels read from elsewhere in the image, so sampling the buffer being written would feed
    // finished pixels into later ones.
    const std::vector<std::uint8_t> copy(rgb, rgb + len);
    const float n = static_cast<float>(samples);
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    for (std::size_t y = 0; y < height; ++y) {
        const float fy = static_cast<float>(y);
        for (std::size_t x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x);
            float wsum = 0.0f;
            float sum[3] = {0.0f, 0.0f, 0.0f};
            // Walks from the pixel towards the centre, starting one step away and ending on the
            // centre. With 4 samples the weights are 0.75, 0.5, 0.25 and 0, so the centre itself
            // adds nothing.
            for (std::int32_t l = 1; l <= samples; ++l) {
                const float t = static_cast<float>(l) / n;
                const float sx = std::round(fx + (cx - fx) * t);
                const float sy = std::round(fy + (cy - fy) * t);
                // The range is tested on floats, before the casts, because converting a negative
                // or too large float to size_t is undefined.
                if (!(sx >= 0.0f && sx < fw && sy >= 0.0f && sy < fh)) continue;
                const auto ix = static_cast<std::size_t>(sx);
                const auto iy = static_cast<std::size_t>(sy);
                if (ix >= width || iy >= height) continue;
                const float w = 1.0f - t;
                const std::uint8_t* q = &copy[(iy * width + ix) * 3];
                // Only samples inside the image add weight, so a path that leaves the image is
                // averaged over what remains and not darkened.
                wsum += w;
                sum[0] += w * static_cast<float>(q[0]);
                sum[1] += w * static_cast<float>(q[1]);
                sum[2] += w * static_cast<float>(q[2]);
            }
            const std::size_t at = (y * width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                const float v = static_cast<float>(copy[at + static_cast<std::size_t>(c)]);
                // No weight is left when each sample fell outside or only the last one, of weight
                // 0, fell inside. The pixel then keeps its value instead of dividing 0 by 0.
                const float avg = wsum > 0.0f ? sum[c] / wsum : v;
                rgb[at + static_cast<std::size_t>(c)] = vesk::effects::to_byte(m * (avg - v) + v);
            }
        }
    }
    return true;
}

// Takes one draw per byte from the caller's generator, so adding or resizing a case changes the
// images of the cases after it.
Img noise(std::size_t n, std::mt19937& rng) {
    Img v(n);
    for (auto& x : v) x = static_cast<std::uint8_t>(rng());
    return v;
}

// The centre is in pixels and may lie outside the image. The radius is the distance at which the
// added light drops to half of strength.
struct FlashCase {
    float cx, cy, strength, radius;
};

// Runs both on the same random image with `threads` row workers and
// compares the verdict and every byte.
void expect_same_flash(std::size_t w, std::size_t h, const FlashCase& c,
                       std::optional<std::size_t> threads, std::mt19937& rng) {
    const Img src = noise(w * h * 3, rng);
    Img want = src;
    Img got = src;
    const bool ok_want =
        reference_flash(want.data(), want.size(), w, h, c.cx, c.cy, c.strength, c.radius);
    // Declared outside the block so that the worker scope covers the call under test alone and has
    // ended before the comparisons.
    bool ok_got = false;
    {
        vesk::par::WorkerScope scope(threads);
        ok_got = vesk::effects::flash_falloff(got.data(), got.size(), w, h, c.cx, c.cy, c.strength,
                                              c.radius);
    }
    // A failed ASSERT returns from this helper only; the calling loop goes on with its next case.
    ASSERT_EQ(ok_got, ok_want) << w << "x" << h << " cx " << c.cx << " cy " << c.cy << " s "
                               << c.strength << " r " << c.radius;
    // Checked for refused input too: the reference returns before writing, so the fast version
    // must also leave the image as it was. A thread count of 0 in the message stands for an empty
    // optional.
    ASSERT_EQ(got, want) << w << "x" << h << " cx " << c.cx << " cy " << c.cy << " s "
                         << c.strength << " r " << c.radius << " threads "
                         << (threads ? *threads : 0);
}

bool same_byte(float v) { return vesk::effects::to_byte_fast(v) == vesk::effects::to_byte(v); }

}  // namespace

TEST(ToByteFast, EqualsRoundThenClampNearEveryHalfAndOnSpecials) {
    // Every float within 64 steps of each half and each whole number from
    // -2 to 258, where the two could part.
    for (int k = -4; k <= 516; ++k) {
        // Half steps, so k = 1 is 0.5, k = 2 is 1 and k = 511 is 255.5.
        const float centre = static_cast<float>(k) * 0.5f;
        float up = centre;
        float down = centre;
        for (int i = 0; i < 64; ++i) {
            ASSERT_TRUE(same_byte(up)) << up;
            ASSERT_TRUE(same_byte(down)) << down;
            up = std::nextafter(up, kInf);
            down = std::nextafter(down, -kInf);
        }
    }
    // 0.49999997f is the float just below one half: adding 0.5 to it rounds up to 1, so a plain
    // add-and-truncate would give 1 where rounding gives 0.
    for (float v : {0.0f, -0.0f, kTiny, -kTiny, kMin, 0.49999997f, 0.5f, 0.50000006f, 254.5f,
                    255.49998f, 255.5f, 256.0f, 1e9f, kMax, -kMax, kInf, -kInf, kNaN, -kNaN})
        EXPECT_TRUE(same_byte(v)) << v;
    std::mt19937 rng(27);
    for (int i = 0; i < 2000000; ++i) {
        // Drawing bit patterns instead of values reaches all exponents, both signs, infinities and
        // NaNs. A failure prints the bits, since a NaN would not identify itself.
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        ASSERT_TRUE(same_byte(v)) << std::bit_cast<std::uint32_t>(v);
    }
}

// Every one of the 2^32 floats (a few seconds; run by hand).
TEST(ToByteFast, DISABLED_EqualsRoundThenClampOnEveryFloat) {
    // The counter needs 64 bits: a 32-bit one would wrap to 0 after the last pattern and never end
    // the loop.
    std::uint64_t bad = 0;
    for (std::uint64_t b = 0; b <= 0xffffffffu; ++b)
        bad += same_byte(std::bit_cast<float>(static_cast<std::uint32_t>(b))) ? 0 : 1;
    EXPECT_EQ(bad, 0u);
}

TEST(FlashFast, MatchesTheSerialLoopOnEdgeParameters) {
    // Pixel (150, 35) exists only in the 300x70 and 513x65 images, and there the distance is
    // exactly 0. Strength -1 then gives gain 0, and the kMax centre with radius kMax divides
    // infinity by infinity.
    const FlashCase cases[] = {
        {10, 10, 0.8f, 40},      {0, 0, 0, 1},            {-5, 300, 3, 7},
        {1e30f, -1e30f, 2, 5},   {150, 35, 1e30f, 1},     {150, 35, -1e30f, 1},
        {150, 35, kMax, 1},      {150, 35, -kMax, 1e-3f}, {150, 35, 1, kTiny},
        {150, 35, 1, kMin},      {150, 35, 1, 1e30f},     {150, 35, 1, kInf},
        {150, 35, 1, kMax},      {150, 35, -0.5f, 20},    {150, 35, -1, 20},
        {150, 35, -5, 3},        {kMax, kMax, 1, kMax},   {149.5f, 34.5f, 0.25f, 0.5f},
        // Rejected: the verdicts must agree too.
        {150, 35, 1, 0},         {150, 35, 1, -1},        {150, 35, 1, kNaN},
        {kNaN, 0, 1, 1},         {0, kInf, 1, 1},         {0, 0, -kInf, 1},
        {0, 0, kNaN, 1},         {0, 0, 1, -kInf},
    };
    // Widths across the 256-pixel chunks, heights below and above the 64
    // rows that start banding.
    const std::size_t sizes[][2] = {{1, 1}, {1, 200}, {257, 3}, {300, 70}, {513, 65}, {5, 130}};
    std::mt19937 rng(5);
    for (const auto& c : cases)
        for (const auto& s : sizes)
            for (std::optional<std::size_t> t :
                 {std::optional<std::size_t>(1), std::optional<std::size_t>(2),
                  std::optional<std::size_t>(3), std::optional<std::size_t>(8),
                  std::optional<std::size_t>()})
                expect_same_flash(s[0], s[1], c, t, rng);
}

TEST(FlashFast, MatchesTheSerialLoopOnRandomParameters) {
    std::mt19937 rng(1227);
    std::uniform_real_distribution<float> pos(-200.0f, 600.0f);
    std::uniform_real_distribution<float> str(-3.0f, 6.0f);
    // This is the exponent of the radius, which therefore runs from 1/64 to 4096 with each
    // doubling equally likely.
    std::uniform_real_distribution<float> lg(-6.0f, 12.0f);
    std::uniform_int_distribution<std::size_t> dim(1, 400);
    for (int i = 0; i < 300; ++i) {
        // Braces evaluate their items left to right, which fixes the order of the draws; function
        // arguments would not.
        const FlashCase c{pos(rng), pos(rng), str(rng), std::exp2(lg(rng))};
        const std::size_t w = dim(rng);
        // Gives 1 to 201 rows, on both sides of the 64 where banding starts.
        const std::size_t h = dim(rng) / 2 + 1;
        expect_same_flash(w, h, c, std::optional<std::size_t>(1 + (i % 8)), rng);
    }
}

TEST(FlashFast, MatchesTheSerialLoopOnAPhotoSizedImage) {
    std::mt19937 rng(2400);
    expect_same_flash(2400, 1600, {1200.3f, 700.8f, 0.9f, 900.0f}, vesk::par::available_parallelism(),
                      rng);
}

TEST(PolarFast, MatchesTheSerialLoop) {
    struct Case {
        std::int32_t samples;
        float cx, cy, mix;
    };
    // Centres at 1e30 or kMax throw each sample off the image, so those cases test the path with
    // no weight.
    const Case cases[] = {
        {2, 20, 40, 1},          {8, 0, 0, 0.5f},       {5, -300, 900, 0.75f},
        {16, 1e30f, -1e30f, 1},  {3, 35, 70, 2},        {4, 35, 70, -1},
        {7, 17.5f, 64.5f, 0.3f}, {2, kMax, 0, 1},       {9, 35, 70, kTiny},
        // Rejected or unchanged: the verdicts and bytes must agree too.
        {1, 0, 0, 1},            {2, kNaN, 0, 1},       {2, 0, kInf, 1},
        {2, 0, 0, kNaN},         {2, 0, 0, 0},
    };
    const std::size_t sizes[][2] = {{1, 1}, {3, 100}, {70, 65}, {41, 130}};
    std::mt19937 rng(33);
    for (const auto& c : cases)
        for (const auto& s : sizes)
            for (std::optional<std::size_t> t :
                 {std::optional<std::size_t>(1), std::optional<std::size_t>(2),
                  std::optional<std::size_t>(3), std::optional<std::size_t>(8),
                  std::optional<std::size_t>()}) {
                const std::size_t w = s[0], h = s[1];
                // A fresh image for each worker count, so a mismatch at one count need not show at
                // another.
                const Img src = noise(w * h * 3, rng);
                Img want = src;
                Img got = src;
                const bool ok_want =
                    reference_polar(want.data(), want.size(), w, h, c.samples, c.cx, c.cy, c.mix);
                bool ok_got = false;
                {
                    vesk::par::WorkerScope scope(t);
                    ok_got = vesk::effects::long_exposure_polar(got.data(), got.size(), w, h,
                                                                c.samples, c.cx, c.cy, c.mix);
                }
                // Here the ASSERT sits in the test body, so the first mismatch ends the whole
                // test.
                ASSERT_EQ(ok_got, ok_want) << w << "x" << h << " n " << c.samples;
                ASSERT_EQ(got, want) << w << "x" << h << " n " << c.samples << " cx " << c.cx
                                     << " cy " << c.cy << " mix " << c.mix;
            }
}
