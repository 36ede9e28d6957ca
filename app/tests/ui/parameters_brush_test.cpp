// The PARAMETERS and BRUSH sections: value texts, slider writes through the
// model with one debounced render, overlay blocks addressed by position, the
// mask menu, a drag that survives the model's republishing, variants, and
// the brush switch, clearing, size and tint.
#include "sections_a_fixture.h"

#include <QPointer>

using namespace UiTest;

namespace {

// The two recipes are opposites on purpose. "two" has overlays that differ in every field and no
// brush, so a write to the wrong overlay shows up; "brushy" has a single overlay plus a brush
// layer and a tint. The tests assert these literals directly, so changing a number here changes
// expectations below.
const QByteArray kRecipes = R"({"luts": [], "groups": [
 {"id": "g", "name": "Group", "recipes": [
  {"id": "two", "name": "Two Passes", "sub": "two overlays",
   "grade": {"exposure": 0.25, "saturation": 1.0},
   "global": {"grain": 0.2, "vignette": 0.3, "letterbox": 0.3},
   "overlays": [{"filter": "blur", "amount": 0.4, "blend": "screen", "opacity": 0.5, "mask": "none"},
                {"filter": "posterize", "amount": 0.6, "blend": "multiply", "opacity": 0.7, "mask": "ellipse"}]},
  {"id": "brushy", "name": "Brushy", "sub": "brush layers",
   "overlays": [{"filter": "blur", "amount": 0.5, "blend": "screen", "opacity": 0.4}],
   "brush": {"overlays": [{"filter": "blur", "amount": 0.6}], "tint": "#ffb060"}}
 ]}]})";

// Each test starts with a photo already open and picks its state with apply(). The other helpers
// read a row through the properties its QML exposes and turn a slider position into a window point
// for synthesized mouse events.
class ParametersBrushTest : public SectionsFixture {
 protected:
  void SetUp() override {
    start({kRecipes, {}, {}, {}}, {"params", "brush"});
    openPhoto();
  }
  // Searches all groups for the id; a group without a recipe list counts as empty. An unknown id
  // applies nothing and raises no failure, so a misspelled one leaves the previous parameters in
  // place. Finishing the jobs here keeps the recipe's own render out of what a test measures next.
  void apply(const QString& id) {
    for (const RecipeGroup& g : model->recipes())
      for (const Recipe& r : g.recipes.value_or(std::vector<Recipe>{}))
        if (r.id == id) model->applyRecipe(r);
    finishJobs();
  }
  QQuickItem* row(const QString& name) { return item(name); }
  QQuickItem* sliderOf(QQuickItem* paramRow) { return paramRow->property("slider").value<QQuickItem*>(); }
  // Relies on the value being the last text in a row; the label is the first.
  QString valueText(QQuickItem* paramRow) { return texts(paramRow).back(); }
  // A point on the slider's groove at position t (0..1).
  QPoint onGroove(QQuickItem* slider, double t) {
    const double left = slider->property("leftPadding").toDouble();
    const double avail = slider->property("availableWidth").toDouble();
    auto* handle = slider->property("handle").value<QQuickItem*>();
    const double hw = handle ? handle->width() : 0;
    // The handle's centre travels only the available width less one handle width, starting half a
    // handle in. With left 0, width 100 and a handle of 10, t = 0 gives 5, t = 0.9 gives 86 and t
    // = 1 gives 95. Scaling over the full width would miss the intended value near both ends.
    const double x = left + hw / 2 + t * (avail - hw);
    return slider->mapToScene(QPointF(x, slider->height() / 2)).toPoint();
  }
};

TEST_F(ParametersBrushTest, ValueTextsFollowTheirFormats) {
  apply("two");
  struct Case {
    const char* row;
    // Exposure and contrast carry a sign, saturation does not, and the 0.3 letterbox reads as a
    // percentage. The recipe leaves contrast out, so its row shows the default.
    const char* text;
  } cases[] = {{"param.saturation", "1.00"}, {"param.exposure", "+0.25"}, {"param.letterbox", "30%"},
               {"param.grain", "20%"},       {"param.contrast", "+0.00"}};
  for (const Case& c : cases) EXPECT_EQ(valueText(row(c.row)), c.text) << c.row;
  const std::vector<QString> filter = texts(row("param.amount"));
  EXPECT_EQ(filter.front(), "FILTER · NONE");
}

TEST_F(ParametersBrushTest, OutOfRangeValueShowsClampedOnTheSliderAndIsNotWritten) {
  apply("two");
  // Counted before the model is changed, so the final check covers both the direct edit and any
  // echo from the slider. A slider that wrote its clamped 1.0 back would raise the count and
  // overwrite the 2.0.
  const int before = timers->schedules();
  model->modifyParams([](RecipeParams& p) { p.exposure = 2; });
  settle();
  QQuickItem* exposure = row("param.exposure");
  EXPECT_EQ(valueText(exposure), "+2.00");
  EXPECT_DOUBLE_EQ(sliderOf(exposure)->property("value").toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(model->params().exposure, 2.0);
  EXPECT_EQ(timers->schedules(), before);
}

TEST_F(ParametersBrushTest, SecondAmountChangesOnlyItsOverlayAndRendersOnce) {
  apply("two");
  const RecipeParams was = model->params();
  ASSERT_EQ(was.overlays.size(), 2u);
  QQuickItem* block = item("overlay.1");
  QQuickItem* amount = within(block, "overlayAmount");
  EXPECT_EQ(texts(block).front(), "OVERLAY · " + was.overlays[1].label + " · MULTIPLY");
  const int before = timers->schedules();
  // The row must be revealed before the point is computed, because onGroove maps to window
  // coordinates and scrolling would move the groove away from it.
  reveal(amount);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onGroove(sliderOf(amount), 0.9));
  settle();
  const RecipeParams now = model->params();
  // The overlay starts at 0.6, so 0.9 can only come from the click. The tolerance absorbs rounding
  // to whole pixels.
  EXPECT_NEAR(now.overlays[1].amount, 0.9, 0.03);
  EXPECT_EQ(now.overlays[0], was.overlays[0]);
  EXPECT_EQ(now.overlays[1].opacity, was.overlays[1].opacity);
  EXPECT_EQ(now.exposure, was.exposure);
  EXPECT_EQ(timers->schedules() - before, 1);
  // The debounce fires one render.
  const size_t queued = jobs->size();
  EXPECT_EQ(timers->fireAll(), 1);
  EXPECT_EQ(jobs->size(), queued + 1);
}

TEST_F(ParametersBrushTest, StalePositionWritesNothing) {
  apply("two");
  const RecipeParams was = model->params();
  const int before = timers->schedules();
  // With two overlays the valid positions are 0 and 1, so 2 is the first one past the end. The
  // "label" call below has a valid position but names a field that cannot be set this way; it is
  // refused just the same.
  EXPECT_FALSE(model->setOverlayParam(2, "amount", 0.1));
  EXPECT_FALSE(model->setOverlayParam(-1, "opacity", 0.1));
  EXPECT_FALSE(model->setOverlayMask(7, "torn"));
  EXPECT_FALSE(model->setOverlayParam(0, "label", 0.1));
  EXPECT_EQ(model->params(), was);
  EXPECT_EQ(timers->schedules(), before);
  // A recipe with one overlay leaves one block.
  apply("brushy");
  EXPECT_NE(find(window->contentItem(), "overlay.0"), nullptr);
  EXPECT_EQ(find(window->contentItem(), "overlay.1"), nullptr);
}

TEST_F(ParametersBrushTest, TornMaskSetsTheMaskFaceAndHint) {
  apply("two");
  QQuickItem* block = item("overlay.0");
  EXPECT_EQ(within(block, "maskHint")->property("text").toString(), "fixed shape");
  click(within(block, "maskFace"));
  QQuickItem* torn = nullptr;
  // The menu entries are not children of the block, so the search goes through the content item's
  // children first and then starts again from its parent.
  for (QQuickItem* popupItem : window->contentItem()->childItems())
    if (!torn) torn = find(popupItem, "mask.torn");
  if (!torn) torn = find(window->contentItem()->parentItem(), "mask.torn");
  ASSERT_NE(torn, nullptr);
  const int before = timers->schedules();
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(torn));
  settle();
  EXPECT_EQ(model->params().overlays[0].mask, "torn");
  EXPECT_EQ(model->params().overlays[1].mask, "ellipse");
  EXPECT_EQ(timers->schedules() - before, 1);
  EXPECT_EQ(within(block, "maskFaceText")->property("text").toString(), "TORN");
  EXPECT_EQ(within(block, "maskHint")->property("text").toString(), "random by layer id");
}

TEST_F(ParametersBrushTest, DragKeepsTheSameSliderAndDeliversEveryStep) {
  apply("two");
  QQuickItem* amountRow = within(item("overlay.0"), "overlayAmount");
  // QPointer becomes null when its object is destroyed, which is how a slider rebuilt in mid-drag
  // is noticed; a raw pointer would dangle.
  QPointer<QQuickItem> slider = sliderOf(amountRow);
  QPointer<QQuickItem> globalSlider = sliderOf(row("param.grain"));
  reveal(amountRow);
  const int before = timers->schedules();
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, onGroove(slider, 0.1));
  settle();
  // The press already jumps from the recipe's 0.4 to about 0.1, so that is the first sample. The
  // eight moves add one each, giving nine rising values and at least nine schedules.
  std::vector<double> seen{model->params().overlays[0].amount};
  for (int step = 2; step <= 9; ++step) {
    QTest::mouseMove(window, onGroove(slider, step / 10.0));
    settle();
    ASSERT_FALSE(slider.isNull()) << "slider rebuilt at step " << step;
    // Looked up afresh at each step: the row found by position must still hold the very slider
    // that has the mouse grab.
    EXPECT_EQ(sliderOf(within(item("overlay.0"), "overlayAmount")), slider.data());
    EXPECT_TRUE(slider->property("pressed").toBool());
    seen.push_back(model->params().overlays[0].amount);
  }
  // Released at the point of the last move, so the release brings no new value.
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, onGroove(slider, 0.9));
  settle();
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;
  EXPECT_NEAR(seen.back(), 0.9, 0.03);
  EXPECT_GE(timers->schedules() - before, 9);
  EXPECT_EQ(globalSlider.data(), sliderOf(row("param.grain")));
  // The same with a global slider.
  QQuickItem* grain = sliderOf(row("param.grain"));
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, onGroove(grain, 0.2));
  settle();
  for (int step = 3; step <= 6; ++step) {
    QTest::mouseMove(window, onGroove(grain, step / 10.0));
    settle();
    ASSERT_FALSE(globalSlider.isNull());
    EXPECT_NEAR(model->params().grain, step / 10.0, 0.03);
  }
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, onGroove(grain, 0.6));
  settle();
}

TEST_F(ParametersBrushTest, ResetAndRecipeWriteNothingBackThroughTheSliders) {
  apply("two");
  QQuickItem* exposure = sliderOf(row("param.exposure"));
  click(exposure);  // the user moves it
  EXPECT_NE(model->params().exposure, 0.25);
  // Taken after the user's own move, so only the reset is measured. An unchanged count means the
  // sliders followed the model back to 0.25 without reporting it as an edit.
  const int before = timers->schedules();
  click(item("params.reset"));
  EXPECT_DOUBLE_EQ(model->params().exposure, 0.25);
  EXPECT_EQ(valueText(row("param.exposure")), "+0.25");
  EXPECT_EQ(timers->schedules(), before);
}

TEST_F(ParametersBrushTest, ButtonRowAndVariantStrip) {
  apply("two");
  QQuickItem* eight = item("params.variants8");
  QQuickItem* six = item("params.variants6");
  QQuickItem* reset = item("params.reset");
  EXPECT_EQ(eight->width(), 44);
  EXPECT_EQ(six->width(), reset->width());
  EXPECT_FALSE(item("params.variantStrip")->isVisible());
  click(eight);
  // The status changes at once, but the variants exist only after the queued jobs have run.
  EXPECT_EQ(model->recipeStatus(), "Rendering 8 variants…");
  finishJobs();
  ASSERT_EQ(model->variants().size(), 8u) << model->recipeStatus().toStdString();
  QQuickItem* strip = item("params.variantStrip");
  EXPECT_TRUE(strip->isVisible());
  QQuickItem* third = item("variant.2");
  EXPECT_EQ(third->width(), 86);
  EXPECT_EQ(third->height(), 86);
  // Copied before the click, so the comparison does not depend on the strip staying as it was.
  const RecipeParams chosen = model->variants()[2].params;
  click(third);
  EXPECT_EQ(model->params(), chosen);
  click(six);
  finishJobs();
  EXPECT_EQ(model->variants().size(), 6u);
}

TEST_F(ParametersBrushTest, PaintSwitchClearAndSizeFollowTheModel) {
  apply("brushy");
  ASSERT_TRUE(model->params().hasBrush());
  QQuickItem* paint = item("brush.paint");
  EXPECT_EQ(paint->property("text").toString(), "Paint area");
  EXPECT_FALSE(paint->property("primary").toBool());
  click(paint);
  EXPECT_TRUE(model->brushMode());
  EXPECT_EQ(paint->property("text").toString(), "Stop painting");
  EXPECT_TRUE(paint->property("primary").toBool());
  // Switched off through the model rather than the button, to show that the button's text follows
  // the model.
  model->assignBrushMode(false);
  settle();
  EXPECT_EQ(paint->property("text").toString(), "Paint area");

  model->paintBrush(410, 410);
  timers->fireAll();
  // The mask holds one byte per cell of an 820 × 820 canvas, row by row, so the dab's centre is at
  // 410 * 820 + 410 = 336610. The cast matters because char may be signed, and ink above 127 would
  // then compare as negative.
  ASSERT_GT(uint8_t(model->brushMask()[410 * 820 + 410]), 0);
  const int before = timers->schedules();
  click(item("brush.clear"));
  // Clearing leaves a full-size mask of zeros, not an empty array, and the mask image still exists
  // afterwards.
  EXPECT_EQ(model->brushMask(), QByteArray(820 * 820, '\0'));
  EXPECT_EQ(timers->schedules() - before, 1);
  EXPECT_FALSE(model->brushMaskImage() == std::nullopt);

  // Size: written, never rendered.
  QQuickItem* size = item("brush.size");
  EXPECT_EQ(valueText(size), "110.00");
  const int sizeBefore = timers->schedules();
  reveal(size);
  // One point from the left edge lies before the handle's lowest centre position, so the slider
  // clamps to its minimum. That allows an exact 20 where onGroove clicks need a tolerance.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                    sliderOf(size)->mapToScene(QPointF(1, sliderOf(size)->height() / 2)).toPoint());
  settle();
  EXPECT_DOUBLE_EQ(model->brushSize(), 20);
  EXPECT_EQ(valueText(size), "20.00");
  EXPECT_EQ(timers->schedules(), sizeBefore);
  // Strength renders through the debounce.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onGroove(sliderOf(item("brush.strength")), 0.5));
  settle();
  EXPECT_NEAR(model->params().brushAmount, 0.5, 0.03);
  // Still counted from before the size click; since that added nothing, the single schedule
  // belongs to the strength slider.
  EXPECT_EQ(timers->schedules() - sizeBefore, 1);
}

TEST_F(ParametersBrushTest, PickedRedIsStoredLowerCaseAndShownUpperCase) {
  apply("brushy");
  EXPECT_EQ(item("brush.tintText")->property("text").toString(), "#FFB060");
  EXPECT_TRUE(near(item("brush.tintWell")->property("color").value<QColor>(), QColor(0xff, 0xb0, 0x60), 0));
  QQuickItem* section = body("brush");
  ASSERT_NE(section, nullptr);
  // The dialog is not a visual item, so it is found through the QObject tree by its object name.
  QObject* dialog = section->findChild<QObject*>("brush.tintDialog");
  ASSERT_NE(dialog, nullptr);
  click(item("brush.tintWell"));
  EXPECT_TRUE(dialog->property("visible").toBool());
  const int before = timers->schedules();
  // The colour is set before accept, which stands in for the user choosing it and confirming.
  dialog->setProperty("selectedColor", QColor(255, 0, 0));
  QMetaObject::invokeMethod(dialog, "accept");
  settle();
  EXPECT_EQ(model->params().burnTint, "#ff0000");
  EXPECT_EQ(item("brush.tintText")->property("text").toString(), "#FF0000");
  EXPECT_EQ(timers->schedules() - before, 1);
  // Texts that are not a six-digit colour are not stored.
  model->setBurnTint("#ff00");
  model->setBurnTint("ff0000");
  EXPECT_EQ(model->params().burnTint, "#ff0000");
}

TEST_F(ParametersBrushTest, SectionIsAbsentWithoutBrushLayers) {
  apply("two");
  // The section item exists in both cases and only its visibility changes, so item() can look it
  // up even while it is hidden.
  EXPECT_FALSE(item("section.brush")->isVisible());
  apply("brushy");
  EXPECT_TRUE(item("section.brush")->isVisible());
  EXPECT_EQ(texts(body("brush")).front(), "BRUSH · 只给定位，带外保留全局质感");
}

}  // namespace
