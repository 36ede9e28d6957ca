// Compositing: the cases the NumPy table (render_blend_test.py) does not
// show by itself: bit-exact no-ops, the transparent backdrop, the special
// zero-source and equal-luma rules, and independence from the worker count.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "raster.h"
#include "render.h"

using vesk::FloatRgba;
using namespace vesk::render;

namespace {

// Serves both as a pixel value and as an opacity. It compares unequal to itself, so checks on it
// go through raw bits.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

FloatRgba px(float r, float g, float b, float a) { return FloatRgba::filled(1, 1, {r, g, b, a}); }

// Sends one pixel through the overload of composite that takes a mode name, so callers cover the
// name lookup too. d is the backdrop and s the layer, both linear with alpha last and not
// multiplied into the colour; the changed backdrop is returned.
std::array<float, 4> composite1(std::string_view mode, std::array<float, 4> d,
                                std::array<float, 4> s, float op) {
    FloatRgba p = px(d[0], d[1], d[2], d[3]);
    composite(p, px(s[0], s[1], s[2], s[3]), mode, op);
    return {p.data[0], p.data[1], p.data[2], p.data[3]};
}

// Compares memory instead of values: a NaN matches the same NaN, while 0.0 and -0.0 differ. Width
// and height are not compared, only the number of floats.
bool bits_equal(const FloatRgba& a, const FloatRgba& b) {
    return a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

// The same arguments give the same raster. Dropping the low 8 bits leaves 24, which a float holds
// exactly, so the quotient lies in [0, 1) and the value runs from -0.05 to about 1.05. Alpha is
// filled the same way, so some alphas fall below 0 or above 1.
FloatRgba noise(std::size_t w, std::size_t h, std::uint32_t seed) {
    FloatRgba r = FloatRgba::transparent(w, h);
    for (float& v : r.data) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f * 1.1f - 0.05f;
    }
    return r;
}

}  // namespace

TEST(BlendNames, AllTwentySevenExactAndCaseSensitive) {
    for (std::size_t i = 0; i < kBlendCount; ++i) {
        const auto m = static_cast<Blend>(i);
        auto back = blend_from_name(blend_name(m));
        // ASSERT stops here on an empty result, because the next line dereferences it.
        ASSERT_TRUE(back) << i;
        EXPECT_EQ(*back, m);
    }
    EXPECT_EQ(blend_name(Blend::SourceOver), "source-over");
    EXPECT_EQ(blend_name(Blend::LighterColor), "lighter-color");
    // Lookup neither folds case, trims spaces nor accepts an underscore for the hyphen.
    for (const char* bad : {"Multiply", "normal", "", "source-over ", "darker_color"})
        EXPECT_FALSE(blend_from_name(bad)) << bad;
    int non_sep = 0;
    // Each bool adds 0 or 1, so the sum counts the modes that report themselves as non-separable.
    for (std::size_t i = 0; i < kBlendCount; ++i) non_sep += blend_non_separable(static_cast<Blend>(i));
    EXPECT_EQ(non_sep, 6);
}

// Each case uses grey for both colours, so one channel is enough to judge the formula. The
// comparison is exact, not within a tolerance.
TEST(BlendFormula, BoundaryRules) {
    struct Case {
        Blend mode;
        float b, s, want;
    };
    // Some expected values are left as float expressions so that they round as a float calculation
    // does. The two SoftLight rows sit on either side of a change of formula: at b = 0.25 the
    // polynomial gives 0.5, so the result is 0.25 + 0.25 = 0.5; at b = 0.64 the square root 0.8
    // takes over.
    const Case cases[] = {
        {Blend::ColorDodge, 0.0f, 1.0f, 0.0f},   // a black backdrop stays black
        {Blend::ColorDodge, 0.2f, 1.0f, 1.0f},   // a white source gives white
        {Blend::ColorDodge, 0.5f, 0.5f, 1.0f},   // 0.5 / 0.5 limited to 1
        {Blend::ColorBurn, 1.0f, 0.0f, 0.0f},    // zero source: 0 even on white
        {Blend::ColorBurn, 1.0f, 0.5f, 1.0f},
        {Blend::ColorBurn, 0.5f, 0.25f, 0.0f},   // 1 - min(2, 1)
        {Blend::Divide, 0.3f, 0.0f, 1.0f},       // divide by black: 1 above 0
        {Blend::Divide, 0.0f, 0.0f, 0.0f},       // ... and 0 on 0
        {Blend::Divide, 0.2f, 0.4f, 0.5f},
        {Blend::Overlay, 0.5f, 0.9f, 0.9f},      // test on the backdrop: 2 b s
        {Blend::HardLight, 0.9f, 0.5f, 0.9f},    // test on the source: 2 b s
        {Blend::VividLight, 0.7f, 0.0f, 0.0f},   // 2 s = 0
        {Blend::HardMix, 0.25f, 0.75f, 1.0f},    // b + s = 1 is not below 1
        {Blend::HardMix, 0.25f, 0.7f, 0.0f},
        {Blend::LinearLight, 0.9f, 0.9f, 1.0f},
        {Blend::LinearLight, 0.1f, 0.1f, 0.0f},
        {Blend::Subtract, 0.2f, 0.5f, 0.0f},
        {Blend::PinLight, 0.5f, 0.1f, 0.2f},
        {Blend::PinLight, 0.5f, 0.9f, 2.0f * 0.9f - 1.0f},
        {Blend::SoftLight, 0.25f, 1.0f, 0.25f + (((16.0f * 0.25f - 12.0f) * 0.25f + 4.0f) * 0.25f - 0.25f)},
        {Blend::SoftLight, 0.64f, 1.0f, 0.64f + (std::sqrt(0.64f) - 0.64f)},
    };
    for (const Case& c : cases) {
        // The backdrop comes first and the source second; swapping them would break the rows for
        // Overlay and HardLight, which differ only in which one they test.
        auto out = blend_rgb(c.mode, {c.b, c.b, c.b}, {c.s, c.s, c.s});
        EXPECT_EQ(out[0], c.want) << blend_name(c.mode) << " b=" << c.b << " s=" << c.s;
    }
}

TEST(BlendFormula, DarkerAndLighterColourKeepTheBackdropOnEqualLuma) {
    const std::array<float, 3> cb{0.5f, 0.5f, 0.5f};
    const std::array<float, 3> cs{0.5f, 0.5f, 0.5f};
    // With identical triples either choice gives the same answer. Which operand is really returned
    // shows only in the red and blue pair below.
    EXPECT_EQ(blend_rgb(Blend::DarkerColor, cb, cs), cb);
    EXPECT_EQ(blend_rgb(Blend::LighterColor, cb, cs), cb);
    // A red and a blue of exactly equal Rec. 709 luma (found by search).
    auto y = [](const std::array<float, 3>& c) {
        // Equal means the same rounded float, not equal in exact arithmetic, so the pair has to be
        // searched for instead of computed.
        return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    };
    std::array<float, 3> red{}, blue{};
    bool found = false;
    // Red runs from 0.0015 to 0.2985 and the search ends at the first match. The factor 0.3 keeps
    // the matching blue below 1: the largest red needs about 0.88.
    for (int k = 1; k < 200 && !found; ++k) {
        red = {0.3f * static_cast<float>(k) / 200.0f, 0.0f, 0.0f};
        // Solves the luma equation for blue, only up to rounding. For red 0.15 it gives about
        // 0.44.
        float b = 0.2126f * red[0] / 0.0722f;
        for (int step = 0; step < 8 && !found; ++step) {
            // Tries the estimate and its two neighbouring floats, since rounding may put the match
            // one step to either side.
            for (float cand : {b, std::nextafter(b, 0.0f), std::nextafter(b, 1.0f)}) {
                blue = {0.0f, 0.0f, cand};
                if (y(blue) == y(red)) {
                    found = true;
                    break;
                }
            }
            // Moves the estimate one float towards red's luma. After a full pass blue still holds
            // the last candidate tried, and its luma decides the direction.
            b = std::nextafter(b, y(blue) < y(red) ? 1.0f : 0.0f);
        }
    }
    ASSERT_TRUE(found);
    // Only an alias: the colour behind this name is the blue found above.
    const std::array<float, 3>& green = blue;
    // Both argument orders are tried, so a tie rule that favours one particular colour, and not
    // whichever is the backdrop, fails one of the checks.
    EXPECT_EQ(blend_rgb(Blend::DarkerColor, red, green), red);
    EXPECT_EQ(blend_rgb(Blend::LighterColor, red, green), red);
    EXPECT_EQ(blend_rgb(Blend::DarkerColor, green, red), green);
    EXPECT_EQ(blend_rgb(Blend::LighterColor, green, red), green);
}

TEST(BlendFormula, ClipColorKeepsLumaInRange) {
    // "color" of a saturated source on a bright backdrop pushes a channel
    // above 1; ClipColor pulls it back to 1 keeping the luma.
    auto out = blend_rgb(Blend::Color, {0.9f, 0.9f, 0.9f}, {1.0f, 0.0f, 0.0f});
    // The small allowance above 1 is for rounding when the channels are scaled back towards the
    // luma.
    for (float v : out) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f + 1e-6f);
    }
    // These weights are not the Rec. 709 ones used for the darker and lighter colour rule. Red has
    // luma 0.3 here, so reaching 0.9 adds 0.6 to each channel: 1.6, 0.6, 0.6. Clipping brings that
    // to about 1, 0.857, 0.857, whose luma is again 0.9.
    EXPECT_NEAR(0.3f * out[0] + 0.59f * out[1] + 0.11f * out[2], 0.9f, 1e-5f);
    // A grey source has no saturation: "saturation" turns the backdrop grey.
    auto grey = blend_rgb(Blend::Saturation, {0.8f, 0.2f, 0.4f}, {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
}

TEST(Composite, ZeroOpacityOrTransparentLayerIsBitExact) {
    FloatRgba parent = noise(40, 70, 1);
    parent.data[0] = kNaN;  // even odd values survive untouched
    parent.data[5] = -3.0f;
    const FloatRgba before = parent.clone();
    FloatRgba layer = noise(40, 70, 2);
    // One parent is reused through all modes and opacities without a reset, so a stray write at
    // any step stays visible in the comparison.
    for (std::size_t m = 0; m < kBlendCount; ++m)
        for (float op : {0.0f, -1.0f, kNaN}) {
            composite(parent, layer, static_cast<Blend>(m), op);
            ASSERT_TRUE(bits_equal(parent, before)) << m << " " << op;
        }
    // Index 3 is the first alpha. Pixels alternate between alpha 0 and -0.5 while their colours
    // stay noisy, so a negative alpha must count as transparent even at full opacity.
    for (std::size_t i = 3; i < layer.data.size(); i += 4) layer.data[i] = (i % 8 == 3) ? 0.0f : -0.5f;
    for (std::size_t m = 0; m < kBlendCount; ++m) {
        composite(parent, layer, static_cast<Blend>(m), 1.0f);
        ASSERT_TRUE(bits_equal(parent, before)) << m;
    }
    // An unknown name composites nothing.
    composite(parent, noise(40, 70, 3), "Screen", 1.0f);
    EXPECT_TRUE(bits_equal(parent, before));
}

TEST(Composite, SourceOverReplacesAndClampsOnTheEncodedScale) {
    auto out = composite1("source-over", {0.2f, 0.4f, 0.6f, 1.0f}, {0.25f, 3.0f, -1.0f, 1.0f}, 1.0f);
    // An ordinary value passes through encoding and decoding and may be off by a few units in the
    // last place; the two limits must be exact.
    EXPECT_FLOAT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 1.0f);  // above 1 in linear light comes out as exactly 1
    EXPECT_EQ(out[2], 0.0f);  // negative counts as 0
    EXPECT_EQ(out[3], 1.0f);
}

TEST(Composite, HalfOpacityMixesEncodedValues) {
    auto out = composite1("source-over", {1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 0.5f);
    // White and black mix to 0.5 on the encoded scale, which decodes to about 0.214. Mixing in
    // linear light would have left 0.5 itself.
    const auto half = static_cast<float>(vesk::raster::srgb_decode(0.5));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], half);
    EXPECT_NEAR(out[0], 0.214f, 0.001f);
    EXPECT_EQ(out[3], 1.0f);
}

TEST(Composite, TransparentBackdropGivesTheLayerInEveryMode) {
    const std::array<float, 4> layer{0.7f, 0.05f, 0.3f, 0.8f};
    for (std::size_t m = 0; m < kBlendCount; ++m) {
        const auto name = blend_name(static_cast<Blend>(m));
        for (float op : {1.0f, 0.5f}) {
            // The backdrop has a colour but alpha 0, so none of that colour may leak into the
            // result, whatever the mode.
            auto out = composite1(name, {0.9f, 0.1f, 0.0f, 0.0f}, layer, op);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], layer[c], 2e-6f) << name;
            // Opacity scales only the alpha, 0.8 * 0.5 = 0.4; the colour stays that of the layer.
            EXPECT_EQ(out[3], 0.8f * op) << name;
        }
    }
}

TEST(Composite, NeutralLayersLeaveAnOpaqueParent) {
    const std::array<float, 4> d{0.3f, 0.02f, 0.8f, 1.0f};
    // White is neutral for multiply and black for screen. The tolerance covers the trip to the
    // encoded scale and back.
    auto mul = composite1("multiply", d, {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f);
    auto scr = composite1("screen", d, {0.0f, 0.0f, 0.0f, 1.0f}, 1.0f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(mul[c], d[c], 1e-6f);
        EXPECT_NEAR(scr[c], d[c], 1e-6f);
    }
    EXPECT_EQ(mul[3], 1.0f);
}

TEST(Composite, DivideAndBurnByBlack) {
    // Each channel follows the rule on its own: 0.4 and 1 over black give 1, while 0 over black
    // stays 0.
    auto div = composite1("divide", {0.4f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 1.0f);
    EXPECT_EQ(div[0], 1.0f);
    EXPECT_EQ(div[1], 0.0f);
    EXPECT_EQ(div[2], 1.0f);
    auto burn = composite1("color-burn", {1.0f, 0.5f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 1.0f);
    EXPECT_EQ(burn[0], 0.0f);
    EXPECT_EQ(burn[1], 0.0f);
    EXPECT_EQ(burn[2], 0.0f);
}

TEST(Composite, NegativeValuesCountAsZero) {
    for (std::size_t m = 0; m < kBlendCount; ++m) {
        const auto name = blend_name(static_cast<Blend>(m));
        // Alphas of 0.6 and 0.7 with opacity 0.9 let the backdrop, the layer and the blended
        // colour all contribute, so a negative value that slipped through in any of them would
        // alter the result.
        auto neg = composite1(name, {-0.5f, 0.3f, -2.0f, 0.6f}, {0.2f, -1.0f, -0.1f, 0.7f}, 0.9f);
        auto zero = composite1(name, {0.0f, 0.3f, 0.0f, 0.6f}, {0.2f, 0.0f, 0.0f, 0.7f}, 0.9f);
        EXPECT_EQ(neg, zero) << name;
    }
}

TEST(Composite, SameResultOnOneAndEightWorkers) {
    const FloatRgba base = noise(37, 130, 11);
    const FloatRgba layer = noise(37, 130, 12);
    for (std::size_t m = 0; m < kBlendCount; ++m) {
        FloatRgba a = base.clone(), b = base.clone(), c = base.clone();
        // A worker count of 1 is the reference; 8 and the default choice must match it bit for
        // bit, so the result may not depend on how the rows are divided.
        composite_on(1, a, layer, static_cast<Blend>(m), 0.8f);
        composite_on(8, b, layer, static_cast<Blend>(m), 0.8f);
        composite_on(std::nullopt, c, layer, static_cast<Blend>(m), 0.8f);
        EXPECT_TRUE(bits_equal(a, b)) << m;
        EXPECT_TRUE(bits_equal(a, c)) << m;
        // Guards the two checks above, which would also pass if composite did nothing.
        EXPECT_FALSE(bits_equal(a, base)) << m;
    }
}

TEST(Composite, ShortLayerLeavesTheRestAlone) {
    FloatRgba parent = noise(10, 10, 5);
    const FloatRgba before = parent.clone();
    // Same width but only three rows, so its 30 pixels line up with the first 30 of the parent.
    FloatRgba layer = FloatRgba::filled(10, 3, {0.5f, 0.5f, 0.5f, 1.0f});
    composite(parent, layer, Blend::Multiply, 1.0f);
    // Offsets count floats, four to a pixel: the first 120 must have changed somewhere, and the
    // remaining 280 must keep their bits.
    EXPECT_NE(0, std::memcmp(parent.data.data(), before.data.data(), 30 * 4 * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(parent.data.data() + 30 * 4, before.data.data() + 30 * 4,
                             70 * 4 * sizeof(float)));
}
