// Blend modes, layer blending and frame alignment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "align_reference.h"
#include "stack.h"
#include "vesk_core.h"

namespace {

// Checks blending and frame alignment, both through the C entry points and by calling the
// vesk::stack functions directly. Expected values come from hand-worked tables, from a per-pixel
// recomputation with blend_mode, or from the direct search in align_reference. The random input
// comes from fixed seeds, so a failing case repeats exactly. Failure tests start from marker
// values in the output, so a write by a rejected call would show. The C calls return 0 on success,
// -1 for a null pointer or bad size and -2 for an unknown mode.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Puts the same value in all three channels, so a table row needs one number per input and the
// channels must agree. The -9 start value lies outside 0..1: if nothing were written, the channels
// would still agree, but the returned -9 would match no expected result.
double blend1(std::uint32_t mode, double b, double c, double o) {
    const double base[3] = {b, b, b}, top[3] = {c, c, c};
    double out[3] = {-9, -9, -9};
    EXPECT_EQ(vesk_blend(mode, base, top, out, o), 0);
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(out[0], out[2]);
    return out[0];
}

// Fills a tightly packed w x h image, three bytes per pixel, with the low 8 bits of each draw. The
// same seed gives the same bytes.
std::vector<std::uint8_t> noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * 3);
    for (auto& x : v) x = static_cast<std::uint8_t>(rng());
    return v;
}

// A textured scene, optionally seen through a camera moved by (sx, sy):
// pixel (x, y) shows the scene's point (x - sx, y - sy).
std::vector<std::uint8_t> scene(int w, int h, int sx, int sy) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The pattern is computed from scene coordinates, so pixels that enter at an edge show
            // new scene content, not a repeated border. u and t go negative for positive shifts,
            // and the mask still gives a byte: u = -1, t = 0 gives -37 & 255 = 219.
            const int u = x - sx, t = y - sy;
            const auto l = static_cast<std::uint8_t>(((u * 37) ^ (t * 91) ^ (u * t)) & 255);
            std::uint8_t* p = &v[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = l;
            // The cast wraps modulo 256, so l = 100 gives 44 here.
            p[1] = static_cast<std::uint8_t>(l * 3);
            p[2] = static_cast<std::uint8_t>(255 - l);
        }
    return v;
}

}  // namespace

TEST(Blend, ModeTable) {
    // b is the base value, c the layer value, o the opacity and want the result. Inputs are
    // clamped, the mode is computed, opacity mixes it with the base, and only then is the result
    // clamped. In the second row 0.6 + 0.5 * (1.3 - 0.6) = 0.95; clamping the sum 1.3 before the
    // mix would give 0.8.
    struct Case {
        std::uint32_t mode;
        double b, c, o, want;
    } cases[] = {
        {0, 0.6, 0.7, 1.0, 1.0},                    // add saturates
        {0, 0.6, 0.7, 0.5, 0.95},                   // ... only after the mix
        {1, 0.5, 0.5, 1.0, 0.75},                   // screen
        {2, 0.5, 0.4, 1.0, 0.2},                    // multiply
        {3, 0.2, 0.7, 1.0, 0.7},                    // lighten
        {4, 0.2, 0.7, 1.0, 0.2},                    // darken
        {5, 0.2, 0.7, 1.0, 0.45},                   // average
        {6, 0.25, 0.5, 1.0, 0.25},                  // overlay, lower branch 2bc
        {6, 0.5, 0.5, 1.0, 0.5},                    // b = 0.5 takes the upper branch: 1 - 2*0.5*0.5
        {6, 0.5, 0.2, 1.0, 1.0 - 2.0 * 0.5 * 0.8},  // upper branch (lower would give 0.2)
        {2, 1.5, -0.5, 1.0, 0.0},                   // inputs clamped first
        {0, -1.0, 0.3, 1.0, 0.3},
        {2, 0.8, 0.5, 2.0, 0.4},                    // opacity clamped to 1
        {2, 0.8, 0.5, -1.0, 0.8},                   // ... and to 0
        {2, 0.8, 0.5, kNaN, 0.8},                   // NaN opacity acts as 0
        {2, kNaN, 0.5, 1.0, 0.0},                   // NaN channels act as 0
    };
    for (const auto& c : cases)
        EXPECT_NEAR(blend1(c.mode, c.b, c.c, c.o), c.want, 1e-15)
            << "mode " << c.mode << " b " << c.b << " c " << c.c << " o " << c.o;
}

TEST(Blend, InternalModesAboveSixComputeAsOverlay) {
    // The base values cover both overlay branches: 0.3 takes the lower one, 0.5 and 0.9 the upper.
    const std::array<double, 3> b{0.3, 0.5, 0.9}, c{0.6, 0.1, 0.4};
    EXPECT_EQ(vesk::stack::blend_mode(7, b, c, 0.7), vesk::stack::blend_mode(6, b, c, 0.7));
    EXPECT_EQ(vesk::stack::blend_mode(0xFFFFFFFFu, b, c, 0.7), vesk::stack::blend_mode(6, b, c, 0.7));
}

TEST(Blend, Codes) {
    const double v[3] = {0.1, 0.2, 0.3};
    double out[3] = {7, 7, 7};
    EXPECT_EQ(vesk_blend(7, v, v, out, 1), -2);
    EXPECT_EQ(vesk_blend(0xFFFFFFFFu, v, v, out, 1), -2);
    EXPECT_EQ(vesk_blend(0, nullptr, v, out, 1), -1);
    EXPECT_EQ(vesk_blend(0, v, nullptr, out, 1), -1);
    EXPECT_EQ(vesk_blend(7, v, v, nullptr, 1), -1);  // pointers before the mode
    // The 7 set above must survive, since a rejected call leaves the output alone.
    EXPECT_EQ(out[0], 7);
}

TEST(BlendLayer, OverlapOnly) {
    // The layer is narrower but taller than the base, so swapping width and height in the clipping
    // would show.
    const int bw = 8, bh = 6, lw = 7, lh = 7;
    auto base = noise(bw, bh, 1);
    const auto layer = noise(lw, lh, 2);
    // Covers partial overlap at several corners, a layer inside the left and top edges, and two
    // offsets that just miss: at x = 8 the layer starts one past the last column, and at y = -7
    // its last row is -1. The extreme offsets would overflow an int if the layer size were simply
    // added to or subtracted from them.
    struct Case {
        int x, y;
    } cases[] = {{-5, -5}, {0, 0}, {3, 2}, {6, 5}, {-6, 4}, {8, 0}, {0, -7}, {-2147483647 - 1, 0}, {2147483647, 2147483647}};
    for (std::uint32_t mode = 0; mode <= 6; ++mode)
        for (const auto& c : cases) {
            // Blending writes in place, so each case works on a copy and base stays intact for
            // computing the expected bytes.
            auto got = base;
            ASSERT_EQ(vesk_stack_blend_layer(got.data(), bw, bh, layer.data(), lw, lh, c.x, c.y, 0.6, mode), 0);
            for (int j = 0; j < bh; ++j)
                for (int i = 0; i < bw; ++i) {
                    // Maps a base pixel to layer coordinates: with c.x = -5, base column 0 shows
                    // layer column 5.
                    const long li = static_cast<long>(i) - c.x, lj = static_cast<long>(j) - c.y;
                    const std::size_t at = (static_cast<std::size_t>(j) * bw + i) * 3;
                    for (int ch = 0; ch < 3; ++ch) {
                        // Outside the overlap the base byte must come through unchanged, so it is
                        // the default.
                        int want = base[at + ch];
                        if (li >= 0 && lj >= 0 && li < lw && lj < lh) {
                            const double b = base[at + ch] / 255.0;
                            const double t = layer[(static_cast<std::size_t>(lj) * lw + li) * 3 + ch] / 255.0;
                            const double r = vesk::stack::blend_mode(mode, {b, b, b}, {t, t, t}, 0.6)[0];
                            want = static_cast<int>(std::round(r * 255.0));
                        }
                        ASSERT_EQ(got[at + ch], want) << "mode " << mode << " at " << c.x << "," << c.y;
                    }
                }
        }
}

TEST(BlendLayer, ExactBytesAndNoOps) {
    // add at full opacity: 100 + 60 = 160; at 0.5: 100 + 0.5 * 60 = 130.
    std::uint8_t base[3] = {100, 200, 250}, layer[3] = {60, 60, 60};
    ASSERT_EQ(vesk_stack_blend_layer(base, 1, 1, layer, 1, 1, 0, 0, 0.5, 0), 0);
    EXPECT_EQ(base[0], 130);
    EXPECT_EQ(base[1], 230);
    EXPECT_EQ(base[2], 255);  // 250 + 30 saturates
    // Half-way values round away from zero: 0.5 * (1 - 0) / 255 * 255 = 0.5 -> 1.
    std::uint8_t b2[3] = {0, 0, 0}, l2[3] = {1, 1, 1};
    ASSERT_EQ(vesk_stack_blend_layer(b2, 1, 1, l2, 1, 1, 0, 0, 0.5, 5 /* average */), 0);
    EXPECT_EQ(b2[0], 0);  // 0.5 * 0.5 / 255 * 255 = 0.25 -> 0
    // b2 is still 0 here because the average call rounded down to 0, so the add starts from a
    // black base.
    ASSERT_EQ(vesk_stack_blend_layer(b2, 1, 1, l2, 1, 1, 0, 0, 0.5, 0 /* add */), 0);
    EXPECT_EQ(b2[0], 1);  // 0.5 -> 1

    const auto orig = noise(5, 4, 9);
    // The layer covers the whole image, so an unchanged result must come from the opacity and not
    // from a lack of overlap.
    const auto layer2 = noise(5, 4, 10);
    for (double o : {0.0, -3.0, kNaN}) {
        auto img = orig;
        EXPECT_EQ(vesk_stack_blend_layer(img.data(), 5, 4, layer2.data(), 5, 4, 0, 0, o, 0), 0);
        EXPECT_EQ(img, orig) << o;
    }
}

TEST(BlendLayer, Codes) {
    std::uint8_t px[3] = {1, 2, 3};
    const std::uint8_t l[3] = {4, 5, 6};
    struct Case {
        std::uint8_t* base;
        int bw, bh;
        const std::uint8_t* layer;
        int lw, lh;
        std::uint32_t mode;
        int want;
    } cases[] = {
        {nullptr, 1, 1, l, 1, 1, 0, -1}, {px, 1, 1, nullptr, 1, 1, 0, -1},
        {px, 0, 1, l, 1, 1, 0, -1},      {px, 1, -1, l, 1, 1, 0, -1},
        {px, 1, 1, l, 0, 1, 0, -1},      {px, 1, 1, l, 1, -4, 0, -1},
        {px, 0, 1, l, 1, 1, 9, -1},      // sizes before the mode
        {px, 1, 1, l, 1, 1, 7, -2},      {px, 1, 1, l, 1, 1, 6, 0},
    };
    // Opacity 0 keeps the shared px unchanged between rows. The row with mode 7 shows that the
    // mode is still checked when the layer would have no effect.
    for (const auto& c : cases)
        EXPECT_EQ(vesk_stack_blend_layer(c.base, c.bw, c.bh, c.layer, c.lw, c.lh, 0, 0, 0.0, c.mode), c.want);
}

TEST(BlendLayer, SliceErrors) {
    // Twelve bytes are exactly 2 x 2 pixels of three channels. The 2 x 3 base and the 3 x 2 layer
    // below would each need 18.
    std::vector<std::uint8_t> base(12), layer(12);
    auto st = vesk::stack::blend_slice(base, 2, 3, layer, 2, 2, 1.0, {0, 0}, 0);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "base buffer does not match its size");
    st = vesk::stack::blend_slice(base, 2, 2, layer, 3, 2, 1.0, {0, 0}, 0);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "layer buffer does not match its size");
    // Both buffers are wrong here: a base of width 0 needs 0 bytes but has 12, and the layer needs
    // 18 but has 5.
    st = vesk::stack::blend_slice(base, 0, 2, std::span<const std::uint8_t>(layer).first(5), 3, 2, 1.0, {0, 0}, 0);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "base buffer does not match its size");  // the base is tested first
}

TEST(Align, FindsTheShift) {
    // Even at the largest shift searched, 64, the frames still share 136 columns or 86 rows.
    const int w = 200, h = 150;
    const auto a = scene(w, h, 0, 0);
    std::int32_t out[2] = {99, 99};
    ASSERT_EQ(vesk_stack_align(a.data(), a.data(), w, h, 8, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    // sx and sy move the second frame; wx and wy are the expected answer, positive when its
    // content lies further right or down.
    struct Case {
        int sx, sy, radius, wx, wy;
    } cases[] = {
        {3, 0, 8, 3, 0},       // a copy shifted right by 3
        {-5, 2, 8, -5, 2},
        {3, 0, 0, 0, 0},       // radius 0: no search
        {3, 0, -7, 0, 0},
        {3, 0, 2, 2, 0},       // out of reach: the nearest best within the radius (checked below)
        {64, 0, 1000, 64, 0},  // radius 1000 searches +-64
        {0, -64, 64, 0, -64},
        {-64, 30, 1000, -64, 30},
    };
    for (const auto& c : cases) {
        const auto b = scene(w, h, c.sx, c.sy);
        ASSERT_EQ(vesk_stack_align(a.data(), b.data(), w, h, c.radius, out), 0);
        // The branch is chosen by the radius alone, so wx and wy of a radius 2 row are not
        // compared.
        if (c.radius == 2) {  // no exact answer in reach: whatever the direct search picks
            const auto ref = align_reference(a.data(), b.data(), w, h, c.radius);
            EXPECT_EQ(out[0], ref.first);
            EXPECT_EQ(out[1], ref.second);
        } else {
            EXPECT_EQ(out[0], c.wx) << c.sx << "," << c.sy << " r " << c.radius;
            EXPECT_EQ(out[1], c.wy) << c.sx << "," << c.sy << " r " << c.radius;
        }
    }
}

TEST(Align, MatchesTheDirectSearchOnManyShapes) {
    std::mt19937 rng(123);
    // Several shapes are smaller than the search radius in one or both directions, so many shifts
    // leave no overlap at all.
    struct Shape {
        int w, h;
    } shapes[] = {{1, 1}, {1, 5}, {6, 1}, {2, 2}, {7, 3}, {13, 40}, {95, 97}, {191, 100}, {200, 300}, {97, 400}, {30, 150}};
    for (const auto& s : shapes)
        for (int trial = 0; trial < 3; ++trial) {
            // The seed is drawn from the shared generator, so adding or reordering shapes changes
            // the data of the cases after it.
            auto a = noise(s.w, s.h, rng());
            // b: a smoothed copy of a with a random shift, plus noise.
            const int sx = static_cast<int>(rng() % 9) - 4, sy = static_cast<int>(rng() % 9) - 4;
            auto b = a;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        // Source positions outside the frame repeat the edge: with sx = 3, columns
                        // 0 to 2 all read column 0.
                        const int X = std::clamp(x - sx, 0, s.w - 1), Y = std::clamp(y - sy, 0, s.h - 1);
                        // The XOR touches only the low three bits, so a byte moves by at most 7
                        // and the shifted copy stays close but not exact.
                        b[(static_cast<std::size_t>(y) * s.w + x) * 3 + ch] = static_cast<std::uint8_t>(
                            a[(static_cast<std::size_t>(Y) * s.w + X) * 3 + ch] ^ (rng() & 7));
                    }
            if (trial == 2) b = a;  // identical frames: ties everywhere but (0, 0)
            // 70 acts as 64; the direct search is slow, so the large radius
            // only on the small shapes.
            const int radius = trial == 0 ? 5 : (s.w * s.h <= 5000 ? 70 : 9);
            std::int32_t out[2] = {99, 99};
            ASSERT_EQ(vesk_stack_align(a.data(), b.data(), s.w, s.h, radius, out), 0);
            const auto ref = align_reference(a.data(), b.data(), s.w, s.h, radius);
            // The comparison is with the direct search and not with (sx, sy), since on a tiny
            // frame the shift applied need not be the best match.
            EXPECT_EQ(out[0], ref.first) << s.w << "x" << s.h << " trial " << trial;
            EXPECT_EQ(out[1], ref.second) << s.w << "x" << s.h << " trial " << trial;
        }
}

TEST(Align, OnePixelAndCodes) {
    const std::uint8_t a[3] = {10, 20, 30}, b[3] = {200, 100, 0};
    std::int32_t out[2] = {99, 99};
    // A 1 x 1 frame has only the zero shift to score.
    ASSERT_EQ(vesk_stack_align(a, b, 1, 1, 64, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    // The successful call wrote zeros, so the markers are set again for the failing calls below.
    out[0] = out[1] = 99;
    EXPECT_EQ(vesk_stack_align(nullptr, b, 1, 1, 1, out), -1);
    EXPECT_EQ(vesk_stack_align(a, nullptr, 1, 1, 1, out), -1);
    EXPECT_EQ(vesk_stack_align(a, b, 1, 1, 1, nullptr), -1);
    EXPECT_EQ(vesk_stack_align(a, b, 0, 1, 1, out), -1);
    EXPECT_EQ(vesk_stack_align(a, b, 1, -1, 1, out), -1);
    EXPECT_EQ(out[0], 99);
    // Internally a short buffer has no result.
    EXPECT_FALSE(vesk::stack::align_translation({a, 3}, {b, 2}, 1, 1, 1));
    // A zero width has no result either, even though both buffers hold a full pixel.
    EXPECT_FALSE(vesk::stack::align_translation({a, 3}, {b, 3}, 0, 1, 1));
}
