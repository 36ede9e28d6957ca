// The probe chart and the other sources of fit inputs: the lattice of the
// scopes and the stretched sampling grid of a photo.
#include "lut_lab.h"

#include "platform.h"

#include <vesk_core.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace LutLab {

namespace {

// round(255 c), halves away from zero, limited to 0..255; NaN gives 0.
uint8_t toByte(double c) {
  const double v = std::round(255.0 * c);
  if (!(v > 0)) return 0;
  return v < 255 ? uint8_t(v) : uint8_t(255);
}

}  // namespace

// Unpacks the 72 flat doubles of the core into 24 triples. A return other than 24 gives an empty
// list, and probePatches then holds lattice patches alone.
RgbList chartColors() {
  std::array<double, 72> out{};
  if (vesk_colorchecker_24(out.data()) != 24) return {};
  RgbList colours(24);
  for (size_t k = 0; k < 24; ++k) colours[k] = {out[3 * k], out[3 * k + 1], out[3 * k + 2]};
  return colours;
}

// The order of this list is the contract between probeImageDataURL and sampleTargets: both turn
// index i into the same cell. Chart patches come first, then the lattice with red running fastest,
// so a new order here must hold for every consumer that pairs patches with targets by index.
std::vector<LabProbePatch> probePatches() {
  const RgbList chart = chartColors();
  std::vector<LabProbePatch> patches;
  patches.reserve(chart.size() + size_t(grid * grid * grid));
  for (size_t i = 0; i < chart.size(); ++i)
    patches.push_back({QString::fromUtf8(chartNames[std::min<size_t>(i, 23)]), chart[i], true});
  // A double, so r / step is no integer division. The last lattice index gives exactly 1.0.
  const double step = grid - 1;
  for (int b = 0; b < grid; ++b)
    for (int g = 0; g < grid; ++g)
      for (int r = 0; r < grid; ++r) patches.push_back({QString(), {r / step, g / step, b / step}, false});
  return patches;
}

std::optional<QString> probeImageDataURL() {
  const std::vector<LabProbePatch> patches = probePatches();
  const size_t rowBytes = size_t(canvas) * 4;
  std::vector<uint8_t> buffer(rowBytes * size_t(canvas), 0);
  // Runs over every cell of the chart, not just the patches: a cell without a patch keeps the zero
  // rgb and comes out opaque black.
  for (int i = 0; i < cols * rows; ++i) {
    uint8_t rgb[3] = {0, 0, 0};
    if (size_t(i) < patches.size())
      for (int c = 0; c < 3; ++c) rgb[c] = toByte(patches[size_t(i)].rgb[size_t(c)]);
    // Cells are numbered row by row from the top left. sampleTargets repeats this formula, so both
    // must change together.
    const int x0 = cell * (i % cols), y0 = cell * (i / cols);
    for (int y = y0; y < y0 + cell; ++y) {
      uint8_t* p = buffer.data() + size_t(y) * rowBytes + size_t(x0) * 4;
      for (int x = 0; x < cell; ++x, p += 4) {
        p[0] = rgb[0];
        p[1] = rgb[1];
        p[2] = rgb[2];
        p[3] = 255;
      }
    }
  }
  const QImage image = makeCG(std::span<const uint8_t>(buffer), canvas, canvas);
  if (image.isNull()) return std::nullopt;
  QString url = Platform::pngDataURL(image);
  if (url.isEmpty()) return std::nullopt;
  return url;
}

// Reads a processed probe picture back into one colour per patch, in probePatches order. The side
// and the exact element count are checked first, because the loops below index the span without
// further tests.
std::optional<RgbList> sampleTargets(std::span<const uint16_t> rgba16, int side) {
  const size_t expected = size_t(canvas) * size_t(canvas) * 4;
  if (side != canvas || rgba16.size() != expected) return std::nullopt;
  const size_t patchCount = probePatches().size();
  RgbList targets(patchCount);
  // One list of the 144 inner values per channel, reused for every patch.
  constexpr int inner = 12, margin = 4, middle = inner * inner / 2;
  std::array<std::array<uint16_t, inner * inner>, 3> values{};
  for (size_t i = 0; i < patchCount; ++i) {
    // Starts 4 pixels inside the cell, so pixels next to its top and left edges, where
    // neighbouring patches may blend, stay out of the sample.
    const size_t y0 = size_t(cell) * (i / cols) + margin;
    const size_t x0 = size_t(cell) * (i % cols) + margin;
    int k = 0;
    for (size_t y = y0; y < y0 + inner; ++y) {
      const uint16_t* p = rgba16.data() + (y * size_t(canvas) + x0) * 4;
      for (int x = 0; x < inner; ++x, p += 4, ++k) {
        values[0][size_t(k)] = p[0];
        values[1][size_t(k)] = p[1];
        values[2][size_t(k)] = p[2];
      }
    }
    for (size_t c = 0; c < 3; ++c) {
      auto& v = values[c];
      // The median keeps a few stray pixels from shifting the result, as a mean would not. With
      // 144 values, index 72 is the 73rd smallest. The reordering does no harm, since the next
      // patch overwrites all 144 entries.
      std::nth_element(v.begin(), v.begin() + middle, v.end());
      targets[i][c] = v[middle] / 65535.0;
    }
  }
  return targets;
}

RgbList latticeInputs(int side) {
  // Fewer than two points per axis would make the step zero, so side 1 gives the 8 cube corners.
  // Side 3 gives 0, 0.5 and 1 per axis, 27 points in all.
  const int n = std::max(2, side);
  if (n > 256) return {};
  RgbList points;
  points.reserve(size_t(n) * size_t(n) * size_t(n));
  const double step = n - 1;
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) points.push_back({r / step, g / step, b / step});
  return points;
}

std::optional<RgbList> sampleGrid(const QString& path, int side) {
  if (side < 1 || side > 8192) return std::nullopt;
  const QImage picture = Platform::loadImageFile(path);
  if (picture.isNull() || picture.width() < 1 || picture.height() < 1) return std::nullopt;
  const size_t rowBytes = size_t(side) * 4;
  // Zeroed because the painter blends onto it: transparent parts of the picture end up black, half
  // transparent ones darkened.
  std::vector<uint8_t> buffer(rowBytes * size_t(side), 0);
  {
    // The image only borrows the buffer. The inner scope ends the painter before the surface, and
    // both before the bytes are read below.
    QImage surface(buffer.data(), side, side, qsizetype(rowBytes),
                   QImage::Format_RGBA8888_Premultiplied);
    if (!surface.isNull()) {
      // Area-averaging scale first, so a large photo is not aliased.
      const QImage stretched =
          picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      QPainter painter(&surface);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawImage(QRect(0, 0, side, side), stretched.isNull() ? picture : stretched);
    }
  }
  RgbList grid(size_t(side) * size_t(side));
  for (size_t i = 0; i < grid.size(); ++i)
    grid[i] = {buffer[4 * i] / 255.0, buffer[4 * i + 1] / 255.0, buffer[4 * i + 2] / 255.0};
  return grid;
}

}  // namespace LutLab
