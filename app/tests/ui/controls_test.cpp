// The shared controls: the collapsible block, the button looks, the
// segmented row and the slider row, made from QML over the window and
// checked by clicks, drags and grabbed pixels.
#include "ui_fixture.h"

#include <QSignalSpy>

using namespace UiTest;
using ControlsTest = WindowFixture;

namespace {

// A negative index counts from the end, so -1 is the last text collected. An index outside the
// list gives an empty string, which then fails the caller's comparison instead of reading past the
// vector.
QString textOf(QQuickItem* root, int index) {
  std::vector<QQuickItem*> texts;
  collectTexts(root, texts);
  if (index < 0) index += int(texts.size());
  return index >= 0 && index < int(texts.size()) ? texts[size_t(index)]->property("text").toString() : QString();
}

}  // namespace

TEST_F(ControlsTest, CardBlockGainsFillOutlineAndBodyOnlyWhileOpen) {
  QQuickItem* root = overlay(R"(
Rectangle {
    width: 400; height: 300; color: Theme.bg
    TolvDisclosure {
        objectName: "block"; x: 20; y: 20; width: 300
        title: "TITLE"; card: true
        onToggled: open = !open
        content: Component { Rectangle { objectName: "bodyRect"; implicitHeight: 40; color: "red" } }
    }
})");
  ASSERT_TRUE(root);
  QQuickItem* block = find(root, "block");
  QQuickItem* chevron = find(root, "chevron");
  ASSERT_TRUE(block && chevron);
  const QColor bg = TolvPalette::instance().bg(), panel = TolvPalette::instance().panel(),
               hair = TolvPalette::instance().hair();
  EXPECT_EQ(chevron->rotation(), 0);
  EXPECT_EQ(find(root, "bodyRect"), nullptr);
  EXPECT_FALSE(find(block, "badge")->isVisible());  // no count: no badge
  QImage shot = grab();
  // The block covers x 20 to 319. While it is closed, its left edge column and a point well inside
  // it must both still show the page colour.
  const int midY = 20 + int(block->height() / 2);
  EXPECT_TRUE(near(shot.pixelColor(300, midY), bg, 1));  // no fill
  EXPECT_TRUE(near(shot.pixelColor(20, midY), bg, 1));   // no outline

  click(block->property("header").value<QQuickItem*>());
  EXPECT_TRUE(block->property("open").toBool());
  EXPECT_EQ(chevron->rotation(), 90);
  QQuickItem* body = find(root, "bodyRect");
  ASSERT_NE(body, nullptr);
  // Body: inset 10 a side, 2 below the header, 12 below it.
  EXPECT_EQ(body->width(), 300 - 20);
  // The body's x is measured in the block's own coordinates, so the block's offset of 20 in the
  // page does not enter into it.
  EXPECT_EQ(body->mapToItem(block, QPointF(0, 0)).x(), 10);
  shot = grab();
  // Five pixels below the top edge is inside the header, past the outline. Columns 20 and 319 are
  // the first and last of the 300-wide block.
  EXPECT_TRUE(near(shot.pixelColor(300, 25), panel, 1));
  EXPECT_TRUE(near(shot.pixelColor(20, 40), hair, 1));
  EXPECT_TRUE(near(shot.pixelColor(319, 40), hair, 1));
  // The last pixel row of the block. The foot takes rows bottom - 11 to bottom, so bottom - 13
  // falls just inside the red body.
  const int bottom = 20 + int(block->height()) - 1;
  EXPECT_TRUE(near(shot.pixelColor(100, bottom), hair, 1));
  EXPECT_TRUE(near(shot.pixelColor(100, bottom - 5), panel, 1));  // the 12-point foot
  EXPECT_EQ(shot.pixelColor(100, bottom - 13), QColor(Qt::red));

  // Count 0 shows a badge "0".
  block->setProperty("count", 0);
  settle();
  QQuickItem* badge = find(block, "badge");
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(textOf(badge, 0), "0");
}

// The block starts open, so a card's fill or outline would show at once if the card flag were
// ignored.
TEST_F(ControlsTest, PlainBlockHasNoFillOpenOrClosed) {
  QQuickItem* root = overlay(R"(
Rectangle {
    width: 400; height: 300; color: Theme.bg
    TolvDisclosure {
        objectName: "block"; x: 20; y: 20; width: 300
        title: "ROW"; sub: "a <b>sub</b>"; card: false; open: true
        content: Component { Item { implicitHeight: 30 } }
    }
})");
  QQuickItem* block = find(root, "block");
  ASSERT_TRUE(block);
  const QColor bg = TolvPalette::instance().bg();
  const QImage shot = grab();
  // Samples every third row down a column five pixels inside the right edge. The body is a bare
  // Item that paints nothing, so any other colour would come from the block itself.
  for (int y = 21; y < 20 + int(block->height()); y += 3) EXPECT_TRUE(near(shot.pixelColor(315, y), bg, 1)) << y;
  EXPECT_EQ(find(root, "chevron")->rotation(), 90);
  // Index 1 is the sub line, after the title; its tags must stay in the text as written.
  EXPECT_EQ(textOf(block, 1), "a <b>sub</b>");
}

TEST_F(ControlsTest, SegmentedRowFillsTheCurrentOptionAndReportsPositions) {
  QQuickItem* root = overlay(R"(
Rectangle {
    width: 400; height: 100; color: Theme.bg
    Seg {
        objectName: "seg"; x: 10; y: 10; width: 300
        options: [{title: "A", on: false}, {title: "B", on: true}, {title: "C", on: false}]
    }
})");
  QQuickItem* seg = find(root, "seg");
  ASSERT_TRUE(seg);
  // The spy connects by signature string because the control is held as a plain QQuickItem.
  QSignalSpy picked(seg, SIGNAL(picked(int)));
  const QImage shot = grab();
  // Three options share 300, so their centres lie at x 60, 160 and 260. Sampling 20 left of a
  // centre and 4 above the bottom keeps clear of the letter.
  const int y = 10 + int(seg->height()) - 4;
  EXPECT_TRUE(near(shot.pixelColor(10 + 50 - 20, y), TolvPalette::instance().panel(), 1));
  EXPECT_TRUE(near(shot.pixelColor(10 + 150 - 20, y), TolvPalette::instance().fg(), 1));  // B is filled
  EXPECT_TRUE(near(shot.pixelColor(10 + 250 - 20, y), TolvPalette::instance().panel(), 1));
  // x 260 is in the third option and x 30 in the first; the signal carries the position counted
  // from 0.
  click(QPoint(10 + 250, 10 + int(seg->height() / 2)));
  ASSERT_EQ(picked.count(), 1);
  EXPECT_EQ(picked.at(0).at(0).toInt(), 2);
  click(QPoint(10 + 20, 10 + int(seg->height() / 2)));
  EXPECT_EQ(picked.at(1).at(0).toInt(), 0);
}

// The middle label is much longer than the others, so widths that followed the text would differ
// clearly.
TEST_F(ControlsTest, SideBySideButtonsShareTheRowEqually) {
  QQuickItem* root = overlay(R"(
Rectangle {
    width: 400; height: 100; color: Theme.bg
    RowLayout {
        x: 10; y: 10; width: 338; spacing: 6
        TolvButton { objectName: "a"; text: "A" }
        TolvButton { objectName: "b"; text: "Export 16-bit recipe PNG"; primary: true }
        TolvButton { objectName: "c"; text: "<b>x</b>" }
    }
})");
  QQuickItem* a = find(root, "a");
  QQuickItem* b = find(root, "b");
  QQuickItem* c = find(root, "c");
  ASSERT_TRUE(a && b && c);
  EXPECT_NEAR(a->width(), b->width(), 1.0);
  EXPECT_NEAR(b->width(), c->width(), 1.0);
  // The 12 is the two gaps of 6. That leaves 326 for three buttons, about 108.67 each, hence the
  // tolerance of one pixel.
  EXPECT_NEAR(a->width() + b->width() + c->width() + 12, 338, 1.0);
  EXPECT_EQ(textOf(c, 0), "<b>x</b>");
  // Primary: ink fill; plain: panel fill; both outlined in hair.
  const QImage shot = grab();
  // Three pixels in from the corner is past the outline and still clear of the label, so the
  // sample is pure fill.
  const QPoint inB = b->mapToScene(QPointF(3, 3)).toPoint();
  const QPoint inA = a->mapToScene(QPointF(3, 3)).toPoint();
  EXPECT_TRUE(near(shot.pixelColor(inB), TolvPalette::instance().fg(), 1));
  EXPECT_TRUE(near(shot.pixelColor(inA), TolvPalette::instance().panel(), 1));
  EXPECT_TRUE(near(shot.pixelColor(a->mapToScene(QPointF(0, 10)).toPoint()), TolvPalette::instance().hair(), 1));
}

// The row's value is bound to stored, and only its moved signal writes stored back. The test
// drives both directions: first from the property to the text, then from the mouse to the
// property.
TEST_F(ControlsTest, SliderRowPrintsItsFormatAndWritesOnlyOnUserMoves) {
  QQuickItem* root = overlay(R"(
Rectangle {
    width: 400; height: 200; color: Theme.bg
    property real stored: 0.25
    ParamRow {
        objectName: "row"; x: 10; y: 10; width: 338
        label: "AMOUNT"; from: 0; to: 1; format: Tolv.Percent
        value: parent.stored
        onMoved: v => parent.stored = v
    }
})");
  QQuickItem* row = find(root, "row");
  ASSERT_TRUE(row);
  QSignalSpy moved(row, SIGNAL(moved(double)));
  EXPECT_EQ(textOf(row, -1), "25%");
  struct Case {
    double value;
    int format;
    const char* text;
  };
  // 0.125 is 12.5 percent exactly, and the tie goes to the even 12, while 12.6 rounds up to 13.
  // The value -0.5 lies below the row's minimum of 0, yet it must print unchanged and must not be
  // written back.
  const Case cases[] = {{0.126, 2, "13%"}, {0.125, 2, "12%"}, {0.0, 0, "+0.00"}, {-0.5, 1, "-0.50"}};
  for (const Case& c : cases) {
    row->setProperty("format", c.format);
    root->setProperty("stored", c.value);
    settle();
    EXPECT_EQ(textOf(row, -1), c.text) << c.value;
  }
  EXPECT_EQ(moved.count(), 0);  // values set from outside write nothing back

  // Starting again from 0 puts the drag's beginning at the left end of the slider.
  row->setProperty("format", 2);
  root->setProperty("stored", 0.0);
  settle();
  QQuickItem* slider = row->property("slider").value<QQuickItem*>();
  ASSERT_TRUE(slider);
  const QPointF start = slider->mapToScene(QPointF(8, slider->height() / 2));
  const QPointF end = slider->mapToScene(QPointF(slider->width() * 0.75, slider->height() / 2));
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start.toPoint());
  // Ten small moves make a real drag, with positions between the press and the release.
  for (int i = 1; i <= 10; ++i)
    QTest::mouseMove(window, (start + (end - start) * (i / 10.0)).toPoint());
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, end.toPoint());
  settle();
  ASSERT_GT(moved.count(), 0);
  const double v = root->property("stored").toDouble();
  // The drag ends at three quarters of the width. The bounds leave room for the handle's size and
  // the point where it was gripped, so the text is compared with the value actually stored.
  EXPECT_GT(v, 0.6);
  EXPECT_LT(v, 0.9);
  EXPECT_EQ(textOf(row, -1), TolvUi::formatParam(v, TolvUi::ParamFormat::percent));
}
