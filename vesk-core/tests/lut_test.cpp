/*
 * Checks the LUT text reader and the samplers against values written out in tables and test
 * bodies. The reader tests pass whole files as strings and compare exact error messages, or the
 * size, title, domain and entries that come back. Text goes through parse_lut, which gives a Lut
 * of either kind, or through parse_cube, which also turns down 1D files. The sampling tests mostly
 * build Cube and Lut1d values by hand and call sample on them. Most comparisons end in
 * expect_same, which is exact and accepts NaN as an expected value.
 */
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lut.h"

using vesk::Cube;
using vesk::Lut;
using vesk::Lut1d;
using vesk::LutError;
namespace lut = vesk::lut;
using Triple = std::array<double, 3>;

namespace {

// NaN is unequal to itself, so as an expected value it has to go through expect_same or
// expect_value, which ask std::isnan; a plain EXPECT_EQ would fail even on the right answer.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Without a precision, std::to_chars writes the shortest text that reads back as the same double,
// so nothing is lost on the way through the reader. The longest such text (sign, 17 digits, point,
// three-digit exponent) has 24 characters and fits buf. No NUL is written, so the end comes from
// r.ptr.
std::string num(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The identity cube of edge n as .cube text (entries i / (n - 1), red fastest),
// written so that it reads back as identity_cube(n).
std::string identity_text(int n) {
    std::string s = "LUT_3D_SIZE " + std::to_string(n) + "\n";
    // A cube of edge 1 has no step between entries; dividing by 1 gives its single entry 0 0 0,
    // where n - 1 would give 0 / 0.
    const double d = n > 1 ? n - 1 : 1;
    // Blue is the outer loop and red the inner one, so entry r + n * (g + n * b) holds lattice
    // point (r, g, b). Swapping the loops would still give n^3 lines, but with the channels
    // exchanged.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                s += num(r / d) + " " + num(g / d) + " " + num(b / d) + "\n";
    return s;
}

// Builds the same table as identity_text without the reader. The domain stays at the Cube
// defaults, which the sampling tests take to be 0..1 on each axis.
Cube identity_cube(std::size_t n) {
    Cube c;
    c.size = n;
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r) {
                // The cast comes before the division, so the entries are fractions: for n = 5, r =
                // 1 gives 1 / 4 = 0.25 and not an integer 0.
                const double d = n > 1 ? static_cast<double>(n - 1) : 1.0;
                c.data.push_back({static_cast<double>(r) / d, static_cast<double>(g) / d,
                                  static_cast<double>(b) / d});
            }
    return c;
}

// The line must bring its own "\n", as nothing is put between the copies. Zero times gives an
// empty string.
std::string repeat(const std::string& line, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += line;
    return s;
}

// Compares exactly, without a tolerance. An expected NaN matches a NaN of either sign or payload,
// and since -0.0 == 0.0 the sign of a zero is not checked here. A mismatch does not stop the test,
// so the remaining channels are still reported.
void expect_same(const Triple& got, const Triple& want, const char* what) {
    for (int c = 0; c < 3; ++c) {
        if (std::isnan(want[c]))
            EXPECT_TRUE(std::isnan(got[c])) << what << " channel " << c;
        else
            EXPECT_EQ(got[c], want[c]) << what << " channel " << c;
    }
}

}  // namespace

// ---- the reader ------------------------------------------------------------------

TEST(ParseLut, ErrorTable) {
    // The 2^3 = 8 data lines a cube of edge 2 needs, so that rows built on it fail for their
    // header or extra line and not for a wrong entry count.
    const std::string eight = repeat("0 0 0\n", 8);
    // One bad file and the whole message expected for it. Faults tied to a line carry its number
    // counted from 1; faults of the file as a whole, such as a wrong entry count or two size
    // keywords, carry none.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "missing LUT_1D_SIZE or LUT_3D_SIZE"},
        {"\n\n  \n# only a comment\n", "missing LUT_1D_SIZE or LUT_3D_SIZE"},
        {"LUT_3D_SIZE 2\n" + repeat("0 0 0\n", 7), "expected 8 entries, got 7"},
        {"LUT_3D_SIZE 2\n" + repeat("0 0 0\n", 9), "expected 8 entries, got 9"},
        {"LUT_3D_SIZE 17.0\n", "line 1: bad size"},
        {"\nLUT_3D_SIZE\n", "line 2: missing size"},
        {"LUT_3D_SIZE9\n", "line 1: missing size"},  // a keyword prefix: no second token
        {"LUT_3D_SIZE -2\n", "line 1: bad size"},
        {"LUT_3D_SIZE +\n", "line 1: bad size"},
        {"LUT_3D_SIZE ++2\n", "line 1: bad size"},
        {"LUT_3D_SIZE 1e1\n", "line 1: bad size"},
        {"LUT_3D_SIZE 0x10\n", "line 1: bad size"},
        {"LUT_3D_SIZE 18446744073709551616\n", "line 1: bad size"},  // 2^64
        {"LUT_1D_SIZE abc\n", "line 1: bad size"},
        {"DOMAIN_MIN 0 0\nLUT_3D_SIZE 2\n" + eight, "line 1: bad domain"},
        {"DOMAIN_MAX 1 x 1\n", "line 1: bad domain value"},
        {"DOMAIN_MAX 1 1 0x1\n", "line 1: bad domain value"},
        {"LUT_3D_SIZE 2\n0.1 0.2\n", "line 2: expected 3 values"},
        {"LUT_3D_SIZE 2\n0.1 0.2 0.3 0.4\n", "line 2: expected 3 values"},
        {"LUT_3D_SIZE 2\n0.1 abc 0.3 0.4\n", "line 2: expected 3 values"},
        {"LUT_3D_SIZE 2\n0.1 0,2 0.3\n", "line 2: non-numeric LUT data"},
        {"LUT_3D_INPUT_RANGE 0 1\n", "line 1: non-numeric LUT data"},
        {"LUT_3D_INPUT_RANGE 0 1 2 3\n", "line 1: expected 3 values"},
        {"\xEF\xBB\xBFTITLE x\n", "line 1: expected 3 values"},  // a BOM is not white space
        {"LUT_3D_SIZE 2\n" + eight + "# Panasonic VLT file\n4095.5 0 0\n",
         "line 11: VLT sample must be an integer in 0..4095"},
        {"# panasonic vlt file\n4096 0 0\n", "line 2: VLT sample must be an integer in 0..4095"},
        {"# panasonic vlt file\n0 -1 0\n", "line 2: VLT sample must be an integer in 0..4095"},
        {"# panasonic vlt file\n0 0 nan\n", "line 2: VLT sample must be an integer in 0..4095"},
        {"# panasonic vlt file\n0 0 inf\n", "line 2: VLT sample must be an integer in 0..4095"},
        // Values are checked left to right as they are read.
        {"# panasonic vlt file\n4096 x 0\n", "line 2: VLT sample must be an integer in 0..4095"},
        {"# panasonic vlt file\nx 4096 0\n", "line 2: non-numeric LUT data"},
        {"LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n" + eight,
         "file declares both LUT_1D_SIZE and LUT_3D_SIZE"},
        {"LUT_3D_SIZE 1\nLUT_1D_SIZE 1\n0 0 0\n", "file declares both LUT_1D_SIZE and LUT_3D_SIZE"},
        {"LUT_1D_SIZE 0\n", "LUT_1D_SIZE must be positive"},
        {"LUT_1D_SIZE 3\n0 0 0\n1 1 1\n", "expected 3 entries, got 2"},
        // The first failing line wins, even before a later one.
        {"LUT_3D_SIZE x\nDOMAIN_MIN 0\n", "line 1: bad size"},
        // CR alone does not end a line; it is white space inside the one line.
        {"LUT_3D_SIZE 2\r0 0 0\r0 0 0\r", "expected 8 entries, got 0"},
        {"0 0 0\r1 1 1\n", "line 1: expected 3 values"},
        // Zero and overflowing cube sizes never give a cube without entries.
        {"LUT_3D_SIZE 0\n", "LUT_3D_SIZE must be positive"},
        {"LUT_3D_SIZE 0\n0 0 0\n", "LUT_3D_SIZE must be positive"},
        {"LUT_3D_SIZE 4294967296\n", "LUT_3D_SIZE 4294967296 is too large"},  // 2^96 wraps to 0
        {"LUT_3D_SIZE 2642246\n0 0 0\n", "LUT_3D_SIZE 2642246 is too large"},
        {"LUT_3D_SIZE 18446744073709551615\n", "LUT_3D_SIZE 18446744073709551615 is too large"},
        {"LUT_3D_SIZE 2642245\n0 0 0\n", "expected 18446724184312856125 entries, got 1"},
        // A huge declared size costs nothing until data lines show it.
        {"LUT_1D_SIZE 18446744073709551615\n0 0 0\n",
         "expected 18446744073709551615 entries, got 1"},
    };
    // Each row must fail with kind Unreadable. The other kind, NotCube, is produced by parse_cube
    // and tested further down.
    for (const Case& c : cases) {
        auto r = lut::parse_lut(c.text);
        // This has to be an ASSERT: the next lines call error(), which has a meaning only when the
        // read failed.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
        EXPECT_EQ(r.error().kind, LutError::Kind::Unreadable) << c.text;
    }
}

TEST(ParseLut, KeywordsTitlesAndDomains) {
    const std::string eight = repeat("0 0 0\n", 8);
    struct Case {
        std::string text;
        std::size_t size;
        // No TITLE line gives nullopt, while a TITLE line with nothing behind it gives an empty
        // string. White space outside the quotes is trimmed and white space inside is kept, so a
        // quoted pair of spaces remains two spaces.
        std::optional<std::string> title;
        Triple min, max;
    } cases[] = {
        {"LUT_3D_SIZE 2\n" + eight, 2, std::nullopt, {0, 0, 0}, {1, 1, 1}},
        {"lut_3d_size 2\nTitle x\n" + eight, 2, "x", {0, 0, 0}, {1, 1, 1}},
        {"LUT_3D_SIZE +17 extra\nLUT_3D_SIZE 2\n" + eight, 2, std::nullopt, {0, 0, 0}, {1, 1, 1}},
        {"LUT_3D_SIZE 007\nLUT_3D_SIZE\t2\n" + eight, 2, std::nullopt, {0, 0, 0}, {1, 1, 1}},
        {"TITLE \"\"My \"best\" look\"\"\nLUT_3D_SIZE 2\n" + eight, 2, "My \"best\" look",
         {0, 0, 0}, {1, 1, 1}},
        {"TITLEX\nLUT_3D_SIZE 2\n" + eight, 2, "X", {0, 0, 0}, {1, 1, 1}},
        {"TITLE\nLUT_3D_SIZE 2\n" + eight, 2, "", {0, 0, 0}, {1, 1, 1}},
        {"TITLE \"  \"\nLUT_3D_SIZE 2\n" + eight, 2, "  ", {0, 0, 0}, {1, 1, 1}},
        {"TITLE a\nTITLE   b c  \nLUT_3D_SIZE 2\n" + eight, 2, "b c", {0, 0, 0}, {1, 1, 1}},
        // Keywords anywhere, in any order; later values replace earlier ones.
        {"0 0 0\nDOMAIN_MAX 1 1 1 9\n" + repeat("0 0 0\n", 4) + "LUT_3D_SIZE 2\n" +
             repeat("0 0 0\n", 3) + "DOMAIN_MIN -1 -2e0 +.5\ndomain_min 5 5 5\n",
         2, std::nullopt, {5, 5, 5}, {1, 1, 1}},
        {"LUT_3D_SIZE 2\nDOMAIN_MIN 0.5 inf -NaN\nDOMAIN_MAX 2 -inf 1e999\n" + eight, 2,
         std::nullopt, {0.5, kInf, kNaN}, {2, -kInf, kInf}},
        {"DOMAIN_MAX 3 2 1\nDOMAIN_MIN 3 2 1\nLUT_1D_SIZE 1\n0 0 0", 1, std::nullopt, {3, 2, 1},
         {3, 2, 1}},
    };
    for (const Case& c : cases) {
        auto r = lut::parse_lut(c.text);
        ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error().message;
        // Where a row has two size lines the later one counts: "+17 extra" followed by 2 gives
        // size 2, and then 8 entries are enough.
        EXPECT_EQ(r->size(), c.size);
        EXPECT_EQ(r->title(), c.title) << c.text;
        // A Lut holds either a cube or a 1D table, so is_cube must be asked before the matching
        // accessor is followed. The last row is the 1D case.
        const auto& got_min = r->is_cube() ? r->cube()->domain_min : r->lut1d()->domain_min;
        const auto& got_max = r->is_cube() ? r->cube()->domain_max : r->lut1d()->domain_max;
        expect_same(got_min, c.min, c.text.c_str());
        expect_same(got_max, c.max, c.text.c_str());
    }
}

TEST(ParseLut, DataLinesLineEndsAndWhiteSpace) {
    // A byte-order mark is no white space: before '#' it makes a data line.
    EXPECT_EQ(lut::parse_lut("\xEF\xBB\xBF# comment\n").error().message,
              "line 1: expected 3 values");
    // "1e0 .5 -0" reads as (1, 0.5, -0); every Unicode white space separates and trims.

    const std::string body =
        "  TITLE  t \r\n"
        "\t# comment\r\n"
        "LUT_1D_SIZE 4\r\n"
        "1e0 .5 -0\r\n"
        // NBSP, EM SPACE, IDEOGRAPHIC SPACE, LINE SEPARATOR
        "\xC2\xA0 2\xE2\x80\x83" "3\xE3\x80\x80" "4 \xE2\x80\xA8\r\n"
        // VT, NEL, OGHAM SPACE MARK, MEDIUM MATHEMATICAL SPACE
        "\v5\xC2\x85\x36\xE1\x9A\x80\x37\xE2\x81\x9F\n"
        // NARROW NBSP, HAIR SPACE, PARAGRAPH SEPARATOR; no LF at the end
        "+8 -9. 1E+1\xE2\x80\xAF\xE2\x80\x8A\xE2\x80\xA9";
    // The body mixes CR LF, a bare LF and a last line without any line end. On its sixth line the
    // digits 6 and 7 are written as \x36 and \x37, because a hex escape swallows the hex digits
    // after it and "\x856" would be one escape.
    auto r = lut::parse_lut(body);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // lut1d() gives a pointer, and the check below it must come before the first use of t.
    const Lut1d* t = r->lut1d();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title, "t");
    ASSERT_EQ(t->data.size(), 4u);
    expect_same(t->data[0], {1, 0.5, -0.0}, "line 4");
    // expect_same takes 0.0 and -0.0 as equal, so the sign of the "-0" token needs its own check.
    EXPECT_TRUE(std::signbit(t->data[0][2]));
    expect_same(t->data[1], {2, 3, 4}, "line 5");
    expect_same(t->data[2], {5, 6, 7}, "line 6");
    expect_same(t->data[3], {8, -9, 10}, "line 7");

    // Windows line ends read like Unix ones, and a final LF adds no line.
    std::string unix_text = "LUT_3D_SIZE 2\n" + repeat("0.25 0.5 1\n", 8);
    std::string dos_text = "LUT_3D_SIZE 2\r\n" + repeat("0.25 0.5 1\r\n", 8);
    auto u = lut::parse_cube(unix_text);
    auto d = lut::parse_cube(dos_text);
    ASSERT_TRUE(u.ok());
    ASSERT_TRUE(d.ok());
    // Compares all 8 entries exactly; a CR left on the last token of a line would already have
    // failed the read above.
    EXPECT_EQ(u->data, d->data);
    // Line numbers count blank and comment lines, with CR LF too.
    EXPECT_EQ(lut::parse_lut("\r\n# c\r\n\r\nLUT_3D_SIZE 2\r\n0 0\r\n").error().message,
              "line 5: expected 3 values");
    // A white space that is not one (U+200B ZERO WIDTH SPACE) joins tokens.
    EXPECT_EQ(lut::parse_lut("LUT_1D_SIZE 1\n0\xE2\x80\x8B" "0 0\n").error().message,
              "line 2: expected 3 values");
    // Invalid UTF-8 is no white space either, and never read past the text.
    EXPECT_EQ(lut::parse_lut("LUT_1D_SIZE 1\n0 0 0\xE2\x80").error().message,
              "line 2: non-numeric LUT data");
    // The text ends in the first byte of a two-byte sequence. The reader has to notice the end
    // before looking for the second byte, and the stray byte then spoils the third number.
    EXPECT_EQ(lut::parse_lut("LUT_1D_SIZE 1\n0 0 0\xC2").error().message,
              "line 2: non-numeric LUT data");
}

TEST(ParseLut, VltMode) {
    // The marker counts with spaces before it and more text behind it. After it, samples are
    // integers in 0..4095 and are divided by 4095.
    const std::string vlt = "  # Panasonic VLT File version 1\n";
    // Data lines before the marker are read as plain numbers.
    std::string text = "LUT_3D_SIZE 2\n0.5 0.25 1e-3\n" + vlt + "4095 0 2048\n" +
                       repeat("4095.0 0 +0e0\n", 6);
    auto r = lut::parse_cube(text);
    // One data line before the marker, one right after it and six repeats make the 8 entries of
    // edge 2.
    ASSERT_TRUE(r.ok()) << r.error().message;
    expect_same(r->data[0], {0.5, 0.25, 1e-3}, "before the marker");
    // 4095 becomes exactly 1.0. "4095.0" and "+0e0" in the repeated lines pass too: the value has
    // to be a whole number, not its spelling.
    expect_same(r->data[1], {1.0, 0.0, 2048.0 / 4095.0}, "after the marker");
    expect_same(r->data[7], {1.0, 0.0, 0.0}, "last");
    // Any case of the marker; it is never switched off.
    EXPECT_TRUE(lut::parse_lut("#  Panasonic VLT\n# PANASONIC VLT FILEs\nLUT_1D_SIZE 1\n4095 1 "
                               "2\n")
                    .ok());
    // Only "# panasonic vlt file" with single spaces is the marker; other forms are comments.
    for (const char* comment : {"#panasonic vlt file", "# panasonic  vlt file", "# panasonic vlt",
                                "#\tpanasonic vlt file"}) {
        // Both 0.5 and 4096 would be refused in VLT mode, so a successful read with unchanged
        // values shows that these comments did not switch it on.
        auto c = lut::parse_lut(std::string(comment) + "\nLUT_1D_SIZE 1\n0.5 0.5 4096\n");
        ASSERT_TRUE(c.ok()) << comment;
        expect_same(c->lut1d()->data[0], {0.5, 0.5, 4096}, comment);
    }
}

// Each token is tried twice: alone through parse_number, then inside a file in each of the three
// columns. Both ways must accept the same tokens and give the same doubles.
TEST(ParseLut, NumberGrammar) {
    struct Case {
        const char* text;
        double value;  // NaN: expect NaN; used only when ok
        bool ok;
    } cases[] = {
        {"0", 0, true},          {"-0", -0.0, true},      {"+1", 1, true},
        {"1.", 1, true},         {".5", 0.5, true},       {"-.5e1", -5, true},
        {"1e0", 1, true},        {"1E+2", 100, true},     {"1e-2", 0.01, true},
        {"007.50", 7.5, true},   {"inf", kInf, true},     {"-Infinity", -kInf, true},
        {"+INF", kInf, true},    {"nan", kNaN, true},     {"NaN", kNaN, true},
        {"-nAn", kNaN, true},    {"1e999", kInf, true},   {"-1e999", -kInf, true},
        {"1e-999", 0, true},     {"-1e-999", -0.0, true}, {"0.000001e-320", 0, true},
        {"1000000000000000000000000e-500", 0, true},
        {"0.0000000000000000000000001e400", kInf, true},
        {"1e99999999999999999999999", kInf, true},
        {"1e-99999999999999999999999", 0, true},
        {"0e99999999999999999999999", 0, true},
        {"4.9406564584124654e-324", 4.9406564584124654e-324, true},
        {"2.4703282292062328e-324", 4.9406564584124654e-324, true},  // just above half: rounds up
        {"1.7976931348623157e308", 1.7976931348623157e308, true},
        {"0.1", 0.1, true},
        {"123456789012345", 123456789012345.0, true},
        {"1234567890123456789", 1234567890123456789.0, true},
        {"0.123456789012345", 0.123456789012345, true},
        {"0.1234567890123456789", 0.1234567890123456789, true},
        {"0.000000000000001", 1e-15, true},
        {"0.0000000000000000000000000001", 1e-28, true},
        {"-000000000000000000000000.5", -0.5, true},
        {"9007199254740993", 9007199254740992.0, true},
        {"9007199254740993.0000000001", 9007199254740994.0, true},
        {"", 0, false},          {"+", 0, false},         {"-", 0, false},
        {".", 0, false},         {"e5", 0, false},        {"1e", 0, false},
        {"1e+", 0, false},       {"+-1", 0, false},       {"--1", 0, false},
        {"0x10", 0, false},      {"1_000", 0, false},     {"1,5", 0, false},
        {"1.2.3", 0, false},     {"infin", 0, false},     {"infinityy", 0, false},
        {"nan(1)", 0, false},    {"nan()", 0, false},     {"in", 0, false},
        {"1f", 0, false},        {" 1", 0, false},        {"1 ", 0, false},
        {".e1", 0, false},       {"1..", 0, false},       {"\xEF\xBC\x91", 0, false},
    };
    // Unlike expect_same this also compares sign bits, so "-0" and "-1e-999" must give -0.0 and
    // not 0.0. For NaN the sign is left open.
    auto expect_value = [](double got, const Case& c, const std::string& where) {
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(got)) << where;
        } else {
            EXPECT_EQ(got, c.value) << where;
            EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << where;
        }
    };
    for (const Case& c : cases) {
        auto v = lut::parse_number(c.text);
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        if (c.ok) expect_value(*v, c, c.text);
        // The data lines read their tokens through a faster path: the same
        // answers in every position, before any white space or the end.
        const std::string tok = c.text;
        // A token that is empty or has a space at either end cannot be tested inside a line: the
        // reader would split the space off, and " 1" would turn into a valid "1".
        if (tok.empty() || tok.front() == ' ' || tok.back() == ' ') continue;
        for (int pos = 0; pos < 3; ++pos)
            for (const char* after : {"\n", "", "\xC2\xA0\n", "\t\r\n"}) {
                // Puts the token in column pos and 0 in the other two, so a failure can come from
                // this token alone.
                std::string line = pos == 0   ? tok + " 0 0"
                                   : pos == 1 ? "0 " + tok + " 0"
                                              : "0 0 " + tok;
                const std::string text = "LUT_1D_SIZE 1\n" + line + after;
                auto r = lut::parse_lut(text);
                ASSERT_EQ(r.ok(), c.ok) << text;
                if (!c.ok) {
                    EXPECT_EQ(r.error().message, "line 2: non-numeric LUT data") << text;
                    // A failed read has no data, so the value check below must be skipped.
                    continue;
                }
                expect_value(r->lut1d()->data[0][pos], c, text);
            }
    }
}

TEST(ParseLut, SizeAndTripletHelpers) {
    EXPECT_EQ(*lut::parse_usize("LUT_3D_SIZE +17 extra", 0), 17u);
    // 2^64 - 1 is the largest size that fits; the error table has 2^64, which is refused.
    EXPECT_EQ(*lut::parse_usize("X 18446744073709551615", 0), 18446744073709551615u);
    EXPECT_EQ(lut::parse_usize("LUT_3D_SIZE", 41).error().message, "line 42: missing size");
    EXPECT_EQ(lut::parse_usize("LUT_3D_SIZE 1.5", 0).error().message, "line 1: bad size");
    // Tokens after the third value are ignored, here "x", just as parse_usize ignores "extra".
    auto t = lut::parse_triplet("DOMAIN_MAX 1 2 3 x", 6);
    ASSERT_TRUE(t.ok());
    expect_same(*t, {1, 2, 3}, "triplet");
    EXPECT_EQ(lut::parse_triplet("DOMAIN_MAX 1 2", 6).error().message, "line 7: bad domain");
    EXPECT_EQ(lut::parse_triplet("DOMAIN_MAX 1 2 y", 6).error().message,
              "line 7: bad domain value");
}

TEST(ParseCube, OneDimensionalIsItsOwnError) {
    auto r = lut::parse_cube("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, LutError::Kind::NotCube);
    EXPECT_EQ(r.error().message, "1D LUT; need LUT_3D_SIZE");
    // A 1D file that is also faulty, with one entry of two, reports its own fault. NotCube is kept
    // for files that read well but hold the wrong kind of table.
    auto bad = lut::parse_cube("LUT_1D_SIZE 2\n0 0 0\n");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, LutError::Kind::Unreadable);
    auto ok = lut::parse_cube("TITLE id\n" + identity_text(3));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->size, 3u);
    EXPECT_EQ(ok->title, "id");
    ASSERT_EQ(ok->data.size(), 27u);
    // Red varies fastest: entry 1 is lattice (1, 0, 0), entry 3 is (0, 1, 0), entry 9 is (0, 0, 1).
    expect_same(ok->data[1], {0.5, 0, 0}, "entry 1");
    expect_same(ok->data[3], {0, 0.5, 0}, "entry 3");
    expect_same(ok->data[9], {0, 0, 0.5}, "entry 9");
}

// ---- sampling ---------------------------------------------------------------------

TEST(CubeSample, IdentityReproducesInputsInsideTheDomain) {
    const Cube two = identity_cube(2);
    // A fixed seed, so a failing point comes up again on the next run.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        const Triple in{unit(rng), unit(rng), unit(rng)};
        expect_same(two.sample(in), in, "size 2");  // exact: lerp(0, 1, t) = t
    }
    for (double v : {0.0, 1.0, 0.5, 1e-300}) expect_same(two.sample({v, v, v}), {v, v, v}, "edge");
    // Outside the domain: the boundary's value.
    expect_same(two.sample({2, 5, 9}), {1, 1, 1}, "above");
    // Clamping works per axis: the two low channels go to 0 and the blue 0.25 passes through
    // unchanged.
    expect_same(two.sample({-1, -kInf, 0.25}), {0, 0, 0.25}, "below");
    expect_same(two.sample({kInf, 0.5, -0.5}), {1, 0.5, 0}, "inf");
    // Larger identities reproduce up to rounding.
    for (std::size_t n : {3u, 17u, 33u}) {
        const Cube c = identity_cube(n);
        for (int i = 0; i < 500; ++i) {
            const Triple in{unit(rng), unit(rng), unit(rng)};
            const Triple out = c.sample(in);
            // With more than two entries per axis the input is scaled by n - 1 and blended between
            // entries that are rounded fractions, so the last bits may differ. Size 2 has neither
            // step and is compared exactly above.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], in[k], 1e-15) << n;
        }
        // The top corner lies on the last entry and has no neighbour beyond it; it must come out
        // as exactly 1 for these sizes as well.
        expect_same(c.sample({1, 1, 1}), {1, 1, 1}, "corner");
    }
}

TEST(CubeSample, DomainsNanAndSizeOne) {
    Cube c = identity_cube(2);
    // Red now runs from -1 to 1, so an input of 0 lies at (0 + 1) / 2 = 0.5. Green and blue have
    // no width and ignore their input, even 100 or NaN.
    c.domain_min = {-1, 2, 0.5};
    c.domain_max = {1, 2, 0.5};  // green and blue: min = max, so lattice index 0
    expect_same(c.sample({0, 100, -7}), {0.5, 0, 0}, "degenerate axes");
    expect_same(c.sample({0.5, kNaN, 0}), {0.75, 0, 0}, "NaN on a degenerate axis");
    // The position is (v - 1) / (0 - 1) = 1 - v, so 0.25 gives 0.75, 1 gives 0 and 0 gives 1.
    c.domain_min = {1, 1, 1};  // reversed: min > max mirrors the axis
    c.domain_max = {0, 0, 0};
    expect_same(c.sample({0.25, 1, 0}), {0.75, 0, 1}, "reversed domain");

    // Each output channel is blended over all three axes, so a NaN on one axis makes the whole
    // result NaN.
    const Cube id = identity_cube(5);
    for (Triple in : {Triple{kNaN, 0.5, 0.5}, Triple{0.5, kNaN, 0.5}, Triple{0.5, 0.5, kNaN}})
        expect_same(id.sample(in), {kNaN, kNaN, kNaN}, "NaN input");
    Cube inf_domain = identity_cube(2);
    inf_domain.domain_max = {kInf, 1, 1};
    expect_same(inf_domain.sample({kInf, 0, 0}), {kNaN, kNaN, kNaN}, "inf / inf");

    // With one entry there is nothing to blend, and inputs however far out, infinities included,
    // give that entry. A NaN input still gives NaN.
    Cube one;
    one.size = 1;
    one.data = {{0.25, -3, 7}};
    for (Triple in : {Triple{0, 0, 0}, Triple{-5, 9, 0.5}, Triple{kInf, -kInf, 1}})
        expect_same(one.sample(in), {0.25, -3, 7}, "size 1");
    expect_same(one.sample({0, kNaN, 0}), {kNaN, kNaN, kNaN}, "size 1 NaN");

    // Entries outside 0..1 come out unclamped.
    Cube wide = identity_cube(2);
    // Stretches the entries from 0..1 to -2..2, so input 0 gives -2, 0.5 gives 0 and 1 gives 2.
    for (auto& e : wide.data)
        for (double& v : e) v = v * 4 - 2;
    expect_same(wide.sample({1, 0, 0.5}), {2, -2, 0}, "unclamped");

    // A cube that breaks the invariants reads nothing outside its table.
    Cube broken;
    // Edge 3 needs 27 entries and the table has 26. The point (1, 1, 1) would read index 26, just
    // behind the end, and NaN is given instead.
    broken.size = 3;
    broken.data.resize(26);
    expect_same(broken.sample({1, 1, 1}), {kNaN, kNaN, kNaN}, "short table");
    expect_same(Cube{}.sample({0, 0, 0}), {kNaN, kNaN, kNaN}, "empty");
}

// Each channel has its own curve here, so a NaN stays in its channel, whereas a cube spreads it to
// all three.
TEST(Lut1dSample, PiecewiseLinearPerChannel) {
    auto r = lut::parse_lut("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
    ASSERT_TRUE(r.ok());
    const Lut& ramp = *r;
    ASSERT_FALSE(ramp.is_cube());
    struct Case {
        Triple in, out;
    } cases[] = {
        {{0.25, 0.5, 0.75}, {0.25, 0.5, 0.75}}, {{-1, 2, 1}, {0, 1, 1}},
        {{kInf, -kInf, 0}, {1, 0, 0}},          {{kNaN, 0.5, 0.5}, {kNaN, 0.5, 0.5}},
    };
    for (const Case& c : cases) expect_same(ramp.sample(c.in), c.out, "ramp");

    Lut1d t;
    t.size = 3;
    t.data = {{0, 10, -1}, {1, 20, -2}, {4, 0, -3}};
    t.domain_min = {0, -1, 5};
    t.domain_max = {2, 1, 5};
    // red: t = v / 2, p = t * 2; green: t = (v + 1) / 2; blue: min = max, index 0.
    expect_same(t.sample({0.5, 0.0, 123}), {0.5, 20, -1}, "three entries");
    // Red: 1.5 / 2 * 2 = 1.5, halfway between entries 1 and 4, so 2.5. Green: (0.5 + 1) / 2 * 2 =
    // 1.5, halfway between 20 and 0, so 10.
    expect_same(t.sample({1.5, 0.5, 5}), {2.5, 10, -1}, "second segment");
    expect_same(t.sample({2, 1, kNaN}), {4, 0, -1}, "top, NaN on a degenerate axis");

    Lut1d one;
    one.size = 1;
    one.data = {{0.5, 0.25, 2}};
    for (double v : {-1.0, 0.0, 0.3, 9.0, kInf})
        expect_same(one.sample({v, v, v}), {0.5, 0.25, 2}, "one entry");
    expect_same(one.sample({kNaN, 0, 0}), {kNaN, 0.25, 2}, "one entry, NaN");

    Lut1d broken;
    // One entry short, as with the broken cube: the result is NaN in all channels, not a read
    // behind the table.
    broken.size = 4;
    broken.data.resize(3);
    expect_same(broken.sample({1, 1, 1}), {kNaN, kNaN, kNaN}, "short table");
}

// Runs text, reader and sampler in one go. The shortest-form numbers and edge 2 keep the result
// exact, so no tolerance is needed.
TEST(LutSample, ParsedIdentitySampledThroughLut) {
    auto r = lut::parse_lut(identity_text(2));
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->is_cube());
    expect_same(r->sample({0.1, 0.2, 0.3}), {0.1, 0.2, 0.3}, "Lut::sample");
    expect_same(r->sample({2, 5, 9}), {1, 1, 1}, "clamped");
}
