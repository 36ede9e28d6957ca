// The FRAME, EFFECTS and SETTINGS sections: the rows shown per frame mode,
// the border slider's range per unit, the typed border width, the value
// texts of the sliders and the theme and text-size controls.
#include "s3_helpers.h"

using namespace UiTest;

namespace {

// The helpers act through the window as a user would, then the tests read the model or the items.
// Tests that write to the model directly call settle() before they read the items.
class FrameEffectsSettingsTest : public SectionsFixture {
 protected:
  void SetUp() override { start({}, {"frame", "effects", "settings"}); }
  QQuickItem* frame() { return body("frame"); }
  // The search stays inside one section because titles repeat: BLACK is a choice in both "frame"
  // and "settings". The assertion leaves only this helper, so after a missing button the calling
  // test still runs on.
  void tap(const QString& section, const QString& title) {
    QQuickItem* b = buttonTitled(body(section), title);
    ASSERT_NE(b, nullptr) << title.toStdString();
    click(b);
  }
  QString text(const QString& name) { return item(name)->property("text").toString(); }
  // The key event goes to the window, which passes it to the focused item, so the target must take
  // focus first.
  void key(QQuickItem* target, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    target->forceActiveFocus();
    QTest::keyClick(window, k, mods);
    settle();
  }
  // Sets no focus itself: the caller must have clicked the field. Characters have to be in
  // Latin-1, and the scene settles once, after the last one.
  void type(const QString& chars) {
    for (const QChar c : chars) QTest::keyClick(window, c.toLatin1());
    settle();
  }
};

TEST_F(FrameEffectsSettingsTest, FrameRowsFollowTheMode) {
  struct Case {
    const char* mode;
    bool color, border, ratio;
  };
  // NONE comes last so that it has to hide rows which the earlier modes had shown.
  const Case cases[] = {{"BORDER", true, true, false}, {"RATIO", true, false, true}, {"NONE", false, false, false}};
  // Start: only the mode choice and the note.
  EXPECT_FALSE(shown(item("frame.colorRow")));
  EXPECT_FALSE(shown(item("frame.border")));
  EXPECT_FALSE(shown(item("frame.ratioControls")));
  EXPECT_TRUE(shown(item("frame.note")));
  EXPECT_EQ(text("frame.note"), "Frame applies to the single-photo path, not the 820 recipe canvas.");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    tap("frame", c.mode);
    EXPECT_EQ(model->qml_frameMode(), c.mode);
    EXPECT_EQ(shown(item("frame.colorRow")), c.color);
    EXPECT_EQ(shown(item("frame.border")), c.border);
    EXPECT_EQ(shown(item("frame.ratioControls")), c.ratio);
    EXPECT_TRUE(shown(item("frame.note")));
    // The tapped choice is the one drawn on.
    EXPECT_TRUE(buttonTitled(item("frame.mode"), c.mode)->property("on").toBool());
  }
}

TEST_F(FrameEffectsSettingsTest, ColorRatioAndZoomWriteTheModel) {
  tap("frame", "RATIO");
  tap("frame", "BLACK");
  EXPECT_EQ(model->qml_frameColor(), "BLACK");
  tap("frame", "16:9");
  EXPECT_EQ(model->qml_ratio(), "16:9");
  // The new choice must be marked and another one unmarked, so a row that lights several ratios
  // fails.
  EXPECT_TRUE(buttonTitled(item("frame.ratio"), "16:9")->property("on").toBool());
  EXPECT_FALSE(buttonTitled(item("frame.ratio"), "1:1")->property("on").toBool());
  EXPECT_EQ(text("frame.zoomText"), "1.00×");
  // The zoom slider steps by 0.01 from the keyboard.
  key(item("frame.zoom"), Qt::Key_Right);
  EXPECT_NEAR(model->zoom(), 1.01, 1e-9);
  // The opposite direction: a change made in the model has to reach both the text and the slider.
  model->assignZoom(2.5);
  settle();
  EXPECT_EQ(text("frame.zoomText"), "2.50×");
  EXPECT_DOUBLE_EQ(item("frame.zoom")->property("value").toDouble(), 2.5);
}

// Percent and pixel widths are two separate values in the model. Stepping one from 6 to 7 and the
// other from 64 to 65 shows that a unit change neither converts nor overwrites the other.
TEST_F(FrameEffectsSettingsTest, BorderSliderSwapsRangeAndValueWithTheUnit) {
  tap("frame", "BORDER");
  QQuickItem* slider = item("frame.borderSlider");
  EXPECT_DOUBLE_EQ(slider->property("from").toDouble(), 2);
  EXPECT_DOUBLE_EQ(slider->property("to").toDouble(), 20);
  EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 6);
  // A whole step from the keyboard; the text follows.
  key(slider, Qt::Key_Right);
  EXPECT_DOUBLE_EQ(model->borderPct(), 7);
  EXPECT_EQ(model->borderText(), "7");
  EXPECT_EQ(text("frame.borderText"), "7");
  tap("frame", "PX");
  EXPECT_TRUE(model->borderUsePx());
  // Range and value have to change together: 64 is beyond the percent maximum of 20, and the
  // percent value 7 is below the pixel minimum of 8.
  EXPECT_DOUBLE_EQ(slider->property("from").toDouble(), 8);
  EXPECT_DOUBLE_EQ(slider->property("to").toDouble(), 400);
  EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 64);
  EXPECT_EQ(text("frame.borderText"), "64");
  key(slider, Qt::Key_Right);
  EXPECT_DOUBLE_EQ(model->borderPx(), 65);
  EXPECT_DOUBLE_EQ(model->borderPct(), 7);
  tap("frame", "%");
  EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 7);
  EXPECT_EQ(text("frame.borderText"), "7");
}

TEST_F(FrameEffectsSettingsTest, TypedBorderWidthOutsideItsRangeKeepsTheBorder) {
  tap("frame", "BORDER");
  struct Case {
    bool px;
    const char* append;  // typed after the current text
    const char* shownAfter;
    double kept;
  };
  // 64 px + "0" = 640 (above 400); 6 % + "0" = 60 (above 20).
  const Case cases[] = {{true, "0", "640", 64}, {false, "0", "60", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shownAfter);
    tap("frame", c.px ? "PX" : "%");
    QQuickItem* field = item("frame.borderText");
    click(field);
    // Moves the caret behind the existing text, so that the typed 0 makes 640 out of 64 wherever
    // the click landed.
    QTest::keyClick(window, Qt::Key_End);
    type(QString::fromLatin1(c.append));
    // Every keystroke reached the model, which keeps the width.
    EXPECT_EQ(model->borderText(), c.shownAfter);
    EXPECT_EQ(field->property("text").toString(), c.shownAfter);
    EXPECT_DOUBLE_EQ(c.px ? model->borderPx() : model->borderPct(), c.kept);
    // Return ends the edit, and the text goes back to the width that was kept. The kept widths are
    // whole numbers, so the int conversion loses nothing.
    QTest::keyClick(window, Qt::Key_Return);
    settle();
    const QString back = QString::number(int(c.kept));
    EXPECT_EQ(model->borderText(), back);
    EXPECT_EQ(field->property("text").toString(), back);
  }
  // A text without digits changes nothing either; a width in range is taken
  // at the keystroke that completes it.
  QQuickItem* field = item("frame.borderText");
  // The loop ended on the percent unit, so the widths typed from here on are percentages.
  click(field);
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  type("x");
  EXPECT_EQ(model->borderText(), "x");
  EXPECT_DOUBLE_EQ(model->borderPct(), 6);
  // Selecting everything makes the next character replace the text. The first keystroke gives "1",
  // below the minimum of 2; the second gives "12", which is in range and is taken.
  QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
  type("12");
  EXPECT_DOUBLE_EQ(model->borderPct(), 12);
  EXPECT_DOUBLE_EQ(item("frame.borderSlider")->property("value").toDouble(), 12);
}

TEST_F(FrameEffectsSettingsTest, EffectValueTextsUsePrintfRounding) {
  struct Case {
    double flash, bars;
    const char* flashText;
    const char* barsText;
  };
  // 0.025 × 100 is 2.5 exactly: printf's ties-to-even gives "2".
  const Case cases[] = {{0, 0, "0%", "0%"}, {1.5, 0.25, "150%", "25%"}, {0.35, 0.025, "35%", "2%"}};
  for (const Case& c : cases) {
    model->assignFlash(c.flash);
    model->assignBars(c.bars);
    settle();
    EXPECT_EQ(text("effects.flash.text"), c.flashText);
    EXPECT_EQ(text("effects.bars.text"), c.barsText);
  }
  // Sliders step as the rows say and write the model.
  model->assignFlash(0);
  // Two presses of 0.005 each are needed below to reach 0.01. After one press the value would be
  // 0.5 percent, and that tie rounds to "0%".
  model->assignBars(0);
  settle();
  key(item("effects.flash.slider"), Qt::Key_Right);
  EXPECT_NEAR(model->flash(), 0.05, 1e-9);
  key(item("effects.bars.slider"), Qt::Key_Right);
  key(item("effects.bars.slider"), Qt::Key_Right);
  EXPECT_NEAR(model->bars(), 0.01, 1e-9);
  EXPECT_EQ(text("effects.bars.text"), "1%");
}

TEST_F(FrameEffectsSettingsTest, ThemeChoiceAndToggle) {
  // Sets the starting theme explicitly, so the test does not depend on the default. The button's
  // label names the theme it switches to, not the current one.
  model->setTheme(QStringLiteral("BLACK"));
  settle();
  EXPECT_EQ(text("settings.toggleTheme"), "→ WHITE");
  click(item("settings.toggleTheme"));
  EXPECT_TRUE(model->isWhiteTheme());
  EXPECT_EQ(text("settings.toggleTheme"), "→ BLACK");
  EXPECT_TRUE(buttonTitled(item("settings.theme"), "WHITE")->property("on").toBool());
  tap("settings", "BLACK");
  EXPECT_FALSE(model->isWhiteTheme());
  EXPECT_EQ(text("settings.toggleTheme"), "→ WHITE");
}

TEST_F(FrameEffectsSettingsTest, ScaleButtonsClampAndShowWholePercent) {
  struct Case {
    double from;
    const char* button;
    double to;
    const char* label;
  };
  // One press changes the scale by 0.08, as 1.0 to 0.92 shows. From 1.78 that would give 1.86, so
  // the result stops at 1.8; at either limit a further press changes nothing. The reset row must
  // stay last, because the checks after the loop start from 1.18.
  const Case cases[] = {{1.78, "settings.larger", 1.8, "180%"},
                        {1.8, "settings.larger", 1.8, "180%"},
                        {0.85, "settings.smaller", 0.85, "85%"},
                        {1.0, "settings.smaller", 0.92, "92%"},
                        {1.5, "settings.resetScale", 1.18, "118%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model->assignUiScale(c.from);
    settle();
    click(item(c.button));
    EXPECT_NEAR(model->uiScale(), c.to, 1e-9);
    EXPECT_EQ(text("settings.scaleText"), c.label);
  }
  // The scale is kept between launches; the slider writes it too.
  EXPECT_NEAR(prefs->number(VeskModel::kPrefUIScale).value_or(0), 1.18, 1e-9);
  // The slider moves in finer steps than the buttons: one key press adds 0.01.
  key(item("settings.scale"), Qt::Key_Right);
  EXPECT_NEAR(model->uiScale(), 1.19, 1e-9);
  EXPECT_EQ(text("settings.scaleText"), "119%");
}

TEST_F(FrameEffectsSettingsTest, Screenshot) {
  // Border mode brings the colour and border rows into the picture. The one thing asserted is that
  // the grab yields an image.
  model->assignFrameMode(FrameMode::border);
  settle();
  const QImage shot = grab();
  ASSERT_FALSE(shot.isNull());
  shot.save(QStringLiteral("/tmp/s3/frame_effects_settings.png"));
}

}  // namespace
