// Follow-ups of the model: the QML form of the cube text is converted once
// per assignment; a layer's effect picture shows at once while its PNG data
// URL is encoded by a job that never lands on a newer picture, and renders
// get the fresh data URL; layers made from the photo cover it on the plain
// composite as they do in the render.
#include "model_fixture.h"

#include "element_fx.h"

#include <gtest/gtest.h>

#include <algorithm>

using ModelFixture::Fakes;

struct ElementsModelAccess {
  static bool renderPending(const VeskModel& m) { return m.recipeWork_ && m.recipeWork_->pending(); }
  static void cancelRender(VeskModel& m) {
    if (m.recipeWork_) m.recipeWork_->cancel();
  }
  static std::vector<ElementSpec> specs(const VeskModel& m) { return m.elementSpecs(); }
  static void setPhoto(VeskModel& m, const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    m.sourceCG_ = img;
    m.width_ = img.width();
    m.height_ = img.height();
    m.origRGBA_.clear();
    for (int y = 0; y < img.height(); ++y)
      m.origRGBA_.insert(m.origRGBA_.end(), img.constScanLine(y), img.constScanLine(y) + size_t(img.width()) * 4);
    m.workRGBA_ = m.origRGBA_;
    m.sourceDataURL_ = Platform::jpegDataURL(img, 92);
  }
};

namespace {

using A = ElementsModelAccess;

QImage decoded(const QString& url) {
  return Platform::decodeDataURL(QByteArrayView(url.toLatin1())).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

QImage premul(const QImage& image) { return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied); }

// A small picture with a distinct corner, so a flip shows.
QImage marked(int w, int h) {
  QImage img = ModelFixture::solid(w, h, QColor(40, 80, 160));
  for (int y = 0; y < h / 3; ++y)
    for (int x = 0; x < w / 4; ++x) img.setPixelColor(x, y, QColor(250, 220, 10));
  return img;
}

struct Model {
  Fakes fakes;
  std::unique_ptr<VeskModel> model = std::make_unique<VeskModel>(fakes.services(std::nullopt));
  VeskModel& m() { return *model; }

  void recipeRoad() {
    Recipe recipe;
    recipe.id = QStringLiteral("r1");
    recipe.name = QStringLiteral("R1");
    m().assignActiveRecipe(recipe);
    A::cancelRender(m());
  }
  QUuid add(const QImage& image) {
    m().addElement(QStringLiteral("layer"), image, Platform::pngDataURL(image), QStringLiteral("screen"), 1, 0.5,
                   QStringLiteral("none"), 0);
    return m().elements().back().id;
  }
  void flip(size_t i, bool h, bool v) {
    m().modifyElements([&](VeskModel::Elements& list) {
      list[i].flipH = h;
      list[i].flipV = v;
    });
  }
  // Runs the held job at `index` and delivers what it posted.
  void land(size_t index) {
    fakes.jobs->run(index);
    deliverPosted();
  }
};

// ---- the cube text ---------------------------------------------------------------------

TEST(ModelFixups, CubeTextIsConvertedOncePerAssignment) {
  Model b;
  std::string cube = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) cube += "0.5 0.25 0.125\n";
  b.m().assignLabCubeText(cube);
  const QString first = b.m().property("labCubeText").toString();
  const QString second = b.m().property("labCubeText").toString();
  EXPECT_EQ(first, QString::fromStdString(cube));
  EXPECT_EQ(first.constData(), second.constData()) << "each read converted the text again";

  // A new assignment, an edit in place and none are each read afresh.
  b.m().assignLabCubeText(std::string("TITLE \"x\"\n"));
  EXPECT_EQ(b.m().property("labCubeText").toString(), QStringLiteral("TITLE \"x\"\n"));
  b.m().modifyLabCubeText([](VeskModel::OptCube& text) { *text += "LUT_3D_SIZE 2\n"; });
  EXPECT_EQ(b.m().property("labCubeText").toString(), QStringLiteral("TITLE \"x\"\nLUT_3D_SIZE 2\n"));
  b.m().assignLabCubeText(std::nullopt);
  EXPECT_FALSE(b.m().property("labCubeText").isValid());
}

// ---- layer effects and their encoding --------------------------------------------------

TEST(ModelFixups, EffectPicturesShowAtOnceAndTheirDataURLComesFromAJob) {
  Model b;
  b.recipeRoad();
  const QImage original = marked(24, 18);
  const QUuid id = b.add(original);
  const QString oldURL = b.m().elements()[0].dataURL;
  b.flip(0, true, false);
  A::cancelRender(b.m());
  const size_t jobsBefore = b.fakes.jobs->size();

  b.m().applyElementFx(id);
  const ElementLayer& l = b.m().elements()[0];
  const std::optional<QImage> want = ElementFx::process(original, l);
  ASSERT_TRUE(want);
  EXPECT_EQ(l.image, *want) << "the picture is there at once";
  EXPECT_EQ(l.dataURL, oldURL) << "the data URL waits for its job";
  ASSERT_EQ(b.fakes.jobs->size(), jobsBefore + 1);
  EXPECT_EQ(b.fakes.jobs->priority(jobsBefore), Platform::Priority::UserInitiated);

  // A render asked for meanwhile waits: the timer fires, no render starts.
  ASSERT_TRUE(A::renderPending(b.m()));
  b.fakes.timers->fireAll();
  EXPECT_EQ(b.fakes.jobs->size(), jobsBefore + 1) << "a render started with the old picture";
  EXPECT_FALSE(A::renderPending(b.m()));

  // The render list asked for meanwhile already has the new picture.
  const std::vector<ElementSpec> specs = A::specs(b.m());
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(decoded(specs[0].dataURL), premul(*want));
  EXPECT_EQ(b.m().elements()[0].dataURL, oldURL);

  b.land(jobsBefore);
  EXPECT_EQ(decoded(b.m().elements()[0].dataURL), premul(*want));
  EXPECT_TRUE(A::renderPending(b.m())) << "the landing encode schedules the render";
}

TEST(ModelFixups, AnOlderEncodeNeverOverwritesANewerOne) {
  Model b;
  b.recipeRoad();
  const QImage original = marked(20, 12);
  const QUuid id = b.add(original);
  const size_t base = b.fakes.jobs->size();
  b.flip(0, true, false);
  b.m().applyElementFx(id);
  const QImage flippedH = b.m().elements()[0].image;
  b.flip(0, false, true);
  b.m().applyElementFx(id);
  const QImage flippedV = b.m().elements()[0].image;
  ASSERT_NE(premul(flippedH), premul(flippedV));
  ASSERT_EQ(b.fakes.jobs->size(), base + 2);

  // The newer encode lands first, the older one after it.
  b.land(base + 1);
  EXPECT_EQ(decoded(b.m().elements()[0].dataURL), premul(flippedV));
  A::cancelRender(b.m());
  b.land(base);
  EXPECT_EQ(decoded(b.m().elements()[0].dataURL), premul(flippedV)) << "the stale encode overwrote the newer one";

  // Effects cleared: the source picture and its own data URL, no job.
  b.flip(0, false, false);
  b.m().applyElementFx(id);
  EXPECT_EQ(b.fakes.jobs->size(), base);
  EXPECT_EQ(b.m().elements()[0].dataURL, *b.m().elements()[0].sourceDataURL);
}

TEST(ModelFixups, ALandingEncodeAlsoReachesCopiesAndHistorySnapshotsOfThePicture) {
  Model b;
  b.recipeRoad();
  const QImage original = marked(16, 16);
  const QUuid id = b.add(original);
  const size_t base = b.fakes.jobs->size();
  b.flip(0, true, true);
  b.m().scheduleElementFx(id);
  b.fakes.timers->fireAll();  // the effects pass (and a render that waits)
  ASSERT_EQ(b.fakes.jobs->size(), base + 1);
  const QImage shown = b.m().elements()[0].image;
  // While it encodes: a snapshot of the stack (the hide) and a duplicate.
  b.m().toggleElementVisible(id);
  b.m().duplicateElement(id);
  b.land(base);
  ASSERT_EQ(b.m().elements().size(), 2u);
  for (const ElementLayer& l : b.m().elements()) EXPECT_EQ(decoded(l.dataURL), premul(shown)) << l.name.toStdString();
  b.m().elementUndo();
  b.m().elementUndo();
  ASSERT_EQ(b.m().elements().size(), 1u);
  EXPECT_TRUE(b.m().elements()[0].visible);
  EXPECT_EQ(decoded(b.m().elements()[0].dataURL), premul(shown)) << "the restored layer kept the old data URL";
}

TEST(ModelFixups, OnThePlainRoadTheCompositeShowsTheNewPictureAtOnce) {
  Model b;
  const QImage photo = ModelFixture::solid(40, 40, Qt::black);
  A::setPhoto(b.m(), photo);
  QImage marker = ModelFixture::solid(20, 20, Qt::black);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) marker.setPixelColor(x, y, Qt::white);  // top-left quarter
  const QUuid id = b.add(marker);
  b.m().modifyElements([](VeskModel::Elements& list) {
    list[0].scale = 1;
    list[0].flipH = true;  // the white quarter goes top-right
  });
  b.m().applyElementFx(id);
  ASSERT_TRUE(b.m().preview());
  const QImage shown = premul(*b.m().preview());
  EXPECT_EQ(QColor(shown.pixel(25, 15)), QColor(Qt::white));
  EXPECT_EQ(QColor(shown.pixel(15, 15)), QColor(Qt::black));
}

// ---- layers made from the photo on the plain composite ---------------------------------

// A photo larger than the render canvas (fit scale 0.5), with a pattern
// that shows any shift or size error.
QImage patterned(int w, int h) {
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y) {
    uchar* row = img.scanLine(y);
    for (int x = 0; x < w; ++x) {
      row[x * 4 + 0] = uchar((x * 7) % 256);
      row[x * 4 + 1] = uchar((y * 5) % 256);
      row[x * 4 + 2] = uchar(((x + y) * 3) % 256);
      row[x * 4 + 3] = 255;
    }
  }
  return img;
}

// The largest channel difference from black over a rectangle of the preview.
int maxAbove(const QImage& preview, const QRect& area) {
  const QImage img = premul(preview);
  int worst = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const uchar* p = img.constScanLine(y) + size_t(x) * 4;
      worst = std::max({worst, int(p[0]), int(p[1]), int(p[2])});
    }
  return worst;
}

void asDifference(VeskModel& m) {
  m.modifyElements([](VeskModel::Elements& list) {
    list.back().blend = QStringLiteral("difference");
    list.back().opacity = 1;
    list.back().filter = QStringLiteral("none");
  });
}

TEST(ModelFixups, PhotoLayersCoverThePhotoOnThePlainComposite) {
  for (const char* kind : {"color", "soft"}) {
    SCOPED_TRACE(kind);
    Model b;
    A::setPhoto(b.m(), patterned(1640, 1000));
    b.m().addComponent(QString::fromLatin1(kind));
    ASSERT_EQ(b.m().elements().size(), 1u);
    ASSERT_DOUBLE_EQ(b.m().elements()[0].scale, 0.5);
    asDifference(b.m());
    b.m().rebuild();
    ASSERT_TRUE(b.m().preview());
    ASSERT_EQ(b.m().preview()->size(), QSize(1640, 1000));
    // The photo over itself in "difference": black wherever it lands right.
    EXPECT_LE(maxAbove(*b.m().preview(), QRect(0, 0, 1640, 1000)), 1);
  }
}

TEST(ModelFixups, AFragmentLandsWhereItWasCutOnThePlainComposite) {
  Model b;
  const QImage photo = patterned(1640, 1000);
  A::setPhoto(b.m(), photo);
  b.m().beginFragment();
  b.m().fragmentDragged(QPointF(0.55, 0.1), QPointF(0.8, 0.7));
  b.m().commitFragment();
  ASSERT_EQ(b.m().elements().size(), 1u);
  asDifference(b.m());
  b.m().rebuild();
  ASSERT_TRUE(b.m().preview());
  // The cut: x 902..1312, y 100..700; look inside it, away from its edges.
  EXPECT_LE(maxAbove(*b.m().preview(), QRect(910, 110, 390, 580)), 1);
  // Outside it the photo is untouched.
  EXPECT_EQ(premul(*b.m().preview()).pixel(300, 800), photo.pixel(300, 800));
}

TEST(ModelFixups, OtherLayersKeepTheirPlacementOnALargePhoto) {
  // A 20 x 10 white marker at scale 2, x 0.5, y -0.5 on a 1640 x 1000 photo:
  // 40 x 20 centred on (0.75 W, 0.25 H) = (1230, 250).
  Model b;
  A::setPhoto(b.m(), ModelFixture::solid(1640, 1000, Qt::black));
  const QImage marker = ModelFixture::solid(20, 10, Qt::white);
  b.m().addElement(QStringLiteral("m"), marker, Platform::pngDataURL(marker), QStringLiteral("source-over"), 1, 2,
                   QStringLiteral("none"), 0);
  b.m().modifyElements([](VeskModel::Elements& list) {
    list[0].x = 0.5;
    list[0].y = -0.5;
  });
  b.m().rebuild();
  ASSERT_TRUE(b.m().preview());
  const QImage shown = premul(*b.m().preview());
  EXPECT_EQ(QColor(shown.pixel(1230, 250)), QColor(Qt::white));
  EXPECT_EQ(QColor(shown.pixel(1212, 242)), QColor(Qt::white));
  EXPECT_EQ(QColor(shown.pixel(1205, 250)), QColor(Qt::black));
  EXPECT_EQ(QColor(shown.pixel(1230, 265)), QColor(Qt::black));
}

}  // namespace
