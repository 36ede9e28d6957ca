/*
 * Pins down the default values, identity and copying of ElementLayer, and the member order of
 * ElementImage. A layer can be built through make or by designated initialisers, and both ways
 * must give the same defaults and a fresh random id. Copies keep their id and share pixel data
 * until one side is written to, which makes a copied stack usable as a snapshot. Changing a
 * default or reordering members shows up here as a failed check or a compile error.
 */
#include "element_layer.h"

#include <gtest/gtest.h>

namespace {

// The colour is opaque, so premultiplying leaves it unchanged and later pixel checks can compare
// with the same QColor.
QImage tinyPicture() {
  QImage img(3, 2, QImage::Format_RGBA8888_Premultiplied);
  img.fill(QColor(10, 20, 30, 255));
  return img;
}

}  // namespace

TEST(ElementLayer, DefaultsFromTheThreeRequiredMembers) {
  const QImage pic = tinyPicture();
  const ElementLayer made = ElementLayer::make("Leak", pic, "data:image/png;base64,AAAA");
  // Leaves out every member but three, so the others come from the initialisers in the struct
  // itself. This works only while the type stays an aggregate, that is, without constructors of
  // its own.
  const ElementLayer designated{.name = "Leak", .image = pic, .dataURL = "data:image/png;base64,AAAA"};
  for (const ElementLayer* l : {&made, &designated}) {
    EXPECT_FALSE(l->id.isNull());
    // The id must be a random version 4 UUID, not merely a non-null one.
    EXPECT_EQ(l->id.version(), QUuid::Random);
    EXPECT_EQ(l->name, "Leak");
    EXPECT_TRUE(l->visible);
    EXPECT_EQ(l->image, pic);
    EXPECT_EQ(l->dataURL, "data:image/png;base64,AAAA");
    EXPECT_EQ(l->blend, "source-over");
    EXPECT_EQ(l->opacity, 1.0);
    EXPECT_EQ(l->scale, 0.6);
    EXPECT_EQ(l->x, 0.0);
    EXPECT_EQ(l->y, 0.0);
    EXPECT_EQ(l->rot, 0.0);
    EXPECT_EQ(l->filter, "none");
    EXPECT_EQ(l->amount, 0.0);
    EXPECT_FALSE(l->sourceImage.has_value());
    EXPECT_FALSE(l->sourceDataURL.has_value());
    EXPECT_FALSE(l->flipH);
    EXPECT_FALSE(l->flipV);
    EXPECT_EQ(l->colorizeHex, "#FF3B7A");
    EXPECT_EQ(l->colorize, 0.0);
    EXPECT_EQ(l->smooth, 0.0);
    EXPECT_FALSE(l->shadowOn);
    EXPECT_EQ(l->shadowDx, 0.0);
    EXPECT_EQ(l->shadowDy, 0.0);
    EXPECT_EQ(l->shadowBlur, 0.0);
    EXPECT_EQ(l->shadowOpacity, 0.0);
    EXPECT_EQ(l->shadowHex, "#000000");
  }
}

// The default id has to be generated anew for each object. Were it computed once and shared,
// layers with the same name and picture could not be told apart.
TEST(ElementLayer, SameInputsGiveDifferentIds) {
  const QImage pic = tinyPicture();
  const ElementLayer a = ElementLayer::make("Paper", pic, "u");
  const ElementLayer b = ElementLayer::make("Paper", pic, "u");
  const ElementLayer c{.name = "Paper", .image = pic, .dataURL = "u"};
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.id, c.id);
  EXPECT_NE(b.id, c.id);
}

TEST(ElementLayer, EveryMemberCanBeGivenInOrder) {
  const QUuid id = QUuid::createUuid();
  const QImage pic = tinyPicture();
  // C++ requires designators to follow the declaration order, so swapping two members in the
  // struct stops this from compiling.
  const ElementLayer l{.id = id, .name = "n", .visible = false, .image = pic, .dataURL = "d",
                       .blend = "screen", .opacity = 0.5, .scale = 1.5, .x = 3, .y = -4, .rot = 30,
                       .filter = "blur", .amount = 0.7, .sourceImage = pic, .sourceDataURL = QString("s"),
                       .flipH = true, .flipV = true, .colorizeHex = "#00FF00", .colorize = 0.25,
                       .smooth = 2, .shadowOn = true, .shadowDx = 5, .shadowDy = 6, .shadowBlur = 7,
                       .shadowOpacity = 0.8, .shadowHex = "#112233"};
  EXPECT_EQ(l.id, id);
  EXPECT_FALSE(l.visible);
  EXPECT_EQ(l.blend, "screen");
  EXPECT_EQ(l.rot, 30.0);
  EXPECT_EQ(*l.sourceDataURL, "s");
  EXPECT_EQ(l.shadowOpacity, 0.8);
  EXPECT_EQ(l.shadowHex, "#112233");
}

// Undo snapshots copy the whole stack: a copy keeps the id but is
// independent of its original, pictures included.
TEST(ElementLayer, CopiesAreIndependent) {
  std::vector<ElementLayer> stack{ElementLayer::make("a", tinyPicture(), "u1")};
  // The source picture now shares its pixels with the layer's picture, so the writes below must
  // detach each from the other as well as from the snapshot.
  stack[0].sourceImage = stack[0].image;
  const std::vector<ElementLayer> snapshot = stack;
  EXPECT_EQ(snapshot[0].id, stack[0].id);
  // constBits is used because bits would detach the image and give it its own copy, which would
  // defeat the comparison.
  EXPECT_EQ(snapshot[0].image.constBits(), stack[0].image.constBits());  // shared until written

  stack[0].name = "b";
  stack[0].opacity = 0.2;
  // The first write makes this image copy its pixels, so the snapshot keeps the old ones.
  stack[0].image.setPixelColor(0, 0, QColor(255, 0, 0, 255));
  stack[0].sourceImage->fill(Qt::transparent);
  stack[0].dataURL = "u2";

  EXPECT_EQ(snapshot[0].name, "a");
  EXPECT_EQ(snapshot[0].opacity, 1.0);
  EXPECT_EQ(snapshot[0].dataURL, "u1");
  EXPECT_EQ(snapshot[0].image.pixelColor(0, 0), QColor(10, 20, 30, 255));
  EXPECT_EQ(snapshot[0].sourceImage->pixelColor(1, 1), QColor(10, 20, 30, 255));
  EXPECT_EQ(stack[0].image.pixelColor(0, 0), QColor(255, 0, 0, 255));
}

TEST(ElementImage, MembersInOrder) {
  // Positional initialisation fixes the order of the members. The sides differ, 3 and 2, so
  // swapped width and height would be noticed.
  const ElementImage e{tinyPicture(), "data:image/png;base64,", 3, 2};
  EXPECT_EQ(e.width, 3);
  EXPECT_EQ(e.height, 2);
  EXPECT_EQ(e.image.size(), QSize(3, 2));
  EXPECT_EQ(e.dataURL, "data:image/png;base64,");
}
