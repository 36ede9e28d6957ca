// The real window on a real windowing system: under xvfb-run on xcb (CTest
// app.ui.window_on_xcb) it must map, take the minimum size, render the
// header and column, and answer a click; offscreen it runs the same checks.
#include "ui_fixture.h"

#include <QGuiApplication>

using namespace UiTest;
using WindowSystemTest = WindowFixture;

TEST_F(WindowSystemTest, WindowMapsRendersAndAnswersClicks) {
  std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
  EXPECT_EQ(window->minimumSize(), QSize(940, 620));
  window->resize(1100, 700);
  QTRY_COMPARE_WITH_TIMEOUT(window->width(), 1100, 5000);
  const QImage shot = grab();
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 1100);
  // Header and preview in the dark palette, the rule beside the column.
  const double dpr = shot.devicePixelRatio();
  auto at = [&](int x, int y) { return shot.pixelColor(int(x * dpr), int(y * dpr)); };
  EXPECT_TRUE(near(at(300, 40), QColor(10, 10, 10), 1));
  EXPECT_TRUE(near(at(1100 - 371, 300), QColor(43, 43, 43), 1));
  // Some text was drawn in the header: the title's ink.
  int inked = 0;
  for (int y = 10; y < 34; ++y)
    for (int x = 18; x < 80; ++x) inked += qGray(at(x, y).rgb()) > 128;
  EXPECT_GT(inked, 20);

  click(item("foldAll"));
  EXPECT_TRUE(model->openSections().empty());
  click(item("themeButton"));
  EXPECT_EQ(model->theme(), TolvTheme::white);
}
