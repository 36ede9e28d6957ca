// Opening a photo and then a look file in the model on fuzzed bytes. The
// picture readers and the core's LUT reader are fuzzed on their own; this
// target covers the model around them: the working size, the working
// buffers, the photo's JPEG data URL, the plain composite, the look's strict
// UTF-8 read, its application and the look-DNA line.
// Input: one header byte (bit 0: also open the look; bits 1-2 the picture's
// suffix: .png, .jpg, .tif, .dng), then "@@\n"-separated parts:
//   0  the picture file's bytes ("p" and the suffix)
//   1  the look file's text ("l.cube")
// A picture Qt's own reader reads (and small enough to read fast) opens: the
// status names its working size, the longest side cut to 2400 with the sides
// rounded, at least 1, and the preview has that size (DNG files go through
// LibRaw, so Qt is no oracle for them). A picture that does not open leaves
// "Could not decode p.png." or "Could not open p.png." (its name). A look on
// an open photo shows "Could not read l.cube." for bytes that are not UTF-8,
// "LUT rejected · l.cube" when the core refuses the table, else
// "l.cube · N³" (N the table's size) and possibly the DNA line.
#include "model_fuzz.h"

#include "vesk_core.h"

#include <QFile>
#include <QImageReader>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>

namespace {

VeskModel* model = nullptr;
appfuzz::ModelFakes* fakes = nullptr;

const char* const kSuffixes[] = {".png", ".jpg", ".tif", ".dng"};
QString lookPath() { return appfuzz::folder(QStringLiteral("open")) + QStringLiteral("/l.cube"); }

// The working size of a decoded picture, from its sides alone.
QSize expectedWorkingSize(int w, int h) {
  const double longest = double(w > h ? w : h);
  const double s = 2400.0 / longest < 1.0 ? 2400.0 / longest : 1.0;
  const auto side = [s](int v) {
    const double r = std::round(s * double(v));
    return r > 1 ? int(r) : 1;
  };
  return {side(w), side(h)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  appfuzz::enterScratchCwd();
  const QString resources = appfuzz::folder(QStringLiteral("resources"));
  QFile::copy(QStringLiteral(VESK_ASSETS_DIR "/dna-library.json"), resources + QStringLiteral("/dna-library.json"));
  fakes = new appfuzz::ModelFakes();
  model = new VeskModel(fakes->services(std::nullopt, resources, appfuzz::folder(QStringLiteral("support"))));
  fakes->drain();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  appfuzz::Input in(data, size, 1, 2);
  const int kind = (in.head[0] >> 1) & 3;
  const QString name = QStringLiteral("p") + QLatin1String(kSuffixes[kind]);
  const QString photoPath = appfuzz::folder(QStringLiteral("open")) + u'/' + name;
  appfuzz::writeFile(photoPath, in.parts[0]);
  QImageReader probe(photoPath);
  const QSize declared = probe.size();
  // Bounded work: a large declared picture is the image loader's to test.
  if (declared.isValid() && qint64(declared.width()) * declared.height() > 4'000'000) return 0;
  QImageReader reader(photoPath);
  reader.setAutoTransform(true);
  const QImage qt = kind == 3 ? QImage() : reader.read();

  fakes->panels->answer = photoPath;
  model->openPhoto();
  fakes->drain();
  const QString status = model->status();
  if (qEnvironmentVariableIsSet("VESK_FUZZ_TRACE")) std::fprintf(stderr, "status: %s\n", qPrintable(status));
  QFile::remove(photoPath);
  if (status == QStringLiteral("Could not decode ") + name + u'.' ||
      status == QStringLiteral("Could not open ") + name + u'.') {
    appfuzz::require(qt.isNull());
  } else {
    static const QRegularExpression shape(QStringLiteral("^(\\d+) × (\\d+) · NO FRAME$"));
    const QRegularExpressionMatch m = shape.match(status);
    appfuzz::require(m.hasMatch());
    const QSize shown(m.captured(1).toInt(), m.captured(2).toInt());
    appfuzz::require(shown.width() >= 1 && shown.width() <= 2400 && shown.height() >= 1 && shown.height() <= 2400);
    appfuzz::require(model->preview() && model->preview()->size() == shown);
    if (!qt.isNull()) appfuzz::require(shown == expectedWorkingSize(qt.width(), qt.height()));
  }

  if (!(in.head[0] & 1)) return 0;
  const QByteArray& cube = in.parts[1];
  appfuzz::writeFile(lookPath(), cube);
  const QString before = model->lookLine();
  const bool photoOpen = model->preview().has_value();
  fakes->panels->answer = lookPath();
  model->openLook();
  fakes->drain();
  const QString line = model->lookLine();
  if (qEnvironmentVariableIsSet("VESK_FUZZ_TRACE")) std::fprintf(stderr, "look: %s\n", qPrintable(line));
  if (!Platform::isStrictUtf8(cube)) {
    appfuzz::require(line == QStringLiteral("Could not read l.cube."));
    return 0;
  }
  if (!photoOpen) {
    appfuzz::require(line == before);
    return 0;
  }
  uint8_t rgb[3] = {10, 128, 250};
  int32_t n = 0;
  const int32_t rc = vesk_lut_apply(cube.constData(), size_t(cube.size()), rgb, rgb, 1, &n);
  if (rc != 0) {
    appfuzz::require(line == QStringLiteral("LUT rejected · l.cube"));
  } else {
    appfuzz::require(line == QString::asprintf("l.cube · %d³", n) ||
                     line.startsWith(QString::asprintf("l.cube · %d³\nclosest: ", n)));
  }
  return 0;
}
