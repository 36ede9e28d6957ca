// Element effects: mirror flips, a colour tint, edge smoothing and a drop
// shadow, applied on the CPU to a layer's unprocessed picture.
#pragma once

#include "element_layer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ElementFx {

// Applies the layer's flips, tint, smoothing and drop shadow, in that order,
// to the picture and returns a new picture of the same pixel size; absent
// for a null or empty picture. Reads only the effect members of the layer.
// Pure: the same picture and settings always give the same bytes.
std::optional<QImage> process(const QImage& image, const ElementLayer& layer);

// A colour text: one leading "#" is dropped, the rest must be exactly six
// hexadecimal digits (a leading "+" counts as one of the six); anything else
// reads as black. Returns the red, green and blue bytes.
std::array<double, 3> rgb(const QString& hex);

// Box blur of a w x h byte plane with radius r: a horizontal then a vertical
// pass of running sums, positions outside the plane counting 0 and the sum
// always divided by 2r + 1 with truncation. r <= 0, or a plane that is not
// w x h bytes, returns the plane unchanged.
std::vector<uint8_t> boxBlur(const std::vector<uint8_t>& plane, int w, int h, int r);

}  // namespace ElementFx
