/*
 * Formats slider values, converts colours to and from hexadecimal text and fits a preview frame,
 * with no state of its own. Both colour readers drop a leading hash, parse through readHex32() and
 * end in rgbOf(); they differ in what they give for text that cannot be read. hexString() goes the
 * other way and rounds through component255(). The TolvHelpers methods at the end add what depends
 * on the running program, the screen's DPI and the model's images.
 */
#include "tolv_ui.h"

#include "project_renderer.h"
#include "vesk_ui.h"

#include <QGuiApplication>
#include <QScreen>

#include <charconv>
#include <cmath>
#include <system_error>

namespace TolvUi {

namespace {

// printf's "%.<precision>f" of v with an optional forced sign, in the C
// locale whatever the process locale is.
QString fixed(double v, int precision, bool forceSign) {
  char buf[400];  // the longest double in fixed notation has 309 digits
  // The digits start at the second byte, so that a plus sign can be put in front without moving
  // them.
  char* first = buf + 1;
  const auto r = std::to_chars(first, buf + sizeof buf, v, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return QStringLiteral("?");
  // The sign bit is tested rather than v < 0, because to_chars already writes a minus for negative
  // zero and for small negatives: -0.001 gives "-0.00", while 0 gives "+0.00".
  if (forceSign && !std::signbit(v)) {
    buf[0] = '+';
    first = buf;
  }
  return QString::fromLatin1(first, int(r.ptr - first));
}

int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

QString withoutHash(const QString& text) { return text.startsWith(u'#') ? text.mid(1) : text; }

QColor rgbOf(quint32 n) {
  return QColor::fromRgbF(float((n >> 16) & 255) / 255.0f, float((n >> 8) & 255) / 255.0f, float(n & 255) / 255.0f,
                          1.0f);
}

int component255(double c) {
  const double clamped = c > 0 ? (c < 1 ? c : 1) : 0;  // NaN → 0
  return int(std::lround(clamped * 255.0));
}

}  // namespace

QString formatParam(double v, ParamFormat format) {
  switch (format) {
    case ParamFormat::signedValue:
      return fixed(v, 2, true);
    case ParamFormat::plain:
      return fixed(v, 2, false);
    case ParamFormat::percent:
      // Ties go to even here: 0.125 becomes 12.5 and then "12%".
      return fixed(v * 100.0, 0, false) + u'%';
  }
  return {};
}

bool readHex32(const QString& text, quint32* out) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) return false;
  quint64 n = 0;
  for (; i < text.size(); ++i) {
    const int d = hexDigit(text[i]);
    if (d < 0) return false;
    n = n * 16 + quint64(d);
    // Checking after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit value cannot overflow however long the text is. Leading zeros are harmless.
    if (n > 0xffffffffull) return false;
  }
  // "-0" passes and reads as 0, "-1" fails. The output is written only on success.
  if (negative && n != 0) return false;
  *out = quint32(n);
  return true;
}

QColor colorWellFromHex(const QString& text) {
  const QString digits = withoutHash(text);
  quint32 n = 0;
  if (digits.size() == 6 && readHex32(digits, &n)) return rgbOf(n);
  return QColor::fromRgbF(1.0f, 0.42f, 0.16f, 1.0f);
}

QColor colorFromHex(const QString& text) {
  quint32 n = 0;
  // rgbOf() uses the low 24 bits, so the digits are right-aligned: "fff" is 0x000fff and gives the
  // components 0, 15 and 255.
  if (!readHex32(withoutHash(text), &n)) n = 0;
  return rgbOf(n);
}

QString hexString(const QColor& color) {
  if (!color.isValid()) return QStringLiteral("#ff6a2a");
  // Extended RGB is kept as it is, so components outside 0 to 1 reach component255() and are
  // clamped there. Other models, such as HSV, are converted first.
  const QColor rgb = color.spec() == QColor::Rgb || color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
  float r = 0, g = 0, b = 0;
  rgb.getRgbF(&r, &g, &b);
  return QString::asprintf("#%02x%02x%02x", component255(r), component255(g), component255(b));
}

double effectiveScale(double uiScale) { return std::isfinite(uiScale) && uiScale > 0 ? uiScale : 1.18; }

QSizeF fitFrame(double W, double H, double iw, double ih, bool hasImage) {
  const double aw = std::max(W - 56.0, 1.0);
  const double ah = std::max(H - 56.0, 1.0);
  if (!hasImage || !(iw > 0) || !(ih > 0)) {  // an empty picture shows as absent
    const double side = std::min(aw, ah);
    return {side, side};
  }
  const double a = iw / std::max(ih, 1.0);
  // The height limits the frame if the width that goes with it fits, otherwise the width does. In
  // an area of 856 × 656, 800 × 600 is available: a 3000 × 2000 picture would need 900 across, so
  // it gets 800 × 533.3, while a 1000 × 2000 one gets 300 × 600.
  const double w = ah * a < aw ? ah * a : aw;
  return {w, w / a};
}

}  // namespace TolvUi

int TolvHelpers::canvas() const { return ProjectRenderer::canvas; }

double TolvHelpers::pointsPerPixel() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  return dpi > 0 ? 72.0 / dpi : 0.75;
}

QString TolvHelpers::formatParam(double v, int format) const {
  // Every value other than 0 and 1 is taken as percent.
  const auto f = format == 0 ? TolvUi::ParamFormat::signedValue
                             : (format == 1 ? TolvUi::ParamFormat::plain : TolvUi::ParamFormat::percent);
  return TolvUi::formatParam(v, f);
}

QSize TolvHelpers::imageSize(const QString& url) const {
  const QString key = VeskUi::imageKey(url);
  // The empty result is QSize's default of -1 × -1, which isEmpty() reports as empty.
  if (key.isEmpty()) return {};
  const QImage image = VeskUi::model()->image(key);
  return image.isNull() ? QSize() : image.size();
}
