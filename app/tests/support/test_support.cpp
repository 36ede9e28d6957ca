/*
 * Supplies the tests with file bytes and generated pictures. The path helpers join a name to
 * folders fixed at compile time by two macros, and no function keeps state between calls. File
 * failures come back as an empty array or false, so the caller has to check them. The DNG is
 * assembled in memory in file order, which lets every offset be computed before the first byte is
 * written.
 */
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <vector>

namespace TestSupport {

QString photoPath(const QString& name) {
  return QStringLiteral(VESK_SHARED_DIR "/photos/") + name;
}

QString dataPath(const QString& name) {
  return QStringLiteral(VESK_APP_TEST_DATA "/") + name;
}

// A missing file and an empty one give the same result.
QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size();
}

QByteArray linearDng(int w, int h, const std::function<void(int, int, uint16_t*)>& pixel) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    QByteArray value;  // little-endian bytes
  };
  // Low byte first: 34892 (0x884C) becomes 4C 88. Single values below carry a second 0 to fill the
  // four-byte value field.
  const auto u16 = [](std::initializer_list<uint32_t> v) {
    QByteArray b;
    for (uint32_t x : v) b.append(char(x & 255)).append(char(x >> 8));
    return b;
  };
  // Takes int64_t so that unsigned sizes and negative numerators both fit; -15371 becomes F5 C3 FF
  // FF.
  const auto u32 = [](std::initializer_list<int64_t> v) {
    QByteArray b;
    for (int64_t x : v)
      for (int k = 0; k < 4; ++k) b.append(char((uint64_t(x) >> (8 * k)) & 255));
    return b;
  };
  const double xyzToSrgb[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                               0.0415560, 0.0556434,  -0.2040259, 1.0572252};
  QByteArray matrix;
  // Each coefficient is a signed fraction over 10000, so 3.2404542 is stored as 32405/10000.
  for (double v : xyzToSrgb) matrix += u32({std::lround(v * 10000), 10000});
  const uint32_t dataBytes = uint32_t(w * h * 6);
  std::vector<Entry> entries = {
      {254, 4, 1, u32({0})},
      {256, 4, 1, u32({w})},
      {257, 4, 1, u32({h})},
      {258, 3, 3, u16({16, 16, 16})},
      {259, 3, 1, u16({1, 0})},
      {262, 3, 1, u16({34892, 0})},
      {271, 2, 5, QByteArray("Vesk", 5)},
      {272, 2, 5, QByteArray("Test", 5)},
      {273, 4, 1, u32({0})},  // strip offset, set below
      {274, 3, 1, u16({1, 0})},
      {277, 3, 1, u16({3, 0})},
      {278, 4, 1, u32({h})},
      {279, 4, 1, u32({dataBytes})},
      {284, 3, 1, u16({1, 0})},
      {50706, 1, 4, QByteArray("\x01\x04\x00\x00", 4)},
      {50708, 2, 10, QByteArray("Vesk Test", 10)},
      {50717, 4, 1, u32({65535})},
      {50721, 10, 9, matrix},
      {50728, 5, 3, u32({1, 1, 1, 1, 1, 1})},
      {50778, 3, 1, u16({21, 0})},
  };
  // Entry count, 12 bytes an entry, then the next-directory offset: 20 entries take 246 bytes, so
  // the tail starts at 254.
  const uint32_t ifdBytes = 2 + uint32_t(entries.size()) * 12 + 4;
  uint32_t extra = 8 + ifdBytes;
  QByteArray tail;
  // A value over four bytes moves to the tail and its entry keeps the offset instead. Padding
  // keeps offsets even: the 5-byte "Vesk" takes 6.
  for (Entry& e : entries)
    if (e.value.size() > 4) {
      const uint32_t at = extra + uint32_t(tail.size());
      tail += e.value;
      if (tail.size() % 2) tail.append('\0');
      e.value = u32({at});
    }
  const uint32_t dataAt = extra + uint32_t(tail.size());
  // Index 8 is tag 273; an entry inserted before it shifts this index.
  entries[8].value = u32({dataAt});
  QByteArray out("II*\0", 4);
  out += u32({8});
  out += u16({uint32_t(entries.size())});
  for (const Entry& e : entries) {
    out += u16({e.tag, e.type});
    out += u32({e.count});
    QByteArray v = e.value;
    v.resize(4, '\0');
    out += v;
  }
  out += u32({0});
  out += tail;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t s[3];
      pixel(x, y, s);
      out += u16({s[0], s[1], s[2]});
    }
  return out;
}

QImage gradientImage(int width, int height) {
  QImage img(width, height, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < height; ++y) {
    uchar* row = img.scanLine(y);
    for (int x = 0; x < width; ++x) {
      // The divisor falls back to 1 so that a picture one pixel wide does not divide by zero.
      row[x * 4 + 0] = static_cast<uchar>((x * 255) / (width > 1 ? width - 1 : 1));
      row[x * 4 + 1] = static_cast<uchar>((y * 255) / (height > 1 ? height - 1 : 1));
      row[x * 4 + 2] = static_cast<uchar>(((x + y) * 127) / (width + height > 2 ? width + height - 2 : 1));
      row[x * 4 + 3] = 255;
    }
  }
  return img;
}

}  // namespace TestSupport
