/*
 * Expands a sparse catalog recipe into the full parameter set, filling in whatever the recipe
 * leaves out. A section that is absent keeps the member defaults of RecipeParams; a section that
 * is present has its gaps filled by the fallbacks written here. The two sets of values agree, so
 * an empty "grade" means the same as none, and they must be changed together. Overlays and "fx"
 * passes end up in one list, in that order, while brush passes go to a list of their own.
 */
#include "recipe_params.h"

#include "recipe_catalog.h"

#include <optional>

namespace {

template <typename T>
T valueOr(const std::optional<T>& v, T fallback) {
  // Only absence triggers the fallback; an explicit 0 or empty string is kept.
  return v ? *v : fallback;
}

// The blend of an "fx" pass, by its name; any other name blends normally.
// The table keys "scanlines" (final s), so the filter "scanline" is not in it.
QString fxBlend(const QString& name) {
  struct Row {
    const char* name;
    const char* blend;
  };
  static constexpr Row rows[] = {
      {"metal", "overlay"}, {"emboss", "overlay"},     {"brushed", "screen"},
      {"blur", "screen"},   {"glitch", "screen"},      {"halftone", "multiply"},
      {"scanlines", "multiply"},
  };
  // The match is exact and case-sensitive, so "Blur" falls through to the normal blend.
  for (const Row& r : rows)
    if (name == QLatin1String(r.name)) return QString::fromLatin1(r.blend);
  return QStringLiteral("source-over");
}

}  // namespace

RecipeParams RecipeParams::from(const Recipe& recipe) {
  RecipeParams p;

  if (recipe.grade) {
    const RecipeGrade& g = *recipe.grade;
    p.exposure = valueOr(g.exposure, 0.0);
    p.contrast = valueOr(g.contrast, 0.0);
    p.saturation = valueOr(g.saturation, 1.0);
    p.temp = valueOr(g.temp, 0.0);
    p.tint = valueOr(g.tint, 0.0);
    p.highlights = valueOr(g.highlights, 0.0);
    p.shadows = valueOr(g.shadows, 0.0);
  }

  p.filter = valueOr(recipe.filter, QStringLiteral("none"));
  p.amount = valueOr(recipe.amount, 0.5);

  if (recipe.global) {
    const RecipeGlobal& g = *recipe.global;
    p.grain = valueOr(g.grain, 0.2);
    p.vignette = valueOr(g.vignette, 0.3);
    p.letterbox = valueOr(g.letterbox, 0.0);
    p.bg = valueOr(g.bg, QStringLiteral("#000000"));
  }

  if (recipe.overlays) {
    for (const RecipeFilter& f : *recipe.overlays) {
      // Unlike "fx" below, a pass of kind "none" is kept here and takes up a position in the list.
      const QString name = f.kind();
      OverlayParam o;
      o.filter = name;
      o.amount = valueOr(f.amount, 0.5);
      o.blend = valueOr(f.blend, QStringLiteral("source-over"));
      o.opacity = valueOr(f.opacity, 1.0);
      o.label = name.toUpper();
      o.mask = valueOr(f.mask, QStringLiteral("none"));
      o.tol = valueOr(f.tol, 30.0);
      p.overlays.push_back(std::move(o));
    }
  }

  if (recipe.fx) {
    for (const RecipeFilter& f : *recipe.fx) {
      const QString name = f.kind();
      // Skipped before anything is added, so it leaves no gap: two overlays followed by the fx
      // passes "none" and "blur" give three entries, with "blur" third.
      if (name == QLatin1String("none")) continue;
      OverlayParam o;
      o.filter = name;
      o.amount = valueOr(f.amount, 0.5);
      // The pass's own `blend`, `mask` and `tol` are not read for "fx"; mask and tol keep the
      // defaults of OverlayParam.
      o.blend = fxBlend(name);
      o.opacity = valueOr(f.opacity, 0.55);
      o.label = name.toUpper();
      p.overlays.push_back(std::move(o));
    }
  }

  if (recipe.brush) {
    const RecipeBrush& b = *recipe.brush;
    if (b.overlays) {
      for (const RecipeFilter& f : *b.overlays) {
        const QString name = f.kind();
        OverlayParam o;
        o.filter = name;
        o.amount = valueOr(f.amount, 0.6);
        o.blend = valueOr(f.blend, QStringLiteral("screen"));
        o.opacity = valueOr(f.opacity, 0.9);
        o.label = QStringLiteral("BRUSH ") + name.toUpper();
        p.brushOverlays.push_back(std::move(o));
      }
    }
    // Set even when the brush has no overlays, in which case hasBrush() is still false.
    p.burnTint = valueOr(b.tint, QStringLiteral("#ff6a2a"));
    p.burnOpacity = valueOr(b.tintOpacity, 0.5);
    p.burnBlend = valueOr(b.tintBlend, QStringLiteral("screen"));
  }

  p.brushAmount = 0.85;  // a recipe cannot set it
  return p;
}
