// The SOURCE, MATERIALS and MY MATERIALS sections: commands and status
// lines, passport cards, the category table (caption, badge, operation),
// user tiles with their badge, import and delete, upright pictures of
// EXIF-rotated files, the tile picture cache, and the strips' wheels.
#include "sections_a_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <cstdio>

using namespace UiTest;

namespace {

// Checks how the photo, passport and material sections turn manifests and files into cards and
// tiles, and what a click on them does to the model. startWith() writes the pictures before it
// starts the window, since the model lists them while it starts. From there a test queues panel
// answers, clicks, and compares the model's note or line with the texts, sizes or grabbed pixels
// of the items. Items are often looked up again after a change instead of being kept.
const QByteArray kRecipes = R"({"luts": [], "groups": [
 {"id": "zalu", "name": "Zalu", "recipes": [{"id": "plain", "name": "Plain", "sub": "nothing"}]}]})";

// The first passport has a note long enough to wrap. The second has no note, a name with markup
// and a file that does not exist, which gives the shortest card and the error line.
const QByteArray kPassports = R"({"passports": [
 {"id": "p1", "name": "Halvard · daylight", "note": "Noon sun, lens at f/5.6, a long note that wraps over several lines in the card, surely", "file": "p1.json"},
 {"id": "p2", "name": "<b>x</b>", "file": "missing.json"}]})";

// Builds a manifest in which item kinds contradict their category: o1 is a texture in a photo
// category and c1 a photo in a category of kind "Photo". This shows which of the two decides, and
// that the capital letter makes a difference.
QByteArray materials() {
  QByteArray items;
  // Eight tiles make the strip wider than its view, which the scrolling test needs. Each entry
  // ends with a comma, so the text can be put straight in front of the fixed items.
  for (int i = 0; i < 8; ++i)
    items += QString::asprintf(R"({"id": "t%d", "name": "Texture %d", "category": "tex", "kind": "photo", "file": "tex.png"},)", i, i)
                 .toUtf8();
  return R"({"categories": [
   {"id": "orig", "name": "原片", "kind": "photo"},
   {"id": "cap", "name": "Capital", "kind": "Photo"},
   {"id": "tex", "name": "纹理", "kind": "texture", "blend": "multiply"},
   {"id": "none", "name": "Nothing here", "kind": "texture"}],
  "items": [)" + items + R"(
   {"id": "o1", "name": "<b>x</b>", "category": "orig", "kind": "texture", "file": "orig.png"},
   {"id": "c1", "name": "Cap one", "category": "cap", "kind": "photo", "file": "tex.png"},
   {"id": "lost", "name": "Orphan", "category": "nowhere", "kind": "photo", "file": "tex.png"}]})";
}

// A JPEG whose EXIF orientation is 6 (shown turned 90° clockwise).
QByteArray rotatedJpeg(const QImage& image) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(95);
  EXPECT_TRUE(writer.write(image));
  // The length is given because the data contains zero bytes, at which a plain C string would end.
  // It adds up as 8 for the header, 2 for the entry count, 12 for the entry and 4 for the next
  // offset: 26.
  const QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08"   // big-endian header, IFD at 8
                        "\x00\x01"                     // one entry
                        "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"  // Orientation = 6
                        "\x00\x00\x00\x00",            // no next IFD
                        26);
  const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
  QByteArray app1("\xff\xe1", 2);
  // A JPEG segment's length counts its own two bytes but not the marker: 6 + 26 + 2 = 34, written
  // high byte first as 0x00 0x22.
  const int len = int(payload.size()) + 2;
  app1.append(char(len >> 8)).append(char(len & 0xff)).append(payload);
  // The segment goes directly behind the two-byte start marker, ahead of everything the writer
  // produced.
  return jpeg.left(2) + app1 + jpeg.mid(2);
}

// Splits at w / 2, so that a turned or mirrored picture can be told from an upright one by its
// colours. Equal colours give a plain picture.
QImage halves(int w, int h, QColor left, QColor right) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, x < w / 2 ? left : right);
  return img;
}

QByteArray png(const QImage& image) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

class SourceMaterialsTest : public SectionsFixture {
 protected:
  QString userDir() const { return supportDir() + "/VESK RASK/materials"; }
  void startWith(bool userFiles) {
    // The files have to exist before start(), which builds the model and runs its start-up jobs.
    // User pictures are optional, so that a test can begin with an empty list.
    TestSupport::writeAll(root() + "/materials/tex.png", png(TestSupport::gradientImage(120, 80)));
    TestSupport::writeAll(root() + "/materials/orig.png", png(TestSupport::gradientImage(90, 60)));
    if (userFiles) {
      TestSupport::writeAll(userDir() + "/plain.png", png(halves(60, 40, Qt::green, Qt::green)));
      TestSupport::writeAll(userDir() + "/turned.jpg", rotatedJpeg(halves(80, 40, Qt::red, Qt::blue)));
    }
    start({kRecipes, {}, materials(), kPassports}, {"source", "materials", "recipes"});
  }
  QQuickItem* category(const char* id) { return item(QStringLiteral("materials.category.") + id); }
};

TEST_F(SourceMaterialsTest, SourceCommandsLinesAndPassportCards) {
  startWith(false);
  panels->pushCancel();
  click(item("source.openPhoto"));
  panels->pushCancel();
  click(item("source.importLut"));
  panels->pushCancel();
  click(item("source.importPassport"));
  // A cancelled panel is still recorded, so three requests show that each of the three buttons
  // opened one.
  ASSERT_EQ(panels->requests().size(), 3u);
  click(item("source.sample"));
  EXPECT_EQ(item("source.lookLine")->property("text").toString(), model->lookLine());
  model->assignLookLine(QStringLiteral("Look · x\nclosest: y 1.00"));
  settle();
  QQuickItem* line = item("source.lookLine");
  // The look line now holds a line break, so it has to be clearly taller than the passport line
  // beside it.
  EXPECT_GT(line->height(), 1.5 * item("source.passportLine")->height());

  EXPECT_EQ(item("source.passportCaption")->property("text").toString(), "BUILT-IN PASSPORTS · tap to open");
  QQuickItem* p1 = item("passport.p1");
  QQuickItem* p2 = item("passport.p2");
  EXPECT_EQ(texts(p2), std::vector<QString>{"<b>x</b>"});
  EXPECT_EQ(texts(p1).size(), 2u);
  EXPECT_GT(p1->height(), p2->height() * 1.5);  // the long note wraps and the card grows
  click(p2);
  EXPECT_NE(model->passportLine(), "No passport loaded.");
  EXPECT_TRUE(model->passportLine().startsWith("Built-in passport missing: ")) << model->passportLine().toStdString();
}

TEST_F(SourceMaterialsTest, NoBuiltInPassportsEndsWithThePassportLine) {
  startWith(false);
  model->assignBuiltinPassports({});
  settle();
  EXPECT_FALSE(item("source.passportCaption")->isVisible());
  const std::vector<QString> all = texts(body("source"));
  // The passport line being last in tree order shows that neither the caption nor any card follows
  // it.
  EXPECT_EQ(all.back(), model->passportLine());
}

TEST_F(SourceMaterialsTest, CategoryKindDecidesCaptionBadgeAndOperation) {
  startWith(false);
  struct Case {
    const char* category;
    const char* tile;
    const char* caption;
    bool badge;
    const char* note;  // without a recipe
  } cases[] = {
      {"orig", "tile.o1", "原片 · tap to load as base", false, "Base photo · <b>x</b>"},
      {"cap", "tile.c1", "Capital · tap to add layer", true,
       "Pick any 手法 first, then tap a texture / collage / composite to add it as a layer."},
      {"tex", "tile.t3", "纹理 · tap to add layer", true,
       "Pick any 手法 first, then tap a texture / collage / composite to add it as a layer."},
  };
  for (const Case& c : cases) {
    QQuickItem* block = category(c.category);
    ASSERT_TRUE(block) << c.category;
    EXPECT_EQ(within(block, "caption")->property("text").toString(), QString::fromUtf8(c.caption));
    QQuickItem* tile = within(block, c.tile);
    ASSERT_TRUE(tile);
    EXPECT_EQ(within(tile, "badge")->isVisible(), c.badge) << c.tile;
    if (c.badge) {
      EXPECT_EQ(texts(within(tile, "badge")), std::vector<QString>{"＋"});
    }
    EXPECT_NE(within(tile, "thumbImage")->property("source").toString(), "") << c.tile;
    // Closes the recipes section again before each click, so that finding it open afterwards is
    // the work of this click and not of an earlier one.
    model->assignOpenSections({QStringLiteral("materials")});
    settle();
    click(within(category(c.category), c.tile));
    // With no recipe active, a tile of the photo category becomes the base photo, while the others
    // leave the hint to pick a recipe first.
    EXPECT_EQ(model->materialNote(), QString::fromUtf8(c.note)) << c.tile;
    if (c.badge) {
      EXPECT_TRUE(model->property("openSections").toStringList().contains("recipes"));
    }
  }
  // The literal name: plain text in the caption.
  EXPECT_EQ(within(within(category("orig"), "tile.o1"), "caption")->property("text").toString(), "<b>x</b>");
  EXPECT_EQ(within(within(category("orig"), "tile.o1"), "caption")->property("textFormat").toInt(), int(Qt::PlainText));
  // No items, or only items of other categories: nothing at all.
  EXPECT_FALSE(category("none")->isVisible());
  // Uses find() directly, because item() reports a failure when nothing is found, and here nothing
  // is the expected result.
  EXPECT_EQ(find(window->contentItem(), "tile.lost"), nullptr);
}

TEST_F(SourceMaterialsTest, TilePictureFillsTheBoxAndTheBadgeSitsInItsCorner) {
  startWith(false);
  QQuickItem* tile = within(category("tex"), "tile.t0");
  QQuickItem* box = within(tile, "thumbBox");
  QQuickItem* badge = within(tile, "badge");
  EXPECT_EQ(box->width(), 64);
  EXPECT_EQ(box->height(), 44);
  // The badge's lower right corner, mapped into the box, has to fall on the box's own corner at
  // 64, 44.
  const QPointF corner = badge->mapToItem(box, QPointF(badge->width(), badge->height()));
  EXPECT_EQ(corner, QPointF(64, 44));
  EXPECT_EQ(within(tile, "thumbImage")->property("fillMode").toInt(), 2);  // PreserveAspectCrop
}

TEST_F(SourceMaterialsTest, UserTilesShowUprightPicturesAndTheirBadgeFollowsTheRecipe) {
  startWith(true);
  ASSERT_EQ(model->userMaterials().size(), 2u);
  QQuickItem* turned = item("userTile.turned.jpg");
  ASSERT_TRUE(turned);
  const QImage thumb = model->userMaterialThumb("turned.jpg");
  ASSERT_FALSE(thumb.isNull());
  EXPECT_GT(thumb.height(), thumb.width());  // 80 × 40 turned upright: 40 × 80
  reveal(turned);
  QImage shot = grab();
  QQuickItem* box = within(turned, "thumbBox");
  // Reads the grabbed picture at a point given in the tile box's coordinates.
  const auto at = [&](double x, double y) { return shot.pixelColor(box->mapToScene(QPointF(x, y)).toPoint()); };
  // Turned clockwise, the red left half comes to the top. The 40 x 80 picture fills the 64 x 44
  // box at 64 x 128 with its middle showing, so red meets blue at y = 22. Unturned, this point on
  // the right would be blue and the next one, on the left, red.
  EXPECT_TRUE(near(at(58, 6), QColor(Qt::red), 60)) << at(58, 6).name().toStdString();
  EXPECT_TRUE(near(at(6, 30), QColor(Qt::blue), 60)) << at(6, 30).name().toStdString();

  QQuickItem* badge = within(turned, "badge");
  EXPECT_EQ(texts(badge), std::vector<QString>{"BASE"});
  openPhoto();
  click(item("chip.plain"));
  ASSERT_TRUE(model->activeRecipe());
  // The badge names what a click would do: BASE without a recipe, and the plus sign for a new
  // layer while one is active. It has to change back when the recipe is cleared.
  EXPECT_EQ(texts(within(item("userTile.turned.jpg"), "badge")), std::vector<QString>{"＋"});
  click(item("userTile.plain.png"));
  EXPECT_EQ(model->materialNote(), "已加入分层 · plain");
  model->clearRecipe();
  settle();
  EXPECT_EQ(texts(within(item("userTile.plain.png"), "badge")), std::vector<QString>{"BASE"});
}

TEST_F(SourceMaterialsTest, TilePicturesAreReadOncePerFileVersion) {
  startWith(true);
  const int reads = model->userThumbReads();
  // One read for each of the two user files; listing them again unchanged must not add to it.
  EXPECT_EQ(reads, 2);
  model->loadUserMaterials();
  settle();
  EXPECT_EQ(model->userThumbReads(), reads);
  // A changed file is read again at the next listing.
  TestSupport::writeAll(userDir() + "/plain.png", png(halves(90, 40, Qt::yellow, Qt::yellow)));
  QFile f(userDir() + "/plain.png");
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // The rewrite may come so soon after the first one that the time stamp stays the same, so the
  // time is set a minute ahead. setFileTime needs the file to be open.
  f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
  f.close();
  model->loadUserMaterials();
  settle();
  EXPECT_EQ(model->userThumbReads(), reads + 1);
  // Compares the proportions by cross multiplication, so the check holds for any thumbnail scale:
  // 90 x 40 gives 90 * 40 on both sides.
  EXPECT_EQ(model->userMaterialThumb("plain.png").width() * 40, model->userMaterialThumb("plain.png").height() * 90);
}

TEST_F(SourceMaterialsTest, ImportReplacesTheNoteAndDeleteAsksNothing) {
  startWith(false);
  QQuickItem* note = item("myMaterials.note");
  EXPECT_TRUE(note->isVisible());
  EXPECT_FALSE(item("myMaterials.strip")->isVisible());
  const QString source = dir_.path() + "/shot.png";
  TestSupport::writeAll(source, png(halves(30, 20, Qt::red, Qt::red)));
  panels->push(std::vector<QString>{source});
  click(item("myMaterials.import"));
  EXPECT_EQ(model->materialNote(), "导入我的素材 · +1");
  ASSERT_EQ(model->userMaterials().size(), 1u);
  EXPECT_FALSE(item("myMaterials.note")->isVisible());
  EXPECT_TRUE(item("myMaterials.strip")->isVisible());
  EXPECT_EQ(item("myMaterials.refresh")->width(), 56);

  // A copy and not a reference: the deletion takes the entry out of the model's list, while its
  // path and name are still needed below.
  const UserMaterial m = model->userMaterials().front();
  QQuickItem* tile = item("userTile." + m.id);
  click(tile, Qt::RightButton);
  // The menu entry may lie outside the content item's own tree, so the search starts one level
  // higher where there is a parent.
  QQuickItem* remove = find(window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem(),
                            "userTile.delete");
  ASSERT_NE(remove, nullptr);
  // Clicked directly, since click() would first measure the entry against the control column and
  // might scroll it.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(remove));
  settle();
  EXPECT_FALSE(QFile::exists(m.url));
  EXPECT_EQ(model->materialNote(), "已删除素材 · " + m.name);
  EXPECT_TRUE(item("myMaterials.note")->isVisible());
}

TEST_F(SourceMaterialsTest, StripsScrollSidewaysAndPassVerticalWheelsToTheColumn) {
  startWith(false);
  QQuickItem* strip = within(category("tex"), "strip");
  auto* flick = strip->property("flickable").value<QQuickItem*>();
  // Without more content than fits in the view the strip could not move, and the checks below
  // would say nothing about the wheel.
  ASSERT_GT(flick->property("contentWidth").toDouble(), flick->width());
  QQuickItem* column = item("controlColumn");
  auto* columnFlick = column->property("flickable").value<QQuickItem*>();
  // The strip has to be in view before its centre is taken, because the wheel events are sent to
  // that window point.
  reveal(strip);
  const QPoint at = centre(strip);
  const auto wheel = [&](QPoint delta, Qt::KeyboardModifiers mods) {
    // A delta of 120 is one notch of a common wheel. The event carries both the window and the
    // screen position, and sendEvent delivers it before returning.
    QWheelEvent e(window->mapFromGlobal(window->mapToGlobal(at)), window->mapToGlobal(at), QPoint(), delta,
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &e);
    settle();
  };
  const double y0 = columnFlick->property("contentY").toDouble();
  wheel(QPoint(-120, 0), Qt::NoModifier);  // horizontal wheel
  const double x1 = flick->property("contentX").toDouble();
  EXPECT_GT(x1, 0);
  EXPECT_EQ(columnFlick->property("contentY").toDouble(), y0);
  // Shift turns the vertical notch into a sideways one: the strip moves on from x1 and the column
  // stays at y0.
  wheel(QPoint(0, -120), Qt::ShiftModifier);  // Shift+wheel
  const double x2 = flick->property("contentX").toDouble();
  EXPECT_GT(x2, x1);
  EXPECT_EQ(columnFlick->property("contentY").toDouble(), y0);
  // A plain wheel moves the column (the column's wheel is animated: it
  // starts moving) and leaves the strip where it was.
  EXPECT_FALSE(columnFlick->property("movingVertically").toBool());
  wheel(QPoint(0, -120), Qt::NoModifier);
  EXPECT_EQ(flick->property("contentX").toDouble(), x2);
  EXPECT_TRUE(columnFlick->property("movingVertically").toBool());
  // Puts the column back and stops its running animation, which would otherwise keep moving the
  // tiles under the drag that follows.
  columnFlick->setProperty("contentY", y0);
  QMetaObject::invokeMethod(columnFlick, "cancelFlick");
  settle();
  // Drag.
  const QPoint from = centre(within(strip, "tile.t4"));
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
  // The pointer goes 90 px to the right in steps of 15, so the strip can pass its drag threshold
  // and then follow. Pulling the content to the right lowers contentX.
  for (int i = 1; i <= 6; ++i) {
    QTest::mouseMove(window, from + QPoint(i * 15, 0));
    settle();
  }
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from + QPoint(90, 0));
  settle();
  EXPECT_LT(flick->property("contentX").toDouble(), x2);
}

}  // namespace
