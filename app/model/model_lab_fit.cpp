// LUT lab fitting and recipe comparison: a probe fit of the active recipe, a
// fit from a photo pair, the comparison of every catalog recipe on the probe
// chart, and the export of the compared cubes. Renders and fits run as jobs;
// the main thread only starts them and publishes what comes back.
#include "vesk_model.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

namespace {

constexpr double kFitPrior = 0.001;  // pull towards the identity cube
constexpr int kPairSide = 64;        // 64 x 64 samples of each photo
// Cube edge for every recipe in the comparison, whatever labSize_ is, so that the rows compare
// like with like. The status texts of the comparison and the export spell out 17³, so they must
// change with it.
constexpr int kCompareSize = 17;

// What a fit job hands back.
struct LabFitOut {
  // The default outcome is fitRejected, so a job that returns early without setting one reports a
  // rejected fit. The probe job relies on this when its targets cannot be sampled.
  enum class Outcome { fitted, renderFailed, fitRejected, photoUnreadable, pairFitFailed };
  Outcome outcome = Outcome::fitRejected;
  QString message;  // the render's error
  // Inputs and targets pair up by position: targets[i] is the colour that inputs[i] should be
  // mapped to.
  LutLab::RgbList inputs;
  LutLab::RgbList targets;
  std::string cube;
  LutLab::LabReport report;
  std::optional<LutLab::LabScope> scope;
  int size = 0;
};

// Keeps the order of probePatches(), because the fit matches these colours by index with the ones
// sampled from the rendered chart.
LutLab::RgbList probeInputs() {
  LutLab::RgbList inputs;
  const std::vector<LutLab::LabProbePatch> patches = LutLab::probePatches();
  inputs.reserve(patches.size());
  for (const LutLab::LabProbePatch& p : patches) inputs.push_back(p.rgb);
  return inputs;
}

// Fits, reports and takes the scope of the fitted cube, sampling it once for
// both. False when the fit or its report is rejected.
bool fitAndReport(LabFitOut& out, int size, double smoothness, bool chart) {
  std::optional<std::string> cube = LutLab::fitCube(out.inputs, out.targets, size, smoothness, kFitPrior);
  if (!cube) return false;
  // Sampled at the fit's own inputs, so the report and the scope describe the same fitted colours.
  const std::optional<LutLab::RgbList> fitted = LutLab::samplePoints(*cube, out.inputs);
  if (!fitted) return false;
  std::optional<LutLab::LabReport> report =
      VeskModel::labReportFromSamples(*cube, out.inputs, out.targets, *fitted, size, smoothness, chart);
  if (!report) return false;
  // Results are stored only after the last check that can fail. On false the outcome is left for
  // the caller to set, since the probe job and the photo-pair job report failure differently. The
  // cube is moved only now because the report had to read it first.
  out.scope = LutLab::scope(out.inputs, *fitted);
  out.cube = std::move(*cube);
  out.report = std::move(*report);
  out.outcome = LabFitOut::Outcome::fitted;
  return true;
}

// Runs fn(i) for i in 0..count-1 on a few threads at once and waits for all.
// Every call runs, whatever another throws; afterwards the first exception
// is rethrown.
void forEachAtOnce(size_t count, const std::function<void(size_t)>& fn) {
  // hardware_concurrency() may return 0 when the count is unknown; that becomes 1. With 12
  // hardware threads, 100 items get min(100, min(12, 8)) = 8 workers, while 3 items get 3.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const size_t workers = std::min<size_t>(count, std::min(hw, 8u));
  // Shared by all workers. The atomic post-increment hands out each index once, so no item runs
  // twice, and a worker with slow items simply takes fewer of them.
  std::atomic<size_t> next{0};
  std::mutex errorLock;
  std::exception_ptr error;
  const auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      try {
        // Caught per item, so that one failure does not stop the worker's loop. On a started
        // thread an escaping exception would also end the whole program through std::terminate.
        fn(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(errorLock);
        if (!error) error = std::current_exception();
      }
    }
  };
  // The calling thread is a worker too, so the loop below starts at 1 and begins workers - 1
  // threads. With a count of 0 none is started and work() returns at once.
  std::vector<std::thread> threads;
  // Starting a thread can throw. Leaving the function at that point would destroy threads that are
  // still joinable, which terminates the program, so the error is swallowed and the shared counter
  // spreads the items over fewer workers.
  try {
    for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  } catch (...) {
    // No more threads: the ones started and this one share the work.
  }
  work();
  // The threads use this function's locals by reference, so all must be joined before it returns
  // or throws. After the joins nobody else writes the error, and it can be read without the lock.
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

// The format must take int, int, double, double in this order; the arguments are passed on
// unchecked.
QString fittedStatus(const char* format, int size, int pairs, double mean, double max) {
  return QString::asprintf(format, size, pairs, mean, max);
}

}  // namespace

// ---- shared pieces ---------------------------------------------------------------------

ProjectResult VeskModel::defaultLabProbeRender(const QString& chartDataURL, const RecipeParams& params,
                                               const std::optional<QString>& lut, const LooksRoot& root) {
  // The chart is scaled as a photo of canvas by canvas pixels, the same size that sampleTargets is
  // given when it reads the render back.
  return RecipeRenderer::render(chartDataURL, RecipeRenderer::photoScale(LutLab::canvas, LutLab::canvas), params,
                                lut, root, SignatureMode::none, std::nullopt, 1, 1, 0, 0, std::nullopt, 0,
                                QStringLiteral("screen"), {});
}

// Removes the settings that depend on where a pixel lies or add noise. A cube maps a colour to a
// colour and cannot express them, so they would only disturb the fit. The parameters are taken by
// value, so the caller's own stay as they were.
RecipeParams VeskModel::labProbeParams(RecipeParams params) {
  params.grain = 0;
  params.vignette = 0;
  params.letterbox = 0;
  params.brushOverlays.clear();
  return params;
}

// Best match first, with NaN means at the end: 2.1, NaN, 0.8 becomes 0.8, 2.1, NaN. The NaN tests
// are required, since a plain < would not give std::stable_sort a valid ordering. Equal means keep
// their catalog order.
void VeskModel::sortLabCompareRows(CompareRows& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const LutLab::LabCompareRow& a, const LutLab::LabCompareRow& b) {
    if (std::isnan(a.meanDE2000)) return false;
    if (std::isnan(b.meanDE2000)) return true;
    return a.meanDE2000 < b.meanDE2000;
  });
}

// Flattens the group tree depth first, a group's own recipes before those of its children. The
// label is the name of the group directly holding the recipe, not a path: a recipe in "Warm"
// inside "Film" is labelled "Warm". The recipes are copied, so a job can own the list.
std::vector<std::pair<Recipe, QString>> VeskModel::labCompareRecipes(const RecipeGroups& groups) {
  std::vector<std::pair<Recipe, QString>> out;
  // A std::function rather than auto, because the lambda calls itself by name.
  const std::function<void(const RecipeGroup&, const QString&)> collect = [&](const RecipeGroup& group,
                                                                              const QString& label) {
    if (group.recipes)
      for (const Recipe& r : *group.recipes) out.emplace_back(r, label);
    if (group.children)
      for (const RecipeGroup& child : *group.children) collect(child, child.name);
  };
  for (const RecipeGroup& g : groups) collect(g, g.name);
  return out;
}

// ---- the probe fit ---------------------------------------------------------------------

void VeskModel::fitCurrentLook() {
  assertMainThread();
  if (!activeRecipe_) {
    assignLabStatus(QStringLiteral("Apply a recipe first — LUT LAB samples the active recipe."));
    return;
  }
  const std::optional<QString> chart = LutLab::probeImageDataURL();
  if (!chart) {
    assignLabStatus(QStringLiteral("Could not build the probe chart."));
    return;
  }
  const RecipeParams params = labProbeParams(params_);
  // A LUT set on the model takes precedence over the one that belongs to the recipe.
  const std::optional<QString> lut = recipeLut_ ? recipeLut_ : activeRecipe_->lut;
  const int size = labSize_;
  const double smoothness = labSmoothness_;
  // Shared with the photo-pair fit, so starting either kind makes the results of earlier fits
  // stale. If fit 4 is running and fit 5 starts, the completion of 4 finds 5 in labGeneration_ and
  // publishes nothing.
  const quint64 generation = ++labGeneration_;
  assignLabStatus(QStringLiteral("Rendering the 41×41 probe chart…"));

  // Everything is captured by value and the model itself is not, so the job never reads members
  // that the main thread may be changing.
  std::function<LabFitOut()> job = [chart = *chart, params, lut, root = looksRoot_, size, smoothness,
                                    render = labProbeRender_] {
    LabFitOut out;
    out.size = size;
    ProjectResult result;
    try {
      // Render errors are turned into an outcome here so that their text can reach the status
      // line; the completion's fallback message carries no cause.
      result = render(chart, params, lut, root);
    } catch (const ProjectRenderError& e) {
      out.outcome = LabFitOut::Outcome::renderFailed;
      out.message = e.message();
      return out;
    } catch (const std::exception& e) {
      out.outcome = LabFitOut::Outcome::renderFailed;
      out.message = QString::fromUtf8(e.what());
      return out;
    }
    out.inputs = probeInputs();
    std::optional<LutLab::RgbList> targets = LutLab::sampleTargets(result.rgba16, LutLab::canvas);
    if (!targets) return out;
    out.targets = std::move(*targets);
    if (!fitAndReport(out, size, smoothness, true)) out.outcome = LabFitOut::Outcome::fitRejected;
    return out;
  };
  runJob<LabFitOut>(*services_.jobs, this, Platform::Priority::UserInitiated, std::move(job),
                    [this, generation](JobResult<LabFitOut> r) {
                      // Checked before anything is assigned, so a stale fit cannot overwrite even
                      // the status line of the newer one.
                      if (labGeneration_ != generation) return;
                      if (!r.value) {
                        assignLabStatus(QStringLiteral("Fit failed — the probe render or fit was rejected."));
                        return;
                      }
                      LabFitOut& out = *r.value;
                      switch (out.outcome) {
                        case LabFitOut::Outcome::fitted: {
                          // Copied because adoptLabFit takes out.report by move, while the status
                          // below still needs its figures.
                          const LutLab::LabReport report = out.report;
                          adoptLabFit(std::move(out.inputs), std::move(out.targets), std::move(out.cube),
                                      std::move(out.report), std::move(out.scope), out.size);
                          assignLabStatus(fittedStatus("Fitted %d³ from %d pairs · ΔE2000 mean %.2f / max %.2f",
                                                       out.size, report.pairs, report.meanDE2000,
                                                       report.maxDE2000));
                          return;
                        }
                        case LabFitOut::Outcome::renderFailed:
                          assignLabStatus(QStringLiteral("Probe render failed: ") + out.message);
                          return;
                        default:
                          assignLabStatus(QStringLiteral("Fit failed — the probe render or fit was rejected."));
                          return;
                      }
                    });
}

// ---- the photo-pair fit ----------------------------------------------------------------

void VeskModel::fitFromPhotoPair() {
  assertMainThread();
  const QStringList filters = photoFilters();
  const std::optional<QString> source =
      services_.panels->openFile(QStringLiteral("1/2 — choose the SOURCE photo (before)"), filters);
  if (!source || source->isEmpty()) return;
  const std::optional<QString> target = services_.panels->openFile(
      QStringLiteral("2/2 — choose the TARGET photo (look reference, same framing ideally)"), filters);
  // Cancelling either dialog returns before the generation is raised, so a fit already running
  // stays valid and the status is untouched.
  if (!target || target->isEmpty()) return;

  const int size = labSize_;
  const double smoothness = labSmoothness_;
  const quint64 generation = ++labGeneration_;
  assignLabStatus(QStringLiteral("Reading photo pair…"));

  std::function<LabFitOut()> job = [source = *source, target = *target, size, smoothness] {
    LabFitOut out;
    out.size = size;
    // Both photos are sampled on the same grid, giving 64 x 64 = 4096 pairs matched by position in
    // the frame, even when their pixel sizes differ. This is why the two should share their
    // framing.
    std::optional<LutLab::RgbList> inputs = LutLab::sampleGrid(source, kPairSide);
    std::optional<LutLab::RgbList> targets = LutLab::sampleGrid(target, kPairSide);
    if (!inputs || !targets) {
      out.outcome = LabFitOut::Outcome::photoUnreadable;
      return out;
    }
    out.inputs = std::move(*inputs);
    out.targets = std::move(*targets);
    if (!fitAndReport(out, size, smoothness, false)) out.outcome = LabFitOut::Outcome::pairFitFailed;
    return out;
  };
  runJob<LabFitOut>(*services_.jobs, this, Platform::Priority::UserInitiated, std::move(job),
                    [this, generation](JobResult<LabFitOut> r) {
                      if (labGeneration_ != generation) return;
                      if (!r.value) {
                        assignLabStatus(QStringLiteral("Photo-pair fit failed."));
                        return;
                      }
                      LabFitOut& out = *r.value;
                      switch (out.outcome) {
                        case LabFitOut::Outcome::fitted: {
                          // Counted before adoptLabFit moves the inputs away.
                          const int samples = int(out.inputs.size());
                          const LutLab::LabReport report = out.report;
                          adoptLabFit(std::move(out.inputs), std::move(out.targets), std::move(out.cube),
                                      std::move(out.report), std::move(out.scope), out.size);
                          assignLabStatus(
                              fittedStatus("Fitted %d³ from %d photo pairs · ΔE2000 mean %.2f / max %.2f", out.size,
                                           samples, report.meanDE2000, report.maxDE2000));
                          return;
                        }
                        case LabFitOut::Outcome::photoUnreadable:
                          assignLabStatus(QStringLiteral("Could not read one of the photos."));
                          return;
                        default:
                          assignLabStatus(QStringLiteral("Photo-pair fit failed."));
                          return;
                      }
                    });
}

// ---- adoption ----------------------------------------------------------------------------

void VeskModel::adoptLabFit(LutLab::RgbList inputs, LutLab::RgbList targets, std::string cube,
                            LutLab::LabReport report, std::optional<LutLab::LabScope> scope, int size) {
  dropLabShapeRuns();
  labInputs_ = std::move(inputs);
  labTargets_ = std::move(targets);
  // Must come before the cube text is moved into assignLabCubeText below.
  setLabBaseCube(cube);
  // The size the job was started with, since labSize_ may have changed while it ran.
  labFittedSize_ = size;
  assignLabCubeText(std::move(cube));
  assignLabReport(std::move(report));
  resetLabShaping();
  // The scope of the cube at the fit's inputs, taken by the job.
  assignLabScope(std::move(scope));
}

// ---- the comparison ----------------------------------------------------------------------

void VeskModel::compareRecipes() {
  assertMainThread();
  // One comparison at a time, so its completion needs no generation check. Each early return comes
  // before the busy flag is set, and none can leave it standing.
  if (labCompareBusy_) return;
  const std::optional<QString> chart = LutLab::probeImageDataURL();
  if (!chart) return;
  std::vector<std::pair<Recipe, QString>> pairs = labCompareRecipes(recipes_);
  if (pairs.empty()) return;
  const double smoothness = labSmoothness_;
  const int count = int(pairs.size());
  assignLabCompareBusy(true);
  assignLabCompare({});
  assignLabStatus(QStringLiteral("Comparing ") + QString::number(count) + QStringLiteral(" recipes on the probe chart…"));

  std::function<CompareRows()> job = [chart = *chart, pairs = std::move(pairs), root = looksRoot_, smoothness,
                                      render = labProbeRender_] {
    const LutLab::RgbList inputs = probeInputs();
    // One slot per recipe: each worker writes only found[i], which needs no lock, and the rows
    // come out in catalog order however the threads finish.
    std::vector<std::optional<LutLab::LabCompareRow>> found(pairs.size());
    forEachAtOnce(pairs.size(), [&](size_t i) {
      const Recipe& recipe = pairs[i].first;
      // Uses the catalog's own values and LUT, not the edits held in params_ or recipeLut_.
      const RecipeParams params = labProbeParams(RecipeParams::from(recipe));
      ProjectResult result;
      try {
        // Called from up to eight threads at once, so whatever labProbeRender_ holds must allow
        // concurrent calls. Exceptions other than ProjectRenderError pass to forEachAtOnce, which
        // finishes the remaining recipes and then rethrows, so the job yields no rows.
        result = render(chart, params, recipe.lut, root);
      } catch (const ProjectRenderError&) {
        return;  // a recipe that does not render is left out
      }
      const std::optional<LutLab::RgbList> targets = LutLab::sampleTargets(result.rgba16, LutLab::canvas);
      if (!targets) return;
      std::optional<std::string> cube = LutLab::fitCube(inputs, *targets, kCompareSize, smoothness, kFitPrior);
      if (!cube) return;
      const std::optional<LutLab::LabReport> report =
          LutLab::report(*cube, inputs, *targets, kCompareSize, smoothness, false);
      if (!report) return;
      found[i] = LutLab::LabCompareRow{recipe.id,          recipe.name,        pairs[i].second,
                                       report->meanDE2000, report->maxDE2000, std::move(*cube)};
    });
    CompareRows rows;
    for (auto& slot : found)
      if (slot) rows.push_back(std::move(*slot));
    sortLabCompareRows(rows);
    return rows;
  };
  runJob<CompareRows>(*services_.jobs, this, Platform::Priority::UserInitiated, std::move(job),
                      [this](JobResult<CompareRows> r) {
                        // A job without a value is treated as an empty result, so the busy flag is
                        // cleared on this path too.
                        CompareRows rows = r.value ? std::move(*r.value) : CompareRows{};
                        const bool any = !rows.empty();
                        QString status = QStringLiteral("Recipe comparison found no usable rows.");
                        // Relies on the sorted order for best and worst, and must run before the
                        // rows are moved below. Names are appended rather than formatted, so a
                        // percent sign in one is not read as a conversion.
                        if (any)
                          status = QString::asprintf("Compared %d recipes (17³) · best ", int(rows.size())) +
                                   rows.front().name + QString::asprintf(" %.2f", rows.front().meanDE2000) +
                                   QStringLiteral(" · worst ") + rows.back().name +
                                   QString::asprintf(" %.2f", rows.back().meanDE2000);
                        assignLabCompare(std::move(rows));
                        assignLabCompareBusy(false);
                        assignLabStatus(status);
                      });
}

// ---- the batch export ----------------------------------------------------------------------

void VeskModel::exportLabCompareCubes() {
  assertMainThread();
  if (labCompare_.empty()) return;
  const std::optional<QString> folder = services_.panels->chooseFolder(
      QStringLiteral("Choose a folder for ") + QString::number(labCompare_.size()) + QStringLiteral(" .cube files"));
  if (!folder || folder->isEmpty()) return;
  std::vector<std::pair<QString, std::string>> items;
  items.reserve(labCompare_.size());
  for (const LutLab::LabCompareRow& row : labCompare_) items.emplace_back(row.id, row.cube);
  try {
    const int count = LutLab::exportCubes(items, *folder);
    // cleanPath drops a trailing slash; without it "luts/" would give an empty file name instead
    // of "luts".
    assignLabStatus(QStringLiteral("Exported ") + QString::number(count) + QStringLiteral(" cubes (17³) to ") +
                    QFileInfo(QDir::cleanPath(*folder)).fileName());
  } catch (const LutLab::CubeExportError& e) {
    assignLabStatus(QStringLiteral("Batch export failed: ") + e.message());
  } catch (const std::exception& e) {
    assignLabStatus(QStringLiteral("Batch export failed: ") + QString::fromUtf8(e.what()));
  }
}
