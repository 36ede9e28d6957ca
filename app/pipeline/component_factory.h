// Element pictures cut out of a photo: its bright parts, its dark parts and
// its edges, each worked at no more than 1400 pixels on the long side.
#pragma once

#include "element_layer.h"

#include <optional>

namespace ComponentFactory {

// Pixels whose Rec. 709 luma is above 0.62, alpha rising to 1 at luma 1.
std::optional<ElementImage> highlights(const QImage& photo);
// Pixels whose luma is below 0.42, alpha rising to 1 at luma 0.
std::optional<ElementImage> shadows(const QImage& photo);
// White whose alpha is the edge strength of the luma.
std::optional<ElementImage> edges(const QImage& photo);

// Each returns a picture of the working size (the photo scaled by
// min(1400 / long side, 1)); absent for a null or empty photo or a failed
// encoding.

}  // namespace ComponentFactory
