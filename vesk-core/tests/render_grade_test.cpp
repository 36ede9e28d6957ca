// The seven-parameter grade and the node's LUT step.
#include <gtest/gtest.h>

#include <cmath>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "document.h"
#include "lut.h"
#include "raster.h"
#include "render.h"

using vesk::FloatRgba;
using vesk::GradeParams;
using vesk::LutMap;
using vesk::RenderError;
using vesk::raster::srgb_decode;
using vesk::raster::srgb_encode;

namespace {

// The decode runs at the precision of srgb_decode and is narrowed to float here, at the end.
// Expected values built with this helper therefore carry a single rounding.
float lin(double encoded) { return static_cast<float>(srgb_decode(encoded)); }
float enc(float v) { return static_cast<float>(srgb_encode(v)); }

FloatRgba grey(double encoded, float alpha = 1.0f) {
    const float v = lin(encoded);
    return FloatRgba::filled(2, 2, {v, v, v, alpha});
}

// Compares bytes rather than values, so a NaN equals an identical NaN while 0.0 and -0.0 differ.
// The size check comes first and keeps memcmp from reading past the shorter buffer.
bool bits_equal(const FloatRgba& a, const FloatRgba& b) {
    return a.same_size(b) &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

vesk::Lut parse(const std::string& text) {
    auto r = vesk::lut::parse_lut(text);
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
}

// A size-2 cube that maps every input to out = in * gain (per lattice point).
std::string scaled_cube(double gain) {
    std::string t = "LUT_3D_SIZE 2\n";
    // Red runs in the innermost loop because a cube file lists its lattice with red changing
    // fastest. With gain 2 the text begins 0 0 0, 2 0 0, 0 2 0, 2 2 0.
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) {
                char buf[64];
                // to_chars writes no terminating zero, so the text is taken as the range from buf
                // to res.ptr. Its shortest form reads back as the same double.
                auto put = [&](double v) {
                    auto res = std::to_chars(buf, buf + sizeof buf, v);
                    t.append(buf, res.ptr);
                };
                put(r * gain);
                t += ' ';
                put(g * gain);
                t += ' ';
                put(b * gain);
                t += '\n';
            }
    return t;
}

// A fixed seed gives the same picture on each run. The generator wraps modulo 2^32, and its upper
// 24 bits divided by 2^24 give floats in [0, 1) without rounding. Alpha is filled with noise too.
FloatRgba noise(std::size_t w, std::size_t h) {
    FloatRgba r = FloatRgba::transparent(w, h);
    std::uint32_t s = 77;
    for (float& v : r.data) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(s >> 8) / 16777216.0f;
    }
    return r;
}

// The comparison with 0 comes first so that NaN, which fails it, ends up as 0.
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// One pixel graded step by step as the look is defined.
std::array<float, 3> ref_grade(const GradeParams& p, std::array<float, 3> px) {
    // Exposure counts in stops: 1 doubles the encoded value and -1 halves it.
    const float gain = std::exp2(p.exposure);
    float c[3];
    for (int i = 0; i < 3; ++i) c[i] = enc(px[i]);
    // Temperature moves red and blue in opposite directions. Clamping here, before contrast,
    // matters: a value pushed to 1.2 enters the next step as 1.
    c[0] = clamp01(c[0] * gain * (1.0f + 0.12f * p.temp));
    c[1] = clamp01(c[1] * gain * (1.0f + 0.1f * p.tint));
    c[2] = clamp01(c[2] * gain * (1.0f - 0.12f * p.temp));
    // Contrast pivots on encoded 0.5. At -1 the factor is 0 and any input becomes 0.5.
    for (float& v : c) v = clamp01((v - 0.5f) * (1.0f + p.contrast) + 0.5f);
    // Luma is fixed before the loop below starts changing c, so the three channels share the same
    // highlight and shadow weights.
    const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    const float w[3] = {0.12f, 0.1f, 0.08f};
    for (int i = 0; i < 3; ++i)
        c[i] = clamp01(c[i] + w[i] * p.highlights * (l * l) - w[i] * p.shadows * ((1.0f - l) * (1.0f - l)));
    // Taken afresh because highlights and shadows have just moved the channels. Saturation then
    // blends around this value: 0 gives pure luma, 1 keeps the channel, and more than 1 pushes it
    // further from grey.
    const float l2 = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    std::array<float, 3> out{};
    for (int i = 0; i < 3; ++i) out[i] = lin(clamp01(l2 + p.saturation * (c[i] - l2)));
    return out;
}

}  // namespace

TEST(Grade, MatchesTheStepwiseDefinitionOnNoise) {
    // The values are positional, so reordering the fields of GradeParams would change which
    // setting gets which number.
    GradeParams p{0.4f, 0.3f, 1.3f, -0.5f, 0.7f, 0.6f, 0.45f};
    FloatRgba r = noise(13, 90);
    const FloatRgba before = r.clone();
    r.grade(p);
    for (std::size_t i = 0; i < r.data.size(); i += 4) {
        const auto ref = ref_grade(p, {before.data[i], before.data[i + 1], before.data[i + 2]});
        // Exact equality means grade must round as ref_grade does. Regrouping the arithmetic on
        // either side can change the last bit and fail here.
        for (int c = 0; c < 3; ++c) ASSERT_EQ(r.data[i + c], ref[c]) << i;
        ASSERT_EQ(r.data[i + 3], before.data[i + 3]);
    }
}

TEST(Grade, NeutralTouchesNothing) {
    FloatRgba r = noise(9, 70);
    // NaN, -2 and 7 would not survive a clamp, so unchanged bits show that a neutral grade skips
    // the encode, clamp and decode path altogether.
    r.data[0] = std::numeric_limits<float>::quiet_NaN();
    r.data[1] = -2.0f;
    r.data[2] = 7.0f;
    const FloatRgba before = r.clone();
    r.grade(GradeParams{});
    EXPECT_TRUE(bits_equal(r, before));
    LutMap none;
    for (const char* name : {"none", ""}) {
        // The map is empty, so a name that reached the lookup would return an error. An ok status
        // shows that no table was sought.
        auto st = vesk::render::grade_and_lut(r, GradeParams{}, name, 5, none);
        EXPECT_TRUE(st.ok());
        EXPECT_TRUE(bits_equal(r, before));
    }
}

TEST(Grade, QuotedValues) {
    struct Case {
        const char* what;
        GradeParams p;
        double in;                 // encoded grey
        std::array<float, 3> want;  // encoded result
    };
    GradeParams sat0;
    sat0.saturation = 0.0f;
    GradeParams con;
    con.contrast = -1.0f;
    GradeParams exp1;
    exp1.exposure = 1.0f;
    GradeParams warm;
    warm.temp = 1.0f;
    GradeParams tint;
    tint.tint = 1.0f;
    GradeParams hi;
    hi.highlights = 1.0f;
    GradeParams sh;
    sh.shadows = 1.0f;
    // Sent through the same round trip as the pixel, so the expectation starts from the encoded
    // value the grade sees and not from the literal.
    const float g5 = enc(lin(0.5));
    const float g2 = enc(lin(0.2));
    // Corresponds to l in ref_grade, the luma before shadows are applied, and not to the l2 there.
    const float l2 = 0.2126f * g2 + 0.7152f * g2 + 0.0722f * g2;  // about 0.2
    const float d2 = (1.0f - l2) * (1.0f - l2);
    // Three rows test the clamps: 0.6 doubled is 1.2 and stops at 1, white plus a highlight lift
    // stays 1, and black minus the shadow weight stays 0.
    const Case cases[] = {
        {"contrast -1", con, 0.8, {0.5f, 0.5f, 0.5f}},
        {"exposure 1 on 0.6", exp1, 0.6, {1.0f, 1.0f, 1.0f}},
        {"temp 1", warm, 0.5, {g5 * 1.12f, g5, g5 * (1.0f - 0.12f)}},
        {"tint 1", tint, 0.5, {g5, g5 * 1.1f, g5}},
        {"highlights 1 on white", hi, 1.0, {1.0f, 1.0f, 1.0f}},
        {"shadows 1 on black", sh, 0.0, {0.0f, 0.0f, 0.0f}},
        {"shadows 1 on 0.2",
         sh,
         0.2,
         {g2 - 0.12f * d2, g2 - 0.1f * d2, g2 - 0.08f * d2}},
    };
    for (const Case& c : cases) {
        FloatRgba r = grey(c.in, 0.25f);
        r.grade(c.p);
        const float v = lin(c.in);
        const auto ref = ref_grade(c.p, {v, v, v});
        for (int ch = 0; ch < 3; ++ch) {
            // Encoding the stored float again adds rounding, hence the tolerance. The check
            // against ref below compares linear values and can be exact.
            EXPECT_NEAR(enc(r.data[ch]), c.want[ch], 2e-6f) << c.what << " " << ch;
            EXPECT_EQ(r.data[ch], ref[ch]) << c.what << " " << ch;
        }
        EXPECT_EQ(r.data[3], 0.25f) << c.what;  // alpha untouched
    }
    // Checks the table's own formula against plain numbers: 0.2 - 0.12 * 0.64 = 0.1232.
    EXPECT_NEAR(g2 - 0.12f * d2, 0.2f - 0.12f * 0.64f, 1e-6f);
    // Contrast -1 lands on encoded 0.5: about 0.214 in linear light.
    FloatRgba c = grey(0.9);
    c.grade(con);
    EXPECT_NEAR(c.data[0], 0.214f, 0.001f);
    // Saturation 0: grey at the Rec. 709 luma of the encoded values.
    FloatRgba col = FloatRgba::filled(1, 1, {lin(0.9), lin(0.3), lin(0.1), 1.0f});
    // Read before the call, since grade overwrites the raster in place.
    const float er = enc(col.data[0]), eg = enc(col.data[1]), eb = enc(col.data[2]);
    col.grade(sat0);
    const float l = 0.2126f * er + 0.7152f * eg + 0.0722f * eb;
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(col.data[ch], lin(l));
}

// One extreme goes into four settings at once, so infinities meet zeros. With -inf the gain is 0
// and the temperature factor is -inf; their product is NaN, which clamp01 in the reference turns
// into 0. A NaN left in the output would fail both comparisons.
TEST(Grade, ExtremesAreAbsorbedByTheClamps) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float v : {inf, -inf, nan, 1e30f, -1e30f}) {
        GradeParams p;
        p.exposure = v;
        p.contrast = v;
        p.temp = v;
        p.shadows = v;
        FloatRgba r = noise(4, 4);
        r.grade(p);
        for (std::size_t i = 0; i < r.data.size(); ++i) {
            if (i % 4 == 3) continue;
            EXPECT_GE(r.data[i], 0.0f) << v;
            EXPECT_LE(r.data[i], 1.0f) << v;
        }
    }
}

TEST(GradeAndLut, MissingLutsAndTheNoneRule) {
    LutMap luts;
    luts.emplace("look", parse(scaled_cube(1.0)));
    FloatRgba r = grey(0.4);
    GradeParams p;
    p.exposure = 0.5f;
    // Names match exactly: neither another case of "none" nor a trailing space after "look" is
    // forgiven.
    for (const char* name : {"None", "NONE", "look ", "missing"}) {
        FloatRgba g = grey(0.4);
        auto st = vesk::render::grade_and_lut(g, p, name, 42, luts);
        ASSERT_FALSE(st.ok()) << name;
        const auto* e = st.error().get_if<RenderError::MissingLut>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->node, 42u);
        EXPECT_EQ(e->name, name);
        // Pins the position of MissingLut among the error kinds and the C code derived from it, 2
        // becoming 3. Reordering the kinds would break this.
        EXPECT_EQ(st.error().index(), 2u);
        EXPECT_EQ(vesk::capi::render_code(st.error().index()), 3);
        // A caller that gets this error is left with a graded raster, not its original one.
        EXPECT_NE(g.data[0], r.data[0]);  // the grade ran first
    }
    FloatRgba g = grey(0.4);
    EXPECT_FALSE(vesk::render::grade_and_lut(g, p, "look", 1, LutMap{}).ok());
}

TEST(GradeAndLut, CubeOutputClampedAndOnlyTheLutWithANeutralGrade) {
    LutMap luts;
    luts.emplace("double", parse(scaled_cube(2.0)));
    luts.emplace("identity", parse(scaled_cube(1.0)));
    // One pixel wide and two high, so data[4] is the red of the second pixel.
    FloatRgba r = FloatRgba::filled(1, 2, {lin(0.3), lin(0.7), lin(1.0), 0.5f});
    r.data[4] = 2.0f;  // above 1: encoded above 1 and looked up at the cube's edge
    auto st = vesk::render::grade_and_lut(r, GradeParams{}, "double", 1, luts);
    ASSERT_TRUE(st.ok());
    // The cube is linear between its corners, so encoded 0.3 reads as 0.6. The doubling is done
    // before narrowing to float, and the match is exact.
    EXPECT_EQ(r.data[0], static_cast<float>(srgb_decode(2.0 * srgb_encode(lin(0.3)))));
    EXPECT_EQ(r.data[1], 1.0f);  // 1.4 clamped
    EXPECT_EQ(r.data[2], 1.0f);  // 2 clamped
    EXPECT_EQ(r.data[3], 0.5f);
    EXPECT_EQ(r.data[4], 1.0f);
    // Encoding runs in 64-bit without narrowing before the lookup.
    FloatRgba s = FloatRgba::filled(1, 1, {0.2f, 0.05f, 0.0f, 1.0f});
    ASSERT_TRUE(vesk::render::grade_and_lut(s, GradeParams{}, "identity", 1, luts).ok());
    EXPECT_EQ(s.data[0], static_cast<float>(srgb_decode(srgb_encode(0.2f))));
    EXPECT_EQ(s.data[1], static_cast<float>(srgb_decode(srgb_encode(0.05f))));
}

TEST(GradeAndLut, OneDimensionalTable) {
    LutMap luts;
    // Inverts each channel; domain 0..1.
    luts.emplace("inv", parse("LUT_1D_SIZE 2\n1 1 1\n0 0 0\n"));
    FloatRgba r = FloatRgba::filled(1, 1, {lin(0.25), lin(0.5), 0.0f, 1.0f});
    ASSERT_TRUE(vesk::render::grade_and_lut(r, GradeParams{}, "inv", 1, luts).ok());
    EXPECT_EQ(r.data[0], static_cast<float>(srgb_decode(1.0 - srgb_encode(lin(0.25)))));
    EXPECT_EQ(r.data[2], 1.0f);
}

TEST(GradeAndLut, ReadsTheNodesSettings) {
    vesk::Node n;
    n.id = 9;
    n.lut = "look";
    // Zero saturation makes the channels equal and the identity cube keeps them so. Near-equal red
    // and green from unequal input thus prove that the node's own grade was used.
    n.saturation = 0.0f;
    LutMap luts;
    luts.emplace("look", parse(scaled_cube(1.0)));
    FloatRgba r = FloatRgba::filled(1, 1, {0.5f, 0.1f, 0.2f, 1.0f});
    ASSERT_TRUE(vesk::render::grade_and_lut(r, n, luts).ok());
    EXPECT_NEAR(r.data[0], r.data[1], 1e-6f);
    n.lut = "other";
    auto st = vesk::render::grade_and_lut(r, n, luts);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().get_if<RenderError::MissingLut>()->node, 9u);
    EXPECT_EQ(st.error().message(), "node 9 unknown lut other");
}
