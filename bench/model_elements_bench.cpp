// The main-thread cost of a layer effect edit: one effects pass over a
// 1400-pixel layer (the highlights of the sample photo, flipped, tinted and
// shadowed), split into the effects and the PNG data URL; one pass over two
// such layers; a history snapshot of a ten-layer stack.
#include "vesk_model.h"

#include "component_factory.h"
#include "element_fx.h"

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

// Times layer effect edits as the main thread sees them, first whole and then in parts, so the
// cost can be split between the effects and the PNG encoding. Setup builds a model with an active
// recipe and keeps hold of the manual timers, which lets a benchmark fire a debounced pass at a
// chosen moment. Each layer gets the same picture and the same effects, so the runs can be
// compared. Without the sample photo the benchmarks report an error instead of timing an empty
// picture.
struct ElementsModelAccess {
  static void push(VeskModel& m) { m.pushElementHistory(); }
  static void fireFx(VeskModel& m, ManualTimers& timers) {
    // The pending recipe work is cancelled before the timers fire, so that the pass measures the
    // effects and not a recipe render as well. There may be none yet, hence the test.
    if (m.recipeWork_) m.recipeWork_->cancel();
    timers.fireAll();
  }
};

namespace {

const QString kSample = QStringLiteral(VESK_SOURCE_ROOT "/assets/sample.jpg");

struct Setup {
  // The model receives this same object as its timer service, which is how firing it here reaches
  // the model's timers.
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  std::unique_ptr<VeskModel> model;
  QImage layerPicture;

  Setup() {
    ModelServices s;
    s.jobs = std::make_shared<ManualExecutor>();
    s.timers = timers;
    s.panels = std::make_shared<ScriptedPanels>();
    s.preferences = std::make_shared<MemoryPreferences>();
    s.looksRoot = LooksRoot(std::nullopt);
    s.resourcesFolder = QStringLiteral(VESK_SOURCE_ROOT "/assets");
    s.applicationSupport = QString();
    model = std::make_unique<VeskModel>(s);
    Recipe recipe;
    recipe.id = QStringLiteral("bench");
    recipe.name = QStringLiteral("Bench");
    model->assignActiveRecipe(recipe);  // renders are only scheduled
    // A smaller photo is enlarged until its long side is 1400, so 1200 × 800 becomes 1400 × 933; a
    // larger one is passed on as it is.
    QImage photo = Platform::loadImageFile(kSample);
    // The highlights maker works at no more than 1400 pixels.
    if (!photo.isNull() && std::max(photo.width(), photo.height()) < 1400)
      photo = photo.scaled(1400, 1400, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // If no highlights come back the picture stays null, which the benchmarks test before they add
    // a layer.
    if (auto h = ComponentFactory::highlights(photo)) layerPicture = h->image;
  }

  QUuid addLayer() {
    model->addElement(QStringLiteral("layer"), layerPicture, Platform::pngDataURL(layerPicture),
                      QStringLiteral("screen"), 1, 0.5, QStringLiteral("none"), 0);
    // Relies on the new layer being last in the list; the edit below picks it the same way.
    const QUuid id = model->elements().back().id;
    model->modifyElements([](VeskModel::Elements& list) {
      ElementLayer& l = list.back();
      l.flipH = true;
      l.colorize = 0.4;
      l.shadowOn = true;
      l.shadowDx = 4;
      l.shadowDy = 3;
      l.shadowBlur = 6;
      l.shadowOpacity = 0.5;
    });
    return id;
  }
};

void BM_ApplyElementFx(benchmark::State& state) {
  Setup s;
  if (s.layerPicture.isNull()) return state.SkipWithError("no sample photo");
  const QUuid id = s.addLayer();
  for (auto _ : state) s.model->applyElementFx(id);
  state.counters["px"] = double(std::max(s.layerPicture.width(), s.layerPicture.height()));
}
BENCHMARK(BM_ApplyElementFx)->Unit(benchmark::kMillisecond);

void BM_ElementFxProcessOnly(benchmark::State& state) {
  Setup s;
  if (s.layerPicture.isNull()) return state.SkipWithError("no sample photo");
  s.addLayer();
  // A copy of the layer with its effects set, so the loop calls the effects directly and leaves
  // the model and the PNG step out.
  const ElementLayer layer = s.model->elements().back();
  for (auto _ : state) benchmark::DoNotOptimize(ElementFx::process(s.layerPicture, layer));
}
BENCHMARK(BM_ElementFxProcessOnly)->Unit(benchmark::kMillisecond);

void BM_ElementPngDataURLOnly(benchmark::State& state) {
  Setup s;
  if (s.layerPicture.isNull()) return state.SkipWithError("no sample photo");
  for (auto _ : state) benchmark::DoNotOptimize(Platform::pngDataURL(s.layerPicture));
}
BENCHMARK(BM_ElementPngDataURLOnly)->Unit(benchmark::kMillisecond);

// The same PNG through the image writer at a given quality (the PNG writer
// maps quality q to deflate level (100 - q) x 9 / 91; -1 is its default).
void BM_ElementPngQuality(benchmark::State& state) {
  Setup s;
  if (s.layerPicture.isNull()) return state.SkipWithError("no sample photo");
  qsizetype bytes = 0;
  for (auto _ : state) {
    // A new buffer for each pass, so the size after the loop is that of one PNG and not a running
    // total.
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A negative argument leaves the quality unset, which selects the writer's default.
    if (state.range(0) >= 0) writer.setQuality(int(state.range(0)));
    writer.write(s.layerPicture);
    bytes = out.size();
  }
  state.counters["KiB"] = double(bytes) / 1024;
}
// In whole numbers the formula gives level 9 for 0, 3 for 67 and 1 for 80; 90 and 100 both give 0,
// so these two should cost about the same.
BENCHMARK(BM_ElementPngQuality)->Arg(-1)->Arg(0)->Arg(67)->Arg(80)->Arg(90)->Arg(100)->Unit(benchmark::kMillisecond);

// Edits of two layers within the debounce: one timer pass re-runs both.
void BM_EffectsTimerTwoLayers(benchmark::State& state) {
  Setup s;
  if (s.layerPicture.isNull()) return state.SkipWithError("no sample photo");
  const QUuid a = s.addLayer();
  const QUuid b = s.addLayer();
  for (auto _ : state) {
    // Both layers are scheduled before anything fires, so the single firing has to cover them
    // together.
    s.model->scheduleElementFx(a);
    s.model->scheduleElementFx(b);
    ElementsModelAccess::fireFx(*s.model, *s.timers);
  }
}
BENCHMARK(BM_EffectsTimerTwoLayers)->Unit(benchmark::kMillisecond);

void BM_HistorySnapshotTenLayers(benchmark::State& state) {
  Setup s;
  if (s.layerPicture.isNull()) return state.SkipWithError("no sample photo");
  // The ten layers are added before timing, so each pass takes a snapshot of the same stack.
  for (int i = 0; i < 10; ++i) s.addLayer();
  for (auto _ : state) ElementsModelAccess::push(*s.model);
}
BENCHMARK(BM_HistorySnapshotTenLayers)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Declared before the application object and so destroyed after it: the directory outlives
  // everything that might write there. The variables are set first so that settings and data paths
  // point into it rather than at the user's own files.
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
