// Recommended components and art styles.
#include "vesk_model.h"

void VeskModel::applyArtStyle(const QString&) {}
void VeskModel::addRecommended(const RecipeComponent&) {}
void VeskModel::addComponent(const QString&) {}
void VeskModel::addBuiltinElement(const QString&) {}
void VeskModel::applyRecipeComponents() {}
