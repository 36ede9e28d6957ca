// Edits on the recipe road with the event loop running, on the platform's
// own pool and timers: the sample photo under a recipe with three overlays
// and a painted brush, three element layers and a custom AUTO mark (four core
// renders a job: the restyle pass and the brush mix). Each benchmark replays
// edits 16 ms apart and reports, as counters:
//   edit_us      mean main-thread time of one edit (the write plus its call)
//   stall_ms     the longest gap between two ticks of a 1 ms main-thread timer
//   started      recipe renders started (generation steps)
//   published    recipe results published
//   core_calls   renderWithBrush calls (each one or two core renders)
//   to_preview_ms  last edit to the next published preview
// The layer drag also reports fx_ms, one applyElementFx of its 1400-px layer.
#include "vesk_model.h"

#include "element_factory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <memory>

struct RecipeModelAccess {
  static void setRender(VeskModel& m, VeskModel::RecipeRenderFn fn) { m.recipeRender_ = std::move(fn); }
  static quint64 generation(const VeskModel& m) { return m.recipeGeneration_; }
};

namespace {

constexpr int kGapMs = 16;

// The longest gap between ticks of a 1 ms timer on the main thread.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ >= 0 && now - last_ > worst_) worst_ = now - last_;
      last_ = now;
    });
  }
  void start() {
    worst_ = 0;
    last_ = -1;
    clock_.start();
    timer_.start();
  }
  void stop() { timer_.stop(); }
  double worstMs() const { return double(worst_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  qint64 worst_ = 0;
};

void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    spin(2);
  }
  return true;
}

QImage gradient(int w, int h) {
  QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < w; ++x, row += 4) {
      row[0] = uchar(x * 255 / w);
      row[1] = uchar(y * 255 / h);
      row[2] = 128;
      row[3] = 255;
    }
  }
  return image;
}

struct Scene {
  QTemporaryDir support;
  std::unique_ptr<VeskModel> model;
  std::shared_ptr<std::atomic<int>> coreCalls = std::make_shared<std::atomic<int>>(0);
  int published = 0;
  qint64 lastPublishNs = 0;
  QElapsedTimer clock;
  QUuid bigLayer;
  bool ready = false;

  Scene() {
    clock.start();
    ModelServices s;
    s.jobs = std::make_shared<PoolExecutor>();
    s.timers = std::make_shared<QtTimerFactory>();
    s.panels = std::make_shared<ScriptedPanels>();
    s.preferences = std::make_shared<MemoryPreferences>();
    s.clockMs = [] { return qint64(0); };
    s.looksRoot = LooksRoot(QStringLiteral(VESK_SOURCE_ROOT "/assets"));
    s.resourcesFolder = QStringLiteral(VESK_SOURCE_ROOT "/assets");
    s.applicationSupport = support.path();
    model = std::make_unique<VeskModel>(s);
    VeskModel& m = *model;
    auto calls = coreCalls;
    RecipeModelAccess::setRender(m, [calls](const VeskModel::RecipeRenderCall& c) {
      calls->fetch_add(1);
      return VeskModel::defaultRecipeRender(c);
    });
    QObject::connect(&m, &VeskModel::recipeResultChanged, [this] {
      if (model->recipeResult()) {
        ++published;
        lastPublishNs = clock.nsecsElapsed();
      }
    });

    m.load(QStringLiteral(VESK_SOURCE_ROOT "/assets/sample.jpg"));
    if (m.signatureManifest() && !m.signatureManifest()->signatures.empty())
      m.selectSignature(m.signatureManifest()->signatures.front().id);  // a custom mark, ink AUTO

    Recipe recipe(QStringLiteral("bench"), QStringLiteral("Bench"));
    recipe.overlays = std::vector<RecipeFilter>{RecipeFilter(std::nullopt, QStringLiteral("blur"), 0.5),
                                                RecipeFilter(std::nullopt, QStringLiteral("glitch"), 0.3),
                                                RecipeFilter(std::nullopt, QStringLiteral("blur"), 0.7)};
    recipe.brush = RecipeBrush(std::vector<RecipeFilter>{RecipeFilter(std::nullopt, QStringLiteral("blur"))});
    m.applyRecipe(recipe);
    m.assignBrushSize(90);
    for (int i = 0; i < 12; ++i) m.paintBrush(300 + 20 * i, 400);

    const QImage big = gradient(1400, 1050);
    m.addElement(QStringLiteral("Big"), big, Platform::pngDataURL(big), QStringLiteral("screen"), 0.6, 0.5,
                 QStringLiteral("none"), 0);
    if (auto b = ElementFactory::bokeh()) m.addElement(QStringLiteral("Bokeh"), b->image, b->dataURL,
                                                         QStringLiteral("screen"), 0.7, 0.5, QStringLiteral("none"), 0);
    if (auto l = ElementFactory::lightLeak()) m.addElement(QStringLiteral("Leak"), l->image, l->dataURL,
                                                             QStringLiteral("screen"), 0.5, 0.8, QStringLiteral("none"), 0);
    if (!m.elements().empty()) bigLayer = m.elements().front().id;

    m.renderRecipeNow();
    const int before = published;
    ready = spinUntil([&] { return published > before; }, 20000) &&
            m.signatureMode() == SignatureMode::custom && m.elements().size() == 3;
  }

  // Waits for every render started so far to publish; false on timeout.
  bool settle() {
    const int seen = published;
    return spinUntil([&] { return published > seen; }, 20000);
  }
};

struct Figures {
  double editNs = 0;
  int edits = 0;
  qint64 lastEditNs = 0;
};

void report(benchmark::State& state, Scene& scene, const Figures& f, StallMeter& meter, quint64 gen0, int pub0,
            int calls0) {
  meter.stop();
  state.counters["edit_us"] = f.edits ? f.editNs / f.edits / 1e3 : 0;
  state.counters["stall_ms"] = meter.worstMs();
  state.counters["started"] = double(RecipeModelAccess::generation(*scene.model) - gen0);
  state.counters["published"] = double(scene.published - pub0);
  state.counters["core_calls"] = double(scene.coreCalls->load() - calls0);
  state.counters["to_preview_ms"] =
      scene.lastPublishNs > f.lastEditNs ? double(scene.lastPublishNs - f.lastEditNs) / 1e6 : -1;
}

template <class Edit>
void timedEdit(Scene& scene, Figures& f, Edit&& edit) {
  const qint64 t0 = scene.clock.nsecsElapsed();
  edit();
  const qint64 t1 = scene.clock.nsecsElapsed();
  f.editNs += double(t1 - t0);
  f.lastEditNs = t1;
  ++f.edits;
}

// 60 parameter writes with scheduleRecipeRender 16 ms apart, with one
// 120 ms pause after the 30th.
void BM_RecipeSliderReplay(benchmark::State& state) {
  for (auto _ : state) {
    Scene scene;
    if (!scene.ready) {
      state.SkipWithError("scene did not build");
      return;
    }
    StallMeter meter;
    Figures f;
    const quint64 gen0 = RecipeModelAccess::generation(*scene.model);
    const int pub0 = scene.published, calls0 = scene.coreCalls->load();
    const qint64 start = scene.clock.nsecsElapsed();
    meter.start();
    for (int i = 0; i < 60; ++i) {
      timedEdit(scene, f, [&] {
        scene.model->modifyParams([i](RecipeParams& p) { p.exposure = 0.005 * i; });
        scene.model->scheduleRecipeRender();
      });
      spin(i == 29 ? 120 : kGapMs);
    }
    const bool ok = spinUntil([&] { return scene.lastPublishNs > f.lastEditNs; }, 20000);
    report(state, scene, f, meter, gen0, pub0, calls0);
    state.SetIterationTime(double(scene.clock.nsecsElapsed() - start) / 1e9);
    if (!ok) state.SkipWithError("no preview after the last edit");
  }
}
BENCHMARK(BM_RecipeSliderReplay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A layer-effect slider on the 1400-px layer: 30 shadow-blur writes with
// scheduleElementFx 16 ms apart.
void BM_LayerEffectDrag(benchmark::State& state) {
  for (auto _ : state) {
    Scene scene;
    if (!scene.ready) {
      state.SkipWithError("scene did not build");
      return;
    }
    VeskModel& m = *scene.model;
    // One effects pass of the big layer on its own, with the shadow on.
    m.modifyElements([](VeskModel::Elements& list) {
      list.front().shadowOn = true;
      list.front().shadowBlur = 12;
    });
    QElapsedTimer fx;
    fx.start();
    m.applyElementFx(scene.bigLayer);
    state.counters["fx_ms"] = double(fx.nsecsElapsed()) / 1e6;
    scene.settle();

    StallMeter meter;
    Figures f;
    const quint64 gen0 = RecipeModelAccess::generation(m);
    const int pub0 = scene.published, calls0 = scene.coreCalls->load();
    const qint64 start = scene.clock.nsecsElapsed();
    meter.start();
    for (int i = 0; i < 30; ++i) {
      timedEdit(scene, f, [&] {
        m.modifyElements([i](VeskModel::Elements& list) { list.front().shadowBlur = 4 + i; });
        m.scheduleElementFx(scene.bigLayer);
      });
      spin(kGapMs);
    }
    const bool ok = spinUntil([&] { return scene.lastPublishNs > f.lastEditNs; }, 20000);
    report(state, scene, f, meter, gen0, pub0, calls0);
    state.SetIterationTime(double(scene.clock.nsecsElapsed() - start) / 1e9);
    if (!ok) state.SkipWithError("no preview after the last edit");
  }
}
BENCHMARK(BM_LayerEffectDrag)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 60-dab brush stroke, one dab every 16 ms.
void BM_BrushStroke(benchmark::State& state) {
  for (auto _ : state) {
    Scene scene;
    if (!scene.ready) {
      state.SkipWithError("scene did not build");
      return;
    }
    StallMeter meter;
    Figures f;
    const quint64 gen0 = RecipeModelAccess::generation(*scene.model);
    const int pub0 = scene.published, calls0 = scene.coreCalls->load();
    const qint64 start = scene.clock.nsecsElapsed();
    meter.start();
    for (int i = 0; i < 60; ++i) {
      timedEdit(scene, f, [&] { scene.model->paintBrush(200 + 7 * i, 300 + 3 * i); });
      spin(kGapMs);
    }
    const bool ok = spinUntil([&] { return scene.lastPublishNs > f.lastEditNs; }, 20000);
    report(state, scene, f, meter, gen0, pub0, calls0);
    state.SetIterationTime(double(scene.clock.nsecsElapsed() - start) / 1e9);
    if (!ok) state.SkipWithError("no preview after the last edit");
  }
}
BENCHMARK(BM_BrushStroke)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The dab alone: the mask edit and the overlay rebuild, timers held.
void BM_PaintBrushDab(benchmark::State& state) {
  QTemporaryDir support;
  ModelServices s;
  s.jobs = std::make_shared<ManualExecutor>();
  s.timers = std::make_shared<ManualTimers>();
  s.panels = std::make_shared<ScriptedPanels>();
  s.preferences = std::make_shared<MemoryPreferences>();
  s.looksRoot = LooksRoot();
  s.resourcesFolder = support.path();
  s.applicationSupport = support.path();
  VeskModel m(s);
  Recipe recipe(QStringLiteral("bench"), QStringLiteral("Bench"));
  recipe.brush = RecipeBrush(std::vector<RecipeFilter>{RecipeFilter(std::nullopt, QStringLiteral("blur"))});
  m.applyRecipe(recipe);
  m.assignBrushSize(double(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    m.paintBrush(100 + (i % 600), 410);
    ++i;
  }
}
BENCHMARK(BM_PaintBrushDab)->Arg(20)->Arg(110)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
