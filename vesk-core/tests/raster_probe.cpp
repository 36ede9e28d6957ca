// Prints what the raster conversions make of given pixels, for the NumPy oracle.
//   raster_probe encode FILE   FILE holds "r g b a" float lines; prints one line
//                              per pixel: four to_srgb8 bytes, four to_srgb16 samples
//   raster_probe decode        prints the 256 values of from_srgb8 for each byte
//                              (colour and alpha), shortest round-trip form
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "raster.h"

namespace {

bool slurp(const char* path, std::string& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return true;
}

// Without a precision argument to_chars writes the shortest text that reads back to the same
// float. It adds no terminator, so r.ptr marks the end.
void put(std::string& s, auto v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

}  // namespace

// Exits with 2 for bad usage or input and 1 if the raster refuses the bytes. Output is collected
// and written at the end, so a failed run prints nothing.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string_view mode = argv[1];
    std::string out;
    if (mode == "decode") {
        std::vector<std::uint8_t> bytes(256 * 4);
        // Pixel i has byte i in all four channels, so one image covers both the colour curve and
        // alpha.
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 4; ++c) bytes[i * 4 + c] = static_cast<std::uint8_t>(i);
        auto r = vesk::FloatRgba::from_srgb8(256, 1, bytes);
        if (!r) return 1;
        for (int i = 0; i < 256; ++i) {
            put(out, r->data[i * 4]);
            out += ' ';
            put(out, r->data[i * 4 + 3]);
            out += '\n';
        }
    } else if (mode == "encode" && argc >= 3) {
        std::string text;
        if (!slurp(argv[2], text)) return 2;
        std::vector<float> values;
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            // Only spaces and newlines separate numbers; a tab or carriage return reaches
            // from_chars and ends the run with 2.
            if (*p == ' ' || *p == '\n') {
                ++p;
                continue;
            }
            float v;
            const char* q = p;
            // The sign is removed here and restored by negation, so "-0" still yields negative
            // zero.
            bool neg = false;
            if (*q == '-') {
                neg = true;
                ++q;
            }
            auto r = std::from_chars(q, end, v);
            // This also catches numbers outside the float range, such as 1e99.
            if (r.ec != std::errc()) return 2;
            values.push_back(neg ? -v : v);
            p = r.ptr;
        }
        if (values.size() % 4 != 0) return 2;
        vesk::FloatRgba img = vesk::FloatRgba::transparent(values.size() / 4, 1);
        // The replacement has the same length as the zeros it overwrites, so data still fits width
        // x 1 x 4.
        img.data.assign(values.begin(), values.end());
        const auto b8 = img.to_srgb8();
        const auto b16 = img.to_srgb16();
        for (std::size_t i = 0; i < values.size(); i += 4) {
            for (int c = 0; c < 4; ++c) {
                put(out, static_cast<unsigned>(b8[i + c]));
                out += ' ';
            }
            for (int c = 0; c < 4; ++c) {
                put(out, static_cast<unsigned>(b16[i + c]));
                out += c == 3 ? '\n' : ' ';
            }
        }
    } else {
        return 2;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
