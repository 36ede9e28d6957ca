// Renders the real window offscreen into a PNG: 1280 × 800, the sample photo
// open and the first recipe rendered.
//   vesk-tolv-screenshot <output.png> [--no-recipe]
#include "vesk_ui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QThread>

#include <cstdio>

namespace {

// Searches depth first, a group's own recipes before its children, so the first recipe of the
// first non-empty branch wins. Null means that no group at any depth holds one. The pointer aims
// into the groups' storage and is good only while that lives.
const Recipe* firstRecipe(const std::vector<RecipeGroup>& groups) {
  for (const RecipeGroup& g : groups) {
    if (g.recipes && !g.recipes->empty()) return &g.recipes->front();
    if (g.children) {
      if (const Recipe* r = firstRecipe(*g.children)) return r;
    }
  }
  return nullptr;
}

// Runs the event loop until done() or the time is up.
template <class F>
bool waitFor(F done, int ms) {
  QElapsedTimer t;
  t.start();
  // done() is tested before the clock, so a condition that already holds succeeds even with no
  // time left. One round may handle events for 50 ms or more, so a wait can end somewhat after ms.
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads both variables while it starts up, so they must be set before the QApplication is
  // made. A value already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: vesk-tolv-screenshot <output.png> [--no-recipe]\n");
    return 2;
  }
  const bool recipe = !args.contains(QStringLiteral("--no-recipe"));

  VeskTolvApp tolv;
  if (!tolv.load()) {
    std::fprintf(stderr, "the window did not load\n");
    return 1;
  }
  QQuickWindow* window = tolv.window();
  window->resize(1280, 800);
  VeskModel* model = tolv.model();
  model->loadSample();
  if (recipe) {
    if (const Recipe* r = firstRecipe(model->recipes())) {
      model->applyRecipe(*r);
      // Waits only when applying left a recipe active. Running out of time is just a warning, and
      // the picture is still written.
      if (model->activeRecipe() && !waitFor([&] { return model->recipeResult().has_value(); }, 120000))
        std::fprintf(stderr, "the recipe did not render in time; writing what is shown\n");
    }
  }
  // The condition never holds, so this simply runs the event loop for about 300 ms.
  waitFor([] { return false; }, 300);  // let the views settle
  const QImage shot = window->grabWindow();
  if (shot.isNull() || !shot.save(args.at(1), "PNG")) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(args.at(1)));
    return 1;
  }
  std::printf("%s: %d x %d\n", qPrintable(args.at(1)), shot.width(), shot.height());
  return 0;
}
