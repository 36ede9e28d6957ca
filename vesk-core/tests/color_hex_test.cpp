/*
 * Checks that hex colour parsing takes exactly six digits in either case, with an optional leading
 * hash, scales each byte by 255 and refuses other text.
 */
#include <gtest/gtest.h>

#include "color.h"

TEST(ParseHex, SixDigitsOnly) {
    auto orange = vesk::color::parse_hex("#ff8000");
    ASSERT_TRUE(orange);
    EXPECT_EQ((*orange)[0], 1.0);
    EXPECT_EQ((*orange)[1], 128.0 / 255.0);
    EXPECT_EQ((*orange)[2], 0.0);
    EXPECT_EQ(vesk::color::parse_hex("FF8000"), orange);
    for (const char* bad : {"#000", "#12345", "#1234567", "##12345", "#12345g", "", "#", " 123456",
                            "123456 ", "+12345"})
        EXPECT_FALSE(vesk::color::parse_hex(bad)) << bad;
}
