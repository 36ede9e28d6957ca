// The control column with the built-in catalogs, offscreen on the software
// renderer: OPEN ALL from a folded column (every body built, the frame
// drawn), and a PARAMETERS slider tick through the model's store with
// every section open (the write, the republished parameters, the redraw).
#include "vesk_ui.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

#include <optional>

namespace {

VeskTolvApp* g_app = nullptr;

void frame() {
  QCoreApplication::processEvents();
  benchmark::DoNotOptimize(g_app->window()->grabWindow());
}

// A recipe with overlays and brush layers (every section shows), else the
// first one.
std::optional<Recipe> recipeWithOverlays(const std::vector<RecipeGroup>& groups) {
  for (const RecipeGroup& g : groups)
    for (const Recipe& r : g.allRecipes())
      if (!RecipeParams::from(r).overlays.empty() && RecipeParams::from(r).hasBrush()) return r;
  for (const RecipeGroup& g : groups)
    for (const Recipe& r : g.allRecipes()) return r;
  return std::nullopt;
}

QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* c : root->childItems())
    if (QQuickItem* hit = findItem(c, name)) return hit;
  return nullptr;
}

// Scrolls the column so that the PARAMETERS section is in view.
void showParameters() {
  QQuickItem* column = findItem(g_app->window()->contentItem(), QStringLiteral("controlColumn"));
  QQuickItem* section = findItem(g_app->window()->contentItem(), QStringLiteral("section.params"));
  if (!column || !section) return;
  auto* flick = column->property("flickable").value<QQuickItem*>();
  auto* content = flick->property("contentItem").value<QQuickItem*>();
  flick->setProperty("contentY", section->mapToItem(content, QPointF(0, 0)).y());
  frame();
}

void BM_OpenAll(benchmark::State& state) {
  VeskModel* model = g_app->model();
  for (auto _ : state) {
    state.PauseTiming();
    model->closeAllSections();
    frame();
    state.ResumeTiming();
    model->openAllSections();
    frame();
  }
}
BENCHMARK(BM_OpenAll)->Unit(benchmark::kMillisecond);

// Only the sections from SOURCE to BRUSH (LAYERS stays folded).
void BM_OpenSourceToBrush(benchmark::State& state) {
  VeskModel* model = g_app->model();
  const VeskModel::StringSet ids{QStringLiteral("source"), QStringLiteral("materials"), QStringLiteral("recipes"),
                                 QStringLiteral("lut"), QStringLiteral("params"), QStringLiteral("brush")};
  for (auto _ : state) {
    state.PauseTiming();
    model->closeAllSections();
    frame();
    state.ResumeTiming();
    model->assignOpenSections(ids);
    frame();
  }
}
BENCHMARK(BM_OpenSourceToBrush)->Unit(benchmark::kMillisecond);

// The LUT section alone: seven brand rows, 39 cards.
void BM_OpenLut(benchmark::State& state) {
  VeskModel* model = g_app->model();
  for (auto _ : state) {
    state.PauseTiming();
    model->closeAllSections();
    frame();
    state.ResumeTiming();
    model->assignOpenSections({QStringLiteral("lut")});
    frame();
  }
}
BENCHMARK(BM_OpenLut)->Unit(benchmark::kMillisecond);

void BM_ParametersTick(benchmark::State& state) {
  VeskModel* model = g_app->model();
  model->openAllSections();
  frame();
  showParameters();
  double v = 0;
  for (auto _ : state) {
    v = v > 0.9 ? 0 : v + 0.01;
    model->setParam(QStringLiteral("grain"), v);
    frame();
  }
}
BENCHMARK(BM_ParametersTick)->Unit(benchmark::kMillisecond);

void BM_OverlayTick(benchmark::State& state) {
  VeskModel* model = g_app->model();
  model->openAllSections();
  frame();
  showParameters();
  double v = 0;
  for (auto _ : state) {
    v = v > 0.9 ? 0 : v + 0.01;
    model->setOverlayParam(0, QStringLiteral("amount"), v);
    frame();
  }
}
BENCHMARK(BM_OverlayTick)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QApplication qapp(argc, argv);
  VeskTolvApp app;
  if (!app.load()) return 1;
  g_app = &app;
  app.window()->resize(1280, 800);
  VeskModel* model = app.model();
  model->loadSample();
  if (const std::optional<Recipe> r = recipeWithOverlays(model->recipes())) model->applyRecipe(*r);
  frame();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_app = nullptr;
  return 0;
}
