/*
 * Checks the JSON reader, the pointer lookup and the writer against fixed tables, then joins
 * reader and writer in round trips. The reader tests go mainly through two helpers that parse a
 * text and hand back either the tree or the error message, while two more give the appending
 * writers an empty string. Expected float texts depend on how they are read back: first as the
 * nearest double, then narrowed to float. The tests share no state, and the random one has a fixed
 * seed.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json.h"

using vesk::json::Kind;
using vesk::json::Value;

namespace {

// A failed parse is recorded but does not stop the test: the caller gets a default Value and goes
// on. The error is read only on the failing branch, as a successful result has none to show.
Value ok(std::string_view text) {
    auto r = vesk::json::parse(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(r).value() : Value{};
}

// Returns the bare message without line and column, so the tables need not repeat positions. An
// unexpected success is recorded and gives an empty string.
std::string fails(std::string_view text) {
    auto r = vesk::json::parse(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? std::string() : r.error().message;
}

// The writers append to the string they are given, so a fresh one isolates the text of this one
// value.
std::string str(std::string_view s) {
    std::string out;
    vesk::json::write_string(out, s);
    return out;
}

std::string f32(float v) {
    std::string out;
    vesk::json::write_f32(out, v);
    return out;
}

}  // namespace

// The kind follows from the spelling and the range. Plain digits give UInt and a minus sign gives
// Int as long as the value fits in 64 bits. A fraction, an exponent, a larger magnitude or -0
// gives Double.
TEST(JsonRead, NumberForms) {
    Value v = ok("0");
    ASSERT_EQ(v.kind(), Kind::UInt);
    EXPECT_EQ(v.as_uint(), 0u);

    // An integer kind would lose the sign of zero, so this becomes a double.
    v = ok("-0");  // not an integer
    ASSERT_EQ(v.kind(), Kind::Double);
    EXPECT_EQ(v.as_double_exact(), 0.0);
    EXPECT_TRUE(std::signbit(v.as_double_exact()));

    v = ok("-0.0");
    ASSERT_EQ(v.kind(), Kind::Double);
    EXPECT_TRUE(std::signbit(v.as_double_exact()));

    v = ok("18446744073709551615");
    ASSERT_EQ(v.kind(), Kind::UInt);
    EXPECT_EQ(v.as_uint(), std::numeric_limits<std::uint64_t>::max());

    v = ok("18446744073709551616");  // beyond u64: a double
    ASSERT_EQ(v.kind(), Kind::Double);
    EXPECT_EQ(v.as_double_exact(), 18446744073709551616.0);

    v = ok("-1");
    ASSERT_EQ(v.kind(), Kind::Int);
    EXPECT_EQ(v.as_int(), -1);

    // The magnitude is one more than the largest signed value, so a reader that parsed the digits
    // as signed and then negated them would overflow on it.
    v = ok("-9223372036854775808");
    ASSERT_EQ(v.kind(), Kind::Int);
    EXPECT_EQ(v.as_int(), std::numeric_limits<std::int64_t>::min());

    // One step further down no longer fits and falls back to a double, as the unsigned side does
    // above.
    v = ok("-9223372036854775809");
    ASSERT_EQ(v.kind(), Kind::Double);

    for (const char* text : {"1.0", "1e2", "1E2", "1e+2", "100e-2", "0.5"}) {
        v = ok(text);
        EXPECT_EQ(v.kind(), Kind::Double) << text;
    }
    EXPECT_EQ(ok("1e2").as_double_exact(), 100.0);
    EXPECT_EQ(ok("0.1").as_double_exact(), 0.1);
    EXPECT_EQ(ok("1.7976931348623157e308").as_double_exact(), std::numeric_limits<double>::max());
    EXPECT_EQ(ok("4.9e-324").as_double_exact(), std::numeric_limits<double>::denorm_min());
    // Thirty digits do not fit in any integer kind, and the result must still be the correctly
    // rounded double.
    EXPECT_EQ(ok("123456789012345678901234567890").as_double_exact(), 1.2345678901234568e29);

    // Below the double range is zero, with its sign; above it is an error.
    v = ok("1e-400");
    EXPECT_EQ(v.as_double_exact(), 0.0);
    EXPECT_FALSE(std::signbit(v.as_double_exact()));
    EXPECT_TRUE(std::signbit(ok("-1e-400").as_double_exact()));
    // The exponent is itself too large for a 64-bit integer, so its digits must not wrap round
    // into a small or positive number.
    EXPECT_EQ(ok("0.0000000000000000000000000000001e-99999999999999999999").as_double_exact(), 0.0);
    // A zero mantissa stays zero whatever the exponent, and must not count as out of range.
    EXPECT_EQ(ok("0e99999999").as_double_exact(), 0.0);
    // 1.7976931348623159e308 lies past the halfway point above the largest double, so it rounds
    // out of range. In the long number e300 alone would fit, and it is the digits before it that
    // push the value over.
    for (const char* text : {"1e400", "-1e400", "1.7976931348623159e308", "1e99999999999999999999",
                             "100000000000000000000000000000000000000e300", "[1e309]"})
        EXPECT_EQ(fails(text), "number out of range") << text;
}

TEST(JsonRead, MalformedNumbers) {
    // Some of these stop at a bad character and others at the end of the input, so the loop asks
    // just for a refusal. The messages that matter are pinned below it.
    for (const char* text : {"01", "-01", "-", "-a", "1.", "1.e5", ".5", "1e", "1e+", "1ex", "0x10"}) {
        auto r = vesk::json::parse(text);
        EXPECT_FALSE(r.ok()) << text;
    }
    EXPECT_EQ(fails("+1"), "expected value");
    EXPECT_EQ(fails("NaN"), "expected value");
    EXPECT_EQ(fails("Infinity"), "expected value");
    // The minus sign has already begun a number, so the message differs from the one for a bare
    // Infinity.
    EXPECT_EQ(fails("-Infinity"), "invalid number");
    EXPECT_EQ(fails("01"), "invalid number");
    // The number 1 is complete by itself, so the fault lies in what follows the value.
    EXPECT_EQ(fails("1x"), "trailing characters");
}

TEST(JsonRead, Strings) {
    struct Case {
        std::string_view text;
        std::string_view decoded;
    } cases[] = {
        {R"("")", ""},
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xF0\x9F\x98\x80\x7F"},
        {R"("\u0000")", std::string_view("\0", 1)},
    };
    for (const auto& c : cases) {
        Value v = ok(c.text);
        ASSERT_EQ(v.kind(), Kind::String) << c.text;
        EXPECT_EQ(v.as_string(), c.decoded) << c.text;
    }
}

// The bad UTF-8 rows are an overlong form (C0 AF), an encoded surrogate (ED A0 80), a byte that
// UTF-8 does not use (FF) and a sequence cut short by the closing quote (C3). Input that ends
// inside an escape or between two surrogates is reported as end of input, not as a bad escape. The
// row with a NUL needs its explicit length of 5 to reach the parser whole.
TEST(JsonRead, StringErrors) {
    struct Case {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {R"("\ud83d")", "lone leading surrogate in hex escape"},
        {R"("\ud83dx")", "lone leading surrogate in hex escape"},
        {R"("\ud83d\n")", "lone leading surrogate in hex escape"},
        {R"("\ud83d\u0041")", "lone leading surrogate in hex escape"},
        {R"("\ud83d\ud83d")", "lone leading surrogate in hex escape"},
        {R"("\ude00")", "lone trailing surrogate in hex escape"},
        {R"("\x")", "invalid escape"},
        {R"("\u12G4")", "invalid escape"},
        {R"("\U0041")", "invalid escape"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        {std::string_view("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\"\xC0\xAF\"", "invalid unicode code point"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point"},
        {"\"\xFF\"", "invalid unicode code point"},
        {"\"\xC3\"", "invalid unicode code point"},
        {"\"abc", "EOF while parsing a string"},
        {R"("\u00)", "EOF while parsing a string"},
        {R"("\ud83d)", "EOF while parsing a string"},
        {R"("\ud83d\)", "EOF while parsing a string"},
        {R"("\)", "EOF while parsing a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(fails(c.text), c.message) << c.text;
}

// The message depends on what the parser was waiting for. After "[1" a comma or bracket may
// follow, so the list is unfinished, but after "[1," a value is due. In the same way "tru" is a
// literal cut off by the end of input, while "trux" has a wrong letter.
TEST(JsonRead, Structure) {
    struct Case {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {"\xEF\xBB\xBF{}", "expected value"},  // a byte-order mark is not whitespace
        {"{}\xEF\xBB\xBF", "trailing characters"},
        {"\f{}", "expected value"},
        {"{} {}", "trailing characters"},
        {"[1,]", "trailing comma"},
        {"[1 , ]", "trailing comma"},
        {R"({"a":1,})", "trailing comma"},
        {"[1 2]", "expected `,` or `]`"},
        {R"({"a":1 "b":2})", "expected `,` or `}`"},
        {R"({"a" 1})", "expected `:`"},
        {"{1:2}", "key must be a string"},
        {R"({"a":1,2:3})", "key must be a string"},
        {"{", "EOF while parsing an object"},
        {R"({"a")", "EOF while parsing an object"},
        {R"({"a":1)", "EOF while parsing an object"},
        {"[", "EOF while parsing a list"},
        {"[1", "EOF while parsing a list"},
        {"[1,", "EOF while parsing a value"},
        {R"({"a":)", "EOF while parsing a value"},
        {"tru", "EOF while parsing a value"},
        {"trux", "expected ident"},
        {"nul", "EOF while parsing a value"},
        {"True", "expected value"},
        {"[,1]", "expected value"},
        {"]", "expected value"},
    };
    for (const auto& c : cases) EXPECT_EQ(fails(c.text), c.message) << c.text;

    // Space, tab, carriage return and line feed are the whitespace accepted on both sides; the
    // form feed above is refused.
    Value v = ok(" \t\r\n{} \n\t\r");
    EXPECT_TRUE(v.is_object());
    EXPECT_TRUE(ok("[]").as_array().empty());
    EXPECT_TRUE(ok("null").is_null());
    EXPECT_TRUE(ok("true").as_bool());
    EXPECT_FALSE(ok("false").as_bool());
}

// Duplicate names are kept as separate members, so nothing from the input is lost, and a lookup by
// name takes the last of them. Here b occurs three times with 1, 3 and 4, and find returns 4.
TEST(JsonRead, ObjectsKeepEveryMemberInOrder) {
    Value v = ok(R"({"b":1,"a":2,"b":3,"\u0062":4})");
    const auto& obj = v.as_object();
    ASSERT_EQ(obj.size(), 4u);
    EXPECT_EQ(obj[0].key, "b");
    EXPECT_EQ(obj[1].key, "a");
    EXPECT_EQ(obj[2].key, "b");
    EXPECT_EQ(obj[3].key, "b");  // the escape spells the same name
    EXPECT_EQ(v.find("b")->as_uint(), 4u);  // the last one
    EXPECT_EQ(v.find("a")->as_uint(), 2u);
    EXPECT_EQ(v.find("c"), nullptr);
    // A lookup on something other than an object gives null, so callers can chain it without
    // testing the kind first.
    EXPECT_EQ(ok("[]").find("a"), nullptr);
}

TEST(JsonRead, NestingLimit) {
    auto nested = [](int levels, char open, char close) {
        return std::string(static_cast<std::size_t>(levels), open) +
               std::string(static_cast<std::size_t>(levels), close);
    };
    // The result is dropped on purpose, since the helper itself records a failure.
    ok(nested(127, '[', ']'));
    EXPECT_EQ(fails(nested(128, '[', ']')), "recursion limit exceeded");

    auto objects = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += "{\"a\":";
        s += "1";
        for (int i = 0; i < levels; ++i) s += "}";
        return s;
    };
    // Objects share the limit with arrays: 127 levels parse and the 128th is refused.
    ok(objects(127));
    EXPECT_EQ(fails(objects(128)), "recursion limit exceeded");

    // Mixed, and the error is at the 128th opening bracket.
    std::string mixed;
    // Every round adds six characters and opens two levels, so 64 rounds reach level 128. The
    // brackets are left unclosed, as the limit is hit before the input ends.
    for (int i = 0; i < 64; ++i) mixed += "[{\"k\":";
    auto r = vesk::json::parse(mixed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
    // 63 full rounds take up 378 columns and the brace is the second character of the next round,
    // so the error is at column 380.
    EXPECT_EQ(r.error().column, 63u * 6u + 2u);

    // Far beyond the limit: an error, not a stack overflow.
    EXPECT_EQ(fails(std::string(1000000, '[')), "recursion limit exceeded");
}

TEST(JsonRead, LinesAndColumns) {
    auto r = vesk::json::parse("[1,\n 2,]");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().line, 2u);
    // Columns count from 1 and start afresh after a line feed. The second line is a space, 2, a
    // comma and the bracket, which is reported at column 4.
    EXPECT_EQ(r.error().column, 4u);
    EXPECT_EQ(r.error().text(), "trailing comma at line 2 column 4");

    r = vesk::json::parse("{}\r\n\r\n  x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "trailing characters at line 3 column 3");

    Value v = ok("{\n  \"a\": [true,\n    \"x\"],\n\"b\":-0}");
    const auto& obj = v.as_object();
    // A value carries the position of its first character and a member that of its key's opening
    // quote. On the second line the key starts at column 3 and its array at column 8.
    EXPECT_EQ(v.line, 1u);
    EXPECT_EQ(v.column, 1u);
    EXPECT_EQ(obj[0].line, 2u);
    EXPECT_EQ(obj[0].column, 3u);
    EXPECT_EQ(obj[0].value.line, 2u);
    EXPECT_EQ(obj[0].value.column, 8u);
    EXPECT_EQ(obj[0].value.as_array()[1].line, 3u);
    EXPECT_EQ(obj[0].value.as_array()[1].column, 5u);
    EXPECT_EQ(obj[1].value.line, 4u);
    EXPECT_EQ(obj[1].value.column, 5u);
}

TEST(JsonPointer, Lookup) {
    Value v = ok(R"({"source":{"manifest":{"name":"x"}},"a/b":1,"m~n":2,"list":[10,20,{"k":3}],"d":1,"d":2,"":5})");
    // The lambda holds v by reference and the results point into its tree, so v has to outlive
    // them.
    auto at = [&](std::string_view p) { return vesk::json::pointer(v, p); };
    ASSERT_NE(at("/source/manifest/name"), nullptr);
    EXPECT_EQ(at("/source/manifest/name")->as_string(), "x");
    // An empty pointer means the whole document, whereas "/" names the member whose key is the
    // empty string.
    EXPECT_EQ(at(""), &v);
    // A slash inside a name is written ~1 and a tilde ~0, because a bare slash separates the
    // steps.
    EXPECT_EQ(at("/a~1b")->as_uint(), 1u);
    EXPECT_EQ(at("/m~0n")->as_uint(), 2u);
    EXPECT_EQ(at("/list/1")->as_uint(), 20u);
    EXPECT_EQ(at("/list/2/k")->as_uint(), 3u);
    EXPECT_EQ(at("/d")->as_uint(), 2u);
    EXPECT_EQ(at("/")->as_uint(), 5u);
    // The misses cover a pointer without its leading slash, an index equal to the list size,
    // indices with a leading zero, a sign or no digits, unknown or unfinished tilde escapes, and a
    // step into a value that has no children. They give null and no error.
    for (const char* miss : {"source", "/nope", "/source/nope", "/list/3", "/list/01", "/list/-1",
                             "/list/x", "/list/", "/list/1/x", "/m~2n", "/m~", "/source/manifest/name/x"})
        EXPECT_EQ(at(miss), nullptr) << miss;
}

TEST(JsonWrite, StringEscapes) {
    EXPECT_EQ(str(""), R"("")");
    EXPECT_EQ(str("a\"b\\c/d"), R"("a\"b\\c/d")");
    EXPECT_EQ(str("\b\t\n\f\r"), R"("\b\t\n\f\r")");
    EXPECT_EQ(str(std::string_view("\0\x01\x0b\x1f", 4)), R"("\u0000\u0001\u000b\u001f")");
    EXPECT_EQ(str("\x7f\xC3\xA9\xF0\x9F\x98\x80"), "\"\x7f\xC3\xA9\xF0\x9F\x98\x80\"");

    // Every ASCII character and a few others read back unchanged.
    std::string all;
    for (int c = 0; c < 128; ++c) all.push_back(static_cast<char>(c));
    all += "\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF";
    // The text is a temporary that is gone after this line, so the Value must own its decoded
    // string.
    Value v = ok(str(all));
    EXPECT_EQ(v.as_string(), all);
}

// The writer picks the shortest text that reads back to the same float, and plain notation keeps
// at least one digit after the point. Values JSON cannot express become null. The smallest float
// is about 1.4e-45, yet 1e-45 is enough, as no other float is nearer to it.
TEST(JsonWrite, Float) {
    const float denorm_min = std::numeric_limits<float>::denorm_min();
    struct Case {
        float v;
        std::string_view text;
    } cases[] = {
        {1.0f, "1.0"},
        {0.2f, "0.2"},
        {0.5f, "0.5"},
        {72.0f, "72.0"},
        {-3.0f, "-3.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {30.0f, "30.0"},
        {135.0f, "135.0"},
        {0.85f, "0.85"},
        {1.5e-5f, "0.000015"},
        {123456.79f, "123456.79"},
        {16777216.0f, "16777216.0"},
        // the lower boundary: the float nearest 1e-6 has the shortest text 1e-6
        {1e-6f, "0.000001"},
        {-1e-6f, "-0.000001"},
        {std::nextafter(1e-6f, 0.0f), "9.999999e-7"},
        {1.2345e-6f, "0.0000012345"},
        {1e-7f, "1e-7"},
        // the upper boundary: the float nearest 1e13 is below it, but its
        // shortest text is 1e13, so it takes the exponent form
        {1e13f, "1e13"},
        {-1e13f, "-1e13"},
        {std::nextafter(1e13f, 0.0f), "9999999000000.0"},
        {9.999998e12f, "9999998000000.0"},
        {1e12f, "1000000000000.0"},
        {std::nextafter(1e13f, 1e30f), "1.0000001e13"},
        {1.5e20f, "1.5e20"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {-std::numeric_limits<float>::max(), "-3.4028235e38"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {denorm_min, "1e-45"},
        {-denorm_min, "-1e-45"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    // The bit pattern is shown on failure, since two neighbouring floats can look alike when
    // printed in decimal.
    for (const auto& c : cases) EXPECT_EQ(f32(c.v), c.text) << std::bit_cast<std::uint32_t>(c.v);
}

// Reading as the document reader does: the text as the nearest double, then
// that double as the nearest float.
static float read_back(const std::string& text) {
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // Both the error code and the end pointer are checked, because from_chars also succeeds on a
    // valid prefix and would hide stray characters after it.
    EXPECT_EQ(r.ec, std::errc{}) << text;
    EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
    // The second rounding is intended. Parsing straight to float rounds once and, for a few texts,
    // lands on a different neighbour.
    return static_cast<float>(d);
}

TEST(JsonWrite, FloatRoundTripsInItsNotation) {
    // The fixed seed gives the same bit patterns on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    int checked = 0;
    for (int i = 0; i < 2000000; ++i) {
        std::uint32_t bits = rng();
        float v = std::bit_cast<float>(bits);
        // Infinities and NaNs are written as null and have nothing to read back. They make up 1 in
        // 256 patterns, so about 1,992,000 of the two million remain, well above the floor checked
        // at the end.
        if (!std::isfinite(v)) continue;
        std::string text = f32(v);
        float back = read_back(text);
        // Comparing bits tells -0.0 from 0.0. The assertion ends the test at the first mismatch
        // instead of filling the log from a loop of two million.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits) << text;
        // Plain notation exactly for shortest texts from 1e-6 up to below 1e13.
        const bool exponent = text.find('e') != std::string::npos;
        // Zero is left out because it is written plainly as 0.0 although it lies below 1e-6.
        if (v != 0.0f) {
            double shown = 0;
            // The notation is judged by the number the text shows, not by v. The float nearest
            // 1e13 is slightly below it, but its text is 1e13 and takes the exponent form.
            std::from_chars(text.data(), text.data() + text.size(), shown);
            shown = std::fabs(shown);
            EXPECT_EQ(exponent, !(shown >= 1e-6 && shown < 1e13)) << text;
        }
        if (!exponent) {
            ASSERT_NE(text.find('.'), std::string::npos) << text;
            // A digit must follow the point, as the reader refuses a form like "1.".
            EXPECT_NE(text.back(), '.') << text;
        }
        ++checked;
    }
    EXPECT_GT(checked, 1900000);
}

TEST(JsonWrite, CompactTree) {
    Value v = ok(" { \"b\" : [1, -2, 2.5, -0, 1e300, \"x\\u0022y\", null, true, false, {}, []], \"a\" : {} , \"b\":0} ");
    // Members keep their order and their duplicates, and the escape is rewritten in its short
    // form. Doubles follow other rules here than in the float writer: -0 gets no ".0", and the
    // exponent has a plus sign.
    EXPECT_EQ(vesk::json::to_compact(v),
              R"({"b":[1,-2,2.5,-0,1e+300,"x\"y",null,true,false,{},[]],"a":{},"b":0})");
}

TEST(JsonWrite, FloatThatDoubleRoundingWouldBreak) {
    // 7.038531e-26 is the shortest text of this float, but as a double it
    // rounds to the next float up; the writer takes one more digit.
    const float v = std::bit_cast<float>(0x15ae43fdu);
    EXPECT_EQ(f32(v), "7.0385307e-26");
    EXPECT_EQ(f32(-v), "-7.0385307e-26");
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read_back(f32(v))), 0x15ae43fdu);
    // The float above it goes the other way: its own shortest text is
    // 7.0385313e-26, but the shorter 7.038531e-26 reads back to it through
    // the double, so that is the shortest text the reader turns into it.
    const float up = std::bit_cast<float>(0x15ae43feu);
    EXPECT_EQ(f32(up), "7.038531e-26");
    EXPECT_EQ(f32(-up), "-7.038531e-26");
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read_back(f32(up))), 0x15ae43feu);
    // Values beyond the float range become infinity with their sign. A plain cast gives no such
    // promise in the language, where a result out of range is undefined.
    EXPECT_EQ(vesk::json::to_f32(1e39), std::numeric_limits<float>::infinity());
    EXPECT_EQ(vesk::json::to_f32(-1e39), -std::numeric_limits<float>::infinity());
    // This is exactly halfway between the largest float and 2^128, and the tie goes to the even
    // side, which is infinity. The next line is the double just below it, which rounds down to the
    // largest float.
    EXPECT_EQ(vesk::json::to_f32(0x1.ffffffp127), std::numeric_limits<float>::infinity());
    EXPECT_EQ(vesk::json::to_f32(0x1.fffffefffffffp127), std::numeric_limits<float>::max());
    EXPECT_EQ(vesk::json::to_f32(3.4028235e38), std::numeric_limits<float>::max());
    EXPECT_TRUE(std::signbit(vesk::json::to_f32(-0.0)));
}
