#include "cube_fixtures.h"
#include "fit.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using vesk::Curve;
using vesk::FitOptions;
using vesk::Rgb;
namespace fit = vesk::fit;

namespace {
using Points = std::vector<std::array<double, 2>>;

Curve curve(Points pts) {
    auto c = Curve::create(pts);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return c ? std::move(c).value() : Curve::create(Points{{0, 0}}).value();
}

using vesk::test::identity;
}  // namespace

// ---- curves ----------------------------------------------------------------

TEST(Curve, Errors) {
    EXPECT_EQ(Curve::create(Points{}).error(), "curve needs at least one point");
    const double inf = std::numeric_limits<double>::infinity();
    for (Points bad : {Points{{0, 0}, {NAN, 0.5}}, Points{{0, inf}}, Points{{-inf, 0}}})
        EXPECT_EQ(Curve::create(bad).error(), "curve point is not finite");
}

TEST(Curve, OnePointIsConstant) {
    Curve c = curve({{0.3, 0.7}});
    for (double x : {-1.0, 0.0, 0.3, 0.9, 2.0}) EXPECT_EQ(c.eval(x), 0.7);
}

TEST(Curve, TwoPointsAreStraightWithFlatEnds) {
    Curve id = curve({{0, 0}, {1, 1}});
    Curve inv = curve({{0, 1}, {1, 0}});
    for (double x = 0; x <= 1.0; x += 0.0625) {
        EXPECT_NEAR(id.eval(x), x, 1e-15);
        EXPECT_NEAR(inv.eval(x), 1 - x, 1e-15);
    }
    EXPECT_EQ(id.eval(-3), 0.0);
    EXPECT_EQ(id.eval(7), 1.0);
    Curve mid = curve({{0.8, 0.9}, {0.2, 0.3}});  // sorted
    EXPECT_EQ(mid.eval(0.1), 0.3);
    EXPECT_EQ(mid.eval(0.95), 0.9);
    EXPECT_NEAR(mid.eval(0.5), 0.6, 1e-15);
}

TEST(Curve, ClampSortAndCollapse) {
    Curve c = curve({{1.2, 0.9}, {-0.5, 1.7}});
    ASSERT_EQ(c.points().size(), 2u);
    EXPECT_EQ(c.points()[0], (std::array<double, 2>{0, 1}));
    EXPECT_EQ(c.points()[1], (std::array<double, 2>{1, 0.9}));
    // Points closer than 1e-9 collapse into the last in sorted order.
    Curve near = curve({{0.5, 0.2}, {0.5 + 5e-10, 0.8}});
    ASSERT_EQ(near.points().size(), 1u);
    EXPECT_EQ(near.eval(0.1), 0.8);
    // Equal x keep their given order in the stable sort: the later one wins.
    EXPECT_EQ(curve({{0.5, 0.1}, {0.5, 0.9}}).eval(0.0), 0.9);
    EXPECT_EQ(curve({{0.5, 0.9}, {0.5, 0.1}}).eval(0.0), 0.1);
    // Two points outside 0..1 clamp to the same x.
    EXPECT_EQ(curve({{1.5, 0.2}, {1.2, 0.4}, {0, 0}}).points().size(), 2u);
    // 1e-9 apart exactly is kept.
    EXPECT_EQ(curve({{0.25, 0.2}, {0.25 + 2e-9, 0.8}}).points().size(), 2u);
}

TEST(Curve, MonotoneWithoutOvershoot) {
    Curve c = curve({{0, 0}, {0.5, 0.9}, {1, 1}});
    double prev = -1;
    for (int i = 0; i <= 1000; ++i) {
        const double y = c.eval(i / 1000.0);
        EXPECT_GE(y, prev);
        EXPECT_GE(y, 0.0);
        EXPECT_LE(y, 1.0);
        prev = y;
    }
    EXPECT_EQ(c.eval(0.5), 0.9);
}

TEST(Curve, KnotsAndFlatSegments) {
    // Knots are hit exactly; a flat segment stays flat (its slopes are 0 at
    // both ends, the end slope included).
    Curve c = curve({{0, 0.5}, {0.5, 0.5}, {0.75, 0.6}, {1, 1}});
    EXPECT_EQ(c.eval(0.5), 0.5);
    EXPECT_EQ(c.eval(0.75), 0.6);
    for (double x : {0.1, 0.25, 0.4999}) EXPECT_EQ(c.eval(x), 0.5) << x;
    // Descending after a flat start: the end slope becomes 3 * d0 = 0.
    Curve d = curve({{0, 0.5}, {0.5, 0.5}, {1, 0}});
    EXPECT_EQ(d.eval(0.25), 0.5);
    // A secant slope of -0 (from a y of -0) counts as negative by its sign
    // bit: the end slope against a rising neighbour becomes 3 * d0 = -0, so
    // the segment stays flat at 0 and never dips below.
    Curve z = curve({{0, 0.0}, {0.5, -0.0}, {1, 1}});
    for (double x : {0.05, 0.25, 0.45}) EXPECT_EQ(z.eval(x), 0.0) << x;
    EXPECT_GT(z.eval(0.75), 0.0);
    // A turning point gets slope 0, so the peak is at the knot.
    Curve peak = curve({{0, 0.2}, {0.5, 0.9}, {1, 0.2}});
    for (double x : {0.3, 0.45, 0.55, 0.7}) EXPECT_LT(peak.eval(x), 0.9);
    // Overshooting end slope is capped at three times the secant.
    Curve steep = curve({{0, 0}, {0.01, 0.5}, {1, 0.0}});
    for (int i = 0; i <= 100; ++i) {
        const double y = steep.eval(i / 10000.0);
        EXPECT_GE(y, 0.0);
        EXPECT_LE(y, 0.5 + 1e-15);
    }
}

// ---- the .cube writer ------------------------------------------------------

TEST(CubeText, ExactSmallCube) {
    std::vector<Rgb> e = identity(2);
    e[1] = {0.1234565, 1e-7, 0.9999996};
    e[6] = {0.5, 1.0 / 3.0, 2.0 / 3.0};
    const std::string want =
        "TITLE \"a 'b' c\"\n"
        "LUT_3D_SIZE 2\n"
        "DOMAIN_MIN 0.000000 0.000000 0.000000\n"
        "DOMAIN_MAX 1.000000 1.000000 1.000000\n"
        "0.000000 0.000000 0.000000\n"
        "0.123456 0.000000 1.000000\n"  // 0.1234565 is just below the half
        "0.000000 1.000000 0.000000\n"
        "1.000000 1.000000 0.000000\n"
        "0.000000 0.000000 1.000000\n"
        "1.000000 0.000000 1.000000\n"
        "0.500000 0.333333 0.666667\n"
        "1.000000 1.000000 1.000000\n";
    EXPECT_EQ(fit::cube_text(2, {0, 0, 0}, {1, 1, 1}, e, std::string("a \"b\" c")), want);
    // Without a title the text starts with the size line.
    EXPECT_EQ(fit::cube_text(2, {0, 0, 0}, {1, 1, 1}, e, std::nullopt),
              want.substr(want.find('\n') + 1));
}

TEST(CubeText, FixedNotationCorrectlyRounded) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.000000"},
        {1.0, "1.000000"},
        {0.0000005, "0.000000"},
        {0.0000015, "0.000002"},
        {2.5e-7, "0.000000"},
        {0.1, "0.100000"},
        {1e20, "100000000000000000000.000000"},
        {-1.5, "-1.500000"},
        {123.4567895, "123.456789"},
        {0.99999949, "0.999999"},
        {0.9999995, "1.000000"},
        {1e-300, "0.000000"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {NAN, "NaN"},
        // Exact ties go to the even digit.
        {1.0 / 128, "0.007812"},
        {3.0 / 128, "0.023438"},
        {-0.0, "-0.000000"},
    };
    for (const Case& c : cases) {
        std::string s;
        fit::append_fixed6(s, c.v);
        EXPECT_EQ(s, c.text) << c.v;
    }
    // Agrees with the general correctly rounded conversion everywhere,
    // including halfway cases (k + 0.5) / 10^6 that are exact in binary.
    std::uint64_t seed = 3;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed;
    };
    for (int i = 0; i < 200000; ++i) {
        double v;
        switch (i % 4) {
            case 0:
                v = double(next() >> 11) / 9007199254740992.0;
                break;  // 0..1
            case 1:
                v = (double(next() >> 11) / 9007199254740992.0 - 0.5) * 1e6;
                break;
            case 2:
                v = double(next() % 4096) / 128.0 + double(next() % 2) * 1e-6;
                break;
            default: {
                const std::uint64_t bits = next();
                std::memcpy(&v, &bits, sizeof v);
                if (!std::isfinite(v)) v = 0.5;
            }
        }
        std::string fast;
        fit::append_fixed6(fast, v);
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
        ASSERT_EQ(fast, std::string(buf, r.ptr)) << v;
    }
    // Titles: each double quote becomes an apostrophe, nothing else changes.
    std::string t =
        fit::cube_text(2, {0, 0, 0}, {1, 1, 1}, identity(2), std::string("\"\"x\xc3\xa9"));
    EXPECT_EQ(t.substr(0, t.find('\n')), "TITLE \"''x\xc3\xa9\"");
}

// ---- shaping ---------------------------------------------------------------

TEST(Shaping, CurvesPerChannel) {
    std::vector<Rgb> e = {{0.25, 0.5, 1.5}, {-0.5, 0.75, 0.0}};
    fit::curves_in_place(e, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(e[0], (Rgb{0.25, 0.5, 1.0}));  // only clamped
    EXPECT_EQ(e[1], (Rgb{0.0, 0.75, 0.0}));
    Curve inv = curve({{0, 1}, {1, 0}});
    Curve half = curve({{0.5, 0.5}});
    Curve id = curve({{0, 0}, {1, 1}});
    fit::curves_in_place(e, &inv, nullptr, &half, &id);
    EXPECT_NEAR(e[0][0], 0.75, 1e-15);
    EXPECT_EQ(e[0][1], 0.5);
    EXPECT_NEAR(e[0][2], 0.0, 1e-15);
    EXPECT_NEAR(e[1][0], 1.0, 1e-15);
}

TEST(Shaping, MatrixAndGamma) {
    std::vector<Rgb> e = identity(3);
    const std::array<double, 9> ident{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double inf = std::numeric_limits<double>::infinity();
    for (double g : {0.0, -1.0, double(NAN), inf}) {
        auto st = fit::matrix_gamma_in_place(e, ident, g);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), "gamma must be finite and > 0");
    }
    auto bad = ident;
    bad[4] = NAN;
    EXPECT_EQ(fit::matrix_gamma_in_place(e, bad, 1.0).error(), "matrix entry is not finite");
    EXPECT_EQ(e, identity(3));  // nothing changed on failure
    const std::array<double, 9> mono{0.2126, 0.7152, 0.0722, 0.2126, 0.7152,
                                     0.0722, 0.2126, 0.7152, 0.0722};
    std::vector<Rgb> grey = identity(3);
    ASSERT_TRUE(fit::matrix_gamma_in_place(grey, mono, 1.0));
    for (const Rgb& v : grey) {
        EXPECT_EQ(v[0], v[1]);
        EXPECT_EQ(v[1], v[2]);
    }
    std::vector<Rgb> g2 = {{0.5, 0.25, 2.0}, {-1, 0.81, 0.3}};
    ASSERT_TRUE(fit::matrix_gamma_in_place(g2, ident, 2.0));
    EXPECT_EQ(g2[0], (Rgb{0.25, 0.0625, 1.0}));
    EXPECT_EQ(g2[1][0], 0.0);
    EXPECT_EQ(g2[1][1], std::pow(0.81, 2.0));
    // Within 1e-12 of 1 the power is skipped.
    std::vector<Rgb> g3 = {{0.3, 0.6, 1.2}};
    ASSERT_TRUE(fit::matrix_gamma_in_place(g3, ident, 1.0 + 5e-13));
    EXPECT_EQ(g3[0], (Rgb{0.3, 0.6, 1.0}));
    // Off-diagonal mixing, row-major.
    std::vector<Rgb> g4 = {{0.1, 0.2, 0.4}};
    ASSERT_TRUE(fit::matrix_gamma_in_place(g4, {0, 0, 1, 1, 0, 0, 0.5, 0.5, 0}, 1.0));
    EXPECT_EQ(g4[0], (Rgb{0.4, 0.1, 0.5 * 0.1 + 0.5 * 0.2}));
}

// ---- fitting ---------------------------------------------------------------

TEST(FitLattice, Validation) {
    std::vector<Rgb> one = {{0.5, 0.5, 0.5}};
    std::vector<Rgb> two = {{0.5, 0.5, 0.5}, {0.1, 0.2, 0.3}};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<Rgb> in, out;
        std::size_t size;
        FitOptions opt;
        const char* message;
    };
    const Case cases[] = {
        {one, two, 2, {}, "inputs (1) and targets (2) differ in length"},
        {{}, {}, 2, {}, "no colour pairs to fit"},
        {one, one, 66, {}, "LUT_3D_SIZE 66 outside 2..=65"},
        {one, one, 1, {}, "LUT_3D_SIZE 1 outside 2..=65"},
        {one, one, 2, {-0.001, 0, 1}, "smoothness must be finite and >= 0"},
        {one, one, 2, {NAN, 0, 1}, "smoothness must be finite and >= 0"},
        {one, one, 2, {inf, 0, 1}, "smoothness must be finite and >= 0"},
        {one, one, 2, {0, -1, 1}, "prior must be finite and >= 0"},
        {one, one, 2, {0, NAN, 1}, "prior must be finite and >= 0"},
        {one, {{0.5, NAN, 0.5}}, 2, {0, 0, 1}, "target colour is not finite"},
        {one, {{0.5, 0.5, -inf}}, 2, {0, 0, 0}, "target colour is not finite"},
    };
    for (const Case& c : cases) {
        auto r = fit::fit_lattice(c.in, c.out, c.size, c.opt);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_TRUE(fit::fit_lattice(one, one, 2, {-0.0, -0.0, 3}));
    EXPECT_TRUE(fit::fit_lattice(one, one, 65, {0, 0, 0}));
}

TEST(FitLattice, OverflowingSmoothnessIsAFailedFit) {
    // Two corners pulled to green 1: the edge node between them gets a
    // Laplacian of -2, and with a smoothness near the largest double both it
    // and the denominator overflow, giving inf / inf = NaN that then spreads.
    // A valid but slightly smaller smoothness still fits.
    std::vector<Rgb> in = {{0, 0, 0}, {1, 0, 0}}, out = {{0, 1, 0}, {1, 1, 0}};
    for (double s : {1e308, 1.7e308}) {
        auto r = fit::fit_lattice(in, out, 3, {s, 0, 600});
        ASSERT_FALSE(r) << s;
        EXPECT_EQ(r.error(), "fitted cube is not finite");
    }
    auto ok = fit::fit_lattice(in, out, 3, {1e307, 0, 600});
    ASSERT_TRUE(ok);
    for (const Rgb& v : *ok)
        for (double c : v) EXPECT_FALSE(std::isnan(c));
}

TEST(FitLattice, ZeroIterationsGiveIdentity) {
    std::vector<Rgb> in = {{0.2, 0.3, 0.4}}, out = {{0.9, 0.1, 0.0}};
    for (std::size_t n : {2u, 5u, 17u}) {
        auto r = fit::fit_lattice(in, out, n, {0.1, 0.2, 0});
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, identity(n));
    }
}

TEST(FitLattice, SinglePairMovesOnlyItsCorners) {
    // Input (1, 1, 1) puts all its weight on the top corner; with no
    // smoothness and no prior that node reaches the (clamped) target in one
    // sweep and no other node moves.
    std::vector<Rgb> in = {{1, 1, 1}};
    for (Rgb target : {Rgb{0.2, 0.4, 0.6}, Rgb{1.7, -3, 0.5}}) {
        for (unsigned it : {1u, 5u}) {
            auto r = fit::fit_lattice(in, {{target}}, 4, {0, 0, it});
            ASSERT_TRUE(r);
            std::vector<Rgb> want = identity(4);
            want.back() = {std::min(target[0], 1.0), std::max(target[1], 0.0), target[2]};
            for (std::size_t i = 0; i + 1 < want.size(); ++i) EXPECT_EQ((*r)[i], want[i]);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(r->back()[c], want.back()[c], 1e-15);
        }
    }
    // A pair inside a cell moves exactly the eight corners of that cell.
    auto r = fit::fit_lattice(std::vector<Rgb>{{0.4, 0.1, 0.9}}, std::vector<Rgb>{{0.9, 0.9, 0.1}},
                              5, {0, 0, 20});
    ASSERT_TRUE(r);
    std::vector<Rgb> id = identity(5);
    int moved = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const std::size_t rr = i % 5, gg = i / 5 % 5, bb = i / 25;
        const bool corner = (rr == 1 || rr == 2) && (gg == 0 || gg == 1) && (bb == 3 || bb == 4);
        if ((*r)[i] != id[i]) {
            ++moved;
            EXPECT_TRUE(corner) << i;
        }
    }
    EXPECT_EQ(moved, 8);
}

TEST(FitLattice, NonFiniteInputsCountAsZero) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Rgb> t = {{0.3, 0.6, 0.9}};
    auto a = fit::fit_lattice(std::vector<Rgb>{{NAN, inf, -inf}}, t, 3, {0.1, 0.01, 30});
    auto b = fit::fit_lattice(std::vector<Rgb>{{0, 0, 0}}, t, 3, {0.1, 0.01, 30});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(FitLattice, SmoothnessAndPriorBounds) {
    // Smooth targets: a strong prior keeps the cube near the identity, and
    // more smoothness gives a cube with a smaller second difference.
    std::vector<Rgb> in, out;
    for (int i = 0; i < 64; ++i) {
        Rgb v{(i % 4) / 3.0, (i / 4 % 4) / 3.0, (i / 16) / 3.0};
        in.push_back(v);
        out.push_back({v[0] * v[0], v[1] * 0.8 + 0.1, 1.0 - v[2]});
    }
    auto dist = [](const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
        double m = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            for (int c = 0; c < 3; ++c) m = std::max(m, std::fabs(a[i][c] - b[i][c]));
        return m;
    };
    auto rough = [](const std::vector<Rgb>& a, std::size_t n) {
        double s = 0;
        for (std::size_t b = 0; b < n; ++b)
            for (std::size_t g = 0; g < n; ++g)
                for (std::size_t r = 1; r + 1 < n; ++r) {
                    const std::size_t i = r + n * (g + n * b);
                    for (int c = 0; c < 3; ++c) {
                        const double d = 2 * a[i][c] - a[i - 1][c] - a[i + 1][c];
                        s += d * d;
                    }
                }
        return s;
    };
    const std::size_t n = 9;
    auto loose = fit::fit_lattice(in, out, n, {0.0, 0.0, 600});
    auto smooth = fit::fit_lattice(in, out, n, {5.0, 0.0, 600});
    auto held = fit::fit_lattice(in, out, n, {0.0, 1e6, 600});
    ASSERT_TRUE(loose && smooth && held);
    EXPECT_LT(dist(*held, identity(n)), 1e-4);
    EXPECT_LT(rough(*smooth, n), rough(*loose, n));
    for (const auto* cube : {&*loose, &*smooth, &*held})
        for (const Rgb& v : *cube)
            for (double c : v) {
                EXPECT_GE(c, 0.0);
                EXPECT_LE(c, 1.0);
            }
}

TEST(FitLattice, ThreadsGiveIdenticalBytes) {
    // Size 48 spreads the node pass over threads: two runs, and the serial
    // run, give the same doubles.
    std::vector<Rgb> in, out;
    std::uint64_t s = 12345;
    auto rnd = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < 500; ++i) {
        Rgb v{rnd(), rnd(), rnd()};
        in.push_back(v);
        out.push_back({std::sqrt(v[0]), v[1] * v[2], 1 - v[0] * 0.5});
    }
    auto a = fit::fit_lattice(in, out, 48, {0.05, 0.001, 40});
    auto b = fit::fit_lattice(in, out, 48, {0.05, 0.001, 40});
    auto c = fit::fit_lattice(in, out, 48, {0.05, 0.001, 40}, 1);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(std::memcmp(a->data(), b->data(), a->size() * sizeof(Rgb)), 0);
    EXPECT_EQ(std::memcmp(a->data(), c->data(), a->size() * sizeof(Rgb)), 0);
    // Workers that cannot be started leave their share to the others.
    for (std::uint32_t refuse : {0x1u, 0x6u, 0xffu}) {
        auto d = fit::fit_lattice(in, out, 48, {0.05, 0.001, 40}, 4, refuse);
        ASSERT_TRUE(d);
        EXPECT_EQ(std::memcmp(a->data(), d->data(), a->size() * sizeof(Rgb)), 0) << refuse;
    }
}
