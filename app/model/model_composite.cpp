// The plain composite: the working photo with its look, the flash falloff,
// the element layers, the border or aspect-ratio frame and the letterbox
// bars; the frame controls and the 8-bit PNG export.
#include "vesk_model.h"

#include "vesk_core.h"

#include <QFileInfo>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Halves away from zero, saturated into 32 bits; NaN gives 0.
int32_t roundInt32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(r);
}

double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

bool isFiniteValue(double v) { return std::isfinite(v); }

// The W3C blend modes that the painter composites itself. Colour dodge is
// done by hand: the painter's version turns a black backdrop under a white
// source white, where the W3C formula keeps it black.
QPainter::CompositionMode paintMode(const QString& blend) {
  if (blend == QLatin1String("screen")) return QPainter::CompositionMode_Screen;
  if (blend == QLatin1String("overlay")) return QPainter::CompositionMode_Overlay;
  if (blend == QLatin1String("soft-light")) return QPainter::CompositionMode_SoftLight;
  if (blend == QLatin1String("multiply")) return QPainter::CompositionMode_Multiply;
  if (blend == QLatin1String("lighten")) return QPainter::CompositionMode_Lighten;
  if (blend == QLatin1String("difference")) return QPainter::CompositionMode_Difference;
  return QPainter::CompositionMode_SourceOver;
}

// W3C colour dodge of straight colours.
float colorDodge(float cb, float cs) {
  if (cb <= 0) return 0;
  if (cs >= 1) return 1;
  return std::min(1.0f, cb / (1 - cs));
}

// Composites a premultiplied source patch at (x0, y0) of the canvas with the
// W3C colour-dodge blend and source-over alpha.
void colorDodgeOnto(QImage& canvas, const QImage& patch, int x0, int y0) {
  for (int y = 0; y < patch.height(); ++y) {
    const uchar* s = patch.constScanLine(y);
    uchar* d = canvas.scanLine(y0 + y) + size_t(x0) * 4;
    for (int x = 0; x < patch.width(); ++x, s += 4, d += 4) {
      const int sa = s[3];
      if (sa == 0) continue;
      const int da = d[3];
      const float as = float(sa) / 255.0f, ab = float(da) / 255.0f;
      for (int c = 0; c < 3; ++c) {
        const float cs = std::min(1.0f, float(s[c]) / float(sa));
        const float cb = da > 0 ? std::min(1.0f, float(d[c]) / float(da)) : 0.0f;
        const float co = as * (1 - ab) * cs + as * ab * colorDodge(cb, cs) + (1 - as) * ab * cb;
        d[c] = uchar(std::lround(clamp01(co) * 255.0f));
      }
      d[3] = uchar(std::lround(clamp01(as + ab * (1 - as)) * 255.0f));
    }
  }
}

// Draws `image` into `target` (in the painter's coordinates). A reduction is
// made first by area averaging, which a bilinear transform would alias; the
// painter then only places the reduced picture. With `snap` (an untransformed
// painter) the reduced picture is copied to the nearest whole pixel, half a
// pixel at most from the exact place, which saves an interpolating pass.
void drawSmooth(QPainter& p, const QImage& image, const QRectF& target, double scale, bool snap = false) {
  if (scale < 1) {
    const int w = std::max(1, int(std::lround(target.width())));
    const int h = std::max(1, int(std::lround(target.height())));
    if (w < image.width() || h < image.height()) {
      const QImage reduced = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      if (snap && std::fabs(target.left()) < 1e9 && std::fabs(target.top()) < 1e9)
        p.drawImage(QPoint(int(std::lround(target.left())), int(std::lround(target.top()))), reduced);
      else
        p.drawImage(target, reduced);
      return;
    }
  }
  if (snap) {
    // Only the part inside the canvas: a strong zoom gives a target far
    // larger than the painter's coordinates hold.
    const QRectF visible = target.intersected(QRectF(QPointF(0, 0), QSizeF(p.device()->width(), p.device()->height())));
    if (visible.isEmpty()) return;
    const double sx = image.width() / target.width(), sy = image.height() / target.height();
    p.drawImage(visible, image,
                QRectF((visible.left() - target.left()) * sx, (visible.top() - target.top()) * sy,
                       visible.width() * sx, visible.height() * sy));
    return;
  }
  p.drawImage(target, image);
}

constexpr double kMaxLayerExtent = 1e6;

bool canvasFits(int32_t w, int32_t h) {
  return w >= 1 && h >= 1 && qint64(w) * qint64(h) <= Platform::kMaxImagePixels;
}

}  // namespace

// ---- the preview -----------------------------------------------------------------------------------

QString VeskModel::roundedText(double value) {
  if (std::isnan(value)) return QStringLiteral("0");
  const double r = std::round(value);
  const double limit = 9.0e15;
  return QString::number(qint64(r > limit ? limit : (r < -limit ? -limit : r)));
}

QString VeskModel::compositeStatus(int width, int height) const {
  QStringList parts;
  switch (frameMode_) {
    case FrameMode::none:
      parts << QStringLiteral("NO FRAME");
      break;
    case FrameMode::border:
      parts << (borderUsePx_ ? QStringLiteral("BORDER ") + roundedText(borderPx_) + QStringLiteral("PX")
                             : QStringLiteral("BORDER ") + roundedText(borderPct_) + QLatin1Char('%'));
      break;
    case FrameMode::ratio:
      parts << QString::asprintf("RATIO %s · %.2f×", rawValue(ratio_).toUtf8().constData(), zoom_);
      break;
  }
  if (flash_ > 0) parts << QString::asprintf("FLASH %.0f%%", flash_ * 100);
  if (bars_ > 0) parts << QString::asprintf("BARS %.0f%%", bars_ * 100);
  return QString::asprintf("%d × %d · ", width, height) + parts.join(QStringLiteral(" · "));
}

void VeskModel::rebuild() {
  if (projectOpen_ || activeRecipe_) return;
  std::optional<QImage> image = finalImage();
  if (!image) {
    assignPreview(std::nullopt);
    assignStatus(QStringLiteral("Open a photo."));
    return;
  }
  const int w = image->width(), h = image->height();
  assignPreview(std::move(*image));
  assignStatus(compositeStatus(w, h));
}

// ---- the composite ---------------------------------------------------------------------------------

std::optional<QImage> VeskModel::finalImage() {
  if (width_ <= 0 || height_ <= 0) return std::nullopt;
  const int w = width_, h = height_;
  const size_t n = size_t(w) * size_t(h);
  if (workRGBA_.size() != n * 4) return std::nullopt;

  // The photo with its look (a copy: the working buffer stays as it is).
  QImage base(w, h, QImage::Format_RGBA8888_Premultiplied);
  if (base.isNull()) return std::nullopt;
  for (int y = 0; y < h; ++y) std::memcpy(base.scanLine(y), workRGBA_.data() + size_t(y) * size_t(w) * 4, size_t(w) * 4);

  // Flash on straight colour, premultiplied again after (alpha never moves).
  if (flash_ > 0) {
    std::vector<uint8_t> rgb(n * 3);
    packStraightRgb(base.constBits(), rgb.data(), n);
    if (vesk_flash_falloff(rgb.data(), size_t(w), size_t(h), w * 0.5, h * 0.5, flash_,
                           0.35 * double(std::min(w, h))) == 0)
      unpackPremultipliedRgb(rgb.data(), base.bits(), n);
  }
  baseCG_ = base;

  QImage composed = compositeElements(base);
  if (composed.isNull()) composed = base;
  QImage framed = framedImage(composed);

  if (bars_ > 0 && framed.width() > 0 && framed.height() > 0) {
    // The bars set whole rows to black and depend on the row alone, so the
    // library runs on one column of white; its black rows are the bars.
    const size_t H = size_t(framed.height());
    std::vector<uint8_t> column(H * 3, 255);
    if (vesk_letterbox_compose(column.data(), 1, H, 0, bars_) == 0) {
      QImage barred = framed.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
      if (!barred.isNull()) {
        for (size_t y = 0; y < H; ++y) {
          if (column[y * 3] != 0) continue;
          uchar* row = barred.scanLine(int(y));
          for (int x = 0; x < barred.width(); ++x) row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
        }
        return barred;
      }
    }
  }
  return framed;
}

QImage VeskModel::framedImage(const QImage& composed) const {
  const int32_t w = width_, h = height_;
  switch (frameMode_) {
    case FrameMode::none:
      return composed;
    case FrameMode::border: {
      int32_t out[3] = {0, 0, 0};
      if (vesk_frame_border(w, h, roundInt32(borderPct_), roundInt32(borderPx_), borderUsePx_ ? 1 : 0, out) != 0 ||
          !canvasFits(out[1], out[2]))
        return composed;
      QImage canvas(out[1], out[2], QImage::Format_RGBA8888_Premultiplied);
      if (canvas.isNull()) return composed;
      canvas.fill(frameColorValue(frameColor_));
      QPainter p(&canvas);
      p.setRenderHint(QPainter::SmoothPixmapTransform, true);
      p.drawImage(QPoint(out[0], out[0]), composed);
      p.end();
      return canvas;
    }
    case FrameMode::ratio: {
      const auto [rw, rh] = ratioDims(ratio_);
      int32_t out[2] = {0, 0};
      if (vesk_frame_ratio(w, h, rw, rh, out) != 0 || !canvasFits(out[0], out[1])) return composed;
      const int32_t fw = out[0], fh = out[1];
      QImage canvas(fw, fh, QImage::Format_RGBA8888_Premultiplied);
      if (canvas.isNull()) return composed;
      canvas.fill(frameColorValue(frameColor_));
      double offset[2] = {0, 0};
      vesk_frame_clamp(fw, fh, w, h, offset, zoom_, offsetX_, offsetY_);
      const double s = std::min(double(fh) / h, double(fw) / w) * zoom_;
      const double dw = s * w, dh = s * h;
      const double left = (fw - dw) / 2 + offset[0] * fw;
      const double top = (fh - dh) / 2 - offset[1] * fh;  // a positive offset moves the photo up
      if (isFiniteValue(dw) && isFiniteValue(dh) && isFiniteValue(left) && isFiniteValue(top) && dw > 0 && dh > 0) {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        drawSmooth(p, composed, QRectF(left, top, dw, dh), s, true);
      }
      return canvas;
    }
  }
  return composed;
}

QImage VeskModel::compositeElements(const QImage& image) const {
  if (projectOpen_ || elements_.empty()) return image;
  QImage canvas = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  if (canvas.isNull()) return image;
  canvas.detach();
  const double W = canvas.width(), H = canvas.height();
  const QRect bounds = canvas.rect();
  // Layers made from the photo carry render-canvas geometry: the photo
  // spans its fit scale f there, so one canvas pixel is 1 / f photo pixels
  // and an offset of 1 is half the canvas side.
  const double fit = RecipeRenderer::photoScale(canvas.width(), canvas.height());
  const double perCanvasPixel = 1 / fit, halfCanvas = double(ProjectRenderer::canvas) / 2 / fit;

  for (const ElementLayer& layer : elements_) {
    if (soloElementID_) {
      if (layer.id != *soloElementID_) continue;
    } else if (!layer.visible) {
      continue;
    }
    if (!(layer.scale > 0) || layer.image.isNull()) continue;
    const double scale = layer.photoFrame ? layer.scale * perCanvasPixel : layer.scale;
    const double sw = scale * layer.image.width(), sh = scale * layer.image.height();
    const double ox = W / 2 + layer.x * (layer.photoFrame ? halfCanvas : W / 2);
    const double oy = H / 2 + layer.y * (layer.photoFrame ? halfCanvas : H / 2);
    if (!isFiniteValue(sw) || !isFiniteValue(sh) || !isFiniteValue(ox) || !isFiniteValue(oy) ||
        !isFiniteValue(layer.rot))
      continue;
    // Beyond a million pixels a size or place is no layer anyone sees.
    if (sw > kMaxLayerExtent || sh > kMaxLayerExtent || std::fabs(ox) > kMaxLayerExtent ||
        std::fabs(oy) > kMaxLayerExtent)
      continue;

    QTransform t;
    t.translate(ox, oy);
    t.rotate(layer.rot);  // clockwise on the image: y grows downward
    const QRectF rect(-sw / 2, -sh / 2, sw, sh);
    const double opacity = clamp01(layer.opacity);

    if (layer.blend == QLatin1String("color-dodge")) {
      const QRect area = t.mapRect(rect).toAlignedRect().intersected(bounds);
      if (area.isEmpty()) continue;
      QImage patch(area.size(), QImage::Format_RGBA8888_Premultiplied);
      if (patch.isNull()) continue;
      patch.fill(Qt::transparent);
      {
        QPainter p(&patch);
        p.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing, true);
        p.translate(-area.x(), -area.y());
        p.setTransform(t, true);
        p.setOpacity(opacity);
        drawSmooth(p, layer.image, rect, scale);
      }
      colorDodgeOnto(canvas, patch, area.x(), area.y());
      continue;
    }

    QPainter p(&canvas);
    p.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing, true);
    p.setCompositionMode(paintMode(layer.blend));
    p.setOpacity(opacity);
    p.setTransform(t);
    drawSmooth(p, layer.image, rect, scale);
  }
  return canvas;
}

// ---- frame controls --------------------------------------------------------------------------------

void VeskModel::setBorderFromSlider(double value) {
  if (borderUsePx_)
    assignBorderPx(value);
  else
    assignBorderPct(value);
  rebuild();
  assignBorderText(roundedText(value));
}

std::optional<int64_t> VeskModel::parseBorderNumber(const QString& text) {
  // Keep what Unicode calls a number; only ASCII digits may remain.
  std::string digits;
  for (const char32_t c : text.toUcs4()) {
    if (!QChar::isNumber(c)) continue;
    if (c < U'0' || c > U'9') return std::nullopt;
    digits.push_back(char(c));
  }
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

void VeskModel::setBorderText(const QString& text) {
  assignBorderText(text);
  const std::optional<int64_t> n = parseBorderNumber(text);
  if (!n) return;
  if (borderUsePx_) {
    if (*n < 8 || *n > 400) return;
    assignBorderPx(double(*n));
  } else {
    if (*n < 2 || *n > 20) return;
    assignBorderPct(double(*n));
  }
  rebuild();
}

void VeskModel::setBorderUnit(bool px) {
  assignBorderUsePx(px);
  rebuild();
  normalizeBorderText();
}

void VeskModel::normalizeBorderText() { assignBorderText(roundedText(borderUsePx_ ? borderPx_ : borderPct_)); }

void VeskModel::dragChanged(const QSizeF& translation) {
  if (frameMode_ != FrameMode::ratio) return;
  assignOffsetX(offsetX_ + (translation.width() - dragLast_.width()) / 320);
  assignOffsetY(offsetY_ - (translation.height() - dragLast_.height()) / 320);
  dragLast_ = translation;
}

void VeskModel::dragEnded() { dragLast_ = QSizeF(0, 0); }

// ---- the 8-bit export ------------------------------------------------------------------------------

void VeskModel::exportPNG() {
  const std::optional<QImage> image = finalImage();
  if (!image) return;
  const std::optional<QString> path = services_.panels->saveFile(
      QStringLiteral("Export PNG"), QStringLiteral("vesk-tolv.png"), {QStringLiteral("PNG image (*.png)")},
      QStringLiteral("png"));
  if (!path || path->isEmpty()) return;
  const QByteArray png = Platform::encodePNG(*image);
  if (png.isEmpty()) {
    assignStatus(QStringLiteral("PNG encode failed."));
    return;
  }
  const QString error = Platform::writeFileAtomic(*path, png);
  if (!error.isEmpty()) {
    assignStatus(QStringLiteral("Save failed: ") + error);
    return;
  }
  assignStatus(QStringLiteral("Saved ") + QFileInfo(*path).fileName() +
               QString::asprintf(" · %d × %d", image->width(), image->height()));
}
