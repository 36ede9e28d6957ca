// VeskModel: the one application model. It holds every piece of state of the
// window, starts the application, keeps the preferences, runs every user
// action and hands heavy work to background jobs. It runs without a window.
//
// How it is built (read this before adding to it):
//
//  * Published properties come from ONE table, VESK_MODEL_PROPERTIES below:
//      X(CppType, QmlType, name, Name, initial, action)
//    Each row gives
//      - the typed C++ API:  const CppType& name() const;
//                            void assignName(CppType);     // one assignment
//                            void modifyName(F f);         // f(CppType&), one assignment
//      - a Q_PROPERTY `name` of QmlType for the views, READ qml_name (a
//        conversion, see below), WRITE qmlSet_name (converts back and calls
//        assignName; a value that does not convert is ignored), NOTIFY
//        nameChanged;
//      - the member name_ with its initial value (stored directly at
//        start-up: no action runs).
//    (Setters are named assign* because several operations are called set*:
//    setTheme compares before it assigns, setBorderText parses its text.)
//    An assignment (assignName, modifyName, qmlSet_name) asserts the main thread,
//    stores, refreshes what mirrors the value (the list models),
//    emits nameChanged and then runs the action; on every assignment, equal
//    values too. The action is a member function without arguments
//    (noAction, rebuild, scheduleRecipeRender, ...).
//
//  * QML forms: optionals are QVariant (undefined for none); sets are sorted
//    QStringLists; enumerations their raw texts; records QVariantMaps; record
//    lists are RecordListModels (list_models.h, diffed by id) reached through
//    a QAbstractListModel* property; images are URLs "image://vesk/<key>?r=N"
//    (empty for none) that the window's image provider resolves with
//    image(key). Maps of images are QVariantMaps id -> URL. N is the
//    picture's cacheKey, so a changed picture gets a new URL.
//
//  * Threads: the model lives on the main thread; every property is read and
//    written there. Background work goes through runJob (model_services.h)
//    with services().jobs: the job captures copies, never the model; its
//    continuation runs on the main thread, only while the model exists, and
//    also after a job that threw. Debounces are DebounceTimers made by
//    services().timers. Generation counters are plain main-thread integers.
//
//  * Operations are grouped by the file that implements them; each file has
//    its own marked block of private members at the end of the class. Add the
//    members a file needs to its block only.
#pragma once

#include "app_folders.h"
#include "element_layer.h"
#include "list_models.h"
#include "look_catalog.h"
#include "lut_lab.h"
#include "model_services.h"
#include "model_types.h"
#include "project_renderer.h"
#include "recipe_catalog.h"
#include "recipe_params.h"
#include "recipe_renderer.h"
#include "signature_assets.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Aliases for the table (macro arguments cannot hold commas).
namespace VeskTypes {
using OptImage = std::optional<QImage>;
using OptText = std::optional<QString>;
using OptCube = std::optional<std::string>;  // .cube text as UTF-8 bytes
using OptUuid = std::optional<QUuid>;
using OptRect = std::optional<QRectF>;
using ImageMap = std::map<QString, QImage>;
using SwatchMap = std::map<QString, LutLab::RgbList>;
using StringSet = std::set<QString>;
using Reals = std::vector<double>;
using RecipeGroups = std::vector<RecipeGroup>;
using Passports = std::vector<BuiltinPassport>;
using MaterialCategories = std::vector<MaterialCategory>;
using MaterialItems = std::vector<MaterialItem>;
using UserMaterials = std::vector<UserMaterial>;
using Variants = std::vector<VariantThumb>;
using Elements = std::vector<ElementLayer>;
using CompareRows = std::vector<LutLab::LabCompareRow>;
using LabCurves = std::vector<std::vector<LutLab::LabCurvePoint>>;
using OptLookManifest = std::optional<LookManifest>;
using OptRecipe = std::optional<Recipe>;
using OptProjectResult = std::optional<ProjectResult>;
using OptSignatureManifest = std::optional<SignatureManifest>;
using OptLabReport = std::optional<LutLab::LabReport>;
using OptLabScope = std::optional<LutLab::LabScope>;
using ListModel = QAbstractListModel*;
}  // namespace VeskTypes

// The published properties, in declaration order:
//   X(CppType, QmlType, name, Name, initial value, change action)
#define VESK_MODEL_PROPERTIES(X)                                                                                   \
  X(OptImage, QString, preview, Preview, std::nullopt, noAction)                                                  \
  X(QString, QString, status, Status, QStringLiteral("Open a photo."), noAction)                                  \
  X(QString, QString, lookLine, LookLine, QStringLiteral("No look · source is camera RGB"), noAction)             \
  X(QString, QString, passportLine, PassportLine, QStringLiteral("No passport loaded."), noAction)                \
  X(QString, QString, projectLine, ProjectLine, QStringLiteral("No project loaded."), noAction)                   \
  X(FrameMode, QString, frameMode, FrameMode, FrameMode::none, rebuild)                                           \
  X(FrameColor, QString, frameColor, FrameColor, FrameColor::white, rebuild)                                      \
  X(bool, bool, borderUsePx, BorderUsePx, false, rebuild)                                                         \
  X(double, double, borderPct, BorderPct, 6, rebuild)                                                             \
  X(double, double, borderPx, BorderPx, 64, rebuild)                                                              \
  X(QString, QString, borderText, BorderText, QStringLiteral("6"), noAction)                                      \
  X(Ratio, QString, ratio, Ratio, Ratio::r1x1, rebuild)                                                           \
  X(double, double, zoom, Zoom, 1, rebuild)                                                                       \
  X(double, double, offsetX, OffsetX, 0, rebuild)                                                                 \
  X(double, double, offsetY, OffsetY, 0, rebuild)                                                                 \
  X(double, double, flash, Flash, 0, rebuild)                                                                     \
  X(double, double, bars, Bars, 0, rebuild)                                                                       \
  X(RecipeGroups, ListModel, recipes, Recipes, RecipeGroups{}, noAction)                                          \
  X(OptLookManifest, QVariant, lookManifest, LookManifest, std::nullopt, noAction)                                \
  X(SwatchMap, QVariantMap, lookSwatches, LookSwatches, SwatchMap{}, noAction)                                    \
  X(ImageMap, QVariantMap, lookThumbs, LookThumbs, ImageMap{}, noAction)                                          \
  X(OptText, QVariant, activeBuiltinLookID, ActiveBuiltinLookID, std::nullopt, noAction)                          \
  X(Passports, ListModel, builtinPassports, BuiltinPassports, Passports{}, noAction)                               \
  X(ImageMap, QVariantMap, signatureThumbs, SignatureThumbs, ImageMap{}, noAction)                                \
  X(MaterialCategories, ListModel, materialCategories, MaterialCategories, MaterialCategories{}, noAction)         \
  X(UserMaterials, ListModel, userMaterials, UserMaterials, UserMaterials{}, noAction)                            \
  X(MaterialItems, ListModel, materialItems, MaterialItems, MaterialItems{}, noAction)                            \
  X(ImageMap, QVariantMap, materialThumbs, MaterialThumbs, ImageMap{}, noAction)                                  \
  X(QString, QString, materialNote, MaterialNote,                                                                 \
    QStringLiteral("Tap a photo to load it as the base, or a texture / collage / composite to add it as a "      \
                   "LAYERS element."),                                                                            \
    noAction)                                                                                                     \
  X(OptRecipe, QVariant, activeRecipe, ActiveRecipe, std::nullopt, noAction)                                      \
  X(RecipeParams, QVariantMap, params, Params, RecipeParams{}, noAction)                                          \
  X(OptText, QVariant, recipeLut, RecipeLut, std::nullopt, noAction)                                              \
  X(OptProjectResult, QVariant, recipeResult, RecipeResult, std::nullopt, noAction)                               \
  X(Variants, ListModel, variants, Variants, Variants{}, noAction)                                                \
  X(SignatureMode, QString, signatureMode, SignatureMode, SignatureMode::none, scheduleRecipeRender)              \
  X(double, double, signScale, SignScale, 1, scheduleRecipeRender)                                                \
  X(double, double, signOpacity, SignOpacity, 1, scheduleRecipeRender)                                            \
  X(double, double, signX, SignX, 0, scheduleRecipeRender)                                                        \
  X(double, double, signY, SignY, 0, scheduleRecipeRender)                                                        \
  X(QString, QString, customSignName, CustomSignName, QString(), noAction)                                        \
  X(OptSignatureManifest, QVariant, signatureManifest, SignatureManifest, std::nullopt, noAction)                 \
  X(OptText, QVariant, selectedSignatureID, SelectedSignatureID, std::nullopt, noAction)                          \
  X(QString, QString, signPlacementID, SignPlacementID, QStringLiteral("br"), noAction)                           \
  X(QString, QString, signSizeID, SignSizeID, QStringLiteral("m"), noAction)                                      \
  X(double, double, signWeight, SignWeight, 0, applySignatureAsset)                                               \
  X(QString, QString, signInk, SignInk, initialSignInk(), signInkAssigned)                                        \
  X(double, double, signOutline, SignOutline, initialSignOutline(), signOutlineAssigned)                          \
  X(QString, QString, recipeStatus, RecipeStatus, QString(), noAction)                                            \
  X(bool, bool, brushMode, BrushMode, false, noAction)                                                            \
  X(double, double, brushSize, BrushSize, 110, noAction)                                                          \
  X(QByteArray, QByteArray, brushMask, BrushMask, QByteArray(), noAction)                                         \
  X(OptImage, QString, brushMaskImage, BrushMaskImage, std::nullopt, noAction)                                    \
  X(Elements, ListModel, elements, Elements, Elements{}, noAction)                                                \
  X(OptUuid, QVariant, soloElementID, SoloElementID, std::nullopt, noAction)                                      \
  X(OptUuid, QVariant, selectedElementID, SelectedElementID, std::nullopt, noAction)                              \
  X(bool, bool, artStyleBusy, ArtStyleBusy, false, noAction)                                                      \
  X(bool, bool, fragmentMode, FragmentMode, false, noAction)                                                      \
  X(OptRect, QVariant, selectionRect, SelectionRect, std::nullopt, noAction)                                      \
  X(double, double, uiScale, UiScale, initialUIScale(), uiScaleAssigned)                                          \
  X(TolvTheme, QString, theme, Theme, initialTheme(), themeAssigned)                                              \
  X(StringSet, QStringList, openSections, OpenSections, initialOpenSections(), noAction)                          \
  X(StringSet, QStringList, openRecipeGroups, OpenRecipeGroups, StringSet{QStringLiteral("zalu")}, noAction)      \
  X(StringSet, QStringList, openLookBrands, OpenLookBrands, StringSet{}, noAction)                                \
  X(QString, QString, labStatus, LabStatus,                                                                       \
    QStringLiteral("Apply a recipe, then Fit LUT to sample it into a .cube."), noAction)                          \
  X(int, int, labSize, LabSize, 33, noAction)                                                                     \
  X(double, double, labSmoothness, LabSmoothness, 0.05, noAction)                                                 \
  X(OptLabReport, QVariant, labReport, LabReport, std::nullopt, noAction)                                         \
  X(OptCube, QVariant, labCubeText, LabCubeText, std::nullopt, noAction)                                          \
  X(int, int, labCurveChannel, LabCurveChannel, 0, noAction)                                                      \
  X(LabCurves, QVariantList, labCurves, LabCurves, initialLabCurves(), noAction)                                  \
  X(CompareRows, ListModel, labCompare, LabCompare, CompareRows{}, noAction)                                      \
  X(bool, bool, labCompareBusy, LabCompareBusy, false, noAction)                                                  \
  X(QString, QString, labMatrixID, LabMatrixID, QStringLiteral("identity"), noAction)                             \
  X(Reals, QVariantList, labMatrixCustom, LabMatrixCustom, initialLabMatrix(), noAction)                          \
  X(double, double, labGamma, LabGamma, 1, noAction)                                                              \
  X(OptLabScope, QVariant, labScope, LabScope, std::nullopt, noAction)                                            \
  X(bool, bool, projectOpen, ProjectOpen, false, noAction)

#define VESK_MODEL_QPROPERTY(C, Q, n, N, init, action) \
  Q_PROPERTY(Q n READ qml_##n WRITE qmlSet_##n NOTIFY n##Changed)
#define VESK_MODEL_SIGNAL(C, Q, n, N, init, action) void n##Changed();
#define VESK_MODEL_PROP_ENUM(C, Q, n, N, init, action) n,
#define VESK_MODEL_MEMBER(C, Q, n, N, init, action) C n##_ = init;
#define VESK_MODEL_ACCESSORS(C, Q, n, N, init, action)            \
  const C& n() const { return n##_; }                              \
  void assign##N(C value) {                                        \
    assertMainThread();                                            \
    n##_ = std::move(value);                                       \
    stored(Prop::n);                                               \
    Q_EMIT n##Changed();                                           \
    action();                                                      \
  }                                                                \
  template <class F>                                               \
  void modify##N(F&& edit) {                                       \
    assertMainThread();                                            \
    edit(n##_);                                                    \
    stored(Prop::n);                                               \
    Q_EMIT n##Changed();                                           \
    action();                                                      \
  }                                                                \
  Q qml_##n() const {                                              \
    Q out{};                                                       \
    toQml(Prop::n, n##_, out);                                     \
    return out;                                                    \
  }                                                                \
  void qmlSet_##n(const Q& value) {                                \
    C converted{n##_};                                             \
    if (fromQml(value, converted)) assign##N(std::move(converted)); \
  }

class VeskModel : public QObject {
  Q_OBJECT
  VESK_MODEL_PROPERTIES(VESK_MODEL_QPROPERTY)
  Q_PROPERTY(bool isWhiteTheme READ isWhiteTheme NOTIFY themeChanged)
  Q_PROPERTY(QStringList allSectionIDs READ allSectionIDList CONSTANT)

 public:
  using OptImage = VeskTypes::OptImage;
  using OptText = VeskTypes::OptText;
  using OptCube = VeskTypes::OptCube;
  using OptUuid = VeskTypes::OptUuid;
  using OptRect = VeskTypes::OptRect;
  using ImageMap = VeskTypes::ImageMap;
  using SwatchMap = VeskTypes::SwatchMap;
  using StringSet = VeskTypes::StringSet;
  using Reals = VeskTypes::Reals;
  using RecipeGroups = VeskTypes::RecipeGroups;
  using Passports = VeskTypes::Passports;
  using MaterialCategories = VeskTypes::MaterialCategories;
  using MaterialItems = VeskTypes::MaterialItems;
  using UserMaterials = VeskTypes::UserMaterials;
  using Variants = VeskTypes::Variants;
  using Elements = VeskTypes::Elements;
  using CompareRows = VeskTypes::CompareRows;
  using LabCurves = VeskTypes::LabCurves;
  using OptLookManifest = VeskTypes::OptLookManifest;
  using OptRecipe = VeskTypes::OptRecipe;
  using OptProjectResult = VeskTypes::OptProjectResult;
  using OptSignatureManifest = VeskTypes::OptSignatureManifest;
  using OptLabReport = VeskTypes::OptLabReport;
  using OptLabScope = VeskTypes::OptLabScope;
  using ListModel = VeskTypes::ListModel;

  // Identifies a published property (the table's order).
  enum class Prop { VESK_MODEL_PROPERTIES(VESK_MODEL_PROP_ENUM) Count };

  // Start-up with the platform's services.
  explicit VeskModel(QObject* parent = nullptr);
  // Start-up with the given services (missing ones are the platform's).
  explicit VeskModel(ModelServices services, QObject* parent = nullptr);
  ~VeskModel() override;

  VESK_MODEL_PROPERTIES(VESK_MODEL_ACCESSORS)

  const ModelServices& services() const { return services_; }

  // ---- state, sections (vesk_model.cpp) ----
  bool isWhiteTheme() const { return theme_ == TolvTheme::white; }
  // The 14 control-section ids.
  static const StringSet& allSectionIDs();
  QStringList allSectionIDList() const;
  Q_INVOKABLE void openAllSections();
  Q_INVOKABLE void closeAllSections();

  // Images for the window's image provider: "preview", "brushMaskImage",
  // "recipeResult", "lookThumbs/<id>", "signatureThumbs/<id>",
  // "materialThumbs/<id>", "variants/<id>", "elements/<uuid>"; a query
  // ("?r=N") is ignored, ids may be percent-encoded. Null when unknown.
  QImage image(const QString& key) const;
  // "image://vesk/<key>?r=<n>" with the id percent-encoded and n the
  // picture's QImage::cacheKey(), so a new picture is a new URL; empty when
  // the key has no picture.
  QString imageUrl(const QString& key) const;
  static QString imageUrl(const QString& key, const QImage& image);
  // The table name of a property ("preview", "status", ...).
  static const char* propertyName(Prop prop);

  // ---- start-up and preferences (vesk_model.cpp) ----
  static constexpr const char* kPrefSignInk = "vesk.sign.ink";
  static constexpr const char* kPrefSignOutline = "vesk.sign.outline";
  static constexpr const char* kPrefUIScale = "vesk.uiScale";
  static constexpr const char* kPrefTheme = "vesk.ui.theme";
  void setTheme(TolvTheme theme);
  // The raw text "BLACK" or "WHITE"; other texts change nothing.
  Q_INVOKABLE void setTheme(const QString& raw);
  Q_INVOKABLE void toggleTheme();
  Q_INVOKABLE void bumpUIScale(double step);
  Q_INVOKABLE void resetUIScale();

  // ---- catalogs and thumbnails (model_catalogs.cpp) ----
  void loadSignatureThumbs();
  void ensureMaterialThumbs();
  void ensureLookSwatches();
  // The thumbnail size of a w x h material: long side at most 96, never
  // enlarged, the short side max(short x 96 / long, 1) in integers.
  static QSize materialThumbSize(int width, int height);
  static constexpr int kMaterialThumbSide = 96;
  static constexpr int kLookThumbWidth = 72;
  static constexpr int kLookThumbHeight = 48;

  // ---- photo and looks (model_photo.cpp) ----
  void load(const QString& path);
  Q_INVOKABLE void openPhoto();
  Q_INVOKABLE void loadSample();
  Q_INVOKABLE void openLook();
  Q_INVOKABLE void demoLook();
  Q_INVOKABLE void clearLook();
  Q_INVOKABLE void applyBuiltinLook(const QString& id);

  // ---- plain composite, frame, 8-bit export (model_composite.cpp) ----
  void rebuild();
  Q_INVOKABLE void setBorderFromSlider(double value);
  Q_INVOKABLE void setBorderText(const QString& text);
  Q_INVOKABLE void setBorderUnit(bool px);
  Q_INVOKABLE void normalizeBorderText();
  Q_INVOKABLE void dragChanged(const QSizeF& translation);
  Q_INVOKABLE void dragEnded();
  Q_INVOKABLE void exportPNG();

  // ---- recipe preview, brush, variants (model_recipe.cpp) ----
  void scheduleRecipeRender();
  Q_INVOKABLE void renderRecipeNow();
  Q_INVOKABLE void clearRecipe();
  void applyRecipe(const Recipe& recipe);
  Q_INVOKABLE void clearBrushMask(bool silent = false);
  Q_INVOKABLE void resetRecipeParams();
  void refreshBrushMaskImage();
  Q_INVOKABLE void paintBrush(double x, double y);
  Q_INVOKABLE void makeVariants(int count = 6);
  void applyVariant(const VariantThumb& variant);
  Q_INVOKABLE void exportRecipePNG();

  // ---- element layers and fragments (model_elements.cpp) ----
  void addElement(const QString& name, const QImage& image, const QString& dataURL, const QString& blend,
                  double opacity, double scale, const QString& filter, double amount);
  std::vector<ElementSpec> elementSpecs() const;
  Q_INVOKABLE void elementUndo();
  Q_INVOKABLE void elementRedo();
  Q_INVOKABLE void toggleElementVisible(const QUuid& id);
  Q_INVOKABLE void toggleSoloElement(const QUuid& id);
  Q_INVOKABLE void duplicateElement(const QUuid& id);
  Q_INVOKABLE void moveElement(const QUuid& id, int by);
  Q_INVOKABLE void selectElement(const QUuid& id);
  Q_INVOKABLE void scheduleElementFx(const QUuid& id);
  Q_INVOKABLE void applyElementFx(const QUuid& id);
  Q_INVOKABLE void removeElement(const QUuid& id);
  Q_INVOKABLE void addImageElement();
  Q_INVOKABLE void beginFragment();
  Q_INVOKABLE void fragmentDragged(const QPointF& start, const QPointF& current);
  Q_INVOKABLE void commitFragment();
  Q_INVOKABLE void cancelFragment();

  // ---- components and art styles (model_components.cpp) ----
  Q_INVOKABLE void applyArtStyle(const QString& id);
  void addRecommended(const RecipeComponent& component);
  Q_INVOKABLE void addComponent(const QString& kind);
  Q_INVOKABLE void addBuiltinElement(const QString& kind);
  Q_INVOKABLE void applyRecipeComponents();

  // ---- materials (model_materials.cpp) ----
  Q_INVOKABLE void loadUserMaterials();
  void useMaterialPhoto(const MaterialItem& item);
  void addMaterialLayer(const MaterialItem& item);
  Q_INVOKABLE void importUserMaterials();
  void useUserMaterial(const UserMaterial& material);
  void deleteUserMaterial(const UserMaterial& material);

  // ---- signatures (model_signatures.cpp) ----
  void applySignatureAsset();
  Q_INVOKABLE void selectSignature(const QString& id);
  Q_INVOKABLE void clearSignatureSelection();
  Q_INVOKABLE void setSignPlacement(const QString& id);
  Q_INVOKABLE void setSignSize(const QString& id);
  Q_INVOKABLE void addLogoFile();
  Q_INVOKABLE void chooseCustomSignature();

  // ---- passports and projects (model_projects.cpp) ----
  Q_INVOKABLE void saveProject();
  Q_INVOKABLE void openPassport();
  Q_INVOKABLE void demoPassport();
  void openBuiltinPassport(const BuiltinPassport& passport);
  Q_INVOKABLE void openProject();
  Q_INVOKABLE void exportProjectPNG();

  // ---- LUT lab fitting and comparison (model_lab_fit.cpp) ----
  Q_INVOKABLE void fitCurrentLook();
  Q_INVOKABLE void fitFromPhotoPair();
  Q_INVOKABLE void compareRecipes();
  Q_INVOKABLE void exportLabCompareCubes();

  // ---- LUT lab cube shaping (model_lab_shape.cpp) ----
  void updateLabScope(const std::string& cube);
  Q_INVOKABLE void applyLabCurves();
  std::optional<std::vector<double>> currentLabMatrix() const;
  Q_INVOKABLE void setLabMatrix(const QString& id);
  Q_INVOKABLE void setLabMatrixEntry(int index, double value);
  Q_INVOKABLE void setLabGamma(double gamma);
  Q_INVOKABLE void loadLabCube();
  Q_INVOKABLE void resetLabCurve();
  Q_INVOKABLE void resetAllLabCurves();
  Q_INVOKABLE void labCurveDragChanged(const QPointF& location, const QSizeF& size);
  Q_INVOKABLE void labCurveDragEnded();
  Q_INVOKABLE void exportLabCube();
  Q_INVOKABLE void useLabCube();

 Q_SIGNALS:
  VESK_MODEL_PROPERTIES(VESK_MODEL_SIGNAL)

 private:
  // ---- table machinery (vesk_model.cpp) ----
  void assertMainThread() const { Q_ASSERT(QThread::currentThread() == thread()); }
  void noAction() {}
  void signInkAssigned();
  void signOutlineAssigned();
  void uiScaleAssigned();
  void themeAssigned();
  // After every store: the list models.
  void stored(Prop prop);
  void setUpListModels();

  QString initialSignInk() const;
  double initialSignOutline() const;
  double initialUIScale() const;
  TolvTheme initialTheme() const;
  static StringSet initialOpenSections();
  static LabCurves initialLabCurves();
  static Reals initialLabMatrix();

  // QML conversions: identity, then one overload per table type.
  template <class T>
  void toQml(Prop, const T& value, T& out) const { out = value; }
  void toQml(Prop p, const OptImage& value, QString& out) const;
  void toQml(Prop p, FrameMode value, QString& out) const;
  void toQml(Prop p, FrameColor value, QString& out) const;
  void toQml(Prop p, Ratio value, QString& out) const;
  void toQml(Prop p, TolvTheme value, QString& out) const;
  void toQml(Prop p, SignatureMode value, QString& out) const;
  void toQml(Prop p, const RecipeGroups& value, ListModel& out) const;
  void toQml(Prop p, const Passports& value, ListModel& out) const;
  void toQml(Prop p, const MaterialCategories& value, ListModel& out) const;
  void toQml(Prop p, const UserMaterials& value, ListModel& out) const;
  void toQml(Prop p, const MaterialItems& value, ListModel& out) const;
  void toQml(Prop p, const Variants& value, ListModel& out) const;
  void toQml(Prop p, const Elements& value, ListModel& out) const;
  void toQml(Prop p, const CompareRows& value, ListModel& out) const;
  void toQml(Prop p, const OptLookManifest& value, QVariant& out) const;
  void toQml(Prop p, const SwatchMap& value, QVariantMap& out) const;
  void toQml(Prop p, const ImageMap& value, QVariantMap& out) const;
  void toQml(Prop p, const OptText& value, QVariant& out) const;
  void toQml(Prop p, const OptRecipe& value, QVariant& out) const;
  void toQml(Prop p, const RecipeParams& value, QVariantMap& out) const;
  void toQml(Prop p, const OptProjectResult& value, QVariant& out) const;
  void toQml(Prop p, const OptSignatureManifest& value, QVariant& out) const;
  void toQml(Prop p, const OptUuid& value, QVariant& out) const;
  void toQml(Prop p, const OptRect& value, QVariant& out) const;
  void toQml(Prop p, const StringSet& value, QStringList& out) const;
  void toQml(Prop p, const OptLabReport& value, QVariant& out) const;
  void toQml(Prop p, const OptCube& value, QVariant& out) const;
  // The cube text as QML reads it, converted once per assignment (a 65-point
  // cube is several megabytes); dropped by stored().
  mutable std::optional<QVariant> labCubeTextQml_;
  void toQml(Prop p, const LabCurves& value, QVariantList& out) const;
  void toQml(Prop p, const Reals& value, QVariantList& out) const;
  void toQml(Prop p, const OptLabScope& value, QVariant& out) const;

  // Back from QML: false leaves the property alone.
  template <class T>
  static bool fromQml(const T& in, T& out) {
    out = in;
    return true;
  }
  template <class Q, class C>
  static bool fromQml(const Q&, C&) { return false; }
  static bool fromQml(const QString& in, FrameMode& out);
  static bool fromQml(const QString& in, FrameColor& out);
  static bool fromQml(const QString& in, Ratio& out);
  static bool fromQml(const QString& in, TolvTheme& out);
  static bool fromQml(const QString& in, SignatureMode& out);
  static bool fromQml(const QVariant& in, OptText& out);
  static bool fromQml(const QVariant& in, OptUuid& out);
  static bool fromQml(const QVariant& in, OptRect& out);
  static bool fromQml(const QStringList& in, StringSet& out);
  static bool fromQml(const QVariantList& in, Reals& out);
  static bool fromQml(const QVariantMap& in, RecipeParams& out);

  // ---- services and folders (must precede the table's members) ----
  ModelServices services_;
  LooksRoot initialLooksRoot() const;
  QString initialResources() const;
  QString initialApplicationSupport() const;

 public:
  // The folders in use (set once at start-up).
  const LooksRoot& looksRoot() const { return looksRoot_; }
  const QString& resourcesFolder() const { return resources_; }
  // The per-user Application Support folder (empty: none).
  const QString& applicationSupport() const { return applicationSupport_; }
  // "VESK TOLV/signatures" under it: the user signature store.
  QString signatureUserDir() const;

 private:
  // ---- published state: the table ----
  VESK_MODEL_PROPERTIES(VESK_MODEL_MEMBER)

  // ---- private state ----
  std::vector<Elements> elementUndoStack_;
  std::vector<Elements> elementRedoStack_;
  OptText sourceDataURL_;
  OptImage sourceCG_;
  OptImage signatureImage_;
  QString signatureKind_ = QStringLiteral("mark");
  OptImage signProcessed_;
  QRectF signRect_;
  std::optional<QPointF> selectionStart_;
  OptText customSignDataURL_;
  OptCube labBaseCube_;
  QString labLoadedName_;
  int labFittedSize_ = 33;
  LutLab::RgbList labInputs_;
  LutLab::RgbList labTargets_;
  std::optional<int> labDragIndex_;
  quint64 labGeneration_ = 0;
  std::unique_ptr<DebounceTimer> recipeWork_;
  bool lookSwatchLoading_ = false;
  bool materialThumbLoading_ = false;
  quint64 recipeGeneration_ = 0;
  LooksRoot looksRoot_ = initialLooksRoot();
  QString resources_ = initialResources();
  QString applicationSupport_ = initialApplicationSupport();
  std::vector<uint8_t> origRGBA_;
  std::vector<uint8_t> workRGBA_;
  OptProjectResult projectResult_;
  OptImage baseCG_;
  int width_ = 0;
  int height_ = 0;
  OptCube cubeText_;
  QString cubeLabel_;
  int maxDim_ = 2400;
  std::unique_ptr<DebounceTimer> elementFxWork_;
  QSizeF dragLast_{0, 0};  // QSizeF() would be (-1, -1)

  std::map<Prop, QAbstractListModel*> listModels_;

  // ---- catalogs and thumbnails (model_catalogs.cpp) ----
  void loadRecipeCatalog();

  // ---- photo and looks (model_photo.cpp) ----
  void applyCube(const std::string& text, const QString& label);
  QString dnaMatch(const std::string& cube) const;
  // The working size of a w x h picture: the long side capped at maxDim,
  // halves away from zero, each side at least 1; empty for an empty size.
  static QSize workingSize(int width, int height, int maxDim);
  // The open panel's filter: every image type the readers know, and DNG.
  static QStringList photoFilters();
  // "closest: name d.dd · ..." of a DNA match result text, or empty.
  static QString formatDnaMatches(const std::string& json);
  // Premultiplied RGBA8 to straight packed RGB8 (alpha 1..254 divided out)
  // and back (premultiplied with (c x a + 127) / 255; alpha 0 gives 0).
  static void packStraightRgb(const uint8_t* rgba, uint8_t* rgb, size_t pixels);
  static void unpackPremultipliedRgb(const uint8_t* rgb, uint8_t* rgba, size_t pixels);
  friend struct PhotoModelAccess;  // tests

  // ---- plain composite, frame, 8-bit export (model_composite.cpp) ----
  QImage compositeElements(const QImage& image) const;
  std::optional<QImage> finalImage();
  // The composite inside its border or ratio frame (itself without one).
  QImage framedImage(const QImage& composed) const;
  // The size and frame summary of the main status line.
  QString compositeStatus(int width, int height) const;
  // A value rounded half away from zero as a decimal integer ("0" for NaN).
  static QString roundedText(double value);
  // The border entry's number: the text's numbers, ASCII digits only.
  static std::optional<int64_t> parseBorderNumber(const QString& text);
  friend struct CompositeModelAccess;  // tests and benchmarks

  // ---- recipe preview, brush, variants (model_recipe.cpp) ----
 public:
  // The arguments of one renderWithBrush call, by value. The photo and mark
  // data URLs, the mask and the element list share their bytes with the
  // model's (implicit sharing): taking a snapshot copies no pixels.
  struct RecipeRenderCall {
    QString dataURL;
    double photoScale = 1;
    RecipeParams params;
    OptText lut;
    LooksRoot looksRoot;
    SignatureMode signature = SignatureMode::none;
    OptText customSignDataURL;
    double signScale = 1;
    double signOpacity = 1;
    double signX = 0;
    double signY = 0;
    QByteArray brushMask;  // empty: no mask
    std::vector<ElementSpec> elements;
  };
  // The renderer the jobs call: RecipeRenderer::renderWithBrush at the
  // canvas unless a test puts another in. Runs on worker threads; throws on
  // failure.
  using RecipeRenderFn = std::function<ProjectResult(const RecipeRenderCall&)>;
  static ProjectResult defaultRecipeRender(const RecipeRenderCall& call);

 private:
  // Everything a render job reads.
  struct RecipeRenderSnapshot {
    RecipeRenderCall call;
    Recipe recipe;
    quint64 generation = 0;
    bool restyle = false;  // a custom mark with an AUTO or ADAPT ink
    OptImage markImage;    // signProcessed
    QRectF markRect;       // signRect
    QString inkText;       // signInk as stored
    double outline = 0;    // signOutline
  };
  // Shared with the running jobs: a mirror of recipeGeneration that a job
  // reads before each core render, so that a superseded job stops early.
  struct RecipeJobControl;
  std::shared_ptr<RecipeJobControl> recipeJobControl_;
  RecipeRenderFn recipeRender_ = &VeskModel::defaultRecipeRender;
  RecipeRenderCall recipeRenderCall() const;
  void raiseRecipeGeneration();
  void recipeRenderDone(quint64 generation, const Recipe& recipe, int overlayCount, JobResult<ProjectResult> result);
  friend struct RecipeModelAccess;  // tests and benchmarks

  // ---- element layers and fragments (model_elements.cpp) ----
  void pushElementHistory();
  void resetElementSession();
  // The position of a layer in elements_, or -1.
  int elementIndex(const QUuid& id) const;
  // Append rule, steps 2 to 4: history, the layer on top, a render.
  void appendElement(ElementLayer layer);
  // A layer's effects from its source picture, in place (the first run
  // keeps the current picture as the source). No render.
  static void rerunElementFx(ElementLayer& layer);
  // The effects timer fired: every pending layer, in stack order.
  void runPendingElementFx();
  // The effect pixels are made at once; their PNG data URL is encoded by a
  // job. The encodes in flight, by sequence number: the layer and the cache
  // key of the picture being encoded. A landing encode writes only into the
  // layer records (live or in the history) that still hold that very
  // picture, so an older run never overwrites a newer one.
  struct ElementEncode {
    QUuid id;
    qint64 key = 0;
  };
  std::map<uint64_t, ElementEncode> elementEncodes_;
  uint64_t elementEncodeSeq_ = 0;
  void encodeElementPicture(const QUuid& id, const QImage& picture);
  // False when the layer shows its source picture and has its data URL.
  static bool needsEncode(const ElementLayer& layer);
  void elementEncodeLanded(uint64_t seq, const QString& url);
  // True while a layer's data URL lags its picture; renders wait for the
  // encode, which schedules one when it lands.
  bool elementEncodesPending() const { return !elementEncodes_.empty(); }
  // Layers whose effects wait for the effects timer.
  std::set<QUuid> pendingElementFx_;
  static constexpr int kElementFxDebounceMs = 80;
  friend struct ElementsModelAccess;  // tests

  // ---- components and art styles (model_components.cpp) ----
 public:
  // What an art-style job runs: ArtStyles::apply unless a test puts another
  // in. Runs on worker threads.
  using ArtStyleFn = std::function<std::optional<QImage>(const QImage&, const QString&)>;

 private:
  ArtStyleFn artStyleRun_;  // empty: ArtStyles::apply
  // The layer of one component, or nothing when its picture cannot be made
  // (the caller has checked the photo).
  std::optional<ElementLayer> componentLayer(const RecipeComponent& component) const;
  // The working photo as a picture, the one sourceDataURL_ encodes.
  QImage workingPhotoImage() const;
  friend struct ComponentsModelAccess;  // tests

  // ---- materials (model_materials.cpp) ----
  QString userMaterialsDirectory();

  // ---- signatures (model_signatures.cpp) ----
  friend struct SignatureModelAccess;  // tests

  // ---- passports and projects (model_projects.cpp) ----
  void showPassport(const QString& text, const QString& label);
  // The trusted signer keys (base64url texts): the preference
  // "vesk.passport.trustedKeys" (a list of texts, or one text), else the key
  // of the bundled demo passports (resources/passports/demo-signer.pub).
  QStringList trustedPassportKeys() const;
  // The active recipe's id ("/" made "_") or "vesk-tolv", then ".vesk.json".
  QString suggestedProjectName() const;
  // The document saveProject writes.
  nlohmann::json projectDocument() const;
  // Pretty-printed with sorted keys; throws std::exception for a number that
  // is not finite (JSON has no text for it).
  static QByteArray projectFileBytes(const nlohmann::json& document);
  friend struct ProjectModelAccess;  // tests

  // ---- LUT lab fitting and comparison (model_lab_fit.cpp) ----
 public:
  // The probe render of the lab jobs: RecipeRenderer::render of the probe
  // chart with the probe parameters and no mark, tint or elements, unless a
  // test puts another in. Runs on worker threads; throws on failure.
  using LabProbeRenderFn = std::function<ProjectResult(const QString& chartDataURL, const RecipeParams& params,
                                                       const std::optional<QString>& lut, const LooksRoot& root)>;
  static ProjectResult defaultLabProbeRender(const QString& chartDataURL, const RecipeParams& params,
                                             const std::optional<QString>& lut, const LooksRoot& root);
  // A recipe's parameters for a probe render: grain, vignette and letterbox
  // 0 and no brush passes; everything else, the overlays too, unchanged.
  static RecipeParams labProbeParams(RecipeParams params);
  // Best first: by mean CIEDE2000 ascending, equal means in their order, a
  // mean that is not a number last.
  static void sortLabCompareRows(CompareRows& rows);
  // Every (recipe, label) of the tree, depth first; the label is the name of
  // the group that holds the recipe.
  static std::vector<std::pair<Recipe, QString>> labCompareRecipes(const RecipeGroups& groups);

 private:
  LabProbeRenderFn labProbeRender_ = &VeskModel::defaultLabProbeRender;
  // Publishes a fitted cube as the new base cube, unshaped.
  void adoptLabFit(LutLab::RgbList inputs, LutLab::RgbList targets, std::string cube, LutLab::LabReport report,
                   std::optional<LutLab::LabScope> scope, int size);
  friend struct LabModelAccess;  // tests and benchmarks

  // ---- LUT lab cube shaping (model_lab_shape.cpp) ----
 public:
  // A report made from samples already taken of the cube at the inputs:
  // equal to LutLab::report, with one sampling pass fewer.
  static std::optional<LutLab::LabReport> labReportFromSamples(std::string_view cube, const LutLab::RgbList& inputs,
                                                               const LutLab::RgbList& targets,
                                                               const LutLab::RgbList& fitted, int size,
                                                               double smoothness, bool chart);
  // True while a recompose runs off the main thread.
  bool labShapeRunning() const { return labShapeRunning_; }

 private:
  // Recomposes run one at a time on a worker, each from a copy of the
  // settings; requests during a run fold into one run on the latest state.
  // The counter is raised by every request, adoption and cube load, and only
  // a run started at the current count publishes.
  std::shared_ptr<const std::string> labBaseShared_;  // labBaseCube_, shared with the runs
  quint64 labShapeCounter_ = 0;
  bool labShapeRunning_ = false;
  bool labShapePending_ = false;
  std::vector<std::function<void()>> labShapeAfter_;  // run once no recompose is left
  void setLabBaseCube(std::string text);
  // Curves, matrix, gamma and drag back to the identity (no recompose).
  void resetLabShaping();
  // Drops the requests and the result of a running recompose.
  void dropLabShapeRuns();
  void startLabShapeRun();
  void afterLabShape(std::function<void()> fn);
  bool labShaped() const;
  void exportLabCubeNow();
  void useLabCubeNow();

  // -- QML forms: sections SOURCE to BRUSH (model_qml_sections_a.cpp) --
 public:
  // Record-taking operations by id (the first record with that id; an
  // unknown id does nothing).
  Q_INVOKABLE void openBuiltinPassportById(const QString& id);
  Q_INVOKABLE void useMaterialPhotoById(const QString& id);
  Q_INVOKABLE void addMaterialLayerById(const QString& id);
  Q_INVOKABLE void useUserMaterialById(const QString& id);
  Q_INVOKABLE void deleteUserMaterialById(const QString& id);
  Q_INVOKABLE void applyVariantById(int id);
  // The catalog items listed under a category, in list order, as maps.
  Q_INVOKABLE QVariantList materialItemsOf(const QString& categoryId) const;
  // The recipe at `index` of the group reached from the top by the group
  // positions of `groupPath`; a path or index that leads nowhere does nothing.
  Q_INVOKABLE void applyRecipeAt(const QVariantList& groupPath, int index);
  // A real member of params, stored, then a debounced render (the slider
  // binding). Unknown members do nothing.
  Q_INVOKABLE void setParam(const QString& member, double value);
  // amount or opacity of params.overlays[index]; false and nothing written
  // (no render) when the index is out of range or the member unknown.
  Q_INVOKABLE bool setOverlayParam(int index, const QString& member, double value);
  Q_INVOKABLE bool setOverlayMask(int index, const QString& mask);
  // "#rrggbb" into params.burnTint, then a debounced render; other texts
  // are ignored.
  Q_INVOKABLE void setBurnTint(const QString& hex);
  // "image://vesk/userMaterials/<id>?r=N" of the material's tile picture
  // (empty when the file does not decode). The file is read again when its
  // size or modification time changed.
  Q_INVOKABLE QString userMaterialThumbUrl(const QString& id);
  // The cached tile picture of a user material (image provider).
  QImage userMaterialThumb(const QString& id) const;
  // Tile pictures cover this box (twice the 64 x 44 tile).
  static constexpr int kUserThumbWidth = 128;
  static constexpr int kUserThumbHeight = 88;
  // Files decoded for tiles so far (tests).
  int userThumbReads() const { return userThumbReads_; }

 private:
  struct UserThumb {
    QString path;
    qint64 size = -1;
    qint64 mtime = 0;
    QImage image;
  };
  std::map<QString, UserThumb> userThumbs_;
  int userThumbReads_ = 0;

  // -- QML forms: layers and signature sections (model_qml_sections_b.cpp) --
 public:
  // The art styles in table order: their ids and the parallel display names.
  Q_INVOKABLE QStringList artStyleIds() const;
  Q_INVOKABLE QStringList artStyleNames() const;
  // The kinds of the active recipe's recommended components as decoded, in
  // recipe order; empty without a recipe or without components.
  Q_INVOKABLE QStringList activeComponentKinds() const;
  // The one store of the layer controls. The layer is found by its id when
  // the value is written, so a control built for a layer keeps writing to it
  // after the stack was reordered. Members: opacity, scale, x, y, rot and
  // blend (one of the eight blend names) store and schedule a recipe render;
  // smooth, colorize, shadowDx, shadowDy, shadowBlur and shadowOpacity store
  // and schedule the layer's effects. False, with nothing stored or
  // scheduled, for an id that is no layer, an unknown member or a value that
  // does not fit (not a finite number, not a blend name).
  Q_INVOKABLE bool setElementValue(const QString& id, const QString& member, const QVariant& value);
  // The effect switches, by id, each followed by the layer's effects: a flip
  // toggled; a tint colour ("#" and six hexadecimal digits) chosen, with the
  // strength 0.45 when it was exactly 0; the shadow switched, with the
  // opacity 0.55 when it goes on at exactly 0; the shadow colour chosen.
  Q_INVOKABLE bool toggleElementFlip(const QString& id, bool vertical);
  Q_INVOKABLE bool setElementTint(const QString& id, const QString& hex);
  Q_INVOKABLE bool toggleElementShadow(const QString& id);
  Q_INVOKABLE bool setElementShadowHex(const QString& id, const QString& hex);
  // Every layer shown again: no solo layer, then a render.
  Q_INVOKABLE void showAllElements();
  // The OUTLINE value text: "%.1f".
  Q_INVOKABLE QString outlineText(double value) const;

 private:
  // Applies edit to the layer with that id (one publication); false when the
  // id is no layer.
  template <class F>
  bool editElementById(const QString& id, F&& edit);
};
