// Materials.
#include "vesk_model.h"

void VeskModel::loadUserMaterials() {}
void VeskModel::useMaterialPhoto(const MaterialItem&) {}
void VeskModel::addMaterialLayer(const MaterialItem&) {}
QString VeskModel::userMaterialsDirectory() { return QString(); }
void VeskModel::importUserMaterials() {}
void VeskModel::useUserMaterial(const UserMaterial&) {}
void VeskModel::deleteUserMaterial(const UserMaterial&) {}
