// The model's background work on the real services: the shared thread pool,
// QTimer debounces and the system clock. Many jobs posting back to the main
// thread, owners deleted while their jobs run, debounce storms, and the
// model's own render jobs (recipe renders under a moving slider and brush,
// variants, the plain composite, a LUT fit, an art style). Every result is
// compared with a twin model that runs the same steps serially on the test's
// thread (held jobs, timers fired by hand). Built for the thread sanitizer
// too, where any data race fails the run.
#include "model_fixture.h"

#include "art_styles.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

struct RecipeModelAccess {
  static VeskModel::RecipeRenderCall call(const VeskModel& m) { return m.recipeRenderCall(); }
  static bool renderPending(const VeskModel& m) { return m.recipeWork_ && m.recipeWork_->pending(); }
  static bool effectsPending(const VeskModel& m) { return m.elementFxWork_ && m.elementFxWork_->pending(); }
};

namespace {

using ModelFixture::Fakes;

bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs the event loop (posted results, timers) for a few milliseconds.
void pump(int ms = 5) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until cond holds. The bound only keeps a broken run
// from hanging; it is no measure of speed.
bool waitUntil(const std::function<bool()>& cond) {
  QElapsedTimer waited;
  waited.start();
  while (!cond()) {
    if (waited.elapsed() > 600000) return cond();
    pump();
  }
  return true;
}

// Every pool job ended and every result it posted delivered.
void settlePool() {
  QThreadPool::globalInstance()->waitForDone();
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    pump(1);
  }
}

// ---- the job helper on the pool ----------------------------------------------------------------

// What each job computes from what it captured; the serial oracle calls the
// same function on the main thread.
long long work(const std::vector<int>& input) {
  long long s = 0;
  for (int v : input) s = (s * 31 + v * v) % 1000003;
  return s;
}

TEST(PoolJobs, ManyJobsDeliverTheirOwnResultsOnTheMainThread) {
  PoolExecutor pool;
  QObject owner;
  constexpr int kJobs = 300;
  std::map<int, long long> got;
  std::map<int, QString> errors;
  bool allOnMain = true;
  std::atomic<int> workerRuns{0};
  for (int i = 0; i < kJobs; ++i) {
    std::vector<int> input(size_t(50 + i % 17));
    std::iota(input.begin(), input.end(), i);
    runJob<long long>(
        pool, &owner, i % 3 ? Platform::Priority::Utility : Platform::Priority::UserInitiated,
        [i, input, &workerRuns] {
          ++workerRuns;
          if (i % 7 == 0) throw std::runtime_error("job " + std::to_string(i));
          return work(input);
        },
        [&, i](JobResult<long long> r) {
          allOnMain = allOnMain && onMainThread();
          if (r.ok())
            got[i] = *r.value;
          else
            errors[i] = r.error;
        });
    if (i % 50 == 0) pump(1);  // some results land while others are still submitted
  }
  ASSERT_TRUE(waitUntil([&] { return int(got.size() + errors.size()) == kJobs; }));
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(workerRuns.load(), kJobs);
  for (int i = 0; i < kJobs; ++i) {
    std::vector<int> input(size_t(50 + i % 17));
    std::iota(input.begin(), input.end(), i);
    if (i % 7 == 0) {
      EXPECT_EQ(errors[i], QString::fromStdString("job " + std::to_string(i)));
    } else {
      ASSERT_EQ(got.count(i), 1u) << i;
      EXPECT_EQ(got[i], work(input)) << i;
    }
  }
}

TEST(PoolJobs, AnOwnerDeletedWhileItsJobsRunGetsNothingAndTheOtherGetsAll) {
  PoolExecutor pool;
  auto doomed = std::make_unique<QObject>();
  QObject kept;
  std::atomic<bool> open{false};
  std::atomic<int> finished{0};
  int late = 0, delivered = 0;
  constexpr int kEach = 12;
  for (int i = 0; i < kEach; ++i) {
    for (QObject* owner : {static_cast<QObject*>(doomed.get()), &kept}) {
      const bool isDoomed = owner != &kept;
      runJob<QString>(
          pool, owner, Platform::Priority::Utility,
          [&open, &finished, i] {
            while (!open.load()) QThread::yieldCurrentThread();
            ++finished;
            return QString::number(i);
          },
          [&, isDoomed, i](JobResult<QString> r) {
            if (isDoomed) ++late;
            EXPECT_EQ(r.value.value_or(QString()), QString::number(i));
            ++delivered;
          });
    }
  }
  doomed.reset();
  open = true;
  ASSERT_TRUE(waitUntil([&] { return delivered == kEach; }));
  settlePool();
  EXPECT_EQ(finished.load(), 2 * kEach);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(delivered, kEach);
}

// ---- debounces on QTimer -------------------------------------------------------------------------

TEST(RealDebounce, StormsOfSchedulesAndCancelsFireOnlyTheLastCall) {
  QtTimerFactory timers;
  QObject owner;
  std::unique_ptr<DebounceTimer> t = timers.make(&owner);
  std::unique_ptr<DebounceTimer> sentinel = timers.make(&owner);
  std::vector<int> fired;

  for (int i = 0; i < 1000; ++i) {
    t->schedule(2, [&fired, i] { fired.push_back(i); });
    if (i % 97 == 0) t->cancel();
  }
  EXPECT_TRUE(t->pending());
  ASSERT_TRUE(waitUntil([&] { return !t->pending(); }));
  EXPECT_EQ(fired, std::vector<int>{999});

  // A storm that ends in a cancel fires nothing: a later timer with a longer
  // delay fires, the cancelled one never did.
  fired.clear();
  for (int i = 0; i < 500; ++i) t->schedule(1, [&fired, i] { fired.push_back(i); });
  t->cancel();
  EXPECT_FALSE(t->pending());
  bool sentinelFired = false;
  sentinel->schedule(20, [&] { sentinelFired = true; });
  ASSERT_TRUE(waitUntil([&] { return sentinelFired; }));
  EXPECT_TRUE(fired.empty());

  // A timer dropped with a call pending never calls it.
  std::unique_ptr<DebounceTimer> gone = timers.make(&owner);
  bool goneFired = false;
  gone->schedule(1, [&] { goneFired = true; });
  gone.reset();
  sentinelFired = false;
  sentinel->schedule(20, [&] { sentinelFired = true; });
  ASSERT_TRUE(waitUntil([&] { return sentinelFired; }));
  EXPECT_FALSE(goneFired);
}

TEST(RealDebounce, ResultsLandingFromThePoolRescheduleOneCall) {
  PoolExecutor pool;
  QtTimerFactory timers;
  QObject owner;
  std::unique_ptr<DebounceTimer> t = timers.make(&owner);
  constexpr int kJobs = 120;
  int landed = 0, lastLanded = -1;
  std::vector<int> fired;
  for (int i = 0; i < kJobs; ++i) {
    runJob<int>(
        pool, &owner, Platform::Priority::UserInitiated, [i] { return i; },
        [&](JobResult<int> r) {
          ++landed;
          lastLanded = *r.value;
          t->schedule(30, [&fired, v = *r.value] { fired.push_back(v); });
        });
  }
  // Every result reschedules; after the last one exactly one call fires, with
  // the value that landed last.
  ASSERT_TRUE(waitUntil([&] { return landed == kJobs && !t->pending(); }));
  settlePool();
  ASSERT_FALSE(fired.empty());
  EXPECT_EQ(fired.back(), lastLanded);
}

// ---- the model's render jobs ---------------------------------------------------------------------

Recipe jobRecipe() {
  Recipe r(QStringLiteral("jobs-r1"), QStringLiteral("Jobs"), QStringLiteral("sub"));
  r.overlays = std::vector<RecipeFilter>{RecipeFilter(std::nullopt, QStringLiteral("blur"), 0.5),
                                         RecipeFilter(std::nullopt, QStringLiteral("glitch"), 0.4)};
  r.brush = RecipeBrush(std::vector<RecipeFilter>{RecipeFilter(std::nullopt, QStringLiteral("blur"))});
  return r;
}

// Two models over the same photo: `live` on the real pool, QTimer and clock,
// `serial` on held jobs and hand-fired timers, every job run on this thread.
struct Twins {
  Fakes liveFakes, serialFakes;
  QTemporaryDir files;
  QString photo;
  std::unique_ptr<VeskModel> live, serial;

  Twins() {
    photo = files.filePath(QStringLiteral("photo.png"));
    EXPECT_TRUE(TestSupport::gradientImage(240, 160).save(photo, "PNG"));
    ModelServices real = liveFakes.services(std::nullopt);
    real.jobs = std::make_shared<PoolExecutor>();
    real.timers = std::make_shared<QtTimerFactory>();
    real.clockMs = nullptr;  // the system clock
    live = std::make_unique<VeskModel>(real);
    serial = std::make_unique<VeskModel>(serialFakes.services(std::nullopt));
    settleLive();
    ModelFixture::drain(*serialFakes.jobs);
  }
  ~Twins() {
    live.reset();
    settlePool();
  }
  // Runs every held job and fired timer of the serial twin until none is left.
  void settleSerial() {
    for (int round = 0; round < 50; ++round) {
      ModelFixture::drain(*serialFakes.jobs);
      if (serialFakes.timers->fireAll() == 0 && serialFakes.jobs->size() == 0) return;
    }
    ADD_FAILURE() << "the serial twin kept scheduling work";
  }
  // Waits until the live twin has no debounce pending and no job running,
  // also after the last results were delivered (they may schedule more).
  void settleLive() {
    const auto idle = [&] {
      return !RecipeModelAccess::renderPending(*live) && !RecipeModelAccess::effectsPending(*live) &&
             QThreadPool::globalInstance()->activeThreadCount() == 0;
    };
    for (int round = 0; round < 100; ++round) {
      ASSERT_TRUE(waitUntil(idle));
      settlePool();
      if (idle()) return;
    }
    ADD_FAILURE() << "the live twin kept scheduling work";
  }
  // Both twins do the same.
  template <class F>
  void both(F&& step) {
    step(*live);
    step(*serial);
  }
};

// Equal parameters; the pass ids are made afresh by each model.
bool sameParams(RecipeParams a, RecipeParams b) {
  for (RecipeParams* p : {&a, &b}) {
    for (OverlayParam& o : p->overlays) o.id = QUuid();
    for (OverlayParam& o : p->brushOverlays) o.id = QUuid();
  }
  return a == b;
}

void expectSameRecipeResult(const VeskModel& live, const VeskModel& serial) {
  ASSERT_TRUE(live.recipeResult().has_value()) << live.recipeStatus().toStdString();
  ASSERT_TRUE(serial.recipeResult().has_value()) << serial.recipeStatus().toStdString();
  EXPECT_EQ(live.recipeResult()->width, serial.recipeResult()->width);
  EXPECT_EQ(live.recipeResult()->height, serial.recipeResult()->height);
  EXPECT_TRUE(live.recipeResult()->rgba16 == serial.recipeResult()->rgba16);
  EXPECT_EQ(live.recipeResult()->summary, serial.recipeResult()->summary);
  ASSERT_TRUE(live.preview() && serial.preview());
  EXPECT_TRUE(*live.preview() == *serial.preview());
  EXPECT_EQ(live.recipeStatus(), serial.recipeStatus());
  EXPECT_EQ(live.status(), serial.status());
}

TEST(ModelJobs, ARecipeUnderAMovingSliderAndBrushEndsAsTheSerialRun) {
  Twins twins;
  twins.both([&](VeskModel& m) { m.load(twins.photo); });
  twins.both([](VeskModel& m) { m.applyRecipe(jobRecipe()); });
  // The live twin: a slider dragged through many values while renders are
  // scheduled, started and superseded; brush dabs in between.
  for (int i = 0; i <= 40; ++i) {
    twins.live->setParam(QStringLiteral("exposure"), -1.0 + 0.05 * i);
    if (i % 10 == 5) twins.live->paintBrush(100 + 10 * i, 300);
    if (i % 4 == 0) pump(i % 8 == 0 ? 120 : 2);  // some debounces fire, some renders start
  }
  twins.live->setParam(QStringLiteral("contrast"), 0.3);
  twins.settleLive();
  ASSERT_TRUE(waitUntil([&] { return !twins.live->recipeStatus().startsWith(QStringLiteral("Rendering")); }));

  // The serial twin: the final state only.
  for (int i : {5, 15, 25, 35}) twins.serial->paintBrush(100 + 10 * i, 300);
  twins.serial->setParam(QStringLiteral("exposure"), -1.0 + 0.05 * 40);
  twins.serial->setParam(QStringLiteral("contrast"), 0.3);
  twins.settleSerial();

  EXPECT_TRUE(sameParams(twins.live->params(), twins.serial->params()));
  EXPECT_TRUE(twins.live->brushMask() == twins.serial->brushMask());
  expectSameRecipeResult(*twins.live, *twins.serial);

  // And both equal one render of that state on this thread.
  const ProjectResult direct = VeskModel::defaultRecipeRender(RecipeModelAccess::call(*twins.live));
  EXPECT_TRUE(direct.rgba16 == twins.live->recipeResult()->rgba16);
}

TEST(ModelJobs, VariantsCompositeAndArtStyleMatchTheSerialRun) {
  Twins twins;
  twins.both([&](VeskModel& m) { m.load(twins.photo); });
  twins.both([](VeskModel& m) { m.applyRecipe(jobRecipe()); });
  twins.settleLive();
  twins.settleSerial();
  expectSameRecipeResult(*twins.live, *twins.serial);

  // Variants, started twice: the first run is superseded by the second.
  twins.live->makeVariants(2);
  twins.both([](VeskModel& m) { m.makeVariants(3); });
  twins.settleLive();
  twins.settleSerial();
  ASSERT_EQ(twins.live->variants().size(), 3u) << twins.live->recipeStatus().toStdString();
  ASSERT_EQ(twins.serial->variants().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(twins.live->variants()[i].id, twins.serial->variants()[i].id);
    EXPECT_TRUE(twins.live->variants()[i].image == twins.serial->variants()[i].image) << i;
    EXPECT_TRUE(sameParams(twins.live->variants()[i].params, twins.serial->variants()[i].params)) << i;
  }
  EXPECT_EQ(twins.live->recipeStatus(), twins.serial->recipeStatus());

  // An art style on the photo: a new layer, its data URL, then a render.
  const QString style = QString::fromUtf8(ArtStyles::ids[0].data(), qsizetype(ArtStyles::ids[0].size()));
  twins.both([&](VeskModel& m) { m.applyArtStyle(style); });
  EXPECT_TRUE(twins.live->artStyleBusy());
  ASSERT_TRUE(waitUntil([&] { return !twins.live->artStyleBusy(); }));
  twins.settleLive();
  twins.settleSerial();
  ASSERT_EQ(twins.live->elements().size(), 1u) << twins.live->recipeStatus().toStdString();
  ASSERT_EQ(twins.serial->elements().size(), 1u);
  EXPECT_TRUE(twins.live->elements()[0].image == twins.serial->elements()[0].image);
  EXPECT_EQ(twins.live->elements()[0].dataURL, twins.serial->elements()[0].dataURL);
  expectSameRecipeResult(*twins.live, *twins.serial);

  // The plain composite of the photo with that layer, after the recipe goes.
  twins.both([](VeskModel& m) { m.clearRecipe(); });
  twins.settleLive();
  twins.settleSerial();
  ASSERT_TRUE(twins.live->preview() && twins.serial->preview());
  EXPECT_TRUE(*twins.live->preview() == *twins.serial->preview());
  EXPECT_EQ(twins.live->status(), twins.serial->status());
}

TEST(ModelJobs, ALutFitMatchesTheSerialRun) {
  Twins twins;
  twins.both([&](VeskModel& m) { m.load(twins.photo); });
  twins.both([](VeskModel& m) {
    m.applyRecipe(jobRecipe());
    m.assignLabSize(9);
  });
  twins.settleLive();
  twins.settleSerial();
  // Two fits in a row: only the second publishes.
  twins.live->fitCurrentLook();
  twins.both([](VeskModel& m) { m.fitCurrentLook(); });
  ASSERT_TRUE(waitUntil([&] { return twins.live->labStatus().startsWith(QStringLiteral("Fitted")); }))
      << twins.live->labStatus().toStdString();
  twins.settleLive();
  twins.settleSerial();
  EXPECT_EQ(twins.live->labStatus(), twins.serial->labStatus());
  ASSERT_TRUE(twins.live->labCubeText() && twins.serial->labCubeText());
  EXPECT_EQ(*twins.live->labCubeText(), *twins.serial->labCubeText());
}

TEST(ModelJobs, AModelDestroyedWhileItsJobsRunDropsTheirResults) {
  for (int round = 0; round < 3; ++round) {
    Twins twins;
    twins.live->load(twins.photo);
    twins.live->applyRecipe(jobRecipe());
    twins.live->makeVariants(2);
    twins.live->assignLabSize(9);
    twins.live->fitCurrentLook();
    const QString style = QString::fromUtf8(ArtStyles::ids[1].data(), qsizetype(ArtStyles::ids[1].size()));
    twins.live->applyArtStyle(style);
    twins.live->setParam(QStringLiteral("exposure"), 0.25);  // a debounce pending too
    if (round == 1) pump(2);
    if (round == 2) pump(150);
    twins.live.reset();  // the jobs still run; what they post finds no model
    settlePool();
  }
  SUCCEED();
}

}  // namespace
