/*
 * Turns the bytes of a recipes manifest into a tree of typed records, and offers lookups over that
 * tree. RecipeManifest::decode walks the JSON from the top: a small decoder per record type chains
 * its field readers with &&, so the first reader that fails stops its record, and the false
 * travels up through the enclosing arrays until the whole manifest is absent. Groups are decoded
 * by recursion, with the nesting depth passed along as the only context. Nothing is kept between
 * calls.
 */
#include "recipe_catalog.h"

#include "strict_json.h"

QString RecipeFilter::kind() const {
  // Presence decides, not content: a "filter" given as an empty string still wins over "type", and
  // the result is then empty rather than "none".
  if (filter) return *filter;
  if (type) return *type;
  return QStringLiteral("none");
}

RecipeGroup::RecipeGroup(QString id, QString name, std::optional<QString> sub,
                         std::optional<std::vector<Recipe>> recipes,
                         std::optional<std::vector<RecipeGroup>> children)
    : id(std::move(id)), name(std::move(name)), sub(std::move(sub)), recipes(std::move(recipes)),
      children(std::move(children)) {}

// Recursive: comparing `children` calls this operator again for the nested groups. An absent list
// and a present but empty one are not equal.
bool RecipeGroup::operator==(const RecipeGroup& other) const {
  return id == other.id && name == other.name && sub == other.sub && recipes == other.recipes &&
         children == other.children;
}

std::vector<Recipe> RecipeGroup::allRecipes() const {
  std::vector<Recipe> out;
  if (recipes) out.insert(out.end(), recipes->begin(), recipes->end());
  if (children) {
    for (const RecipeGroup& child : *children) {
      // The child returns its own flat list, which is then copied in behind what is already there.
      // A group with recipes A and B and two children holding C and D gives A, B, C, D. A recipe
      // three levels down is copied three times on its way to the top.
      std::vector<Recipe> sub = child.allRecipes();
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

namespace {

using StrictJson::Json;
namespace sj = StrictJson;

bool decodeFilter(const Json& o, RecipeFilter& f) {
  // With no required member, an empty object decodes to a filter with nothing set, whose kind() is
  // "none".
  return sj::optionalString(o, "type", f.type) && sj::optionalString(o, "filter", f.filter) &&
         sj::optionalNumber(o, "amount", f.amount) && sj::optionalString(o, "blend", f.blend) &&
         sj::optionalNumber(o, "opacity", f.opacity) && sj::optionalString(o, "mask", f.mask) &&
         sj::optionalNumber(o, "tol", f.tol);
}

bool decodeFilters(const Json& o, const char* key, std::optional<std::vector<RecipeFilter>>& out) {
  return sj::optionalArrayOf(o, key, out, sj::objectElement<RecipeFilter>(decodeFilter));
}

bool decodeGrade(const Json& o, RecipeGrade& g) {
  return sj::optionalNumber(o, "exposure", g.exposure) && sj::optionalNumber(o, "contrast", g.contrast) &&
         sj::optionalNumber(o, "saturation", g.saturation) && sj::optionalNumber(o, "temp", g.temp) &&
         sj::optionalNumber(o, "tint", g.tint) && sj::optionalNumber(o, "highlights", g.highlights) &&
         sj::optionalNumber(o, "shadows", g.shadows);
}

bool decodeGlobal(const Json& o, RecipeGlobal& g) {
  return sj::optionalNumber(o, "grain", g.grain) && sj::optionalNumber(o, "vignette", g.vignette) &&
         sj::optionalNumber(o, "letterbox", g.letterbox) && sj::optionalString(o, "bg", g.bg);
}

bool decodeBrush(const Json& o, RecipeBrush& b) {
  return decodeFilters(o, "overlays", b.overlays) && sj::optionalString(o, "tint", b.tint) &&
         sj::optionalNumber(o, "tintOpacity", b.tintOpacity) && sj::optionalString(o, "tintBlend", b.tintBlend);
}

bool decodeComponent(const Json& o, RecipeComponent& c) {
  return sj::requiredString(o, "kind", c.kind) && sj::optionalNumber(o, "opacity", c.opacity) &&
         sj::optionalNumber(o, "scale", c.scale) && sj::optionalString(o, "blend", c.blend) &&
         sj::optionalString(o, "filter", c.filter) && sj::optionalNumber(o, "amount", c.amount);
}

// An optional object member decoded into an optional record.
template <class T, class F>
bool optionalRecord(const Json& o, const char* key, std::optional<T>& out, F decode) {
  const Json* m = nullptr;
  if (!sj::optionalObject(o, key, m)) return false;
  // A true return with `m` still null means that the member is absent, which is a success; `out`
  // is cleared so that it holds no earlier value.
  if (!m) {
    out.reset();
    return true;
  }
  // Decoded into a local first, so a failure half way through leaves `out` as it was.
  T value;
  if (!decode(*m, value)) return false;
  out = std::move(value);
  return true;
}

bool decodeRecipe(const Json& o, Recipe& r) {
  // "sub" is required for a recipe but optional for a group.
  return sj::requiredString(o, "id", r.id) && sj::requiredString(o, "name", r.name) &&
         sj::requiredString(o, "sub", r.sub) && sj::optionalString(o, "ref", r.ref) &&
         sj::optionalString(o, "lut", r.lut) && optionalRecord(o, "grade", r.grade, decodeGrade) &&
         sj::optionalString(o, "filter", r.filter) && sj::optionalNumber(o, "amount", r.amount) &&
         decodeFilters(o, "fx", r.fx) && decodeFilters(o, "overlays", r.overlays) &&
         optionalRecord(o, "global", r.global, decodeGlobal) && optionalRecord(o, "brush", r.brush, decodeBrush) &&
         sj::optionalArrayOf(o, "components", r.components, sj::objectElement<RecipeComponent>(decodeComponent));
}

// `depth` is 1 for a top-level group.
bool decodeGroup(const Json& o, RecipeGroup& g, int depth) {
  // Tested before any member is read, which also bounds the recursion: a group at level 64
  // decodes, and a child inside it arrives with depth 65 and fails the file.
  if (depth > kMaxRecipeGroupDepth) return false;
  return sj::requiredString(o, "id", g.id) && sj::requiredString(o, "name", g.name) &&
         sj::optionalString(o, "sub", g.sub) &&
         sj::optionalArrayOf(o, "recipes", g.recipes, sj::objectElement<Recipe>(decodeRecipe)) &&
         sj::optionalArrayOf(o, "children", g.children, [depth](const Json& e, RecipeGroup& child) {
           // The type test must come first, because decodeGroup looks members up by key and so
           // needs an object.
           return e.is_object() && decodeGroup(e, child, depth + 1);
         });
}

bool decodeLut(const Json& o, RecipeLut& l) {
  return sj::requiredString(o, "id", l.id) && sj::requiredString(o, "name", l.name) &&
         sj::requiredString(o, "file", l.file);
}

}  // namespace

std::optional<RecipeManifest> RecipeManifest::decode(const QByteArray& bytes) {
  return sj::decodeObject<RecipeManifest>(bytes, [](const Json& o, RecipeManifest& m) {
    // "luts" is read before "groups", and the names that recipes give in "lut" are not compared
    // with that list here.
    return sj::requiredArrayOf(o, "luts", m.luts, sj::objectElement<RecipeLut>(decodeLut)) &&
           sj::requiredArrayOf(o, "groups", m.groups,
                               [](const Json& e, RecipeGroup& g) { return e.is_object() && decodeGroup(e, g, 1); });
  });
}
