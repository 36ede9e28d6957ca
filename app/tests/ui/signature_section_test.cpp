// The SIGNATURE section offscreen on a real model over a small signatures
// manifest: the tile highlight over (selected asset, mode), the ink choice,
// the OUTLINE slider's steps and what it does to the mark, the rows that
// come with a selected logo, the value texts and notes, and a logo file
// chosen after a tile reaching the render as it is.
#include "sections_a_fixture.h"

#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <memory>

using namespace UiTest;

// Exercises the signature section from the click to the picture that goes into a render. begin()
// has to come first: it writes the manifest and logo files, starts the window and swaps the
// model's recipe renderer for one that records its calls. A change then passes through the
// debounce timers and the job queue, which flush() drives by hand, and ends as a data URL in the
// last recorded call, which the test decodes. The two access structs reach model internals: the
// processed mark and the render function.
struct SignatureModelAccess {
  static const VeskModel::OptImage& processed(const VeskModel& m) { return m.signProcessed_; }
};
// Installs the function that the model calls for a recipe render. Tests that count or inspect
// renders need it in place before a recipe is applied.
struct RecipeModelAccess {
  static void setRender(VeskModel& m, VeskModel::RecipeRenderFn fn) { m.recipeRender_ = std::move(fn); }
};

namespace {

const QByteArray kRecipes = R"({"luts": [], "groups": [
 {"id": "g", "name": "Group", "recipes": [{"id": "plain", "name": "Plain", "sub": "nothing"}]}]})";

// The order matters, since tests pick options by index: placement 0 is br and 1 is tl, size 0 is m
// and 1 is s. The markup in the second name is there to be shown as typed.
const QByteArray kSignatures = R"({"margin": 0.04,
  "signatures": [{"id": "ring", "name": "Ring", "file": "signatures/ring.png", "kind": "mark"},
                 {"id": "word", "name": "Word <i>mark</i>", "file": "signatures/word.png", "kind": "wordmark"}],
  "placements": [{"id": "br", "name": "BR", "h": "right", "v": "bottom"},
                 {"id": "tl", "name": "TL", "h": "left", "v": "top"}],
  "sizes": [{"id": "m", "name": "M", "markHeight": 0.1, "wordWidth": 0.25},
            {"id": "s", "name": "S", "markHeight": 0.06, "wordWidth": 0.15}]})";

// A white ring on a transparent ground.
QImage ring() {
  // The 10 px pen runs along a circle of radius 45, so the line covers radii 40 to 50. That leaves
  // the middle transparent and about 10 px free at each side of the picture.
  QImage img(120, 120, QImage::Format_RGBA8888_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 10));
  p.drawEllipse(QRectF(15, 15, 90, 90));
  return img;
}

// A data URL is plain ASCII, so Latin-1 loses nothing. The temporary byte array lives until the
// full expression ends, which keeps the view valid during the decode.
QImage decodeURL(const QString& url) { return Platform::decodeDataURL(QByteArrayView(url.toLatin1())); }

class SignatureSectionTest : public SectionsFixture {
 protected:
  // Everything goes to disk before start(), because the model is built there over this root. The
  // manifest is written first: QImage::save creates no folders, so the signatures folder has to
  // exist before the two pictures are saved.
  void begin(bool withManifest) {
    if (withManifest) {
      TestSupport::writeAll(root() + "/signatures/manifest.json", kSignatures);
      ring().save(root() + "/signatures/ring.png");
      QImage word(300, 60, QImage::Format_RGBA8888_Premultiplied);
      word.fill(Qt::white);
      word.save(root() + "/signatures/word.png");
    }
    start({kRecipes, {}, {}, {}}, {"signature"});
    // The lambda holds its own copy of the shared pointer instead of the test object, so the list
    // lives as long as the renderer. Each call is copied into it, and a small grey picture is
    // returned so that the model gets a valid result.
    RecipeModelAccess::setRender(*model, [calls = calls](const VeskModel::RecipeRenderCall& call) {
      calls->push_back(call);
      ProjectResult r;
      r.width = 8;
      r.height = 8;
      r.image = QImage(8, 8, QImage::Format_RGBA8888);
      r.image.fill(Qt::gray);
      return r;
    });
  }
  // The photo is opened before the recipe so that the render has a base, and the flush then
  // carries out what the recipe scheduled.
  void applyRecipe() {
    openPhoto();
    model->applyRecipe(model->recipes()[0].recipes->at(0));
    flush();
  }
  void flush() {
    // Firing a timer can queue a job, and a finished job can start another timer, so both are
    // drained in turn until nothing is left. The limit of five rounds keeps a timer that restarts
    // itself from hanging the test.
    for (int i = 0; i < 5 && (timers->pendingCount() > 0 || jobs->size() > 0); ++i) {
      timers->fireAll();
      finishJobs();
    }
    settle();
  }
  // The SegButtons of a Seg row, in order.
  std::vector<QQuickItem*> options(QQuickItem* seg) {
    std::vector<QQuickItem*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
      // QML gives its types generated class names with a number after the QMLTYPE part, so the
      // beginning of the name is what can be relied on.
      if (it->metaObject()->className() == QByteArray("SegButton_QMLTYPE") ||
          QByteArray(it->metaObject()->className()).startsWith("SegButton_QMLTYPE"))
        out.push_back(it);
      // Children are visited after their parent and in child order, so the list follows the row
      // and place[1] is its second option.
      for (QQuickItem* c : it->childItems()) walk(c);
    };
    walk(seg);
    return out;
  }
  // Stroke width of a tile's box: 2 while highlighted, 1 otherwise.
  int stroke(QQuickItem* tile) {
    // The border is a grouped property of the rectangle, an object of its own, so the width is
    // read from that object and not from the item.
    QQuickItem* s = within(tile, "tileStroke");
    QObject* border = s->property("border").value<QObject*>();
    return border->property("width").toInt();
  }
  QString text(const QString& name) { return item(name)->property("text").toString(); }
  QQuickItem* sliderOf(QQuickItem* row) { return row->property("slider").value<QQuickItem*>(); }
  // Turns a slider position t from 0 to 1 into a window point. The handle's centre travels half a
  // handle short of each end: with 200 px available and a 20 px handle, t = 0 gives 10, 0.5 gives
  // 100 and 1 gives 190, each after the left padding.
  QPoint onGroove(QQuickItem* slider, double t) {
    const double left = slider->property("leftPadding").toDouble();
    const double avail = slider->property("availableWidth").toDouble();
    auto* handle = slider->property("handle").value<QQuickItem*>();
    const double hw = handle ? handle->width() : 0;
    return slider->mapToScene(QPointF(left + hw / 2 + t * (avail - hw), slider->height() / 2)).toPoint();
  }

  std::shared_ptr<std::vector<VeskModel::RecipeRenderCall>> calls =
      std::make_shared<std::vector<VeskModel::RecipeRenderCall>>();
};

TEST_F(SignatureSectionTest, HighlightOverSelectionAndMode) {
  begin(true);
  struct Case {
    const char* selected;  // "" for none
    const char* mode;
    const char* lit;       // "noLogo", an asset id, or ""
    bool rown, white;
  };
  // The no-logo tile is lit just for no selection together with mode NONE. With an asset selected
  // its tile stays lit in the ROWN and WHITE modes too, next to the lit mark button; no selection
  // with LOGO lights nothing.
  const Case cases[] = {
      {"", "NONE", "noLogo", false, false},   {"", "ROWN", "", true, false},
      {"", "WHITE", "", false, true},         {"", "LOGO", "", false, false},
      {"ring", "LOGO", "ring", false, false}, {"ring", "ROWN", "ring", true, false},
      {"word", "WHITE", "word", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selected) + "/" + c.mode);
    model->assignSelectedSignatureID(*c.selected ? VeskModel::OptText(QString::fromUtf8(c.selected)) : std::nullopt);
    // The optional is dereferenced unchecked, so each mode in the table has to be a raw value that
    // fromRawValue knows.
    model->assignSignatureMode(*SignatureModes::fromRawValue(QString::fromUtf8(c.mode)));
    settle();
    EXPECT_EQ(stroke(item("signature.noLogo")), QString(c.lit) == "noLogo" ? 2 : 1);
    EXPECT_EQ(stroke(item("signatureTile.ring")), QString(c.lit) == "ring" ? 2 : 1);
    EXPECT_EQ(stroke(item("signatureTile.word")), QString(c.lit) == "word" ? 2 : 1);
    EXPECT_EQ(item("signature.rown")->property("on").toBool(), c.rown);
    EXPECT_EQ(item("signature.white")->property("on").toBool(), c.white);
    // Reads the first character, which is the terminating zero for an empty name: the rows depend
    // on the selection and not on the mode.
    const bool rows = *c.selected != 0;
    EXPECT_EQ(item("signature.placeRow")->isVisible(), rows);
    EXPECT_EQ(item("signature.sizeRow")->isVisible(), rows);
    EXPECT_EQ(item("signature.weight")->isVisible(), rows);
  }
  // The lit tile's stroke is drawn in the ink colour.
  const QImage shot = grab();
  QQuickItem* box = within(item("signatureTile.word"), "tileBox");
  // The last case left the word tile lit. Its 2 px stroke covers the point half a pixel inside the
  // left edge, and 20 px down is clear of the top corner.
  const QColor edge = shot.pixelColor(box->mapToScene(QPointF(0.5, 20)).toPoint());
  EXPECT_TRUE(near(edge, window->property("theme").value<QObject*>()->property("fg").value<QColor>(), 3));
}

TEST_F(SignatureSectionTest, TilesSelectAndMarkButtonsKeepTheSelection) {
  begin(true);
  applyRecipe();
  EXPECT_FALSE(item("signature.recipeNote")->isVisible());
  click(item("signatureTile.ring"));
  EXPECT_EQ(model->selectedSignatureID(), VeskModel::OptText("ring"));
  EXPECT_EQ(model->signatureMode(), SignatureMode::custom);
  EXPECT_EQ(text("signature.presetNote"), "Fixed placement / size; WEIGHT thickens or thins the line.");
  // The mark button changes the mode alone: the asset stays selected, so its tile remains lit and
  // its rows remain visible. The no-logo tile further down resets both.
  click(item("signature.rown"));
  EXPECT_EQ(model->signatureMode(), SignatureMode::vizedir);
  EXPECT_EQ(stroke(item("signatureTile.ring")), 2);
  EXPECT_TRUE(item("signature.placeRow")->isVisible());
  // PLACE and SIZE choices from the manifest.
  std::vector<QQuickItem*> place = options(item("signature.place"));
  ASSERT_EQ(place.size(), 2u);
  EXPECT_TRUE(place[0]->property("on").toBool());
  click(place[1]);
  EXPECT_EQ(model->signPlacementID(), "tl");
  std::vector<QQuickItem*> size = options(item("signature.size"));
  ASSERT_EQ(size.size(), 2u);
  click(size[1]);
  EXPECT_EQ(model->signSizeID(), "s");
  // The options are looked up again instead of reusing the earlier pointers, so the check does not
  // depend on the row keeping its items through the click.
  EXPECT_TRUE(options(item("signature.size"))[1]->property("on").toBool());
  click(item("signature.noLogo"));
  EXPECT_FALSE(model->selectedSignatureID().has_value());
  EXPECT_EQ(model->signatureMode(), SignatureMode::none);
  EXPECT_FALSE(item("signature.placeRow")->isVisible());
  EXPECT_EQ(text("signature.presetNote"),
            "Pick a built-in mark or the wordmark; placement and size are fixed presets.");
}

TEST_F(SignatureSectionTest, StoredLowerCaseInkLightsItsChoice) {
  begin(true);
  // Assigned in lower case, as a stored preference may hold it. The row has to match it without
  // regard to case, and a click on a choice stores the upper-case spelling.
  model->assignSignInk("auto");
  settle();
  std::vector<QQuickItem*> ink = options(item("signature.ink"));
  ASSERT_EQ(ink.size(), 4u);
  const char* labels[] = {"WHITE", "BLACK", "AUTO", "ADAPT"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ink[size_t(i)]->property("text").toString(), labels[i]);
    EXPECT_EQ(ink[size_t(i)]->property("on").toBool(), i == 2) << i;
  }
  click(ink[2]);
  EXPECT_EQ(model->signInk(), "AUTO");
  click(ink[3]);
  EXPECT_EQ(model->signInk(), "ADAPT");
  EXPECT_TRUE(options(item("signature.ink"))[3]->property("on").toBool());
}

TEST_F(SignatureSectionTest, WithoutAManifestOnlyNoLogoAndEmptyChoices) {
  begin(false);
  EXPECT_EQ(find(window->contentItem(), "signatureTile.ring"), nullptr);
  EXPECT_NE(find(window->contentItem(), "signature.noLogo"), nullptr);
  // An id that no manifest lists still counts as a selection, so the rows appear, but with no
  // options in them.
  model->assignSelectedSignatureID(QString("gone"));
  settle();
  EXPECT_TRUE(item("signature.placeRow")->isVisible());
  EXPECT_TRUE(item("signature.sizeRow")->isVisible());
  EXPECT_TRUE(options(item("signature.place")).empty());
  EXPECT_TRUE(options(item("signature.size")).empty());
  EXPECT_EQ(texts(item("signature.placeRow")).front(), "PLACE");
  // No recipe: the last note shows.
  EXPECT_TRUE(item("signature.recipeNote")->isVisible());
}

TEST_F(SignatureSectionTest, ValueTexts) {
  begin(true);
  model->assignSelectedSignatureID(QString("ring"));
  struct Case {
    double weight, opacity, outline;
    const char* weightText;
    const char* opacityText;
    const char* outlineText;
  };
  // Weight carries a sign and two decimals, also for zero; opacity is a whole percentage, so 0.8
  // reads 80%; outline has one decimal.
  const Case cases[] = {{0.25, 0.8, 2.5, "+0.25", "80%", "2.5"}, {-1, 1, 8, "-1.00", "100%", "8.0"},
                        {0, 0, 0, "+0.00", "0%", "0.0"}};
  for (const Case& c : cases) {
    model->assignSignWeight(c.weight);
    model->assignSignOpacity(c.opacity);
    model->assignSignOutline(c.outline);
    settle();
    // texts() follows the tree order, so back() is the value at the end of the row and not its
    // caption.
    EXPECT_EQ(texts(item("signature.weight")).back(), c.weightText);
    EXPECT_EQ(texts(item("signature.opacity")).back(), c.opacityText);
    EXPECT_EQ(text("signature.outlineText"), c.outlineText);
  }
}

TEST_F(SignatureSectionTest, OutlineDragStepsByHalvesAndOutlinesTheMark) {
  begin(true);
  applyRecipe();
  model->assignSignInk("WHITE");
  // Without an outline and with a fixed ink, the first render gives the plain mark that the
  // outlined one is compared with at the end.
  model->assignSignOutline(0);
  click(item("signatureTile.ring"));
  flush();
  ASSERT_FALSE(calls->empty());
  ASSERT_TRUE(calls->back().customSignDataURL.has_value());
  const QImage plain = decodeURL(*calls->back().customSignDataURL);
  ASSERT_FALSE(plain.isNull());

  QQuickItem* slider = item("signature.outline");
  reveal(slider);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, onGroove(slider, 0.0));
  settle();
  for (int step = 1; step <= 10; ++step) {
    // The extra 0.013 puts the pointer off the exact steps. Half the groove stands for 4, so step
    // 1 at 0.063 is about 0.504 and has to snap to 0.5, and step 2 at 0.113 is about 0.904 and has
    // to snap to 1.
    QTest::mouseMove(window, onGroove(slider, 0.05 * step + 0.013));
    settle();
    const double v = model->signOutline();
    // Twice the value is a whole number exactly when the value is a multiple of one half. Halves
    // have an exact binary form, so the strict comparison holds.
    EXPECT_DOUBLE_EQ(v * 2, std::round(v * 2)) << step << " " << v;
  }
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, onGroove(slider, 0.5));
  settle();
  EXPECT_DOUBLE_EQ(model->signOutline(), 4);
  EXPECT_EQ(text("signature.outlineText"), "4.0");
  // The drag changes the model at once, but the new mark reaches a render call after the timers
  // and jobs have run.
  flush();
  ASSERT_TRUE(calls->back().customSignDataURL.has_value());
  const QImage outlined = decodeURL(*calls->back().customSignDataURL);
  ASSERT_FALSE(outlined.isNull());
  // Both pictures are brought to one format first, because QImage treats pictures of different
  // formats as unequal whatever their pixels show.
  EXPECT_NE(outlined.convertToFormat(QImage::Format_RGBA8888), plain.convertToFormat(QImage::Format_RGBA8888));
}

TEST_F(SignatureSectionTest, WeightSliderGivesAMarkWithValidPremultipliedPixels) {
  begin(true);
  click(item("signatureTile.ring"));
  for (double t : {1.0, 0.0}) {
    QQuickItem* slider = sliderOf(item("signature.weight"));
    reveal(slider);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onGroove(slider, t));
    settle();
    // The groove maps linearly to -1 to 1: t = 1 gives 1 and t = 0 gives -1. The tolerance allows
    // for the pointer's whole-pixel position.
    EXPECT_NEAR(model->signWeight(), t * 2 - 1, 0.02);
    EXPECT_EQ(texts(item("signature.weight")).back(), QString::asprintf("%+.2f", model->signWeight()));
    // No recipe is applied here, so the processed mark is read from the model itself, anew for
    // each weight.
    const VeskModel::OptImage& mark = SignatureModelAccess::processed(*model);
    ASSERT_TRUE(mark.has_value());
    const QImage img = mark->convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    int bad = 0, inked = 0;
    for (int y = 0; y < img.height(); ++y) {
      const uchar* px = img.constScanLine(y);
      for (int x = 0; x < img.width(); ++x, px += 4) {
        // With premultiplied alpha no colour may exceed the alpha: red 120 at alpha 100 stands for
        // no real colour and would overflow when blended.
        if (px[0] > px[3] || px[1] > px[3] || px[2] > px[3]) ++bad;
        if (px[3] > 0) ++inked;
      }
    }
    EXPECT_EQ(bad, 0);
    // A mark thinned to nothing would pass the check above with no bad pixels, so some ink has to
    // remain.
    EXPECT_GT(inked, 0);
  }
}

TEST_F(SignatureSectionTest, CustomFileAfterATileRendersTheChosenFile) {
  begin(true);
  applyRecipe();
  model->assignSignInk("AUTO");
  click(item("signatureTile.ring"));
  flush();
  QImage logo(40, 20, QImage::Format_RGBA8888);
  logo.fill(QColor(200, 30, 30));
  const QString path = dir_.path() + "/logo.png";
  ASSERT_TRUE(logo.save(path));
  panels->push(path);
  // Cleared after the tile's own render and before the file is chosen, so the count below covers
  // just what the file choice sets off.
  calls->clear();
  click(item("signature.customFile"));
  EXPECT_FALSE(model->selectedSignatureID().has_value());
  EXPECT_EQ(model->customSignName(), "logo.png");
  flush();
  ASSERT_EQ(calls->size(), 1u);  // no restyle pass of the old asset
  ASSERT_TRUE(calls->back().customSignDataURL.has_value());
  const QImage drawn = decodeURL(*calls->back().customSignDataURL).convertToFormat(QImage::Format_RGBA8888);
  // The logo has to arrive at its own 40 x 20 size and in its own red, with no ink applied to it.
  ASSERT_EQ(drawn.size(), logo.size());
  EXPECT_TRUE(near(drawn.pixelColor(10, 10), QColor(200, 30, 30), 1));
  // Neither tile is lit: nothing is selected any more, but the mode is not NONE either, since a
  // file is in use.
  EXPECT_EQ(stroke(item("signatureTile.ring")), 1);
  EXPECT_EQ(stroke(item("signature.noLogo")), 1);
}

TEST_F(SignatureSectionTest, FileButtonsShowTheirWholeLabels) {
  begin(true);
  for (const char* name : {"signature.customFile", "signature.addLogo"}) {
    QQuickItem* label = item(name)->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->property("truncated").toBool()) << name;
  }
}

TEST_F(SignatureSectionTest, EveryLabelHasItsGlyphs) {
  begin(true);
  model->assignSelectedSignatureID(QString("ring"));
  settle();
  std::vector<QQuickItem*> found;
  collectTexts(body("signature"), found);
  // Guards the loop below, which would pass without checking anything if no texts were found. The
  // ring is selected first so that the rows tied to a selection are included.
  ASSERT_GT(found.size(), 25u);
  for (QQuickItem* t : found) {
    const QString text = t->property("text").toString();
    // The text is laid out again with the item's own font, because the glyph runs are what show
    // the glyphs picked for it. Index 0 is a font's placeholder for a character it lacks.
    QTextLayout layout(text, t->property("font").value<QFont>());
    layout.beginLayout();
    // createLine returns an invalid line once the text is used up, which ends the loop.
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
      for (quint32 g : run.glyphIndexes()) EXPECT_NE(g, 0u) << text.toStdString();
  }
}

TEST_F(SignatureSectionTest, NamesFromTheManifestShowLiterally) {
  begin(true);
  QQuickItem* caption = within(item("signatureTile.word"), "tileCaption");
  EXPECT_EQ(caption->property("text").toString(), "Word <i>mark</i>");
  EXPECT_EQ(caption->property("textFormat").toInt(), int(Qt::PlainText));
  // The thumbnail came from the image provider.
  QQuickItem* image = within(item("signatureTile.ring"), "tileImage");
  EXPECT_TRUE(image->isVisible());
  // Just the beginning is compared, so the value after r= may change without breaking the test.
  EXPECT_TRUE(image->property("source").toString().startsWith("image://vesk/signatureThumbs/ring?r="));
}

}  // namespace
