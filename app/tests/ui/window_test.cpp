// The window frame, the header and the control column, driven by mouse and
// key events and checked on the model and on grabbed pixels.
#include "ui_fixture.h"

#include <QTextLayout>

#include <set>

using namespace UiTest;

namespace {

// True when every character of `text` has a glyph in the fonts Qt resolves
// for `font` (fallbacks included).
bool hasGlyphs(QString text, const QFont& font, QString* missing) {
  // QTextLayout lays out a single paragraph and does not break at a newline. The newline becomes a
  // line separator here, so that it breaks the line instead of being looked up in the font as a
  // character of its own.
  text.replace(u'\n', QChar::LineSeparator);
  QTextLayout layout(text, font);
  layout.beginLayout();
  // No line width is set, so a line ends only at a separator or at the end of the text. The loop
  // needs no body: createLine() shapes the text as it goes and returns an invalid line once the
  // text is used up. Without lines there would be no glyph runs, and the check below would pass
  // for any text.
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (quint32 g : run.glyphIndexes()) {
      // Glyph index 0 is the "missing glyph" box of a font. Qt leaves it in a run when no fallback
      // font covers the character either.
      if (g == 0) {
        *missing = run.rawFont().familyName();
        return false;
      }
    }
  }
  return true;
}

// The item's rectangle in window coordinates, rounded to whole pixels so that it can be compared
// exactly with a QRect.
QRect sceneRect(QQuickItem* it) { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())).toRect(); }

}  // namespace

using WindowTest = WindowFixture;

// Switches the theme to white by mouse and back by key. Each switch is checked on the model, on
// the button's text and on grabbed pixels, and the stored preference is checked once at the end.
TEST_F(WindowTest, ThemeButtonSwitchesBothWaysAndRecolours) {
  QQuickItem* button = item("themeButton");
  QQuickItem* header = item("header");
  ASSERT_TRUE(button && header);
  EXPECT_EQ(button->property("text").toString(), QStringLiteral("◐ BLACK"));
  QImage shot = grab();
  // With a header 44 high, y = 40 is still inside it. The second point is in the preview, which
  // starts at y = 45 and takes up the left of the window.
  const QPoint headerPixel(300, 40);
  const QPoint previewPixel(20, 400);
  EXPECT_TRUE(near(shot.pixelColor(headerPixel), QColor(10, 10, 10), 1)) << shot.pixelColor(headerPixel).name().toStdString();
  EXPECT_TRUE(near(shot.pixelColor(previewPixel), QColor(14, 14, 14), 1));

  click(button);
  EXPECT_EQ(model->theme(), TolvTheme::white);
  EXPECT_EQ(button->property("text").toString(), QStringLiteral("◐ WHITE"));
  shot = grab();
  EXPECT_TRUE(near(shot.pixelColor(headerPixel), QColor(255, 255, 255), 1));
  EXPECT_TRUE(near(shot.pixelColor(previewPixel), QColor(240, 238, 232), 1)) << shot.pixelColor(previewPixel).name().toStdString();
  // The platform controls follow through the window palette.
  QObject* palette = window->property("palette").value<QObject*>();
  ASSERT_NE(palette, nullptr);
  EXPECT_TRUE(near(palette->property("window").value<QColor>(), QColor(255, 255, 255), 1));
  EXPECT_TRUE(near(palette->property("windowText").value<QColor>(), QColor(14, 14, 13), 1));

  // The key path: Space on the focused button switches back.
  button->forceActiveFocus();
  // The key event goes to the window, which hands it to the item with active focus, so the focus
  // has to be set first.
  QTest::keyClick(window, Qt::Key_Space);
  settle();
  EXPECT_EQ(model->theme(), TolvTheme::dark);
  EXPECT_EQ(button->property("text").toString(), QStringLiteral("◐ BLACK"));
  EXPECT_TRUE(near(grab().pixelColor(headerPixel), QColor(10, 10, 10), 1));
  const auto& writes = prefs->writes();
  // Exactly one write for each switch: a write at start or a doubled write would change the count.
  // It is an ASSERT because the next lines index both entries.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].second, "white");
  EXPECT_EQ(writes[1].second, "dark");
}

// Runs three window sizes against two scales. Only the text may follow the scale; the header,
// column and rule keep their sizes, and the preview takes what is left. The base font size is read
// before the first change, while the window is still at its starting scale.
TEST_F(WindowTest, FrameGeometryHoldsAndFontsFollowTheScale) {
  EXPECT_EQ(window->minimumSize(), QSize(940, 620));
  QQuickItem* title = item("title");
  QQuickItem* header = item("header");
  QQuickItem* column = item("controlColumn");
  QQuickItem* rule = item("rule");
  QQuickItem* preview = item("previewArea");
  QQuickItem* footer = item("footer");
  ASSERT_TRUE(title && header && column && rule && preview && footer);
  const double base = title->property("font").value<QFont>().pointSizeF();

  for (const QSize size : {QSize(1280, 800), QSize(940, 620), QSize(1600, 1000)}) {
    window->resize(size);
    for (double scale : {1.18, 1.8}) {
      model->assignUiScale(scale);
      settle();
      SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + " @" + std::to_string(scale));
      // Font size is proportional to the scale: the ratio is 1 at 1.18 and about 1.525 at 1.8,
      // whatever the window size.
      EXPECT_NEAR(title->property("font").value<QFont>().pointSizeF() / base, scale / 1.18, 1e-9);
      EXPECT_EQ(header->height(), 44);
      EXPECT_EQ(column->width(), 370);
      EXPECT_EQ(rule->width(), 1);
      // The column's 370 plus the rule's 1 make 371. In a window 1280 wide the rule is at x = 909
      // and the column starts at 910.
      EXPECT_EQ(sceneRect(rule).x(), size.width() - 371);
      // The 45 is the 44 of the header plus a divider of one pixel. At 1280 x 800 the preview is
      // 909 wide and 755 high.
      EXPECT_EQ(sceneRect(preview), QRect(0, 45, size.width() - 371, size.height() - 45));
      // The footer note wraps inside the column and is never cut short.
      EXPECT_GT(footer->property("lineCount").toInt(), 1);
      EXPECT_FALSE(footer->property("truncated").toBool());
      EXPECT_LE(footer->width(), 370 - 32);
    }
  }
  // On the grab: the divider under the header and the rule beside the column.
  window->resize(1280, 800);
  // The loop ends at 1600 x 1000 and scale 1.8, so both are put back before fixed pixel positions
  // are sampled.
  model->assignUiScale(1.18);
  const QImage shot = grab();
  // 0.17 × 255 = 43.35, which rounds to 43.
  const QColor hair(43, 43, 43);  // 0.17
  EXPECT_TRUE(near(shot.pixelColor(400, 44), hair, 1));
  EXPECT_TRUE(near(shot.pixelColor(1280 - 371, 100), hair, 1));
  EXPECT_TRUE(near(shot.pixelColor(1280 - 371, 790), hair, 1));
  // The neighbours at x = 908 and x = 910 must differ from the rule's colour, which proves that
  // the rule at 909 is one pixel wide and not smeared over two.
  EXPECT_FALSE(near(shot.pixelColor(1280 - 372, 100), hair, 1));
  EXPECT_FALSE(near(shot.pixelColor(1280 - 370, 100), hair, 1));
}

// NaN is in the list because every ordered comparison with it is false, so a plain "scale <= 0"
// test would let it through. The model takes each value, and the title must still come out at its
// starting size.
TEST_F(WindowTest, StoredScalesThatHideTextAreShownAtTheDefault) {
  QQuickItem* title = item("title");
  const double base = title->property("font").value<QFont>().pointSizeF();
  for (double bad : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
    model->assignUiScale(bad);
    settle();
    EXPECT_DOUBLE_EQ(title->property("font").value<QFont>().pointSizeF(), base) << bad;
  }
}

// The status text comes from outside the layout, so it must not be able to change it: markup stays
// literal, a long text is cut with an ellipsis, and neither the theme button nor the header height
// gives way.
TEST_F(WindowTest, StatusIsOneLiteralElidedLine) {
  QQuickItem* status = item("status");
  ASSERT_TRUE(status);
  model->assignStatus(QStringLiteral("x"));
  settle();
  const double plainWidth = status->width();
  model->assignStatus(QStringLiteral("<b>x</b>"));
  settle();
  EXPECT_EQ(status->property("text").toString(), QStringLiteral("<b>x</b>"));
  // Applied as markup, the text would be about as wide as the single "x". Shown literally it has
  // eight characters, and the factor 4 leaves room for narrow ones such as "<" and "/".
  EXPECT_GT(status->width(), 4 * plainWidth);  // the tags are shown, not applied
  // 400 wide letters cannot fit in a window of 1280, so the text must be elided. The position
  // checks below therefore see the status at its widest.
  model->assignStatus(QString(400, u'W'));
  settle();
  EXPECT_EQ(status->property("lineCount").toInt(), 1);
  EXPECT_TRUE(status->property("truncated").toBool());
  const QRectF shown = status->mapRectToScene(QRectF(0, 0, status->width(), status->height()));
  const QQuickItem* button = item("themeButton");
  const QRectF buttonRect = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
  // The right edge may reach 1262, which keeps 18 free at the window's edge. The extra 0.5 allows
  // for fractional text widths.
  EXPECT_LE(shown.right(), 1280 - 18 + 0.5);
  EXPECT_GE(shown.left(), buttonRect.right());
  EXPECT_EQ(item("header")->height(), 44);
}

TEST_F(WindowTest, EveryLabelHasItsGlyphs) {
  // A folded section has no body, so its labels would not exist and would go unchecked unless
  // everything is opened first.
  model->openAllSections();
  settle();
  std::vector<QQuickItem*> texts;
  collectTexts(window->contentItem(), texts);
  // Guards against an empty pass: if the walk over the items found nothing, the loop below would
  // succeed without checking a single label.
  ASSERT_GT(texts.size(), 20u);
  std::set<QString> seen;
  for (QQuickItem* t : texts) {
    const QString text = t->property("text").toString();
    QString missing;
    EXPECT_TRUE(hasGlyphs(text, t->property("font").value<QFont>(), &missing))
        << text.toStdString() << " (" << missing.toStdString() << ")";
    seen.insert(text);
  }
  // Proves that the walk reached these particular labels. The last one holds a newline and so also
  // exercises the separator step in hasGlyphs.
  for (const char* label : {"◐ BLACK", "素材库 · MATERIALS", "我的素材 · MY MATERIALS", "手法 · TECHNIQUES", "Cut,\nhere."})
    EXPECT_TRUE(seen.count(QString::fromUtf8(label))) << label;
  // Symbols the sections use, in the window's own font.
  const QFont font = item("title")->property("font").value<QFont>();
  // These strings are tested straight against the font, so the result does not depend on which
  // labels happen to exist in the current state.
  for (const char* symbols : {"◐ ↶ ↷ ▾ ★ ← → ＋ · × ΔE", "拟合 · 24 色卡 · 曲线", "导入 / 点图加层或设主图 · 右键删除"}) {
    QString missing;
    EXPECT_TRUE(hasGlyphs(QString::fromUtf8(symbols), font, &missing)) << symbols << " (" << missing.toStdString() << ")";
  }
}

TEST_F(WindowTest, ControlsShowTheirLabelsToAccessibility) {
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(item("themeButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("◐ BLACK"));
  // The hover help is plain text.
  QQuickItem* tip = find(item("themeButton"), QStringLiteral("toolTip"));
  // A Qt Quick Controls tool tip is a popup, which is a QObject but not an item. A search through
  // the visual tree can miss it, so the button's object children are searched as well.
  if (!tip) {
    QObject* t = item("themeButton")->findChild<QObject*>(QStringLiteral("toolTip"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->property("text").toString(), QStringLiteral("One-click black / white background"));
  }
  // The accessible button is the section's header, not the section itself, so the header is
  // fetched through its property.
  QQuickItem* header = item("section.lut")->property("header").value<QQuickItem*>();
  QAccessibleInterface* section = QAccessible::queryAccessibleInterface(header);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->role(), QAccessible::Button);
  EXPECT_EQ(section->text(QAccessible::Name), QStringLiteral("LUT"));
  QAccessibleInterface* openAll = QAccessible::queryAccessibleInterface(item("openAll"));
  ASSERT_NE(openAll, nullptr);
  EXPECT_EQ(openAll->text(QAccessible::Name), QStringLiteral("OPEN ALL"));
}

// ---- the column -------------------------------------------------------------

namespace {

// Listed from top to bottom as they stand in the column. The rows in the visibility test below are
// matched to these names by index, so a new or moved section needs the same change in each of its
// row lists.
const char* const kSections[] = {"section.source", "section.materials", "section.myMaterials", "section.recipes",
                                 "section.brush",  "section.elements",  "section.params",      "section.lut",
                                 "section.lab",    "section.signature", "section.frame",       "section.effects",
                                 "section.settings", "section.project", "section.export"};

bool isOpen(QQuickItem* s) { return s->property("open").toBool(); }
// Null while the section is folded, because the body exists only when the section is open.
QObject* body(QQuickItem* s) { return s->property("bodyItem").value<QObject*>(); }

// The name carries markup on purpose, so a subtitle that altered or stripped it would be noticed.
Recipe testRecipe() { return Recipe(QStringLiteral("r1"), QStringLiteral("Silver <i>Night</i>"), QStringLiteral("sub")); }

}  // namespace

// Moves the model through four states and compares the whole column each time. Visibility follows
// the recipe and the brush overlays, while open or folded follows the model's set of open
// sections.
TEST_F(WindowTest, SectionsShowByTheirConditionsAndOpenByTheSet) {
  struct Row {
    bool visible, open;
  };
  // An ASSERT in here leaves only the lambda, not the test. The rows must not outnumber kSections,
  // since the loop runs over the rows.
  auto check = [&](const std::vector<Row>& rows, const char* when) {
    settle();
    double lastBottom = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
      QQuickItem* s = item(QString::fromLatin1(kSections[i]));
      ASSERT_TRUE(s);
      EXPECT_EQ(s->isVisible(), rows[i].visible) << when << ": " << kSections[i];
      // A hidden section leaves lastBottom alone, so the spacing of 8 is measured from the last
      // section that is shown, across the hidden ones between.
      if (!rows[i].visible) continue;
      EXPECT_EQ(isOpen(s), rows[i].open) << when << ": " << kSections[i];
      EXPECT_EQ(body(s) != nullptr, rows[i].open) << when << ": body of " << kSections[i];
      // Absent sections leave no gap: each shown section follows the last.
      if (lastBottom >= 0) {
        EXPECT_DOUBLE_EQ(s->y(), lastBottom + 8) << when << ": " << kSections[i];
      }
      lastBottom = s->y() + s->height();
    }
  };
  // O is shown and open, C is shown and folded, H is hidden. For H the open value is never
  // compared.
  const Row O{true, true}, C{true, false}, H{false, false};
  check({O, O, O, O, H, H, H, O, C, O, C, C, C, C, O}, "start");

  model->assignActiveRecipe(testRecipe());
  // The recipe brings up the elements and params sections, both folded. The brush section stays
  // hidden until there is an overlay.
  check({O, O, O, O, H, C, C, O, C, O, C, C, C, C, O}, "with a recipe");
  EXPECT_EQ(item("section.params")->property("sub").toString(), QStringLiteral("Silver <i>Night</i>"));

  model->modifyParams([](RecipeParams& p) { p.brushOverlays.push_back(OverlayParam{}); });
  check({O, O, O, O, C, C, C, O, C, O, C, C, C, C, O}, "with brush overlays");

  model->assignActiveRecipe(std::nullopt);
  // The overlay outlives the recipe in the parameters, so the brush section stays while the two
  // recipe sections go.
  check({O, O, O, O, C, H, H, O, C, O, C, C, C, C, O}, "recipe cleared, brush kept");
}

// The two material sections share the id "materials" in the open set, so pressing either header
// acts on both. The test starts from an empty set, so that one id is all it can contain
// afterwards.
TEST_F(WindowTest, FoldAllThenMyMaterialsOpensBothMaterialSections) {
  click(item("foldAll"));
  EXPECT_TRUE(model->openSections().empty());
  for (const char* name : kSections) {
    QQuickItem* s = item(QString::fromLatin1(name));
    EXPECT_FALSE(isOpen(s)) << name;
    EXPECT_EQ(body(s), nullptr) << name;  // a folded body is not made at all
  }
  QQuickItem* header = item("section.myMaterials")->property("header").value<QQuickItem*>();
  click(header);
  EXPECT_EQ(model->openSections(), (std::set<QString>{QStringLiteral("materials")}));
  EXPECT_TRUE(isOpen(item("section.materials")));
  EXPECT_TRUE(isOpen(item("section.myMaterials")));
  EXPECT_NE(body(item("section.materials")), nullptr);
  EXPECT_NE(body(item("section.myMaterials")), nullptr);
  // The keyboard folds and opens the same way.
  header->forceActiveFocus();
  // Space folds and Return opens again, so both keys are shown to act on the focused header.
  QTest::keyClick(window, Qt::Key_Space);
  settle();
  EXPECT_TRUE(model->openSections().empty());
  QTest::keyClick(window, Qt::Key_Return);
  settle();
  EXPECT_EQ(model->openSections(), (std::set<QString>{QStringLiteral("materials")}));
  // Pressing again folds both.
  click(header);
  EXPECT_TRUE(model->openSections().empty());
  EXPECT_FALSE(isOpen(item("section.materials")));
}

// The open set also holds ids of sections that are hidden at the moment. When a recipe makes them
// visible, they appear open with their bodies built, without another click.
TEST_F(WindowTest, OpenAllThenARecipeShowsLayersAndParametersOpen) {
  click(item("openAll"));
  EXPECT_EQ(model->openSections(), VeskModel::allSectionIDs());
  EXPECT_FALSE(item("section.elements")->isVisible());
  EXPECT_FALSE(item("section.params")->isVisible());
  model->assignActiveRecipe(testRecipe());
  settle();
  for (const char* name : {"section.elements", "section.params"}) {
    QQuickItem* s = item(QString::fromLatin1(name));
    EXPECT_TRUE(s->isVisible()) << name;
    EXPECT_TRUE(isOpen(s)) << name;
    EXPECT_NE(body(s), nullptr) << name;
  }
}

TEST_F(WindowTest, BadgesAndSubtitlesFollowTheModel) {
  // Returns "(none)" for a badge that is missing or hidden, which keeps it apart from a badge
  // showing "0" and from one with no text.
  auto badge = [&](const char* section) -> QString {
    QQuickItem* b = find(item(QString::fromLatin1(section)), QStringLiteral("badge"));
    if (!b || !b->isVisible()) return QStringLiteral("(none)");
    std::vector<QQuickItem*> texts;
    collectTexts(b, texts);
    return texts.empty() ? QString() : texts.front()->property("text").toString();
  };
  // Both lists are emptied so that the counts are known. Zero must be shown as "0", not as a
  // missing badge.
  model->assignMaterialItems({});
  model->assignUserMaterials({});
  settle();
  EXPECT_EQ(badge("section.materials"), "0");
  EXPECT_EQ(badge("section.myMaterials"), "0");
  EXPECT_EQ(badge("section.source"), "(none)");
  EXPECT_EQ(badge("section.lab"), "(none)");

  model->assignActiveRecipe(testRecipe());
  ElementLayer shown, hidden;
  hidden.visible = false;
  model->assignElements({shown, hidden});
  LutLab::LabReport report;
  report.fittedSize = 17;
  model->assignLabReport(report);
  settle();
  EXPECT_EQ(badge("section.elements"), "2");  // hidden layers count too
  EXPECT_EQ(badge("section.lab"), "17");
  model->assignLabReport(std::nullopt);
  settle();
  EXPECT_EQ(badge("section.lab"), "(none)");

  QQuickItem* signature = item("section.signature");
  EXPECT_EQ(signature->property("sub").toString(), "NONE");
  model->assignCustomSignName(QStringLiteral("Studio mark"));
  settle();
  EXPECT_EQ(signature->property("sub").toString(), "Studio mark");
  model->assignFrameMode(FrameMode::ratio);
  settle();
  EXPECT_EQ(item("section.frame")->property("sub").toString(), "RATIO");
}

// A scale of 1.8 with all sections open makes the content taller than the window, which the last
// check confirms. The bar must then keep to the strip from x = 354 to 370 of the column.
TEST_F(WindowTest, ColumnScrollBarLiesInTheRightInsetOverNoControl) {
  model->openAllSections();
  model->assignUiScale(1.8);
  QQuickItem* column = item("controlColumn");
  QQuickItem* bar = item("columnScrollBar");
  ASSERT_TRUE(column && bar);
  settle();
  EXPECT_TRUE(bar->isVisible());
  const QRectF inColumn = column->mapRectFromItem(bar, QRectF(0, 0, bar->width(), bar->height()));
  EXPECT_GE(inColumn.left(), 370 - 16);
  EXPECT_LE(inColumn.right(), 370);
  // Every section ends left of the bar.
  for (const char* name : kSections) {
    // Hidden sections are measured too, since their width must respect the bar before they are
    // ever shown.
    QQuickItem* s = item(QString::fromLatin1(name));
    const QRectF r = column->mapRectFromItem(s, QRectF(0, 0, s->width(), s->height()));
    EXPECT_LE(r.right(), inColumn.left()) << name;
  }
  // The column scrolls when its content is taller than the window.
  auto* flick = column->property("flickable").value<QQuickItem*>();
  ASSERT_TRUE(flick);
  EXPECT_GT(flick->property("contentHeight").toDouble(), flick->height());
}
