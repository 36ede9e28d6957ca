// The preview: the fitted frame measured on the grab, the empty state and
// the three gestures by synthesized clicks and drags.
#include "ui_fixture.h"

#include <QSignalSpy>

using namespace UiTest;

namespace {

QImage solid(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  img.fill(c);
  return img;
}

// The bounding box of the pixels of colour c in the grab.
QRect boxOf(const QImage& shot, QColor c) {
  int x0 = shot.width(), y0 = shot.height(), x1 = -1, y1 = -1;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (near(shot.pixelColor(x, y), c, 3)) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

}  // namespace

class PreviewTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // The preview area becomes 856 × 656 points.
    window->resize(856 + 371, 656 + 45);
    // With a recipe active the plain composite leaves the preview alone, so
    // the pictures these tests show stay while the gestures edit the model.
    model->assignActiveRecipe(Recipe(QStringLiteral("r"), QStringLiteral("R"), QString()));
    settle();
    area = item("previewArea");
    frame = item("previewFrame");
  }
  QPoint inFrame(double fx, double fy) { return frame->mapToScene(QPointF(fx, fy)).toPoint(); }
  QQuickItem* area = nullptr;
  QQuickItem* frame = nullptr;
};

TEST_F(PreviewTest, ImagesFitTheAreaLess28PointsAndAreCentred) {
  ASSERT_TRUE(area && frame);
  EXPECT_EQ(area->width(), 856);
  EXPECT_EQ(area->height(), 656);
  struct Case {
    int iw, ih;
    QRect shown;  // in window coordinates; the area starts at y 45
  };
  const Case cases[] = {{1000, 500, QRect(28, 45 + 128, 800, 400)}, {500, 1000, QRect(278, 45 + 28, 300, 600)}};
  for (const Case& c : cases) {
    model->assignPreview(solid(c.iw, c.ih, QColor(200, 30, 40)));
    const QImage shot = grab();
    EXPECT_EQ(boxOf(shot, QColor(200, 30, 40)), c.shown) << c.iw << "x" << c.ih;
    EXPECT_FALSE(item("emptyState")->isVisible());
  }
  // The provider scaled to the shown size once per image and size.
  const int scalings = app->imageProvider()->scalings();
  grab();
  EXPECT_EQ(app->imageProvider()->scalings(), scalings);
}

TEST_F(PreviewTest, DownscaledPreviewIsAveragedNotAliased) {
  // One-pixel stripes shown at half their size average to grey.
  QImage stripes(1600, 800, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < stripes.height(); ++y)
    for (int x = 0; x < stripes.width(); ++x) stripes.setPixelColor(x, y, (x & 1) ? Qt::white : Qt::black);
  model->assignPreview(stripes);
  const QImage shot = grab();
  const QPoint c = item("previewFrame")->mapToScene(QPointF(400, 200)).toPoint();
  for (int dx = -20; dx <= 20; ++dx) {
    const int g = qGray(shot.pixel(c.x() + dx, c.y()));
    EXPECT_GE(g, 100) << dx;
    EXPECT_LE(g, 155) << dx;
  }
}

TEST_F(PreviewTest, EmptyPictureAndMissingPreviewShowTheInvitation) {
  EXPECT_TRUE(item("emptyState")->isVisible());
  EXPECT_FALSE(frame->isVisible());
  model->assignPreview(QImage());
  settle();
  EXPECT_TRUE(item("emptyState")->isVisible());
  click(item("openPhotoButton"));
  ASSERT_EQ(panels->requests().size(), 1u);
  EXPECT_EQ(panels->requests()[0].kind, ScriptedPanels::Kind::OpenFile);
}

TEST_F(PreviewTest, TinyAreaStillGivesAPositiveFrame) {
  QQuickItem* root = overlay(R"(
Item {
    width: 40; height: 40
    PreviewArea { objectName: "tiny"; anchors.fill: parent }
})");
  model->assignPreview(solid(1000, 500, QColor(200, 30, 40)));
  settle();
  QQuickItem* tiny = find(root, "tiny");
  ASSERT_TRUE(tiny);
  QQuickItem* f = find(tiny, "previewFrame");
  EXPECT_DOUBLE_EQ(f->width(), 1);
  EXPECT_DOUBLE_EQ(f->height(), 0.5);
  EXPECT_DOUBLE_EQ(f->x(), 19.5);
  const QImage shot = grab();
  const QRect box = boxOf(shot.copy(0, 0, 40, 40), QColor(200, 30, 40));
  EXPECT_LE(box.width(), 2);
}

TEST_F(PreviewTest, ClickOnTheImageDoesNothingAndAPanFollowsThePointer) {
  model->assignPreview(solid(1000, 500, QColor(90, 90, 90)));
  model->assignFrameMode(FrameMode::ratio);
  settle();
  QSignalSpy panned(area, SIGNAL(panned(QSizeF)));
  QSignalSpy ended(area, SIGNAL(panEnded()));
  click(inFrame(400, 200));
  EXPECT_EQ(panned.count(), 0);
  EXPECT_EQ(ended.count(), 0);
  EXPECT_EQ(model->offsetX(), 0);

  // Under 10 points nothing moves; past them the whole translation counts.
  press(inFrame(400, 200));
  move(inFrame(406, 205));
  EXPECT_EQ(panned.count(), 0);
  move(inFrame(430, 210));
  move(inFrame(460, 230));
  release(inFrame(460, 230));
  settle();
  ASSERT_EQ(panned.count(), 2);
  const QSizeF last = panned.last().at(0).toSizeF();
  EXPECT_DOUBLE_EQ(last.width(), 60.0 * 320 / 800);
  EXPECT_DOUBLE_EQ(last.height(), 30.0 * 320 / 400);
  EXPECT_EQ(ended.count(), 1);
  // The model's offsets are fractions of the frame: the photo moved 60 and
  // 30 points with the pointer (y grows downward, offsetY upward).
  EXPECT_NEAR(model->offsetX(), 60.0 / 800, 1e-12);
  EXPECT_NEAR(model->offsetY(), -30.0 / 400, 1e-12);
}

TEST_F(PreviewTest, BrushClickPaintsOneDabAndCornersReachTheCanvasEdge) {
  model->assignPreview(solid(1000, 500, QColor(90, 90, 90)));
  model->modifyParams([](RecipeParams& p) { p.brushOverlays.push_back(OverlayParam{}); });
  model->assignBrushMode(true);
  settle();
  EXPECT_TRUE(item("brushLayer")->isVisible());
  QSignalSpy painted(area, SIGNAL(painted(double, double)));
  QSignalSpy panned(area, SIGNAL(panned(QSizeF)));
  click(inFrame(200, 100));
  ASSERT_EQ(painted.count(), 1);
  EXPECT_DOUBLE_EQ(painted[0][0].toDouble(), 200.0 / 800 * 820);
  EXPECT_DOUBLE_EQ(painted[0][1].toDouble(), 100.0 / 400 * 820);
  // The model painted one dab there: ink at its centre, none far away.
  const QByteArray mask = model->brushMask();
  ASSERT_EQ(mask.size(), 820 * 820);
  EXPECT_GT(uint8_t(mask[205 * 820 + 205]), 200);
  EXPECT_EQ(uint8_t(mask[600 * 820 + 600]), 0);
  // A drag to the frame's bottom-right corner sends (820, 820); beyond it,
  // positions go on unclipped.
  press(inFrame(400, 200));
  move(inFrame(600, 300));
  move(inFrame(800, 400));
  EXPECT_DOUBLE_EQ(painted.last()[0].toDouble(), 820);
  EXPECT_DOUBLE_EQ(painted.last()[1].toDouble(), 820);
  move(inFrame(820, 420));
  EXPECT_GT(painted.last()[0].toDouble(), 820);
  const int before = painted.count();
  release(inFrame(820, 420));
  settle();
  EXPECT_EQ(painted.count(), before);  // nothing on release
  EXPECT_EQ(panned.count(), 0);
}

TEST_F(PreviewTest, BrushModeWithoutBrushOverlaysPansAndHidesTheMask) {
  model->assignPreview(solid(1000, 500, QColor(90, 90, 90)));
  model->assignBrushMode(true);
  settle();
  EXPECT_FALSE(item("brushLayer")->isVisible());
  QSignalSpy painted(area, SIGNAL(painted(double, double)));
  QSignalSpy panned(area, SIGNAL(panned(QSizeF)));
  press(inFrame(100, 100));
  move(inFrame(150, 100));
  release(inFrame(150, 100));
  settle();
  EXPECT_EQ(painted.count(), 0);
  EXPECT_EQ(panned.count(), 1);
}

TEST_F(PreviewTest, FragmentModeSelectsOverTheBrushAndDrawsTheOutline) {
  model->assignPreview(solid(1000, 500, QColor(90, 90, 90)));
  model->modifyParams([](RecipeParams& p) { p.brushOverlays.push_back(OverlayParam{}); });
  model->assignBrushMode(true);
  model->assignFragmentMode(true);
  settle();
  EXPECT_TRUE(item("brushLayer")->isVisible());  // the mask stays shown under the selection
  QSignalSpy painted(area, SIGNAL(painted(double, double)));
  QSignalSpy dragged(area, SIGNAL(selectionDragged(QPointF, QPointF)));
  QSignalSpy ended(area, SIGNAL(selectionEnded()));
  press(inFrame(200, 100));
  ASSERT_EQ(dragged.count(), 1);  // a press selects at once
  move(inFrame(400, 300));
  release(inFrame(400, 300));
  settle();
  EXPECT_EQ(painted.count(), 0);
  EXPECT_EQ(ended.count(), 1);
  EXPECT_EQ(dragged.last()[0].toPointF(), QPointF(0.25, 0.25));
  EXPECT_EQ(dragged.last()[1].toPointF(), QPointF(0.5, 0.75));

  // The outline follows the model's rectangle.
  model->assignFragmentMode(true);
  model->assignSelectionRect(QRectF(0.25, 0.25, 0.25, 0.5));
  settle();
  QQuickItem* outline = item("selectionOutline");
  ASSERT_TRUE(outline->isVisible());
  EXPECT_DOUBLE_EQ(outline->width(), 200);
  EXPECT_DOUBLE_EQ(outline->height(), 200);
  EXPECT_DOUBLE_EQ(outline->x(), 200);
  EXPECT_DOUBLE_EQ(outline->y(), 100);
  const QImage shot = grab();
  const QPoint edge = inFrame(300, 100);
  EXPECT_GT(qGray(shot.pixel(edge.x(), edge.y())), 200);
  const QPoint inside = inFrame(300, 200);
  EXPECT_LT(qGray(shot.pixel(inside.x(), inside.y())), 150);
  // A zero-size selection still shows a 1-point outline.
  model->assignSelectionRect(QRectF(0.5, 0.5, 0, 0));
  settle();
  EXPECT_DOUBLE_EQ(outline->width(), 1);
}
