// Helpers for the fuzz targets that drive the application model: a model on
// fake services (jobs held until the target runs them, timers fired by hand,
// panels that answer one path, preferences in a map) over scratch folders.
#pragma once

#include "app_fuzz.h"
#include "vesk_model.h"

#include <QCoreApplication>
#include <QDir>

#include <map>
#include <memory>
#include <string>

namespace appfuzz {

// Preferences in a map that keeps no history of writes (a fuzzer calls the
// store millions of times).
class MapPreferences final : public PreferenceStore {
 public:
  std::optional<nlohmann::json> value(const std::string& key) const override {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void setValue(const std::string& key, const nlohmann::json& v) override { values[key] = v; }
  std::map<std::string, nlohmann::json> values;
};

// Panels that answer every request with the one path set last (empty:
// cancelled) and keep no log (a fuzzer asks millions of times).
class AnswerPanels final : public FilePanels {
 public:
  std::optional<QString> openFile(const QString&, const QStringList&) override { return pick(); }
  std::vector<QString> openFiles(const QString&, const QStringList&) override {
    if (answer.isEmpty()) return {};
    return {answer};
  }
  std::optional<QString> chooseFolder(const QString&) override { return pick(); }
  std::optional<QString> saveFile(const QString&, const QString&, const QStringList&, const QString&) override {
    return pick();
  }
  QString answer;

 private:
  std::optional<QString> pick() const {
    if (answer.isEmpty()) return std::nullopt;
    return answer;
  }
};

struct ModelFakes {
  std::shared_ptr<ManualExecutor> jobs = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  std::shared_ptr<AnswerPanels> panels = std::make_shared<AnswerPanels>();
  std::shared_ptr<MapPreferences> prefs = std::make_shared<MapPreferences>();

  // Services over the given looks root (none: no looks root), resources and
  // Application Support folders.
  ModelServices services(const LooksRoot& root, const QString& resources, const QString& support) const {
    ModelServices s;
    s.jobs = jobs;
    s.timers = timers;
    s.panels = panels;
    s.preferences = prefs;
    s.clockMs = [] { return qint64(1'700'000'000'000); };
    s.looksRoot = root;
    s.resourcesFolder = resources;
    s.applicationSupport = support;
    return s;
  }

  // Runs every held job, delivers the results and fires the pending timers,
  // a bounded number of rounds.
  void drain() const {
    for (int round = 0; round < 4; ++round) {
      jobs->runAll();
      deliverPosted();
      if (timers->fireAll() == 0 && jobs->size() == 0) break;
    }
  }
};

// A folder under the scratch folder, made when missing.
inline QString folder(const QString& relative) {
  const QString path = QDir(scratch()).filePath(relative);
  QDir().mkpath(path);
  return path;
}

// Makes an empty scratch folder the current directory, so that a file the
// model writes or reads through a relative path shows up there (and nothing
// lands in the folder the fuzzer was started from).
inline QString enterScratchCwd() {
  const QString cwd = folder(QStringLiteral("cwd"));
  require(QDir::setCurrent(cwd));
  return cwd;
}

inline bool isEmptyFolder(const QString& path) {
  return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

}  // namespace appfuzz
