// The render's faster paths against the plain steps they replace, value for
// value: the LUT step (settled from bounds of the encoding) against the
// formula with the library's pow, a photo layer's placement (from the bitmap's bytes or decoded
// once, turned or not) against per-pixel samples of the bytes, the 8-bit and
// 16-bit levels (every float: ToSrgb.DISABLED_MatchesTheFormulaForEveryFloatUpToOne),
// the batch transfer functions against the formulas where their
// approximation changes cell or binade, and the filter round trip through
// 8-bit sRGB done in place, on layers below and above the 64 rows where
// banding starts, with 1, 2, 3 and 8 row workers. (Every float through the
// batches: FastTransfer.DISABLED_BatchesEqualTheScalarFunctionsOnEveryFloat.)
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "document.h"
#include "lut.h"
#include "par.h"
#include "raster.h"
#include "render.h"

using namespace vesk;
using namespace vesk::render;

namespace {

// Linear values across and beyond 0..1, NaN and infinities included, with a
// ragged alpha.
FloatRgba noisy_layer(std::size_t w, std::size_t h, std::uint32_t seed) {
    FloatRgba r = FloatRgba::transparent(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.1f, 1.2f);
    for (std::size_t i = 0; i < r.data.size(); ++i) {
        // Three of the 97 outcomes give NaN, plus infinity and minus infinity, about one value in
        // 97 each. Both draws are made for each value, so the special cases do not shift the rest
        // of the sequence.
        const std::uint32_t k = rng() % 97;
        float v = u(rng);
        if (k == 0) v = std::numeric_limits<float>::quiet_NaN();
        if (k == 1) v = std::numeric_limits<float>::infinity();
        if (k == 2) v = -std::numeric_limits<float>::infinity();
        // For 36 of the 97 outcomes an alpha becomes fully opaque. The other alphas stay ragged,
        // with values below 0, above 1 and non-finite ones among them.
        if (i % 4 == 3 && k > 60) v = 1.0f;
        r.data[i] = v;
    }
    return r;
}

// The steps as written out: encode, copy, filter, decode into a new raster.
FloatRgba reference_filter(const FloatRgba& layer, const char* name, std::uint32_t seed,
                           float amount) {
    const std::vector<std::uint8_t> s = layer.to_srgb8();
    // The filter reads s and writes d. Starting d as a copy gives defined bytes to filters that
    // keep part of the destination, as fade does with alpha.
    std::vector<std::uint8_t> d = s;
    filter_rgba8(name, s, d, layer.width, layer.height, seed, amount);
    auto out = FloatRgba::from_srgb8(layer.width, layer.height, d);
    // EXPECT does not stop the function, so a failed decode goes on to return an empty raster,
    // which then fails the caller's size comparison as well.
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : FloatRgba();
}

// A bitwise comparison is needed because the test layers hold NaN, which is unequal to itself
// under ==. It also tells 0.0 from -0.0.
bool same_bits(const FloatRgba& a, const FloatRgba& b) {
    return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

constexpr raster::Simd kLevels[] = {raster::Simd::Scalar, raster::Simd::Avx2, raster::Simd::Avx512};

// Floats within `reach` steps of v, both sides.
void around(std::vector<float>& out, double v, std::uint32_t reach) {
    // Neighbouring floats of one sign have neighbouring bit patterns, so counting the pattern up
    // walks through every float in between. This gives 2 x reach + 1 values, and v must be
    // positive with a pattern of at least reach, or the subtraction wraps.
    const auto b = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    for (std::uint32_t d = 0; d <= 2 * reach; ++d) out.push_back(std::bit_cast<float>(b - reach + d));
}

}  // namespace

TEST(RenderFastPaths, BatchesEqualTheFormulasAtEveryCellEdge) {
    // The batches cut each binade into 16 cells: the edges 2^k (1 + j / 16)
    // of the encoding's inputs (2^-9 .. 2^7) and of the decoding's power
    // argument u = (e + 0.055) / 1.055 (2^-4 .. 1), and the branch knees.
    std::vector<float> enc_in, dec_in;
    // Sixteen binades of 16 edges with 601 floats each make 153,856 inputs, and the knee adds 601
    // more. That is where the minimum of 150,000 at the end comes from.
    for (int k = -9; k < 7; ++k)
        for (int j = 0; j < 16; ++j) around(enc_in, std::ldexp(1.0 + j / 16.0, k), 300);
    for (int k = -4; k < 1; ++k)
        for (int j = 0; j < 16; ++j) {
            // Solves u = (e + 0.055) / 1.055 for e, so that the decoder's power argument lands on
            // the cell edge u. For u = 1/16 this is e = 0.0109. In the last binade the edges above
            // u = 1 give e > 1 and are dropped.
            const double e = std::ldexp(1.0 + j / 16.0, k) * 1.055 - 0.055;
            if (e > 0.0 && e <= 1.0) around(dec_in, e, 300);
        }
    around(enc_in, 0.0031308, 300);
    around(dec_in, 0.04045, 300);
    around(dec_in, 1.0, 300);
    // Doubles between those floats, as the LUT step decodes them.
    std::vector<double> wide;
    std::uint64_t s = 5;
    for (float f : dec_in) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits of s become a fraction in 0..1, and the factor 2^-27 keeps the offset
        // below an eighth of the float spacing just under 1, which is 2^-24. The sums are
        // therefore mostly doubles that no float can hold.
        wide.push_back(static_cast<double>(f) + static_cast<double>(s >> 11) * 0x1p-53 * 0x1p-27);
    }
    // Mismatches are counted and checked once at the end, since an assertion for each of the many
    // values would be slow and could flood the log.
    std::uint64_t bad = 0;
    for (raster::Simd level : kLevels) {
        std::vector<float> out(enc_in.size());
        render::detail::enc_batch(enc_in.data(), out.data(), out.size(), level);
        for (std::size_t i = 0; i < out.size(); ++i)
            bad += std::bit_cast<std::uint32_t>(out[i]) !=
                   std::bit_cast<std::uint32_t>(static_cast<float>(raster::srgb_encode(enc_in[i])));
        // The decoding list is the shorter one, so the buffer shrinks to it. The wide list has one
        // double per decoding input and fits the same size.
        out.resize(dec_in.size());
        render::detail::dec_batch(dec_in.data(), out.data(), out.size(), level);
        for (std::size_t i = 0; i < out.size(); ++i)
            bad += std::bit_cast<std::uint32_t>(out[i]) !=
                   std::bit_cast<std::uint32_t>(static_cast<float>(raster::srgb_decode(dec_in[i])));
        render::detail::dec_batch(wide.data(), out.data(), out.size(), level);
        for (std::size_t i = 0; i < out.size(); ++i)
            bad += std::bit_cast<std::uint32_t>(out[i]) !=
                   std::bit_cast<std::uint32_t>(static_cast<float>(raster::srgb_decode(wide[i])));
    }
    EXPECT_EQ(bad, 0u);
    // Without a minimum size, an empty input list would make the test pass with zero mismatches.
    EXPECT_GT(enc_in.size(), 150000u);
}

TEST(RenderFastPaths, FilterRoundTripInPlaceEqualsTheSteps) {
    const char* filters[] = {"mono",   "fade",    "blur",     "metal",     "swirl",   "marble",
                             "glitch", "emboss",  "ripple",   "streak",    "brushed", "halftone",
                             "posterize", "scanline", "none"};
    // Heights of 1 and 47 stay below the 64 rows where banding starts, 64 sits right on that limit
    // and 130 goes past it.
    struct Size {
        std::size_t w, h;
    } sizes[] = {{1, 1}, {70, 47}, {83, 130}, {5, 64}};
    for (const Size& s : sizes) {
        const FloatRgba layer = noisy_layer(s.w, s.h, static_cast<std::uint32_t>(s.w * 131 + s.h));
        for (const char* f : filters) {
            SCOPED_TRACE(testing::Message() << f << " at " << s.w << " x " << s.h);
            // The reference is worked out once, outside any worker scope, and serves all worker
            // counts.
            const FloatRgba want = reference_filter(layer, f, 17, 0.7f);
            for (std::size_t n : {1, 2, 3, 8}) {
                par::WorkerScope scope(n);
                raster::BufferPool pool;
                // The layer is cloned for each run so that a filter working in place cannot change
                // the input of the next one.
                EXPECT_TRUE(same_bits(apply_filter(layer.clone(), f, 17, 0.7f), want)) << n << " workers";
            }
        }
    }
}

TEST(RenderFastPaths, PlacementEqualsPerPixelSamplesOfTheBytes) {
    // Bitmaps smaller and larger than the layer, scaled, moved, turned by 0,
    // 7 and 180 degrees, and scaled so far down that most of the layer is
    // outside it.
    std::mt19937 rng(9);
    struct Bmp {
        std::size_t w, h;
    } bitmaps[] = {{41, 37}, {300, 170}};
    struct Size {
        std::size_t w, h;
    } sizes[] = {{70, 47}, {83, 130}};
    const char* placements[] = {R"("scale":2.3)", R"("scale":2.3,"rot":7,"x":0.1)", R"("scale":0.37,"y":-0.2)",
                                R"("scale":1.1,"rot":180)", R"("scale":0.05,"rot":0)"};
    for (const Bmp& b : bitmaps) {
        std::vector<std::uint8_t> px(b.w * b.h * 4);
        for (auto& v : px) v = static_cast<std::uint8_t>(rng());
        // A step of 16 bytes is four pixels, so every fourth pixel becomes transparent while its
        // colour bytes stay random.
        for (std::size_t i = 3; i < px.size(); i += 16) px[i] = 0;  // some transparent pixels
        // The view holds a pointer into px, so px has to stay alive and must not be resized while
        // the images are in use.
        const ImageView view{b.w, b.h, px.data()};
        const ImageMap images{{1u, view}};
        for (const Size& s : sizes)
            for (const char* where : placements) {
                SCOPED_TRACE(testing::Message() << b.w << " x " << b.h << " onto " << s.w << " x " << s.h << " "
                                                << where);
                auto d = Document::from_json(std::string(R"({"version":1,"layers":[{"id":1,"kind":"image",)") +
                                             where + "}]}");
                ASSERT_TRUE(d.ok());
                const Node& node = d->layers[0];
                // The position of every pixel as the placement defines it.
                const auto W = static_cast<float>(s.w), H = static_cast<float>(s.h);
                // The node's position counts in half canvas sizes from the middle. For W = 70 and
                // x = 0.1 the centre is 35 + 3.5 = 38.5.
                const float cx = W / 2.0f + node.x * W / 2.0f, cy = H / 2.0f + node.y * H / 2.0f;
                // The angle and its sine and cosine are worked out in 64-bit and narrowed once, at
                // the end.
                const double rad = static_cast<double>(node.rot) * (3.14159265358979323846 / 180.0);
                const auto sn = static_cast<float>(std::sin(rad)), cs = static_cast<float>(std::cos(rad));
                const float k = node.scale;
                // Half the bitmap's size after scaling, in canvas pixels: 41 wide at scale 2.3
                // gives 47.15.
                const float hu = static_cast<float>(b.w) * k * 0.5f, hv = static_cast<float>(b.h) * k * 0.5f;
                FloatRgba want = FloatRgba::transparent(s.w, s.h);
                for (std::size_t y = 0; y < s.h; ++y)
                    for (std::size_t x = 0; x < s.w; ++x) {
                        // The added 0.5 measures from the pixel's centre rather than its corner.
                        const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
                        // Turns the offset back by the node's angle, moves the origin from the
                        // bitmap's centre to its corner and divides by the scale to get bitmap
                        // pixels. With dx = dy = 0 this is hu / k = 41 / 2 = 20.5, the middle of
                        // the bitmap.
                        const Rgba v = sample_bilinear(view, (hu + dx * cs + dy * sn) / k, (hv - dx * sn + dy * cs) / k);
                        std::memcpy(want.pixel(x, y).data(), v.data(), sizeof v);
                    }
                const LutMap luts;
                for (std::size_t n : {1, 3, 8}) {
                    par::WorkerScope scope(n);
                    auto got = layer_canvas(node, s.w, s.h, images, luts);
                    ASSERT_TRUE(got.ok());
                    EXPECT_TRUE(same_bits(*got, want)) << n << " workers";
                }
            }
    }
}

namespace {

// The LUT step as the formula has it, pixel by pixel.
void reference_lut(FloatRgba& r, const Lut& lut) {
    // Steps over whole pixels and writes three channels, so alpha keeps its bits.
    for (std::size_t i = 0; i + 4 <= r.data.size(); i += 4) {
        float* p = r.data.data() + i;
        // The table is addressed with encoded values and its output is encoded too. The output is
        // clamped before decoding because tables may hold entries outside 0..1, as the one with
        // gain 3 does.
        const std::array<double, 3> out =
            lut.sample({raster::srgb_encode(p[0]), raster::srgb_encode(p[1]), raster::srgb_encode(p[2])});
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<float>(raster::srgb_decode(detail::clamp01(out[c])));
    }
}

Lut cube_of(std::size_t n, double gain, std::uint32_t seed, std::array<double, 3> dmin = {0, 0, 0},
            std::array<double, 3> dmax = {1, 1, 1}) {
    Cube c;
    c.size = n;
    c.domain_min = dmin;
    c.domain_max = dmax;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.02, 0.02);
    // Red runs fastest, then green, then blue, so the entry for (r, g, b) is at index r + n * (g +
    // n * b).
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r) {
                // A table with one entry per axis would divide by n - 1 = 0, so its step is set to
                // 0 instead.
                const double k = n > 1 ? 1.0 / static_cast<double>(n - 1) : 0.0;
                // Elements in braces are evaluated from left to right, so the three random draws
                // go to red, green and blue in a fixed order and the table is the same on every
                // run.
                c.data.push_back({gain * (0.9 * r * k + 0.05 + u(rng)), gain * (g * k * g * k + u(rng)),
                                  gain * (1.0 - 0.7 * b * k + u(rng))});
            }
    return Lut{std::move(c)};
}

}  // namespace

TEST(RenderFastPaths, LutStepEqualsTheFormula) {
    std::vector<Lut> luts;
    luts.push_back(cube_of(33, 1.0, 1));
    luts.push_back(cube_of(2, 1.0, 2));
    luts.push_back(cube_of(1, 1.0, 3));
    luts.push_back(cube_of(17, 3.0, 4));                               // outputs beyond 1, clamped
    luts.push_back(cube_of(9, 1e300, 5));                              // bounds overflow: the formula
    luts.push_back(cube_of(5, 1.0, 6, {1, 0.2, 0.5}, {0, 0.8, 0.5}));  // reversed and empty axes
    luts.push_back(cube_of(3, 1.0, 7, {-0.1, -0.1, -0.1}, {1e-9, 1e-9, 1e-9}));  // a steep domain
    luts.push_back(cube_of(9, 1.0, 10, {0, 0.25, -1}, {0.5, 0.75, 3}));  // widths 2^-1, 2^-1, 2^2
    luts.push_back(cube_of(12, 1.0, 11, {0.1, 0, 0}, {0.9, 1.7, 1.3}));  // widths of no power of two
    luts.push_back(cube_of(6, 1.0, 12, {0, 0, 0}, {0x1p-1030, 1, 0x1p1023}));  // reciprocals not normal
    {
        Lut nan = cube_of(4, 1.0, 8);
        // In a table of edge 4, entry 21 = 1 + 4 x (1 + 4 x 1) is the inner lattice point (1, 1,
        // 1). Its NaN green reaches the samples taken from the cells around that point.
        std::get<Cube>(nan.table).data[21][1] = std::numeric_limits<double>::quiet_NaN();
        luts.push_back(std::move(nan));
        Lut broken = cube_of(4, 1.0, 9);
        // Edge 4 calls for 64 entries, and 10 are left. The step and the reference have to agree
        // on such a table too.
        std::get<Cube>(broken.table).data.resize(10);  // fewer entries than the edge says
        luts.push_back(std::move(broken));
    }
    {
        Lut1d t;
        t.size = 5;
        t.data = {{0.0, 1.0, 0.1}, {0.3, 0.7, 0.2}, {0.5, 0.5, 0.9}, {0.8, 0.2, 0.3}, {1.0, 0.0, 1.2}};
        // The three axes end at 1, 2 and 0.5, so the inputs cover just half of the second axis and
        // run past the end of the third.
        t.domain_max = {1.0, 2.0, 0.5};
        luts.push_back(Lut{std::move(t)});
    }
    // Values across and beyond 0..1 (NaN and infinities too), and values
    // whose encoding lands on a lattice point or near the linear knee.
    FloatRgba r = noisy_layer(257, 130, 77);
    for (std::size_t i = 0; i < 4000; ++i) {
        // Runs through the 33 positions 0, 1/32, ... 1, which are the lattice points of the table
        // with edge 33.
        const double e = static_cast<double>(i % 33) / 32.0;
        const auto v = static_cast<float>(raster::srgb_decode(e));
        // The offset i % 3 picks a colour channel and leaves alpha alone. The three groups take
        // pixels 0 to 3999, 4000 to 7999 and 8000 to 11999, well inside the 33,410 pixels of the
        // raster.
        r.data[i * 4 + i % 3] = v;
        // Alternates between the float just above the knee and the one just below it, so both
        // branches of the encoding are met at their border.
        r.data[(i + 4000) * 4 + i % 3] = std::nextafter(0.0031308f, i % 2 ? 1.0f : 0.0f);
        r.data[(i + 8000) * 4 + i % 3] = std::nextafter(v, i % 2 ? 1.0f : 0.0f);  // beside a lattice point
    }
    for (std::size_t k = 0; k < luts.size(); ++k) {
        // The LUT step works in place, so the reference and each run start from their own clone of
        // r.
        FloatRgba want = r.clone();
        reference_lut(want, luts[k]);
        for (std::size_t n : {1, 3, 8}) {
            par::WorkerScope scope(n);
            FloatRgba got = r.clone();
            apply_lut(got, luts[k]);
            EXPECT_TRUE(same_bits(got, want)) << "table " << k << ", " << n << " workers";
        }
        for (raster::Simd level : {raster::Simd::Scalar, raster::Simd::Avx2, raster::Simd::Avx512}) {
            FloatRgba got = r.clone();
            apply_lut(got, luts[k], level);
            EXPECT_TRUE(same_bits(got, want)) << "table " << k << ", level " << static_cast<int>(level);
        }
    }
}

namespace {

// A smooth look like the render benchmark's 33^3 cube.
Lut smooth_cube33() {
    Cube c;
    c.size = 33;
    for (int b = 0; b < 33; ++b)
        for (int g = 0; g < 33; ++g)
            for (int r = 0; r < 33; ++r) {
                // All three outputs stay within about 0 to 1: red and green peak at 1 and blue at
                // 0.88. This look therefore tests the interpolation, not the clamping.
                const double fr = r / 32.0, fg = g / 32.0, fb = b / 32.0;
                c.data.push_back({0.92 * fr + 0.06 * fg + 0.02, 0.1 + 0.85 * fg * fg + 0.05 * fr, 0.08 + 0.8 * fb});
            }
    return Lut{std::move(c)};
}

// Every stride-th 24-bit colour, decoded from its bytes, through the LUT
// step at each instruction-set level against the formula.
void lut_step_on_byte_colours(std::uint32_t stride) {
    const Lut lut = smooth_cube33();
    // Rounded up so that the last partial stride counts. A stride of 61 gives 275,037 colours.
    const std::size_t count = (0x1000000u + stride - 1) / stride;
    // Rows are rounded up as well: 275,037 colours need 269 rows of 1024. The pixels left over
    // keep the fill value 255, opaque white.
    const std::size_t w = 1024, h = (count + w - 1) / w;
    std::vector<std::uint8_t> bytes(w * h * 4, 255);
    for (std::size_t i = 0; i < count; ++i) {
        // The largest product is below 2^24, so it fits 32 bits. Its low byte becomes red, the
        // next green and the third blue.
        const std::uint32_t c = static_cast<std::uint32_t>(i * stride);
        for (int k = 0; k < 3; ++k) bytes[i * 4 + k] = static_cast<std::uint8_t>(c >> (8 * k));
    }
    auto layer = FloatRgba::from_srgb8(w, h, bytes);
    ASSERT_TRUE(layer.has_value());
    FloatRgba want = layer->clone();
    reference_lut(want, lut);
    for (raster::Simd level : {raster::Simd::Scalar, raster::Simd::Avx2, raster::Simd::Avx512}) {
        FloatRgba got = layer->clone();
        apply_lut(got, lut, level);
        EXPECT_TRUE(same_bits(got, want)) << "level " << static_cast<int>(level);
    }
}

}  // namespace

// The stride of 61 is odd, so the low byte still passes through all 256 values.
TEST(RenderFastPaths, LutStepEqualsTheFormulaOnByteColours) { lut_step_on_byte_colours(61); }
// GoogleTest skips tests with the DISABLED_ prefix unless told to run them. This one covers all
// 2^24 colours, and each float raster it holds takes 256 MiB.
TEST(RenderFastPaths, DISABLED_LutStepEqualsTheFormulaOnEveryByteColour) { lut_step_on_byte_colours(1); }

// Rasters of 1 to 19 pixels: the last pixels of a band run with padding.
TEST(RenderFastPaths, LutStepOnShortRuns) {
    const Lut lut = cube_of(5, 1.0, 31);
    // The widths pass 8 and 16, the numbers of doubles and of floats in a 512-bit register, so
    // runs with and without a remainder both occur.
    for (std::size_t w = 1; w <= 19; ++w) {
        const FloatRgba r = noisy_layer(w, 1, static_cast<std::uint32_t>(w));
        FloatRgba want = r.clone();
        reference_lut(want, lut);
        for (raster::Simd level : {raster::Simd::Scalar, raster::Simd::Avx512}) {
            FloatRgba got = r.clone();
            apply_lut(got, lut, level);
            EXPECT_TRUE(same_bits(got, want)) << w << " pixels, level " << static_cast<int>(level);
        }
    }
}

TEST(RenderFastPaths, EncodingBoundsHoldTheFormulaAndSettledDecodesAreExact) {
    std::mt19937_64 rng(21);
    // An odd count, so the batches cannot split it into whole vectors and their tails run too.
    const std::size_t n = 400003;
    std::vector<float> v(n);
    // Drawing the bit pattern rather than the value gives each binade the same share, so tiny
    // inputs are as common as large ones. The pattern 0x43000000 is 128.0, which is itself left
    // out.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x43000000u));  // 0 .. 128
    std::vector<double> lo(n), mid(n), hi(n);
    std::vector<std::uint8_t> ok(n);
    detail::enc_bounds_batch(v.data(), lo.data(), mid.data(), hi.data(), ok.data(), n);
    std::size_t held = 0, bounded = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Entries the batch did not mark carry no promise about their bounds, so they are left out
        // of the comparison.
        if (!ok[i]) continue;
        const double e = raster::srgb_encode(v[i]);
        ++bounded;
        // A marked entry must have its bounds in order around the middle value, and the formula's
        // 64-bit result must lie between them.
        held += lo[i] <= mid[i] && mid[i] <= hi[i] && lo[i] <= e && e <= hi[i];
    }
    EXPECT_EQ(held, bounded);
    // Guards against a batch that marks next to nothing, for which held == bounded would hold
    // without testing much.
    EXPECT_GT(bounded, n * 9 / 10);
    // Intervals of widths from nothing to many floats' worth, in 0..1.
    std::vector<double> a(n), b(n);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = static_cast<double>(rng() >> 11) * 0x1p-53;
        // Widths run from 0 to 999 units of 2^-30 down to 2^-53. The widest is about 15.6 float
        // steps just below 1 and mostly cannot settle, while the narrowest falls well within a
        // single step. The upper end is capped at 1.
        b[i] = std::min(1.0, a[i] + static_cast<double>(rng() % 1000) * std::ldexp(1.0, -30 - static_cast<int>(i % 24)));
    }
    detail::dec_settle_batch(a.data(), b.data(), out.data(), ok.data(), n);
    std::size_t exact = 0, settled = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!ok[i]) continue;
        ++settled;
        const auto fa = static_cast<float>(raster::srgb_decode(a[i]));
        const auto fb = static_cast<float>(raster::srgb_decode(b[i]));
        // Settled means that the whole interval decodes to one float. Decoding rises with its
        // input, so it is enough that both ends give the same float and that the output has
        // exactly its bits.
        exact += std::bit_cast<std::uint32_t>(out[i]) == std::bit_cast<std::uint32_t>(fa) && fa == fb;
    }
    EXPECT_EQ(exact, settled);
    // A batch that settled nothing would pass the check above with 0 == 0, so at least a quarter
    // has to settle.
    EXPECT_GT(settled, n / 4);
}

TEST(RenderFastPaths, AlphaLevelsEqualTheFormula) {
    // A stride through every float bit pattern as alpha, beside colours.
    std::vector<float> values;
    // The counter is 64 bits wide because the bound 2^32 does not fit in 32. A step of 4093 gives
    // about 1.05 million pixels.
    for (std::uint64_t b = 0; b < (1ull << 32); b += 4093) {
        values.push_back(0.5f);
        // The green value takes arbitrary bit patterns as well, NaN and infinities among them, to
        // show that a colour does not disturb the alpha beside it.
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(b * 7)));
        values.push_back(0.25f);
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(b)));
    }
    // The alpha byte changes from 0 to 1 around 0.5 / 255, so that float and its upper neighbour
    // are tested. The values 2 and -0 check the two ends of the clamp.
    for (float a : {0.5f / 255.0f, std::nextafter(0.5f / 255.0f, 1.0f), 0.5f, 1.0f, 2.0f, -0.0f})
        for (float c : {0.0f, 1.0f, 0.5f}) values.insert(values.end(), {c, c, c, a});
    for (raster::Simd level : kLevels) {
        const auto b8 = raster::to_srgb8(values, level);
        const auto b16 = raster::to_srgb16(values, level);
        std::size_t bad = 0;
        for (std::size_t i = 3; i < values.size(); i += 4) {
            // NaN fails the first comparison and becomes 0, like negative values.
            const float a = values[i] > 0.0f ? (values[i] < 1.0f ? values[i] : 1.0f) : 0.0f;
            // Alpha is scaled without the sRGB curve, and halves round up: 0.5 gives 127.5 and so
            // 128, or 32767.5 and so 32768 in 16 bits.
            bad += b8[i] != static_cast<unsigned>(std::min(std::round(a * 255.0f), 255.0f));
            bad += b16[i] != static_cast<unsigned>(std::min(std::round(a * 65535.0f), 65535.0f));
        }
        EXPECT_EQ(bad, 0u) << static_cast<int>(level);
    }
}

namespace {

// The order of the comparisons matters: NaN fails v > 0 and gives 0, where std::clamp would pass
// it through.
float clamp01f(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// The seven-parameter grade written out with the library's pow.
void reference_grade(FloatRgba& r, const GradeParams& p) {
    // Exposure counts in powers of two, so 1 doubles the encoded values and -1 halves them. All
    // the arithmetic from here on stays in 32-bit.
    const float gain = std::exp2(p.exposure);
    const float w[3] = {1.0f + 0.12f * p.temp, 1.0f + 0.1f * p.tint, 1.0f - 0.12f * p.temp};
    const float slope = 1.0f + p.contrast;
    const float h[3] = {0.12f * p.highlights, 0.1f * p.highlights, 0.08f * p.highlights};
    const float s[3] = {0.12f * p.shadows, 0.1f * p.shadows, 0.08f * p.shadows};
    for (std::size_t i = 0; i + 4 <= r.data.size(); i += 4) {
        float c2[3], c3[3];
        for (int c = 0; c < 3; ++c) {
            const float e = static_cast<float>(raster::srgb_encode(r.data[i + c]));
            // Contrast turns about 0.5, so a slope of 0 sends every colour to mid grey. The inner
            // clamp comes first and makes NaN and out-of-range products finite before the slope
            // applies.
            c2[c] = clamp01f((clamp01f(e * gain * w[c]) - 0.5f) * slope + 0.5f);
        }
        // The luma weights the next step: highlights act with l squared and shadows with (1 - l)
        // squared. At l = 0.5 both weigh 0.25, at l = 1 just the highlights act. Positive shadows
        // subtract and so darken.
        const float l = 0.2126f * c2[0] + 0.7152f * c2[1] + 0.0722f * c2[2];
        for (int c = 0; c < 3; ++c) c3[c] = clamp01f(c2[c] + h[c] * (l * l) - s[c] * ((1.0f - l) * (1.0f - l)));
        // The luma is taken again because the step above changed the channels. Saturation then
        // moves each channel away from it or towards it, and 0 gives a pure grey.
        const float lp = 0.2126f * c3[0] + 0.7152f * c3[1] + 0.0722f * c3[2];
        for (int c = 0; c < 3; ++c)
            r.data[i + c] = static_cast<float>(raster::srgb_decode(clamp01f(lp + p.saturation * (c3[c] - lp))));
    }
}

}  // namespace

TEST(RenderFastPaths, GradeEqualsTheFormula) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const GradeParams params[] = {
        {0.2f, 0.15f, 1.1f, 0.1f, 0.0f, 0.2f, 0.1f},   {-1.5f, -0.6f, 0.0f, -1.0f, 1.0f, -0.4f, 0.9f},
        {3.0f, 2.5f, 2.0f, 0.5f, -0.5f, 1.0f, -1.0f},  {0.0f, -1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {nan, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},     {0.0f, 0.0f, nan, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    // Five rows stay below the 64 where banding starts, and 70 rows go past it.
    struct Size {
        std::size_t w, h;
    } sizes[] = {{37, 5}, {300, 70}};
    for (const Size& sz : sizes) {
        const FloatRgba layer = noisy_layer(sz.w, sz.h, static_cast<std::uint32_t>(sz.w));
        for (std::size_t k = 0; k < std::size(params); ++k) {
            FloatRgba want = layer.clone();
            reference_grade(want, params[k]);
            for (std::size_t n : {1, 3, 8}) {
                par::WorkerScope scope(n);
                FloatRgba got = layer.clone();
                got.grade(params[k]);
                EXPECT_TRUE(same_bits(got, want)) << "grade " << k << " at " << sz.w << ", " << n << " workers";
            }
        }
    }
}

TEST(RenderFastPaths, ANodeThatPlacesNothingGivesATransparentLayer) {
    // Its layer starts from a pooled buffer full of stale values.
    std::vector<std::uint8_t> px(8 * 8 * 4, 200);
    const ImageMap images{{1u, ImageView{8, 8, px.data()}}, {2u, ImageView{0, 0, px.data()}}};
    // The pool has to exist before the junk raster in the loop, so that its buffer can go back to
    // the pool at the end of its block and be handed to the layer of the same size.
    raster::BufferPool pool;
    for (float scale : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f}) {
        { const FloatRgba junk = FloatRgba::filled(70, 80, {5.0f, 6.0f, 7.0f, 1.0f}); }
        Node node;
        // Scales 0 and -1 use the good bitmap 1, so the scale alone must stop the drawing. Scales
        // NaN and 1 use the empty bitmap 2.
        node.id = std::isnan(scale) || scale > 0.0f ? 2u : 1u;  // an empty bitmap, or no scale
        node.kind = "image";
        node.scale = scale;
        auto got = layer_canvas(node, 70, 80, images, LutMap{});
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got->data, std::vector<float>(70 * 80 * 4, 0.0f)) << scale;
    }
}

TEST(RenderFastPaths, CompositeEqualsTheFormulaForEveryMode) {
    // Ragged alphas (some 0, some NaN) on both sides, opacities below 1, and
    // rows whose covered pixels are not a multiple of the vector width.
    FloatRgba base = noisy_layer(53, 66, 3), top = noisy_layer(53, 66, 4);
    // Clears the alpha of every seventh pixel. As 7 does not divide the width of 53, the gaps
    // shift from row to row.
    for (std::size_t i = 3; i < top.data.size(); i += 4 * 7) top.data[i] = 0.0f;
    // The cast relies on the blend modes being numbered from 0 to kBlendCount - 1 without gaps.
    for (std::size_t m = 0; m < kBlendCount; ++m) {
        const auto mode = static_cast<Blend>(m);
        for (float opacity : {1.0f, 0.35f}) {
            FloatRgba want = base.clone();
            for (std::size_t i = 0; i + 4 <= want.data.size(); i += 4) {
                float* pp = want.data.data() + i;
                const float* lp = top.data.data() + i;
                const float as = clamp01f(lp[3]) * opacity;
                // A source without coverage leaves the pixel's bits alone, even a NaN in the base.
                // It also keeps the division below sound, since ao is at least as and so above 0.
                if (!(as > 0.0f)) continue;
                const float ab = clamp01f(pp[3]);
                std::array<float, 3> cb, cs;
                for (int c = 0; c < 3; ++c) {
                    // Colours are blended and mixed on the encoded scale and decoded again when
                    // they are stored.
                    cb[c] = static_cast<float>(raster::srgb_encode(pp[c]));
                    cs[c] = static_cast<float>(raster::srgb_encode(lp[c]));
                }
                const std::array<float, 3> b = blend_rgb(mode, cb, cs);
                // With both alphas at 0.5 this gives 0.75. The source, the blended colour and the
                // backdrop then each weigh 0.25 / 0.75, a third.
                const float ao = as + (1.0f - as) * ab;
                for (int c = 0; c < 3; ++c)
                    pp[c] = static_cast<float>(raster::srgb_decode(
                        clamp01f((as * (1.0f - ab) * cs[c] + as * ab * b[c] + (1.0f - as) * ab * cb[c]) / ao)));
                pp[3] = ao;
            }
            for (std::size_t n : {1, 3, 8}) {
                // The worker count goes in as an argument here, so no WorkerScope is set up.
                FloatRgba got = base.clone();
                composite_on(n, got, top, mode, opacity);
                EXPECT_TRUE(same_bits(got, want)) << blend_name(mode) << " at " << opacity << ", " << n << " workers";
            }
        }
    }
}

TEST(RenderFastPaths, AScopeRunsEveryBandOfManyPassesOnce) {
    // Bands are taken by whichever worker comes first; over many passes in
    // a row none is lost or run twice.
    for (std::size_t n : {2, 3, 8}) {
        par::WorkerScope scope(n);
        // Plain ints are enough as long as the bands of a pass do not overlap, because then no two
        // workers touch the same row's counter. A lost row would end below 3000 and a repeated one
        // above.
        std::vector<int> count(130, 0);
        for (int pass = 0; pass < 3000; ++pass)
            par::bands(count.size(), [&](std::size_t first, std::size_t rows) {
                for (std::size_t y = first; y < first + rows; ++y) ++count[y];
            });
        for (std::size_t y = 0; y < count.size(); ++y) ASSERT_EQ(count[y], 3000) << n << " threads, row " << y;
    }
}

TEST(RenderFastPaths, EightBitLevelsEqualTheFormulaAtEveryLevelStepAndCellEdge) {
    // The formula written out: encode in 64-bit, clamp, scale, round halves up.
    auto level = [](float c) -> unsigned {
        // The comparison sends NaN and negative values to 0 before the power function sees them.
        const double x = c > 0.0f ? static_cast<double>(c) : 0.0;
        double e = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
        e = e > 0.0 ? (e < 1.0 ? e : 1.0) : 0.0;
        const double q = std::round(255.0 * e);
        return static_cast<unsigned>(q < 255.0 ? q : 255.0);
    };
    std::vector<float> values;
    // The floats around each step from one level to the next...
    for (unsigned k = 1; k <= 255; ++k) {
        // Binary search over bit patterns from 0 to 0x3F800000, which is 1.0. It works because the
        // patterns of positive floats sort like their values and the level does not fall as the
        // value grows. It ends on the smallest float that reaches level k, and 1.0 reaches 255, so
        // there is one for each k.
        std::uint32_t lo = 0, hi = 0x3F800000u;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (level(std::bit_cast<float>(mid)) >= k)
                hi = mid;
            else
                lo = mid + 1;
        }
        around(values, std::bit_cast<float>(lo), 3);
    }
    // ...around the edges of the cells of 2^15 floats, and at the ends.
    for (std::uint32_t b = 1u << 15; b < 0x3F800000u; b += 1u << 15) around(values, std::bit_cast<float>(b), 2);
    for (std::uint32_t b = 0; b < 40; ++b) values.push_back(std::bit_cast<float>(b));
    for (float v : {0.0f, -0.0f, 1.0f, std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), -1e-30f, -2.0f, 7.0f,
                    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::denorm_min()})
        values.push_back(v);
    // As colour values of a raster of 61 pixels a row: well past 64 rows.
    const std::size_t w = 61, h = (values.size() / 3 + w - 1) / w;
    ASSERT_GT(h, 64u);
    FloatRgba img = FloatRgba::transparent(w, h);
    // Three values fill one pixel and the alpha slot is skipped: value 3 goes to index 4, the red
    // of pixel 1.
    for (std::size_t i = 0; i < values.size(); ++i) img.data[i / 3 * 4 + i % 3] = values[i];
    // Alpha cycles through 0, 1/300, ... 1, so it stays in range and the check below can scale it
    // without a clamp.
    for (std::size_t p = 0; p < w * h; ++p) img.data[p * 4 + 3] = static_cast<float>(p % 301) / 300.0f;
    for (std::size_t threads : {1, 2, 3, 8}) {
        par::WorkerScope scope(threads);
        for (raster::Simd simd : kLevels) {
            SCOPED_TRACE(testing::Message() << threads << " workers, level " << int(simd));
            const std::vector<std::uint8_t> b8 = raster::to_srgb8(img.data, simd);
            std::size_t bad = 0;
            for (std::size_t i = 0; i < img.data.size(); ++i) {
                const float v = img.data[i];
                const unsigned want =
                    i % 4 == 3 ? static_cast<unsigned>(std::round(255.0f * v)) : level(v);
                // The counter goes up for each mismatch, but just the first five are printed, so a
                // broken table cannot flood the log.
                if (b8[i] != want && ++bad <= 5) ADD_FAILURE() << "value " << v << " at " << i << ": " << unsigned(b8[i]);
            }
            EXPECT_EQ(bad, 0u);
        }
    }
}

TEST(RenderFastPaths, FadeEqualsItsFormulaForEveryColour) {
    // Every 8-bit colour once, with a ragged alpha in S and another in D (the
    // filter keeps D's), against the formula written out; the pixel count is
    // no multiple of 16, so the tail runs too.
    auto q = [](float v) -> unsigned {
        // Written so that NaN fails the comparison and gives 0. Values of 255 and more are caught
        // before the conversion, which would be undefined for a float too large for unsigned.
        if (!(v > 0.0f)) return 0;
        if (v >= 255.0f) return 255;
        return static_cast<unsigned>(std::round(v));
    };
    // The 13 extra pixels repeat the first 13 colours and form the tail after the last full run of
    // 16.
    const std::size_t n = (std::size_t{1} << 24) + 13;
    std::vector<std::uint8_t> s(n * 4), d0(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t c = static_cast<std::uint32_t>(i) & 0xFFFFFFu;
        s[i * 4] = static_cast<std::uint8_t>(c), s[i * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
        s[i * 4 + 2] = static_cast<std::uint8_t>(c >> 16), s[i * 4 + 3] = static_cast<std::uint8_t>(i * 7);
        for (int k = 0; k < 4; ++k) d0[i * 4 + k] = static_cast<std::uint8_t>(i * 13 + k);
    }
    for (raster::Simd simd : kLevels) {
        SCOPED_TRACE(int(simd));
        // The filter writes into d, so each level starts from a fresh copy of the destination.
        std::vector<std::uint8_t> d = d0;
        detail::fade_rgba8(s.data(), d.data(), n, simd);
        std::size_t bad = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float r = s[i * 4], g = s[i * 4 + 1], b = s[i * 4 + 2];
            const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
            const float l = y / 255.0f, hi = l * l, lo = (1.0f - l) * (1.0f - l);
            // Each channel is pulled 28% towards the luma and then tinted by how bright the pixel
            // is. Black has hi = 0 and lo = 1, which gives 12 - 4 = 8, 10 and 8 + 7 = 15. White
            // goes past 255 in each channel and is capped.
            const unsigned want[4] = {q(0.72f * r + 0.28f * y + 12.0f + 10.0f * hi - 4.0f * lo),
                                      q(0.72f * g + 0.28f * y + 10.0f + 3.0f * hi),
                                      q(0.72f * b + 0.28f * y + 8.0f - 7.0f * hi + 7.0f * lo), d0[i * 4 + 3]};
            for (int k = 0; k < 4; ++k)
                if (d[i * 4 + k] != want[k] && ++bad <= 5)
                    ADD_FAILURE() << "pixel " << i << " channel " << k << ": " << unsigned(d[i * 4 + k]);
        }
        EXPECT_EQ(bad, 0u);
    }
}

TEST(RenderFastPaths, HalftoneEqualsItsFormulaForEveryColour) {
    // Every 8-bit colour once in rows of 4099 and of 4100 pixels (each
    // colour meets other cells of the pattern; rows end in a partial run of
    // 16), D's alpha ragged, against the formula written out, in bands that
    // start at every row phase.
    auto q = [](float v) -> unsigned {
        if (!(v > 0.0f)) return 0;
        if (v >= 255.0f) return 255;
        return static_cast<unsigned>(std::round(v));
    };
    static constexpr int kM[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (std::size_t w : {4099u, 4100u}) {
        // Rounded up, this gives 4094 rows for a width of 4099 and 4093 rows for 4100. The pixels
        // after the last colour start again at colour 0.
        const std::size_t h = ((std::size_t{1} << 24) + w - 1) / w;
        std::vector<std::uint8_t> s(w * h * 4), d0(w * h * 4);
        for (std::size_t i = 0; i < w * h; ++i) {
            const std::uint32_t c = static_cast<std::uint32_t>(i) & 0xFFFFFFu;
            s[i * 4] = static_cast<std::uint8_t>(c), s[i * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
            s[i * 4 + 2] = static_cast<std::uint8_t>(c >> 16), s[i * 4 + 3] = static_cast<std::uint8_t>(i * 7);
            for (int k = 0; k < 4; ++k) d0[i * 4 + k] = static_cast<std::uint8_t>(i * 13 + k);
        }
        for (raster::Simd simd : kLevels) {
            SCOPED_TRACE(testing::Message() << w << " wide, level " << int(simd));
            std::vector<std::uint8_t> d = d0;
            // Bands of 7 rows start at 0, 7, 14, 21, which are the phases 0, 3, 2, 1 of the
            // four-row pattern. The last band is cut at the bottom of the image.
            for (std::size_t y0 = 0; y0 < h; y0 += 7)
                detail::halftone_rgba8(s.data(), d.data(), w, y0, std::min(h, y0 + 7), simd);
            std::size_t bad = 0;
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x) {
                    const std::size_t i = y * w + x;
                    const float r = s[i * 4], g = s[i * 4 + 1], b = s[i * 4 + 2];
                    // Maps the pattern's 0 to 15 to thresholds from 1/32 to 31/32. An entry of 8
                    // gives 8.5 / 16 = 0.53125.
                    const float th = (static_cast<float>(kM[y % 4][x % 4]) + 0.5f) * 0.0625f;
                    // A pixel that does not beat its threshold becomes transparent black, losing
                    // the destination's alpha as well. Black stays under the lowest threshold, so
                    // it is clear in every cell.
                    unsigned want[4] = {0, 0, 0, 0};
                    if ((0.3f * r + 0.59f * g + 0.11f * b) / 255.0f > th) {
                        // Lit pixels are brightened by a tenth and capped: 200 gives 220, and 240
                        // would give 264 and ends at 255.
                        want[0] = q(std::min(1.1f * r, 255.0f));
                        want[1] = q(std::min(1.1f * g, 255.0f));
                        want[2] = q(std::min(1.1f * b, 255.0f));
                        want[3] = d0[i * 4 + 3];
                    }
                    for (int k = 0; k < 4; ++k)
                        if (d[i * 4 + k] != want[k] && ++bad <= 5)
                            ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << k << ": "
                                          << unsigned(d[i * 4 + k]) << " not " << want[k];
                }
            EXPECT_EQ(bad, 0u);
        }
    }
}
