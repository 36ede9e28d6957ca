// Runs the element effects on raw premultiplied RGBA8 files for the NumPy
// model in element_fx_test.py.
//   app_element_fx_probe process IN W H OUT [key=value ...]
//   app_element_fx_probe blur IN W H R OUT
//   app_element_fx_probe rgb TEXT
#include "element_fx.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A file that can't be opened reads as an empty array, the same result as an empty file. For
// process, the size check in main then turns either into exit code 2 when w and h are positive.
QByteArray readRaw(const char* path) {
  QFile f(QString::fromLocal8Bit(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Succeeds only when every byte was accepted: write returns the count it took, or -1, so a short
// write also counts as failure.
bool writeRaw(const char* path, const char* data, qint64 size) {
  QFile f(QString::fromLocal8Bit(path));
  return f.open(QIODevice::WriteOnly) && f.write(data, size) == size;
}

// Text that does not parse as a number gives 0 and raises no error, so a mistyped value behaves
// like an effect set to zero.
double number(const std::string& s) { return QByteArray::fromStdString(s).toDouble(); }

// Returns false for an unknown key, which main turns into exit code 2, so a misspelt option can't
// pass unnoticed. For the flags, anything but "1" or "true" means false.
bool setMember(ElementLayer& l, const std::string& key, const std::string& value) {
  const bool flag = value == "1" || value == "true";
  if (key == "flipH") l.flipH = flag;
  else if (key == "flipV") l.flipV = flag;
  else if (key == "colorizeHex") l.colorizeHex = QString::fromStdString(value);
  else if (key == "colorize") l.colorize = number(value);
  else if (key == "smooth") l.smooth = number(value);
  else if (key == "shadowOn") l.shadowOn = flag;
  else if (key == "shadowDx") l.shadowDx = number(value);
  else if (key == "shadowDy") l.shadowDy = number(value);
  else if (key == "shadowBlur") l.shadowBlur = number(value);
  else if (key == "shadowOpacity") l.shadowOpacity = number(value);
  else if (key == "shadowHex") l.shadowHex = QString::fromStdString(value);
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Must run before the QGuiApplication is built, because the platform plugin is chosen in its
  // constructor. A value already set in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Handled before the argc < 6 check, since this mode takes a single argument.
  if (argc >= 3 && std::strcmp(argv[1], "rgb") == 0) {
    const auto c = ElementFx::rgb(QString::fromUtf8(argv[2]));
    std::printf("%d %d %d\n", int(c[0]), int(c[1]), int(c[2]));
    return 0;
  }
  // Exit codes: 2 for bad arguments or a wrong input size, 3 when process returns no picture, 1
  // when the output can't be written.
  if (argc < 6) return 2;
  const QByteArray in = readRaw(argv[2]);
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  // The blur works on one byte per pixel, so the input here is a bare plane, not RGBA.
  if (std::strcmp(argv[1], "blur") == 0 && argc == 7) {
    const std::vector<uint8_t> plane(in.begin(), in.end());
    const auto out = ElementFx::boxBlur(plane, w, h, std::atoi(argv[5]));
    return writeRaw(argv[6], reinterpret_cast<const char*>(out.data()), qint64(out.size())) ? 0 : 1;
  }
  // The copy below reads w * h * 4 bytes, so the input must be exactly that long: 2 x 3 needs 24.
  // Widening w first keeps the product out of int range limits.
  if (std::strcmp(argv[1], "process") != 0 || in.size() != qsizetype(w) * h * 4) return 2;
  ElementLayer layer = ElementLayer::make("probe", QImage(), QString());
  for (int i = 6; i < argc; ++i) {
    const std::string kv = argv[i];
    const auto eq = kv.find('=');
    // Splits at the first '=', so a value may itself contain one.
    if (eq == std::string::npos || !setMember(layer, kv.substr(0, eq), kv.substr(eq + 1))) return 2;
  }
  QImage pic(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y) std::memcpy(pic.scanLine(y), in.constData() + qsizetype(y) * w * 4, size_t(w) * 4);
  const auto out = ElementFx::process(pic, layer);
  if (!out) return 3;
  QByteArray bytes;
  for (int y = 0; y < h; ++y) bytes.append(reinterpret_cast<const char*>(out->constScanLine(y)), qsizetype(w) * 4);
  return writeRaw(argv[5], bytes.constData(), bytes.size()) ? 0 : 1;
}
