// The cube-text path on the row workers: long LUT texts read in parts give
// the serial reader's result (values, header, error and its line), and the
// writer and the shaping passes give the serial bytes with 1, 2, 3 and 8
// workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fit.h"
#include "lut.h"
#include "par.h"
#include "vesk_core.h"

using namespace vesk;
using Triple = std::array<double, 3>;

namespace {

bool same_bits(const std::vector<Triple>& a, const std::vector<Triple>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Triple)) == 0;
}

// Both readers on `text` under `threads` workers: the same verdict, message,
// kind, and for a table the same title, domain, size and entry bits.
void expect_same_read(const std::string& text, std::size_t threads, const std::string& what) {
    SCOPED_TRACE(what + " with " + std::to_string(threads) + " workers");
    auto serial = lut::parse_lut_serial(text);
    par::WorkerScope scope(threads);
    auto parts = lut::parse_lut(text);
    ASSERT_EQ(parts.ok(), serial.ok());
    if (!serial.ok()) {
        EXPECT_EQ(parts.error().message, serial.error().message);
        EXPECT_EQ(parts.error().kind, serial.error().kind);
        return;
    }
    ASSERT_EQ(parts->is_cube(), serial->is_cube());
    if (serial->is_cube()) {
        const Cube& a = *parts->cube();
        const Cube& b = *serial->cube();
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.title, b.title);
        EXPECT_EQ(std::memcmp(&a.domain_min, &b.domain_min, sizeof a.domain_min), 0);
        EXPECT_EQ(std::memcmp(&a.domain_max, &b.domain_max, sizeof a.domain_max), 0);
        EXPECT_TRUE(same_bits(a.data, b.data));
    }
}

// A 33^3 cube text with the corners of the grammar spread through it:
// CR LF endings, blank and comment lines, header lines in the middle (the
// last of a kind wins), long and exponent numbers, inf and nan.
std::string busy_cube(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string t = "# made for the reader\r\nTITLE \"first\"\nLUT_3D_SIZE 33\n";
    const int n = 33 * 33 * 33;
    for (int i = 0; i < n; ++i) {
        if (i == n / 3) t += "TITLE \"second \"\"quoted\"\"\"\r\n";
        if (i == n / 2) t += "DOMAIN_MIN -0.1 0 0.05\n  \t\nDOMAIN_MAX 1 1.2e0 0.99\n";
        if (rng() % 997 == 0) t += "# a comment line\n";
        if (rng() % 1009 == 0) t += "\n   \n";
        for (int c = 0; c < 3; ++c) {
            char buf[64];
            const unsigned k = rng() % 50;
            const double v = static_cast<double>(rng() % 1000001) / 1e6;
            if (k == 0)
                std::snprintf(buf, sizeof buf, "%.17g", v * 3.1);
            else if (k == 1)
                std::snprintf(buf, sizeof buf, "%.4e", v);
            else if (k == 2)
                std::snprintf(buf, sizeof buf, "%s", rng() % 2 ? "inf" : "-NaN");
            else if (k == 3)
                std::snprintf(buf, sizeof buf, "+.%06u", static_cast<unsigned>(rng() % 1000000));
            else
                std::snprintf(buf, sizeof buf, "%.6f", v);
            t += buf;
            t += c < 2 ? (rng() % 7 == 0 ? "\t " : " ") : (rng() % 5 == 0 ? "\r\n" : "\n");
        }
    }
    return t;
}

}  // namespace

TEST(LutParallel, LongTextsReadInPartsAsSerially) {
    const std::string text = busy_cube(5);
    ASSERT_GT(text.size(), std::size_t{1} << 18);
    for (std::size_t threads : {1, 2, 3, 8}) expect_same_read(text, threads, "busy cube");
    // The header lines in the middle took effect.
    auto lut = lut::parse_lut(text);
    ASSERT_TRUE(lut.ok());
    EXPECT_EQ(lut->cube()->title, std::optional<std::string>("second \"\"quoted"));
    EXPECT_EQ(lut->cube()->domain_min[0], -0.1);
}

TEST(LutParallel, ErrorsAndTheirLinesAsSerially) {
    const std::string good = busy_cube(9);
    // Line starts at a spread of places, and the last line.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < good.size(); at = good.find('\n', at) + 1) {
        if (starts.empty() || at - starts.back() > good.size() / 23) starts.push_back(at);
        if (good.find('\n', at) == std::string::npos) break;
    }
    const char* breakers[] = {"0.5 0.5\n", "1 2 3 4\n", "0.1 x 0.3\n", "LUT_3D_SIZE -3\n",
                              "DOMAIN_MIN 0 0\n", "LUT_1D_SIZE 4\n", "# Panasonic VLT file\n"};
    for (const char* b : breakers)
        for (std::size_t at : starts) {
            std::string t = good;
            t.insert(at, b);
            expect_same_read(t, 8, std::string("inserted ") + b);
        }
    // Too few and too many entries.
    std::string short_text = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
    expect_same_read(short_text, 8, "one entry short");
    expect_same_read(good + "0 0 0\n", 8, "one entry more");
    expect_same_read(good + "0 0 0", 8, "one more without a final break");
}

TEST(LutParallel, WriterAndShapingGiveTheSerialBytes) {
    std::mt19937_64 rng(11);
    Cube cube;
    cube.size = 41;  // 68921 entries: over 64 bands of entries
    cube.title = "shaped";
    cube.data.resize(41 * 41 * 41);
    for (Triple& e : cube.data)
        for (double& v : e) {
            const auto k = rng() % 100;
            v = k == 0   ? std::numeric_limits<double>::quiet_NaN()
                : k == 1 ? -1e13
                : k == 2 ? 2.5e14
                         : static_cast<double>(rng() % 4000001) / 2e6 - 0.5;
        }
    std::string serial_text;
    {
        par::WorkerScope one(1);
        serial_text = fit::cube_text(cube, cube.title);
    }
    for (std::size_t threads : {2, 3, 8}) {
        par::WorkerScope scope(threads);
        EXPECT_EQ(fit::cube_text(cube, cube.title), serial_text) << threads;
    }
    // Curves and matrix with gamma through the C functions.
    const double master[] = {0, 0.05, 0.4, 0.3, 1, 0.9};
    const double blue[] = {0, 0, 0.5, 0.7, 1, 1};
    const double m[] = {1.1, -0.05, 0, 0.02, 0.95, 0.03, 0, 0.1, 0.9};
    auto chain = [&](std::optional<std::size_t> threads) {
        par::WorkerScope scope(threads);
        std::string a(serial_text.size() + 64, '\0');
        const auto la = vesk_lut_curve_cube(serial_text.data(), serial_text.size(), master, 3, nullptr, 0,
                                            nullptr, 0, blue, 3, a.data(), a.size());
        EXPECT_GT(la, 0);
        a.resize(static_cast<std::size_t>(la > 0 ? la : 0));
        std::string b(a.size() + 64, '\0');
        const auto lb = vesk_lut_matrix_cube(a.data(), a.size(), m, b.data(), b.size(), 0.8);
        EXPECT_GT(lb, 0);
        b.resize(static_cast<std::size_t>(lb > 0 ? lb : 0));
        return a + b;
    };
    const std::string want = chain(1);
    for (std::size_t threads : {2, 3, 8}) EXPECT_EQ(chain(threads), want) << threads;
}
