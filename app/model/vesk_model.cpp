// The model's state: start-up, the property table's machinery, the control
// sections, the preferences and the theme and scale operations.
#include "vesk_model.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

namespace {

// Used when no scale is stored and by resetUIScale(); the two bounds below are applied by
// bumpUIScale().
constexpr double kDefaultUIScale = 1.18;
constexpr double kMinUIScale = 0.85;
constexpr double kMaxUIScale = 1.8;

}  // namespace

// ---- start-up ------------------------------------------------------------------------

VeskModel::VeskModel(QObject* parent) : VeskModel(ModelServices{}, parent) {}

// Step 1 and 2 (every property and private member at its initial value, the
// preferences read as their turn comes, the looks root) are the member
// initialisers; the body runs steps 3 to 11.
VeskModel::VeskModel(ModelServices services, QObject* parent)
    : QObject(parent), services_(std::move(services).completed()) {
  // The timers are members without an initial value, so they are empty until these two lines have
  // run.
  recipeWork_ = services_.timers->make(this);
  elementFxWork_ = services_.timers->make(this);
  // Must precede the assign calls below, because each of them calls stored(), the hook that
  // refreshes the list models.
  setUpListModels();

  // theme_ got its value from its member initialiser, which runs no change action, so the palette
  // has to be brought in line by hand.
  TolvPalette::instance().apply(theme_);                                                   // 3
  loadRecipeCatalog();                                                                     // 4
  assignSignatureManifest(SignatureAssets::load(looksRoot_, signatureUserDir(), resources_));  // 5
  assignBuiltinPassports(PassportCatalog::load(looksRoot_, resources_));                      // 6
  loadSignatureThumbs();                                                                   // 7
  MaterialCatalogFile materials = MaterialsCatalog::load(looksRoot_, resources_);          // 8
  // Only the two lists are moved out, each into its own property, so views get one signal for the
  // categories and one for the items.
  assignMaterialCategories(std::move(materials.categories));
  assignMaterialItems(std::move(materials.items));
  loadUserMaterials();    // 9
  ensureMaterialThumbs();  // 10
  ensureLookSwatches();    // 11
}

VeskModel::~VeskModel() = default;

LooksRoot VeskModel::initialLooksRoot() const {
  // An engaged override wins even if the root inside it is empty, which lets a caller ask for no
  // looks root at all.
  if (services_.looksRoot) return *services_.looksRoot;
  return ProjectRenderer::defaultLooksRoot();
}

QString VeskModel::initialResources() const {
  if (services_.resourcesFolder) return *services_.resourcesFolder;
  // Reads looksRoot_, so that member must stay declared before resources_: members are initialised
  // in declaration order.
  return AppFolders::resourcesFolder(looksRoot_);
}

QString VeskModel::initialApplicationSupport() const {
  if (services_.applicationSupport) return *services_.applicationSupport;
  return AppFolders::applicationSupport();
}

QString VeskModel::signatureUserDir() const {
  // The override decides the source: without one, the signature store's own default folder is
  // used, not a path built from applicationSupport_.
  if (!services_.applicationSupport) return SignatureAssets::userDir();
  // An empty folder means none; passed on to QDir it would mean the current directory.
  if (applicationSupport_.isEmpty()) return {};
  return QDir(applicationSupport_).filePath(QStringLiteral("VESK TOLV/signatures"));
}

QString VeskModel::initialSignInk() const {
  return services_.preferences->string(kPrefSignInk).value_or(QStringLiteral("AUTO"));
}

double VeskModel::initialSignOutline() const { return services_.preferences->number(kPrefSignOutline).value_or(0); }

double VeskModel::initialUIScale() const {
  return services_.preferences->number(kPrefUIScale).value_or(kDefaultUIScale);
}

TolvTheme VeskModel::initialTheme() const {
  // The stored form is lower case, "white" or "dark", and differs from the raw texts "WHITE" and
  // "BLACK" of rawValue(). A missing or other text gives the dark theme.
  const std::optional<QString> stored = services_.preferences->string(kPrefTheme);
  return stored && *stored == QLatin1String("white") ? TolvTheme::white : TolvTheme::dark;
}

VeskModel::StringSet VeskModel::initialOpenSections() {
  // These ids must also appear in allSectionIDs(). The set is not kept in the preferences, so each
  // start opens the same six sections.
  return {QStringLiteral("source"), QStringLiteral("materials"), QStringLiteral("recipes"),
          QStringLiteral("lut"),    QStringLiteral("signature"), QStringLiteral("export")};
}

VeskModel::LabCurves VeskModel::initialLabCurves() {
  // Two end points, (0, 0) and (1, 1), form the straight line that leaves values unchanged; the
  // result holds four separate copies of it.
  const std::vector<LutLab::LabCurvePoint> identity = {{0, 0}, {1, 1}};
  return LabCurves(4, identity);
}

VeskModel::Reals VeskModel::initialLabMatrix() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

// ---- change actions --------------------------------------------------------------------

void VeskModel::signInkAssigned() {
  // The preference is written before the signature is processed again, and both happen on
  // assignments of an equal value too.
  services_.preferences->setString(kPrefSignInk, signInk_);
  applySignatureAsset();
}

void VeskModel::signOutlineAssigned() {
  services_.preferences->setNumber(kPrefSignOutline, signOutline_);
  applySignatureAsset();
}

void VeskModel::uiScaleAssigned() { services_.preferences->setNumber(kPrefUIScale, uiScale_); }

// Runs after themeChanged has been emitted, so the palette's changed() signal comes second.
void VeskModel::themeAssigned() {
  services_.preferences->setString(kPrefTheme,
                                   theme_ == TolvTheme::white ? QStringLiteral("white") : QStringLiteral("dark"));
  TolvPalette::instance().apply(theme_);
}

// ---- theme and scale ----------------------------------------------------------------------

void VeskModel::setTheme(TolvTheme theme) {
  // The comparison spares a preference write and a palette signal, since assignTheme() would run
  // its action for an equal value as well.
  if (theme_ == theme) return;
  assignTheme(theme);
}

void VeskModel::setTheme(const QString& raw) {
  if (const std::optional<TolvTheme> theme = tolvThemeFromRaw(raw)) setTheme(*theme);
}

void VeskModel::toggleTheme() { assignTheme(theme_ == TolvTheme::dark ? TolvTheme::white : TolvTheme::dark); }

// Adds the step and clamps to the range 0.85 to 1.8: from 1.75 a step of 0.1 gives 1.85 and ends
// at 1.8. A negative step lowers the scale.
void VeskModel::bumpUIScale(double step) {
  const double raised = uiScale_ + step;
  // NaN (a NaN step or stored value) ends at the lower bound.
  const double atLeast = raised > kMinUIScale ? raised : kMinUIScale;
  assignUiScale(atLeast < kMaxUIScale ? atLeast : kMaxUIScale);
}

void VeskModel::resetUIScale() { assignUiScale(kDefaultUIScale); }

// ---- sections -------------------------------------------------------------------------------

const VeskModel::StringSet& VeskModel::allSectionIDs() {
  // Built once, on the first call. The set sorts its ids, so the order written here has no effect
  // and allSectionIDList() starts with "brush" and ends with "source".
  static const StringSet ids = {
      QStringLiteral("source"), QStringLiteral("materials"), QStringLiteral("recipes"), QStringLiteral("brush"),
      QStringLiteral("elements"), QStringLiteral("params"), QStringLiteral("lut"), QStringLiteral("lab"),
      QStringLiteral("signature"), QStringLiteral("frame"), QStringLiteral("effects"), QStringLiteral("settings"),
      QStringLiteral("project"), QStringLiteral("export")};
  return ids;
}

QStringList VeskModel::allSectionIDList() const {
  QStringList out;
  for (const QString& id : allSectionIDs()) out.push_back(id);
  return out;
}

void VeskModel::openAllSections() { assignOpenSections(allSectionIDs()); }

void VeskModel::closeAllSections() { assignOpenSections({}); }

// ---- the table ------------------------------------------------------------------------------

const char* VeskModel::propertyName(Prop prop) {
// Expands each table row to its name as a string. The Prop enumeration comes from the same table,
// so positions agree without upkeep: Prop::status is 1 and names[1] is "status".
#define VESK_MODEL_PROP_NAME(C, Q, n, N, init, action) #n,
  static constexpr const char* names[] = {VESK_MODEL_PROPERTIES(VESK_MODEL_PROP_NAME)};
#undef VESK_MODEL_PROP_NAME
  const auto i = static_cast<size_t>(prop);
  // Prop::Count lies one past the last name and gives the empty text.
  return i < std::size(names) ? names[i] : "";
}
