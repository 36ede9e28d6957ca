// LUT lab benchmarks: one recomposition of a curve drag (curves, "warm" at
// gamma 1.1, sampling, scope and report at the 1024 probe inputs) on a fitted
// 33- and 65-point cube, the core calls of that chain alone, and the recipe
// comparison over the probe chart (render, read-back, 17-point fit, report)
// for 42 generated looks, serially and on all threads.
#include "lab_looks.h"
#include "lut_lab.h"
#include "lut_lab_internal.h"
#include "platform.h"

#include <benchmark/benchmark.h>
#include <vesk_core.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace LutLab;

// Keeps the patch order, because inputs and targets are matched by index from here on.
RgbList probeInputs() {
  RgbList inputs;
  for (const auto& p : probePatches()) inputs.push_back(p.rgb);
  return inputs;
}

// A base cube fitted at size n to a generated look over the probe chart.
struct Base {
  // inputs[i] and targets[i] belong together; cube is the text of the fitted cube.
  RgbList inputs, targets;
  std::string cube;
};

const Base& base(int n) {
  static std::mutex mutex;
  static std::map<int, Base> cache;
  // The lock is held through the fit, so a second caller for the same size waits and then finds
  // the entry. The returned reference stays valid after the lock is gone, since std::map never
  // moves its nodes and nothing is erased.
  std::lock_guard lock(mutex);
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  Base b;
  b.inputs = probeInputs();
  // The look's own 33-point cube supplies the targets, and the base is then fitted to them at size
  // n. Both sizes therefore chase the same targets, and their timings differ by lattice size
  // alone.
  b.targets = *samplePoints(LabLooks::cubeText(11, 33), b.inputs);
  b.cube = *fitCube(b.inputs, b.targets, n, 0.05, 0.001);
  return cache.emplace(n, std::move(b)).first->second;
}

// A contrast curve: 0.3 drops to 0.24 and 0.7 rises to 0.78, so the middle section has a slope of
// 0.54 / 0.4 = 1.35.
const std::vector<LabCurvePoint> kMaster = {{0, 0}, {0.3, 0.24}, {0.7, 0.78}, {1, 1}};
const std::vector<LabCurvePoint> kRed = {{0, 0}, {0.55, 0.62}, {1, 1}};

std::vector<double> warm() {
  // matrixCube takes a vector and the C call a plain pointer, so the preset is copied into a
  // vector that serves both.
  const auto m = matrixValues("warm");
  return std::vector<double>(m->begin(), m->end());
}

// One recomposition as the model chains it on a curve drag.
void BM_DragRecompose(benchmark::State& state) {
  const int n = int(state.range(0));
  // Fetched before the loop: the first request for a size runs a whole fit, which must not count
  // as drag time.
  const Base& b = base(n);
  const std::optional<std::vector<double>> matrix = warm();
  for (auto _ : state) {
    // Each step consumes the text of the one before, so the order is fixed: curves, matrix with
    // gamma, then sampling. Empty lists leave the last two channel curves out.
    const auto curved = curveCube(b.cube, kMaster, kRed, {}, {});
    const auto shaped = matrixCube(*curved, matrix, 1.1);
    const auto outputs = samplePoints(*shaped, b.inputs);
    const auto sc = scope(b.inputs, *outputs);
    // The last argument asks for the per-patch list, here for the full 1024-point chart;
    // compareOne passes false.
    const auto rep = report(*shaped, b.inputs, b.targets, n, 0.05, b.inputs.size() == 1024);
    if (!curved || !shaped || !outputs || !sc || !rep) state.SkipWithError("chain failed");
    benchmark::DoNotOptimize(rep);
  }
  state.counters["cube_bytes"] = double(b.cube.size());
}
BENCHMARK(BM_DragRecompose)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

// The five core calls of that chain, one each, with buffers sized in advance.
void BM_DragCoreCalls(benchmark::State& state) {
  const int n = int(state.range(0));
  const Base& b = base(n);
  // Lays colours out as r, g, b, r, g, b for the C interface. Its counts are points, not doubles:
  // 1024 inputs make 3072 elements, and b.inputs.size() is what gets passed.
  const auto flat = [](const RgbList& l) {
    std::vector<double> f;
    for (const auto& c : l) f.insert(f.end(), c.begin(), c.end());
    return f;
  };
  const std::vector<double> in = flat(b.inputs), tg = flat(b.targets);
  std::vector<double> master, red;
  for (const auto& p : kMaster) master.insert(master.end(), {p.x, p.y});
  for (const auto& p : kRed) red.insert(red.end(), {p.x, p.y});
  const std::vector<double> matrix = warm();
  // Twice the base text leaves room for the reshaped cubes. The buffers are reused on every pass,
  // so no allocation is timed here, unlike in the chain above.
  std::string curved(b.cube.size() * 2, '\0'), shaped(b.cube.size() * 2, '\0');
  std::vector<double> out(in.size());
  double stats[4];
  for (auto _ : state) {
    // Returns the length written. That length, not the buffer size, goes on to the next call,
    // because the rest of the buffer is not part of the cube text.
    const int64_t lc = vesk_lut_curve_cube(b.cube.data(), b.cube.size(), master.data(), kMaster.size(),
                                           red.data(), kRed.size(), nullptr, 0, nullptr, 0,
                                           curved.data(), curved.size());
    const int64_t lm = vesk_lut_matrix_cube(curved.data(), size_t(lc), matrix.data(), shaped.data(),
                                            shaped.size(), 1.1);
    const int32_t s1 = vesk_lut_sample_points(shaped.data(), size_t(lm), in.data(), b.inputs.size(), out.data());
    const int32_t s2 = vesk_lut_eval_fit(shaped.data(), size_t(lm), in.data(), tg.data(), b.inputs.size(), stats);
    // The repeat of s1 is intended: without it the loop would cover four of the chain's five core
    // calls.
    const int32_t s3 = vesk_lut_sample_points(shaped.data(), size_t(lm), in.data(), b.inputs.size(), out.data());
    // Two conventions meet here: the calls that write text return a positive length on success,
    // the others return zero.
    if (lc <= 0 || lm <= 0 || s1 || s2 || s3) state.SkipWithError("core call failed");
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_DragCoreCalls)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

// The core calls one by one: which of them dominates.
void BM_CoreCurveCube(benchmark::State& state) {
  const Base& b = base(int(state.range(0)));
  // Only the master curve is passed, so this is lighter than the curve call in the chain, which
  // also applies red.
  std::vector<double> master;
  for (const auto& p : kMaster) master.insert(master.end(), {p.x, p.y});
  std::string dst(b.cube.size() * 2, '\0');
  for (auto _ : state)
    benchmark::DoNotOptimize(vesk_lut_curve_cube(b.cube.data(), b.cube.size(), master.data(),
                                                 kMaster.size(), nullptr, 0, nullptr, 0, nullptr,
                                                 0, dst.data(), dst.size()));
}
BENCHMARK(BM_CoreCurveCube)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

void BM_CoreMatrixCube(benchmark::State& state) {
  const Base& b = base(int(state.range(0)));
  // Shapes the base cube directly, not a curved one, so the result does not depend on the curve
  // call.
  const std::vector<double> matrix = warm();
  std::string dst(b.cube.size() * 2, '\0');
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vesk_lut_matrix_cube(b.cube.data(), b.cube.size(), matrix.data(), dst.data(), dst.size(), 1.1));
}
BENCHMARK(BM_CoreMatrixCube)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

void BM_CoreSamplePoints(benchmark::State& state) {
  const Base& b = base(int(state.range(0)));
  // Three doubles per point, sized once; each pass overwrites the same output.
  std::vector<double> in, out(b.inputs.size() * 3);
  for (const auto& c : b.inputs) in.insert(in.end(), c.begin(), c.end());
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vesk_lut_sample_points(b.cube.data(), b.cube.size(), in.data(), b.inputs.size(), out.data()));
}
BENCHMARK(BM_CoreSamplePoints)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

// The application's side of a shaping call: a producer that only copies a
// ready text, asked with the shaping hint (5 x the source plus a few KB).
void BM_TextResult(benchmark::State& state) {
  const Base& b = base(int(state.range(0)));
  const std::string& text = b.cube;
  // A producer reports the full length whether or not it copied, and copies only into a buffer
  // that can hold the whole text. A null or short buffer thus acts as a size query, and the caller
  // can come back with enough room.
  const detail::TextProducer copy = [&](char* dst, size_t len) {
    if (dst && len >= text.size()) std::memcpy(dst, text.data(), text.size());
    return int64_t(text.size());
  };
  for (auto _ : state) benchmark::DoNotOptimize(detail::textResult(copy, detail::shapedTextHint(text.size())));
}
BENCHMARK(BM_TextResult)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

// The application's side of the chain: the scope alone.
void BM_Scope(benchmark::State& state) {
  const Base& b = base(33);
  // Sampled once before the loop, which leaves the scope as the only timed work.
  const auto outputs = samplePoints(b.cube, b.inputs);
  for (auto _ : state) benchmark::DoNotOptimize(scope(b.inputs, *outputs));
}
BENCHMARK(BM_Scope)->Unit(benchmark::kMicrosecond);

void BM_ProbeImageDataURL(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(probeImageDataURL());
}
BENCHMARK(BM_ProbeImageDataURL)->Unit(benchmark::kMillisecond);

// ---- recipe comparison ---------------------------------------------------------------

constexpr int kLooks = 42;

// The defaulted comparison covers each member, with exact doubles and the full cube text.
// BM_CompareParallel relies on this to demand results identical to the serial run, not merely
// close ones.
struct Row {
  int look = 0;
  double mean = 0, max = 0;
  std::string cube;
  bool operator==(const Row&) const = default;
};

// docs, lutIds and luts are parallel vectors: element k of each describes look k.
struct Comparison {
  QString url;
  RgbList inputs;
  std::vector<std::string> docs, lutIds, luts;
};

const Comparison& comparison() {
  // Built once on first use, with initialisation that is safe across threads, and constant
  // afterwards, so the workers read it without a lock.
  static const Comparison c = [] {
    Comparison s;
    s.url = *probeImageDataURL();
    s.inputs = probeInputs();
    for (int k = 0; k < kLooks; ++k) {
      s.docs.push_back(LabLooks::documentJson(k));
      s.lutIds.push_back(LabLooks::lutId(k));
      s.luts.push_back(LabLooks::cubeText(k, 33));
    }
    return s;
  }();
  return c;
}

// One recipe: decode the chart (as the project renderer does), render it at
// 820 x 820, read it back, fit a 17-point cube and report without patches.
std::optional<Row> compareOne(const Comparison& c, int k) {
  // Decoding is repeated for each recipe on purpose, as part of the cost of one comparison. A
  // failure at any step returns an empty optional, which leaves this look's slot empty.
  const auto rgba = Platform::straightRgba(Platform::decodeDataURL(c.url.toLatin1()));
  if (!rgba) return std::nullopt;
  const auto out = LabLooks::render(c.docs[size_t(k)], reinterpret_cast<const uint8_t*>(rgba->bytes.constData()),
                                    canvas, c.lutIds[size_t(k)], c.luts[size_t(k)]);
  // Reads the chart colours back from the render in the order of c.inputs, which the fit and the
  // report below both depend on.
  const auto targets = sampleTargets(out, canvas);
  if (!targets) return std::nullopt;
  auto cube = fitCube(c.inputs, *targets, 17, 0.05, 0.001);
  if (!cube) return std::nullopt;
  const auto rep = report(*cube, c.inputs, *targets, 17, 0.05, false);
  if (!rep) return std::nullopt;
  // The cube text is moved out only here, after the report has read it.
  return Row{k, rep->meanDE2000, rep->maxDE2000, std::move(*cube)};
}

// Rows in walk order, each slot filled by whichever worker took it, then the
// stable sort by mean.
std::vector<Row> compareAll(int threads) {
  const Comparison& c = comparison();
  // Sized up front so that the vector never reallocates and each worker writes its own element;
  // that is why no lock is needed.
  std::vector<std::optional<Row>> results(kLooks);
  std::atomic<int> next{0};
  const auto work = [&] {
    // fetch_add hands every index to exactly one worker, whatever their speed. Each worker takes
    // one index too many before it stops, so four threads leave the counter at 46.
    for (int k; (k = next.fetch_add(1)) < kLooks;) results[size_t(k)] = compareOne(c, k);
  };
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    // The joins must come before results is read: they make the workers' writes visible to this
    // thread.
    for (auto& t : pool) t.join();
  }
  std::vector<Row> rows;
  // Failed looks drop out here, and the rest stay in look order. With the stable sort, equal means
  // keep that order, so the outcome does not depend on which thread finished first.
  for (auto& s : results)
    if (s) rows.push_back(std::move(*s));
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.mean < b.mean; });
  return rows;
}

const std::vector<Row>& serialRows() {
  // Computed once and kept as the reference for the parallel run.
  static const std::vector<Row> rows = compareAll(1);
  return rows;
}

void BM_CompareSerial(benchmark::State& state) {
  for (auto _ : state) {
    const auto rows = compareAll(1);
    // Fewer than 42 rows means that at least one look returned nothing.
    if (rows.size() != kLooks) state.SkipWithError("a recipe failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_CompareSerial)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_CompareParallel(benchmark::State& state) {
  // hardware_concurrency may return 0 when the count is unknown; max turns that into one thread.
  const int threads = std::max(1u, std::thread::hardware_concurrency());
  // Fetched before the loop, so the serial pass behind it is not timed.
  const auto& reference = serialRows();
  for (auto _ : state) {
    const auto rows = compareAll(threads);
    if (rows != reference) state.SkipWithError("rows differ from the serial run");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["threads"] = threads;
}
// Real time, because the main thread mostly waits in join and its CPU time would hide the workers'
// effort.
BENCHMARK(BM_CompareParallel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pieces of one recipe.
void BM_CompareRender(benchmark::State& state) {
  const Comparison& c = comparison();
  // Decoded once here, unlike in compareOne, so the loop times the render alone.
  const auto rgba = Platform::straightRgba(Platform::decodeDataURL(c.url.toLatin1()));
  for (auto _ : state)
    benchmark::DoNotOptimize(LabLooks::render(c.docs[3], reinterpret_cast<const uint8_t*>(rgba->bytes.constData()),
                                              canvas, c.lutIds[3], c.luts[3]));
}
BENCHMARK(BM_CompareRender)->Unit(benchmark::kMillisecond);

void BM_CompareFit17(benchmark::State& state) {
  const Comparison& c = comparison();
  // Targets come straight from the look's cube, without a render, so this run needs no image.
  const auto targets = samplePoints(c.luts[3], c.inputs);
  for (auto _ : state) benchmark::DoNotOptimize(fitCube(c.inputs, *targets, 17, 0.05, 0.001));
}
BENCHMARK(BM_CompareFit17)->Unit(benchmark::kMillisecond);

void BM_SampleTargets(benchmark::State& state) {
  // One flat 16-bit RGBA image; at 820 x 820 that is 2,689,600 values. Its content is constant, so
  // the timing reflects the reading pattern, not the picture.
  const std::vector<uint16_t> px(size_t(canvas) * canvas * 4, 12345);
  for (auto _ : state) benchmark::DoNotOptimize(sampleTargets(px, canvas));
}
BENCHMARK(BM_SampleTargets)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Set before the application object, which picks its platform plugin on construction; any value
  // from the environment is replaced.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
