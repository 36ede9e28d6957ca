// The seams between the model and the platform: background jobs, debounce
// timers, file panels, preferences, the clock and the folders. The real ones
// come from ModelServices::platform(); tests hand the model fakes that they
// drive by hand (ManualExecutor, ManualTimers, ScriptedPanels,
// MemoryPreferences).
#pragma once

#include "platform.h"
#include "preferences.h"
#include "project_renderer.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// ---- background jobs -----------------------------------------------------------

// Where background work runs.
class JobExecutor {
 public:
  virtual ~JobExecutor() = default;
  virtual void submit(Platform::Priority priority, std::function<void()> task) = 0;
};

// The platform layer's shared pool (Platform::runInBackground).
class PoolExecutor final : public JobExecutor {
 public:
  void submit(Platform::Priority priority, std::function<void()> task) override;
};

// Holds the tasks until the test runs them, in any order, on the calling
// thread. Main thread only.
class ManualExecutor final : public JobExecutor {
 public:
  void submit(Platform::Priority priority, std::function<void()> task) override;
  size_t size() const { return tasks_.size(); }
  Platform::Priority priority(size_t index) const { return tasks_.at(index).first; }
  // Runs and removes the task at `index` (its result is posted, not yet
  // delivered: see deliverPosted()).
  void run(size_t index);
  // Runs every task, including those submitted while running, in order.
  void runAll();

 private:
  std::deque<std::pair<Platform::Priority, std::function<void()>>> tasks_;
};

// Delivers the results posted to the main thread so far (queued calls).
void deliverPosted();

// What a job gives back: its value, or the text of what it threw.
template <class R>
struct JobResult {
  std::optional<R> value;
  QString error;
  bool ok() const { return value.has_value(); }
};

namespace JobDetail {
// Posts fn to the main thread through the application object (queued).
void postToMain(std::function<void()> fn);
}  // namespace JobDetail

// Runs `job` on the executor and `done` back on the main thread with its
// result, unless `owner` was deleted meanwhile (then the result is dropped).
// The job gets only what it captured by value and must never touch the
// owner. A job that throws still posts (value absent, error its text), so
// busy and loading flags always clear. Call on the main thread.
template <class R>
void runJob(JobExecutor& executor, QObject* owner, Platform::Priority priority, std::function<R()> job,
            std::function<void(JobResult<R>)> done) {
  QPointer<QObject> guard(owner);
  executor.submit(priority, [job = std::move(job), done = std::move(done), guard = std::move(guard)]() mutable {
    JobResult<R> result;
    try {
      result.value.emplace(job());
    } catch (const std::exception& e) {
      result.error = QString::fromUtf8(e.what());
    } catch (...) {
      result.error = QStringLiteral("unknown error");
    }
    JobDetail::postToMain([guard = std::move(guard), done = std::move(done), result = std::move(result)]() mutable {
      if (guard) done(std::move(result));  // checked on the main thread only
    });
  });
}

// ---- debounce timers -------------------------------------------------------------

// One cancellable single-shot pending call on the main thread.
class DebounceTimer {
 public:
  virtual ~DebounceTimer() = default;
  // Cancels any pending call and schedules fn after ms milliseconds.
  virtual void schedule(int ms, std::function<void()> fn) = 0;
  virtual void cancel() = 0;
  virtual bool pending() const = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  virtual std::unique_ptr<DebounceTimer> make(QObject* owner) = 0;
};

// QTimer through Platform::DelayedCall.
class QtTimerFactory final : public TimerFactory {
 public:
  std::unique_ptr<DebounceTimer> make(QObject* owner) override;
};

// Timers that fire only when the test says so.
class ManualTimers final : public TimerFactory, public std::enable_shared_from_this<ManualTimers> {
 public:
  std::unique_ptr<DebounceTimer> make(QObject* owner) override;
  // Number of timers with a pending call.
  int pendingCount() const;
  // Fires every pending call once (calls scheduled by them stay pending).
  int fireAll();
  // The delay of the last schedule() of any timer.
  int lastDelayMs() const { return lastDelay_; }
  int schedules() const { return schedules_; }

 private:
  class Timer;
  friend class Timer;
  std::vector<Timer*> timers_;
  int lastDelay_ = -1;
  int schedules_ = 0;
};

// ---- file panels ---------------------------------------------------------------

// Modal file choices. Filters are Qt name filters ("Images (*.png *.jpg)").
// A cancelled panel gives nothing.
class FilePanels {
 public:
  virtual ~FilePanels() = default;
  virtual std::optional<QString> openFile(const QString& title, const QStringList& filters) = 0;
  virtual std::vector<QString> openFiles(const QString& title, const QStringList& filters) = 0;
  virtual std::optional<QString> chooseFolder(const QString& title) = 0;
  virtual std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                          const QStringList& filters, const QString& defaultSuffix) = 0;
};

// QFileDialog.
class DialogPanels final : public FilePanels {
 public:
  std::optional<QString> openFile(const QString& title, const QStringList& filters) override;
  std::vector<QString> openFiles(const QString& title, const QStringList& filters) override;
  std::optional<QString> chooseFolder(const QString& title) override;
  std::optional<QString> saveFile(const QString& title, const QString& suggestedName, const QStringList& filters,
                                  const QString& defaultSuffix) override;
};

// Answers from a script, one per call in order; an empty answer (or an empty
// script) is a cancelled panel. Every request is logged.
class ScriptedPanels final : public FilePanels {
 public:
  enum class Kind { OpenFile, OpenFiles, ChooseFolder, SaveFile };
  struct Request {
    Kind kind;
    QString title;
    QStringList filters;
    QString suggestedName;
    QString defaultSuffix;
  };
  void push(std::vector<QString> answer) { script_.push_back(std::move(answer)); }
  void push(const QString& path) { script_.push_back({path}); }
  void pushCancel() { script_.push_back({}); }
  const std::vector<Request>& requests() const { return requests_; }

  std::optional<QString> openFile(const QString& title, const QStringList& filters) override;
  std::vector<QString> openFiles(const QString& title, const QStringList& filters) override;
  std::optional<QString> chooseFolder(const QString& title) override;
  std::optional<QString> saveFile(const QString& title, const QString& suggestedName, const QStringList& filters,
                                  const QString& defaultSuffix) override;

 private:
  std::vector<QString> next();
  std::deque<std::vector<QString>> script_;
  std::vector<Request> requests_;
};

// ---- the bundle ------------------------------------------------------------------

struct ModelServices {
  std::shared_ptr<JobExecutor> jobs;
  std::shared_ptr<TimerFactory> timers;
  std::shared_ptr<FilePanels> panels;
  std::shared_ptr<PreferenceStore> preferences;
  std::function<qint64()> clockMs;  // milliseconds since the epoch

  // Folders. Absent: the platform's rule (ProjectRenderer::defaultLooksRoot(),
  // AppFolders::resourcesFolder(root), AppFolders::applicationSupport()).
  // A looksRoot that is set but holds no folder means "no looks root".
  std::optional<LooksRoot> looksRoot;
  std::optional<QString> resourcesFolder;
  std::optional<QString> applicationSupport;

  // The real services: the shared pool, QTimer, QFileDialog, the JSON
  // preference file, the system clock; folders by the platform rules.
  static ModelServices platform();
  // This bundle with every missing service taken from platform().
  ModelServices completed() const;
};
