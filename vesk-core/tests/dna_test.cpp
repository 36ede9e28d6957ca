// Look DNA: the tone analysis of known cubes, library records, ranking and
// the match result text.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dna.h"
#include "vesk_core.h"

namespace {

using vesk::Dna;
using Rgb = std::array<double, 3>;
namespace dna = vesk::dna;

// std::to_chars without a format writes the shortest digits that read back to the same double, so
// a value sent through cube or record text comes back bit for bit. That is what lets later tests
// demand a distance of exactly 0. It adds no terminating NUL; r.ptr marks the end. NaN comes out
// as letters, which the NaN cube below relies on.
void put(std::string& s, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// Builds the text of a 3D LUT by calling f once per lattice point and writing what it returns. Red
// is the innermost loop because .cube data runs red fastest; another loop order would swap the
// axes. n must be at least 2, since coordinates are divided by n - 1; the size 1 cube further down
// is therefore written by hand.
std::string cube_text(int n, const std::function<Rgb(Rgb)>& f) {
    std::string s = "TITLE \"test\"\nLUT_3D_SIZE " + std::to_string(n) + "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // Dividing by a double avoids integer division: with n = 33, index 16 gives 16 /
                // 32.0 = 0.5. Steps of 1/32 are exact in binary, so tests may compare these
                // coordinates with ==.
                Rgb in = {r / double(n - 1), g / double(n - 1), b / double(n - 1)};
                Rgb out = f(in);
                put(s, out[0]);
                s += ' ';
                put(s, out[1]);
                s += ' ';
                put(s, out[2]);
                s += '\n';
            }
    return s;
}

// Goes through the text parser instead of filling a Cube directly, so the analysis sees what a
// user's file would give. EXPECT is used because gtest's ASSERT macros return void and can't stand
// in a function that returns a value.
vesk::Cube cube_of(int n, const std::function<Rgb(Rgb)>& f) {
    auto c = vesk::lut::parse_cube(cube_text(n, f));
    EXPECT_TRUE(c);
    return c.value();
}

Rgb identity(Rgb in) { return in; }

// A library record with the given features.
std::string record(const std::string& source, const std::array<double, 41>& f) {
    // The source argument is pasted in as raw JSON, so a test can pass a malformed source object.
    // The layout of f follows the feature vector: 0 to 5 and 7 go under tone, 6 under color, and 8
    // to 40 are the 33 neutral luminances (8 + 33 = 41).
    std::string s = "{\"source\":" + source + ",\"tone\":{";
    const char* names[] = {"black_point", "white_point",     "mid_18_lum",      "gamma_fit",
                           "shadow_slope", "highlight_slope", "max_neutral_cast"};
    // Maps each name to its feature slot. Slot 6 is left out because saturation_gain belongs to
    // the color object and is written last, so the seventh name takes slot 7.
    const int index[] = {0, 1, 2, 3, 4, 5, 7};
    for (int i = 0; i < 7; ++i) {
        s += std::string("\"") + names[i] + "\":";
        put(s, f[index[i]]);
        s += ',';
    }
    // Each tone member above ends with a comma, so this key can follow directly. Were it moved
    // ahead of the loop, the object would end in a trailing comma.
    s += "\"neutral\":[";
    for (int i = 0; i < 33; ++i) {
        if (i) s += ',';
        s += "{\"lum\":";
        put(s, f[8 + i]);
        s += '}';
    }
    s += "]},\"color\":{\"saturation_gain\":";
    put(s, f[6]);
    return s + "}}";
}

// Nothing is escaped here, so name and file must not contain quotes, backslashes or control
// characters.
std::string named(const std::string& name, const std::string& file) {
    return "{\"manifest\":{\"name\":\"" + name + "\"},\"file\":\"" + file + "\"}";
}

// The separator goes before each record except the first, so there is no trailing comma, and an
// empty list still yields a valid empty array.
std::string library(const std::vector<std::string>& records) {
    std::string s = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        s += i ? ",\n" : "\n";
        s += records[i];
    }
    return s + "\n]";
}

// Runs the C function twice: a null buffer of size 0 asks for the length, then a buffer of exactly
// that length receives the text. Both calls must report the same length. A negative code becomes
// text such as "error -1", so tests can compare success and failure as plain strings.
std::string match(const std::string& cube, const std::string& lib, int top_k) {
    std::int64_t n = vesk_dna_match_cube(cube.data(), cube.size(), lib.data(), lib.size(), top_k,
                                         nullptr, 0);
    if (n < 0) return "error " + std::to_string(n);
    std::string out(static_cast<std::size_t>(n), '\0');
    EXPECT_EQ(vesk_dna_match_cube(cube.data(), cube.size(), lib.data(), lib.size(), top_k,
                                  out.data(), out.size()),
              n);
    return out;
}

// Holds the identity cube's text and features for the whole suite, because a size 33 cube has
// 35937 rows and is costly to rebuild for each test. The statics are shared by the tests, so they
// must be treated as read-only; with() hands out altered copies.
class DnaMatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        identity_text_ = new std::string(cube_text(33, identity));
        auto c = vesk::lut::parse_cube(*identity_text_);
        auto d = Dna::from_cube(c.value(), "query", "");
        // A fatal check is needed here, because the next line dereferences d.
        ASSERT_TRUE(d);
        identity_ = new std::array<double, 41>(d->features);
    }
    static void TearDownTestSuite() {
        delete identity_text_;
        delete identity_;
    }
    // The identity's features with feature j set to v.
    static std::array<double, 41> with(std::size_t j, double v) {
        // Works on a copy, so a changed feature can't leak into the next test.
        auto f = *identity_;
        f[j] = v;
        return f;
    }
    // Static because SetUpTestSuite is a static function that fills these before the suite's first
    // test object exists.
    static std::string* identity_text_;
    static std::array<double, 41>* identity_;
};
std::string* DnaMatch::identity_text_ = nullptr;
std::array<double, 41>* DnaMatch::identity_ = nullptr;

TEST(DnaAnalysis, IdentityCube) {
    auto cube = cube_of(33, identity);
    auto a = dna::analyze(cube);
    ASSERT_EQ(a.neutral.size(), 33u);
    EXPECT_EQ(a.black_point, 0.0);
    EXPECT_NEAR(a.white_point, 1.0, 1e-15);
    ASSERT_TRUE(a.gamma_fit);
    EXPECT_NEAR(*a.gamma_fit, 1.0, 1e-12);
    EXPECT_NEAR(a.shadow_slope, 1.0, 1e-12);
    EXPECT_NEAR(a.highlight_slope, 1.0, 1e-12);
    EXPECT_NEAR(a.saturation_gain, 1.0, 1e-12);
    EXPECT_NEAR(a.mid_18_lum, 0.18, 1e-12);
    for (int i = 0; i < 33; ++i) {
        // Element 0 of a neutral row is the grid position, i / 32, which is exact. Element 4 is
        // the luminance that ends up in the feature vector, and it is allowed a rounding error.
        EXPECT_EQ(a.neutral[i][0], i / 32.0);
        EXPECT_NEAR(a.neutral[i][4], i / 32.0, 1e-15);
    }
    auto d = Dna::from_cube(cube, "q", "");
    ASSERT_TRUE(d);
    // The three channels are equal at each grey point, so their differences are exactly 0 and no
    // tolerance is needed.
    EXPECT_EQ(d->features[7], 0.0);  // no neutral cast
    // These two lines tie the feature vector to the analysis: slot 3 is the gamma fit, and slot 8
    // + i is the luminance of neutral row i.
    EXPECT_EQ(d->features[3], *a.gamma_fit);
    EXPECT_EQ(d->features[8 + 16], a.neutral[16][4]);
}

TEST(DnaAnalysis, ShapedCubes) {
    // A pure power law on every channel: the fit recovers its exponent.
    auto power = cube_of(33, [](Rgb in) {
        // Applying the same curve to the three channels keeps grey inputs grey, so the luminance
        // follows the same power law as each channel.
        return Rgb{std::pow(in[0], 2.2), std::pow(in[1], 2.2), std::pow(in[2], 2.2)};
    });
    auto a = dna::analyze(power);
    ASSERT_TRUE(a.gamma_fit);
    EXPECT_NEAR(*a.gamma_fit, 2.2, 1e-9);
    // Half the input everywhere: slopes and spread gain halve, and the grey
    // 0.18 is sampled between lattice points 5 and 6.
    auto half = cube_of(33, [](Rgb in) { return Rgb{in[0] / 2, in[1] / 2, in[2] / 2}; });
    a = dna::analyze(half);
    EXPECT_NEAR(a.shadow_slope, 0.5, 1e-12);
    EXPECT_NEAR(a.highlight_slope, 0.5, 1e-12);
    EXPECT_NEAR(a.saturation_gain, 0.5, 1e-12);
    // 0.18 * 32 = 5.76, so the result is 0.76 of the way from 5/64 = 0.078125 to 6/64 = 0.09375,
    // which is 0.09. Taking the nearest lattice point would miss this by far more than the
    // tolerance.
    EXPECT_NEAR(a.mid_18_lum, 0.09, 1e-12);
    EXPECT_NEAR(a.white_point, 0.5, 1e-15);
    // A green cast on the grey axis.
    auto cast = cube_of(33, [](Rgb in) { return Rgb{in[0], in[1] * 0.9, in[2] * 1.05}; });
    auto d = Dna::from_cube(cast, "c", "f");
    ASSERT_TRUE(d);
    // White maps to (1, 0.9, 1.05), whose widest channel gap is 1.05 - 0.9 = 0.15. Blue goes above
    // 1 there, so clamping the output first would give a smaller cast and fail this check.
    EXPECT_NEAR(d->features[7], 0.15, 1e-12);  // |b - g| at white
    EXPECT_EQ(d->name, "c");
    EXPECT_EQ(d->file, "f");
}

// A cube can be well formed and still have no DNA. Size 17 fails on the point count; the black
// cube has its 33 points and gets as far as the gamma fit. The size 1 cube shows that analyze
// itself accepts other sizes and reports a missing fit as an empty optional.
TEST(DnaAnalysis, CubesWithoutDna) {
    auto small = Dna::from_cube(cube_of(17, identity), "q", "");
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "LUT has 17 neutral points, expected 33");
    auto black = Dna::from_cube(cube_of(33, [](Rgb) { return Rgb{0, 0, 0}; }), "q", "");
    ASSERT_FALSE(black);
    EXPECT_EQ(black.error(), "gamma fit unavailable; LUT is not display-referred");
    // Size 1: one row, no grid positions to fit.
    auto one = vesk::lut::parse_cube("LUT_3D_SIZE 1\n0.5 0.5 0.5\n");
    ASSERT_TRUE(one);
    auto a = dna::analyze(one.value());
    EXPECT_EQ(a.neutral.size(), 1u);
    EXPECT_FALSE(a.gamma_fit);
}

TEST(DnaRecords, ReadingAndItsMessages) {
    std::array<double, 41> f{};
    // A different value in each slot makes a swapped index visible, and the halves are exact in
    // binary, so the arrays can be compared with ==.
    for (int i = 0; i < 41; ++i) f[i] = i + 0.5;
    auto parse = [](const std::string& text) -> vesk::Result<Dna> {
        auto v = vesk::json::parse(text);
        // The text must be valid JSON, so that an error returned by this helper comes from
        // from_json and not from the JSON parser.
        EXPECT_TRUE(v) << text;
        return Dna::from_json(v.value());
    };
    auto d = parse(record(named("Noir", "noir.cube"), f));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "Noir");
    EXPECT_EQ(d->file, "noir.cube");
    EXPECT_EQ(d->features, f);
    // The manifest name is a number here, so it is passed over and the title is used instead. A
    // missing file is not an error and reads as an empty string.
    d = parse(record(R"({"title":"Titled","manifest":{"name":7}})", f));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "Titled");
    EXPECT_EQ(d->file, "");
    // Integers of both signs read as numbers.
    std::string ints = record(named("I", "i"), f);
    // The first "0.5" in the text is black_point and the first "1.5" is white_point, which is why
    // slots 0 and 1 are checked below. The second value is 2^64 - 1, too large for a signed 64-bit
    // integer, and it rounds to 2^64 as a double.
    ints.replace(ints.find("0.5"), 3, "-3");
    ints.replace(ints.find("1.5"), 3, "18446744073709551615");
    d = parse(ints);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->features[0], -3.0);
    EXPECT_EQ(d->features[1], 18446744073709551615.0);

    // Besides the wording, the rows fix the order of the checks. The two-point neutral list has no
    // tone numbers at all, yet its length is what gets reported, so the count is checked before
    // them.
    struct {
        std::string text;
        const char* message;
    } bad[] = {
        {"[]", "DNA missing source name"},
        {record(R"({"file":"x"})", f), "DNA missing source name"},
        {R"({"source":{"title":"t"}})", "DNA missing tone"},
        {R"({"source":{"title":"t"},"tone":[]})", "DNA missing tone"},
        {R"({"source":{"title":"t"},"tone":{"neutral":{}}})", "DNA missing tone.neutral"},
        {R"({"source":{"title":"t"},"tone":{"neutral":[1,2]}})",
         "DNA tone.neutral has 2 points, expected 33"},
        {[&] {
             std::string s = record(named("n", "f"), f);
             s.replace(s.find("\"black_point\":0.5"), 17, "\"black_point\":\"0.5\"");
             return s;
         }(),
         "DNA missing finite tone.black_point"},
        {[&] {
             std::string s = record(named("n", "f"), f);
             s.replace(s.find("\"saturation_gain\":6.5"), 21, "\"saturation\":6.5");
             return s;
         }(),
         "DNA missing finite color.saturation_gain"},
        {[&] {
             // 11.5 is feature 11, which is 8 + 3, hence neutral[3] in the message.
             std::string s = record(named("n", "f"), f);
             s.replace(s.find("{\"lum\":11.5}"), 12, "11.5");
             return s;
         }(),
         "DNA missing finite tone.neutral[3].lum"},
        {[&] {
             // Two defects at once: the message must name max_neutral_cast, so the tone numbers
             // are checked before the neutral points.
             std::string s = record(named("n", "f"), f);
             s.replace(s.find("\"max_neutral_cast\":7.5"), 22, "\"max_neutral_cast\":null");
             s.replace(s.find("{\"lum\":11.5}"), 12, "11.5");
             return s;
         }(),
         "DNA missing finite tone.max_neutral_cast"},
    };
    for (const auto& b : bad) {
        auto r = parse(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error(), b.message);
    }
}

TEST(DnaRecords, DistanceText) {
    // The rows sit on both sides of the switch in notation: 1e-5 and 1e15 are written in plain
    // digits, 1e-6 and 1e16 with an exponent. Whole numbers in plain digits keep ".0", and values
    // JSON can't hold become null.
    struct {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},       {1.25, "1.25"},     {2.0, "2.0"},    {100.0, "100.0"},
        {1e21, "1e21"},     {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"}, {1e-5, "0.00001"},
        {1e-6, "1e-6"},     {1e15, "1000000000000000.0"},        {1e16, "1e16"},
        {0.1, "0.1"},       {1.2345678901234567, "1.2345678901234567"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        std::string s;
        dna::write_distance(s, c.v);
        EXPECT_EQ(s, c.text) << c.v;
    }
    // The initializer order is name, file, distance, but the output keys are in alphabetical
    // order. Below, the quote and the newline are escaped while the UTF-8 bytes of the accented
    // letter pass through unchanged.
    EXPECT_EQ(dna::write_matches({{"Noir", "noir.cube", 1.25}}),
              R"([{"distance":1.25,"file":"noir.cube","name":"Noir"}])");
    EXPECT_EQ(dna::write_matches({{"Q\"\xc3\xa9\n", "a/b", 0}}),
              "[{\"distance\":0.0,\"file\":\"a/b\",\"name\":\"Q\\\"\xc3\xa9\\n\"}]");
    EXPECT_EQ(dna::write_matches({}), "[]");
}

TEST_F(DnaMatch, OrderAndDistances) {
    // Only black_point varies (0, 3, 6): mean 3, sd sqrt(6); the identity's
    // black point is 0.
    std::string lib = library({record(named("Far", "c.cube"), with(0, 6)),
                               record(named("Same", "a.cube"), with(0, 0)),
                               record(named("Mid", "b.cube"), with(0, 3))});
    auto out = vesk::json::parse(match(*identity_text_, lib, 3));
    ASSERT_TRUE(out);
    const auto& items = out->as_array();
    ASSERT_EQ(items.size(), 3u);
    const char* names[] = {"Same", "Mid", "Far"};
    const char* files[] = {"a.cube", "b.cube", "c.cube"};
    // The mean cancels in a difference, so each distance is the gap divided by the spread: 3 /
    // sqrt(6) = sqrt(1.5) and 6 / sqrt(6) = sqrt(6). The variance is (9 + 0 + 9) / 3 = 6, divided
    // by the number of looks and not by one less.
    const double dist[] = {0.0, std::sqrt(1.5), std::sqrt(6.0)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i].find("name")->as_string(), names[i]);
        EXPECT_EQ(items[i].find("file")->as_string(), files[i]);
        EXPECT_NEAR(items[i].find("distance")->to_double(), dist[i], 1e-14);
    }

    // Two features vary: black_point by 2 (sd 1) and gamma_fit by 0.5
    // (sd 0.25): the second look is sqrt(4 + 4) away.
    auto second = with(0, 2);
    second[3] += 0.5;
    std::string text = match(*identity_text_,
                            library({record(named("B", "b"), second),
                                     record(named("A", "a"), *identity_)}),
                            5);
    auto v = vesk::json::parse(text);
    ASSERT_TRUE(v) << text;
    ASSERT_EQ(v->as_array().size(), 2u);
    EXPECT_EQ(v->as_array()[0].find("name")->as_string(), "A");
    // Exactly 0 is expected because the record's numbers read back to the same doubles that the
    // query cube produces.
    EXPECT_EQ(v->as_array()[0].find("distance")->to_double(), 0.0);
    EXPECT_EQ(v->as_array()[1].find("file")->as_string(), "b");
    EXPECT_NEAR(v->as_array()[1].find("distance")->to_double(), std::sqrt(8.0), 1e-12);
}

TEST_F(DnaMatch, OneLookAndTies) {
    // One look: every spread is 0, every feature skipped.
    EXPECT_EQ(match(*identity_text_, library({record(named("Noir", "noir.cube"), with(0, 9))}), 3),
              R"([{"distance":0.0,"file":"noir.cube","name":"Noir"}])");
    // Equal distances: by file bytes, a prefix first.
    std::string lib = library({record(named("1", "b.cube"), with(0, 1)),
                               record(named("2", "abc"), with(0, 1)),
                               record(named("3", "a.cube"), with(0, 1)),
                               record(named("4", "ab"), with(0, 1)),
                               record(named("5", "B"), with(0, 1))});
    // The looks share a black point, so the spread is 0 and the files alone decide. Bytes are
    // compared without regard to language: "B" (0x42) precedes "a" (0x61), and "a.cube" precedes
    // "ab" because "." is 0x2E.
    EXPECT_EQ(match(*identity_text_, lib, 5),
              "[{\"distance\":0.0,\"file\":\"B\",\"name\":\"5\"},"
              "{\"distance\":0.0,\"file\":\"a.cube\",\"name\":\"3\"},"
              "{\"distance\":0.0,\"file\":\"ab\",\"name\":\"4\"},"
              "{\"distance\":0.0,\"file\":\"abc\",\"name\":\"2\"},"
              "{\"distance\":0.0,\"file\":\"b.cube\",\"name\":\"1\"}]");
}

TEST_F(DnaMatch, TopKAndSkippedRecords) {
    std::vector<std::string> recs;
    for (int i = 0; i < 7; ++i) {
        std::string n = "L", file = "f";
        n += std::to_string(i);
        file += std::to_string(i);
        recs.push_back(record(named(n, file), with(0, i)));
    }
    std::string lib = library(recs);
    // Counts results by their distance key. An error string holds no such key and counts as 0, so
    // a failed match can't pass for a short list.
    auto count = [](const std::string& out) {
        std::size_t n = 0;
        for (std::size_t p = 0; (p = out.find("\"distance\"", p)) != std::string::npos; ++p) ++n;
        return n;
    };
    // A top_k of zero or less means the default of 5; one larger than the library returns all the
    // looks there are.
    EXPECT_EQ(count(match(*identity_text_, lib, 0)), 5u);
    EXPECT_EQ(count(match(*identity_text_, lib, -3)), 5u);
    EXPECT_EQ(count(match(*identity_text_, lib, 1)), 1u);
    EXPECT_EQ(count(match(*identity_text_, lib, 7)), 7u);
    EXPECT_EQ(count(match(*identity_text_, lib, 100)), 7u);
    EXPECT_EQ(match(*identity_text_, lib, 1), R"([{"distance":0.0,"file":"f0","name":"L0"}])");

    // A record with 32 neutral points costs only itself.
    std::string short32 = record(named("Short", "s"), with(0, 1));
    // Cuts from the start of the first neutral entry to the start of the second. The + 2 steps
    // over the closing brace and comma, which leaves valid JSON with 32 entries.
    short32.replace(short32.find("{\"lum\":"), short32.find("},{\"lum\":") + 2 - short32.find("{\"lum\":"), "");
    std::string two = library({recs[0], short32, recs[1], "17", "null"});
    EXPECT_EQ(count(match(*identity_text_, two, 3)), 2u);
    // Skipping bad records has a limit: when no usable record is left, the call fails instead of
    // returning an empty list.
    EXPECT_EQ(match(*identity_text_, library({short32}), 3), "error -1");
    EXPECT_EQ(match(*identity_text_, "[]", 3), "error -1");
    EXPECT_EQ(match(*identity_text_, " \t\r\n[" + recs[0] + "]\n ", 3),
              R"([{"distance":0.0,"file":"f0","name":"L0"}])");
    EXPECT_EQ(match(*identity_text_, "[" + recs[0] + "] x", 3), "error -1");
    EXPECT_EQ(match(*identity_text_, "[" + recs[0] + "][]", 3), "error -1");
    EXPECT_EQ(match(*identity_text_, recs[0], 3), "error -1");  // an object, not an array
}

// The different causes share one code, -1: a cube without DNA, a 1D LUT, text that is no LUT, null
// pointers and bytes that are not UTF-8.
TEST_F(DnaMatch, QueriesWithoutMatch) {
    std::string lib = library({record(named("A", "a"), with(0, 0))});
    EXPECT_EQ(match(cube_text(17, identity), lib, 3), "error -1");
    EXPECT_EQ(match(cube_text(33, [](Rgb) { return Rgb{0, 0, 0}; }), lib, 3), "error -1");
    EXPECT_EQ(match("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", lib, 3), "error -1");
    EXPECT_EQ(match("not a lut", lib, 3), "error -1");
    EXPECT_EQ(match("", lib, 3), "error -1");
    std::string c = *identity_text_;
    EXPECT_EQ(vesk_dna_match_cube(nullptr, 0, lib.data(), lib.size(), 3, nullptr, 0), -1);
    EXPECT_EQ(vesk_dna_match_cube(c.data(), c.size(), nullptr, 0, 3, nullptr, 0), -1);
    std::string bad = lib;
    // 0xFF can't occur in UTF-8. The + 1 skips the opening quote, so the JSON structure stays
    // intact and the bad byte is the sole defect.
    bad[bad.find("\"A\"") + 1] = '\xff';
    EXPECT_EQ(vesk_dna_match_cube(c.data(), c.size(), bad.data(), bad.size(), 3, nullptr, 0), -1);
    std::string badcube = "TITLE \"\xc3\"\n" + c;
    EXPECT_EQ(vesk_dna_match_cube(badcube.data(), badcube.size(), lib.data(), lib.size(), 3,
                                  nullptr, 0),
              -1);
    // A library nested thousands of levels deep is refused, not followed.
    std::string deep(200000, '[');
    EXPECT_EQ(vesk_dna_match_cube(c.data(), c.size(), deep.data(), deep.size(), 3, nullptr, 0), -1);
}

TEST_F(DnaMatch, TwoCallConvention) {
    std::string lib = library({record(named("Noir", "noir.cube"), with(0, 0))});
    const std::string expect = R"([{"distance":0.0,"file":"noir.cube","name":"Noir"}])";
    const std::string& c = *identity_text_;
    auto n = static_cast<std::int64_t>(expect.size());
    // The two spare bytes and the "#" filling reveal a partial write, a terminating NUL or a write
    // past the result.
    std::string buf(expect.size() + 2, '#');
    // One byte too few: the needed length is returned and the buffer is left untouched.
    EXPECT_EQ(vesk_dna_match_cube(c.data(), c.size(), lib.data(), lib.size(), 3, buf.data(),
                                  expect.size() - 1),
              n);
    EXPECT_EQ(buf, std::string(expect.size() + 2, '#'));
    EXPECT_EQ(vesk_dna_match_cube(c.data(), c.size(), lib.data(), lib.size(), 3, buf.data(),
                                  buf.size()),
              n);
    EXPECT_EQ(buf, expect + "##");
}

// A query feature that is not a number makes every distance NaN: written as
// null, ordered by file.
TEST_F(DnaMatch, NotANumberDistances) {
    std::string nan_cube = cube_text(33, [](Rgb in) {
        // The single NaN lies at lattice point (25, 1, 1), off the grey axis, so the neutral
        // points and the gamma fit stay finite and the query still gets its DNA. The ==
        // comparisons work because these coordinates come from the same exact division.
        if (in[0] == 25 / 32.0 && in[1] == 1 / 32.0 && in[2] == 1 / 32.0)
            return Rgb{std::numeric_limits<double>::quiet_NaN(), 0, 0};
        return in;
    });
    // The two looks must differ in feature 6. With equal values its spread would be 0, the feature
    // would be skipped, and the NaN would not reach the distance.
    std::string lib = library({record(named("B", "b"), with(6, 1.5)),
                               record(named("A", "a"), with(6, 0.5))});
    EXPECT_EQ(match(nan_cube, lib, 3),
              R"([{"distance":null,"file":"a","name":"A"},{"distance":null,"file":"b","name":"B"}])");
}

}  // namespace

namespace {

// A distance that is not a number (an overflow of the spread) cannot be
// ordered against the others, so the file decides where it goes.
TEST(DnaRanking, NotANumberAmongNumbersIsPlacedByFile) {
    auto look = [](const char* file, double f0) {
        Dna d;
        d.name = file;
        d.file = file;
        d.features[0] = f0;
        return d;
    };
    // With -1e308 in the list, the squared deviations overflow and the spread is infinite. The
    // look at -1e308 differs from the query by 2e308, which also overflows, and infinity /
    // infinity is NaN. The other two give 0 / infinity = 0.
    Dna query = look("q", 1e308);
    // The look at -1e308 gets NaN, the other two distance 0.
    struct {
        // The look with the NaN distance comes first in each list, but its file name puts it at
        // the front, in the middle or at the end of the expected order.
        std::vector<Dna> looks;
        std::vector<std::string> files;
    } cases[] = {
        {{look("a", -1e308), look("c", 1e308), look("b", 1e308)}, {"a", "b", "c"}},
        {{look("b", -1e308), look("c", 1e308), look("a", 1e308)}, {"a", "b", "c"}},
        {{look("c", -1e308), look("b", 1e308), look("a", 1e308)}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        auto m = dna::match_look(query, c.looks);
        ASSERT_EQ(m.size(), 3u);
        std::vector<std::string> files;
        for (const auto& x : m) files.push_back(x.file);
        EXPECT_EQ(files, c.files) << c.looks[0].file;
        // Confirms that the NaN belongs to the first look alone, so the order above was really
        // decided between a NaN and two numbers.
        for (const auto& x : m) EXPECT_EQ(std::isnan(x.distance), x.file == c.looks[0].file);
    }
    EXPECT_TRUE(dna::match_look(query, {}).empty());
}

}  // namespace
