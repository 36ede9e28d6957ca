// The recipe preview controller: the debounce, the render snapshot, the
// staleness rules of renders, failures and variants with jobs finished in any
// order, the restyle pass of AUTO and ADAPT marks, making a recipe active and
// leaving it, the brush dab and its overlay picture, variants and the 16-bit
// export read back by Qt's PNG reader.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>

#include <cmath>
#include <limits>
#include <new>

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Reaches the model's private members for the tests. It stands outside the unnamed namespace
// below, so it is one type for the whole program and a class elsewhere can name it as a friend.
struct RecipeModelAccess {
  using Call = VeskModel::RecipeRenderCall;
  // Swaps the function a render job calls for its pixels. The tests install it before they start
  // the render it has to answer.
  static void setRender(VeskModel& m, VeskModel::RecipeRenderFn fn) { m.recipeRender_ = std::move(fn); }
  // The counter that tells a newer start from an older one. Each started render or variant run
  // raises it; clearing a recipe does not.
  static quint64 generation(const VeskModel& m) { return m.recipeGeneration_; }
  // The null check comes first because the work item may not exist yet, for example before the
  // first scheduled render.
  static bool renderPending(const VeskModel& m) { return m.recipeWork_ && m.recipeWork_->pending(); }
  // Sets the mark's picture, place and data URL together but not the signature mode, so a test
  // that wants the mark drawn also calls assignSignatureMode. A null QImage still leaves
  // signProcessed_ holding a value; clearMarkImage is what empties it.
  static void setMark(VeskModel& m, const QImage& processed, const QRectF& rect, const QString& dataURL) {
    m.signProcessed_ = processed;
    m.signRect_ = rect;
    m.customSignDataURL_ = dataURL;
  }
  // Keeps the data URL and the rectangle, which leaves the model as it is for a mark with a URL
  // but no picture to restyle.
  static void clearMarkImage(VeskModel& m) { m.signProcessed_.reset(); }
  // Leaves the photo open but without its data URL, the value that a recipe render needs before it
  // may start.
  static void dropPhotoURL(VeskModel& m) { m.sourceDataURL_.reset(); }
  static const VeskModel::OptText& photoURL(const VeskModel& m) { return m.sourceDataURL_; }
};

namespace {

using A = RecipeModelAccess;
using Call = VeskModel::RecipeRenderCall;
using ModelFixture::Fakes;

// 820, as the status lines below spell out. A brush mask therefore holds 820 * 820 = 672400 bytes,
// and a 16-bit RGBA result four times as many samples.
constexpr int kC = ProjectRenderer::canvas;

// A recipe with `overlays` blended passes and, when asked, two brush passes.
Recipe makeRecipe(const QString& id, const QString& name, int overlays = 0, bool brush = false,
                  std::optional<QString> lut = std::nullopt) {
  // The id matters as well as the name: applyRecipe opens sections by the id, and late results are
  // matched against the active recipe.
  Recipe r(id, name, QStringLiteral("sub"));
  r.lut = std::move(lut);
  // For a count of zero the field stays untouched instead of receiving an empty list.
  if (overlays > 0) {
    std::vector<RecipeFilter> passes;
    for (int i = 0; i < overlays; ++i) passes.emplace_back(std::nullopt, QStringLiteral("blur"), 0.5);
    r.overlays = passes;
  }
  // Having brush passes is what makes applyRecipe create a mask and lets paintBrush work, so tests
  // of the mask ask for them.
  if (brush)
    r.brush = RecipeBrush(std::vector<RecipeFilter>{RecipeFilter(std::nullopt, QStringLiteral("blur")),
                                                    RecipeFilter(std::nullopt, QStringLiteral("glitch"))});
  return r;
}

// A render whose 8-bit picture and summary carry a tag, with a 16-bit
// background of one grey level.
ProjectResult tagged(const QString& tag, uint16_t level = 0) {
  // The tag goes into the picture's text and into the summary, so a test can tell from the preview
  // or from the status line which render was published.
  ProjectResult r;
  r.width = kC;
  r.height = kC;
  r.image = QImage(kC, kC, QImage::Format_RGBA8888);
  r.image.fill(Qt::darkCyan);
  r.image.setText(QStringLiteral("tag"), tag);
  r.rgba16.assign(size_t(kC) * kC * 4, level);
  // Every fourth sample is alpha. It is set after the fill, so level 0 means opaque black and not
  // a transparent picture; the restyle tests depend on that background.
  for (size_t i = 3; i < r.rgba16.size(); i += 4) r.rgba16[i] = 65535;
  r.summary = QStringLiteral("project · 1 image(s) · 0 LUT(s) · ") + tag;
  return r;
}

// A model on fake services with a 160 x 120 photo open and a render stub
// that logs its calls. The stub answers a render whose exposure is 99 with an
// error, and tags each result with the call number.
struct Rig {
  // Declared before the model and so destroyed after it, which keeps the fake services alive as
  // long as the model that uses them.
  Fakes fakes;
  QTemporaryDir files;
  std::unique_ptr<VeskModel> model;
  // One entry for each call of the stub, failing calls included. Tests clear it to count from a
  // known point, which also restarts the tags at 1.
  std::vector<Call> calls;
  // Grey level of the 16-bit result, 0 for black and 65535 for white. The stub reads it at each
  // call, so it can be set after construction, as long as the job has not run.
  uint16_t background = 0;

  // Without a photo no render starts, yet recipes can be applied and masks painted; the brush
  // tests use that to keep the job list empty. The size decides the photo scale of the snapshot.
  explicit Rig(bool photo = true, QSize size = QSize(160, 120)) {
    model = std::make_unique<VeskModel>(fakes.services(std::nullopt));
    // The lambda keeps a pointer to this Rig, so the Rig has to stay where it was built.
    A::setRender(*model, [this](const Call& c) {
      calls.push_back(c);  // jobs run on the test's thread (held executor)
      // Tests reach this value through the recipe's grade. The call is logged before the throw, so
      // it still counts.
      if (c.params.exposure == 99) throw ProjectRenderError(QStringLiteral("core: bad document"));
      // The call was pushed first, so the first result is tagged 1.
      return tagged(QString::number(calls.size()), background);
    });
    if (photo) {
      const QString path = files.filePath(QStringLiteral("photo.png"));
      // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be
      // used in a constructor.
      EXPECT_TRUE(TestSupport::gradientImage(size.width(), size.height()).save(path, "PNG"));
      model->load(path);
      EXPECT_TRUE(A::photoURL(*model).has_value());
    }
  }
  VeskModel& m() { return *model; }
  ManualExecutor& jobs() { return *fakes.jobs; }
  // Runs one held job and then hands its posted result to the model. A job that has run leaves the
  // list and later ones move down, so calling this twice with index 0 runs two different jobs.
  void runAndDeliver(size_t index) {
    jobs().run(index);
    deliverPosted();
  }
  void drain() { ModelFixture::drain(jobs()); }
  QString previewTag() const {
    return model->preview() ? model->preview()->text(QStringLiteral("tag")) : QStringLiteral("<none>");
  }
};

// ---- staleness -------------------------------------------------------------------------------------

TEST(RecipeStaleness, OnlyTheNewestRenderPublishesWhateverOrderTheJobsEnd) {
  Rig rig;
  // Starts generation 1 with the recipe's own parameters; the job is held, so nothing has rendered
  // yet.
  rig.m().applyRecipe(makeRecipe("r1", "One", 2));  // job A
  rig.m().modifyParams([](RecipeParams& p) { p.exposure = 0.5; });
  // Starts generation 2 at once, with the exposure of 0.5 in its snapshot. Both jobs now wait, A
  // at index 0 and B at index 1.
  rig.m().renderRecipeNow();  // job B
  ASSERT_EQ(rig.jobs().size(), 2u);
  EXPECT_EQ(A::generation(rig.m()), 2u);

  rig.runAndDeliver(1);  // B first
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].params.exposure, 0.5);
  // B was started second but reached the stub first, so its tag is 1.
  EXPECT_EQ(rig.previewTag(), "1");
  EXPECT_EQ(rig.m().status(), QStringLiteral("820 × 820 · RECIPE"));
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("One · 2 overlay(s) · project · 1 image(s) · 0 LUT(s) · 1"));

  rig.runAndDeliver(0);  // A ends last: it sees the newer generation and stops before its core render
  EXPECT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.previewTag(), "1");
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("One · 2 overlay(s) · project · 1 image(s) · 0 LUT(s) · 1"));
}

// Here the older job has already rendered when the newer one starts, so the check inside the job
// cannot stop it. The counter has to be compared again when the result is delivered.
TEST(RecipeStaleness, AFinishedResultArrivingAfterANewerStartIsDropped) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  // Uses run without deliverPosted, which opens the gap between the end of a job and the arrival
  // of its result.
  rig.jobs().run(0);  // A rendered, its result posted but not delivered
  ASSERT_EQ(rig.calls.size(), 1u);
  rig.m().renderRecipeNow();  // B
  deliverPosted();            // A arrives: dropped
  EXPECT_FALSE(rig.m().recipeResult().has_value());
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("Rendering One…"));
  rig.drain();
  // A used up call 1 although its result was dropped, so B carries tag 2.
  EXPECT_EQ(rig.previewTag(), "2");
}

// Renders and variant runs share one counter, so starting either makes the other stale.
TEST(RecipeStaleness, VariantsAndRendersDropEachOther) {
  {  // variants started while a render runs drop the render
    Rig rig;
    rig.m().applyRecipe(makeRecipe("r1", "One"));
    const QString before = rig.m().status();
    // Raises the counter while the render job is still held at index 0; the variant job queues
    // behind it.
    rig.m().makeVariants(2);
    rig.runAndDeliver(0);
    EXPECT_FALSE(rig.m().recipeResult().has_value());
    EXPECT_EQ(rig.m().status(), before);
    // Index 0 again, but now the variant job, since the stale render has left the list.
    rig.runAndDeliver(0);
    EXPECT_EQ(rig.m().variants().size(), 2u);
    EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("2 variants · click one to keep it"));
    EXPECT_FALSE(rig.m().recipeResult().has_value()) << "variants leave the preview alone";
  }
  {  // a render started after a variant run drops the variants
    Rig rig;
    rig.m().applyRecipe(makeRecipe("r1", "One"));
    rig.drain();
    rig.m().makeVariants(3);
    // Overtakes the variant run before it has rendered a single set.
    rig.m().renderRecipeNow();
    rig.jobs().run(0);  // the variant job stops at once
    rig.jobs().run(0);
    deliverPosted();
    EXPECT_TRUE(rig.m().variants().empty());
    EXPECT_EQ(rig.calls.size(), 2u) << "the applied render and the newest one, no variant render";
    EXPECT_EQ(rig.previewTag(), "2");
  }
}

// clearRecipe leaves the counter alone, so the held job still renders. What happens next depends
// on its outcome: a picture has no active recipe to belong to and is dropped, while an error still
// reaches the status line.
TEST(RecipeStaleness, AfterClearingASuccessIsDroppedButAFailureIsShown) {
  {
    Rig rig;
    rig.m().applyRecipe(makeRecipe("r1", "One"));
    rig.m().clearRecipe();
    rig.drain();
    EXPECT_FALSE(rig.m().recipeResult().has_value());
    EXPECT_EQ(rig.m().recipeStatus(), QString());
    EXPECT_EQ(rig.m().status(), QStringLiteral("160 × 120 · NO FRAME")) << "the plain composite stays";
  }
  {
    Rig rig;
    Recipe failing = makeRecipe("r1", "One");
    // Becomes an exposure of 99 in the parameters, the value the stub answers with an error.
    failing.grade = RecipeGrade(99.0);
    rig.m().applyRecipe(failing);
    rig.m().clearRecipe();
    rig.drain();
    EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("Recipe failed: core: bad document"));
  }
}

// assignActiveRecipe changes the recipe without raising the counter. The counter check alone would
// let the result through; the comparison with the active recipe is what drops it.
TEST(RecipeStaleness, ASuccessForAnotherRecipeIsDroppedEvenWithTheSameCounter) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  rig.m().assignActiveRecipe(makeRecipe("r2", "Two"));  // no render started
  rig.drain();
  EXPECT_FALSE(rig.m().recipeResult().has_value());
  // Neither the dropped result nor the assignment writes a status, so the line from the start of
  // the render remains.
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("Rendering One…"));
}

// Whatever a render throws must come back as a status line. A job that let an exception escape
// would leave the model showing "Rendering One…".
TEST(RecipeStaleness, AFailureKeepsThePreviousResultAndAnyThrowStillPosts) {
  struct Case {
    const char* name;
    // Each case throws a different type, including an int that no handler for std::exception
    // catches. The text for std::bad_alloc comes from what(), whose wording belongs to the
    // standard library in use.
    std::function<void()> thrower;
    QString status;
  };
  const std::vector<Case> cases = {
      {"render error", [] { throw ProjectRenderError(QStringLiteral("LUT not found: x")); },
       QStringLiteral("Recipe failed: LUT not found: x")},
      {"out of memory", [] { throw std::bad_alloc(); }, QStringLiteral("Recipe failed: std::bad_alloc")},
      {"not an exception", [] { throw 7; }, QStringLiteral("Recipe failed: unknown error")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.m().applyRecipe(makeRecipe("r1", "One"));
    // A first good render gives the failure something that it must not replace.
    rig.drain();
    ASSERT_TRUE(rig.m().recipeResult().has_value());
    const QString statusBefore = rig.m().status();
    // The return type is written out because the body ends in return {}, from which none can be
    // deduced.
    A::setRender(rig.m(), [&c](const Call&) -> ProjectResult {
      c.thrower();
      return {};
    });
    rig.m().renderRecipeNow();
    rig.drain();
    EXPECT_EQ(rig.m().recipeStatus(), c.status);
    // Preview, result and status still describe the first render; the failure touched the recipe
    // status line and nothing else checked here.
    EXPECT_EQ(rig.previewTag(), "1");
    EXPECT_EQ(rig.m().recipeResult()->summary, QStringLiteral("project · 1 image(s) · 0 LUT(s) · 1"));
    EXPECT_EQ(rig.m().status(), statusBefore);
  }
}

// ---- debounce --------------------------------------------------------------------------------------

TEST(RecipeDebounce, EditsFoldIntoOneRenderAfterTheLast) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  rig.drain();
  // Taken as a baseline, so the count below covers the edits alone.
  const int schedulesBefore = rig.fakes.timers->schedules();
  // Three slider edits (30 ms apart in the window): each restarts the one timer.
  rig.m().modifyParams([](RecipeParams& p) { p.contrast = 0.1; });
  rig.m().scheduleRecipeRender();
  rig.m().assignSignOpacity(0.5);  // its change action schedules too
  rig.m().modifyParams([](RecipeParams& p) { p.contrast = 0.3; });
  rig.m().scheduleRecipeRender();
  // The three are the two explicit calls and the one from assignSignOpacity. modifyParams changes
  // values without scheduling, so its callers have to schedule for themselves.
  EXPECT_EQ(rig.fakes.timers->schedules() - schedulesBefore, 3);
  EXPECT_EQ(rig.fakes.timers->lastDelayMs(), 80);
  EXPECT_EQ(rig.fakes.timers->pendingCount(), 1);
  // No job exists until the timer fires; the snapshot is taken then and not at the first edit.
  EXPECT_EQ(rig.jobs().size(), 0u);
  EXPECT_EQ(rig.fakes.timers->fireAll(), 1);
  ASSERT_EQ(rig.jobs().size(), 1u);
  rig.drain();
  // One call from applyRecipe and one for the three edits together.
  ASSERT_EQ(rig.calls.size(), 2u);
  // The last value, not the 0.1 of the first edit, because the snapshot is made after the timer.
  EXPECT_EQ(rig.calls[1].params.contrast, 0.3);
  EXPECT_EQ(rig.calls[1].signOpacity, 0.5);
}

// A render started by hand already carries the newest values. If the timer stayed armed, it would
// start the same render again.
TEST(RecipeDebounce, RenderingNowCancelsThePendingRender) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  rig.m().scheduleRecipeRender();
  ASSERT_TRUE(A::renderPending(rig.m()));
  rig.m().renderRecipeNow();
  EXPECT_FALSE(A::renderPending(rig.m()));
  EXPECT_EQ(rig.fakes.timers->fireAll(), 0);
  // The jobs of applyRecipe and renderRecipeNow; firing the timers added none.
  EXPECT_EQ(rig.jobs().size(), 2u);
}

// renderRecipeNow checks for the photo URL before it cancels the timer, raises the counter or
// writes a status. Moving the cancel ahead of that check would lose the pending work this test
// expects to find.
TEST(RecipeDebounce, WithoutAPhotoURLNothingHappensNotEvenTheCancel) {
  // Two ways to have no URL: no photo opened, and a photo opened whose URL is gone.
  for (bool noPhotoAtAll : {true, false}) {
    SCOPED_TRACE(noPhotoAtAll ? "no photo" : "photo whose JPEG data URL failed");
    Rig rig(!noPhotoAtAll);
    if (!noPhotoAtAll) A::dropPhotoURL(rig.m());
    rig.m().applyRecipe(makeRecipe("r1", "One"));
    EXPECT_EQ(A::generation(rig.m()), 0u);
    // A marker text. A render that started would overwrite it with its "Rendering" line, and so
    // would a variant run.
    rig.m().assignRecipeStatus(QStringLiteral("earlier line"));
    // Scheduling does arm the timer without a URL; the check for the URL belongs to the start of
    // the render.
    rig.m().scheduleRecipeRender();
    rig.m().renderRecipeNow();
    rig.m().makeVariants(4);
    EXPECT_TRUE(A::renderPending(rig.m()));
    EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("earlier line"));
    EXPECT_EQ(A::generation(rig.m()), 0u);
    EXPECT_EQ(rig.jobs().size(), 0u);
  }
}

// There is nothing slow to debounce without a recipe, so scheduleRecipeRender rebuilds the
// composite directly, with neither timer nor job.
TEST(RecipeDebounce, WithoutARecipeAnEditRebuildsThePlainCompositeAtOnce) {
  Rig rig;
  // Emptied first, so a preview afterwards can come from nothing but the rebuild.
  rig.m().assignPreview(std::nullopt);
  rig.m().scheduleRecipeRender();
  EXPECT_TRUE(rig.m().preview().has_value());
  EXPECT_EQ(rig.m().status(), QStringLiteral("160 × 120 · NO FRAME"));
  EXPECT_EQ(rig.fakes.timers->pendingCount(), 0);
  EXPECT_EQ(rig.jobs().size(), 0u);
}

// ---- the snapshot ----------------------------------------------------------------------------------

TEST(RecipeSnapshot, TakesTheModelsValuesAndSharesItsBytes) {
  // Twice the canvas width, so the photo scale is 820 / 1640 = 0.5 and differs from 1.
  Rig rig(true, QSize(1640, 1230));
  rig.m().applyRecipe(makeRecipe("r1", "One", 1, true, QStringLiteral("recipe-lut")));
  rig.m().paintBrush(400, 400);
  rig.m().assignSignScale(0.25);
  rig.m().assignSignX(0.6);
  rig.m().assignSignY(0.7);
  // With a null picture there is nothing to restyle, so the custom mode still makes a single call
  // with this URL.
  A::setMark(rig.m(), QImage(), QRectF(), QStringLiteral("data:image/png;base64,AAAA"));
  rig.m().assignSignatureMode(SignatureMode::custom);
  rig.m().renderRecipeNow();
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("Rendering One…"));

  // Later edits do not reach the job.
  const QByteArray maskAtStart = rig.m().brushMask();
  rig.m().modifyParams([](RecipeParams& p) { p.saturation = 0; });
  rig.m().paintBrush(10, 10);
  rig.m().assignSignatureMode(SignatureMode::white);
  // The job of renderRecipeNow is the newest. The one from applyRecipe is still in the list before
  // it and is stale.
  const size_t last = rig.jobs().size() - 1;
  // Run without delivery: the logged call is what this test looks at.
  rig.jobs().run(last);
  ASSERT_EQ(rig.calls.size(), 1u);
  const Call& c = rig.calls[0];
  EXPECT_EQ(c.dataURL, *A::photoURL(rig.m()));
  EXPECT_DOUBLE_EQ(c.photoScale, 0.5) << "820 / 1640 of the working photo";
  // 1 is the value from before the edit to 0 above.
  EXPECT_EQ(c.params.saturation, 1);
  EXPECT_EQ(c.params.overlays.size(), 1u);
  EXPECT_EQ(c.lut, std::optional<QString>(QStringLiteral("recipe-lut")));
  EXPECT_EQ(c.signature, SignatureMode::custom);
  EXPECT_EQ(c.customSignDataURL, std::optional<QString>(QStringLiteral("data:image/png;base64,AAAA")));
  EXPECT_EQ(c.signScale, 0.25);
  EXPECT_EQ(c.signX, 0.6);
  EXPECT_EQ(c.signY, 0.7);
  EXPECT_EQ(c.brushMask, maskAtStart);
  EXPECT_NE(c.brushMask, rig.m().brushMask()) << "the second dab came after the snapshot";
}

// Qt's containers share their bytes until one copy is changed, so equal data pointers prove that
// the snapshot did not duplicate the mask or the photo text. constData is used because it does not
// detach.
TEST(RecipeSnapshot, CopiesNoPixels) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One", 0, true));
  rig.drain();
  const char* modelMask = rig.m().brushMask().constData();
  const QChar* modelPhoto = A::photoURL(rig.m())->constData();
  // The expectations sit inside the stub and would pass unnoticed if it were never called; this
  // flag shows that it was.
  bool checked = false;
  A::setRender(rig.m(), [&](const Call& c) {
    EXPECT_EQ(c.brushMask.constData(), modelMask);
    EXPECT_EQ(c.dataURL.constData(), modelPhoto);
    checked = true;
    return tagged(QStringLiteral("x"));
  });
  rig.m().renderRecipeNow();
  rig.drain();
  EXPECT_TRUE(checked);
}

TEST(RecipeSnapshot, TheLutOverrideAndTheCustomMarkFollowTheirRules) {
  // recipeLut and override are the inputs, lut and mark what the call must carry. Each case has a
  // stored mark, so mark depends on the signature mode alone.
  struct Case {
    const char* name;
    std::optional<QString> recipeLut;
    std::optional<QString> override;
    SignatureMode mode;
    std::optional<QString> lut;
    bool mark;
  };
  const std::vector<Case> cases = {
      {"recipe lut", QStringLiteral("own"), std::nullopt, SignatureMode::none, QStringLiteral("own"), false},
      {"override wins", QStringLiteral("own"), QStringLiteral("look"), SignatureMode::custom,
       QStringLiteral("look"), true},
      {"no lut at all", std::nullopt, std::nullopt, SignatureMode::white, std::nullopt, false},
      {"override without a recipe lut", std::nullopt, QStringLiteral("look"), SignatureMode::vizedir,
       QStringLiteral("look"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    A::setMark(rig.m(), QImage(), QRectF(), QStringLiteral("data:image/png;base64,BBBB"));
    rig.m().applyRecipe(makeRecipe("r1", "One", 0, false, c.recipeLut));
    // Has to follow applyRecipe, which sets the model's LUT back to the recipe's own.
    if (c.override) rig.m().assignRecipeLut(c.override);
    rig.m().assignSignatureMode(c.mode);
    rig.m().renderRecipeNow();
    rig.drain();
    ASSERT_EQ(rig.calls.size(), 1u) << "the render of applyRecipe stopped before its core call";
    EXPECT_EQ(rig.calls[0].lut, c.lut);
    EXPECT_EQ(rig.calls[0].customSignDataURL.has_value(), c.mark);
    EXPECT_TRUE(rig.calls[0].brushMask.isEmpty()) << "no brush passes, no mask";
  }
}

// A hidden layer is left out of the call, while the others keep their order and their ids.
TEST(RecipeSnapshot, SendsTheVisibleLayersInStackOrder) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  rig.drain();
  const QImage red = ModelFixture::solid(8, 8, Qt::red);
  for (const char* name : {"a", "b", "c"})
    rig.m().addElement(QString::fromUtf8(name), red, Platform::pngDataURL(red), QStringLiteral("screen"), 0.5, 0.3,
                       QStringLiteral("none"), 0);
  ASSERT_EQ(rig.m().elements().size(), 3u);
  // The layers got the ids 1000, 1001 and 1002 in the order they were added. Hiding the middle one
  // shows that the gap does not renumber the rest.
  rig.m().toggleElementVisible(rig.m().elements()[1].id);
  rig.calls.clear();
  rig.m().renderRecipeNow();
  rig.drain();
  ASSERT_EQ(rig.calls.size(), 1u);
  ASSERT_EQ(rig.calls[0].elements.size(), 2u);
  EXPECT_EQ(rig.calls[0].elements[0].id, 1000);
  EXPECT_EQ(rig.calls[0].elements[1].id, 1002);
  EXPECT_EQ(rig.calls[0].elements[1].blend, QStringLiteral("screen"));
}

// ---- the restyle pass ------------------------------------------------------------------------------

// A 40 x 20 white mark, opaque in its middle.
QImage markPicture() {
  // A new QImage has undefined pixels, so it is filled before the block is drawn. The block covers
  // x 5 to 34 and y 5 to 14, which is 300 opaque pixels inside a clear border.
  QImage mark(40, 20, QImage::Format_RGBA8888_Premultiplied);
  mark.fill(Qt::transparent);
  for (int y = 5; y < 15; ++y)
    for (int x = 5; x < 35; ++x) mark.setPixelColor(x, y, Qt::white);
  return mark;
}

// The mean red of the opaque pixels of a PNG data URL (straight colour).
double meanInk(const QString& url) {
  // Converted to straight colour, so that red is the ink itself and not the ink multiplied by
  // alpha.
  const QImage image = Platform::decodeDataURL(url.toLatin1()).convertToFormat(QImage::Format_RGBA8888);
  double sum = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Half-covered edge pixels are skipped; the mean describes the solid ink.
      if (c.alpha() == 255) {
        sum += c.red();
        ++n;
      }
    }
  // -1 lies outside the colour range and means that the picture had no opaque pixel.
  return n ? sum / n : -1;
}

// A restyled mark needs two render calls in one job: the first draws the picture without a mark,
// the ink is chosen against it, and the second draws with the recoloured mark.
TEST(RecipeRestyle, AutoAndAdaptInksRestyleTheMarkAgainstAFirstPass) {
  const QString stored = QStringLiteral("data:image/png;base64,U1RPUkVE");
  struct Case {
    QString ink;
    bool restyle;
  };
  // Only the fixed inks, white and black in either letter case, skip the first pass. An unknown
  // name such as Sepia is treated like AUTO.
  const std::vector<Case> cases = {
      {"AUTO", true}, {"ADAPT", true}, {"auto", true}, {"adapt", true}, {"Sepia", true},
      {"", true},     {"WHITE", false}, {"black", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ink.toStdString());
    Rig rig;
    A::setMark(rig.m(), markPicture(), QRectF(700, 760, 80, 40), stored);
    rig.m().assignSignatureMode(SignatureMode::custom);
    rig.m().applyRecipe(makeRecipe("r1", "One"));
    rig.drain();
    // Drops the calls of applyRecipe, which ran with the ink the model started with.
    rig.calls.clear();
    rig.m().modifySignInk([&](QString& ink) { ink = c.ink; });
    rig.m().renderRecipeNow();
    rig.drain();
    ASSERT_EQ(rig.calls.size(), c.restyle ? 2u : 1u);
    const Call& final = rig.calls.back();
    EXPECT_EQ(final.signature, SignatureMode::custom);
    ASSERT_TRUE(final.customSignDataURL.has_value());
    if (c.restyle) {
      // The first pass must leave the mark out, or the ink would be matched against the old mark
      // instead of the background.
      EXPECT_EQ(rig.calls[0].signature, SignatureMode::none);
      EXPECT_FALSE(rig.calls[0].customSignDataURL.has_value());
      // Equal parameters in both passes keep the ink matched to the background that the final
      // picture really has.
      EXPECT_EQ(rig.calls[0].params, final.params);
      EXPECT_EQ(rig.calls[0].signScale, final.signScale);
      EXPECT_NE(*final.customSignDataURL, stored);
      EXPECT_TRUE(final.customSignDataURL->startsWith(QLatin1String("data:image/png;base64,")));
    } else {
      EXPECT_EQ(*final.customSignDataURL, stored);
    }
    EXPECT_EQ(rig.previewTag(), c.restyle ? "2" : "1") << "the result is the second pass";
  }
}

// The same white mark is rendered over black and over white. The second run shows that its colour
// is really changed, since the source would already pass as light ink.
TEST(RecipeRestyle, TheInkFollowsTheFirstPassBackground) {
  double ink[2] = {0, 0};
  for (int bright = 0; bright < 2; ++bright) {
    Rig rig;
    // Set before drain, where the stub builds the first pass from it.
    rig.background = bright ? 65535 : 0;
    A::setMark(rig.m(), markPicture(), QRectF(100, 100, 80, 40), Platform::pngDataURL(markPicture()));
    rig.m().assignSignatureMode(SignatureMode::custom);
    rig.m().applyRecipe(makeRecipe("r1", "One"));
    rig.drain();
    ASSERT_EQ(rig.calls.size(), 2u);
    // Call 1 is the second pass and carries the restyled mark.
    ink[bright] = meanInk(*rig.calls[1].customSignDataURL);
  }
  EXPECT_GT(ink[0], 200) << "light ink over a black render";
  EXPECT_LT(ink[1], 55) << "dark ink over a white render";
}

// The restyle needs both a mark picture and the custom mode. Each half of this test takes one of
// the two away.
TEST(RecipeRestyle, WithoutAMarkImageOrOutsideTheCustomModeThereIsOnePass) {
  Rig rig;
  A::setMark(rig.m(), markPicture(), QRectF(100, 100, 80, 40), QStringLiteral("data:image/png;base64,FILE"));
  A::clearMarkImage(rig.m());  // a file mark: nothing to restyle
  rig.m().assignSignatureMode(SignatureMode::custom);
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  rig.drain();
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].customSignDataURL, std::optional<QString>(QStringLiteral("data:image/png;base64,FILE")));

  rig.calls.clear();
  // Brings the picture back, so the missing second pass below can be put down to the mode alone.
  A::setMark(rig.m(), markPicture(), QRectF(100, 100, 80, 40), QStringLiteral("data:image/png;base64,FILE"));
  rig.m().assignSignatureMode(SignatureMode::white);
  rig.drain();  // the change action only scheduled
  // Changing the mode only armed the timer, so the job appears after this call and the next drain
  // runs it.
  rig.fakes.timers->fireAll();
  rig.drain();
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_FALSE(rig.calls[0].customSignDataURL.has_value());
}

// Choosing a file has to discard the picture of the earlier asset. If it stayed, the restyle would
// draw the asset in place of the chosen file.
TEST(RecipeRestyle, AFileChosenAfterAnAssetIsDrawnUnstyled) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  const QString root = ModelFixture::buildLooksRoot(top.path());
  Fakes fakes;
  VeskModel m(fakes.services(root));
  std::vector<Call> calls;
  A::setRender(m, [&](const Call& c) {
    calls.push_back(c);
    return tagged(QString::number(calls.size()));
  });
  QTemporaryDir files;
  const QString photo = files.filePath(QStringLiteral("p.png"));
  ASSERT_TRUE(TestSupport::gradientImage(64, 48).save(photo, "PNG"));
  m.load(photo);
  m.applyRecipe(makeRecipe("r1", "One"));
  m.selectSignature(QStringLiteral("s1"));  // asset A: an AUTO mark
  ASSERT_EQ(m.signatureMode(), SignatureMode::custom);
  // Makes the job from applyRecipe stale, so the two calls counted below belong to this render.
  m.renderRecipeNow();
  ModelFixture::drain(*fakes.jobs);
  ASSERT_EQ(calls.size(), 2u) << "the asset mark is restyled";

  const QString file = files.filePath(QStringLiteral("logo.png"));
  const QImage logo = ModelFixture::solid(30, 10, Qt::magenta);
  ASSERT_TRUE(logo.save(file, "PNG"));
  // The answer is queued before the model opens the panel, because the scripted panel replies from
  // its list.
  fakes.panels->push(file);
  m.chooseCustomSignature();  // file F
  calls.clear();
  m.renderRecipeNow();
  ModelFixture::drain(*fakes.jobs);
  ASSERT_EQ(calls.size(), 1u) << "no restyle pass over the chosen file";
  ASSERT_TRUE(calls[0].customSignDataURL.has_value());
  // One pass alone would not show whose picture was sent. Size and colour identify the chosen
  // file, with its magenta left as it was.
  const QImage drawn = Platform::decodeDataURL(calls[0].customSignDataURL->toLatin1());
  ASSERT_EQ(drawn.size(), logo.size());
  EXPECT_EQ(drawn.pixelColor(5, 5), QColor(Qt::magenta));
}

TEST(RecipeRestyle, AFailingFirstPassFailsTheRender) {
  Rig rig;
  A::setMark(rig.m(), markPicture(), QRectF(100, 100, 80, 40), Platform::pngDataURL(markPicture()));
  rig.m().assignSignatureMode(SignatureMode::custom);
  A::setRender(rig.m(), [&](const Call& c) -> ProjectResult {
    rig.calls.push_back(c);
    // Signature none marks the first pass here, since the model itself is in custom mode.
    if (c.signature == SignatureMode::none) throw ProjectRenderError(QStringLiteral("first pass broke"));
    return tagged(QStringLiteral("never"));
  });
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  rig.drain();
  // The second pass is not tried after the first has thrown, so the mark is never drawn in a
  // guessed ink.
  EXPECT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("Recipe failed: first pass broke"));
  EXPECT_FALSE(rig.m().recipeResult().has_value());
}

// ---- the recipe road -------------------------------------------------------------------------------

TEST(RecipeRoad, ApplyingSetsParametersSectionsAndTheMask) {
  // elementsOpen follows the start of the id: "aura-glow" and "bone1" open the elements section,
  // "myaura" does not. brushOpen follows the presence of brush passes.
  struct Case {
    const char* name;
    Recipe recipe;
    bool elementsOpen;
    bool brushOpen;
  };
  const std::vector<Case> cases = {
      {"plain", makeRecipe("plain", "P"), false, false},
      {"aura", makeRecipe("aura-glow", "A"), true, false},
      {"bone with brush", makeRecipe("bone1", "B", 0, true), true, true},
      {"brush", makeRecipe("x-brush", "X", 0, true), false, true},
      {"aura inside the id", makeRecipe("myaura", "M"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // A painted mask, an override LUT, variants and brush mode from before.
    rig.m().applyRecipe(makeRecipe("old", "Old", 0, true));
    rig.m().paintBrush(300, 300);
    rig.m().assignRecipeLut(QStringLiteral("override"));
    rig.m().assignBrushMode(true);
    rig.m().assignVariants({VariantThumb{0, QImage(), RecipeParams{}}});
    // Removed so that an open elements section afterwards is the work of the recipe under test.
    rig.m().modifyOpenSections([](VeskModel::StringSet& s) { s.erase(QStringLiteral("elements")); });

    rig.m().applyRecipe(c.recipe);
    EXPECT_EQ(rig.m().activeRecipe()->id, c.recipe.id);
    RecipeParams expected = RecipeParams::from(c.recipe);
    EXPECT_EQ(rig.m().params().brushOverlays.size(), expected.brushOverlays.size());
    EXPECT_EQ(rig.m().recipeLut(), c.recipe.lut);
    EXPECT_TRUE(rig.m().variants().empty());
    EXPECT_FALSE(rig.m().brushMode());
    EXPECT_EQ(rig.m().openSections().count(QStringLiteral("elements")), c.elementsOpen ? 1u : 0u);
    EXPECT_EQ(rig.m().openSections().count(QStringLiteral("brush")), c.brushOpen ? 1u : 0u);
    if (c.brushOpen) {
      // The comparison covers length and content, so neither a short mask nor a byte left from the
      // earlier dab would pass.
      EXPECT_EQ(rig.m().brushMask(), QByteArray(kC * kC, '\0')) << "a clean mask";
      ASSERT_TRUE(rig.m().brushMaskImage().has_value());
      EXPECT_EQ(rig.m().brushMaskImage()->size(), QSize(kC, kC));
    } else {
      EXPECT_TRUE(rig.m().brushMask().isEmpty());
      EXPECT_FALSE(rig.m().brushMaskImage().has_value());
    }
    EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("Rendering ") + c.recipe.name + QStringLiteral("…"));
  }
}

// A variant replaces the parameters and keeps the chosen LUT. A reset restores both from the
// recipe. Neither touches the painted mask, and each starts one render.
TEST(RecipeRoad, ResetAndVariantKeepWhatTheyShould) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One", 1, true, QStringLiteral("own")));
  rig.m().paintBrush(100, 100);
  // Shares the model's bytes for now; if the model wrote to its mask, the two would separate and
  // this copy would keep the painted state.
  const QByteArray painted = rig.m().brushMask();
  rig.m().modifyParams([](RecipeParams& p) { p.exposure = 1.5; });
  rig.m().assignRecipeLut(QStringLiteral("look"));

  const quint64 g = A::generation(rig.m());
  RecipeParams variant;
  variant.contrast = 0.7;
  rig.m().applyVariant(VariantThumb{3, QImage(), variant});
  EXPECT_EQ(rig.m().params(), variant);
  EXPECT_EQ(rig.m().recipeLut(), std::optional<QString>(QStringLiteral("look")));
  EXPECT_EQ(A::generation(rig.m()), g + 1);

  rig.m().resetRecipeParams();
  EXPECT_EQ(rig.m().params().exposure, 0);
  // The variant had replaced the recipe's overlay pass with none, and the reset brings it back.
  EXPECT_EQ(rig.m().params().overlays.size(), 1u);
  EXPECT_EQ(rig.m().recipeLut(), std::optional<QString>(QStringLiteral("own")));
  EXPECT_EQ(rig.m().brushMask(), painted) << "the mask does not change";
  EXPECT_EQ(A::generation(rig.m()), g + 2);

  rig.m().clearRecipe();
  // Read after the clearing, so the check below concerns the reset and the variant alone.
  const quint64 cleared = A::generation(rig.m());
  rig.m().resetRecipeParams();
  rig.m().applyVariant(VariantThumb{0, QImage(), RecipeParams{}});
  EXPECT_EQ(A::generation(rig.m()), cleared) << "without a recipe both do nothing";
  EXPECT_EQ(rig.m().params().exposure, 0);
}

// What belongs to the recipe on screen goes away, while the parameters and the LUT stay as they
// were.
TEST(RecipeRoad, ClearingLeavesTheRecipeRoadAndKeepsParameters) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One", 0, true, QStringLiteral("own")));
  rig.drain();
  rig.m().makeVariants(2);
  rig.drain();
  rig.m().modifyParams([](RecipeParams& p) { p.grain = 0.9; });
  rig.m().assignBrushMode(true);
  rig.m().assignFragmentMode(true);
  rig.m().assignSelectionRect(QRectF(0.1, 0.1, 0.2, 0.2));
  const quint64 g = A::generation(rig.m());

  rig.m().clearRecipe();
  EXPECT_FALSE(rig.m().activeRecipe().has_value());
  EXPECT_FALSE(rig.m().recipeResult().has_value());
  EXPECT_TRUE(rig.m().variants().empty());
  EXPECT_EQ(rig.m().recipeStatus(), QString());
  EXPECT_FALSE(rig.m().brushMode());
  EXPECT_TRUE(rig.m().brushMask().isEmpty());
  EXPECT_FALSE(rig.m().brushMaskImage().has_value());
  EXPECT_TRUE(rig.m().elements().empty());
  EXPECT_FALSE(rig.m().selectedElementID().has_value());
  EXPECT_FALSE(rig.m().fragmentMode());
  EXPECT_FALSE(rig.m().selectionRect().has_value());
  EXPECT_EQ(rig.m().params().grain, 0.9);
  EXPECT_EQ(rig.m().recipeLut(), std::optional<QString>(QStringLiteral("own")));
  // No raise of the counter, which is why a job held across clearRecipe still runs and can report
  // a failure.
  EXPECT_EQ(A::generation(rig.m()), g);
  EXPECT_EQ(rig.m().status(), QStringLiteral("160 × 120 · NO FRAME"));
  ASSERT_TRUE(rig.m().preview().has_value());
  // The photo's own size and not 820 x 820, so this is the plain composite and no longer the last
  // render.
  EXPECT_EQ(rig.m().preview()->size(), QSize(160, 120));
}

// ---- the brush -------------------------------------------------------------------------------------

uint8_t at(const QByteArray& mask, int x, int y) { return uint8_t(mask[qsizetype(y) * kC + x]); }

TEST(RecipeBrush, ADabLeftOfTheCanvasPaintsOnlyItsRightHalf) {
  // No photo is needed: the mask belongs to the recipe, and the render that a dab schedules is
  // never fired here.
  Rig rig(false);
  rig.m().applyRecipe(makeRecipe("r1", "One", 0, true));
  rig.m().assignBrushSize(2);  // radius max(1, 4) = 4, core 1.8
  // The centre is clamped to x = 0, so the right half of the disc falls on the canvas instead of
  // the dab being lost.
  rig.m().paintBrush(-50, 410);
  const QByteArray& m = rig.m().brushMask();
  int painted = 0;
  for (int y = 0; y < kC; ++y)
    for (int x = 0; x < kC; ++x)
      if (at(m, x, y)) {
        ++painted;
        // Distances run to pixel centres. Column 3 has its centre at 3.5 and can lie within the
        // radius of 4; column 4 at 4.5 cannot.
        EXPECT_LT(x, 4);
        EXPECT_GE(y, 406);
        EXPECT_LT(y, 414);
      }
  // Centre (0, 410): pixel (0, 409) and (0, 410) lie 0.71 from it, inside the core.
  EXPECT_EQ(at(m, 0, 409), 242);
  EXPECT_EQ(at(m, 0, 410), 242);
  // (1, 410): d = hypot(1.5, 0.5) = 1.58, inside the core as well; (2, 410): d = 2.55.
  EXPECT_EQ(at(m, 1, 410), 242);
  const double d = std::hypot(2.5, 0.5);
  // The falloff from the core to the rim: d is 2.55, so (1 - 0.75 / 2.2) * 242.25 = 159.7, cut
  // down to 159. Inside the core the factor is 1, which gives the 242 above.
  EXPECT_EQ(at(m, 2, 410), uint8_t(std::trunc((1 - (d - 1.8) / 2.2) * 255 * 0.95)));
  // Half a disc of radius 4 has an area of about 25 pixels; the box of 4 x 8 around it has 32, and
  // its corners stay empty.
  EXPECT_GT(painted, 10);
  EXPECT_LT(painted, 32);
}

TEST(RecipeBrush, PaintingNeverLowersAndNeverPassesTheCore) {
  Rig rig(false);
  rig.m().applyRecipe(makeRecipe("r1", "One", 0, true));
  rig.m().assignBrushSize(40);  // r 20, core 9
  rig.m().paintBrush(400, 400);
  // (419, 400) sits 19.5 from the first centre: a small edge value.
  const uint8_t edge = at(rig.m().brushMask(), 419, 400);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 20);
  // By the falloff formula the three dabs give (419, 400) the values 10, 230 and 120. The largest
  // is kept, so the order of the dabs does not matter.
  rig.m().paintBrush(410, 400);
  rig.m().paintBrush(405, 400);
  EXPECT_GT(at(rig.m().brushMask(), 419, 400), edge) << "a stronger dab replaces the edge value";
  const uint8_t centre = at(rig.m().brushMask(), 400, 400);
  EXPECT_EQ(centre, 242);
  uint8_t top = 0;
  // Converted before comparing, because a plain char may be signed and 242 would then read as a
  // negative number.
  for (char b : rig.m().brushMask()) top = std::max(top, uint8_t(b));
  EXPECT_EQ(top, 242);
  // A weaker dab over the middle lowers nothing.
  const QByteArray before = rig.m().brushMask();
  rig.m().assignBrushSize(8);
  rig.m().paintBrush(412.3, 400.2);
  // ASSERT stops at the first lowered byte instead of reporting up to 672400 of them.
  for (qsizetype i = 0; i < before.size(); ++i) ASSERT_GE(uint8_t(rig.m().brushMask()[i]), uint8_t(before[i]));
}

// A dab without brush passes or with a NaN coordinate changes nothing: the mask stays as it is and
// no render is scheduled.
TEST(RecipeBrush, DabsNeedBrushPassesAndAValidCentre) {
  Rig rig(false);
  rig.m().applyRecipe(makeRecipe("plain", "P"));
  rig.m().paintBrush(100, 100);
  EXPECT_TRUE(rig.m().brushMask().isEmpty());
  EXPECT_EQ(rig.fakes.timers->pendingCount(), 0);

  rig.m().applyRecipe(makeRecipe("r1", "One", 0, true));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto [x, y] : {std::pair{nan, 10.0}, std::pair{10.0, nan}}) {
    rig.m().paintBrush(x, y);
    EXPECT_EQ(rig.m().brushMask(), QByteArray(kC * kC, '\0'));
  }
  EXPECT_EQ(rig.fakes.timers->pendingCount(), 0);

  // A lost mask is replaced by a fresh one; a NaN brush size paints at the smallest radius.
  rig.m().assignBrushMask(QByteArray(5, '\x07'));
  rig.m().assignBrushSize(nan);
  rig.m().paintBrush(820, 820);  // the far corner, canvas itself allowed
  const QByteArray& m = rig.m().brushMask();
  ASSERT_EQ(m.size(), kC * kC);
  // The centre at (820, 820) is 0.71 from the middle of this last pixel, inside the core of 1.8.
  // Pixel (816, 816) is 4.95 away, outside the radius of 4.
  EXPECT_EQ(at(m, 819, 819), 242);
  EXPECT_EQ(at(m, 816, 816), 0);
  EXPECT_EQ(at(m, 0, 0), 0);
  EXPECT_EQ(rig.fakes.timers->pendingCount(), 1) << "each dab schedules a render";

  // An endless brush covers the canvas with the core value.
  rig.m().assignBrushSize(std::numeric_limits<double>::infinity());
  rig.m().paintBrush(10, 10);
  // With an infinite radius the core is infinite too, so each pixel gets the core value, and the
  // division in the falloff must not turn it into NaN.
  EXPECT_EQ(rig.m().brushMask(), QByteArray(kC * kC, char(242)));
}

TEST(RecipeBrush, TheOverlayIsStraightAlphaOrangeAtTheMaskValue) {
  Rig rig(false);
  rig.m().applyRecipe(makeRecipe("r1", "One", 0, true));
  // Radius 15 around (50, 60), so the dab lies within the 120 x 120 corner that the loop below
  // reads.
  rig.m().assignBrushSize(30);
  rig.m().paintBrush(50, 60);
  ASSERT_TRUE(rig.m().brushMaskImage().has_value());
  const QImage& img = *rig.m().brushMaskImage();
  EXPECT_EQ(img.format(), QImage::Format_RGBA8888);
  ASSERT_EQ(img.size(), QSize(kC, kC));
  const QByteArray& m = rig.m().brushMask();
  int seenPartial = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) {
      const uchar* p = img.constScanLine(y) + x * 4;
      const uint8_t v = at(m, x, y);
      if (v == 0) {
        // Unpainted pixels are zero in all four bytes, colour included, and not orange with zero
        // alpha.
        EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0);
      } else {
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], 96);
        EXPECT_EQ(p[2], 40);
        EXPECT_EQ(p[3], v);
        // 40 is the blue byte. In a premultiplied picture no colour byte exceeds alpha, so pixels
        // with a lower alpha tell straight from premultiplied storage.
        seenPartial += v < 40;
      }
    }
  EXPECT_GT(seenPartial, 0) << "edge pixels whose alpha is below a colour byte";
  // Read through Qt's own conversion: an edge pixel keeps its orange hue.
  const QColor edge = img.pixelColor(50 + 14, 60);
  ASSERT_GT(edge.alpha(), 0);
  EXPECT_EQ(edge.red(), 255);

  // A mask of the wrong size has no overlay.
  rig.m().assignBrushMask(QByteArray(10, '\x01'));
  rig.m().refreshBrushMaskImage();
  // The old picture must not stay either, as it would show a mask that no longer exists.
  EXPECT_FALSE(rig.m().brushMaskImage().has_value());
}

TEST(RecipeBrush, ClearingTheMask) {
  // A silent clear resets mask and picture without scheduling a render. Without brush passes the
  // call leaves the mask alone.
  struct Case {
    bool brush;
    bool silent;
    bool cleared;
    int pending;
  };
  for (const Case& c : {Case{true, false, true, 1}, Case{true, true, true, 0}, Case{false, false, false, 0}}) {
    SCOPED_TRACE(c.brush ? (c.silent ? "silent" : "loud") : "no brush passes");
    Rig rig(false);
    rig.m().applyRecipe(makeRecipe("r1", "One", 0, c.brush));
    // Nonzero bytes here and no picture on the next line, so both the reset and the rebuild can be
    // seen.
    rig.m().assignBrushMask(QByteArray(kC * kC, '\x09'));
    rig.m().assignBrushMaskImage(std::nullopt);
    rig.m().clearBrushMask(c.silent);
    EXPECT_EQ(rig.m().brushMask() == QByteArray(kC * kC, '\0'), c.cleared);
    EXPECT_EQ(rig.m().brushMaskImage().has_value(), c.cleared);
    EXPECT_EQ(rig.fakes.timers->pendingCount(), c.pending);
  }
}

// ---- variants --------------------------------------------------------------------------------------

TEST(RecipeVariants, EachSetRendersOnceAndFailedSetsAreLeftOut) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One", 1, true));
  rig.drain();
  rig.m().paintBrush(200, 200);
  // Uses up the render scheduled by the dab, so the calls counted later come from the variants
  // alone.
  rig.fakes.timers->fireAll();
  rig.drain();
  const RecipeParams base = rig.m().params();
  // The expected sets come from the same function of the same parameters; matching them call by
  // call needs it to return equal sets each time.
  const std::vector<RecipeParams> sets = RecipeRenderer::variants(base, 6);
  ASSERT_EQ(sets.size(), 6u);
  rig.calls.clear();
  A::setRender(rig.m(), [&](const Call& c) -> ProjectResult {
    rig.calls.push_back(c);
    // Sets 2 and 4 fail. One failed set must not end the run, so the sets after it are still
    // rendered.
    if (c.params == sets[2] || c.params == sets[4]) throw ProjectRenderError(QStringLiteral("nope"));
    return tagged(QStringLiteral("v"));
  });
  const QImage previewBefore = *rig.m().preview();
  // The default count is 6.
  rig.m().makeVariants();
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("Rendering 6 variants…"));
  rig.drain();
  ASSERT_EQ(rig.calls.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(rig.calls[i].params, sets[i]);
    EXPECT_EQ(rig.calls[i].brushMask, rig.m().brushMask());
  }
  const VeskModel::Variants& v = rig.m().variants();
  ASSERT_EQ(v.size(), 4u);
  // The id is the position in the list of sets, not in the strip, so the failures at 2 and 4 leave
  // gaps in the numbering.
  const int ids[] = {0, 1, 3, 5};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].id, ids[i]);
    EXPECT_EQ(v[i].params, sets[size_t(ids[i])]);
    EXPECT_EQ(v[i].image.size(), QSize(kC, kC));
  }
  // Counts the finished pictures, whereas the line at the start counted the requested sets.
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("4 variants · click one to keep it"));
  // Equal cache keys mean the very same picture; the variants did not replace the preview.
  EXPECT_EQ(rig.m().preview()->cacheKey(), previewBefore.cacheKey());
}

// In both halves the counter is unchanged, so it is the comparison with the active recipe that
// discards the strip.
TEST(RecipeVariants, AStripForARecipeNoLongerActiveIsDropped) {
  {  // cleared while the variants render: no strip, no status line
    Rig rig;
    rig.m().applyRecipe(makeRecipe("r1", "One"));
    rig.drain();
    rig.m().makeVariants(2);
    // Empties the status line; the late strip must not write its "variants" text over it.
    rig.m().clearRecipe();
    rig.drain();
    EXPECT_TRUE(rig.m().variants().empty());
    EXPECT_EQ(rig.m().recipeStatus(), QString());
  }
  {  // another recipe made active without a render: its strip is not the old one's
    Rig rig;
    rig.m().applyRecipe(makeRecipe("r1", "One"));
    rig.drain();
    rig.m().makeVariants(2);
    rig.m().assignActiveRecipe(makeRecipe("r2", "Two"));
    rig.drain();
    EXPECT_TRUE(rig.m().variants().empty());
  }
}

TEST(RecipeVariants, ZeroOrFewerGiveAnEmptyStrip) {
  for (int count : {0, -3}) {
    Rig rig;
    rig.m().applyRecipe(makeRecipe("r1", "One"));
    rig.drain();
    // One old entry, so that an empty strip at the end is a real change.
    rig.m().assignVariants({VariantThumb{}});
    rig.m().makeVariants(count);
    // A count of -3 is raised to 0 before it reaches the text or the job.
    EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("Rendering 0 variants…"));
    rig.drain();
    EXPECT_TRUE(rig.m().variants().empty());
    EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("0 variants · click one to keep it"));
  }
}

// Unlike renderRecipeNow, makeVariants leaves the timer armed. When it fires, the render it starts
// makes a variant run that is still going stale.
TEST(RecipeVariants, APendingRenderIsNotCancelled) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  rig.m().scheduleRecipeRender();
  rig.m().makeVariants(2);
  EXPECT_TRUE(A::renderPending(rig.m()));
}

// ---- the 16-bit export -----------------------------------------------------------------------------

TEST(RecipeExport, WritesTheLastRenderAsA16BitPng) {
  Rig rig;
  rig.m().exportRecipePNG();  // no result: no panel
  EXPECT_TRUE(rig.fakes.panels->requests().empty());

  A::setRender(rig.m(), [](const Call&) {
    ProjectResult r = tagged(QStringLiteral("e"));
    for (size_t i = 0; i < r.rgba16.size(); i += 4) {
      const size_t p = i / 4;
      // Each channel follows its own formula, so swapped channels or swapped bytes would show.
      // Pixel 1 gets 37, 11, 65534 and 1001.
      r.rgba16[i] = uint16_t(p * 37 % 65536);
      r.rgba16[i + 1] = uint16_t(p * 11 % 65536);
      r.rgba16[i + 2] = uint16_t(65535 - p % 65536);
      // Most pixels are partly transparent. An export that multiplied colour by alpha on the way
      // would lose exact values and fail the comparison.
      r.rgba16[i + 3] = uint16_t(p % 3 == 0 ? 65535 : 1000 + p % 60000);
    }
    return r;
  });
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  rig.drain();
  ASSERT_TRUE(rig.m().recipeResult().has_value());

  rig.m().assignRecipeStatus(QStringLiteral("kept"));
  // A cancelled panel has to leave the status line as it was, which the marker text makes visible.
  rig.fakes.panels->pushCancel();
  rig.m().exportRecipePNG();
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("kept"));
  ASSERT_EQ(rig.fakes.panels->requests().size(), 1u);
  EXPECT_EQ(rig.fakes.panels->requests()[0].kind, ScriptedPanels::Kind::SaveFile);
  EXPECT_EQ(rig.fakes.panels->requests()[0].suggestedName, QStringLiteral("vesk-recipe-16bit.png"));

  const QString path = rig.files.filePath(QStringLiteral("out.png"));
  rig.fakes.panels->push(path);
  rig.m().exportRecipePNG();
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("Saved out.png · 820 × 820 · 16-bit"));
  QImageReader reader(path);
  const QImage back = reader.read();
  ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
  // 16 bits for each channel with straight alpha. A file written with 8 bits would be read back in
  // another format.
  EXPECT_EQ(back.format(), QImage::Format_RGBA64);
  ASSERT_EQ(back.size(), QSize(kC, kC));
  const std::vector<uint16_t>& want = rig.m().recipeResult()->rgba16;
  // Takes corners, edges and inner pixels. Row 409 lies beyond pixel 65536, where the patterns
  // have wrapped around.
  for (int y : {0, 1, 409, 819})
    for (int x : {0, 3, 500, 819}) {
      const QRgba64 px = reinterpret_cast<const QRgba64*>(back.constScanLine(y))[x];
      // The conversion to size_t comes before the multiplication. For x = 3, y = 1 the pixel is
      // 823 and i is 3292; its samples are 30451, 9053, 64712 and 1823.
      const size_t i = (size_t(y) * kC + size_t(x)) * 4;
      ASSERT_EQ(px.red(), want[i]);
      ASSERT_EQ(px.green(), want[i + 1]);
      ASSERT_EQ(px.blue(), want[i + 2]);
      ASSERT_EQ(px.alpha(), want[i + 3]);
    }
}

TEST(RecipeExport, AFailureSaysSoAndKeepsTheOldFile) {
  Rig rig;
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  rig.drain();
  const QString path = rig.files.filePath(QStringLiteral("old.png"));
  ASSERT_TRUE(TestSupport::writeAll(path, "old bytes"));

  // A result whose samples do not fill it cannot be encoded.
  rig.m().modifyRecipeResult([](VeskModel::OptProjectResult& r) { r->rgba16.resize(10); });
  rig.fakes.panels->push(path);
  rig.m().exportRecipePNG();
  EXPECT_TRUE(rig.m().recipeStatus().startsWith(QLatin1String("Save failed: "))) << rig.m().recipeStatus().toStdString();
  // The failed export must not have opened the target for writing, since that would have emptied
  // it.
  EXPECT_EQ(TestSupport::readAll(path), QByteArray("old bytes"));

  // A folder in place of the file cannot be written.
  rig.m().applyRecipe(makeRecipe("r1", "One"));
  rig.drain();
  rig.fakes.panels->push(rig.files.path());
  rig.m().exportRecipePNG();
  EXPECT_TRUE(rig.m().recipeStatus().startsWith(QLatin1String("Save failed: "))) << rig.m().recipeStatus().toStdString();
}

// ---- the real renderer -----------------------------------------------------------------------------

TEST(RecipeRealRender, ThePipelineRendersThePhotoAndTheBrushMix) {
  Rig rig;
  // Installs the model's own render function in place of the stub, so from here the photo goes
  // through the whole pipeline.
  A::setRender(rig.m(), &VeskModel::defaultRecipeRender);
  rig.m().applyRecipe(makeRecipe("r1", "Real", 1, true));
  rig.drain();
  ASSERT_TRUE(rig.m().recipeResult().has_value()) << rig.m().recipeStatus().toStdString();
  EXPECT_EQ(rig.m().status(), QStringLiteral("820 × 820 · RECIPE"));
  EXPECT_EQ(rig.m().recipeStatus(), QStringLiteral("Real · 1 overlay(s) · project · 2 image(s) · 0 LUT(s)"));
  EXPECT_EQ(rig.m().preview()->size(), QSize(kC, kC));
  EXPECT_EQ(rig.m().recipeResult()->rgba16.size(), size_t(kC) * kC * 4);

  rig.m().paintBrush(410, 410);
  // The dab only scheduled a render; firing the timer queues it and drain runs it.
  rig.fakes.timers->fireAll();
  rig.drain();
  // The suffix appears once something is painted. Before the dab the status had none, although the
  // recipe has brush passes and a mask of zeros.
  EXPECT_TRUE(rig.m().recipeStatus().endsWith(QLatin1String(" + brush"))) << rig.m().recipeStatus().toStdString();

  // A LUT the looks root does not hold fails the render with the pipeline's text.
  rig.m().assignRecipeLut(QStringLiteral("no-such-lut"));
  rig.m().renderRecipeNow();
  rig.drain();
  EXPECT_TRUE(rig.m().recipeStatus().startsWith(QLatin1String("Recipe failed: "))) << rig.m().recipeStatus().toStdString();
  // The failure keeps the last good result, as it does with the stub.
  EXPECT_TRUE(rig.m().recipeResult().has_value());
}

}  // namespace
