// Cube shaping (tone curves, colour matrix and gamma), LUT application,
// scopes and colour texts of the LUT lab.
#include "lut_lab.h"
#include "lut_lab_internal.h"

#include <vesk_core.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace LutLab {

namespace {

// Clamp to 0..1 with NaN giving 0.
double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// One-sided three-point slope at an end of the curve, kept shape-preserving.
double endSlope(double h0, double h1, double d0, double d1) {
  // Estimates the slope from the two nearest intervals, then limits it. With h0 = h1 = 1 and d0 =
  // 1, d1 = 5 gives m = -1, against the direction of d0, so the result is 0; d1 = -5 gives m = 4,
  // which is cut to 3.
  const double m = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
  if (std::signbit(m) != std::signbit(d0)) return 0;
  if (std::signbit(d0) != std::signbit(d1) && std::fabs(m) > 3 * std::fabs(d0)) return 3 * d0;
  return m;
}

// Lays the points out as x, y pairs. The array holds twice as many numbers as points, while
// curveCube passes the point counts to the core.
std::vector<double> flattenCurve(const std::vector<LabCurvePoint>& points) {
  std::vector<double> flat;
  flat.reserve(points.size() * 2);
  for (const LabCurvePoint& p : points) {
    flat.push_back(p.x);
    flat.push_back(p.y);
  }
  return flat;
}

}  // namespace

// Evaluates the curve as a piecewise cubic through the points, with slopes chosen so that it does
// not overshoot between them. No points mean the identity, and a single point a constant.
double curveEval(const std::vector<LabCurvePoint>& points, double x) {
  if (points.empty()) return clamp01(x);
  if (points.size() == 1) return clamp01(points[0].y);

  // Works on a copy, so the caller's points keep their order.
  std::vector<LabCurvePoint> p = points;
  // Stable by x; a point with a NaN x sorts last, so the order stays strict.
  std::stable_sort(p.begin(), p.end(), [](const LabCurvePoint& a, const LabCurvePoint& b) {
    if (std::isnan(a.x)) return false;
    if (std::isnan(b.x)) return true;
    return a.x < b.x;
  });
  x = clamp01(x);
  const size_t n = p.size();
  // Left of the first and right of the last point the curve stays flat at that point's y. The
  // segment search below therefore only sees x strictly between the two.
  if (x <= p[0].x) return clamp01(p[0].y);
  if (x >= p[n - 1].x) return clamp01(p[n - 1].y);

  std::vector<double> h(n - 1), d(n - 1), m(n);
  for (size_t k = 0; k + 1 < n; ++k) {
    // The floor keeps two points with the same x from dividing by zero; they become a very steep
    // step instead.
    h[k] = std::max(p[k + 1].x - p[k].x, 1e-12);
    d[k] = (p[k + 1].y - p[k].y) / h[k];
  }
  if (n == 2) {
    // With both slopes equal to the secant, the cubic below becomes a straight line.
    m[0] = m[1] = d[0];
  } else {
    for (size_t k = 1; k + 1 < n; ++k) {
      // A zero slope where the secants change sign or one is flat keeps a peak or valley at the
      // point itself. It also keeps zero secants out of the divisions below.
      if (d[k - 1] * d[k] <= 0) {
        m[k] = 0;
      } else {
        const double w1 = 2 * h[k] + h[k - 1], w2 = 2 * h[k - 1] + h[k];
        // Weighted harmonic mean, which leans towards the flatter side. For equal widths and
        // secants 1 and 3, both weights are 3 and the slope is 6 / (3 + 1) = 1.5, where a plain
        // mean would give 2.
        m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
      }
    }
    m[0] = endSlope(h[0], h[1], d[0], d[1]);
    // Mirrored for the right end: the interval next to the end comes first, then its inner
    // neighbour.
    m[n - 1] = endSlope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
  }

  // Stops at n - 2, the last segment, so p[k + 1] stays in range. An x exactly on an inner point
  // belongs to the segment on its left, with t = 1.
  size_t k = 0;
  while (k < n - 2 && !(x <= p[k + 1].x)) ++k;
  const double t = (x - p[k].x) / h[k];
  const double t2 = t * t, t3 = t2 * t;
  // Hermite form: t = 0 gives p[k].y and t = 1 gives p[k + 1].y. The factor h[k] converts slopes
  // per x into slopes per t. At t = 0.5 each y counts half, and the slopes add h[k] * (m[k] - m[k
  // + 1]) / 8.
  const double y = (2 * t3 - 3 * t2 + 1) * p[k].y + h[k] * (t3 - 2 * t2 + t) * m[k] +
                   (3 * t2 - 2 * t3) * p[k + 1].y + h[k] * (t3 - t2) * m[k + 1];
  return clamp01(y);
}

// An empty list counts as identity, in line with curveEval. A NaN coordinate fails the comparison,
// so such a list does not.
bool isIdentity(const std::vector<LabCurvePoint>& points) {
  return std::all_of(points.begin(), points.end(),
                     [](const LabCurvePoint& p) { return std::fabs(p.x - p.y) < 1e-9; });
}

std::optional<std::string> curveCube(std::string_view cube,
                                     const std::vector<LabCurvePoint>& master,
                                     const std::vector<LabCurvePoint>& red,
                                     const std::vector<LabCurvePoint>& green,
                                     const std::vector<LabCurvePoint>& blue) {
  const std::vector<double> fm = flattenCurve(master), fr = flattenCurve(red),
                            fg = flattenCurve(green), fb = flattenCurve(blue);
  // An empty curve reaches the core as a null pointer with count 0. The flattened vectors must
  // outlive textResult, which may call the lambda twice.
  const auto arg = [](const std::vector<double>& f) { return f.empty() ? nullptr : f.data(); };
  return detail::textResult(
      [&](char* dst, size_t len) {
        return int64_t(vesk_lut_curve_cube(cube.data(), cube.size(), arg(fm), master.size(),
                                           arg(fr), red.size(), arg(fg), green.size(), arg(fb),
                                           blue.size(), dst, len));
      },
      detail::shapedTextHint(cube.size()));
}

// An unknown id and a preset that carries no values both give nothing, so callers cannot tell the
// two apart.
std::optional<std::array<double, 9>> matrixValues(const QString& id) {
  for (const MatrixPreset& preset : matrixPresets)
    if (preset.values && id == QLatin1String(preset.id)) return preset.values;
  return std::nullopt;
}

std::optional<std::string> matrixCube(std::string_view cube,
                                      const std::optional<std::vector<double>>& matrix,
                                      double gamma) {
  // The core gets a bare pointer without a length, so the nine values have to be ensured here. No
  // matrix is passed on as null.
  if (matrix && matrix->size() != 9) return std::nullopt;
  const double* values = matrix ? matrix->data() : nullptr;
  return detail::textResult(
      [&](char* dst, size_t len) {
        return int64_t(vesk_lut_matrix_cube(cube.data(), cube.size(), values, dst, len, gamma));
      },
      detail::shapedTextHint(cube.size()));
}

std::optional<std::vector<uint8_t>> applyCubeRGB(std::string_view cube,
                                                 std::span<const uint8_t> rgb, int64_t pixels) {
  // The upper limit keeps pixels * 3 from overflowing in the next check, which ensures that the
  // span holds exactly three bytes per pixel.
  if (pixels <= 0 || pixels > std::numeric_limits<int64_t>::max() / 3) return std::nullopt;
  if (uint64_t(rgb.size()) != uint64_t(pixels) * 3) return std::nullopt;
  std::vector<uint8_t> out(rgb.size(), 0);
  int32_t info = 0;
  if (vesk_lut_apply(cube.data(), cube.size(), rgb.data(), out.data(), size_t(pixels), &info) != 0)
    return std::nullopt;
  return out;
}

// The weights add up to 1, so a grey c, c, c has luma c.
double luma(const Rgb& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

namespace {

// floor(min(v, 1) * bins) for v >= 0, else 0 (NaN too), at most bins - 1.
size_t binOf(double v, int bins) {
  // With 64 bins, 0.5 falls into bin 32; 1.0 would give 64 and is put into the last bin, 63.
  if (!(v >= 0)) return 0;
  const double b = std::floor(std::min(v, 1.0) * bins);
  return b < bins - 1 ? size_t(b) : size_t(bins - 1);
}

}  // namespace

// Pairs inputs and outputs by index. Histogram and vectors describe the outputs alone, while the
// wave relates output luma to input luma.
std::optional<LabScope> scope(const RgbList& inputs, const RgbList& outputs) {
  if (inputs.empty() || inputs.size() != outputs.size()) return std::nullopt;
  LabScope s;
  s.vectors.reserve(outputs.size());
  double largest = 0, sum = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Rgb& a = inputs[i];
    const Rgb& b = outputs[i];
    for (size_t c = 0; c < 3; ++c) s.histogram[c][binOf(b[c], LabScope::histBins)] += 1;
    // The first index is the output luma and the second the input luma, so an unchanged picture
    // fills only the diagonal.
    s.wave[binOf(luma(b), LabScope::waveBins)][binOf(luma(a), LabScope::waveBins)] += 1;
    // The coefficients of each row add up to 0, so every grey lands at the centre and the distance
    // from it measures chroma. Pure blue gives cb 0.5 and cr -0.081312.
    const double cb = -0.168736 * b[0] - 0.331264 * b[1] + 0.5 * b[2];
    const double cr = 0.5 * b[0] - 0.418688 * b[1] - 0.081312 * b[2];
    s.vectors.emplace_back(cb, cr);
    const double chroma = std::sqrt(cb * cb + cr * cr);
    if (chroma > largest) largest = chroma;
    sum += chroma;
  }
  for (auto& channel : s.histogram) {
    // Each channel is scaled by its own fullest bin, so counts 2, 8 and 4 become 0.25, 1 and 0.5,
    // and heights do not compare across channels. The wave below shares one peak over all its
    // rows.
    const double top = std::max(*std::max_element(channel.begin(), channel.end()), 1.0);
    for (double& v : channel) v /= top;
  }
  double top = 1;
  for (const auto& row : s.wave) top = std::max(top, *std::max_element(row.begin(), row.end()));
  for (auto& row : s.wave)
    for (double& v : row) v /= top;
  s.vectorRadius = largest;
  s.vectorMeanChroma = sum / double(inputs.size());
  return s;
}

// A span of the wrong length gives black, and so does a NaN or negative component for its own
// channel. For example, 0.5 becomes 127.5, rounds to 128 and prints as 80.
QString hex(std::span<const double> c) {
  if (c.size() != 3) return QStringLiteral("#000000");
  int v[3];
  for (size_t k = 0; k < 3; ++k)
    v[k] = c[k] >= 0 ? int(std::round(std::min(c[k], 1.0) * 255)) : 0;
  return QString::asprintf("#%02x%02x%02x", v[0], v[1], v[2]);
}

}  // namespace LutLab
