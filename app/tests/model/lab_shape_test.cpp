// LUT lab cube shaping through the model: loading a base cube, curve drags,
// matrix and gamma settings, resets, export and use as a look, and
// recomposes that run off the main thread yet publish exactly what composing
// the final settings directly gives.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <cmath>
#include <limits>

using ModelFixture::Fakes;
using LutLab::LabCurvePoint;

// Reads the model's members directly, so a test can check state that statuses and texts do not
// show. The cube and the two pair lists come back as references into the model, so one kept across
// a later edit shows the new state. setProbeRender is the one function here that changes the
// model, and it has to be called before the fit that should use it.
struct LabModelAccess {
  static const VeskModel::OptCube& base(const VeskModel& m) { return m.labBaseCube_; }
  static std::optional<int> dragIndex(const VeskModel& m) { return m.labDragIndex_; }
  static quint64 generation(const VeskModel& m) { return m.labGeneration_; }
  static const LutLab::RgbList& inputs(const VeskModel& m) { return m.labInputs_; }
  static const LutLab::RgbList& targets(const VeskModel& m) { return m.labTargets_; }
  static int fittedSize(const VeskModel& m) { return m.labFittedSize_; }
  static void setProbeRender(VeskModel& m, VeskModel::LabProbeRenderFn fn) { m.labProbeRender_ = std::move(fn); }
};

namespace {

using A = LabModelAccess;
using Curve = std::vector<LabCurvePoint>;

// An N^3 cube whose outputs are the inputs raised to per-channel powers, with
// CRLF line ends when asked.
QByteArray powerCube(int n, bool crlf = false, double pr = 1.1, double pg = 0.9, double pb = 1.0) {
  // The size n must be at least 2, since the step is i / (n - 1).
  const QByteArray eol = crlf ? "\r\n" : "\n";
  QByteArray text = "TITLE \"test\"" + eol + "LUT_3D_SIZE " + QByteArray::number(n) + eol;
  // Red is the innermost loop, so it changes fastest, the row order of a .cube file. A cube of
  // size 3 gets 27 rows, and the middle red step is 0.5 to the power 1.1, about 0.4665. Inputs 0
  // and 1 stay where they are under these powers, so black and white map to themselves.
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const auto v = [&](int i, double p) { return QByteArray::number(std::pow(double(i) / (n - 1), p), 'f', 6); };
        text += v(r, pr) + ' ' + v(g, pg) + ' ' + v(b, pb) + eol;
      }
  return text;
}

// A probe render that passes the chart through a fixed colour change, in
// place of a recipe render.
ProjectResult chartRender(const QString& dataURL, const RecipeParams&, const std::optional<QString>&,
                          const LooksRoot&) {
  const std::optional<Platform::Rgba8> rgba = Platform::decodeDataURLRgba(dataURL.toUtf8());
  if (!rgba) throw ProjectRenderError(QStringLiteral("chart does not decode"));
  ProjectResult out;
  out.width = rgba->width;
  out.height = rgba->height;
  // One 16-bit word is made for each decoded byte, so the two buffers share the index i and the
  // same RGBA order.
  out.rgba16.resize(size_t(rgba->bytes.size()));
  for (qsizetype i = 0; i < rgba->bytes.size(); ++i) {
    // The cast to uint8_t keeps bytes above 127 from reading as negative where char is signed. For
    // a byte of 51, c is 0.2: in green that gives 0.2 * 0.9 + 0.05 = 0.23, stored as 15073, and in
    // blue 0.04, stored as 2621.
    const double c = uint8_t(rgba->bytes[i]) / 255.0;
    const int ch = int(i % 4);
    // Each channel gets a different curve, so swapped channels would show in the fit. Results stay
    // within 0 to 1, which keeps the rounded product inside 16 bits, and alpha is written fully
    // opaque whatever came in.
    const double v = ch == 3 ? 1 : ch == 0 ? std::pow(c, 0.8) : ch == 1 ? c * 0.9 + 0.05 : c * c;
    out.rgba16[size_t(i)] = uint16_t(std::lround(v * 65535));
  }
  return out;
}

// A model on fake services whose jobs are held until the test runs them. The fakes and the
// temporary folder are declared before the model, so they are built first and destroyed after it.
struct Lab {
  Fakes fakes;
  QTemporaryDir files;
  std::unique_ptr<VeskModel> model;

  Lab() { model = std::make_unique<VeskModel>(fakes.services(std::nullopt)); }
  VeskModel& m() { return *model; }
  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = files.filePath(name);
    // EXPECT is used because a fatal ASSERT can only stand in a function that returns void.
    EXPECT_TRUE(TestSupport::writeAll(path, bytes));
    return path;
  }
  void load(const QString& name, const QByteArray& bytes) {
    // The scripted answer has to be queued before loadLabCube asks the panel for a path.
    fakes.panels->push(file(name, bytes));
    m().loadLabCube();
  }
  // Runs the held jobs and delivers their results until none is left (a
  // delivered recompose may start the next).
  void drain() {
    do ModelFixture::drain(*fakes.jobs);
    while (fakes.jobs->size() > 0);
  }
  // A probe fit at size n through the chart render.
  void fit(int n) {
    // The render function, the active recipe and the lab size are all set before fitCurrentLook
    // starts the job. Once drained, the model holds a base cube, the input and target pairs, and a
    // report.
    A::setProbeRender(m(), &chartRender);
    Recipe recipe;
    recipe.id = QStringLiteral("r");
    recipe.name = QStringLiteral("R");
    m().assignActiveRecipe(recipe);
    m().assignLabSize(n);
    m().fitCurrentLook();
    drain();
  }
};

// The synchronous road: compose the settings and sample once more.
struct Composed {
  std::string cube;
  // Stays empty when the finished cube cannot be sampled.
  std::optional<LutLab::LabScope> scope;
  // Stays empty for a loaded cube, which has no fitted pairs to measure against.
  std::optional<LutLab::LabReport> report;
};
Composed composeDirectly(const VeskModel& m) {
  Composed out;
  // Needs a loaded or fitted cube, because the optional is dereferenced without a check.
  const std::string& base = *A::base(m);
  const auto& c = m.labCurves();
  // The curves go in the order master, red, green, blue and are applied before the matrix and
  // gamma. The steps do not commute in general, so swapping them would give another cube. They
  // start from the base cube and not from the model's current text, so no earlier edit is applied
  // twice.
  const std::optional<std::string> curved = LutLab::curveCube(base, c[0], c[1], c[2], c[3]);
  EXPECT_TRUE(curved);
  const std::optional<std::string> shaped = LutLab::matrixCube(*curved, m.currentLabMatrix(), m.labGamma());
  EXPECT_TRUE(shaped);
  out.cube = *shaped;
  // A loaded cube has no inputs and is sampled on the 8 by 8 by 8 lattice, which is 512 points. A
  // fitted one is sampled at its own inputs, so scope and report describe the same points.
  const LutLab::RgbList points = A::inputs(m).empty() ? LutLab::latticeInputs(8) : A::inputs(m);
  const auto samples = LutLab::samplePoints(out.cube, points);
  if (samples) out.scope = LutLab::scope(points, *samples);
  if (!A::inputs(m).empty())
    out.report = LutLab::report(out.cube, A::inputs(m), A::targets(m), A::fittedSize(m), m.labSmoothness(),
                                A::inputs(m).size() == 1024);
  return out;
}

// The comparison is exact, with no tolerance: the background road has to do the same arithmetic on
// the same points as the direct one. Two empty scopes count as equal. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void expectSameScope(const std::optional<LutLab::LabScope>& a, const std::optional<LutLab::LabScope>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) return;
  EXPECT_EQ(a->histogram, b->histogram);
  EXPECT_EQ(a->wave, b->wave);
  EXPECT_EQ(a->vectors, b->vectors);
  EXPECT_EQ(a->vectorRadius, b->vectorRadius);
  EXPECT_EQ(a->vectorMeanChroma, b->vectorMeanChroma);
}

// Holds reports to exact equality as well, including the error figures. For a patch, the id, the
// fitted colour and the ΔE2000 value are compared.
void expectSameReport(const std::optional<LutLab::LabReport>& a, const std::optional<LutLab::LabReport>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) return;
  EXPECT_EQ(a->meanDE2000, b->meanDE2000);
  EXPECT_EQ(a->maxDE2000, b->maxDE2000);
  EXPECT_EQ(a->meanDE76, b->meanDE76);
  EXPECT_EQ(a->maxDE76, b->maxDE76);
  EXPECT_EQ(a->fittedSize, b->fittedSize);
  EXPECT_EQ(a->pairs, b->pairs);
  EXPECT_EQ(a->smoothness, b->smoothness);
  // The sizes have to agree before the loop, which indexes both lists with the same i and no
  // bounds check.
  ASSERT_EQ(a->patches.size(), b->patches.size());
  for (size_t i = 0; i < a->patches.size(); ++i) {
    EXPECT_EQ(a->patches[i].id, b->patches[i].id);
    EXPECT_EQ(a->patches[i].fitted, b->patches[i].fitted);
    EXPECT_EQ(a->patches[i].de2000, b->patches[i].de2000);
  }
}

// The status shared by files without a usable 3D size line and by a cancelled panel.
const QString kUnreadable = QStringLiteral("Could not read a 3D .cube (LUT_3D_SIZE).");

// ---- loading ----------------------------------------------------------------------------------

TEST(LabShape, LoadingTable) {
  struct Case {
    const char* name;
    QByteArray bytes;  // empty with cancel: the panel is cancelled
    bool cancel;
    QString status;    // "" : the loaded status
  };
  // The 3D size line at the end does not rescue this text: a file that declares a 1D table is
  // refused even so.
  const QByteArray oneD = "LUT_1D_SIZE 2\n0 0 0\n1 1 1\nLUT_3D_SIZE 2\n";
  const QByteArray vlt = "# panasonic vlt file\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
  // Size 2 needs 2 * 2 * 2 = 8 rows and this has 7. The size line is readable, so the refusal is
  // the later one, which names the file.
  const QByteArray sevenEntries = "LUT_3D_SIZE 2\n" + QByteArray("0 0 0\n").repeated(7);
  // The bytes ff and fe cannot occur in UTF-8, so the text fails although its size line is fine.
  const QByteArray badUtf8 = "LUT_3D_SIZE 2\n\xff\xfe\n";
  const std::vector<Case> cases = {
      {"crlf.cube", powerCube(3, true), false, QString()},
      {"plain.cube", powerCube(4), false, QString()},
      {"oned.cube", oneD, false, kUnreadable},
      {"panasonic.vlt", vlt, false, kUnreadable},
      {"nosize.cube", "TITLE \"x\"\n0 0 0\n", false, kUnreadable},
      {"latin1.cube", badUtf8, false, kUnreadable},
      {"cancel", QByteArray(), true, kUnreadable},
      {"short.cube", sevenEntries, false, QStringLiteral("Rejected: short.cube is not a 3D .cube.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh lab for each case keeps the base cube, generation and open sections of one case from
    // reaching the next.
    Lab lab;
    const quint64 generation = A::generation(lab.m());
    if (c.cancel) {
      lab.fakes.panels->pushCancel();
      lab.m().loadLabCube();
    } else {
      lab.load(QString::fromUtf8(c.name), c.bytes);
    }
    // A refused load has to leave the lab as it was: no base, no cube text, the same generation
    // and the section still closed.
    if (!c.status.isEmpty()) {
      EXPECT_EQ(lab.m().labStatus(), c.status);
      EXPECT_FALSE(A::base(lab.m()));
      EXPECT_FALSE(lab.m().labCubeText());
      EXPECT_EQ(A::generation(lab.m()), generation);
      EXPECT_EQ(lab.m().openSections().count(QStringLiteral("lab")), 0u);
      continue;
    }
    const int n = QByteArray(c.name) == "crlf.cube" ? 3 : 4;
    EXPECT_EQ(lab.m().labStatus(), QStringLiteral("Loaded ") + QString::fromUtf8(c.name) +
                                       QString::asprintf(" · %d³ · drag CURVE points, then Export .cube / Use as LUT", n));
    // The base is the core's own text of the cube, not the file's bytes.
    const auto canonical = LutLab::curveCube(c.bytes.toStdString(), {{0, 0}, {1, 1}}, {}, {}, {});
    // The expected text is made by running the file through curveCube with a straight master curve
    // and empty channel curves, which rewrites the cube without shaping it.
    ASSERT_TRUE(canonical);
    EXPECT_EQ(*lab.m().labCubeText(), *canonical);
    EXPECT_NE(*lab.m().labCubeText(), c.bytes.toStdString());
    EXPECT_EQ(*A::base(lab.m()), *canonical);
    EXPECT_FALSE(lab.m().labReport());
    // A loaded cube records its own size here, although no fit took place.
    EXPECT_EQ(A::fittedSize(lab.m()), n);
    // The generation goes up by one for an accepted load, in contrast to the refused cases above.
    EXPECT_EQ(A::generation(lab.m()), generation + 1);
    EXPECT_EQ(lab.m().openSections().count(QStringLiteral("lab")), 1u);
    ASSERT_TRUE(lab.m().labScope());
    EXPECT_EQ(lab.m().labScope()->vectors.size(), 512u);  // the 8^3 lattice
    EXPECT_EQ(lab.fakes.jobs->size(), 0u);                // nothing left to compose
  }
}

// ---- statuses of a loaded cube -----------------------------------------------------------------

TEST(LabShape, LoadedStatusSaysShapeOnAfterAnyEdit) {
  Lab lab;
  lab.load(QStringLiteral("look.cube"), powerCube(5));
  // The steps run on one lab in order, each starting from the settings the previous one left.
  struct Step {
    const char* what;
    std::function<void(VeskModel&)> edit;
    const char* tail;
  };
  // Choosing "custom" counts as shaping even while its nine values are still the identity, so the
  // status tells which setting is chosen and not whether colours change. The last step shows that
  // resetLabCurve clears the matrix too, since the warm preset was the only shaping left.
  const std::vector<Step> steps = {
      {"gamma", [](VeskModel& m) { m.setLabGamma(1.4); }, "shape on"},
      {"gamma back", [](VeskModel& m) { m.setLabGamma(1); }, "identity"},
      {"custom identity", [](VeskModel& m) { m.setLabMatrix(QStringLiteral("custom")); }, "shape on"},
      {"reset all", [](VeskModel& m) { m.resetAllLabCurves(); }, "identity"},
      {"warm", [](VeskModel& m) { m.setLabMatrix(QStringLiteral("warm")); }, "shape on"},
      {"reset curve", [](VeskModel& m) { m.resetLabCurve(); }, "identity"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.edit(lab.m());
    // Cube text, scope and status are published by the held job, so the checks below have to wait
    // for it.
    lab.drain();
    EXPECT_EQ(lab.m().labStatus(), QStringLiteral("look.cube · 5³ · ") + QString::fromUtf8(s.tail));
    EXPECT_FALSE(lab.m().labReport());
    const Composed direct = composeDirectly(lab.m());
    EXPECT_EQ(*lab.m().labCubeText(), direct.cube);
    expectSameScope(lab.m().labScope(), direct.scope);
  }
}

// ---- matrix and gamma ------------------------------------------------------------------------------

TEST(LabShape, MatrixAndGammaSettings) {
  Lab lab;  // an empty lab stores the settings all the same
  VeskModel& m = lab.m();
  // Works for known preset names only, since the result is dereferenced unchecked.
  const auto preset = [](const char* id) {
    const auto v = LutLab::matrixValues(QString::fromUtf8(id));
    return std::vector<double>(v->begin(), v->end());
  };
  m.setLabMatrix(QStringLiteral("sepia"));
  // Switching to "custom" keeps the values of the preset chosen before, so editing starts from
  // sepia here. Choosing a preset later overwrites the custom values again, as the warm case
  // shows.
  m.setLabMatrix(QStringLiteral("custom"));
  EXPECT_EQ(m.labMatrixID(), QStringLiteral("custom"));
  EXPECT_EQ(m.labMatrixCustom(), preset("sepia"));
  m.setLabMatrix(QStringLiteral("warm"));
  EXPECT_EQ(m.labMatrixCustom(), preset("warm"));
  EXPECT_EQ(*m.currentLabMatrix(), preset("warm"));
  // An unknown name falls back to the identity values and leaves no current matrix to apply.
  m.setLabMatrix(QStringLiteral("nonsense"));
  EXPECT_EQ(m.labMatrixCustom(), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_FALSE(m.currentLabMatrix());

  m.setLabMatrix(QStringLiteral("cool"));
  struct Entry {
    int index;
    double value;
    double stored;
  };
  std::vector<double> expected = preset("cool");
  // Entries are held within -1 to 2, so 5 is stored as 2 and -3 as -1, while not-a-number lands on
  // the lower end. Editing one entry of the cool preset switches the id to "custom" and keeps the
  // other eight values, so the expected list is carried from step to step.
  for (const Entry& e : std::vector<Entry>{{4, 5, 2}, {0, -3, -1}, {8, std::nan(""), -1}, {3, 0.25, 0.25}}) {
    m.setLabMatrixEntry(e.index, e.value);
    expected[size_t(e.index)] = e.stored;
    EXPECT_EQ(m.labMatrixID(), QStringLiteral("custom"));
    EXPECT_EQ(m.labMatrixCustom(), expected);
  }
  // Valid entries are 0 to 8; another index is ignored and not clamped to the nearest one.
  for (int bad : {-1, 9, 1000}) m.setLabMatrixEntry(bad, 0.5);
  EXPECT_EQ(m.labMatrixCustom(), expected);

  struct Gamma {
    double in;
    double stored;
  };
  // Gamma is held within 0.5 to 2. Not-a-number goes to the neutral 1, unlike a matrix entry,
  // while infinity is clamped to 2 like any number that is too large.
  for (const Gamma& g : std::vector<Gamma>{{std::nan(""), 1},
                                           {3, 2},
                                           {0.1, 0.5},
                                           {1.3, 1.3},
                                           {std::numeric_limits<double>::infinity(), 2}}) {
    m.setLabGamma(g.in);
    EXPECT_EQ(m.labGamma(), g.stored);
  }
  EXPECT_EQ(lab.fakes.jobs->size(), 0u);  // nothing to compose without a base
}

TEST(LabShape, ResettingOneCurveResetsMatrixAndGamma) {
  Lab lab;
  lab.load(QStringLiteral("a.cube"), powerCube(3));
  VeskModel& m = lab.m();
  m.assignLabCurves({Curve{{0, 0}, {0.5, 0.7}, {1, 1}}, Curve{{0, 0.1}, {1, 1}}, Curve{{0, 0}, {1, 1}},
                     Curve{{0, 0}, {1, 0.9}}});
  m.assignLabCurveChannel(7);  // clamped to blue
  m.setLabMatrix(QStringLiteral("mono"));
  m.setLabGamma(1.5);
  // Only the selected channel's curve goes back to a straight line; the master curve keeps its
  // middle point. Matrix and gamma belong to no channel and are reset along with it.
  m.resetLabCurve();
  EXPECT_EQ(m.labCurves()[3], (Curve{{0, 0}, {1, 1}}));
  EXPECT_EQ(m.labCurves()[0], (Curve{{0, 0}, {0.5, 0.7}, {1, 1}}));
  EXPECT_EQ(m.labMatrixID(), QStringLiteral("identity"));
  EXPECT_EQ(m.labMatrixCustom(), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(m.labGamma(), 1);
  lab.drain();
  EXPECT_EQ(m.labStatus(), QStringLiteral("a.cube · 3³ · shape on"));  // master and red still shaped
  EXPECT_EQ(*m.labCubeText(), composeDirectly(m).cube);
}

// ---- curve drags -------------------------------------------------------------------------------

TEST(LabShape, DragTable) {
  struct Case {
    const char* what;
    Curve start;
    std::vector<QPointF> moves;  // view coordinates in a 100 x 100 view, y down
    Curve expected;
    // The point held after the last move and before the drag ends; empty when the drag took hold
    // of none.
    std::optional<int> dragIndex;
  };
  const Curve id{{0, 0}, {1, 1}};
  // A view position (x, y) stands for the curve point (x / 100, 1 - y / 100). The move to (1, 50)
  // therefore means (0.01, 0.5), and x is raised to 0.02 to keep the smallest gap from the point
  // at 0. In the refused insert the neighbours are 0.03 apart, less than the 0.04 that two gaps
  // need. The tie uses 0.4375 and 0.5625, which are exact in binary, so both distances from 0.5
  // are truly equal.
  const std::vector<Case> cases = {
      {"insert on empty space near the left end", id, {{1, 50}}, {{0, 0}, {0.02, 0.5}, {1, 1}}, 1},
      {"the inserted point follows the drag", id, {{40, 90}, {60, 20}}, {{0, 0}, {0.6, 0.8}, {1, 1}}, 1},
      {"an end point moves only up and down", id, {{97, 3}, {50, 30}}, {{0, 0}, {1, 0.7}}, 1},
      {"a start within the radius grabs the point", id, {{5, 95}, {30, 90}}, {{0, 0.1}, {1, 1}}, 0},
      {"equal distances grab the earlier point", Curve{{0, 0}, {0.4375, 0.5}, {0.5625, 0.5}, {1, 1}},
       {{50, 50}, {50, 40}}, {{0, 0}, {0.5, 0.6}, {0.5625, 0.5}, {1, 1}}, 1},
      {"a moved point keeps its gap to the neighbours", Curve{{0, 0}, {0.3, 0.3}, {0.6, 0.6}, {1, 1}},
       {{30, 70}, {90, 40}}, {{0, 0}, {0.58, 0.6}, {0.6, 0.6}, {1, 1}}, 1},
      {"an insert between close neighbours is refused", Curve{{0, 0}, {0.5, 0.3}, {0.53, 0.7}, {1, 1}},
       {{51.5, 10}}, {{0, 0}, {0.5, 0.3}, {0.53, 0.7}, {1, 1}}, std::nullopt},
      {"positions outside the view are clamped", id, {{-50, 300}}, {{0, 0}, {1, 1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    lab.load(QStringLiteral("a.cube"), powerCube(3));
    VeskModel& m = lab.m();
    // The curves are set after the load, because loading a cube starts from neutral shaping.
    m.assignLabCurves({c.start, id, id, id});
    // The first move grabs or inserts a point, and the following moves carry that same point.
    for (const QPointF& p : c.moves) m.labCurveDragChanged(p, QSizeF(100, 100));
    const Curve& got = m.labCurves()[0];
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // A small tolerance is needed because values such as 0.6 - 0.02 are not exact in floating
      // point.
      EXPECT_NEAR(got[i].x, c.expected[i].x, 1e-12) << i;
      EXPECT_NEAR(got[i].y, c.expected[i].y, 1e-12) << i;
    }
    // Checked before labCurveDragEnded, which clears the held index.
    EXPECT_EQ(A::dragIndex(m), c.dragIndex);
    m.labCurveDragEnded();
    EXPECT_FALSE(A::dragIndex(m));
  }
}

TEST(LabShape, DragsChangeNothingWithoutABaseOrAView) {
  Lab lab;
  lab.m().labCurveDragChanged(QPointF(50, 50), QSizeF(100, 100));
  EXPECT_EQ(lab.m().labCurves()[0].size(), 2u);
  lab.load(QStringLiteral("a.cube"), powerCube(3));
  // A width of 1, a height of 0.5 and a width that is not a number are refused: dividing by them
  // gives no usable position. The refused move also leaves no point held for a later one.
  for (const QSizeF& size : {QSizeF(1, 100), QSizeF(100, 0.5), QSizeF(std::nan(""), 100)}) {
    lab.m().labCurveDragChanged(QPointF(50, 50), size);
    EXPECT_EQ(lab.m().labCurves()[0].size(), 2u);
    EXPECT_FALSE(A::dragIndex(lab.m()));
  }
}

TEST(LabShape, DragsKeepPointsInOrderWithGaps) {
  Lab lab;
  lab.load(QStringLiteral("a.cube"), powerCube(3));
  VeskModel& m = lab.m();
  // Many short drags that start on empty space all over the curve.
  uint32_t seed = 12345;
  const auto next = [&] {
    // The unsigned product wraps at 32 bits, which is well defined, and the fixed seed makes each
    // run repeat the same drags. Dropping the low 8 bits leaves 24, so the result lies from 0 up
    // to but not including 1.
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24);
  };
  // The first call of a pair grabs or inserts a point and the second moves it. Ending the drag
  // lets go, so that the next pair chooses afresh instead of pulling the same point through all
  // the moves.
  for (int i = 0; i < 300; ++i) {
    m.labCurveDragChanged(QPointF(next() * 100, next() * 100), QSizeF(100, 100));
    m.labCurveDragChanged(QPointF(next() * 100, next() * 100), QSizeF(100, 100));
    m.labCurveDragEnded();
  }
  const Curve& c = m.labCurves()[0];
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c.front().x, 0);
  EXPECT_EQ(c.back().x, 1);
  // The gap of 0.02 also bounds the curve: no more than 51 points fit between 0 and 1.
  for (size_t i = 1; i < c.size(); ++i) EXPECT_GE(c[i].x - c[i - 1].x, 0.02 - 1e-12) << i;
  for (const LabCurvePoint& p : c) EXPECT_TRUE(p.y >= 0 && p.y <= 1);
  lab.drain();
  EXPECT_EQ(*m.labCubeText(), composeDirectly(m).cube);
}

// ---- coalesced recomposes ------------------------------------------------------------------------

TEST(LabShape, TwoHundredMovesPublishTheDirectComposeOfTheFinalSettings) {
  Lab lab;
  // A size of 65 means 274625 entries, and the fit also supplies the pairs that the report is
  // checked against.
  lab.fit(65);
  VeskModel& m = lab.m();
  ASSERT_TRUE(A::base(m));
  ASSERT_EQ(A::inputs(m).size(), 1024u);
  m.assignLabCurveChannel(1);
  // The drag starts at the curve point (0.2, 0.2), too far from either end to grab one, so it
  // inserts a point. The last move, at view position (79.7, 30.25), leaves it at (0.797, 0.6975).
  for (int i = 0; i < 200; ++i) m.labCurveDragChanged(QPointF(20 + i * 0.3, 80 - i * 0.25), QSizeF(100, 100));
  m.labCurveDragEnded();
  m.setLabMatrix(QStringLiteral("warm"));
  // One run started by the first move; the rest wait for it.
  EXPECT_EQ(lab.fakes.jobs->size(), 1u);
  EXPECT_TRUE(m.labShapeRunning());
  // The export waits for the runs still to come.
  const QString out = lab.files.filePath(QStringLiteral("shaped.cube"));
  lab.fakes.panels->push(out);
  m.exportLabCube();
  // The panel must not open yet: exporting now would write a cube that lacks the latest settings.
  EXPECT_TRUE(lab.fakes.panels->requests().empty());
  // Runs only the first held job. It was started with the settings of the first move, so its
  // result is already out of date.
  lab.fakes.jobs->run(0);
  deliverPosted();
  EXPECT_EQ(lab.fakes.jobs->size(), 1u);  // the stale result started one more run
  lab.drain();
  EXPECT_FALSE(m.labShapeRunning());
  const Composed direct = composeDirectly(m);
  EXPECT_EQ(*m.labCubeText(), direct.cube);
  expectSameScope(m.labScope(), direct.scope);
  expectSameReport(m.labReport(), direct.report);
  EXPECT_EQ(m.labStatus().left(8), QStringLiteral("Saved sh"));
  // The saved bytes equal the cube of the final settings, which shows that the export waited for
  // the last run and not merely the first.
  EXPECT_EQ(TestSupport::readAll(out).toStdString(), direct.cube);
}

TEST(LabShape, ALoadOrAFitDropsARecomposeStillRunning) {
  {
    Lab lab;
    lab.load(QStringLiteral("a.cube"), powerCube(3));
    lab.m().setLabGamma(1.5);
    ASSERT_EQ(lab.fakes.jobs->size(), 1u);
    lab.load(QStringLiteral("b.cube"), powerCube(4));
    // This is a copy, so that a late result replacing the model's text would show as a difference.
    const std::string loaded = *lab.m().labCubeText();
    lab.drain();
    EXPECT_EQ(*lab.m().labCubeText(), loaded);
    EXPECT_TRUE(lab.m().labStatus().startsWith(QStringLiteral("Loaded b.cube · 4³")));
    EXPECT_EQ(lab.m().labGamma(), 1);
  }
  {
    // The fit is written out here because Lab::fit drains the queue, which would run the recompose
    // before the fit instead of after it.
    Lab lab;
    lab.load(QStringLiteral("a.cube"), powerCube(3));
    lab.m().setLabGamma(1.5);  // held as job 0
    A::setProbeRender(lab.m(), &chartRender);
    Recipe recipe;
    recipe.id = QStringLiteral("r");
    recipe.name = QStringLiteral("R");
    lab.m().assignActiveRecipe(recipe);
    lab.m().assignLabSize(5);
    lab.m().fitCurrentLook();  // job 1
    // The fit finishes first while the older gamma recompose is still held. Draining afterwards
    // delivers that old result, which must not touch the new base, status or gamma.
    lab.fakes.jobs->run(1);
    deliverPosted();
    ASSERT_EQ(A::inputs(lab.m()).size(), 1024u);
    lab.drain();
    EXPECT_EQ(*lab.m().labCubeText(), *A::base(lab.m()));
    EXPECT_TRUE(lab.m().labStatus().startsWith(QStringLiteral("Fitted 5³ from 1024 pairs")));
    EXPECT_EQ(lab.m().labGamma(), 1);
  }
}

TEST(LabShape, FittedStatusAfterAnEditUsesTheReport) {
  Lab lab;
  lab.fit(9);
  VeskModel& m = lab.m();
  // The recompose measures the shaped cube again, so the error figures expected below come from
  // the report read after the drain.
  m.setLabGamma(1.25);
  lab.drain();
  const LutLab::LabReport& r = *m.labReport();
  EXPECT_EQ(m.labStatus(), QString::asprintf("Fitted 9³ from 1024 pairs · ΔE2000 mean %.2f / max %.2f · shape on",
                                             r.meanDE2000, r.maxDE2000));
  expectSameReport(m.labReport(), composeDirectly(m).report);
  m.setLabGamma(1);
  lab.drain();
  EXPECT_EQ(m.labStatus().endsWith(QStringLiteral("shape on")), false);
}

TEST(LabShape, ReportFromSamplesEqualsTheLabReport) {
  const std::string cube = powerCube(9).toStdString();
  for (const bool chart : {true, false}) {
    LutLab::RgbList inputs;
    for (const auto& p : LutLab::probePatches()) inputs.push_back(p.rgb);
    LutLab::RgbList targets = inputs;
    // The targets differ from the inputs in red and blue, so the errors compared are not simply
    // those of a perfect match.
    for (auto& t : targets) t = {t[0] * 0.9, t[1], t[2] * t[2]};
    // The samples must come from the same cube and the same inputs, in the same order, as those
    // given to the report, since they stand in for sampling it again.
    const auto samples = LutLab::samplePoints(cube, inputs);
    ASSERT_TRUE(samples);
    expectSameReport(VeskModel::labReportFromSamples(cube, inputs, targets, *samples, 9, 0.05, chart),
                     LutLab::report(cube, inputs, targets, 9, 0.05, chart));
  }
}

// ---- export and use --------------------------------------------------------------------------------

TEST(LabShape, ExportTable) {
  Lab lab;
  const QString status0 = lab.m().labStatus();
  lab.fakes.panels->push(lab.files.filePath("never.cube"));
  lab.m().exportLabCube();  // no cube: no panel at all
  EXPECT_TRUE(lab.fakes.panels->requests().empty());
  EXPECT_EQ(lab.m().labStatus(), status0);

  Lab loaded;
  loaded.load(QStringLiteral("src.cube"), powerCube(3));
  const QString loadedStatus = loaded.m().labStatus();
  loaded.fakes.panels->pushCancel();
  loaded.m().exportLabCube();
  EXPECT_EQ(loaded.m().labStatus(), loadedStatus);

  const QString good = loaded.files.filePath(QStringLiteral("out.cube"));
  loaded.fakes.panels->push(good);
  loaded.m().exportLabCube();
  EXPECT_EQ(loaded.m().labStatus(), QStringLiteral("Saved out.cube · 3³ · LUT LAB"));
  EXPECT_EQ(TestSupport::readAll(good).toStdString(), *loaded.m().labCubeText());
  // The last request is the save panel just answered.
  const auto& req = loaded.fakes.panels->requests().back();
  EXPECT_EQ(req.kind, ScriptedPanels::Kind::SaveFile);
  EXPECT_EQ(req.suggestedName, QStringLiteral("vesk-lab-fitted.cube"));

  // A folder that does not exist: the write fails, nothing is left behind.
  const QString bad = loaded.files.filePath(QStringLiteral("missing/out.cube"));
  // The rest of the message depends on the system, so only its beginning is checked.
  loaded.fakes.panels->push(bad);
  loaded.m().exportLabCube();
  EXPECT_TRUE(loaded.m().labStatus().startsWith(QStringLiteral("Save failed: ")));
  EXPECT_FALSE(QFileInfo::exists(bad));
}

TEST(LabShape, ExportOfAFitNamesItsReportUnderAGermanLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // setlocale returns a pointer to storage that a later call may overwrite, so the name is copied
  // before the locale changes.
  const std::string saved = old ? old : "C";
  // Without that locale installed the call changes nothing, and only the Qt default set next is
  // then German.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Lab lab;
  lab.fit(5);
  const QString out = lab.files.filePath(QStringLiteral("fit.cube"));
  lab.fakes.panels->push(out);
  lab.m().exportLabCube();
  const LutLab::LabReport& r = *lab.m().labReport();
  const QString status = lab.m().labStatus();
  // Both locales are process-wide, so they are put back before the checks. The expected text is
  // also formatted after this, outside the German setting.
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_ALL, saved.c_str());
  char expected[128];
  std::snprintf(expected, sizeof expected, "Saved fit.cube · 5³ · ΔE2000 mean %.2f / max %.2f", r.meanDE2000,
                r.maxDE2000);
  EXPECT_EQ(status, QString::fromUtf8(expected));
  EXPECT_FALSE(status.contains(QLatin1Char(',')));
}

TEST(LabShape, UseAsLookNeedsAPhotoAndClearsTheRecipe) {
  Lab lab;
  lab.load(QStringLiteral("a.cube"), powerCube(3));
  VeskModel& m = lab.m();
  Recipe recipe;
  recipe.id = QStringLiteral("r1");
  recipe.name = QStringLiteral("R1");
  m.assignActiveRecipe(recipe);
  m.useLabCube();
  EXPECT_EQ(m.labStatus(), QStringLiteral("Open a photo first."));
  EXPECT_TRUE(m.activeRecipe());

  const QImage photo = TestSupport::gradientImage(40, 30);
  const QString path = lab.files.filePath(QStringLiteral("photo.png"));
  ASSERT_TRUE(photo.save(path, "PNG"));
  m.load(path);
  m.assignActiveRecipe(recipe);
  m.setLabGamma(1.5);
  m.useLabCube();  // waits for the recompose of the new gamma
  // The recipe stays active until the cube with the new gamma is ready; only then does the look
  // replace it.
  EXPECT_TRUE(m.activeRecipe());
  lab.drain();
  EXPECT_FALSE(m.activeRecipe());
  EXPECT_TRUE(m.lookLine().startsWith(QStringLiteral("LUT LAB 3³ · 3³"))) << m.lookLine().toStdString();
}

}  // namespace
