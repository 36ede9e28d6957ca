// Imports into the user's materials folder named after picked files whose
// names begin with ":", Qt's mark of a resource path. Every import lands
// inside the folder (never in the current folder) under its name and is
// listed; a material named so deletes too, and a file of that name in the
// current folder is left alone. (Names with control characters and dots are
// the paths test's.)
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <set>

using ModelFixture::Fakes;

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

QString materialsFolder(const Fakes& fakes) { return QDir(fakes.support.path()).filePath("VESK RASK/materials"); }

std::set<QString> entries(const QString& folder) {
  const QStringList list =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  return {list.begin(), list.end()};
}

// A small PNG at folder + "/" + name (QDir::filePath would take a leading
// ":" for a resource path).
void putPng(const QString& folder, const QString& name) {
  QDir().mkpath(folder);
  ASSERT_TRUE(ModelFixture::solid(3, 2, Qt::blue).save(folder + "/" + name, "PNG")) << name.toStdString();
}

}  // namespace

TEST(MaterialNames, ImportsLandInsideTheFolderWhateverThePickedName) {
  const ModelFixture::ScopedCwd cwd;
  QTemporaryDir picks;
  // The header byte of the fuzzer's input, then the name it found.
  const QByteArray found = TestSupport::readAll(TestSupport::dataPath("model/fuzz-import-colon-name")).mid(1);
  ASSERT_EQ(found, QByteArray(":.."));
  const struct {
    QByteArray picked;
    const char* stored;
  } cases[] = {
      {found, ":.-1700000000000.png"},
      {":logo.png", ":logo-1700000000000.png"},
      {"::.png", "::-1700000000000.png"},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    VeskModel model(fakes.services(std::nullopt));
    const QString picked = picks.path() + "/" + QString::fromUtf8(c.picked);
    putPng(picks.path(), QString::fromUtf8(c.picked));
    fakes.panels->push(std::vector<QString>{picked});
    model.importUserMaterials();
    EXPECT_EQ(model.materialNote(), "导入我的素材 · +1") << c.picked.toStdString();
    EXPECT_EQ(entries(materialsFolder(fakes)), std::set<QString>{QString::fromUtf8(c.stored)})
        << c.picked.toStdString();
    EXPECT_TRUE(entries(cwd.path()).empty()) << c.picked.toStdString();
    ASSERT_EQ(model.userMaterials().size(), 1u);
    EXPECT_EQ(model.userMaterials()[0].url, materialsFolder(fakes) + "/" + QString::fromUtf8(c.stored));
    QFile::remove(picked);
  }
}

TEST(MaterialNames, AMaterialNamedWithALeadingColonDeletesAndNothingInTheCurrentFolderDoes) {
  const ModelFixture::ScopedCwd cwd;
  Fakes fakes;
  VeskModel model(fakes.services(std::nullopt));
  putPng(materialsFolder(fakes), ":x.png");
  putPng(cwd.path(), ":x.png");
  model.loadUserMaterials();
  ASSERT_EQ(model.userMaterials().size(), 1u);
  const UserMaterial material = model.userMaterials()[0];
  EXPECT_EQ(material.url, materialsFolder(fakes) + "/:x.png");
  model.deleteUserMaterial(material);
  EXPECT_EQ(model.materialNote(), "已删除素材 · :x");
  EXPECT_TRUE(entries(materialsFolder(fakes)).empty());
  EXPECT_EQ(entries(cwd.path()), std::set<QString>{":x.png"});
}
