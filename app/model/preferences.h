// The typed preference store behind the model's four preferences. Values
// keep their JSON type (a number stays a number, a text a text), which
// QSettings' INI files on Linux do not.
#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;

  // The stored value, absent when the key is not stored.
  virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
  // Stores the value (and writes it through at once).
  virtual void setValue(const std::string& key, const nlohmann::json& value) = 0;

  // Typed reads: a string; a number (integer or real, never a boolean) as a
  // finite double. Absent for a missing key or another type.
  std::optional<QString> string(const std::string& key) const;
  std::optional<double> number(const std::string& key) const;
  void setString(const std::string& key, const QString& text);
  void setNumber(const std::string& key, double number);
};

// A JSON object in one file, rewritten whole (QSaveFile) on every write.
// Keys this program does not know are kept; the file is read again before
// each write, so keys written by others since are kept too. A missing or
// unparsable file (or one whose top level is not an object) reads as empty.
class JsonFilePreferences final : public PreferenceStore {
 public:
  explicit JsonFilePreferences(QString path);
  // "VeskTolv/preferences.json" in the XDG config home.
  static QString defaultPath();

  std::optional<nlohmann::json> value(const std::string& key) const override;
  void setValue(const std::string& key, const nlohmann::json& value) override;

  const QString& path() const { return path_; }
  // The error text of the last failed write, empty after a good one.
  const QString& lastError() const { return lastError_; }

 private:
  static nlohmann::json readObject(const QString& path);
  QString path_;
  nlohmann::json values_;
  QString lastError_;
};

// In memory, for tests: records every write.
class MemoryPreferences final : public PreferenceStore {
 public:
  MemoryPreferences() = default;
  explicit MemoryPreferences(std::map<std::string, nlohmann::json> values) : values_(std::move(values)) {}

  std::optional<nlohmann::json> value(const std::string& key) const override;
  void setValue(const std::string& key, const nlohmann::json& value) override;

  const std::map<std::string, nlohmann::json>& values() const { return values_; }
  // Every write in order.
  const std::vector<std::pair<std::string, nlohmann::json>>& writes() const { return writes_; }

 private:
  std::map<std::string, nlohmann::json> values_;
  std::vector<std::pair<std::string, nlohmann::json>> writes_;
};
