// Signature styling at its heaviest: a 1450 x 600 wordmark with an 80-pixel
// outline over an 820 x 820 render (AUTO and ADAPT), the dilation alone with
// the running maximum against a direct window scan, and the weight at its
// largest radius.
#include "signature_assets.h"
#include "signature_internal.h"

#include "platform.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Builds a synthetic white wordmark and a grey 16-bit background, then times styling, dilation and
// weighting on them. The image benchmarks wrap the plane from wordmarkAlpha() in a QImage, while
// BM_Dilate pads the raw plane itself and calls dilate() directly. Inputs are prepared before the
// timed loops, so only the operation under test is measured.
constexpr int kW = 1450, kH = 600, kCanvas = 820;

// With kW = 1450 the bars start at x = 0, 90, ... 1440, which makes 17 of them, the last cut to 10
// columns. The wave swings between y = 120 and 480, so strokes cross but leave the top and bottom
// edges empty.
std::vector<uint8_t> wordmarkAlpha() {
  std::vector<uint8_t> a(size_t(kW) * kH, 0);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Letter-like strokes: vertical bars and a wave.
      const bool bar = (x % 90) < 14 && y > 80 && y < 520;
      const double wave = 300 + 180 * std::sin(x * 0.013);
      const bool curve = std::fabs(y - wave) < 9;
      a[size_t(y) * kW + x] = bar || curve ? 255 : 0;
    }
  }
  return a;
}

QImage wordmark() {
  const std::vector<uint8_t> a = wordmarkAlpha();
  QByteArray bytes(qsizetype(a.size()) * 4, '\0');
  // Repeating the alpha in the four channel bytes gives premultiplied white, whatever the channel
  // order: 255 is opaque white, 0 fully transparent.
  for (size_t i = 0; i < a.size(); ++i) std::fill_n(bytes.data() + 4 * i, 4, char(a[i]));
  return makeCG(bytes, kW, kH);
}

std::vector<uint16_t> background() {
  std::vector<uint16_t> bg(size_t(kCanvas) * kCanvas * 4);
  for (int y = 0; y < kCanvas; ++y) {
    for (int x = 0; x < kCanvas; ++x) {
      uint16_t* p = bg.data() + (size_t(y) * kCanvas + x) * 4;
      // x = 0 gives 0 and x = 819 gives 65535; the largest product, 819 * 65535, still fits an
      // int.
      p[0] = p[1] = p[2] = uint16_t(x * 65535 / (kCanvas - 1));
      p[3] = 65535;
    }
  }
  return bg;
}

// The rect a wordmark 290 canvas pixels wide takes; outline 16 gives t = 80.
const QRectF kRect(500, 680, 290, 120);

void BM_StyleAuto(benchmark::State& state) {
  const QImage mark = wordmark();
  const std::vector<uint16_t> bg = background();
  for (auto _ : state) {
    QImage out = SignatureAssets::style(mark, std::span<const uint16_t>(bg), kCanvas, kRect, "AUTO", 16);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_StyleAuto)->Unit(benchmark::kMillisecond);

void BM_StyleAdapt(benchmark::State& state) {
  const QImage mark = wordmark();
  const std::vector<uint16_t> bg = background();
  for (auto _ : state) {
    QImage out = SignatureAssets::style(mark, std::span<const uint16_t>(bg), kCanvas, kRect, "ADAPT", 16);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_StyleAdapt)->Unit(benchmark::kMillisecond);

// The outline plane alone: padded wordmark, t = 80, both passes.
void dilate(const std::vector<uint8_t>& M, std::vector<uint8_t>& rows, std::vector<uint8_t>& O, int pw, int ph, int t,
            bool running) {
  // The square window is split in two: rows receives the horizontal maxima, and the vertical pass
  // over rows fills O. A maximum of maxima equals one scan of the whole square, at far lower cost.
  std::vector<uint8_t> scratch;
  for (int y = 0; y < ph; ++y) {
    const uint8_t* in = M.data() + size_t(y) * pw;
    uint8_t* out = rows.data() + size_t(y) * pw;
    if (running) {
      SignatureDetail::runningMax(in, out, pw, 1, t, scratch);
    } else {
      for (int x = 0; x < pw; ++x) {
        uint8_t v = 0;
        // The window is clamped at the borders: with t = 80 it spans 81 pixels at x = 0 and 161 in
        // the middle.
        for (int j = std::max(0, x - t); j <= std::min(pw - 1, x + t); ++j) v = std::max(v, in[j]);
        out[x] = v;
      }
    }
  }
  if (running) {
    SignatureDetail::runningMaxRows(rows.data(), O.data(), pw, ph, t);
    return;
  }
  for (int x = 0; x < pw; ++x) {
    {
      for (int y = 0; y < ph; ++y) {
        uint8_t v = 0;
        for (int j = std::max(0, y - t); j <= std::min(ph - 1, y + t); ++j) v = std::max(v, rows[size_t(j) * pw + x]);
        O[size_t(y) * pw + x] = v;
      }
    }
  }
}

void BM_Dilate(benchmark::State& state) {
  const bool running = state.range(0) != 0;
  // The padding makes the plane 1610 x 760.
  const int t = 80, pw = kW + 2 * t, ph = kH + 2 * t;
  const std::vector<uint8_t> a = wordmarkAlpha();
  std::vector<uint8_t> M(size_t(pw) * ph, 0), rows(M.size()), O(M.size());
  // The offset of t in both directions leaves room for the outline to grow on every side without
  // being clipped.
  for (int y = 0; y < kH; ++y) std::copy_n(a.data() + size_t(y) * kW, kW, M.data() + size_t(t + y) * pw + t);
  for (auto _ : state) {
    dilate(M, rows, O, pw, ph, t, running);
    benchmark::DoNotOptimize(O.data());
  }
  state.SetLabel(running ? "running maximum" : "direct window");
}
BENCHMARK(BM_Dilate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_WeightRadius4(benchmark::State& state) {
  const QImage mark = wordmark();
  for (auto _ : state) {
    QImage out = SignatureAssets::weight(mark, 1.0);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WeightRadius4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform when the application object is constructed, so the default goes in
  // first; a value already set wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
