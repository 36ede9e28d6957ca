// Shared pieces of the model tests: a model on fake services (jobs held until
// the test runs them, timers fired by hand, scripted panels, preferences in
// memory) over folders the test builds.
#pragma once

#include "test_support.h"
#include "vesk_model.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace ModelFixture {

// Writes text into root/relative, creating folders.
inline void put(const QString& root, const QString& relative, const QByteArray& bytes) {
  ASSERT_TRUE(TestSupport::writeAll(QDir(root).filePath(relative), bytes)) << relative.toStdString();
}

inline void putImage(const QString& root, const QString& relative, const QImage& image) {
  const QString path = QDir(root).filePath(relative);
  QDir().mkpath(QFileInfo(path).path());
  ASSERT_TRUE(image.save(path, "PNG")) << relative.toStdString();
}

// A size-2 identity cube; `scale` multiplies every output.
inline QByteArray cube2(double scale = 1.0) {
  QByteArray text = "LUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r)
        text += QByteArray::number(r * scale, 'f', 6) + ' ' + QByteArray::number(g * scale, 'f', 6) + ' ' +
                QByteArray::number(b * scale, 'f', 6) + '\n';
  return text;
}

struct Fakes {
  std::shared_ptr<ManualExecutor> jobs = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
  std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
  QTemporaryDir support;    // Application Support
  QTemporaryDir resources;  // an empty resources folder unless the test fills it

  // Services over the given looks root (absent: none).
  ModelServices services(const LooksRoot& root) const {
    ModelServices s;
    s.jobs = jobs;
    s.timers = timers;
    s.panels = panels;
    s.preferences = prefs;
    s.clockMs = [] { return qint64(1'700'000'000'000); };
    s.looksRoot = root;
    s.resourcesFolder = resources.path();
    s.applicationSupport = support.path();
    return s;
  }
};

// Runs every held job and delivers the posted results.
inline void drain(ManualExecutor& jobs) {
  jobs.runAll();
  deliverPosted();
}

// Keeps the current directory in a fresh empty folder for the test's life, so
// the current-directory candidates of the catalogs find nothing by accident.
class ScopedCwd {
 public:
  ScopedCwd() : old_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
  ~ScopedCwd() { QDir::setCurrent(old_); }
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QString old_;
};

}  // namespace ModelFixture
