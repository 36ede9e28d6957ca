// The plain composite of a 2400 x 1600 photo, built up step by step (copy,
// flash, two layers, a 4:5 frame, bars: every slider step runs it once, a
// pan event twice); a 33^3 look applied to the photo; opening a 24-megapixel
// JPEG and a camera DNG at the working size.
#include "vesk_model.h"

#include <QApplication>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Drives a real model through its photo road and times compositing, slider edits, look changes,
// look matching and photo loading. The access structs pass calls through to the model, and each
// benchmark starts from a fresh model, so no edits carry over. Scene set-up and the making of
// input files happen before the timed loops. The large JPEG and DNG are written once to a
// temporary directory that lasts for the process, then reused whenever the library calls a
// benchmark again.
struct CompositeModelAccess {
  static std::optional<QImage> finalImage(VeskModel& m) { return m.finalImage(); }
};
struct PhotoModelAccess {
  static void applyCube(VeskModel& m, const std::string& text, const QString& label) { m.applyCube(text, label); }
  static QString dnaMatch(const VeskModel& m, const std::string& cube) { return m.dnaMatch(cube); }
};

namespace {

const QString kAssets = QStringLiteral(VESK_SOURCE_ROOT "/assets");

// Each call makes new executors, timers, panels and preferences, so two models share no state
// through them.
ModelServices services() {
  ModelServices s;
  s.jobs = std::make_shared<ManualExecutor>();
  s.timers = std::make_shared<ManualTimers>();
  s.panels = std::make_shared<ScriptedPanels>();
  s.preferences = std::make_shared<MemoryPreferences>();
  s.looksRoot = LooksRoot(std::nullopt);
  s.resourcesFolder = kAssets;
  s.applicationSupport = QString();
  return s;
}

// A soft disc texture: white with a radial alpha.
QImage glow(int side) {
  QImage img(side, side, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < side; ++y) {
    uchar* row = img.scanLine(y);
    for (int x = 0; x < side; ++x) {
      const double d = std::hypot(x - side / 2.0, y - side / 2.0) / (side / 2.0);
      // The corners lie beyond the radius (d up to about 1.41) and would give a negative alpha, so
      // anything from d = 1 outwards is fully clear.
      const int a = d >= 1 ? 0 : int(std::lround(255 * (1 - d)));
      row[x * 4 + 0] = uchar(a);
      // The format is premultiplied, so no colour may exceed alpha, and the tint is a fraction of
      // it: halfway out, alpha is 128 and the pixel is 128, 102, 76, 128.
      row[x * 4 + 1] = uchar(a * 0.8);
      row[x * 4 + 2] = uchar(a * 0.6);
      row[x * 4 + 3] = uchar(a);
    }
  }
  return img;
}

// The steps, each adding to the last: 0 the photo copied, 1 flash, 2 two
// layers, 3 a 4:5 frame, 4 bars.
void setUp(VeskModel& model, int steps) {
  model.loadSample();
  if (steps >= 1) model.assignFlash(0.6);
  if (steps >= 2) {
    ElementLayer a = ElementLayer::make(QStringLiteral("glow"), glow(1024), QString());
    a.blend = QStringLiteral("screen");
    a.scale = 0.6;
    a.x = -0.3;
    ElementLayer b = ElementLayer::make(QStringLiteral("tone"), glow(512), QString());
    b.blend = QStringLiteral("overlay");
    b.scale = 1.2;
    b.rot = 15;
    b.y = 0.2;
    model.assignElements({a, b});
  }
  if (steps >= 3) {
    model.assignFrameMode(FrameMode::ratio);
    model.assignRatio(Ratio::r4x5);
  }
  if (steps >= 4) model.assignBars(0.1);
}

void BM_FinalImage(benchmark::State& state) {
  VeskModel model(services());
  setUp(model, int(state.range(0)));
  for (auto _ : state) {
    std::optional<QImage> image = CompositeModelAccess::finalImage(model);
    benchmark::DoNotOptimize(image);
  }
  state.SetLabel(model.status().toStdString());
}
BENCHMARK(BM_FinalImage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// One slider step in full: the property's action rebuilds and publishes.
void BM_SliderStep(benchmark::State& state) {
  VeskModel model(services());
  setUp(model, 4);
  double flash = 0.6;
  for (auto _ : state) {
    // Climbs from 0.61 to just past 1, then drops back to 0.6. The value differs on each pass, so
    // the setter has a real change to handle.
    flash = flash > 1 ? 0.6 : flash + 0.01;
    model.assignFlash(flash);
  }
}
BENCHMARK(BM_SliderStep)->Unit(benchmark::kMillisecond);

std::string demoLook() {
  QFile f(kAssets + QStringLiteral("/demo-look.cube"));
  // An unreadable look gives an empty string rather than an error.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// The look pass with its DNA line and the rebuild that follows.
void BM_ApplyCube33(benchmark::State& state) {
  VeskModel model(services());
  model.loadSample();
  const std::string cube = demoLook();
  for (auto _ : state) PhotoModelAccess::applyCube(model, cube, QStringLiteral("demo"));
  state.SetLabel(model.lookLine().split('\n').first().toStdString());
}
BENCHMARK(BM_ApplyCube33)->Unit(benchmark::kMillisecond);

void BM_DnaMatch(benchmark::State& state) {
  VeskModel model(services());
  const std::string cube = demoLook();
  for (auto _ : state) benchmark::DoNotOptimize(PhotoModelAccess::dnaMatch(model, cube));
}
BENCHMARK(BM_DnaMatch)->Unit(benchmark::kMillisecond);

// ---- opening photos ----------------------------------------------------------------------------

QTemporaryDir& files() {
  static QTemporaryDir dir;
  return dir;
}

QString bigJpeg() {
  const QString path = files().filePath(QStringLiteral("24mp.jpg"));
  // The library may call a benchmark several times to settle its iteration count; this check keeps
  // the slow encoding to one run.
  if (!QFile::exists(path)) {
    QImage img(6000, 4000, QImage::Format_RGB32);
    uint32_t seed = 7;
    for (int y = 0; y < 4000; ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < 6000; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // The top four bits give noise from 0 to 15. The mask below wraps instead of clamping, so
        // 255 + 15 becomes 14 and the bright edges turn into fine, hard detail for the decoder.
        const int n = int(seed >> 28);
        row[x] = qRgb((x * 255 / 5999 + n) & 255, (y * 255 / 3999 + n) & 255, (x + y) & 255);
      }
    }
    QImageWriter writer(path);
    writer.setQuality(90);
    writer.write(img);
  }
  return path;
}

// A linear DNG (three 16-bit samples a pixel, camera space linear sRGB).
QString bigDng(int w, int h) {
  const QString path = files().filePath(QStringLiteral("camera.dng"));
  // The name carries no size, so w and h matter only on the call that writes the file; a second
  // size would need its own name.
  if (QFile::exists(path)) return path;
  // Low byte first, to match the "II" header: 300 becomes 2C 01.
  const auto u16 = [](std::initializer_list<uint32_t> v) {
    QByteArray b;
    for (uint32_t x : v) b.append(char(x & 255)).append(char(x >> 8));
    return b;
  };
  // Takes signed 64-bit input so that negative matrix terms pass through; the low four bytes are
  // their two's complement form.
  const auto u32 = [](std::initializer_list<int64_t> v) {
    QByteArray b;
    for (int64_t x : v)
      for (int k = 0; k < 4; ++k) b.append(char((uint64_t(x) >> (8 * k)) & 255));
    return b;
  };
  // One directory entry. value first holds the raw data; before writing it becomes either those
  // bytes, if they fit in four, or an offset to them.
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    QByteArray value;
  };
  const double m[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                       0.0415560, 0.0556434,  -0.2040259, 1.0572252};
  QByteArray matrix;
  // Each term becomes a signed fraction over 10000, rounded: 3.2404542 is stored as 32405 / 10000.
  for (double v : m) matrix += u32({std::lround(v * 10000), 10000});
  // TIFF wants entries in ascending tag order. The position matters too: entry 8, tag 273, is
  // filled in by index further down, so an entry inserted before it must move that index.
  std::vector<Entry> entries = {
      {254, 4, 1, u32({0})},          {256, 4, 1, u32({w})},
      {257, 4, 1, u32({h})},          {258, 3, 3, u16({16, 16, 16})},
      {259, 3, 1, u16({1, 0})},       {262, 3, 1, u16({34892, 0})},
      {271, 2, 5, QByteArray("Vesk", 5)}, {272, 2, 5, QByteArray("Test", 5)},
      {273, 4, 1, u32({0})},          {274, 3, 1, u16({1, 0})},
      {277, 3, 1, u16({3, 0})},       {278, 4, 1, u32({h})},
      {279, 4, 1, u32({int64_t(w) * h * 6})}, {284, 3, 1, u16({1, 0})},
      {50706, 1, 4, QByteArray("\x01\x04\x00\x00", 4)}, {50708, 2, 10, QByteArray("Vesk Test", 10)},
      {50717, 4, 1, u32({65535})},    {50721, 10, 9, matrix},
      {50728, 5, 3, u32({1, 1, 1, 1, 1, 1})}, {50778, 3, 1, u16({21, 0})},
  };
  // Where the long values start: 8 bytes of header, 2 for the count, 12 for each of the 20 entries
  // and 4 for the next-directory offset, 254 in all.
  const uint32_t extra = 8 + 2 + uint32_t(entries.size()) * 12 + 4;
  QByteArray tail;
  for (Entry& e : entries)
    if (e.value.size() > 4) {
      // The offset is taken before the value is appended. The first long value, six bytes, sits at
      // 254 and the next at 260; that one has five bytes, so a pad byte puts the third at 266, on
      // an even offset as TIFF requires.
      const uint32_t at = extra + uint32_t(tail.size());
      tail += e.value;
      if (tail.size() % 2) tail.append('\0');
      e.value = u32({at});
    }
  // The pixels follow the tail, whose length is known only after the loop above. The placeholder
  // was four bytes long, so the layout does not move.
  entries[8].value = u32({extra + uint32_t(tail.size())});
  // The explicit length keeps the zero byte, at which a plain string would stop.
  QByteArray out("II*\0", 4);
  out += u32({8});
  out += u16({uint32_t(entries.size())});
  for (const Entry& e : entries) {
    out += u16({e.tag, e.type});
    out += u32({e.count});
    QByteArray v = e.value;
    // Short values are filled with zeros to the four-byte field; offsets already have that size.
    v.resize(4, '\0');
    out += v;
  }
  out += u32({0});
  out += tail;
  // One row is reused and written h times, so the 72 MB of samples are never held in memory
  // together.
  QByteArray row(qsizetype(w) * 6, '\0');
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(out);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // At 4000 x 3000 the largest samples are 41990 and 37988, so neither ramp wraps in 16 bits.
      const uint16_t s[3] = {uint16_t(2000 + x * 10), uint16_t(2000 + y * 12), uint16_t(9000)};
      std::memcpy(row.data() + x * 6, s, 6);
    }
    f.write(row);
  }
  return path;
}

void BM_LoadJpeg24MP(benchmark::State& state) {
  VeskModel model(services());
  const QString path = bigJpeg();
  for (auto _ : state) model.load(path);
  state.SetLabel(model.status().toStdString());
}
BENCHMARK(BM_LoadJpeg24MP)->Unit(benchmark::kMillisecond);

void BM_LoadDng12MP(benchmark::State& state) {
  VeskModel model(services());
  const QString path = bigDng(4000, 3000);
  for (auto _ : state) model.load(path);
  state.SetLabel(model.status().toStdString());
}
BENCHMARK(BM_LoadDng12MP)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows, so whatever remains is a mistyped option and
  // stops the run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
