// The property table of the model: names, notifications, initial values,
// assignment semantics and the QML forms; the list models' diffing.
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QRectF>

using ModelFixture::Fakes;

namespace {

enum class Kind { Value, Undefined, List };

struct Row {
  const char* name;
  Kind kind;
  QVariant initial;  // the QML form, for Kind::Value
};

QVariant text(const char* s) { return QString::fromUtf8(s); }
QVariant strings(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* s : list) out << QString::fromUtf8(s);
  return out;
}

// The published properties in declaration order with their initial values,
// as the views see them (no preferences stored, no looks root).
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"preview", Kind::Value, text("")},
      {"status", Kind::Value, text("Open a photo.")},
      {"lookLine", Kind::Value, text("No look · source is camera RGB")},
      {"passportLine", Kind::Value, text("No passport loaded.")},
      {"projectLine", Kind::Value, text("No project loaded.")},
      {"frameMode", Kind::Value, text("NONE")},
      {"frameColor", Kind::Value, text("WHITE")},
      {"borderUsePx", Kind::Value, false},
      {"borderPct", Kind::Value, 6.0},
      {"borderPx", Kind::Value, 64.0},
      {"borderText", Kind::Value, text("6")},
      {"ratio", Kind::Value, text("1:1")},
      {"zoom", Kind::Value, 1.0},
      {"offsetX", Kind::Value, 0.0},
      {"offsetY", Kind::Value, 0.0},
      {"flash", Kind::Value, 0.0},
      {"bars", Kind::Value, 0.0},
      {"recipes", Kind::List, {}},
      {"lookManifest", Kind::Undefined, {}},
      {"lookSwatches", Kind::Value, QVariantMap()},
      {"lookThumbs", Kind::Value, QVariantMap()},
      {"activeBuiltinLookID", Kind::Undefined, {}},
      {"builtinPassports", Kind::List, {}},
      {"signatureThumbs", Kind::Value, QVariantMap()},
      {"materialCategories", Kind::List, {}},
      {"userMaterials", Kind::List, {}},
      {"materialItems", Kind::List, {}},
      {"materialThumbs", Kind::Value, QVariantMap()},
      {"materialNote", Kind::Value,
       text("Tap a photo to load it as the base, or a texture / collage / composite to add it as a LAYERS element.")},
      {"activeRecipe", Kind::Undefined, {}},
      {"params", Kind::Value, {}},  // checked separately
      {"recipeLut", Kind::Undefined, {}},
      {"recipeResult", Kind::Undefined, {}},
      {"variants", Kind::List, {}},
      {"signatureMode", Kind::Value, text("NONE")},
      {"signScale", Kind::Value, 1.0},
      {"signOpacity", Kind::Value, 1.0},
      {"signX", Kind::Value, 0.0},
      {"signY", Kind::Value, 0.0},
      {"customSignName", Kind::Value, text("")},
      {"signatureManifest", Kind::Undefined, {}},
      {"selectedSignatureID", Kind::Undefined, {}},
      {"signPlacementID", Kind::Value, text("br")},
      {"signSizeID", Kind::Value, text("m")},
      {"signWeight", Kind::Value, 0.0},
      {"signInk", Kind::Value, text("AUTO")},
      {"signOutline", Kind::Value, 0.0},
      {"recipeStatus", Kind::Value, text("looks root not found")},  // "" until start-up step 4
      {"brushMode", Kind::Value, false},
      {"brushSize", Kind::Value, 110.0},
      {"brushMask", Kind::Value, QByteArray()},
      {"brushMaskImage", Kind::Value, text("")},
      {"elements", Kind::List, {}},
      {"soloElementID", Kind::Undefined, {}},
      {"selectedElementID", Kind::Undefined, {}},
      {"artStyleBusy", Kind::Value, false},
      {"fragmentMode", Kind::Value, false},
      {"selectionRect", Kind::Undefined, {}},
      {"uiScale", Kind::Value, 1.18},
      {"theme", Kind::Value, text("BLACK")},
      {"openSections", Kind::Value, strings({"export", "lut", "materials", "recipes", "signature", "source"})},
      {"openRecipeGroups", Kind::Value, strings({"zalu"})},
      {"openLookBrands", Kind::Value, QStringList()},
      {"labStatus", Kind::Value, text("Apply a recipe, then Fit LUT to sample it into a .cube.")},
      {"labSize", Kind::Value, 33},
      {"labSmoothness", Kind::Value, 0.05},
      {"labReport", Kind::Undefined, {}},
      {"labCubeText", Kind::Undefined, {}},
      {"labCurveChannel", Kind::Value, 0},
      {"labCurves", Kind::Value, {}},  // checked separately
      {"labCompare", Kind::List, {}},
      {"labCompareBusy", Kind::Value, false},
      {"labMatrixID", Kind::Value, text("identity")},
      {"labMatrixCustom", Kind::Value, QVariantList{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}},
      {"labGamma", Kind::Value, 1.0},
      {"labScope", Kind::Undefined, {}},
      {"projectOpen", Kind::Value, false},
  };
  return table;
}

struct ModelState : ::testing::Test {
  ModelFixture::ScopedCwd cwd;
  Fakes fakes;
  std::unique_ptr<VeskModel> model = std::make_unique<VeskModel>(fakes.services(std::nullopt));
};

}  // namespace

TEST_F(ModelState, EveryRowIsAPropertyWithANotifySignalAndItsInitialValue) {
  ASSERT_EQ(rows().size(), 77u);
  const QMetaObject* mo = model->metaObject();
  // The table's properties come first, in order, then the two computed ones.
  ASSERT_EQ(mo->propertyCount() - mo->propertyOffset(), 79);
  for (size_t i = 0; i < rows().size(); ++i) {
    const Row& row = rows()[i];
    SCOPED_TRACE(row.name);
    const QMetaProperty p = mo->property(mo->propertyOffset() + int(i));
    EXPECT_STREQ(p.name(), row.name);
    EXPECT_STREQ(VeskModel::propertyName(VeskModel::Prop(i)), row.name);
    ASSERT_TRUE(p.hasNotifySignal());
    EXPECT_EQ(p.notifySignal().name(), QByteArray(row.name) + "Changed");
    EXPECT_TRUE(p.isWritable());
    const QVariant v = p.read(model.get());
    switch (row.kind) {
      case Kind::Undefined: EXPECT_FALSE(v.isValid()); break;
      case Kind::List: {
        auto* list = v.value<QAbstractListModel*>();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->rowCount(), 0);
        break;
      }
      case Kind::Value:
        if (row.initial.isValid()) {
          EXPECT_EQ(v, row.initial) << v.toString().toStdString();
        }
        break;
    }
  }
  const QVariantMap params = model->property("params").toMap();
  EXPECT_EQ(params.value("saturation"), 1.0);
  EXPECT_EQ(params.value("filter"), "none");
  EXPECT_EQ(params.value("burnTint"), "#ff6a2a");
  EXPECT_EQ(params.value("brushAmount"), 0.85);
  EXPECT_EQ(params.value("overlays").toList().size(), 0);
  EXPECT_EQ(model->params(), RecipeParams{});
  const QVariantList curves = model->property("labCurves").toList();
  ASSERT_EQ(curves.size(), 4);
  for (const QVariant& c : curves) {
    const QVariantList pts = c.toList();
    ASSERT_EQ(pts.size(), 2);
    EXPECT_EQ(pts[1].toMap().value("x"), 1.0);
    EXPECT_EQ(pts[1].toMap().value("y"), 1.0);
  }
  EXPECT_FALSE(model->property("isWhiteTheme").toBool());
  EXPECT_EQ(model->property("allSectionIDs").toStringList().size(), 14);
}

TEST_F(ModelState, StartUpRunsNoActionAndWritesNoPreference) {
  EXPECT_TRUE(fakes.prefs->writes().empty());
  EXPECT_EQ(fakes.timers->schedules(), 0);
  EXPECT_EQ(fakes.jobs->size(), 0u);  // no looks root: neither job starts
  EXPECT_EQ(model->status(), "Open a photo.");
  EXPECT_FALSE(model->preview());
}

TEST_F(ModelState, EveryAssignmentNotifiesAndRunsItsActionEqualValuesToo) {
  int offsetNotes = 0, scaleNotes = 0, themeNotes = 0, sectionNotes = 0, paletteNotes = 0;
  QObject::connect(model.get(), &VeskModel::offsetXChanged, [&] { ++offsetNotes; });
  QObject::connect(model.get(), &VeskModel::uiScaleChanged, [&] { ++scaleNotes; });
  QObject::connect(model.get(), &VeskModel::themeChanged, [&] { ++themeNotes; });
  QObject::connect(model.get(), &VeskModel::openSectionsChanged, [&] { ++sectionNotes; });
  auto pc = QObject::connect(&TolvPalette::instance(), &TolvPalette::changed, [&] { ++paletteNotes; });

  model->assignOffsetX(0);
  model->assignOffsetX(0);
  EXPECT_EQ(offsetNotes, 2);

  // The value is already 1.18: stored again, unchanged.
  model->assignUiScale(1.18);
  ASSERT_EQ(fakes.prefs->writes().size(), 1u);
  EXPECT_EQ(fakes.prefs->writes()[0].first, "vesk.uiScale");
  EXPECT_EQ(fakes.prefs->writes()[0].second, nlohmann::json(1.18));
  model->assignUiScale(7.5);  // stored unclamped
  EXPECT_EQ(fakes.prefs->values().at("vesk.uiScale"), nlohmann::json(7.5));
  EXPECT_EQ(scaleNotes, 2);

  // Assigning the current theme stores it and applies the palette again.
  model->assignTheme(TolvTheme::dark);
  EXPECT_EQ(fakes.prefs->values().at("vesk.ui.theme"), "dark");
  EXPECT_EQ(themeNotes, 1);
  EXPECT_EQ(paletteNotes, 1);

  // Any ink text is stored as given.
  model->assignSignInk("purple");
  EXPECT_EQ(fakes.prefs->values().at("vesk.sign.ink"), "purple");
  model->assignSignOutline(2);
  EXPECT_EQ(fakes.prefs->values().at("vesk.sign.outline"), nlohmann::json(2.0));

  // An in-place insert is one assignment.
  model->modifyOpenSections([](VeskModel::StringSet& s) { s.insert("lab"); });
  EXPECT_EQ(sectionNotes, 1);
  EXPECT_TRUE(model->openSections().count("lab"));
  QObject::disconnect(pc);
}

TEST_F(ModelState, AnEqualPanRebuildsOncePerAssignment) {
  // rebuild() publishes the preview (none without a photo) every time it runs.
  int rebuilds = 0;
  QObject::connect(model.get(), &VeskModel::previewChanged, [&] { ++rebuilds; });
  model->assignOffsetX(model->offsetX());
  EXPECT_EQ(rebuilds, 1);
  model->assignOffsetX(0);
  model->assignOffsetY(0);
  EXPECT_EQ(rebuilds, 3);
  model->modifyZoom([](double& z) { z *= 1; });
  EXPECT_EQ(rebuilds, 4);
  // Properties without an action run none.
  model->assignBorderText("7");
  model->assignLabSize(17);
  EXPECT_EQ(rebuilds, 4);
}

TEST_F(ModelState, SectionsOpenAllAndCloseAll) {
  model->openAllSections();
  EXPECT_EQ(model->openSections(), VeskModel::allSectionIDs());
  EXPECT_EQ(model->openSections().size(), 14u);
  model->closeAllSections();
  EXPECT_TRUE(model->openSections().empty());
}

TEST_F(ModelState, QmlWritesConvertOrAreIgnored) {
  model->setProperty("frameMode", "RATIO");
  EXPECT_EQ(model->frameMode(), FrameMode::ratio);
  model->setProperty("frameMode", "ratio");  // not a raw text: ignored
  EXPECT_EQ(model->frameMode(), FrameMode::ratio);
  model->setProperty("openSections", QStringList{"b", "a", "b"});
  EXPECT_EQ(model->property("openSections").toStringList(), QStringList({"a", "b"}));
  const QUuid id = QUuid::createUuid();
  model->setProperty("selectedElementID", id.toString(QUuid::WithoutBraces));
  EXPECT_EQ(model->selectedElementID(), id);
  model->setProperty("selectedElementID", QVariant());
  EXPECT_FALSE(model->selectedElementID());
  model->setProperty("selectionRect", QRectF(0.1, 0.2, 0.3, 0.4));
  EXPECT_EQ(model->selectionRect(), QRectF(0.1, 0.2, 0.3, 0.4));
  model->setProperty("labMatrixCustom", QVariantList{1, 2, 3});
  EXPECT_EQ(model->labMatrixCustom(), (std::vector<double>{1, 2, 3}));
  model->setProperty("labMatrixCustom", QVariantList{1, "x"});
  EXPECT_EQ(model->labMatrixCustom(), (std::vector<double>{1, 2, 3}));
  model->setProperty("params", QVariantMap{{"exposure", 0.4}, {"filter", "bloom"}});
  EXPECT_EQ(model->params().exposure, 0.4);
  EXPECT_EQ(model->params().filter, "bloom");
  EXPECT_EQ(model->params().saturation, 1.0);
  model->setProperty("theme", "WHITE");
  EXPECT_TRUE(model->isWhiteTheme());
  EXPECT_EQ(fakes.prefs->values().at("vesk.ui.theme"), "white");
}

TEST_F(ModelState, ImagesAreServedByKeyWithAUrlThatChangesWithThePicture) {
  EXPECT_TRUE(model->property("preview").toString().isEmpty());
  QImage a(4, 3, QImage::Format_RGBA8888_Premultiplied);
  a.fill(Qt::red);
  model->assignPreview(a);
  const QString url = model->property("preview").toString();
  EXPECT_TRUE(url.startsWith("image://vesk/preview?r=")) << url.toStdString();
  EXPECT_EQ(model->image(url), a);
  EXPECT_EQ(model->image("preview"), a);
  QImage b = a.copy();
  b.setPixelColor(0, 0, Qt::blue);
  model->assignPreview(b);
  EXPECT_NE(model->property("preview").toString(), url);

  model->assignLookThumbs({{"a b/c", a}});
  const QString thumbUrl = model->property("lookThumbs").toMap().value("a b/c").toString();
  EXPECT_TRUE(thumbUrl.startsWith("image://vesk/lookThumbs/a%20b%2Fc?r=")) << thumbUrl.toStdString();
  EXPECT_EQ(model->image(thumbUrl.mid(13)), a);
  EXPECT_TRUE(model->image("lookThumbs/none").isNull());
  EXPECT_TRUE(model->image("nothing").isNull());

  ElementLayer layer = ElementLayer::make("L", b, "data:");
  model->assignElements({layer});
  EXPECT_EQ(model->image("elements/" + layer.id.toString(QUuid::WithoutBraces)), b);
}

namespace {

struct Item {
  QString id;
  int value = 0;
};

struct Events {
  int inserted = 0, removed = 0, moved = 0, changed = 0, reset = 0;
};


}  // namespace

TEST(RecordListModelTest, PublishesByIdentity) {
  using M = RecordListModel<Item>;
  struct Case {
    const char* name;
    std::vector<Item> before, after;
    int inserted, removed, moved, changed, reset;
  };
  const Case cases[] = {
      {"from empty", {}, {{"a"}, {"b"}}, 2, 0, 0, 0, 0},
      {"to empty", {{"a"}, {"b"}}, {}, 0, 2, 0, 0, 0},
      {"edit one row", {{"a"}, {"b", 1}, {"c"}}, {{"a"}, {"b", 2}, {"c"}}, 0, 0, 0, 1, 0},
      {"same list", {{"a"}, {"b"}}, {{"a"}, {"b"}}, 0, 0, 0, 0, 0},
      {"insert in the middle", {{"a"}, {"c"}}, {{"a"}, {"b"}, {"c"}}, 1, 0, 0, 0, 0},
      {"remove a run", {{"a"}, {"b"}, {"c"}, {"d"}}, {{"a"}, {"d"}}, 0, 2, 0, 0, 0},
      {"move up", {{"a"}, {"b"}, {"c"}}, {{"c"}, {"a"}, {"b"}}, 0, 0, 1, 0, 0},
      {"swap", {{"a"}, {"b"}}, {{"b"}, {"a"}}, 0, 0, 1, 0, 0},
      {"duplicates by occurrence", {{"a", 1}, {"a", 2}}, {{"a", 1}, {"a", 3}}, 0, 0, 0, 1, 0},
      {"everything replaced", {{"a"}, {"b"}}, {{"x"}, {"y"}, {"z"}}, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    M model([](const Item& i) { return i.id; },
            {{"id", [](const Item& i) { return QVariant(i.id); }},
             {"value", [](const Item& i) { return QVariant(i.value); }}});
    model.publish(c.before);
    Events e;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int a, int b) { e.inserted += b - a + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int a, int b) { e.removed += b - a + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&] { ++e.moved; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++e.changed; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++e.reset; });
    model.publish(c.after);
    EXPECT_EQ(e.inserted, c.inserted);
    EXPECT_EQ(e.removed, c.removed);
    EXPECT_EQ(e.moved, c.moved);
    EXPECT_EQ(e.changed, c.changed);
    EXPECT_EQ(e.reset, c.reset);
    ASSERT_EQ(model.rowCount(), int(c.after.size()));
    for (int r = 0; r < model.rowCount(); ++r) {
      EXPECT_EQ(model.data(model.index(r), model.role("id")).toString(), c.after[size_t(r)].id);
      EXPECT_EQ(model.data(model.index(r), model.role("value")).toInt(), c.after[size_t(r)].value);
    }
  }
}

TEST_F(ModelState, ModelListsFollowTheirProperties) {
  auto* list = model->property("materialItems").value<QAbstractListModel*>();
  ASSERT_NE(list, nullptr);
  model->assignMaterialItems({{"a", "A", "c", "k", "a.png"}, {"b", "B", "c", "k", "b.png"}});
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->roleNames().value(Qt::UserRole + 2), "name");
  EXPECT_EQ(list->data(list->index(1), Qt::UserRole + 2).toString(), "B");
}

TEST(ModelServicesTest, ManualTimersAndScriptedPanels) {
  auto timers = std::make_shared<ManualTimers>();
  QObject owner;
  int fired = 0;
  {
    std::unique_ptr<DebounceTimer> a = timers->make(&owner), b = timers->make(&owner);
    a->schedule(80, [&] { fired += 1; });
    a->schedule(80, [&] { fired += 10; });  // replaces the pending call
    b->schedule(5, [&] { fired += 100; });
    b->cancel();
    EXPECT_EQ(timers->pendingCount(), 1);
    EXPECT_EQ(timers->lastDelayMs(), 5);
    EXPECT_EQ(timers->fireAll(), 1);
    EXPECT_EQ(fired, 10);
    EXPECT_FALSE(a->pending());
    a->schedule(80, [&] { fired += 1000; });
  }
  EXPECT_EQ(timers->fireAll(), 0);  // a destroyed timer fires nothing
  EXPECT_EQ(fired, 10);

  ScriptedPanels panels;
  panels.push("/a.png");
  panels.pushCancel();
  panels.push(std::vector<QString>{"/x", "/y"});
  EXPECT_EQ(panels.openFile("Open", {"Images (*.png)"}), QString("/a.png"));
  EXPECT_FALSE(panels.saveFile("Save", "vesk-tolv.png", {"PNG (*.png)"}, "png"));
  EXPECT_EQ(panels.openFiles("Many", {}), (std::vector<QString>{"/x", "/y"}));
  EXPECT_FALSE(panels.chooseFolder("Folder"));  // script exhausted: cancelled
  ASSERT_EQ(panels.requests().size(), 4u);
  EXPECT_EQ(panels.requests()[1].kind, ScriptedPanels::Kind::SaveFile);
  EXPECT_EQ(panels.requests()[1].suggestedName, "vesk-tolv.png");
  EXPECT_EQ(panels.requests()[1].defaultSuffix, "png");
}
