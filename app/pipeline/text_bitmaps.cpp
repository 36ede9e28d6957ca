/*
 * Turns the text layers of a JSON layer tree, and two fixed marks, into RGBA pixels with Qt's
 * painter. walkText goes down the tree, takes a text layer's id and has rasteriseText read its
 * members, pick a font through fontNamed and boldVariant, and paint the text on a full canvas; it
 * then zeroes the layer's placement, which the pixels now hold. The marks pass a drawing step to
 * drawMark instead. Both paths finish in the same order: the painter ends, the image is dropped,
 * and only then are the bytes un-premultiplied in place and moved out.
 */
#include "text_bitmaps.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

namespace ProjectRenderer {

namespace {

constexpr int kCanvas = 820;
constexpr double kMinTextSize = 1.0;
constexpr double kMaxTextSize = 4096.0;
// An anchor further off the canvas than this cannot put ink on it in any
// sensible layout, and would only strain the rasteriser's fixed point.
constexpr double kMaxAnchor = 1.0e6;

using Json = nlohmann::json;

// A member of the wrong type counts as missing here, so a number under "text" gives the fallback
// and does not fail the layer.
QString stringOr(const Json& obj, const char* key, const QString& fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return QString::fromStdString(it->get_ref<const std::string&>());
}

double numberOr(const Json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

// The database lists a family once per foundry as "Family [foundry]" when
// several foundries make it.
QString findFamily(const QStringList& families, const QString& name) {
  // Compares each name without its foundry suffix and without regard to case. "Nimbus Sans [urw]"
  // loses the part from " [" on and so matches "nimbus sans"; the bare family name is returned, in
  // the database's own spelling.
  for (const QString& f : families) {
    QStringView base(f);
    if (base.endsWith(u']')) {
      const qsizetype open = base.lastIndexOf(QLatin1String(" ["));
      if (open > 0) base = base.first(open);
    }
    if (base.compare(name, Qt::CaseInsensitive) == 0) return base.toString();
  }
  return {};
}

// The URW base fonts stand in for the PostScript classics they match metric
// for metric; fontconfig knows the same substitutions.
QString urwFamily(const QString& name) {
  static const std::pair<const char*, const char*> table[] = {
      {"Helvetica", "Nimbus Sans"}, {"Times", "Nimbus Roman"}, {"Courier", "Nimbus Mono PS"}};
  for (const auto& [ps, urw] : table)
    if (name.compare(QLatin1String(ps), Qt::CaseInsensitive) == 0) return QString::fromLatin1(urw);
  return {};
}

// A family installed under the requested name wins; the URW table is consulted only after that,
// and its answer must be installed too. Empty means neither was found.
QString installedFamily(const QStringList& families, const QString& name) {
  QString f = findFamily(families, name);
  if (!f.isEmpty()) return f;
  const QString urw = urwFamily(name);
  if (!urw.isEmpty()) return findFamily(families, urw);
  return {};
}

void drawCentredText(QPainter& p, const QFont& font, const QColor& colour, const QString& text, double cx,
                     double cy, double rot, QPaintDevice* device) {
  // Measured against the target device, so that the text's size follows the resolution it is drawn
  // at. The rectangle below is centred on the translated origin, which makes the rotation turn the
  // text about its own centre.
  const QFontMetricsF fm(font, device);
  const QSizeF size = fm.size(0, text);
  p.translate(cx, cy);
  p.rotate(rot);  // y grows downwards, so a positive angle turns clockwise
  p.setFont(font);
  p.setPen(colour);
  p.drawText(QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height()),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

}  // namespace

namespace detail {

QFont fontNamed(const QString& name, double pixelSize, bool* found) {
  const QStringList families = QFontDatabase::families();
  QString family = installedFamily(families, name);
  bool bold = false, italic = false;
  // The whole name is tried first, so a family whose real name holds a dash is not split.
  // Otherwise the last dash divides it: "Helvetica-BoldOblique" looks up "Helvetica" and sets both
  // bold and italic.
  if (family.isEmpty()) {
    // PostScript-style names: "Family-Style".
    const qsizetype dash = name.lastIndexOf(u'-');
    if (dash > 0) {
      family = installedFamily(families, name.first(dash));
      const QString style = name.sliced(dash + 1).toLower();
      bold = style.contains(QLatin1String("bold")) || style.contains(QLatin1String("black")) ||
             style.contains(QLatin1String("heavy"));
      italic = style.contains(QLatin1String("italic")) || style.contains(QLatin1String("oblique"));
    }
  }
  QFont font;
  if (family.isEmpty()) {
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (found) *found = false;
  } else {
    font = QFont(family);
    if (bold) font = boldVariant(font);
    font.setItalic(italic);
    if (found) *found = true;
  }
  font.setPointSizeF(pixelSize);  // drawn on 72-dpi surfaces, so points are pixels
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

QFont boldVariant(QFont font) {
  // QFontInfo gives the family Qt really resolved the font to, which may differ from the one asked
  // for; the styles searched must belong to that family.
  const QString family = QFontInfo(font).family();
  for (const QString& style : QFontDatabase::styles(family)) {
    if (QFontDatabase::weight(family, style) >= QFont::DemiBold) {
      font.setWeight(QFont::Bold);
      return font;
    }
  }
  return font;  // no bold face: stays as it is, never a synthetic one
}

// Each digit shifts the value left by four bits, so "#ff8000" ends as 0xFF8000. The size check
// after the optional '#' keeps the result within 24 bits.
std::optional<uint32_t> parseHexColor(const QString& text) {
  QStringView s(text);
  if (s.startsWith(u'#')) s = s.sliced(1);
  if (s.size() != 6) return std::nullopt;
  uint32_t v = 0;
  for (QChar c : s) {
    const char16_t u = c.unicode();
    int d;
    if (u >= '0' && u <= '9') d = u - '0';
    else if (u >= 'a' && u <= 'f') d = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F') d = u - 'A' + 10;
    else return std::nullopt;
    v = (v << 4) | uint32_t(d);
  }
  return v;
}

}  // namespace detail

std::optional<uint32_t> layerId(const Json& layer) {
  if (!layer.is_object()) return std::nullopt;
  auto it = layer.find("id");
  if (it == layer.end()) return std::nullopt;
  const Json& v = *it;
  // Must come before the signed test: nlohmann-json also answers true to is_number_integer for
  // unsigned values, and reading a huge one as int64_t would change it.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    if (i < 0 || i > 0xFFFFFFFFll) return std::nullopt;
    return uint32_t(i);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // Range is tested after the fraction is dropped: 7.9 gives 7, 4294967295.5 still fits, and
    // -0.5 truncates to zero and is accepted. Converting an out-of-range double to uint32_t would
    // be undefined.
    const double t = std::trunc(d);
    if (!(t >= 0.0) || !(t < 4294967296.0)) return std::nullopt;
    return uint32_t(t);
  }
  return std::nullopt;
}

std::optional<QByteArray> rasteriseText(const Json& layer) {
  if (!layer.is_object()) return std::nullopt;
  const QString text = stringOr(layer, "text", QString());
  double size = numberOr(layer, "size", 72.0);
  // Checked for finiteness first because clamping does not remove a NaN.
  size = std::isfinite(size) ? std::clamp(size, kMinTextSize, kMaxTextSize) : 72.0;
  const QString fontName = stringOr(layer, "font", QStringLiteral("Helvetica"));
  const QString weight = stringOr(layer, "weight", QStringLiteral("bold"));
  const QString colourText = stringOr(layer, "color", QStringLiteral("#ffffff"));
  const double x = numberOr(layer, "x", 0.0);
  const double y = numberOr(layer, "y", 0.0);
  const double rot = numberOr(layer, "rot", 0.0);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(rot)) return std::nullopt;

  QFont font = detail::fontNamed(fontName, size);
  // Any weight containing "bold" counts, "semibold" included. A missing weight also means bold, so
  // a layer must name another weight to keep the regular face.
  if (weight.toLower().contains(QLatin1String("bold"))) font = detail::boldVariant(font);
  QColor colour(255, 255, 255);
  if (auto v = detail::parseHexColor(colourText)) colour = QColor(int((*v >> 16) & 255), int((*v >> 8) & 255), int(*v & 255));

  // Coordinates run from -1 to 1 across the canvas with 0 in the middle: x = 0 gives 410, x = 1
  // gives 820 and x = -1 gives 0.
  const double cx = x * kCanvas * 0.5 + kCanvas / 2.0;
  const double cy = y * kCanvas * 0.5 + kCanvas / 2.0;
  auto surface = Platform::makeSurface(kCanvas, kCanvas);
  if (!surface) return std::nullopt;
  // Empty text or a far-off anchor skips the painting but still yields a fully transparent bitmap,
  // so walkText treats the layer as done.
  if (!text.isEmpty() && std::abs(cx) < kMaxAnchor && std::abs(cy) < kMaxAnchor) {
    QPainter p(&surface->image);
    if (!p.isActive()) return std::nullopt;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    drawCentredText(p, font, colour, text, cx, cy, std::fmod(rot, 360.0), &surface->image);
  }
  // The painter has ended with its scope, as it must before its paint device goes away.
  surface->image = QImage();
  Platform::unpremultiply(reinterpret_cast<uint8_t*>(surface->bytes.data()), size_t(kCanvas) * kCanvas);
  return std::move(surface->bytes);
}

void walkText(Json& layer, TextBitmaps& out) {
  if (!layer.is_object()) return;
  auto kind = layer.find("kind");
  if (kind != layer.end() && kind->is_string() && kind->get_ref<const std::string&>() == "text" &&
      !layer.contains("imgSrc")) {
    if (auto id = layerId(layer)) {
      if (auto bitmap = rasteriseText(layer)) {
        out.emplace_back(*id, std::move(*bitmap));
        // Position and rotation are already in the full-canvas pixels, so leaving them in the
        // layer would apply them twice. A layer without a bitmap keeps its values.
        layer["x"] = 0;
        layer["y"] = 0;
        layer["rot"] = 0;
      }
    }
  }
  auto children = layer.find("children");
  if (children != layer.end() && children->is_array()) {
    // One child that is not an object keeps the whole array from being walked, its valid siblings
    // too.
    bool allObjects = true;
    for (const Json& c : *children) allObjects = allObjects && c.is_object();
    if (allObjects)
      for (Json& c : *children) walkText(c, out);
  }
}

std::optional<Platform::Rgba8> drawMark(int w, int h, const std::function<void(QPainter&)>& step) {
  auto surface = Platform::makeSurface(w, h);
  // This scope ends the painter before the image below it is released. An exception from the step
  // leaves before any bytes are returned.
  if (!surface) return std::nullopt;
  {
    QPainter p(&surface->image);
    if (!p.isActive()) return std::nullopt;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    step(p);
  }
  surface->image = QImage();
  Platform::unpremultiply(reinterpret_cast<uint8_t*>(surface->bytes.data()), size_t(w) * size_t(h));
  return Platform::Rgba8{w, h, std::move(surface->bytes)};
}

std::optional<Platform::Rgba8> markVizedir() {
  return drawMark(110, 28, [](QPainter& p) {
    p.fillRect(QRectF(0, 0, 110, 28), QColor(255, 255, 255));
    bool found = false;
    QFont font = detail::fontNamed(QStringLiteral("Helvetica-Bold"), 16.0, &found);
    // fontNamed has applied bold already when it found the family; the system font it falls back
    // to has not been made bold yet.
    if (!found) font = detail::boldVariant(font);
    const QFontMetricsF fm(font, p.device());
    p.setFont(font);
    p.setPen(QColor(0x11, 0x11, 0x11));
    // The line box's lower-left corner sits 10 px from the left and 8 px
    // above the bottom edge; the baseline is the descent above it.
    p.drawText(QPointF(10.0, 28.0 - 8.0 - fm.descent()), QStringLiteral("vizedir"));
  });
}

std::optional<Platform::Rgba8> markWhite() {
  return drawMark(164, 104, [](QPainter& p) {
    QPainterPath path;
    path.moveTo(0, 65.6);
    path.cubicTo(65.6, 0, 131.2, 49.2, 164, 98.4);
    QPen pen(QColor::fromRgbF(1, 1, 1, 0.9f));
    pen.setWidthF(2.0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  });
}

}  // namespace ProjectRenderer
