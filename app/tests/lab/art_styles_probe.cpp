// Runs the art-style filters and styles on packed pixels for the NumPy model
// in art_styles_test.py.
//
//   app_art_styles_probe pack <picture> <out.bin>
//       the working-size packed pixels of a picture file
//   app_art_styles_probe run <in.bin> <out-folder> <workers> <op>...
//       each op on the packed input, written to <out-folder>/<op>.bin
//   app_art_styles_probe heat <t>...
//       one line "r g b" per value
//
// A .bin file is int32 width, int32 height, then width x height
// little-endian uint32 values (the low 32 bits of the packed pixels, or the
// float32 bits of an edge map).
#include "art_styles.h"
#include "art_styles_internal.h"
#include "platform.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QString>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

using namespace ArtStyles::Internal;

namespace {

bool writeBin(const QString& path, int W, int H, const std::vector<uint32_t>& values) {
  QByteArray bytes;
  bytes.resize(8 + qsizetype(values.size()) * 4);
  int32_t dims[2] = {W, H};
  std::memcpy(bytes.data(), dims, 8);
  std::memcpy(bytes.data() + 8, values.data(), values.size() * 4);
  return Platform::writeFileAtomic(path, bytes).isEmpty();
}

bool writePixels(const QString& path, int W, int H, const Pixels& px) {
  std::vector<uint32_t> v(px.size());
  for (size_t i = 0; i < px.size(); ++i) v[i] = static_cast<uint32_t>(px[i] & 0xFFFFFFFF);
  return writeBin(path, W, H, v);
}

bool readPixels(const QString& path, int& W, int& H, Pixels& px) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = f.readAll();
  if (bytes.size() < 8) return false;
  int32_t dims[2];
  std::memcpy(dims, bytes.constData(), 8);
  W = dims[0];
  H = dims[1];
  if (W < 1 || H < 1 || W > 4096 || H > 4096) return false;
  const size_t n = size_t(W) * size_t(H);
  if (size_t(bytes.size()) != 8 + n * 4) return false;
  std::vector<uint32_t> v(n);
  std::memcpy(v.data(), bytes.constData() + 8, n * 4);
  px.assign(v.begin(), v.end());
  return true;
}

int toInt(std::string_view s, int fallback) {
  int v = fallback;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// "name_a_b": the integer after the n-th underscore.
int field(std::string_view op, int n, int fallback) {
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    pos = op.find('_', pos);
    if (pos == std::string_view::npos) return fallback;
    ++pos;
  }
  const size_t end = op.find('_', pos);
  return toInt(op.substr(pos, end == std::string_view::npos ? op.size() - pos : end - pos), fallback);
}

bool runOp(std::string_view op, const Pixels& px, int W, int H, const QString& out) {
  if (op == "sobel") {
    const EdgeMap e = sobel(px, W, H);
    std::vector<uint32_t> bits(e.size());
    std::memcpy(bits.data(), e.data(), e.size() * 4);
    return writeBin(out, W, H, bits);
  }
  Pixels result;
  if (op.starts_with("saturate_")) {
    // saturate_130 is the factor 1.30 (the float literal 1.3f).
    const int hundredths = field(op, 1, 100);
    const float factors[][2] = {{130, 1.3f}, {135, 1.35f}, {145, 1.45f}, {155, 1.55f}, {85, 0.85f}};
    float s = 1.0f;
    for (const auto& f : factors)
      if (int(f[0]) == hundredths) s = f[1];
    result.resize(px.size());
    for (size_t i = 0; i < px.size(); ++i) result[i] = saturate(px[i], s);
  } else if (op.starts_with("kuwahara_")) {
    result = kuwahara(px, W, H, field(op, 1, 1));
  } else if (op.starts_with("oil_")) {
    result = oil(px, W, H, field(op, 1, 12));
  } else if (op.starts_with("boxblur_")) {
    result = boxBlur(px, W, H, field(op, 1, 1), field(op, 2, 0) != 0);
  } else {
    const int index = ArtStyles::indexOf(QString::fromUtf8(op.data(), qsizetype(op.size())));
    if (index < 0) {
      std::fprintf(stderr, "unknown op %.*s\n", int(op.size()), op.data());
      return false;
    }
    result = runStyle(index, px, W, H);
  }
  if (result.size() != px.size()) return false;
  return writePixels(out, W, H, result);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 2) return 2;
  const std::string_view cmd = argv[1];
  if (cmd == "pack" && argc == 4) {
    const QImage image = Platform::loadImageFile(QString::fromLocal8Bit(argv[2]));
    const auto working = workingPixels(image);
    if (!working) return 1;
    return writePixels(QString::fromLocal8Bit(argv[3]), working->width, working->height, working->pixels) ? 0 : 1;
  }
  if (cmd == "run" && argc >= 5) {
    int W = 0, H = 0;
    Pixels px;
    if (!readPixels(QString::fromLocal8Bit(argv[2]), W, H, px)) return 1;
    setWorkerCount(toInt(argv[4], 0));
    const QString folder = QString::fromLocal8Bit(argv[3]);
    for (int i = 5; i < argc; ++i) {
      if (!runOp(argv[i], px, W, H, folder + "/" + QString::fromLocal8Bit(argv[i]) + ".bin")) return 1;
    }
    return 0;
  }
  if (cmd == "heat") {
    for (int i = 2; i < argc; ++i) {
      const std::string_view s = argv[i];
      double t = 0.0;
      if (s == "nan") {
        t = std::nan("");
      } else if (s == "inf") {
        t = HUGE_VAL;
      } else if (s == "-inf") {
        t = -HUGE_VAL;
      } else {
        std::from_chars(s.data(), s.data() + s.size(), t);
      }
      const auto c = heat(t);
      std::printf("%d %d %d\n", c[0], c[1], c[2]);
    }
    return 0;
  }
  return 2;
}
