#include <gtest/gtest.h>

#include <cstring>

#include "capi.h"
#include "vesk_core.h"

TEST(Version, StaticText) {
    const char* a = vesk_version();
    const char* b = vesk_version();
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::memcmp(a, "0.1.0", 6), 0);  // includes the NUL
}

TEST(Utf8, AcceptsAndRejects) {
    struct Case {
        const char* bytes;
        std::size_t len;
        bool ok;
    } cases[] = {
        {"", 0, true},
        {"abc", 3, true},
        {"a\0b", 3, true},                // NUL is a valid character
        {"\xC3\xA9", 2, true},            // é
        {"\xE2\x82\xAC", 3, true},        // €
        {"\xF0\x9F\x98\x80", 4, true},    // emoji
        {"\xF4\x8F\xBF\xBF", 4, true},    // U+10FFFF
        {"\xC0\xAF", 2, false},           // overlong
        {"\xE0\x80\xAF", 3, false},       // overlong
        {"\xED\xA0\x80", 3, false},       // surrogate
        {"\xF4\x90\x80\x80", 4, false},   // above U+10FFFF
        {"\xC3", 1, false},               // truncated
        {"\x80", 1, false},               // lone continuation
        {"\xFF", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vesk::capi::is_utf8(c.bytes, c.len), c.ok) << testing::PrintToString(std::string(c.bytes, c.len));
    // The same bytes inside runs of ASCII of every length around a word:
    // the verdict does not depend on where the sequence falls.
    for (const auto& c : cases)
        for (std::size_t before = 0; before < 18; ++before)
            for (std::size_t after = 0; after < 10; ++after) {
                std::string t(before, 'a');
                t.append(c.bytes, c.len);
                t.append(after, 'z');
                EXPECT_EQ(vesk::capi::is_utf8(t.data(), t.size()), c.ok)
                    << testing::PrintToString(t) << " " << before << " " << after;
                // Truncating inside the sequence never reads past the end.
                if (c.len > 1 && c.ok && static_cast<unsigned char>(c.bytes[0]) >= 0x80) {
                    EXPECT_FALSE(vesk::capi::is_utf8(t.data(), before + c.len - 1));
                }
            }
}

TEST(TwoCall, CopiesWholeOrNothing) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(vesk::capi::two_call("abc", nullptr, 0), 3);
    EXPECT_EQ(vesk::capi::two_call("abc", buf, 2), 3);
    EXPECT_EQ(std::memcmp(buf, "xxxx", 4), 0);
    EXPECT_EQ(vesk::capi::two_call("abc", buf, 3), 3);
    EXPECT_EQ(std::memcmp(buf, "abcx", 4), 0);
}
