// The LAYERS section and its layer effect controls, offscreen on a real
// model: the recipe's components, name suffixes and button looks, value
// texts, a drag that keeps its block through the model's republishing and
// after a move, the art-style buttons while a style runs, the tint swatches
// and the shadow defaults, the effect debounce over two layers, a flipped
// layer styled once, and the components' undo.
#include "sections_a_fixture.h"

#include <QGlyphRun>
#include <QPointer>
#include <QTextLayout>

#include <atomic>

using namespace UiTest;

// Replaces the model's recipe renderer, so that a test can count renders and get a small fixed
// picture back.
struct RecipeModelAccess {
  static void setRender(VeskModel& m, VeskModel::RecipeRenderFn fn) { m.recipeRender_ = std::move(fn); }
};
// Replaces the function that computes an art style. Tests pass one that returns its input, which
// makes any change in the pixels the work of the layer effects.
struct ComponentsModelAccess {
  static void setArtStyle(VeskModel& m, VeskModel::ArtStyleFn fn) { m.artStyleRun_ = std::move(fn); }
};

namespace {

// Two recipes cover both sides of the components row. Only the leak component has an opacity of
// its own, 0.4, which the undo test looks for after the components are added.
const QByteArray kRecipes = R"({"luts": [], "groups": [
 {"id": "g", "name": "Group", "recipes": [
  {"id": "three", "name": "Three Parts", "sub": "with components",
   "components": [{"kind": "bokeh"}, {"kind": "leak", "opacity": 0.4}, {"kind": "haze"}]},
  {"id": "bare", "name": "Bare", "sub": "no components"}
 ]}]})";

// A picture whose left half is red and right half blue.
QImage halves(int w, int h) {
  // The image starts uninitialised, which is fine because the loops write each pixel. At width 40,
  // columns 0 to 19 are red and 20 to 39 blue, so a horizontal flip can be read from one pixel
  // near an edge.
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, x < w / 2 ? QColor(255, 0, 0) : QColor(0, 0, 255));
  return img;
}

// Runs the section on a real model with a replaced renderer. Timers and jobs advance when the test
// says so, which lets it count the scheduled and the finished renders separately.
class LayersSectionTest : public SectionsFixture {
 protected:
  void SetUp() override {
    start({kRecipes, {}, {}, {}}, {"elements"});
    // The callback holds its own reference to the counter, so the counter lives as long as the
    // renderer does, whatever happens to the fixture.
    RecipeModelAccess::setRender(*model, [count = renders](const VeskModel::RecipeRenderCall&) {
      ++*count;
      ProjectResult r;
      r.width = 8;
      r.height = 8;
      r.image = QImage(8, 8, QImage::Format_RGBA8888);
      r.image.fill(Qt::gray);
      return r;
    });
    // A photo is opened before the recipe is applied, and the recipe's first render is flushed
    // inside apply, so tests start with that work already done.
    openPhoto();
    apply("three");
    ASSERT_TRUE(model->activeRecipe().has_value());
    // The lambda runs only when the check fails; it joins the collected warnings, which tell why
    // the section was not built.
    ASSERT_NE(body("elements"), nullptr) << [] {
      std::string all;
      for (const std::string& w : warnings()) all += w + "\n";
      return all;
    }();
  }
  // Searches the groups for the id and applies the match. An unknown id applies nothing without a
  // message; SetUp catches that by checking the active recipe.
  void apply(const QString& id) {
    for (const RecipeGroup& g : model->recipes())
      for (const Recipe& r : g.recipes.value_or(std::vector<Recipe>{}))
        if (r.id == id) model->applyRecipe(r);
    flush();
  }
  // Fires the debounces and runs what they started, until nothing is left.
  void flush() {
    // A fired timer can start a job and a finished job can arm a timer again, so both are drained
    // in turn. The limit of five rounds keeps work that re-arms itself from hanging the test.
    for (int i = 0; i < 5 && (timers->pendingCount() > 0 || jobs->size() > 0); ++i) {
      timers->fireAll();
      finishJobs();
    }
    settle();
  }
  // Appends a layer and returns its id, which is that of the last element. The 0.5 is the scale,
  // which a later test expects to find unchanged; the blend starts as "screen".
  QUuid addLayer(const QString& name, const QImage& image = halves(40, 20)) {
    model->addElement(name, image, Platform::pngDataURL(image), "screen", 1, 0.5, "none", 0);
    settle();
    return model->elements().back().id;
  }
  QQuickItem* block(int i) { return item(QStringLiteral("layerBlock.") + QString::number(i)); }
  QQuickItem* in(int blockIndex, const QString& name) { return within(block(blockIndex), name); }
  QString nameText(int i) { return in(i, "layerNameText")->property("text").toString(); }
  // Takes the last text of the row, so it relies on the value standing after the label.
  QString valueText(QQuickItem* row) { return texts(row).back(); }
  QQuickItem* sliderOf(QQuickItem* row) { return row->property("slider").value<QQuickItem*>(); }
  // Maps t from 0 to 1 to where the centre of the handle stands for that value. The centre travels
  // the width less one handle: with no padding, 200 wide and a handle of 20, t = 0 gives 10, t =
  // 0.5 gives 100 and t = 1 gives 190. Ignoring the handle would shift values near the ends.
  QPoint onGroove(QQuickItem* slider, double t) {
    const double left = slider->property("leftPadding").toDouble();
    const double avail = slider->property("availableWidth").toDouble();
    auto* handle = slider->property("handle").value<QQuickItem*>();
    const double hw = handle ? handle->width() : 0;
    return slider->mapToScene(QPointF(left + hw / 2 + t * (avail - hw), slider->height() / 2)).toPoint();
  }
  // The colour grabbed a little inside the item's top-left corner.
  QColor fillOf(QQuickItem* it) {
    reveal(it);
    const QImage shot = grab();
    // Three pixels in from both edges is past the border but still clear of the centred label, so
    // the pixel shows the fill.
    const QPointF p = it->mapToScene(QPointF(3, 3));
    return shot.pixelColor(p.toPoint());
  }
  QColor fg() { return model->theme() == TolvTheme::white ? QColor(10, 10, 10) : palette("fg"); }
  QColor palette(const char* name) {
    return window->property("theme").value<QObject*>()->property(name).value<QColor>();
  }
  int schedules() const { return timers->schedules(); }

  // Atomic, so the count stays correct even if a render runs on a worker thread.
  std::shared_ptr<std::atomic<int>> renders = std::make_shared<std::atomic<int>>(0);
};

TEST_F(LayersSectionTest, ComponentsRowFollowsTheRecipeRecord) {
  EXPECT_EQ(item("layers.components")->property("text").toString(), "Recipe components (3)");
  EXPECT_EQ(item("layers.recommended")->property("text").toString(),
            "Recommended for Three Parts: BOKEH · LEAK · HAZE");
  // A recipe without components hides both the button and the recommendation.
  apply("bare");
  EXPECT_FALSE(item("layers.components")->isVisible());
  EXPECT_FALSE(item("layers.recommended")->isVisible());
  // No layers: the section ends with the art-style grid.
  EXPECT_EQ(find(window->contentItem(), "layerBlock.0"), nullptr);
  // The repeater is itself a child of the grid, so 22 styles make 23 children.
  EXPECT_EQ(item("layers.artGrid")->childItems().size(), 23);  // and the repeater
}

TEST_F(LayersSectionTest, NameSuffixesAndButtonLooks) {
  const QUuid id = addLayer("Leaf");
  // The suffixes have a fixed order, hidden before solo before selected, which the last case shows
  // with all three set.
  struct Case {
    bool hidden, solo, selected;
    const char* name;
    const char* visibleButton;
    const char* soloButton;
  };
  const Case cases[] = {
      {false, false, false, "Leaf", "隐", "单看"},
      {true, false, false, "Leaf · 已隐藏", "显", "单看"},
      {false, true, false, "Leaf · 单看中", "隐", "还原"},
      {false, false, true, "Leaf · 已选", "隐", "单看"},
      {true, true, true, "Leaf · 已隐藏 · 单看中 · 已选", "显", "还原"},
  };
  for (const Case& c : cases) {
    // Each round writes all three states, the false ones too, so nothing from the previous case
    // remains.
    model->modifyElements([&](VeskModel::Elements& list) { list.back().visible = !c.hidden; });
    model->assignSoloElementID(c.solo ? VeskModel::OptUuid(id) : std::nullopt);
    model->assignSelectedElementID(c.selected ? VeskModel::OptUuid(id) : std::nullopt);
    settle();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nameText(0), QString::fromUtf8(c.name));
    EXPECT_EQ(in(0, "layerVisible")->property("text").toString(), QString::fromUtf8(c.visibleButton));
    QQuickItem* solo = in(0, "layerSolo");
    EXPECT_EQ(solo->property("text").toString(), QString::fromUtf8(c.soloButton));
    EXPECT_EQ(solo->property("primary").toBool(), c.solo);
    EXPECT_TRUE(near(fillOf(solo), c.solo ? palette("fg") : palette("panel"), 3));
    // The button that brings all layers back is present only while one is viewed alone.
    EXPECT_EQ(item("layers.showAll")->isVisible(), c.solo);
    // The art styles look primary exactly while a layer is selected.
    EXPECT_EQ(item("layers.art.oil")->property("primary").toBool(), c.selected);
  }
}

TEST_F(LayersSectionTest, TapsReachTheModelByLayerId) {
  const QUuid a = addLayer("A");
  const QUuid b = addLayer("B");
  // The layers stand in the order they were added, so block 1 is B and block 0 is A.
  click(in(1, "layerName"));
  EXPECT_EQ(model->selectedElementID(), b);
  click(in(0, "layerVisible"));
  EXPECT_FALSE(model->elements()[0].visible);
  EXPECT_EQ(nameText(0), QString::fromUtf8("A · 已隐藏"));
  // A is hidden at this point; viewing it alone must work all the same.
  click(in(0, "layerSolo"));
  EXPECT_EQ(model->soloElementID(), a);
  // "还原全部层" clears the solo and schedules one render.
  const int before = schedules();
  const int rendered = *renders;
  click(item("layers.showAll"));
  EXPECT_FALSE(model->soloElementID().has_value());
  // Counts from just before the click, because the earlier clicks may have scheduled work too. The
  // flush below then turns this one schedule into exactly one render.
  EXPECT_EQ(schedules() - before, 1);
  flush();
  EXPECT_EQ(*renders - rendered, 1);
  EXPECT_FALSE(item("layers.showAll")->isVisible());
  click(in(0, "layerDuplicate"));
  ASSERT_EQ(model->elements().size(), 3u);
  // The copy goes directly after its source, so the list is now A, its copy, B.
  EXPECT_EQ(model->elements()[1].name, QString::fromUtf8("A 副本"));
  // Index 2 is therefore B, and A with its copy remain.
  click(in(2, "layerRemove"));
  ASSERT_EQ(model->elements().size(), 2u);
  EXPECT_EQ(model->elements()[0].id, a);
  click(item("layers.element.leak"));
  ASSERT_EQ(model->elements().size(), 3u);
  EXPECT_EQ(model->elements().back().name, QString::fromUtf8("★ Light leak"));
  click(item("layers.undo"));
  // Undo takes away the added element and nothing else; redo brings it back.
  EXPECT_EQ(model->elements().size(), 2u);
  click(item("layers.redo"));
  EXPECT_EQ(model->elements().size(), 3u);
}

TEST_F(LayersSectionTest, ValueTextsFollowTheirFormats) {
  addLayer("V");
  // Sets the values directly in the model and not by dragging, so the texts are compared with
  // exact numbers.
  model->modifyElements([](VeskModel::Elements& list) {
    ElementLayer& l = list.back();
    l.scale = 0.6;
    l.rot = 45;
    l.x = -0.5;
    l.opacity = 1;
    l.y = 0;
    // The shadow rows exist only while the shadow is on, so without this the lookups of
    // fx.shadowDx and fx.shadowBlur would fail.
    l.shadowOn = true;
    l.shadowDx = 12;
    l.shadowBlur = 24;
    l.smooth = 0;
  });
  settle();
  const std::pair<const char*, const char*> cases[] = {
      {"layer.scale", "0.60"},  {"layer.rot", "+45.00"},     {"layer.x", "-0.50"},   {"layer.y", "+0.00"},
      {"layer.opacity", "100%"}, {"fx.shadowDx", "+12.00"}, {"fx.shadowBlur", "24.00"}, {"fx.smooth", "0.00"}};
  // Values that can go either way carry a sign, and zero takes a plus: y = 0 reads "+0.00". Scale,
  // blur and smooth have no sign, and opacity 1 is shown as "100%".
  for (const auto& [row, text] : cases) EXPECT_EQ(valueText(in(0, row)), text) << row;
}

TEST_F(LayersSectionTest, BlendMenuStoresTheLowerCaseName) {
  addLayer("Blend");
  // New layers already blend with "screen", so another mode is set first; otherwise picking SCREEN
  // would change nothing and the check would prove little.
  model->modifyElements([](VeskModel::Elements& list) { list.back().blend = "source-over"; });
  settle();
  click(in(0, "blendFace"));
  // Searched from the window's content item and not inside the block, because the open menu is not
  // part of the layer's block.
  QQuickItem* screen = find(window->contentItem(), "blend.screen");
  ASSERT_NE(screen, nullptr);
  const int before = schedules();
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(screen));
  settle();
  EXPECT_EQ(model->elements().back().blend, "screen");
  EXPECT_EQ(in(0, "blendFaceText")->property("text").toString(), "SCREEN");
  // One choice from the menu leads to one scheduled render.
  EXPECT_EQ(schedules() - before, 1);
}

TEST_F(LayersSectionTest, OpacityDragKeepsItsBlockAndRendersOnceAfterThePause) {
  addLayer("Drag");
  // A QPointer becomes null when its item is destroyed, so a rebuilt block shows up as a failed
  // check and not as a dangling pointer.
  QPointer<QQuickItem> blk = block(0);
  QPointer<QQuickItem> slider = sliderOf(in(0, "layer.opacity"));
  reveal(slider);
  // Finishes the render scheduled for the new layer, so the count taken next is a clean baseline
  // for the drag.
  flush();
  const int rendered = *renders;
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, onGroove(slider, 0.0));
  settle();
  // Starts below any valid opacity, so the first step also passes the strict comparison.
  double last = -1;
  for (int step = 1; step <= 20; ++step) {
    // Goes from 0.045 at step 1 to 0.9 at step 20, always to the right, so the opacity has to grow
    // each time.
    QTest::mouseMove(window, onGroove(slider, step / 20.0 * 0.9));
    settle();
    ASSERT_FALSE(slider.isNull()) << "slider rebuilt at step " << step;
    // Each move changes the layer list in the model. If the view rebuilt its blocks in response,
    // the slider would vanish under the pressed button and the drag would end.
    ASSERT_EQ(block(0), blk.data()) << step;
    EXPECT_TRUE(slider->property("pressed").toBool());
    const double v = model->elements().back().opacity;
    EXPECT_GT(v, last) << step;
    last = v;
  }
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, onGroove(slider, 0.9));
  settle();
  EXPECT_NEAR(model->elements().back().opacity, 0.9, 0.03);
  EXPECT_EQ(valueText(in(0, "layer.opacity")), "90%");
  EXPECT_EQ(*renders, rendered);  // nothing before the pause
  flush();
  // Twenty changes collapse into a single render, since each one only pushes the same pause
  // further.
  EXPECT_EQ(*renders - rendered, 1);
  EXPECT_EQ(block(0), blk.data());
}

TEST_F(LayersSectionTest, AfterMovingUpAScaleDragLandsOnTheMovedLayer) {
  const QUuid a = addLayer("A");
  const QUuid b = addLayer("B");
  // Remembers B's block at index 1, to tell a moved item from a newly built one after the reorder.
  QPointer<QQuickItem> blockOfB = block(1);
  click(in(1, "layerUp"));
  ASSERT_EQ(model->elements()[0].id, b);
  EXPECT_EQ(nameText(0), "B");
  EXPECT_EQ(block(0), blockOfB.data());  // moved, not rebuilt
  // Fetched after the move, through the new index, to show that the slider now writes to the layer
  // in this place.
  QQuickItem* slider = sliderOf(in(0, "layer.scale"));
  reveal(slider);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, onGroove(slider, 0.2));
  for (int step = 3; step <= 8; ++step) {
    QTest::mouseMove(window, onGroove(slider, step / 10.0));
    settle();
  }
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, onGroove(slider, 0.8));
  settle();
  // The scale slider spans 0.05 to 2.5, a range of 2.45, so 0.8 of the groove is 0.05 + 1.96 =
  // 2.01. The tolerance covers the rounding to pixels.
  EXPECT_NEAR(model->elements()[0].scale, 0.05 + 0.8 * 2.45, 0.08);
  EXPECT_EQ(model->elements()[1].id, a);
  // A kept the scale it was added with, so the drag did not reach the layer that used to be first.
  EXPECT_DOUBLE_EQ(model->elements()[1].scale, 0.5);
}

TEST_F(LayersSectionTest, UndoAndRedoKeepTheBlocks) {
  addLayer("A");
  addLayer("B");
  QPointer<QQuickItem> first = block(0);
  QPointer<QQuickItem> second = block(1);
  // Hiding a layer is a history step, which gives undo and redo something to act on.
  click(in(0, "layerVisible"));
  click(item("layers.undo"));
  EXPECT_TRUE(model->elements()[0].visible);
  click(item("layers.redo"));
  EXPECT_FALSE(model->elements()[0].visible);
  // The pointers are checked for null first, so that a destroyed block stops the test before the
  // comparison.
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(block(0), first.data());
  EXPECT_EQ(block(1), second.data());
  for (const char* id : {"oil", "halftone", "stained-glass"}) {
    // The content item of the button is its label; truncated would mean that the title no longer
    // fits after the updates.
    QQuickItem* label = item(QStringLiteral("layers.art.") + id)->property("contentItem").value<QQuickItem*>();
    EXPECT_FALSE(label->property("truncated").toBool()) << id;
  }
}

TEST_F(LayersSectionTest, StaleIdWritesNothing) {
  const QUuid a = addLayer("A");
  const QString s = a.toString(QUuid::WithoutBraces);
  // From here on the string names a layer that no longer exists, as it would for a control that
  // reacts a moment too late.
  model->removeElement(a);
  settle();
  // Taken after the removal, so that only the three refused calls are measured.
  const int before = schedules();
  EXPECT_FALSE(model->setElementValue(s, "opacity", 0.5));
  EXPECT_FALSE(model->setElementValue(s, "smooth", 2));
  EXPECT_FALSE(model->toggleElementShadow(s));
  EXPECT_EQ(schedules(), before);
  const QUuid b = addLayer("B");
  const QString t = b.toString(QUuid::WithoutBraces);
  const int after = schedules();
  // Here the layer exists but the write is not acceptable: an unknown blend name, a NaN, and a key
  // that takes no number. A refused write must not schedule a render.
  EXPECT_FALSE(model->setElementValue(t, "blend", "nonsense"));
  EXPECT_FALSE(model->setElementValue(t, "opacity", std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(model->setElementValue(t, "name", 1));
  EXPECT_EQ(schedules(), after);
}

TEST_F(LayersSectionTest, ArtStyleButtonsAreDisabledWhileAStyleRuns) {
  // Hands the picture back unchanged; the test is about the buttons while the job is waiting.
  ComponentsModelAccess::setArtStyle(*model, [](const QImage& image, const QString&) {
    return std::optional<QImage>(image);
  });
  EXPECT_FALSE(item("layers.busyNote")->isVisible());
  QQuickItem* oil = item("layers.art.oil");
  reveal(oil);
  // Cuts the button out of a fresh grab of the window, so two looks can be compared pixel by
  // pixel.
  auto look = [&] { return grab().copy(oil->mapRectToScene(QRectF(0, 0, oil->width(), oil->height())).toRect()); };
  const QImage enabledLook = look();
  // Another button than the one being watched is clicked, so the dimming of oil comes from the
  // busy state and not from the press.
  click(item("layers.art.halftone"));
  ASSERT_TRUE(model->artStyleBusy());  // the job waits in the executor
  EXPECT_TRUE(item("layers.busyNote")->isVisible());
  EXPECT_EQ(item("layers.busyNote")->property("text").toString(), QString::fromUtf8("创作手法计算中…"));
  const QStringList ids = model->artStyleIds();
  ASSERT_EQ(ids.size(), 22);
  for (const QString& id : ids) EXPECT_FALSE(item("layers.art." + id)->isEnabled()) << id.toStdString();
  EXPECT_NE(look(), enabledLook);  // drawn dimmed
  EXPECT_LT(oil->opacity(), 0.5);
  finishJobs();
  EXPECT_FALSE(model->artStyleBusy());
  for (const QString& id : ids) EXPECT_TRUE(item("layers.art." + id)->isEnabled());
  EXPECT_FALSE(item("layers.busyNote")->isVisible());
  // No layer existed or was selected, so the styled picture arrives as a new layer named after the
  // style.
  ASSERT_EQ(model->elements().size(), 1u);
  EXPECT_EQ(model->elements()[0].name, QString::fromUtf8("风格 · 半调版画 Halftone"));
}

TEST_F(LayersSectionTest, FlippedLayerStyledOnceStaysFlippedOnce) {
  ComponentsModelAccess::setArtStyle(*model, [](const QImage& image, const QString&) {
    return std::optional<QImage>(image);  // an identity style shows what the effects do
  });
  addLayer("Flip", halves(40, 20));
  click(in(0, "fx.flipH"));
  EXPECT_EQ(in(0, "fx.flipH")->property("text").toString(), QString::fromUtf8("翻转 H · 开"));
  // The flip is applied to the pixels after the debounce, so it has to be flushed before the image
  // is read.
  flush();
  auto leftIsBlue = [&] {
    // Columns 2 and 37 mirror each other in a width of 40 (39 - 2 = 37), and both lie well away
    // from the seam in the middle.
    const QImage img = model->elements()[0].image.convertToFormat(QImage::Format_RGBA8888);
    return img.pixelColor(2, 10).blue() > 200 && img.pixelColor(37, 10).red() > 200;
  };
  EXPECT_TRUE(leftIsBlue());
  click(in(0, "layerName"));  // select it
  click(item("layers.art.oil"));
  flush();
  // The style gets its picture from a layer whose flip is already in the pixels. Applying the flip
  // a second time to the result would put red on the left again.
  EXPECT_TRUE(leftIsBlue());  // flipped once, not back again
  // The flag stays on as well, so the button keeps telling the truth about the picture.
  EXPECT_TRUE(model->elements()[0].flipH);
}

TEST_F(LayersSectionTest, NewLayerEffectsAndTheTintSwatches) {
  addLayer("Tint");
  // Kept for the whole test, which works because edits to a layer do not rebuild its block.
  QQuickItem* blk = block(0);
  EXPECT_EQ(within(blk, "fx.flipH")->property("text").toString(), QString::fromUtf8("翻转 H"));
  EXPECT_EQ(within(blk, "fx.flipV")->property("text").toString(), QString::fromUtf8("翻转 V"));
  EXPECT_EQ(within(blk, "fx.shadow")->property("text").toString(), QString::fromUtf8("阴影 · 关"));
  // With the shadow off its rows are not merely hidden, they do not exist; find returns null for
  // them.
  EXPECT_EQ(find(blk, "fx.shadowColor.0"), nullptr);
  EXPECT_EQ(find(blk, "fx.shadowDx"), nullptr);
  // Samples the left edge of the swatch halfway into its first pixel, where the stroke is. A
  // stroke in the foreground colour marks the chosen swatch.
  auto strokeIsFg = [&](int i) {
    QQuickItem* sw = within(blk, "fx.swatch." + QString::number(i));
    reveal(sw);
    const QImage shot = grab();
    return near(shot.pixelColor(sw->mapToScene(QPointF(0.5, 9)).toPoint()), palette("fg"), 3);
  };
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(strokeIsFg(i)) << i;

  const int before = schedules();
  click(within(blk, "fx.swatch.2"));
  EXPECT_EQ(model->elements()[0].colorizeHex, "#FF8A2E");
  // The new layer had no tint strength, so choosing a colour also sets 0.45; without it the colour
  // would have no visible effect.
  EXPECT_DOUBLE_EQ(model->elements()[0].colorize, 0.45);
  EXPECT_EQ(valueText(within(blk, "fx.colorize")), "45%");
  EXPECT_TRUE(strokeIsFg(2));
  EXPECT_FALSE(strokeIsFg(1));
  // Colour and strength change together but schedule a single render.
  EXPECT_EQ(schedules() - before, 1);
  model->modifyElements([](VeskModel::Elements& l) { l[0].colorize = 0.7; });
  click(within(blk, "fx.swatch.5"));
  EXPECT_EQ(model->elements()[0].colorizeHex, "#32ADE6");
  // A strength that is already set, here 0.7, survives the choice of another colour.
  EXPECT_DOUBLE_EQ(model->elements()[0].colorize, 0.7);
  // A lower-case colour text is no swatch's.
  model->modifyElements([](VeskModel::Elements& l) { l[0].colorizeHex = "#32ade6"; });
  settle();
  // The match with the chosen colour is case-sensitive, so even swatch 5, which has the same
  // colour in capitals, is not marked.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(strokeIsFg(i)) << i;
}

TEST_F(LayersSectionTest, ShadowDefaultsAndColours) {
  addLayer("Shade");
  click(in(0, "fx.shadow"));
  // A copy taken right after the first click, so it holds the values that switching on the shadow
  // gave the layer.
  ElementLayer l = model->elements()[0];
  EXPECT_TRUE(l.shadowOn);
  // The opacity gets a visible default while offset and blur stay at zero.
  EXPECT_DOUBLE_EQ(l.shadowOpacity, 0.55);
  EXPECT_DOUBLE_EQ(l.shadowDx, 0);
  EXPECT_DOUBLE_EQ(l.shadowBlur, 0);
  EXPECT_EQ(in(0, "fx.shadow")->property("text").toString(), QString::fromUtf8("阴影 · 开"));
  const char* labels[] = {"黑", "白", "灰", "暖", "蓝"};
  for (int i = 0; i < 5; ++i) {
    QQuickItem* b = in(0, "fx.shadowColor." + QString::number(i));
    EXPECT_EQ(b->property("text").toString(), QString::fromUtf8(labels[i]));
    EXPECT_EQ(b->property("primary").toBool(), i == 0) << i;  // "#000000"
  }
  EXPECT_EQ(valueText(in(0, "fx.shadowOpacity")), "55%");
  click(in(0, "fx.shadowColor.3"));
  EXPECT_EQ(model->elements()[0].shadowHex, "#FFB070");
  EXPECT_TRUE(in(0, "fx.shadowColor.3")->property("primary").toBool());
  EXPECT_FALSE(in(0, "fx.shadowColor.0")->property("primary").toBool());
  // Off and on again keeps a chosen opacity.
  model->setElementValue(model->elements()[0].id.toString(), "shadowOpacity", 0.3);
  click(in(0, "fx.shadow"));
  EXPECT_FALSE(model->elements()[0].shadowOn);
  // Switching off removes the rows again but leaves the stored opacity in the layer.
  EXPECT_EQ(find(block(0), "fx.shadowOpacity"), nullptr);
  click(in(0, "fx.shadow"));
  // The default 0.55 is thus applied only when no opacity was set before.
  EXPECT_DOUBLE_EQ(model->elements()[0].shadowOpacity, 0.3);
  EXPECT_EQ(valueText(in(0, "fx.shadowOpacity")), "30%");
}

TEST_F(LayersSectionTest, EffectEditsOnTwoLayersInOneDebounceUpdateBoth) {
  addLayer("One");
  addLayer("Two");
  flush();
  // QImage changes its cache key when the pixels are changed or replaced, so a different key later
  // means that the layer received a new picture.
  const qint64 before0 = model->elements()[0].image.cacheKey();
  const qint64 before1 = model->elements()[1].image.cacheKey();
  click(in(0, "fx.swatch.4"));
  // Both edits happen before any timer fires, so they share one pause. If the pending work
  // remembered only the latest layer, the first would keep its old pixels.
  click(in(1, "fx.flipH"));
  EXPECT_EQ(timers->pendingCount() > 0, true);
  flush();
  EXPECT_NE(model->elements()[0].image.cacheKey(), before0);
  EXPECT_NE(model->elements()[1].image.cacheKey(), before1);
  // The tint shows in the first layer's pixels (green over red and blue).
  const QImage img = model->elements()[0].image.convertToFormat(QImage::Format_RGBA8888);
  // Column 5 lies in the red half, which has no green of its own, so the green must come from the
  // tint.
  EXPECT_GT(img.pixelColor(5, 10).green(), 40);
  // The second one is flipped.
  const QImage flipped = model->elements()[1].image.convertToFormat(QImage::Format_RGBA8888);
  // Column 2 was red before the flip.
  EXPECT_GT(flipped.pixelColor(2, 10).blue(), 200);
}

TEST_F(LayersSectionTest, ComponentsThenUndoRestoresTheEditedStarLayers) {
  click(item("layers.components"));
  ASSERT_EQ(model->elements().size(), 3u);
  EXPECT_EQ(nameText(1), QString::fromUtf8("★ Light leak"));
  // The 0.4 comes from the recipe's leak component.
  EXPECT_DOUBLE_EQ(model->elements()[1].opacity, 0.4);
  // The user's edit of a component layer (not a history step).
  QQuickItem* slider = sliderOf(in(1, "layer.opacity"));
  reveal(slider);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onGroove(slider, 0.8));
  settle();
  // Keeps the value the slider really produced, since the click lands on a whole pixel and may not
  // give exactly 0.8. The checks after the undo can then be exact.
  const double edited = model->elements()[1].opacity;
  EXPECT_NEAR(edited, 0.8, 0.03);
  const int rendered = *renders;
  // The second click replaces the component layers and does not add to them: there are still
  // three, and the opacity is back to the recipe's 0.4.
  click(item("layers.components"));
  flush();
  EXPECT_EQ(*renders - rendered, 1);
  ASSERT_EQ(model->elements().size(), 3u);
  EXPECT_DOUBLE_EQ(model->elements()[1].opacity, 0.4);
  click(item("layers.undo"));
  ASSERT_EQ(model->elements().size(), 3u);
  // The slider edit made no history step of its own, so the step recorded by the second click must
  // hold the list as it was then, edit included. A snapshot from an earlier moment would bring
  // back 0.4.
  EXPECT_DOUBLE_EQ(model->elements()[1].opacity, edited);
  EXPECT_EQ(valueText(in(1, "layer.opacity")), QString::asprintf("%.0f%%", edited * 100));
}

TEST_F(LayersSectionTest, EveryLabelHasItsGlyphs) {
  addLayer("Glyphs");
  // Opens the shadow rows and the cut note first, so that their texts exist and are checked too.
  click(in(0, "fx.shadow"));
  click(item("layers.fragment"));
  std::vector<QQuickItem*> found;
  collectTexts(body("elements"), found);
  // Guards the loop below, which would pass without checking anything if hardly any texts were
  // found.
  ASSERT_GT(found.size(), 60u);
  for (QQuickItem* t : found) {
    QString text = t->property("text").toString();
    const QFont font = t->property("font").value<QFont>();
    QTextLayout layout(text, font);
    layout.beginLayout();
    // Lines have to be created until none is left, between beginLayout and endLayout; without them
    // the layout has no glyph runs to look at.
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    // Glyph index 0 stands for a missing character in a font. The runs include those from fallback
    // fonts, so a Chinese label passes if some installed font covers it.
    for (const QGlyphRun& run : layout.glyphRuns())
      for (quint32 g : run.glyphIndexes()) EXPECT_NE(g, 0u) << text.toStdString();
  }
}

TEST_F(LayersSectionTest, NamesFromFilesShowLiterally) {
  // The name looks like markup on purpose. As plain text it appears with its tags; as rich text it
  // would show a bold x.
  addLayer("<b>x</b>");
  EXPECT_EQ(nameText(0), "<b>x</b>");
  EXPECT_EQ(in(0, "layerNameText")->property("textFormat").toInt(), int(Qt::PlainText));
}

TEST_F(LayersSectionTest, FragmentButtonTogglesTheMode) {
  // The same button starts and leaves the mode, and its title, look and note have to change with
  // the model both times.
  click(item("layers.fragment"));
  EXPECT_TRUE(model->fragmentMode());
  EXPECT_EQ(item("layers.fragment")->property("text").toString(), "Cancel cut");
  EXPECT_TRUE(item("layers.fragment")->property("primary").toBool());
  EXPECT_TRUE(item("layers.fragmentNote")->isVisible());
  click(item("layers.fragment"));
  EXPECT_FALSE(model->fragmentMode());
  EXPECT_EQ(item("layers.fragment")->property("text").toString(), "Cut fragment");
  EXPECT_FALSE(item("layers.fragmentNote")->isVisible());
}

}  // namespace
