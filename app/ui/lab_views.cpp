/*
 * Paints the colour scope and the tone-curve editor, and builds the number texts shown with them.
 * Scope data arrives as a QVariant, is unpacked once into plain vectors and is painted from there.
 * The curve canvas keeps no copy of its points: each paint reads the model's current channel. A
 * pointer drag goes to the model as positions, and the model's change signals bring the repaint.
 * Both canvases read the palette while painting, so a palette change needs only an update.
 */
#include "lab_views.h"

#include "lut_lab.h"
#include "model_types.h"
#include "vesk_model.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace LabViews {

namespace {

// Tests for finite first, because std::clamp would pass NaN through. Infinity also becomes 0, not
// 1.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

// An entry that is not a number is kept as 0 instead of dropped, so later entries hold their
// index: 0.5, "x", 1 gives 0.5, 0, 1. For histogram and wave data the index is the position on the
// canvas.
std::vector<double> reals(const QVariant& v) {
  std::vector<double> out;
  for (const QVariant& x : v.toList()) {
    bool ok = false;
    const double d = x.toDouble(&ok);
    out.push_back(ok ? d : 0.0);
  }
  return out;
}

}  // namespace

QColor channelColor(int channel) {
  switch (channel) {
    case 1: return QColor::fromRgbF(0.92f, 0.36f, 0.32f);
    case 2: return QColor::fromRgbF(0.42f, 0.82f, 0.48f);
    case 3: return QColor::fromRgbF(0.4f, 0.56f, 0.95f);
    // The invalid colour is a signal to the caller: curveColor() tests for it and uses the
    // foreground colour instead.
    default: return QColor();
  }
}

QColor labRGB(const QVariantList& components) {
  double c[3] = {0, 0, 0};
  for (int i = 0; i < 3 && i < components.size(); ++i) {
    bool ok = false;
    const double d = components[i].toDouble(&ok);
    c[i] = ok ? clamp01(d) : 0.0;
  }
  return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), 1.f);
}

// A variant of the wrong type converts to an empty map or list, so bad input gives less to draw
// and no error. A pair with fewer than two entries is dropped, while a bad histogram channel or
// wave row stays as an empty list and keeps its place.
ScopeData ScopeData::fromVariant(const QVariant& v) {
  ScopeData d;
  const QVariantMap m = v.toMap();
  for (const QVariant& ch : m.value(QStringLiteral("histogram")).toList()) d.histogram.push_back(reals(ch));
  for (const QVariant& row : m.value(QStringLiteral("wave")).toList()) d.wave.push_back(reals(row));
  for (const QVariant& pair : m.value(QStringLiteral("vectors")).toList()) {
    const std::vector<double> xy = reals(pair);
    if (xy.size() >= 2) d.vectors.emplace_back(xy[0], xy[1]);
  }
  return d;
}

// The 62 is the histogram band of 56 plus a gap of 6, and the width is shared by two squares with
// 6 between them. For 206 x 200 that is min(138, 100) = 100. The floor of 20 keeps the side
// positive on a tiny canvas, where the squares then reach past its edge.
double scopeSquareSide(double w, double h) { return std::max(std::min(h - 62, (w - 6) * 0.5), 20.0); }

void paintScope(QPainter& p, const ScopeData& scope, double w, double h, QColor panel, QColor hair, QColor fg) {
  p.setRenderHint(QPainter::Antialiasing, true);
  // Histogram band.
  const QRectF band(0, 0, w, 56);
  p.fillRect(band, panel);
  if (scope.histogram.size() >= 3) {
    // The first channel's bin count sets the spacing for all three: a longer channel is cut off
    // and a shorter one just ends early.
    const size_t n = scope.histogram[0].size();
    const double m = n < 2 ? w : w / double(n);
    // Leaves a gap of 0.4 between bars but never makes one thinner than 1. With 256 bins over 330
    // the step is about 1.29, so 0.89 is raised to 1.
    const double barW = std::max(m - 0.4, 1.0);
    // The bars of one channel never overlap, so one batch of rectangles
    // fills exactly what one path of them would.
    std::vector<QRectF> bars;
    p.setPen(Qt::NoPen);
    for (int c = 0; c < 3; ++c) {
      bars.clear();
      const std::vector<double>& bins = scope.histogram[size_t(c)];
      for (size_t j = 0; j < n && j < bins.size(); ++j) {
        // A full bin is 53 high, which leaves 3 free at the top of the band. A bin of 0.5 gives a
        // bar 26.5 high starting at y = 29.5.
        const double b = bins[j] * 53;
        // Written as a negated comparison so that NaN is skipped together with bars too low to
        // see.
        if (!(b > 0.2)) continue;
        bars.emplace_back(m * double(j), 56 - b, barW, b);
      }
      // channelColor counts from 1, the histogram lists from 0. The colour is translucent, so
      // channels that overlap stay visible through each other.
      p.setBrush(withAlpha(channelColor(c + 1), 0.42));
      if (!bars.empty()) p.drawRects(bars.data(), int(bars.size()));
    }
  }
  // The brush must be cleared before the frame is drawn, or drawRect would fill the band with the
  // last channel's colour.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(hair, 1));
  p.drawRect(band);

  const double S = scopeSquareSide(w, h);
  // Vectorscope.
  const QRectF vs(0, 62, S, S);
  p.fillRect(vs, panel);
  p.setPen(QPen(hair, 0.5));
  const QPointF mid = vs.center();
  p.drawLine(QPointF(mid.x(), vs.top()), QPointF(mid.x(), vs.bottom()));
  p.drawLine(QPointF(vs.left(), mid.y()), QPointF(vs.right(), mid.y()));
  {
    // Each dot is filled on its own (overlaps build up), as one batch of
    // rectangles: far cheaper than one path of thousands of subpaths.
    std::vector<QRectF> dots;
    dots.reserve(scope.vectors.size());
    for (const auto& [cb, cr] : scope.vectors) {
      // Cb runs to the right and Cr upwards, hence the minus, as painter y grows downwards. Values
      // of ±0.5 reach the edges: with S = 100, a cb of 0.25 lies 25 right of the centre.
      const double x = mid.x() + cb * S;
      const double y = mid.y() - cr * S;
      if (!std::isfinite(x) || !std::isfinite(y) || !vs.contains(QPointF(x, y))) continue;
      dots.emplace_back(x - 1, y - 1, 2, 2);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(fg, 0.55));
    if (!dots.empty()) p.drawRects(dots.data(), int(dots.size()));
    p.setBrush(Qt::NoBrush);
  }
  p.setPen(QPen(hair, 1));
  p.drawRect(vs);

  // Luma density.
  const QRectF ds(S + 6, 62, S, S);
  p.fillRect(ds, panel);
  const size_t k = scope.wave.size();
  if (k > 0) {
    // One cell size, taken from the number of rows, serves both axes, so a wave with as many
    // columns as rows fills the square.
    const double cell = S / double(k);
    p.setPen(Qt::NoPen);
    for (size_t r = 0; r < k; ++r) {
      const std::vector<double>& row = scope.wave[r];
      for (size_t c = 0; c < row.size(); ++c) {
        const double v = row[c];
        if (!(v > 0.01)) continue;
        // Faint cells start well above zero so that they can be seen, and dense ones stop at 0.9:
        // 0.02 gives 0.167, 0.5 gives 0.575, and about 0.88 upwards gives 0.9.
        const double a = std::min(v * 0.85 + 0.15, 0.9);
        // Row 0 lies along the bottom, so brighter output is higher up. The extra 0.3 makes
        // neighbouring cells overlap slightly and hides the seams antialiasing would leave.
        p.fillRect(QRectF(ds.left() + double(c) * cell, ds.bottom() - double(r + 1) * cell, cell + 0.3, cell + 0.3),
                   withAlpha(fg, a));
      }
    }
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(hair, 1));
  p.drawRect(ds);
}

void paintCurve(QPainter& p, const std::vector<std::pair<double, double>>& points, QColor curveColor, double w,
                double h, QColor hair, QColor dim, QColor bg) {
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  // Grid.
  QPainterPath grid;
  for (int i = 1; i <= 3; ++i) {
    grid.moveTo(w * i / 4, 0);
    grid.lineTo(w * i / 4, h);
    grid.moveTo(0, h * i / 4);
    grid.lineTo(w, h * i / 4);
  }
  p.strokePath(grid, QPen(hair, 0.5));
  // Dashed diagonal: 3 on, 3 off in view units (the pattern counts in pen
  // widths).
  QPen diag(withAlpha(dim, 0.35), 0.6);
  diag.setDashPattern({3 / 0.6, 3 / 0.6});
  // QPen's default square cap would lengthen each dash at both ends and eat into the gaps.
  diag.setCapStyle(Qt::FlatCap);
  p.setPen(diag);
  p.drawLine(QPointF(0, h), QPointF(w, 0));
  // The curve.
  std::vector<LutLab::LabCurvePoint> pts;
  pts.reserve(points.size());
  for (const auto& [x, y] : points) pts.push_back({x, y});
  QPainterPath curve;
  // Counting to 96 inclusive makes the last t exactly 1, so the curve reaches the right edge.
  for (int i = 0; i <= 96; ++i) {
    const double t = i / 96.0;
    const double f = LutLab::curveEval(pts, t);
    // Curve values grow upwards and painter y downwards, so the value is flipped: f = 0.25 on a
    // height of 200 is drawn at y = 150.
    const QPointF at(w * t, h * (1 - f));
    if (i == 0)
      curve.moveTo(at);
    else
      curve.lineTo(at);
  }
  QPen curvePen(curveColor, 1.6);
  curvePen.setJoinStyle(Qt::RoundJoin);
  curvePen.setCapStyle(Qt::RoundCap);
  p.strokePath(curve, curvePen);
  // Points.
  p.setPen(QPen(bg, 1));
  p.setBrush(curveColor);
  for (const auto& [x, y] : points) p.drawEllipse(QRectF(w * x - 4, h * (1 - y) - 4, 8, 8));
}

}  // namespace LabViews

// ---- value texts ------------------------------------------------------------------------------

namespace {
double num(const QVariant& v) {
  bool ok = false;
  const double d = v.toDouble(&ok);
  return ok ? d : 0.0;
}
QString hexOf(const QVariant& v) {
  std::vector<double> c;
  for (const QVariant& x : v.toList()) c.push_back(num(x));
  return LutLab::hex(c);
}
}  // namespace

// printf's %.Nf: the binary value rounded, ties to even, in the C locale.
// (QString::asprintf rounds halves of its decimal form up instead.)
QString printfFixed(double v, int decimals) {
  // Large enough for any double: at most 309 digits before the point, plus a sign, the point and
  // the 12 decimals allowed below.
  char buf[512];
  // to_chars ignores the locale and rounds the exact binary value, so 0.125 with two decimals
  // gives "0.12". The number of decimals is clamped to 0..12.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::clamp(decimals, 0, 12));
  if (r.ec != std::errc()) return QStringLiteral("nan");
  return QString::fromLatin1(buf, int(r.ptr - buf));
}

QString LabFormat::fixed(double v, int decimals) const { return printfFixed(v, decimals); }

QString LabFormat::meanMax(double mean, double max) const {
  return printfFixed(mean, 2) + QStringLiteral(" / ") + printfFixed(max, 2);
}

// A key missing from the map reads as 0 and prints as "0.00", so the line keeps its shape for an
// incomplete report.
QString LabFormat::reportLine(const QVariantMap& r) const {
  return QStringLiteral("ΔE2000 mean ") + printfFixed(num(r.value(QStringLiteral("meanDE2000"))), 2) +
         QStringLiteral(" · max ") + printfFixed(num(r.value(QStringLiteral("maxDE2000"))), 2) +
         QStringLiteral("   ·   ΔE76 ") + printfFixed(num(r.value(QStringLiteral("meanDE76"))), 2) +
         QStringLiteral(" / ") + printfFixed(num(r.value(QStringLiteral("maxDE76"))), 2);
}

QString LabFormat::patchHelp(const QVariantMap& p) const {
  return p.value(QStringLiteral("name")).toString() + QStringLiteral(" · in ") + hexOf(p.value(QStringLiteral("input"))) +
         QStringLiteral(" · target ") + hexOf(p.value(QStringLiteral("target"))) + QStringLiteral(" · fitted ") +
         hexOf(p.value(QStringLiteral("fitted"))) +
         QStringLiteral(" · ΔE2000 ") + printfFixed(num(p.value(QStringLiteral("de2000"))), 2);
}

QVariantList LabFormat::matrixPresets() const {
  QVariantList out;
  for (const auto& preset : LutLab::matrixPresets)
    out.push_back(QVariantMap{{QStringLiteral("id"), QString::fromUtf8(preset.id)},
                              {QStringLiteral("name"), QString::fromUtf8(preset.name)}});
  return out;
}

// ---- scope ------------------------------------------------------------------------------------

LabScopeCanvas::LabScopeCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setOpaquePainting(false);
  connect(&TolvPalette::instance(), &TolvPalette::changed, this, [this] { update(); });
}

void LabScopeCanvas::setScope(const QVariant& scope) {
  scopeVariant_ = scope;
  // Unpacked here and not in paint(), so repaints for a resize or a palette change do not walk the
  // variant again.
  data_ = LabViews::ScopeData::fromVariant(scope);
  Q_EMIT scopeChanged();
  update();
}

// Replaces only what is painted: scope() goes on returning the last variant set, and scopeChanged
// is not emitted.
void LabScopeCanvas::setScopeData(LabViews::ScopeData data) {
  data_ = std::move(data);
  update();
}

void LabScopeCanvas::paint(QPainter* painter) {
  const TolvPalette& pal = TolvPalette::instance();
  LabViews::paintScope(*painter, data_, width(), height(), pal.panel(), pal.hair(), pal.fg());
}

// ---- curve editor -----------------------------------------------------------------------------

LabCurveCanvas::LabCurveCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setOpaquePainting(false);
  // A QQuickItem accepts no mouse buttons by default and would never get the press that starts a
  // drag.
  setAcceptedMouseButtons(Qt::LeftButton);
  // Goes through changed() and not straight to update(), because the master curve takes its colour
  // from the palette and curveColor must be announced too.
  connect(&TolvPalette::instance(), &TolvPalette::changed, this, &LabCurveCanvas::changed);
}

QObject* LabCurveCanvas::modelObject() const { return model_.data(); }

void LabCurveCanvas::setModelObject(QObject* object) {
  // The cast gives null for a null object or one of another type, so either of them detaches the
  // canvas from its model.
  auto* m = qobject_cast<VeskModel*>(object);
  if (m == model_) return;
  // The old model's connections must go before the new ones are stored over them, or its signals
  // would keep repainting this canvas. Disconnecting a connection that was never made does
  // nothing.
  disconnect(curvesConn_);
  disconnect(channelConn_);
  model_ = m;
  if (m) {
    curvesConn_ = connect(m, &VeskModel::labCurvesChanged, this, &LabCurveCanvas::changed);
    channelConn_ = connect(m, &VeskModel::labCurveChannelChanged, this, &LabCurveCanvas::changed);
  }
  Q_EMIT modelChanged();
  changed();
}

void LabCurveCanvas::changed() {
  Q_EMIT curveColorChanged();
  update();
}

QColor LabCurveCanvas::curveColor() const {
  const int channel = model_ ? model_->labCurveChannel() : 0;
  const QColor c = LabViews::channelColor(channel);
  return c.isValid() ? c : TolvPalette::instance().fg();
}

std::vector<std::pair<double, double>> LabCurveCanvas::shownPoints() const {
  std::vector<std::pair<double, double>> out;
  if (!model_) return out;
  const auto& curves = model_->labCurves();
  // Clamped before the cast, since a negative channel would turn into a huge size_t. The size
  // check that follows covers a model with fewer than four curves.
  const size_t c = size_t(std::clamp(model_->labCurveChannel(), 0, 3));
  if (c >= curves.size()) return out;
  for (const LutLab::LabCurvePoint& pt : curves[c]) out.emplace_back(pt.x, pt.y);
  return out;
}

void LabCurveCanvas::paint(QPainter* painter) {
  const TolvPalette& pal = TolvPalette::instance();
  LabViews::paintCurve(*painter, shownPoints(), curveColor(), width(), height(), pal.hair(), pal.dim(), pal.bg());
}

// The position is passed unscaled, in item coordinates with y growing downwards, together with the
// item's current size.
void LabCurveCanvas::sendDrag(const QPointF& local) {
  if (model_) model_->labCurveDragChanged(local, QSizeF(width(), height()));
}

void LabCurveCanvas::endDrag() {
  // Lets several events end the same drag while the model hears of it once. The flag is cleared
  // before the signal and the model call, so a nested call returns here.
  if (!dragging_) return;
  dragging_ = false;
  Q_EMIT draggingChanged();
  if (model_) model_->labCurveDragEnded();
}

void LabCurveCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // A press acts at once and keeps the grab, so the scrolling column never
  // takes a vertical drag over.
  setKeepMouseGrab(true);
  event->accept();
  // If a press arrives while a drag is still open, that drag is closed first, so the model gets an
  // end for each drag before the next begins.
  if (dragging_) endDrag();
  dragging_ = true;
  Q_EMIT draggingChanged();
  // The press itself counts as the first drag step, so a click without movement also reaches the
  // model.
  sendDrag(event->position());
}

void LabCurveCanvas::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (dragging_) sendDrag(event->position());
}

void LabCurveCanvas::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (dragging_ && event->button() == Qt::LeftButton) {
    endDrag();
    setKeepMouseGrab(false);
  }
}

// When the grab is taken away in mid-drag no release will arrive, so the drag has to end here.
// After a normal release it is already over and endDrag() does nothing.
void LabCurveCanvas::mouseUngrabEvent() {
  endDrag();
  setKeepMouseGrab(false);
}

void LabCurveCanvas::touchUngrabEvent() {
  endDrag();
  setKeepMouseGrab(false);
}
