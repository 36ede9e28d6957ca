// The built-in passport list on any bytes. The decoder is deterministic, all
// or nothing and agrees with Qt's own JSON reader on every member it keeps;
// the list read from a passports folder holding the bytes is the decoded one
// (or empty). The text of a listed passport is the strict UTF-8 text of a
// regular file inside the passports folder, never of one outside it: the
// folder holds links out, a FIFO, a folder and a file that is not UTF-8.
#include "app_fuzz.h"
#include "model_types.h"
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace {

// The looks root is top/assets; its passports folder is top/passports.
QString top() { return appfuzz::scratch() + QStringLiteral("/top"); }
QString root() { return top() + QStringLiteral("/assets"); }
QString passports() { return top() + QStringLiteral("/passports"); }

const QByteArray kSecret = "{\"secret\": true}";
const QByteArray kInside = "{\"inside\": true}";

std::optional<QString> qtString(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  appfuzz::require(v.isString());
  return v.toString();
}

void compareWithQt(const QByteArray& bytes, const BuiltinPassportFile& file) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (doc.isNull()) {
    appfuzz::require(error.error == QJsonParseError::DeepNesting || error.error == QJsonParseError::IllegalNumber ||
                     error.error == QJsonParseError::IllegalUTF8String || error.error == QJsonParseError::DocumentTooLarge);
    return;
  }
  appfuzz::require(doc.isObject());
  const QJsonArray list = doc.object().value(QLatin1String("passports")).toArray();
  appfuzz::require(size_t(list.size()) == file.passports.size());
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QJsonObject o = list[i].toObject();
    const BuiltinPassport& p = file.passports[size_t(i)];
    appfuzz::require(qtString(o, "id") == p.id && qtString(o, "name") == p.name && qtString(o, "note") == p.note &&
                     qtString(o, "file") == p.file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  QDir().mkpath(root());
  QDir().mkpath(passports() + QStringLiteral("/sub"));
  appfuzz::writeFile(appfuzz::scratch() + QStringLiteral("/secret.json"), kSecret);
  appfuzz::writeFile(top() + QStringLiteral("/secret.json"), kSecret);
  appfuzz::writeFile(passports() + QStringLiteral("/p1.json"), kInside);
  appfuzz::writeFile(passports() + QStringLiteral("/sub/p2.json"), kInside);
  appfuzz::writeFile(passports() + QStringLiteral("/bad.json"), QByteArray("\xff\xfe{}", 4));
  QFile::link(QStringLiteral("../secret.json"), passports() + QStringLiteral("/out.json"));
  QFile::link(appfuzz::scratch() + QStringLiteral("/secret.json"), passports() + QStringLiteral("/abs.json"));
  QFile::link(QStringLiteral("p1.json"), passports() + QStringLiteral("/in.json"));
  QFile::link(appfuzz::scratch(), passports() + QStringLiteral("/up"));
  ::mkfifo(QFile::encodeName(passports() + QStringLiteral("/fifo.json")).constData(), 0600);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<BuiltinPassportFile> file = BuiltinPassportFile::decode(bytes);
  const std::optional<BuiltinPassportFile> again = BuiltinPassportFile::decode(bytes);
  appfuzz::require(file.has_value() == again.has_value());
  if (file) {
    appfuzz::require(file->passports == again->passports);
    compareWithQt(bytes, *file);
  }

  appfuzz::writeFile(passports() + QStringLiteral("/manifest.json"), bytes);
  const std::vector<BuiltinPassport> loaded = PassportCatalog::load(root(), QString());
  if (file) {
    appfuzz::require(loaded == file->passports);
  } else {
    appfuzz::require(loaded.empty());
  }

  size_t checked = 0;
  for (const BuiltinPassport& p : loaded) {
    if (++checked > 16) break;
    const std::optional<QString> text = PassportCatalog::text(p, root(), QString());
    if (!text) continue;
    appfuzz::require(text->toUtf8() != kSecret);
    const std::optional<QString> path = Platform::safeJoin(passports(), p.file);
    appfuzz::require(path && QFileInfo(*path).isFile() && Platform::liesInside(passports(), *path));
    QFile f(*path);
    appfuzz::require(f.open(QIODevice::ReadOnly));
    appfuzz::require(f.readAll() == text->toUtf8());
  }
  return 0;
}
