// Mixes two 16-bit renders through a mask for the NumPy model.
//   app_recipe_renderer_probe mix <a.u16> <b.u16> <mask.u8> <side> <out.u16>
// a and b hold side x side x 4 little-endian 16-bit samples, the mask
// side x side bytes; the output has the mixed samples.
#include "recipe_renderer.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool readFile(const char* path, QByteArray* out) {
  QFile f(QString::fromLocal8Bit(path));
  if (!f.open(QIODevice::ReadOnly)) return false;
  *out = f.readAll();
  return true;
}

std::vector<uint16_t> samples(const QByteArray& bytes) {
  std::vector<uint16_t> v(size_t(bytes.size()) / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = uint16_t(uint8_t(bytes[qsizetype(2 * i)]) | (uint8_t(bytes[qsizetype(2 * i + 1)]) << 8));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 7 || std::strcmp(argv[1], "mix") != 0) {
    std::fprintf(stderr, "usage: %s mix a b mask side out\n", argv[0]);
    return 2;
  }
  QByteArray a, b, mask;
  if (!readFile(argv[2], &a) || !readFile(argv[3], &b) || !readFile(argv[4], &mask)) return 1;
  const int side = std::atoi(argv[5]);
  const auto va = samples(a), vb = samples(b);
  const auto out = RecipeRenderer::mixBrush(
      va, vb,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(mask.constData()),
                               size_t(mask.size())),
      side);
  QByteArray bytes(qsizetype(out.size() * 2), 0);
  for (size_t i = 0; i < out.size(); ++i) {
    bytes[qsizetype(2 * i)] = char(out[i] & 255);
    bytes[qsizetype(2 * i + 1)] = char(out[i] >> 8);
  }
  QFile f(QString::fromLocal8Bit(argv[6]));
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 1;
  return 0;
}
