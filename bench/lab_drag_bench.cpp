// A curve drag in the LUT lab as the window sees it: 60 moves 16 ms apart on
// a 65-point cube (fitted from the probe chart, or loaded from a file), the
// event loop running, recomposes on the shared pool. Reports the main-thread
// time of a move, the longest gap between event-loop ticks, the recomposes
// that published, and the time from the last move to the final cube.
#include "vesk_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

struct LabModelAccess {
  // Writes straight into the model's member. Rig does this before it starts a fit, so that the fit
  // picks up chartRender.
  static void setProbeRender(VeskModel& m, VeskModel::LabProbeRenderFn fn) { m.labProbeRender_ = std::move(fn); }
};

namespace {

constexpr int kMoves = 60;
constexpr int kMoveGapMs = 16;

// The chart through a fixed colour change, in place of a recipe render.
ProjectResult chartRender(const QString& dataURL, const RecipeParams&, const std::optional<QString>&,
                          const LooksRoot&) {
  const std::optional<Platform::Rgba8> rgba = Platform::decodeDataURLRgba(dataURL.toUtf8());
  if (!rgba) throw ProjectRenderError(QStringLiteral("chart does not decode"));
  ProjectResult out;
  out.width = rgba->width;
  out.height = rgba->height;
  // One 16-bit value for each 8-bit one, in the same order, so a single index serves both buffers.
  out.rgba16.resize(size_t(rgba->bytes.size()));
  for (qsizetype i = 0; i < rgba->bytes.size(); ++i) {
    // The cast matters because QByteArray holds char, which may be signed: 200 would read as -56.
    const double c = uint8_t(rgba->bytes[i]) / 255.0;
    const int ch = int(i % 4);
    // Each channel gets its own curve and alpha is forced to 1. White shows the scale: red and
    // blue give 65535, green 0.95 gives 62258.
    const double v = ch == 3 ? 1 : ch == 0 ? std::pow(c, 0.8) : ch == 1 ? c * 0.9 + 0.05 : c * c;
    out.rgba16[size_t(i)] = uint16_t(std::lround(v * 65535));
  }
  return out;
}

QByteArray powerCube(int n) {
  // Red runs in the innermost loop because a .cube file lists its lattice with red fastest. Inputs
  // are i / (n - 1), so the end nodes are exactly 0 and 1; at n = 65 the middle node 32 gives
  // about 0.4665, 0.5359 and 0.5.
  QByteArray text = "LUT_3D_SIZE " + QByteArray::number(n) + "\n";
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const auto v = [&](int i, double p) { return QByteArray::number(std::pow(double(i) / (n - 1), p), 'f', 6); };
        text += v(r, 1.1) + ' ' + v(g, 0.9) + ' ' + v(b, 1.0) + '\n';
      }
  return text;
}

// Spins the event loop until pred holds (or ten minutes pass).
template <class P>
void waitFor(P pred) {
  // Events are processed while waiting, since results from the pool reach the model through this
  // thread. A timeout returns silently, so callers check the model's state themselves.
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Rig {
  // Declared first and therefore destroyed last: the folder outlives the model that was given its
  // path.
  QTemporaryDir dir;
  std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
  std::unique_ptr<VeskModel> model;

  explicit Rig(bool fitted) {
    ModelServices s;
    s.jobs = std::make_shared<PoolExecutor>();
    s.timers = std::make_shared<ManualTimers>();
    s.panels = panels;
    s.preferences = std::make_shared<MemoryPreferences>();
    s.clockMs = [] { return qint64(0); };
    s.looksRoot = LooksRoot();
    s.resourcesFolder = dir.path();
    s.applicationSupport = dir.path();
    model = std::make_unique<VeskModel>(s);
    VeskModel& m = *model;
    if (fitted) {
      LabModelAccess::setProbeRender(m, &chartRender);
      Recipe r;
      r.id = QStringLiteral("r");
      r.name = QStringLiteral("R");
      m.assignActiveRecipe(r);
      m.assignLabSize(65);
      m.fitCurrentLook();
      // Accepts a failure message too; otherwise a failed fit would spin until the time limit.
      waitFor([&] { return m.labCubeText().has_value() || m.labStatus().startsWith(QStringLiteral("Fit failed")); });
    } else {
      const QString path = dir.filePath(QStringLiteral("look65.cube"));
      QFile f(path);
      if (f.open(QIODevice::WriteOnly)) f.write(powerCube(65));
      // Closing flushes the text to disk before the model opens the file.
      f.close();
      // The path must be queued before loadLabCube, so that the scripted panel has an answer ready
      // when asked.
      panels->push(path);
      m.loadLabCube();
    }
  }
};

void BM_LabCurveDrag(benchmark::State& state) {
  const bool fitted = state.range(0) == 1;
  Rig rig(fitted);
  VeskModel& m = *rig.model;
  // Covers both ways of setting up: a failed fit and a file that did not load leave no cube text.
  if (!m.labCubeText()) {
    state.SkipWithError("no base cube");
    return;
  }
  for (auto _ : state) {
    // Every pass starts from plain curves. The wait lets the reset's own run finish before the
    // signal is connected, so it is not counted as published.
    m.resetAllLabCurves();
    waitFor([&] { return !m.labShapeRunning(); });
    int published = 0;
    const auto connection =
        QObject::connect(&m, &VeskModel::labCubeTextChanged, &m, [&published] { ++published; });

    // Event-loop ticks every millisecond; the longest gap is the worst stall.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      // Zero means no tick yet, so the first tick only sets the starting point.
      if (lastTick) longestGap = std::max(longestGap, now - lastTick);
      lastTick = now;
    });
    ticker.start(1);

    double moveNs = 0;
    double longestMoveNs = 0;
    int done = 0;
    qint64 lastMoveAt = 0;
    QTimer mover;
    mover.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mover, &QTimer::timeout, [&] {
      // Runs from 0 to 1 inclusive, hence the division by 59: the first move is at (25, 75) and
      // the last at (75, 30).
      const double t = double(done) / (kMoves - 1);
      QElapsedTimer one;
      // Times only what the call does on this thread; work handed to the pool shows up in the
      // other counters.
      one.start();
      m.labCurveDragChanged(QPointF(25 + 50 * t, 75 - 45 * t), QSizeF(200, 200));
      const double ns = double(one.nsecsElapsed());
      moveNs += ns;
      longestMoveNs = std::max(longestMoveNs, ns);
      // The last move also ends the drag, and the clock is read after that call, so
      // last_move_to_final_ms counts only the waiting that follows.
      if (++done == kMoves) {
        mover.stop();
        m.labCurveDragEnded();
        lastMoveAt = clock.nsecsElapsed();
      }
    });
    mover.start(kMoveGapMs);
    // Both conditions are needed: between two moves the shaping may be idle while the drag is
    // still going on.
    waitFor([&] { return done == kMoves && !m.labShapeRunning(); });
    const qint64 finalAt = clock.nsecsElapsed();
    ticker.stop();
    // The slot refers to the local counter, so it must be gone before this pass ends; the model
    // lives on into the next one.
    QObject::disconnect(connection);

    // Nanoseconds to milliseconds, averaged over the 60 moves. The counters are assigned, not
    // summed, so they show the latest pass.
    state.counters["move_ms"] = moveNs / kMoves / 1e6;
    state.counters["longest_move_ms"] = longestMoveNs / 1e6;
    state.counters["longest_stall_ms"] = double(longestGap) / 1e6;
    state.counters["runs_published"] = published;
    state.counters["last_move_to_final_ms"] = double(finalAt - lastMoveAt) / 1e6;
  }
}
BENCHMARK(BM_LabCurveDrag)->Arg(1)->Arg(0)->ArgName("fitted")->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which chooses the platform plugin when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
