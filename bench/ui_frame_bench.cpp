// Frame time of the real window, offscreen on the software renderer, with
// every section open: after a new 820 × 820 preview (provider scaling plus
// the redraw) and after a slider tick (a parameter write and the redraw).
#include "vesk_ui.h"

#include <QApplication>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

namespace {

VeskTolvApp* g_app = nullptr;

QImage picture(int seed) {
  QImage img(820, 820, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < 820; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
    for (int x = 0; x < 820; ++x) row[x] = 0xff000000u | uint32_t((x + seed) & 255) | (uint32_t((y * 3 + seed) & 255) << 8);
  }
  return img;
}

void frame() {
  QCoreApplication::processEvents();
  benchmark::DoNotOptimize(g_app->window()->grabWindow());
}

void BM_NewPreview(benchmark::State& state) {
  VeskModel* model = g_app->model();
  std::vector<QImage> pictures;
  for (int i = 0; i < 8; ++i) pictures.push_back(picture(i * 37));
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QImage next = pictures[size_t(i++ % 8)];
    next.detach();  // a new picture, a new URL
    state.ResumeTiming();
    model->assignPreview(next);
    frame();
  }
}
BENCHMARK(BM_NewPreview)->Unit(benchmark::kMillisecond);

void BM_SliderTick(benchmark::State& state) {
  VeskModel* model = g_app->model();
  model->assignPreview(picture(1));
  frame();
  double v = 0;
  for (auto _ : state) {
    v = v > 1 ? 0 : v + 0.01;
    model->modifyParams([v](RecipeParams& p) { p.exposure = v; });
    frame();
  }
}
BENCHMARK(BM_SliderTick)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QApplication qapp(argc, argv);
  VeskTolvApp app;
  if (!app.load()) return 1;
  g_app = &app;
  app.window()->resize(1280, 800);
  // All sections open, a recipe active so every section shows.
  VeskModel* model = app.model();
  model->loadSample();
  model->openAllSections();
  for (const RecipeGroup& g : model->recipes()) {
    const std::vector<Recipe> all = g.allRecipes();
    if (!all.empty()) {
      model->assignActiveRecipe(all.front());
      break;
    }
  }
  frame();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_app = nullptr;
  return 0;
}
