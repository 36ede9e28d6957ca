// Border, aspect-ratio canvas, pan clamp, seal rectangle and signature placement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "frame.h"
#include "vesk_core.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The two ends of the 32-bit range drive the rows where a border saturates, a sum wraps or a ratio
// overflows.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
}  // namespace

// Each triple is the border, then the width and height with the border added on both sides. The
// percentage is taken of the shorter side: 5 % of 800 is 40, so 1000 x 800 grows to 1080 x 880. A
// non-zero use_px takes px instead, and a negative px acts as 0, while a negative percentage is
// kept and shrinks the frame.
TEST(FrameBorder, Table) {
    struct Case {
        std::int32_t w, h, pct, px, use_px;
        std::int32_t want[3];
    } cases[] = {
        {1000, 800, 5, 0, 0, {40, 1080, 880}},
        {1000, 800, 5, -4, 1, {0, 1000, 800}},
        {1000, 800, 5, 25, 7, {25, 1050, 850}},  // any non-zero use_px
        {1000, 800, 0, 25, 0, {0, 1000, 800}},
        {1000, 801, 5, 0, 0, {40, 1080, 881}},    // 40.05 -> 40
        {1000, 810, 5, 0, 0, {41, 1082, 892}},    // 40.5 -> 41, half away from zero
        {1000, 810, -5, 0, 0, {-41, 918, 728}},   // -40.5 -> -41
        {10, 10, 1000, 0, 0, {100, 210, 210}},
        // The border saturates at the 32-bit range; the sums wrap in 32 bits.
        {kMax, kMax, kMax, 0, 0, {kMax, kMax - 2, kMax - 2}},
        {kMax, kMax, kMin, 0, 0, {kMin, kMax, kMax}},
        {kMax, 100, 0, kMax, 1, {kMax, kMax - 2, 98}},
        {kMin, 5, 1, 0, 0, {kMin, kMin, 5}},  // round(-21474836.48) ... then wraps
    };
    for (const auto& c : cases) {
        // The 7s are a sentinel that no row expects, so a call that returns 0 without writing its
        // output still fails the row.
        std::int32_t out[3] = {7, 7, 7};
        ASSERT_EQ(vesk_frame_border(c.w, c.h, c.pct, c.px, c.use_px, out), 0);
        // The shorter side here is kMin itself, and one percent of it, -21474836.48, rounds to
        // -21474836.
        if (c.w == kMin) {  // computed here: border -21474836, then two wrapping sums
            const std::int32_t b = -21474836;
            EXPECT_EQ(out[0], b);
            // The sum is done in unsigned arithmetic because it leaves the signed range, where
            // overflow is undefined. -2147483648 - 42949672 is -2190433320, which wraps to
            // 2104533976.
            EXPECT_EQ(out[1], static_cast<std::int32_t>(static_cast<std::uint32_t>(kMin) + 2u * static_cast<std::uint32_t>(b)));
            // 5 - 42949672 stays well inside 32 bits, so plain signed arithmetic will do for the
            // height.
            EXPECT_EQ(out[2], 5 + 2 * b);
            continue;
        }
        EXPECT_EQ(out[0], c.want[0]) << c.w << " " << c.h << " " << c.pct;
        EXPECT_EQ(out[1], c.want[1]) << c.w << " " << c.h << " " << c.pct;
        EXPECT_EQ(out[2], c.want[2]) << c.w << " " << c.h << " " << c.pct;
    }
    // The other arguments are valid, so the -1 can come from nothing but the null output.
    EXPECT_EQ(vesk_frame_border(1, 1, 1, 1, 1, nullptr), -1);
}

// The longer side of the image becomes the longer side of the canvas, and the ratio gives the
// other one. With rw >= rh the width keeps that side: 16:9 on 1000 x 800 gives 1000 * 9 / 16 =
// 562.5, rounded to 563. With rw < rh the height keeps it: 4:5 gives a width of 1000 * 4 / 5 =
// 800. The comparison is signed, so -3:-1 counts as rw < rh, and the computed side does not go
// below 1.
TEST(FrameRatio, Table) {
    struct Case {
        std::int32_t w, h, rw, rh;
        std::int32_t want[2];
    } cases[] = {
        {1000, 800, 4, 5, {800, 1000}},
        {1000, 800, 16, 9, {1000, 563}},   // 562.5 -> 563
        {800, 1000, 1, 1, {1000, 1000}},
        {1000, 800, 0, 0, {1000, 1}},      // NaN quotient -> 1
        {1000, 800, 5, 0, {1000, 1}},      // 0 / 5
        {1000, 800, 0, 5, {1, 1000}},      // 0 / 5 on the other side
        {1000, 800, 1, 100000, {1, 1000}}, // below 1 -> 1
        {kMax, 3, -5, -1, {kMax, kMax}},   // 5 * side saturates before the conversion
        {kMax, 3, -1, 0, {1, kMax}},       // side * -1 / 0 = -infinity saturates low, then 1
        {100, 3, -1, 0, {1, 100}},
        {100, 3, -3, -1, {300, 100}},
    };
    for (const auto& c : cases) {
        std::int32_t out[2] = {7, 7};
        ASSERT_EQ(vesk_frame_ratio(c.w, c.h, c.rw, c.rh, out), 0);
        EXPECT_EQ(out[0], c.want[0]) << c.w << "x" << c.h << " " << c.rw << ":" << c.rh;
        EXPECT_EQ(out[1], c.want[1]) << c.w << "x" << c.h << " " << c.rw << ":" << c.rh;
    }
    EXPECT_EQ(vesk_frame_ratio(1, 1, 1, 1, nullptr), -1);
}

// The image is scaled to fit inside the view, then by zoom, and an offset is a fraction of the
// view. The limit on an axis is half of what sticks out: (scaled size / view size - 1) / 2. For
// the 1600 x 800 image in an 800 x 800 view the fit is 0.5 and zoom 2 makes it 1, so the width is
// twice the view and x may move 0.5, while the height just fills it and y may not move. A negative
// limit acts as 0.
TEST(FrameClamp, Table) {
    struct Case {
        std::int32_t vw, vh, iw, ih;
        double zoom, x, y;
        double want[2];
    } cases[] = {
        {800, 600, 1600, 1200, 1.0, 0.3, -0.7, {0.0, 0.0}},    // same aspect, zoom 1: no room
        {800, 600, 1600, 1200, 2.0, 0.3, -0.7, {0.3, -0.5}},   // zoom 2: -0.5..0.5
        {800, 600, 1600, 1200, 2.0, 9.0, 0.2, {0.5, 0.2}},
        {800, 600, 1600, 1200, 0.5, 0.3, 0.3, {0.0, 0.0}},     // smaller than the view
        {800, 800, 1600, 800, 2.0, 0.9, 0.9, {0.5, 0.0}},      // wide image: s = 1; x limit 0.5, y limit 0
        {800, 600, 1600, 1200, 3.0, 5.0, -5.0, {1.0, -1.0}},
        {800, 600, 1600, 1200, 2.0, kInf, -kInf, {0.5, -0.5}},
        // What would divide by zero or clamp into an empty range pins at 0.
        {800, 600, 0, 1200, 2.0, 0.3, 0.3, {0.0, 0.0}},
        {800, 600, 1600, -5, 2.0, 0.3, 0.3, {0.0, 0.0}},
        {0, 600, 1600, 1200, 2.0, 0.3, 0.3, {0.0, 0.0}},
        {-800, 600, 1600, 1200, 2.0, 0.3, 0.3, {0.0, 0.0}},
        {800, 600, 1600, 1200, kNaN, 0.3, 0.3, {0.0, 0.0}},
        {800, 600, 1600, 1200, kInf, 0.3, 0.3, {0.0, 0.0}},
        {800, 600, 1600, 1200, 2.0, kNaN, kNaN, {0.0, 0.0}},   // NaN offsets become 0
    };
    for (const auto& c : cases) {
        double out[2] = {7, 7};
        // The output pointer sits between the integer and the double arguments, so zoom, x and y
        // come after it.
        ASSERT_EQ(vesk_frame_clamp(c.vw, c.vh, c.iw, c.ih, out, c.zoom, c.x, c.y), 0);
        // This comparison allows a few units in the last place and treats -0.0 as 0.0, so a clamp
        // may return either zero.
        EXPECT_DOUBLE_EQ(out[0], c.want[0]) << c.vw << " " << c.iw << " zoom " << c.zoom;
        EXPECT_DOUBLE_EQ(out[1], c.want[1]) << c.vh << " " << c.ih << " zoom " << c.zoom;
    }
    EXPECT_EQ(vesk_frame_clamp(1, 1, 1, 1, nullptr, 1, 0, 0), -1);
}

// The canvas is a 1080 square with a margin of 64.8, which leaves 1015.2 as the far edge on both
// axes. Size picks one of three widths, and placement counts through a 3 x 3 grid row by row.
TEST(Seal, FormulaTable) {
    // The height is w * 147 / 236. For placement 4, size 1 this gives
    // (453.6, 486.18305..., 172.8, 107.63389...).
    double out[4];
    ASSERT_EQ(vesk_seal_rect(4, 1, out), 0);
    EXPECT_DOUBLE_EQ(out[0], 453.6);
    EXPECT_NEAR(out[1], 486.1830508474576, 1e-12);
    EXPECT_DOUBLE_EQ(out[2], 172.8);
    EXPECT_NEAR(out[3], 107.63389830508475, 1e-12);
    // These are 12, 16 and 22 percent of 1080, indexed by the size code.
    const double widths[3] = {129.6, 172.8, 237.6};
    for (int size = 0; size <= 2; ++size)
        for (int p = 0; p <= 8; ++p) {
            ASSERT_EQ(vesk_seal_rect(p, size, out), 0);
            // The loop compares with exact equality, so the height has to be one multiplication by
            // the rounded quotient 147 / 236. Multiplying by 147 and then dividing by 236 rounds
            // twice and may differ in the last bit.
            const double w = widths[size], h = w * 0.6228813559322034;
            const double x[3] = {64.8, (1080 - w) * 0.5, 1015.2 - w};
            const double y[3] = {64.8, (1080 - h) * 0.5, 1015.2 - h};
            // The column is p % 3 and the row p / 3. Placement 5 has column 2 and row 1, so it
            // sits at the right edge, halfway down.
            EXPECT_EQ(out[0], x[p % 3]) << p << " " << size;
            EXPECT_EQ(out[1], y[p / 3]) << p << " " << size;
            EXPECT_EQ(out[2], w);
            EXPECT_EQ(out[3], h);
        }
    ASSERT_EQ(vesk_seal_rect(8, 2, out), 0);
    // x was found as 1015.2 - w, and adding w back can round, hence the tolerance.
    EXPECT_NEAR(out[0] + out[2], 1015.2, 1e-12);  // right edge on the margin
    EXPECT_NEAR(out[1] + out[3], 1015.2, 1e-12);
}

TEST(Seal, Codes) {
    double out[4] = {1, 2, 3, 4};
    // Naming std::pair on the first element fixes the type for the bare braces after it. The pairs
    // step just outside 0..8 for the placement or 0..2 for the size, and the last is far outside
    // in both.
    for (auto [p, s] : {std::pair{9, 0}, {-1, 0}, {0, 3}, {0, -1}, {kMax, kMin}})
        EXPECT_EQ(vesk_seal_rect(p, s, out), -2);
    // A rejected call leaves the caller's array as it was, so the first value is still 1.
    EXPECT_EQ(out[0], 1);
    // Both codes are out of range as well, so -1 rather than -2 shows which check comes first.
    EXPECT_EQ(vesk_seal_rect(9, 3, nullptr), -1);  // the output is checked first
}

// The margin is a fraction of the shorter canvas side, used on both axes. Placement 8 gives x =
// 1000 - 200 - 40 = 760 and y = 800 - 100 - 40 = 660. Offsets are added after that and the result
// is clamped: 760 + 0.5 * 1000 is cut to 800, the last x at which a mark 200 wide still fits.
TEST(Signature, Placement) {
    double out[4];
    // 1000 x 800 canvas, 100 x 50 mark at scale 2: 200 x 100; margin 0.05 of 800 = 40.
    struct Case {
        std::uint32_t placement;
        double margin, ox, oy;
        double want[2];
    } cases[] = {
        {0, 0.05, 0, 0, {40, 40}},      {1, 0.05, 0, 0, {400, 40}},    {2, 0.05, 0, 0, {760, 40}},
        {3, 0.05, 0, 0, {40, 350}},     {4, 0.05, 0, 0, {400, 350}},   {5, 0.05, 0, 0, {760, 350}},
        {6, 0.05, 0, 0, {40, 660}},     {7, 0.05, 0, 0, {400, 660}},   {8, 0.05, 0, 0, {760, 660}},
        {4, 0.05, 0.1, -0.25, {500, 150}},  // offsets are canvas fractions
        {8, 0.05, 0.5, 0.5, {800, 700}},    // clamped to stay on the canvas
        {0, 0.05, -1, -1, {0, 0}},
        {0, 0.7, 0, 0, {400, 400}},          // margin 0.7 acts as 0.5: 400
        {2, 0.7, 0, 0, {400, 400}},          // 1000 - 400 - 200
        {0, -0.3, 0, 0, {0, 0}},             // negative margin acts as 0
    };
    for (const auto& c : cases) {
        ASSERT_EQ(vesk_signature_place(c.placement, out, 1000, 800, 100, 50, c.margin, c.ox, c.oy, 2.0), 0);
        // Exact equality holds although 0.05 has no exact float, because 0.05f * 800 rounds to 40
        // in single precision.
        EXPECT_EQ(out[0], c.want[0]) << c.placement << " m " << c.margin;
        EXPECT_EQ(out[1], c.want[1]) << c.placement << " m " << c.margin;
        EXPECT_EQ(out[2], 200);
        EXPECT_EQ(out[3], 100);
    }
    // A mark larger than the canvas sits at 0, 0.
    for (std::uint32_t p = 0; p <= 8; ++p) {
        // The room left is 100 - 300 = -200 across and 80 - 200 = -120 down, so the clamping range
        // would be empty. The position pins to 0 while the size is still reported in full.
        ASSERT_EQ(vesk_signature_place(p, out, 100, 80, 300, 200, 0.1, 0.2, 0.2, 1.0), 0);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], 300);
        EXPECT_EQ(out[3], 200);
    }
    // Single precision: 0.1 is the float nearest 0.1 times 1000, widened.
    ASSERT_EQ(vesk_signature_place(0, out, 1000, 1000, 10, 10, 0.1, 0, 0, 1.0), 0);
    // The product rounds back to 100 in single precision. Widening 0.1f first and multiplying as
    // doubles would give about 100.0000015, so this pins where the widening happens.
    EXPECT_EQ(out[0], static_cast<double>(0.1f * 1000.0f));
    EXPECT_NE(out[0], 100.0 + 1e-9);
    ASSERT_EQ(vesk_signature_place(0, out, 1000, 1000, 10, 10, 0, 0, 0, 0.1), 0);
    EXPECT_EQ(out[2], static_cast<double>(10.0f * 0.1f));
}

// Each row spoils one argument and keeps the rest valid, so each check is tested by itself. The
// values are judged after narrowing to float, which is why 1e300 counts as infinite and a width of
// 1e-300 as 0. A NaN margin is refused, whereas finite margins outside the range are clamped, as
// the placement table shows.
TEST(Signature, Rejections) {
    double out[4] = {1, 2, 3, 4};
    struct Case {
        std::uint32_t p;
        double cw, ch, mw, mh, margin, ox, oy, scale;
    } cases[] = {
        {9, 100, 100, 10, 10, 0, 0, 0, 1},   {0xFFFFFFFFu, 100, 100, 10, 10, 0, 0, 0, 1},
        {0, 100, 100, 10, 10, 0, 0, 0, 0},   {0, 100, 100, 10, 10, 0, 0, 0, -1},
        {0, 100, 100, 10, 10, 0, kNaN, 0, 1}, {0, 100, 100, 10, 10, 0, 0, kInf, 1},
        {0, 100, 100, 10, 10, kNaN, 0, 0, 1}, {0, 0, 100, 10, 10, 0, 0, 0, 1},
        {0, 100, -1, 10, 10, 0, 0, 0, 1},    {0, 100, 100, 0, 10, 0, 0, 0, 1},
        {0, 100, 100, 10, kNaN, 0, 0, 0, 1}, {0, 100, 100, 10, 10, 0, 0, 0, kNaN},
        // Sizes and scales must be finite too.
        {0, kInf, 100, 10, 10, 0, 0, 0, 1},  {0, 100, kInf, 10, 10, 0, 0, 0, 1},
        {0, 100, 100, kInf, 10, 0, 0, 0, 1}, {0, 100, 100, 10, kInf, 0, 0, 0, 1},
        {0, 100, 100, 10, 10, 0, 0, 0, kInf},
        {0, 1e300, 100, 10, 10, 0, 0, 0, 1},  // infinite in single precision
        {0, 100, 100, 10, 10, 0, 1e300, 0, 1},
        {0, 100, 100, 1e-300, 10, 0, 0, 0, 1},  // 0 in single precision
    };
    for (const auto& c : cases)
        EXPECT_EQ(vesk_signature_place(c.p, out, c.cw, c.ch, c.mw, c.mh, c.margin, c.ox, c.oy, c.scale), -2)
            << c.p << " " << c.cw << " " << c.ch << " " << c.mw << " " << c.mh << " " << c.scale;
    // None of the refused calls wrote to the output.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(vesk_signature_place(9, nullptr, kNaN, 0, 0, 0, 0, 0, 0, 0), -1);  // output first
}
