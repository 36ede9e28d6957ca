/*
 * Pins down which JSON texts are accepted and how typed members are read from a parsed object.
 * Each test parses a text first and passes the value to the readers, which report success by their
 * return value and deliver through an output argument. Required readers fail on a missing, null or
 * wrongly typed member, while optional ones take missing and null as absent. The last tests cover
 * malformed texts and the limit on nesting.
 */
#include "strict_json.h"

#include <gtest/gtest.h>

#include <cmath>

using StrictJson::Json;

TEST(StrictJson, NumbersAreNumbersOnly) {
  struct Case {
    const char* json;
    bool ok;
    double value;
  };
  // Integers outside the signed 64-bit range must still read as doubles: 18446744073709551615
  // becomes the nearest double, as the C++ literal beside it does. Booleans and quoted digits are
  // valid JSON but not numbers.
  const Case cases[] = {
      {"1", true, 1.0},           {"-7", true, -7.0},       {"0.5", true, 0.5},
      {"5e-1", true, 0.5},        {"1e308", true, 1e308},   {"18446744073709551615", true, 18446744073709551615.0},
      {"-9223372036854775808", true, -9223372036854775808.0},
      {"true", false, 0},         {"false", false, 0},      {"\"1\"", false, 0},
      {"[1]", false, 0},          {"{}", false, 0},
  };
  for (const Case& c : cases) {
    auto v = StrictJson::parse(std::string_view(c.json));
    ASSERT_TRUE(v) << c.json;
    double out = -1;
    EXPECT_EQ(StrictJson::readNumber(*v, out), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.json;
    }
  }
  // Out of the double range does not parse at all.
  EXPECT_FALSE(StrictJson::parse(std::string_view("1e400")));
  EXPECT_FALSE(StrictJson::parse(std::string_view("-1e400")));
  EXPECT_FALSE(StrictJson::parse(std::string_view("NaN")));
}

TEST(StrictJson, MemberReaders) {
  auto v = StrictJson::parse(std::string_view(R"({"s": "text", "n": 2, "b": true, "z": null, "o": {}, "a": [1]})"));
  ASSERT_TRUE(v);
  const Json& o = *v;
  QString s;
  std::optional<QString> os;
  double n = 0;
  std::optional<double> on;
  const Json* p = nullptr;

  EXPECT_TRUE(StrictJson::requiredString(o, "s", s));
  EXPECT_EQ(s, "text");
  EXPECT_FALSE(StrictJson::requiredString(o, "n", s));
  EXPECT_FALSE(StrictJson::requiredString(o, "z", s));
  EXPECT_FALSE(StrictJson::requiredString(o, "missing", s));
  // Keys are case-sensitive.
  EXPECT_FALSE(StrictJson::requiredString(o, "S", s));
  // The old value shows that reading a null member clears the output and does not just leave it
  // alone.
  os = QString("stale");
  EXPECT_TRUE(StrictJson::optionalString(o, "z", os));
  EXPECT_FALSE(os);
  EXPECT_TRUE(StrictJson::optionalString(o, "missing", os));
  EXPECT_FALSE(os);
  // Optional excuses absence, not a wrong type: a number where a string belongs is still a
  // failure.
  EXPECT_FALSE(StrictJson::optionalString(o, "n", os));

  EXPECT_TRUE(StrictJson::requiredNumber(o, "n", n));
  EXPECT_EQ(n, 2.0);
  EXPECT_FALSE(StrictJson::requiredNumber(o, "b", n));
  EXPECT_FALSE(StrictJson::requiredNumber(o, "s", n));
  EXPECT_FALSE(StrictJson::optionalNumber(o, "b", on));
  EXPECT_TRUE(StrictJson::optionalNumber(o, "z", on));
  EXPECT_FALSE(on);

  EXPECT_TRUE(StrictJson::requiredObject(o, "o", p));
  EXPECT_FALSE(StrictJson::requiredObject(o, "a", p));
  EXPECT_FALSE(StrictJson::optionalObject(o, "a", p));
  // Success does not mean that there is an object: a null member counts as absent and leaves p
  // null, so a caller has to test the pointer as well.
  EXPECT_TRUE(StrictJson::optionalObject(o, "z", p));
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(StrictJson::requiredArray(o, "a", p));
  EXPECT_FALSE(StrictJson::requiredArray(o, "o", p));
  EXPECT_FALSE(StrictJson::requiredArray(o, "z", p));

  std::vector<QString> strings;
  auto arr = StrictJson::parse(std::string_view(R"({"ok": ["a", "b"], "null": ["a", null], "num": [1]})"));
  ASSERT_TRUE(arr);
  EXPECT_TRUE(StrictJson::requiredStrings(*arr, "ok", strings));
  EXPECT_EQ(strings, (std::vector<QString>{"a", "b"}));
  // One unsuitable element fails the whole list; it is not skipped.
  EXPECT_FALSE(StrictJson::requiredStrings(*arr, "null", strings));
  EXPECT_FALSE(StrictJson::requiredStrings(*arr, "num", strings));
  std::optional<std::vector<QString>> maybe;
  EXPECT_TRUE(StrictJson::optionalStrings(*arr, "missing", maybe));
  EXPECT_FALSE(maybe);
}

TEST(StrictJson, ParseNeverThrows) {
  // Besides broken syntax the list holds bytes that are not valid UTF-8 (ff, and the surrogate
  // encoded as ed a0 80), a leading zero, a second value after the first, a comment and an escaped
  // surrogate without its partner.
  const char* bad[] = {"", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "\"\xff\"", "\"\xed\xa0\x80\"", "01", "1 2",
                       "{'a': 1}", "/* c */ {}", "\"\\ud800\""};
  for (const char* text : bad) EXPECT_FALSE(StrictJson::parse(std::string_view(text))) << text;
  // A byte-order mark and surrounding white space are accepted.
  EXPECT_TRUE(StrictJson::parse(std::string_view("\xef\xbb\xbf {} \n")));
  // Escapes keep their characters.
  auto v = StrictJson::parse(std::string_view(R"({"s": "a\u00e9\ud83c\udf9e\n\"\\"})"));
  ASSERT_TRUE(v);
  QString s;
  ASSERT_TRUE(StrictJson::requiredString(*v, "s", s));
  // The two escapes d83c and df9e are a surrogate pair and must join into one character, the four
  // bytes f0 9f 8e 9e.
  EXPECT_EQ(s, QString::fromUtf8("a\xc3\xa9\xf0\x9f\x8e\x9e\n\"\\"));
}

TEST(StrictJson, NestingBound) {
  const int bound = StrictJson::kMaxNesting;
  const std::string ok = std::string(bound, '[') + std::string(bound, ']');
  const std::string deep = std::string(bound + 1, '[') + std::string(bound + 1, ']');
  // The bound is inclusive: exactly kMaxNesting open brackets pass and one more fails.
  EXPECT_TRUE(StrictJson::parse(ok));
  EXPECT_FALSE(StrictJson::parse(deep));
  // This has to return false; a reader that recursed for each brace could run out of stack long
  // before the end.
  EXPECT_FALSE(StrictJson::parse(std::string(2'000'000, '{')));
  // Brackets in strings and escaped quotes are not structure.
  const std::string inString = "[\"" + std::string(2000, '[') + "\\\"" + std::string(2000, '{') + "\"]";
  // Only the outer bracket counts, so a limit of 1 is enough for a text with 4000 more in its
  // string. The escaped quote between the two runs must not end the string, or the braces after it
  // would count.
  EXPECT_TRUE(StrictJson::nestingWithin(inString, 1));
  EXPECT_TRUE(StrictJson::parse(inString));
}
