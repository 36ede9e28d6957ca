// The parametric film model behind the built-in looks and the recipe LUTs:
// linear-light channel mix and white balance, a per-channel tone curve with a
// toe and a soft shoulder, luma-preserving saturation with skin protection,
// split toning, bleach and monochrome mixes, and a gamut fit that keeps every
// entry inside the output range without a hard clip.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace looks {

using Rgb = std::array<double, 3>;

// One channel's tone curve on encoded values: a logistic of slope k around
// pivot p, normalised to pass through (0, 0) and (top, 1), then laid between
// black and white. Small k is nearly straight; large k has a deep toe and a
// long shoulder.
struct Tone {
  double k = 2.5;
  double pivot = 0.5;
  double black = 0.02;
  double white = 0.97;
};

struct LookSpec {
  std::string id;
  std::string name;
  std::string brand;
  std::string description;
  bool vlt = false;          // written as a camera VLT table instead of .cube
  double exposure = 0;       // stops, in linear light before the curve
  Rgb gains{1, 1, 1};        // linear white balance
  std::array<double, 9> mix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // linear crosstalk, rows out
  std::array<Tone, 3> tone{};
  double sat = 1;            // chroma gain around Rec. 709 luma
  double hiDesat = 0;        // chroma lost towards white, 0..1
  double shDesat = 0;        // chroma lost towards black, 0..1
  double skin = 0.6;         // how much skin hues keep their natural chroma
  Rgb shadowTint{0, 0, 0};   // colour pushed into the shadows (luma removed)
  Rgb highTint{0, 0, 0};     // colour pushed into the highlights (luma removed)
  double mono = 0;           // 1 = monochrome from monoMix
  Rgb monoMix{0.2126, 0.7152, 0.0722};
  double bleach = 0;         // silver retention: contrasty grey under reduced colour
};

Rgb evaluate(const LookSpec& look, const Rgb& in);

// The cube text of a look: .cube with 5 decimals, or a VLT table (integers
// 0..4095) when look.vlt is set.
std::string cubeText(const LookSpec& look, int size, const std::string& title);

std::vector<LookSpec> builtinLooks();
std::vector<LookSpec> recipeLuts();
LookSpec demoLook();

struct Brand {
  std::string id;
  std::string name;
  std::string description;
};
std::vector<Brand> brands();

}  // namespace looks
