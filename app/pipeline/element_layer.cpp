/*
 * Builds a layer by moving the three required members into place.
 */
#include "element_layer.h"

#include <utility>

ElementLayer ElementLayer::make(QString name, QImage image, QString dataURL) {
  return ElementLayer{.name = std::move(name), .image = std::move(image), .dataURL = std::move(dataURL)};
}
