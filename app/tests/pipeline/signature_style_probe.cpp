// Runs the signature operations on raw buffers for the NumPy/SciPy oracles:
//   coverage <crop.raw> cw ch outW outH <out.raw>
//   import <picture> <userDir> [root]         prints id, name, file and kind
//   weight <rgba.raw> w h amount <out.raw>
//   style <rgba.raw> w h <bg.raw|-> canvas x y width height ink outline <out.raw>   prints "pw ph"
// Pictures are premultiplied RGBA8; the background is native 16-bit samples.
#include "platform.h"
#include "signature_assets.h"
#include "signature_internal.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Failure ends the process with status 2, so callers use the bytes without a check. An empty file
// is not a failure: it returns an empty array and is left to the callers' own size checks.
QByteArray slurp(const char* path) {
  QFile f(QString::fromLocal8Bit(path));
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  return f.readAll();
}

// A short write counts as a failure as much as a file that does not open, so a run that ends with
// status 0 has handed every byte to the file.
void spit(const char* path, const QByteArray& bytes) {
  QFile f(QString::fromLocal8Bit(path));
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", path);
    std::exit(2);
  }
}

QImage picture(const char* path, int w, int h) {
  const QByteArray rgba = slurp(path);
  // One factor is widened to qsizetype first, so the product is not computed in int. A 3 x 2
  // picture needs exactly 24 bytes; a longer file is refused as well as a shorter one.
  if (rgba.size() != qsizetype(w) * h * 4) {
    std::fprintf(stderr, "bad picture size\n");
    std::exit(2);
  }
  return makeCG(rgba, w, h);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt takes the options it knows out of argc and argv here, so the argument counts tested below
  // are those left after that.
  QGuiApplication app(argc, argv);
  if (argc < 2) return 2;
  const QByteArray mode = argv[1];
  if (mode == "coverage" && argc == 8) {
    const QByteArray crop = slurp(argv[2]);
    const int cw = std::atoi(argv[3]), ch = std::atoi(argv[4]), outW = std::atoi(argv[5]), outH = std::atoi(argv[6]);
    // The crop is one byte per pixel, unlike the four of the pictures in the other modes.
    if (crop.size() != qsizetype(cw) * ch) return 2;
    const auto out = SignatureDetail::logoCoverage(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(crop.constData()), crop.size()), cw, ch, outW, outH);
    spit(argv[7], QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())));
    return 0;
  }
  if (mode == "import" && (argc == 4 || argc == 5)) {
    LooksRoot root;
    if (argc == 5) root = QString::fromLocal8Bit(argv[4]);
    const auto asset = SignatureAssets::importLogo(QString::fromLocal8Bit(argv[2]), root, QString::fromLocal8Bit(argv[3]));
    if (!asset) {
      // A refused import is a result and not an error: it prints one word and exits with 0, so the
      // caller can tell it from status 2 for bad arguments or files.
      std::printf("absent\n");
      return 0;
    }
    std::printf("%s\n%s\n%s\n%s\n", asset->id.toUtf8().constData(), asset->name.toUtf8().constData(),
                asset->file.toUtf8().constData(), asset->kind.toUtf8().constData());
    return 0;
  }
  if (mode == "weight" && argc == 7) {
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const QImage out = SignatureAssets::weight(picture(argv[2], w, h), QByteArray(argv[5]).toDouble());
    spit(argv[6], Platform::premultipliedRgba(out));
    return 0;
  }
  if (mode == "style" && argc == 14) {
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    // The span below only borrows these bytes, so the array is declared outside the branch and
    // lives until style has returned.
    QByteArray bg;
    std::optional<std::span<const uint16_t>> background;
    // A dash leaves the optional without a value, which differs from an empty file: that gives a
    // background that is present but has no samples.
    if (QByteArray(argv[5]) != "-") {
      bg = slurp(argv[5]);
      background = std::span<const uint16_t>(reinterpret_cast<const uint16_t*>(bg.constData()), size_t(bg.size()) / 2);
    }
    const QRectF rect(QByteArray(argv[7]).toDouble(), QByteArray(argv[8]).toDouble(), QByteArray(argv[9]).toDouble(),
                      QByteArray(argv[10]).toDouble());
    const QImage out = SignatureAssets::style(picture(argv[2], w, h), background, std::atoi(argv[6]), rect,
                                              QString::fromUtf8(argv[11]), QByteArray(argv[12]).toDouble());
    if (out.isNull()) {
      std::printf("absent\n");
      return 0;
    }
    // The border makes the result larger than w x h, so a reader of the raw file needs this size.
    // A 4 x 4 mark with a border of 2 prints "8 8".
    std::printf("%d %d\n", out.width(), out.height());
    spit(argv[13], Platform::premultipliedRgba(out));
    return 0;
  }
  std::fprintf(stderr, "usage: see the source\n");
  return 2;
}
