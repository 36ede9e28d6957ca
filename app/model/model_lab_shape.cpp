// LUT lab cube shaping: tone curves, colour matrix and gamma over the lab's
// base cube, its scopes, loading a base cube from a file, and the export and
// use of the shaped cube.
//
// Settings change on the main thread at once, so the curve editor follows
// the pointer. The recompose itself (curves, matrix and gamma, scope, report)
// runs on one worker from a copy of the settings, one run at a time;
// requests that arrive during a run fold into one more run on the latest
// settings, and only the run started at the current shaping count publishes.
// The published results are those of recomposing the final settings
// directly; only intermediate states are skipped.
#include "vesk_model.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// Distances and gaps here are in the curve's unit square, not in pixels, so in an editor 300 wide
// and 200 high a point is caught within 27 pixels sideways and 18 up or down.
constexpr double kHitRadius = 0.09;
constexpr double kInsertMin = 0.02;
constexpr double kInsertMax = 0.98;
// The least distance in x between neighbouring points; it keeps the points of a curve in strictly
// rising x order during a drag.
constexpr double kNeighbourGap = 0.02;
constexpr double kIdentityTolerance = 1e-9;
constexpr qint64 kMaxCubeBytes = qint64(256) << 20;

double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0

std::vector<LutLab::LabCurvePoint> identityCurve() { return {{0, 0}, {1, 1}}; }

std::vector<double> identityMatrix() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

// The settings one recompose works from, by value.
struct ShapeInput {
  // Shared and const, so copying the input does not copy the cube text, and a run keeps its base
  // alive even if another cube is loaded meanwhile.
  std::shared_ptr<const std::string> base;
  std::vector<std::vector<LutLab::LabCurvePoint>> curves;
  // Empty when the chosen matrix id has no known values.
  std::optional<std::vector<double>> matrix;
  double gamma = 1;
  // Inputs and targets stay empty for a cube loaded from a file; the scope then samples the
  // lattice and no report is made.
  LutLab::RgbList inputs;
  LutLab::RgbList targets;
  int size = 0;
  double smoothness = 0;
};

struct ShapeOut {
  enum class Stage { curveRejected, matrixRejected, composed };
  Stage stage = Stage::curveRejected;
  std::string cube;
  std::optional<LutLab::LabScope> scope;
  std::optional<LutLab::LabReport> report;
};

// Works from its argument alone and touches no model state, which is what lets it run on the
// worker. The curves go on first and the matrix and gamma work on their result; a rejected step
// returns early with the stage that failed.
ShapeOut recompose(const ShapeInput& in) {
  ShapeOut out;
  static const std::vector<LutLab::LabCurvePoint> none;
  // A curve missing from the list reads as an empty one, so fewer than four curves never index
  // past the end.
  const auto curve = [&](size_t i) -> const std::vector<LutLab::LabCurvePoint>& {
    return i < in.curves.size() ? in.curves[i] : none;
  };
  std::optional<std::string> curved = LutLab::curveCube(*in.base, curve(0), curve(1), curve(2), curve(3));
  if (!curved) return out;
  std::optional<std::string> shaped = LutLab::matrixCube(*curved, in.matrix, in.gamma);
  // The intermediate cube text can be large and is not needed again, so it is freed before the
  // sampling.
  curved.reset();
  if (!shaped) {
    out.stage = ShapeOut::Stage::matrixRejected;
    return out;
  }
  out.stage = ShapeOut::Stage::composed;
  // One sampling pass for the scope and the report.
  const LutLab::RgbList lattice = in.inputs.empty() ? LutLab::latticeInputs() : LutLab::RgbList{};
  const LutLab::RgbList& points = in.inputs.empty() ? lattice : in.inputs;
  // Failed sampling still counts as composed: the cube is returned, with scope and report left
  // empty.
  const std::optional<LutLab::RgbList> samples = LutLab::samplePoints(*shaped, points);
  if (samples) {
    out.scope = LutLab::scope(points, *samples);
    if (!in.inputs.empty())
      out.report = VeskModel::labReportFromSamples(*shaped, in.inputs, in.targets, *samples, in.size,
                                                   in.smoothness, in.inputs.size() == 1024);
  }
  // Moved out last, because the report above still reads the shaped text.
  out.cube = std::move(*shaped);
  return out;
}

// A file's bytes when they are UTF-8 text of a sane size.
std::optional<std::string> readCubeFile(const QString& path) {
  const std::optional<QByteArray> bytes = Platform::readFile(path, kMaxCubeBytes);
  if (!bytes || !Platform::isStrictUtf8(*bytes)) return std::nullopt;
  return bytes->toStdString();
}

}  // namespace

// ---- reports and scopes -----------------------------------------------------------------

std::optional<LutLab::LabReport> VeskModel::labReportFromSamples(std::string_view cube, const LutLab::RgbList& inputs,
                                                                 const LutLab::RgbList& targets,
                                                                 const LutLab::RgbList& fitted, int size,
                                                                 double smoothness, bool chart) {
  // The fitted colours pair with the inputs by index, so a differing count makes the report
  // meaningless.
  if (fitted.size() != inputs.size()) return std::nullopt;
  const std::optional<std::array<double, 4>> stats = LutLab::evalFit(cube, inputs, targets);
  if (!stats) return std::nullopt;
  LutLab::LabReport r;
  r.meanDE2000 = (*stats)[0];
  r.maxDE2000 = (*stats)[1];
  r.meanDE76 = (*stats)[2];
  r.maxDE76 = (*stats)[3];
  r.fittedSize = size;
  r.pairs = int(inputs.size());
  r.smoothness = smoothness;
  // Patches are matched by position: entry i of the probe list belongs to input, target and fitted
  // colour i. That holds only when both lists have the full 1024 entries.
  if (chart && inputs.size() == 1024) {
    const std::vector<LutLab::LabProbePatch> probe = LutLab::probePatches();
    if (probe.size() == 1024) {
      for (size_t i = 0; i < probe.size(); ++i) {
        if (!probe[i].isChart) continue;
        LutLab::LabPatch p;
        // The id is the position in the whole probe list, not among the chart patches, so ids have
        // gaps where other entries were skipped.
        p.id = int(i);
        p.name = probe[i].name;
        p.input = inputs[i];
        p.target = targets[i];
        p.fitted = fitted[i];
        p.de2000 = LutLab::deltaE2000(p.fitted, p.target);
        r.patches.push_back(std::move(p));
      }
    }
  }
  return r;
}

void VeskModel::updateLabScope(const std::string& cube) {
  assertMainThread();
  const LutLab::RgbList points = labInputs_.empty() ? LutLab::latticeInputs() : labInputs_;
  const std::optional<LutLab::RgbList> outputs = LutLab::samplePoints(cube, points);
  if (!outputs) {
    // Clears the scope so that one from an earlier cube does not stay beside this one.
    assignLabScope(std::nullopt);
    return;
  }
  assignLabScope(LutLab::scope(points, *outputs));
}

// ---- the shaping state ----------------------------------------------------------------------

void VeskModel::setLabBaseCube(std::string text) {
  // Copies the text before the next line moves it away; the other order would share an emptied
  // string. Both members must hold the same text, since runs read the shared one and the main
  // thread the other.
  labBaseShared_ = std::make_shared<const std::string>(text);
  labBaseCube_ = std::move(text);
}

// Changes only the settings. The caller must recompose afterwards, or publish a cube that already
// matches unshaped settings.
void VeskModel::resetLabShaping() {
  assignLabCurves(initialLabCurves());
  assignLabMatrixID(QStringLiteral("identity"));
  assignLabMatrixCustom(identityMatrix());
  assignLabGamma(1);
  // The index points into a curve that was just replaced.
  labDragIndex_.reset();
}

// Does not stop a job that is already running. Raising the count makes its result stale: a run
// started at 7 finds 8 when it finishes and publishes nothing. The running flag stays set until
// then.
void VeskModel::dropLabShapeRuns() {
  ++labShapeCounter_;
  labShapePending_ = false;
}

bool VeskModel::labShaped() const {
  for (const auto& curve : labCurves_)
    if (!LutLab::isIdentity(curve)) return true;
  // Goes by the id alone, so a custom matrix counts as shaping even when its nine numbers are the
  // identity.
  if (labMatrixID_ != QStringLiteral("identity")) return true;
  return std::abs(labGamma_ - 1) > kIdentityTolerance;
}

std::optional<std::vector<double>> VeskModel::currentLabMatrix() const {
  if (labMatrixID_ == QStringLiteral("custom")) return labMatrixCustom_;
  const std::optional<std::array<double, 9>> values = LutLab::matrixValues(labMatrixID_);
  if (!values) return std::nullopt;
  return std::vector<double>(values->begin(), values->end());
}

// ---- recompose ------------------------------------------------------------------------------

void VeskModel::applyLabCurves() {
  assertMainThread();
  if (!labBaseCube_) return;
  // Raised even when a run is in progress, so that run's result is already stale. If a run started
  // at 5 and three edits raise the count to 8, the result for 5 is dropped and one further run
  // starts at 8.
  ++labShapeCounter_;
  if (labShapeRunning_) {
    labShapePending_ = true;
    return;
  }
  startLabShapeRun();
}

void VeskModel::startLabShapeRun() {
  if (!labBaseShared_ || !labBaseCube_) return;
  labShapeRunning_ = true;
  // This run copies the latest settings below, so it covers whatever was waiting.
  labShapePending_ = false;
  ShapeInput in;
  in.base = labBaseShared_;
  in.curves = labCurves_;
  in.matrix = currentLabMatrix();
  in.gamma = labGamma_;
  in.inputs = labInputs_;
  in.targets = labTargets_;
  in.size = labFittedSize_;
  in.smoothness = labSmoothness_;
  // Captured along with the settings, as are the values for the status text, so the finished run
  // is described by what it was started with.
  const quint64 counter = labShapeCounter_;
  const bool shaped = labShaped();
  const bool fitted = !labInputs_.empty();
  const QString loadedName = labLoadedName_;
  const int size = labFittedSize_;

  std::function<ShapeOut()> job = [in = std::move(in)] { return recompose(in); };
  runJob<ShapeOut>(
      *services_.jobs, this, Platform::Priority::UserInitiated, std::move(job),
      [this, counter, shaped, fitted, loadedName, size](JobResult<ShapeOut> r) {
        // Cleared before anything else, so that a follow-up run or a waiting callback does not see
        // this run as still active.
        labShapeRunning_ = false;
        if (counter == labShapeCounter_ && r.value) {
          ShapeOut& out = *r.value;
          switch (out.stage) {
            case ShapeOut::Stage::curveRejected:
              // A rejection changes only the status; the last good cube, scope and report stay in
              // place.
              assignLabStatus(QStringLiteral("Curve compose was rejected."));
              break;
            case ShapeOut::Stage::matrixRejected:
              assignLabStatus(QStringLiteral("Matrix / gamma compose was rejected."));
              break;
            case ShapeOut::Stage::composed:
              assignLabCubeText(std::move(out.cube));
              assignLabScope(std::move(out.scope));
              if (fitted) {
                if (out.report) {
                  // The status needs the numbers after the report has been moved into the model,
                  // hence the copy.
                  const LutLab::LabReport report = *out.report;
                  assignLabReport(std::move(out.report));
                  assignLabStatus(QString::asprintf("Fitted %d³ from %d pairs · ΔE2000 mean %.2f / max %.2f",
                                                    report.fittedSize, report.pairs, report.meanDE2000,
                                                    report.maxDE2000) +
                                  (shaped ? QStringLiteral(" · shape on") : QString()));
                }
              } else {
                // Without input and target pairs there is nothing to measure, so an earlier fit's
                // report is removed.
                assignLabReport(std::nullopt);
                assignLabStatus(loadedName + QStringLiteral(" · ") + QString::number(size) + QStringLiteral("³ · ") +
                                (shaped ? QStringLiteral("shape on") : QStringLiteral("identity")));
              }
              break;
          }
        }
        // Returns before the waiting callbacks are called: they are held until no further run is
        // due, so they see the final shape.
        if (labShapePending_ && labBaseCube_) {
          startLabShapeRun();
          return;
        }
        labShapePending_ = false;
        std::vector<std::function<void()>> after;
        // Taken into a local list first, because a callback may start a run and queue new
        // callbacks, which would change the member during the loop.
        after.swap(labShapeAfter_);
        for (auto& fn : after) fn();
      });
}

// Calls the function at once when no run is active; otherwise queues it for the end of the last
// folded run. The cube text lags behind the settings during a run, so work that needs the finished
// cube goes through here.
void VeskModel::afterLabShape(std::function<void()> fn) {
  if (labShapeRunning_) {
    labShapeAfter_.push_back(std::move(fn));
    return;
  }
  fn();
}

// ---- matrix and gamma -----------------------------------------------------------------------

void VeskModel::setLabMatrix(const QString& id) {
  assertMainThread();
  if (id == QStringLiteral("custom")) {
    // Switching to custom starts from the matrix in use, so the picture does not jump. Choosing
    // custom again keeps the numbers already entered.
    if (labMatrixID_ != QStringLiteral("custom")) {
      // Must be read before the id changes, since the lookup depends on the id.
      std::optional<std::vector<double>> current = currentLabMatrix();
      assignLabMatrixCustom(current ? std::move(*current) : identityMatrix());
    }
  } else {
    const std::optional<std::array<double, 9>> values = LutLab::matrixValues(id);
    // Keeps the custom numbers equal to the chosen preset; an id without values gives the
    // identity.
    assignLabMatrixCustom(values ? std::vector<double>(values->begin(), values->end()) : identityMatrix());
  }
  assignLabMatrixID(id);
  applyLabCurves();
}

void VeskModel::setLabMatrixEntry(int index, double value) {
  assertMainThread();
  if (index < 0 || index > 8) return;
  // The first edit of a preset turns it into a custom matrix, with the other eight entries carried
  // over from the preset.
  if (labMatrixID_ != QStringLiteral("custom")) {
    std::optional<std::vector<double>> current = currentLabMatrix();
    assignLabMatrixCustom(current ? std::move(*current) : identityMatrix());
    assignLabMatrixID(QStringLiteral("custom"));
  }
  // Custom values written from elsewhere may not hold nine entries.
  if (labMatrixCustom_.size() != 9) assignLabMatrixCustom(identityMatrix());
  // Clamping would let NaN through, so it is replaced by the lower limit; an entry of 5 becomes 2.
  const double v = std::isnan(value) ? -1 : std::clamp(value, -1.0, 2.0);
  modifyLabMatrixCustom([&](Reals& m) { m[size_t(index)] = v; });
  applyLabCurves();
}

void VeskModel::setLabGamma(double gamma) {
  assertMainThread();
  // NaN means no gamma change; other values are held between 0.5 and 2, so 3 becomes 2.
  assignLabGamma(std::isnan(gamma) ? 1.0 : std::clamp(gamma, 0.5, 2.0));
  applyLabCurves();
}

// ---- loading a base cube --------------------------------------------------------------------

void VeskModel::loadLabCube() {
  assertMainThread();
  const QString unreadable = QStringLiteral("Could not read a 3D .cube (LUT_3D_SIZE).");
  const std::optional<QString> path = services_.panels->openFile(
      QStringLiteral("Choose a 3D .cube to shape with curves and export"),
      {QStringLiteral("Cube LUTs (*.txt *.cube *.vlt *.CUBE *.VLT *.TXT)"), QStringLiteral("All files (*)")});
  if (!path || path->isEmpty()) {
    assignLabStatus(unreadable);
    return;
  }
  const std::optional<std::string> text = readCubeFile(*path);
  const std::optional<int64_t> declared = text ? LutLab::cubeSize(*text) : std::nullopt;
  if (!declared) {
    assignLabStatus(unreadable);
    return;
  }
  const QString name = QFileInfo(*path).fileName();
  // An identity curve leaves the colours alone but makes the core parse the file and write it in
  // its own form. Up to the size check below only locals are touched, so a rejected file leaves
  // the current lab as it was.
  std::optional<std::string> canonical = LutLab::curveCube(*text, identityCurve(), {}, {}, {});
  if (!canonical || canonical->empty()) {
    assignLabStatus(QStringLiteral("Rejected: ") + name + QStringLiteral(" is not a 3D .cube."));
    return;
  }
  // The size the core read (the first size line of its own text); a file
  // that declares more than one size is shown with the one in use.
  const std::optional<int64_t> written = LutLab::cubeSize(*canonical);
  const int64_t n = written ? *written : *declared;
  // Checked before the size is narrowed to int.
  if (n < 2 || n > 4096) {
    assignLabStatus(QStringLiteral("Rejected: ") + name + QStringLiteral(" is not a 3D .cube."));
    return;
  }

  ++labGeneration_;
  // Without this a run still working on the old base could finish later and overwrite the loaded
  // cube.
  dropLabShapeRuns();
  labFittedSize_ = int(n);
  labLoadedName_ = name;
  setLabBaseCube(*canonical);
  assignLabCubeText(std::move(canonical));
  // Must come before the scope update, which samples the lattice only when there are no inputs.
  labInputs_.clear();
  labTargets_.clear();
  assignLabReport(std::nullopt);
  // With all shaping at identity the base itself is the shaped cube, so no recompose is started
  // here.
  resetLabShaping();
  updateLabScope(*labBaseCube_);
  assignLabStatus(QStringLiteral("Loaded ") + name + QStringLiteral(" · ") + QString::number(n) +
                  QStringLiteral("³ · drag CURVE points, then Export .cube / Use as LUT"));
  modifyOpenSections([](StringSet& s) { s.insert(QStringLiteral("lab")); });
}

// ---- resets ---------------------------------------------------------------------------------

void VeskModel::resetLabCurve() {
  assertMainThread();
  const int channel = std::clamp(labCurveChannel_, 0, 3);
  modifyLabCurves([&](LabCurves& curves) {
    // Fills in missing curves without touching existing ones: with two curves present, the third
    // and fourth become identity.
    if (curves.size() < 4) curves.resize(4, identityCurve());
    curves[size_t(channel)] = identityCurve();
  });
  // Matrix and gamma are reset along with the selected curve; the other channels' curves stay.
  assignLabMatrixID(QStringLiteral("identity"));
  assignLabMatrixCustom(identityMatrix());
  assignLabGamma(1);
  labDragIndex_.reset();
  applyLabCurves();
}

void VeskModel::resetAllLabCurves() {
  assertMainThread();
  resetLabShaping();
  applyLabCurves();
}

// ---- curve drags ----------------------------------------------------------------------------

void VeskModel::labCurveDragChanged(const QPointF& location, const QSizeF& size) {
  assertMainThread();
  const double w = size.width();
  const double h = size.height();
  // Written as negated comparisons so that a NaN size is refused too.
  if (!labBaseCube_ || !(w > 1) || !(h > 1)) return;
  const size_t c = size_t(std::clamp(labCurveChannel_, 0, 3));
  if (labCurves_.size() <= c) return;
  std::vector<LutLab::LabCurvePoint> pts = labCurves_[c];
  if (pts.size() < 2) return;
  const double x = clamp01(location.x() / w);
  // The view's y grows downwards and the curve's upwards: 50 in a height of 200 gives 0.75.
  const double y = clamp01(1 - location.y() / h);

  // Only the first event of a drag picks a point; later ones keep to its index until the drag
  // ends, even if the pointer passes closer to another point.
  if (!labDragIndex_) {
    int hit = -1;
    double best = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      const double d = std::hypot(pts[i].x - x, pts[i].y - y);
      // The nearest point within the radius wins, and on equal distance the earlier one.
      if (d < kHitRadius && (hit < 0 || d < best)) {
        hit = int(i);
        best = d;
      }
    }
    if (hit >= 0) {
      labDragIndex_ = hit;
    } else {
      const double t = std::clamp(x, kInsertMin, kInsertMax);
      size_t i = 0;
      while (i < pts.size() && !(pts[i].x > t)) ++i;
      // Keeps the new point between the two end points. For a curve from 0 to 1 and a press at x
      // 0.3, the search stops at 1 and the point goes in at index 1.
      const size_t index = std::max<size_t>(1, std::min(i, pts.size() - 1));
      // Neighbours closer than two gaps leave no room for a point between.
      if (pts[index].x - pts[index - 1].x < 2 * kNeighbourGap) return;
      pts.insert(pts.begin() + std::ptrdiff_t(index), LutLab::LabCurvePoint{t, y});
      labDragIndex_ = int(index);
      modifyLabCurves([&](LabCurves& curves) { curves[c] = pts; });
    }
  }

  const int k = *labDragIndex_;
  // The curve may have been replaced since the drag began, so the stored index is checked again.
  if (k < 0 || size_t(k) >= pts.size()) return;
  const size_t ki = size_t(k);
  double nx;
  if (ki == 0) {
    // End points move only up and down, so the curve always spans x from 0 to 1.
    nx = 0;
  } else if (ki == pts.size() - 1) {
    nx = 1;
  } else {
    // Keeps the point between its neighbours: with those at 0.3 and 0.5, x is held to 0.32 to
    // 0.48.
    nx = std::max(x, pts[ki - 1].x + kNeighbourGap);
    nx = std::min(nx, pts[ki + 1].x - kNeighbourGap);
  }
  pts[ki] = {nx, y};
  modifyLabCurves([&](LabCurves& curves) { curves[c] = std::move(pts); });
  applyLabCurves();
}

void VeskModel::labCurveDragEnded() {
  assertMainThread();
  labDragIndex_.reset();
}

// ---- export and use -------------------------------------------------------------------------

void VeskModel::exportLabCube() {
  assertMainThread();
  // The save panel opens only once shaping has settled, so the file matches the settings on
  // screen.
  afterLabShape([this] { exportLabCubeNow(); });
}

void VeskModel::exportLabCubeNow() {
  if (!labCubeText_) return;
  const std::optional<QString> path =
      services_.panels->saveFile(QStringLiteral("Export .cube"), QStringLiteral("vesk-lab-fitted.cube"),
                                 {QStringLiteral("Cube LUT (*.cube)"), QStringLiteral("Plain text (*.txt)")},
                                 QStringLiteral("cube"));
  if (!path || path->isEmpty()) return;
  // Wraps the cube text without copying it, so the member must stay unchanged until the write
  // returns.
  const QByteArray bytes = QByteArray::fromRawData(labCubeText_->data(), qsizetype(labCubeText_->size()));
  const QString error = Platform::writeFileAtomic(*path, bytes);
  if (!error.isEmpty()) {
    assignLabStatus(QStringLiteral("Save failed: ") + error);
    return;
  }
  QString status = QStringLiteral("Saved ") + QFileInfo(*path).fileName() + QStringLiteral(" · ") +
                   QString::number(labFittedSize_) + QStringLiteral("³ · ");
  if (labReport_)
    status += QString::asprintf("ΔE2000 mean %.2f / max %.2f", labReport_->meanDE2000, labReport_->maxDE2000);
  else
    status += QStringLiteral("LUT LAB");
  assignLabStatus(status);
}

void VeskModel::useLabCube() {
  assertMainThread();
  afterLabShape([this] { useLabCubeNow(); });
}

void VeskModel::useLabCubeNow() {
  if (!labCubeText_) return;
  if (width_ < 1) {
    assignLabStatus(QStringLiteral("Open a photo first."));
    return;
  }
  // A copy of its own, so the text passed on does not depend on the member while the next two
  // calls change the model.
  const std::string cube = *labCubeText_;
  clearRecipe();
  applyCube(cube, QStringLiteral("LUT LAB ") + QString::number(labFittedSize_) + QStringLiteral("³"));
}
