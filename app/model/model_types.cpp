/*
 * Turns enumerations to and from their stored texts, finds and decodes the material and passport
 * manifests, and holds the theme colours. A catalog call gathers candidate folders in order of
 * preference, takes the first one holding a manifest, reads its bytes and decodes them into
 * records. Failures travel as empty optionals until load() turns them into an empty catalog.
 * Nothing is cached between catalog calls, so a folder that appears later is found by the next
 * one. The palette is the one shared mutable object here, changed through apply().
 */
#include "model_types.h"

#include "app_folders.h"
#include "platform.h"
#include "strict_json.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Searches the cases in order and compares each one's rawValue() text, so a spelling lives in
// rawValue() alone and the two directions cannot drift apart. The match is exact and
// case-sensitive: "4:5" fails on r1x1 and returns r4x5, while "border" matches no FrameMode. A
// value left out of the array can be written but not read back.
template <class E, size_t N>
std::optional<E> fromRawIn(const std::array<E, N>& cases, const QString& raw) {
  for (E e : cases)
    if (rawValue(e) == raw) return e;
  return std::nullopt;
}

// 64 x 1,048,576 = 67,108,864 bytes, computed in 64 bits. It is the limit given to
// Platform::readFile for manifests and for passport texts alike.
constexpr qint64 kMaxManifestBytes = qint64(64) << 20;

// The && chain stops at the first reader that returns false, so the record may then be only partly
// filled and must not be used. The same holds for the two decoders below.
bool decodeCategory(const StrictJson::Json& o, MaterialCategory& c) {
  using namespace StrictJson;
  return requiredString(o, "id", c.id) && requiredString(o, "name", c.name) && requiredString(o, "kind", c.kind) &&
         optionalString(o, "blend", c.blend) && optionalNumber(o, "opacity", c.opacity) &&
         optionalNumber(o, "scale", c.scale);
}

// The category id is read as plain text; nothing here checks that such a category exists in the
// manifest.
bool decodeItem(const StrictJson::Json& o, MaterialItem& i) {
  using namespace StrictJson;
  return requiredString(o, "id", i.id) && requiredString(o, "name", i.name) &&
         requiredString(o, "category", i.category) && requiredString(o, "kind", i.kind) &&
         requiredString(o, "file", i.file);
}

bool decodePassport(const StrictJson::Json& o, BuiltinPassport& p) {
  using namespace StrictJson;
  return requiredString(o, "id", p.id) && requiredString(o, "name", p.name) && optionalString(o, "note", p.note) &&
         requiredString(o, "file", p.file);
}

// The first candidate folder holding "manifest.json" (existence only).
std::optional<QString> firstWithManifest(const std::vector<QString>& candidates) {
  // The order of the candidates is their priority. Because only existence is tested, a folder
  // whose manifest later fails to decode still wins, and load() then returns an empty catalog
  // without trying the next folder.
  for (const QString& folder : candidates) {
    if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("manifest.json")))) return folder;
  }
  return std::nullopt;
}

// Accepts the optional from directory() directly, so that "no folder" and "no readable file" reach
// load() as the same empty result.
std::optional<QByteArray> readManifest(const std::optional<QString>& folder) {
  if (!folder) return std::nullopt;
  return Platform::readFile(QDir(*folder).filePath(QStringLiteral("manifest.json")), kMaxManifestBytes);
}

// Resolved against the working directory at the time of the call, so the result follows a later
// change of that directory.
QString cwdJoin(const char* relative) { return QDir::current().absoluteFilePath(QString::fromUtf8(relative)); }

}  // namespace

// ---- enumerations --------------------------------------------------------------

QString rawValue(FrameMode mode) {
  switch (mode) {
    case FrameMode::none: return QStringLiteral("NONE");
    case FrameMode::border: return QStringLiteral("BORDER");
    case FrameMode::ratio: return QStringLiteral("RATIO");
  }
  // Reached only by a value outside the enumeration, since the switch has a case for each
  // enumerator.
  return {};
}

QString rawValue(FrameColor color) {
  return color == FrameColor::white ? QStringLiteral("WHITE") : QStringLiteral("BLACK");
}

// The texts are the same as FrameColor's, so "BLACK" alone does not say which type it belongs to;
// the caller picks the matching FromRaw function.
QString rawValue(TolvTheme theme) { return theme == TolvTheme::dark ? QStringLiteral("BLACK") : QStringLiteral("WHITE"); }

QString rawValue(Ratio ratio) {
  switch (ratio) {
    case Ratio::r1x1: return QStringLiteral("1:1");
    case Ratio::r4x5: return QStringLiteral("4:5");
    case Ratio::r9x16: return QStringLiteral("9:16");
    case Ratio::r3x2: return QStringLiteral("3:2");
    case Ratio::r16x9: return QStringLiteral("16:9");
    case Ratio::r2x3: return QStringLiteral("2:3");
  }
  return {};
}

std::optional<FrameMode> frameModeFromRaw(const QString& raw) { return fromRawIn(allFrameModes, raw); }
std::optional<FrameColor> frameColorFromRaw(const QString& raw) { return fromRawIn(allFrameColors, raw); }
std::optional<TolvTheme> tolvThemeFromRaw(const QString& raw) {
  // The header has no array of all themes, so the cases are listed here; a new theme must be added
  // to this list to be readable.
  return fromRawIn(std::array<TolvTheme, 2>{TolvTheme::dark, TolvTheme::white}, raw);
}
std::optional<Ratio> ratioFromRaw(const QString& raw) { return fromRawIn(allRatios, raw); }

std::pair<int32_t, int32_t> ratioDims(Ratio ratio) {
  // Both tables are indexed by the enumerator's position and must keep the order of Ratio. For
  // example, r9x16 is position 2, giving num 9 and den 16.
  static constexpr int32_t num[6] = {1, 4, 9, 3, 16, 2};
  static constexpr int32_t den[6] = {1, 5, 16, 2, 9, 3};
  const auto i = static_cast<size_t>(ratio);
  return {num[i], den[i]};
}

QColor frameColorValue(FrameColor color) {
  return color == FrameColor::white ? QColor::fromRgbF(254.f / 255.f, 254.f / 255.f, 253.f / 255.f, 1.f)
                                    : QColor::fromRgbF(10.f / 255.f, 10.f / 255.f, 10.f / 255.f, 1.f);
}

// ---- catalog files -------------------------------------------------------------

std::optional<MaterialCatalogFile> MaterialCatalogFile::decode(const QByteArray& bytes) {
  return StrictJson::decodeObject<MaterialCatalogFile>(bytes, [](const StrictJson::Json& o, MaterialCatalogFile& f) {
    using namespace StrictJson;
    // Both lists must decode: when "categories" fails, "items" is not even tried and the lambda
    // reports false.
    return requiredArrayOf(o, "categories", f.categories, objectElement<MaterialCategory>(decodeCategory)) &&
           requiredArrayOf(o, "items", f.items, objectElement<MaterialItem>(decodeItem));
  });
}

std::optional<BuiltinPassportFile> BuiltinPassportFile::decode(const QByteArray& bytes) {
  return StrictJson::decodeObject<BuiltinPassportFile>(bytes, [](const StrictJson::Json& o, BuiltinPassportFile& f) {
    using namespace StrictJson;
    return requiredArrayOf(o, "passports", f.passports, objectElement<BuiltinPassport>(decodePassport));
  });
}

// ---- catalogs ---------------------------------------------------------------------

namespace MaterialsCatalog {

std::optional<QString> directory(const LooksRoot& root, const QString& resources) {
  std::vector<QString> candidates;
  if (root) {
    candidates.push_back(QDir(*root).filePath(QStringLiteral("materials")));
    candidates.push_back(QDir(*root).filePath(QStringLiteral("assets/materials")));
  }
  // An empty path must be skipped, because QDir takes it as the current directory and would look
  // for "materials" there.
  if (!resources.isEmpty()) candidates.push_back(QDir(resources).filePath(QStringLiteral("materials")));
  // Added unconditionally, so there is a place to look even without a looks root and a resources
  // folder.
  candidates.push_back(cwdJoin("assets/materials"));
  return firstWithManifest(candidates);
}

std::optional<QString> directory(const LooksRoot& root) { return directory(root, AppFolders::resourcesFolder(root)); }

MaterialCatalogFile load(const LooksRoot& root, const QString& resources) {
  const std::optional<QByteArray> bytes = readManifest(directory(root, resources));
  if (!bytes) return {};
  std::optional<MaterialCatalogFile> file = MaterialCatalogFile::decode(*bytes);
  // A caller cannot tell a failed load from a manifest with two empty lists.
  return file ? std::move(*file) : MaterialCatalogFile{};
}

MaterialCatalogFile load(const LooksRoot& root) { return load(root, AppFolders::resourcesFolder(root)); }

std::optional<QString> url(const MaterialItem& item, const LooksRoot& root, const QString& resources) {
  const std::optional<QString> folder = directory(root, resources);
  if (!folder) return std::nullopt;
  const std::optional<QString> path = Platform::safeJoin(*folder, item.file);
  // A file that is there must lie inside the folder with links resolved: a
  // link pointing out of it is no material.
  if (path && QFileInfo::exists(*path) && !Platform::liesInside(*folder, *path)) return std::nullopt;
  // Still empty here if safeJoin refused the item's file, because the test above passes over an
  // empty path.
  return path;
}

std::optional<QString> url(const MaterialItem& item, const LooksRoot& root) {
  return url(item, root, AppFolders::resourcesFolder(root));
}

}  // namespace MaterialsCatalog

namespace PassportCatalog {

std::optional<QString> directory(const LooksRoot& root, const QString& resources) {
  std::vector<QString> candidates;
  // cleanPath drops a trailing slash, which path() would otherwise take as the end of the folder
  // part: "/data/looks/" becomes "/data/looks", whose path() is "/data", giving "/data/passports".
  if (root) {
    // Beside the looks root: its parent folder + "passports".
    QString parent = QFileInfo(QDir::cleanPath(*root)).path();
    candidates.push_back(QDir(parent).filePath(QStringLiteral("passports")));
  }
  if (!resources.isEmpty()) candidates.push_back(QDir(resources).filePath(QStringLiteral("passports")));
  candidates.push_back(cwdJoin("assets/passports"));
  return firstWithManifest(candidates);
}

std::optional<QString> directory(const LooksRoot& root) { return directory(root, AppFolders::resourcesFolder(root)); }

std::vector<BuiltinPassport> load(const LooksRoot& root, const QString& resources) {
  const std::optional<QByteArray> bytes = readManifest(directory(root, resources));
  if (!bytes) return {};
  std::optional<BuiltinPassportFile> file = BuiltinPassportFile::decode(*bytes);
  return file ? std::move(file->passports) : std::vector<BuiltinPassport>{};
}

std::vector<BuiltinPassport> load(const LooksRoot& root) { return load(root, AppFolders::resourcesFolder(root)); }

std::optional<QString> text(const BuiltinPassport& passport, const LooksRoot& root, const QString& resources) {
  const std::optional<QString> folder = directory(root, resources);
  if (!folder) return std::nullopt;
  const std::optional<QString> path = Platform::safeJoin(*folder, passport.file);
  // Unlike MaterialsCatalog::url, there is no exception for a missing file, since the contents are
  // needed here. Both tests come before the file is opened.
  if (!path || !Platform::liesInside(*folder, *path)) return std::nullopt;
  const std::optional<QByteArray> bytes = Platform::readFile(*path, kMaxManifestBytes);
  if (!bytes) return std::nullopt;
  return Platform::decodeUtf8(*bytes);
}

std::optional<QString> text(const BuiltinPassport& passport, const LooksRoot& root) {
  return text(passport, root, AppFolders::resourcesFolder(root));
}

}  // namespace PassportCatalog

// ---- palette -------------------------------------------------------------------------

TolvPalette& TolvPalette::instance() {
  // Held by pointer and not deleted, so no destructor runs at exit while other static objects may
  // still refer to the palette.
  static TolvPalette* palette = new TolvPalette();  // lives for the process
  return *palette;
}

// The one definition of the dark colours; apply() copies them from a freshly built palette.
TolvPalette::TolvPalette() {
  bg_ = QColor::fromRgbF(0.039f, 0.039f, 0.039f);
  fg_ = QColor::fromRgbF(0.965f, 0.957f, 0.937f);
  dim_ = QColor::fromRgbF(0.61f, 0.59f, 0.55f);
  hair_ = QColor::fromRgbF(0.17f, 0.17f, 0.17f);
  panel_ = QColor::fromRgbF(0.09f, 0.09f, 0.09f);
  preview_ = QColor::fromRgbF(0.055f, 0.055f, 0.055f);
}

void TolvPalette::apply(TolvTheme theme) {
  if (theme == TolvTheme::dark) {
    // A QObject cannot be copied or assigned, so the colours are taken over one by one. This
    // temporary has no connections and emits nothing. A new colour needs a line in the constructor
    // and in both branches.
    const TolvPalette initial;
    bg_ = initial.bg_;
    fg_ = initial.fg_;
    dim_ = initial.dim_;
    hair_ = initial.hair_;
    panel_ = initial.panel_;
    preview_ = initial.preview_;
  } else {
    bg_ = QColor::fromRgbF(1.f, 1.f, 1.f);
    fg_ = QColor::fromRgbF(0.055f, 0.055f, 0.051f);
    dim_ = QColor::fromRgbF(0.43f, 0.415f, 0.384f);
    hair_ = QColor::fromRgbF(0.863f, 0.851f, 0.824f);
    panel_ = QColor::fromRgbF(0.953f, 0.945f, 0.922f);
    preview_ = QColor::fromRgbF(0.941f, 0.933f, 0.91f);
  }
  // Emitted after the last colour is stored, so a listener does not see a mix of two themes. It is
  // also emitted when the same theme is applied again.
  Q_EMIT changed();
}
