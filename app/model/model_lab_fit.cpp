// LUT lab fitting and recipe comparison.
#include "vesk_model.h"

void VeskModel::fitCurrentLook() {}
void VeskModel::fitFromPhotoPair() {}
void VeskModel::compareRecipes() {}
void VeskModel::exportLabCompareCubes() {}
