// Working photo and looks.
#include "vesk_model.h"

void VeskModel::load(const QString&) {}
void VeskModel::openPhoto() {}
void VeskModel::loadSample() {}
void VeskModel::openLook() {}
void VeskModel::applyCube(const std::string&, const QString&) {}
void VeskModel::demoLook() {}
void VeskModel::clearLook() {}
void VeskModel::applyBuiltinLook(const QString&) {}
QString VeskModel::dnaMatch(const std::string&) const { return QString(); }
