// Signatures.
#include "vesk_model.h"

void VeskModel::applySignatureAsset() {}
void VeskModel::selectSignature(const QString&) {}
void VeskModel::clearSignatureSelection() {}
void VeskModel::setSignPlacement(const QString&) {}
void VeskModel::setSignSize(const QString&) {}
void VeskModel::addLogoFile() {}
void VeskModel::chooseCustomSignature() {}
