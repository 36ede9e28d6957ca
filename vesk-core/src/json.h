// The core's strict JSON reader and writer, shared by the document, the
// passport and the look DNA code.
//
// Reading (`parse`) accepts exactly one RFC 8259 value surrounded by optional
// whitespace (space, tab, line feed, carriage return; a byte-order mark is
// not whitespace) and builds a value tree:
// - numbers keep their form: a literal without fraction and exponent that
//   fits an unsigned 64-bit integer is `UInt`, a negative one that fits a
//   signed 64-bit integer is `Int`, every other number is a `Double` ("-0"
//   is the double -0.0, "1.0" and "1e2" are doubles); a literal beyond the
//   double range is the error "number out of range" (tiny ones become zero);
// - strings are decoded to UTF-8 (escapes resolved, surrogate pairs
//   combined); a lone surrogate, a raw control character below 0x20 or bytes
//   that are not UTF-8 are errors;
// - objects keep every member in source order, duplicates included: the
//   consumer decides what a repeated name means (`Value::find` gives the
//   last one);
// - arrays and objects nest at most `kMaxDepth` (127) levels, counting the
//   outermost; the 128th fails with "recursion limit exceeded", so neither
//   reading nor the tree's destruction can exhaust the stack;
// - every value and member name records the line and column (both from 1,
//   columns in bytes) where it starts; errors carry the place where they were
//   found.
// Numbers are read with std::from_chars only (no locale).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"

namespace vesk::json {

inline constexpr int kMaxDepth = 127;

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Double, String, Array, Object };

struct Member;
struct Value;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

struct Value {
    // The alternatives are in the order of `Kind`.
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        data;  // null by default
    std::uint32_t line = 1;
    std::uint32_t column = 1;

    Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_number() const noexcept {
        Kind k = kind();
        return k == Kind::UInt || k == Kind::Int || k == Kind::Double;
    }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    // Unchecked accessors: the kind must match (std::bad_variant_access otherwise).
    bool as_bool() const { return std::get<bool>(data); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(data); }
    std::int64_t as_int() const { return std::get<std::int64_t>(data); }
    double as_double_exact() const { return std::get<double>(data); }
    const std::string& as_string() const { return std::get<std::string>(data); }
    const Array& as_array() const { return std::get<Array>(data); }
    const Object& as_object() const { return std::get<Object>(data); }

    // Any number as the nearest double (integers converted); NaN for a non-number.
    double to_double() const noexcept;

    // The value of the last member named `key` of an object; null pointer when
    // this is not an object or has no such member.
    const Value* find(std::string_view key) const noexcept;
};

struct Member {
    std::string key;
    Value value;
    std::uint32_t line = 1;  // where the key starts
    std::uint32_t column = 1;
};

struct Error {
    std::string message;  // the reader's description, e.g. "trailing comma"
    std::uint32_t line = 1;
    std::uint32_t column = 1;

    // message + " at line L column C"
    std::string text() const;
};

Result<Value, Error> parse(std::string_view text);

// A JSON-pointer style lookup: "" is the root, "/a/b/0" walks object member
// "a" (its last occurrence), then "b", then array index 0. "~0" and "~1" in a
// segment stand for "~" and "/". Null pointer when any step does not exist or
// the pointer is malformed (it must be empty or start with "/").
const Value* pointer(const Value& root, std::string_view path) noexcept;

// Appends `s` as a JSON string: the quotation mark and the backslash escaped
// with a backslash; U+0008, U+0009, U+000A, U+000C, U+000D as \b \t \n \f \r;
// the other characters U+0000..U+001F as \u00xx with lowercase hexadecimal
// digits; everything else (the solidus, U+007F and all non-ASCII) as its
// UTF-8 bytes.
void write_string(std::string& out, std::string_view s);

// Appends the decimal digits of an integer (no sign for unsigned, no leading zeros).
void write_uint(std::string& out, std::uint64_t v);
void write_int(std::string& out, std::int64_t v);

// The nearest float to a double (ties to even); magnitudes beyond the float
// range become infinite, without the undefined out-of-range conversion.
float to_f32(double d) noexcept;

// Appends a 32-bit float in the document's number form: the shortest decimal
// text that reads back as the same float through the document reader's path
// (nearest double, then `to_f32`). That is std::to_chars's shortest text,
// except where the double step rounds it onto a neighbour (of all 2^32
// patterns only +-7.038531e-26, bits 0x15ae43fd); those get the nearest
// decimal with the fewest more digits that reads back (7.0385307e-26); and
// where a shorter text just past the half-way point to a neighbour reads
// back through the double step (only +-7.0385313e-26, bits 0x15ae43fe, which
// is written 7.038531e-26). The text is laid out by its decimal exponent E
// (value = d.ddd x 10^E):
// - -6 <= E <= 12 (magnitudes from 1e-6 up to below 1e13, judged on the
//   shortest text, so the text never looks out of its range): plain notation
//   with at least one digit after the point: 1.0, 0.2, 72.0, -3.0, 0.000001,
//   9999999000000.0;
// - otherwise exponent notation: the digits with a point after the first one
//   when there are several, then "e", a minus sign for negative exponents and
//   no plus sign or leading zeros: 1e13, 1.5e-7, 3.4028235e38, 1e-45;
// - zeros are "0.0" and "-0.0"; NaN and the infinities are "null".
void write_f32(std::string& out, float v);

// Compact text of a whole value tree (no whitespace; members in their stored
// order; doubles in their shortest round-trip form, non-finite ones as null).
std::string to_compact(const Value& v);

}  // namespace vesk::json
