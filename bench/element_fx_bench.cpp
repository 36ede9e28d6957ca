// Element effects on a 1400 x 933 cut-out (an opaque disc with a soft rim on
// transparency), as the model runs them after each debounced edit.
#include "element_fx.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

QImage cutout(int w, int h) {
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y) {
    uchar* p = img.scanLine(y);
    for (int x = 0; x < w; ++x, p += 4) {
      // Distance from the centre (0.45 w, 0.55 h) in units of 0.35 of the shorter side. Alpha is
      // 255 up to d = 0.8 and falls linearly to 0 at d = 1.2; at 1400 x 933 the rim runs from
      // about 261 to 392 pixels.
      const double d = std::hypot(x - w * 0.45, y - h * 0.55) / (std::min(w, h) * 0.35);
      const int a = int(std::clamp((1.2 - d) * 255 / 0.4, 0.0, 255.0));
      const int c[3] = {(x * 7 + y * 3) % 256, (x * 2 + 90) % 256, (y * 5 + 40) % 256};
      // The format stores premultiplied colour, so no channel may exceed alpha. Adding 127 rounds
      // to nearest: c = 255 gives exactly a.
      for (int k = 0; k < 3; ++k) p[k] = uchar((c[k] * a + 127) / 255);
      p[3] = uchar(a);
    }
  }
  return img;
}

ElementLayer everyEffect() {
  ElementLayer l = ElementLayer::make("bench", QImage(), QString());
  l.flipH = true;
  l.flipV = true;
  l.colorizeHex = "#FF3B7A";
  l.colorize = 0.5;
  l.smooth = 12;
  l.shadowOn = true;
  l.shadowDx = 3;
  l.shadowDy = 4;
  l.shadowBlur = 40;
  l.shadowOpacity = 0.6;
  l.shadowHex = "#102030";
  return l;
}

void BM_ProcessEveryEffect(benchmark::State& state) {
  const QImage pic = cutout(1400, 933);
  const ElementLayer layer = everyEffect();
  for (auto _ : state) benchmark::DoNotOptimize(ElementFx::process(pic, layer));
}
BENCHMARK(BM_ProcessEveryEffect)->Unit(benchmark::kMillisecond);

void BM_ProcessDefaults(benchmark::State& state) {
  const QImage pic = cutout(1400, 933);
  // A layer as make returns it, the baseline for the run above.
  const ElementLayer layer = ElementLayer::make("bench", QImage(), QString());
  for (auto _ : state) benchmark::DoNotOptimize(ElementFx::process(pic, layer));
}
BENCHMARK(BM_ProcessDefaults)->Unit(benchmark::kMillisecond);

void BM_BoxBlur(benchmark::State& state) {
  std::vector<uint8_t> plane(size_t(1400) * 933);
  // Multiplicative hash for a repeatable, noisy plane: bits 24 to 31 of the product are kept, so i
  // = 1 gives 0x9E.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((i * 2654435761u) >> 24);
  const int r = int(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ElementFx::boxBlur(plane, 1400, 933, r));
}
BENCHMARK(BM_BoxBlur)->Arg(1)->Arg(12)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must happen before QGuiApplication is constructed, which picks the platform plugin; a value
  // already set by the caller wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so anything left is a mistyped option.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
