// The LUT section: brand rows with the looks found in the catalog, look
// cards with their fallback texts, the marking on the plain and recipe
// roads, and the body without a catalog.
#include "sections_a_fixture.h"

using namespace UiTest;

namespace {

const QByteArray kLooks = R"({
 "brands": [
  {"id": "alpha", "name": "Alpha Film", "description": "three stocks", "looks": ["la", "lb", "gone", "lc"]},
  {"id": "ghost", "name": "Ghost", "looks": ["nowhere", "missing"]}
 ],
 "luts": [
  {"id": "la", "name": "Alpha A", "brand": "alpha", "file": "looks/builtin/la.cube", "description": "warm negative"},
  {"id": "lb", "name": "Alpha B", "brand": "alpha", "file": "looks/builtin/lb.cube"},
  {"id": "lc", "name": "Alpha C", "brand": "alpha", "file": "looks/builtin/lc.cube", "description": "cool slide"}
 ]})";

const QByteArray kRecipes = R"({"luts": [], "groups": [
 {"id": "zalu", "name": "Zalu", "recipes": [{"id": "own", "name": "Own LUT", "sub": "uses lb", "lut": "lb"}]}]})";

class LutSectionTest : public SectionsFixture {
 protected:
  void startWith(const QByteArray& looks) {
    const QByteArray cube = TestSupport::readAll(QStringLiteral(VESK_ASSETS_DIR) + "/looks/builtin/gm-green.cube");
    ASSERT_FALSE(cube.isEmpty());
    for (const char* name : {"la", "lb", "lc"})
      TestSupport::writeAll(root() + "/looks/builtin/" + name + ".cube", cube);
    start({kRecipes, looks, {}, {}}, {"lut", "recipes"});
  }
  bool active(const char* id) { return item(QString::fromLatin1(id))->property("active").toBool(); }
};

TEST_F(LutSectionTest, BrandRowsCountOnlyLooksFoundAndCardsFallBackToTheirId) {
  startWith(kLooks);
  QQuickItem* alpha = item("brand.alpha");
  QQuickItem* ghost = item("brand.ghost");
  ASSERT_TRUE(alpha && ghost);
  EXPECT_EQ(alpha->property("count").toInt(), 3);
  EXPECT_EQ(ghost->property("count").toInt(), 0);
  EXPECT_EQ(alpha->property("sub").toString(), "three stocks");
  EXPECT_FALSE(ghost->property("sub").isValid());
  // Brands start open; the ghost's body is empty.
  EXPECT_TRUE(ghost->property("open").toBool());
  QQuickItem* ghostGrid = within(ghost, "lookGrid");
  EXPECT_TRUE(ghostGrid->childItems().size() <= 1);  // the repeater only
  // A look without a description shows its id as the second line and tooltip.
  QQuickItem* lb = item("look.lb");
  EXPECT_EQ(within(lb, "lookDetail")->property("text").toString(), "lb");
  EXPECT_EQ(lb->property("detail").toString(), "lb");
  EXPECT_EQ(within(item("look.la"), "lookDetail")->property("text").toString(), "warm negative");
  // Three cards: the last alone in the left column.
  EXPECT_EQ(item("look.lc")->x(), item("look.la")->x());
  EXPECT_GT(item("look.lb")->x(), item("look.la")->x());
  EXPECT_GE(item("look.la")->height(), 46);
  // Folding one brand hides its grid only.
  click(alpha->property("header").value<QQuickItem*>());
  EXPECT_EQ(find(window->contentItem(), "look.la"), nullptr);
  EXPECT_EQ(model->property("openLookBrands").toStringList(), QStringList{"ghost"});
  EXPECT_TRUE(ghost->property("open").toBool());
}

TEST_F(LutSectionTest, MarkingFollowsThePlainAndTheRecipeRoad) {
  startWith(kLooks);
  EXPECT_FALSE(active("look.la"));
  // Plain road, no photo: the card is marked all the same.
  click(item("look.la"));
  EXPECT_EQ(model->activeBuiltinLookID(), std::optional<QString>("la"));
  EXPECT_TRUE(active("look.la"));
  EXPECT_FALSE(active("look.lb"));
  const QImage shot = grab();
  QQuickItem* la = item("look.la");
  EXPECT_TRUE(near(shot.pixelColor(la->mapToScene(QPointF(la->width() - 4, 4)).toPoint()), TolvPalette::instance().fg(), 2));
  QQuickItem* dot = within(la, "lookDot");
  EXPECT_TRUE(near(shot.pixelColor(dot->mapToScene(QPointF(2.5, 2.5)).toPoint()), TolvPalette::instance().bg(), 12));
  QQuickItem* lcDot = within(item("look.lc"), "lookDot");
  EXPECT_TRUE(near(shot.pixelColor(lcDot->mapToScene(QPointF(2.5, 2.5)).toPoint()), TolvPalette::instance().dim(), 12));
  click(item("lut.clear"));
  EXPECT_FALSE(active("look.la"));

  // Recipe road: the recipe's own LUT marks its card.
  openPhoto();
  click(item("chip.own"));
  ASSERT_TRUE(model->activeRecipe());
  EXPECT_TRUE(active("look.lb"));
  // A tapped card becomes the override; Clear leaves that mark.
  click(item("look.lc"));
  EXPECT_EQ(model->recipeLut(), std::optional<QString>("lc"));
  EXPECT_TRUE(active("look.lc"));
  EXPECT_FALSE(active("look.lb"));
  click(item("lut.clear"));
  EXPECT_TRUE(active("look.lc"));
  // Leaving the recipe road shows the photo's look again (none).
  model->clearRecipe();
  settle();
  EXPECT_FALSE(active("look.lc"));
}

TEST_F(LutSectionTest, NoCatalogShowsTheLineAndTheThreeButtons) {
  startWith({});
  QQuickItem* b = body("lut");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(texts(b), (std::vector<QString>{model->lookLine(), "Demo LUT", "Import .cube…", "Clear"}));
}

}  // namespace
