// Prints the LUT lab's results as JSON for the NumPy/SciPy oracles of
// lut_lab_test.py. Modes:
//   dataurl    the probe chart's data URL
//   known      a fit of targets sampled from a generated 33-point look, with
//              its report, the look and the fitted cube
//   curve      reads {"cases": [{"points": [[x, y], ...], "xs": [...]}, ...]}
//              from stdin and prints {"ys": [[...], ...]}
//   benchfits  the 42 generated looks rendered over the probe chart, fitted at
//              17 points: per look the targets and the fitted outputs
#include "lab_looks.h"
#include "lut_lab.h"
#include "platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace {

QJsonArray colours(const LutLab::RgbList& list) {
  QJsonArray a;
  for (const auto& c : list) a.append(QJsonArray{c[0], c[1], c[2]});
  return a;
}

QJsonArray triple(const LutLab::Rgb& c) { return QJsonArray{c[0], c[1], c[2]}; }

LutLab::RgbList probeInputs() {
  LutLab::RgbList inputs;
  for (const auto& p : LutLab::probePatches()) inputs.push_back(p.rgb);
  return inputs;
}

void print(const QJsonObject& o) {
  const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fputc('\n', stdout);
}

QJsonObject reportJson(const LutLab::LabReport& r) {
  QJsonArray patches;
  for (const auto& p : r.patches)
    patches.append(QJsonObject{{"id", p.id},
                               {"name", p.name},
                               {"input", triple(p.input)},
                               {"target", triple(p.target)},
                               {"fitted", triple(p.fitted)},
                               {"de2000", p.de2000}});
  return QJsonObject{{"meanDE2000", r.meanDE2000}, {"maxDE2000", r.maxDE2000},
                     {"meanDE76", r.meanDE76},     {"maxDE76", r.maxDE76},
                     {"patches", patches},         {"fittedSize", r.fittedSize},
                     {"pairs", r.pairs},           {"smoothness", r.smoothness}};
}

int known() {
  const std::string look = LabLooks::cubeText(7, 33);
  const LutLab::RgbList inputs = probeInputs();
  const auto targets = LutLab::samplePoints(look, inputs);
  if (!targets) return 2;
  const auto cube = LutLab::fitCube(inputs, *targets, 17, 0.05, 0.001);
  if (!cube) return 3;
  const auto rep = LutLab::report(*cube, inputs, *targets, 17, 0.05, true);
  if (!rep) return 4;
  print(QJsonObject{{"look", QString::fromStdString(look)},
                    {"cube", QString::fromStdString(*cube)},
                    {"inputs", colours(inputs)},
                    {"targets", colours(*targets)},
                    {"report", reportJson(*rep)}});
  return 0;
}

int curve() {
  QFile in;
  if (!in.open(stdin, QIODevice::ReadOnly)) return 2;
  const QJsonObject doc = QJsonDocument::fromJson(in.readAll()).object();
  QJsonArray ys;
  for (const auto& c : doc.value("cases").toArray()) {
    std::vector<LutLab::LabCurvePoint> points;
    for (const auto& p : c.toObject().value("points").toArray())
      points.push_back({p.toArray().at(0).toDouble(), p.toArray().at(1).toDouble()});
    QJsonArray row;
    for (const auto& x : c.toObject().value("xs").toArray())
      row.append(LutLab::curveEval(points, x.toDouble()));
    ys.append(row);
  }
  print(QJsonObject{{"ys", ys}});
  return 0;
}

int benchfits() {
  const auto url = LutLab::probeImageDataURL();
  if (!url) return 2;
  const auto rgba = Platform::straightRgba(Platform::decodeDataURL(url->toLatin1()));
  if (!rgba) return 3;
  const LutLab::RgbList inputs = probeInputs();
  QJsonArray looks;
  for (int k = 0; k < 42; ++k) {
    const auto out = LabLooks::render(LabLooks::documentJson(k),
                                      reinterpret_cast<const uint8_t*>(rgba->bytes.constData()),
                                      LutLab::canvas, LabLooks::lutId(k), LabLooks::cubeText(k, 33));
    const auto targets = LutLab::sampleTargets(out, LutLab::canvas);
    if (!targets) return 4;
    const auto cube = LutLab::fitCube(inputs, *targets, 17, 0.05, 0.001);
    if (!cube) return 5;
    const auto fitted = LutLab::samplePoints(*cube, inputs);
    const auto rep = LutLab::report(*cube, inputs, *targets, 17, 0.05, false);
    if (!fitted || !rep) return 6;
    looks.append(QJsonObject{{"targets", colours(*targets)},
                             {"fitted", colours(*fitted)},
                             {"meanDE2000", rep->meanDE2000},
                             {"maxDE2000", rep->maxDE2000}});
  }
  print(QJsonObject{{"inputs", colours(inputs)}, {"looks", looks}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (mode == "dataurl") {
    const auto url = LutLab::probeImageDataURL();
    if (!url) return 2;
    std::fputs(url->toLatin1().constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  if (mode == "known") return known();
  if (mode == "curve") return curve();
  if (mode == "benchfits") return benchfits();
  std::fprintf(stderr, "usage: %s dataurl|known|curve|benchfits\n", argv[0]);
  return 1;
}
