/*
 * Drives a running QML window the way a user would and records what goes wrong. Items are found by
 * walking the visual tree for their label, title or object name, scrolled into view, tested for
 * being reachable, and then given synthetic mouse, wheel and key events at window coordinates.
 * Failures are counted and printed rather than thrown, so a run goes on after one and callers look
 * at the returned bool or null pointer. Actions end by settling the window, so that the next
 * lookup sees finished layouts. File dialogs are replaced by a queue of prepared answers, which
 * must be filled before the action that opens the dialog.
 */
#include "journey_harness.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QGlyphRun>
#include <QQuickItem>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QThreadPool>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

// ---- panels ------------------------------------------------------------------------

QStringList JourneyPanels::next() {
  // An exhausted queue gives an empty list, which the callers treat like a cancelled dialog
  // instead of blocking the run.
  if (answers_.empty()) return {};
  QStringList out = answers_.front();
  answers_.erase(answers_.begin());
  return out;
}

std::optional<QString> JourneyPanels::openFile(const QString& title, const QStringList& filters) {
  // The request is recorded before the answer is taken, so a test can inspect the title and
  // filters even when the answer is a cancel. An empty list or an empty first string both count as
  // cancel.
  requests_.push_back({QStringLiteral("open"), title, filters, {}, {}});
  const QStringList a = next();
  if (a.isEmpty() || a.first().isEmpty()) return std::nullopt;
  return a.first();
}

std::vector<QString> JourneyPanels::openFiles(const QString& title, const QStringList& filters) {
  requests_.push_back({QStringLiteral("openMany"), title, filters, {}, {}});
  const QStringList a = next();
  // The whole queued list is one answer here; an empty list gives an empty vector, the cancel of a
  // multiple selection.
  return std::vector<QString>(a.begin(), a.end());
}

std::optional<QString> JourneyPanels::chooseFolder(const QString& title) {
  requests_.push_back({QStringLiteral("folder"), title, {}, {}, {}});
  const QStringList a = next();
  if (a.isEmpty() || a.first().isEmpty()) return std::nullopt;
  return a.first();
}

std::optional<QString> JourneyPanels::saveFile(const QString& title, const QString& suggestedName,
                                               const QStringList& filters, const QString& defaultSuffix) {
  requests_.push_back({QStringLiteral("save"), title, filters, suggestedName, defaultSuffix});
  const QStringList a = next();
  if (a.isEmpty() || a.first().isEmpty()) return std::nullopt;
  return a.first();
}

// ---- the harness ---------------------------------------------------------------------

Journey::Journey(VeskTolvApp& app, QString outDir, std::shared_ptr<JourneyPanels> panels)
    : app_(app), model_(app.model()), window_(app.window()), outDir_(std::move(outDir)), panels_(std::move(panels)) {
  QDir().mkpath(outDir_);
  QDir().mkpath(filesDir());
  // Grabs go on numbering after those already in the folder (the launch
  // check's 00, the first process's steps), so the second process keeps them.
  const QStringList grabs = QDir(outDir_).entryList({QStringLiteral("[0-9][0-9]-*.png")}, QDir::Files);
  // With grabs 00 and 07 in the folder, shots_ ends at 7 if it began lower. shot() increments
  // before it names the file, so the next grab is 08.
  for (const QString& g : grabs) shots_ = std::max(shots_, g.left(2).toInt());
  // Starts the clock here so that the first step() reports the time since construction.
  stepStart_ = QDateTime::currentMSecsSinceEpoch();
  // The glyph check itself: a character no font has lays out as glyph 0.
  if (!layoutMissesGlyph(QString::fromUcs4(U"a\U0010FFFD"), QFont()))
    std::printf("journey: note: the missing-glyph check could not be confirmed on this system\n");
}

QString Journey::filesDir() const { return outDir_ + QStringLiteral("/files"); }

void Journey::fail(const QString& what) {
  ++failures_;
  // Goes to stderr and is flushed at once, so the message is not lost if the process dies later.
  std::fprintf(stderr, "JOURNEY FAIL: %s\n", qPrintable(what));
  std::fflush(stderr);
}

// Hands the condition back, so a caller can record a failure and leave early in one expression.
bool Journey::check(bool ok, const QString& what) {
  if (!ok) fail(what);
  return ok;
}

void Journey::step(const QString& name) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // The duration belongs to the step before the one named, since a step has no explicit end.
  std::printf("journey: step %s (previous took %lld ms)\n", qPrintable(name), static_cast<long long>(now - stepStart_));
  std::fflush(stdout);
  stepStart_ = now;
}

// Pending events run first so that the frame includes their changes; the second pass delivers what
// rendering the frame has posted in turn.
void Journey::settle() {
  QCoreApplication::processEvents();
  window_->grabWindow();  // runs the polish and layouts of a frame
  QCoreApplication::processEvents();
}

// The predicate is polled while events are processed, so it may depend on queued signals and
// timers. A success settles the window before returning; a timeout records a failure.
bool Journey::waitFor(const std::function<bool()>& pred, const QString& what, int timeoutMs) {
  if (QTest::qWaitFor([&] { return pred(); }, timeoutMs)) {
    settle();
    return true;
  }
  fail(QStringLiteral("timed out waiting for ") + what);
  return false;
}

bool Journey::waitIdle(int timeoutMs) {
  // Background jobs run on the shared pool; their results arrive as posted
  // events.
  const bool ok = QTest::qWaitFor(
      [&] { return QThreadPool::globalInstance()->activeThreadCount() == 0 && !model_->artStyleBusy(); }, timeoutMs);
  // A job may post its result just before its thread goes idle, so the queue is drained once more
  // before the frame is laid out.
  QCoreApplication::processEvents();
  settle();
  return check(ok, QStringLiteral("background work did not finish"));
}

// ---- finding --------------------------------------------------------------------------

static QObject* accessibleAttached(QQuickItem* item) {
  // The attached object is a child of its item, and its class is private to Qt Quick, hence the
  // comparison by class name.
  for (QObject* child : item->children())
    if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) return child;
  return nullptr;
}

// The accessible name wins over the visible text, so an icon button can be found too. Without one,
// a Text or button gives its text and other items give an empty string.
QString Journey::label(QQuickItem* item) {
  if (QObject* a = accessibleAttached(item)) {
    const QString name = a->property("name").toString();
    if (!name.isEmpty()) return name;
  }
  if (item->inherits("QQuickText") || item->inherits("QQuickAbstractButton"))
    return item->property("text").toString();
  return {};
}

// Visible in the window: the item and its ancestors visible, and not
// entirely clipped away by a clipping ancestor's bounds.
static bool effectivelyVisible(QQuickItem* item) {
  // Looks at the item's own size and opacity; isVisible() already accounts for hidden ancestors.
  // Clipping is tested by reachable(), for the exact point to be clicked.
  return item->isVisible() && item->width() > 0 && item->height() > 0 && item->opacity() > 0;
}

static void walk(QQuickItem* root, const std::function<void(QQuickItem*)>& visit) {
  // A hidden item ends the descent, so its whole subtree is left out. Parents are visited before
  // their children, which makes the first hit the outermost one.
  if (!root || !root->isVisible()) return;
  visit(root);
  for (QQuickItem* child : root->childItems()) walk(child, visit);
}

std::vector<QQuickItem*> Journey::findAll(const QString& text, QQuickItem* root, bool enabledOnly) {
  std::vector<QQuickItem*> out;
  walk(root ? root : window_->contentItem(), [&](QQuickItem* it) {
    if (!effectivelyVisible(it) || (enabledOnly && !it->isEnabled())) return;
    if (label(it) == text) out.push_back(it);
  });
  // A control before the Text inside it.
  std::stable_sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
    // A button and the Text inside it often carry the same label. Being stable, the sort keeps
    // tree order within each group, so the front entry is the first control if there is one.
    return !a->inherits("QQuickText") && b->inherits("QQuickText");
  });
  return out;
}

// Several matches are not an error: the first is taken. With quiet set, a miss returns null
// without counting as a failure, for tests that expect absence.
QQuickItem* Journey::find(const QString& text, QQuickItem* root, bool quiet) {
  const auto hits = findAll(text, root);
  if (!hits.empty()) return hits.front();
  if (quiet) return nullptr;
  QStringList near;
  // Gathers similar labels for the failure message. Looking for "Export image" lists labels
  // containing "expo", and also "Image", because its first six letters at most occur in the wanted
  // text.
  const QString needle = text.left(4).toLower();
  walk(root ? root : window_->contentItem(), [&](QQuickItem* it) {
    const QString l = label(it);
    if (l.isEmpty()) return;
    if (l.toLower().contains(needle) || text.toLower().contains(l.toLower().left(6)))
      near << QStringLiteral("\"%1\"%2").arg(l, it->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
  });
  near.removeDuplicates();
  fail(QStringLiteral("no visible enabled item labelled \"%1\"; near: %2").arg(text, near.mid(0, 20).join(", ")));
  return nullptr;
}

QQuickItem* Journey::section(const QString& title) {
  QQuickItem* hit = nullptr;
  walk(window_->contentItem(), [&](QQuickItem* it) {
    // A section is recognised by having a sectionId property along with the title. walk() cannot
    // be stopped early, so the hit test keeps the first match.
    if (!hit && it->property("sectionId").isValid() && it->property("title").toString() == title) hit = it;
  });
  if (!hit) fail(QStringLiteral("no section titled ") + title);
  return hit;
}

// Matches the exact text of a Text item and returns a container, not the label. If the label sits
// alone in a box, that box has one child and the search climbs to its parent, where the label's
// box and the control make two.
QQuickItem* Journey::rowOf(const QString& text, QQuickItem* root) {
  QQuickItem* hit = nullptr;
  walk(root ? root : window_->contentItem(), [&](QQuickItem* it) {
    if (!hit && it->inherits("QQuickText") && effectivelyVisible(it) && it->property("text").toString() == text)
      hit = it->parentItem();
  });
  // A row label may be wrapped in its own box: go up to the row that holds
  // more than the label.
  while (hit && hit->childItems().size() < 2 && hit->parentItem()) hit = hit->parentItem();
  if (!hit) fail(QStringLiteral("no row labelled ") + text);
  return hit;
}

static QQuickItem* byName(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  // Unlike walk(), this search also enters hidden items, so an object can be found by name while
  // it is not shown.
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* hit = byName(child, name)) return hit;
  return nullptr;
}

QQuickItem* Journey::named(const QString& objectName, QQuickItem* root) {
  QQuickItem* hit = byName(root ? root : window_->contentItem(), objectName);
  if (!hit) fail(QStringLiteral("no item named ") + objectName);
  return hit;
}

QStringList Journey::texts(QQuickItem* root) {
  QStringList out;
  walk(root ? root : window_->contentItem(), [&](QQuickItem* it) {
    if (it->inherits("QQuickText") && effectivelyVisible(it)) out << it->property("text").toString();
  });
  return out;
}

// Compares whole texts; a part of a longer text does not count. Use textStarting() for a text
// whose ending varies.
bool Journey::hasText(const QString& text, QQuickItem* root) { return texts(root).contains(text); }

QString Journey::textStarting(const QString& prefix, QQuickItem* root) {
  for (const QString& t : texts(root))
    if (t.startsWith(prefix)) return t;
  return {};
}

// ---- acting --------------------------------------------------------------------------

QPoint Journey::centre(QQuickItem* item) const {
  // Scene coordinates are the window's own, so the rounded point can go straight to the mouse
  // functions. It goes stale as soon as the item scrolls or moves.
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void Journey::wheel(QPoint at, int deltaY) {
  const QPointF local(at);
  const QPointF global = window_->mapToGlobal(at);
  // Delivered to the window as the platform's wheel event would be.
  QWheelEvent event(local, global, QPoint(0, deltaY), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // A time stamp later than the last one, as the window system gives: a
  // Flickable drops further wheel events that all carry the same time.
  static ulong lastStamp = 0;
  // Two calls at clock 1000 and 1005 get the stamps 1000 and 1100, so each is at least 100 later
  // than the last. The mask keeps the clock value within 31 bits, as ulong has only 32 on some
  // platforms.
  lastStamp = std::max<ulong>(lastStamp + 100, ulong(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff));
  event.setTimestamp(lastStamp);
  QCoreApplication::sendEvent(window_, &event);
  QCoreApplication::processEvents();
}

bool Journey::reveal(QQuickItem* item) {
  QQuickItem* column = byName(window_->contentItem(), QStringLiteral("controlColumn"));
  if (!column) return check(false, QStringLiteral("no control column"));
  auto* flick = column->property("flickable").value<QQuickItem*>();
  // Items outside the column (header, preview) need no scrolling.
  bool inColumn = false;
  for (QQuickItem* p = item; p; p = p->parentItem())
    if (p == flick) inColumn = true;
  if (!inColumn) return true;
  // In the column's left margin: over the middle the wheel may land on a
  // slider or a horizontal strip, which takes it.
  const QPoint wheelAt = flick->mapToScene(QPointF(6, flick->height() / 2)).toPoint();
  for (int guard = 0; guard < 400; ++guard) {
    // The position is read only once the item rests; a scroll still under way would make the next
    // wheel step overshoot.
    waitStill(item);
    const QPointF top = item->mapToItem(flick, QPointF(0, 0));
    const double h = std::min<double>(item->height(), flick->height() - 20);
    const double margin = 40;
    // Asks for 40 pixels of room at both edges. In a 600 pixel high view, an item 30 high is
    // accepted with its top between 40 and 530.
    if (top.y() >= margin && top.y() + h <= flick->height() - margin) return true;
    const double contentY = flick->property("contentY").toDouble();
    // The largest contentY the view can reach, or 0 when the content is shorter than the view.
    const double most = std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
    const bool down = top.y() + h > flick->height() - margin;
    // The first and last items cannot get the full margin, so the end of travel counts as success.
    // The half pixel absorbs fractional positions. Whether the point can really be hit is left to
    // reachable().
    if ((down && contentY >= most - 0.5) || (!down && contentY <= 0.5)) return true;  // as far as it goes
    // One notch (120) scrolls a few lines; wheel down is a negative delta.
    // Far away, several notches at once.
    const double away = down ? top.y() + h - flick->height() : -top.y();
    // In a 600 pixel high view, an item 30 high with its top at 1500 is 930 away and gets 6
    // notches, a delta of -720. One 20 away gets the minimum of 1; the limit of 8 keeps a long
    // jump from overshooting far.
    const int notches = std::clamp(int(away / 150), 1, 8);
    wheel(wheelAt, (down ? -120 : 120) * notches);
    // Wait until the flickable moved.
    (void)QTest::qWaitFor([&] { return std::abs(flick->property("contentY").toDouble() - contentY) > 0.5; }, 2000);
  }
  return check(false, QStringLiteral("could not scroll to ") + label(item));
}

void Journey::waitStill(QQuickItem* item) {
  // Sections open and close with a short animation: wait until the item
  // stands still over a few frames.
  QPointF last(-1e9, -1e9);
  int still = 0;
  (void)QTest::qWaitFor(
      [&] {
        settle();
        const QPointF at = item->mapToScene(QPointF(0, 0));
        // Any movement resets the count. Three repeats in a row are needed, hence four samples at
        // least; after five seconds the wait is given up without a failure.
        still = (at == last) ? still + 1 : 0;
        last = at;
        return still >= 3;
      },
      5000);
}

bool Journey::reachable(QQuickItem* item, QPoint at) {
  const QRect win(QPoint(0, 0), window_->size());
  if (!win.contains(at)) return check(false, QStringLiteral("\"%1\" lies outside the window").arg(label(item)));
  // Every clipping ancestor (scrolled strips, the column) must show the point.
  for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
    // Ancestors that do not clip let their children show outside their bounds, so they say nothing
    // about the point.
    if (!p->clip()) continue;
    const QRectF shown = p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
    if (!shown.contains(QPointF(at)))
      return check(false, QStringLiteral("\"%1\" is clipped away at %2,%3").arg(label(item)).arg(at.x()).arg(at.y()));
  }
  return true;
}

bool Journey::click(QQuickItem* item) {
  // Accepts null so that the result of find() can be passed on directly; the lookup has already
  // reported the failure.
  if (!item) return false;
  if (!reveal(item)) return false;
  // Taken after reveal(), because scrolling changes where the item lies in the window.
  const QPoint at = centre(item);
  if (!reachable(item, at)) return false;
  clickAt(at);
  return true;
}

bool Journey::click(const QString& text, QQuickItem* root) { return click(find(text, root)); }

void Journey::clickAt(QPoint at) {
  // Moves first so that hover handling runs before the press. No scrolling or reachability test
  // happens here; click() does those.
  QTest::mouseMove(window_, at);
  QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, at);
  settle();
}

void Journey::drag(QPoint from, QPoint to, const std::vector<QPoint>& via, const std::function<void(size_t)>& atVia) {
  QTest::mouseMove(window_, from);
  QTest::mousePress(window_, Qt::LeftButton, Qt::NoModifier, from);
  QCoreApplication::processEvents();

  // The start is included as the first point but already pressed, so the loop begins at index 1.
  std::vector<QPoint> points{from};
  points.insert(points.end(), via.begin(), via.end());
  points.push_back(to);
  QPoint at = from;
  for (size_t i = 1; i < points.size(); ++i) {
    const QPoint target = points[i];
    // Every position between, one pixel at a time (the longer axis).
    const QPoint start = at;
    const int steps = std::max(std::abs(target.x() - start.x()), std::abs(target.y() - start.y()));
    for (int s = 1; s <= steps; ++s) {
      // From (10,10) to (14,12) there are 4 steps: (11,11), (12,11), (13,12), (14,12). A target
      // equal to the current point gives 0 steps, so the loop and its division are skipped.
      const QPoint p(start.x() + int(std::lround(double(target.x() - start.x()) * s / steps)),
                     start.y() + int(std::lround(double(target.y() - start.y()) * s / steps)));
      QTest::mouseMove(window_, p);
      QCoreApplication::processEvents();
    }
    at = target;
    // Called with the index into via, while the button is still held, so a test can look at the
    // state in mid-drag. The final point gets no call.
    if (atVia && i < points.size() - 1) atVia(i - 1);
  }
  QTest::mouseRelease(window_, Qt::LeftButton, Qt::NoModifier, to);
  settle();
}

// The keys go to the window's focused item, so the field must have focus before this is called.
void Journey::type(const QString& text) {
  // One key press and release a character (ASCII: the typed entries are
  // numbers and names).
  for (const QChar c : text) QTest::keyClick(window_, c.toLatin1());
  settle();
}

void Journey::key(Qt::Key k) {
  QTest::keyClick(window_, k);
  settle();
}

// ---- grabs --------------------------------------------------------------------------------

bool Journey::layoutMissesGlyph(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  // Glyph runs exist only for lines that have been laid out, so lines are created until the text
  // is used up; without them the check would find nothing to examine.
  layout.beginLayout();
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns())
    for (quint32 g : run.glyphIndexes())
      if (g == 0) return true;
  return false;
}

QStringList Journey::missingGlyphs() {
  QStringList out;
  walk(window_->contentItem(), [&](QQuickItem* it) {
    if (!it->inherits("QQuickText") || !effectivelyVisible(it)) return;
    const QString text = it->property("text").toString();
    // Blank texts draw nothing a reader could miss.
    if (text.trimmed().isEmpty()) return;
    if (layoutMissesGlyph(text, it->property("font").value<QFont>())) out << text;
  });
  out.removeDuplicates();
  return out;
}

QImage Journey::shot(const QString& name) {
  settle();
  const QImage image = window_->grabWindow();
  ++shots_;
  // The number is padded to two digits, 8 becoming "08", which is the form the constructor looks
  // for when it resumes numbering.
  const QString path = QStringLiteral("%1/%2-%3.png").arg(outDir_).arg(shots_, 2, 10, QLatin1Char('0')).arg(name);
  // An image that is null or unsaved ends the checks here, as they would only repeat the failure.
  if (!check(!image.isNull() && image.save(path), QStringLiteral("could not save the grab ") + path)) return image;
  // Blank: (almost) one colour.
  QSet<QRgb> colours;
  // Gives every pixel 32 bits, which the cast of the scan line to QRgb relies on.
  const QImage small = image.convertToFormat(QImage::Format_RGB32);
  // Samples every third pixel both ways and stops after a row that reaches 64 colours, since the
  // test below needs just 8.
  for (int y = 0; y < small.height() && colours.size() < 64; y += 3) {
    const auto* row = reinterpret_cast<const QRgb*>(small.constScanLine(y));
    for (int x = 0; x < small.width(); x += 3) colours.insert(row[x]);
  }
  check(colours.size() >= 8, QStringLiteral("grab %1 is blank (%2 colours)").arg(path).arg(colours.size()));
  // The header's status line is the model's.
  if (QQuickItem* status = byName(window_->contentItem(), QStringLiteral("status")))
    check(status->property("text").toString() == model_->status(),
          QStringLiteral("grab %1: the header shows \"%2\", the model \"%3\"")
              .arg(path, status->property("text").toString(), model_->status()));
  // Numbers shown as data use "." whatever the locale: no visible text is
  // a number with a decimal comma.
  static const QRegularExpression comma(QStringLiteral("(^|[^\\d,])[+-]?\\d+,\\d+(%|px|PX|×)?($|\\s)"));
  // "12,5%" and "1,234" are caught. "1,2,3" is not, as no pair in it is free of a further comma,
  // and "1, 2" is not, as a digit must follow the comma directly.
  QStringList commas;
  for (const QString& t : texts())
    if (comma.match(t).hasMatch()) commas << t;
  check(commas.isEmpty(), QStringLiteral("grab %1: numbers with a decimal comma: %2").arg(path, commas.join(" | ")));
  const QStringList missing = missingGlyphs();
  check(missing.isEmpty(), QStringLiteral("grab %1: texts with a missing glyph: %2").arg(path, missing.join(" | ")));
  // The image is returned even when checks failed, so the caller can still compare it.
  return image;
}
