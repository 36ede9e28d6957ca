#include "lut.h"

#include "par.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace vesk {

namespace {

using Triple = std::array<double, 3>;

// ---- white space -------------------------------------------------------------
//
// The Unicode White_Space characters: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. In UTF-8 the
// non-ASCII ones all begin with a lead byte (C2, E1, E2, E3), so matching their
// byte patterns at any position only ever finds whole characters.

inline bool ascii_space(unsigned char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

// Byte length of the white-space character starting at p, or 0.
inline std::size_t space_at(const char* p, const char* end) noexcept {
    const auto c = static_cast<unsigned char>(p[0]);
    if (c < 0x80) return ascii_space(c) ? 1 : 0;
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (c == 0xC2) {
        if (left < 2) return 0;
        const auto c1 = static_cast<unsigned char>(p[1]);
        return c1 == 0x85 || c1 == 0xA0 ? 2 : 0;
    }
    if (c < 0xE1 || c > 0xE3 || left < 3) return 0;
    const auto c1 = static_cast<unsigned char>(p[1]);
    const auto c2 = static_cast<unsigned char>(p[2]);
    if (c == 0xE1) return c1 == 0x9A && c2 == 0x80 ? 3 : 0;
    if (c == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;
    if (c1 == 0x80)
        return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
    if (c1 == 0x81) return c2 == 0x9F ? 3 : 0;
    return 0;
}

// Byte length of the white-space character ending just before p, or 0.
inline std::size_t space_before(const char* begin, const char* p) noexcept {
    const auto c = static_cast<unsigned char>(p[-1]);
    if (c < 0x80) return ascii_space(c) ? 1 : 0;
    const std::size_t left = static_cast<std::size_t>(p - begin);
    if (left >= 2 && space_at(p - 2, p) == 2) return 2;
    if (left >= 3 && space_at(p - 3, p) == 3) return 3;
    return 0;
}

std::string_view trim(std::string_view s) noexcept {
    const char* b = s.data();
    const char* e = b + s.size();
    while (b < e) {
        const std::size_t n = space_at(b, e);
        if (n == 0) break;
        b += n;
    }
    while (e > b) {
        const std::size_t n = space_before(b, e);
        if (n == 0) break;
        e -= n;
    }
    return std::string_view(b, static_cast<std::size_t>(e - b));
}

// Splits a line at runs of white space.
class Tokens {
public:
    explicit Tokens(std::string_view s) noexcept : p_(s.data()), end_(s.data() + s.size()) {}
    bool next(std::string_view& tok) noexcept {
        while (p_ < end_) {
            const std::size_t n = space_at(p_, end_);
            if (n == 0) break;
            p_ += n;
        }
        if (p_ == end_) return false;
        const char* start = p_;
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c > ' ' && c < 0x80) {  // the usual printable ASCII byte
                ++p_;
                continue;
            }
            if (space_at(p_, end_) != 0) break;
            ++p_;
        }
        tok = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// ---- keywords and messages -----------------------------------------------------

inline char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
inline char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Whether `line` begins with `word` (upper case) when its ASCII letters are upper-cased.
bool starts_upper(std::string_view line, std::string_view word) noexcept {
    if (line.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_upper(line[i]) != word[i]) return false;
    return true;
}

bool starts_lower(std::string_view line, std::string_view word) noexcept {
    if (line.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(line[i]) != word[i]) return false;
    return true;
}

bool equals_lower(std::string_view s, std::string_view word) noexcept {
    return s.size() == word.size() && starts_lower(s, word);
}

void append_number(std::string& s, std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    s.append(buf, r.ptr);
}

Err<LutError> fail(std::string message) {
    return Err{LutError{LutError::Kind::Unreadable, std::move(message)}};
}

Err<LutError> fail_line(std::uint64_t line_no, const char* what) {
    std::string s = "line ";
    append_number(s, line_no);
    s += ": ";
    s += what;
    return fail(std::move(s));
}

Err<LutError> fail_count(std::uint64_t expected, std::uint64_t got) {
    std::string s = "expected ";
    append_number(s, expected);
    s += " entries, got ";
    append_number(s, got);
    return fail(std::move(s));
}

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Which way a decimal that from_chars found out of range went: true when
// its magnitude is at least 1 (so it overflowed), false when it underflowed.
// `s` is a well-formed unsigned decimal.
bool decimal_at_least_one(std::string_view s) noexcept {
    std::size_t i = 0;
    std::int64_t lead = 0;  // decimal exponent of the first non-zero digit
    bool found = false;
    std::int64_t int_digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
        if (!found && s[i] != '0') found = true;
        if (found) ++int_digits;
    }
    if (found) lead = int_digits - 1;
    if (i < s.size() && s[i] == '.') {
        ++i;
        for (std::int64_t k = 1; i < s.size() && is_digit(s[i]); ++i, ++k) {
            if (!found && s[i] != '0') {
                found = true;
                lead = -k;
            }
        }
    }
    std::int64_t exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        for (; i < s.size() && is_digit(s[i]); ++i)
            if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
        if (neg) exp = -exp;
    }
    return lead + exp >= 0;
}

// The common case of a plain decimal, read exactly without from_chars: with
// at most 15 significant digits and at most 22 after the point, the digits
// form an exact double w and 10^k is exact, so the one division w / 10^k is
// the correctly rounded value of the decimal (Clinger's fast path). Anything
// else (more digits, an exponent, other characters) is left to from_chars.
bool exact_short_decimal(std::string_view s, double& out) noexcept {
    static constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t w = 0;
    int significant = 0, after_point = 0;
    bool any = false;
    std::size_t i = 0;
    const std::size_t n = s.size();
    for (; i < n && is_digit(s[i]); ++i) {
        if ((w != 0 || s[i] != '0') && ++significant > 15) return false;
        w = w * 10 + static_cast<std::uint64_t>(s[i] - '0');
        any = true;
    }
    if (i < n && s[i] == '.') {
        for (++i; i < n && is_digit(s[i]); ++i) {
            if ((w != 0 || s[i] != '0') && ++significant > 15) return false;
            w = w * 10 + static_cast<std::uint64_t>(s[i] - '0');
            any = true;
            if (++after_point > 22) return false;
        }
    }
    if (!any || i != n) return false;
    out = static_cast<double>(w) / kPow10[after_point];
    return true;
}

// parse_number, with the value through `out`.
inline bool read_number(std::string_view token, double& out) noexcept {
    if (token.empty()) return false;
    bool neg = false;
    if (token[0] == '+' || token[0] == '-') {
        neg = token[0] == '-';
        token.remove_prefix(1);
        if (token.empty()) return false;
    }
    const char c = token[0];
    if (!is_digit(c) && c != '.') {
        double v;
        if (equals_lower(token, "inf") || equals_lower(token, "infinity"))
            v = std::numeric_limits<double>::infinity();
        else if (equals_lower(token, "nan"))
            v = std::numeric_limits<double>::quiet_NaN();
        else
            return false;
        out = neg ? -v : v;
        return true;
    }
    double v = 0.0;
    if (exact_short_decimal(token, v)) {
        out = neg ? -v : v;
        return true;
    }
    // From here from_chars's general format is exactly the decimal grammar
    // (no sign, no hexadecimal, no words since the first character is a digit
    // or '.'), so all that remains is to insist that it reads the whole token.
    const char* end = token.data() + token.size();
    auto r = std::from_chars(token.data(), end, v, std::chars_format::general);
    if (r.ptr != end) return false;
    if (r.ec == std::errc::result_out_of_range)
        v = decimal_at_least_one(token) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (r.ec != std::errc())
        return false;
    out = neg ? -v : v;
    return true;
}

enum class DataLine { Ok, Count, NonNumeric, Vlt };

constexpr double kTokenPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The value of eight decimal digit values (0..9), one a byte, the first
// (most significant) in the lowest byte.
inline std::uint64_t eight_digits(std::uint64_t x) noexcept {
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFull;      // pairs
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFull;    // fours
    return (x * 10000 + (x >> 32)) & 0xFFFFFFFFull;       // eight
}

// The plain short decimal at q ([digits][.digits], at most 8 digits on each
// side and 15 in all, then white space or the end), read from one 16-byte
// load: true with its end in `stop`, the digits as an integer in `w` and the
// digit count after the point (0 without one) in `frac`. False for anything
// else, and within 17 bytes of the end, where the byte loop reads it.
inline bool short_decimal16(const char* q, const char* end, const char*& stop, std::uint64_t& w,
                            int& frac) noexcept {
#if defined(__x86_64__)
    if (end - q < 17) return false;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const auto digit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
    const unsigned whole = static_cast<unsigned>(std::countr_one(digit));  // digits before the point
    if (whole > 8) return false;
    unsigned after = 0, at = whole;
    if (q[at] == '.') {
        after = static_cast<unsigned>(std::countr_one(digit >> (at + 1)));
        at += 1 + after;
    }
    if (after > 8 || whole + after == 0 || whole + after > 15 || at >= 16 ||
        !ascii_space(static_cast<unsigned char>(q[at])))
        return false;
    // The digit values right-aligned in two words, zeros in front (the
    // bytes after the digits shift out; subtracting '0' borrows only upwards,
    // from those bytes).
    constexpr std::uint64_t kZeros = 0x3030303030303030ull;
    std::uint64_t hi = 0, lo = 0;
    if (whole > 0) {
        std::memcpy(&hi, q, 8);
        hi = (hi - kZeros) << (8 * (8 - whole));
    }
    if (after > 0) {
        std::memcpy(&lo, q + whole + 1, 8);  // within the 17 bytes checked
        lo = (lo - kZeros) << (8 * (8 - after));
    }
    w = eight_digits(hi) * static_cast<std::uint64_t>(kTokenPow10[after]) + eight_digits(lo);
    frac = static_cast<int>(after);
    stop = q + at;
    return true;
#else
    (void)q, (void)end, (void)stop, (void)w, (void)frac;
    return false;
#endif
}

// Reads the token that starts at p (not white space) as a number; returns
// the token's end. Plain short decimals are read in the same pass that finds
// the token's end; everything else goes through read_number.
inline const char* read_token(const char* p, const char* end, double& v, bool& ok) noexcept {
    const auto& kPow10 = kTokenPow10;
    const char* q = p;
    const bool neg = *q == '-';
    if (neg || *q == '+') ++q;
    {
        const char* stop = nullptr;
        std::uint64_t w = 0;
        int frac = 0;
        if (short_decimal16(q, end, stop, w, frac)) {
            // What the loop below computes for these digits.
            const double x = frac > 0 ? static_cast<double>(w) / kPow10[frac] : static_cast<double>(w);
            v = neg ? -x : x;
            ok = true;
            return stop;
        }
    }
    std::uint64_t w = 0;
    int significant = 0, after_point = -1;
    bool any = false;
    for (; q < end; ++q) {
        const char c = *q;
        if (is_digit(c)) {
            if (w != 0 || c != '0') ++significant;
            w = w * 10 + static_cast<std::uint64_t>(c - '0');
            any = true;
            if (after_point >= 0) ++after_point;
        } else if (c == '.' && after_point < 0) {
            after_point = 0;
        } else {
            break;
        }
    }
    // The same exact case as exact_short_decimal: at most 15 significant
    // digits (w exact) and 10^k exact.
    if (any && significant <= 15 && after_point <= 15 &&
        (q == end || ascii_space(static_cast<unsigned char>(*q)))) {
        const double x =
            after_point > 0 ? static_cast<double>(w) / kPow10[after_point] : static_cast<double>(w);
        v = neg ? -x : x;
        ok = true;
        return q;
    }
    while (q < end) {
        const auto c = static_cast<unsigned char>(*q);
        if (c > ' ' && c < 0x80) {
            ++q;
            continue;
        }
        if (space_at(q, end) != 0) break;
        ++q;
    }
    ok = read_number(std::string_view(p, static_cast<std::size_t>(q - p)), v);
    return q;
}

// A trimmed data line: exactly three tokens, then each read left to right as
// a number and, in VLT mode, checked as a sample 0..4095 and divided by 4095.
// The token count is judged before any number; after it the first token that
// fails decides the error.
DataLine read_data_line(std::string_view line, bool vlt, Triple& out) noexcept {
    const char* p = line.data();
    const char* const end = p + line.size();
    DataLine first = DataLine::Ok;
    int count = 0;
    for (;;) {
        while (p < end) {
            const std::size_t n = space_at(p, end);
            if (n == 0) break;
            p += n;
        }
        if (p == end) break;
        if (count == 3) return DataLine::Count;
        double d = 0.0;
        bool ok = false;
        p = read_token(p, end, d, ok);
        if (first == DataLine::Ok) {
            if (!ok) {
                first = DataLine::NonNumeric;
            } else if (vlt) {
                if (!(d >= 0.0 && d <= 4095.0 && d == std::trunc(d)))
                    first = DataLine::Vlt;
                else
                    d /= 4095.0;
            }
        }
        out[count++] = d;
    }
    if (count != 3) return DataLine::Count;
    return first;
}
}  // namespace

namespace lut {

std::optional<double> parse_number(std::string_view token) noexcept {
    double v;
    if (!read_number(token, v)) return std::nullopt;
    return v;
}

Result<std::uint64_t, LutError> parse_usize(std::string_view line, std::size_t line_index) {
    const std::uint64_t line_no = static_cast<std::uint64_t>(line_index) + 1;
    Tokens t(line);
    std::string_view tok;
    if (!t.next(tok) || !t.next(tok)) return fail_line(line_no, "missing size");
    if (tok[0] == '+') tok.remove_prefix(1);
    if (tok.empty()) return fail_line(line_no, "bad size");
    for (char c : tok)
        if (!is_digit(c)) return fail_line(line_no, "bad size");
    std::uint64_t v = 0;
    const char* end = tok.data() + tok.size();
    auto r = std::from_chars(tok.data(), end, v, 10);
    if (r.ec != std::errc() || r.ptr != end) return fail_line(line_no, "bad size");
    return v;
}

Result<Triple, LutError> parse_triplet(std::string_view line, std::size_t line_index) {
    const std::uint64_t line_no = static_cast<std::uint64_t>(line_index) + 1;
    Tokens t(line);
    std::string_view tok[4];
    for (auto& k : tok)
        if (!t.next(k)) return fail_line(line_no, "bad domain");
    Triple out{};
    for (int i = 0; i < 3; ++i) {
        if (!read_number(tok[i + 1], out[i])) return fail_line(line_no, "bad domain value");
    }
    return out;
}

namespace {

// What the header lines of a text (or of a part of it) set; the last line
// of a kind wins.
struct Header {
    std::optional<std::string> title;
    bool title_set = false;
    Triple domain_min{0.0, 0.0, 0.0};
    Triple domain_max{1.0, 1.0, 1.0};
    bool min_set = false, max_set = false;
    bool has_1d = false, has_3d = false;
    std::uint64_t size_1d = 0, size_3d = 0;

    // Applies what `later` (the lines after these) set.
    void then(const Header& later) {
        if (later.title_set) {
            title = later.title;
            title_set = true;
        }
        if (later.min_set) {
            domain_min = later.domain_min;
            min_set = true;
        }
        if (later.max_set) {
            domain_max = later.domain_max;
            max_set = true;
        }
        if (later.has_1d) {
            has_1d = true;
            size_1d = later.size_1d;
        }
        if (later.has_3d) {
            has_3d = true;
            size_3d = later.size_3d;
        }
    }
};

enum class LineKind { Done, VltComment, Failed };

// One line of the text (0-based index) read into the header or the entries;
// a failure leaves its error in `err`. A VLT comment sets `vlt` (which
// changes how the data lines after it read).
LineKind read_line(std::string_view raw, std::size_t index, bool& vlt, Header& h,
                   std::vector<Triple>& entries, std::optional<LutError>& err) {
    // A CR before the LF is white space too, so trimming removes it.
    const std::string_view line = trim(raw);
    if (line.empty()) return LineKind::Done;
    const std::uint64_t line_no = static_cast<std::uint64_t>(index) + 1;
    auto failed = [&](Err<LutError> e) {
        err = std::move(e.error);
        return LineKind::Failed;
    };

    const char c0 = line[0];
    if (c0 == '#') {
        if (starts_lower(line, "# panasonic vlt file")) {
            vlt = true;
            return LineKind::VltComment;
        }
        return LineKind::Done;
    }
    if (!is_digit(c0) && c0 != '-' && c0 != '+' && c0 != '.') {
        if (starts_upper(line, "TITLE")) {
            std::string_view t = trim(line.substr(5));
            while (!t.empty() && t.front() == '"') t.remove_prefix(1);
            while (!t.empty() && t.back() == '"') t.remove_suffix(1);
            h.title.emplace(t);
            h.title_set = true;
            return LineKind::Done;
        }
        const bool one = starts_upper(line, "LUT_1D_SIZE");
        if (one || starts_upper(line, "LUT_3D_SIZE")) {
            auto n = parse_usize(line, index);
            if (!n) {
                err = std::move(n).error();
                return LineKind::Failed;
            }
            (one ? h.size_1d : h.size_3d) = *n;
            (one ? h.has_1d : h.has_3d) = true;
            return LineKind::Done;
        }
        const bool lo = starts_upper(line, "DOMAIN_MIN");
        if (lo || starts_upper(line, "DOMAIN_MAX")) {
            auto d = parse_triplet(line, index);
            if (!d) {
                err = std::move(d).error();
                return LineKind::Failed;
            }
            (lo ? h.domain_min : h.domain_max) = *d;
            (lo ? h.min_set : h.max_set) = true;
            return LineKind::Done;
        }
    }

    // A data line: exactly three numbers.
    Triple v;
    switch (read_data_line(line, vlt, v)) {
        case DataLine::Ok:
            break;
        case DataLine::Count:
            return failed(fail_line(line_no, "expected 3 values"));
        case DataLine::NonNumeric:
            return failed(fail_line(line_no, "non-numeric LUT data"));
        case DataLine::Vlt:
            return failed(fail_line(line_no, "VLT sample must be an integer in 0..4095"));
    }
    entries.push_back(v);
    return LineKind::Done;
}

// Calls f(line, index) for each '\n'-separated line of [p, end), counting
// indices from `index`; stops early when f returns false. Returns whether it
// went through.
template <class F>
bool each_line(const char* p, const char* end, std::size_t index, F&& f) {
    for (; p < end; ++index) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* line_end = nl ? static_cast<const char*>(nl) : end;
        std::string_view raw(p, static_cast<std::size_t>(line_end - p));
        p = nl ? line_end + 1 : end;
        if (!f(raw, index)) return false;
    }
    return true;
}

// The whole text on the calling thread, line by line.
Status<LutError> read_serial(std::string_view text, Header& h, std::vector<Triple>& entries) {
    bool vlt = false;
    std::optional<LutError> err;
    each_line(text.data(), text.data() + text.size(), 0, [&](std::string_view raw, std::size_t i) {
        return read_line(raw, i, vlt, h, entries, err) != LineKind::Failed;
    });
    if (err) return Err{std::move(*err)};
    return {};
}

// The text in parts on the row workers, each part a run of whole lines read
// as the serial pass reads them, the parts' headers and entries joined in
// order. Only for texts that read without an error or a VLT comment (line
// numbers and the VLT state depend on what came before); false when a part
// meets either, and the caller reads the text serially instead.
bool read_in_parts(std::string_view text, Header& h, std::vector<Triple>& entries) {
    constexpr std::size_t kBlock = 4096;  // bytes per band row
    const std::size_t rows = (text.size() + kBlock - 1) / kBlock;
    const char* const base = text.data();
    const char* const end = base + text.size();
    // Part starts: just after the first line break at or after the block's
    // start (the same function on both sides of a boundary).
    auto start_of = [&](std::size_t row) -> const char* {
        if (row == 0) return base;
        const std::size_t at = row * kBlock - 1;
        if (at >= text.size()) return end;
        const void* nl = std::memchr(base + at, '\n', text.size() - at);
        return nl ? static_cast<const char*>(nl) + 1 : end;
    };
    struct Part {
        Header h;
        std::vector<Triple> entries;
        bool used = false, ok = true;
    };
    std::vector<Part> parts(rows);
    par::bands(rows, [&](std::size_t first, std::size_t count) {
        Part& part = parts[first];
        part.used = true;
        const char* a = start_of(first);
        const char* b = start_of(first + count);
        if (a >= b) return;
        part.entries.reserve(static_cast<std::size_t>(b - a) / 20);
        bool vlt = false;
        std::optional<LutError> err;
        part.ok = each_line(a, b, 0, [&](std::string_view raw, std::size_t i) {
            return read_line(raw, i, vlt, part.h, part.entries, err) == LineKind::Done;
        });
    });
    std::size_t total = 0;
    for (const Part& part : parts) {
        if (!part.used) continue;
        if (!part.ok) return false;
        total += part.entries.size();
    }
    entries.reserve(total);
    for (const Part& part : parts) {
        if (!part.used) continue;
        h.then(part.h);
        entries.insert(entries.end(), part.entries.begin(), part.entries.end());
    }
    return true;
}

}  // namespace

namespace {
Result<Lut, LutError> parse_lut_impl(std::string_view text, bool parts);
}  // namespace

Result<Lut, LutError> parse_lut(std::string_view text) { return parse_lut_impl(text, true); }
Result<Lut, LutError> parse_lut_serial(std::string_view text) { return parse_lut_impl(text, false); }

namespace {
Result<Lut, LutError> parse_lut_impl(std::string_view text, bool parts) {
    Header h;
    std::vector<Triple> entries;  // grows with the data lines, never from a declared size
    // Long texts in parts on the row workers; a text that meets an error or
    // a VLT comment there is read again serially, which gives its verdict.
    bool done = false;
    if (parts && text.size() >= (std::size_t{1} << 18)) {
        done = read_in_parts(text, h, entries);
        if (!done) {
            h = Header();
            entries = {};
        }
    }
    if (!done) {
        auto st = read_serial(text, h, entries);
        if (!st.ok()) return Err{std::move(st).error()};
    }
    const bool has_1d = h.has_1d, has_3d = h.has_3d;
    const std::uint64_t size_1d = h.size_1d, size_3d = h.size_3d;
    std::optional<std::string>& title = h.title;
    const Triple domain_min = h.domain_min, domain_max = h.domain_max;

    const std::uint64_t got = entries.size();
    if (has_1d) {
        if (has_3d) return fail("file declares both LUT_1D_SIZE and LUT_3D_SIZE");
        if (size_1d == 0) return fail("LUT_1D_SIZE must be positive");
        if (got != size_1d) return fail_count(size_1d, got);
        Lut1d t;
        t.data = std::move(entries);
        t.title = std::move(title);
        t.size = static_cast<std::size_t>(size_1d);
        t.domain_min = domain_min;
        t.domain_max = domain_max;
        return Lut{std::move(t)};
    }
    if (!has_3d) return fail("missing LUT_1D_SIZE or LUT_3D_SIZE");
    // A cube needs at least one entry, and its entry count must not wrap.
    if (size_3d == 0) return fail("LUT_3D_SIZE must be positive");
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (size_3d > max / size_3d || size_3d * size_3d > max / size_3d) {
        std::string s = "LUT_3D_SIZE ";
        append_number(s, size_3d);
        s += " is too large";
        return fail(std::move(s));
    }
    const std::uint64_t want = size_3d * size_3d * size_3d;
    if (got != want) return fail_count(want, got);
    Cube c;
    c.data = std::move(entries);
    c.title = std::move(title);
    c.size = static_cast<std::size_t>(size_3d);
    c.domain_min = domain_min;
    c.domain_max = domain_max;
    return Lut{std::move(c)};
}
}  // namespace

Result<Cube, LutError> parse_cube(std::string_view text) {
    auto lut = parse_lut(text);
    if (!lut) return Err{std::move(lut).error()};
    if (!lut->is_cube()) return Err{LutError{LutError::Kind::NotCube, "1D LUT; need LUT_3D_SIZE"}};
    return std::get<Cube>(std::move(lut->table));
}

}  // namespace lut

// ---- sampling ----------------------------------------------------------------------

namespace {

struct Axis {
    std::size_t lo, hi;  // lattice indices
    double frac;         // p - lo; NaN for a NaN input
};

inline Axis axis(double v, double min, double max, std::size_t n) noexcept {
    double t = max == min ? 0.0 : (v - min) / (max - min);
    if (t < 0.0)
        t = 0.0;
    else if (t > 1.0)
        t = 1.0;  // a NaN t stays NaN
    const double p = t * static_cast<double>(n - 1);
    std::size_t i = 0;
    if (p >= 1.0) {  // p is in 0..n-1 or NaN; NaN gives index 0
        i = static_cast<std::size_t>(p);
        if (i > n - 1) i = n - 1;
    }
    const std::size_t j = i + 1 < n ? i + 1 : n - 1;
    return Axis{i, j, p - static_cast<double>(i)};
}

inline double lerp(double a, double b, double f) noexcept { return a + (b - a) * f; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

Triple Lut1d::sample(const Triple& in) const noexcept {
    if (size == 0 || data.size() < size) return {kNaN, kNaN, kNaN};
    Triple out;
    for (int c = 0; c < 3; ++c) {
        const Axis a = axis(in[c], domain_min[c], domain_max[c], size);
        const double lo = data[a.lo][c];
        out[c] = lo + a.frac * (data[a.hi][c] - lo);
    }
    return out;
}

Triple Cube::sample(const Triple& in) const noexcept {
    const std::size_t n = size;
    // Only a hand-built cube can break the invariants; then nothing is read.
    // (2642245 is the largest edge whose cube fits 64 bits.)
    if (n == 0 || n > 2642245 ||
        static_cast<std::uint64_t>(n) * n * n > static_cast<std::uint64_t>(data.size()))
        return {kNaN, kNaN, kNaN};
    const Axis r = axis(in[0], domain_min[0], domain_max[0], n);
    const Axis g = axis(in[1], domain_min[1], domain_max[1], n);
    const Axis b = axis(in[2], domain_min[2], domain_max[2], n);
    const Triple* d = data.data();
    const Triple& c000 = d[r.lo + n * (g.lo + n * b.lo)];
    const Triple& c100 = d[r.hi + n * (g.lo + n * b.lo)];
    const Triple& c010 = d[r.lo + n * (g.hi + n * b.lo)];
    const Triple& c110 = d[r.hi + n * (g.hi + n * b.lo)];
    const Triple& c001 = d[r.lo + n * (g.lo + n * b.hi)];
    const Triple& c101 = d[r.hi + n * (g.lo + n * b.hi)];
    const Triple& c011 = d[r.lo + n * (g.hi + n * b.hi)];
    const Triple& c111 = d[r.hi + n * (g.hi + n * b.hi)];
    Triple out;
    for (int c = 0; c < 3; ++c) {
        const double c00 = lerp(c000[c], c100[c], r.frac);
        const double c10 = lerp(c010[c], c110[c], r.frac);
        const double c01 = lerp(c001[c], c101[c], r.frac);
        const double c11 = lerp(c011[c], c111[c], r.frac);
        const double c0 = lerp(c00, c10, g.frac);
        const double c1 = lerp(c01, c11, g.frac);
        out[c] = lerp(c0, c1, b.frac);
    }
    return out;
}

}  // namespace vesk
