// What the model reads through the materials and passport catalogs stays
// inside their folders: a manifest entry naming a link that points out of the
// folder (relative or absolute, to a file or a folder) reads nothing, while a
// link that stays inside is followed; a FIFO or a folder is never read.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using ModelFixture::Fakes;
using ModelFixture::put;
using ModelFixture::putImage;

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

struct Layout {
  QTemporaryDir top;
  QString root() const { return QDir(top.path()).filePath("assets"); }
  QString materials() const { return QDir(root()).filePath("materials"); }
  QString passports() const { return QDir(top.path()).filePath("passports"); }
  QString outside() const { return QDir(top.path()).filePath("outside"); }

  Layout() {
    putImage(outside(), "secret.png", ModelFixture::solid(4, 4, Qt::red));
    put(outside(), "secret.json", "{\"secret\": true}");
    putImage(materials(), "tex/inside.png", ModelFixture::solid(3, 2, Qt::blue));
    EXPECT_TRUE(QFile::link("../../../outside/secret.png", materials() + "/tex/rel.png"));
    EXPECT_TRUE(QFile::link(outside() + "/secret.png", materials() + "/abs.png"));
    EXPECT_TRUE(QFile::link(outside(), materials() + "/up"));
    EXPECT_TRUE(QFile::link("tex/inside.png", materials() + "/in.png"));
    put(materials(), "manifest.json", R"({"categories": [{"id": "t", "name": "T", "kind": "texture"}],
      "items": [{"id": "rel", "name": "Rel", "category": "t", "kind": "texture", "file": "tex/rel.png"},
                {"id": "abs", "name": "Abs", "category": "t", "kind": "texture", "file": "abs.png"},
                {"id": "up", "name": "Up", "category": "t", "kind": "texture", "file": "up/secret.png"},
                {"id": "in", "name": "In", "category": "t", "kind": "texture", "file": "in.png"},
                {"id": "plain", "name": "Plain", "category": "t", "kind": "texture", "file": "tex/inside.png"},
                {"id": "gone", "name": "Gone", "category": "t", "kind": "texture", "file": "tex/missing.png"}]})");
    put(passports(), "p1.json", "{\"inside\": true}");
    EXPECT_TRUE(QFile::link("../outside/secret.json", passports() + "/rel.json"));
    EXPECT_TRUE(QFile::link(outside() + "/secret.json", passports() + "/abs.json"));
    EXPECT_TRUE(QFile::link(outside(), passports() + "/up"));
    EXPECT_TRUE(QFile::link("p1.json", passports() + "/in.json"));
    EXPECT_EQ(::mkfifo(QFile::encodeName(passports() + "/fifo.json").constData(), 0600), 0);
    QDir().mkpath(passports() + "/folder.json");
    put(passports(), "manifest.json", R"({"passports": [
      {"id": "rel", "name": "Rel", "file": "rel.json"}, {"id": "abs", "name": "Abs", "file": "abs.json"},
      {"id": "up", "name": "Up", "file": "up/secret.json"}, {"id": "in", "name": "In", "file": "in.json"},
      {"id": "p1", "name": "P1", "file": "p1.json"}, {"id": "fifo", "name": "Fifo", "file": "fifo.json"},
      {"id": "folder", "name": "Folder", "file": "folder.json"}]})");
  }
};

MaterialItem item(const QString& file) {
  MaterialItem m;
  m.id = m.name = m.category = m.kind = QStringLiteral("x");
  m.file = file;
  return m;
}

}  // namespace

TEST(ModelReadPaths, MaterialLocationsNeverLeadOutOfTheFolder) {
  const Layout l;
  const struct {
    const char* file;
    bool located;
  } cases[] = {{"tex/rel.png", false}, {"abs.png", false},      {"up/secret.png", false}, {"up", false},
               {"in.png", true},       {"tex/inside.png", true}, {"tex/missing.png", true}};
  for (const auto& c : cases) {
    const std::optional<QString> url = MaterialsCatalog::url(item(QString::fromUtf8(c.file)), l.root(), QString());
    EXPECT_EQ(url.has_value(), c.located) << c.file;
    if (url) {
      EXPECT_EQ(*url, l.materials() + "/" + c.file);
    }
  }
}

TEST(ModelReadPaths, MaterialThumbsAndActionsReadOnlyInsideTheFolder) {
  const Layout l;
  const ModelFixture::ScopedCwd cwd;
  Fakes fakes;
  VeskModel model(fakes.services(l.root()));
  ModelFixture::drain(*fakes.jobs);
  ASSERT_EQ(model.materialItems().size(), 6u);
  // Thumbs of the two pictures inside, none of the three links out.
  std::vector<QString> thumbs;
  for (const auto& [id, image] : model.materialThumbs()) thumbs.push_back(id);
  EXPECT_EQ(thumbs, (std::vector<QString>{"in", "plain"}));

  for (const MaterialItem& m : model.materialItems()) {
    if (m.id != "rel" && m.id != "abs" && m.id != "up") continue;
    model.useMaterialPhoto(m);
    EXPECT_EQ(model.materialNote(), "Material missing: " + m.file);
    EXPECT_FALSE(model.preview().has_value()) << m.id.toStdString();
  }
  model.useMaterialPhoto(model.materialItems()[3]);  // "in": a link inside
  ASSERT_TRUE(model.preview().has_value());
}

TEST(ModelReadPaths, BuiltinPassportTextsOnlyFromRegularFilesInside) {
  const Layout l;
  const std::vector<BuiltinPassport> list = PassportCatalog::load(l.root(), QString());
  ASSERT_EQ(list.size(), 7u);
  for (const BuiltinPassport& p : list) {
    const std::optional<QString> text = PassportCatalog::text(p, l.root(), QString());
    const bool inside = p.id == "in" || p.id == "p1";
    EXPECT_EQ(text.has_value(), inside) << p.id.toStdString();
    if (text) {
      EXPECT_EQ(*text, "{\"inside\": true}");
    }
  }

  const ModelFixture::ScopedCwd cwd;
  Fakes fakes;
  VeskModel model(fakes.services(l.root()));
  ModelFixture::drain(*fakes.jobs);
  ASSERT_EQ(model.builtinPassports().size(), 7u);
  model.openBuiltinPassport(model.builtinPassports()[0]);
  EXPECT_EQ(model.passportLine(), "Built-in passport missing: rel.json");
  model.openBuiltinPassport(model.builtinPassports()[4]);
  EXPECT_TRUE(model.passportLine().startsWith("P1 · INVALID")) << model.passportLine().toStdString();
}

// The fuzzer's first find: an item naming a link to a picture outside.
TEST(ModelReadPaths, FuzzedManifestWithALinkOutLocatesNothingOutside) {
  const Layout l;
  const QByteArray bytes = TestSupport::readAll(TestSupport::dataPath("model/fuzz-materials-link-out.json"));
  const std::optional<MaterialCatalogFile> file = MaterialCatalogFile::decode(bytes);
  ASSERT_TRUE(file);
  for (const MaterialItem& m : file->items) {
    const std::optional<QString> url = MaterialsCatalog::url(m, l.root(), QString());
    if (url && QFileInfo(*url).isFile()) {
      EXPECT_TRUE(Platform::liesInside(l.materials(), *url)) << m.file.toStdString();
    }
  }
}
