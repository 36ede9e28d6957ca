// The recipe catalog: the tree of one-click recipes decoded from
// "looks/recipes/manifest.json" under the looks root. Decoding is strict and
// all or nothing (see strict_json.h): a required member missing or null, or
// any member of the wrong JSON type anywhere in the tree, fails the file.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One filter pass (extra "fx" pass, blended overlay or brush pass).
struct RecipeFilter {
  std::optional<QString> type;
  std::optional<QString> filter;
  std::optional<double> amount;
  std::optional<QString> blend;
  std::optional<double> opacity;
  std::optional<QString> mask;
  std::optional<double> tol;

  RecipeFilter(std::optional<QString> type = std::nullopt, std::optional<QString> filter = std::nullopt,
               std::optional<double> amount = std::nullopt, std::optional<QString> blend = std::nullopt,
               std::optional<double> opacity = std::nullopt, std::optional<QString> mask = std::nullopt,
               std::optional<double> tol = std::nullopt)
      : type(std::move(type)), filter(std::move(filter)), amount(amount), blend(std::move(blend)),
        opacity(opacity), mask(std::move(mask)), tol(tol) {}

  // The filter name the pass stands for: "filter", else "type", else "none".
  QString kind() const;

  bool operator==(const RecipeFilter&) const = default;
};

// The base grade: seven optional numbers.
struct RecipeGrade {
  std::optional<double> exposure;
  std::optional<double> contrast;
  std::optional<double> saturation;
  std::optional<double> temp;
  std::optional<double> tint;
  std::optional<double> highlights;
  std::optional<double> shadows;

  RecipeGrade(std::optional<double> exposure = std::nullopt, std::optional<double> contrast = std::nullopt,
              std::optional<double> saturation = std::nullopt, std::optional<double> temp = std::nullopt,
              std::optional<double> tint = std::nullopt, std::optional<double> highlights = std::nullopt,
              std::optional<double> shadows = std::nullopt)
      : exposure(exposure), contrast(contrast), saturation(saturation), temp(temp), tint(tint),
        highlights(highlights), shadows(shadows) {}

  bool operator==(const RecipeGrade&) const = default;
};

// Document-wide settings.
struct RecipeGlobal {
  std::optional<double> grain;
  std::optional<double> vignette;
  std::optional<double> letterbox;
  std::optional<QString> bg;

  RecipeGlobal(std::optional<double> grain = std::nullopt, std::optional<double> vignette = std::nullopt,
               std::optional<double> letterbox = std::nullopt, std::optional<QString> bg = std::nullopt)
      : grain(grain), vignette(vignette), letterbox(letterbox), bg(std::move(bg)) {}

  bool operator==(const RecipeGlobal&) const = default;
};

// What a painted brush mask adds.
struct RecipeBrush {
  std::optional<std::vector<RecipeFilter>> overlays;
  std::optional<QString> tint;
  std::optional<double> tintOpacity;
  std::optional<QString> tintBlend;

  RecipeBrush(std::optional<std::vector<RecipeFilter>> overlays = std::nullopt,
              std::optional<QString> tint = std::nullopt, std::optional<double> tintOpacity = std::nullopt,
              std::optional<QString> tintBlend = std::nullopt)
      : overlays(std::move(overlays)), tint(std::move(tint)), tintOpacity(tintOpacity),
        tintBlend(std::move(tintBlend)) {}

  bool operator==(const RecipeBrush&) const = default;
};

// One recommended element layer; each present override replaces the added
// layer's default.
struct RecipeComponent {
  QString kind;
  std::optional<double> opacity;
  std::optional<double> scale;
  std::optional<QString> blend;
  std::optional<QString> filter;
  std::optional<double> amount;

  RecipeComponent(QString kind = QString(), std::optional<double> opacity = std::nullopt,
                  std::optional<double> scale = std::nullopt, std::optional<QString> blend = std::nullopt,
                  std::optional<QString> filter = std::nullopt, std::optional<double> amount = std::nullopt)
      : kind(std::move(kind)), opacity(opacity), scale(scale), blend(std::move(blend)),
        filter(std::move(filter)), amount(amount) {}

  bool operator==(const RecipeComponent&) const = default;
};

// One recipe.
struct Recipe {
  QString id;
  QString name;
  QString sub;
  std::optional<QString> ref;
  std::optional<QString> lut;
  std::optional<RecipeGrade> grade;
  std::optional<QString> filter;
  std::optional<double> amount;
  std::optional<std::vector<RecipeFilter>> fx;
  std::optional<std::vector<RecipeFilter>> overlays;
  std::optional<RecipeGlobal> global;
  std::optional<RecipeBrush> brush;
  std::optional<std::vector<RecipeComponent>> components;

  Recipe(QString id = QString(), QString name = QString(), QString sub = QString(),
         std::optional<QString> ref = std::nullopt, std::optional<QString> lut = std::nullopt,
         std::optional<RecipeGrade> grade = std::nullopt, std::optional<QString> filter = std::nullopt,
         std::optional<double> amount = std::nullopt,
         std::optional<std::vector<RecipeFilter>> fx = std::nullopt,
         std::optional<std::vector<RecipeFilter>> overlays = std::nullopt,
         std::optional<RecipeGlobal> global = std::nullopt, std::optional<RecipeBrush> brush = std::nullopt,
         std::optional<std::vector<RecipeComponent>> components = std::nullopt)
      : id(std::move(id)), name(std::move(name)), sub(std::move(sub)), ref(std::move(ref)),
        lut(std::move(lut)), grade(std::move(grade)), filter(std::move(filter)), amount(amount),
        fx(std::move(fx)), overlays(std::move(overlays)), global(std::move(global)),
        brush(std::move(brush)), components(std::move(components)) {}

  bool operator==(const Recipe&) const = default;
};

// One folder of the recipe tree; groups nest (at most 64 levels in a file
// that decodes).
struct RecipeGroup {
  QString id;
  QString name;
  std::optional<QString> sub;
  std::optional<std::vector<Recipe>> recipes;
  std::optional<std::vector<RecipeGroup>> children;

  RecipeGroup(QString id = QString(), QString name = QString(), std::optional<QString> sub = std::nullopt,
              std::optional<std::vector<Recipe>> recipes = std::nullopt,
              std::optional<std::vector<RecipeGroup>> children = std::nullopt);

  // The group's own recipes, then each child's allRecipes, in file order
  // (pre-order, duplicates kept). Built anew on each call.
  std::vector<Recipe> allRecipes() const;

  bool operator==(const RecipeGroup&) const;
};

// One LUT file that recipes may name.
struct RecipeLut {
  QString id;
  QString name;
  QString file;

  RecipeLut(QString id = QString(), QString name = QString(), QString file = QString())
      : id(std::move(id)), name(std::move(name)), file(std::move(file)) {}

  bool operator==(const RecipeLut&) const = default;
};

// The recipes manifest's top-level object.
struct RecipeManifest {
  std::vector<RecipeLut> luts;
  std::vector<RecipeGroup> groups;

  RecipeManifest(std::vector<RecipeLut> luts = {}, std::vector<RecipeGroup> groups = {})
      : luts(std::move(luts)), groups(std::move(groups)) {}

  // Decodes the bytes of a recipes manifest; absent when the file breaks any
  // rule. Pure; never throws.
  static std::optional<RecipeManifest> decode(const QByteArray& bytes);

  bool operator==(const RecipeManifest&) const = default;
};

// Groups nested deeper than this fail the file.
inline constexpr int kMaxRecipeGroupDepth = 64;
