// The window's C++ side: the process's one VeskModel published to QML as the
// singleton Vesk, the theme palette as Palette, the image provider "vesk"
// that scales model images for the views, and VeskTolvApp, which builds the
// window.
#pragma once

#include "model_types.h"
#include "vesk_model.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>
#include <memory>

class QQuickWindow;

namespace VeskUi {

// Registers the module's types (call before the first engine) and selects
// the Fusion style.
void initialize();

// The model the views bind to. Made on first use and kept for the process,
// unless a test has handed in its own with setModel() first.
VeskModel* model();
// Replaces the model the next engine's singleton gets (tests: one model per
// test, engine destroyed first). The caller keeps ownership; null reverts
// to the process model.
void setModel(VeskModel* model);

// The model key of an "image://vesk/<key>?r=N" URL ("" for anything else).
QString imageKey(const QString& url);

// The module's main file and its import path.
QString mainUrl();
QString importPath();

}  // namespace VeskUi

// Publishes VeskModel as the singleton Vesk; every engine gets the same
// object, owned by C++.
struct VeskModelForeign {
  Q_GADGET
  QML_FOREIGN(VeskModel)
  QML_NAMED_ELEMENT(Vesk)
  QML_SINGLETON
 public:
  static VeskModel* create(QQmlEngine* engine, QJSEngine* js);
};

// Publishes the process's TolvPalette as the singleton TolvPalette.
struct TolvPaletteForeign {
  Q_GADGET
  QML_FOREIGN(TolvPalette)
  QML_NAMED_ELEMENT(TolvPalette)
  QML_SINGLETON
 public:
  static TolvPalette* create(QQmlEngine* engine, QJSEngine* js);
};

// "image://vesk/<key>": the model's image for the key, scaled once to the
// requested pixel size with area averaging (downscaling) or bilinear
// filtering (upscaling). Recent results are kept, keyed by URL and size, so
// a redraw at the same frame size scales nothing.
class VeskImageProvider : public QQuickImageProvider {
 public:
  VeskImageProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
  // Scalings done so far (tests, benchmarks).
  int scalings() const;

  // The scaling used (also for tests): premultiplied ARGB32 at exactly
  // `size`, smooth.
  static QImage scaledForView(const QImage& image, const QSize& size);

 private:
  struct Entry {
    QString id;
    QSize size;
    QImage image;
  };
  mutable QMutex mutex_;
  std::deque<Entry> recent_;
  int scalings_ = 0;
};

// The application: the model, the engine and the one window.
class VeskTolvApp {
 public:
  // model null: the process model (VeskUi::model()).
  explicit VeskTolvApp(VeskModel* model = nullptr);
  ~VeskTolvApp();
  VeskTolvApp(const VeskTolvApp&) = delete;
  VeskTolvApp& operator=(const VeskTolvApp&) = delete;

  // Loads the window; false when the QML did not load.
  bool load();
  VeskModel* model() const { return model_; }
  QQmlApplicationEngine& engine() { return *engine_; }
  QQuickWindow* window() const;
  VeskImageProvider* imageProvider() const { return provider_; }

 private:
  VeskModel* model_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  VeskImageProvider* provider_ = nullptr;  // owned by the engine
};

namespace VeskUi {

// How the program starts: the model's services (missing ones are the
// platform's) and a call made once the window is shown, before the event
// loop runs.
struct StartOptions {
  ModelServices services;
  std::function<void(VeskTolvApp&)> started;
};

// The program: one QApplication (the model's file dialogs need widgets), the
// process model with the given services, the window; runs the event loop and
// returns its exit code (1 when the window did not load).
int start(int& argc, char** argv, StartOptions options = {});

}  // namespace VeskUi
