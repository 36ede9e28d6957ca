/*
 * Gives the model its background execution, debounced calls, file choices and clock, with a
 * platform-backed form of each and a hand-driven one for jobs, timers and panels. A job's result
 * goes through postToMain, which queues it on the application object so that it arrives on the
 * main thread. With the manual executor this takes two steps: run the task, then call
 * deliverPosted(). Manual timers enter and remove themselves in a list held by their factory,
 * which fires them on request. ModelServices bundles one service of each kind and can fill in
 * those a caller left out.
 */
#include "model_services.h"

#include <QDateTime>
#include <QFileDialog>
#include <QThread>

// ---- jobs ------------------------------------------------------------------------

void PoolExecutor::submit(Platform::Priority priority, std::function<void()> task) {
  Platform::runInBackground(priority, std::move(task));
}

void ManualExecutor::submit(Platform::Priority priority, std::function<void()> task) {
  tasks_.emplace_back(priority, std::move(task));
}

// An index past the end is ignored. Later tasks move down by one, so after run(0) the task that
// was at index 1 is at index 0.
void ManualExecutor::run(size_t index) {
  if (index >= tasks_.size()) return;
  // Taken out and erased before the call, because the task may submit another one and change the
  // deque while it runs.
  std::function<void()> task = std::move(tasks_[index].second);
  tasks_.erase(tasks_.begin() + std::ptrdiff_t(index));
  if (task) task();
}

// The queue is checked again on each pass, so a task that always submits a successor keeps this
// from returning.
void ManualExecutor::runAll() {
  while (!tasks_.empty()) run(0);
}

void deliverPosted() {
  // The null receiver covers every object living in the calling thread, so this belongs on the
  // main thread. The MetaCall filter leaves other posted events, such as deferred deletions, in
  // the queue.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

namespace JobDetail {

void postToMain(std::function<void()> fn) {
  // The application object outlives every model; the model itself is checked
  // (through a guard) on the main thread when the call is delivered, never
  // touched from the job's thread.
  Platform::invokeOn(QCoreApplication::instance(), std::move(fn));
}

}  // namespace JobDetail

// ---- timers -------------------------------------------------------------------------

namespace {

class QtDebounce final : public DebounceTimer {
 public:
  explicit QtDebounce(QObject* owner) : call_(owner) {}
  void schedule(int ms, std::function<void()> fn) override { call_.schedule(ms, std::move(fn)); }
  void cancel() override { call_.cancel(); }
  bool pending() const override { return call_.pending(); }

 private:
  Platform::DelayedCall call_;
};

}  // namespace

std::unique_ptr<DebounceTimer> QtTimerFactory::make(QObject* owner) { return std::make_unique<QtDebounce>(owner); }

// Registers its raw pointer with the factory and takes it out again on destruction, so timers_
// holds live timers only. The link back is weak, so the factory and its timers may be destroyed in
// either order.
class ManualTimers::Timer final : public DebounceTimer {
 public:
  explicit Timer(std::weak_ptr<ManualTimers> owner) : owner_(std::move(owner)) {
    if (auto o = owner_.lock()) o->timers_.push_back(this);
  }
  ~Timer() override {
    if (auto o = owner_.lock()) std::erase(o->timers_, this);
  }
  // No clock runs here: the delay is only recorded for the test to inspect, and a new fn replaces
  // the pending one.
  void schedule(int ms, std::function<void()> fn) override {
    fn_ = std::move(fn);
    if (auto o = owner_.lock()) {
      o->lastDelay_ = ms;
      ++o->schedules_;
    }
  }
  void cancel() override { fn_ = nullptr; }
  bool pending() const override { return bool(fn_); }
  void fire() {
    // The callback is moved to a local and the member cleared before the call. The callback can
    // then schedule this timer again without losing the new call, or even destroy the timer. The
    // explicit null is needed because a moved-from std::function has an unspecified state.
    std::function<void()> fn = std::move(fn_);
    fn_ = nullptr;
    if (fn) fn();
  }

 private:
  std::weak_ptr<ManualTimers> owner_;
  std::function<void()> fn_;
};

// The factory must be owned by a shared_ptr; otherwise weak_from_this() is empty and the timer
// never registers, so fireAll() would not reach it.
std::unique_ptr<DebounceTimer> ManualTimers::make(QObject*) { return std::make_unique<Timer>(weak_from_this()); }

int ManualTimers::pendingCount() const {
  int n = 0;
  for (const Timer* t : timers_) n += t->pending() ? 1 : 0;
  return n;
}

int ManualTimers::fireAll() {
  // Works on a snapshot, since callbacks may create, destroy or reschedule timers. With two
  // pending timers, the first of which schedules itself again, this returns 2 and leaves one
  // pending.
  std::vector<Timer*> due;
  for (Timer* t : timers_)
    if (t->pending()) due.push_back(t);
  int fired = 0;
  for (Timer* t : due) {
    if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) continue;  // gone meanwhile
    t->fire();
    ++fired;
  }
  return fired;
}

// ---- panels ---------------------------------------------------------------------------

namespace {
// Qt's dialogs take all filters as one string separated by double semicolons: "A (*.a)" and "B
// (*.b)" become "A (*.a);;B (*.b)".
QString filterText(const QStringList& filters) { return filters.join(QStringLiteral(";;")); }
}  // namespace

std::optional<QString> DialogPanels::openFile(const QString& title, const QStringList& filters) {
  const QString path = QFileDialog::getOpenFileName(nullptr, title, QString(), filterText(filters));
  // Qt reports a cancelled dialog as an empty path.
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::vector<QString> DialogPanels::openFiles(const QString& title, const QStringList& filters) {
  const QStringList paths = QFileDialog::getOpenFileNames(nullptr, title, QString(), filterText(filters));
  return std::vector<QString>(paths.begin(), paths.end());
}

std::optional<QString> DialogPanels::chooseFolder(const QString& title) {
  const QString path = QFileDialog::getExistingDirectory(nullptr, title);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<QString> DialogPanels::saveFile(const QString& title, const QString& suggestedName,
                                              const QStringList& filters, const QString& defaultSuffix) {
  // Uses a dialog object because the static save function has no parameter for a default suffix.
  QFileDialog dialog(nullptr, title, QString(), filterText(filters));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Added only when the typed name has no extension: with suffix "png", "logo" becomes "logo.png".
  dialog.setDefaultSuffix(defaultSuffix);
  dialog.selectFile(suggestedName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
  return files.front();
}

std::vector<QString> ScriptedPanels::next() {
  if (script_.empty()) return {};
  std::vector<QString> answer = std::move(script_.front());
  script_.pop_front();
  return answer;
}

// Uses up one whole script entry but returns only its first path; further paths in that entry are
// dropped, not kept for the next call.
std::optional<QString> ScriptedPanels::openFile(const QString& title, const QStringList& filters) {
  requests_.push_back({Kind::OpenFile, title, filters, {}, {}});
  std::vector<QString> a = next();
  if (a.empty()) return std::nullopt;
  return a.front();
}

std::vector<QString> ScriptedPanels::openFiles(const QString& title, const QStringList& filters) {
  requests_.push_back({Kind::OpenFiles, title, filters, {}, {}});
  return next();
}

std::optional<QString> ScriptedPanels::chooseFolder(const QString& title) {
  requests_.push_back({Kind::ChooseFolder, title, {}, {}, {}});
  std::vector<QString> a = next();
  if (a.empty()) return std::nullopt;
  return a.front();
}

std::optional<QString> ScriptedPanels::saveFile(const QString& title, const QString& suggestedName,
                                                const QStringList& filters, const QString& defaultSuffix) {
  requests_.push_back({Kind::SaveFile, title, filters, suggestedName, defaultSuffix});
  std::vector<QString> a = next();
  if (a.empty()) return std::nullopt;
  return a.front();
}

// ---- bundle ------------------------------------------------------------------------------

ModelServices ModelServices::platform() {
  ModelServices s;
  s.jobs = std::make_shared<PoolExecutor>();
  s.timers = std::make_shared<QtTimerFactory>();
  s.panels = std::make_shared<DialogPanels>();
  s.preferences = std::make_shared<JsonFilePreferences>(JsonFilePreferences::defaultPath());
  s.clockMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  return s;
}

ModelServices ModelServices::completed() const {
  // The copy shares the services already present with this bundle. Gaps are filled one by one, so
  // a caller that brings its own preference store never causes the JSON one to be constructed.
  ModelServices s = *this;
  if (!s.jobs) s.jobs = std::make_shared<PoolExecutor>();
  if (!s.timers) s.timers = std::make_shared<QtTimerFactory>();
  if (!s.panels) s.panels = std::make_shared<DialogPanels>();
  if (!s.preferences) s.preferences = std::make_shared<JsonFilePreferences>(JsonFilePreferences::defaultPath());
  if (!s.clockMs) s.clockMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  return s;
}
