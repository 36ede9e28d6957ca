// Small helpers the views call: the value texts of the slider rows, the
// colour-text conversions, the interface scale rule and the preview fit.
// Plain functions for C++ and tests, published to QML as the singleton Tolv.
#pragma once

#include <QColor>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace TolvUi {

enum class ParamFormat { signedValue = 0, plain = 1, percent = 2 };

// "%+.2f", "%.2f" or "%.0f%%" of v × 100, rounded as printf rounds (the
// binary value, ties to even) and never in the user's locale.
QString formatParam(double v, ParamFormat format);

// Reads an unsigned 32-bit hexadecimal number: an optional "+", then only
// 0-9, a-f, A-F; a "-" only before digits that are all zero. Fails on an
// empty text, a sign alone, any other character or a value above 32 bits.
bool readHex32(const QString& text, quint32* out);

// One leading "#" dropped; exactly six digits give the colour, anything else
// the fallback (1.0, 0.42, 0.16).
QColor colorWellFromHex(const QString& text);
// One leading "#" dropped; any length; a failed read gives black.
QColor colorFromHex(const QString& text);
// "#rrggbb" in lower case, each component clamped to 0…1 (NaN → 0) and
// rounded half away from zero; "#ff6a2a" for a colour with no sRGB value.
QString hexString(const QColor& color);

// The interface scale applied for a stored uiScale: positive finite values
// as stored, anything else 1.18.
double effectiveScale(double uiScale);

// The shown frame of a preview of iw × ih pixels in an area of W × H
// points; hasImage false gives the square frame of the empty state.
QSizeF fitFrame(double W, double H, double iw, double ih, bool hasImage);

}  // namespace TolvUi

class TolvHelpers : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Tolv)
  QML_SINGLETON
  Q_PROPERTY(int canvas READ canvas CONSTANT)
  Q_PROPERTY(double defaultScale READ defaultScale CONSTANT)
  Q_PROPERTY(double pointsPerPixel READ pointsPerPixel CONSTANT)

 public:
  // The value formats of the slider rows (Tolv.Signed, Tolv.Plain, Tolv.Percent).
  enum Format { Signed = 0, Plain = 1, Percent = 2 };
  Q_ENUM(Format)

  explicit TolvHelpers(QObject* parent = nullptr) : QObject(parent) {}

  int canvas() const;
  double defaultScale() const { return 1.18; }
  // The views size their fonts in logical pixels (the layout's unit); Qt's
  // point sizes follow the screen's logical DPI, so n logical pixels are
  // n × pointsPerPixel points (0.75 at 96 DPI).
  double pointsPerPixel() const;

  // format: 0 signed, 1 plain, 2 percent.
  Q_INVOKABLE QString formatParam(double v, int format) const;
  Q_INVOKABLE QColor colorWellFromHex(const QString& text) const { return TolvUi::colorWellFromHex(text); }
  Q_INVOKABLE QColor colorFromHex(const QString& text) const { return TolvUi::colorFromHex(text); }
  Q_INVOKABLE QString hexString(const QColor& color) const { return TolvUi::hexString(color); }
  Q_INVOKABLE double effectiveScale(double uiScale) const { return TolvUi::effectiveScale(uiScale); }
  // Pixel size of the model image behind an "image://vesk/..." URL; empty
  // for none.
  Q_INVOKABLE QSize imageSize(const QString& url) const;
  Q_INVOKABLE QSizeF fitFrame(double W, double H, double iw, double ih, bool hasImage) const {
    return TolvUi::fitFrame(W, H, iw, ih, hasImage);
  }
};
