// Paints brush dabs through the model and writes the mask and its overlay
// picture for the NumPy model of the dab.
//
// Usage: app_recipe_brush_probe <mask-out> <overlay-out>, commands on stdin:
//   size S      sets brushSize
//   dab X Y     paints one dab at canvas coordinates (X, Y)
// The mask file gets canvas x canvas bytes; the overlay file the picture's
// RGBA bytes row by row. Prints "format <n> renders-pending <k>" at the end.
#include "vesk_model.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <mask-out> <overlay-out>\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir support, resources;

  ModelServices services;
  services.jobs = std::make_shared<ManualExecutor>();
  auto timers = std::make_shared<ManualTimers>();
  services.timers = timers;
  services.panels = std::make_shared<ScriptedPanels>();
  services.preferences = std::make_shared<MemoryPreferences>();
  services.clockMs = [] { return qint64(0); };
  services.looksRoot = LooksRoot();
  services.resourcesFolder = resources.path();
  services.applicationSupport = support.path();
  VeskModel model(services);

  Recipe recipe(QStringLiteral("brush"), QStringLiteral("Brush"));
  recipe.brush = RecipeBrush(std::vector<RecipeFilter>{RecipeFilter(std::nullopt, QStringLiteral("glow"))});
  model.applyRecipe(recipe);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "size") {
      std::string v;
      in >> v;
      model.assignBrushSize(QByteArray::fromStdString(v).toDouble());
    } else if (word == "dab") {
      std::string x, y;
      in >> x >> y;
      model.paintBrush(QByteArray::fromStdString(x).toDouble(), QByteArray::fromStdString(y).toDouble());
    }
  }

  QFile mask(QString::fromLocal8Bit(argv[1]));
  if (!mask.open(QIODevice::WriteOnly) || mask.write(model.brushMask()) != model.brushMask().size()) return 1;
  QFile overlay(QString::fromLocal8Bit(argv[2]));
  if (!overlay.open(QIODevice::WriteOnly)) return 1;
  int format = -1;
  if (model.brushMaskImage()) {
    const QImage& img = *model.brushMaskImage();
    format = int(img.format());
    for (int y = 0; y < img.height(); ++y)
      overlay.write(reinterpret_cast<const char*>(img.constScanLine(y)), qint64(img.width()) * 4);
  }
  std::printf("format %d renders-pending %d\n", format, timers->pendingCount());
  return 0;
}
