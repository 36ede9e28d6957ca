// Writes and decodes pictures for the NumPy colour checks:
//   decode_probe p3 <file.png>   writes the 32 x 32 test pattern tagged
//                                Display P3 (with its profile)
//   decode_probe decode <file>   prints "w h" and then the decoded RGBA8
//                                bytes in hexadecimal, one row a line
#include "platform.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "p3") == 0) {
    QImage img(32, 32, QImage::Format_RGBA8888);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        uchar* p = img.scanLine(y) + x * 4;
        p[0] = uchar(x * 8 + 4);
        p[1] = uchar(y * 8 + 2);
        p[2] = uchar((x * 37 + y * 11) & 255);
        p[3] = 255;
      }
    img.setColorSpace(QColorSpace::DisplayP3);
    QImageWriter writer(QString::fromLocal8Bit(argv[2]), "png");
    return writer.write(img) ? 0 : 1;
  }
  if (std::strcmp(argv[1], "decode") == 0) {
    auto bytes = Platform::readFile(QString::fromLocal8Bit(argv[2]));
    if (!bytes) return 1;
    const QImage img = Platform::decodeImage(*bytes);
    if (img.isNull()) return 1;
    std::printf("%d %d\n", img.width(), img.height());
    for (int y = 0; y < img.height(); ++y) {
      const uchar* row = img.constScanLine(y);
      for (int i = 0; i < img.width() * 4; ++i) std::printf("%02x", row[i]);
      std::printf("\n");
    }
    return 0;
  }
  return 2;
}
