// LUT lab fitting and recipe comparison through the model: what the probe
// render is given, fits that go stale, adoption with its shaping reset, the
// photo-pair fit, the comparison's walk, order and busy flag, and the batch
// export of the compared cubes.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>

#include <clocale>
#include <cmath>
#include <mutex>
#include <stdexcept>

using ModelFixture::Fakes;
using LutLab::LabCompareRow;

// Drives the lab side of a VeskModel without a GUI or real threads. A test sets up the model,
// starts a fit, load, comparison or export, and the work waits as a job in a fake queue until the
// test runs it, so the state can be checked before, between and after jobs. The probe render is a
// replaceable function, which lets tests record its arguments or make it fail. This struct opens
// the private lab state the tests need: the unshaped base cube, the fit pairs, and the generation
// counter, whose value 0 shows that no fit was started.
struct LabModelAccess {
  static const VeskModel::OptCube& base(const VeskModel& m) { return m.labBaseCube_; }
  static quint64 generation(const VeskModel& m) { return m.labGeneration_; }
  static const LutLab::RgbList& inputs(const VeskModel& m) { return m.labInputs_; }
  static const LutLab::RgbList& targets(const VeskModel& m) { return m.labTargets_; }
  static std::optional<int> dragIndex(const VeskModel& m) { return m.labDragIndex_; }
  static void setProbeRender(VeskModel& m, VeskModel::LabProbeRenderFn fn) { m.labProbeRender_ = std::move(fn); }
};

namespace {

using A = LabModelAccess;

// The chart passed through a colour change that grows with `strength`.
ProjectResult chartThrough(const QString& dataURL, double strength) {
  // A chart that does not decode raises the pipeline's own error type, so the model treats it as a
  // failed render.
  const std::optional<Platform::Rgba8> rgba = Platform::decodeDataURLRgba(dataURL.toUtf8());
  if (!rgba) throw ProjectRenderError(QStringLiteral("chart does not decode"));
  ProjectResult out;
  out.width = rgba->width;
  out.height = rgba->height;
  // One 16-bit value per 8-bit component, in the same interleaved RGBA order, so index i means the
  // same sample in both buffers.
  out.rgba16.resize(size_t(rgba->bytes.size()));
  for (qsizetype i = 0; i < rgba->bytes.size(); ++i) {
    // The cast reads the byte as unsigned; as a signed char, 200 would come out as -56 and
    // std::pow of a negative base would give NaN.
    const double c = uint8_t(rgba->bytes[i]) / 255.0;
    // Component 3 is alpha and is forced opaque. For c = 0.25 at strength 1, red rises to about
    // 0.38, green falls to 0.15 and blue to 0.0625; at 0.2 they are about 0.27, 0.23 and 0.19, so
    // the larger strength lies further from the chart.
    const int ch = int(i % 4);
    // A hue twist that a smooth cube follows only roughly.
    const double v = ch == 3 ? 1 : ch == 0 ? std::pow(c, 1 - 0.3 * strength) : ch == 1 ? c * (1 - 0.4 * strength)
                                                                                      : std::pow(c, 1 + strength);
    // Clamping comes before the conversion so the value fits 16 bits, and rounding avoids a
    // downward bias: 1.0 gives 65535.
    out.rgba16[size_t(i)] = uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
  }
  return out;
}

// One probe render as the seam saw it.
struct Call {
  // The parameters as they arrive at the render, after the model has removed what a probe must not
  // contain.
  RecipeParams params;
  // Empty when the model passes no LUT at all, which the tests keep apart from passing an id.
  std::optional<QString> lut;
};

// A seam that records its calls; the LUT id chooses the outcome: "skip"
// throws the pipeline's error, "boom" another one, "strong" a larger change.
struct Recorder {
  // The lock and the list are shared pointers so that the function stored in the model and the
  // recorder held by the test see the same calls, whichever of them is destroyed first.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  VeskModel::LabProbeRenderFn fn() const {
    return [lock = lock, calls = calls](const QString& url, const RecipeParams& p, const std::optional<QString>& lut,
                                        const LooksRoot&) {
      {
        // Held just for the append, so the chart work runs outside the lock. A call is recorded
        // before the outcome is chosen, so throwing renders count too.
        const std::lock_guard<std::mutex> g(*lock);
        calls->push_back({p, lut});
      }
      // An empty optional is unequal to each of these ids, so a recipe without a LUT falls through
      // to the mild 0.2 change, as does an id not listed here, such as "own".
      if (lut == QStringLiteral("skip")) throw ProjectRenderError(QStringLiteral("no such LUT"));
      if (lut == QStringLiteral("boom")) throw std::runtime_error("out of luck");
      return chartThrough(url, lut == QStringLiteral("strong") ? 1.0 : 0.2);
    };
  }
};

// Fills just the id, name and LUT; the other fields keep the defaults of Recipe.
Recipe recipe(const char* id, const char* name, std::optional<QString> lut = std::nullopt) {
  Recipe r;
  r.id = QString::fromUtf8(id);
  r.name = QString::fromUtf8(name);
  r.lut = std::move(lut);
  return r;
}

// One model with its fakes. The fakes are declared before the model and so are destroyed after it,
// which keeps the services it was built from alive for its whole life.
struct Lab {
  Fakes fakes;
  QTemporaryDir files;
  std::unique_ptr<VeskModel> model;
  Recorder recorder;

  // The recording seam goes in at once, so a test gets synthetic renders unless it installs
  // another function before starting a fit.
  explicit Lab(LooksRoot root = std::nullopt) {
    model = std::make_unique<VeskModel>(fakes.services(root));
    A::setProbeRender(m(), recorder.fn());
  }
  VeskModel& m() { return *model; }
  // Repeats until the queue is empty, since handling one result may queue another job. The body
  // runs at least once, even on an empty queue.
  void drain() {
    do ModelFixture::drain(*fakes.jobs);
    while (fakes.jobs->size() > 0);
  }
  // Runs a single job and delivers its posted result straight away. The index refers to the queue
  // as it is now: after job 0 of two has run, the other one is index 0.
  void runJob(size_t index) {
    fakes.jobs->run(index);
    deliverPosted();
  }
  // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
  // function that returns one.
  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = files.filePath(name);
    EXPECT_TRUE(TestSupport::writeAll(path, bytes));
    return path;
  }
};

// Builds the expected text from the model's own report, so no colour difference is pinned in the
// tests. The report is dereferenced unchecked: call this after a fit has been published.
QString fittedStatus(const VeskModel& m, int size) {
  const LutLab::LabReport& r = *m.labReport();
  return QString::asprintf("Fitted %d³ from 1024 pairs · ΔE2000 mean %.2f / max %.2f", size, r.meanDE2000,
                           r.maxDE2000);
}

// Expected when the render succeeds but the fit yields no cube. A render that throws gives "Probe
// render failed: " and the error's message instead.
const QString kFitFailed = QStringLiteral("Fit failed — the probe render or fit was rejected.");

// ---- the probe fit ------------------------------------------------------------------------------

TEST(LabFit, NeedsAnActiveRecipe) {
  Lab lab;
  lab.m().fitCurrentLook();
  // The refusal comes before the counter moves or a job is queued, so nothing is left to go stale.
  EXPECT_EQ(lab.m().labStatus(), QStringLiteral("Apply a recipe first — LUT LAB samples the active recipe."));
  EXPECT_EQ(lab.fakes.jobs->size(), 0u);
  EXPECT_EQ(A::generation(lab.m()), 0u);
}

TEST(LabFit, AdoptsTheFitWithAResetOfTheShaping) {
  Lab lab;
  VeskModel& m = lab.m();
  m.assignActiveRecipe(recipe("r", "R"));
  // Curves, matrix and gamma are all moved away from their identity first; otherwise the reset
  // checked at the end would pass without happening.
  m.assignLabCurves({{{0, 0}, {0.5, 0.8}, {1, 1}}, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}});
  m.setLabMatrix(QStringLiteral("sepia"));
  m.setLabGamma(1.7);
  m.assignLabSize(9);
  m.fitCurrentLook();
  // Set while the job is still waiting, so the user sees progress before the render begins.
  EXPECT_EQ(m.labStatus(), QStringLiteral("Rendering the 41×41 probe chart…"));
  ASSERT_EQ(lab.fakes.jobs->size(), 1u);
  EXPECT_EQ(lab.fakes.jobs->priority(0), Platform::Priority::UserInitiated);
  lab.drain();

  ASSERT_TRUE(m.labCubeText());
  EXPECT_EQ(m.labStatus(), fittedStatus(m, 9));
  // The cube is the fit of the probe patches to the chart as rendered.
  LutLab::RgbList inputs;
  for (const auto& p : LutLab::probePatches()) inputs.push_back(p.rgb);
  // Rebuilds what the seam returned: the recipe has no LUT, so the strength is 0.2. Inputs and
  // targets are paired by index, so their order matters as much as their values.
  const ProjectResult rendered = chartThrough(*LutLab::probeImageDataURL(), 0.2);
  const auto targets = LutLab::sampleTargets(rendered.rgba16, 820);
  ASSERT_TRUE(targets);
  // Compared as exact text, which holds as long as the fit gives the same result for the same
  // pairs and the cube is written the same way. The 0.05 is the smoothness that the report repeats
  // below.
  EXPECT_EQ(*m.labCubeText(), *LutLab::fitCube(inputs, *targets, 9, 0.05, 0.001));
  // With the shaping at identity the shown cube is the base cube itself, so the two texts must
  // match.
  EXPECT_EQ(*A::base(m), *m.labCubeText());
  EXPECT_EQ(A::inputs(m), inputs);
  EXPECT_EQ(A::targets(m), *targets);
  const LutLab::LabReport& r = *m.labReport();
  EXPECT_EQ(r.pairs, 1024);
  EXPECT_EQ(r.fittedSize, 9);
  EXPECT_EQ(r.smoothness, 0.05);
  EXPECT_EQ(r.patches.size(), 24u);
  // The model's report must equal one computed directly from the published cube and pairs. Exact
  // comparison of doubles is fine here because both sides do the same arithmetic on the same
  // input.
  const auto direct = LutLab::report(*m.labCubeText(), inputs, *targets, 9, 0.05, true);
  EXPECT_EQ(r.meanDE2000, direct->meanDE2000);
  EXPECT_EQ(r.maxDE76, direct->maxDE76);
  // The scope at the fit's inputs.
  const auto samples = LutLab::samplePoints(*m.labCubeText(), inputs);
  const auto scope = LutLab::scope(inputs, *samples);
  ASSERT_TRUE(m.labScope());
  EXPECT_EQ(m.labScope()->vectors, scope->vectors);
  EXPECT_EQ(m.labScope()->wave, scope->wave);
  // Shaping back to the identity.
  for (const auto& c : m.labCurves()) EXPECT_EQ(c, (std::vector<LutLab::LabCurvePoint>{{0, 0}, {1, 1}}));
  EXPECT_EQ(m.labMatrixID(), QStringLiteral("identity"));
  EXPECT_EQ(m.labMatrixCustom(), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(m.labGamma(), 1);
  EXPECT_FALSE(A::dragIndex(m));
}

TEST(LabFit, WhatTheProbeRenderIsGiven) {
  struct Case {
    const char* what;
    std::optional<QString> own;
    std::optional<QString> override_;
    std::optional<QString> expected;
  };
  // The three rows cover the precedence: the model's override, then the recipe's own LUT, then
  // none.
  const std::vector<Case> cases = {
      {"the override wins", QStringLiteral("own"), QStringLiteral("look"), QStringLiteral("look")},
      {"the recipe's own", QStringLiteral("own"), std::nullopt, QStringLiteral("own")},
      {"none at all", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    VeskModel& m = lab.m();
    m.assignActiveRecipe(recipe("r", "R", c.own));
    m.assignRecipeLut(c.override_);
    // The fields that get stripped are given nonzero values, so that a field left in would show up
    // in the comparison.
    RecipeParams p;
    p.exposure = 0.3;
    p.grain = 0.7;
    p.vignette = 0.6;
    p.letterbox = 0.2;
    p.overlays.push_back(OverlayParam{.filter = QStringLiteral("blur"), .amount = 0.5, .blend = QStringLiteral("screen"),
                                      .opacity = 0.5});
    p.brushOverlays.push_back(OverlayParam{.filter = QStringLiteral("mono"), .amount = 1, .opacity = 1});
    m.assignParams(p);
    m.fitCurrentLook();
    lab.drain();
    ASSERT_EQ(lab.recorder.calls->size(), 1u);
    const Call& call = lab.recorder.calls->front();
    EXPECT_EQ(call.lut, c.expected);
    // Starts from a copy of the full input and clears just the four stripped fields, so the final
    // equality also catches an unwanted change elsewhere, such as exposure moving from 0.3.
    RecipeParams expected = p;
    expected.grain = 0;
    expected.vignette = 0;
    expected.letterbox = 0;
    expected.brushOverlays.clear();
    EXPECT_EQ(call.params, expected);  // the overlays stay
  }
}

// A real render: grain, vignette, letterbox and brush passes leave the fitted
// cube alone; a blended overlay changes it.
TEST(LabFit, ProbeFitIgnoresGrainVignetteLetterboxAndBrushButNotOverlays) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  const QString root = ModelFixture::buildLooksRoot(top.path());
  // Builds a new lab for each fit so that no cube, shaping or counter carries over from one
  // parameter set to the next.
  const auto fitWith = [&](const RecipeParams& p) {
    Lab lab{LooksRoot(root)};
    // Replaces the recorder with the model's real render; the synthetic one ignores the parameters
    // and would make all three fits equal.
    A::setProbeRender(lab.m(), &VeskModel::defaultLabProbeRender);
    lab.m().assignActiveRecipe(recipe("r", "R", QStringLiteral("l1")));
    lab.m().assignParams(p);
    lab.m().assignLabSize(5);
    lab.m().fitCurrentLook();
    lab.drain();
    EXPECT_TRUE(lab.m().labCubeText()) << lab.m().labStatus().toStdString();
    // A failed fit is reported by the check above and yields an empty string here, so the lambda
    // does not dereference a missing cube.
    return lab.m().labCubeText().value_or(std::string());
  };
  RecipeParams plain;
  // Grain and vignette are zeroed explicitly so the baseline does not depend on the defaults of
  // RecipeParams.
  plain.grain = 0;
  plain.vignette = 0;
  RecipeParams noisy;
  noisy.grain = 0.9;
  noisy.vignette = 0.8;
  noisy.letterbox = 0.2;
  noisy.brushOverlays.push_back(OverlayParam{.filter = QStringLiteral("mono"), .amount = 1, .blend = QStringLiteral("multiply"),
                                             .opacity = 1});
  // Copies the baseline so that the overlay is the one difference between the two fits.
  RecipeParams overlaid = plain;
  overlaid.overlays.push_back(OverlayParam{.filter = QStringLiteral("mono"), .amount = 1, .blend = QStringLiteral("multiply"),
                                           .opacity = 1});
  const std::string a = fitWith(plain);
  EXPECT_EQ(fitWith(noisy), a);
  // Shows that this comparison can see a change; without it, the equality above would also hold
  // for a render that ignored its parameters.
  EXPECT_NE(fitWith(overlaid), a);
}

// Two fits are queued, one of which fails, and their jobs finish in either order. The order {1, 0}
// runs the second fit first, and the first fit is then the remaining job at index 0; {0, 0} runs
// them as queued. In each case the second fit decides the final status and cube.
TEST(LabFit, OnlyTheLatestFitPublishesWhateverTheOrder) {
  struct Case {
    const char* what;
    bool firstFails;
    std::vector<size_t> order;  // job indices as they finish
  };
  for (const Case& c : std::vector<Case>{{"first fails, runs first", true, {0, 0}},
                                         {"first fails, runs last", true, {1, 0}},
                                         {"second fails, runs first", false, {1, 0}},
                                         {"second fails, runs last", false, {0, 0}}}) {
    SCOPED_TRACE(c.what);
    Lab lab;
    VeskModel& m = lab.m();
    m.assignActiveRecipe(recipe("r", "R"));
    m.assignLabSize(5);
    // The return type is spelled out because a body that just throws would be deduced as returning
    // void, which does not convert to the render function type.
    const auto failing = [](const QString&, const RecipeParams&, const std::optional<QString>&,
                            const LooksRoot&) -> ProjectResult { throw ProjectRenderError(QStringLiteral("bad node")); };
    A::setProbeRender(m, c.firstFails ? VeskModel::LabProbeRenderFn(failing) : lab.recorder.fn());
    m.fitCurrentLook();
    A::setProbeRender(m, c.firstFails ? lab.recorder.fn() : VeskModel::LabProbeRenderFn(failing));
    m.fitCurrentLook();
    EXPECT_EQ(m.labStatus(), QStringLiteral("Rendering the 41×41 probe chart…"));
    lab.runJob(c.order[0]);
    // Checked just when the first fit runs first: its success or failure must leave the progress
    // text in place, because the second fit is still pending.
    if (c.order[0] == 0) {
      // The first fit's outcome never shows.
      EXPECT_EQ(m.labStatus(), QStringLiteral("Rendering the 41×41 probe chart…"));
      EXPECT_FALSE(m.labCubeText());
    }
    // In the orders that begin with 1, this runs the outdated fit after the current one has
    // published, and it must not overwrite that result.
    lab.runJob(c.order[1]);
    if (c.firstFails) {
      EXPECT_EQ(m.labStatus(), fittedStatus(m, 5));
      EXPECT_TRUE(m.labCubeText());
    } else {
      EXPECT_EQ(m.labStatus(), QStringLiteral("Probe render failed: bad node"));
      EXPECT_FALSE(m.labCubeText());
    }
  }
}

TEST(LabFit, LoadingACubeDropsARunningFit) {
  Lab lab;
  VeskModel& m = lab.m();
  m.assignActiveRecipe(recipe("r", "R"));
  m.assignLabSize(5);
  m.fitCurrentLook();
  QByteArray cube = "LUT_3D_SIZE 2\n";
  // Writes the eight corners of an identity cube with red changing fastest, as the .cube format
  // requires: i = 5 gives "1 0 1".
  for (int i = 0; i < 8; ++i) cube += QByteArray::number(i & 1) + " " + QByteArray::number((i >> 1) & 1) + " " +
                                      QByteArray::number(i >> 2) + "\n";
  // The answer has to be queued before the load, which asks the panel for a file during the call.
  lab.fakes.panels->push(lab.file(QStringLiteral("two.cube"), cube));
  m.loadLabCube();
  const std::string loaded = *m.labCubeText();
  // The fit's job still runs to its end here; its result is dropped because the loaded cube has
  // replaced it.
  lab.drain();
  EXPECT_TRUE(m.labStatus().startsWith(QStringLiteral("Loaded two.cube · 2³")));
  EXPECT_EQ(*m.labCubeText(), loaded);
  // A loaded cube has no sample pairs behind it, so there is nothing to compute a report from.
  EXPECT_TRUE(A::inputs(m).empty());
  EXPECT_FALSE(m.labReport());
}

TEST(LabFit, RejectedSizesAndRendersKeepThePreviousCube) {
  struct Case {
    int size;
    bool throwOther;
    QString status;
  };
  // Sizes 1 and 66 pass the render and are rejected by the fit, while the third row has a valid
  // size and fails in the render.
  for (const Case& c : std::vector<Case>{{1, false, kFitFailed},
                                         {66, false, kFitFailed},
                                         {5, true, QStringLiteral("Probe render failed: out of luck")}}) {
    SCOPED_TRACE(c.size);
    Lab lab;
    VeskModel& m = lab.m();
    // "boom" throws a plain std::runtime_error, so this row checks that errors other than the
    // pipeline's are also caught and shown.
    m.assignActiveRecipe(recipe("r", "R", c.throwOther ? std::optional<QString>(QStringLiteral("boom")) : std::nullopt));
    m.assignLabSize(c.size);
    m.fitCurrentLook();
    lab.drain();
    EXPECT_EQ(m.labStatus(), c.status);
    // Each case starts on a new model without a cube, so keeping the earlier state means there is
    // still none.
    EXPECT_FALSE(m.labCubeText());
    EXPECT_FALSE(m.labReport());
  }
}

// ---- the photo-pair fit -----------------------------------------------------------------------

TEST(LabFit, PhotoPairTable) {
  QTemporaryDir dir;
  const QString photo = dir.filePath(QStringLiteral("p.png"));
  ASSERT_TRUE(TestSupport::gradientImage(90, 60).save(photo, "PNG"));
  const QString junk = dir.filePath(QStringLiteral("junk.png"));
  // The name ends in .png but the content is no image, so the failure appears when the job reads
  // the file, not when the file is chosen.
  ASSERT_TRUE(TestSupport::writeAll(junk, "not a picture"));
  struct Case {
    const char* what;
    std::vector<QString> answers;  // empty entries cancel
    int size;
    QString status;  // "": the fitted status
    bool started;
  };
  const std::vector<Case> cases = {
      {"first cancelled", {QString()}, 33, QString(), false},
      {"second cancelled", {photo, QString()}, 33, QString(), false},
      {"same photo twice", {photo, photo}, 9, QString(), true},
      {"unreadable target", {photo, junk}, 9, QStringLiteral("Could not read one of the photos."), true},
      {"size out of range", {photo, photo}, 66, QStringLiteral("Photo-pair fit failed."), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    VeskModel& m = lab.m();
    const QString before = m.labStatus();
    // The answers are queued in the order the panels will ask: the source first, then the target.
    for (const QString& a : c.answers) a.isEmpty() ? lab.fakes.panels->pushCancel() : lab.fakes.panels->push(a);
    m.assignLabSize(c.size);
    m.fitFromPhotoPair();
    EXPECT_EQ(lab.fakes.panels->requests().front().title, QStringLiteral("1/2 — choose the SOURCE photo (before)"));
    // Cancelling either panel must leave no trace: the status, counter and queue stay as they
    // were, even when the first photo was already chosen.
    if (!c.started) {
      EXPECT_EQ(m.labStatus(), before);
      EXPECT_EQ(A::generation(m), 0u);
      EXPECT_EQ(lab.fakes.jobs->size(), 0u);
      continue;
    }
    EXPECT_EQ(lab.fakes.panels->requests().back().title,
              QStringLiteral("2/2 — choose the TARGET photo (look reference, same framing ideally)"));
    EXPECT_EQ(m.labStatus(), QStringLiteral("Reading photo pair…"));
    lab.drain();
    // The same photo as source and target asks for a cube that changes nothing, hence the small
    // mean error. It is given a bound rather than zero because the fit is an approximation.
    if (c.status.isEmpty()) {
      const LutLab::LabReport& r = *m.labReport();
      EXPECT_EQ(m.labStatus(), QString::asprintf("Fitted 9³ from 4096 photo pairs · ΔE2000 mean %.2f / max %.2f",
                                                 r.meanDE2000, r.maxDE2000));
      EXPECT_LT(r.meanDE2000, 1.0);  // near the identity
      // The patch list belongs to the chart fit; photo samples have no chart patches to name.
      EXPECT_TRUE(r.patches.empty());
      EXPECT_EQ(m.labScope()->vectors.size(), 4096u);
    } else {
      EXPECT_EQ(m.labStatus(), c.status);
      EXPECT_FALSE(m.labCubeText());
    }
  }
}

// ---- the comparison ---------------------------------------------------------------------------

TEST(LabFit, WalkLabelsRecipesByTheGroupThatHoldsThem) {
  // The walk goes depth first and takes a group's own recipes before its children. The label is
  // the group that directly holds the recipe, so "c" gets "Child" and not "Top", and the empty
  // group adds no entry.
  const VeskModel::RecipeGroups groups = {
      RecipeGroup(QStringLiteral("g1"), QStringLiteral("Top"), std::nullopt,
                  std::vector<Recipe>{recipe("a", "A"), recipe("b", "B")},
                  std::vector<RecipeGroup>{RecipeGroup(QStringLiteral("g2"), QStringLiteral("Child"), std::nullopt,
                                                       std::vector<Recipe>{recipe("c", "C")},
                                                       std::vector<RecipeGroup>{RecipeGroup(
                                                           QStringLiteral("g3"), QStringLiteral("Grandchild"),
                                                           std::nullopt, std::vector<Recipe>{recipe("d", "D")})}),
                                           RecipeGroup(QStringLiteral("g4"), QStringLiteral("Empty"))}),
      RecipeGroup(QStringLiteral("g5"), QStringLiteral("Second"), std::nullopt, std::vector<Recipe>{recipe("e", "E")}),
  };
  const auto pairs = VeskModel::labCompareRecipes(groups);
  std::vector<std::pair<QString, QString>> got;
  for (const auto& [r, label] : pairs) got.emplace_back(r.id, label);
  EXPECT_EQ(got, (std::vector<std::pair<QString, QString>>{{"a", "Top"},
                                                           {"b", "Top"},
                                                           {"c", "Child"},
                                                           {"d", "Grandchild"},
                                                           {"e", "Second"}}));
}

// Plain < on NaN breaks the ordering that the standard sorts require, so NaN needs its own rule.
// Here -0.0 comes first, then 0.5; the ties c, g at 1 and a, d at 2 keep their input order, and
// the NaN rows b, e follow at the end, also in input order.
TEST(LabFit, SortIsStableWithNaNLast) {
  const double nan = std::nan("");
  VeskModel::CompareRows rows;
  const std::vector<std::pair<const char*, double>> means = {{"a", 2},   {"b", nan}, {"c", 1},  {"d", 2},
                                                             {"e", nan}, {"f", 0.5}, {"g", 1}, {"h", -0.0}};
  for (const auto& [id, mean] : means) rows.push_back(LabCompareRow{QString::fromUtf8(id), {}, {}, mean, 0, {}});
  VeskModel::sortLabCompareRows(rows);
  QString order;
  for (const auto& r : rows) order += r.id;
  EXPECT_EQ(order, QStringLiteral("hfcgadbe"));
}

TEST(LabFit, ComparisonTable) {
  struct Case {
    const char* what;
    std::vector<Recipe> recipes;
    QString ids;     // rows in order
    QString status;  // "%" : computed from the rows
  };
  // "strong" recipes differ more from the chart and sort after the mild ones, so t2, t3 precede
  // t1, t4. "skip" throws the pipeline's error and loses just its own row, while "boom" throws
  // another type and loses the whole comparison, including x1, which renders normally.
  const std::vector<Case> cases = {
      {"ties keep their walk order, the worst is last",
       {recipe("t1", "One", QStringLiteral("strong")), recipe("t2", "Two"), recipe("t3", "Three"),
        recipe("t4", "Four", QStringLiteral("strong"))},
       QStringLiteral("t2t3t1t4"), QStringLiteral("%")},
      {"a recipe that does not render is left out",
       {recipe("s1", "Gone", QStringLiteral("skip")), recipe("s2", "Kept")}, QStringLiteral("s2"),
       QStringLiteral("%")},
      {"nothing usable", {recipe("s1", "Gone", QStringLiteral("skip"))}, QString(),
       QStringLiteral("Recipe comparison found no usable rows.")},
      {"a job that throws still clears the flag",
       {recipe("x1", "Fine"), recipe("x2", "Boom", QStringLiteral("boom"))}, QString(),
       QStringLiteral("Recipe comparison found no usable rows.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    VeskModel& m = lab.m();
    m.assignRecipes({RecipeGroup(QStringLiteral("g"), QStringLiteral("Group"), std::nullopt, c.recipes)});
    m.assignRecipeLut(QStringLiteral("skip"));  // an override the comparison never uses
    m.compareRecipes();
    EXPECT_TRUE(m.labCompareBusy());
    EXPECT_EQ(m.labStatus(), QString::asprintf("Comparing %d recipes on the probe chart…", int(c.recipes.size())));
    m.compareRecipes();  // ignored while one runs
    // A second accepted call would have queued another job.
    EXPECT_EQ(lab.fakes.jobs->size(), 1u);
    lab.drain();
    EXPECT_FALSE(m.labCompareBusy());
    QString ids;
    for (const auto& r : m.labCompare()) {
      ids += r.id;
      EXPECT_EQ(r.group, QStringLiteral("Group"));
      // The compared cubes have a fixed size of 17, whatever size the lab is set to for fitting.
      EXPECT_EQ(LutLab::cubeSize(r.cube), 17);
    }
    EXPECT_EQ(ids, c.ids);
    if (c.status == QStringLiteral("%")) {
      const auto& rows = m.labCompare();
      // The rows are sorted, so the front is the best and the back the worst. Names are joined
      // outside the format strings, so a percent sign in one could not be read as a conversion.
      EXPECT_EQ(m.labStatus(), QString::asprintf("Compared %d recipes (17³) · best ", int(rows.size())) +
                                   rows.front().name + QString::asprintf(" %.2f", rows.front().meanDE2000) +
                                   QStringLiteral(" · worst ") + rows.back().name +
                                   QString::asprintf(" %.2f", rows.back().meanDE2000));
    } else {
      EXPECT_EQ(m.labStatus(), c.status);
    }
    // The comparison never touches the lab's cube or counter.
    EXPECT_FALSE(m.labCubeText());
    EXPECT_EQ(A::generation(m), 0u);
  }
}

TEST(LabFit, ComparisonUsesEachRecipesOwnParametersAndLut) {
  Lab lab;
  VeskModel& m = lab.m();
  Recipe r = recipe("own", "Own", QStringLiteral("mine"));
  m.assignRecipes({RecipeGroup(QStringLiteral("g"), QStringLiteral("G"), std::nullopt, std::vector<Recipe>{r})});
  m.assignRecipeLut(QStringLiteral("override"));
  // The live exposure and the LUT override are decoys: neither may reach the render, because a
  // comparison judges each recipe by its stored values.
  RecipeParams live;
  live.exposure = 1.5;
  m.assignParams(live);
  m.compareRecipes();
  lab.drain();
  ASSERT_EQ(lab.recorder.calls->size(), 1u);
  const Call& call = lab.recorder.calls->front();
  EXPECT_EQ(call.lut, std::optional<QString>(QStringLiteral("mine")));
  // The expected values take the same route as the model's: parameters from the recipe, then the
  // stripping shared with the probe fit.
  RecipeParams expected = VeskModel::labProbeParams(RecipeParams::from(r));
  EXPECT_EQ(call.params.exposure, expected.exposure);
  EXPECT_EQ(call.params.grain, 0);
  EXPECT_EQ(call.params.vignette, 0);
  EXPECT_TRUE(call.params.brushOverlays.empty());
  // A single row is both the best and the worst, so its name and mean appear twice.
  EXPECT_EQ(m.labStatus(), QString::asprintf("Compared 1 recipes (17³) · best Own %.2f · worst Own %.2f",
                                             m.labCompare()[0].meanDE2000, m.labCompare()[0].meanDE2000));
}

TEST(LabFit, ComparisonStatusUnderAGermanLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because the next setlocale call may overwrite the string the pointer refers
  // to.
  const std::string saved = old ? old : "C";
  // If this locale is not installed, the call fails and changes nothing, and the test then covers
  // just the Qt default locale set below.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Lab lab;
  lab.m().assignRecipes({RecipeGroup(QStringLiteral("g"), QStringLiteral("G"), std::nullopt,
                                     std::vector<Recipe>{recipe("a", "A"), recipe("b", "B", QStringLiteral("strong"))})});
  lab.m().compareRecipes();
  lab.drain();
  // The results are read while the German settings are active, and both locales are restored
  // before the first check. No early return lies in between, so later tests do not inherit the
  // comma.
  const QString status = lab.m().labStatus();
  const double best = lab.m().labCompare().front().meanDE2000;
  const double worst = lab.m().labCompare().back().meanDE2000;
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_ALL, saved.c_str());
  char expected[160];
  // Formatted after the restore, because under a German C locale %.2f would print 1,50 instead of
  // 1.50. The text holds multi-byte characters, so it is converted back as UTF-8.
  std::snprintf(expected, sizeof expected, "Compared 2 recipes (17³) · best A %.2f · worst B %.2f", best, worst);
  EXPECT_EQ(status, QString::fromUtf8(expected));
  EXPECT_GT(worst, best);
}

// ---- the batch export -----------------------------------------------------------------------------

TEST(LabFit, BatchExportTable) {
  Lab lab;
  VeskModel& m = lab.m();
  m.exportLabCompareCubes();  // no rows: no panel
  EXPECT_TRUE(lab.fakes.panels->requests().empty());

  // A slash in an id becomes an underscore in the file name, so the first two rows both map to
  // bw_classic.cube and the later one replaces the earlier. The status therefore counts 3 exports
  // while the folder ends up with 2 files.
  m.assignLabCompare({LabCompareRow{QStringLiteral("bw/classic"), QStringLiteral("BW"), {}, 1, 2, "cube one\n"},
                      LabCompareRow{QStringLiteral("bw_classic"), QStringLiteral("BW2"), {}, 1, 2, "cube two\n"},
                      LabCompareRow{QStringLiteral("plain"), QStringLiteral("P"), {}, 1, 2, "cube three\n"}});
  const QString before = m.labStatus();
  // Cancelling the folder panel leaves the status alone; the panel title already shows the number
  // of rows.
  lab.fakes.panels->pushCancel();
  m.exportLabCompareCubes();
  EXPECT_EQ(m.labStatus(), before);
  EXPECT_EQ(lab.fakes.panels->requests().back().title, QStringLiteral("Choose a folder for 3 .cube files"));
  EXPECT_EQ(lab.fakes.panels->requests().back().kind, ScriptedPanels::Kind::ChooseFolder);

  const QString folder = lab.files.filePath(QStringLiteral("cubes"));
  ASSERT_TRUE(QDir().mkpath(folder));
  lab.fakes.panels->push(folder);
  m.exportLabCompareCubes();
  EXPECT_EQ(m.labStatus(), QStringLiteral("Exported 3 cubes (17³) to cubes"));
  EXPECT_EQ(TestSupport::readAll(QDir(folder).filePath("bw_classic.cube")), QByteArray("cube two\n"));
  EXPECT_EQ(TestSupport::readAll(QDir(folder).filePath("plain.cube")), QByteArray("cube three\n"));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);

  // The chosen folder does not exist, and the export reports a failure. Just the prefix is
  // compared, as the rest is the reason text.
  lab.fakes.panels->push(lab.files.filePath(QStringLiteral("no/such/folder")));
  m.exportLabCompareCubes();
  EXPECT_TRUE(m.labStatus().startsWith(QStringLiteral("Batch export failed: "))) << m.labStatus().toStdString();
}

}  // namespace
