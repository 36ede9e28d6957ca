// Prints results of the fit module for the NumPy oracles, with every double
// in shortest round-trip form.
//   fit_probe fit N SMOOTH PRIOR ITERS   stdin: count, then count lines "ir ig ib tr tg tb"
//   fit_probe curve                      stdin: n, n pairs "x y", m, m values x
// Output: one value triple (fit) or value (curve) per line, or "error: <message>".
#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "fit.h"

namespace {
std::vector<double> read_numbers() {
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::vector<double> out;
    const char* p = all.data();
    const char* end = p + all.size();
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
        if (p >= end) break;
        double v;
        auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc()) {
            std::fputs("bad number\n", stderr);
            std::exit(2);
        }
        out.push_back(v);
        p = r.ptr;
    }
    return out;
}

double arg(const char* s) {
    double v = 0;
    std::from_chars(s, s + std::char_traits<char>::length(s), v);
    return v;
}

void put(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::fwrite(buf, 1, static_cast<std::size_t>(r.ptr - buf), stdout);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    std::vector<double> in = read_numbers();
    if (mode == "fit" && argc == 6) {
        const std::size_t count = static_cast<std::size_t>(in.at(0));
        std::vector<vesk::Rgb> inputs(count), targets(count);
        for (std::size_t p = 0; p < count; ++p)
            for (int c = 0; c < 3; ++c) {
                inputs[p][c] = in.at(1 + 6 * p + c);
                targets[p][c] = in.at(1 + 6 * p + 3 + c);
            }
        vesk::FitOptions opt{arg(argv[3]), arg(argv[4]), static_cast<unsigned>(arg(argv[5]))};
        auto res =
            vesk::fit::fit_lattice(inputs, targets, static_cast<std::size_t>(arg(argv[2])), opt);
        if (!res) {
            std::printf("error: %s\n", res.error().c_str());
            return 0;
        }
        for (const auto& e : *res) {
            put(e[0]);
            std::fputc(' ', stdout);
            put(e[1]);
            std::fputc(' ', stdout);
            put(e[2]);
            std::fputc('\n', stdout);
        }
        return 0;
    }
    if (mode == "curve") {
        std::size_t i = 0;
        const std::size_t n = static_cast<std::size_t>(in.at(i++));
        std::vector<std::array<double, 2>> pts(n);
        for (auto& p : pts) {
            p[0] = in.at(i++);
            p[1] = in.at(i++);
        }
        auto curve = vesk::Curve::create(pts);
        if (!curve) {
            std::printf("error: %s\n", curve.error().c_str());
            return 0;
        }
        const std::size_t m = static_cast<std::size_t>(in.at(i++));
        for (std::size_t k = 0; k < m; ++k) {
            put(curve->eval(in.at(i++)));
            std::fputc('\n', stdout);
        }
        return 0;
    }
    return 2;
}
