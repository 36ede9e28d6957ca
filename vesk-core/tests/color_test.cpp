#include "color.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vesk_core.h"

using vesk::color::Triple;

TEST(SrgbToLab, BlackWhiteGrey) {
    EXPECT_EQ(vesk::color::srgb_to_lab({0, 0, 0}), (Triple{0, 0, 0}));
    Triple white = vesk::color::srgb_to_lab({1, 1, 1});
    // The seven-digit matrix and the white point do not cancel exactly.
    EXPECT_NEAR(white[0], 100.0000039, 5e-8);
    EXPECT_NEAR(white[1], -0.0000167, 5e-8);
    EXPECT_NEAR(white[2], 0.0000067, 5e-8);
    EXPECT_NEAR(vesk::color::srgb_to_lab({0.5, 0.5, 0.5})[0], 53.38897, 5e-6);
}

TEST(SrgbToLab, NoClampAndLinearBranch) {
    // A negative value takes the linear branch of the decoding; values above
    // 1 go through the power branch unclamped.
    EXPECT_EQ(vesk::color::srgb_decode(-0.5), -0.5 / 12.92);
    EXPECT_EQ(vesk::color::srgb_decode(0.04045), 0.04045 / 12.92);
    EXPECT_GT(vesk::color::srgb_decode(1.5), 1.0);
    EXPECT_LT(vesk::color::srgb_to_lab({-0.1, -0.1, -0.1})[0], 0.0);
    EXPECT_TRUE(std::isnan(vesk::color::srgb_to_lab({NAN, 0, 0})[1]));
}

TEST(DeltaE2000, QuotedValues) {
    EXPECT_EQ(vesk::color::delta_e2000_lab({50, 2.6772, -79.7751}, {50, 2.6772, -79.7751}), 0.0);
    EXPECT_NEAR(vesk::color::delta_e2000_lab({50, 2.6772, -79.7751}, {50, 0, -82.7485}), 2.0425,
                5e-5);
    EXPECT_NEAR(vesk::color::delta_e2000_lab({50, -1, 2}, {50, 0, 0}), 2.3669, 5e-5);
    const double red[3] = {1, 0, 0}, green[3] = {0, 1, 0};
    EXPECT_NEAR(vesk_delta_e2000(red, green), 86.608, 5e-4);
    EXPECT_EQ(vesk_delta_e2000(red, red), 0.0);
}

TEST(DeltaE2000, AchromaticTakesTheOtherHue) {
    // With one grey colour, the mean hue is the other colour's hue and the
    // hue difference vanishes: only lightness and chroma terms remain, so
    // the value is symmetric and equals the same pair with swapped order.
    Triple grey{60, 0, 0};
    for (Triple c : {Triple{60, 10, 10}, Triple{60, -10, 5}, Triple{60, 0.5, -30}}) {
        double d1 = vesk::color::delta_e2000_lab(grey, c);
        double d2 = vesk::color::delta_e2000_lab(c, grey);
        EXPECT_EQ(d1, d2);
        EXPECT_GT(d1, 0.0);
    }
    // Pure lightness difference of two greys: dL / SL.
    double l50 = 25.0;  // mean L 55
    EXPECT_NEAR(vesk::color::delta_e2000_lab({50, 0, 0}, {60, 0, 0}),
                10.0 / (1.0 + 0.015 * l50 / std::sqrt(20.0 + l50)), 1e-12);
}

TEST(DeltaE2000, NonFiniteTravels) {
    EXPECT_TRUE(std::isnan(vesk::color::delta_e2000_lab({NAN, 0, 0}, {50, 0, 0})));
    EXPECT_TRUE(std::isnan(vesk::color::delta_e76_lab({50, NAN, 0}, {50, 0, 0})));
}

TEST(ColourCApi, NullPointersGiveNaN) {
    const double a[3] = {50, 1, 2};
    EXPECT_TRUE(std::isnan(vesk_delta_e2000(nullptr, a)));
    EXPECT_TRUE(std::isnan(vesk_delta_e2000(a, nullptr)));
    EXPECT_TRUE(std::isnan(vesk_delta_e2000_lab(nullptr, a)));
    EXPECT_TRUE(std::isnan(vesk_delta_e2000_lab(a, nullptr)));
    EXPECT_TRUE(std::isnan(vesk_delta_e76_lab(nullptr, a)));
    EXPECT_TRUE(std::isnan(vesk_delta_e76_lab(a, nullptr)));
    EXPECT_EQ(vesk_colorchecker_24(nullptr), -1);
}

TEST(ColourCApi, Differences) {
    const double a[3] = {50, 3, -4}, b[3] = {53, 7, -4 + 12};
    EXPECT_EQ(vesk_delta_e76_lab(a, b), 13.0);
    EXPECT_EQ(vesk_delta_e2000_lab(a, b), vesk::color::delta_e2000_lab({50, 3, -4}, {53, 7, 8}));
    // The inputs are only read.
    EXPECT_EQ(a[0], 50.0);
    EXPECT_EQ(b[2], 8.0);
}

TEST(ColourCApi, LumaAndLuminance) {
    EXPECT_EQ(vesk_luma(1, 1, 1), 0.2126 + 0.7152 + 0.0722);
    EXPECT_NEAR(vesk_luma(1, 1, 1), 1.0, 1e-15);
    EXPECT_EQ(vesk_luma(2, 0, -1), 0.4252 - 0.0722);
    EXPECT_NEAR(vesk_luminance(0.5, 0.5, 0.5), 0.214041, 5e-7);
    EXPECT_EQ(vesk_luminance(0, 0, 0), 0.0);
}

TEST(ColourCApi, ChartWritesExactly72) {
    double out[74];
    for (double& v : out) v = -7.0;
    EXPECT_EQ(vesk_colorchecker_24(out + 1), 24);
    EXPECT_EQ(out[0], -7.0);
    EXPECT_EQ(out[73], -7.0);
    const int expect[6] = {115, 82, 68, 194, 150, 130};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[1 + i], expect[i] / 255.0);
    EXPECT_EQ(out[1 + 69], 52 / 255.0);   // black 2
    EXPECT_EQ(out[1 + 54], 243 / 255.0);  // white 9.5
    EXPECT_EQ(out[1 + 56], 242 / 255.0);
    EXPECT_EQ(out[1 + 51], 8 / 255.0);  // cyan
    double again[72];
    EXPECT_EQ(vesk_colorchecker_24(again), 24);
    for (int i = 0; i < 72; ++i) EXPECT_EQ(again[i], out[1 + i]);
}
