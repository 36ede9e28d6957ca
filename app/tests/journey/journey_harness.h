// The journey's harness: finds the window's controls by their labels, acts
// on them only through synthesized input into the window, waits on model
// state, and keeps a grab of the window after every step.
#pragma once

#include "model_services.h"
#include "vesk_model.h"
#include "vesk_ui.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// Read-only looks at the recipe controller's inner state: whether a render
// is still waiting for its debounce, and the arguments the next render job
// would get (to render the present state again and compare).
struct RecipeModelAccess {
  static bool renderPending(const VeskModel& m) { return m.recipeWork_ && m.recipeWork_->pending(); }
  static VeskModel::RecipeRenderCall call(const VeskModel& m) { return m.recipeRenderCall(); }
};

// The same for the layer effects: runs still waiting for their debounce,
// and pictures still being encoded for the render.
struct ElementsModelAccess {
  static bool busy(const VeskModel& m) {
    return (m.elementFxWork_ && m.elementFxWork_->pending()) || !m.pendingElementFx_.empty() ||
           !m.elementEncodes_.empty();
  }
};

// File panels that answer as the photographer would: one queued answer per
// call, in order (a missing answer is a cancelled panel); every request is
// kept with its title, filters and suggested name.
class JourneyPanels final : public FilePanels {
 public:
  struct Request {
    QString kind;  // "open", "openMany", "folder", "save"
    QString title;
    QStringList filters;
    QString suggestedName;
    QString defaultSuffix;
  };
  void answer(const QString& path) { answers_.push_back({path}); }
  void answerMany(const QStringList& paths) { answers_.push_back(paths); }
  const std::vector<Request>& requests() const { return requests_; }
  int pendingAnswers() const { return int(answers_.size()); }

  std::optional<QString> openFile(const QString& title, const QStringList& filters) override;
  std::vector<QString> openFiles(const QString& title, const QStringList& filters) override;
  std::optional<QString> chooseFolder(const QString& title) override;
  std::optional<QString> saveFile(const QString& title, const QString& suggestedName, const QStringList& filters,
                                  const QString& defaultSuffix) override;

 private:
  QStringList next();
  std::vector<QStringList> answers_;
  std::vector<Request> requests_;
};

class Journey {
 public:
  Journey(VeskTolvApp& app, QString outDir, std::shared_ptr<JourneyPanels> panels);

  VeskModel* model() const { return model_; }
  QQuickWindow* window() const { return window_; }
  JourneyPanels& panels() { return *panels_; }
  QString outDir() const { return outDir_; }
  // <outDir>/files: the files the journey exports and reads back.
  QString filesDir() const;

  // A failed check: printed at once and counted.
  void fail(const QString& what);
  bool check(bool ok, const QString& what);
  int failures() const { return failures_; }
  // Prints the step's name and run time.
  void step(const QString& name);

  // Waits (events running) until pred holds; false and a failure after
  // timeoutMs.
  bool waitFor(const std::function<bool()>& pred, const QString& what, int timeoutMs = 30000);
  // Waits until the model has no render, export or job busy.
  bool waitIdle(int timeoutMs = 60000);
  void settle();

  // ---- finding ----------------------------------------------------------------
  // The label of an item: its Accessible.name, else a Text's text.
  static QString label(QQuickItem* item);
  // Visible, enabled items whose label is `text` (exact), optionally below
  // `root`. On no match: a failure listing near matches, null.
  QQuickItem* find(const QString& text, QQuickItem* root = nullptr, bool quiet = false);
  // Every visible item labelled `text`.
  std::vector<QQuickItem*> findAll(const QString& text, QQuickItem* root = nullptr, bool enabledOnly = true);
  // The control section whose header is titled `title` (its whole block).
  QQuickItem* section(const QString& title);
  // The row (the parent item) of the visible Text `text` below root: the
  // controls a row label names.
  QQuickItem* rowOf(const QString& text, QQuickItem* root = nullptr);
  // By objectName (for views that have no label, like the preview).
  QQuickItem* named(const QString& objectName, QQuickItem* root = nullptr);
  // The visible texts below root.
  QStringList texts(QQuickItem* root = nullptr);
  bool hasText(const QString& text, QQuickItem* root = nullptr);
  // First visible text that starts with prefix ("" when none).
  QString textStarting(const QString& prefix, QQuickItem* root = nullptr);

  // ---- acting -------------------------------------------------------------------
  // Scrolls the control column with wheel events until the item is in view.
  bool reveal(QQuickItem* item);
  QPoint centre(QQuickItem* item) const;
  // Waits until the item's place in the window no longer changes.
  void waitStill(QQuickItem* item);
  // Whether a press at `at` reaches the item: inside the window and not
  // clipped away by a scrolled ancestor (a failure names it when not).
  bool reachable(QQuickItem* item, QPoint at);
  bool click(QQuickItem* item);
  bool click(const QString& text, QQuickItem* root = nullptr);
  void clickAt(QPoint at);
  // Press, every position between in one-pixel steps, release.
  // `atVia(i)` runs (button still held) on reaching via[i].
  void drag(QPoint from, QPoint to, const std::vector<QPoint>& via = {},
            const std::function<void(size_t)>& atVia = {});
  void type(const QString& text);
  void key(Qt::Key key);
  void wheel(QPoint at, int deltaY);

  // ---- grabs -----------------------------------------------------------------------
  // Grabs the window to <outDir>/NN-name.png (NN counts up) and checks it:
  // not blank, and no Text item lays out a missing glyph.
  QImage shot(const QString& name);
  // Texts whose layout uses glyph 0 for a character that is not a space.
  QStringList missingGlyphs();
  // Whether the text, laid out in the font (with the system's fallbacks),
  // uses glyph 0 anywhere.
  static bool layoutMissesGlyph(const QString& text, const QFont& font);

 private:
  VeskTolvApp& app_;
  VeskModel* model_;
  QQuickWindow* window_;
  QString outDir_;
  std::shared_ptr<JourneyPanels> panels_;
  int failures_ = 0;
  int shots_ = 0;
  qint64 stepStart_ = 0;
};

// The two processes' scripts; each returns the process's exit code.
int runFirstJourney(Journey& journey);
int runSecondJourney(Journey& journey);
