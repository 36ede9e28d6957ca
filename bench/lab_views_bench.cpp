// The painted canvases of the LUT LAB at 318 × 180: the scope with 4,096
// Cb/Cr dots, full histograms and a full density square, and the curve
// editor with five points (97 samples).
#include "lab_views.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>

namespace {

LabViews::ScopeData fullScope() {
  LabViews::ScopeData s;
  s.histogram.assign(3, std::vector<double>(32));
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 32; ++j) s.histogram[size_t(c)][size_t(j)] = 0.5 + 0.5 * std::sin(j * 0.3 + c);
  for (int i = 0; i < 4096; ++i) s.vectors.emplace_back(0.4 * std::sin(i * 0.017), 0.4 * std::cos(i * 0.023));
  s.wave.assign(16, std::vector<double>(16, 0.5));
  return s;
}

void BM_PaintScope(benchmark::State& state) {
  const LabViews::ScopeData s = fullScope();
  QImage img(318, 180, QImage::Format_RGBA8888_Premultiplied);
  for (auto _ : state) {
    img.fill(Qt::transparent);
    QPainter p(&img);
    LabViews::paintScope(p, s, 318, 180, QColor(23, 23, 23), QColor(43, 43, 43), QColor(246, 244, 239));
    p.end();
    benchmark::DoNotOptimize(img.constBits());
  }
}
BENCHMARK(BM_PaintScope)->Unit(benchmark::kMicrosecond);

// One part at a time: 0 histogram, 1 dots, 2 density square, 3 frames only.
void BM_PaintScopePart(benchmark::State& state) {
  const LabViews::ScopeData full = fullScope();
  LabViews::ScopeData s;
  if (state.range(0) == 0) s.histogram = full.histogram;
  if (state.range(0) == 1) s.vectors = full.vectors;
  if (state.range(0) == 2) s.wave = full.wave;
  QImage img(318, 180, QImage::Format_RGBA8888_Premultiplied);
  for (auto _ : state) {
    img.fill(Qt::transparent);
    QPainter p(&img);
    LabViews::paintScope(p, s, 318, 180, QColor(23, 23, 23), QColor(43, 43, 43), QColor(246, 244, 239));
    p.end();
    benchmark::DoNotOptimize(img.constBits());
  }
}
BENCHMARK(BM_PaintScopePart)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_PaintCurve(benchmark::State& state) {
  const std::vector<std::pair<double, double>> pts = {{0, 0}, {0.25, 0.2}, {0.5, 0.55}, {0.75, 0.8}, {1, 1}};
  QImage img(318, 180, QImage::Format_RGBA8888_Premultiplied);
  for (auto _ : state) {
    img.fill(Qt::transparent);
    QPainter p(&img);
    LabViews::paintCurve(p, pts, QColor(235, 92, 82), 318, 180, QColor(43, 43, 43), QColor(156, 150, 140),
                         QColor(10, 10, 10));
    p.end();
    benchmark::DoNotOptimize(img.constBits());
  }
}
BENCHMARK(BM_PaintCurve)->Unit(benchmark::kMicrosecond);

}  // namespace
