// Prints what the element factory draws, for the Python models in
// element_factory_test.py.
//   app_element_factory_probe outline S      the torn paper vertices
//   app_element_factory_probe straight NAME S OUT
//       the picture its data URL decodes to, as straight RGBA8 bytes
#include "element_factory.h"
#include "platform.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>

// Returns 2 for a wrong command line or unknown name, 3 when there is no picture or its decoded
// size is wrong, and 1 when the output cannot be written in full.
int main(int argc, char** argv) {
  // Must come before the application object, which picks its platform on construction; a value
  // already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "outline") == 0) {
    const auto o = ElementFactory::tornPaperOutline(std::atoi(argv[2]));
    // Seventeen significant digits let the reader recover each double exactly.
    std::printf("start %.17g %.17g\n", o.start.x(), o.start.y());
    for (const QPointF& v : o.lower) std::printf("lower %.17g %.17g\n", v.x(), v.y());
    std::printf("corner %.17g %.17g\n", o.corner.x(), o.corner.y());
    for (const QPointF& v : o.upper) std::printf("upper %.17g %.17g\n", v.x(), v.y());
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "straight") == 0) {
    const int s = std::atoi(argv[3]);
    std::optional<ElementImage> e;
    const char* n = argv[2];
    if (!std::strcmp(n, "bokeh")) e = ElementFactory::bokeh(s);
    else if (!std::strcmp(n, "lightLeak")) e = ElementFactory::lightLeak(s);
    else if (!std::strcmp(n, "haze")) e = ElementFactory::haze(s);
    else if (!std::strcmp(n, "cobaltBlock")) e = ElementFactory::cobaltBlock(s);
    else if (!std::strcmp(n, "tornPaper")) e = ElementFactory::tornPaper(s);
    else return 2;
    if (!e) return 3;
    // Going through the data URL takes in the PNG encoding as well as the drawing. The conversion
    // gives straight colours whatever format the decoder returns.
    const QImage img = Platform::decodeDataURL(QByteArrayView(e->dataURL.toLatin1()))
                           .convertToFormat(QImage::Format_RGBA8888);
    if (img.size() != QSize(s, s)) return 3;
    QByteArray bytes;
    // Rows go out top first with no header, s * s * 4 bytes in all.
    for (int y = 0; y < s; ++y) bytes.append(reinterpret_cast<const char*>(img.constScanLine(y)), qsizetype(s) * 4);
    QFile o(QString::fromLocal8Bit(argv[4]));
    return o.open(QIODevice::WriteOnly) && o.write(bytes) == bytes.size() ? 0 : 1;
  }
  return 2;
}
