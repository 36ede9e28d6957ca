// The LUT LAB section: which rows stand before and after fits, loads and
// comparisons, the report's patch cells, the custom matrix grid, the
// painted scope and curve canvases on hand-built data, and drags on the
// curve editor inside the scrolling column.
#include "lab_views.h"
#include "s3_helpers.h"

#include <QPainter>

using namespace UiTest;

namespace {

// An identity .cube of n³ entries with the given line ending.
QByteArray identityCube(int n, const char* eol) {
  // The title gets no line ending of its own here, so the same eol argument ends it as ends the
  // other lines and the file never mixes endings.
  QByteArray out = "TITLE \"test\"";
  out += eol;
  out += "LUT_3D_SIZE " + QByteArray::number(n) + eol;
  // Blue is the outermost loop and red the innermost because a .cube table lists its entries with
  // red changing fastest. Swapping the loops would give a cube that exchanges channels instead of
  // an identity.
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        // Dividing by n - 1 makes the last index land on exactly 1: for n = 17, index 8 gives
        // 0.500000 and index 16 gives 1.000000. n must be at least 2, or the division is 0 / 0.
        out += QByteArray(QString::asprintf("%.6f %.6f %.6f", r / double(n - 1), g / double(n - 1), b / double(n - 1))
                              .toLatin1());
        out += eol;
      }
  return out;
}

// Builds a patch whose target is pure red and whose fitted colour is pure blue, so a cell that
// mixes up the two swatches is noticed. Only the id and the ΔE2000 differ between patches.
LutLab::LabPatch patch(int id, double de) {
  LutLab::LabPatch p;
  p.id = id;
  p.name = QStringLiteral("P%1").arg(id);
  p.input = {0.5, 0.5, 0.5};
  p.target = {1.0, 0.0, 0.0};
  p.fitted = {0.0, 0.0, 1.0};
  p.de2000 = de;
  return p;
}

// Drives the lab section through real mouse events and reads the results back from the model. The
// gesture helpers differ in how far they let the window catch up, so a test can look at the state
// in the middle of a drag.
class LabSectionTest : public SectionsFixture {
 protected:
  void SetUp() override { start({}, {"lab"}); }
  QString text(const QString& name) { return item(name)->property("text").toString(); }
  QColor colorOf(QQuickItem* it) { return it->property("color").value<QColor>(); }
  QColor palette(const char* name) { return window->property("theme").value<QObject*>()->property(name).value<QColor>(); }

  // Writes a cube to the temporary folder and loads it through the button. The path is queued in
  // the panels before the click, so the file choice has its answer ready, and finishJobs must run
  // before a test reads the result.
  void loadCube(int n, const char* eol) {
    // The name carries the size and the length of the line ending, so the variants do not
    // overwrite each other: 17 with "\n" gives c171.cube, 33 with "\r\n" gives c332.cube.
    const QString path = dir_.path() + QStringLiteral("/c%1%2.cube").arg(n).arg(QString::fromLatin1(eol).size());
    TestSupport::writeAll(path, identityCube(n, eol));
    panels->push(path);
    click(item("lab.loadCube"));
    finishJobs();
  }
  QQuickItem* canvas() { return item("lab.curveCanvas"); }
  // Window point of a unit position of the curve canvas (y up).
  QPoint unitPoint(double ux, double uy) {
    // Item coordinates grow downwards, hence 1 - uy. The result is rounded to a whole window
    // pixel, so a value that comes back from the curve can differ slightly from the one asked for,
    // and the tests compare it with a tolerance.
    QQuickItem* c = canvas();
    return c->mapToScene(QPointF(ux * c->width(), (1 - uy) * c->height())).toPoint();
  }
  // Returns a copy, so points kept from before a gesture can still be compared after it. Channel 0
  // is the default.
  std::vector<LutLab::LabCurvePoint> curve(int c = 0) { return model->labCurves()[size_t(c)]; }
  void clickAt(QPoint at) {
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    settle();
  }
  void press(QPoint at) { QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at); }
  // Processes the pending events without a full settle, so the button stays down and the model can
  // be read between two steps of a drag.
  void move(QPoint at) {
    QTest::mouseMove(window, at);
    QCoreApplication::processEvents();
  }
  void release(QPoint at) {
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
    settle();
  }
  // The scroll offset of the surrounding column. A drag that the column took for itself would
  // change it.
  double contentY() {
    auto* flick = item("controlColumn")->property("flickable").value<QQuickItem*>();
    return flick->property("contentY").toDouble();
  }
};

TEST_F(LabSectionTest, BeforeAnythingOnlyTheFirstRows) {
  EXPECT_EQ(text("lab.status"), "Apply a recipe, then Fit LUT to sample it into a .cube.");
  EXPECT_TRUE(buttonTitled(item("lab.size"), "33³")->property("on").toBool());
  EXPECT_FALSE(buttonTitled(item("lab.size"), "17³")->property("on").toBool());
  for (const char* name : {"lab.fit", "lab.fitPhotos", "lab.loadCube", "lab.compare", "lab.smooth"})
    EXPECT_TRUE(shown(item(name))) << name;
  // These blocks need data first: comparison rows, a report or a loaded cube.
  for (const char* name : {"lab.compareBlock", "lab.reportBlock", "lab.shaping"}) EXPECT_FALSE(shown(item(name))) << name;
  EXPECT_EQ(text("lab.compare"), "Compare 42 recipes");
  click(buttonTitled(item("lab.size"), "17³"));
  EXPECT_EQ(model->labSize(), 17);
}

TEST_F(LabSectionTest, LoadedCubeShowsShapingAndScopeWithoutReport) {
  struct Case {
    int n;
    const char* eol;
  };
  // The two cases vary the size and the line ending together, so a parser that leaves the carriage
  // return in its lines fails on the second one.
  for (const Case& c : {Case{17, "\n"}, Case{33, "\r\n"}}) {
    SCOPED_TRACE(c.n);
    loadCube(c.n, c.eol);
    ASSERT_TRUE(model->labCubeText().has_value()) << text("lab.status").toStdString();
    EXPECT_TRUE(shown(item("lab.shaping")));
    EXPECT_FALSE(shown(item("lab.reportBlock")));
    ASSERT_TRUE(model->labScope().has_value());
    // The count is the same for the 17 and the 33 cube, so it does not grow with the size of the
    // loaded table.
    EXPECT_EQ(model->labScope()->vectors.size(), 512u);
    EXPECT_TRUE(shown(item("lab.scope")));
    auto* scope = qobject_cast<LabScopeCanvas*>(item("lab.scopeCanvas"));
    ASSERT_NE(scope, nullptr);
    // The model's scope was checked above; this checks that the painted item received the same
    // data through its binding.
    EXPECT_EQ(scope->scopeData().vectors.size(), 512u);
    EXPECT_EQ(scope->scopeData().histogram.size(), 3u);
  }
  grab().save(QStringLiteral("/tmp/s3/lab_loaded.png"));
}

TEST_F(LabSectionTest, ReportLineAndPatchCells) {
  LutLab::LabReport pair;
  // The values are picked for two-decimal rounding: 1.234 becomes 1.23, and 2.125, which a double
  // holds exactly, is a tie that goes to the even digit and prints as 2.12, not 2.13.
  pair.meanDE2000 = 1.234;
  pair.maxDE2000 = 4.5;
  pair.meanDE76 = 2.125;
  pair.maxDE76 = 9;
  model->assignLabReport(pair);
  settle();
  EXPECT_TRUE(shown(item("lab.reportBlock")));
  EXPECT_EQ(text("lab.reportLine"), "ΔE2000 mean 1.23 · max 4.50   ·   ΔE76 2.12 / 9.00");
  // A report without patches shows its line but neither the heading nor the grid.
  EXPECT_FALSE(shown(item("lab.patchHeading")));
  EXPECT_FALSE(shown(item("lab.patchGrid")));

  LutLab::LabReport probe = pair;
  // 1.5 and 1.49 both print as "1.5" with one decimal, yet only the second cell is dim, so the
  // colour must come from the unrounded value. The NaN patch has to get through the update as
  // well, though the loop below reads the first two cells.
  probe.patches = {patch(0, 1.5), patch(1, 1.49), patch(2, std::nan(""))};
  model->assignLabReport(probe);
  settle();
  EXPECT_TRUE(shown(item("lab.patchHeading")));
  struct Case {
    const char* name;
    const char* shownText;
    bool dim;
  };
  for (const Case& c : {Case{"patch.0", "1.5", false}, Case{"patch.1", "1.5", true}}) {
    QQuickItem* cell = item(c.name);
    QQuickItem* de = within(cell, "patchDE");
    EXPECT_EQ(de->property("text").toString(), c.shownText) << c.name;
    EXPECT_TRUE(near(colorOf(de), palette(c.dim ? "dim" : "fg"), 1)) << c.name;
    EXPECT_EQ(colorOf(within(cell, "target")), QColor::fromRgbF(1, 0, 0));
    EXPECT_EQ(colorOf(within(cell, "fitted")), QColor::fromRgbF(0, 0, 1));
  }
  LabFormat f;
  // Takes the patch as the map that QML sees, so the key names are covered too. The input 0.5
  // becomes 128 of 255, hence #808080.
  QVariantMap p0 = model->qml_labReport().toMap()["patches"].toList()[0].toMap();
  EXPECT_EQ(f.patchHelp(p0), "P0 · in #808080 · target #ff0000 · fitted #0000ff · ΔE2000 1.50");
}

TEST_F(LabSectionTest, LabColourOfListsClampsAndZeroesNaN) {
  using LabViews::labRGB;
  // NaN turns into 0, 2.0 is cut to 1 and -1.0 is raised to 0. The shorter lists below get 0 for
  // the channels they lack.
  EXPECT_EQ(labRGB({std::nan(""), 2.0, -1.0}), QColor::fromRgbF(0, 1, 0));
  EXPECT_EQ(labRGB({0.5}), QColor::fromRgbF(0.5f, 0, 0));
  EXPECT_EQ(labRGB({}), QColor::fromRgbF(0, 0, 0));
}

TEST_F(LabSectionTest, CompareBlockCountAndBusyTitle) {
  LutLab::LabCompareRow row;
  row.id = QStringLiteral("alpha");
  row.name = QStringLiteral("Alpha");
  // 0.125 is an exact tie at two decimals and rounds to the even digit, so the row reads 0.12.
  row.meanDE2000 = 0.125;
  row.maxDE2000 = 2;
  model->assignLabCompare({row});
  settle();
  EXPECT_TRUE(shown(item("lab.compareBlock")));
  EXPECT_EQ(text("lab.exportCompare"), "Export 1 .cube…");
  EXPECT_EQ(within(item("compare.alpha"), "compareValues")->property("text").toString(), "0.12 / 2.00");
  // The rows are emptied before the busy flag is set, so the block has to stay hidden during a
  // comparison that has no rows yet.
  model->assignLabCompare({});
  model->assignLabCompareBusy(true);
  settle();
  EXPECT_EQ(text("lab.compare"), "Comparing…");
  EXPECT_FALSE(shown(item("lab.compareBlock")));
}

TEST_F(LabSectionTest, CustomGridFollowsTheMatrixChoice) {
  // The matrix controls belong to the shaping block, which stays hidden until a cube is loaded.
  loadCube(17, "\n");
  model->setLabMatrix(QStringLiteral("warm"));
  settle();
  EXPECT_FALSE(shown(item("lab.customGrid")));
  EXPECT_EQ(text("lab.matrixFace"), "WARM");
  // CUSTOM from the menu starts from the preset that was active.
  click(item("lab.matrixMenu"));
  // Looked up after the click on the menu, because the entry is reached through the opened menu.
  QQuickItem* customItem = item("matrix.custom");
  ASSERT_NE(customItem, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(customItem));
  settle();
  EXPECT_EQ(model->labMatrixID(), "custom");
  EXPECT_TRUE(shown(item("lab.customGrid")));
  // The nine entries run row by row, output channel first: index 5 is row 5 / 3 = 1 and column 5 %
  // 3 = 2, so G from B.
  EXPECT_EQ(within(item("lab.matrix.1"), "entryLabel")->property("text").toString(), "R←G");
  EXPECT_EQ(within(item("lab.matrix.5"), "entryLabel")->property("text").toString(), "G←B");
  // Entries 0 and 8 are the R←R and B←B corners. Their 1.06 and 0.94 show that the custom matrix
  // took over the warm values and did not start as an identity, which would read 1.00 in both.
  EXPECT_EQ(within(item("lab.matrix.0"), "entryValue")->property("text").toString(), "1.06");
  EXPECT_EQ(within(item("lab.matrix.8"), "entryValue")->property("text").toString(), "0.94");
  model->setLabMatrix(QStringLiteral("cool"));
  settle();
  EXPECT_FALSE(shown(item("lab.customGrid")));
}

// ---- painted canvases --------------------------------------------------------------------------

QImage canvasImage(int w, int h) {
  // QImage does not initialise its pixels. Starting fully transparent lets the tests treat a
  // nonzero alpha as something painted.
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

int countPixels(const QImage& img, const std::function<bool(QColor)>& pred) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (pred(img.pixelColor(x, y))) ++n;
  return n;
}

TEST(LabScopePaint, BarsDotsAndSquares) {
  // With a transparent panel and hairline, the background and the grid leave no trace, so the
  // pixels counted below come from the data.
  const QColor panel(Qt::transparent), hair(Qt::transparent), fg(Qt::white);
  struct Case {
    double bin;
    bool bar;
  };
  // 0.2 / 53 is exactly at the threshold: no bar; a little more draws one.
  for (const Case& c : {Case{0.2 / 53, false}, Case{0.3 / 53, true}, Case{0.5, true}}) {
    LabViews::ScopeData s;
    // The other two lists are empty but must be present, because with fewer than three lists no
    // bars are drawn at all, as the next block checks.
    s.histogram = {std::vector<double>(32, c.bin), {}, {}};
    QImage img = canvasImage(318, 180);
    QPainter p(&img);
    LabViews::paintScope(p, s, 318, 180, panel, hair, fg);
    // The painter has to end before the image is read, so that its drawing is complete.
    p.end();
    // Bars of the first list are recognised by having more red than blue.
    const int lit = countPixels(img, [](QColor q) { return q.alpha() > 0 && q.red() > q.blue(); });
    EXPECT_EQ(lit > 0, c.bar) << c.bin;
  }
  // Fewer than three channel lists and an empty wave draw nothing, no crash.
  {
    LabViews::ScopeData s;
    // Full bins would surely show if they were drawn, so a count of zero means that the whole
    // histogram was skipped.
    s.histogram = {std::vector<double>(32, 1.0)};
    QImage img = canvasImage(318, 180);
    QPainter p(&img);
    LabViews::paintScope(p, s, 318, 180, panel, hair, fg);
    p.end();
    EXPECT_EQ(countPixels(img, [](QColor q) { return q.alpha() > 0; }), 0);
  }
  // (0.6, 0) is outside the vectorscope; (0.2, 0) inside.
  for (const auto& [cb, drawn] : {std::pair{0.6, false}, std::pair{0.2, true}}) {
    LabViews::ScopeData s;
    s.vectors = {{cb, 0.0}};
    QImage img = canvasImage(318, 180);
    QPainter p(&img);
    LabViews::paintScope(p, s, 318, 180, panel, hair, fg);
    p.end();
    const double S = LabViews::scopeSquareSide(318, 180);
    // The vectorscope is the square in the bottom left corner. With S = 118 the crop starts at 180
    // - 118 = 62, which is where the fixed 62 comes from; another canvas height needs another
    // offset.
    const int inVector = countPixels(img.copy(0, 62, int(S), int(S)), [](QColor q) { return q.alpha() > 0; });
    EXPECT_EQ(inVector > 0, drawn) << cb;
    // The total equals the count inside the square, so the dot leaves nothing elsewhere. For 0.6
    // both are zero, which shows that the point is dropped and not clamped to the rim.
    EXPECT_EQ(countPixels(img, [](QColor q) { return q.alpha() > 0; }), inVector);
  }
  // The height is 180 in all three calls while the side goes from 20 to 97 to 118, so the width
  // limits it as well.
  EXPECT_DOUBLE_EQ(LabViews::scopeSquareSide(40, 180), 20);
  EXPECT_DOUBLE_EQ(LabViews::scopeSquareSide(318, 180), 118);
  EXPECT_DOUBLE_EQ(LabViews::scopeSquareSide(200, 180), 97);
}

TEST(LabCurvePaint, IdentityCurveCoversTheDashedDiagonal) {
  const QColor red(255, 0, 0), blue(0, 0, 255);
  // Paints the curve in red over a blue diagonal and counts what is left of the blue. The
  // threshold of 8 ignores faint remains at antialiased edges.
  auto bluePixels = [&](const std::vector<std::pair<double, double>>& pts) {
    QImage img = canvasImage(200, 140);
    QPainter p(&img);
    LabViews::paintCurve(p, pts, red, 200, 140, Qt::transparent, blue, Qt::transparent);
    p.end();
    return countPixels(img, [](QColor q) { return q.blue() > 8 && q.blue() > q.red(); });
  };
  EXPECT_EQ(bluePixels({{0, 0}, {1, 1}}), 0);
  // The bend through (0.5, 0.8) leaves the diagonal, so its dashes become visible. This also
  // proves that the zero above is not just a diagonal that was never painted.
  EXPECT_GT(bluePixels({{0, 0}, {0.5, 0.8}, {1, 1}}), 20);
}

// ---- the editor in the window ------------------------------------------------------------------

TEST_F(LabSectionTest, ChannelColourFollowsTheChoice) {
  loadCube(17, "\n");
  auto* c = qobject_cast<LabCurveCanvas*>(canvas());
  ASSERT_NE(c, nullptr);
  // Index 0 is the combined RGB curve, which follows the theme's foreground; the single channels
  // have fixed colours.
  const QColor expected[] = {palette("fg"), LabViews::channelColor(1), LabViews::channelColor(2),
                             LabViews::channelColor(3)};
  const char* titles[] = {"RGB", "R", "G", "B"};
  // Counts down because channel 0 is the active one at the start, so the first click already
  // changes the choice.
  for (int i = 3; i >= 0; --i) {
    click(buttonTitled(item("lab.curveChannel"), titles[i]));
    EXPECT_EQ(model->labCurveChannel(), i);
    EXPECT_EQ(c->curveColor(), expected[i]);
    // The grabbed curve shows that colour at the identity's middle.
    const QImage shot = grab();
    // On an identity curve y equals x, so this point lies on the line for every channel. The
    // tolerance of 40 leaves room for antialiasing.
    const QPoint mid = unitPoint(0.3, 0.3);
    EXPECT_TRUE(near(shot.pixelColor(mid), expected[i], 40)) << i;
  }
}

TEST_F(LabSectionTest, ClickNearTheLeftEdgeInsertsAtTheInsertBound) {
  loadCube(17, "\n");
  // The canvas must be scrolled into view first, since the clicks go to window positions.
  reveal(canvas());
  clickAt(unitPoint(0.01, 0.5));
  const auto pts = curve();
  ASSERT_EQ(pts.size(), 3u);
  // The click at 0.01 is moved to the bound 0.02. That x does not depend on pixel rounding, so it
  // is compared tightly, while y comes from the pixel and gets 0.01.
  EXPECT_NEAR(pts[1].x, 0.02, 1e-9);
  EXPECT_NEAR(pts[1].y, 0.5, 0.01);
  EXPECT_FALSE(canvas()->property("dragging").toBool());
}

TEST_F(LabSectionTest, VerticalDragMovesThePointEveryStepAndTheColumnStays) {
  loadCube(17, "\n");
  reveal(canvas());
  // Inserts a third point in the middle of the two-point identity; the press that follows lands on
  // it and moves it.
  clickAt(unitPoint(0.5, 0.5));
  ASSERT_EQ(curve().size(), 3u);
  const double y0 = contentY();
  QPoint at = unitPoint(0.5, 0.5);
  press(at);
  double last = curve()[1].y;
  for (int step = 1; step <= 6; ++step) {
    // Ten pixels up in the window, which raises the value because the curve's y axis points the
    // other way.
    at.ry() -= 10;
    move(at);
    const double now = curve()[1].y;
    // Has to rise at every step, including the first, so no movement may be held back by a drag
    // threshold or lost to the scrolling column.
    EXPECT_GT(now, last) << step;
    last = now;
  }
  EXPECT_DOUBLE_EQ(contentY(), y0);
  // Released far outside the editor: the drag ends there.
  release(at + QPoint(0, -400));
  EXPECT_FALSE(canvas()->property("dragging").toBool());
  const auto afterRelease = curve();
  // A new press on empty space far from the point inserts, not moves.
  clickAt(unitPoint(0.85, 0.2));
  // Points are kept in order of x, so the new one at 0.85 comes after the point at 0.5, which
  // keeps index 1 for the check below.
  EXPECT_EQ(curve().size(), 4u);
  EXPECT_NEAR(curve()[1].y, afterRelease[1].y, 1e-12);
}

TEST_F(LabSectionTest, LostGrabEndsTheDrag) {
  loadCube(17, "\n");
  reveal(canvas());
  clickAt(unitPoint(0.5, 0.5));
  press(unitPoint(0.5, 0.5));
  move(unitPoint(0.5, 0.7));
  ASSERT_TRUE(canvas()->property("dragging").toBool());
  // Drops the grab without a release event, as happens when another item takes the mouse over.
  canvas()->ungrabMouse();
  QCoreApplication::processEvents();
  EXPECT_FALSE(canvas()->property("dragging").toBool());
  // The button still counts as held for the window, so it is released before the next click.
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, unitPoint(0.5, 0.7));
  settle();
  const double moved = curve()[1].y;
  // The next press hits afresh: empty space inserts, the old point stays.
  clickAt(unitPoint(0.2, 0.9));
  EXPECT_EQ(curve().size(), 4u);
  bool kept = false;
  // Searches all points because the new one at x = 0.2 now sits at index 1, in front of the old
  // point.
  for (const auto& pt : curve()) kept = kept || std::abs(pt.y - moved) < 1e-12;
  EXPECT_TRUE(kept);
}

TEST_F(LabSectionTest, EndPointsNeverMoveSideways) {
  loadCube(17, "\n");
  reveal(canvas());
  // Close enough to the corner to take hold of the end point. If the press inserted a point
  // instead, the size check below would find more than two.
  press(unitPoint(0.02, 0.02));
  move(unitPoint(0.3, 0.2));
  release(unitPoint(0.3, 0.2));
  press(unitPoint(0.98, 0.98));
  move(unitPoint(0.7, 0.9));
  release(unitPoint(0.7, 0.9));
  const auto pts = curve();
  ASSERT_EQ(pts.size(), 2u);
  // The sideways part of the drag, from 0.02 to 0.3, is dropped completely, hence the exact
  // comparison. The vertical part is followed.
  EXPECT_DOUBLE_EQ(pts.front().x, 0);
  EXPECT_DOUBLE_EQ(pts.back().x, 1);
  EXPECT_NEAR(pts.front().y, 0.2, 0.02);
  EXPECT_NEAR(pts.back().y, 0.9, 0.02);
}

}  // namespace

namespace {

TEST_F(LabSectionTest, PressBeyondReachAboveCloseNeighboursAddsNothing) {
  loadCube(17, "\n");
  reveal(canvas());
  VeskModel::LabCurves curves = model->labCurves();
  // The neighbours are 0.02 apart, so a point between them at 0.51 would be only 0.01 from each,
  // less than the 0.02 that the insert bound keeps from the left edge.
  curves[0] = {{0, 0}, {0.5, 0.5}, {0.52, 0.52}, {1, 1}};
  model->assignLabCurves(curves);
  settle();
  // Far above the pair (beyond the hit radius of both): no room to insert.
  clickAt(unitPoint(0.51, 0.95));
  EXPECT_EQ(curve().size(), 4u);
  // A refused insert must not start a drag either, or the next movement would act on a point that
  // was not added.
  EXPECT_FALSE(canvas()->property("dragging").toBool());
  // Elsewhere there is room.
  clickAt(unitPoint(0.25, 0.8));
  EXPECT_EQ(curve().size(), 5u);
}

}  // namespace
