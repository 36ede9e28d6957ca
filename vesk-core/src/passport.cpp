/*
 * Checks a parsed passport document against the v0 rules, turns it into one fixed text form, and
 * verifies an Ed25519 signature over that text. The work runs in stages: JSON text becomes a value
 * tree, validation collects its complaints in a list, the canonical writer serialises the tree
 * with sorted names, and verification runs these steps in order before it checks the signature.
 * Failures come back as a PassportError whose kind names the stage and whose messages say what was
 * wrong. Nothing is kept between calls, so the stages can also be used separately on the same
 * tree.
 */
#include "passport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "ed25519.h"

namespace vesk::passport {

namespace {

using json::Kind;
using json::Value;
using Messages = std::vector<std::string>;

// The members of an object sorted by name bytes, one per name (the last
// occurrence of a repeated name).
std::vector<const json::Member*> sorted_members(const json::Object& obj) {
    // Pointers into obj are sorted instead of copies of the members, so the result is good only
    // while obj lives and is not changed.
    std::vector<const json::Member*> all;
    all.reserve(obj.size());
    for (const auto& m : obj) all.push_back(&m);
    // The sort has to be stable: members with the same name stay in document order, which is what
    // lets the loop below find the last occurrence. Names compare as unsigned bytes, so "Z" comes
    // before "a".
    std::stable_sort(all.begin(), all.end(), [](const json::Member* a, const json::Member* b) {
        return std::string_view(a->key) < std::string_view(b->key);
    });
    std::vector<const json::Member*> out;
    out.reserve(all.size());
    // Equal names now stand next to each other, and a member is kept when the one after it has
    // another name. Members b, a, b sort to a, b, b, and the result is a and the second b.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (i + 1 == all.size() || all[i + 1]->key != all[i]->key) out.push_back(all[i]);
    return out;
}

// The shortest digits that read back as the same double, laid out in
// positional notation without exponent ("18446744073709552000", "0.00005").
void append_shortest(std::string& out, double v) {
    // Works from the scientific form, since that gives the shortest digits and the exponent
    // separately, and then places the decimal point by hand. 12.5 arrives as "1.25e+01", giving
    // digits "125" and exponent 1, so two digits go before the point.
    char buf[64];
    // Infinities and NaN have no exponent part to take apart, so they are written just as to_chars
    // spells them. The canonical writer refuses such values before it gets here.
    if (!std::isfinite(v)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp = 0;
    std::string_view es = sci.substr(e + 1);
    // from_chars accepts a leading minus but not a plus, so without this step "+19" would fail to
    // parse and leave exp at 0.
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    if (exp >= 0) {
        // An exponent of e means e + 1 digits before the point. With exponent 19 that is 20
        // places, so the 17 digits of 18446744073709552 get three zeros after them and no point.
        auto whole = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole, std::string::npos);
        }
    } else {
        // A negative exponent puts -exp - 1 zeros between the point and the first digit: "5e-05"
        // has exponent -5, hence four zeros and then the 5, which is 0.00005.
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    }
}

// Used for numbers quoted in messages, so that a reader sees the value with no digits beyond those
// needed to identify it.
std::string shortest(double v) {
    std::string s;
    append_shortest(s, v);
    return s;
}

// Exactly three decimals, correctly rounded (ties to even).
std::string three_decimals(double v) {
    // The largest double has 309 digits before the point; with a sign, the point and three
    // decimals that makes 314 characters, so the buffer holds any finite value.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

// Builds the path that starts the messages about one array item, such as "patches[3]". The index
// counts from zero.
std::string index_path(std::string_view base, std::size_t i) {
    std::string s(base);
    s += '[';
    json::write_uint(s, i);
    s += ']';
    return s;
}

// This and the following tests take the pointer that a member lookup returns, where null stands
// for an absent member. Testing for null first lets the callers pass a lookup straight in.
bool is_nonempty_string(const Value* v) noexcept {
    return v != nullptr && v->is_string() && !v->as_string().empty();
}

bool is_string_eq(const Value* v, std::string_view s) noexcept {
    return v != nullptr && v->is_string() && v->as_string() == s;
}

// For optional members: leaving the member out, writing null and giving a string, even an empty
// one, are equally acceptable.
bool is_absent_null_or_string(const Value* v) noexcept {
    return v == nullptr || v->is_null() || v->is_string();
}

bool is_finite_number(const Value* v) noexcept {
    return v != nullptr && v->is_number() && std::isfinite(v->to_double());
}

bool is_one_of(const Value* v, std::initializer_list<std::string_view> names) noexcept {
    if (v == nullptr || !v->is_string()) return false;
    for (auto n : names)
        if (v->as_string() == n) return true;
    return false;
}

// Reports members outside the allowed list and leaves missing ones to the checks of the single
// fields. Walking the sorted members makes the messages come in name order whatever the order in
// the document, and a repeated unknown name is reported once.
void check_keys(const Value& obj, std::initializer_list<std::string_view> allowed,
                std::string_view context, Messages& msgs) {
    for (const json::Member* m : sorted_members(obj.as_object())) {
        if (std::find(allowed.begin(), allowed.end(), std::string_view(m->key)) != allowed.end())
            continue;
        std::string s(context);
        s += ": unknown field ";
        s += quote_name(m->key);
        msgs.push_back(std::move(s));
    }
}

// Adds one message when the value is absent, not a number or not finite. Callers do their range
// check only on a returned value, so a field gets either this message or the one about its range,
// not both.
std::optional<double> finite_num(const Value* v, std::string_view path, Messages& msgs) {
    if (is_finite_number(v)) return v->to_double();
    msgs.push_back(std::string(path) + " must be a finite number");
    return std::nullopt;
}

// Takes an array of exactly three finite numbers. A wrong length, a wrong type and a non-finite
// component share one message for the whole triple, so the caller learns which field is bad but
// not which component.
std::optional<std::array<double, 3>> lab3(const Value* v, std::string_view path, Messages& msgs) {
    if (v != nullptr && v->is_array() && v->as_array().size() == 3) {
        const auto& a = v->as_array();
        if (is_finite_number(&a[0]) && is_finite_number(&a[1]) && is_finite_number(&a[2]))
            return std::array<double, 3>{a[0].to_double(), a[1].to_double(), a[2].to_double()};
    }
    msgs.push_back(std::string(path) + " must be three finite numbers");
    return std::nullopt;
}

// The Crockford base 32 alphabet: digits and upper-case letters without I, L, O and U. Lower case
// is refused, so an id has to be written in upper case.
bool is_crockford(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return true;
    if (c < 'A' || c > 'Z') return false;
    return c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

bool is_ulid(const Value* v) noexcept {
    if (v == nullptr || !v->is_string() || v->as_string().size() != 26) return false;
    for (unsigned char c : v->as_string())
        if (!is_crockford(c)) return false;
    return true;
}

// One to sixteen characters: upper-case letters and digits, with '_' and '-' allowed from the
// second character on. "A1" and "GRAY-50" pass, while "-A" and "a1" do not.
bool is_patch_id(const Value* v) noexcept {
    if (v == nullptr || !v->is_string()) return false;
    const std::string& s = v->as_string();
    if (s.empty() || s.size() > 16) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && (i == 0 || (c != '_' && c != '-'))) return false;
    }
    return true;
}

bool is_b64url_char(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

// Tests length and alphabet without decoding; padding with '=' is refused because it is not in the
// alphabet. Whether the unused low bits of the last character are zero is found out later, in
// b64url_decode.
bool is_b64url_of(const Value* v, std::size_t chars) noexcept {
    if (v == nullptr || !v->is_string() || v->as_string().size() != chars) return false;
    for (unsigned char c : v->as_string())
        if (!is_b64url_char(c)) return false;
    return true;
}

// The patch's CIE76 difference, rounded to thousandths (halves away from zero).
double patch_value(const std::array<double, 3>& ref, const std::array<double, 3>& meas) noexcept {
    // Plain Euclidean distance between the two Lab triples. For a reference of (50, 0, 0) and a
    // measurement of (47, 4, 0) the squares are 9, 16 and 0, so the result is 5. The validator
    // compares the stated per-patch values and totals with this rounded figure.
    double dl = ref[0] - meas[0], da = ref[1] - meas[1], db = ref[2] - meas[2];
    double d = std::sqrt((dl * dl + da * da) + db * db);
    return std::round(d * 1000.0) / 1000.0;
}

// Grapheme_Extend (Unicode 14.0: the nonspacing and enclosing marks plus
// Other_Grapheme_Extend), in ascending ranges.
bool is_grapheme_extend(std::uint32_t cp) noexcept {
    struct Range {
        std::uint32_t lo, hi;
    };
    static constexpr Range kExtend[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
        {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
        {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
        {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x07FD, 0x07FD}, {0x0816, 0x0819},
        {0x081B, 0x0823}, {0x0825, 0x0827}, {0x0829, 0x082D}, {0x0859, 0x085B}, {0x0898, 0x089F},
        {0x08CA, 0x08E1}, {0x08E3, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948},
        {0x094D, 0x094D}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0981}, {0x09BC, 0x09BC},
        {0x09BE, 0x09BE}, {0x09C1, 0x09C4}, {0x09CD, 0x09CD}, {0x09D7, 0x09D7}, {0x09E2, 0x09E3},
        {0x09FE, 0x09FE}, {0x0A01, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A41, 0x0A42}, {0x0A47, 0x0A48},
        {0x0A4B, 0x0A4D}, {0x0A51, 0x0A51}, {0x0A70, 0x0A71}, {0x0A75, 0x0A75}, {0x0A81, 0x0A82},
        {0x0ABC, 0x0ABC}, {0x0AC1, 0x0AC5}, {0x0AC7, 0x0AC8}, {0x0ACD, 0x0ACD}, {0x0AE2, 0x0AE3},
        {0x0AFA, 0x0AFF}, {0x0B01, 0x0B01}, {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B3F}, {0x0B41, 0x0B44},
        {0x0B4D, 0x0B4D}, {0x0B55, 0x0B57}, {0x0B62, 0x0B63}, {0x0B82, 0x0B82}, {0x0BBE, 0x0BBE},
        {0x0BC0, 0x0BC0}, {0x0BCD, 0x0BCD}, {0x0BD7, 0x0BD7}, {0x0C00, 0x0C00}, {0x0C04, 0x0C04},
        {0x0C3C, 0x0C3C}, {0x0C3E, 0x0C40}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56},
        {0x0C62, 0x0C63}, {0x0C81, 0x0C81}, {0x0CBC, 0x0CBC}, {0x0CBF, 0x0CBF}, {0x0CC2, 0x0CC2},
        {0x0CC6, 0x0CC6}, {0x0CCC, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0CE2, 0x0CE3}, {0x0D00, 0x0D01},
        {0x0D3B, 0x0D3C}, {0x0D3E, 0x0D3E}, {0x0D41, 0x0D44}, {0x0D4D, 0x0D4D}, {0x0D57, 0x0D57},
        {0x0D62, 0x0D63}, {0x0D81, 0x0D81}, {0x0DCA, 0x0DCA}, {0x0DCF, 0x0DCF}, {0x0DD2, 0x0DD4},
        {0x0DD6, 0x0DD6}, {0x0DDF, 0x0DDF}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
        {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35},
        {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F71, 0x0F7E}, {0x0F80, 0x0F84}, {0x0F86, 0x0F87},
        {0x0F8D, 0x0F97}, {0x0F99, 0x0FBC}, {0x0FC6, 0x0FC6}, {0x102D, 0x1030}, {0x1032, 0x1037},
        {0x1039, 0x103A}, {0x103D, 0x103E}, {0x1058, 0x1059}, {0x105E, 0x1060}, {0x1071, 0x1074},
        {0x1082, 0x1082}, {0x1085, 0x1086}, {0x108D, 0x108D}, {0x109D, 0x109D}, {0x135D, 0x135F},
        {0x1712, 0x1714}, {0x1732, 0x1733}, {0x1752, 0x1753}, {0x1772, 0x1773}, {0x17B4, 0x17B5},
        {0x17B7, 0x17BD}, {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x17DD, 0x17DD}, {0x180B, 0x180D},
        {0x180F, 0x180F}, {0x1885, 0x1886}, {0x18A9, 0x18A9}, {0x1920, 0x1922}, {0x1927, 0x1928},
        {0x1932, 0x1932}, {0x1939, 0x193B}, {0x1A17, 0x1A18}, {0x1A1B, 0x1A1B}, {0x1A56, 0x1A56},
        {0x1A58, 0x1A5E}, {0x1A60, 0x1A60}, {0x1A62, 0x1A62}, {0x1A65, 0x1A6C}, {0x1A73, 0x1A7C},
        {0x1A7F, 0x1A7F}, {0x1AB0, 0x1ACE}, {0x1B00, 0x1B03}, {0x1B34, 0x1B3A}, {0x1B3C, 0x1B3C},
        {0x1B42, 0x1B42}, {0x1B6B, 0x1B73}, {0x1B80, 0x1B81}, {0x1BA2, 0x1BA5}, {0x1BA8, 0x1BA9},
        {0x1BAB, 0x1BAD}, {0x1BE6, 0x1BE6}, {0x1BE8, 0x1BE9}, {0x1BED, 0x1BED}, {0x1BEF, 0x1BF1},
        {0x1C2C, 0x1C33}, {0x1C36, 0x1C37}, {0x1CD0, 0x1CD2}, {0x1CD4, 0x1CE0}, {0x1CE2, 0x1CE8},
        {0x1CED, 0x1CED}, {0x1CF4, 0x1CF4}, {0x1CF8, 0x1CF9}, {0x1DC0, 0x1DFF}, {0x200C, 0x200C},
        {0x20D0, 0x20F0}, {0x2CEF, 0x2CF1}, {0x2D7F, 0x2D7F}, {0x2DE0, 0x2DFF}, {0x302A, 0x302F},
        {0x3099, 0x309A}, {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1},
        {0xA802, 0xA802}, {0xA806, 0xA806}, {0xA80B, 0xA80B}, {0xA825, 0xA826}, {0xA82C, 0xA82C},
        {0xA8C4, 0xA8C5}, {0xA8E0, 0xA8F1}, {0xA8FF, 0xA8FF}, {0xA926, 0xA92D}, {0xA947, 0xA951},
        {0xA980, 0xA982}, {0xA9B3, 0xA9B3}, {0xA9B6, 0xA9B9}, {0xA9BC, 0xA9BD}, {0xA9E5, 0xA9E5},
        {0xAA29, 0xAA2E}, {0xAA31, 0xAA32}, {0xAA35, 0xAA36}, {0xAA43, 0xAA43}, {0xAA4C, 0xAA4C},
        {0xAA7C, 0xAA7C}, {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4}, {0xAAB7, 0xAAB8}, {0xAABE, 0xAABF},
        {0xAAC1, 0xAAC1}, {0xAAEC, 0xAAED}, {0xAAF6, 0xAAF6}, {0xABE5, 0xABE5}, {0xABE8, 0xABE8},
        {0xABED, 0xABED}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFF9E, 0xFF9F},
        {0x101FD, 0x101FD}, {0x102E0, 0x102E0}, {0x10376, 0x1037A}, {0x10A01, 0x10A03},
        {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F},
        {0x10AE5, 0x10AE6}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC}, {0x10F46, 0x10F50},
        {0x10F82, 0x10F85}, {0x11001, 0x11001}, {0x11038, 0x11046}, {0x11070, 0x11070},
        {0x11073, 0x11074}, {0x1107F, 0x11081}, {0x110B3, 0x110B6}, {0x110B9, 0x110BA},
        {0x110C2, 0x110C2}, {0x11100, 0x11102}, {0x11127, 0x1112B}, {0x1112D, 0x11134},
        {0x11173, 0x11173}, {0x11180, 0x11181}, {0x111B6, 0x111BE}, {0x111C9, 0x111CC},
        {0x111CF, 0x111CF}, {0x1122F, 0x11231}, {0x11234, 0x11234}, {0x11236, 0x11237},
        {0x1123E, 0x1123E}, {0x112DF, 0x112DF}, {0x112E3, 0x112EA}, {0x11300, 0x11301},
        {0x1133B, 0x1133C}, {0x1133E, 0x1133E}, {0x11340, 0x11340}, {0x11357, 0x11357},
        {0x11366, 0x1136C}, {0x11370, 0x11374}, {0x11438, 0x1143F}, {0x11442, 0x11444},
        {0x11446, 0x11446}, {0x1145E, 0x1145E}, {0x114B0, 0x114B0}, {0x114B3, 0x114B8},
        {0x114BA, 0x114BA}, {0x114BD, 0x114BD}, {0x114BF, 0x114C0}, {0x114C2, 0x114C3},
        {0x115AF, 0x115AF}, {0x115B2, 0x115B5}, {0x115BC, 0x115BD}, {0x115BF, 0x115C0},
        {0x115DC, 0x115DD}, {0x11633, 0x1163A}, {0x1163D, 0x1163D}, {0x1163F, 0x11640},
        {0x116AB, 0x116AB}, {0x116AD, 0x116AD}, {0x116B0, 0x116B5}, {0x116B7, 0x116B7},
        {0x1171D, 0x1171F}, {0x11722, 0x11725}, {0x11727, 0x1172B}, {0x1182F, 0x11837},
        {0x11839, 0x1183A}, {0x11930, 0x11930}, {0x1193B, 0x1193C}, {0x1193E, 0x1193E},
        {0x11943, 0x11943}, {0x119D4, 0x119D7}, {0x119DA, 0x119DB}, {0x119E0, 0x119E0},
        {0x11A01, 0x11A0A}, {0x11A33, 0x11A38}, {0x11A3B, 0x11A3E}, {0x11A47, 0x11A47},
        {0x11A51, 0x11A56}, {0x11A59, 0x11A5B}, {0x11A8A, 0x11A96}, {0x11A98, 0x11A99},
        {0x11C30, 0x11C36}, {0x11C38, 0x11C3D}, {0x11C3F, 0x11C3F}, {0x11C92, 0x11CA7},
        {0x11CAA, 0x11CB0}, {0x11CB2, 0x11CB3}, {0x11CB5, 0x11CB6}, {0x11D31, 0x11D36},
        {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D45}, {0x11D47, 0x11D47},
        {0x11D90, 0x11D91}, {0x11D95, 0x11D95}, {0x11D97, 0x11D97}, {0x11EF3, 0x11EF4},
        {0x16AF0, 0x16AF4}, {0x16B30, 0x16B36}, {0x16F4F, 0x16F4F}, {0x16F8F, 0x16F92},
        {0x16FE4, 0x16FE4}, {0x1BC9D, 0x1BC9E}, {0x1CF00, 0x1CF2D}, {0x1CF30, 0x1CF46},
        {0x1D165, 0x1D165}, {0x1D167, 0x1D169}, {0x1D16E, 0x1D172}, {0x1D17B, 0x1D182},
        {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0x1DA00, 0x1DA36},
        {0x1DA3B, 0x1DA6C}, {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84}, {0x1DA9B, 0x1DA9F},
        {0x1DAA1, 0x1DAAF}, {0x1E000, 0x1E006}, {0x1E008, 0x1E018}, {0x1E01B, 0x1E021},
        {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E130, 0x1E136}, {0x1E2AE, 0x1E2AE},
        {0x1E2EC, 0x1E2EF}, {0x1E8D0, 0x1E8D6}, {0x1E944, 0x1E94A}, {0xE0020, 0xE007F},
        {0xE0100, 0xE01EF},
    };
    // upper_bound finds the first range that starts after cp, so the range before it is the one
    // that could hold cp. This needs the table ascending and without overlaps. 0x0301 lands on the
    // range starting at 0x0483, and the one before, 0x0300 to 0x036F, contains it; 0x0370 lands on
    // the same place but lies past that range's end.
    const Range* r = std::upper_bound(std::begin(kExtend), std::end(kExtend), cp,
                                      [](std::uint32_t v, const Range& x) { return v < x.lo; });
    // When cp is below the first range there is no earlier entry, so begin has to be ruled out
    // before stepping back.
    return r != std::begin(kExtend) && cp <= (r - 1)->hi;
}

// Characters that the unknown-member report writes as \u{X}: controls,
// format and separator characters, private use, noncharacters and the
// combining marks, so that a name always reads unambiguously.
bool needs_code_escape(std::uint32_t cp) noexcept {
    struct Range {
        std::uint32_t lo, hi;
    };
    static constexpr Range kRanges[] = {
        {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0300, 0x036F},
        {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
        {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0600, 0x0605},   {0x0610, 0x061A},
        {0x061C, 0x061C},   {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DD},
        {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180B, 0x180F},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
        {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x20D0, 0x20FF},
        {0x3000, 0x3000},   {0x302A, 0x302F},   {0x3099, 0x309A},   {0xD800, 0xF8FF},
        {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
        {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
    };
    if ((cp & 0xFFFE) == 0xFFFE) return true;  // the two noncharacters of every plane
    if (is_grapheme_extend(cp)) return true;    // every combining character
    for (const Range& r : kRanges)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

}  // namespace

// Puts the name in double quotes and decodes it one code point at a time, because the choice
// between copying and escaping is made on code points and not on bytes. Printable characters
// outside ASCII are copied as their original bytes.
std::string quote_name(std::string_view name) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    std::size_t i = 0;
    while (i < name.size()) {
        // Names come from the strict reader, so they are well-formed UTF-8.
        unsigned char c = s[i];
        // The lead byte gives the length of the sequence. The line after it cuts that length at
        // the end of the name, so the continuation loop cannot read past the view; n stays at
        // least 1, which keeps the outer loop moving.
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + n > name.size()) n = name.size() - i;
        // Shifting 0x7F right by n leaves the payload bits of the lead byte: 0x1F for two bytes,
        // 0x0F for three, 0x07 for four. The bytes C3 A9 give 3, then 3 * 64 + 0x29, which is
        // 0xE9.
        std::uint32_t cp = n == 1 ? c : (c & (0x7Fu >> n));
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3Fu);
        switch (cp) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case 0: out += "\\0"; break;
            default:
                if (needs_code_escape(cp)) {
                    char buf[16];
                    auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
                    out += "\\u{";
                    out.append(buf, r.ptr);
                    out += '}';
                } else {
                    out.append(name.substr(i, n));
                }
        }
        i += n;
    }
    out += '"';
    return out;
}

// Only the JSON reader's verdict is given here: a tree that comes back may still break the
// passport rules, which validate checks.
Result<json::Value, PassportError> parse(std::string_view text) {
    auto r = json::parse(text);
    if (!r) return Err{PassportError{PassportError::Kind::Json, {r.error().text()}}};
    return std::move(r).value();
}

bool is_rfc3339(std::string_view s) noexcept {
    // The shortest accepted form is 19 characters of date and time plus a one-letter zone. This
    // test also covers the fixed positions read below, up to s[19].
    if (s.size() < 20) return false;
    auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
    auto two = [&](std::size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); };
    // The positions must be known to hold digits before two() does arithmetic on them. The
    // separators between them are checked next.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        if (!digit(i)) return false;
    if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return false;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
    int year = two(0) * 100 + two(2);
    int month = two(5), day = two(8), hour = two(11), minute = two(14), second = two(17);
    if (month < 1 || month > 12) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days = kDays[month - 1];
    // The Gregorian leap rule: 2000 is divisible by 400 and has 29 days in February, 1900 is
    // divisible by 100 but not by 400 and has 28.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) days = 29;
    // A second of 60 is let through for leap seconds, at whatever hour and minute it is written.
    if (day < 1 || day > days || hour > 23 || minute > 59 || second > 60) return false;
    std::size_t p = 19;
    // A fraction is optional but needs at least one digit, and something must follow it. Stopping
    // when p reaches the end also keeps the zone tests below from reading past the text.
    if (s[p] == '.') {
        ++p;
        std::size_t start = p;
        while (p < s.size() && digit(p)) ++p;
        if (p == start || p == s.size()) return false;
    }
    if (s[p] == 'Z' || s[p] == 'z') return p + 1 == s.size();
    if (s[p] != '+' && s[p] != '-') return false;
    // A numeric offset takes exactly six characters, as in "+02:00", and has to end the text.
    // Knowing the size makes the reads up to p + 5 valid.
    if (s.size() != p + 6) return false;
    if (!digit(p + 1) || !digit(p + 2) || s[p + 3] != ':' || !digit(p + 4) || !digit(p + 5))
        return false;
    return two(p + 1) < 24 && two(p + 4) < 60;
}

// Gathers messages across the whole document instead of stopping at the first one, so an author
// can correct them in one go. Sections are visited in a fixed order, which keeps the list the same
// for the same input. A root that is not an object ends it at once, since there are no members to
// look at.
Result<Summary, PassportError> validate(const json::Value& root) {
    Messages msgs;
    if (!root.is_object())
        return Err{PassportError{PassportError::Kind::Invalid, {"root must be an object"}}};

    check_keys(root,
               {"schema", "version", "id", "created", "body", "lens", "illuminant", "patches",
                "delta_e", "license", "signature"},
               "root", msgs);
    if (!is_string_eq(root.find("schema"), "vesk.passport"))
        msgs.emplace_back("schema must be 'vesk.passport'");
    if (!is_string_eq(root.find("version"), "0.1.0"))
        msgs.emplace_back("version must be '0.1.0'");
    if (!is_ulid(root.find("id"))) msgs.emplace_back("id must be a 26-character Crockford ULID");
    const Value* created = root.find("created");
    if (created == nullptr || !created->is_string() || !is_rfc3339(created->as_string()))
        msgs.emplace_back("created must be an RFC 3339 date-time");

    const Value* body = root.find("body");
    if (body == nullptr || !body->is_object()) {
        msgs.emplace_back("body must be an object");
    } else {
        check_keys(*body, {"make", "model", "firmware", "serial"}, "body", msgs);
        if (!is_nonempty_string(body->find("make")))
            msgs.emplace_back("body.make must be a non-empty string");
        if (!is_nonempty_string(body->find("model")))
            msgs.emplace_back("body.model must be a non-empty string");
        if (!is_nonempty_string(body->find("firmware")))
            msgs.emplace_back("body.firmware must be a non-empty string");
        if (!is_absent_null_or_string(body->find("serial")))
            msgs.emplace_back("body.serial must be a string or null");
    }

    const Value* lens = root.find("lens");
    if (lens == nullptr || !lens->is_object()) {
        msgs.emplace_back("lens must be an object");
    } else {
        check_keys(*lens, {"model", "focal_length_mm", "aperture", "serial"}, "lens", msgs);
        if (!is_nonempty_string(lens->find("model")))
            msgs.emplace_back("lens.model must be a non-empty string");
        for (std::string_view name : {"focal_length_mm", "aperture"}) {
            std::string path = "lens.";
            path += name;
            auto v = finite_num(lens->find(name), path, msgs);
            // Written as a negated comparison so that a value which does not compare at all would
            // be refused too. Zero is not positive and is refused.
            if (v && !(*v > 0)) msgs.push_back(path + " must be a positive number");
        }
        if (!is_absent_null_or_string(lens->find("serial")))
            msgs.emplace_back("lens.serial must be a string or null");
    }

    const Value* ill = root.find("illuminant");
    if (ill == nullptr || !ill->is_object()) {
        msgs.emplace_back("illuminant must be an object");
    } else {
        check_keys(*ill, {"type", "cct_k", "cri"}, "illuminant", msgs);
        if (!is_one_of(ill->find("type"),
                       {"daylight", "tungsten", "led", "flash", "mixed", "unknown"}))
            msgs.emplace_back("illuminant.type is not a known value");
        auto cct = finite_num(ill->find("cct_k"), "illuminant.cct_k", msgs);
        // Both ends are allowed: 1000 and 20000 pass, 999 and 20001 do not.
        if (cct && !(*cct >= 1000 && *cct <= 20000))
            msgs.emplace_back("illuminant.cct_k must be 1000..20000");
        const Value* cri = ill->find("cri");
        if (cri != nullptr && !cri->is_null()) {
            // A value of the wrong type is turned into -1, which lies outside the range, so wrong
            // type and wrong size share the one message below. An absent or null cri is accepted
            // without a message.
            double c = cri->is_number() ? cri->to_double() : -1;
            if (!(c >= 0 && c <= 100)) msgs.emplace_back("illuminant.cri must be null or 0..100");
        }
    }

    std::vector<double> computed;
    const Value* patches = root.find("patches");
    if (patches == nullptr || !patches->is_array() || patches->as_array().empty() ||
        patches->as_array().size() > 64) {
        msgs.emplace_back("patches must be an array of 1..64 items");
    } else {
        // Holds the well-formed ids seen so far. A linear search is enough because the list has at
        // most 64 entries.
        std::vector<std::string> ids;
        const auto& items = patches->as_array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Value& patch = items[i];
            std::string path = index_path("patches", i);
            if (!patch.is_object()) {
                msgs.push_back(path + " must be an object");
                continue;
            }
            check_keys(patch, {"id", "name", "reference_lab", "measured_lab", "delta_e"}, path,
                       msgs);
            const Value* id = patch.find("id");
            // This branch comes first because the ones after it call id->as_string(), which needs
            // id to be a present string. A malformed id is not remembered, so a second copy of it
            // is reported as malformed and not as a duplicate.
            if (!is_patch_id(id)) {
                msgs.push_back(path + ".id is not a patch id");
            } else if (std::find(ids.begin(), ids.end(), id->as_string()) != ids.end()) {
                msgs.push_back(path + ".id duplicates " + id->as_string());
            } else {
                ids.push_back(id->as_string());
            }
            if (!is_nonempty_string(patch.find("name")))
                msgs.push_back(path + ".name must be a non-empty string");
            auto ref = lab3(patch.find("reference_lab"), path + ".reference_lab", msgs);
            auto meas = lab3(patch.find("measured_lab"), path + ".measured_lab", msgs);
            // The difference can be worked out only from two readable triples. When one is bad,
            // its own message stands and the stated delta_e is not looked at.
            if (ref && meas) {
                double e = patch_value(*ref, *meas);
                const Value* given = patch.find("delta_e");
                // The stated value may differ from the recomputed one by up to 0.05, which leaves
                // room for rounding: against a computed 5, 5.04 passes and 5.06 is reported.
                if (given == nullptr || !given->is_number()) {
                    msgs.push_back(path + ".delta_e must be a number");
                } else if (std::fabs(given->to_double() - e) > 0.05) {
                    msgs.push_back(path + ".delta_e " + shortest(given->to_double()) +
                                   " != CIE76 " + shortest(e));
                }
                // The recomputed value is stored, not the stated one, and also when the two
                // disagree. The mean and maximum below therefore rest on the Lab data alone.
                computed.push_back(e);
            }
        }
    }

    // The maximum starts at the lowest double so that the first patch replaces it. These starting
    // values cannot reach a summary: with nothing computed, either the patches array or its items
    // have already added a message.
    double mean = 0, max = std::numeric_limits<double>::lowest();
    if (!computed.empty()) {
        double sum = 0;
        for (double e : computed) {
            sum += e;
            if (e > max) max = e;
        }
        mean = sum / static_cast<double>(computed.size());
    }

    const Value* de = root.find("delta_e");
    if (de == nullptr || !de->is_object()) {
        msgs.emplace_back("delta_e must be an object");
    } else {
        check_keys(*de, {"method", "avg", "max"}, "delta_e", msgs);
        if (!is_string_eq(de->find("method"), "CIE76"))
            msgs.emplace_back("delta_e.method must be 'CIE76'");
        auto avg = finite_num(de->find("avg"), "delta_e.avg", msgs);
        auto mx = finite_num(de->find("max"), "delta_e.max", msgs);
        if (avg && *avg < 0) msgs.emplace_back("delta_e.avg must be a non-negative number");
        if (mx && *mx < 0) msgs.emplace_back("delta_e.max must be a non-negative number");
        // With no computed patch there is nothing to compare, so the stated totals get just the
        // type and sign checks above.
        if (!computed.empty()) {
            // The tolerance is 0.02. Patches of 1, 2 and 2 have a mean of about 1.6667: a stated
            // 1.67 passes, while 1.64 is off by about 0.027 and is reported as 1.64 against 1.667.
            if (avg && std::fabs(*avg - mean) > 0.02)
                msgs.push_back("delta_e.avg " + shortest(*avg) + " != patch average " +
                               three_decimals(mean));
            if (mx && std::fabs(*mx - max) > 0.02)
                msgs.push_back("delta_e.max " + shortest(*mx) + " != patch max " +
                               three_decimals(max));
        }
    }

    const Value* lic = root.find("license");
    if (lic == nullptr || !lic->is_object()) {
        msgs.emplace_back("license must be an object");
    } else {
        check_keys(*lic, {"type", "holder", "terms"}, "license", msgs);
        if (!is_one_of(lic->find("type"),
                       {"all-rights-reserved", "cc0-1.0", "cc-by-4.0", "cc-by-sa-4.0", "custom"}))
            msgs.emplace_back("license.type is not a known value");
        if (!is_nonempty_string(lic->find("holder")))
            msgs.emplace_back("license.holder must be a non-empty string");
        if (!is_nonempty_string(lic->find("terms")))
            msgs.emplace_back("license.terms must be a non-empty string");
    }

    const Value* sig = root.find("signature");
    // The member has to be there even in an unsigned passport, where it is null. parse_signature
    // is more lenient and takes an absent member as unsigned.
    if (sig == nullptr || !(sig->is_null() || sig->is_object())) {
        msgs.emplace_back("signature must be null or an object");
    } else if (sig->is_object()) {
        check_keys(*sig, {"alg", "public_key", "value"}, "signature", msgs);
        if (!is_string_eq(sig->find("alg"), "ed25519"))
            msgs.emplace_back("signature.alg must be 'ed25519'");
        // Without padding, 32 bytes are 256 bits and need 43 characters of six bits, with 2 bits
        // over; 64 bytes are 512 bits and need 86, with 4 over.
        if (!is_b64url_of(sig->find("public_key"), 43))
            msgs.emplace_back("signature.public_key must be 32 bytes base64url (43 chars)");
        if (!is_b64url_of(sig->find("value"), 86))
            msgs.emplace_back("signature.value must be 64 bytes base64url (86 chars)");
    }

    if (!msgs.empty()) return Err{PassportError{PassportError::Kind::Invalid, std::move(msgs)}};
    Summary s;
    // With no messages left, each item of the array was an object with two readable triples and
    // added one value, so this count equals the array's length.
    s.patch_count = computed.size();
    s.mean_de = mean;
    s.max_de = max;
    return s;
}

namespace {

// The largest magnitude written for an integer. write_number applies the same bound, as 1e9, to
// doubles, and the two have to stay equal for 5 and 5.0 to be treated alike across the range.
constexpr std::uint64_t kIntLimit = 1000000000;

// Declared ahead because objects and values write each other recursively.
Status<std::string> write_value(const Value& v, std::string& out);

// Writes the members in byte order of their names and without whitespace, so two documents that
// differ just in layout or member order give the same text: {"b":1, "a":[true]} becomes
// {"a":[true],"b":1}. On an error out keeps what was written so far, and canonical_text drops it.
Status<std::string> write_object(const Value& obj, bool omit_signature, std::string& out) {
    out += '{';
    bool first = true;
    for (const json::Member* m : sorted_members(obj.as_object())) {
        if (omit_signature && m->key == "signature") continue;
        // The comma depends on what has been written, not on the member's position, so leaving out
        // the signature cannot produce a stray comma.
        if (!first) out += ',';
        first = false;
        json::write_string(out, m->key);
        out += ':';
        if (auto st = write_value(m->value, out); !st) return st;
    }
    out += '}';
    return {};
}

// Gives a number one spelling whichever way the reader stored it, because the signature covers the
// exact bytes. Values that would need an exponent are refused instead of rounded or written in a
// second notation.
Status<std::string> write_number(const Value& v, std::string& out) {
    const char* kRange = " needs exponent form; v0 canonical range is 1e-4..1e9";
    switch (v.kind()) {
        case Kind::UInt: {
            std::uint64_t u = v.as_uint();
            if (u > kIntLimit) {
                std::string m = "integer ";
                json::write_uint(m, u);
                return Err{m + kRange};
            }
            json::write_uint(out, u);
            return {};
        }
        case Kind::Int: {
            std::int64_t i = v.as_int();
            if (i < -static_cast<std::int64_t>(kIntLimit) ||
                i > static_cast<std::int64_t>(kIntLimit)) {
                std::string m = "integer ";
                json::write_int(m, i);
                return Err{m + kRange};
            }
            json::write_int(out, i);
            return {};
        }
        default: break;
    }
    double x = v.as_double_exact();
    if (!std::isfinite(x)) return Err{std::string("non-finite number")};
    // Zero has to be handled before the magnitude test, which would refuse it as too small.
    // Negative zero also compares equal to 0 and is written without its sign.
    if (x == 0) {
        out += '0';
        return {};
    }
    double a = std::fabs(x);
    // Both limits are themselves allowed: 0.0001 and 1000000000 are written, 0.00005 is refused
    // and quoted in the error.
    if (a < 0.0001 || a > 1e9) return Err{"number " + shortest(x) + kRange};
    // A whole double is written as an integer, so 5.0 and 5 give the same text. The cast cannot
    // overflow, since the magnitude is at most 1e9 here.
    if (std::trunc(x) == x) {
        json::write_int(out, static_cast<std::int64_t>(x));
    } else {
        append_shortest(out, x);
    }
    return {};
}

Status<std::string> write_value(const Value& v, std::string& out) {
    switch (v.kind()) {
        case Kind::Null: out += "null"; return {};
        case Kind::Bool: out += v.as_bool() ? "true" : "false"; return {};
        case Kind::UInt:
        case Kind::Int:
        case Kind::Double: return write_number(v, out);
        case Kind::String: json::write_string(out, v.as_string()); return {};
        case Kind::Array: {
            // Array items keep their order, unlike object members, since their position carries
            // meaning.
            out += '[';
            bool first = true;
            for (const Value& item : v.as_array()) {
                if (!first) out += ',';
                first = false;
                if (auto st = write_value(item, out); !st) return st;
            }
            out += ']';
            return {};
        }
        // Passing false here limits the omission to the root: a member named "signature" deeper in
        // the document is still written.
        case Kind::Object: return write_object(v, false, out);
    }
    return {};
}

PassportError canonical_error(std::string m) {
    return PassportError{PassportError::Kind::Canonical, {std::move(m)}};
}
PassportError signature_error(std::string m) {
    return PassportError{PassportError::Kind::Signature, {std::move(m)}};
}

}  // namespace

// With omit_signature set, the result is the message that a signature covers; without it, the
// whole document in canonical form. It does not need a validated root, only an object whose
// numbers lie in the writable range.
Result<std::string, PassportError> canonical_text(const json::Value& root, bool omit_signature) {
    if (!root.is_object()) return Err{canonical_error("passport root must be an object")};
    std::string out;
    if (auto st = write_object(root, omit_signature, out); !st)
        return Err{canonical_error(st.error())};
    return out;
}

// Collects six bits per character and gives out a byte whenever eight are waiting. Padding,
// whitespace and the '+' and '/' of standard base64 are refused, and empty text gives an empty
// result rather than a failure.
std::optional<std::vector<std::uint8_t>> b64url_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        std::uint32_t six;
        if (c >= 'A' && c <= 'Z')
            six = c - 'A';
        else if (c >= 'a' && c <= 'z')
            six = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            six = c - '0' + 52;
        else if (c == '-')
            six = 62;
        else if (c == '_')
            six = 63;
        else
            return std::nullopt;
        // At most 12 bits are waiting at this point, so keeping 16 loses nothing still needed
        // while older bits fall away.
        acc = ((acc << 6) | six) & 0xFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Bits left after the last whole byte must be zero, or the same bytes could be spelled in
    // several ways. "TWE" gives the bytes 77 and 97 with two zero bits over; "TWF" carries the
    // same two bytes but has a spare bit set and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// Has three outcomes: an error for a malformed signature, success with an empty optional for an
// unsigned passport, and success with the decoded bytes. It does its own type checks, so it can be
// called on a root object that has not been validated.
Result<std::optional<PassportSignature>, PassportError> parse_signature(const json::Value& root) {
    using R = Result<std::optional<PassportSignature>, PassportError>;
    const Value* sig = root.find("signature");
    if (sig == nullptr || sig->is_null()) return R(std::optional<PassportSignature>());
    if (!sig->is_object()) return Err{signature_error("signature must be null or an object")};
    if (!is_string_eq(sig->find("alg"), "ed25519"))
        return Err{signature_error("signature.alg must be 'ed25519'")};
    const Value* pk = sig->find("public_key");
    std::optional<std::vector<std::uint8_t>> key, value;
    // The assignment inside the condition does the decoding, and it runs only once pk is known to
    // be a string. Getting past this line means key holds a value.
    if (pk == nullptr || !pk->is_string() || !(key = b64url_decode(pk->as_string())))
        return Err{signature_error("signature.public_key is not base64url")};
    const Value* val = sig->find("value");
    if (val == nullptr || !val->is_string() || !(value = b64url_decode(val->as_string())))
        return Err{signature_error("signature.value is not base64url")};
    // The sizes are checked on the decoded bytes before the copies below, which write as many
    // bytes as the vectors hold into the fixed fields of the result.
    if (key->size() != 32)
        return Err{signature_error("signature.public_key must decode to 32 bytes")};
    if (value->size() != 64)
        return Err{signature_error("signature.value must decode to 64 bytes")};
    PassportSignature out;
    std::copy(key->begin(), key->end(), out.public_key.begin());
    std::copy(value->begin(), value->end(), out.value.begin());
    return R(std::optional<PassportSignature>(out));
}

// The order decides which error a caller sees: broken rules come before signature problems, and
// the curve arithmetic runs last, on a document that passed the other steps.
Status<PassportError> verify_document(const json::Value& root) {
    if (auto v = validate(root); !v) return Err{std::move(v).error()};
    auto sig = parse_signature(root);
    if (!sig) return Err{std::move(sig).error()};
    // A valid passport without a signature is a failure here, of the signature kind. Callers that
    // accept unsigned passports have to use validate instead.
    if (!sig.value()) return Err{signature_error("unsigned passport")};
    // The signature member is left out because a signature cannot cover itself. This step can
    // still fail after validation: a Lab component of 0.00001 is a finite number and passes there,
    // but lies below the canonical range.
    auto text = canonical_text(root, true);
    if (!text) return Err{std::move(text).error()};
    // Both references point into the local results text and sig, which live until the function
    // returns.
    const std::string& msg = text.value();
    const PassportSignature& s = *sig.value();
    if (!ed25519::verify(s.public_key.data(), reinterpret_cast<const std::uint8_t*>(msg.data()),
                         msg.size(), s.value.data()))
        return Err{signature_error("signature does not verify")};
    return {};
}

}  // namespace vesk::passport
