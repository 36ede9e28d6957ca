// Flash falloff, letterbox bars and the polar long exposure on packed RGB8.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "effects.h"
#include "vesk_core.h"

namespace {

using Img = std::vector<std::uint8_t>;
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN makes every ordered comparison false, so a range test such as radius <= 0 would not catch
// it. It needs its own cases beside the infinities and the out-of-range numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Besides making inputs, this builds the expected image for whole-buffer comparisons, so a stray
// write to any pixel or channel shows up.
Img uniform(std::size_t w, std::size_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Img v(w * h * 3);
    for (std::size_t i = 0; i < w * h; ++i) {
        v[3 * i] = r;
        v[3 * i + 1] = g;
        v[3 * i + 2] = b;
    }
    return v;
}

// The output sequence of mt19937 is fixed by the C++ standard, so a seed gives the same image on
// every run. The cast keeps the low 8 bits of each 32-bit draw.
Img noise(std::size_t w, std::size_t h, unsigned seed) {
    std::mt19937 rng(seed);
    Img v(w * h * 3);
    for (auto& x : v) x = static_cast<std::uint8_t>(rng());
    return v;
}

// Points into v, so the result lasts only as long as that buffer. The caller keeps x below w: with
// w = 11, pixel (5, 0) starts at byte 15.
const std::uint8_t* px(const Img& v, std::size_t w, std::size_t x, std::size_t y) {
    return &v[(y * w + x) * 3];
}

}  // namespace

TEST(Flash, StrengthZeroTintsOnly) {
    auto img = uniform(9, 7, 100, 100, 100);
    ASSERT_EQ(vesk_flash_falloff(img.data(), 9, 7, 4, 3, 0.0, 2.5), 0);
    // With strength 0 the gain is 1 everywhere, which leaves the fixed tint: red times 1.02, green
    // unchanged, blue times 0.98.
    EXPECT_EQ(img, uniform(9, 7, 102, 100, 98));
}

TEST(Flash, GainAtCentreAndRadius) {
    // 11 x 1, centre on pixel 5, radius 4: gain 2 at the centre, 1.5 at
    // distance 4, 1 + 1 / (25 / 16 + 1) at distance 5.
    auto img = uniform(11, 1, 100, 100, 100);
    ASSERT_EQ(vesk_flash_falloff(img.data(), 11, 1, 5, 0, 1.0, 4.0), 0);
    EXPECT_EQ(px(img, 11, 5, 0)[0], 204);  // 2 * 100 * 1.02
    EXPECT_EQ(px(img, 11, 5, 0)[1], 200);  // green doubled
    EXPECT_EQ(px(img, 11, 5, 0)[2], 196);
    // Pixels 1 and 9 both lie 4 from the centre, so the falloff must be symmetric. At one radius
    // the gain is 1 + 1 / (1 + 1) = 1.5.
    EXPECT_EQ(px(img, 11, 1, 0)[1], 150);
    EXPECT_EQ(px(img, 11, 9, 0)[1], 150);
    EXPECT_EQ(px(img, 11, 0, 0)[1], 139);  // 139.02...
    EXPECT_EQ(px(img, 11, 0, 0)[0], 142);  // 141.80...

    auto bright = uniform(3, 3, 200, 200, 200);
    ASSERT_EQ(vesk_flash_falloff(bright.data(), 3, 3, 1, 1, 1.0, 1.0), 0);
    EXPECT_EQ(px(bright, 3, 1, 1)[1], 255);  // doubled, capped

    auto dark = uniform(3, 3, 100, 100, 100);  // negative strength darkens the centre
    ASSERT_EQ(vesk_flash_falloff(dark.data(), 3, 3, 1, 1, -0.5, 1.0), 0);
    // At the centre the gain is 1 - 0.5 = 0.5, so green is 50, and the tint then gives 51 and 49.
    EXPECT_EQ(px(dark, 3, 1, 1)[1], 50);
    EXPECT_EQ(px(dark, 3, 1, 1)[0], 51);
    EXPECT_EQ(px(dark, 3, 1, 1)[2], 49);
    auto black = uniform(3, 3, 10, 10, 10);
    ASSERT_EQ(vesk_flash_falloff(black.data(), 3, 3, 1, 1, -5.0, 1.0), 0);  // gain -4: clamps to 0
    EXPECT_EQ(px(black, 3, 1, 1)[1], 0);
}

TEST(Flash, HalfwayValuesRoundAwayFromZero) {
    // gain 1.5 on green 101 gives 151.5 exactly -> 152 (an even rounding would give 152 too,
    // so take 99: 148.5 -> 149, where ties-to-even gives 148).
    auto img = uniform(1, 1, 0, 99, 0);
    // The only pixel is the centre, so the distance is 0 and the gain is exactly 1 + 0.5.
    ASSERT_EQ(vesk_flash_falloff(img.data(), 1, 1, 0, 0, 0.5, 1.0), 0);
    EXPECT_EQ(img[1], 149);
}

TEST(Flash, Rejections) {
    const Img orig = noise(4, 3, 1);
    struct Case {
        double cx, cy, strength, radius;
    } cases[] = {
        {1, 1, 1, 0},  {1, 1, 1, -1},  {1, 1, 1, kNaN}, {kInf, 1, 1, 1}, {1, -kInf, 1, 1},
        {kNaN, 1, 1, 1}, {1, 1, kNaN, 1}, {1, 1, kInf, 1},
        {1e300, 1, 1, 1},  // beyond single precision: not finite once converted
    };
    for (const auto& c : cases) {
        // A fresh copy for each case ties a stray write to the case that made it.
        Img img = orig;
        EXPECT_EQ(vesk_flash_falloff(img.data(), 4, 3, c.cx, c.cy, c.strength, c.radius), -2);
        EXPECT_EQ(img, orig);
    }
}

TEST(Letterbox, Bars) {
    const std::size_t w = 3, h = 100;
    const Img orig = noise(w, h, 2);
    // Marks the rows filled with level. A row must be wholly filled or wholly untouched, otherwise
    // the expectation inside fails. An untouched row that already held the level throughout counts
    // as not set.
    auto rows_set = [&](const Img& img, std::uint8_t level) {
        std::vector<bool> set(h);
        for (std::size_t y = 0; y < h; ++y) {
            bool all = true, same = true;
            for (std::size_t i = 0; i < w * 3; ++i) {
                all = all && img[y * w * 3 + i] == level;
                same = same && img[y * w * 3 + i] == orig[y * w * 3 + i];
            }
            EXPECT_TRUE(all || same) << "row " << y << " partly changed";
            set[y] = all && !same;
        }
        return set;
    };
    struct Case {
        double fraction;
        std::int32_t level;
        std::uint8_t want_level;
        // Rows expected at each edge, not in total. 0.004 of 100 rows is 0.4 and gives none, 10.5
        // rows round up to 11, and fractions above 0.5 stop at half the height. Levels outside
        // 0..255 clamp to the nearer end.
        std::size_t bars;
    } cases[] = {
        {0.1, 40, 40, 10}, {0.004, 40, 40, 0}, {2.0, 7, 7, 50}, {0.5, 7, 7, 50},
        {-1.0, 7, 7, 0},   {0.105, 0, 0, 11},  {0.1, -5, 0, 10}, {0.1, 300, 255, 10},
    };
    for (const auto& c : cases) {
        Img img = orig;
        // The call takes the level before the fraction, the reverse of the field order in Case.
        ASSERT_EQ(vesk_letterbox_compose(img.data(), w, h, c.level, c.fraction), 0);
        if (c.bars == 0) {
            EXPECT_EQ(img, orig) << c.fraction;
            continue;
        }
        const auto set = rows_set(img, c.want_level);
        for (std::size_t y = 0; y < h; ++y)
            EXPECT_EQ(set[y], y < c.bars || y >= h - c.bars) << "fraction " << c.fraction << " row " << y;
    }
}

TEST(Letterbox, OddHeightsAndRejections) {
    Img img = noise(2, 5, 3);
    ASSERT_EQ(vesk_letterbox_compose(img.data(), 2, 5, 9, 0.5), 0);  // 2.5 -> 3 bars, middle filled twice
    EXPECT_EQ(img, uniform(2, 5, 9, 9, 9));
    Img one = noise(4, 1, 4);
    // Half of one row rounds up to 1, so the top and bottom bars are the same row.
    ASSERT_EQ(vesk_letterbox_compose(one.data(), 4, 1, 0, 0.5), 0);
    EXPECT_EQ(one, uniform(4, 1, 0, 0, 0));
    const Img orig = noise(2, 5, 5);
    // Only non-finite fractions are errors. Finite ones out of range, such as -1 and 2 in the Bars
    // test, are clamped and return 0.
    for (double f : {kNaN, kInf, -kInf}) {
        Img v = orig;
        EXPECT_EQ(vesk_letterbox_compose(v.data(), 2, 5, 9, f), -2);
        EXPECT_EQ(v, orig);
    }
}

TEST(LongExposure, UnchangedCases) {
    const Img orig = noise(6, 5, 6);
    Img img = orig;
    // The last argument is the mix, and anything at or below 0 acts as 0. The same img goes
    // through all three calls, so each comparison also confirms the input of the next.
    ASSERT_EQ(vesk_long_exposure_polar(img.data(), 6, 5, 8, 2, 2, 0.0), 0);
    EXPECT_EQ(img, orig);
    ASSERT_EQ(vesk_long_exposure_polar(img.data(), 6, 5, 8, 2, 2, -4.0), 0);
    EXPECT_EQ(img, orig);
    // Every sample of every pixel falls outside: all keep their values.
    ASSERT_EQ(vesk_long_exposure_polar(img.data(), 6, 5, 8, 1e7, -1e7, 1.0), 0);
    EXPECT_EQ(img, orig);
    // A uniform image stays uniform whatever the centre.
    Img flat = uniform(7, 7, 30, 60, 90);
    // A weighted mean of equal values is that value, so this catches weights that are not
    // normalised by their sum.
    ASSERT_EQ(vesk_long_exposure_polar(flat.data(), 7, 7, 5, 3, 3, 1.0), 0);
    EXPECT_EQ(flat, uniform(7, 7, 30, 60, 90));
}

TEST(LongExposure, SmallWorkedCase) {
    // 3 x 1, two samples toward (0, 0), full mix. Pixel 2: t = 0.5 lands on
    // pixel 1 (weight 0.5), t = 1 on pixel 0 (weight 0): it takes pixel 1.
    // Pixel 1: t = 0.5 gives x = 0.5, which rounds away from zero to 1 itself.
    Img img = {10, 20, 30, 100, 110, 120, 200, 210, 220};
    ASSERT_EQ(vesk_long_exposure_polar(img.data(), 3, 1, 2, 0, 0, 1.0), 0);
    // Pixel 0 sits on the centre, so its samples all land on itself and it keeps its value.
    EXPECT_EQ(img, (Img{10, 20, 30, 100, 110, 120, 100, 110, 120}));

    // Mix 0.5 and four samples on 5 x 1 toward x = 0: pixel 4 samples x = 3, 2,
    // 1, 0 with weights 0.75, 0.5, 0.25, 0 -> (0.75*3 + 0.5*2 + 0.25*1) * 10 / 1.5
    // = 23.33..; v = 40: 0.5 * (23.33 - 40) + 40 = 31.67 -> 32.
    Img ramp = {0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40};
    ASSERT_EQ(vesk_long_exposure_polar(ramp.data(), 5, 1, 4, 0, 0, 0.5), 0);
    // Byte 12 is the red channel of pixel 4.
    EXPECT_EQ(ramp[12], 32);
    // mix 2 acts as 1.
    Img a = noise(5, 4, 8), b = a;
    ASSERT_EQ(vesk_long_exposure_polar(a.data(), 5, 4, 6, 1.5, 2.5, 2.0), 0);
    ASSERT_EQ(vesk_long_exposure_polar(b.data(), 5, 4, 6, 1.5, 2.5, 1.0), 0);
    EXPECT_EQ(a, b);
}

TEST(LongExposure, Codes) {
    const Img orig = noise(3, 3, 7);
    Img img = orig;
    // Fewer than two samples gives -1, as a null pointer does, while non-finite numbers give -2.
    // Two samples is the smallest accepted count, used in the worked case above.
    EXPECT_EQ(vesk_long_exposure_polar(img.data(), 3, 3, 1, 1, 1, 1), -1);
    EXPECT_EQ(vesk_long_exposure_polar(img.data(), 3, 3, -9, 1, 1, 1), -1);
    EXPECT_EQ(vesk_long_exposure_polar(nullptr, 3, 3, 4, 1, 1, 1), -1);
    EXPECT_EQ(vesk_long_exposure_polar(img.data(), 3, 3, 4, kNaN, 1, 1), -2);
    EXPECT_EQ(vesk_long_exposure_polar(img.data(), 3, 3, 4, 1, kInf, 1), -2);
    EXPECT_EQ(vesk_long_exposure_polar(img.data(), 3, 3, 4, 1, 1, kNaN), -2);
    EXPECT_EQ(img, orig);
}

TEST(Effects, SizeCodesForAllThree) {
    Img img = noise(2, 2, 9);
    const Img orig = img;
    const std::size_t big = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::size_t w, h;
    } cases[] = {{0, 2}, {2, 0}, {0, 0}, {big, 2}, {1ull << 32, 1ull << 32}, {1ull << 63, 1}, {(1ull << 62) + 1, 2}};
    // Several of these products wrap in 64 bits: 2^32 * 2^32 becomes 0, so a check on the wrapped
    // product would see a tiny image.
    for (const auto& c : cases) {
        EXPECT_EQ(vesk_flash_falloff(img.data(), c.w, c.h, 0, 0, 1, 1), -2);
        EXPECT_EQ(vesk_letterbox_compose(img.data(), c.w, c.h, 0, 0.1), -2);
        EXPECT_EQ(vesk_long_exposure_polar(img.data(), c.w, c.h, 4, 0, 0, 1), -2);
    }
    EXPECT_EQ(img, orig);
    // The null check comes before the size check: zero sizes alone give -2, but with a null
    // pointer the answer is -1.
    EXPECT_EQ(vesk_flash_falloff(nullptr, 0, 0, 0, 0, 1, 1), -1);
    EXPECT_EQ(vesk_letterbox_compose(nullptr, 0, 0, 0, 0.1), -1);
    EXPECT_EQ(vesk_long_exposure_polar(nullptr, 0, 0, 4, 0, 0, 1), -1);
    // The internal effects check the length against the sizes.
    EXPECT_FALSE(vesk::effects::flash_falloff(img.data(), 11, 2, 2, 0, 0, 1, 1));
    // A 2 x 2 image needs 12 bytes, so a length of 11 is one short. The C functions above take no
    // length and cannot make this check.
    EXPECT_FALSE(vesk::effects::letterbox_compose(img.data(), 11, 2, 2, 0, 0.1f));
    EXPECT_FALSE(vesk::effects::long_exposure_polar(img.data(), 11, 2, 2, 4, 0, 0, 1));
}

namespace {

// One page that faults on any read or write: a function that touches it
// before rejecting its sizes crashes the test.
struct FaultingPage {
    void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mmap returns MAP_FAILED, not null, so that is the value to test before unmapping.
    ~FaultingPage() {
        if (p != MAP_FAILED) munmap(p, 4096);
    }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(p); }
};

}  // namespace

TEST(Effects, ByteCountsBeyondTheSigned64BitRangeAreRejectedUntouched) {
    FaultingPage page;
    ASSERT_NE(page.p, MAP_FAILED);
    std::uint8_t* rgb = page.bytes();
    // width * height fits; width * height * 3 passes 2^63 - 1 (and for the
    // last rows 2^64 as well).
    const std::size_t third = static_cast<std::size_t>(PTRDIFF_MAX) / 3 + 1;
    struct Case {
        std::size_t w, h;
    } cases[] = {{1ull << 62, 1}, {1, 1ull << 62}, {1ull << 61, 2}, {third, 1},
                 {1, third},      {1ull << 63, 1}, {(1ull << 62) + 1, 2}};
    for (const auto& c : cases) {
        // Adds the sizes to any failure message, since all cases share the same lines.
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(vesk_flash_falloff(rgb, c.w, c.h, 0, 0, 1, 1), -2);
        EXPECT_EQ(vesk_letterbox_compose(rgb, c.w, c.h, 0, 0.1), -2);
        EXPECT_EQ(vesk_long_exposure_polar(rgb, c.w, c.h, 4, 0, 0, 1), -2);
    }
    // The pixel-count functions of packed RGB answer -1 for the same counts.
    const char cube[] = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    // An arbitrary marker: it must still be -7 at the end, which shows that a rejected call leaves
    // info unwritten.
    std::int32_t info = -7;
    for (std::size_t count : {std::size_t{1} << 62, third, std::size_t{1} << 63}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(vesk_accident_crush(rgb, count, 0.5), -1);
        // The cube text is well formed and its length leaves out the terminating NUL, so the count
        // is what causes the -1.
        EXPECT_EQ(vesk_lut_apply(cube, sizeof cube - 1, rgb, rgb, count, &info), -1);
    }
    EXPECT_EQ(info, -7);
}
