// Plain composite, frame and 8-bit export.
#include "vesk_model.h"

void VeskModel::rebuild() {}
QImage VeskModel::compositeElements(const QImage& image) const { return image; }
std::optional<QImage> VeskModel::finalImage() { return std::nullopt; }
void VeskModel::setBorderFromSlider(double) {}
void VeskModel::setBorderText(const QString&) {}
void VeskModel::setBorderUnit(bool) {}
void VeskModel::normalizeBorderText() {}
void VeskModel::dragChanged(const QSizeF&) {}
void VeskModel::dragEnded() {}
void VeskModel::exportPNG() {}
