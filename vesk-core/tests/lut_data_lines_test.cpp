// Data lines of random plain decimals (the common case of cube text, read
// from one 16-byte load where there is room) against std::from_chars, the
// correctly rounded reading, and against parse_number token by token:
// every digit count on either side of the point, signs, a point at either
// end, leading zeros, and tokens ending in other white space or at the end
// of the text.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lut.h"

using namespace vesk;

namespace {

std::string random_decimal(std::mt19937_64& rng) {
    std::string t;
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    if (pick(5) == 0) t += pick(2) ? '-' : '+';
    const int whole = pick(12), after = pick(12);  // up to 11 digits each side
    const bool point = after > 0 ? pick(8) != 0 : pick(3) == 0;
    for (int i = 0; i < whole; ++i) t += static_cast<char>('0' + (i == 0 && pick(3) == 0 ? 0 : pick(10)));
    if (point) t += '.';
    if (point)
        for (int i = 0; i < after; ++i) t += static_cast<char>('0' + pick(10));
    if (whole == 0 && (!point || after == 0)) t += '7';
    return t;
}

double oracle(const std::string& token) {
    const char* b = token.data();
    if (*b == '+') ++b;
    double v = 0.0;
    const auto r = std::from_chars(b, token.data() + token.size(), v);
    EXPECT_EQ(r.ptr, token.data() + token.size()) << token;
    return v;
}

}  // namespace

TEST(LutDataLines, PlainDecimalsReadAsFromChars) {
    std::mt19937_64 rng(2718);
    const char* const gaps[] = {" ", "  ", "\t", " \t "};
    for (int round = 0; round < 20; ++round) {
        std::string text = "LUT_3D_SIZE 8\n";
        std::vector<std::string> tokens;
        for (int line = 0; line < 512; ++line) {
            for (int k = 0; k < 3; ++k) {
                tokens.push_back(random_decimal(rng));
                if (k > 0) text += gaps[rng() % 4];
                text += tokens.back();
            }
            text += rng() % 7 == 0 ? " \r\n" : "\n";
        }
        text.pop_back();  // the last number ends the text
        auto lut = lut::parse_lut(text);
        ASSERT_TRUE(lut.ok()) << lut.error().message;
        const Cube* c = lut->cube();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->data.size(), 512u);
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const double got = c->data[i / 3][i % 3];
            const double want = oracle(tokens[i]);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << tokens[i];
            const auto one = lut::parse_number(tokens[i]);
            ASSERT_TRUE(one.has_value()) << tokens[i];
            ASSERT_EQ(std::bit_cast<std::uint64_t>(*one), std::bit_cast<std::uint64_t>(want)) << tokens[i];
        }
    }
}

// Tokens that start as plain decimals and are not, with room after them.
TEST(LutDataLines, NearMissesAreNotNumbers) {
    const std::string pad = " 0.5 0.5\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n";
    for (const char* bad : {"1.2.3", "12345678.1234x", "0.5e", "1..5", ".", "-.", "1.5-", "123,4", "0x10",
                            "1.25\xc2\xa0"}) {
        const std::string text = std::string("LUT_3D_SIZE 2\n") + bad + pad;
        auto lut = lut::parse_lut(text);
        if (std::string(bad) == "1.25\xc2\xa0") {
            // A no-break space is white space: the line reads.
            ASSERT_TRUE(lut.ok()) << bad;
            EXPECT_EQ(lut->cube()->data[0][0], 1.25);
            continue;
        }
        ASSERT_FALSE(lut.ok()) << bad;
        EXPECT_EQ(lut.error().message, "line 2: non-numeric LUT data") << bad;
    }
}
