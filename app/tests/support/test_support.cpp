#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport {

QString photoPath(const QString& name) {
  return QStringLiteral(VESK_SHARED_DIR "/photos/") + name;
}

QString dataPath(const QString& name) {
  return QStringLiteral(VESK_APP_TEST_DATA "/") + name;
}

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

QImage gradientImage(int width, int height) {
  QImage img(width, height, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < height; ++y) {
    uchar* row = img.scanLine(y);
    for (int x = 0; x < width; ++x) {
      row[x * 4 + 0] = static_cast<uchar>((x * 255) / (width > 1 ? width - 1 : 1));
      row[x * 4 + 1] = static_cast<uchar>((y * 255) / (height > 1 ? height - 1 : 1));
      row[x * 4 + 2] = static_cast<uchar>(((x + y) * 127) / (width + height > 2 ? width + height - 2 : 1));
      row[x * 4 + 3] = 255;
    }
  }
  return img;
}

}  // namespace TestSupport
