// Runs the component factory on a raw premultiplied RGBA8 file for the
// NumPy model in component_factory_test.py; prints the working size and
// writes the premultiplied result.
//   app_component_factory_probe highlights|shadows|edges IN W H OUT
#include "component_factory.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 6) return 2;
  QFile f(QString::fromLocal8Bit(argv[2]));
  if (!f.open(QIODevice::ReadOnly)) return 2;
  const QByteArray in = f.readAll();
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  if (in.size() != qsizetype(w) * h * 4) return 2;
  QImage pic(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y) std::memcpy(pic.scanLine(y), in.constData() + qsizetype(y) * w * 4, size_t(w) * 4);
  std::optional<ElementImage> e;
  if (std::strcmp(argv[1], "highlights") == 0) e = ComponentFactory::highlights(pic);
  else if (std::strcmp(argv[1], "shadows") == 0) e = ComponentFactory::shadows(pic);
  else if (std::strcmp(argv[1], "edges") == 0) e = ComponentFactory::edges(pic);
  else return 2;
  if (!e) return 3;
  QByteArray bytes;
  for (int y = 0; y < e->height; ++y)
    bytes.append(reinterpret_cast<const char*>(e->image.constScanLine(y)), qsizetype(e->width) * 4);
  QFile o(QString::fromLocal8Bit(argv[5]));
  if (!o.open(QIODevice::WriteOnly) || o.write(bytes) != bytes.size()) return 1;
  std::printf("%d %d\n", e->width, e->height);
  return 0;
}
