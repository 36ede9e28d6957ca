// User materials: the folder listing (regular picture files only, newest
// first), exclusive imports with their names and counts, using a material as
// photo or layer, deleting only inside the folder; built-in materials as
// base photo or layer with their category values.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

using ModelFixture::Fakes;

// GoogleTest finds this by argument-dependent lookup, so it has to sit in QString's own namespace,
// the global one, and not in the unnamed namespace below. It is inline because a definition in
// more than one test file would otherwise clash at link time.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// In milliseconds. Imported files carry this number in their names, which makes those names
// predictable.
constexpr qint64 kNow = 1'700'000'000'000;  // the fakes' clock

QString materialsFolder(const Fakes& fakes) { return QDir(fakes.support.path()).filePath("VESK RASK/materials"); }

void setMtime(const QString& path, time_t seconds) {
  // Access and modification time get the same value in whole seconds, so that two files can be
  // given exactly equal dates.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // With AT_SYMLINK_NOFOLLOW a link would have its own times changed and not those of its target.
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path.toStdString();
}

std::vector<QString> ids(const VeskModel& m) {
  std::vector<QString> out;
  // Keeps the model's order, so comparing the result checks the sorting as well as the content.
  for (const UserMaterial& u : m.userMaterials()) out.push_back(u.id);
  return out;
}

// Every entry of the folder, hidden ones too.
QStringList allEntries(const QString& folder) {
  // The Hidden and System filters bring in dot files, pipes and broken links, so a leftover
  // temporary file would be seen. Sorting by name makes the result comparable with a fixed list.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

Recipe someRecipe(const QString& id = QStringLiteral("film-1")) {
  Recipe r;
  r.id = id;
  r.name = QStringLiteral("Film");
  r.sub = QStringLiteral("s");
  return r;
}

// A model on fake services with a separate folder for files to pick. The fakes are declared first
// because the constructor passes their services to the model, and they have to outlive it.
struct Bench {
  Fakes fakes;
  QTemporaryDir files;
  std::unique_ptr<VeskModel> model;
  explicit Bench(const LooksRoot& root = std::nullopt) : model(std::make_unique<VeskModel>(fakes.services(root))) {}
  VeskModel& m() { return *model; }
  QString file(const QString& name) const { return files.filePath(name); }
  QString folder() const { return materialsFolder(fakes); }
};

}  // namespace

TEST(UserMaterials, FolderIsCreatedAndListsPictureFilesNewestFirst) {
  Fakes fakes;
  const QString folder = materialsFolder(fakes);
  {
    // This model is there to create the folder and is gone before files are put in. The second
    // model below then finds them in its own start-up listing.
    VeskModel first(fakes.services(std::nullopt));  // start-up creates the folder
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(first.userMaterials().empty());
  }
  const QImage tiny = ModelFixture::solid(4, 3, Qt::red);
  // All five hold PNG data whatever their names say, so the extension alone sets them apart. Upper
  // case is accepted, while the dot file and the .gif are left out.
  for (const char* name : {"a.PNG", "b.jpeg", ".hidden.png", "c.gif", "d.TIFF"}) ASSERT_TRUE(tiny.save(QDir(folder).filePath(name), "PNG"));
  ASSERT_TRUE(QDir(folder).mkdir("x.png"));  // a folder with a picture's name
  ASSERT_EQ(::symlink(QFile::encodeName(QDir(folder).filePath("a.PNG")).constData(),
                      QFile::encodeName(QDir(folder).filePath("link.png")).constData()),
            0);
  // A listing that opened this pipe to look inside could hang, since reading a pipe without a
  // writer blocks.
  ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(folder).filePath("pipe.png")).constData(), 0600), 0);
  // The dates run against the alphabet: a.PNG is newest, then d.TIFF, then b.jpeg, so an unsorted
  // listing would not pass by chance.
  setMtime(QDir(folder).filePath("a.PNG"), 1'600'000'300);
  setMtime(QDir(folder).filePath("b.jpeg"), 1'600'000'100);
  setMtime(QDir(folder).filePath("d.TIFF"), 1'600'000'200);

  VeskModel m(fakes.services(std::nullopt));
  ASSERT_EQ(ids(m), (std::vector<QString>{"a.PNG", "d.TIFF", "b.jpeg"}));
  const UserMaterial& a = m.userMaterials().front();
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.url, QDir(folder).filePath("a.PNG"));

  // A later change of dates shows at the next listing; equal dates keep the
  // listing's order.
  setMtime(QDir(folder).filePath("b.jpeg"), 1'600'000'900);
  setMtime(QDir(folder).filePath("d.TIFF"), 1'600'000'300);
  m.loadUserMaterials();
  EXPECT_EQ(ids(m), (std::vector<QString>{"b.jpeg", "a.PNG", "d.TIFF"}));
}

TEST(UserMaterials, ImportWritesPngFilesNamedWithTheClock) {
  Bench b;
  const QImage photo = TestSupport::gradientImage(40, 30);
  ASSERT_TRUE(photo.save(b.file("shot.jpg"), "JPEG", 95));
  b.fakes.panels->push(std::vector<QString>{b.file("shot.jpg")});
  // Starts with all sections closed, so finding "materials" open later must come from the import.
  b.m().assignOpenSections({});
  b.m().importUserMaterials();

  // The name is the picked file's base name, a dash, the clock and .png, here
  // shot-1700000000000.png. The picture is encoded anew, so a JPEG comes out as real PNG data.
  const QString written = QDir(b.folder()).filePath(QString::asprintf("shot-%lld.png", static_cast<long long>(kNow)));
  QImageReader reader(written);
  EXPECT_EQ(reader.format(), "png");
  const QImage back = reader.read();
  EXPECT_EQ(back.size(), QSize(40, 30));
  EXPECT_EQ(b.m().materialNote(), "导入我的素材 · +1");
  EXPECT_TRUE(b.m().openSections().count("materials"));
  ASSERT_EQ(ids(b.m()), (std::vector<QString>{QFileInfo(written).fileName()}));
  EXPECT_EQ(b.m().userMaterials().front().name, QFileInfo(written).completeBaseName());
  // The panel offered PNG, JPEG and TIFF.
  const QString filter = b.fakes.panels->requests().back().filters.join(' ');
  for (const char* ext : {"*.png", "*.jpg", "*.jpeg", "*.tif", "*.tiff"}) EXPECT_TRUE(filter.contains(ext)) << ext;
}

TEST(UserMaterials, ImportNeverWritesOverAFileAndCountsWhatItWrote) {
  Bench b;
  // The two pictures share the base name "a" and differ in colour, which later tells which of them
  // got which number.
  ASSERT_TRUE(ModelFixture::solid(8, 8, Qt::red).save(b.file("a.png"), "PNG"));
  ASSERT_TRUE(ModelFixture::solid(8, 8, Qt::blue).save(b.file("a.jpg"), "JPEG"));
  ModelFixture::put(b.files.path(), "notes.png", "this is no picture");
  ASSERT_TRUE(ModelFixture::solid(6, 6, Qt::green).save(b.file(".dot.png"), "PNG"));
  const QString stem = QString::asprintf("a-%lld", static_cast<long long>(kNow));
  // A file already there under the first name is kept as it is.
  ModelFixture::put(b.folder(), stem + ".png", "keep me");

  // Four files are picked and three are written. The name for "a" is already taken, so a.png gets
  // -2 and a.jpg gets -3, while notes.png holds no picture and is skipped without stopping the
  // rest.
  b.fakes.panels->push(std::vector<QString>{b.file("a.png"), b.file("notes.png"), b.file("a.jpg"), b.file(".dot.png")});
  b.m().importUserMaterials();

  EXPECT_EQ(b.m().materialNote(), "导入我的素材 · +3");
  EXPECT_EQ(TestSupport::readAll(QDir(b.folder()).filePath(stem + ".png")), QByteArray("keep me"));
  const QImage second(QDir(b.folder()).filePath(stem + "-2.png"));
  const QImage third(QDir(b.folder()).filePath(stem + "-3.png"));
  ASSERT_FALSE(second.isNull());
  ASSERT_FALSE(third.isNull());
  EXPECT_EQ(second.pixelColor(0, 0).red(), 255);  // a.png came first
  // JPEG is lossy, so blue is only checked to be strong, whereas the red from the PNG must be
  // exact.
  EXPECT_GT(third.pixelColor(0, 0).blue(), 200);
  // A name that starts with a dot is imported visibly.
  const QString dotted = QString::asprintf("_dot-%lld.png", static_cast<long long>(kNow));
  EXPECT_TRUE(QFileInfo(QDir(b.folder()).filePath(dotted)).isFile());
  // No temporary file stays behind.
  EXPECT_EQ(allEntries(b.folder()),
            (QStringList{dotted, stem + "-2.png", stem + "-3.png", stem + ".png"}));
  // Three imports and the file that was there before. That one holds no picture, yet it is listed,
  // because the listing does not look inside.
  EXPECT_EQ(b.m().userMaterials().size(), 4u);
}

TEST(UserMaterials, ImportWithNothingUsableAndCancelledPanel) {
  Bench b;
  const QString before = b.m().materialNote();
  // A cancelled panel must leave the note as it was, unlike a choice in which nothing could be
  // read.
  b.fakes.panels->pushCancel();
  b.m().importUserMaterials();
  EXPECT_EQ(b.m().materialNote(), before);

  ModelFixture::put(b.files.path(), "x.png", "no picture");
  // One file holds no picture and the other does not exist. Neither counts, and neither may leave
  // an empty or partial file behind.
  b.fakes.panels->push(std::vector<QString>{b.file("x.png"), b.file("missing.png")});
  b.m().assignOpenSections({});
  b.m().importUserMaterials();
  EXPECT_EQ(b.m().materialNote(), "没有可导入的图片");
  EXPECT_TRUE(b.m().openSections().count("materials"));
  EXPECT_TRUE(allEntries(b.folder()).isEmpty());
}

TEST(UserMaterials, UsedAsLayerWithTheScaleOfItsSize) {
  struct Case {
    int w, h;
    double scale;
  };
  // A width of 1240 gives half size, and a small picture is used at 1 and not enlarged. The width
  // of 12400 is ten times the first but gives 0.1 and not 0.05, the lower end of the scale.
  for (const Case c : {Case{1240, 800, 0.5}, Case{300, 200, 1.0}, Case{12400, 10, 0.1}}) {
    Bench b;
    const QString path = QDir(b.folder()).filePath("pic.png");
    ASSERT_TRUE(ModelFixture::solid(c.w, c.h, Qt::yellow).save(path, "PNG"));
    b.m().loadUserMaterials();
    ASSERT_EQ(b.m().userMaterials().size(), 1u);
    // An active recipe is what sends a material to the layers; without one it becomes the base
    // photo.
    b.m().assignActiveRecipe(someRecipe());
    b.m().assignOpenSections({});
    b.m().useUserMaterial(b.m().userMaterials().front());
    ASSERT_EQ(b.m().elements().size(), 1u) << c.w;
    const ElementLayer& layer = b.m().elements().front();
    EXPECT_EQ(layer.name, "pic");
    EXPECT_EQ(layer.blend, "source-over");
    EXPECT_DOUBLE_EQ(layer.opacity, 1);
    EXPECT_DOUBLE_EQ(layer.scale, c.scale) << c.w;
    EXPECT_EQ(layer.filter, "none");
    EXPECT_TRUE(layer.dataURL.startsWith("data:image/png;base64,"));
    // The layer carries the picture at full size. The scale is only a value stored beside it, so
    // no pixels are lost by scaling down.
    EXPECT_EQ(Platform::decodeDataURL(layer.dataURL.toLatin1()).size(), QSize(c.w, c.h));
    EXPECT_TRUE(b.m().openSections().count("elements"));
    EXPECT_EQ(b.m().materialNote(), "已加入分层 · pic");
  }
}

TEST(UserMaterials, UnreadableLayerDoesNothingAndPhotoRoadReports) {
  Bench b;
  const UserMaterial gone{"gone.png", QDir(b.folder()).filePath("gone.png"), "gone"};
  // With a recipe active the unreadable file would have become a layer. That road stays silent: no
  // layer is added and the note is kept.
  b.m().assignActiveRecipe(someRecipe());
  const QString note = b.m().materialNote();
  b.m().useUserMaterial(gone);
  EXPECT_TRUE(b.m().elements().empty());
  EXPECT_EQ(b.m().materialNote(), note);

  b.m().assignActiveRecipe(std::nullopt);
  b.m().useUserMaterial(gone);
  // On the photo road the note names the material even though loading fails; the failure itself
  // appears in the status.
  EXPECT_EQ(b.m().materialNote(), "主图 · gone");
  EXPECT_TRUE(b.m().status().startsWith("Could not")) << b.m().status().toStdString();

  const QString path = QDir(b.folder()).filePath("base.png");
  ASSERT_TRUE(TestSupport::gradientImage(64, 48).save(path, "PNG"));
  b.m().useUserMaterial(UserMaterial{"base.png", path, "base"});
  EXPECT_EQ(b.m().materialNote(), "主图 · base");
  EXPECT_TRUE(b.m().status().startsWith("64 × 48")) << b.m().status().toStdString();
}

TEST(UserMaterials, DeleteRemovesOnlyARegularFileInsideTheFolder) {
  Bench b;
  const QString inside = QDir(b.folder()).filePath("a.png");
  ASSERT_TRUE(ModelFixture::solid(4, 4, Qt::red).save(inside, "PNG"));
  const QString outside = b.file("other.png");
  ASSERT_TRUE(ModelFixture::solid(4, 4, Qt::red).save(outside, "PNG"));
  // A folder with a picture's name and something inside it. It is not listed as a material, and it
  // serves further down as a delete target that must survive.
  ASSERT_TRUE(QDir(b.folder()).mkpath("sub.png/keep"));
  b.m().loadUserMaterials();
  ASSERT_EQ(b.m().userMaterials().size(), 1u);

  b.m().deleteUserMaterial(b.m().userMaterials().front());
  EXPECT_FALSE(QFileInfo::exists(inside));
  EXPECT_TRUE(b.m().userMaterials().empty());
  EXPECT_EQ(b.m().materialNote(), "已删除素材 · a");

  // Already gone: the same report.
  b.m().deleteUserMaterial(UserMaterial{"a.png", inside, "a"});
  EXPECT_EQ(b.m().materialNote(), "已删除素材 · a");

  // Outside the folder, a climb out of it, and a folder: left alone.
  struct Case {
    QString url;
    QString name;
  };
  // The second path starts with the materials folder as text but climbs out through ".." to the
  // outside file, so comparing only the beginning of the path would accept it.
  for (const Case& c : {Case{outside, "other"}, Case{b.folder() + "/" + QDir(b.folder()).relativeFilePath(outside), "other"},
                        Case{QDir(b.folder()).filePath("sub.png"), "sub"}}) {
    const QString path = c.url;
    b.m().deleteUserMaterial(UserMaterial{QFileInfo(path).fileName(), path, c.name});
    EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(b.m().materialNote(), "删除失败 · " + c.name) << path.toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists(QDir(b.folder()).filePath("sub.png/keep")));
}

TEST(UserMaterials, DeleteThatFailsSaysSo) {
  // Root is not held back by permission bits, so the delete would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root may remove files from a read-only folder";
  Bench b;
  const QString path = QDir(b.folder()).filePath("stuck.png");
  ASSERT_TRUE(ModelFixture::solid(4, 4, Qt::red).save(path, "PNG"));
  b.m().loadUserMaterials();
  // Removing a file needs write permission on its folder, not on the file itself, and 0500 takes
  // that away. Permission is given back right after the delete so that the temporary folder can be
  // cleaned up.
  ASSERT_EQ(::chmod(QFile::encodeName(b.folder()).constData(), 0500), 0);
  b.m().deleteUserMaterial(b.m().userMaterials().front());
  ::chmod(QFile::encodeName(b.folder()).constData(), 0700);
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(b.m().materialNote(), "删除失败 · stuck");
  // The material stays in the list because its file is still there.
  EXPECT_EQ(b.m().userMaterials().size(), 1u);
}

// ---- built-in materials ------------------------------------------------------------------------

namespace {

// The fixture's looks root with a category of each kind of value.
QString materialsRoot(const QString& top) {
  const QString root = ModelFixture::buildLooksRoot(top);
  // The categories leave out different values so that defaults can be told from given ones: "tex"
  // sets only a blend, while "col" sets blend, opacity and scale. Among the items, u1 names a
  // category that does not exist, the file of m3 is absent, and the path of "bad" climbs out of
  // the materials folder.
  ModelFixture::put(root, "materials/manifest.json", R"({
    "categories": [{"id": "photo", "name": "Photos", "kind": "photo"},
                   {"id": "tex", "name": "Textures", "kind": "texture", "blend": "multiply"},
                   {"id": "col", "name": "Collages", "kind": "collage", "blend": "screen", "opacity": 0.8, "scale": 0.7}],
    "items": [{"id": "p1", "name": "P1", "category": "photo", "kind": "photo", "file": "tex/big.png"},
              {"id": "m2", "name": "M2", "category": "tex", "kind": "texture", "file": "tex/small.png"},
              {"id": "c1", "name": "C1", "category": "col", "kind": "collage", "file": "tex/small.png"},
              {"id": "u1", "name": "U1", "category": "nowhere", "kind": "texture", "file": "tex/small.png"},
              {"id": "m3", "name": "M3", "category": "tex", "kind": "texture", "file": "tex/missing.png"},
              {"id": "bad", "name": "Bad", "category": "tex", "kind": "texture", "file": "../escape.png"}]})");
  return root;
}

const MaterialItem& item(const VeskModel& m, const QString& id) {
  for (const MaterialItem& i : m.materialItems())
    if (i.id == id) return i;
  // An unknown id throws, which fails the test with a message instead of returning a reference to
  // nothing. The reference points into the model's own list.
  throw std::runtime_error("no such item");
}

}  // namespace

TEST(BuiltinMaterials, LayerTakesItsCategoryValues) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  Bench b(materialsRoot(top.path()));
  // All six items are listed, even those whose file cannot be used; that is found out only when
  // one is chosen.
  ASSERT_EQ(b.m().materialItems().size(), 6u);

  b.m().assignOpenSections({});
  // Without a recipe there is nothing to lay the texture on, so the model gives a hint and opens
  // the recipes section instead.
  b.m().addMaterialLayer(item(b.m(), "m2"));
  EXPECT_TRUE(b.m().elements().empty());
  EXPECT_EQ(b.m().materialNote(),
            "Pick any 手法 first, then tap a texture / collage / composite to add it as a layer.");
  EXPECT_TRUE(b.m().openSections().count("recipes"));

  b.m().assignActiveRecipe(someRecipe());
  struct Case {
    const char* id;
    const char* blend;
    double opacity, scale;
  };
  // "m2" takes multiply from its category and falls back to opacity 0.55 and scale 1. "c1" has all
  // three from its category. "u1" has no matching category, so the blend falls back to overlay as
  // well.
  const Case cases[] = {{"m2", "multiply", 0.55, 1}, {"c1", "screen", 0.8, 0.7}, {"u1", "overlay", 0.55, 1}};
  for (const Case& c : cases) {
    b.m().assignOpenSections({});
    // Layers pile up over the loop, so each case is checked against the count before it and reads
    // the last layer.
    const size_t before = b.m().elements().size();
    b.m().addMaterialLayer(item(b.m(), c.id));
    ASSERT_EQ(b.m().elements().size(), before + 1) << c.id;
    const ElementLayer& layer = b.m().elements().back();
    const QString name = item(b.m(), c.id).name;
    EXPECT_EQ(layer.name, "＋ " + name);
    EXPECT_EQ(layer.blend, c.blend);
    EXPECT_DOUBLE_EQ(layer.opacity, c.opacity);
    EXPECT_DOUBLE_EQ(layer.scale, c.scale);
    EXPECT_EQ(layer.filter, "none");
    EXPECT_DOUBLE_EQ(layer.amount, 0);
    EXPECT_EQ(layer.image.size(), QSize(50, 20));
    EXPECT_TRUE(b.m().openSections().count("elements"));
    EXPECT_EQ(b.m().materialNote(), "Added layer · " + name + " · adjust OPACITY / SCALE / blend in LAYERS 叠加");
  }
  // An absent file and a path that leaves the folder get the same answer, with the path as the
  // manifest gives it, and no layer is added.
  for (const char* id : {"m3", "bad"}) {
    const size_t before = b.m().elements().size();
    b.m().addMaterialLayer(item(b.m(), id));
    EXPECT_EQ(b.m().elements().size(), before);
    EXPECT_EQ(b.m().materialNote(), "Material missing: " + item(b.m(), id).file);
  }
}

TEST(BuiltinMaterials, PhotoLeavesTheRecipeRoad) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  Bench b(materialsRoot(top.path()));
  b.m().assignActiveRecipe(someRecipe());
  // Puts a result in place so that the test can see it being cleared together with the recipe.
  b.m().assignRecipeResult(ProjectResult{});
  b.m().useMaterialPhoto(item(b.m(), "p1"));
  EXPECT_FALSE(b.m().activeRecipe());
  EXPECT_FALSE(b.m().recipeResult());
  EXPECT_EQ(b.m().materialNote(), "Base photo · P1");
  EXPECT_TRUE(b.m().status().startsWith("300 × 100")) << b.m().status().toStdString();

  b.m().useMaterialPhoto(item(b.m(), "bad"));
  EXPECT_EQ(b.m().materialNote(), "Material missing: ../escape.png");

  // No materials folder at all.
  Bench none;
  // This model has no looks root and lists no such item, so the items are built by hand. Both
  // roads then have to report the file as missing.
  none.m().useMaterialPhoto(MaterialItem{"p1", "P1", "photo", "photo", "tex/big.png"});
  EXPECT_EQ(none.m().materialNote(), "Material missing: tex/big.png");
  // The recipe is needed to get past the hint about choosing one first and reach the check for the
  // file.
  none.m().assignActiveRecipe(someRecipe());
  none.m().addMaterialLayer(MaterialItem{"m2", "M2", "tex", "texture", "tex/small.png"});
  EXPECT_EQ(none.m().materialNote(), "Material missing: tex/small.png");
}
