// Art styles: 22 painterly and graphic looks computed from a picture.
//
// `apply` brings the picture to a working size of at most 560 pixels on its
// longer side, runs one style on straight-alpha packed pixels, puts the
// source alpha back and returns a picture of the input's size. Everything
// here is a pure function of its arguments; several calls may run at once on
// any threads.
#pragma once

#include <QImage>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace ArtStyles {

inline constexpr int kStyleCount = 22;

// The style ids in table and dispatch order.
inline constexpr std::array<std::string_view, kStyleCount> ids = {
    "oil",          "swirl",          "neon-curtain", "ir-bloom",       "thermal-spectrum", "thermal-rim",
    "brush-smear",  "pastel-city",    "energy-aura",  "orb-scatter",    "spectrum-split",   "dreamscape",
    "starfield",    "watercolor",     "pencil",       "halftone",       "stained-glass",    "glitch-scan",
    "mosaic",       "relief",         "kaleido",      "ripple"};

// The display names (UTF-8), parallel to `ids`.
inline constexpr std::array<std::string_view, kStyleCount> names = {
    "油画 Oil",          "油画旋涡 Swirl",  "霓虹光幕 Neon",  "红外泛光 IR",      "热成像谱 Thermal",
    "热感轮廓 Rim",      "笔触拖影 Smear",  "粉彩街景 Pastel", "能量光晕 Aura",    "光球散射 Orbs",
    "光谱分裂 Prism",    "梦核彩原 Dream",  "星芒星尘 Star",  "水彩 Watercolor", "素描线稿 Pencil",
    "半调版画 Halftone", "彩绘玻璃 Glass",  "故障扫描 Glitch", "马赛克 Mosaic",    "浮雕 Relief",
    "万花筒 Kaleido",    "波纹 Ripple"};

// Position of an id in `ids` (exact, case-sensitive), or -1.
int indexOf(const QString& id);

// The display name of a style id; an id that is not listed comes back as is.
QString name(const QString& id);

// The styled picture at the input's pixel size; absent for an id that is
// not listed, an empty picture, or a bitmap that cannot be made.
std::optional<QImage> apply(const QImage& image, const QString& id);

}  // namespace ArtStyles
