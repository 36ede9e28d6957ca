#include "recipe_catalog.h"

QString RecipeFilter::kind() const {
  if (filter) return *filter;
  if (type) return *type;
  return QStringLiteral("none");
}

RecipeGroup::RecipeGroup(QString id, QString name, std::optional<QString> sub,
                         std::optional<std::vector<Recipe>> recipes,
                         std::optional<std::vector<RecipeGroup>> children)
    : id(std::move(id)), name(std::move(name)), sub(std::move(sub)), recipes(std::move(recipes)),
      children(std::move(children)) {}

bool RecipeGroup::operator==(const RecipeGroup& other) const {
  return id == other.id && name == other.name && sub == other.sub && recipes == other.recipes &&
         children == other.children;
}

std::vector<Recipe> RecipeGroup::allRecipes() const {
  std::vector<Recipe> out;
  if (recipes) out.insert(out.end(), recipes->begin(), recipes->end());
  if (children) {
    for (const RecipeGroup& child : *children) {
      std::vector<Recipe> sub = child.allRecipes();
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

std::optional<RecipeManifest> RecipeManifest::decode(const QByteArray&) { return std::nullopt; }
