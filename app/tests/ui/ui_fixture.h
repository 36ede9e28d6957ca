// A window on the offscreen platform over a model with test services (no
// panels, no timers, no background work unless a test runs it), with zero
// animations and every Qt warning collected as a failure.
#pragma once

#include "test_support.h"
#include "tolv_ui.h"
#include "vesk_ui.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace UiTest {

inline std::vector<std::string>& warnings() {
  static std::vector<std::string> w;
  return w;
}

inline void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // Noise of the test platform itself, not of the window.
  if (message.contains(QLatin1String("XDG_RUNTIME_DIR")) || message.contains(QLatin1String("propagateSizeHints")))
    return;
  warnings().push_back(message.toStdString());
}

inline QQuickItem* find(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* hit = find(child, name)) return hit;
  return nullptr;
}

inline void collectTexts(QQuickItem* root, std::vector<QQuickItem*>& out) {
  if (!root) return;
  if (root->inherits("QQuickText") && root->isVisible()) out.push_back(root);
  for (QQuickItem* child : root->childItems()) collectTexts(child, out);
}

inline QPoint centre(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

inline bool near(QColor a, QColor b, int tolerance = 2) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    warnings().clear();
    previous_ = qInstallMessageHandler(&collect);
    QAccessible::setActive(true);
    ModelServices s;
    jobs = std::make_shared<ManualExecutor>();
    timers = std::make_shared<ManualTimers>();
    panels = std::make_shared<ScriptedPanels>();
    prefs = std::make_shared<MemoryPreferences>();
    s.jobs = jobs;
    s.timers = timers;
    s.panels = panels;
    s.preferences = prefs;
    s.looksRoot = LooksRoot(QStringLiteral(VESK_ASSETS_DIR));
    s.resourcesFolder = QStringLiteral(VESK_ASSETS_DIR);
    s.applicationSupport = support_.path();
    model = std::make_unique<VeskModel>(s);
    app = std::make_unique<VeskTolvApp>(model.get());
    ASSERT_TRUE(app->load());
    window = app->window();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(theme(), nullptr);
    theme()->setProperty("animationMs", 0);
    window->resize(1280, 800);
    settle();
  }

  void TearDown() override {
    app.reset();
    VeskUi::setModel(nullptr);
    model.reset();
    qInstallMessageHandler(previous_);
    std::string all;
    for (const std::string& w : warnings()) all += w + "\n";
    EXPECT_TRUE(warnings().empty()) << all;
  }

  QObject* theme() { return window->property("theme").value<QObject*>(); }

  // Delivers pending events and lets the layouts run (they update when the
  // window renders, which a grab forces).
  void settle() {
    QCoreApplication::processEvents();
    window->grabWindow();
    QCoreApplication::processEvents();
  }

  QImage grab() {
    settle();
    return window->grabWindow();
  }

  QQuickItem* item(const QString& name) {
    QQuickItem* hit = find(window->contentItem(), name);
    EXPECT_NE(hit, nullptr) << name.toStdString();
    return hit;
  }

  void click(QQuickItem* target) { click(centre(target)); }
  void click(QPoint at) {
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    settle();
  }

  // Pointer events sent straight to the window, one by one, so that no move
  // is merged with the next.
  // Pointer events through QTest; moves are delivered one by one (Qt Quick
  // would merge moves that arrive in the same frame).
  void press(QPoint at) { QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at); }
  void move(QPoint at) {
    QTest::mouseMove(window, at);
    QCoreApplication::processEvents();
  }
  void release(QPoint at) {
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
    settle();
  }

  // An item made from QML text over the whole window (on top, opaque bg).
  QQuickItem* overlay(const QByteArray& qml) {
    QQmlComponent component(&app->engine());
    component.setData("import QtQuick\nimport QtQuick.Layouts\nimport VeskTolv\n" + qml, QUrl("qrc:/test/Overlay.qml"));
    QObject* made = component.create();
    EXPECT_NE(made, nullptr) << component.errorString().toStdString();
    auto* it = qobject_cast<QQuickItem*>(made);
    if (!it) return nullptr;
    QQmlEngine::setObjectOwnership(it, QQmlEngine::JavaScriptOwnership);
    it->setParentItem(window->contentItem());
    it->setZ(1000);
    settle();
    return it;
  }

  QTemporaryDir support_;
  std::shared_ptr<ManualExecutor> jobs;
  std::shared_ptr<ManualTimers> timers;
  std::shared_ptr<ScriptedPanels> panels;
  std::shared_ptr<MemoryPreferences> prefs;
  std::unique_ptr<VeskModel> model;
  std::unique_ptr<VeskTolvApp> app;
  QQuickWindow* window = nullptr;

 private:
  QtMessageHandler previous_ = nullptr;
};

}  // namespace UiTest
