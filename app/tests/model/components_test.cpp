// Recommended components and art styles: the component table with its
// overrides and fit scales, the recipe's own set of components as one undo
// step, and art styles on both roads with a stub style held in the job
// executor (busy flag, failures, a layer removed meanwhile, the layer's
// effects put back once on the styled picture).
#include "model_fixture.h"

#include "art_styles.h"
#include "component_factory.h"
#include "element_factory.h"
#include "element_fx.h"

#include <gtest/gtest.h>

#include <new>

using ModelFixture::Fakes;

// Sets and reads the model's members directly, so a test can start from an exact photo, stub style
// or undo depth without passing through load(). Nothing here keeps the model consistent by itself
// except setPhoto, which fills all the photo members together.
struct ComponentsModelAccess {
  // Converts once and derives the size, both byte buffers and the data URL from that one picture,
  // so they agree. The picture is stored at full size, unlike load(), which brings a 4000 x 3000
  // file down to 2400 x 1800. Layers and a style already running are left alone.
  static void setPhoto(VeskModel& m, const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    m.sourceCG_ = img;
    m.width_ = img.width();
    m.height_ = img.height();
    m.origRGBA_.clear();
    // Copies row by row, because a scan line is a pointer to one row and rows need not be adjacent
    // in memory. At four bytes a pixel, a 60 x 40 photo gives 40 runs of 240 bytes, 9600 in all.
    for (int y = 0; y < img.height(); ++y)
      m.origRGBA_.insert(m.origRGBA_.end(), img.constScanLine(y), img.constScanLine(y) + size_t(img.width()) * 4);
    m.workRGBA_ = m.origRGBA_;
    // JPEG is lossy, so a picture decoded from this URL can differ slightly from the raw bytes
    // above. Tests for exact pixels compare with the image, not with the decoded URL.
    m.sourceDataURL_ = Platform::jpegDataURL(img, 92);
  }
  // Leaves the pixels in place: the kinds that need the URL now fail, while those computed from
  // the pixels, such as "shadows", still succeed.
  static void dropPhotoURL(VeskModel& m) { m.sourceDataURL_.reset(); }
  static const VeskModel::OptText& photoURL(const VeskModel& m) { return m.sourceDataURL_; }
  static void setArtStyle(VeskModel& m, VeskModel::ArtStyleFn fn) { m.artStyleRun_ = std::move(fn); }
  static size_t undoDepth(const VeskModel& m) { return m.elementUndoStack_.size(); }
  // A model that has not scheduled a render may have no work object yet, and that counts as
  // nothing pending.
  static bool renderPending(const VeskModel& m) { return m.recipeWork_ && m.recipeWork_->pending(); }
  // Needs the work object to exist, so tests call it after something that schedules a render, such
  // as Bench::recipe. Once cancelled, a later renderPending() can be true only through the call
  // under test.
  static void cancelRender(VeskModel& m) { m.recipeWork_->cancel(); }
};

namespace {

using A = ComponentsModelAccess;

QImage photo(int w, int h) { return TestSupport::gradientImage(w, h); }

// One model with its fake services. The member order matters: the model is built from
// fakes.services(), so fakes must be constructed before it, and it is destroyed after it.
struct Bench {
  Fakes fakes;
  QTemporaryDir files;
  std::unique_ptr<VeskModel> model = std::make_unique<VeskModel>(fakes.services(std::nullopt));
  VeskModel& m() { return *model; }

  // Keeps "no component list" (nullopt) distinct from an empty list, since applyRecipeComponents
  // is tested with both. The id is fixed; the name is what shows up in the status texts.
  void recipe(std::optional<std::vector<RecipeComponent>> components, const QString& name = "Aura") {
    Recipe r;
    r.id = QStringLiteral("aura-1");
    r.name = name;
    r.components = std::move(components);
    m().assignActiveRecipe(r);
  }
  // Relies on addElement appending, so the last layer is the new one. Each call also costs one
  // undo step, which tests must count. PNG is lossless, so the URL decodes to the same pixels.
  QUuid add(const QString& name, const QImage& image) {
    m().addElement(name, image, Platform::pngDataURL(image), "screen", 1, 1, "none", 0);
    return m().elements().back().id;
  }
  std::vector<QString> names() const {
    std::vector<QString> out;
    for (const ElementLayer& l : model->elements()) out.push_back(l.name);
    return out;
  }
  // Queued jobs are held until this call, which lets a test inspect or change the model between a
  // request and its result.
  void finishJobs() { ModelFixture::drain(*fakes.jobs); }
};

// The Latin-1 bytes are a temporary that lives to the end of the full expression, so the view
// stays valid for the decoding call. Data URLs are plain ASCII, so nothing is lost.
QImage decoded(const QString& url) { return Platform::decodeDataURL(QByteArrayView(url.toLatin1())); }

// ---- the component table ---------------------------------------------------------------

TEST(Components, TableOfKindsWithTheirDefaults) {
  // One expected layer for each kind. A null maker means the layer shows the photo itself;
  // otherwise the maker yields the picture that the layer must equal.
  struct Row {
    const char* kind;
    const char* name;
    const char* blend;
    double opacity;
    double scale;  // the 600 x 400 photo fits: every fit scale is 1
    const char* filter;
    double amount;
    std::optional<ElementImage> (*maker)(const QImage&);
  };
  static QImage shot;
  // The fit scale is min(820 / width, 1). For 600 that is min(1.37, 1) = 1, so a small photo is
  // not enlarged.
  shot = photo(600, 400);
  // Three groups: pictures drawn without the photo, which have a scale of their own; pictures
  // computed from the photo; and the photo itself. The last two rows pin the fallback: a kind that
  // matches nothing, even an empty one, becomes soft focus.
  const Row rows[] = {
      {"bokeh", "★ Soft bokeh", "screen", 0.5, 1.2, "blur", 0.15, [](const QImage&) { return ElementFactory::bokeh(512); }},
      {"leak", "★ Light leak", "screen", 0.55, 1.2, "none", 0, [](const QImage&) { return ElementFactory::lightLeak(512); }},
      {"haze", "★ Haze", "soft-light", 0.5, 1.1, "none", 0, [](const QImage&) { return ElementFactory::haze(512); }},
      {"cobalt", "★ Cobalt block", "screen", 0.65, 0.72, "none", 0, [](const QImage&) { return ElementFactory::cobaltBlock(256); }},
      {"paper", "★ Torn paper", "screen", 0.6, 0.82, "none", 0, [](const QImage&) { return ElementFactory::tornPaper(256); }},
      {"highlights", "★ Highlights", "screen", 0.55, 1, "blur", 0.2, &ComponentFactory::highlights},
      {"shadows", "★ Shadows", "soft-light", 0.5, 1, "blur", 0.15, &ComponentFactory::shadows},
      {"edges", "★ Edges", "overlay", 0.45, 1, "none", 0, &ComponentFactory::edges},
      {"color", "★ Color blocks", "overlay", 0.55, 1, "posterize", 0.55, nullptr},
      {"soft", "★ Soft focus", "screen", 0.35, 1, "blur", 0.45, nullptr},
      {"Bokeh", "★ Soft focus", "screen", 0.35, 1, "blur", 0.45, nullptr},  // case matters
      {"", "★ Soft focus", "screen", 0.35, 1, "blur", 0.45, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    // A fresh model for each row keeps the layer at index 0 and the undo depth at exactly 1.
    Bench b;
    A::setPhoto(b.m(), shot);
    b.recipe(std::nullopt);
    b.m().assignRecipeStatus("before");
    // Assigning the recipe can leave a render pending, so it is cancelled here; otherwise the
    // renderPending check below would prove nothing about addRecommended.
    A::cancelRender(b.m());
    b.m().addRecommended(RecipeComponent(QString::fromUtf8(r.kind)));
    ASSERT_EQ(b.m().elements().size(), 1u);
    const ElementLayer& l = b.m().elements()[0];
    EXPECT_EQ(l.name, QString::fromUtf8(r.name));
    EXPECT_EQ(l.blend, r.blend);
    EXPECT_DOUBLE_EQ(l.opacity, r.opacity);
    EXPECT_DOUBLE_EQ(l.scale, r.scale);
    EXPECT_EQ(l.filter, r.filter);
    EXPECT_DOUBLE_EQ(l.amount, r.amount);
    EXPECT_TRUE(l.visible);
    EXPECT_FALSE(l.sourceImage);
    if (r.maker) {
      // Runs the maker a second time and expects identical pixels, so makers must give the same
      // output for the same input. A random seed that changes between calls would break this.
      const std::optional<ElementImage> want = r.maker(shot);
      ASSERT_TRUE(want);
      EXPECT_EQ(l.image, want->image);
      EXPECT_EQ(l.dataURL, want->dataURL);
    } else {
      // The photo as the renders receive it.
      EXPECT_EQ(l.dataURL, *A::photoURL(b.m()));
      // QImage equality needs equal formats, hence the conversion. The layer must hold the exact
      // photo pixels, although its data URL is the lossy JPEG.
      EXPECT_EQ(l.image.convertToFormat(QImage::Format_RGBA8888_Premultiplied), shot);
    }
    EXPECT_EQ(A::undoDepth(b.m()), 1u);
    EXPECT_TRUE(A::renderPending(b.m()));
    EXPECT_EQ(b.m().recipeStatus(), "before");  // no status text
    // A recommended component leaves the selection empty, whereas a style made from the photo
    // selects its new layer.
    EXPECT_FALSE(b.m().selectedElementID());
  }
}

TEST(Components, OverridesWinOverTheRow) {
  Bench b;
  A::setPhoto(b.m(), photo(60, 40));
  // Only the opacity is given, so 0.8 replaces 0.5 while scale, blend, filter and amount come from
  // the table. The reference taken below is read before the next add, which may grow the list.
  b.m().addRecommended(RecipeComponent("bokeh", 0.8));
  const ElementLayer& l = b.m().elements()[0];
  EXPECT_EQ(l.name, "★ Soft bokeh");
  EXPECT_DOUBLE_EQ(l.opacity, 0.8);
  EXPECT_DOUBLE_EQ(l.scale, 1.2);
  EXPECT_EQ(l.blend, "screen");
  EXPECT_EQ(l.filter, "blur");
  EXPECT_DOUBLE_EQ(l.amount, 0.15);

  // The arguments are opacity, scale, blend, filter and amount, in that order. All five replace
  // the table's values, and the name alone still comes from the kind.
  b.m().addRecommended(RecipeComponent("edges", 0.1, 2.5, QString("multiply"), QString("grain"), 0.9));
  const ElementLayer& e = b.m().elements()[1];
  EXPECT_EQ(e.name, "★ Edges");
  EXPECT_DOUBLE_EQ(e.opacity, 0.1);
  EXPECT_DOUBLE_EQ(e.scale, 2.5);
  EXPECT_EQ(e.blend, "multiply");
  EXPECT_EQ(e.filter, "grain");
  EXPECT_DOUBLE_EQ(e.amount, 0.9);

  // The two aliases take a kind and no overrides.
  b.m().addComponent("haze");
  b.m().addBuiltinElement("cobalt");
  EXPECT_EQ(b.names(), (std::vector<QString>{"★ Soft bokeh", "★ Edges", "★ Haze", "★ Cobalt block"}));
  EXPECT_DOUBLE_EQ(b.m().elements()[3].opacity, 0.65);
}

TEST(Components, WithoutAPhotoEveryKindOnlyWritesTheStatus) {
  // The list mixes drawn, computed, photo and unknown kinds. Even "bokeh", whose picture needs no
  // photo, is refused, so the photo check must come before the kind is looked up.
  for (const char* kind : {"bokeh", "paper", "highlights", "color", "whatever"}) {
    Bench b;
    b.recipe(std::nullopt);
    A::cancelRender(b.m());
    b.m().addRecommended(RecipeComponent(kind));
    EXPECT_EQ(b.m().recipeStatus(), "Open a photo first.") << kind;
    EXPECT_TRUE(b.m().elements().empty());
    EXPECT_EQ(A::undoDepth(b.m()), 0u);
    EXPECT_FALSE(A::renderPending(b.m()));
  }
}

TEST(Components, PhotoLayersNeedThePhotoDataURL) {
  for (const char* kind : {"color", "soft"}) {
    Bench b;
    A::setPhoto(b.m(), photo(60, 40));
    // The model still has a photo here, so this is not the "Open a photo first." case: the maker
    // yields nothing, and the call ends without a layer, an undo step or a status text.
    A::dropPhotoURL(b.m());
    b.m().assignRecipeStatus("kept");
    b.m().addRecommended(RecipeComponent(kind));
    EXPECT_TRUE(b.m().elements().empty()) << kind;
    EXPECT_EQ(A::undoDepth(b.m()), 0u);
    EXPECT_EQ(b.m().recipeStatus(), "kept");
  }
}

// Each layer made from the photo is drawn at the fit scale of its own
// picture, so that its long side spans the canvas as the base photo does.
TEST(Components, FitScalesOfALargeAndASmallPhoto) {
  // "derived" is the size of the pictures computed from the photo, "working" the size of the photo
  // as loaded. Both are capped separately and keep the 4:3 shape of the large case; the small
  // photo passes both caps unchanged.
  struct Case {
    int w, h;
    QSize derived, working;
  };
  const Case cases[] = {{4000, 3000, {1400, 1050}, {2400, 1800}}, {600, 400, {600, 400}, {600, 400}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    Bench b;
    const QString path = b.files.filePath("photo.jpg");
    // Goes through a real file and load(), because setPhoto would skip the reduction to the
    // working size.
    ASSERT_TRUE(photo(c.w, c.h).save(path, "JPEG", 80));
    b.m().load(path);
    ASSERT_TRUE(A::photoURL(b.m()));
    // The order fixes the index ranges below: 0 to 2 are computed pictures, 3 and 4 show the
    // photo, and 5 is drawn.
    for (const char* kind : {"highlights", "shadows", "edges", "color", "soft", "leak"}) b.m().addComponent(kind);
    const auto& list = b.m().elements();
    ASSERT_EQ(list.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(list[i].image.size(), c.derived) << i;
      // The scale follows the layer's own picture, not the original file: 820 / 1400 is about
      // 0.586, while 820 / 4000 would draw the layer at roughly a third of its proper width.
      EXPECT_DOUBLE_EQ(list[i].scale, std::min(820.0 / c.derived.width(), 1.0)) << i;
    }
    for (size_t i = 3; i < 5; ++i) {
      EXPECT_EQ(list[i].image.size(), c.working) << i;
      EXPECT_EQ(decoded(list[i].dataURL).size(), c.working) << i;
      // The same rule with the working size: 820 / 2400 is about 0.342. The data URL must decode
      // to that size too, or the scale would not suit the picture the renderer receives.
      EXPECT_DOUBLE_EQ(list[i].scale, std::min(820.0 / c.working.width(), 1.0)) << i;
    }
    EXPECT_DOUBLE_EQ(list[5].scale, 1.2);  // drawn pictures keep their own
    if (c.w == 4000) {
      EXPECT_NEAR(list[0].scale * 1400, 820, 1e-9);
      EXPECT_NEAR(list[3].scale * 2400, 820, 1e-9);
    }
  }
}

// The core draws the working photo at its fit scale; the colour layer drawn
// over it with "difference" must cancel it everywhere it covers.
TEST(Components, PhotoLayerCoversTheBasePhotoInTheRender) {
  Bench b;
  QImage shot(1000, 500, QImage::Format_RGBA8888_Premultiplied);
  // Red climbs by 3 a pixel and wraps, from 255 at x = 85 to 2 at x = 86, so even a small
  // misalignment gives large differences somewhere.
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) shot.setPixelColor(x, y, QColor((x * 3) % 256, (y * 2) % 256, 128));
  A::setPhoto(b.m(), shot);
  b.m().addComponent("color");
  // A separate list of specs: the changes below affect what is rendered here and leave the model's
  // layer as it was.
  std::vector<ElementSpec> specs = b.m().elementSpecs();
  ASSERT_EQ(specs.size(), 1u);
  // Difference gives |layer - photo|, which is zero where they match. The table's posterize filter
  // and 0.55 opacity would leave a remainder of their own, so both are neutralised.
  specs[0].blend = "difference";
  specs[0].filter = "none";
  specs[0].opacity = 1;
  RecipeParams params;
  // Grain and vignette would alter the cancelled picture and hide what the test measures.
  params.grain = 0;
  params.vignette = 0;
  // Renders with the given layers and returns the largest 8-bit colour value left in the covered
  // area; 0 means perfect cancellation. Base photo and layer come from the same JPEG, so
  // compression losses cancel as well.
  const auto worst = [&](const std::vector<ElementSpec>& elements) {
    const ProjectResult r = RecipeRenderer::render(*A::photoURL(b.m()), RecipeRenderer::photoScale(1000, 500), params,
                                                   std::nullopt, std::nullopt, SignatureMode::none, std::nullopt, 1, 1,
                                                   0, 0, std::nullopt, 0, "screen", elements);
    int out = 0;
    // At 820 / 1000 = 0.82 the photo is 820 x 410 on the canvas. Staying ten pixels inside avoids
    // the blended border. The shift by 8 reduces 16-bit channels to 8 bits, and alpha is not read.
    for (int y = 215; y < 605; ++y)  // the photo covers rows 205..615
      for (int x = 10; x < 810; ++x)
        for (int c = 0; c < 3; ++c) out = std::max(out, int(r.rgba16[(size_t(y) * 820 + size_t(x)) * 4 + size_t(c)] >> 8));
    return out;
  };
  EXPECT_LE(worst(specs), 2);
  // The layer becomes 861 pixels wide instead of 820, about 20 too far out on each side. Near the
  // edge that is some 23 photo pixels, or about 70 levels of red even without a wrap.
  specs[0].scale *= 1.05;  // slightly off: the check bites
  EXPECT_GT(worst(specs), 40);
}

// ---- the recipe's components -----------------------------------------------------------

TEST(Components, RecipeComponentsNeedARecipeComponentsAndAPhoto) {
  Bench none;
  // This bench has neither recipe nor photo, and the status stays as it is. The missing recipe
  // must therefore be noticed before the photo check, which would write its own text.
  none.m().assignRecipeStatus("x");
  none.m().applyRecipeComponents();
  EXPECT_EQ(none.m().recipeStatus(), "x");

  // A missing list and an empty one must behave alike: a status naming the recipe, with no undo
  // step and no render.
  for (const auto& components : {std::optional<std::vector<RecipeComponent>>(),
                                 std::optional<std::vector<RecipeComponent>>(std::vector<RecipeComponent>{})}) {
    Bench b;
    A::setPhoto(b.m(), photo(60, 40));
    b.recipe(components, "Bone");
    A::cancelRender(b.m());
    b.m().applyRecipeComponents();
    EXPECT_EQ(b.m().recipeStatus(), "Bone: no recommended components");
    EXPECT_EQ(A::undoDepth(b.m()), 0u);
    EXPECT_FALSE(A::renderPending(b.m()));
  }

  Bench b;
  // A recipe with components but no photo gets the same message as a single component would.
  b.recipe(std::vector<RecipeComponent>{RecipeComponent("bokeh")});
  b.m().applyRecipeComponents();
  EXPECT_EQ(b.m().recipeStatus(), "Open a photo first.");
  EXPECT_EQ(A::undoDepth(b.m()), 0u);
}

TEST(Components, RecipeComponentsReplaceTheStarredLayersInOneUndoStep) {
  Bench b;
  A::setPhoto(b.m(), photo(60, 40));
  // Two plain layers surround a starred one, and another has the star without the space. Only
  // names starting with "★ " count as the recipe's own; the rest keep their order, and the new set
  // is appended after them.
  b.add("base", photo(10, 10));
  b.m().addComponent("leak");
  b.add("top", photo(10, 10));
  b.add("★no space", photo(4, 4));  // not the prefix
  b.recipe(std::vector<RecipeComponent>{RecipeComponent("bokeh", 0.9), RecipeComponent("edges")}, "Aura");
  b.m().assignOpenSections({});

  // The second round replaces the set made by the first, so applying again does not pile up
  // layers. Each round adds exactly one undo step, although it removes and adds several layers.
  for (int round = 0; round < 2; ++round) {
    const size_t depth = A::undoDepth(b.m());
    A::cancelRender(b.m());
    b.m().applyRecipeComponents();
    EXPECT_EQ(b.names(),
              (std::vector<QString>{"base", "top", "★no space", "★ Soft bokeh", "★ Edges"}));
    EXPECT_DOUBLE_EQ(b.m().elements()[3].opacity, 0.9);
    EXPECT_EQ(b.m().recipeStatus(), "Aura · +2 recipe component(s)");
    EXPECT_EQ(A::undoDepth(b.m()), depth + 1);
    EXPECT_TRUE(A::renderPending(b.m()));
    EXPECT_TRUE(b.m().openSections().count("elements"));
  }
  // The first undo returns to the result of round one, which has the same names. The second
  // returns to the state before it, with the light leak back in its place between the two plain
  // layers.
  b.m().elementUndo();
  EXPECT_EQ(b.names(), (std::vector<QString>{"base", "top", "★no space", "★ Soft bokeh", "★ Edges"}));
  b.m().elementUndo();
  EXPECT_EQ(b.names(), (std::vector<QString>{"base", "★ Light leak", "top", "★no space"}));
}

TEST(Components, CountsTheListEvenWhenMakersFailAndOneUndoRestores) {
  Bench b;
  A::setPhoto(b.m(), photo(60, 40));
  b.m().addComponent("haze");
  b.add("mine", photo(8, 8));
  A::dropPhotoURL(b.m());  // the photo layers cannot be made now
  b.recipe(std::vector<RecipeComponent>{RecipeComponent("color"), RecipeComponent("shadows"),
                                        RecipeComponent("soft")},
           "Mix");
  // Only "shadows" can be made from the pixels alone, so one layer appears while the status says
  // +3: the number is the length of the recipe's list, not the count of layers added.
  b.m().applyRecipeComponents();
  EXPECT_EQ(b.names(), (std::vector<QString>{"mine", "★ Shadows"}));
  EXPECT_EQ(b.m().recipeStatus(), "Mix · +3 recipe component(s)");

  // Every maker failing still removes the old set, and one undo restores it.
  Bench c;
  A::setPhoto(c.m(), photo(60, 40));
  c.m().addComponent("haze");
  c.add("mine", photo(8, 8));
  A::dropPhotoURL(c.m());
  // "nothing" is an unknown kind and falls back to soft focus, which needs the photo's URL just as
  // "color" does, so both makers fail.
  c.recipe(std::vector<RecipeComponent>{RecipeComponent("color"), RecipeComponent("nothing")}, "Bare");
  A::cancelRender(c.m());
  c.m().applyRecipeComponents();
  EXPECT_EQ(c.names(), (std::vector<QString>{"mine"}));
  EXPECT_EQ(c.m().recipeStatus(), "Bare · +2 recipe component(s)");
  EXPECT_TRUE(A::renderPending(c.m()));
  // Haze returns to its old position in front of "mine", so undo restores the whole list, order
  // included.
  c.m().elementUndo();
  EXPECT_EQ(c.names(), (std::vector<QString>{"★ Haze", "mine"}));
}

// ---- art styles ------------------------------------------------------------------------

// A stub style: inverts the colours and records what it was given.
struct StubStyle {
  // Shared with every function made by fn(), so the record outlives the stub itself. The failure
  // table depends on this, since it takes fn() from a temporary.
  std::shared_ptr<std::vector<QImage>> seen = std::make_shared<std::vector<QImage>>();
  VeskModel::ArtStyleFn fn() const {
    auto s = seen;
    return [s](const QImage& in, const QString&) -> std::optional<QImage> {
      s->push_back(in);
      QImage out = in.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
      out.invertPixels(QImage::InvertRgb);
      return out;
    };
  }
  // The same inversion without recording, used for expected pictures. It must stay in step with
  // the function above. Inverting twice gives the original back, so a style applied twice would
  // not match.
  static QImage apply(const QImage& in) {
    QImage out = in.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    out.invertPixels(QImage::InvertRgb);
    return out;
  }
};

TEST(ArtStyles, LayerRoadStylesTheSourcePictureAndPutsTheEffectsBackOnce) {
  Bench b;
  A::setPhoto(b.m(), photo(60, 40));
  StubStyle stub;
  A::setArtStyle(b.m(), stub.fn());
  QImage source = photo(30, 20);
  // A yellow block in the top left corner makes the picture lopsided. Mirrored in a width of 30,
  // columns 0 to 5 become 24 to 29, so a missing or doubled flip changes the pixels.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 6; ++x) source.setPixelColor(x, y, QColor(255, 255, 0));
  b.add("below", photo(5, 5));
  const QUuid id = b.add("art", source);
  b.add("above", photo(5, 5));
  // Index 1 is "art", by the order of the adds. The flip and shadow must be redone on the styled
  // picture, and the opacity and position must survive the style untouched.
  b.m().modifyElements([](VeskModel::Elements& list) {
    ElementLayer& l = list[1];
    l.flipH = true;
    l.shadowOn = true;
    l.shadowDx = 12;
    l.shadowDy = 8;
    l.shadowBlur = 2;
    l.shadowOpacity = 0.7;
    l.opacity = 0.4;
    l.x = 0.3;
  });
  b.m().applyElementFx(id);  // the layer now shows its effects
  // Emptying the queue here also lets the check below count the style as the one waiting job.
  b.finishJobs();             // and its data URL is encoded
  b.m().selectElement(id);
  b.recipe(std::nullopt);
  // Taken after all the preparation, so the difference at the end is the style's own step.
  const size_t depth = A::undoDepth(b.m());

  b.m().applyArtStyle("oil");
  EXPECT_TRUE(b.m().artStyleBusy());
  EXPECT_EQ(b.m().recipeStatus(), "创作手法 · 油画 Oil …");
  ASSERT_EQ(b.fakes.jobs->size(), 1u);
  EXPECT_EQ(b.fakes.jobs->priority(0), Platform::Priority::UserInitiated);
  b.finishJobs();
  b.finishJobs();  // the encoding of the effects put back on the styled picture

  EXPECT_FALSE(b.m().artStyleBusy());
  ASSERT_EQ(stub.seen->size(), 1u);
  // Styling the displayed picture instead would bake the flip and shadow into the source, and the
  // effects would then be applied a second time on top.
  EXPECT_EQ(stub.seen->front(), source);  // the picture before its effects
  ASSERT_EQ(b.m().elements().size(), 3u);
  const ElementLayer& l = b.m().elements()[1];
  EXPECT_EQ(l.id, id);
  EXPECT_EQ(l.name, "art");
  EXPECT_TRUE(l.flipH);
  EXPECT_DOUBLE_EQ(l.opacity, 0.4);
  EXPECT_DOUBLE_EQ(l.x, 0.3);
  const QImage styled = StubStyle::apply(source);
  // The styled picture becomes the layer's new source, so later effect changes start from it and
  // do not lose the style.
  ASSERT_TRUE(l.sourceImage);
  EXPECT_EQ(*l.sourceImage, styled);
  EXPECT_EQ(decoded(*l.sourceDataURL).convertToFormat(styled.format()), styled);
  // Only the settings in l are wanted here; the input is the styled picture. Equality with the
  // layer's image shows that the effects were applied exactly once.
  const std::optional<QImage> want = ElementFx::process(styled, l);
  ASSERT_TRUE(want);
  EXPECT_EQ(l.image, *want);
  EXPECT_EQ(decoded(l.dataURL).convertToFormat(want->format()), *want);
  EXPECT_EQ(b.m().recipeStatus(), "创作手法 · 油画 Oil · 已应用到 art");
  EXPECT_EQ(A::undoDepth(b.m()), depth + 1);
  EXPECT_TRUE(A::renderPending(b.m()));
  EXPECT_EQ(*b.m().selectedElementID(), id);

  // One undo gives back the layer as it was before the style.
  b.m().elementUndo();
  // The undo entry must hold the source picture as well as the visible one; otherwise the next
  // effect change would bring the style back.
  EXPECT_EQ(*b.m().elements()[1].sourceImage, source);
}

TEST(ArtStyles, PhotoRoadAddsASelectedLayerAtTheFitScale) {
  Bench b;
  // Twice the canvas width, so the fit scale is exactly 820 / 1640 = 0.5.
  const QImage shot = photo(1640, 1230);
  A::setPhoto(b.m(), shot);
  StubStyle stub;
  A::setArtStyle(b.m(), stub.fn());
  b.add("mine", photo(5, 5));
  b.m().assignOpenSections({});
  // A selection that matches no layer must not fail; it is treated like no selection, and the
  // style takes the photo as its input.
  b.m().selectElement(QUuid::createUuid());  // names no layer: the photo road

  b.m().applyArtStyle("kaleido");
  EXPECT_EQ(b.m().recipeStatus(), "创作手法 · 万花筒 Kaleido …");
  b.finishJobs();
  ASSERT_EQ(stub.seen->size(), 1u);
  EXPECT_EQ(stub.seen->front(), shot);
  ASSERT_EQ(b.m().elements().size(), 2u);
  const ElementLayer& l = b.m().elements()[1];
  EXPECT_EQ(l.name, "风格 · 万花筒 Kaleido");
  EXPECT_EQ(l.image, StubStyle::apply(shot));
  EXPECT_EQ(decoded(l.dataURL).size(), shot.size());
  // Normal blending at full opacity, with no filter: unlike the recommended components, the new
  // layer covers the photo completely.
  EXPECT_EQ(l.blend, "source-over");
  EXPECT_EQ(l.opacity, 1);
  EXPECT_DOUBLE_EQ(l.scale, 0.5);
  EXPECT_EQ(l.filter, "none");
  EXPECT_EQ(l.amount, 0);
  EXPECT_FALSE(l.sourceImage);
  EXPECT_EQ(*b.m().selectedElementID(), l.id);
  EXPECT_TRUE(b.m().openSections().count("elements"));
  EXPECT_EQ(b.m().recipeStatus(), "创作手法 · 万花筒 Kaleido · 已生成新层（可继续调节）");
  // One step comes from adding "mine" and one from the style; selecting a layer and opening the
  // section add none.
  EXPECT_EQ(A::undoDepth(b.m()), 2u);
}

TEST(ArtStyles, DefaultStyleIsTheArtStylesFunction) {
  Bench b;
  const QImage shot = photo(48, 32);
  A::setPhoto(b.m(), shot);
  // No style function is installed here, so the model runs its built-in one. The direct call below
  // must give identical pixels, which requires a repeatable style.
  b.m().applyArtStyle("mosaic");
  b.finishJobs();
  ASSERT_EQ(b.m().elements().size(), 1u);
  const std::optional<QImage> want = ArtStyles::apply(shot, "mosaic");
  ASSERT_TRUE(want);
  EXPECT_EQ(b.m().elements()[0].image, *want);
}

TEST(ArtStyles, RequestsWhileOneRunsAreDroppedEntirely) {
  Bench b;
  A::setPhoto(b.m(), photo(40, 40));
  StubStyle stub;
  A::setArtStyle(b.m(), stub.fn());
  b.m().applyArtStyle("oil");
  const QString status = b.m().recipeStatus();
  // The second request neither waits in the queue nor replaces the running text, so after draining
  // there is one layer, named after the first style.
  b.m().applyArtStyle("swirl");
  EXPECT_EQ(b.m().recipeStatus(), status);
  EXPECT_EQ(b.fakes.jobs->size(), 1u);
  b.finishJobs();
  EXPECT_EQ(b.m().elements().size(), 1u);
  EXPECT_EQ(b.m().elements()[0].name, "风格 · 油画 Oil");
  // Free again afterwards.
  b.m().applyArtStyle("swirl");
  EXPECT_EQ(b.fakes.jobs->size(), 1u);
}

TEST(ArtStyles, FailuresAlwaysClearTheBusyFlag) {
  // One way for a style to end without a usable result, on either road. The layer count includes
  // "one", which every case adds first.
  struct Case {
    const char* what;
    VeskModel::ArtStyleFn fn;
    bool layerRoad;
    bool removeLayer;
    const char* status;  // after the job
    size_t layers;       // afterwards
  };
  const VeskModel::ArtStyleFn none = [](const QImage&, const QString&) -> std::optional<QImage> { return {}; };
  // The optional has a value but the image in it is null, so testing the optional alone would
  // accept it and add an empty layer.
  const VeskModel::ArtStyleFn empty = [](const QImage&, const QString&) -> std::optional<QImage> { return QImage(); };
  // The exception must be caught within the job and reported like any other failure. If it
  // escaped, the busy flag would stay set and block all later styles.
  const VeskModel::ArtStyleFn throws = [](const QImage&, const QString&) -> std::optional<QImage> {
    throw std::bad_alloc();
  };
  const VeskModel::ArtStyleFn ok = StubStyle().fn();
  const Case cases[] = {
      {"no result, photo", none, false, false, "创作手法失败: 油画 Oil", 1},
      {"empty result, photo", empty, false, false, "创作手法失败: 油画 Oil", 1},
      {"throws, photo", throws, false, false, "创作手法失败: 油画 Oil", 1},
      {"no result, layer", none, true, false, "创作手法失败: 油画 Oil", 1},
      {"throws, layer", throws, true, false, "创作手法失败: 油画 Oil", 1},
      {"layer removed meanwhile", ok, true, true, "创作手法 · 油画 Oil …", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    A::setPhoto(b.m(), photo(40, 40));
    A::setArtStyle(b.m(), c.fn);
    const QUuid id = b.add("one", photo(10, 10));
    if (c.layerRoad) b.m().selectElement(id);
    b.m().applyArtStyle("oil");
    EXPECT_TRUE(b.m().artStyleBusy());
    // The layer disappears while its style is held in the queue. The finished result then has no
    // target: it is dropped without a new layer, and the status keeps the running text.
    if (c.removeLayer) b.m().removeElement(id);
    // Measured after the removal, which may add a step of its own, so the final check covers the
    // job alone.
    const size_t depth = A::undoDepth(b.m());
    b.finishJobs();
    EXPECT_FALSE(b.m().artStyleBusy());
    EXPECT_EQ(b.m().recipeStatus(), QString::fromUtf8(c.status));
    EXPECT_EQ(b.m().elements().size(), c.layers);
    EXPECT_EQ(A::undoDepth(b.m()), depth);
  }
}

TEST(ArtStyles, NoSelectionAndNoPhoto) {
  Bench b;
  // Neither road has an input, so the request ends at once: the busy flag is not set and no job is
  // queued.
  b.m().applyArtStyle("oil");
  EXPECT_EQ(b.m().recipeStatus(), "先打开照片或选中一层");
  EXPECT_FALSE(b.m().artStyleBusy());
  EXPECT_EQ(b.fakes.jobs->size(), 0u);
}

TEST(ArtStyles, UnknownIdUsesTheIdAsItsName) {
  Bench b;
  A::setPhoto(b.m(), photo(20, 20));
  // The id is not checked up front: the request is queued like any other, and the failure is
  // reported when the job finishes.
  b.m().applyArtStyle("no-such-style");  // the real styles give nothing for it
  EXPECT_EQ(b.m().recipeStatus(), "创作手法 · no-such-style …");
  b.finishJobs();
  EXPECT_EQ(b.m().recipeStatus(), "创作手法失败: no-such-style");
  EXPECT_TRUE(b.m().elements().empty());
}

// The result lands on the layer even when the photo changed meanwhile:
// there is no generation check.
TEST(ArtStyles, AResultArrivesAfterOtherEdits) {
  Bench b;
  A::setPhoto(b.m(), photo(20, 20));
  StubStyle stub;
  A::setArtStyle(b.m(), stub.fn());
  b.m().applyArtStyle("oil");
  // The running style already holds the 20 x 20 picture, so replacing the photo with a 30 x 10 one
  // does not change its input. The result is still appended on arrival, after "later", at its
  // original size.
  A::setPhoto(b.m(), photo(30, 10));
  b.add("later", photo(4, 4));
  b.finishJobs();
  EXPECT_EQ(b.names(), (std::vector<QString>{"later", "风格 · 油画 Oil"}));
  EXPECT_EQ(b.m().elements()[1].image.size(), QSize(20, 20));
}

}  // namespace
