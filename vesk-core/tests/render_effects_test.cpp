// Box blurs, mask painting, the bevel and the glow, shadow and stroke.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "raster.h"
#include "render.h"

using vesk::FloatRgba;
using namespace vesk::render;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares the stored bytes rather than float values, so a NaN matches a NaN with the same bits
// and 0.0 differs from -0.0. The size test comes first, so memcmp runs only on rasters of equal
// size.
bool bits_equal(const FloatRgba& a, const FloatRgba& b) {
    return a.same_size(b) &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

// An opaque grey square of side `side` at (x0, y0) on a transparent canvas.
FloatRgba square(std::size_t w, std::size_t h, std::size_t x0, std::size_t y0, std::size_t side) {
    // The loops do not clip, so a caller has to keep x0 + side within w and y0 + side within h.
    FloatRgba r = FloatRgba::transparent(w, h);
    for (std::size_t y = y0; y < y0 + side; ++y)
        for (std::size_t x = x0; x < x0 + side; ++x) {
            auto p = r.pixel(x, y);
            p[0] = p[1] = p[2] = 0.2f;
            p[3] = 1.0f;
        }
    return r;
}

// Gives a row-major plane with one float per pixel: the alpha of (x, y) ends up at index y * w +
// x, the layout that the box passes and blur_alpha use.
std::vector<float> alpha_of(const FloatRgba& r) {
    std::vector<float> a;
    for (std::size_t i = 3; i < r.data.size(); i += 4) a.push_back(r.data[i]);
    return a;
}

// Runs horizontal, vertical, horizontal, vertical, with t as the scratch plane, so the result
// lands back in p. The order matters because the tests compare this with blur_alpha by exact
// equality, and another order could round differently.
std::vector<float> four_passes(std::vector<float> p, std::size_t w, std::size_t h, std::size_t r) {
    std::vector<float> t(p.size());
    box_h(p, t, w, h, r);
    box_v(t, p, w, h, r);
    box_h(p, t, w, h, r);
    box_v(t, p, w, h, r);
    return p;
}

}  // namespace

TEST(BoxBlur, MatchesTheWindowedMeanWithRepeatedEdges) {
    const std::size_t w = 19, h = 11;
    std::vector<float> src(w * h);
    std::uint32_t s = 9;
    for (float& v : src) {
        // A fixed sequence with 32-bit wraparound gives the same plane on every run. Dropping the
        // low 8 bits leaves 24, which a float holds exactly, so v lies in 0 up to but not
        // including 1.
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(s >> 8) / 16777216.0f;
    }
    // Radius 0 has a window of one sample and must copy the plane. Radius 12 is larger than the
    // height of 11, and 40 is larger than both sides, so those windows run past both ends at once.
    for (std::size_t r : {0u, 1u, 3u, 12u, 40u}) {
        std::vector<float> dh(w * h), dv(w * h);
        box_h(src, dh, w, h, r);
        box_v(src, dv, w, h, r);
        // Signed, because x + k goes below 0 near the edge and would wrap around in std::size_t.
        const auto ir = static_cast<long>(r);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                double mh = 0, mv = 0;
                for (long k = -ir; k <= ir; ++k) {
                    // Clamping the index repeats the edge sample. For x = 0 and r = 3, the steps k
                    // = -3 to 0 all read column 0, so it counts four times.
                    long cx = std::clamp<long>(static_cast<long>(x) + k, 0, static_cast<long>(w) - 1);
                    long cy = std::clamp<long>(static_cast<long>(y) + k, 0, static_cast<long>(h) - 1);
                    mh += src[y * w + static_cast<std::size_t>(cx)];
                    mv += src[static_cast<std::size_t>(cy) * w + x];
                }
                // The divisor stays 2r + 1 at the edges too, since the repeated samples count in
                // full.
                mh /= static_cast<double>(2 * r + 1);
                mv /= static_cast<double>(2 * r + 1);
                // A tolerance is needed here: the reference sums each window afresh in 64-bit,
                // while the box pass carries a 32-bit running sum with its own rounding.
                ASSERT_NEAR(dh[y * w + x], mh, 2e-6) << r << " " << x << "," << y;
                ASSERT_NEAR(dv[y * w + x], mv, 2e-6) << r << " " << x << "," << y;
            }
    }
}

TEST(BoxBlur, RunningSumOrderIsFixed) {
    // The sum starts over the window of pixel 0 and then adds (entering -
    // leaving) at each step, in 32-bit.
    const std::vector<float> src{0.1f, 0.7f, 0.3f, 0.9f, 0.05f};
    std::vector<float> dst(5);
    box_h(src, dst, 5, 1, 1);
    float sum = 0.0f;
    // For pixel 0 the indices -1, 0, 1 clamp to 0, 0, 1, so the sum is 0.1 + 0.1 + 0.7 = 0.9 and
    // the first output is about 0.3.
    for (int j = -1; j <= 1; ++j) sum += src[static_cast<std::size_t>(std::clamp(j, 0, 4))];
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(dst[static_cast<std::size_t>(x)], sum / 3.0f) << x;
        // The difference is formed first and then added; adding and subtracting in two steps could
        // round differently and fail the exact comparison. After x = 0, index 2 enters and the
        // clamped index 0 leaves: 0.9 + (0.3 - 0.1) = 1.1.
        sum += src[static_cast<std::size_t>(std::clamp(x + 2, 0, 4))] -
               src[static_cast<std::size_t>(std::clamp(x - 1, 0, 4))];
    }
}

TEST(BlurAlpha, RadiusRules) {
    FloatRgba layer = square(30, 20, 10, 5, 6);
    layer.data[3] = 1.5f;  // clamped to 1
    const std::vector<float> clamped = [&] {
        auto a = alpha_of(layer);
        a[0] = 1.0f;
        return a;
    }();
    // Zero and negative amounts, minus infinity included, skip the blur but still clamp the alpha.
    EXPECT_EQ(blur_alpha(layer, 0.0f), clamped);
    EXPECT_EQ(blur_alpha(layer, -5.0f), clamped);
    EXPECT_EQ(blur_alpha(layer, -kInf), clamped);
    // 0.5 rounds up: radius 1; NaN counts as positive with r = 1.
    EXPECT_EQ(blur_alpha(layer, 1.0f), four_passes(clamped, 30, 20, 1));
    EXPECT_EQ(blur_alpha(layer, kNaN), four_passes(clamped, 30, 20, 1));
    EXPECT_EQ(blur_alpha(layer, 0.4f), four_passes(clamped, 30, 20, 1));  // at least 1
    // The radius is half the amount, rounded, with a floor of 1. An amount of 0.4 gives 0.2, which
    // would round to 0 and is raised to 1.
    EXPECT_EQ(blur_alpha(layer, 5.0f), four_passes(clamped, 30, 20, 3));  // 2.5 -> 3
    // Beyond the canvas: the radius stops at the larger side.
    EXPECT_EQ(blur_alpha(layer, 1e30f), four_passes(clamped, 30, 20, 30));
    EXPECT_EQ(blur_alpha(layer, kInf), four_passes(clamped, 30, 20, 30));
}

TEST(PaintMask, ShiftsStrengthAndColour) {
    FloatRgba t = FloatRgba::transparent(4, 3);
    std::vector<float> plane(12, 0.0f);
    plane[0] = 0.6f;   // (0, 0)
    plane[5] = 0.25f;  // (1, 1)
    // The shift moves plane values to the right and down: (0, 0) lands on (2, 1) and (1, 1) lands
    // on (3, 2). The strength of 2 then turns 0.6 into 1.2 and 0.25 into 0.5.
    paint_mask(t, plane, {1.0, 0.5, 0.0}, 2, 1, 2.0f);
    // The colour comes in on the encoded sRGB scale and is stored as linear light, so 0.5 has to
    // be decoded. The values 0 and 1 are the same on both scales.
    const auto half = static_cast<float>(vesk::raster::srgb_decode(0.5));
    auto p = t.pixel(2, 1);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], half);
    EXPECT_EQ(p[2], 0.0f);
    EXPECT_EQ(p[3], 1.0f);  // 2 x 0.6 clamped
    EXPECT_EQ(t.pixel(3, 2)[3], 0.5f);
    int painted = 0;
    for (float a : alpha_of(t)) painted += a > 0.0f;
    EXPECT_EQ(painted, 2);
    // A shift as large as the target paints nothing.
    for (auto [dx, dy] : {std::pair<long, long>{4, 0}, {0, 3}, {-4, 0}, {0, -3}, {1L << 40, 0}}) {
        // The shift 1L << 40 has 32 zero low bits. Cut down to 32 bits it would act as no shift at
        // all and paint the whole target.
        FloatRgba u = FloatRgba::transparent(4, 3);
        paint_mask(u, std::vector<float>(12, 1.0f), {1.0, 1.0, 1.0}, dx, dy, 1.0f);
        EXPECT_TRUE(bits_equal(u, FloatRgba::transparent(4, 3)));
    }
    // A short plane is read only where it has values.
    FloatRgba v = FloatRgba::transparent(4, 3);
    // A NaN strength has to leave the target as it was, which also lets the next call start from
    // the same transparent raster.
    paint_mask(v, std::vector<float>(2, 1.0f), {1.0, 1.0, 1.0}, 0, 0, kNaN);
    EXPECT_TRUE(bits_equal(v, FloatRgba::transparent(4, 3)));
    // The plane has two values for twelve pixels, so just (0, 0) and (1, 0) can be painted and (2,
    // 0) has to stay clear.
    paint_mask(v, std::vector<float>(2, 1.0f), {1.0, 1.0, 1.0}, 0, 0, 1.0f);
    EXPECT_EQ(v.pixel(1, 0)[3], 1.0f);
    EXPECT_EQ(v.pixel(2, 0)[3], 0.0f);
}

TEST(Effects, AllOffReturnsTheLayerUnchanged) {
    FloatRgba layer = square(12, 9, 2, 2, 4);
    // The layer is moved into the call below, so the comparison needs its own copy taken
    // beforehand.
    const FloatRgba before = layer.clone();
    EdgeParams p;  // defaults: everything off
    p.glow = 0.0f;
    p.shadow = -1.0f;
    p.stroke = kNaN;
    p.bevel = 0.0f;
    EXPECT_TRUE(bits_equal(bevel_and_effects(std::move(layer), p), before));
}

TEST(Effects, ShadowOffsetsAndBlur) {
    const FloatRgba layer = square(40, 30, 5, 5, 10);
    // Offsets round to whole pixels with halves going away from zero: 8.5 gives 9, -8.5 gives -9,
    // and 8.4 gives 8.
    for (auto [off, shift] : {std::pair{8.5f, 9}, {-8.5f, -9}, {8.4f, 8}, {0.0f, 0}}) {
        EdgeParams p;
        p.shadow = 1.0f;
        p.shadow_blur = 0.0f;  // the unblurred alpha, shifted
        p.shadow_x = off;
        p.shadow_y = 0.0f;
        p.shadow_color = "";  // does not parse: black
        FloatRgba out = edge_effects(layer.clone(), p);
        for (std::size_t y = 0; y < 30; ++y)
            for (std::size_t x = 0; x < 40; ++x) {
                const bool in_layer = x >= 5 && x < 15 && y >= 5 && y < 15;
                // Undoes the shift to find the layer column that casts a shadow on x. The result
                // is negative near the left edge, so it has to be signed.
                const long sx = static_cast<long>(x) - shift;
                const bool in_shadow = sx >= 5 && sx < 15 && y >= 5 && y < 15;
                auto px = out.pixel(x, y);
                // The layer is tested before the shadow because it lies on top. With a shift of 9
                // the shadow covers columns 14 to 23, and column 14 belongs to the opaque square
                // as well.
                if (in_layer) {
                    EXPECT_FLOAT_EQ(px[0], 0.2f);
                    EXPECT_EQ(px[3], 1.0f);
                } else if (in_shadow) {
                    EXPECT_EQ(px[0], 0.0f) << off << " " << x;
                    EXPECT_EQ(px[3], 1.0f) << off << " " << x;
                } else {
                    EXPECT_EQ(px[3], 0.0f) << off << " " << x << "," << y;
                }
            }
    }
    // With shadowX 8.5 on a full-width layer the first 9 columns stay
    // transparent.
    EdgeParams p;
    p.shadow = 1.0f;
    p.shadow_blur = 0.0f;
    p.shadow_x = 8.5f;
    p.shadow_y = 0.0f;
    FloatRgba row1 = FloatRgba::transparent(30, 4);
    for (std::size_t x = 0; x < 30; ++x) row1.pixel(x, 1)[3] = 0.5f;
    FloatRgba out = edge_effects(row1.clone(), p);
    for (std::size_t x = 0; x < 9; ++x) EXPECT_EQ(out.pixel(x, 1)[3], 0.5f) << x;  // layer only
    // Here a shadow of alpha 0.5 lies under a layer of alpha 0.5, which source-over combines to
    // 0.5 + 0.5 x 0.5 = 0.75.
    for (std::size_t x = 9; x < 30; ++x) EXPECT_GT(out.pixel(x, 1)[3], 0.5f) << x;
    // shadowBlur 1: radius 1.
    p.shadow_x = 0.0f;
    p.shadow_blur = 1.0f;
    const FloatRgba sq = square(20, 20, 8, 8, 4);
    FloatRgba blurred = edge_effects(sq.clone(), p);
    const auto plane = four_passes(alpha_of(sq), 20, 20, 1);
    // Column 7 lies just outside the square, where the layer's alpha is 0, so the output alpha is
    // the blurred plane itself.
    EXPECT_EQ(blurred.pixel(7, 10)[3], plane[10 * 20 + 7]);
    EXPECT_GT(blurred.pixel(6, 10)[3], 0.0f);  // two horizontal passes of radius 1 reach 2
    EXPECT_EQ(blurred.pixel(5, 10)[3], 0.0f);
}

TEST(Effects, HugeAndNonFiniteShadowOffsets) {
    const FloatRgba layer = square(16, 16, 4, 4, 6);
    // Besides the infinities, 1e30 and -3e9 are finite values that do not fit a 32-bit integer, so
    // a plain conversion to int would be undefined.
    for (float off : {kInf, -kInf, 1e30f, -3e9f}) {
        EdgeParams p;
        p.shadow = 1.0f;
        p.shadow_x = off;
        FloatRgba out = edge_effects(layer.clone(), p);
        EXPECT_EQ(alpha_of(out), alpha_of(layer)) << off;  // the shadow is off the canvas
    }
    EdgeParams p;
    p.shadow = 1.0f;
    p.shadow_blur = 0.0f;
    p.shadow_x = kNaN;  // no shift
    p.shadow_y = kNaN;
    p.shadow_color = "#ff0000";
    FloatRgba under = FloatRgba::transparent(16, 16);
    // Half-opaque on purpose: an opaque pixel would hide the shadow beneath it, and the checks
    // below could not tell whether the shadow is in place.
    under.pixel(5, 5)[3] = 0.5f;
    FloatRgba out = edge_effects(under.clone(), p);
    EXPECT_GT(out.pixel(5, 5)[0], 0.0f);  // the red shadow lies in place, under the layer
    EXPECT_GT(out.pixel(5, 5)[3], 0.5f);
    EXPECT_EQ(out.pixel(6, 6)[3], 0.0f);
}

TEST(Effects, GlowStrengthAndColour) {
    const FloatRgba layer = square(40, 40, 15, 15, 10);
    EdgeParams p;
    p.glow = 2.0f;
    p.glow_blur = 6.0f;
    p.glow_color = "not a colour";  // white
    FloatRgba out = edge_effects(layer.clone(), p);
    // The glow's mask is the layer's alpha blurred by the same amount. Outside the square nothing
    // covers it, so the expected alpha there is min(1, 2v).
    const auto plane = blur_alpha(layer, 6.0f);
    for (std::size_t y = 0; y < 40; ++y)
        for (std::size_t x = 0; x < 40; ++x) {
            const bool in_layer = x >= 15 && x < 25 && y >= 15 && y < 25;
            if (in_layer) continue;
            const float v = plane[y * 40 + x];
            auto px = out.pixel(x, y);
            if (v >= 0.5f) {
                EXPECT_EQ(px[3], 1.0f) << x << "," << y;
                EXPECT_EQ(px[0], 1.0f);
            } else if (v > 0.0f) {
                // Exact equality holds because doubling a float this size changes its exponent and
                // not its digits.
                EXPECT_EQ(px[3], 2.0f * v) << x << "," << y;
            } else {
                EXPECT_EQ(px[3], 0.0f);
            }
        }
    // Huge blur radii stop at the canvas.
    p.glow_blur = kInf;
    FloatRgba wide = edge_effects(layer.clone(), p);
    EXPECT_GT(wide.pixel(0, 0)[3], 0.0f);
}

TEST(Effects, StrokeOfASinglePixel) {
    FloatRgba layer = FloatRgba::transparent(11, 11);
    auto c = layer.pixel(5, 5);
    c[0] = 0.5f;
    c[3] = 1.0f;
    EdgeParams p;
    p.stroke = 3.0f;
    p.stroke_color = "#00ff00";
    FloatRgba out = edge_effects(std::move(layer), p);
    // The stroke stamps the alpha at the centre and at eight directions on a circle of radius 3. A
    // diagonal step is 3 x 0.7071 = 2.12, rounded to 2. It is a ring of points and not a filled
    // disc: (1, 0) stays clear.
    std::vector<std::pair<int, int>> want{{0, 0},  {3, 0},  {2, 2},   {0, 3}, {-2, 2},
                                          {-3, 0}, {-2, -2}, {0, -3}, {2, -2}};
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x) {
            bool on = false;
            for (auto [dx, dy] : want) on |= (x == 5 + dx && y == 5 + dy);
            auto px = out.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
            EXPECT_EQ(px[3], on ? 1.0f : 0.0f) << x << "," << y;
            // The centre is left out because the layer's own colour covers the stroke there.
            if (on && (x != 5 || y != 5)) {
                EXPECT_EQ(px[1], 1.0f);
                EXPECT_EQ(px[0], 0.0f);
            }
        }
    EXPECT_EQ(out.pixel(5, 5)[0], 0.5f);  // the layer lies on top
    // A stroke that is not finite or is huge never reads outside the plane.
    for (float s : {kInf, 1e30f, 4e9f}) {
        FloatRgba l2 = FloatRgba::transparent(11, 11);
        l2.pixel(5, 5)[3] = 1.0f;
        EdgeParams q;
        q.stroke = s;
        FloatRgba o2 = edge_effects(std::move(l2), q);
        EXPECT_EQ(o2.pixel(5, 5)[3], 1.0f) << s;
    }
}

TEST(Bevel, DepthAngleAndFlatLayers) {
    // Opaque over the whole canvas: every gradient is 0, nothing changes.
    FloatRgba full = FloatRgba::filled(12, 12, {0.3f, 0.2f, 0.1f, 1.0f});
    const FloatRgba full0 = full.clone();
    bevel(full, 1.0f, 4.0f, 135.0f);
    EXPECT_TRUE(bits_equal(full, full0));

    // Depth 0, negative or NaN: radius 1, like depth 1.
    const FloatRgba sq = square(24, 24, 8, 8, 8);
    FloatRgba ref = sq.clone();
    bevel(ref, 0.5f, 1.0f, 135.0f);
    for (float d : {0.0f, -7.0f, 0.4f, kNaN}) {
        FloatRgba b = sq.clone();
        bevel(b, 0.5f, d, 135.0f);
        EXPECT_TRUE(bits_equal(b, ref)) << d;
    }
    // Huge depths stop at the canvas.
    FloatRgba big = sq.clone(), capped = sq.clone();
    // The canvas is 24 pixels a side, so an infinite depth has to give the same bits as a depth of
    // 24.
    bevel(big, 0.5f, kInf, 135.0f);
    bevel(capped, 0.5f, 24.0f, 135.0f);
    EXPECT_TRUE(bits_equal(big, capped));

    // Angle 0: light from the right. Left edge darkens, right edge brightens.
    FloatRgba lit = sq.clone();
    bevel(lit, 0.2f, 2.0f, 0.0f);
    EXPECT_LT(lit.pixel(8, 12)[0], 0.2f);
    EXPECT_GT(lit.pixel(15, 12)[0], 0.2f);
    EXPECT_EQ(lit.pixel(8, 12)[3], 1.0f);  // alpha untouched
    // The centre row's top and bottom see no vertical light at angle 0.
    EXPECT_FLOAT_EQ(lit.pixel(12, 8)[0], 0.2f);
    // Shade levels are added on the encoded scale: one pixel by hand.
    {
        // The bevel smooths the alpha with one horizontal and one vertical pass, half of what
        // blur_alpha does. The depth of 2 is the radius.
        std::vector<float> a = alpha_of(sq), t(a.size());
        box_h(a, t, 24, 24, 2);
        box_v(t, a, 24, 24, 2);
        // Half the difference between the right and left neighbours of (8, 12). The five-wide
        // windows hold 4 and 2 covered pixels, so gx = 0.5 x (0.8 - 0.4) = 0.2.
        const float gx = 0.5f * (a[12 * 24 + 9] - a[12 * 24 + 7]);
        const float gy = -0.5f * (a[13 * 24 + 8] - a[11 * 24 + 8]);
        // With strength 0.2 this makes k = 153, and the shade below is -0.2 x 153 = -30.6 levels.
        // The encoded colour is near 123.6 levels, so about 93 remain before decoding.
        const float k = 0.2f * 3.0f * 255.0f;
        const float shade = -(gx * 1.0f + gy * 0.0f) * k;
        // Makes sure the pixel is on the darkening side. The next lines clamp at 0 and not at 1,
        // which is enough just for a negative shade.
        ASSERT_LT(shade, 0.0f);
        double v = (static_cast<double>(shade) + 255.0 * vesk::raster::srgb_encode(0.2f)) / 255.0;
        v = v < 0.0 ? 0.0 : v;
        EXPECT_EQ(lit.pixel(8, 12)[0], static_cast<float>(vesk::raster::srgb_decode(v)));
    }

    // A NaN angle shades nothing; no strength means no bevel.
    FloatRgba nan_angle = sq.clone();
    bevel(nan_angle, 0.5f, 2.0f, kNaN);
    EXPECT_TRUE(bits_equal(nan_angle, sq));
    FloatRgba off = sq.clone();
    bevel(off, kNaN, 2.0f, 0.0f);
    EXPECT_TRUE(bits_equal(off, sq));
}
