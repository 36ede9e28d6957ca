// The PROJECT and EXPORT sections: which buttons stand when, the files each
// button writes through its panel with the suggested name, and a long
// project line that wraps.
#include "s3_helpers.h"

#include <QImageReader>

using namespace UiTest;

namespace {

// Drives the project and export buttons of a real window, then checks the model, the panel
// requests and the files on disk. The fixture starts with both sections open and no manifests. A
// test queues the panel's answer with panels->push before it clicks, then reads the last request's
// suggested name and the written file. A direct call on the model has to be followed by settle()
// before an item is read, whereas click() and openPhoto() settle by themselves.
class ProjectExportTest : public SectionsFixture {
 protected:
  void SetUp() override { start({}, {"project", "export"}); }
  QString out(const char* name) const { return dir_.path() + "/" + QString::fromLatin1(name); }
  // Gives a null string while no panel has been asked for, so a comparison with a name fails
  // cleanly instead of calling back() on an empty list.
  QString lastSuggested() const {
    return panels->requests().empty() ? QString() : panels->requests().back().suggestedName;
  }
  // A recipe render as the model publishes it: 2 x 2 grey pixels.
  void publishRecipeResult() {
    ProjectResult r;
    r.width = 2;
    r.height = 2;
    r.image = QImage(2, 2, QImage::Format_RGBA8888_Premultiplied);
    r.image.fill(QColor(128, 128, 128));
    // 2 x 2 pixels of four channels make 16 values; 0x8080 is 128 * 257, the 16-bit form of the
    // grey in the 8-bit image.
    r.rgba16.assign(16, 0x8080);
    // Alpha sits at indexes 3, 7, 11 and 15, which become fully opaque.
    for (size_t i = 3; i < r.rgba16.size(); i += 4) r.rgba16[i] = 0xffff;
    r.summary = QStringLiteral("recipe");
    model->assignRecipeResult(r);
    settle();
  }
};

TEST_F(ProjectExportTest, AtStartOnlyTheAlwaysShownButtons) {
  EXPECT_TRUE(shown(item("project.open")));
  EXPECT_FALSE(shown(item("project.exportRender")));
  EXPECT_EQ(item("project.line")->property("text").toString(), "No project loaded.");
  EXPECT_TRUE(shown(item("export.png")));
  EXPECT_FALSE(shown(item("export.recipe16")));
  EXPECT_TRUE(shown(item("export.project")));
  EXPECT_EQ(item("export.project")->property("text").toString(), "Save project (.vesk.json)…");
  EXPECT_EQ(item("export.note")->property("text").toString(),
            "Project keeps base photo, recipe layers, ELEMENTS and signature; opens with PROJECT → Open project "
            "on desktop and Android RASK.");
  // The note wraps inside the column.
  EXPECT_GT(item("export.note")->property("lineCount").toInt(), 1);
}

TEST_F(ProjectExportTest, RecipeExportStandsBetweenTheOthersWhileAResultExists) {
  publishRecipeResult();
  QQuickItem* png = item("export.png");
  QQuickItem* recipe = item("export.recipe16");
  QQuickItem* project = item("export.project");
  ASSERT_TRUE(shown(recipe));
  EXPECT_TRUE(recipe->property("primary").toBool());
  EXPECT_FALSE(png->property("primary").toBool());
  EXPECT_LT(png->y(), recipe->y());
  EXPECT_LT(recipe->y(), project->y());
  // Drawn in the ink: the centre row of the button is mostly the fg colour.
  const QImage shot = grab();
  const QPoint c = centre(recipe);
  const QColor fg = window->property("theme").value<QObject*>()->property("fg").value<QColor>();
  // mapToScene gives window coordinates, which index the grabbed image directly as long as one
  // scene unit is one image pixel. The point lies 6 px inside the button's left edge.
  EXPECT_TRUE(near(shot.pixelColor(int(recipe->mapToScene({6, recipe->height() / 2}).x()), c.y()), fg, 6));
  // It writes a 16-bit PNG under the suggested name.
  panels->push(out("r16.png"));
  click(recipe);
  EXPECT_EQ(lastSuggested(), "vesk-recipe-16bit.png");
  QImageReader reader(out("r16.png"));
  const QImage back = reader.read();
  ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(back.size(), QSize(2, 2));
  // Four channels of 16 bits give 64; an 8-bit RGBA picture would read back as 32.
  EXPECT_EQ(back.depth(), 64);
  // Dropping the recipe drops the button.
  model->clearRecipe();
  settle();
  EXPECT_FALSE(shown(item("export.recipe16")));
}

TEST_F(ProjectExportTest, ExportPngAndSaveProjectOfferTheirNames) {
  openPhoto();
  panels->push(out("plain.png"));
  click(item("export.png"));
  EXPECT_EQ(lastSuggested(), "vesk-tolv.png");
  const QImage plain(out("plain.png"));
  ASSERT_FALSE(plain.isNull());
  ASSERT_TRUE(model->preview().has_value());
  EXPECT_EQ(plain.size(), model->preview()->size());
  // A cancelled panel writes nothing.
  const size_t before = panels->requests().size();
  panels->pushCancel();
  click(item("export.project"));
  // A cancelled panel still counts as a request, which is how the test tells a cancelled save from
  // a button that did nothing.
  EXPECT_EQ(panels->requests().size(), before + 1);
  EXPECT_EQ(lastSuggested(), "vesk-tolv.vesk.json");
  EXPECT_FALSE(QFileInfo::exists(out("vesk-tolv.vesk.json")));
  panels->push(out("look.vesk.json"));
  click(item("export.project"));
  EXPECT_TRUE(QFileInfo::exists(out("look.vesk.json")));
}

// The same path is queued twice, first as the answer to the save and then as the answer to the
// open, so the project that is opened is the one just written.
TEST_F(ProjectExportTest, OpenedProjectShowsExportRenderBesideOpenUntilAPhotoOpens) {
  openPhoto();
  panels->push(out("saved.vesk.json"));
  model->saveProject();
  ASSERT_TRUE(QFileInfo::exists(out("saved.vesk.json")));
  panels->push(out("saved.vesk.json"));
  click(item("project.open"));
  ASSERT_TRUE(model->projectOpen());
  QQuickItem* open = item("project.open");
  QQuickItem* render = item("project.exportRender");
  ASSERT_TRUE(shown(render));
  EXPECT_GT(render->x(), open->x());
  // The same row within half a pixel, which leaves room for fractional layout positions.
  EXPECT_NEAR(render->y(), open->y(), 0.5);
  EXPECT_TRUE(item("project.line")->property("text").toString().startsWith("saved.vesk.json · "));
  panels->push(out("render.png"));
  click(render);
  EXPECT_EQ(lastSuggested(), "vesk-project-16bit.png");
  QImageReader reader(out("render.png"));
  EXPECT_EQ(reader.read().depth(), 64);
  openPhoto();
  EXPECT_FALSE(shown(item("project.exportRender")));
}

TEST_F(ProjectExportTest, LongProjectLineWraps) {
  model->assignProjectLine(QStringLiteral("a-very-long-project-file-name-for-a-wedding-in-the-fjords.vesk.json · "
                                          "project · 12 image(s) · 3 LUT(s) · and a few more words"));
  settle();
  QQuickItem* line = item("project.line");
  EXPECT_GT(line->property("lineCount").toInt(), 1);
  // More than one line is not enough: a text can wrap and still be cut at a line limit, which
  // truncated would report.
  EXPECT_FALSE(line->property("truncated").toBool());
  EXPECT_LE(line->width(), body("project")->width() + 0.5);
  grab().save(QStringLiteral("/tmp/s3/project_export.png"));
}

}  // namespace
