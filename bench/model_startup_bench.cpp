// Start-up of the application model on the real assets: the main-thread
// part (catalogs, manifests, signature thumbnails; the two background jobs
// are held, not run), and each background job on its own.
#include "vesk_model.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Timers, panels and preferences are made new on each call, so they carry nothing from one model
// to the next. The job executor and the support folder come from the caller, which keeps hold of
// them.
ModelServices services(const std::shared_ptr<ManualExecutor>& jobs, const QString& support) {
  ModelServices s;
  s.jobs = jobs;
  s.timers = std::make_shared<ManualTimers>();
  s.panels = std::make_shared<ScriptedPanels>();
  s.preferences = std::make_shared<MemoryPreferences>();
  s.looksRoot = LooksRoot(QStringLiteral(VESK_SOURCE_ROOT "/assets"));
  s.resourcesFolder = QStringLiteral(VESK_SOURCE_ROOT "/assets");
  s.applicationSupport = support;
  return s;
}

void BM_ModelStartupMainThread(benchmark::State& state) {
  QTemporaryDir support;
  for (auto _ : state) {
    auto jobs = std::make_shared<ManualExecutor>();
    // The measured span covers building the services and the model, and also destroying them at
    // the end of the body.
    VeskModel model(services(jobs, support.path()));
    benchmark::DoNotOptimize(model.recipes().size());
    // Counters are assigned, not summed, so the report shows the values of the last model built.
    state.PauseTiming();
    state.counters["jobs"] = double(jobs->size());
    state.counters["materials"] = double(model.materialItems().size());
    state.counters["looks"] = model.lookManifest() ? double(model.lookManifest()->luts.size()) : 0;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModelStartupMainThread)->Unit(benchmark::kMillisecond);

// index 0: material thumbnails, 1: look swatches and thumbnails.
void BM_ModelStartupJob(benchmark::State& state) {
  QTemporaryDir support;
  // Arg(1), for example, runs the second queued job and later counts lookThumbs.
  const size_t which = size_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto jobs = std::make_shared<ManualExecutor>();
    VeskModel model(services(jobs, support.path()));
    // Index 1 exists only if both jobs were queued. SkipWithError does not leave a range-for loop
    // by itself, hence the break.
    if (jobs->size() < 2) {
      state.SkipWithError("the assets do not start both jobs");
      break;
    }
    state.ResumeTiming();
    jobs->run(which);
    state.PauseTiming();
    // Delivery stays outside the timing but comes before the counts are read.
    deliverPosted();
    state.counters["entries"] =
        double(which == 0 ? model.materialThumbs().size() : model.lookThumbs().size());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModelStartupJob)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while the application object is constructed, so this must come
  // first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
