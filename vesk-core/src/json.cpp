/*
 * Reads JSON text into a tree of values, looks values up in it and writes it back without
 * whitespace. parse() runs a Parser whose recursive methods share one cursor and one error; the
 * first failure records its position and travels up as false, which ends the parse. Values and
 * member keys keep the line and column where they start. find() and pointer() return pointers into
 * the tree, valid only while it is alive and unchanged. The writers append to the caller's string,
 * and write_f32 picks digits that return the same float even when read through a double.
 */
#include "json.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace vesk::json {

// Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992. A value that is not a
// number gives NaN instead of an error.
double Value::to_double() const noexcept {
    switch (kind()) {
        case Kind::UInt: return static_cast<double>(std::get<std::uint64_t>(data));
        case Kind::Int: return static_cast<double>(std::get<std::int64_t>(data));
        case Kind::Double: return std::get<double>(data);
        default: return std::numeric_limits<double>::quiet_NaN();
    }
}

const Value* Value::find(std::string_view key) const noexcept {
    const Object* obj = std::get_if<Object>(&data);
    if (obj == nullptr) return nullptr;
    // Searching from the back lets the last of several equal keys win: {"a":1,"a":2} finds 2. The
    // parser keeps both members.
    for (auto it = obj->rbegin(); it != obj->rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

std::string Error::text() const {
    std::string s = message;
    s += " at line ";
    write_uint(s, line);
    s += " column ";
    write_uint(s, column);
    return s;
}

namespace {

bool is_ws(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no hex digit; read_hex4 tests for the negative result.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The caller must not pass a surrogate, as none is filtered here; parse_escape rejects or combines
// them first. U+00E9 takes the two-byte branch and becomes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the strict UTF-8 sequence starting at s[0] (2..4), or 0 when the
// bytes there are not one (overlong forms, surrogates, > U+10FFFF, truncated).
std::size_t utf8_sequence(const unsigned char* s, std::size_t avail) noexcept {
    unsigned char c = s[0];
    std::size_t n;
    std::uint32_t cp;
    // C0 and C1 could only begin overlong forms and F5 upwards would exceed U+10FFFF, so the lead
    // byte alone rules them out.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[n - 1].
    if (avail < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((s[k] & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (s[k] & 0x3Fu);
    }
    // The lead byte does not settle these cases: E0 80 80 decodes to 0, an overlong form, and ED
    // A0 80 to the surrogate D800.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Recursive descent over a view, so the text must outlive the parser. Methods that return bool
// leave the cursor after what they consumed on true, and have filled err_ on false. An object
// serves one run, since run() starts at the current cursor and moves the error out.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<Value, Error> run() {
        skip_ws();
        Value v;
        if (!parse_value(v, 0)) return Err{std::move(err_)};
        skip_ws();
        if (pos_ < s_.size()) {
            fail("trailing characters");
            return Err{std::move(err_)};
        }
        return v;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
    // Byte offset at which the current line begins. Columns are counted from it in bytes, so a
    // two-byte character advances the column by two.
    std::size_t line_start_ = 0;
    Error err_;

    std::uint32_t column_at(std::size_t pos) const noexcept {
        std::size_t c = pos - line_start_ + 1;
        return c > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c);
    }

    bool fail(const char* message) { return fail_at(message, pos_); }
    // pos must lie on the current line, because line_ is recorded with it and column_at subtracts
    // line_start_. Passing the start of a token meets this, since no token contains a raw newline.
    bool fail_at(const char* message, std::size_t pos) {
        err_.message = message;
        err_.line = line_;
        err_.column = column_at(pos);
        return false;
    }

    bool at_end() const noexcept { return pos_ >= s_.size(); }

    // The one place where lines are counted. That suffices because strings reject raw control
    // characters. "\r\n" counts once, through its newline, and a lone carriage return starts no
    // line.
    void skip_ws() noexcept {
        while (pos_ < s_.size() && is_ws(s_[pos_])) {
            if (s_[pos_] == '\n') {
                if (line_ != 0xFFFFFFFFu) ++line_;
                line_start_ = pos_ + 1;
            }
            ++pos_;
        }
    }

    void mark(Value& v) const noexcept {
        v.line = line_;
        v.column = column_at(pos_);
    }

    // Expects whitespace to be skipped already, so that the recorded position is the value's first
    // character. depth is the number of containers around the value; the containers themselves
    // receive one more.
    bool parse_value(Value& v, int depth) {
        if (at_end()) return fail("EOF while parsing a value");
        mark(v);
        char c = s_[pos_];
        switch (c) {
            case '{': return parse_object(v, depth + 1);
            case '[': return parse_array(v, depth + 1);
            case '"': {
                std::string str;
                if (!parse_string(str)) return false;
                v.data = std::move(str);
                return true;
            }
            case 't': return parse_literal(v, "true", true);
            case 'f': return parse_literal(v, "false", false);
            case 'n': return parse_literal(v, "null", nullptr);
            default:
                if (c == '-' || is_digit(c)) return parse_number(v);
                return fail("expected value");
        }
    }

    template <class T>
    bool parse_literal(Value& v, std::string_view word, T value) {
        // Comparing one character at a time separates a cut-off "tru", reported as EOF, from
        // "trx", reported at the x. What follows the word is left to the caller, so "truex" ends
        // in "trailing characters".
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (at_end()) return fail("EOF while parsing a value");
            if (s_[pos_] != word[k]) return fail("expected ident");
            ++pos_;
        }
        v.data = value;
        return true;
    }

    // Checks the JSON grammar first and converts afterwards, because std::from_chars accepts forms
    // JSON forbids, such as "01" or "1.". The result is unsigned for 12, signed for -12, and a
    // double for 1e2 or an integer that fits neither form.
    bool parse_number(Value& v) {
        const std::size_t start = pos_;
        bool negative = false;
        if (s_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        if (at_end()) return fail("EOF while parsing a value");
        const std::size_t int_start = pos_;
        if (s_[pos_] == '0') {
            ++pos_;
            // A leading zero must stand alone: "0" and "0.5" pass, "01" fails.
            if (!at_end() && is_digit(s_[pos_])) return fail("invalid number");
        } else if (is_digit(s_[pos_])) {
            while (!at_end() && is_digit(s_[pos_])) ++pos_;
        } else {
            return fail("invalid number");
        }
        const std::size_t int_end = pos_;
        bool integral = true;
        if (!at_end() && s_[pos_] == '.') {
            integral = false;
            ++pos_;
            if (at_end()) return fail("EOF while parsing a value");
            if (!is_digit(s_[pos_])) return fail("invalid number");
            while (!at_end() && is_digit(s_[pos_])) ++pos_;
        }
        if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (at_end()) return fail("EOF while parsing a value");
            if (!is_digit(s_[pos_])) return fail("invalid number");
            while (!at_end() && is_digit(s_[pos_])) ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        // "-0" is not an integer: it is the double -0.0.
        const bool negative_zero = negative && int_end - int_start == 1 && s_[int_start] == '0';
        if (integral && !negative_zero) {
            if (negative) {
                std::int64_t i = 0;
                auto r = std::from_chars(first, last, i);
                // -9223372036854775808 is the last value accepted here; one lower goes on to the
                // double conversion.
                if (r.ec == std::errc{} && r.ptr == last) {
                    v.data = i;
                    return true;
                }
            } else {
                std::uint64_t u = 0;
                auto r = std::from_chars(first, last, u);
                if (r.ec == std::errc{} && r.ptr == last) {
                    v.data = u;
                    return true;
                }
            }
            // Too large for the integer forms: a double below.
        }
        double d = 0.0;
        auto r = std::from_chars(first, last, d, std::chars_format::general);
        // The error code is the same for too large and too small, and d is left untouched, so
        // overflows() has to tell them apart from the text.
        if (r.ec == std::errc::result_out_of_range) {
            if (overflows(start, int_start, int_end)) return fail_at("number out of range", start);
            d = negative ? -0.0 : 0.0;  // underflow: the nearest double is zero
        } else if (r.ec != std::errc{} || r.ptr != last) {
            return fail_at("invalid number", start);
        }
        if (!std::isfinite(d)) return fail_at("number out of range", start);
        v.data = d;
        return true;
    }

    // For a literal that std::from_chars called out of range: whether it is
    // too large (rather than too small). Decided by the decimal exponent of
    // its first significant digit, which is >= 0 for every overflow (the
    // double range ends near 1.8e308) and < 0 for every underflow.
    bool overflows(std::size_t start, std::size_t int_start, std::size_t int_end) const noexcept {
        std::int64_t lead;  // decimal exponent of the first non-zero digit
        std::size_t k = int_start;
        while (k < int_end && s_[k] == '0') ++k;
        if (k < int_end) {
            // For 123e400 the leading digit counts hundreds, so lead is 2 and the sum at the end
            // is 402: an overflow.
            lead = static_cast<std::int64_t>(int_end - k) - 1;
        } else {
            std::size_t f = int_end;
            if (f < pos_ && s_[f] == '.') ++f;
            std::int64_t zeros = 0;
            while (f < pos_ && s_[f] == '0') {
                ++f;
                ++zeros;
            }
            if (f >= pos_ || !is_digit(s_[f])) return false;  // the value is zero
            // 0.001 has two zeros after the point, which gives -3.
            lead = -(zeros + 1);
        }
        std::size_t e = start;
        while (e < pos_ && s_[e] != 'e' && s_[e] != 'E') ++e;
        std::int64_t exp = 0;
        if (e < pos_) {
            ++e;
            bool neg = false;
            // Reading here stays in bounds because parse_number has already required a digit after
            // the exponent sign.
            if (s_[e] == '+' || s_[e] == '-') {
                neg = s_[e] == '-';
                ++e;
            }
            for (; e < pos_; ++e) {
                // Stops growing below 10^9, so a very long exponent cannot overflow exp. The sign
                // of the final sum could then change only for a literal with around 10^8 digits.
                if (exp < 100000000) exp = exp * 10 + (s_[e] - '0');
            }
            if (neg) exp = -exp;
        }
        return lead + exp >= 0;
    }

    // Appends the decoded text to out, starting with the cursor on the opening quote and ending
    // after the closing one. Each round copies a run of plain ASCII in one step, then handles the
    // byte that stopped it: quote, escape, control character or multi-byte sequence.
    bool parse_string(std::string& out) {
        ++pos_;  // opening quote
        // The range tests need unsigned bytes; where char is signed, bytes from 0x80 up would
        // compare as negative.
        const auto* u = reinterpret_cast<const unsigned char*>(s_.data());
        for (;;) {
            std::size_t run = pos_;
            while (run < s_.size() && u[run] >= 0x20 && u[run] < 0x80 && u[run] != '"' &&
                   u[run] != '\\')
                ++run;
            out.append(s_.data() + pos_, run - pos_);
            pos_ = run;
            if (at_end()) return fail("EOF while parsing a string");
            unsigned char c = u[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                if (!parse_escape(out)) return false;
                continue;
            }
            if (c < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            // Only bytes from 0x80 up get this far. Copying nothing but checked sequences keeps
            // the decoded string valid UTF-8.
            std::size_t n = utf8_sequence(u + pos_, s_.size() - pos_);
            if (n == 0) return fail("invalid unicode code point");
            out.append(s_.data() + pos_, n);
            pos_ += n;
        }
    }

    // Reads four digits, highest first: 00e9 gives 0xE9. On a bad digit the cursor stays on it, so
    // the error points there.
    bool read_hex4(std::uint32_t& cp) {
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return fail("EOF while parsing a string");
            int h = hex_value(s_[pos_]);
            if (h < 0) return fail("invalid escape");
            cp = (cp << 4) | static_cast<std::uint32_t>(h);
            ++pos_;
        }
        return true;
    }

    bool parse_escape(std::string& out) {
        // Kept so that errors about the escape as a whole point at its backslash, not at where
        // reading stopped.
        const std::size_t esc = pos_;
        ++pos_;  // backslash
        if (at_end()) return fail("EOF while parsing a string");
        char c = s_[pos_++];
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            default: return fail_at("invalid escape", esc);
        }
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        // A trailing surrogate is valid only as the second half of a pair, and that half is
        // consumed by the branch below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at("lone trailing surrogate in hex escape", esc);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A leading surrogate must be followed by an escaped trailing one.
            for (char want : {'\\', 'u'}) {
                if (at_end()) return fail("EOF while parsing a string");
                if (s_[pos_] != want) return fail_at("lone leading surrogate in hex escape", esc);
                ++pos_;
            }
            std::uint32_t lo;
            if (!read_hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF)
                return fail_at("lone leading surrogate in hex escape", esc);
            // Each half carries 10 bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    // Bounds the recursion and with it the stack use. The outermost container has depth 1, so
    // kMaxDepth nested containers still pass. It runs before the bracket is consumed, so the error
    // points at the bracket.
    bool enter(int depth) {
        if (depth > kMaxDepth) return fail("recursion limit exceeded");
        return true;
    }

    bool parse_array(Value& v, int depth) {
        if (!enter(depth)) return false;
        ++pos_;  // [
        Array items;
        skip_ws();
        if (at_end()) return fail("EOF while parsing a list");
        if (s_[pos_] == ']') {
            ++pos_;
            v.data = std::move(items);
            return true;
        }
        for (;;) {
            items.emplace_back();
            // The element is parsed in place. The reference stays valid because nested arrays grow
            // their own storage, and items grows only in the next round.
            if (!parse_value(items.back(), depth)) return false;
            skip_ws();
            if (at_end()) return fail("EOF while parsing a list");
            char c = s_[pos_];
            if (c == ']') {
                ++pos_;
                break;
            }
            if (c != ',') return fail("expected `,` or `]`");
            ++pos_;
            skip_ws();
            if (at_end()) return fail("EOF while parsing a value");
            // Checked here so that "[1,]" is reported as a trailing comma; parse_value would only
            // say "expected value".
            if (s_[pos_] == ']') return fail("trailing comma");
        }
        v.data = std::move(items);
        return true;
    }

    bool parse_object(Value& v, int depth) {
        if (!enter(depth)) return false;
        ++pos_;  // {
        Object members;
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (s_[pos_] == '}') {
            ++pos_;
            v.data = std::move(members);
            return true;
        }
        for (;;) {
            // Reading s_[pos_] is in bounds: both the code before the loop and the end of each
            // round have checked for the end of the text.
            if (s_[pos_] != '"') return fail("key must be a string");
            // Members are appended in text order without looking for an equal key, so duplicates
            // stay in the tree.
            members.emplace_back();
            Member& m = members.back();
            // Taken before parse_string moves the cursor, so the key's position is its opening
            // quote.
            m.line = line_;
            m.column = column_at(pos_);
            if (!parse_string(m.key)) return false;
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (s_[pos_] != ':') return fail("expected `:`");
            ++pos_;
            skip_ws();
            if (!parse_value(m.value, depth)) return false;
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            char c = s_[pos_];
            if (c == '}') {
                ++pos_;
                break;
            }
            if (c != ',') return fail("expected `,` or `}`");
            ++pos_;
            skip_ws();
            if (at_end()) return fail("EOF while parsing a value");
            if (s_[pos_] == '}') return fail("trailing comma");
        }
        v.data = std::move(members);
        return true;
    }
};

// JSON has no NaN or infinity, so both become null. Other values get the shortest digits that read
// back as the same double. No ".0" is added: 1.0 is written as 1 and parses back as an unsigned
// integer.
void write_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
}

// Recurses once per nesting level. Members are written in stored order, duplicates included.
void write_value(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Kind::Null: out += "null"; break;
        case Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
        case Kind::UInt: write_uint(out, v.as_uint()); break;
        case Kind::Int: write_int(out, v.as_int()); break;
        case Kind::Double: write_double(out, v.as_double_exact()); break;
        case Kind::String: write_string(out, v.as_string()); break;
        case Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (const Value& item : v.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, item);
            }
            out.push_back(']');
            break;
        }
        case Kind::Object: {
            out.push_back('{');
            bool first = true;
            for (const Member& m : v.as_object()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, m.key);
                out.push_back(':');
                write_value(out, m.value);
            }
            out.push_back('}');
            break;
        }
    }
}

}  // namespace

Result<Value, Error> parse(std::string_view text) { return Parser(text).run(); }

// Follows a JSON Pointer, one segment per round: "/a/0" takes member a and then its first element.
// An empty path is the root itself, and "/" asks for the member with an empty key. A path that is
// malformed or leads nowhere gives null.
const Value* pointer(const Value& root, std::string_view path) noexcept {
    const Value* cur = &root;
    if (path.empty()) return cur;
    if (path.front() != '/') return nullptr;
    std::string segment;
    std::size_t i = 1;
    for (;;) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view raw = path.substr(i, end - i);
        // Growing the segment can throw when memory runs out. The function is noexcept, so without
        // the catch that would end the program; here it gives null.
        try {
            segment.clear();
            for (std::size_t k = 0; k < raw.size(); ++k) {
                if (raw[k] != '~') {
                    segment.push_back(raw[k]);
                } else if (k + 1 < raw.size() && (raw[k + 1] == '0' || raw[k + 1] == '1')) {
                    // Both escapes are decoded in a single pass, so "~01" becomes "~1" and is not
                    // decoded again into a slash.
                    segment.push_back(raw[k + 1] == '0' ? '~' : '/');
                    ++k;
                } else {
                    return nullptr;
                }
            }
        } catch (...) {
            return nullptr;
        }
        if (cur->is_object()) {
            cur = cur->find(segment);
        } else if (cur->is_array()) {
            const Array& a = cur->as_array();
            // An index has one spelling: "0" is accepted, "00" and "01" are not.
            if (segment.empty() || (segment.size() > 1 && segment[0] == '0')) return nullptr;
            std::size_t idx = 0;
            auto r = std::from_chars(segment.data(), segment.data() + segment.size(), idx);
            // Comparing r.ptr with the end rejects "1x", where the conversion stops early. A sign
            // is rejected as well, because the target type is unsigned and a plus is never
            // accepted.
            if (r.ec != std::errc{} || r.ptr != segment.data() + segment.size() || idx >= a.size())
                return nullptr;
            cur = &a[idx];
        } else {
            return nullptr;
        }
        if (cur == nullptr) return nullptr;
        if (end == path.size()) return cur;
        // After a trailing slash i equals the path's length, which substr accepts; the last
        // segment is then empty.
        i = end + 1;
    }
}

// Copies stretches that need no escape in one piece and breaks them only at a quote, a backslash
// or a byte below 0x20. Bytes from 0x80 up pass unchanged, so the output is valid UTF-8 only if s
// is.
void write_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                // Only codes below 0x20 get here, so the first two hex digits are 00; byte 0x1F
                // adds 1 and f.
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void write_uint(std::string& out, std::uint64_t v) {
    // The longest output is 20 characters, so the conversion cannot run out of room and its error
    // code needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void write_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Rounds to the nearest float and handles the top of the range by hand, because casting a double
// beyond the largest float is undefined. 3.4028235e38 lies slightly above that float but under the
// half-way point, so it gives the largest float, not infinity.
float to_f32(double d) noexcept {
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    constexpr double kHalfwayToInf = 0x1.ffffffp127;  // FLT_MAX + half an ulp: a tie, to even
    const double a = std::fabs(d);
    if (a >= kHalfwayToInf)
        return std::signbit(d) ? -std::numeric_limits<float>::infinity()
                               : std::numeric_limits<float>::infinity();
    if (a > kMax)
        return std::signbit(d) ? -std::numeric_limits<float>::max()
                               : std::numeric_limits<float>::max();
    return static_cast<float>(d);  // NaN stays NaN
}

// Works in stages: find digits that read back as v, strip trailing zeros, look for a text one
// digit shorter, then lay the digits out. From the second stage on, the value is d.ddd x 10^exp
// with its n digits held in `digits` without the point; the sign is added at the end.
void write_f32(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Zero leaves early because the stages below rely on a non-zero first digit and divide the
    // float range around it.
    if (v == 0.0f) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // The shortest round-trip digits in scientific form ("-d.ddde±XX"). The
    // reader goes through the nearest double first, and for a few floats
    // (7.038531e-26 is one) that double rounding lands on a neighbour; then
    // the nearest decimal with one more digit is tried, until one reads back.
    // 17 digits always do (they give the float's own value as a double).
    const float mag = std::fabs(v);
    char buf[64];
    char* end = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific).ptr;
    double back = 0.0;  // the text as the reader's double
    for (int precision = 0;; ++precision) {
        std::from_chars(buf, end, back);
        // The first round tests the shortest form. After a miss the tries begin at two digits and
        // grow by one; precision counts digits after the point, so 16 means 17 digits.
        if (to_f32(back) == mag || precision >= 16) break;
        end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(mag),
                            std::chars_format::scientific, precision + 1)
                  .ptr;
    }
    char digits[24];
    int n = 0;
    const char* p = buf;
    while (p < end && *p != 'e') {
        // "1.5e+03" leaves the digits 15 here and the exponent 3 below.
        if (*p != '.') digits[n++] = *p;
        ++p;
    }
    while (n > 1 && digits[n - 1] == '0') --n;  // a longer try may end in zeros
    int exp = 0;
    if (p < end) {
        ++p;  // 'e'
        // std::from_chars does not accept a leading plus.
        if (*p == '+') ++p;
        std::from_chars(p, end, exp);
    }
    // The other way round: a text with fewer digits, just beyond the
    // half-way point to a neighbouring float, reads as that neighbour
    // directly, but its nearest double is the half-way point itself, which
    // ties to this float when its last mantissa bit is 0. No shorter text
    // lies inside this float's own interval, so such a text is one of the two
    // decimals with one digit fewer next to it (a shorter one shows as one of
    // these ending in zeros). Of all 2^32 patterns only +-7.0385313e-26 (bits
    // 0x15ae43fe) has one: 7.038531e-26. A candidate is read exactly only
    // when a double estimate puts it within 2^-40 of the half-way point (the
    // estimate is off by a few 2^-53 at most), so the usual float costs a
    // few operations here.
    const auto bits = std::bit_cast<std::uint32_t>(mag);
    // An odd last bit would lose the tie to its neighbour, and a single digit cannot be shortened.
    // An even pattern also keeps the neighbours usable: mag is not zero, so bits - 1 is at least
    // 1, and the largest float is odd, so bits + 1 stays finite.
    if ((bits & 1u) == 0 && n >= 2) {
        std::uint64_t below = 0;  // the first n - 1 digits
        for (int k = 0; k + 1 < n; ++k) below = below * 10 + static_cast<unsigned>(digits[k] - '0');
        // With W the n digits as an integer, the candidates are back x 10
        // below / W and back x 10 (below + 1) / W; compared without dividing.
        const double f = mag;
        const double whole = static_cast<double>(below) * 10.0 + (digits[n - 1] - '0');
        // For positive floats, neighbouring bit patterns are neighbouring values. The sum and the
        // half are formed in double, which has room for the extra bit.
        const double half_below = (f + static_cast<double>(std::bit_cast<float>(bits - 1))) * 0.5;
        const double half_above = (f + static_cast<double>(std::bit_cast<float>(bits + 1))) * 0.5;
        const double near = f * whole * 0x1p-40;
        const double tens = back * 10.0;
        // Both sides carry the factor W, so the candidate's value is compared with the half-way
        // point without a division.
        const bool try_below = std::fabs(tens * static_cast<double>(below) - half_below * whole) <= near;
        const bool try_above =
            std::fabs(tens * static_cast<double>(below + 1) - half_above * whole) <= near;
        for (std::uint64_t c : {below, below + 1}) {
            if (!(c == below ? try_below : try_above)) continue;
            // c x 10^(exp - n + 2), read the way the document reader reads it.
            char t[48];
            char* te = std::to_chars(t, t + 24, c).ptr;
            const int len = static_cast<int>(te - t);
            *te++ = 'e';
            // c has n - 1 digits, so its last one stands at 10^(exp - n + 2): digits 15 with
            // exponent 3 make the candidate 1e3.
            te = std::to_chars(te, t + sizeof t, exp - n + 2).ptr;
            double again = 0.0;
            // The estimate only selects candidates; this exact read decides. A candidate that
            // returns another float is dropped, and the digits found earlier stay.
            if (std::from_chars(t, te, again).ec != std::errc{} || to_f32(again) != mag) continue;
            std::memcpy(digits, t, static_cast<std::size_t>(len));
            // With digits 995 the upper candidate is 99 + 1 = 100: three digits where two were
            // expected, so exp rises by 1.
            exp += len - (n - 1);  // a carry (99 + 1) adds a digit in front
            n = len;
            while (n > 1 && digits[n - 1] == '0') --n;
            break;
        }
    }
    if (std::signbit(v)) out.push_back('-');
    // Plain notation serves exponents -6 to 12 and always shows a point; others use scientific
    // notation.
    if (exp >= -6 && exp <= 12) {
        if (exp < 0) {
            out += "0.";
            // Digits 15 with exponent -3 get two zeros after the point: 0.0015.
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits, static_cast<std::size_t>(n));
        } else if (n <= exp + 1) {
            out.append(digits, static_cast<std::size_t>(n));
            // Digits 15 with exponent 3 are padded to 1500 and then get ".0".
            out.append(static_cast<std::size_t>(exp + 1 - n), '0');
            out += ".0";
        } else {
            // The point falls after exp + 1 digits: 125 with exponent 1 gives 12.5.
            out.append(digits, static_cast<std::size_t>(exp + 1));
            out.push_back('.');
            out.append(digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
        }
        return;
    }
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    // The exponent has no plus sign and no padding, as in 1.5e20 or 1e-10.
    write_int(out, exp);
}

// The output holds no spaces or line breaks between tokens.
std::string to_compact(const Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace vesk::json
