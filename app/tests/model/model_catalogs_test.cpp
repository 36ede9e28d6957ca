// Catalog loading, signature thumbnails and the two background jobs, with
// the job helper they share.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <stdexcept>

using ModelFixture::Fakes;

TEST(ModelCatalogs, MaterialThumbnailSizes) {
  struct Case {
    int w, h, tw, th;
  };
  // Sizes that already fit are kept (50 x 20 stays), larger ones get a long side of 96. For 97 x
  // 33 the short side is 33 x 96 / 97 = 32.66, cut to 32; for 1000 x 1 it would be 0 and is raised
  // to 1, so a thin image still has a pixel to show.
  const Case cases[] = {{4000, 3000, 96, 72}, {50, 20, 50, 20},  {1000, 1, 96, 1},  {97, 33, 96, 32},
                        {147, 49, 96, 32},    {49, 147, 32, 96}, {96, 96, 96, 96},  {97, 97, 96, 96},
                        {1, 1000, 1, 96},     {4999, 209, 96, 4}, {3000, 4000, 72, 96}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    EXPECT_EQ(VeskModel::materialThumbSize(c.w, c.h), QSize(c.tw, c.th));
    // The exact rule: short x 96 / long in integers (the double product of
    // the scale drops a pixel for 147 x 49).
    if (std::max(c.w, c.h) > 96) {
      const int64_t s = std::min(c.w, c.h), l = std::max(c.w, c.h);
      EXPECT_EQ(std::min(c.tw, c.th), std::max<int64_t>(s * 96 / l, 1));
    }
  }
  // A zero side must give an empty size, not one raised to 1 x something.
  EXPECT_TRUE(VeskModel::materialThumbSize(0, 5).isEmpty());
}

TEST(ModelCatalogs, RecipeCountAndTheTwoFailures) {
  // Declared before any model, so the working directory is already the empty folder when the
  // catalogs are looked up.
  ModelFixture::ScopedCwd cwd;
  struct Case {
    const char* name;
    std::optional<QByteArray> manifest;
    QString status;
    size_t groups;
  };
  // The status counts nested recipes, 3 + 5 + 4 = 12, while the group count covers the two
  // top-level groups. Groups without recipes still load and report 0. One recipe with a badly
  // typed name rejects the whole manifest, with the same status as a missing file.
  const Case cases[] = {
      {"3 + 5 + 4", ModelFixture::recipesManifest(3, 5, 4), "12 recipes", 2},
      {"empty groups", ModelFixture::recipesManifest(0, 0, 0), "0 recipes", 2},
      {"missing manifest", std::nullopt, "recipes manifest not found", 0},
      {"no groups key", QByteArray(R"({"luts": []})"), "recipes manifest not found", 0},
      {"recipe with a numeric name",
       QByteArray(R"({"luts": [], "groups": [{"id": "g", "name": "G", "recipes": [{"id": "r", "name": 1, "sub": "s"}]}]})"),
       "recipes manifest not found", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    if (c.manifest) ModelFixture::put(root.path(), "looks/recipes/manifest.json", *c.manifest);
    Fakes fakes;
    VeskModel model(fakes.services(root.path()));
    EXPECT_EQ(model.recipeStatus(), c.status);
    EXPECT_EQ(model.recipes().size(), c.groups);
    // Just the recipes manifest was written, so the looks stay absent whether or not the recipes
    // loaded.
    EXPECT_FALSE(model.lookManifest());
    EXPECT_TRUE(model.openLookBrands().empty());
  }
  Fakes fakes;
  // Having no looks root at all is reported differently from a root that lacks the manifest.
  VeskModel none(fakes.services(std::nullopt));
  EXPECT_EQ(none.recipeStatus(), "looks root not found");
}

TEST(ModelCatalogs, SignatureThumbnailsKeepTheImagesOfKeptIds) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  const QString root = ModelFixture::buildLooksRoot(top.path());
  Fakes fakes;
  VeskModel model(fakes.services(root));
  ASSERT_EQ(model.signatureThumbs().size(), 1u);
  // A QImage copy that shares its pixels keeps its cacheKey, while a fresh load gets a new one.
  // Comparing keys therefore shows whether s1 was reused, which its size alone would not prove.
  const qint64 key = model.signatureThumbs().at("s1").cacheKey();

  // The file changes on disk and a new asset arrives (a logo import): the
  // shown one is reused, only the new one is loaded; a broken one gets none.
  ModelFixture::putImage(root, "signatures/s1.png", ModelFixture::solid(20, 20, Qt::white));
  ModelFixture::putImage(root, "signatures/s2.png", ModelFixture::solid(5, 3, Qt::white));
  model.modifySignatureManifest([](VeskModel::OptSignatureManifest& m) {
    m->signatures.push_back({"s2", "S2", "signatures/s2.png", "mark"});
    // No file is written for s3, so the manifest ends up with three entries but two thumbnails.
    m->signatures.push_back({"s3", "S3", "signatures/none.png", "mark"});
  });
  model.loadSignatureThumbs();
  ASSERT_EQ(model.signatureThumbs().size(), 2u);
  EXPECT_EQ(model.signatureThumbs().at("s1").cacheKey(), key);
  EXPECT_EQ(model.signatureThumbs().at("s2").size(), QSize(5, 3));

  // Ids that left the manifest are dropped.
  model.modifySignatureManifest([](VeskModel::OptSignatureManifest& m) { m->signatures.erase(m->signatures.begin()); });
  // With s1 erased, the manifest holds s2 and the imageless s3, hence a single thumbnail.
  model.loadSignatureThumbs();
  EXPECT_EQ(model.signatureThumbs().size(), 1u);
  EXPECT_TRUE(model.signatureThumbs().count("s2"));
  // Without a manifest no id is kept, so the map must become empty rather than hold on to its last
  // images.
  model.assignSignatureManifest(std::nullopt);
  model.loadSignatureThumbs();
  EXPECT_TRUE(model.signatureThumbs().empty());
}

TEST(ModelCatalogs, MaterialThumbnailJob) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  const QString root = ModelFixture::buildLooksRoot(top.path());
  Fakes fakes;
  VeskModel model(fakes.services(root));
  // Constructing the model queues both background jobs. Index 0 is the material thumbnails, as the
  // run below shows, and the other is the look swatches.
  ASSERT_EQ(fakes.jobs->size(), 2u);
  // While it runs, a second start does nothing.
  model.ensureMaterialThumbs();
  EXPECT_EQ(fakes.jobs->size(), 2u);

  int notes = 0;
  // Connected without a context object, so the lambda runs in whichever thread emits the signal.
  // That is what makes the thread check inside it meaningful.
  QObject::connect(&model, &VeskModel::materialThumbsChanged, [&] {
    ++notes;
    EXPECT_EQ(QThread::currentThread(), model.thread());
  });
  fakes.jobs->run(0);
  EXPECT_EQ(notes, 0);  // posted, not yet delivered
  deliverPosted();
  EXPECT_EQ(notes, 1);
  ASSERT_EQ(model.materialThumbs().size(), 2u);  // m3's file is missing
  const QImage big = model.materialThumbs().at("m1");
  // m1 is 300 x 100, so its short side becomes 100 x 96 / 300 = 32.
  EXPECT_EQ(big.size(), QSize(96, 32));
  EXPECT_EQ(big.format(), QImage::Format_RGBA8888_Premultiplied);
  EXPECT_EQ(big.pixelColor(40, 10), QColor(Qt::green));
  EXPECT_EQ(model.materialThumbs().at("m2").size(), QSize(50, 20));
  // Published once: it never starts again.
  model.ensureMaterialThumbs();
  // Running a job removes it from the executor, so the one left is the unrun swatch job. A count
  // of 2 would mean the thumbnails had been queued again.
  EXPECT_EQ(fakes.jobs->size(), 1u);
}

TEST(ModelCatalogs, MaterialThumbnailsAreAreaAveraged) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir root;
  // One-pixel stripes: area averaging gives an even grey, point sampling
  // would give black or white columns.
  QImage stripes(960, 10, QImage::Format_RGBA8888_Premultiplied);
  for (int x = 0; x < 960; ++x)
    for (int y = 0; y < 10; ++y) stripes.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
  ModelFixture::putImage(root.path(), "materials/s.png", stripes);
  ModelFixture::put(root.path(), "materials/manifest.json",
                    R"({"categories": [], "items": [{"id": "s", "name": "S", "category": "c", "kind": "k", "file": "s.png"}]})");
  Fakes fakes;
  VeskModel model(fakes.services(root.path()));
  ModelFixture::drain(*fakes.jobs);
  ASSERT_EQ(model.materialThumbs().size(), 1u);
  const QImage t = model.materialThumbs().at("s");
  EXPECT_EQ(t.size(), QSize(96, 1));
  // Scaling 960 columns to 96 puts ten in each output pixel, five black and five white, which
  // average 127.5. The tolerance of 2 leaves room for rounding but not for a visible stripe.
  for (int x = 0; x < 96; ++x) EXPECT_NEAR(t.pixelColor(x, 0).red(), 128, 2) << x;
}

TEST(ModelCatalogs, LookSwatchesAndThumbnails) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  const QString root = ModelFixture::buildLooksRoot(top.path());
  Fakes fakes;
  // A tall sample (30 x 40): red top quarter, green middle, blue bottom
  // quarter; filling 72 x 48 by width keeps rows 5..34, cut equally.
  QImage sample(30, 40, QImage::Format_RGBA8888_Premultiplied);
  // Rows 0 to 4 are red, 5 to 34 white and 35 to 39 blue. Filling the width scales by 72 / 30 =
  // 2.4, so the 48 output rows need 48 / 2.4 = 20 source rows. A centred cut takes rows 10 to 29,
  // all white.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 30; ++x) sample.setPixelColor(x, y, y < 5 ? Qt::red : (y >= 35 ? Qt::blue : Qt::white));
  ModelFixture::putImage(fakes.resources.path(), "sample.jpg", sample);  // PNG bytes; the reader sniffs them
  VeskModel model(fakes.services(root));
  ModelFixture::drain(*fakes.jobs);

  // l1 halves every value; l2's file is missing; l3 is no LUT.
  ASSERT_EQ(model.lookSwatches().size(), 1u);
  const LutLab::RgbList& sw = model.lookSwatches().at("l1");
  ASSERT_EQ(sw.size(), 8u);
  // Every entry of the cube is its input times 0.5, so interpolating between entries also gives
  // exactly half; the tolerance is for floating-point error alone.
  for (size_t i = 0; i < 8; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sw[i][size_t(c)], LutLab::swatchPoints[i][size_t(c)] * 0.5, 1e-6);
  ASSERT_EQ(model.lookThumbs().size(), 1u);
  const QImage t = model.lookThumbs().at("l1");
  ASSERT_EQ(t.size(), QSize(72, 48));
  // White halved is 128 (127.5 rounded away from zero); no red or blue rows
  // survive at the top or bottom edge.
  for (int y : {0, 24, 47}) {
    // Rows 0 and 47 are the thumbnail's edges, where an off-centre or missing crop would let the
    // coloured bands in.
    const QColor c = t.pixelColor(36, y);
    EXPECT_EQ(c.red(), 128) << y;
    EXPECT_EQ(c.blue(), 128) << y;
    EXPECT_EQ(c.alpha(), 255);
  }
  // Done once.
  model.ensureLookSwatches();
  // The drain left the executor empty, so any restarted job would show up here.
  EXPECT_EQ(fakes.jobs->size(), 0u);
  // Reads through the meta-object property, the way QML does, to check that the swatches also
  // convert to variant lists.
  const QVariantMap qml = model.property("lookSwatches").toMap();
  EXPECT_EQ(qml.value("l1").toList().size(), 8);
}

TEST(ModelCatalogs, WithoutASampleOnlySwatches) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  const QString root = ModelFixture::buildLooksRoot(top.path());
  Fakes fakes;
  VeskModel model(fakes.services(root));
  ModelFixture::drain(*fakes.jobs);
  // Swatches need the cube alone, so they are published even though the resources folder holds no
  // sample picture to build thumbnails from.
  EXPECT_EQ(model.lookSwatches().size(), 1u);
  EXPECT_TRUE(model.lookThumbs().empty());
}

TEST(ModelCatalogs, AModelDeletedMidJobDropsTheResult) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  const QString root = ModelFixture::buildLooksRoot(top.path());
  // Lives outside the inner block because the executor must outlast the model for its second job
  // to be run afterwards.
  Fakes fakes;
  {
    VeskModel model(fakes.services(root));
    ASSERT_EQ(fakes.jobs->size(), 2u);
    fakes.jobs->run(0);  // finished and posted, the model still alive
  }
  // The first job has left the executor, so index 0 is now the second one. The two runs cover both
  // cases: a result posted before the model's destruction and one produced after it.
  fakes.jobs->run(0);  // finishes after the model is gone
  deliverPosted();     // both results are dropped
  // There is no model left to inspect, so the test passes by getting here without a crash.
  SUCCEED();
}

TEST(JobHelper, ResultsComeBackOnTheMainThreadAndAThrowingJobStillPosts) {
  QObject owner;
  ManualExecutor jobs;
  std::optional<int> got;
  QString error;
  int calls = 0;
  runJob<int>(jobs, &owner, Platform::Priority::UserInitiated, [] { return 41 + 1; }, [&](JobResult<int> r) {
    ++calls;
    got = r.value;
  });
  // An exception must not escape the executor or lose the callback: its what() text arrives as the
  // result's error.
  runJob<int>(jobs, &owner, Platform::Priority::UserInitiated,
              []() -> int { throw std::runtime_error("no pixels"); }, [&](JobResult<int> r) {
                ++calls;
                EXPECT_FALSE(r.ok());
                error = r.error;
              });
  // An int is not a std::exception and has no message, so a fixed text stands in for it.
  runJob<int>(jobs, &owner, Platform::Priority::Utility, []() -> int { throw 7; },
              [&](JobResult<int> r) {
                ++calls;
                EXPECT_EQ(r.error, "unknown error");
              });
  // Read before anything runs, since running a job removes it and shifts the indexes after it.
  // Going from the highest index down below keeps the remaining indexes valid.
  EXPECT_EQ(jobs.priority(2), Platform::Priority::Utility);
  // Finished in reverse order.
  jobs.run(2);
  jobs.run(1);
  jobs.run(0);
  EXPECT_EQ(calls, 0);
  deliverPosted();
  EXPECT_EQ(calls, 3);
  // Compares the optional itself, so a value that never arrived fails here as well.
  EXPECT_EQ(got, 42);
  EXPECT_EQ(error, "no pixels");
}

TEST(JobHelper, OnTheRealPoolResultsArriveOnTheMainThread) {
  PoolExecutor pool;
  auto owner = std::make_unique<QObject>();
  // Atomic because pool threads increment it. The counters touched in the result callbacks are
  // plain, as those are expected on the main thread.
  std::atomic<int> ran{0};
  int delivered = 0;
  bool onMain = true;
  constexpr int kJobs = 32;
  for (int i = 0; i < kJobs; ++i) {
    runJob<int>(pool, owner.get(), i % 2 ? Platform::Priority::Utility : Platform::Priority::UserInitiated,
                [i, &ran] {
                  ++ran;
                  // Throws for 0, 5, 10 and so on up to 30, seven of the 32 jobs. All 32 must
                  // still be delivered.
                  if (i % 5 == 0) throw std::runtime_error("x");
                  return i;
                },
                [&](JobResult<int>) {
                  ++delivered;
                  // Once false it stays false, so a single delivery on the wrong thread is enough
                  // to fail the test.
                  onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
                });
  }
  // Bounded wait for the pool (not a timing assertion).
  QElapsedTimer waited;
  // Posted results are delivered only while events are processed, so the loop pumps them itself
  // instead of sleeping.
  waited.start();
  while (delivered < kJobs && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(delivered, kJobs);
  EXPECT_TRUE(onMain);

  // An owner deleted while jobs run: nothing is delivered afterwards.
  std::atomic<bool> release{false};
  int late = 0;
  for (int i = 0; i < 4; ++i) {
    runJob<int>(pool, owner.get(), Platform::Priority::Utility,
                [&release] {
                  while (!release) QThread::yieldCurrentThread();
                  return 1;
                },
                [&](JobResult<int>) { ++late; });
  }
  // The order matters. The owner dies first, then the jobs are let go, then the pool is waited for
  // so that every result has been posted before the queue is flushed. The wait also keeps release
  // and late, captured by reference, alive for as long as the jobs use them.
  owner.reset();
  release = true;
  QThreadPool::globalInstance()->waitForDone();
  deliverPosted();
  EXPECT_EQ(late, 0);
}

TEST(ModelCatalogs, SmokeOnTheRealAssets) {
  const QString root = QStringLiteral(VESK_ASSETS_DIR);
  if (!QFileInfo::exists(root + "/looks/builtin/manifest.json")) GTEST_SKIP() << "assets not generated";
  Fakes fakes;
  VeskModel model(fakes.services(root));
  EXPECT_TRUE(model.lookManifest());
  // The leading space matches a count such as "12 recipes" and neither of the "not found" texts.
  EXPECT_TRUE(model.recipeStatus().endsWith(" recipes")) << model.recipeStatus().toStdString();
  ModelFixture::drain(*fakes.jobs);
  // Materials may be absent from the assets; thumbnails are demanded only when there are items to
  // draw.
  if (!model.materialItems().empty()) {
    EXPECT_FALSE(model.materialThumbs().empty());
  }
  EXPECT_FALSE(model.lookSwatches().empty());
}

TEST(ModelCatalogs, ThePlatformServicesRunBothJobsOnThePool) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  const QString root = ModelFixture::buildLooksRoot(top.path());
  const QByteArray old = qgetenv("VESK_LOOKS_ROOT");
  // qgetenv gives an empty array both for an unset variable and for an empty one, so this flag is
  // needed to restore the exact state.
  const bool wasSet = qEnvironmentVariableIsSet("VESK_LOOKS_ROOT");
  qputenv("VESK_LOOKS_ROOT", root.toUtf8());
  VeskModel model;  // the shared pool, QTimer, QFileDialog, the preference file
  // Restored straight after construction, so a later failure cannot leak the temporary root into
  // other tests. The model must therefore have taken the root in its constructor.
  if (wasSet) qputenv("VESK_LOOKS_ROOT", old);
  else qunsetenv("VESK_LOOKS_ROOT");
  EXPECT_EQ(model.looksRoot(), root);
  QElapsedTimer waited;
  waited.start();
  // The wait ends as soon as both maps are non-empty, yet full counts are expected below, so each
  // job has to publish its whole map at once.
  while ((model.materialThumbs().empty() || model.lookSwatches().empty()) && waited.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(model.materialThumbs().size(), 2u);
  EXPECT_EQ(model.lookSwatches().size(), 1u);
}

TEST(ModelCatalogs, LookThumbnailsMatchTheCoresEightBitApplication) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir root;
  // A size-3 cube that bends every channel and leaves 0..1 at both ends.
  QByteArray cube = "TITLE \"bent\"\nLUT_3D_SIZE 3\n";
  // Red varies fastest and blue slowest, the entry order of a .cube file.
  for (int b = 0; b < 3; ++b)
    for (int g = 0; g < 3; ++g)
      for (int r = 0; r < 3; ++r) {
        const double x = r / 2.0, y = g / 2.0, z = b / 2.0;
        // Red runs from -0.1 at x = 0, z = 0 to 1.25 at x = 1, z = 1, so clamping is exercised at
        // both ends. At x = 0.5, z = 0 it is 0.225, well below the 0.55 of a straight line, so
        // skipping the middle entry would show.
        cube += QByteArray::number(1.3 * x * x - 0.1 + 0.05 * z, 'f', 6) + ' ' +
                QByteArray::number(0.2 + 0.9 * y * z, 'f', 6) + ' ' + QByteArray::number(1.2 - z + 0.3 * x, 'f', 6) +
                '\n';
      }
  ModelFixture::put(root.path(), "looks/n.cube", cube);
  ModelFixture::put(root.path(), "looks/builtin/manifest.json",
                    R"({"brands": [{"id": "b", "name": "B", "looks": ["n"]}],
                        "luts": [{"id": "n", "name": "N", "brand": "b", "file": "looks/n.cube"}]})");
  // The grid's middle entry lies at 127.5, so 128 and 127 fall in different cells; black and white
  // hit the corners of the cube.
  const uint8_t colours[][3] = {{200, 37, 90}, {0, 0, 0}, {255, 255, 255}, {128, 127, 1}};
  for (const auto& c : colours) {
    SCOPED_TRACE(testing::Message() << int(c[0]) << "," << int(c[1]) << "," << int(c[2]));
    Fakes fakes;
    // A single flat colour cannot be changed by scaling or cropping, so any difference must come
    // from applying the cube.
    ModelFixture::putImage(fakes.resources.path(), "sample.jpg", ModelFixture::solid(90, 50, QColor(c[0], c[1], c[2])));
    VeskModel model(fakes.services(root.path()));
    ModelFixture::drain(*fakes.jobs);
    ASSERT_EQ(model.lookThumbs().size(), 1u);
    const std::optional<std::vector<uint8_t>> expected =
        LutLab::applyCubeRGB(std::string_view(cube.constData(), size_t(cube.size())), std::span(c, 3), 1);
    ASSERT_TRUE(expected);
    const QImage t = model.lookThumbs().at("n");
    // The first pixel, the last one of a 72 x 48 thumbnail and one inside. All must equal the
    // core's bytes exactly, with no tolerance for a different rounding.
    for (QPoint p : {QPoint(0, 0), QPoint(71, 47), QPoint(30, 20)}) {
      const QColor got = t.pixelColor(p);
      EXPECT_EQ(got.red(), (*expected)[0]);
      EXPECT_EQ(got.green(), (*expected)[1]);
      EXPECT_EQ(got.blue(), (*expected)[2]);
    }
    const std::optional<LutLab::RgbList> swatches =
        LutLab::samplePoints(std::string_view(cube.constData(), size_t(cube.size())), LutLab::swatchPoints);
    ASSERT_TRUE(swatches);
    // Exact equality again: the model's swatches must be the very values the core gives for the
    // same points.
    EXPECT_EQ(model.lookSwatches().at("n"), *swatches);
  }
}
