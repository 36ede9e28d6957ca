// The LUT tools of the C interface: fitting, evaluation, application,
// sampling and shaping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cube_fixtures.h"
#include "color.h"
#include "fit.h"
#include "lut.h"
#include "vesk_core.h"

// The out-of-memory cases ask for more than the address space. The address
// sanitizer ends the program on such a request instead of failing it, so
// they run in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "the address sanitizer aborts on failed allocations"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature test sits in an #if of its own because a preprocessor without that feature
// cannot parse the call, even behind a defined() && in the same condition.
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "the address sanitizer aborts on failed allocations"
#endif
#endif
#ifndef SKIP_UNDER_ASAN
// An empty statement, so that the macro takes its semicolon in both builds. GTEST_SKIP returns
// from the test body, so SKIP_UNDER_ASAN must stand before the large request.
#define SKIP_UNDER_ASAN() (void)0
#endif

namespace {
using Rgb = vesk::Rgb;

using vesk::test::identity;

// The expected text of an identity cube with domain 0..1 and no title. It comes from cube_text, so
// comparing with it covers the header and number format as well as the values.
std::string identity_text(std::size_t n) {
    return vesk::fit::cube_text(n, {0, 0, 0}, {1, 1, 1}, identity(n), std::nullopt);
}

// Two-call helper: asks for the length, then fetches the text.
template <class F>
std::string fetch(F&& call) {
    // A null buffer of length 0 asks for the size. The callable runs twice and must give the same
    // length both times.
    const int64_t len = call(nullptr, 0);
    // A failure code becomes a text such as "error -1". It matches no expected cube text, so the
    // comparison in the caller fails and shows the code.
    if (len < 0) return "error " + std::to_string(len);
    std::string out(static_cast<std::size_t>(len), '\0');
    const int64_t again = call(out.data(), out.size());
    EXPECT_EQ(again, len);
    return out;
}

// Colours lie flat as r, g, b, r, g, b, the layout the C interface takes. in and out must have the
// same length; count() is in pairs, not in doubles.
struct Pairs {
    std::vector<double> in, out;
    std::size_t count() const { return in.size() / 3; }
};

// Makes pairs from a fixed seed, so each run fits the same data. The targets follow a smooth
// function of the input and stay within 0..1.
Pairs chart_pairs(std::size_t count) {
    Pairs p;
    std::uint64_t s = 77;
    auto rnd = [&] {
        // The unsigned product wraps modulo 2^64, which the generator relies on. The upper 53 bits
        // divided by 2^53 then give a double in 0..1, with 1 itself left out.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        // Declarators are evaluated in order, so r, g and b take consecutive draws. As arguments
        // of one function call their order would be open.
        const double r = rnd(), g = rnd(), b = rnd();
        p.in.insert(p.in.end(), {r, g, b});
        p.out.insert(p.out.end(), {r * 0.8 + 0.1, g * g, 1 - b * 0.5});
    }
    return p;
}
}  // namespace

// ---- vesk_lut_fit_cube -----------------------------------------------------

TEST(LutFitCube, IdentityPairsGiveIdentityText) {
    // Nine pairs of the form (i/8, 1 - i/8, 0.5), each mapped to itself. The identity meets all of
    // them exactly, so smoothness and prior must not pull the lattice away from it.
    Pairs p;
    for (int i = 0; i <= 8; ++i)
        for (double v : {i / 8.0, 1 - i / 8.0, 0.5}) p.in.push_back(v);
    p.out = p.in;
    for (uint32_t n : {2u, 9u, 17u}) {
        std::string text = fetch([&](char* d, std::size_t l) {
            return vesk_lut_fit_cube(p.in.data(), p.out.data(), p.count(), n, d, l, 0.1, 0.01);
        });
        EXPECT_EQ(text, identity_text(n)) << n;
    }
}

TEST(LutFitCube, TwoCallRuleAndRepeatableBytes) {
    Pairs p = chart_pairs(200);
    auto call = [&](char* d, std::size_t l) {
        return vesk_lut_fit_cube(p.in.data(), p.out.data(), p.count(), 17, d, l, 0.05, 0.001);
    };
    const int64_t len = call(nullptr, 0);
    ASSERT_GT(len, 0);
    // One byte longer than the text and filled with '#', so both an early write and a terminating
    // NUL would show.
    std::string buf(static_cast<std::size_t>(len) + 1, '#');
    // A buffer one byte short still returns the needed length, so a caller has to compare the
    // result with its buffer size to know whether the text was written.
    EXPECT_EQ(call(buf.data(), static_cast<std::size_t>(len) - 1), len);
    EXPECT_EQ(buf, std::string(buf.size(), '#'));  // too small: nothing written
    EXPECT_EQ(call(buf.data(), buf.size()), len);
    EXPECT_EQ(buf.back(), '#');  // no terminating NUL
    std::string first = buf.substr(0, static_cast<std::size_t>(len));
    // rfind with position 0 can match at the start only, so this is a prefix test: the header has
    // size, then domain, and no TITLE line.
    EXPECT_EQ(first.rfind("LUT_3D_SIZE 17\nDOMAIN_MIN 0.000000 0.000000 0.000000\n"
                          "DOMAIN_MAX 1.000000 1.000000 1.000000\n",
                          0),
              0u);
    EXPECT_EQ(first.back(), '\n');
    EXPECT_EQ(fetch(call), first);
    // The text is that of the internal fit with 600 sweeps.
    std::vector<Rgb> in(p.count()), out(p.count());
    // Copying the flat doubles takes Rgb to be three doubles without padding.
    std::memcpy(in.data(), p.in.data(), p.in.size() * sizeof(double));
    std::memcpy(out.data(), p.out.data(), p.out.size() * sizeof(double));
    // Same smoothness and prior as in the call above, with the sweep count given by hand. If the C
    // function's count changes, this comparison fails.
    auto lattice = vesk::fit::fit_lattice(in, out, 17, {0.05, 0.001, 600});
    ASSERT_TRUE(lattice);
    EXPECT_EQ(first, vesk::fit::cube_text(17, {0, 0, 0}, {1, 1, 1}, *lattice, std::nullopt));
}

TEST(LutFitCube, Failures) {
    Pairs p = chart_pairs(4);
    const double* in = p.in.data();
    const double* out = p.out.data();
    const double inf = std::numeric_limits<double>::infinity();
    char dst[64];
    std::memset(dst, '#', sizeof dst);
    struct Case {
        const double *in, *out;
        std::size_t count;
        uint32_t size;
        double smooth, prior;
    };
    // Each row breaks one rule: edges 1 and 66 are out of range, a count of 0 or a null array is
    // refused, and smoothness and prior must be finite and not negative.
    const Case cases[] = {
        {in, out, 4, 1, 0, 0},     {in, out, 4, 66, 0, 0},
        {in, out, 0, 9, 0, 0},     {nullptr, out, 4, 9, 0, 0},
        {in, nullptr, 4, 9, 0, 0}, {in, out, 4, 9, -0.001, 0},
        {in, out, 4, 9, NAN, 0},   {in, out, 4, 9, inf, 0},
        {in, out, 4, 9, 0, -1},    {in, out, SIZE_MAX / 2, 9, 0, 0},  // count * 3 overflows
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            vesk_lut_fit_cube(c.in, c.out, c.count, c.size, dst, sizeof dst, c.smooth, c.prior), -1)
            << c.count << " " << c.size << " " << c.smooth << " " << c.prior;
    EXPECT_EQ(dst[0], '#');
    // Negative zero is not below zero and must be accepted, so the check has to compare values and
    // not look at the sign bit. Edge 2 is also a valid size.
    EXPECT_GT(vesk_lut_fit_cube(in, out, 4, 2, nullptr, 0, -0.0, -0.0), 0);
}

TEST(LutFitCube, NonFiniteTargetIsAFailedFit) {
    // It would turn every node it reaches, and through the smoothness the
    // whole cube, into NaN.
    Pairs p = chart_pairs(10);
    for (double bad : {double(NAN), std::numeric_limits<double>::infinity()}) {
        // Index 13 = 4 * 3 + 1 is the green target of the fifth pair. One bad value among 30 is
        // enough to fail the fit.
        p.out[13] = bad;
        EXPECT_EQ(vesk_lut_fit_cube(p.in.data(), p.out.data(), 10, 5, nullptr, 0, 0.1, 0), -1);
    }
    // A smoothness whose terms overflow would write NaN entries.
    const double in2[6] = {0, 0, 0, 1, 0, 0}, out2[6] = {0, 1, 0, 1, 1, 0};
    // 1.7e308 is finite and passes the argument check, but sums and products with it leave the
    // range of a double. The failure therefore has to be found in the fit itself.
    EXPECT_EQ(vesk_lut_fit_cube(in2, out2, 2, 3, nullptr, 0, 1.7e308, 0), -1);
    // Non-finite inputs are read as 0, not rejected.
    p = chart_pairs(10);
    // The pairs were made afresh just above because out[13] still held infinity, which would fail
    // the call for another reason.
    p.in[4] = NAN;
    EXPECT_GT(vesk_lut_fit_cube(p.in.data(), p.out.data(), 10, 5, nullptr, 0, 0.1, 0), 0);
}

TEST(LutFitCube, OutOfMemoryIsAFailure) {
    SKIP_UNDER_ASAN();
    // More pairs than the address space holds: the copy cannot be made.
    // Nothing of the arrays is read before it is.
    double one[3] = {0.5, 0.5, 0.5};
    // 2^43 pairs of 24 bytes are about 211 TB. The byte count still fits in size_t, so the request
    // reaches the allocator, and its failure has a code of its own, -2.
    EXPECT_EQ(vesk_lut_fit_cube(one, one, std::size_t(1) << 43, 9, nullptr, 0, 0, 0), -2);
    // Here count * 3 just fits in size_t but its size in bytes does not. That is a bad argument,
    // -1, and not a failed allocation.
    EXPECT_EQ(vesk_lut_fit_cube(one, one, SIZE_MAX / 3, 9, nullptr, 0, 0, 0), -1);
}

// ---- vesk_lut_apply and vesk_lut_sample_points -----------------------------

namespace {
// Written by hand with red fastest and without DOMAIN lines, so tests that use it do not depend on
// cube_text.
const std::string kIdentity2 =
    "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// Entries pass through cube_text and are rounded to six decimals. Tests that sample the text must
// allow for that or use values that six decimals hold.
std::string cube_of(std::size_t n, const std::vector<Rgb>& e, const char* title = nullptr) {
    return vesk::fit::cube_text(n, {0, 0, 0}, {1, 1, 1}, e,
                                title ? std::optional<std::string>(title) : std::nullopt);
}

// A straight ramp from 0 to 1, equal in all channels. n must be at least 2, as n = 1 would divide
// by zero; std::to_string keeps six decimals, so 1/3 becomes 0.333333.
std::string lut1d(std::size_t n) {
    std::string t = "LUT_1D_SIZE " + std::to_string(n) + "\n";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string v = std::to_string(double(i) / double(n - 1));
        t += v + " " + v + " " + v + "\n";
    }
    return t;
}
}  // namespace

TEST(LutApply, IdentityKeepsEveryByte) {
    std::vector<uint8_t> src(256 * 3), dst(256 * 3, 7);
    for (int i = 0; i < 256; ++i) {
        // The channels rise, fall and step by 7. As 7 is odd, i * 7 modulo 256 also meets each
        // byte value once, so all 256 values are tried in all three channels.
        src[3 * i] = uint8_t(i);
        src[3 * i + 1] = uint8_t(255 - i);
        src[3 * i + 2] = uint8_t(i * 7);
    }
    int32_t info = -5;
    EXPECT_EQ(
        vesk_lut_apply(kIdentity2.data(), kIdentity2.size(), src.data(), dst.data(), 256, &info),
        0);
    // On success info receives the edge of the cube or, further down, the length of the 1D table;
    // the -5 before shows that it was written.
    EXPECT_EQ(info, 2);
    EXPECT_EQ(dst, src);
    const std::string one = lut1d(1024);
    EXPECT_EQ(vesk_lut_apply(one.data(), one.size(), src.data(), dst.data(), 256, &info), 0);
    EXPECT_EQ(info, 1024);
    EXPECT_EQ(dst, src);
    // Six decimals put an entry off by at most 5e-7, about 0.0001 of a byte level, far too little
    // to change a rounded byte.
    const std::string c33 = cube_of(33, identity(33));
    EXPECT_EQ(vesk_lut_apply(c33.data(), c33.size(), src.data(), dst.data(), 256, &info), 0);
    EXPECT_EQ(info, 33);
    EXPECT_EQ(dst, src);
}

TEST(LutApply, RoundingClampingAndNaN) {
    // Entries chosen so that byte 255 samples exactly the top corner.
    std::vector<Rgb> e = identity(2);
    e[7] = {0.5, 1.5, -0.25};  // white maps to 127.5 levels, above 1, below 0
    // Entry 0 is what black maps to: NaN, 0.6 levels and 254.6 levels, giving 0, 1 and 255. White
    // must read entry 7 alone, or this NaN would reach it.
    e[0] = {NAN, 0.6 / 255, 254.6 / 255};
    const std::string t = cube_of(2, e);
    std::vector<uint8_t> px = {255, 255, 255, 0, 0, 0};
    // Source and destination are the same array here, and a null info is accepted.
    EXPECT_EQ(vesk_lut_apply(t.data(), t.size(), px.data(), px.data(), 2, nullptr), 0);
    // 0.5 -> 128 (halves away from zero); 1.5 -> 255; -0.25 -> 0; NaN -> 0.
    EXPECT_EQ(px, (std::vector<uint8_t>{128, 255, 0, 0, 1, 255}));
    EXPECT_EQ(vesk::fit::sample_to_byte(0.5), 128);
    EXPECT_EQ(vesk::fit::sample_to_byte(0.5 / 255.0), 1);  // exactly half a level
    EXPECT_EQ(vesk::fit::sample_to_byte(254.4999 / 255.0), 254);
    // Huge values, infinities and NaN have to be dealt with before the conversion to an integer,
    // which C++ leaves undefined for values out of range.
    EXPECT_EQ(vesk::fit::sample_to_byte(-1e300), 0);
    EXPECT_EQ(vesk::fit::sample_to_byte(std::numeric_limits<double>::infinity()), 255);
    EXPECT_EQ(vesk::fit::sample_to_byte(-std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(vesk::fit::sample_to_byte(NAN), 0);
}

TEST(LutApply, InPlaceEqualsSeparateAndThreadsEqualSerial) {
    Pairs p = chart_pairs(300);
    const std::string fitted = fetch([&](char* d, std::size_t l) {
        return vesk_lut_fit_cube(p.in.data(), p.out.data(), p.count(), 17, d, l, 0.05, 0.001);
    });
    const std::size_t count = 200000;  // enough for the worker threads
    std::vector<uint8_t> src(count * 3);
    std::uint64_t s = 5;
    for (auto& b : src) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        b = uint8_t(s >> 56);
    }
    // sep starts at zero and inplace as a copy of src, which stays unchanged for the later
    // comparisons.
    std::vector<uint8_t> sep(src.size()), inplace = src;
    ASSERT_EQ(vesk_lut_apply(fitted.data(), fitted.size(), src.data(), sep.data(), count, nullptr),
              0);
    ASSERT_EQ(vesk_lut_apply(fitted.data(), fitted.size(), inplace.data(), inplace.data(), count,
                             nullptr),
              0);
    EXPECT_EQ(sep, inplace);
    auto lut = vesk::lut::parse_lut(fitted);
    ASSERT_TRUE(lut);
    std::vector<uint8_t> serial(src.size());
    // One thread gives the reference that the C function's result must equal byte for byte.
    vesk::fit::apply_to_rgb8(*lut, src.data(), serial.data(), count, 1);
    EXPECT_EQ(sep, serial);
    // Workers that cannot be started leave their bands to the calling thread.
    for (std::uint32_t refuse : {0x1u, 0x4u, 0xffu}) {
        std::vector<uint8_t> part(src.size());
        // Asks for four threads while some or all of them are refused. part starts at zero, so a
        // band that nobody worked on would differ from sep.
        vesk::fit::apply_to_rgb8(*lut, src.data(), part.data(), count, 4, refuse);
        EXPECT_EQ(part, sep) << refuse;
    }
    // Against the formula, pixel by pixel.
    for (std::size_t i = 0; i < count; i += 997) {
        // The step of 997 picks 201 of the 200000 pixels, spread over the whole array and so over
        // the bands.
        Rgb o = lut->sample({src[3 * i] / 255.0, src[3 * i + 1] / 255.0, src[3 * i + 2] / 255.0});
        for (int c = 0; c < 3; ++c) {
            const double r = std::round(o[c] * 255.0);
            // The byte is compared with the double directly; clamping after rounding gives the
            // same result as clamping before it.
            EXPECT_EQ(sep[3 * i + c], r < 0 ? 0 : r > 255 ? 255 : r);
        }
    }
}

TEST(LutApply, CodesInOrder) {
    std::vector<uint8_t> px = {10, 20, 30}, out = {1, 2, 3};
    int32_t info = -5;
    const std::string bad = "LUT_3D_SIZE 2\n0 0 0\n";
    const char not_utf8[] = "LUT_3D_SIZE 2\n\xff";
    EXPECT_EQ(vesk_lut_apply(kIdentity2.data(), kIdentity2.size(), nullptr, out.data(), 1, &info),
              -1);
    EXPECT_EQ(vesk_lut_apply(kIdentity2.data(), kIdentity2.size(), px.data(), nullptr, 1, &info),
              -1);
    // The wrong count wins over the missing text: count * 3 overflows, which is -1, and the next
    // call with a valid count gives 2 for the same null text.
    EXPECT_EQ(vesk_lut_apply(nullptr, 0, px.data(), out.data(), SIZE_MAX / 2, &info), -1);
    EXPECT_EQ(vesk_lut_apply(nullptr, 0, px.data(), out.data(), 1, &info), 2);
    // The length leaves out the literal's NUL, so the text ends in 0xff, a byte that UTF-8 never
    // uses. Bad encoding gives 2; text that decodes but does not parse gives 1.
    EXPECT_EQ(vesk_lut_apply(not_utf8, sizeof not_utf8 - 1, px.data(), out.data(), 1, &info), 2);
    EXPECT_EQ(vesk_lut_apply(bad.data(), bad.size(), px.data(), out.data(), 1, &info), 1);
    EXPECT_EQ(info, -5);  // untouched until the text has parsed
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    // No pixels is not an error: the text is still read and info written.
    EXPECT_EQ(vesk_lut_apply(bad.data(), bad.size(), px.data(), out.data(), 0, &info), 1);
    EXPECT_EQ(vesk_lut_apply(kIdentity2.data(), kIdentity2.size(), px.data(), out.data(), 0, &info),
              0);
    EXPECT_EQ(info, 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(LutSamplePoints, ClampsAndCodes) {
    std::vector<Rgb> e = identity(2);
    // Entry 7, the top corner, has one value above 1 and one below 0, so the first point shows the
    // clamping of outputs: 1.25 gives 1 and -0.5 gives 0.
    e[7] = {1.25, -0.5, 0.75};
    const std::string t = cube_of(2, e);
    const double pts[9] = {1, 1, 1, 0.5, 0.25, 0, -3, 9, 0.5};
    double out[9];
    ASSERT_EQ(vesk_lut_sample_points(t.data(), t.size(), pts, 3, out), 0);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.75);
    // Interior points: the trilinear value, here of the identity part.
    auto lut = vesk::lut::parse_lut(t);
    // The point has blue 0, so the altered top corner has no weight in it and the values stay
    // within 0..1. The unclamped Lut::sample can serve as reference.
    Rgb want = lut->sample({0.5, 0.25, 0});
    EXPECT_EQ(out[3], want[0]);
    EXPECT_EQ(out[4], want[1]);
    EXPECT_EQ(out[5], want[2]);
    // Outside the domain: the boundary value.
    Rgb edge = lut->sample({0, 1, 0.5});
    // (-3, 9, 0.5) is moved to the nearest point of the domain, (0, 1, 0.5).
    EXPECT_EQ(out[6], edge[0]);
    EXPECT_EQ(out[7], edge[1]);
    EXPECT_EQ(out[8], edge[2]);
    // In place (points and output the same array).
    double io[3] = {0.2, 0.4, 0.6};
    ASSERT_EQ(vesk_lut_sample_points(kIdentity2.data(), kIdentity2.size(), io, 1, io), 0);
    EXPECT_NEAR(io[0], 0.2, 1e-15);
    EXPECT_NEAR(io[2], 0.6, 1e-15);
    // 1D tables sample per channel.
    const std::string one = lut1d(3);
    const double p1[3] = {0.25, 2.0, -1.0};
    ASSERT_EQ(vesk_lut_sample_points(one.data(), one.size(), p1, 1, out), 0);
    EXPECT_NEAR(out[0], 0.25, 1e-6);
    EXPECT_EQ(out[1], 1.0);
    EXPECT_EQ(out[2], 0.0);

    double keep[3] = {7, 7, 7};
    // An overlong two-byte form of NUL, which UTF-8 forbids. A decoder that only looks at lead and
    // continuation bytes would let it pass.
    const char not_utf8[] = "\xc0\x80";
    const std::string bad = "LUT_3D_SIZE 2\n";
    // Zero points is an error here, while vesk_lut_apply accepts zero pixels.
    EXPECT_EQ(vesk_lut_sample_points(nullptr, 0, pts, 0, keep), -1);
    EXPECT_EQ(vesk_lut_sample_points(t.data(), t.size(), pts, 1, nullptr), -1);
    EXPECT_EQ(vesk_lut_sample_points(nullptr, 0, pts, 1, keep), 2);
    EXPECT_EQ(vesk_lut_sample_points(not_utf8, 2, pts, 1, keep), 2);
    // The text is read before the points pointer is checked: with bad text the null points give 1,
    // and with good text, in the next call, -1.
    EXPECT_EQ(vesk_lut_sample_points(bad.data(), bad.size(), nullptr, 1, keep), 1);
    EXPECT_EQ(vesk_lut_sample_points(t.data(), t.size(), nullptr, 1, keep), -1);
    EXPECT_EQ(vesk_lut_sample_points(t.data(), t.size(), pts, SIZE_MAX / 2, keep), -1);
    EXPECT_EQ(keep[0], 7.0);
    EXPECT_EQ(keep[2], 7.0);
}

TEST(LutSamplePoints, OutOfMemoryIsReported) {
    SKIP_UNDER_ASAN();
    double one[3] = {0.5, 0.5, 0.5}, out[3] = {7, 7, 7};
    EXPECT_EQ(vesk_lut_sample_points(kIdentity2.data(), kIdentity2.size(), one,
                                     std::size_t(1) << 43, out),
              -2);
    EXPECT_EQ(out[0], 7.0);
}

TEST(NeutralCurve, GreyDiagonal) {
    auto cube = vesk::lut::parse_cube(kIdentity2);
    ASSERT_TRUE(cube);
    auto rows = vesk::fit::neutral_curve(*cube);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::array<double, 5>{0, 0, 0, 0, 0}));
    // Each row holds the grey input, the three outputs and their weighted sum. The expected sum is
    // written as an expression because the three weights added in floating point need not give
    // exactly 1.
    EXPECT_EQ(rows[1], (std::array<double, 5>{1, 1, 1, 1, 0.2126 + 0.7152 + 0.0722}));
    std::vector<Rgb> e = identity(5);
    // One step along the grey diagonal moves by 1 + 5 + 25 = 31 entries, so index 62 is lattice
    // point (2, 2, 2) with input 2 / 4 = 0.5.
    e[2 * (1 + 5 + 25)] = {0.1, 0.2, 0.3};
    auto c5 = vesk::lut::parse_cube(cube_of(5, e));
    auto r5 = vesk::fit::neutral_curve(*c5);
    ASSERT_EQ(r5.size(), 5u);
    EXPECT_EQ(r5[2][0], 0.5);
    EXPECT_EQ(r5[2][1], 0.1);
    EXPECT_EQ(r5[2][4], 0.2126 * 0.1 + 0.7152 * 0.2 + 0.0722 * 0.3);
    EXPECT_EQ(r5[3][0], 0.75);
    EXPECT_EQ(r5[3][2], 0.75);
}

// ---- vesk_lut_eval_fit -----------------------------------------------------

TEST(LutEvalFit, StatsAndCodes) {
    const double in[6] = {0.2, 0.4, 0.6, 1, 1, 1};
    const double same[6] = {0.2, 0.4, 0.6, 1, 1, 1};
    double out[4] = {9, 9, 9, 9};
    // The four results are the mean and maximum of the 2000 difference, then the mean and maximum
    // of the 1976 one.
    ASSERT_EQ(vesk_lut_eval_fit(kIdentity2.data(), kIdentity2.size(), in, same, 2, out), 0);
    for (double v : out) EXPECT_EQ(v, 0.0);  // every fitted colour equals its target
    // Against the colour functions directly.
    const double target[6] = {0.25, 0.4, 0.5, 0.9, 1, 0.8};
    ASSERT_EQ(vesk_lut_eval_fit(kIdentity2.data(), kIdentity2.size(), in, target, 2, out), 0);
    double d00[2], d76[2];
    for (int i = 0; i < 2; ++i) {
        // The cube is the identity, so the fitted colour is the input itself and the expected
        // differences need no sampling.
        auto a = vesk::color::srgb_to_lab({in[3 * i], in[3 * i + 1], in[3 * i + 2]});
        auto b = vesk::color::srgb_to_lab({target[3 * i], target[3 * i + 1], target[3 * i + 2]});
        d00[i] = vesk::color::delta_e2000_lab(a, b);
        d76[i] = vesk::color::delta_e76_lab(a, b);
    }
    EXPECT_NEAR(out[0], (d00[0] + d00[1]) / 2, 1e-9);
    EXPECT_NEAR(out[1], std::max(d00[0], d00[1]), 1e-9);
    EXPECT_NEAR(out[2], (d76[0] + d76[1]) / 2, 1e-9);
    EXPECT_NEAR(out[3], std::max(d76[0], d76[1]), 1e-9);
    // Cube outputs are clamped to 0..1 before they are measured.
    std::vector<Rgb> e = identity(2);
    // Unclamped, this white would lie far from its target; clamped to (1, 1, 1) it matches, so the
    // difference must be close to 0.
    e[7] = {1.5, 2, 9};
    const std::string hot = cube_of(2, e);
    const double white[3] = {1, 1, 1};
    ASSERT_EQ(vesk_lut_eval_fit(hot.data(), hot.size(), white, white, 1, out), 0);
    EXPECT_NEAR(out[0], 0.0, 1e-9);
    // A NaN difference (NaN target) spoils the means but not the maxima.
    const double nan_target[6] = {NAN, 0, 0, 0.9, 1, 0.8};
    ASSERT_EQ(vesk_lut_eval_fit(kIdentity2.data(), kIdentity2.size(), in, nan_target, 2, out), 0);
    EXPECT_TRUE(std::isnan(out[0]));
    // The second pair is the same as in the earlier target, so the maximum must be its difference
    // d00[1], with the NaN passed over.
    EXPECT_NEAR(out[1], d00[1], 1e-9);

    double keep[4] = {9, 9, 9, 9};
    const std::string one = lut1d(4);
    const char not_utf8[] = "\xed\xa0\x80";
    // A count of 0 is refused before the text is looked at, otherwise "garbage" would give 1. With
    // a valid count the text goes before the null input array.
    EXPECT_EQ(vesk_lut_eval_fit("garbage", 7, in, same, 0, keep), -1);
    EXPECT_EQ(vesk_lut_eval_fit(nullptr, 0, in, same, 1, keep), 2);
    EXPECT_EQ(vesk_lut_eval_fit(not_utf8, 3, in, same, 1, keep), 2);
    // A 1D table reads well but cannot be evaluated here; it shares code 1 with text that does not
    // parse.
    EXPECT_EQ(vesk_lut_eval_fit(one.data(), one.size(), in, same, 1, keep), 1);
    EXPECT_EQ(vesk_lut_eval_fit("garbage", 7, nullptr, same, 1, keep), 1);
    EXPECT_EQ(vesk_lut_eval_fit(kIdentity2.data(), kIdentity2.size(), nullptr, same, 1, keep), -1);
    EXPECT_EQ(vesk_lut_eval_fit(kIdentity2.data(), kIdentity2.size(), in, nullptr, 1, keep), -1);
    EXPECT_EQ(vesk_lut_eval_fit(kIdentity2.data(), kIdentity2.size(), in, same, SIZE_MAX / 2, keep),
              -1);
    for (double v : keep) EXPECT_EQ(v, 9.0);
    // The results pointer is optional: the call succeeds without it.
    EXPECT_EQ(vesk_lut_eval_fit(kIdentity2.data(), kIdentity2.size(), in, same, 2, nullptr), 0);
}

TEST(LutEvalFit, OutOfMemoryIsReported) {
    SKIP_UNDER_ASAN();
    const double in[3] = {0.5, 0.5, 0.5};
    double keep[4] = {9, 9, 9, 9};
    EXPECT_EQ(
        vesk_lut_eval_fit(kIdentity2.data(), kIdentity2.size(), in, in, std::size_t(1) << 43, keep),
        -2);
    EXPECT_EQ(keep[0], 9.0);
}

// ---- vesk_lut_curve_cube and vesk_lut_matrix_cube --------------------------

namespace {
// Curves are flat x, y arrays with a count in points, first the one for all channels, then red,
// green and blue. A null pointer with count 0 means no curve, which is what the defaults pass.
std::string curve_call(const std::string& cube, const double* m, std::size_t nm,
                       const double* r = nullptr, std::size_t nr = 0, const double* g = nullptr,
                       std::size_t ng = 0, const double* b = nullptr, std::size_t nb = 0) {
    return fetch([&](char* d, std::size_t l) {
        return vesk_lut_curve_cube(cube.data(), cube.size(), m, nm, r, nr, g, ng, b, nb, d, l);
    });
}
// The C function takes gamma last, behind the buffer and its length, unlike this helper.
std::string matrix_call(const std::string& cube, const double* m, double gamma) {
    return fetch([&](char* d, std::size_t l) {
        return vesk_lut_matrix_cube(cube.data(), cube.size(), m, d, l, gamma);
    });
}
}  // namespace

TEST(LutCurveCube, NoCurvesRewritesClamped) {
    // The header order, the missing DOMAIN_MAX and the out-of-range entries all differ from the
    // output form. The rewrite puts the size before the domain, adds the default maximum, clamps
    // 1.5 to 1 and -2 to 0, and rounds 0.1234567 to 0.123457.
    const std::string src =
        "TITLE \"look\"\nDOMAIN_MIN 0 -0.5 0\nLUT_3D_SIZE 2\n0 0 0\n1.5 0 0\n0 1 0\n1 1 0\n"
        "0 0 1\n1 0 1\n0 1 1\n0.1234567 -2 1\n";
    const std::string want =
        "TITLE \"look\"\nLUT_3D_SIZE 2\nDOMAIN_MIN 0.000000 -0.500000 0.000000\n"
        "DOMAIN_MAX 1.000000 1.000000 1.000000\n0.000000 0.000000 0.000000\n"
        "1.000000 0.000000 0.000000\n0.000000 1.000000 0.000000\n1.000000 1.000000 0.000000\n"
        "0.000000 0.000000 1.000000\n1.000000 0.000000 1.000000\n0.000000 1.000000 1.000000\n"
        "0.123457 0.000000 1.000000\n";
    const double dummy[2] = {0, 0};
    EXPECT_EQ(curve_call(src, nullptr, 0), want);
    EXPECT_EQ(curve_call(src, dummy, 0, dummy, 0, dummy, 0, dummy, 0), want);  // n = 0: no curve
    EXPECT_EQ(matrix_call(src, nullptr, 1.0), want);
    // The identity matrix with gamma 1 must give the same bytes as no matrix at all.
    const double ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(matrix_call(src, ident, 1.0), want);
}

TEST(LutCurveCube, CurvesPerChannel) {
    const std::string src = cube_of(3, identity(3), "a\"b");
    const double inv[4] = {0, 1, 1, 0};
    const double flat[2] = {0.3, 0.7};
    std::string text = curve_call(src, inv, 2, nullptr, 0, flat, 1);
    auto cube = vesk::lut::parse_cube(text);
    ASSERT_TRUE(cube);
    // A double quote inside a title is written as a single one, since double quotes enclose the
    // title in the file.
    EXPECT_EQ(cube->title, "a'b");
    for (std::size_t i = 0; i < 27; ++i) {
        const Rgb id = identity(3)[i];
        // Half a unit of the sixth decimal is the most that writing can change. The constant 0.7
        // is compared exactly, as "0.700000" reads back as the same double.
        EXPECT_NEAR(cube->data[i][0], 1 - id[0], 5e-7);
        EXPECT_EQ(cube->data[i][1], 0.7);
        EXPECT_NEAR(cube->data[i][2], 1 - id[2], 5e-7);
    }
    // Invalid curves: a null pointer with a count, a non-finite point.
    const double nan_pt[2] = {NAN, 0.5};
    EXPECT_EQ(vesk_lut_curve_cube(src.data(), src.size(), nullptr, 3, nullptr, 0, nullptr, 0,
                                  nullptr, 0, nullptr, 0),
              -1);
    EXPECT_EQ(vesk_lut_curve_cube(src.data(), src.size(), nullptr, 0, nullptr, 0, nullptr, 0,
                                  nan_pt, 1, nullptr, 0),
              -1);
    // The pointer is valid, but a count of SIZE_MAX / 2 points cannot be turned into a size in
    // bytes and must be refused before the array is read.
    EXPECT_EQ(vesk_lut_curve_cube(src.data(), src.size(), nullptr, 0, inv, SIZE_MAX / 2, nullptr, 0,
                                  nullptr, 0, nullptr, 0),
              -1);
    const std::string one = lut1d(4);
    const char not_utf8[] = "\xf5\x80\x80\x80";
    char dst[8] = "#######";
    // This function has one failure code: missing text, bad UTF-8 and a 1D table all give -1,
    // where vesk_lut_apply tells text faults apart.
    EXPECT_EQ(
        vesk_lut_curve_cube(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, dst, 8),
        -1);
    EXPECT_EQ(
        vesk_lut_curve_cube(not_utf8, 4, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, dst, 8),
        -1);
    EXPECT_EQ(vesk_lut_curve_cube(one.data(), one.size(), nullptr, 0, nullptr, 0, nullptr, 0,
                                  nullptr, 0, dst, 8),
              -1);
    EXPECT_EQ(std::string(dst), "#######");
}

TEST(LutMatrixCube, MonoGammaAndErrors) {
    const std::string src = cube_of(5, identity(5));
    // Three equal rows, so the output channels come from the same sum and must be exactly equal.
    const double mono[9] = {0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722};
    auto grey = vesk::lut::parse_cube(matrix_call(src, mono, 1.0));
    ASSERT_TRUE(grey);
    for (const Rgb& v : grey->data) {
        EXPECT_EQ(v[0], v[1]);
        EXPECT_EQ(v[1], v[2]);
    }
    auto g2 = vesk::lut::parse_cube(matrix_call(src, nullptr, 2.0));
    ASSERT_TRUE(g2);
    // Gamma is the exponent: entry 2 has red 0.5 and gives 0.5^2 = 0.25, entry 1 has 0.25 and
    // gives 0.0625. Six decimals hold both exactly.
    EXPECT_EQ(g2->data[2][0], 0.25);
    EXPECT_EQ(g2->data[1][0], 0.0625);
    char dst[8] = "#######";
    // Gamma must be finite and greater than zero, so zero itself is refused too.
    for (double g : {0.0, -1.0, double(NAN), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(vesk_lut_matrix_cube(src.data(), src.size(), nullptr, dst, 8, g), -1) << g;
    const double bad[9] = {1, 0, 0, 0, std::numeric_limits<double>::infinity(), 0, 0, 0, 1};
    EXPECT_EQ(vesk_lut_matrix_cube(src.data(), src.size(), bad, dst, 8, 1.0), -1);
    EXPECT_EQ(vesk_lut_matrix_cube(nullptr, 0, nullptr, dst, 8, 1.0), -1);
    const std::string one = lut1d(4);
    EXPECT_EQ(vesk_lut_matrix_cube(one.data(), one.size(), nullptr, dst, 8, 1.0), -1);
    EXPECT_EQ(std::string(dst), "#######");
}

TEST(CubeText, ReadsBackThroughTheReader) {
    // Random entries, a title with quotes, a non-default domain: the reader
    // gets back the same size, title and domain, and entries within 5e-7.
    std::uint64_t s = 99;
    auto rnd = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / 9007199254740992.0;
    };
    for (std::size_t n : {2u, 7u, 33u}) {
        vesk::Cube c;
        c.size = n;
        // These limits have few enough decimals to survive the six-decimal text, which is why the
        // domain can be compared exactly below.
        c.domain_min = {-0.125, 0, 0.5};
        c.domain_max = {1, 2.5, 0.75};
        c.data.resize(n * n * n);
        // Green runs from -1 to 2, so the round trip also shows that cube_text writes entries
        // outside 0..1 as they are, without clamping.
        for (Rgb& e : c.data) e = {rnd(), rnd() * 3 - 1, rnd()};
        const std::string text = vesk::fit::cube_text(c, std::string("say \"hi\""));
        auto back = vesk::lut::parse_cube(text);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->size, n);
        EXPECT_EQ(back->title, "say 'hi'");
        EXPECT_EQ(back->domain_min, c.domain_min);
        EXPECT_EQ(back->domain_max, c.domain_max);
        for (std::size_t i = 0; i < c.data.size(); ++i)
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(back->data[i][k], c.data[i][k], 5e-7);
        // Writing what was read gives the same text again.
        EXPECT_EQ(vesk::fit::cube_text(*back, back->title), text);
    }
}
