// The model's writes and deletes against hostile names and links: imported
// materials and logos land inside their own folder under names that stay
// there, never through a link that points elsewhere; a material is deleted
// only when it is a regular file directly inside the materials folder; a
// project saved under a name with control characters is written exactly
// there. Everything outside the folders is checked to be unchanged.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

using ModelFixture::Fakes;

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

constexpr qint64 kNow = 1'700'000'000'000;  // the fakes' clock

QString stamp() { return QString::asprintf("-%lld", static_cast<long long>(kNow)); }

QStringList allEntries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every path below the folder (links not followed) with its bytes, or a
// mark for what is no regular file.
std::map<QString, QByteArray> snapshot(const QString& top) {
  std::map<QString, QByteArray> out;
  QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink())
      out[path] = "link to " + info.symLinkTarget().toUtf8();
    else if (info.isDir())
      out[path] = "folder";
    else if (info.isFile())
      out[path] = TestSupport::readAll(path);
    else
      out[path] = "other";
  }
  return out;
}

bool symlink(const QString& target, const QString& link) {
  return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

bool isLink(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A model on fakes with a materials folder and, beside it, a folder of
// things that must never change.
struct Bench {
  Fakes fakes;
  QTemporaryDir files;    // picked files
  QTemporaryDir outside;  // must stay as it is
  std::unique_ptr<VeskModel> model;
  Bench() : model(std::make_unique<VeskModel>(fakes.services(std::nullopt))) {
    const QImage keep = ModelFixture::solid(5, 5, Qt::red);
    EXPECT_TRUE(keep.save(outside.filePath("victim.png"), "PNG"));
    EXPECT_TRUE(QDir().mkpath(outside.filePath("folder")));
    EXPECT_TRUE(keep.save(outside.filePath("folder/inner.png"), "PNG"));
    before = snapshot(outside.path());
  }
  VeskModel& m() { return *model; }
  QString folder() const { return QDir(fakes.support.path()).filePath("VESK RASK/materials"); }
  QString signatures() const { return QDir(fakes.support.path()).filePath("VESK TOLV/signatures"); }
  QString picked(const QString& name, const QImage& image = TestSupport::gradientImage(24, 16)) const {
    const QString path = files.path() + u'/' + name;
    EXPECT_TRUE(image.save(path, "PNG")) << name.toStdString();
    return path;
  }
  void expectOutsideUnchanged(const std::string& what) const {
    EXPECT_EQ(snapshot(outside.path()), before) << what;
  }
  std::map<QString, QByteArray> before;
};

}  // namespace

TEST(ModelPaths, ImportedNamesStayInsideTheMaterialsFolder) {
  struct Case {
    QString name;  // of the picked file
    QString stem;  // of the imported one, before the clock
  };
  const Case cases[] = {
      {QStringLiteral("line\nbreak.png"), QStringLiteral("line\nbreak")},
      {QStringLiteral("bell\x07\x1b[31mred.png"), QStringLiteral("bell\x07\x1b[31mred")},
      {QStringLiteral("..png"), QStringLiteral("_")},
      {QStringLiteral("...png"), QStringLiteral("_.")},
      {QStringLiteral(".hidden.png"), QStringLiteral("_hidden")},
      {QStringLiteral("tab\there.png"), QStringLiteral("tab\there")},
      {QStringLiteral("back\\slash.png"), QStringLiteral("back\\slash")},
  };
  for (const Case& c : cases) {
    Bench b;
    const QString path = b.picked(c.name);
    b.fakes.panels->push(std::vector<QString>{path});
    b.m().importUserMaterials();
    EXPECT_EQ(b.m().materialNote(), "导入我的素材 · +1") << c.name.toStdString();
    EXPECT_EQ(allEntries(b.folder()), QStringList{c.stem + stamp() + ".png"}) << c.name.toStdString();
    ASSERT_EQ(b.m().userMaterials().size(), 1u) << c.name.toStdString();
    EXPECT_EQ(QFileInfo(b.m().userMaterials().front().url).absolutePath(), b.folder());
    EXPECT_FALSE(QImageReader(b.m().userMaterials().front().url).read().isNull());
    b.expectOutsideUnchanged(c.name.toStdString());
  }
}

TEST(ModelPaths, PickedPathsWithClimbsAndLinksImportByTheirOwnName) {
  Bench b;
  // A path that climbs, and a link whose own name is what counts.
  ASSERT_TRUE(QDir().mkpath(b.files.filePath("sub")));
  const QString climbing = b.files.filePath("sub/../shot.png");
  b.picked(QStringLiteral("shot.png"));
  ASSERT_TRUE(symlink(b.outside.filePath("victim.png"), b.files.filePath("alias.png")));
  b.fakes.panels->push(std::vector<QString>{climbing, b.files.filePath("alias.png")});
  b.m().importUserMaterials();
  EXPECT_EQ(b.m().materialNote(), "导入我的素材 · +2");
  EXPECT_EQ(allEntries(b.folder()), (QStringList{"alias" + stamp() + ".png", "shot" + stamp() + ".png"}));
  b.expectOutsideUnchanged("climb and link");
}

TEST(ModelPaths, ImportNeverWritesThroughALinkInTheFolder) {
  // Links at the very names the import picks: one to a file outside, one
  // dangling to a name outside, one to a folder outside.
  for (const char* kind : {"file", "dangling", "folder"}) {
    Bench b;
    const QString first = QDir(b.folder()).filePath("shot" + stamp() + ".png");
    const QString second = QDir(b.folder()).filePath("shot" + stamp() + "-2.png");
    const std::string k = kind;
    const QString to = k == "file"       ? b.outside.filePath("victim.png")
                       : k == "dangling" ? b.outside.filePath("created.png")
                                         : b.outside.filePath("folder");
    ASSERT_TRUE(symlink(to, first));
    b.fakes.panels->push(std::vector<QString>{b.picked(QStringLiteral("shot.png"))});
    b.m().importUserMaterials();
    EXPECT_EQ(b.m().materialNote(), "导入我的素材 · +1") << kind;
    EXPECT_TRUE(isLink(first)) << kind;
    EXPECT_FALSE(QImageReader(second).read().isNull()) << kind;
    EXPECT_FALSE(QFileInfo::exists(b.outside.filePath("created.png"))) << kind;
    b.expectOutsideUnchanged(kind);
    // The link is not listed.
    ASSERT_EQ(b.m().userMaterials().size(), 1u) << kind;
    EXPECT_EQ(b.m().userMaterials().front().url, second) << kind;
  }
}

TEST(ModelPaths, DeleteTakesOnlyARegularFileDirectlyInsideTheFolder) {
  Bench b;
  const QString folder = b.folder();
  const QImage pic = ModelFixture::solid(4, 4, Qt::blue);
  ASSERT_TRUE(pic.save(QDir(folder).filePath("keep.png"), "PNG"));
  // Things with picture names that are no regular file of the folder.
  ASSERT_TRUE(symlink(b.outside.filePath("victim.png"), QDir(folder).filePath("link.png")));
  ASSERT_TRUE(symlink(b.outside.filePath("folder"), QDir(folder).filePath("out")));
  ASSERT_TRUE(symlink(QDir(folder).filePath("keep.png"), QDir(folder).filePath("inner-link.png")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(folder).filePath("pipe.png")).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath("sub.png")));
  ASSERT_TRUE(pic.save(QDir(folder).filePath("sub.png/deep.png"), "PNG"));
  const auto inside = snapshot(folder);

  struct Case {
    QString url;
    const char* what;
  };
  const Case cases[] = {
      {b.outside.filePath("victim.png"), "absolute path outside"},
      {folder + "/../../../" + QDir(folder + "/../../..").relativeFilePath(b.outside.filePath("victim.png")),
       "climb out of the folder"},
      {folder + "/link.png", "link to a file outside"},
      {folder + "/inner-link.png", "link to a file inside"},
      {folder + "/out/inner.png", "through a linked folder"},
      {folder + "/pipe.png", "a named pipe"},
      {folder + "/sub.png", "a folder"},
      {folder + "/sub.png/deep.png", "a file one folder down"},
      {folder, "the folder itself"},
      {folder + "/.", "the folder as ."},
      {folder + "/..", "its parent as .."},
      {QString(), "an empty location"},
      {QStringLiteral("keep.png"), "a bare name (the current folder)"},
  };
  ModelFixture::ScopedCwd cwd;
  ASSERT_TRUE(pic.save(QDir(cwd.path()).filePath("keep.png"), "PNG"));
  for (const Case& c : cases) {
    b.m().deleteUserMaterial(UserMaterial{QFileInfo(c.url).fileName(), c.url, QStringLiteral("x")});
    EXPECT_EQ(snapshot(folder), inside) << c.what;
    b.expectOutsideUnchanged(c.what);
    EXPECT_TRUE(QFileInfo::exists(QDir(cwd.path()).filePath("keep.png"))) << c.what;
  }
  // A climb that comes back into the folder names a file inside it: that one
  // goes, and only that one.
  const QString back = folder + "/sub.png/../keep.png";
  b.m().deleteUserMaterial(UserMaterial{"keep.png", back, QStringLiteral("keep")});
  EXPECT_EQ(b.m().materialNote(), "已删除素材 · keep");
  EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("keep.png")));
  EXPECT_TRUE(isLink(QDir(folder).filePath("inner-link.png")));
  b.expectOutsideUnchanged("climb back in");
}

TEST(ModelPaths, DeleteOfNamesWithControlCharacters) {
  Bench b;
  const QImage pic = ModelFixture::solid(4, 4, Qt::blue);
  for (const QString& name : {QStringLiteral("a\nb.png"), QStringLiteral("\x1b[2J.png"), QStringLiteral(" .png")}) {
    ASSERT_TRUE(pic.save(QDir(b.folder()).filePath(name), "PNG"));
    ASSERT_TRUE(pic.save(QDir(b.folder()).filePath("other.png"), "PNG"));
    b.m().loadUserMaterials();
    const auto& list = b.m().userMaterials();
    const auto it = std::find_if(list.begin(), list.end(), [&](const UserMaterial& u) { return u.id == name; });
    ASSERT_NE(it, list.end()) << name.toStdString();
    b.m().deleteUserMaterial(*it);
    EXPECT_EQ(allEntries(b.folder()), QStringList{"other.png"}) << name.toStdString();
    b.expectOutsideUnchanged(name.toStdString());
  }
}

TEST(ModelPaths, LogoImportNeverWritesThroughALink) {
  Bench b;
  // The user signature folder with a link at the logo's first name.
  ASSERT_TRUE(QDir().mkpath(b.signatures()));
  ASSERT_TRUE(symlink(b.outside.filePath("victim.png"), QDir(b.signatures()).filePath("ring.png")));
  QImage logo(48, 32, QImage::Format_RGB32);
  logo.fill(Qt::white);
  for (int y = 8; y < 24; ++y)
    for (int x = 10; x < 38; ++x) logo.setPixel(x, y, qRgb(10, 10, 10));
  b.fakes.panels->push(b.picked(QStringLiteral("ring.png"), logo));
  b.m().addLogoFile();
  EXPECT_TRUE(isLink(QDir(b.signatures()).filePath("ring.png")));
  EXPECT_FALSE(QImageReader(QDir(b.signatures()).filePath("ring-2.png")).read().isNull());
  b.expectOutsideUnchanged("logo");
  // A logo named with a line break and a climb in its name.
  b.fakes.panels->push(b.picked(QStringLiteral("..\nmark.png"), logo));
  b.m().addLogoFile();
  for (const QString& f : allEntries(b.signatures())) {
    const QFileInfo info(QDir(b.signatures()).filePath(f));
    EXPECT_TRUE(info.isSymLink() || info.isFile()) << f.toStdString();
  }
  EXPECT_EQ(QFileInfo(b.signatures()).dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"signatures"});
  b.expectOutsideUnchanged("logo with a line break");
}

TEST(ModelPaths, ProjectSavedUnderANameWithControlCharacters) {
  Bench b;
  const QString photo = b.picked(QStringLiteral("photo.png"), TestSupport::gradientImage(32, 24));
  b.m().load(photo);
  QTemporaryDir target;
  for (const QString& name : {QStringLiteral("a\nb.vesk.json"), QStringLiteral("\x01\x1b[0m.vesk.json"),
                             QStringLiteral("tab\t.vesk.json")}) {
    const QString path = target.path() + u'/' + name;
    b.fakes.panels->push(path);
    b.m().saveProject();
    EXPECT_EQ(b.m().recipeStatus(), "Saved " + name + " · 1 layer(s) · opens on desktop + Android");
    EXPECT_TRUE(QFileInfo(path).isFile()) << name.toStdString();
    EXPECT_TRUE(TestSupport::readAll(path).startsWith("{\n")) << name.toStdString();
    b.expectOutsideUnchanged(name.toStdString());
  }
  EXPECT_EQ(allEntries(target.path()).size(), 3);
  // A folder in the way is no file to replace: it stays as it was.
  ASSERT_TRUE(QDir().mkpath(target.filePath("dir.vesk.json/inner")));
  b.fakes.panels->push(target.filePath("dir.vesk.json"));
  b.m().saveProject();
  EXPECT_TRUE(b.m().recipeStatus().startsWith("Save failed: ")) << b.m().recipeStatus().toStdString();
  EXPECT_TRUE(QFileInfo(target.filePath("dir.vesk.json/inner")).isDir());
  EXPECT_EQ(allEntries(target.path()).size(), 4);
}

TEST(ModelPaths, BatchCubeExportNeverWritesThroughALinkOutOfTheFolder) {
  // The file names come from recipe ids, not from the user: a link in the
  // chosen folder at such a name must not carry a cube out of it.
  Bench b;
  QTemporaryDir chosen;
  const std::string cube = ModelFixture::cube2(0.5).toStdString();
  const auto row = [&](const char* id) {
    LutLab::LabCompareRow r;
    r.id = QString::fromUtf8(id);
    r.name = r.id;
    r.cube = cube;
    return r;
  };
  struct Case {
    const char* what;
    QString linkTo;  // what "b.cube" links to
    bool refused;
  };
  const Case cases[] = {
      {"a file outside", b.outside.filePath("victim.png"), true},
      {"a name outside that does not exist", b.outside.filePath("created.cube"), true},
      {"a file inside", chosen.filePath("kept.cube"), false},
  };
  for (const Case& c : cases) {
    for (const QString& f : allEntries(chosen.path())) QFile::remove(chosen.filePath(f));
    ASSERT_TRUE(TestSupport::writeAll(chosen.filePath("kept.cube"), "kept\n"));
    ASSERT_TRUE(symlink(c.linkTo, chosen.filePath("b.cube")));
    b.m().assignLabCompare({row("a"), row("b"), row("c")});
    b.fakes.panels->push(chosen.path());
    b.m().exportLabCompareCubes();
    b.expectOutsideUnchanged(c.what);
    EXPECT_FALSE(QFileInfo::exists(b.outside.filePath("created.cube"))) << c.what;
    EXPECT_EQ(TestSupport::readAll(chosen.filePath("a.cube")).toStdString(), cube) << c.what;
    if (c.refused) {
      EXPECT_EQ(b.m().labStatus(), "Batch export failed: b.cube links out of the folder") << c.what;
      EXPECT_TRUE(isLink(chosen.filePath("b.cube"))) << c.what;
      EXPECT_FALSE(QFileInfo::exists(chosen.filePath("c.cube"))) << c.what << ": the export stops there";
    } else {
      EXPECT_EQ(b.m().labStatus(), "Exported 3 cubes (17³) to " + QFileInfo(chosen.path()).fileName()) << c.what;
      EXPECT_EQ(TestSupport::readAll(chosen.filePath("kept.cube")).toStdString(), cube) << c.what;
    }
  }
}
