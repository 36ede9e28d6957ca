// The two painted views of the LUT LAB: the scope canvas (RGB histogram
// band, Cb/Cr vectorscope, luma in→out density square) and the tone-curve
// editor, which draws the selected channel's curve and turns pointer drags
// into the model's curve edits.
#pragma once

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <utility>
#include <vector>

class VeskModel;
class QPainter;

namespace LabViews {

// The fixed channel colours of the lab (sRGB, opaque).
QColor channelColor(int channel);  // 1 red, 2 green, 3 blue; others invalid
// The colour of a list of reals: components 0..2 clamped to 0..1 (NaN and
// missing components count as 0), opaque sRGB.
QColor labRGB(const QVariantList& components);

// What the scope canvas draws. Lists may be of any length: fewer than three
// histogram channels draw no histogram bars, an empty wave no density cells.
struct ScopeData {
  std::vector<std::vector<double>> histogram;  // red, green, blue bins, 0..1
  std::vector<std::pair<double, double>> vectors;  // (cb, cr)
  std::vector<std::vector<double>> wave;  // [output luma bin][input luma bin]
  // From the model's QML form ({histogram, vectors, wave}); a missing or
  // malformed member gives an empty list.
  static ScopeData fromVariant(const QVariant& v);
};

// The side of the two squares for a canvas of w × h.
double scopeSquareSide(double w, double h);

// Paints the scope canvas at w × h with the given palette colours.
void paintScope(QPainter& p, const ScopeData& scope, double w, double h, QColor panel, QColor hair, QColor fg);

// Paints the curve canvas (grid, dashed diagonal, the curve through 97
// samples, the points) at w × h.
void paintCurve(QPainter& p, const std::vector<std::pair<double, double>>& points, QColor curveColor, double w,
                double h, QColor hair, QColor dim, QColor bg);

}  // namespace LabViews

// The lab's value texts and colours for QML, every number printed with the
// C rules (printf rounding, never the user's locale).
class LabFormat : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LabFormat)
  QML_SINGLETON
  Q_PROPERTY(QVariantList matrixPresets READ matrixPresets CONSTANT)

 public:
  explicit LabFormat(QObject* parent = nullptr) : QObject(parent) {}
  // "%.<decimals>f" of v.
  Q_INVOKABLE QString fixed(double v, int decimals) const;
  // "%.2f / %.2f".
  Q_INVOKABLE QString meanMax(double mean, double max) const;
  // The report line of a fit report map.
  Q_INVOKABLE QString reportLine(const QVariantMap& report) const;
  // The hover help of a patch map.
  Q_INVOKABLE QString patchHelp(const QVariantMap& patch) const;
  Q_INVOKABLE QColor labRGB(const QVariantList& components) const { return LabViews::labRGB(components); }
  // {id, name} of each preset, in table order.
  QVariantList matrixPresets() const;
};

class LabScopeCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(LabScopeCanvas)
  Q_PROPERTY(QVariant scope READ scope WRITE setScope NOTIFY scopeChanged)

 public:
  explicit LabScopeCanvas(QQuickItem* parent = nullptr);
  QVariant scope() const { return scopeVariant_; }
  void setScope(const QVariant& scope);
  // The C++ form (tests, benchmarks).
  void setScopeData(LabViews::ScopeData data);
  const LabViews::ScopeData& scopeData() const { return data_; }
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void scopeChanged();

 private:
  QVariant scopeVariant_;
  LabViews::ScopeData data_;
};

class LabCurveCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(LabCurveCanvas)
  Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
  Q_PROPERTY(QColor curveColor READ curveColor NOTIFY curveColorChanged)
  Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)

 public:
  explicit LabCurveCanvas(QQuickItem* parent = nullptr);
  QObject* modelObject() const;
  void setModelObject(QObject* model);
  // channelColor of the model's channel, TolvPalette.fg for the master.
  QColor curveColor() const;
  bool dragging() const { return dragging_; }
  // The shown curve's points (labCurves[channel clamped to 0..3]).
  std::vector<std::pair<double, double>> shownPoints() const;
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void modelChanged();
  void curveColorChanged();
  void draggingChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void touchUngrabEvent() override;

 private:
  void sendDrag(const QPointF& local);
  void endDrag();
  void changed();
  QPointer<VeskModel> model_;
  QMetaObject::Connection curvesConn_, channelConn_;
  bool dragging_ = false;
};
