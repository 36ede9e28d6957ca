/*
 * Adds typed reads and writes on top of a store's raw JSON values, and implements one store backed
 * by a file and one held in memory. The typed functions go through the virtual value() and
 * setValue(), so they behave alike over both stores. The file store reads its file at
 * construction, answers reads from that copy, and merges with the file again on each write.
 */
#include "preferences.h"

#include "platform.h"
#include "strict_json.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

std::optional<QString> PreferenceStore::string(const std::string& key) const {
  const std::optional<nlohmann::json> v = value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->get<std::string>());
}

std::optional<double> PreferenceStore::number(const std::string& key) const {
  const std::optional<nlohmann::json> v = value(key);
  if (!v || !v->is_number()) return std::nullopt;  // booleans are not numbers here
  const double d = v->get<double>();
  // A store in memory can hold an infinite real that JSON text could not express; it counts as
  // missing.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

void PreferenceStore::setString(const std::string& key, const QString& text) { setValue(key, text.toStdString()); }

void PreferenceStore::setNumber(const std::string& key, double number) {
  // JSON has no NaN or infinity: such a value is stored as null and reads
  // back as missing.
  setValue(key, std::isfinite(number) ? nlohmann::json(number) : nlohmann::json(nullptr));
}

// ---- JSON file ---------------------------------------------------------------

JsonFilePreferences::JsonFilePreferences(QString path) : path_(std::move(path)), values_(readObject(path_)) {}

QString JsonFilePreferences::defaultPath() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // An empty path is a valid argument for the constructor: the store then starts empty and keeps
  // its values in memory only.
  if (config.isEmpty()) return {};
  return QDir(config).filePath(QStringLiteral("VeskTolv/preferences.json"));
}

// Each failure yields an empty object rather than a null value, so values_ is an object from the
// start and can be searched by key.
nlohmann::json JsonFilePreferences::readObject(const QString& path) {
  if (path.isEmpty()) return nlohmann::json::object();
  const std::optional<QByteArray> bytes = Platform::readFile(path, qint64(16) << 20);
  if (!bytes) return nlohmann::json::object();
  std::optional<nlohmann::json> parsed = StrictJson::parse(*bytes);
  if (!parsed || !parsed->is_object()) return nlohmann::json::object();
  return std::move(*parsed);
}

std::optional<nlohmann::json> JsonFilePreferences::value(const std::string& key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void JsonFilePreferences::setValue(const std::string& key, const nlohmann::json& value) {
  // Keep what others wrote since we read the file.
  nlohmann::json current = readObject(path_);
  // Keys found only in memory are added, and for a key in both the file wins. With {a:1, b:2} in
  // memory and {a:5, c:3} in the file, setting b to 7 gives {a:5, b:7, c:3}. If the file cannot be
  // read, the values in memory survive.
  for (auto it = values_.begin(); it != values_.end(); ++it)
    if (!current.contains(it.key())) current[it.key()] = it.value();
  current[key] = value;
  // Done before any writing, so the new value is readable in this process even if the write fails.
  values_ = std::move(current);
  if (path_.isEmpty()) {
    lastError_ = QStringLiteral("no preferences folder");
    return;
  }
  QDir().mkpath(QFileInfo(path_).path());
  std::string text;
  try {
    // The replace handler substitutes U+FFFD for invalid UTF-8, where the default handler would
    // throw and lose the whole write.
    text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    lastError_ = QStringLiteral("preferences could not be written");
    return;
  }
  text.push_back('\n');
  lastError_ = Platform::writeFileAtomic(path_, QByteArray::fromStdString(text));
}

// ---- memory -----------------------------------------------------------------------

std::optional<nlohmann::json> MemoryPreferences::value(const std::string& key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryPreferences::setValue(const std::string& key, const nlohmann::json& value) {
  // Keeps the latest value per key, while the log below grows with each call: setting one key
  // twice leaves one value and two writes.
  values_[key] = value;
  writes_.emplace_back(key, value);
}
