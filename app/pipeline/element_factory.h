// Procedural element pictures: soft light discs, a light leak, a haze, a
// blue block and a strip of torn paper, each drawn on a transparent square.
#pragma once

#include "element_layer.h"

#include <QPointF>

#include <optional>
#include <vector>

namespace ElementFactory {

// Each draws an S x S picture (S = size) and returns it with its PNG data
// URL; absent for a size below 1, a canvas too large to allocate, or a
// failed encoding. The same size always gives the same pixels.
std::optional<ElementImage> bokeh(int size = 512);
std::optional<ElementImage> lightLeak(int size = 512);
std::optional<ElementImage> haze(int size = 512);
std::optional<ElementImage> cobaltBlock(int size = 256);
std::optional<ElementImage> tornPaper(int size = 256);

// The outline of the torn paper band in drawing units (origin bottom-left,
// y up): the start point, the vertices of the lower edge from left to right,
// the corner on the right edge and the vertices of the upper edge from right
// to left. The x positions accumulate their steps in double precision.
struct TornPaperOutline {
  QPointF start;
  std::vector<QPointF> lower;
  QPointF corner;
  std::vector<QPointF> upper;
};
TornPaperOutline tornPaperOutline(int size);

}  // namespace ElementFactory
