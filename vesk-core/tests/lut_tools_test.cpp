// The LUT tools of the C interface: fitting, evaluation, application,
// sampling and shaping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fit.h"
#include "vesk_core.h"

// The out-of-memory cases ask for more than the address space; under the
// address sanitizer the allocation must fail by returning null, as it does
// in a plain build, instead of ending the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {
using Rgb = vesk::Rgb;

std::vector<Rgb> identity(std::size_t n) {
    std::vector<Rgb> e(n * n * n);
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r)
                e[r + n * (g + n * b)] = {double(r) / double(n - 1), double(g) / double(n - 1),
                                          double(b) / double(n - 1)};
    return e;
}

std::string identity_text(std::size_t n) {
    return vesk::fit::cube_text(n, {0, 0, 0}, {1, 1, 1}, identity(n), std::nullopt);
}

// Two-call helper: asks for the length, then fetches the text.
template <class F>
std::string fetch(F&& call) {
    const int64_t len = call(nullptr, 0);
    if (len < 0) return "error " + std::to_string(len);
    std::string out(static_cast<std::size_t>(len), '\0');
    const int64_t again = call(out.data(), out.size());
    EXPECT_EQ(again, len);
    return out;
}

struct Pairs {
    std::vector<double> in, out;
    std::size_t count() const { return in.size() / 3; }
};

Pairs chart_pairs(std::size_t count) {
    Pairs p;
    std::uint64_t s = 77;
    auto rnd = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const double r = rnd(), g = rnd(), b = rnd();
        p.in.insert(p.in.end(), {r, g, b});
        p.out.insert(p.out.end(), {r * 0.8 + 0.1, g * g, 1 - b * 0.5});
    }
    return p;
}
}  // namespace

// ---- vesk_lut_fit_cube -----------------------------------------------------

TEST(LutFitCube, IdentityPairsGiveIdentityText) {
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
    std::string buf(static_cast<std::size_t>(len) + 1, '#');
    EXPECT_EQ(call(buf.data(), static_cast<std::size_t>(len) - 1), len);
    EXPECT_EQ(buf, std::string(buf.size(), '#'));  // too small: nothing written
    EXPECT_EQ(call(buf.data(), buf.size()), len);
    EXPECT_EQ(buf.back(), '#');  // no terminating NUL
    std::string first = buf.substr(0, static_cast<std::size_t>(len));
    EXPECT_EQ(first.rfind("LUT_3D_SIZE 17\nDOMAIN_MIN 0.000000 0.000000 0.000000\n"
                          "DOMAIN_MAX 1.000000 1.000000 1.000000\n",
                          0),
              0u);
    EXPECT_EQ(first.back(), '\n');
    EXPECT_EQ(fetch(call), first);
    // The text is that of the internal fit with 600 sweeps.
    std::vector<Rgb> in(p.count()), out(p.count());
    std::memcpy(in.data(), p.in.data(), p.in.size() * sizeof(double));
    std::memcpy(out.data(), p.out.data(), p.out.size() * sizeof(double));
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
    const Case cases[] = {
        {in, out, 4, 1, 0, 0},          {in, out, 4, 66, 0, 0},        {in, out, 0, 9, 0, 0},
        {nullptr, out, 4, 9, 0, 0},     {in, nullptr, 4, 9, 0, 0},     {in, out, 4, 9, -0.001, 0},
        {in, out, 4, 9, NAN, 0},        {in, out, 4, 9, inf, 0},       {in, out, 4, 9, 0, -1},
        {in, out, SIZE_MAX / 2, 9, 0, 0},  // count * 3 overflows
    };
    for (const Case& c : cases)
        EXPECT_EQ(vesk_lut_fit_cube(c.in, c.out, c.count, c.size, dst, sizeof dst, c.smooth, c.prior),
                  -1)
            << c.count << " " << c.size << " " << c.smooth << " " << c.prior;
    EXPECT_EQ(dst[0], '#');
    EXPECT_GT(vesk_lut_fit_cube(in, out, 4, 2, nullptr, 0, -0.0, -0.0), 0);
}

TEST(LutFitCube, NonFiniteTargetIsAFailedFit) {
    // It would turn every node it reaches, and through the smoothness the
    // whole cube, into NaN.
    Pairs p = chart_pairs(10);
    for (double bad : {double(NAN), std::numeric_limits<double>::infinity()}) {
        p.out[13] = bad;
        EXPECT_EQ(vesk_lut_fit_cube(p.in.data(), p.out.data(), 10, 5, nullptr, 0, 0.1, 0), -1);
    }
    // Non-finite inputs are read as 0, not rejected.
    p = chart_pairs(10);
    p.in[4] = NAN;
    EXPECT_GT(vesk_lut_fit_cube(p.in.data(), p.out.data(), 10, 5, nullptr, 0, 0.1, 0), 0);
}

TEST(LutFitCube, OutOfMemoryIsAFailure) {
    // More pairs than the address space holds: the copy cannot be made.
    // Nothing of the arrays is read before it is.
    double one[3] = {0.5, 0.5, 0.5};
    EXPECT_EQ(vesk_lut_fit_cube(one, one, std::size_t(1) << 43, 9, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(vesk_lut_fit_cube(one, one, SIZE_MAX / 3, 9, nullptr, 0, 0, 0), -1);
}
