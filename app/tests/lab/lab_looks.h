// Generated looks for the LUT lab's tests and benchmarks: smooth, recipe-like
// colour transforms written as .cube texts, and documents that grade the probe
// chart and run it through one of them.
#pragma once

#include <vesk_core.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace LabLooks {

inline double frac(double v) { return v - std::floor(v); }

inline void appendNumber(std::string& s, double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  s.append(buf, r.ptr);
}

// Look k maps an sRGB colour: per-channel gamma, some channel cross-talk, an
// S-shaped contrast and a warm or cool lift, clamped to 0..1.
inline std::array<double, 3> lookColour(int k, double r, double g, double b) {
  const double gamma[3] = {0.75 + 0.5 * frac(k * 0.37), 0.75 + 0.5 * frac(k * 0.61),
                           0.75 + 0.5 * frac(k * 0.23)};
  const double mix = 0.2 * frac(k * 0.71);
  const double contrast = 0.6 * frac(k * 0.53);
  const double warm = 0.08 * (frac(k * 0.29) - 0.5);
  double v[3] = {std::pow(r, gamma[0]), std::pow(g, gamma[1]), std::pow(b, gamma[2])};
  const double mean = (v[0] + v[1] + v[2]) / 3;
  std::array<double, 3> out{};
  for (int c = 0; c < 3; ++c) {
    double x = (1 - mix) * v[c] + mix * mean;
    x = x + contrast * x * (1 - x) * (2 * x - 1);
    x += c == 0 ? warm : (c == 2 ? -warm : 0);
    out[size_t(c)] = x < 0 ? 0 : (x > 1 ? 1 : x);
  }
  return out;
}

// Look k as an n-point .cube text (red fastest, six decimals).
inline std::string cubeText(int k, int n) {
  std::string s = "TITLE \"look " + std::to_string(k) + "\"\nLUT_3D_SIZE " + std::to_string(n) + "\n";
  s.reserve(size_t(n) * size_t(n) * size_t(n) * 27 + 64);
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const auto o = lookColour(k, r / double(n - 1), g / double(n - 1), b / double(n - 1));
        appendNumber(s, o[0], 6);
        s += ' ';
        appendNumber(s, o[1], 6);
        s += ' ';
        appendNumber(s, o[2], 6);
        s += '\n';
      }
  return s;
}

inline std::string lutId(int k) { return "look-" + std::to_string(k); }

// A recipe-like document: the picture with id 1 as the base layer, graded
// and run through look k, with no grain, vignette or bars.
inline std::string documentJson(int k) {
  std::string s =
      "{\"version\":1,\"global\":{\"grain\":0,\"vignette\":0,\"letterbox\":0,\"bg\":\"#000000\"},"
      "\"layers\":[{\"id\":1,\"kind\":\"image\",\"name\":\"base\"";
  const auto field = [&](const char* key, double v) {
    s += ",\"";
    s += key;
    s += "\":";
    appendNumber(s, v, 4);
  };
  field("exposure", 0.4 * (frac(k * 0.41) - 0.5));
  field("contrast", 0.3 * (frac(k * 0.67) - 0.5));
  field("saturation", 0.8 + 0.4 * frac(k * 0.19));
  field("temp", 0.4 * (frac(k * 0.83) - 0.5));
  field("tint", 0.2 * (frac(k * 0.47) - 0.5));
  s += ",\"lut\":\"" + lutId(k) + "\"}]}";
  return s;
}

// Renders a document whose image node 1 is the given straight RGBA8 picture
// (side x side) at side x side, with one LUT; empty on a non-zero code.
inline std::vector<uint16_t> render(const std::string& json, const uint8_t* rgba8, int side,
                                    const std::string& lutId, const std::string& lutText,
                                    int32_t* code = nullptr) {
  const VeskImage image{1, uint32_t(side), uint32_t(side), rgba8};
  const VeskLut lut{lutId.c_str(), lutText.data(), lutText.size()};
  std::vector<uint16_t> out(size_t(side) * size_t(side) * 4, 0);
  const int32_t rc = vesk_render_document(json.data(), json.size(), uint32_t(side), uint32_t(side),
                                          &image, 1, lutText.empty() ? nullptr : &lut,
                                          lutText.empty() ? 0 : 1, out.data());
  if (code) *code = rc;
  if (rc != 0) out.clear();
  return out;
}

}  // namespace LabLooks
