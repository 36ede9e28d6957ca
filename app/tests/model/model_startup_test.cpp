// Start-up in its steps, the four preferences and the theme and scale
// operations.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>

#include "strict_json.h"

using ModelFixture::Fakes;
using nlohmann::json;

namespace {

std::unique_ptr<VeskModel> modelWith(Fakes& fakes, std::map<std::string, json> stored,
                                     const LooksRoot& root = std::nullopt) {
  fakes.prefs = std::make_shared<MemoryPreferences>(std::move(stored));
  return std::make_unique<VeskModel>(fakes.services(root));
}

}  // namespace

TEST(ModelStartup, StoredPreferencesGiveTheInitialValues) {
  ModelFixture::ScopedCwd cwd;
  struct Case {
    const char* name;
    std::map<std::string, json> stored;
    QString ink;
    double outline;
    double scale;
    TolvTheme theme;
  };
  const Case cases[] = {
      {"empty", {}, "AUTO", 0, 1.18, TolvTheme::dark},
      {"white", {{"vesk.ui.theme", "white"}}, "AUTO", 0, 1.18, TolvTheme::white},
      {"capital White", {{"vesk.ui.theme", "White"}}, "AUTO", 0, 1.18, TolvTheme::dark},
      {"another word", {{"vesk.ui.theme", "whites"}}, "AUTO", 0, 1.18, TolvTheme::dark},
      {"theme as number", {{"vesk.ui.theme", 1}}, "AUTO", 0, 1.18, TolvTheme::dark},
      {"scale as text", {{"vesk.uiScale", "1.3"}}, "AUTO", 0, 1.18, TolvTheme::dark},
      {"scale integer 3, not clamped", {{"vesk.uiScale", 3}}, "AUTO", 0, 3.0, TolvTheme::dark},
      {"scale boolean", {{"vesk.uiScale", true}}, "AUTO", 0, 1.18, TolvTheme::dark},
      {"scale null", {{"vesk.uiScale", nullptr}}, "AUTO", 0, 1.18, TolvTheme::dark},
      {"outline integer", {{"vesk.sign.outline", 2}}, "AUTO", 2.0, 1.18, TolvTheme::dark},
      {"outline real", {{"vesk.sign.outline", 1.25}}, "AUTO", 1.25, 1.18, TolvTheme::dark},
      {"outline as text", {{"vesk.sign.outline", "2"}}, "AUTO", 0, 1.18, TolvTheme::dark},
      {"ink", {{"vesk.sign.ink", "BLACK"}}, "BLACK", 0, 1.18, TolvTheme::dark},
      {"ink taken unchanged", {{"vesk.sign.ink", "glitter"}}, "glitter", 0, 1.18, TolvTheme::dark},
      {"ink as number", {{"vesk.sign.ink", 4}}, "AUTO", 0, 1.18, TolvTheme::dark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes fakes;
    auto model = modelWith(fakes, c.stored);
    EXPECT_EQ(model->signInk(), c.ink);
    EXPECT_EQ(model->signOutline(), c.outline);
    EXPECT_EQ(model->uiScale(), c.scale);
    EXPECT_EQ(model->theme(), c.theme);
    EXPECT_TRUE(fakes.prefs->writes().empty());
    // The palette follows the stored theme from the start.
    EXPECT_EQ(TolvPalette::instance().bg() == QColor::fromRgbF(1, 1, 1), c.theme == TolvTheme::white);
  }
}

TEST(ModelStartup, ScaleSteps) {
  ModelFixture::ScopedCwd cwd;
  struct Case {
    double stored;
    double step;
    double result;
  };
  const Case cases[] = {{1.78, 0.08, 1.8}, {0.9, -0.08, 0.85}, {3, -0.08, 1.8}, {1.18, 0.08, 1.18 + 0.08},
                        {0.5, 0.08, 0.85}, {1.18, std::nan(""), 0.85}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Fakes fakes;
    auto model = modelWith(fakes, {{"vesk.uiScale", c.stored}});
    model->bumpUIScale(c.step);
    EXPECT_EQ(model->uiScale(), c.result);
    ASSERT_EQ(fakes.prefs->writes().size(), 1u);
    EXPECT_EQ(fakes.prefs->values().at("vesk.uiScale"), json(c.result));
  }
  Fakes fakes;
  auto model = modelWith(fakes, {{"vesk.uiScale", 1.5}});
  model->resetUIScale();
  EXPECT_EQ(model->uiScale(), 1.18);
  EXPECT_EQ(fakes.prefs->values().at("vesk.uiScale"), json(1.18));
}

TEST(ModelStartup, ThemeOperations) {
  ModelFixture::ScopedCwd cwd;
  Fakes fakes;
  auto model = modelWith(fakes, {});
  int notes = 0;
  QObject::connect(model.get(), &VeskModel::themeChanged, [&] { ++notes; });
  model->setTheme(TolvTheme::dark);
  model->setTheme(QStringLiteral("nonsense"));
  EXPECT_TRUE(fakes.prefs->writes().empty());
  EXPECT_EQ(notes, 0);
  model->setTheme(QStringLiteral("WHITE"));
  EXPECT_TRUE(model->isWhiteTheme());
  EXPECT_EQ(TolvPalette::instance().bg(), QColor::fromRgbF(1, 1, 1));
  model->toggleTheme();
  model->toggleTheme();
  EXPECT_TRUE(model->isWhiteTheme());
  ASSERT_EQ(fakes.prefs->writes().size(), 3u);
  EXPECT_EQ(fakes.prefs->writes()[1].second, "dark");
  EXPECT_EQ(fakes.prefs->writes()[2].second, "white");
  EXPECT_EQ(notes, 3);
  model->assignTheme(TolvTheme::dark);
  EXPECT_NEAR(TolvPalette::instance().bg().redF(), 0.039, 1e-4);
}

TEST(ModelStartup, TypesSurviveARestartInThePreferenceFile) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir config;
  const QString path = config.path() + "/VeskTolv/preferences.json";
  ModelFixture::put(config.path(), "VeskTolv/preferences.json",
                    R"({"passport.trusted": ["k1", "k2"], "vesk.uiScale": 1.5, "vesk.sign.outline": 2})");
  {
    Fakes fakes;
    ModelServices s = fakes.services(std::nullopt);
    s.preferences = std::make_shared<JsonFilePreferences>(path);
    VeskModel model(s);
    EXPECT_EQ(model.uiScale(), 1.5);
    EXPECT_EQ(model.signOutline(), 2.0);
    EXPECT_EQ(TestSupport::readAll(path),
              QByteArray(R"({"passport.trusted": ["k1", "k2"], "vesk.uiScale": 1.5, "vesk.sign.outline": 2})"));
    model.bumpUIScale(0.08);
    // Another program adds a key meanwhile; it is kept.
    std::optional<json> now = StrictJson::parse(TestSupport::readAll(path));
    ASSERT_TRUE(now);
    (*now)["other.key"] = "kept";
    ModelFixture::put(config.path(), "VeskTolv/preferences.json", QByteArray::fromStdString(now->dump()));
    model.toggleTheme();
    model.assignSignInk("BLACK");
    model.assignSignOutline(3);
  }
  std::optional<json> stored = StrictJson::parse(TestSupport::readAll(path));
  ASSERT_TRUE(stored && stored->is_object());
  EXPECT_TRUE((*stored)["vesk.uiScale"].is_number_float());
  EXPECT_TRUE((*stored)["vesk.sign.outline"].is_number());
  EXPECT_EQ((*stored)["vesk.ui.theme"], "white");
  EXPECT_EQ((*stored)["passport.trusted"], json::array({"k1", "k2"}));
  EXPECT_EQ((*stored)["other.key"], "kept");
  EXPECT_EQ(QDir(config.path() + "/VeskTolv").entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temp left

  Fakes fakes;
  ModelServices s = fakes.services(std::nullopt);
  s.preferences = std::make_shared<JsonFilePreferences>(path);
  VeskModel again(s);
  EXPECT_EQ(again.uiScale(), 1.5 + 0.08);
  EXPECT_EQ(again.theme(), TolvTheme::white);
  EXPECT_EQ(again.signInk(), "BLACK");
  EXPECT_EQ(again.signOutline(), 3.0);
}

TEST(ModelStartup, AnUnparsablePreferenceFileReadsAsEmpty) {
  for (const char* bytes : {"{\"vesk.uiScale\": 1.5", "[1, 2]", "\"text\"", ""}) {
    SCOPED_TRACE(bytes);
    QTemporaryDir config;
    const QString path = config.path() + "/preferences.json";
    ModelFixture::put(config.path(), "preferences.json", bytes);
    JsonFilePreferences prefs(path);
    EXPECT_FALSE(prefs.value("vesk.uiScale"));
    prefs.setNumber("vesk.uiScale", 1.26);
    EXPECT_TRUE(prefs.lastError().isEmpty());
    JsonFilePreferences back(path);
    EXPECT_EQ(back.number("vesk.uiScale"), 1.26);
  }
  // No file at all, and a folder that is created on the first write.
  QTemporaryDir config;
  JsonFilePreferences prefs(config.path() + "/a/b/preferences.json");
  EXPECT_FALSE(prefs.string("vesk.ui.theme"));
  prefs.setString("vesk.ui.theme", "white");
  EXPECT_EQ(JsonFilePreferences(config.path() + "/a/b/preferences.json").string("vesk.ui.theme"), QString("white"));
  EXPECT_TRUE(JsonFilePreferences::defaultPath().endsWith("/VeskTolv/preferences.json"));
}

TEST(ModelStartup, TheElevenStepsOnACompleteLooksRoot) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  const QString root = ModelFixture::buildLooksRoot(top.path());
  Fakes fakes;
  // One of the user's own signatures, appended after the built-in ones.
  const QString userDir = fakes.support.path() + "/VESK TOLV/signatures";
  ModelFixture::put(userDir, "manifest.json",
                    R"({"signatures": [{"id": "u1", "name": "U1", "file": "assets/signatures/u1.png", "kind": "mark"}]})");
  ModelFixture::putImage(userDir, "u1.png", ModelFixture::solid(7, 7, Qt::white));
  VeskModel model(fakes.services(root));

  EXPECT_EQ(model.looksRoot(), root);
  ASSERT_TRUE(model.lookManifest());
  EXPECT_EQ(model.openLookBrands(), (VeskModel::StringSet{"b1", "b2"}));
  EXPECT_EQ(model.recipeStatus(), "12 recipes");
  EXPECT_EQ(model.recipes().size(), 2u);
  ASSERT_TRUE(model.signatureManifest());
  ASSERT_EQ(model.signatureManifest()->signatures.size(), 2u);
  EXPECT_EQ(model.signatureManifest()->signatures[1].id, "u1");
  EXPECT_EQ(model.builtinPassports().size(), 1u);
  ASSERT_EQ(model.signatureThumbs().size(), 2u);
  EXPECT_EQ(model.signatureThumbs().at("s1").size(), QSize(10, 6));  // own size, no scaling
  EXPECT_EQ(model.signatureThumbs().at("u1").size(), QSize(7, 7));
  EXPECT_EQ(model.materialCategories().size(), 1u);
  EXPECT_EQ(model.materialItems().size(), 3u);
  // Steps 10 and 11: the two utility jobs, in that order, nothing published yet.
  ASSERT_EQ(fakes.jobs->size(), 2u);
  EXPECT_EQ(fakes.jobs->priority(0), Platform::Priority::Utility);
  EXPECT_EQ(fakes.jobs->priority(1), Platform::Priority::Utility);
  EXPECT_TRUE(model.materialThumbs().empty());
  EXPECT_TRUE(model.lookSwatches().empty());
  EXPECT_FALSE(model.preview());
  EXPECT_EQ(model.status(), "Open a photo.");
  EXPECT_TRUE(fakes.prefs->writes().empty());
  EXPECT_EQ(fakes.timers->schedules(), 0);
  // The list models show what start-up loaded.
  auto* items = model.property("materialItems").value<QAbstractListModel*>();
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->rowCount(), 3);
}

TEST(ModelStartup, AMissingLooksRootFromTheEnvironmentIsKeptAsGiven) {
  ModelFixture::ScopedCwd cwd;
  const QByteArray old = qgetenv("VESK_LOOKS_ROOT");
  const bool wasSet = qEnvironmentVariableIsSet("VESK_LOOKS_ROOT");
  QTemporaryDir top;
  const QString missing = top.path() + "/no/such/folder";
  qputenv("VESK_LOOKS_ROOT", missing.toUtf8());
  Fakes fakes;
  ModelFixture::put(fakes.resources.path(), "materials/manifest.json",
                    R"({"categories": [], "items": [{"id": "r", "name": "R", "category": "c", "kind": "k", "file": "r.png"}]})");
  ModelFixture::put(cwd.path(), "assets/passports/manifest.json",
                    R"({"passports": [{"id": "p", "name": "P", "file": "p.json"}]})");
  ModelServices s = fakes.services(std::nullopt);
  s.looksRoot.reset();  // the platform rule
  VeskModel model(s);
  if (wasSet) qputenv("VESK_LOOKS_ROOT", old);
  else qunsetenv("VESK_LOOKS_ROOT");

  EXPECT_EQ(model.looksRoot(), missing);
  EXPECT_EQ(model.materialItems().size(), 1u);  // the resources
  EXPECT_EQ(model.builtinPassports().size(), 1u);  // the current directory
  EXPECT_FALSE(model.lookManifest());
  EXPECT_TRUE(model.recipes().empty());
  EXPECT_EQ(model.recipeStatus(), "recipes manifest not found");
  // The material job starts (there is a root) and finds no files; the swatch
  // job needs a look catalog.
  EXPECT_EQ(fakes.jobs->size(), 1u);
}

TEST(AppFoldersTest, SupportResourcesAndTheirFallbacks) {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  ASSERT_FALSE(data.isEmpty());
  EXPECT_EQ(AppFolders::applicationSupport(), QDir::cleanPath(data));
  EXPECT_EQ(AppFolders::userMaterialsFolder(), QDir::cleanPath(data) + "/VESK RASK/materials");
  EXPECT_EQ(QDir::cleanPath(SignatureAssets::userDir()), AppFolders::applicationSupport() + "/VESK TOLV/signatures");

  QTemporaryDir top;
  const QString assets = top.path() + "/assets", other = top.path() + "/looks";
  QDir().mkpath(assets);
  QDir().mkpath(other);
  const QString missing = top.path() + "/share/vesk-tolv";
  EXPECT_EQ(AppFolders::resourcesFor(missing, assets), assets);
  EXPECT_EQ(AppFolders::resourcesFor(missing, other), QString());
  EXPECT_EQ(AppFolders::resourcesFor(missing, std::nullopt), QString());
  EXPECT_EQ(AppFolders::resourcesFor(other, assets), other);
}
