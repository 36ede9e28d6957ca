// The LUT lab's computations: the probe chart and the other sources of fit
// inputs, fits, reports, cube shaping with curves and matrices, scopes and
// cube export. Stateless and reentrant: every function may run on any thread
// at the same time as any other. Cube texts travel as UTF-8 bytes
// (std::string), never as QString: a 65-point cube is about 7.4 MB.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace LutLab {

// An sRGB colour, three values nominally in 0..1.
using Rgb = std::array<double, 3>;
using RgbList = std::vector<Rgb>;

// ---- records ----------------------------------------------------------------

// One control point of a tone curve.
struct LabCurvePoint {
  double x = 0;
  double y = 0;
  bool operator==(const LabCurvePoint&) const = default;
};

// One cell of the probe chart; lattice patches have an empty name.
struct LabProbePatch {
  QString name;
  Rgb rgb{};
  bool isChart = false;
};

// One chart patch of a fit report, identified by its index in the probe list.
struct LabPatch {
  int id = 0;
  QString name;
  Rgb input{};
  Rgb target{};
  Rgb fitted{};
  double de2000 = 0;
};

// Accuracy report of one fit; the four statistics cover all pairs.
struct LabReport {
  double meanDE2000 = 0;
  double maxDE2000 = 0;
  double meanDE76 = 0;
  double maxDE76 = 0;
  std::vector<LabPatch> patches;
  int fittedSize = 0;
  int pairs = 0;
  double smoothness = 0;
};

// One recipe of a recipe comparison, identified by its id.
struct LabCompareRow {
  QString id;
  QString name;
  QString group;
  double meanDE2000 = 0;
  double maxDE2000 = 0;
  std::string cube;  // the fitted .cube text
};

// Scopes of what a cube does to a list of input colours.
struct LabScope {
  static constexpr int histBins = 32;
  static constexpr int waveBins = 16;
  // R, G and B histograms of the outputs, each normalised to 0..1.
  std::array<std::array<double, histBins>, 3> histogram{};
  // wave[output luma bin][input luma bin], normalised to 0..1.
  std::array<std::array<double, waveBins>, waveBins> wave{};
  // BT.601 (cb, cr) of every output, in sample order.
  std::vector<std::pair<double, double>> vectors;
  double vectorRadius = 0;
  double vectorMeanChroma = 0;
};

// One entry of the matrix menu; no values means the identity.
struct MatrixPreset {
  const char* id;
  const char* name;
  std::optional<std::array<double, 9>> values;
};

// ---- constants ----------------------------------------------------------------

inline constexpr int canvas = 820;  // side of the probe chart, the render canvas
inline constexpr int cols = 41;
inline constexpr int rows = 41;
inline constexpr int cell = 20;
inline constexpr int grid = 10;  // lattice steps per axis
inline constexpr int chartCount = 24;

inline constexpr std::array<const char*, 24> chartNames = {
    "dark skin",     "light skin",   "blue sky",     "foliage",      "blue flower",
    "bluish green",  "orange",       "purplish blue", "moderate red", "purple",
    "yellow green",  "orange yellow", "blue",        "green",        "red",
    "yellow",        "magenta",      "cyan",         "white 9.5",    "neutral 8",
    "neutral 6.5",   "neutral 5",    "neutral 3.5",  "black 2"};

// The matrix presets in menu order.
inline const std::array<MatrixPreset, 5> matrixPresets = {{
    {"identity", "IDENTITY", std::nullopt},
    {"warm", "WARM", std::array<double, 9>{1.06, 0.02, 0, 0.01, 1, 0, 0, 0, 0.94}},
    {"cool", "COOL", std::array<double, 9>{0.94, 0, 0.02, 0, 1, 0.01, 0.01, 0.02, 1.07}},
    {"sepia", "SEPIA",
     std::array<double, 9>{0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131}},
    {"mono", "MONO",
     std::array<double, 9>{0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722, 0.2126, 0.7152,
                           0.0722}},
}};

// The eight colours at which a look's swatch is sampled.
inline constexpr std::array<Rgb, 8> swatchPoints = {{{0.04, 0.04, 0.04},
                                                      {0.22, 0.16, 0.12},
                                                      {0.78, 0.58, 0.46},
                                                      {0.85, 0.25, 0.15},
                                                      {0.2, 0.5, 0.2},
                                                      {0.35, 0.6, 0.85},
                                                      {0.6, 0.6, 0.6},
                                                      {0.95, 0.93, 0.88}}};

// ---- probe chart and fit inputs ----------------------------------------------

// The 24 reference chart colours from the core; empty when it does not give 24.
RgbList chartColors();
// The chart patches, then the 10 x 10 x 10 lattice (red fastest).
std::vector<LabProbePatch> probePatches();
// The probe chart (820 x 820, 41 x 41 cells of 20 pixels) as a PNG data URL.
std::optional<QString> probeImageDataURL();
// One target per probe patch: per channel the upper median of the inner
// 12 x 12 pixels of its cell. Nothing unless canvas is 820 and the samples are
// exactly 820 x 820 x 4.
std::optional<RgbList> sampleTargets(std::span<const uint16_t> rgba16, int canvas);
// An n x n x n lattice, n = max(2, side), red fastest. Sides above 256 give
// an empty list.
RgbList latticeInputs(int side = 8);
// A picture file stretched to side x side pixels, one colour per pixel, top
// row first. Nothing when the file is not a picture or side is outside
// 1..8192.
std::optional<RgbList> sampleGrid(const QString& path, int side = 64);

// ---- fits and reports --------------------------------------------------------

std::optional<std::string> fitCube(const RgbList& inputs, const RgbList& targets, int size,
                                   double smoothness, double prior);
// Mean and max CIEDE2000, mean and max CIE76, in that order.
std::optional<std::array<double, 4>> evalFit(std::string_view cube, const RgbList& inputs,
                                              const RgbList& targets);
std::optional<RgbList> samplePoints(std::string_view cube, std::span<const Rgb> points);
std::optional<LabReport> report(std::string_view cube, const RgbList& inputs,
                                const RgbList& targets, int size, double smoothness,
                                bool chart = true);
// CIEDE2000 of two sRGB colours; 0 unless both have exactly three values.
double deltaE2000(std::span<const double> a, std::span<const double> b);
// The size of the first "LUT_3D_SIZE" line whose value is an integer above 1;
// nothing when none qualifies or a "LUT_1D_SIZE" line comes first.
std::optional<int64_t> cubeSize(std::string_view text);

// The error of a failed cube export: the file system's message.
class CubeExportError : public std::runtime_error {
 public:
  explicit CubeExportError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const noexcept { return message_; }

 private:
  QString message_;
};

// Writes each (id, text) item as "<id with / as _>.cube" into the folder,
// atomically, in order. Returns the number of items; the first failed write
// throws CubeExportError and ends the export (earlier files stay).
int exportCubes(const std::vector<std::pair<QString, std::string>>& items, const QString& folder);

// ---- curves, matrices and scopes -------------------------------------------

// The monotone cubic (PCHIP) through the points at x, clamped to 0..1.
double curveEval(const std::vector<LabCurvePoint>& points, double x);
// True when every point has |x - y| < 1e-9 (an empty curve included).
bool isIdentity(const std::vector<LabCurvePoint>& points);
// The cube with the tone curves baked into its entries; an empty curve is none.
std::optional<std::string> curveCube(std::string_view cube,
                                     const std::vector<LabCurvePoint>& master,
                                     const std::vector<LabCurvePoint>& red,
                                     const std::vector<LabCurvePoint>& green,
                                     const std::vector<LabCurvePoint>& blue);
// The nine values of a preset ("warm", "cool", "sepia", "mono"); nothing for
// "identity" and unknown ids (exact, case-sensitive).
std::optional<std::array<double, 9>> matrixValues(const QString& id);
// The cube with every entry mapped by the matrix (none = identity) and gamma.
std::optional<std::string> matrixCube(std::string_view cube,
                                      const std::optional<std::vector<double>>& matrix,
                                      double gamma);
// Applies a LUT to packed RGB8 pixels into new bytes.
std::optional<std::vector<uint8_t>> applyCubeRGB(std::string_view cube,
                                                 std::span<const uint8_t> rgb, int64_t pixels);
// Rec. 709 luma of encoded RGB.
double luma(const Rgb& c);
std::optional<LabScope> scope(const RgbList& inputs, const RgbList& outputs);
// "#rrggbb" in lower case; "#000000" unless there are exactly three values.
QString hex(std::span<const double> c);

}  // namespace LutLab
