// The window over a looks root that a test writes itself (recipes, looks,
// materials and passports manifests), with the manual jobs and timers of the
// model's test services: renders are counted through the debounce timer and
// the job queue, never by waiting.
#pragma once

#include "ui_fixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QWheelEvent>

namespace UiTest {

class SectionsFixture : public ::testing::Test {
 protected:
  struct Manifests {
    QByteArray recipes;    // looks/recipes/manifest.json ("" for none)
    QByteArray looks;      // looks/builtin/manifest.json
    QByteArray materials;  // materials/manifest.json
    QByteArray passports;  // ../passports/manifest.json
  };

  void TearDown() override {
    app.reset();
    VeskUi::setModel(nullptr);
    model.reset();
    if (previous_) qInstallMessageHandler(previous_);
    std::string all;
    for (const std::string& w : warnings()) all += w + "\n";
    EXPECT_TRUE(warnings().empty()) << all;
  }

  // The looks root below the temporary folder.
  QString root() const { return dir_.path() + QStringLiteral("/root"); }
  QString supportDir() const { return dir_.path() + QStringLiteral("/support"); }

  void start(const Manifests& m, const std::vector<QString>& openSections = {}) {
    warnings().clear();
    previous_ = qInstallMessageHandler(&collect);
    QAccessible::setActive(true);
    QDir().mkpath(root());
    QDir().mkpath(supportDir());
    if (!m.recipes.isEmpty()) TestSupport::writeAll(root() + "/looks/recipes/manifest.json", m.recipes);
    if (!m.looks.isEmpty()) TestSupport::writeAll(root() + "/looks/builtin/manifest.json", m.looks);
    if (!m.materials.isEmpty()) TestSupport::writeAll(root() + "/materials/manifest.json", m.materials);
    if (!m.passports.isEmpty()) TestSupport::writeAll(dir_.path() + "/passports/manifest.json", m.passports);
    ModelServices s;
    jobs = std::make_shared<ManualExecutor>();
    timers = std::make_shared<ManualTimers>();
    panels = std::make_shared<ScriptedPanels>();
    prefs = std::make_shared<MemoryPreferences>();
    s.jobs = jobs;
    s.timers = timers;
    s.panels = panels;
    s.preferences = prefs;
    s.looksRoot = LooksRoot(root());
    s.resourcesFolder = dir_.path() + QStringLiteral("/resources");
    s.applicationSupport = supportDir();
    model = std::make_unique<VeskModel>(s);
    // The start-up jobs (thumbnails, swatches) finish before the window.
    jobs->runAll();
    deliverPosted();
    if (!openSections.empty()) {
      VeskModel::StringSet open(openSections.begin(), openSections.end());
      model->assignOpenSections(open);
    }
    app = std::make_unique<VeskTolvApp>(model.get());
    ASSERT_TRUE(app->load());
    window = app->window();
    ASSERT_NE(window, nullptr);
    window->property("theme").value<QObject*>()->setProperty("animationMs", 0);
    window->resize(1280, 1000);
    settle();
  }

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
  QQuickItem* within(QQuickItem* root, const QString& name) {
    QQuickItem* hit = find(root, name);
    EXPECT_NE(hit, nullptr) << name.toStdString();
    return hit;
  }
  // Brings the item into the column's view and clicks its centre.
  void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_NE(target, nullptr);
    reveal(target);
    QTest::mouseClick(window, button, Qt::NoModifier, centre(target));
    settle();
  }
  // Scrolls the control column so that the item is in view.
  void reveal(QQuickItem* target) {
    QQuickItem* column = item(QStringLiteral("controlColumn"));
    auto* flick = column->property("flickable").value<QQuickItem*>();
    const QPointF at = target->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
    const double viewH = flick->height();
    double y = flick->property("contentY").toDouble();
    if (at.y() < y || at.y() + target->height() > y + viewH) {
      const double most = std::max(0.0, flick->property("contentHeight").toDouble() - viewH);
      y = std::clamp(at.y() - 40, 0.0, most);
      flick->setProperty("contentY", y);
      settle();
    }
  }
  // The texts of the visible Text items under `root`, in tree order.
  std::vector<QString> texts(QQuickItem* root) {
    std::vector<QQuickItem*> found;
    collectTexts(root, found);
    std::vector<QString> out;
    for (QQuickItem* t : found) out.push_back(t->property("text").toString());
    return out;
  }
  QQuickItem* body(const QString& section) {
    QQuickItem* s = item(QStringLiteral("section.") + section);
    return s ? s->property("bodyItem").value<QQuickItem*>() : nullptr;
  }
  // The photo the renders use.
  void openPhoto() {
    model->load(TestSupport::photoPath(QStringLiteral("chelsea.png")));
    settle();
  }
  // Runs every queued job and delivers its result.
  void finishJobs() {
    jobs->runAll();
    deliverPosted();
    settle();
  }

  QTemporaryDir dir_;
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
