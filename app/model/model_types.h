// The application's small value types: the frame, colour, theme and ratio
// enumerations of the plain composite, the material and passport catalog
// records with the two catalogs that find and read them, and the theme
// palette every view reads.
#pragma once

#include "project_renderer.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

// ---- enumerations -------------------------------------------------------------
// Each is built from its exact raw text (any other text gives nothing) and
// gives its raw text back.

enum class FrameMode { none, border, ratio };
enum class FrameColor { white, black };
enum class TolvTheme { dark, white };
enum class Ratio { r1x1, r4x5, r9x16, r3x2, r16x9, r2x3 };

inline constexpr std::array<FrameMode, 3> allFrameModes = {FrameMode::none, FrameMode::border, FrameMode::ratio};
inline constexpr std::array<FrameColor, 2> allFrameColors = {FrameColor::white, FrameColor::black};
inline constexpr std::array<Ratio, 6> allRatios = {Ratio::r1x1, Ratio::r4x5,  Ratio::r9x16,
                                                   Ratio::r3x2, Ratio::r16x9, Ratio::r2x3};

// "NONE", "BORDER", "RATIO".
QString rawValue(FrameMode mode);
// "WHITE", "BLACK".
QString rawValue(FrameColor color);
// "BLACK" (dark), "WHITE" (white).
QString rawValue(TolvTheme theme);
// "1:1", "4:5", "9:16", "3:2", "16:9", "2:3".
QString rawValue(Ratio ratio);

std::optional<FrameMode> frameModeFromRaw(const QString& raw);
std::optional<FrameColor> frameColorFromRaw(const QString& raw);
std::optional<TolvTheme> tolvThemeFromRaw(const QString& raw);
std::optional<Ratio> ratioFromRaw(const QString& raw);

// (numerator, denominator): 1:1, 4:5, 9:16, 3:2, 16:9, 2:3.
std::pair<int32_t, int32_t> ratioDims(Ratio ratio);
// The frame fill: white (254, 254, 253), black (10, 10, 10), opaque.
QColor frameColorValue(FrameColor color);

// ---- catalog records ---------------------------------------------------------

struct MaterialCategory {
  QString id;
  QString name;
  QString kind;
  std::optional<QString> blend;
  std::optional<double> opacity;
  std::optional<double> scale;
  bool operator==(const MaterialCategory&) const = default;
};

struct MaterialItem {
  QString id;
  QString name;
  QString category;  // id of a MaterialCategory
  QString kind;
  QString file;      // relative to the materials folder
  bool operator==(const MaterialItem&) const = default;
};

// One image file of the user's materials folder.
struct UserMaterial {
  QString id;    // file name with its extension
  QString url;   // absolute file path
  QString name;  // file name without its extension
  bool operator==(const UserMaterial&) const = default;
};

struct BuiltinPassport {
  QString id;
  QString name;
  std::optional<QString> note;
  QString file;  // relative to the passports folder
  bool operator==(const BuiltinPassport&) const = default;
};

// The two lists of the materials manifest.
struct MaterialCatalogFile {
  std::vector<MaterialCategory> categories;
  std::vector<MaterialItem> items;
  // Strict, all or nothing; absent when any rule is broken.
  static std::optional<MaterialCatalogFile> decode(const QByteArray& bytes);
};

struct BuiltinPassportFile {
  std::vector<BuiltinPassport> passports;
  static std::optional<BuiltinPassportFile> decode(const QByteArray& bytes);
};

// ---- catalogs ---------------------------------------------------------------
// Every call searches afresh. `resources` is the application's resources
// folder (empty: none); by default AppFolders::resourcesFolder(root).

namespace MaterialsCatalog {

// The first of root/materials, root/assets/materials, resources/materials and
// <current dir>/assets/materials that holds a "manifest.json" (an existence
// test only).
std::optional<QString> directory(const LooksRoot& root, const QString& resources);
std::optional<QString> directory(const LooksRoot& root);
// The manifest of directory(); both lists empty on any failure.
MaterialCatalogFile load(const LooksRoot& root, const QString& resources);
MaterialCatalogFile load(const LooksRoot& root);
// directory() joined with the item's file; absent without a folder, for a
// file that is absolute or has a ".." component, or for one that is there but
// lies outside the folder with links resolved. A missing file still has a
// location.
std::optional<QString> url(const MaterialItem& item, const LooksRoot& root, const QString& resources);
std::optional<QString> url(const MaterialItem& item, const LooksRoot& root);

}  // namespace MaterialsCatalog

namespace PassportCatalog {

// The first of <root's parent>/passports, resources/passports and
// <current dir>/assets/passports that holds a "manifest.json".
std::optional<QString> directory(const LooksRoot& root, const QString& resources);
std::optional<QString> directory(const LooksRoot& root);
std::vector<BuiltinPassport> load(const LooksRoot& root, const QString& resources);
std::vector<BuiltinPassport> load(const LooksRoot& root);
// The passport's file as strict UTF-8 text; absent without a folder, for an
// unsafe file path, a file outside the folder with links resolved, an
// unreadable file or bytes that are not UTF-8.
std::optional<QString> text(const BuiltinPassport& passport, const LooksRoot& root, const QString& resources);
std::optional<QString> text(const BuiltinPassport& passport, const LooksRoot& root);

}  // namespace PassportCatalog

// ---- theme palette ------------------------------------------------------------

// The six interface colours. One instance for the process, created on first
// use with the dark colours; main thread only. apply() rewrites all six and
// emits changed() once, so QML bindings on the palette re-read.
class TolvPalette : public QObject {
  Q_OBJECT
  Q_PROPERTY(QColor bg READ bg NOTIFY changed)
  Q_PROPERTY(QColor fg READ fg NOTIFY changed)
  Q_PROPERTY(QColor dim READ dim NOTIFY changed)
  Q_PROPERTY(QColor hair READ hair NOTIFY changed)
  Q_PROPERTY(QColor panel READ panel NOTIFY changed)
  Q_PROPERTY(QColor preview READ preview NOTIFY changed)

 public:
  static TolvPalette& instance();

  QColor bg() const { return bg_; }
  QColor fg() const { return fg_; }
  QColor dim() const { return dim_; }
  QColor hair() const { return hair_; }
  QColor panel() const { return panel_; }
  QColor preview() const { return preview_; }

  void apply(TolvTheme theme);

 Q_SIGNALS:
  void changed();

 private:
  TolvPalette();
  QColor bg_, fg_, dim_, hair_, panel_, preview_;
};
