// Tone crush, colour fringe, halation and camera shake.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "accident.h"
#include "vesk_core.h"

namespace {

using Img = std::vector<std::uint8_t>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Img noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Img v(static_cast<std::size_t>(w) * h * 3);
    for (auto& x : v) x = static_cast<std::uint8_t>(rng());
    return v;
}

Img uniform(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Img v(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < v.size(); i += 3) {
        v[i] = r;
        v[i + 1] = g;
        v[i + 2] = b;
    }
    return v;
}

}  // namespace

TEST(SplitMix64, PublishedReferenceOutputs) {
    // The reference outputs of SplitMix64 started at 1234567.
    vesk::accident::SplitMix64 g(1234567);
    const std::uint64_t want[] = {6457827717110365317ull, 3203168211198807973ull,
                                  9817491932198370423ull, 4593380528125082431ull,
                                  16408922859458223821ull};
    for (std::uint64_t w : want) EXPECT_EQ(g.next(), w);
    vesk::accident::SplitMix64 u(1234567);
    EXPECT_EQ(u.uniform(), static_cast<double>(6457827717110365317ull >> 11) / 9007199254740992.0);
}

TEST(Crush, Examples) {
    struct Case {
        std::uint8_t in, out[3];
    } cases[] = {{128, {128, 128, 128}}, {64, {33, 40, 47}}, {192, {223, 216, 209}},
                 {0, {0, 0, 0}},         {255, {255, 255, 255}}};
    for (const auto& c : cases) {
        Img px = {c.in, c.in, c.in};
        ASSERT_EQ(vesk_accident_crush(px.data(), 1, 1.0), 0);
        EXPECT_EQ(px, (Img{c.out[0], c.out[1], c.out[2]})) << int{c.in};
        Img over = {c.in, c.in, c.in};
        ASSERT_EQ(vesk_accident_crush(over.data(), 1, 7.0), 0);  // amount 7 acts as 1
        EXPECT_EQ(over, px);
    }
}

TEST(Crush, NoChangeAndCodes) {
    const Img orig = noise(16, 16, 1);
    for (double a : {0.0, -0.5, -kInf, kNaN}) {
        Img img = orig;
        ASSERT_EQ(vesk_accident_crush(img.data(), 256, a), 0);
        EXPECT_EQ(img, orig) << a;
    }
    Img img = orig;
    EXPECT_EQ(vesk_accident_crush(nullptr, 3, 1.0), -1);
    // pixel_count * 3 overflows 64 bits: -1, the rule of this family.
    EXPECT_EQ(vesk_accident_crush(img.data(), std::numeric_limits<std::size_t>::max() / 3 + 1, 1.0), -1);
    EXPECT_EQ(vesk_accident_crush(img.data(), 0, 1.0), 0);
    EXPECT_EQ(img, orig);
}

TEST(Fringe, Behaviour) {
    const int w = 9, h = 7;
    const Img orig = noise(w, h, 2);
    for (double a : {0.0, kNaN}) {
        Img img = orig;
        ASSERT_EQ(vesk_accident_fringe(img.data(), w, h, a), 0);
        EXPECT_EQ(img, orig);
    }
    Img a = orig, b = orig, c = orig;
    ASSERT_EQ(vesk_accident_fringe(a.data(), w, h, 0.2), 0);
    ASSERT_EQ(vesk_accident_fringe(b.data(), w, h, 0.05), 0);
    EXPECT_EQ(a, b);  // 0.2 acts as 0.05
    EXPECT_NE(a, orig);
    ASSERT_EQ(vesk_accident_fringe(c.data(), w, h, -1.0), 0);  // acts as -0.05
    for (std::size_t i = 1; i < orig.size(); i += 3) {
        EXPECT_EQ(a[i], orig[i]);  // green never changes
        EXPECT_EQ(c[i], orig[i]);
    }
    const std::size_t centre = (3 * w + 4) * 3;  // (4, 3) of 9 x 7
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(a[centre + ch], orig[centre + ch]);
}

TEST(Fringe, WorkedValues) {
    // 3 x 1, amount 0.05: cx = 1. Red of pixel 2 samples x = 1 + 1.05 = 2.05,
    // clamped to 2; red of pixel 0 samples -0.05 -> 0. Blue of pixel 2 samples
    // 1.95: 0.05 * b1 + 0.95 * b2; blue of pixel 0 samples 0.05: 0.95 b0 + 0.05 b1.
    Img img = {10, 0, 100, 50, 0, 200, 90, 0, 0};
    ASSERT_EQ(vesk_accident_fringe(img.data(), 3, 1, 0.05), 0);
    EXPECT_EQ(img, (Img{10, 0, 105, 50, 0, 200, 90, 0, 10}));
    // 1 x 1 images have nowhere to move.
    Img one = {1, 2, 3};
    ASSERT_EQ(vesk_accident_fringe(one.data(), 1, 1, 0.05), 0);
    EXPECT_EQ(one, (Img{1, 2, 3}));
}

TEST(Halation, Behaviour) {
    const int w = 11, h = 9;
    const Img orig = noise(w, h, 3);
    for (double s : {0.0, -1.0, kNaN}) {
        Img img = orig;
        ASSERT_EQ(vesk_accident_halation(img.data(), w, h, 3, 0.5, s), 0);
        EXPECT_EQ(img, orig) << s;
    }
    for (double t : {0.0, 0.5, 0.99, kNaN}) {
        Img black = uniform(w, h, 0, 0, 0);
        ASSERT_EQ(vesk_accident_halation(black.data(), w, h, 5, t, 1.0), 0);
        EXPECT_EQ(black, uniform(w, h, 0, 0, 0)) << t;
    }
    // One white pixel at (5, 4) among near-white grey 250 (luma 0.98 < 0.99):
    // only the white pixel feeds the glow, which reaches exactly radius 2
    // around it (a 5 x 5 box) and adds red > green > blue.
    Img img = uniform(w, h, 250, 250, 250);
    const std::size_t at = (4 * w + 5) * 3;
    img[at] = img[at + 1] = img[at + 2] = 255;
    Img glow = img;
    ASSERT_EQ(vesk_accident_halation(glow.data(), w, h, 2, 0.99, 1.0), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
            const bool inside = std::abs(x - 5) <= 2 && std::abs(y - 4) <= 2;
            if (!inside) {
                EXPECT_EQ(glow[i], img[i]) << x << "," << y;
                continue;
            }
            // G = 1 / 25 everywhere in the box: u = 0.032; R += 8.16, G += 4.488, B += 2.856.
            if (x == 5 && y == 4) continue;
            EXPECT_EQ(glow[i], 255) << x << "," << y;  // 258.16 clamps
            EXPECT_EQ(glow[i + 1], 254) << x << "," << y;
            EXPECT_EQ(glow[i + 2], 253) << x << "," << y;
        }
}

TEST(Halation, RadiusRule) {
    // A white vertical line at x = 70 on black: the glow reaches exactly the
    // box radius to either side (1 / (2r + 1) of the line's light).
    const int w = 140, h = 3;
    Img base = uniform(w, h, 0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 3; ++c) base[(static_cast<std::size_t>(y) * w + 70) * 3 + c] = 255;
    auto reach = [&](int radius) {
        Img img = base;
        EXPECT_EQ(vesk_accident_halation(img.data(), w, h, radius, 0.0, 1.0), 0);
        int far = 0;
        for (int x = 71; x < w; ++x)
            if (img[(1 * w + x) * 3] != 0) far = x - 70;
        return far;
    };
    EXPECT_EQ(reach(0), 1);
    EXPECT_EQ(reach(1), 1);
    EXPECT_EQ(reach(2), 2);
    EXPECT_EQ(reach(63), 63);
    EXPECT_EQ(reach(64), 64);
    EXPECT_EQ(reach(-3), 64);
    EXPECT_EQ(reach(500), 64);
}

TEST(Shake, Behaviour) {
    const int w = 40, h = 30;
    const Img src = noise(w, h, 4);
    Img dst(src.size(), 0);
    for (double a : {0.0, -2.0, kNaN}) {
        std::fill(dst.begin(), dst.end(), 0);
        ASSERT_EQ(vesk_accident_shake(src.data(), dst.data(), w, h, 99, a), 0);
        EXPECT_EQ(dst, src) << a;
    }
    Img d1(src.size()), d2(src.size()), d3(src.size()), d4(src.size());
    ASSERT_EQ(vesk_accident_shake(src.data(), d1.data(), w, h, 7, 5.0), 0);
    ASSERT_EQ(vesk_accident_shake(src.data(), d2.data(), w, h, 7, 5.0), 0);
    ASSERT_EQ(vesk_accident_shake(src.data(), d3.data(), w, h, 8, 5.0), 0);
    EXPECT_EQ(d1, d2);
    EXPECT_NE(d1, d3);
    ASSERT_EQ(vesk_accident_shake(src.data(), d3.data(), w, h, 7, 100.0), 0);
    ASSERT_EQ(vesk_accident_shake(src.data(), d4.data(), w, h, 7, 64.0), 0);
    EXPECT_EQ(d3, d4);  // 100 acts as 64
    const Img flat = uniform(w, h, 9, 99, 199);  // a rigid move keeps a flat frame flat
    ASSERT_EQ(vesk_accident_shake(flat.data(), d1.data(), w, h, 1, 64.0), 0);
    EXPECT_EQ(d1, flat);
}

TEST(Shake, MovesByTheSeededShift) {
    // The shift is the generator's first two numbers: check a horizontal ramp
    // against dx (the tilt is tiny at amount 2: at most 0.0016 rad).
    const int w = 64, h = 1;
    Img ramp(static_cast<std::size_t>(w) * 3);
    for (int x = 0; x < w; ++x) ramp[x * 3] = ramp[x * 3 + 1] = ramp[x * 3 + 2] = static_cast<std::uint8_t>(x * 3);
    const std::uint64_t seed = 2024;
    vesk::accident::SplitMix64 g(seed ^ 0x9e3779b97f4a7c15ull);
    const double dx = 2.0 * (2.0 * g.uniform() - 1.0);
    Img out(ramp.size());
    ASSERT_EQ(vesk_accident_shake(ramp.data(), out.data(), w, h, seed, 2.0), 0);
    for (int x = 10; x < 50; ++x) EXPECT_NEAR(out[x * 3], (x - dx) * 3, 0.75) << x;
}

TEST(Accident, Codes) {
    Img img = noise(2, 2, 5);
    const Img orig = img;
    Img dst(img.size());
    for (auto [w, h] : {std::pair{0, 2}, {2, 0}, {-1, 2}, {2, -5}}) {
        EXPECT_EQ(vesk_accident_fringe(img.data(), w, h, 0.05), -1);
        EXPECT_EQ(vesk_accident_halation(img.data(), w, h, 2, 0.1, 1), -1);
        EXPECT_EQ(vesk_accident_shake(img.data(), dst.data(), w, h, 1, 1), -1);
    }
    EXPECT_EQ(vesk_accident_fringe(nullptr, 2, 2, 0.05), -1);
    EXPECT_EQ(vesk_accident_halation(nullptr, 2, 2, 2, 0.1, 1), -1);
    EXPECT_EQ(vesk_accident_shake(nullptr, dst.data(), 2, 2, 1, 1), -1);
    EXPECT_EQ(vesk_accident_shake(img.data(), nullptr, 2, 2, 1, 1), -1);
    EXPECT_EQ(img, orig);
    // Whatever the amounts, a call that passes the checks succeeds.
    for (double v : {kNaN, kInf, -kInf, 1e308, -1e308}) {
        EXPECT_EQ(vesk_accident_crush(img.data(), 4, v), 0);
        EXPECT_EQ(vesk_accident_fringe(img.data(), 2, 2, v), 0);
        EXPECT_EQ(vesk_accident_halation(img.data(), 2, 2, 2147483647, v, v), 0);
        EXPECT_EQ(vesk_accident_halation(img.data(), 2, 2, -2147483647 - 1, 0.5, v), 0);
        EXPECT_EQ(vesk_accident_shake(img.data(), dst.data(), 2, 2, 0xFFFFFFFFFFFFFFFFull, v), 0);
    }
}
