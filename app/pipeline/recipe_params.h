// The editable parameters of a recipe: the complete set of values that the
// sliders change and that the document writer turns into a core document,
// derived from a sparse catalog recipe by RecipeParams::from.
#pragma once

#include <QString>
#include <QUuid>

#include <vector>

struct Recipe;

// One blended filter pass of a recipe. Identified by `id` inside its list;
// equality compares all eight members, the id included.
struct OverlayParam {
  QUuid id = QUuid::createUuid();
  QString filter{};
  double amount = 0;
  QString blend{};
  double opacity = 0;
  QString label{};
  QString mask = QStringLiteral("none");
  double tol = 30;

  bool operator==(const OverlayParam&) const = default;
};

// The editable parameter set of a recipe. Aggregate in declaration order, so
// any subset can be given with designated initialisers; the defaults are the
// parameters of a recipe that states nothing.
struct RecipeParams {
  double exposure = 0;
  double contrast = 0;
  double saturation = 1;
  double temp = 0;
  double tint = 0;
  double highlights = 0;
  double shadows = 0;
  QString filter = QStringLiteral("none");
  double amount = 0.5;
  double grain = 0.2;
  double vignette = 0.3;
  double letterbox = 0;
  QString bg = QStringLiteral("#000000");
  std::vector<OverlayParam> overlays{};
  std::vector<OverlayParam> brushOverlays{};
  double brushAmount = 0.85;
  QString burnTint = QStringLiteral("#ff6a2a");
  double burnOpacity = 0.5;
  QString burnBlend = QStringLiteral("screen");

  bool operator==(const RecipeParams&) const = default;

  // True exactly when the recipe has passes painted through the brush mask.
  bool hasBrush() const { return !brushOverlays.empty(); }

  // The parameters that applying the recipe starts from. Missing members take
  // their defaults; present ones are taken unclamped. Every pass gets a fresh
  // id, so two derivations of one recipe are not equal. Never fails.
  static RecipeParams from(const Recipe& recipe);
};

// One element layer as handed to the document writer.
struct ElementSpec {
  int id = 0;  // the document layer id (1000 + position in the layer list)
  QString dataURL{};
  QString blend = QStringLiteral("source-over");
  double opacity = 1;
  double scale = 0.5;
  double x = 0;
  double y = 0;
  double rot = 0;
  QString filter = QStringLiteral("none");
  double amount = 0;

  bool operator==(const ElementSpec&) const = default;
};
