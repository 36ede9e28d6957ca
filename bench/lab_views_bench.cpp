// The painted canvases of the LUT LAB at 318 × 180: the scope with 4,096
// Cb/Cr dots, full histograms and a full density square, and the curve
// editor with five points (97 samples); and the window's frame during a
// curve drag on a loaded 65³ cube (pool jobs, software renderer offscreen):
// each move is delivered, then a frame is drawn.
#include "lab_views.h"
#include "vesk_ui.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Paints fixed data into an off-screen image to time the two canvas painters alone, then times a
// whole window while a synthetic mouse drags a curve point. The paint loops clear one reused image
// each pass, so earlier strokes never pile up. The window run builds a model on scripted services,
// loads a generated cube, finds its items by object name and presses on the curve before timing
// starts. Each timed pass then sends a move, runs the event loop and grabs the frame, and a count
// of changed curves shows whether the drag took hold.
LabViews::ScopeData fullScope() {
  LabViews::ScopeData s;
  s.histogram.assign(3, std::vector<double>(32));
  // The values stay within 0 to 1, and c shifts the phase so the three channels differ: at j = 0,
  // channel 0 gives 0.5 and channel 1 about 0.92.
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 32; ++j) s.histogram[size_t(c)][size_t(j)] = 0.5 + 0.5 * std::sin(j * 0.3 + c);
  // Unequal frequencies spread the dots over the square instead of along one ellipse; both
  // coordinates stay within ±0.4, starting at (0, 0.4).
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
    // Ending the painter here keeps the end of painting inside the timed pass and before the
    // pixels are handed on.
    p.end();
    benchmark::DoNotOptimize(img.constBits());
  }
}
BENCHMARK(BM_PaintScope)->Unit(benchmark::kMicrosecond);

// One part at a time: 0 histogram, 1 dots, 2 density square, 3 frames only.
void BM_PaintScopePart(benchmark::State& state) {
  const LabViews::ScopeData full = fullScope();
  // The parts not chosen stay empty. Argument 3 matches none of the tests, which gives the base
  // cost to subtract from the other three.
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


// Depth first, an item before its children, so the first match in that order wins. A null root
// gives null, which lets a caller test just the final result.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* c : root->childItems())
    if (QQuickItem* hit = findItem(c, name)) return hit;
  return nullptr;
}

// Red runs fastest, the order a .cube file needs. n must be at least 2, because positions are
// divided by n - 1; at n = 65, index 32 is 0.5 and its red value 0.5^1.1, about 0.4665.
QByteArray powerCube(int n) {
  QByteArray text = "LUT_3D_SIZE " + QByteArray::number(n) + "\n";
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const auto v = [&](int i, double p) { return QByteArray::number(std::pow(double(i) / (n - 1), p), 'f', 6); };
        text += v(r, 1.1) + ' ' + v(g, 0.9) + ' ' + v(b, 1.0) + '\n';
      }
  return text;
}

void mouse(QWindow* w, QEvent::Type type, QPoint at) {
  // A move names no changed button but still reports the left one as held; a release is the
  // reverse. Without the held button a move would be a hover, not a drag.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent ev(type, QPointF(at), QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
  // sendEvent delivers at once, so the handlers have run when this returns.
  QCoreApplication::sendEvent(w, &ev);
}

void BM_WindowFrameDuringCurveDrag(benchmark::State& state) {
  QTemporaryDir dir;
  auto panels = std::make_shared<ScriptedPanels>();
  ModelServices s;
  s.jobs = std::make_shared<PoolExecutor>();
  s.panels = panels;
  s.preferences = std::make_shared<MemoryPreferences>();
  s.looksRoot = LooksRoot();
  s.resourcesFolder = dir.path();
  s.applicationSupport = dir.path();
  VeskModel model(s);
  VeskTolvApp app(&model);
  if (!app.load()) {
    state.SkipWithError("window does not load");
    return;
  }
  QQuickWindow* w = app.window();
  w->resize(1280, 900);
  const QString path = dir.filePath(QStringLiteral("look65.cube"));
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(powerCube(65));
  // Closing flushes the text, so the load below can read the whole cube.
  f.close();
  panels->push(path);
  model.loadLabCube();
  model.assignOpenSections({QStringLiteral("lab")});
  // The section was opened just now; events and one drawn frame come before the lookup so that its
  // items can exist and have their sizes.
  QCoreApplication::processEvents();
  w->grabWindow();
  QQuickItem* canvas = findItem(w->contentItem(), QStringLiteral("lab.curveCanvas"));
  QQuickItem* column = findItem(w->contentItem(), QStringLiteral("controlColumn"));
  if (!canvas || !column) {
    state.SkipWithError("no curve editor");
    return;
  }
  auto* flick = column->property("flickable").value<QQuickItem*>();
  auto* content = flick->property("contentItem").value<QQuickItem*>();
  // Scrolls the canvas top to 100 pixels below the top of the view (a canvas at 900 gives 800), so
  // that the mouse positions fall on its visible part.
  flick->setProperty("contentY", canvas->mapToItem(content, QPointF(0, 0)).y() - 100);
  QCoreApplication::processEvents();
  w->grabWindow();
  // Takes curve coordinates with y upwards, hence 1 - uy: (0.5, 0.75) lands a quarter of the way
  // down the canvas. The item is mapped on each call, so the scroll above is included.
  const auto at = [&](double ux, double uy) {
    return canvas->mapToScene(QPointF(ux * canvas->width(), (1 - uy) * canvas->height())).toPoint();
  };
  // The first click is expected to add a middle point between the two ends; the second press takes
  // hold of it and stays down until after the loop.
  mouse(w, QEvent::MouseButtonPress, at(0.5, 0.5));
  mouse(w, QEvent::MouseButtonRelease, at(0.5, 0.5));
  mouse(w, QEvent::MouseButtonPress, at(0.5, 0.5));
  int step = 0;
  int followed = 0;
  for (auto _ : state) {
    // y swings between 0.2 and 0.8 and differs from one step to the next, so each move asks for a
    // new curve; the first is about 0.56.
    const double y = 0.5 + 0.3 * std::sin(++step * 0.2);
    // Index 1 is the point between the ends; -1 stands for a curve that has no such point.
    const double before = model.labCurves()[0].size() > 1 ? model.labCurves()[0][1].y : -1;
    mouse(w, QEvent::MouseMove, at(0.5, y));
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(w->grabWindow());
    if (model.labCurves()[0].size() > 1 && model.labCurves()[0][1].y != before) ++followed;
  }
  // Moves the point followed (each changes the curve in the frame of the move).
  state.counters["followed"] = followed;
  mouse(w, QEvent::MouseButtonRelease, at(0.5, 0.5));
  // Two ends and the added point make three; another count means the mouse events missed the
  // editor and the timings say nothing about a drag.
  if (model.labCurves()[0].size() != 3) state.SkipWithError("the drag did not reach the editor");
}
// A fixed count lets "followed" be read against 120 moves and avoids the trial runs that would
// rebuild the window.
BENCHMARK(BM_WindowFrameDuringCurveDrag)->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QApplication qapp(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
