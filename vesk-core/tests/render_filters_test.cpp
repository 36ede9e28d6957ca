// The 14 layer filters on small 8-bit fixtures, and their float wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "raster.h"
#include "render.h"

using vesk::FloatRgba;
using vesk::render::apply_filter;
using vesk::render::filter_rgba8;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tightly packed 8-bit RGBA, row by row. at() returns the first of a pixel's four bytes and checks
// no bounds, so callers keep x < w and y < h.
struct Img {
    std::size_t w, h;
    Bytes px;
    std::uint8_t* at(std::size_t x, std::size_t y) { return px.data() + (y * w + x) * 4; }
    const std::uint8_t* at(std::size_t x, std::size_t y) const { return px.data() + (y * w + x) * 4; }
};

Img flat(std::size_t w, std::size_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
         std::uint8_t a = 255) {
    Img im{w, h, Bytes(w * h * 4)};
    for (std::size_t i = 0; i < w * h; ++i) {
        im.px[i * 4] = r;
        im.px[i * 4 + 1] = g;
        im.px[i * 4 + 2] = b;
        im.px[i * 4 + 3] = a;
    }
    return im;
}

// A linear congruential generator modulo 2^32, so a seed repeats the same image on every platform.
// The top byte is taken because the low bits of such a generator have short periods. Alpha is
// noise too, which gives the alpha checks varied values to compare.
Img noise(std::size_t w, std::size_t h, std::uint32_t seed) {
    Img im{w, h, Bytes(w * h * 4)};
    for (auto& v : im.px) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    return im;
}

// The target starts as a copy of the source, so a filter that writes nothing to a pixel leaves the
// source value there. The tests that expect an unchanged image or border hold in that case as
// well.
Img run(const std::string& name, const Img& s, float amount, std::uint32_t seed = 1) {
    Img d = s;
    filter_rgba8(name, s.px, d.px, s.w, s.h, seed, amount);
    return d;
}

// Rounds halves away from zero, then clamps before the cast, since converting a float outside
// 0..255 to a byte is undefined. For example 117.65 gives 118 and 260.1 gives 255.
std::uint8_t q(float v) {
    float r = std::round(v);
    return r <= 0.0f ? 0 : (r >= 255.0f ? 255 : static_cast<std::uint8_t>(r));
}

// The alpha bytes of a filtered image equal the source's.
void expect_alpha_kept(const Img& s, const Img& d, const std::string& name) {
    // ASSERT_EQ returns from this helper only: the first bad byte ends the check of this image,
    // and the caller goes on with its next filter or amount.
    for (std::size_t i = 3; i < s.px.size(); i += 4) ASSERT_EQ(s.px[i], d.px[i]) << name << " " << i;
}

}  // namespace

TEST(Filters, UnknownNamesAndNoneChangeNothing) {
    const Img s = noise(7, 5, 3);
    // Names must match exactly: a capital letter or a trailing space makes a name unknown, and an
    // unknown name is a plain copy rather than an error.
    for (const char* name : {"none", "Mono", "", "blur ", "sepia"})
        EXPECT_EQ(run(name, s, 1.0f).px, s.px) << name;
}

TEST(Filters, OnlyHalftoneWritesAlpha) {
    const Img s = noise(9, 9, 4);
    // Halftone is left out because it sets alpha to 0 or 255 itself. Two amounts are tried, so a
    // filter that touched alpha only at part or full strength would still show.
    for (const char* name : {"mono", "fade", "blur", "metal", "swirl", "marble", "glitch", "emboss",
                             "ripple", "streak", "brushed", "posterize", "scanline"})
        for (float t : {0.3f, 1.0f}) expect_alpha_kept(s, run(name, s, t), name);
}

TEST(Filters, AmountFreeFiltersIgnoreTheAmount) {
    const Img s = noise(8, 8, 5);
    for (const char* name : {"mono", "fade", "halftone", "scanline"})
        EXPECT_EQ(run(name, s, 0.1f).px, run(name, s, 1.0f).px) << name;
}

TEST(Filters, MonoAndFadeFormulas) {
    Img s = flat(1, 1, 200, 100, 50);
    // The weights add up to 1, so a grey input keeps its value. Here y = 42.52 + 71.52 + 3.61 =
    // 117.65, and mono writes 118 to all three channels.
    const float y = 0.2126f * 200.0f + 0.7152f * 100.0f + 0.0722f * 50.0f;
    Img m = run("mono", s, 0.5f);
    EXPECT_EQ(m.px, (Bytes{q(y), q(y), q(y), 255}));
    // hi grows towards white and lo towards black, so fade warms the lights and cools the darks.
    // With l = 0.461, hi is 0.213 and lo 0.290; red becomes 144 + 32.94 + 12 + 2.13 - 1.16 =
    // 189.9, stored as 190.
    const float l = y / 255.0f, hi = l * l, lo = (1.0f - l) * (1.0f - l);
    Img f = run("fade", s, 0.5f);
    EXPECT_EQ(f.px[0], q(0.72f * 200.0f + 0.28f * y + 12.0f + 10.0f * hi - 4.0f * lo));
    EXPECT_EQ(f.px[1], q(0.72f * 100.0f + 0.28f * y + 10.0f + 3.0f * hi));
    EXPECT_EQ(f.px[2], q(0.72f * 50.0f + 0.28f * y + 8.0f - 7.0f * hi + 7.0f * lo));
    // Black lifts, white stays near white: a washed-out tone.
    Img b = run("fade", flat(1, 1, 0, 0, 0), 0.5f);
    EXPECT_EQ(b.px[0], 8);  // 12 - 4
    EXPECT_EQ(b.px[2], 15);  // 8 + 7
}

TEST(Filters, BlurRadiusOneUsesOnlyTheDiagonals) {
    Img s = flat(5, 5, 0, 0, 0);
    s.at(2, 2)[0] = 200;
    // The radius is round(8 * amount), and 8 * 0.0625 = 0.5 rounds up to 1. Samples step by 2 from
    // -1, so only offsets -1 and +1 occur on each axis.
    Img d = run("blur", s, 0.0625f);  // r = 1
    EXPECT_EQ(d.at(2, 2)[0], 0);      // its own place: the mean of its dark diagonals
    // Each diagonal neighbour sees the bright pixel as one of its four samples: 200 / 4 = 50. The
    // direct neighbours below never sample it.
    for (auto [x, y] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) EXPECT_EQ(d.at(x, y)[0], 50);
    for (auto [x, y] : {std::pair{2, 1}, {1, 2}, {3, 2}, {2, 3}}) EXPECT_EQ(d.at(x, y)[0], 0);
    // Corner (0, 0) has one diagonal inside: (1, 1).
    s.at(1, 1)[1] = 80;
    d = run("blur", s, 0.0625f);
    // Samples outside the image are dropped from the divisor too, so the one remaining sample
    // gives 80 and not 80 / 4 = 20.
    EXPECT_EQ(d.at(0, 0)[1], 80);
    // Below 1/16 the radius is 0: only the 8-bit quantisation remains.
    EXPECT_EQ(run("blur", s, 0.06f).px, s.px);
    // A 1-pixel-wide image at r = 1 has no sample: left as it is.
    Img thin = noise(1, 4, 9);
    EXPECT_EQ(run("blur", thin, 0.0625f).px, thin.px);
}

TEST(Filters, BlurMatchesTheDirectSparseWindow) {
    // Running sums along both axes: images narrower, shorter and wider than
    // the window, with both parities of every size.
    for (auto [W, H] : {std::pair{23, 17}, {1, 9}, {2, 3}, {40, 5}, {6, 31}, {64, 64}})
    for (float t : {0.0625f, 0.2f, 0.5f, 0.8f, 1.0f}) {
        // The seed depends on the width, so the sizes do not share one noise sequence.
        const Img s = noise(W, H, 6 + W);
        const Img d = run("blur", s, t);
        // The amounts give radii 1, 2, 4, 6 and 8. Even radii include the pixel's own row and
        // column; radius 1 skips both.
        const int r = static_cast<int>(std::round(8.0f * t));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Integer sums keep this reference exact: at most 81 samples of 255, or 20655,
                // which a float holds without loss. The division is the first step that can round.
                int sum[3] = {0, 0, 0}, n = 0;
                for (int j = -r; j <= r; j += 2)
                    for (int i = -r; i <= r; i += 2) {
                        int sx = x + i, sy = y + j;
                        if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
                        for (int c = 0; c < 3; ++c) sum[c] += s.at(sx, sy)[c];
                        ++n;
                    }
                for (int c = 0; c < 3; ++c) {
                    // n is 0 for the 1-pixel-wide image at radius 1, where both sample columns
                    // fall outside. The source value must then stay, and the division by zero is
                    // avoided.
                    const std::uint8_t want =
                        n ? q(static_cast<float>(sum[c]) / static_cast<float>(n)) : s.at(x, y)[c];
                    ASSERT_EQ(d.at(x, y)[c], want) << t << " " << x << "," << y;
                }
            }
    }
}

TEST(Filters, MetalAndEmbossKeepTheirBorder) {
    // A 2 by 2 image is all border, so both filters must return it untouched. The 3 by 3 image
    // below has exactly one inner pixel, (1, 1).
    const Img two = noise(2, 2, 7);
    EXPECT_EQ(run("metal", two, 1.0f).px, two.px);
    EXPECT_EQ(run("emboss", two, 1.0f).px, two.px);
    const Img three = noise(3, 3, 8);
    for (const char* name : {"metal", "emboss"}) {
        const Img d = run(name, three, 1.0f);
        for (std::size_t y = 0; y < 3; ++y)
            for (std::size_t x = 0; x < 3; ++x)
                if (x != 1 || y != 1) {
                    for (int c = 0; c < 4; ++c) EXPECT_EQ(d.at(x, y)[c], three.at(x, y)[c]) << name;
                }
        const std::uint8_t* p = three.at(1, 1);
        // Edge strength comes from the red channel alone: the centre's absolute differences to its
        // right and lower neighbours. The bytes promote to int, so the differences can go negative
        // before abs.
        const float e = static_cast<float>(std::abs(p[0] - three.at(2, 1)[0]) +
                                           std::abs(p[0] - three.at(1, 2)[0]));
        if (std::string(name) == "emboss") {
            // The cap at 255 comes before the channel factors, so a strong edge still gives green
            // 0.7 * 255 and not full white.
            const float v = std::min(2.0f * 1.0f * e, 255.0f);
            EXPECT_EQ(d.at(1, 1)[0], q(v));
            EXPECT_EQ(d.at(1, 1)[1], q(0.7f * v));
            EXPECT_EQ(d.at(1, 1)[2], q(0.9f * v));
        } else {
            const float y601 = 0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2];
            // Metal adds the edge to a dimmed luma plus a base of 18. Blue's factor 1.02 can lift
            // a capped v to 260.1, which q brings back to 255.
            const float v = std::min(0.55f * y601 + 1.0f * 0.55f * e + 18.0f, 255.0f);
            EXPECT_EQ(d.at(1, 1)[0], q(0.92f * v));
            EXPECT_EQ(d.at(1, 1)[1], q(0.96f * v));
            EXPECT_EQ(d.at(1, 1)[2], q(1.02f * v));
        }
    }
    // Flat areas emboss to black.
    const Img f = run("emboss", flat(4, 4, 90, 90, 90), 1.0f);
    EXPECT_EQ(f.at(1, 1)[0], 0);
    EXPECT_EQ(f.at(2, 2)[2], 0);
}

TEST(Filters, SwirlTwistsAboutTheCentreAndClampsAtTheBorder) {
    const Img s = noise(16, 12, 9);
    const Img d = run("swirl", s, 1.0f);
    EXPECT_NE(d.px, s.px);
    // Every output colour is some source pixel's colour.
    for (std::size_t y = 0; y < 12; ++y)
        for (std::size_t x = 0; x < 16; ++x) {
            // The search accepts a match at any position, so it does not pin down the twist. It
            // catches blending between pixels, which would make colours the noise does not hold.
            bool found = false;
            for (std::size_t i = 0; i < 16 * 12 && !found; ++i)
                found = s.px[i * 4] == d.at(x, y)[0] && s.px[i * 4 + 1] == d.at(x, y)[1] &&
                        s.px[i * 4 + 2] == d.at(x, y)[2];
            ASSERT_TRUE(found);
        }
    // The centre pixel (8, 6) has rho = 0: it samples itself.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(d.at(8, 6)[c], s.at(8, 6)[c]);
    // One pixel: nothing to move.
    const Img one = noise(1, 1, 2);
    EXPECT_EQ(run("swirl", one, 1.0f).px, one.px);
}

TEST(Filters, MarbleTintsAGreyLayer) {
    const Img s = flat(6, 4, 100, 100, 100);
    const Img d = run("marble", s, 0.5f);
    const float y601 = 0.3f * 100.0f + 0.59f * 100.0f + 0.11f * 100.0f;
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 6; ++x) {
            const float p = std::sin(static_cast<float>(y) * 0.018f) * 2.4f;
            const float n = std::sin(p + static_cast<float>(x) * 0.025f) +
                            std::sin(static_cast<float>(y) * 0.041f + static_cast<float>(x) * 0.01f);
            // n lies within -2..2, so at amount 0.5 the veins move the luma of 100 by at most 28.
            // At (0, 0) n is 0 and the pixel becomes 96, 98, 105.
            const float v = std::clamp(28.0f * 0.5f * n + y601, 0.0f, 255.0f);
            EXPECT_EQ(d.at(x, y)[0], q(0.96f * v));
            EXPECT_EQ(d.at(x, y)[1], q(0.98f * v));
            EXPECT_EQ(d.at(x, y)[2], q(std::min(1.05f * v, 255.0f)));
        }
}

TEST(Filters, GlitchShiftsRedAndBlueWithWrapAroundByNodeId) {
    const Img s = noise(13, 9, 10);
    const Img a = run("glitch", s, 0.5f, 7);
    EXPECT_EQ(run("glitch", s, 0.5f, 7).px, a.px);  // deterministic per id
    EXPECT_NE(run("glitch", s, 0.5f, 8).px, a.px);  // another id, other offsets
    const int amp = static_cast<int>(std::round(40.0f * 0.5f + 8.0f));  // 28
    // The remainder of a negative number is negative in C++, so 13 is added before the second
    // remainder: -3 becomes 10.
    auto m = [](int k) { return ((k % 13) + 13) % 13; };
    for (int y = 0; y < 9; ++y) {
        // Each row has one offset, with the id as the phase of the sine. In row 0, sin(7) * 28
        // rounds to 18, so at x = 0 red comes from column 18 mod 13 = 5 and blue from (5 + 28) mod
        // 13 = 7. Green stays in place.
        const int off = static_cast<int>(
            std::round(std::sin(static_cast<float>(y) * 0.07f + 7.0f) * static_cast<float>(amp)));
        for (int x = 0; x < 13; ++x) {
            EXPECT_EQ(a.at(x, y)[0], s.at(m(off + x), y)[0]);
            EXPECT_EQ(a.at(x, y)[1], s.at(x, y)[1]);
            EXPECT_EQ(a.at(x, y)[2], s.at(m(m(off + x) + amp), y)[2]);
        }
    }
}

TEST(Filters, RippleShiftsRowsAndClampsAtTheEdges) {
    const Img s = noise(20, 6, 11);
    EXPECT_EQ(run("ripple", s, 0.0f).px, s.px);
    const Img d = run("ripple", s, 1.0f, 3);
    for (int y = 0; y < 6; ++y) {
        const float sn = std::sin(static_cast<float>(y) * 0.04f + 3.0f);
        for (int x = 0; x < 20; ++x) {
            // The shift is added to x before rounding, and the clamp comes before the cast to int.
            // With id 3 the shift runs from about +4.2 in row 0 to -1.8 in row 5, so both edges
            // are reached: in row 0, x = 17 gives 21 and reads column 19.
            const float fx = std::round(30.0f * 1.0f * sn + static_cast<float>(x));
            const int sx = static_cast<int>(std::clamp(fx, 0.0f, 19.0f));
            for (int c = 0; c < 3; ++c) EXPECT_EQ(d.at(x, y)[c], s.at(sx, y)[c]);
        }
    }
}

TEST(Filters, StreakDirectionAndLength) {
    const Img s = noise(30, 30, 12);
    EXPECT_EQ(run("streak", s, 0.0f).px, s.px);  // L = 0: the pixel itself
    // Amount 0.5: vertical. An image constant along each column does not change.
    Img cols = noise(30, 1, 13);
    // One noise row repeated 30 times makes each column constant. A vertical mean then returns the
    // same bytes, while a horizontal part in the direction would mix columns and fail.
    Img tall{30, 30, Bytes()};
    for (int y = 0; y < 30; ++y) tall.px.insert(tall.px.end(), cols.px.begin(), cols.px.end());
    EXPECT_EQ(run("streak", tall, 0.5f).px, tall.px);
    // Amount 1: horizontal (cos pi = -1) over k = -60, -57, ..., 60.
    const Img d = run("streak", s, 1.0f);
    // Both edge columns and a middle one: out-of-range samples are skipped and not clamped, so
    // each of the three averages 10 of the 41 steps. At x = 0 these are k = 0, -3, ..., -27.
    for (int x : {0, 14, 29}) {
        int sum = 0, n = 0;
        for (int k = -60; k <= 60; k += 3) {
            const int sx = x + static_cast<int>(std::round(std::cos(3.1415927f) * static_cast<float>(k)));
            // The sine of the float pi is not quite 0, but times 60 it is still far below 0.5, so
            // rounding keeps the sample in row 5.
            const int sy = 5 + static_cast<int>(std::round(std::sin(3.1415927f) * static_cast<float>(k)));
            if (sx < 0 || sx >= 30 || sy < 0 || sy >= 30) continue;
            sum += s.at(sx, sy)[0];
            ++n;
        }
        EXPECT_EQ(d.at(x, 5)[0], q(static_cast<float>(sum) / static_cast<float>(n))) << x;
    }
}

TEST(Filters, BrushedPartlyDesaturatesAFlatColour) {
    const Img d = run("brushed", flat(5, 2, 200, 40, 10), 1.0f);
    // Each channel keeps 45 percent of itself and takes 55 percent of the luma 84.7, so g =
    // 46.585. Red is 90 + 46.585 + 6, stored as 143; blue's offset is 10 instead of 6, giving 61.
    const float g = 0.55f * (0.3f * 200.0f + 0.59f * 40.0f + 0.11f * 10.0f);
    EXPECT_EQ(d.at(2, 1)[0], q(std::min(0.45f * 200.0f + g + 6.0f, 255.0f)));
    EXPECT_EQ(d.at(2, 1)[1], q(std::min(0.45f * 40.0f + g + 6.0f, 255.0f)));
    EXPECT_EQ(d.at(0, 0)[2], q(std::min(0.45f * 10.0f + g + 10.0f, 255.0f)));
}

TEST(Filters, HalftoneDotsAndAlpha) {
    const Img black = run("halftone", flat(4, 4, 0, 0, 0), 0.5f);
    EXPECT_EQ(black.px, Bytes(64, 0));  // fully transparent
    const Img white = run("halftone", flat(4, 4, 255, 255, 255), 0.5f);
    EXPECT_EQ(white.px, flat(4, 4, 255, 255, 255).px);
    // Mid grey 128: Y601 / 255 = 0.50196 lies above the thresholds of
    // M = 0..7 and below those of 8..15: half the pixels become dots.
    const Img grey = run("halftone", flat(4, 4, 128, 128, 128), 0.5f);
    // A 4 by 4 ordered-dither matrix, indexed row first. Dots are brighter than their input: 141
    // is 128 * 1.1 rounded, and the 53 expected for grey 48 in the next test fits the same factor.
    const int m[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Pixels that are not dots lose their colour as well as their alpha. The extra
            // parentheses around Bytes{...} keep the commas in the braces from splitting the
            // macro's arguments.
            if (m[y][x] < 8)
                EXPECT_EQ(Bytes(grey.at(x, y), grey.at(x, y) + 4), (Bytes{141, 141, 141, 255}));
            else
                EXPECT_EQ(Bytes(grey.at(x, y), grey.at(x, y) + 4), (Bytes{0, 0, 0, 0}));
        }
}

TEST(Filters, HalftoneMatrixIsReadRowByColumn) {
    // Grey 48: 48 / 255 = 0.188 lies above the thresholds of M = 0, 1, 2
    // only. M = 2 sits at row 0, column 2, so a matrix read transposed puts
    // that dot at row 2, column 0 instead (grey 128 is symmetric and cannot
    // tell). Eight columns by six rows also show the period in each direction.
    const Img d = run("halftone", flat(8, 6, 48, 48, 48), 0.5f);
    for (std::size_t y = 0; y < 6; ++y)
        for (std::size_t x = 0; x < 8; ++x) {
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            const std::size_t cx = x % 4, cy = y % 4;
            // In order, the cells holding M = 0, 1 and 2. M = 0 and M = 1 lie on the diagonal, so
            // only the third cell tells rows from columns.
            const bool dot = (cy == 0 && cx == 0) || (cy == 2 && cx == 2) || (cy == 0 && cx == 2);
            EXPECT_EQ(Bytes(d.at(x, y), d.at(x, y) + 4),
                      dot ? (Bytes{53, 53, 53, 255}) : (Bytes{0, 0, 0, 0}));
        }
}

TEST(Filters, PosterizeLevels) {
    Img ramp{256, 1, Bytes(256 * 4)};
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 4; ++c) ramp.px[i * 4 + c] = static_cast<std::uint8_t>(i);
    const Img two = run("posterize", ramp, 1.0f);
    // Amount 1 leaves one step and two levels. 127 / 255 = 0.498 rounds down to 0 and 128 / 255 =
    // 0.502 rounds up to 255.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(two.px[i * 4], i >= 128 ? 255 : 0) << i;
    // t = 0: 7 steps, 8 levels.
    const Img eight = run("posterize", ramp, 0.0f);
    // A value is added only when it differs from the one before, so output that went back to an
    // earlier level would lengthen the list and fail. The levels are k * 255 / 7 rounded, such as
    // 2 * 255 / 7 = 72.9 to 73.
    std::vector<int> levels;
    for (int i = 0; i < 256; ++i)
        if (levels.empty() || levels.back() != eight.px[i * 4]) levels.push_back(eight.px[i * 4]);
    EXPECT_EQ(levels, (std::vector<int>{0, 36, 73, 109, 146, 182, 219, 255}));
}

TEST(Filters, ScanlineDarkensEveryThirdRow) {
    const Img d = run("scanline", flat(3, 4, 200, 100, 0), 1.0f);
    for (int y = 0; y < 4; ++y) {
        // Rows 0 and 3 are dark, scaled by 0.35: 200 becomes 70 and 100 becomes 35. The fourth row
        // is there to show the pattern repeat.
        const bool dark = y % 3 == 0;
        EXPECT_EQ(d.at(1, y)[0], dark ? 70 : 200) << y;
        EXPECT_EQ(d.at(1, y)[1], dark ? 35 : 100) << y;
    }
}

TEST(Filters, ApplyFilterQuantisesThroughEightBits) {
    FloatRgba layer = FloatRgba::transparent(3, 2);
    for (std::size_t i = 0; i < layer.data.size(); ++i) layer.data[i] = 0.013f * static_cast<float>(i);
    const auto bytes = layer.to_srgb8();
    // The reference is the layer after one trip to bytes and back, not the layer itself. The
    // floats are compared exactly, so even "none" must go through the same conversion.
    auto want = FloatRgba::from_srgb8(3, 2, bytes);
    FloatRgba out = apply_filter(layer.clone(), "none", 1, 1.0f);
    EXPECT_EQ(out.data, want->data);
    FloatRgba m = apply_filter(layer.clone(), "mono", 1, 0.5f);
    ASSERT_EQ(m.width, 3u);
    // Mono writes one byte value to red and green, and equal bytes must convert back to equal
    // floats, so no tolerance is needed.
    EXPECT_EQ(m.data[0], m.data[1]);
    EXPECT_EQ(m.data[3], want->data[3]);
    // Huge and non-finite amounts clamp to 0..1; an empty layer stays empty.
    for (float t : {std::numeric_limits<float>::infinity(), 1e30f, -1e30f,
                    std::numeric_limits<float>::quiet_NaN()})
        for (const char* name : {"blur", "streak", "brushed", "glitch", "ripple", "swirl", "posterize"})
            EXPECT_EQ(apply_filter(layer.clone(), name, 4294967295u, t).data.size(), 24u);
    EXPECT_EQ(apply_filter(FloatRgba::transparent(0, 5), "blur", 1, 1.0f).data.size(), 0u);
}
