// vesk_dna_match_cube on any query and library. Input: 4 header bytes, then
// "@@\n"-separated parts: the library JSON and the query LUT text.
//   head[0] bit 0: query from the input's text; else a 33-point cube made
//           here from head[1..2] (a query must be of size 33 to reach the
//           library, and a fuzzed text of that size is rarely found)
//   head[3] top_k (signed)
// Two-call rule; a result is a JSON array that is valid UTF-8.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz_common.h"
#include "vesk_core.h"

namespace {

// A display-referred 33-point cube: a gamma curve with a colour tilt, with
// short numbers (the reader's work grows with the text).
std::string make_cube(std::uint8_t g, std::uint8_t tilt) {
    const double gamma = 0.4 + g / 128.0;
    const double t = (tilt - 128) / 1024.0;
    std::string s = "LUT_3D_SIZE 33\n";
    char buf[32];
    for (int b = 0; b < 33; ++b)
        for (int gr = 0; gr < 33; ++gr)
            for (int r = 0; r < 33; ++r) {
                const double v[3] = {std::pow(r / 32.0, gamma) + t * (b / 32.0),
                                     std::pow(gr / 32.0, gamma),
                                     std::pow(b / 32.0, gamma) - t * (r / 32.0)};
                for (int c = 0; c < 3; ++c) {
                    auto res = std::to_chars(buf, buf + sizeof buf, v[c],
                                             std::chars_format::fixed, 4);
                    s.append(buf, res.ptr);
                    s += c < 2 ? ' ' : '\n';
                }
            }
    return s;
}

bool is_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (n == 9 || i + n >= s.size() + (n ? 0 : 1)) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size, 4, 2);
    const std::string& looks = in.parts[0];
    // The made cubes are kept: 16 gammas times 8 tilts, made once each.
    static std::map<int, std::string> made;
    std::string cube;
    if (in.head[0] & 1) {
        cube = in.parts[1];
    } else {
        const int g = in.head[1] % 16 * 16, tilt = 128 + (in.head[2] % 8 - 4) * 24;
        std::string& c = made[g << 8 | tilt];
        if (c.empty()) c = make_cube(static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(tilt));
        cube = c;
    }
    const auto top_k = static_cast<std::int32_t>(static_cast<std::int8_t>(in.head[3]));

    const auto call = [&](char* dst, std::size_t dst_len) {
        return vesk_dna_match_cube(cube.data(), cube.size(), looks.data(), looks.size(), top_k,
                                   dst, dst_len);
    };
    // Each call reads a 33-point cube, so the whole two-call check runs for
    // one input in four; the others fetch the text once.
    std::string text;
    std::int64_t n = 0;
    if ((in.head[0] & 6) == 0) {
        n = fuzz::two_call(call, text);
    } else {
        auto room = fuzz::sentinel_buffer<char>(1 << 16);
        n = call(room.data(), room.size());
        if (n < 0) fuzz::require(fuzz::untouched(room));
        if (n >= 0 && static_cast<std::size_t>(n) <= room.size()) text.assign(room.data(), n);
        else if (n >= 0) return 0;
    }
    fuzz::require(n >= -1);
    if (n < 0) return 0;
    fuzz::require(text.size() >= 2 && text.front() == '[' && text.back() == ']');
    fuzz::require(is_utf8(text));
    return 0;
}
