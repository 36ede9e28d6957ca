// The materials manifest on any bytes. The decoder is deterministic, all or
// nothing and agrees with Qt's own JSON reader (a second, independent parser)
// on every member it keeps: a file it takes, Qt reads to the same texts and
// numbers. The catalog read from a folder holding the bytes gives the decoded
// lists (or two empty ones). Every item's location is inside the materials
// folder, and one that exists there lies inside it with links resolved (the
// folder holds a link to a picture outside it).
#include "app_fuzz.h"
#include "model_types.h"
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

QString root() { return appfuzz::scratch() + QStringLiteral("/root"); }
QString materials() { return root() + QStringLiteral("/materials"); }

// A member string as Qt reads it, absent when missing or null.
std::optional<QString> qtString(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  appfuzz::require(v.isString());
  return v.toString();
}

std::optional<double> qtNumber(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  appfuzz::require(v.isDouble());
  return v.toDouble();
}

bool sameNumber(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// What Qt reads of a file the decoder took: the same lists, member by member.
void compareWithQt(const QByteArray& bytes, const MaterialCatalogFile& file) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  // Qt stops at a smaller nesting depth and rejects what it cannot hold as a
  // double; past those, a text the decoder takes is JSON to Qt too.
  if (doc.isNull()) {
    appfuzz::require(error.error == QJsonParseError::DeepNesting || error.error == QJsonParseError::IllegalNumber ||
                     error.error == QJsonParseError::IllegalUTF8String || error.error == QJsonParseError::DocumentTooLarge);
    return;
  }
  appfuzz::require(doc.isObject());
  const QJsonObject top = doc.object();
  const QJsonArray categories = top.value(QLatin1String("categories")).toArray();
  const QJsonArray items = top.value(QLatin1String("items")).toArray();
  appfuzz::require(size_t(categories.size()) == file.categories.size());
  appfuzz::require(size_t(items.size()) == file.items.size());
  for (qsizetype i = 0; i < categories.size(); ++i) {
    const QJsonObject o = categories[i].toObject();
    const MaterialCategory& c = file.categories[size_t(i)];
    appfuzz::require(qtString(o, "id") == c.id && qtString(o, "name") == c.name && qtString(o, "kind") == c.kind);
    appfuzz::require(qtString(o, "blend") == c.blend);
    appfuzz::require(sameNumber(qtNumber(o, "opacity"), c.opacity) && sameNumber(qtNumber(o, "scale"), c.scale));
  }
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QJsonObject o = items[i].toObject();
    const MaterialItem& m = file.items[size_t(i)];
    appfuzz::require(qtString(o, "id") == m.id && qtString(o, "name") == m.name &&
                     qtString(o, "category") == m.category && qtString(o, "kind") == m.kind &&
                     qtString(o, "file") == m.file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  QDir().mkpath(materials() + QStringLiteral("/tex"));
  QImage picture(2, 2, QImage::Format_RGBA8888_Premultiplied);
  picture.fill(Qt::red);
  appfuzz::writeFile(appfuzz::scratch() + QStringLiteral("/outside.png"), Platform::encodePNG(picture));
  appfuzz::writeFile(materials() + QStringLiteral("/tex/a.png"), Platform::encodePNG(picture));
  QFile::link(QStringLiteral("../../outside.png"), materials() + QStringLiteral("/tex/out.png"));
  QFile::link(appfuzz::scratch() + QStringLiteral("/outside.png"), materials() + QStringLiteral("/abs.png"));
  QFile::link(appfuzz::scratch(), materials() + QStringLiteral("/up"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<MaterialCatalogFile> file = MaterialCatalogFile::decode(bytes);
  const std::optional<MaterialCatalogFile> again = MaterialCatalogFile::decode(bytes);
  appfuzz::require(file.has_value() == again.has_value());
  if (file) {
    appfuzz::require(file->categories == again->categories && file->items == again->items);
    for (const MaterialCategory& c : file->categories) {
      appfuzz::require(!c.opacity || std::isfinite(*c.opacity));
      appfuzz::require(!c.scale || std::isfinite(*c.scale));
    }
    compareWithQt(bytes, *file);
  }

  appfuzz::writeFile(materials() + QStringLiteral("/manifest.json"), bytes);
  const MaterialCatalogFile loaded = MaterialsCatalog::load(root(), QString());
  if (file) {
    appfuzz::require(loaded.categories == file->categories && loaded.items == file->items);
  } else {
    appfuzz::require(loaded.categories.empty() && loaded.items.empty());
  }

  const QString base = QDir::cleanPath(materials()) + u'/';
  size_t checked = 0;
  for (const MaterialItem& item : loaded.items) {
    if (++checked > 16) break;
    const std::optional<QString> url = MaterialsCatalog::url(item, root(), QString());
    if (!url) continue;
    appfuzz::require(!url->contains(QChar(0)));
    appfuzz::require((QDir::cleanPath(*url) + u'/').startsWith(base));
    if (QFileInfo(*url).isFile()) appfuzz::require(Platform::liesInside(materials(), *url));
  }
  return 0;
}
