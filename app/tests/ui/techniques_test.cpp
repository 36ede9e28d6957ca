// The TECHNIQUES section: the recipe tree (open state by id, rows by
// position, counts over the subtree, fixed header sizes), the chips and
// their marking, the active block with its summary and shortcuts.
#include "sections_a_fixture.h"

using namespace UiTest;

namespace {

// Clicks through a small recipe catalog in a real window and checks the outcome twice, in the item
// tree and in the model. SetUp loads the JSON below, which repeats the group id "shared" and the
// recipe id "r1" on purpose, so that several rows and chips answer to one name. Tests find items
// by objectName, click them, let the window settle, then query again, because folding or opening a
// group changes what the tree holds. Where one name has several items, their position in tree
// order tells them apart.
const QByteArray kRecipes = R"({"luts": [], "groups": [
 {"id": "zalu", "name": "Zalu", "sub": "film",
  "recipes": [
   {"id": "r1", "name": "Two Passes", "sub": "a long subtitle that wraps over more than two lines of the chip, surely, when the chip is narrow as it is here",
    "overlays": [{"filter": "blur", "amount": 0.4, "blend": "screen", "opacity": 0.5},
                 {"filter": "posterize", "amount": 0.6, "blend": "multiply", "opacity": 0.7}]},
   {"id": "r2", "name": "Second", "sub": "two"},
   {"id": "r3", "name": "Third", "sub": "three",
    "brush": {"overlays": [{"filter": "blur", "amount": 0.6}]}}],
  "children": [
   {"id": "day", "name": "Daylight", "recipes": [{"id": "r4", "name": "Noon", "sub": "sun"}]},
   {"id": "shared", "name": "Shared A", "recipes": [{"id": "r5", "name": "Five", "sub": "five"}]}]},
 {"id": "shared", "name": "Shared B", "recipes": [{"id": "r1", "name": "Two Passes Again", "sub": "same id"}]},
 {"id": "empty", "name": "Empty"}
]})";

// Walks parents before children, so results come in tree order and the tests can index them.
// Unlike find(), which returns the first match even when it is hidden, this gathers only items
// visible on screen; a hidden match is skipped but its children are still visited.
void findAll(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& out) {
  if (!root) return;
  if (root->objectName() == name && root->isVisible()) out.push_back(root);
  for (QQuickItem* c : root->childItems()) findAll(c, name, out);
}

class TechniquesTest : public SectionsFixture {
 protected:
  void SetUp() override { start({kRecipes, {}, {}, {}}, {"recipes"}); }
  // The pointers are a snapshot. Call it again after a click or a model change instead of keeping
  // the old vector.
  std::vector<QQuickItem*> all(const QString& name) {
    std::vector<QQuickItem*> out;
    findAll(window->contentItem(), name, out);
    return out;
  }
  // click() aims at the centre of its target. An open group's row also holds its body, so the
  // centre of the row could land on a chip; the header is the part to click.
  QQuickItem* header(QQuickItem* row) { return row->property("header").value<QQuickItem*>(); }
  QStringList openGroups() { return model->property("openRecipeGroups").toStringList(); }
};

TEST_F(TechniquesTest, TreeShowsCountsOverTheSubtreeAndChildRowsBeforeChips) {
  QQuickItem* zalu = item("group.zalu");
  ASSERT_TRUE(zalu);
  // Three recipes of its own plus one in Daylight and one in Shared A make 5.
  EXPECT_EQ(within(zalu, "groupCount")->property("text").toString(), "5");
  EXPECT_EQ(within(zalu, "groupSub")->property("text").toString(), "film");
  // Zalu is open without any click; 90 degrees is the open chevron and 0 the folded one.
  EXPECT_EQ(within(zalu, "groupChevron")->rotation(), 90);
  // Shared B counts its own recipe; the empty group shows 0 and no body.
  std::vector<QQuickItem*> shared = all("group.shared");
  ASSERT_EQ(shared.size(), 2u);  // the child inside zalu and the top-level row
  EXPECT_EQ(within(shared[1], "groupCount")->property("text").toString(), "1");
  QQuickItem* empty = item("group.empty");
  EXPECT_EQ(within(empty, "groupCount")->property("text").toString(), "0");
  EXPECT_EQ(within(empty, "groupChevron")->rotation(), 0);
  // Children first, then the grid; an odd count leaves the last chip on the left.
  QQuickItem* day = item("group.day");
  QQuickItem* grid = within(zalu, "recipeGrid");
  // The two items need not share a parent, so their y values are compared in scene coordinates.
  EXPECT_LT(day->mapToScene(QPointF(0, 0)).y(), grid->mapToScene(QPointF(0, 0)).y());
  std::vector<QQuickItem*> chips;
  // Searching from the grid keeps chips of the nested groups out of the comparison.
  for (const char* id : {"chip.r1", "chip.r2", "chip.r3"}) chips.push_back(find(grid, id));
  ASSERT_TRUE(chips[0] && chips[1] && chips[2]);
  // Two columns: r1 on the left, r2 on the right, r3 back on the left one line lower.
  EXPECT_EQ(chips[2]->x(), chips[0]->x());
  EXPECT_GT(chips[1]->x(), chips[0]->x());
  EXPECT_GT(chips[2]->y(), chips[0]->y());
  EXPECT_EQ(chips[0]->width(), chips[1]->width());
  EXPECT_GE(chips[1]->height(), 34);
  // Deeper rows are inset by 8 more than their parent's body.
  const double zaluX = zalu->mapToScene(QPointF(0, 0)).x();
  EXPECT_EQ(day->mapToScene(QPointF(0, 0)).x() - zaluX, 4);
}

TEST_F(TechniquesTest, SharedIdsOpenTogetherAndAFoldedParentKeepsItsChildOpen) {
  std::vector<QQuickItem*> shared = all("group.shared");
  ASSERT_EQ(shared.size(), 2u);
  // find() ignores visibility, so null means that a folded group has no chip item at all, not just
  // a hidden one.
  EXPECT_EQ(find(shared[0], "chip.r5"), nullptr);
  // Only the top-level row is clicked, yet the nested row with the same id must open as well.
  click(header(shared[1]));
  shared = all("group.shared");
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_NE(find(shared[0], "chip.r5"), nullptr);
  EXPECT_NE(find(shared[1], "chip.r1"), nullptr);
  // The names prove that index 0 is still the nested row and index 1 the top-level one.
  EXPECT_EQ(within(shared[0], "groupName")->property("text").toString(), "Shared A");
  EXPECT_EQ(within(shared[1], "groupName")->property("text").toString(), "Shared B");
  // Fold the parent: the child's id stays; reopening shows it open again.
  click(header(item("group.zalu")));
  EXPECT_EQ(openGroups(), QStringList{"shared"});
  // Only the top-level row is left on screen while the parent is folded.
  EXPECT_EQ(all("group.shared").size(), 1u);
  click(header(item("group.zalu")));
  EXPECT_EQ(openGroups(), (QStringList{"shared", "zalu"}));
  shared = all("group.shared");
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_NE(find(shared[0], "chip.r5"), nullptr);
}

TEST_F(TechniquesTest, ChipAppliesItsRecipeAndEqualIdsAreMarkedTogether) {
  // Shared B has to be open first, or its copy of r1 has no chip to click.
  click(header(all("group.shared")[1]));
  std::vector<QQuickItem*> r1 = all("chip.r1");
  ASSERT_EQ(r1.size(), 2u);
  // Clicking the second copy matters: a lookup of "r1" that took the first match would yield "Two
  // Passes" and fail the name check below.
  click(r1[1]);  // the copy in Shared B
  ASSERT_TRUE(model->activeRecipe());
  EXPECT_EQ(model->activeRecipe()->name, "Two Passes Again");
  r1 = all("chip.r1");
  for (QQuickItem* chip : r1) EXPECT_TRUE(chip->property("active").toBool());
  EXPECT_FALSE(item("chip.r2")->property("active").toBool());
  // Inverted: ink fill, background text.
  const QImage shot = grab();
  QQuickItem* chip = r1[0];
  // Three units in from the corner, the sample is meant to hit the chip's fill and not its text.
  const QPoint inside = chip->mapToScene(QPointF(3, 3)).toPoint();
  EXPECT_TRUE(near(shot.pixelColor(inside), TolvPalette::instance().fg(), 2));
  const QPoint other = item("chip.r2")->mapToScene(QPointF(3, 3)).toPoint();
  EXPECT_TRUE(near(shot.pixelColor(other), TolvPalette::instance().panel(), 2));
  // Read from the property, since antialiasing blends the pixels of the glyphs with the fill.
  EXPECT_TRUE(near(within(chip, "chipName")->property("color").value<QColor>(), TolvPalette::instance().bg(), 1));
}

TEST_F(TechniquesTest, ActiveBlockSummaryAndShortcutsThatOnlyInsert) {
  // item() also returns hidden items, so the row must exist before any recipe is active.
  EXPECT_FALSE(item("techniques.activeRow")->isVisible());
  click(item("chip.r1"));
  EXPECT_EQ(item("techniques.activeName")->property("text").toString(), "ACTIVE · Two Passes");
  // r1 lists two overlays and no brush, which gives "2 overlay(s)" and "no brush layer".
  EXPECT_EQ(item("techniques.summary")->property("text").toString(),
            "LAYERS · base · 2 overlay(s) · no brush layer · 0 element(s) · signature NONE");
  EXPECT_EQ(item("techniques.clear")->width(), 74);
  EXPECT_FALSE(item("techniques.brush")->isVisible());
  QQuickItem* layers = item("techniques.layers");
  QQuickItem* params = item("techniques.params");
  EXPECT_EQ(layers->width(), params->width());

  // Params is open before its shortcut is clicked; a shortcut that toggled would close it.
  model->assignOpenSections({QStringLiteral("recipes"), QStringLiteral("params")});
  settle();
  click(item("techniques.params"));
  click(item("techniques.layers"));
  const QStringList open = model->property("openSections").toStringList();
  // "elements" comes from the layers shortcut. It was added last but stands first, so the list
  // does not keep the order of insertion.
  EXPECT_EQ(open, (QStringList{"elements", "params", "recipes"}));

  // A recipe with brush layers: three equal buttons and "BRUSH local".
  click(item("chip.r3"));
  EXPECT_TRUE(item("techniques.brush")->isVisible());
  EXPECT_NEAR(item("techniques.brush")->width(), item("techniques.layers")->width(), 1);
  EXPECT_TRUE(item("techniques.summary")->property("text").toString().contains(" · BRUSH local · "));
  click(item("techniques.brush"));
  EXPECT_TRUE(model->property("openSections").toStringList().contains("brush"));
  // The summary follows the signature mode live.
  model->assignSignatureMode(SignatureMode::white);
  settle();
  EXPECT_TRUE(item("techniques.summary")->property("text").toString().endsWith("signature WHITE"));

  click(item("techniques.clear"));
  EXPECT_FALSE(model->activeRecipe().has_value());
  EXPECT_FALSE(item("techniques.activeRow")->isVisible());
  EXPECT_FALSE(item("chip.r3")->property("active").toBool());
}

TEST_F(TechniquesTest, GroupNamesAndChevronsKeepFixedSizesAtScaleOnePointEight) {
  QQuickItem* zalu = item("group.zalu");
  // The names ending in 118 hold sizes at the starting scale of 1.18, the base of the ratios
  // below.
  const double name118 = within(zalu, "groupName")->property("font").value<QFont>().pointSizeF();
  const double chev118 = within(zalu, "groupChevron")->width();
  const double count118 = within(zalu, "groupCount")->property("font").value<QFont>().pointSizeF();
  const double chip118 = within(item("chip.r2"), "chipName")->property("font").value<QFont>().pointSizeF();
  model->assignUiScale(1.8);
  settle();
  zalu = item("group.zalu");
  EXPECT_DOUBLE_EQ(within(zalu, "groupName")->property("font").value<QFont>().pointSizeF(), name118);
  EXPECT_DOUBLE_EQ(within(zalu, "groupChevron")->width(), chev118);
  // Scaled text grows by 1.8 / 1.18, about 1.525 times.
  EXPECT_NEAR(within(zalu, "groupCount")->property("font").value<QFont>().pointSizeF(), count118 * 1.8 / 1.18, 1e-6);
  EXPECT_NEAR(within(item("chip.r2"), "chipName")->property("font").value<QFont>().pointSizeF(), chip118 * 1.8 / 1.18,
              1e-6);
  // Deeper names are fixed at 9 against 10 at the top.
  const double dayName = within(item("group.day"), "groupName")->property("font").value<QFont>().pointSizeF();
  // The name inside is read at scale 1.8 and the top one at 1.18; the ratio holds only because
  // neither follows the scale.
  EXPECT_NEAR(dayName / name118, 0.9, 1e-9);
}

TEST_F(TechniquesTest, NoCatalogShowsTheStatusLineOnly) {
  // Removes the catalog that SetUp loaded, so the status is all there is to show.
  model->assignRecipes({});
  model->assignRecipeStatus(QStringLiteral("recipes manifest not found"));
  settle();
  QQuickItem* b = body("recipes");
  ASSERT_NE(b, nullptr);
  // The whole list is compared, so one leftover text in the section fails the test.
  EXPECT_EQ(texts(b), std::vector<QString>{"recipes manifest not found"});
}

}  // namespace
