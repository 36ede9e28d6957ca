// The project renderer on a recipe-sized document: a 2400 x 1600 JPEG photo
// on the base layer and five overlays carrying the same photo, a 33^3 LUT on
// the base. Host time (parse, decode, LUT files, marks, JSON, preview) is
// the full render minus the core call alone.
#include "platform.h"
#include "project_renderer.h"

#include "vesk_core.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace {

// Holds the one document that all benchmarks here share, as JSON and in prepared form. The
// temporary folder must outlive them, because render and prepare are given its path on every call.
struct Fixture {
  QTemporaryDir looks;
  QByteArray json;
  std::unique_ptr<ProjectRenderer::detail::Prepared> prepared;

  // The working copy of a real photograph (3:2, 2400 x 1600), else a
  // synthetic picture of that size.
  static QImage photograph() {
    QImage real(QStringLiteral(VESK_SHARED_PHOTOS "/dandelions.jpg"));
    if (real.isNull()) return {};
    // The crop keeps the full width and centres the rows: a 3000-pixel-wide picture keeps 2000 of
    // them. The source must therefore be at least two thirds as tall as it is wide.
    const int h = real.width() * 2 / 3;
    return real.copy(0, (real.height() - h) / 2, real.width(), h)
        .scaled(2400, 1600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }

  Fixture() {
    QImage photo = photograph();
    // Without the photo file the benchmarks still run, but on other pixels. The data URL size
    // printed below helps to tell such runs apart.
    if (photo.isNull()) synthetic(photo);
    const std::string url = Platform::jpegDataURL(photo, 90).toStdString();
    std::fprintf(stderr, "photo data URL: %zu bytes\n", url.size());
    build(url);
  }

  static void synthetic(QImage& photo) {
    photo = QImage(2400, 1600, QImage::Format_RGB32);
    // The fixed start value makes the noise identical in every run; the 32-bit unsigned overflow
    // in the generator is well defined.
    uint32_t state = 1;
    for (int y = 0; y < photo.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
      for (int x = 0; x < photo.width(); ++x) {
        state = state * 1664525u + 1013904223u;
        // Keeps the top four bits, so n lies between 0 and 15.
        const int n = int(state >> 28);
        // The mask wraps instead of clamping: at x = 2399 with n = 15, red is 255 + 15 = 270,
        // which becomes 14.
        row[x] = qRgb((x * 255 / 2399 + n) & 255, (y * 255 / 1599 + n) & 255, ((x + y) / 16 + n) & 255);
      }
    }
  }

  void build(const std::string& url) {

    QByteArray cube = "LUT_3D_SIZE 33\n";
    // The .cube format wants red to change fastest and blue slowest, so the nesting order matters.
    // This writes 33 * 33 * 33 = 35,937 rows; red runs from 0.05 to 0.95 and blue from 0 to 0.8.
    for (int b = 0; b < 33; ++b)
      for (int g = 0; g < 33; ++g)
        for (int r = 0; r < 33; ++r)
          cube += QByteArray::number(r / 32.0 * 0.9 + 0.05, 'f', 6) + ' ' + QByteArray::number(g / 32.0, 'f', 6) + ' ' +
                  QByteArray::number(b / 32.0 * 0.8, 'f', 6) + '\n';
    // QFile does not create missing folders, so the path has to exist before either file is
    // opened.
    QDir().mkpath(looks.path() + "/looks/builtin");
    QFile m(looks.path() + "/looks/builtin/manifest.json");
    m.open(QIODevice::WriteOnly);
    // The file entry is relative to the looks root, not to the manifest's own folder. The id is
    // what the base layer names in its lut field.
    m.write(R"({"luts": [{"id": "look", "file": "looks/builtin/look.cube"}]})");
    m.close();
    QFile c(looks.path() + "/looks/builtin/look.cube");
    c.open(QIODevice::WriteOnly);
    c.write(cube);
    // QFile buffers its writes, so both files must be closed before prepare reads them below.
    c.close();

    nlohmann::json layers = nlohmann::json::array();
    layers.push_back({{"id", 1}, {"kind", "image"}, {"imgSrc", url}, {"lut", "look"}, {"exposure", 0.1}});
    const char* blends[] = {"screen", "multiply", "overlay", "soft-light", "source-over"};
    // The overlays get ids 2 to 6, one for each blend mode. Each repeats the whole data URL, so
    // the JSON carries the photo's text six times.
    for (int i = 0; i < 5; ++i)
      layers.push_back({{"id", 2 + i}, {"kind", "image"}, {"imgSrc", url}, {"blend", blends[i]},
                        {"opacity", 0.3}, {"filter", "none"}});
    const nlohmann::json doc = {{"version", 1},
                                {"global", {{"grain", 0.2}, {"vignette", 0.3}, {"sign", "vizedir"}}},
                                {"layers", layers}};
    json = QByteArray::fromStdString(doc.dump());
    // Prepared once here for the benchmarks that leave this work out of their timing. It needs the
    // JSON and both look files to be finished.
    prepared = std::make_unique<ProjectRenderer::detail::Prepared>(
        ProjectRenderer::detail::prepare(json, looks.path()));
  }
};

// The first benchmark to run builds the fixture, by which time main has already created the
// application object.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ProjectRenderFull(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    ProjectResult r = ProjectRenderer::render(f.json, f.looks.path());
    benchmark::DoNotOptimize(r.rgba16.data());
  }
}
BENCHMARK(BM_ProjectRenderFull)->Unit(benchmark::kMillisecond)->UseRealTime();

// Steps 1-8: parse, text, decode, LUT files, mark, JSON.
void BM_ProjectPrepare(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto p = ProjectRenderer::detail::prepare(f.json, f.looks.path());
    benchmark::DoNotOptimize(p.json.data());
  }
}
BENCHMARK(BM_ProjectPrepare)->Unit(benchmark::kMillisecond)->UseRealTime();

// The core call alone on the prepared lists.
void BM_ProjectCoreOnly(benchmark::State& state) {
  Fixture& f = fixture();
  const auto& p = *f.prepared;
  // These records hold bare pointers into the prepared images, so f.prepared must stay alive and
  // unchanged while the loop runs.
  std::vector<VeskImage> images;
  for (const auto& im : p.images)
    images.push_back({im.id, uint32_t(im.width), uint32_t(im.height),
                      reinterpret_cast<const uint8_t*>(im.rgba->constData())});
  // Likewise, the ids and texts are borrowed from p.luts, not copied.
  std::vector<VeskLut> luts;
  for (const auto& l : p.luts) luts.push_back({l.id.c_str(), l.text.c_str(), l.text.size()});
  // Four 16-bit samples per pixel make 820 * 820 * 4 = 2,689,600 elements. One buffer serves all
  // iterations, which keeps its allocation out of the timing.
  std::vector<uint16_t> out(size_t(820) * 820 * 4);
  for (auto _ : state) {
    const int32_t code = vesk_render_document(p.json.data(), p.json.size(), 820, 820, images.data(), images.size(),
                                              luts.data(), luts.size(), out.data());
    if (code != 0) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ProjectCoreOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The core call plus the preview and result (step 9 on).
void BM_ProjectRenderPrepared(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    ProjectResult r = ProjectRenderer::detail::renderPrepared(*f.prepared);
    benchmark::DoNotOptimize(r.rgba16.data());
  }
}
BENCHMARK(BM_ProjectRenderPrepared)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Png16(benchmark::State& state) {
  Fixture& f = fixture();
  // Rendered once before the loop, so only the PNG encoding is measured.
  const ProjectResult r = ProjectRenderer::detail::renderPrepared(*f.prepared);
  for (auto _ : state) {
    QByteArray png = ProjectRenderer::png16(r);
    benchmark::DoNotOptimize(png.data());
  }
}
BENCHMARK(BM_Png16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A platform chosen by the caller is respected; offscreen is only the default. It has to be set
  // before the application object is constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so anything left over ends the program before a
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
