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

// A recipes manifest whose top-level groups hold `first` and `second`
// recipes, the second with a nested group of `nested`.
inline QByteArray recipesManifest(int first, int second, int nested) {
  const auto recipes = [](const char* prefix, int n) {
    QByteArray out = "[";
    for (int i = 0; i < n; ++i) {
      if (i) out += ",";
      out += QByteArray("{\"id\": \"") + prefix + QByteArray::number(i) + "\", \"name\": \"R" +
             QByteArray::number(i) + "\", \"sub\": \"s\"}";
    }
    return out + "]";
  };
  return "{\"luts\": [], \"groups\": [{\"id\": \"zalu\", \"name\": \"Zalu\", \"recipes\": " +
         recipes("a", first) + "}, {\"id\": \"g2\", \"name\": \"G2\", \"recipes\": " + recipes("b", second) +
         ", \"children\": [{\"id\": \"g3\", \"name\": \"G3\", \"recipes\": " + recipes("c", nested) +
         "}]}]}";
}

inline QImage solid(int w, int h, QColor c) {
  QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
  image.fill(c);
  return image;
}

// A small complete looks root at top/assets with its passports beside it:
//  looks l1 (a cube), l2 (missing file), l3 (text that is no LUT) in brands
//  b1 and b2; 12 recipes; one signature s1; materials m1 (300 x 100),
//  m2 (50 x 20) and m3 (missing); one passport p1.
inline QString buildLooksRoot(const QString& top) {
  const QString root = QDir(top).filePath("assets");
  put(root, "looks/builtin/manifest.json", R"({
    "brands": [{"id": "b1", "name": "B1", "looks": ["l1", "l2", "l3"]}, {"id": "b2", "name": "B2", "looks": []}],
    "luts": [{"id": "l1", "name": "L1", "brand": "b1", "file": "looks/builtin/l1.cube"},
             {"id": "l2", "name": "L2", "brand": "b1", "file": "looks/builtin/missing.cube"},
             {"id": "l3", "name": "L3", "brand": "b1", "file": "looks/builtin/bad.cube"}]})");
  put(root, "looks/builtin/l1.cube", cube2(0.5));
  put(root, "looks/builtin/bad.cube", "hello, not a table\n");
  put(root, "looks/recipes/manifest.json", recipesManifest(3, 5, 4));
  put(root, "signatures/manifest.json", R"({"margin": 0.04,
    "signatures": [{"id": "s1", "name": "S1", "file": "signatures/s1.png", "kind": "mark"}],
    "placements": [{"id": "br", "name": "BR", "h": "right", "v": "bottom"}],
    "sizes": [{"id": "m", "name": "M", "markHeight": 0.05, "wordWidth": 0.2}]})");
  putImage(root, "signatures/s1.png", solid(10, 6, Qt::white));
  put(root, "materials/manifest.json", R"({
    "categories": [{"id": "tex", "name": "Textures", "kind": "texture"}],
    "items": [{"id": "m1", "name": "M1", "category": "tex", "kind": "texture", "file": "tex/big.png"},
              {"id": "m2", "name": "M2", "category": "tex", "kind": "texture", "file": "tex/small.png"},
              {"id": "m3", "name": "M3", "category": "tex", "kind": "texture", "file": "tex/missing.png"}]})");
  putImage(root, "materials/tex/big.png", solid(300, 100, Qt::green));
  putImage(root, "materials/tex/small.png", solid(50, 20, Qt::blue));
  put(top, "passports/manifest.json", R"({"passports": [{"id": "p1", "name": "P1", "file": "p1.json"}]})");
  return root;
}

}  // namespace ModelFixture
