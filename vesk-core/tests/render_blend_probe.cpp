// Prints the blend formulas and the compositing step on a grid of inputs for
// render_blend_test.py. Every float is written as the hex of its 32 bits.
//
//   B <mode> <cb r g b> <cs r g b> <out r g b>     blend_rgb on encoded values
//   P <i> <parent r g b a> <layer r g b a>          composite inputs (linear)
//   C <mode> <opacity> <i> <out r g b a>            composite outputs
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render.h"

namespace {

std::string out;

void put_hex(float v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, std::bit_cast<std::uint32_t>(v), 16);
    out.push_back(' ');
    out.append(buf, r.ptr);
}
void put_int(std::size_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.push_back(' ');
    out.append(buf, r.ptr);
}

struct Lcg {
    std::uint32_t s = 20261221u;
    std::uint32_t next() { return s = s * 1664525u + 1013904223u; }
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
    std::size_t pick(std::size_t n) { return (next() >> 16) % n; }
};

}  // namespace

int main() {
    using namespace vesk::render;
    Lcg rng;

    // Encoded triples: every boundary value of the formulas on each channel,
    // greys, saturated colours, values above 1, and random ones.
    const float ev[] = {0.0f, 0.1f, 0.25f, 0.3f, 0.5f, 0.6f, 0.75f, 0.9f, 1.0f, 1.2f};
    std::vector<std::array<float, 3>> tri;
    for (float a : ev) tri.push_back({a, ev[rng.pick(10)], ev[rng.pick(10)]});
    for (float a : {0.0f, 0.2f, 0.5f, 1.0f}) tri.push_back({a, a, a});
    tri.push_back({1.0f, 0.0f, 0.0f});
    tri.push_back({0.0f, 1.0f, 0.5f});
    tri.push_back({0.9f, 0.9f, 0.1f});
    tri.push_back({0.2f, 0.8f, 0.8f});
    tri.push_back({1.3f, 0.2f, 0.0f});
    for (int i = 0; i < 21; ++i) tri.push_back({rng.unit(), rng.unit(), rng.unit()});

    for (std::size_t m = 0; m < kBlendCount; ++m) {
        const auto mode = static_cast<Blend>(m);
        for (const auto& cb : tri)
            for (const auto& cs : tri) {
                out += "B ";
                out += blend_name(mode);
                for (float v : cb) put_hex(v);
                for (float v : cs) put_hex(v);
                for (float v : blend_rgb(mode, cb, cs)) put_hex(v);
                out.push_back('\n');
            }
    }

    // Linear pixels for the compositing step: 25 x 80 so that the rows are
    // spread over workers where the machine has them.
    const std::size_t w = 25, h = 80, n = w * h;
    const float lin[] = {0.0f,  1e-4f, 0.0031308f, 0.01f, 0.05f, 0.1f, 0.2f, 0.21404114f,
                         0.35f, 0.5f,  0.75f,      0.9f,  1.0f,  1.3f, -0.25f};
    const float alphas[] = {0.0f, 0.3f, 0.5f, 1.0f, 1.0f, 1.0f, 1.5f, -0.2f};
    auto channel = [&] { return rng.pick(3) == 0 ? rng.unit() * 1.1f : lin[rng.pick(15)]; };
    auto alpha = [&] { return rng.pick(4) == 0 ? rng.unit() : alphas[rng.pick(8)]; };
    vesk::FloatRgba parent = vesk::FloatRgba::transparent(w, h);
    vesk::FloatRgba layer = vesk::FloatRgba::transparent(w, h);
    for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) parent.data[i * 4 + c] = channel();
        parent.data[i * 4 + 3] = alpha();
        for (int c = 0; c < 3; ++c) layer.data[i * 4 + c] = channel();
        layer.data[i * 4 + 3] = alpha();
        out += "P";
        put_int(i);
        for (int c = 0; c < 4; ++c) put_hex(parent.data[i * 4 + c]);
        for (int c = 0; c < 4; ++c) put_hex(layer.data[i * 4 + c]);
        out.push_back('\n');
    }
    for (std::size_t m = 0; m < kBlendCount; ++m) {
        const auto mode = static_cast<Blend>(m);
        for (float op : {1.0f, 0.5f, 0.3f}) {
            vesk::FloatRgba p = parent.clone();
            composite(p, layer, mode, op);
            for (std::size_t i = 0; i < n; ++i) {
                out += "C ";
                out += blend_name(mode);
                put_hex(op);
                put_int(i);
                for (int c = 0; c < 4; ++c) put_hex(p.data[i * 4 + c]);
                out.push_back('\n');
            }
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
