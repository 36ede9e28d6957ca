// LUT lab cube shaping.
#include "vesk_model.h"

void VeskModel::updateLabScope(const std::string&) {}
void VeskModel::applyLabCurves() {}
std::optional<std::vector<double>> VeskModel::currentLabMatrix() const { return std::nullopt; }
void VeskModel::setLabMatrix(const QString&) {}
void VeskModel::setLabMatrixEntry(int, double) {}
void VeskModel::setLabGamma(double) {}
void VeskModel::loadLabCube() {}
void VeskModel::resetLabCurve() {}
void VeskModel::resetAllLabCurves() {}
void VeskModel::labCurveDragChanged(const QPointF&, const QSizeF&) {}
void VeskModel::labCurveDragEnded() {}
void VeskModel::exportLabCube() {}
void VeskModel::useLabCube() {}
