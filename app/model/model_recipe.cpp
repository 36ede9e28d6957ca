// Recipe preview, brush and variants.
#include "vesk_model.h"

void VeskModel::scheduleRecipeRender() {}
void VeskModel::renderRecipeNow() {}
void VeskModel::clearRecipe() {}
void VeskModel::applyRecipe(const Recipe&) {}
void VeskModel::clearBrushMask(bool) {}
void VeskModel::resetRecipeParams() {}
void VeskModel::refreshBrushMaskImage() {}
void VeskModel::paintBrush(double, double) {}
void VeskModel::makeVariants(int) {}
void VeskModel::applyVariant(const VariantThumb&) {}
void VeskModel::exportRecipePNG() {}
