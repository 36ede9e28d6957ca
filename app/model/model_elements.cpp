// Element layer stack and fragments.
#include "vesk_model.h"

void VeskModel::addElement(const QString&, const QImage&, const QString&, const QString&, double, double,
                           const QString&, double) {}
std::vector<ElementSpec> VeskModel::elementSpecs() const { return {}; }
void VeskModel::pushElementHistory() {}
void VeskModel::resetElementSession() {}
void VeskModel::elementUndo() {}
void VeskModel::elementRedo() {}
void VeskModel::toggleElementVisible(const QUuid&) {}
void VeskModel::toggleSoloElement(const QUuid&) {}
void VeskModel::duplicateElement(const QUuid&) {}
void VeskModel::moveElement(const QUuid&, int) {}
void VeskModel::selectElement(const QUuid&) {}
void VeskModel::scheduleElementFx(const QUuid&) {}
void VeskModel::applyElementFx(const QUuid&) {}
void VeskModel::removeElement(const QUuid&) {}
void VeskModel::addImageElement() {}
void VeskModel::beginFragment() {}
void VeskModel::fragmentDragged(const QPointF&, const QPointF&) {}
void VeskModel::commitFragment() {}
void VeskModel::cancelFragment() {}
