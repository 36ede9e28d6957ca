// The element layer stack: the append rule, the bounded history with undo
// and redo, show, solo, duplicate, move, select and remove, the render list,
// the debounced layer effects against ElementFx, image files as layers and
// fragments cut out of the photo, placed where they were cut (checked with
// the core's own render).
#include "model_fixture.h"

#include "element_fx.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using ModelFixture::Fakes;

// The tests here read and set the model's underscore-named members through these static functions
// alone, so a renamed member needs changing in one place. The undo and redo accessors return
// references to the live stacks, so a size has to be copied out before the operation under test.
struct ElementsModelAccess {
  static const std::vector<VeskModel::Elements>& undo(const VeskModel& m) { return m.elementUndoStack_; }
  static const std::vector<VeskModel::Elements>& redo(const VeskModel& m) { return m.elementRedoStack_; }
  static void clearHistory(VeskModel& m) {
    m.elementUndoStack_.clear();
    m.elementRedoStack_.clear();
  }
  // A render is scheduled: on the recipe road, the recipe timer is pending.
  static bool renderPending(const VeskModel& m) { return m.recipeWork_ && m.recipeWork_->pending(); }
  // Needs recipeWork_ to exist already, whereas renderPending and fxPending treat a null timer as
  // not pending.
  static void cancelRender(VeskModel& m) { m.recipeWork_->cancel(); }
  static bool fxPending(const VeskModel& m) { return m.elementFxWork_ && m.elementFxWork_->pending(); }
  // The photo as a load leaves it (decoded and working picture the same).
  static void setPhoto(VeskModel& m, const QImage& image) {
    // Four bytes per pixel in a fixed order, which the row copy below relies on when it takes
    // width * 4 bytes from each scan line.
    const QImage img = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    m.sourceCG_ = img;
    m.width_ = img.width();
    m.height_ = img.height();
    // The rows are appended, so without this a second photo would land behind the pixels of the
    // first.
    m.origRGBA_.clear();
    for (int y = 0; y < img.height(); ++y)
      m.origRGBA_.insert(m.origRGBA_.end(), img.constScanLine(y), img.constScanLine(y) + size_t(img.width()) * 4);
    // A separate copy: later changes to the working picture leave the decoded one as it was.
    m.workRGBA_ = m.origRGBA_;
    m.sourceDataURL_ = Platform::jpegDataURL(img, 92);
  }
  static void resetSession(VeskModel& m) { m.resetElementSession(); }
};

namespace {

using A = ElementsModelAccess;

// Counts the notifications of the layer stack.
struct ElementsSpy {
  int n = 0;
  QMetaObject::Connection c;
  explicit ElementsSpy(VeskModel& m) { c = QObject::connect(&m, &VeskModel::elementsChanged, [this] { ++n; }); }
  // The lambda holds `this`, so the connection has to end with the spy. Otherwise a model that
  // outlives it would count into a dead object.
  ~ElementsSpy() { QObject::disconnect(c); }
  int count() const { return n; }
};

// PNG is lossless, so a data URL made here decodes to the same pixels, which the effect tests
// compare.
QString urlOf(const QImage& image) { return Platform::pngDataURL(image); }

QImage solid(int w, int h, QColor c) { return ModelFixture::solid(w, h, c); }

// A small picture with a distinct corner, so flips and crops show.
QImage marked(int w, int h) {
  // The corner is w/4 by h/3 in integer division, for example 6 by 6 pixels in a 24 by 18 picture.
  // It sits at the top left only, so a horizontal flip moves it to the other side.
  QImage img = solid(w, h, QColor(40, 80, 160));
  for (int y = 0; y < h / 3; ++y)
    for (int x = 0; x < w / 4; ++x) img.setPixelColor(x, y, QColor(250, 220, 10));
  return img;
}

// A model with an active recipe, wired to fake services. With the recipe set, a change leaves a
// pending timer instead of drawing at once, and `schedules` turns that timer into a yes or no
// answer.
struct Stack {
  // Declared before the model on purpose: members are destroyed in reverse order, so the model
  // goes first while the fakes it was built from still exist.
  Fakes fakes;
  QTemporaryDir files;
  std::unique_ptr<VeskModel> model;

  Stack() {
    model = std::make_unique<VeskModel>(fakes.services(std::nullopt));
    // The recipe road: every scheduled render shows as a pending recipe timer.
    Recipe recipe;
    recipe.id = QStringLiteral("r1");
    recipe.name = QStringLiteral("R1");
    model->assignActiveRecipe(recipe);
  }
  VeskModel& m() { return *model; }

  // Returns the id of the last layer, which is the new one because adding appends on top. Each
  // call also records one undo snapshot, so tests that count history read the size after their
  // adds.
  QUuid add(const QString& name, const QImage& image = solid(8, 6, Qt::red)) {
    m().addElement(name, image, urlOf(image), QStringLiteral("screen"), 0.7, 0.5, QStringLiteral("none"), 0);
    return m().elements().back().id;
  }
  // Bottom layer first, in stack order, hidden layers included.
  std::vector<QString> names() const {
    std::vector<QString> out;
    for (const ElementLayer& l : model->elements()) out.push_back(l.name);
    return out;
  }
  // Runs `op` and tells whether it scheduled a render.
  template <class F>
  bool schedules(F&& op) {
    // A render left pending by an earlier step would otherwise be taken for one scheduled by `op`.
    A::cancelRender(m());
    op();
    return A::renderPending(m());
  }
  // Fires the effects timer (and nothing else).
  void fireFx() {
    // fireAll does not pick out one timer, so the recipe timer is stopped first. That also means a
    // render pending afterwards was scheduled by the effects pass itself.
    A::cancelRender(m());
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test carries on after a failure.
    ASSERT_TRUE(A::fxPending(m()));
    fakes.timers->fireAll();
  }
  QString file(const QString& name) const { return files.filePath(name); }
};

// Decodes as UTF-8 because the expected names include the non-ASCII suffix of duplicated layers.
std::vector<QString> N(std::initializer_list<const char*> list) {
  std::vector<QString> out;
  for (const char* s : list) out.push_back(QString::fromUtf8(s));
  return out;
}

// ---- append rule and history -----------------------------------------------------------

TEST(ElementStack, AddAppendsOnTopWithNewLayerValuesRecordsHistoryAndRenders) {
  Stack s;
  const QImage img = solid(8, 6, Qt::red);
  EXPECT_TRUE(s.schedules([&] {
    s.m().addElement("a", img, urlOf(img), "multiply", 0.4, 0.3, "blur", 0.25);
  }));
  s.add("b");
  ASSERT_EQ(s.names(), N({"a", "b"}));
  const ElementLayer& a = s.m().elements()[0];
  EXPECT_EQ(a.blend, "multiply");
  EXPECT_DOUBLE_EQ(a.opacity, 0.4);
  EXPECT_DOUBLE_EQ(a.scale, 0.3);
  EXPECT_EQ(a.filter, "blur");
  EXPECT_DOUBLE_EQ(a.amount, 0.25);
  EXPECT_TRUE(a.visible);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.rot, 0);
  EXPECT_FALSE(a.sourceImage);
  EXPECT_FALSE(a.sourceDataURL);
  EXPECT_EQ(a.colorizeHex, "#FF3B7A");
  EXPECT_EQ(a.shadowHex, "#000000");
  EXPECT_FALSE(a.shadowOn);
  EXPECT_NE(a.id, s.m().elements()[1].id);
  // One snapshot per add, each holding the stack as it was before the change: first the empty
  // stack, then the one with "a" alone.
  EXPECT_EQ(A::undo(s.m()).size(), 2u);
  EXPECT_FALSE(s.m().selectedElementID());
  EXPECT_FALSE(s.m().soloElementID());
}

// Without a recipe a render is the plain composite, rebuilt at once.
TEST(ElementStack, OnThePlainRoadEveryChangeRebuildsThePreview) {
  // Stack is not used here because it assigns a recipe, and a scheduled render would then only
  // start a timer.
  Fakes fakes;
  VeskModel m(fakes.services(std::nullopt));
  A::setPhoto(m, solid(40, 30, Qt::black));
  int previews = 0;
  QObject::connect(&m, &VeskModel::previewChanged, [&] { ++previews; });
  // The layer has the size of the photo and is opaque at scale 1, so the centre pixel (20, 15) is
  // pure white while it shows and pure black while it is hidden.
  const QImage white = solid(40, 30, Qt::white);
  m.addElement("w", white, urlOf(white), "source-over", 1, 1, "none", 0);
  ASSERT_EQ(previews, 1);
  ASSERT_TRUE(m.preview());
  EXPECT_EQ(m.preview()->pixelColor(20, 15), QColor(Qt::white));
  m.toggleElementVisible(m.elements()[0].id);
  EXPECT_EQ(previews, 2);
  EXPECT_EQ(m.preview()->pixelColor(20, 15), QColor(Qt::black));
  m.elementUndo();
  EXPECT_EQ(previews, 3);
  EXPECT_EQ(m.preview()->pixelColor(20, 15), QColor(Qt::white));
  m.selectElement(m.elements()[0].id);  // no render
  EXPECT_EQ(previews, 3);
}

// The snapshots hold 0, 1, ... 20 layers. The bound of twenty drops the one with 0, so twenty
// undos end at the snapshot with one layer, named "0".
TEST(ElementStack, TwentyOneChangesKeepTwentySnapshotsAndTheOldestIsLost) {
  Stack s;
  for (int i = 0; i < 21; ++i) s.add(QString::number(i));
  EXPECT_EQ(A::undo(s.m()).size(), 20u);
  for (int i = 0; i < 20; ++i) s.m().elementUndo();
  // The empty stack before the first add is gone: the first layer stays.
  EXPECT_EQ(s.names(), N({"0"}));
  EXPECT_TRUE(A::undo(s.m()).empty());
  EXPECT_EQ(A::redo(s.m()).size(), 20u);
  // The two stacks together never exceed the bound.
  for (int i = 0; i < 7; ++i) s.m().elementRedo();
  // An undo or redo moves one entry from one stack to the other. After seven redos there are 7 to
  // undo and 13 to redo, and the live stack has grown from 1 layer to 8.
  EXPECT_EQ(A::undo(s.m()).size() + A::redo(s.m()).size(), 20u);
  EXPECT_EQ(s.m().elements().size(), 8u);
}

TEST(ElementStack, UndoRedoRestoreExactlyAndANewChangeEmptiesRedo) {
  Stack s;
  const QUuid a = s.add("a");
  s.add("b");
  // A copy by value, so that the move below cannot change what the undo is compared with.
  const VeskModel::Elements before = s.m().elements();
  s.m().moveElement(a, 1);
  ASSERT_EQ(s.names(), N({"b", "a"}));

  EXPECT_TRUE(s.schedules([&] { s.m().elementUndo(); }));
  EXPECT_EQ(s.names(), N({"a", "b"}));
  ASSERT_EQ(s.m().elements().size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(s.m().elements()[i].id, before[i].id);
    EXPECT_EQ(s.m().elements()[i].dataURL, before[i].dataURL);
  }
  EXPECT_TRUE(s.schedules([&] { s.m().elementRedo(); }));
  EXPECT_EQ(s.names(), N({"b", "a"}));

  // Undoing the move again leaves exactly one entry to redo. Adding "c" then starts a new line of
  // history, in which that old move no longer has a place, so the redo after it does nothing.
  s.m().elementUndo();
  ASSERT_EQ(A::redo(s.m()).size(), 1u);
  s.add("c");
  EXPECT_TRUE(A::redo(s.m()).empty());
  EXPECT_FALSE(s.schedules([&] { s.m().elementRedo(); }));
  EXPECT_EQ(s.names(), N({"a", "b", "c"}));
}

TEST(ElementStack, UndoAndRedoWithNothingToTakeChangeNothing) {
  Stack s;
  ElementsSpy spy(s.m());
  EXPECT_FALSE(s.schedules([&] { s.m().elementUndo(); }));
  EXPECT_FALSE(s.schedules([&] { s.m().elementRedo(); }));
  // Neither call may even notify: listeners would otherwise refresh for a stack that did not
  // change.
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(A::undo(s.m()).empty());
  EXPECT_TRUE(A::redo(s.m()).empty());
}

// A solo that names no layer makes the render list empty, so a solo left behind by the undo would
// blank out all layers. A selection does not affect rendering, and here it goes on naming the
// removed layer. Code that reads selectedElementID must therefore cope with an id that is not in
// the stack.
TEST(ElementStack, UndoClearsAVanishedSoloButKeepsAVanishedSelection) {
  Stack s;
  s.add("a");
  const QUuid b = s.add("b");
  s.m().toggleSoloElement(b);
  s.m().selectElement(b);
  // Solo and select record nothing, so the newest snapshot is still the one taken before "b" was
  // added.
  s.m().elementUndo();  // b was added by the last recorded change
  EXPECT_EQ(s.names(), N({"a"}));
  EXPECT_FALSE(s.m().soloElementID());
  ASSERT_TRUE(s.m().selectedElementID());
  EXPECT_EQ(*s.m().selectedElementID(), b);

  // A solo on a layer that survives the undo stays.
  Stack t;
  const QUuid keep = t.add("a");
  t.add("b");
  t.m().toggleSoloElement(keep);
  t.m().elementUndo();
  ASSERT_TRUE(t.m().soloElementID());
  EXPECT_EQ(*t.m().soloElementID(), keep);
}

// Compares addresses, not contents: QImage and QString share their data until one side is written
// to. Snapshots therefore cost little memory however large the pictures are. constBits and
// constData are used because the non-const versions would detach and break the sharing being
// checked.
TEST(ElementStack, SnapshotsShareThePicturesOfTheLiveStack) {
  Stack s;
  s.add("a", solid(300, 200, Qt::green));
  s.add("b");
  // The snapshot taken just before "b" was added, hence a single layer.
  const auto& snapshot = A::undo(s.m()).back();
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0].image.constBits(), s.m().elements()[0].image.constBits());
  EXPECT_EQ(snapshot[0].dataURL.constData(), s.m().elements()[0].dataURL.constData());
}

// ---- show, solo, select ----------------------------------------------------------------

TEST(ElementStack, VisibilityFlipsRecordsAndEndsTheSoloOfThatLayerOnly) {
  Stack s;
  const QUuid a = s.add("a");
  const QUuid b = s.add("b");
  s.m().toggleSoloElement(a);
  // Read after the solo, which adds no history, so the next visibility change must raise it by
  // exactly one.
  const size_t recorded = A::undo(s.m()).size();

  EXPECT_TRUE(s.schedules([&] { s.m().toggleElementVisible(b); }));
  EXPECT_FALSE(s.m().elements()[1].visible);
  ASSERT_TRUE(s.m().soloElementID());  // another layer: the solo stays
  EXPECT_EQ(A::undo(s.m()).size(), recorded + 1);

  s.m().toggleElementVisible(a);  // hiding the soloed layer ends the solo
  EXPECT_FALSE(s.m().elements()[0].visible);
  EXPECT_FALSE(s.m().soloElementID());
  // A hidden layer can be soloed, which sets up the opposite direction: showing it must end the
  // solo too.
  s.m().toggleSoloElement(a);
  s.m().toggleElementVisible(a);  // showing it ends it as well
  EXPECT_TRUE(s.m().elements()[0].visible);
  EXPECT_FALSE(s.m().soloElementID());

  const size_t now = A::undo(s.m()).size();
  // An unknown id is ignored altogether, unlike in removeElement, where it still records and
  // renders.
  EXPECT_FALSE(s.schedules([&] { s.m().toggleElementVisible(QUuid::createUuid()); }));
  EXPECT_EQ(A::undo(s.m()).size(), now);
}

TEST(ElementStack, SoloAndSelectToggleWithoutHistory) {
  Stack s;
  const QUuid a = s.add("a");
  const QUuid ghost = QUuid::createUuid();
  const size_t recorded = A::undo(s.m()).size();

  EXPECT_TRUE(s.schedules([&] { s.m().toggleSoloElement(ghost); }));  // no check that it exists
  EXPECT_EQ(*s.m().soloElementID(), ghost);
  // A different id replaces the current solo in one step. Only the id that is already soloed
  // switches it off.
  s.m().toggleSoloElement(a);
  EXPECT_EQ(*s.m().soloElementID(), a);
  EXPECT_TRUE(s.schedules([&] { s.m().toggleSoloElement(a); }));
  EXPECT_FALSE(s.m().soloElementID());

  // Selection is a matter of the interface alone: it toggles like the solo but causes neither a
  // render nor a snapshot.
  EXPECT_FALSE(s.schedules([&] { s.m().selectElement(a); }));
  EXPECT_EQ(*s.m().selectedElementID(), a);
  s.m().selectElement(a);
  EXPECT_FALSE(s.m().selectedElementID());
  EXPECT_EQ(A::undo(s.m()).size(), recorded);
}

// ---- render list -----------------------------------------------------------------------

TEST(ElementStack, RenderListNumbersByStackPositionAndHonoursTheSolo) {
  Stack s;
  // Three colours give three different data URLs, so a comparison of URLs tells which layer was
  // sent.
  const QUuid a = s.add("a", solid(4, 4, Qt::red));
  const QUuid b = s.add("b", solid(4, 4, Qt::green));
  const QUuid c = s.add("c", solid(4, 4, Qt::blue));
  s.m().modifyElements([](VeskModel::Elements& list) {
    ElementLayer& l = list[2];
    l.blend = "overlay";
    l.opacity = 0.3;
    l.scale = 1.7;
    l.x = -0.25;
    l.y = 0.5;
    l.rot = 33;
    l.filter = "posterize";
    l.amount = 0.6;
  });
  // Hiding the middle layer separates stack position from list position: "c" becomes the second
  // entry but keeps 1000 + 2 = 1002. Ids counted over the visible layers would give it 1001.
  s.m().toggleElementVisible(b);

  std::vector<ElementSpec> specs = s.m().elementSpecs();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].id, 1000);
  EXPECT_EQ(specs[1].id, 1002);
  const ElementLayer& top = s.m().elements()[2];
  // The whole struct is compared, so a member that is not named here must still have its default
  // value.
  const ElementSpec want{.id = 1002,
                         .dataURL = top.dataURL,
                         .blend = "overlay",
                         .opacity = 0.3,
                         .scale = 1.7,
                         .x = -0.25,
                         .y = 0.5,
                         .rot = 33,
                         .filter = "posterize",
                         .amount = 0.6};
  EXPECT_EQ(specs[1], want);

  // A soloed hidden layer goes alone, with its position's id.
  s.m().toggleSoloElement(b);
  // The solo overrides visibility in both directions: hidden "b" is sent, while "a" and "c" are
  // left out although they are visible.
  specs = s.m().elementSpecs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].id, 1001);
  EXPECT_EQ(specs[0].dataURL, s.m().elements()[1].dataURL);
  // A solo naming no layer sends nothing.
  s.m().toggleSoloElement(QUuid::createUuid());
  EXPECT_TRUE(s.m().elementSpecs().empty());
  (void)a;
  (void)c;
}

// ---- duplicate, move, remove -----------------------------------------------------------

TEST(ElementStack, DuplicateInsertsAboveWithTheSuffixAndEveryMember) {
  Stack s;
  const QUuid a = s.add("a");
  s.add("b");
  // Values that differ from those of a new layer, so a member the duplicate fails to copy shows up
  // as a mismatch.
  s.m().modifyElements([](VeskModel::Elements& list) {
    list[0].flipH = true;
    list[0].shadowOn = true;
    list[0].shadowBlur = 3;
    list[0].sourceImage = solid(2, 2, Qt::white);
    list[0].sourceDataURL = QStringLiteral("data:image/png;base64,AAAA");
    list[0].x = 0.4;
  });
  s.m().selectElement(a);
  EXPECT_TRUE(s.schedules([&] { s.m().duplicateElement(a); }));
  ASSERT_EQ(s.names(), N({"a", "a 副本", "b"}));
  const ElementLayer& orig = s.m().elements()[0];
  const ElementLayer& copy = s.m().elements()[1];
  EXPECT_NE(copy.id, orig.id);
  EXPECT_TRUE(copy.flipH);
  EXPECT_TRUE(copy.shadowOn);
  EXPECT_EQ(copy.shadowBlur, 3);
  EXPECT_DOUBLE_EQ(copy.x, 0.4);
  // The copy needs the source picture as well. Without it, a later effect run on the copy would
  // start from the already processed image and apply the effects twice.
  ASSERT_TRUE(copy.sourceImage);
  EXPECT_EQ(*copy.sourceImage, *orig.sourceImage);
  EXPECT_EQ(copy.sourceDataURL, orig.sourceDataURL);
  EXPECT_EQ(copy.dataURL, orig.dataURL);
  EXPECT_EQ(*s.m().selectedElementID(), a);  // selection unchanged

  // The suffix is appended to the name as it stands, with no numbering, so a copy of a copy
  // carries it twice. The new layer again goes directly above the one it was made from.
  s.m().duplicateElement(copy.id);
  EXPECT_EQ(s.names(), N({"a", "a 副本", "a 副本 副本", "b"}));

  const size_t recorded = A::undo(s.m()).size();
  EXPECT_FALSE(s.schedules([&] { s.m().duplicateElement(QUuid::createUuid()); }));
  EXPECT_EQ(A::undo(s.m()).size(), recorded);
}

// A move takes the layer out and puts it back at index `from` + `by`, which must lie in 0 to 2
// here. It is not a swap: "a" moved by 2 gives b, c, a, where a swap would give c, b, a. An
// out-of-range target is refused, not clamped to the end of the stack. The INT_MIN and INT_MAX
// rows call for a range check that survives extreme shifts: 1 + INT_MAX does not fit in an int.
TEST(ElementStack, MoveTable) {
  struct Case {
    int from;
    int by;
    // A move by 0 is carried out and recorded, so its row has to spell out the unchanged order. An
    // empty list would mean that the move was refused.
    std::vector<QString> want;  // empty: nothing happens
  };
  const std::vector<Case> cases = {
      {0, -1, {}},
      {2, 1, {}},
      {0, 3, {}},
      {1, INT_MIN, {}},
      {1, INT_MAX, {}},
      {0, 0, N({"a", "b", "c"})},  // in range: recorded, same order
      {0, 1, N({"b", "a", "c"})},
      {2, -1, N({"a", "c", "b"})},
      {0, 2, N({"b", "c", "a"})},
      {2, -2, N({"c", "a", "b"})},
  };
  for (const Case& c : cases) {
    Stack s;
    // Elements of a braced list are evaluated from left to right, so the layers are certain to be
    // added in the order a, b, c.
    const QUuid ids[3] = {s.add("a"), s.add("b"), s.add("c")};
    const size_t recorded = A::undo(s.m()).size();
    const bool rendered = s.schedules([&] { s.m().moveElement(ids[c.from], c.by); });
    SCOPED_TRACE(::testing::Message() << c.from << " by " << c.by);
    if (c.want.empty()) {
      EXPECT_EQ(s.names(), N({"a", "b", "c"}));
      EXPECT_EQ(A::undo(s.m()).size(), recorded);
      EXPECT_FALSE(rendered);
    } else {
      EXPECT_EQ(s.names(), c.want);
      EXPECT_EQ(A::undo(s.m()).size(), recorded + 1);
      EXPECT_TRUE(rendered);
    }
  }
  Stack s;
  s.add("a");
  EXPECT_FALSE(s.schedules([&] { s.m().moveElement(QUuid::createUuid(), 1); }));
}

TEST(ElementStack, RemoveKeepsOrderClearsSoloAndSelectionAndAlwaysRecords) {
  Stack s;
  s.add("a");
  const QUuid b = s.add("b");
  s.add("c");
  s.m().toggleSoloElement(b);
  s.m().selectElement(b);
  EXPECT_TRUE(s.schedules([&] { s.m().removeElement(b); }));
  EXPECT_EQ(s.names(), N({"a", "c"}));
  EXPECT_FALSE(s.m().soloElementID());
  EXPECT_FALSE(s.m().selectedElementID());

  // An id that matches nothing still records a snapshot and renders.
  const size_t recorded = A::undo(s.m()).size();
  const QUuid a = s.m().elements()[0].id;
  s.m().selectElement(a);
  // The snapshot and the render do not depend on a match. The selection is cleared only when it
  // names the removed layer, so "a" stays selected.
  EXPECT_TRUE(s.schedules([&] { s.m().removeElement(QUuid::createUuid()); }));
  EXPECT_EQ(A::undo(s.m()).size(), recorded + 1);
  EXPECT_EQ(s.names(), N({"a", "c"}));
  EXPECT_EQ(*s.m().selectedElementID(), a);
}

TEST(ElementStack, ResetSessionEmptiesHistoryAndIdsButKeepsTheLayers) {
  Stack s;
  const QUuid a = s.add("a");
  s.m().toggleSoloElement(a);
  s.m().selectElement(a);
  s.add("b");
  // Two adds and one undo leave one entry in each history stack, so the reset has something to
  // clear in both. The solo and the selection are on "a", which survives the undo, so they are
  // still set when the reset comes.
  s.m().elementUndo();
  ASSERT_FALSE(A::undo(s.m()).empty());
  ASSERT_FALSE(A::redo(s.m()).empty());
  A::resetSession(s.m());
  EXPECT_TRUE(A::undo(s.m()).empty());
  EXPECT_TRUE(A::redo(s.m()).empty());
  EXPECT_FALSE(s.m().soloElementID());
  EXPECT_FALSE(s.m().selectedElementID());
  EXPECT_EQ(s.m().elements().size(), 1u);
}

// ---- layer effects ---------------------------------------------------------------------

void setEffects(Stack& s, int index, bool flipH, double smooth, bool shadow) {
  s.m().modifyElements([&](VeskModel::Elements& list) {
    ElementLayer& l = list[size_t(index)];
    l.flipH = flipH;
    l.smooth = smooth;
    l.shadowOn = shadow;
    l.shadowDx = 10;
    l.shadowDy = 5;
    l.shadowBlur = 2;
    l.shadowOpacity = 0.6;
  });
}

// The first run keeps the untouched picture and its URL as the layer's source, and later runs
// start from that source again. A flip shows why: applied to its own result, a second run would
// turn the picture back instead of leaving it flipped.
TEST(ElementStack, EffectsRunFromTheSourcePictureAndNeverCompound) {
  Stack s;
  const QImage original = marked(24, 18);
  const QUuid a = s.add("a", original);
  const QString originalURL = s.m().elements()[0].dataURL;
  const size_t recorded = A::undo(s.m()).size();

  setEffects(s, 0, true, 0, true);
  EXPECT_TRUE(s.schedules([&] { s.m().applyElementFx(a); }));
  const ElementLayer& l = s.m().elements()[0];
  ASSERT_TRUE(l.sourceImage);
  EXPECT_EQ(*l.sourceImage, original);
  EXPECT_EQ(l.sourceDataURL, originalURL);
  const std::optional<QImage> want = ElementFx::process(original, l);
  ASSERT_TRUE(want);
  // The image is replaced within the call itself, while the data URL follows from a background
  // job. Between the two, the URL does not yet match the image.
  EXPECT_EQ(l.image, *want);
  // The data URL carries the new picture once its encoding job has landed.
  ModelFixture::drain(*s.fakes.jobs);
  // The view points into the temporary made by toLatin1, which lives until the end of this full
  // expression. The formats are aligned first because QImage's comparison takes the pixel format
  // into account.
  EXPECT_EQ(Platform::decodeDataURL(QByteArrayView(l.dataURL.toLatin1())).convertToFormat(want->format()), *want);

  // Running again with the same settings gives the same picture.
  s.m().applyElementFx(a);
  EXPECT_EQ(s.m().elements()[0].image, *want);
  // Clearing the settings brings the original back.
  setEffects(s, 0, false, 0, false);
  s.m().applyElementFx(a);
  EXPECT_EQ(s.m().elements()[0].image.convertToFormat(original.format()), original);
  EXPECT_EQ(A::undo(s.m()).size(), recorded);  // effect runs are not recorded

  EXPECT_FALSE(s.schedules([&] { s.m().applyElementFx(QUuid::createUuid()); }));
}

// The waiting layers have to be collected, not just the latest one: after the calls b, a, b a
// single remembered id would leave "a" without its effects.
TEST(ElementStack, EffectEditsOfTwoLayersWithinTheDebounceUpdateBoth) {
  Stack s;
  const QUuid a = s.add("a", marked(20, 10));
  const QUuid b = s.add("b", marked(16, 16));
  setEffects(s, 0, true, 0, false);
  setEffects(s, 1, true, 0, true);
  const int before = s.fakes.timers->schedules();
  s.m().scheduleElementFx(b);
  s.m().scheduleElementFx(a);
  s.m().scheduleElementFx(b);
  EXPECT_EQ(s.fakes.timers->lastDelayMs(), 80);
  EXPECT_EQ(s.fakes.timers->schedules() - before, 3);  // one timer, restarted
  EXPECT_FALSE(s.m().elements()[0].sourceImage);      // nothing before it fires

  // Connected after the edits and the scheduling, so it counts the notifications of the timer's
  // pass alone.
  ElementsSpy spy(s.m());
  s.fireFx();
  EXPECT_EQ(spy.count(), 1);  // both layers in one pass
  EXPECT_TRUE(A::renderPending(s.m()));
  EXPECT_FALSE(A::fxPending(s.m()));
  for (int i = 0; i < 2; ++i) {
    const ElementLayer& l = s.m().elements()[size_t(i)];
    ASSERT_TRUE(l.sourceImage) << i;
    // Each layer is checked against its own source and settings, which would reveal a pass that
    // mixed the two layers up.
    EXPECT_EQ(l.image, *ElementFx::process(*l.sourceImage, l)) << i;
  }
}

TEST(ElementStack, PendingEffectsOfARemovedLayerAreDropped) {
  Stack s;
  const QUuid a = s.add("a", marked(8, 8));
  s.m().scheduleElementFx(a);
  s.m().removeElement(a);
  ElementsSpy spy(s.m());
  // The removal leaves the timer running, which fireFx insists on, so the pass itself has to cope
  // with an id that is gone. With no layer to update it neither notifies nor schedules a render.
  s.fireFx();
  EXPECT_EQ(spy.count(), 0);
  EXPECT_FALSE(A::renderPending(s.m()));
}

// ---- image files -----------------------------------------------------------------------

TEST(ElementStack, ImageFileScaleAndNameTable) {
  struct Case {
    const char* file;
    int w, h;
    double scale;
    const char* name;
  };
  const Case cases[] = {
      {"wide.png", 3100, 2000, 0.2, "wide"},
      {"small.jpg", 400, 300, 1.0, "small"},
      {"strip.tif", 10000, 4, 0.1, "strip"},
      {"tall.png", 20, 6200, 0.1, "tall"},
      {"shot.v2.png", 620, 10, 1.0, "shot.v2"},
  };
  for (const Case& c : cases) {
    Stack s;
    SCOPED_TRACE(c.file);
    const QString path = s.file(c.file);
    // QImage::save picks the format from the suffix, so the rows cover PNG, JPEG and TIFF. Qt
    // handles TIFF through its additional image format plugins.
    ASSERT_TRUE(solid(c.w, c.h, QColor(10, 200, 30)).save(path));
    s.fakes.panels->push(path);
    EXPECT_TRUE(s.schedules([&] { s.m().addImageElement(); }));
    ASSERT_EQ(s.m().elements().size(), 1u);
    const ElementLayer& l = s.m().elements()[0];
    EXPECT_EQ(l.name, QString::fromUtf8(c.name));
    EXPECT_DOUBLE_EQ(l.scale, c.scale);
    EXPECT_EQ(l.blend, "screen");
    EXPECT_DOUBLE_EQ(l.opacity, 0.85);
    EXPECT_EQ(l.filter, "none");
    EXPECT_EQ(l.amount, 0);
    EXPECT_EQ(l.image.size(), QSize(c.w, c.h));
    // Only sizes are compared, since JPEG does not keep the exact pixel values.
    EXPECT_EQ(Platform::decodeDataURL(QByteArrayView(l.dataURL.toLatin1())).size(), QSize(c.w, c.h));
    EXPECT_EQ(A::undo(s.m()).size(), 1u);
  }
}

TEST(ElementStack, ImageFileCancelledOrUnreadableAddsNothing) {
  Stack s;
  // The scripted panel hands out its answers in the order they were pushed: a cancel, a file that
  // is no picture, a path that does not exist. The loop below makes one call for each.
  s.fakes.panels->pushCancel();
  const QString junk = s.file("junk.png");
  ASSERT_TRUE(TestSupport::writeAll(junk, "not a picture at all"));
  s.fakes.panels->push(junk);
  s.fakes.panels->push(s.file("missing.png"));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(s.schedules([&] { s.m().addImageElement(); }));
  EXPECT_TRUE(s.m().elements().empty());
  EXPECT_TRUE(A::undo(s.m()).empty());
  // Shows that all three calls reached the panel, so the empty stack is not the result of an early
  // return.
  ASSERT_EQ(s.fakes.panels->requests().size(), 3u);
  EXPECT_EQ(s.fakes.panels->requests()[0].kind, ScriptedPanels::Kind::OpenFile);
}

// ---- fragments -------------------------------------------------------------------------

TEST(ElementStack, FragmentNeedsAPhoto) {
  Stack s;
  s.m().beginFragment();
  EXPECT_EQ(s.m().recipeStatus(), "Open a photo first.");
  EXPECT_FALSE(s.m().fragmentMode());
}

// Points are fractions of the photo. The first call fixes the start at (0.6, 0.7), and the second
// only moves the other end to (0.2, 0.9). The rectangle is ordered whichever way the drag went: x
// runs from 0.2 to 0.6 and y from 0.7 to 0.9.
TEST(ElementStack, FragmentDragKeepsTheFirstStart) {
  Stack s;
  A::setPhoto(s.m(), marked(100, 50));
  s.m().beginFragment();
  EXPECT_TRUE(s.m().fragmentMode());
  EXPECT_FALSE(s.m().selectionRect());
  s.m().fragmentDragged(QPointF(0.6, 0.7), QPointF(0.5, 0.5));
  s.m().fragmentDragged(QPointF(0.0, 0.0), QPointF(0.2, 0.9));  // start ignored
  ASSERT_TRUE(s.m().selectionRect());
  const QRectF r = *s.m().selectionRect();
  EXPECT_DOUBLE_EQ(r.x(), 0.2);
  EXPECT_DOUBLE_EQ(r.y(), 0.7);
  EXPECT_DOUBLE_EQ(r.width(), 0.4);
  // In doubles, 0.9 - 0.7 misses 0.2 by more than EXPECT_DOUBLE_EQ allows, hence the explicit
  // tolerance.
  EXPECT_NEAR(r.height(), 0.2, 1e-12);
  s.m().cancelFragment();
  EXPECT_FALSE(s.m().fragmentMode());
  EXPECT_FALSE(s.m().selectionRect());
  // A new drag starts afresh.
  s.m().beginFragment();
  s.m().fragmentDragged(QPointF(0.1, 0.1), QPointF(0.3, 0.3));
  // Had the old start (0.6, 0.7) survived the cancel, the left edge would be 0.3.
  EXPECT_DOUBLE_EQ(s.m().selectionRect()->x(), 0.1);
}

// Each side has to be large enough by itself: the first row fails on its width although its height
// is 0.5. The rows outside the photo are big enough but have nothing left after clipping.
// Comparisons such as < and > are false for NaN, and converting NaN or infinity to an int is
// undefined, so those rows must be turned down before any pixel arithmetic.
TEST(ElementStack, FragmentSelectionsThatAddNothingStillLeaveFragmentMode) {
  struct Case {
    QPointF a, b;
  };
  const Case cases[] = {
      {{0.1, 0.1}, {0.13, 0.6}},              // 0.03 x 0.5: not greater than 0.03
      {{0.1, 0.1}, {0.6, 0.1}},               // no height
      {{1.5, 1.5}, {2.0, 2.0}},               // wholly outside the photo
      {{-3.0, 0.2}, {-1.0, 0.9}},             // wholly left of it
      {{0.0, 0.0}, {std::nan(""), 0.5}},      // not a number
      {{0.0, 0.0}, {INFINITY, INFINITY}},     // unbounded
  };
  for (const Case& c : cases) {
    Stack s;
    A::setPhoto(s.m(), marked(100, 50));
    s.m().beginFragment();
    s.m().fragmentDragged(c.a, c.b);
    // A refused selection must not cost a render, yet it still ends fragment mode, so the user has
    // to begin again for another try.
    EXPECT_FALSE(s.schedules([&] { s.m().commitFragment(); })) << c.b.x();
    EXPECT_TRUE(s.m().elements().empty());
    EXPECT_FALSE(s.m().fragmentMode());
    EXPECT_FALSE(s.m().selectionRect());
  }
  // Without a selection at all.
  Stack s;
  A::setPhoto(s.m(), marked(100, 50));
  s.m().beginFragment();
  s.m().commitFragment();
  EXPECT_TRUE(s.m().elements().empty());
  EXPECT_FALSE(s.m().fragmentMode());
}

TEST(ElementStack, FragmentCropRoundsOutwardClipsToThePhotoAndIsNamedByCount) {
  Stack s;
  const QImage photo = TestSupport::gradientImage(200, 100);
  A::setPhoto(s.m(), photo);
  s.add("one");
  s.add("two");
  s.m().beginFragment();
  // x 0.1025..0.5025 of 200 is 20.5..100.5, rounded out to 20..101; y
  // 0.203..0.815 of 100 is 20.3..81.5, rounded out to 20..82.
  s.m().fragmentDragged(QPointF(0.1025, 0.203), QPointF(0.5025, 0.815));
  EXPECT_TRUE(s.schedules([&] { s.m().commitFragment(); }));
  ASSERT_EQ(s.m().elements().size(), 3u);
  const ElementLayer& f = s.m().elements()[2];
  // The number is the count of all layers including the new one, not of fragments: two plain
  // layers come before it, so the first fragment is number 3.
  EXPECT_EQ(f.name, "Fragment 3");
  // QRect takes a position and a size, so columns 20 to 101 are 101 - 20 = 81 wide and rows 20 to
  // 82 are 62 high.
  EXPECT_EQ(f.image, photo.copy(QRect(20, 20, 81, 62)));
  EXPECT_EQ(f.blend, "source-over");
  EXPECT_EQ(f.opacity, 1);
  EXPECT_EQ(f.filter, "none");
  EXPECT_FALSE(s.m().fragmentMode());

  // Reaching past the right and bottom edges: clipped, never padded.
  s.m().beginFragment();
  // On a 200 by 100 photo this asks for x 180 to 280 and y 50 to 170, which leaves 20 by 50 pixels
  // after clipping. The clipping has to come before the crop because QImage::copy fills any area
  // outside the picture with blank pixels.
  s.m().fragmentDragged(QPointF(0.9, 0.5), QPointF(1.4, 1.7));
  s.m().commitFragment();
  ASSERT_EQ(s.m().elements().size(), 4u);
  EXPECT_EQ(s.m().elements()[3].name, "Fragment 4");
  EXPECT_EQ(s.m().elements()[3].image, photo.copy(QRect(180, 50, 20, 50)));
}

// The core draws the base photo at its fit scale; a fragment drawn over it
// with "difference" cancels it exactly where it was cut.
TEST(ElementStack, FragmentLandsWhereItWasCutInTheRender) {
  Stack s;
  // Neighbouring pixels differ strongly in this pattern, so a fragment placed even slightly off
  // would leave clear differences.
  QImage photo(1000, 500, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < photo.height(); ++y)
    for (int x = 0; x < photo.width(); ++x)
      photo.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
  A::setPhoto(s.m(), photo);
  s.m().beginFragment();
  s.m().fragmentDragged(QPointF(0.55, 0.1), QPointF(0.8, 0.7));
  s.m().commitFragment();
  ASSERT_EQ(s.m().elements().size(), 1u);
  const ElementLayer& f = s.m().elements()[0];
  const double fit = RecipeRenderer::photoScale(1000, 500);
  // The crop is in photo pixels, and the core draws the photo reduced by this factor, so the
  // fragment needs the same scale to match it in size.
  EXPECT_DOUBLE_EQ(f.scale, fit);

  RecipeParams params;
  // Grain and vignette would alter the pixels for reasons that have nothing to do with placement,
  // so both are off.
  params.grain = 0;
  params.vignette = 0;
  std::vector<ElementSpec> specs = s.m().elementSpecs();
  ASSERT_EQ(specs.size(), 1u);
  // Changed in the render list only; the layer in the stack keeps "source-over". The difference of
  // two equal colours is black, so correct placement shows as values near zero.
  specs[0].blend = "difference";
  const QString url = Platform::pngDataURL(photo);
  const auto render = [&](const std::vector<ElementSpec>& elements) {
    return RecipeRenderer::render(url, fit, params, std::nullopt, std::nullopt, SignatureMode::none, std::nullopt,
                                  1, 1, 0, 0, std::nullopt, 0, "screen", elements);
  };
  const ProjectResult placed = render(specs);
  // The photo is centred at 0.82: the fragment (x 550..800, y 50..350 of the
  // photo) covers canvas x 451..656, y 246..492; look well inside it.
  const auto maxDiff = [](const ProjectResult& r) {
    // The canvas is 820 wide, which gives the row stride in the index. The photo, 820 by 410 on
    // it, starts at y 205, so row 50 lands at 205 + 41 = 246. The window stays at least 9 pixels
    // inside the fragment, away from edges mixed with their surroundings by the scaling. Shifting
    // by 8 keeps the high byte of each 16-bit value, and alpha, the fourth channel, is skipped.
    int worst = 0;
    for (int y = 255; y < 480; ++y)
      for (int x = 460; x < 640; ++x)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, int(r.rgba16[(size_t(y) * 820 + size_t(x)) * 4 + size_t(c)] >> 8));
    return worst;
  };
  // Not exactly zero: the photo and the fragment are scaled separately, which may leave small
  // rounding differences.
  EXPECT_LE(maxDiff(placed), 2);
  // The same fragment at the centre does not cancel there: the check bites.
  specs[0].x = 0;
  specs[0].y = 0;
  EXPECT_GT(maxDiff(render(specs)), 40);
}

}  // namespace
