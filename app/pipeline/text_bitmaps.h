// Host bitmaps the core cannot draw itself: text layers rasterised onto the
// full canvas, and the two built-in signature marks. Every bitmap leaves here
// as straight-alpha RGBA8, row-major from the top-left pixel, 4 x width bytes
// a row.
#pragma once

#include "platform.h"

#include <QByteArray>
#include <QFont>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace ProjectRenderer {

// (layer id, 820 x 820 RGBA8 bitmap) in walk order.
using TextBitmaps = std::vector<std::pair<uint32_t, QByteArray>>;

// The "id" of a layer as a bitmap id: a JSON number whose value is finite
// and whose integer part lies in 0 .. 2^32 - 1 (the fraction is dropped).
// Anything else (strings, negative or huge numbers) gives nothing.
std::optional<uint32_t> layerId(const nlohmann::json& layer);

// Rasterises a text layer ("kind" "text", no "imgSrc", a usable "id") and
// its descendants ("children" as an array of objects), depth first; each
// bitmap made is appended and its layer's "x", "y", "rot" set to 0.
void walkText(nlohmann::json& layer, TextBitmaps& out);

// The 820 x 820 bitmap of a text layer: "text", "size" (points = pixels,
// limited to 1..4096), "font", "weight", "color", "x", "y", "rot".
std::optional<QByteArray> rasteriseText(const nlohmann::json& layer);

// A w x h transparent surface (72 dpi, so points are pixels) handed to the
// drawing step with y growing downwards, then un-premultiplied.
std::optional<Platform::Rgba8> drawMark(int w, int h, const std::function<void(QPainter&)>& step);
// The "vizedir" badge, 110 x 28, opaque.
std::optional<Platform::Rgba8> markVizedir();
// The "white" stroke mark, 164 x 104.
std::optional<Platform::Rgba8> markWhite();

namespace detail {
// The font a layer names at a size in pixels: the installed family of that
// name (also "Family-Style" names and the metric-compatible URW families for
// Helvetica, Times and Courier), else the system font; `found` tells which.
QFont fontNamed(const QString& name, double pixelSize, bool* found = nullptr);
// Turns a font to its bold face when its family has one.
QFont boldVariant(QFont font);
// "#rrggbb" or "rrggbb" as 0xRRGGBB; absent for any other text.
std::optional<uint32_t> parseHexColor(const QString& text);
}  // namespace detail

}  // namespace ProjectRenderer
