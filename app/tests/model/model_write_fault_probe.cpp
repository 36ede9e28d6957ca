// A child for the model's write-fault tests: one kind of the model's file
// writes, through the model's own operation, once or over and over, so that
// its parent can limit its file size, make the target folder read-only or
// kill it at any moment and then look at what is left.
//   app_model_write_fault_probe prepare <home>
//   app_model_write_fault_probe <kind> <home> <target> <first> <loops>
// Kinds: project (saveProject), png8 (exportPNG), recipe16 (exportRecipePNG),
// project16 (exportProjectPNG), cube (exportLabCube), cubes
// (exportLabCompareCubes; the target is the chosen folder), import
// (importUserMaterials), logo (addLogoFile; for both the target is the
// Application Support folder) and prefs (the theme preference; the target is
// the preference file).
// "prepare" writes the inputs into <home>/in. Write i uses variant
// (first + i) % 2 of the inputs, so that two runs with first 0 and 1 give the
// two possible files. Prints "ready" once the model is set up and
// "status: " + the status line the write reports after each write (for
// prefs, the store's error text, empty after a good write); loops 0 means
// forever. The model's folders, preferences and panels all point into
// <home> or at the target: it writes nowhere else. Leaves through _exit so
// that its exit code is its own under the leak checker too.
#include "model_services.h"
#include "preferences.h"
#include "vesk_model.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  ::_exit(code);
}

void say(const char* tag, const QString& text) {
  std::printf("%s%s\n", tag, text.toUtf8().constData());
  std::fflush(stdout);
}

QString in(const QString& home, const char* name) { return QDir(home).filePath(QStringLiteral("in/") + name); }

// Noise that PNG cannot shrink, from a fixed seed.
QImage noise(int w, int h, uint32_t seed) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = 0xff000000u | (seed >> 8);
    }
  }
  return image;
}

// A 33-point cube whose outputs are the inputs raised to `power`.
QByteArray powerCube(double power) {
  constexpr int n = 33;
  QByteArray text = "LUT_3D_SIZE 33\n";
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const auto v = [&](int i) { return std::pow(double(i) / (n - 1), power); };
        text += QByteArray(QString::asprintf("%.6f %.6f %.6f\n", v(r), v(g), v(b)).toLatin1());
      }
  return text;
}

// Dark ink on white, for the logo import.
QImage ring() {
  QImage image(96, 64, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 16; y < 48; ++y)
    for (int x = 20; x < 76; ++x)
      if (x < 28 || x >= 68 || y < 24 || y >= 40) image.setPixel(x, y, qRgb(10, 10, 10));
  return image;
}

bool writeInput(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

struct Probe {
  QString home;
  std::shared_ptr<ManualExecutor> jobs = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
  std::shared_ptr<PreferenceStore> prefs = std::make_shared<MemoryPreferences>();
  std::unique_ptr<VeskModel> model;
  qint64 clock = 1'700'000'000'000;

  void start(const QString& support) {
    ModelServices s;
    s.jobs = jobs;
    s.timers = timers;
    s.panels = panels;
    s.preferences = prefs;
    s.clockMs = [this] { return clock++; };
    s.looksRoot = LooksRoot();  // set, but no looks root
    s.resourcesFolder = QDir(home).filePath(QStringLiteral("resources"));
    s.applicationSupport = support;
    model = std::make_unique<VeskModel>(s);
  }
  void drain() {
    jobs->runAll();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  VeskModel& m() { return *model; }
};

int prepare(const QString& home) {
  QDir().mkpath(QDir(home).filePath(QStringLiteral("in")));
  QDir().mkpath(QDir(home).filePath(QStringLiteral("resources")));
  QDir().mkpath(QDir(home).filePath(QStringLiteral("support")));
  bool ok = noise(800, 600, 28).save(in(home, "photo.png"), "PNG") &&
            noise(800, 600, 29).save(in(home, "photoB.png"), "PNG") &&
            noise(64, 48, 1).save(in(home, "matA.png"), "PNG") && noise(48, 64, 2).save(in(home, "matB.png"), "PNG") &&
            ring().save(in(home, "ring.png"), "PNG") && writeInput(in(home, "cubeA.cube"), powerCube(1.0)) &&
            writeInput(in(home, "cubeB.cube"), powerCube(2.2));
  if (!ok) return 4;
  // Two project documents of two photos.
  Probe p;
  p.home = home;
  p.start(QDir(home).filePath(QStringLiteral("support")));
  for (int v = 0; v < 2; ++v) {
    p.m().load(in(home, v ? "photoB.png" : "photo.png"));
    p.panels->push(in(home, v ? "projectB.vesk.json" : "projectA.vesk.json"));
    p.m().saveProject();
    if (!p.m().recipeStatus().startsWith(QStringLiteral("Saved "))) return 4;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 3) return 2;
  const std::string kind = argv[1];
  const QString home = QString::fromLocal8Bit(argv[2]);
  // Everything the platform keeps per user goes below the given home.
  qputenv("HOME", home.toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", QDir(home).filePath(QStringLiteral("config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", QDir(home).filePath(QStringLiteral("data")).toLocal8Bit());
  qputenv("XDG_CACHE_HOME", QDir(home).filePath(QStringLiteral("cache")).toLocal8Bit());
  qputenv("XDG_STATE_HOME", QDir(home).filePath(QStringLiteral("state")).toLocal8Bit());
  const QString runtime = QDir(home).filePath(QStringLiteral("runtime"));
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
  QGuiApplication app(argc, argv);
  QDir::setCurrent(home);
  if (kind == "prepare") leave(prepare(home));
  if (argc != 6) return 2;
  const QString target = QString::fromLocal8Bit(argv[3]);
  const int first = std::atoi(argv[4]);
  const long long loops = std::atoll(argv[5]);

  Probe p;
  p.home = home;
  QString support = QDir(home).filePath(QStringLiteral("support"));
  if (kind == "import" || kind == "logo") support = target;
  if (kind == "prefs") p.prefs = std::make_shared<JsonFilePreferences>(target);
  p.start(support);
  VeskModel& m = p.m();

  // Set-up of each kind; `write(v)` then does one write of variant v and
  // returns its status line.
  std::function<QString(int)> write;
  std::optional<ProjectResult> renders[2];
  if (kind == "project" || kind == "png8" || kind == "recipe16") {
    m.load(in(home, "photo.png"));
    if (!m.status().startsWith(QStringLiteral("800 × 600"))) leave(4);
  }
  if (kind == "project") {
    write = [&](int v) {
      m.assignSignScale(v ? 0.2 : 0.1);
      p.panels->push(target);
      m.saveProject();
      return m.recipeStatus();
    };
  } else if (kind == "png8") {
    write = [&](int v) {
      m.assignBars(v ? 0.1 : 0);
      p.panels->push(target);
      m.exportPNG();
      return m.status();
    };
  } else if (kind == "recipe16") {
    // Two real renders of one recipe at two exposures.
    m.applyRecipe(Recipe(QStringLiteral("probe"), QStringLiteral("Probe"), QStringLiteral("sub")));
    for (int v = 0; v < 2; ++v) {
      m.modifyParams([v](RecipeParams& params) { params.exposure = v ? 0.5 : 0; });
      m.renderRecipeNow();
      p.drain();
      if (!m.recipeResult()) leave(4);
      renders[v] = *m.recipeResult();
    }
    write = [&](int v) {
      m.assignRecipeResult(renders[v]);
      p.panels->push(target);
      m.exportRecipePNG();
      return m.recipeStatus();
    };
  } else if (kind == "project16") {
    write = [&](int v) {
      p.panels->push(in(home, v ? "projectB.vesk.json" : "projectA.vesk.json"));
      m.openProject();
      p.panels->push(target);
      m.exportProjectPNG();
      return m.projectLine();
    };
  } else if (kind == "cube") {
    write = [&](int v) {
      p.panels->push(in(home, v ? "cubeB.cube" : "cubeA.cube"));
      m.loadLabCube();
      p.drain();
      p.panels->push(target);
      m.exportLabCube();
      p.drain();
      return m.labStatus();
    };
  } else if (kind == "cubes") {
    QDir().mkpath(target);  // a folder chosen in the panel exists
    // The comparison's rows as the batch export gets them; a "/" in an id
    // becomes "_" in the file name.
    std::string texts[2];
    for (int v = 0; v < 2; ++v) {
      QFile f(in(home, v ? "cubeB.cube" : "cubeA.cube"));
      if (!f.open(QIODevice::ReadOnly)) leave(4);
      texts[v] = f.readAll().toStdString();
    }
    write = [&m, &p, target, texts](int v) {
      std::vector<LutLab::LabCompareRow> rows;
      for (const char* id : {"warm", "bw/classic"}) {
        LutLab::LabCompareRow row;
        row.id = QString::fromLatin1(id);
        row.name = row.id;
        row.cube = texts[v];
        rows.push_back(row);
      }
      m.assignLabCompare(rows);
      p.panels->push(target);
      m.exportLabCompareCubes();
      return m.labStatus();
    };
  } else if (kind == "import") {
    write = [&](int v) {
      p.panels->push(std::vector<QString>{in(home, v ? "matB.png" : "matA.png")});
      m.importUserMaterials();
      return m.materialNote();
    };
  } else if (kind == "logo") {
    write = [&](int) {
      p.panels->push(in(home, "ring.png"));
      m.addLogoFile();
      return m.recipeStatus();
    };
  } else if (kind == "prefs") {
    auto* store = static_cast<JsonFilePreferences*>(p.prefs.get());
    write = [&m, store](int v) {
      m.assignTheme(v ? TolvTheme::white : TolvTheme::dark);
      return store->lastError();
    };
  } else {
    return 2;
  }

  say("ready", QString());
  for (long long i = 0; loops == 0 || i < loops; ++i) say("status: ", write(int((first + i) % 2)));
  leave(0);
}
