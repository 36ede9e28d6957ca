// Passports and project documents.
#include "vesk_model.h"

void VeskModel::saveProject() {}
void VeskModel::openPassport() {}
void VeskModel::showPassport(const QString&, const QString&) {}
void VeskModel::demoPassport() {}
void VeskModel::openBuiltinPassport(const BuiltinPassport&) {}
void VeskModel::openProject() {}
void VeskModel::exportProjectPNG() {}
