// The recipe render behind every slider move: renderWithBrush at 820 x 820 on
// the 2400 x 1600 sample photo with three overlays (one masked), two brush
// passes, the burn tint, a 33^3 LUT from a temporary looks root, the
// "vizedir" mark and half the mask painted. Beside the whole call: the same
// two documents through vesk_render_document alone with their images
// prepared beforehand, and the host's parts one by one (documents and JSON,
// decoding, LUT reads, the mix, previews).
#include <benchmark/benchmark.h>

#include "platform.h"
#include "project_renderer.h"
#include "recipe_renderer.h"

#include <vesk_core.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kCanvas = ProjectRenderer::canvas;

// The sample photo: assets/sample.jpg, or until it exists the shared
// dandelions photo cropped to 3:2 and resized to 2400 x 1600.
QImage samplePhoto() {
  const QString sample = QStringLiteral(VESK_SOURCE_ROOT "/assets/sample.jpg");
  if (QFile::exists(sample)) {
    QImage img = Platform::loadImageFile(sample);
    if (!img.isNull()) return img;
  }
  QImage img = Platform::loadImageFile(QStringLiteral(VESK_SOURCE_ROOT "/../shared/photos/dandelions.jpg"));
  if (img.isNull()) throw std::runtime_error("no sample photo");
  int w = img.width(), h = img.height();
  if (w * 2 > h * 3) w = h * 3 / 2;
  else h = w * 2 / 3;
  img = img.copy((img.width() - w) / 2, (img.height() - h) / 2, w, h);
  return img.scaled(2400, 1600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

// A warm 33^3 cube.
QByteArray cube33() {
  QByteArray text = "TITLE \"bench warm\"\nLUT_3D_SIZE 33\n";
  const int n = 33;
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const double R = r / 32.0, G = g / 32.0, B = b / 32.0;
        const double ro = std::min(1.0, R * 1.04 + 0.02), go = G, bo = B * 0.92;
        text += QString::asprintf("%.6f %.6f %.6f\n", ro, go, bo).toLatin1();
      }
  return text;
}

struct Fixture {
  QTemporaryDir root;
  QImage photo;
  QString photoURL;
  double scale = 1;
  RecipeParams params;
  std::vector<uint8_t> mask;
  std::optional<QString> lut = QStringLiteral("bench-warm");

  Fixture() {
    photo = samplePhoto();
    photoURL = Platform::jpegDataURL(photo, 92);
    scale = RecipeRenderer::photoScale(photo.width(), photo.height());

    QDir(root.path()).mkpath(QStringLiteral("looks/builtin"));
    const QByteArray manifest =
        R"({"brands":[],"luts":[{"id":"bench-warm","name":"Warm","brand":"b","file":"looks/warm.cube"}]})";
    if (!Platform::writeFileAtomic(root.filePath(QStringLiteral("looks/builtin/manifest.json")), manifest).isEmpty() ||
        !Platform::writeFileAtomic(root.filePath(QStringLiteral("looks/warm.cube")), cube33()).isEmpty())
      throw std::runtime_error("looks root");

    auto pass = [](const char* filter, double amount, double opacity, const char* blend,
                   const char* mask = "none") {
      return OverlayParam{.filter = QString::fromLatin1(filter), .amount = amount,
                          .blend = QString::fromLatin1(blend), .opacity = opacity,
                          .label = QString::fromLatin1(filter).toUpper(),
                          .mask = QString::fromLatin1(mask)};
    };
    params.exposure = 0.15;
    params.contrast = 0.1;
    params.saturation = 1.1;
    params.overlays = {pass("blur", 0.5, 0.5, "screen"), pass("mono", 0.6, 0.4, "soft-light", "ellipse"),
                       pass("fade", 0.4, 0.35, "overlay")};
    params.brushOverlays = {pass("glitch", 0.6, 0.9, "screen"), pass("blur", 0.5, 0.8, "screen")};

    // The left half painted, with a 40-pixel feather.
    mask.assign(size_t(kCanvas) * kCanvas, 0);
    for (int y = 0; y < kCanvas; ++y)
      for (int x = 0; x < kCanvas; ++x) {
        const int v = x < 390 ? 255 : x < 430 ? (430 - x) * 255 / 40 : 0;
        mask[size_t(y) * kCanvas + x] = uint8_t(v);
      }
  }

  LooksRoot looksRoot() const { return root.path(); }

  RecipeRenderer::BrushDocuments documents(const std::optional<QString>& photoStandIn = std::nullopt) const {
    return RecipeRenderer::brushDocuments(photoStandIn.value_or(photoURL), scale, params, lut, SignatureMode::vizedir,
                                          std::nullopt, 1, 1, 0, 0, mask, kCanvas);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

QByteArray dumped(const nlohmann::json& doc) { return QByteArray::fromStdString(doc.dump()); }

// ---- the whole call and the core alone -------------------------------------

void BM_RenderWithBrush(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    ProjectResult r = RecipeRenderer::renderWithBrush(f.photoURL, f.scale, f.params, f.lut, f.looksRoot(),
                                                      SignatureMode::vizedir, std::nullopt, 1, 1, 0, 0,
                                                      f.mask, kCanvas);
    benchmark::DoNotOptimize(r.rgba16.data());
  }
}

void BM_CoreOnly(benchmark::State& state) {
  Fixture& f = fixture();
  const auto docs = f.documents();
  const auto a = ProjectRenderer::detail::prepare(dumped(docs.first), f.looksRoot());
  const auto b = ProjectRenderer::detail::prepare(dumped(*docs.second), f.looksRoot());
  auto records = [](const ProjectRenderer::detail::Prepared& p, std::vector<VeskImage>& images,
                    std::vector<VeskLut>& luts) {
    for (const auto& im : p.images)
      images.push_back({im.id, uint32_t(im.width), uint32_t(im.height),
                        reinterpret_cast<const uint8_t*>(im.rgba->constData())});
    for (const auto& l : p.luts) luts.push_back({l.id.c_str(), l.text.data(), l.text.size()});
  };
  std::vector<VeskImage> ia, ib;
  std::vector<VeskLut> la, lb;
  records(a, ia, la);
  records(b, ib, lb);
  std::vector<uint16_t> out(size_t(kCanvas) * kCanvas * 4);
  for (auto _ : state) {
    for (const auto* p : {&a, &b}) {
      const bool first = p == &a;
      const auto& im = first ? ia : ib;
      const auto& lu = first ? la : lb;
      const int32_t code = vesk_render_document(p->json.data(), p->json.size(), kCanvas, kCanvas, im.data(),
                                                im.size(), lu.data(), lu.size(), out.data());
      if (code != 0) state.SkipWithError("core render failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
}

// ---- host parts ------------------------------------------------------------

// What the call writes: both documents with a short stand-in for the photo
// (it decodes the photo once itself), serialised.
void BM_DocumentsAndJson(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const QString standIn = *RecipeRenderer::solidDataURL(QStringLiteral("#000000"));
    const auto docs = f.documents(standIn);
    QByteArray a = dumped(docs.first), b = dumped(*docs.second);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
}

// One decode of the photo's data URL into straight RGBA8.
void BM_DecodePhoto(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto rgba = Platform::straightRgba(Platform::decodeDataURL(f.photoURL.toUtf8()));
    benchmark::DoNotOptimize(rgba->bytes.data());
  }
}

// The renderer's preparation of both stand-in documents: parse, the tint,
// LUT reads, the mark, the rewritten JSON.
void BM_PrepareBoth(benchmark::State& state) {
  Fixture& f = fixture();
  const auto docs = f.documents(*RecipeRenderer::solidDataURL(QStringLiteral("#000000")));
  const QByteArray a = dumped(docs.first), b = dumped(*docs.second);
  for (auto _ : state) {
    auto pa = ProjectRenderer::detail::prepare(a, f.looksRoot());
    auto pb = ProjectRenderer::detail::prepare(b, f.looksRoot());
    benchmark::DoNotOptimize(pa.json.data());
    benchmark::DoNotOptimize(pb.json.data());
  }
}

// The same render with the photo's data URL in every layer of both
// documents, each rendered through ProjectRenderer::render, then mixed: what
// the call costs without sharing the decoded photo.
void BM_ThroughJsonOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto docs = f.documents();
    const ProjectResult a = ProjectRenderer::render(dumped(docs.first), f.looksRoot());
    const ProjectResult b = ProjectRenderer::render(dumped(*docs.second), f.looksRoot());
    auto out = RecipeRenderer::mixBrush(a.rgba16, b.rgba16, f.mask, kCanvas);
    benchmark::DoNotOptimize(out.data());
  }
}

// The LUT read of one render: both manifests and the cube file.
void BM_LutRead(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto files = ProjectRenderer::detail::lutFiles(f.root.path());
    auto text = Platform::readFile(f.root.filePath(QString::fromStdString(files.at("bench-warm"))));
    benchmark::DoNotOptimize(text->data());
  }
}

void BM_Mix(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint16_t> a(size_t(kCanvas) * kCanvas * 4), b(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = uint16_t(i * 2654435761u >> 16);
    b[i] = uint16_t(i * 40503u);
  }
  for (auto _ : state) {
    auto out = RecipeRenderer::mixBrush(a, b, f.mask, kCanvas);
    benchmark::DoNotOptimize(out.data());
  }
}

// One preview: the high bytes of the samples wrapped as a picture.
void BM_Preview(benchmark::State& state) {
  std::vector<uint16_t> samples(size_t(kCanvas) * kCanvas * 4, 0x8080);
  for (auto _ : state) {
    std::vector<uint8_t> bytes(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) bytes[i] = uint8_t(samples[i] >> 8);
    QImage img = makeCG(std::span<const uint8_t>(bytes), kCanvas, kCanvas);
    benchmark::DoNotOptimize(img.constBits());
  }
}

// Everything renderWithBrush does on the host, one after the other, without
// the two core renders: decode the photo, write and serialise both
// documents, prepare them (parse, tint, LUT reads, mark), mix, three previews.
void BM_HostTotal(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint16_t> a(size_t(kCanvas) * kCanvas * 4, 0x4000), b(a.size(), 0xc000);
  for (auto _ : state) {
    auto photo = Platform::straightRgba(Platform::decodeDataURL(f.photoURL.toUtf8()));
    const auto docs = f.documents(*RecipeRenderer::solidDataURL(QStringLiteral("#000000")));
    auto pa = ProjectRenderer::detail::prepare(dumped(docs.first), f.looksRoot());
    auto pb = ProjectRenderer::detail::prepare(dumped(*docs.second), f.looksRoot());
    auto out = RecipeRenderer::mixBrush(a, b, f.mask, kCanvas);
    for (const auto* samples : {&a, &b, &out}) {
      std::vector<uint8_t> bytes(samples->size());
      for (size_t i = 0; i < samples->size(); ++i) bytes[i] = uint8_t((*samples)[i] >> 8);
      QImage img = makeCG(std::span<const uint8_t>(bytes), kCanvas, kCanvas);
      benchmark::DoNotOptimize(img.constBits());
    }
    benchmark::DoNotOptimize(photo->bytes.data());
    benchmark::DoNotOptimize(pa.json.data());
    benchmark::DoNotOptimize(pb.json.data());
  }
}

BENCHMARK(BM_RenderWithBrush)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostTotal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DocumentsAndJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrepareBoth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThroughJsonOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LutRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
