// Reads 32-bit float bit patterns (hexadecimal, one a line) and prints the
// document writer's text for each, one a line.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "json.h"

int main() {
    char line[64];
    std::string out;
    while (std::fgets(line, sizeof line, stdin)) {
        std::uint32_t bits = 0;
        std::from_chars(line, line + std::strlen(line), bits, 16);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        out.clear();
        vesk::json::write_f32(out, v);
        out.push_back('\n');
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return 0;
}
