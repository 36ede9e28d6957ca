// Art styles: `ArtStyles::apply` of every style on an 820 x 820 picture (the
// coffee photograph stretched), on the machine's threads and on one worker,
// and the Kuwahara pass that dominates the oil-based styles.
#include "art_styles.h"
#include "art_styles_internal.h"

#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Reads and stretches the photograph on the first call and keeps it for the process. The
// benchmarks call this before their timed loops, so the decoding is not measured. An unreadable
// file ends the program.
const QImage& picture() {
  static const QImage img = [] {
    QImage src(QStringLiteral(VESK_BENCH_DATA "/coffee.png"));
    if (src.isNull()) {
      std::fprintf(stderr, "cannot read %s\n", VESK_BENCH_DATA "/coffee.png");
      std::exit(1);
    }
    return src.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
        .scaled(820, 820, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }();
  return img;
}

void applyStyle(benchmark::State& state, int index, int workers) {
  // The worker count outlives this function, so it is set back to 0 at the end; otherwise the next
  // benchmark would inherit it. 0 is the setting reported as machine threads.
  ArtStyles::Internal::setWorkerCount(workers);
  const QImage& img = picture();
  const std::string_view id = ArtStyles::ids[static_cast<size_t>(index)];
  const QString qid = QString::fromUtf8(id.data(), qsizetype(id.size()));
  for (auto _ : state) {
    auto out = ArtStyles::apply(img, qid);
    if (!out) state.SkipWithError("no result");
    benchmark::DoNotOptimize(out);
  }
  ArtStyles::Internal::setWorkerCount(0);
}

void kuwaharaPass(benchmark::State& state) {
  ArtStyles::Internal::setWorkerCount(static_cast<int>(state.range(0)));
  // The working pixels are prepared once outside the loop, so that the filter alone is timed.
  const auto working = ArtStyles::Internal::workingPixels(picture());
  for (auto _ : state)
    benchmark::DoNotOptimize(ArtStyles::Internal::kuwahara(working->pixels, working->width, working->height, 4));
  ArtStyles::Internal::setWorkerCount(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  for (int i = 0; i < ArtStyles::kStyleCount; ++i) {
    const std::string id(ArtStyles::ids[static_cast<size_t>(i)]);
    for (int workers : {0, 1}) {
      const std::string name = "Apply/" + id + (workers == 0 ? "/machine_threads" : "/one_worker");
      // The index and worker count are handed to applyStyle() after the state. Real time is
      // measured because the main thread's CPU time would miss work done on other threads. Each
      // case runs five times and reports just the aggregates.
      benchmark::RegisterBenchmark(name.c_str(), applyStyle, i, workers)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  }
  // The two arguments arrive as state.range(0), the worker count.
  benchmark::RegisterBenchmark("Kuwahara560/radius4", kuwaharaPass)
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // Initialize() takes the options it knows out of argv; whatever is left is reported as
  // unrecognized and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
