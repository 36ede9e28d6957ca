// Prints what the LUT reader and samplers make of a file, for the NumPy oracle.
//   lut_probe entries FILE          one line per entry: "r g b"
//   lut_probe sample FILE POINTS    one line per point of POINTS ("r g b" lines)
// Numbers are written in the shortest form that reads back exactly; a failed
// read prints "error: <message>" and exits with 1.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lut.h"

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

void put(std::string& line, double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    line.append(buf, r.ptr);
}

void put_triple(const std::array<double, 3>& t) {
    std::string line;
    for (int c = 0; c < 3; ++c) {
        if (c) line += ' ';
        put(line, t[c]);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string_view mode = argv[1];
    std::string text;
    if (!slurp(argv[2], text)) return 2;
    auto lut = vesk::lut::parse_lut(text);
    if (!lut) {
        std::printf("error: %s\n", lut.error().message.c_str());
        return 1;
    }
    if (mode == "entries") {
        const auto& data = lut->is_cube() ? lut->cube()->data : lut->lut1d()->data;
        for (const auto& e : data) put_triple(e);
        return 0;
    }
    if (mode != "sample" || argc < 4) return 2;
    std::string points;
    if (!slurp(argv[3], points)) return 2;
    std::size_t pos = 0;
    while (pos < points.size()) {
        std::size_t nl = points.find('\n', pos);
        if (nl == std::string::npos) nl = points.size();
        std::string_view line(points.data() + pos, nl - pos);
        pos = nl + 1;
        if (line.empty()) continue;
        std::array<double, 3> p{};
        for (int c = 0; c < 3; ++c) {
            const std::size_t sp = line.find(' ');
            auto v = vesk::lut::parse_number(line.substr(0, sp));
            if (!v) return 2;
            p[c] = *v;
            line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        }
        put_triple(lut->sample(p));
    }
    return 0;
}
