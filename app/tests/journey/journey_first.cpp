// The journey's first process: from the start state through a recipe, its
// layers, a signature and a border to the exports and the saved project.
#include "journey_harness.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImageReader>
#include <QProcess>
#include <QThreadPool>
#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// ---- independent readers ------------------------------------------------------------

// A PNG as libpng reads it, untransformed: samples big-endian for 16 bits.
struct PngFile {
  // Stays false until the whole file has been read, so a default or half-finished result counts as
  // a failure; error then holds the reason.
  bool ok = false;
  QString error;
  int width = 0;
  int height = 0;
  int bitDepth = 0;
  int colorType = 0;
  int channels = 0;
  std::vector<uint8_t> data;  // rows packed, width x channels x bitDepth / 8
};

// Reads through libpng rather than QImage, so bit depth, colour type and 16-bit samples are seen
// as the file stores them. No transformation is requested of libpng, which is why callers must
// check depth and channels before they index data.
PngFile readPng(const QString& path) {
  PngFile out;
  // encodeName turns the path into the byte encoding that file names have on this system, as fopen
  // takes bytes and not UTF-16.
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
  if (!f) {
    out.error = QStringLiteral("cannot open");
    return out;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a read error by jumping back to this point, so the calls that parse the file
  // come after it. The branch releases the libpng structs and closes the file before it returns.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    out = PngFile();
    out.error = QStringLiteral("libpng error");
    return out;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  out.width = int(png_get_image_width(png, info));
  out.height = int(png_get_image_height(png, info));
  out.bitDepth = png_get_bit_depth(png, info);
  out.colorType = png_get_color_type(png, info);
  out.channels = png_get_channels(png, info);
  // The row length comes from libpng and not from the pixel width alone: 820 pixels of 16-bit RGBA
  // take 820 × 4 × 2 = 6560 bytes.
  const size_t rowBytes = png_get_rowbytes(png, info);
  out.data.resize(rowBytes * size_t(out.height));
  std::vector<png_bytep> rows(size_t(out.height));
  // png_read_image wants one pointer per row. They point into data one row length apart, which
  // packs the rows without gaps; data must not be resized after this, or the pointers would
  // dangle.
  for (int y = 0; y < out.height; ++y) rows[size_t(y)] = out.data.data() + size_t(y) * rowBytes;
  png_read_image(png, rows.data());
  // Reading on to the end chunk means that a file cut off after its pixels fails as well, instead
  // of passing with a full picture.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  out.ok = true;
  return out;
}

// ImageMagick's decode of a picture as 8-bit RGBA.
QByteArray magickRgba(const QString& path, QString* error) {
  QProcess p;
  // "rgba:-" sends raw samples to standard output with no header, so the size is not in the
  // result. The caller has to compare the byte count with width × height × 4 before using it.
  p.start(QStringLiteral("convert"), {path, QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgba:-")});
  // A timeout, a program that does not start and a non-zero exit code all give an empty array,
  // with the tool's error output in *error. On success *error is left untouched.
  if (!p.waitForFinished(120000) || p.exitCode() != 0) {
    *error = QString::fromUtf8(p.readAllStandardError());
    return {};
  }
  return p.readAllStandardOutput();
}

// Returns what the tool printed and puts its exit code in *code. A timeout or a crash gives -1, so
// callers need to test for 0 alone. The output is trimmed, which drops the final newline.
QString runTool(const QString& program, const QStringList& args, int* code) {
  QProcess p;
  // Error output is merged into the normal output, so a failed check that prints the returned text
  // also shows the tool's complaint.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(120000)) {
    *code = -1;
    return QStringLiteral("did not finish");
  }
  *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAll()).trimmed();
}

// Straight RGBA8 of an image.
QImage straight(const QImage& image) { return image.convertToFormat(QImage::Format_RGBA8888); }

// Largest per-channel difference of two equally sized images, counting
// pixels outside `skip` only (an empty rect skips nothing), and the number
// of pixels that differ.
struct Diff {
  // The larger of the per-pixel maxima. With pixels (10, 20, 30, 255) and (10, 22, 27, 255) the
  // channel differences are 0, 2, 3 and 0, so most becomes 3 and pixels grows by one.
  int most = 0;
  qint64 pixels = 0;
};
// Both images are first brought to straight RGBA8, so inputs of different formats can be compared.
// Alpha counts like a colour channel. The skip rectangle is in the images' own pixels.
Diff difference(const QImage& a0, const QImage& b0, const QRect& skip = {}) {
  Diff d;
  const QImage a = straight(a0), b = straight(b0);
  // Images of unequal size give values that fail the callers' tests in both directions: 9999 is
  // above the limits on most, and -1 is neither 0 nor greater than 0.
  if (a.size() != b.size()) return {9999, -1};
  for (int y = 0; y < a.height(); ++y) {
    const uchar* ra = a.constScanLine(y);
    const uchar* rb = b.constScanLine(y);
    for (int x = 0; x < a.width(); ++x) {
      if (!skip.isEmpty() && skip.contains(x, y)) continue;
      int m = 0;
      for (int c = 0; c < 4; ++c) m = std::max(m, std::abs(int(ra[x * 4 + c]) - int(rb[x * 4 + c])));
      d.most = std::max(d.most, m);
      d.pixels += m > 0;
    }
  }
  return d;
}

// ---- the journey -------------------------------------------------------------------------

class FirstJourney {
 public:
  // Keeps references to the harness and its model, so both must outlive this object, and the
  // harness must already have a model because the pointer is dereferenced here.
  explicit FirstJourney(Journey& j) : j_(j), m_(*j.model()) {}

  // The steps share one running application, and each starts from the state the one before it
  // left: the brush needs a recipe render, the art style needs the Bokeh layer, and the framed
  // export needs the 40 px border. A failed check is recorded and the run goes on; the return
  // value is 1 if there were failures, else 0.
  int run() {
    stepStart();
    stepSample();
    stepLookCard();
    stepRecipe();
    stepParameters();
    stepBrush();
    stepLayer();
    stepArtStyle();
    stepSignature();
    stepFrame();
    stepExports();
    stepProject();
    return j_.failures() ? 1 : 0;
  }

 private:
  QString file(const QString& name) const { return j_.filesDir() + u'/' + name; }

  // Idle means several things at once: no render pending, no element work, no art style running, a
  // status that has moved on from "Rendering", and no active thread in the global pool. Reading
  // the result while one of these still holds could catch the render of an earlier state.
  bool recipeIdle() const {
    const QString s = m_.recipeStatus();
    return !RecipeModelAccess::renderPending(m_) && !ElementsModelAccess::busy(m_) && !m_.artStyleBusy() && !s.startsWith(QStringLiteral("Rendering")) &&
           QThreadPool::globalInstance()->activeThreadCount() == 0;
  }
  // Used after an edit and before reading recipeResult(). If the wait runs out, the step carries
  // on and its later checks work with whatever result is there.
  bool waitRecipe(const QString& what) { return j_.waitFor([&] { return recipeIdle(); }, what, 120000); }

  // The last render in the model is the render of the model's present
  // state: render that state again and compare.
  void checkRenderIsCurrent(const QString& what) {
    if (!m_.recipeResult()) {
      j_.fail(what + QStringLiteral(": no recipe result"));
      return;
    }
    // The comparison render is made here from the call the model would use now, without going
    // through the model's own scheduling. The test asks for a difference of exactly 0, so it
    // relies on equal input giving equal pixels. A render left over from an earlier slider value
    // shows up as differing pixels.
    const ProjectResult fresh = VeskModel::defaultRecipeRender(RecipeModelAccess::call(m_));
    const Diff d = difference(fresh.image, m_.recipeResult()->image);
    j_.check(d.most == 0, what + QStringLiteral(": the shown render is not the render of the present state "
                                                "(%1 pixels differ, by up to %2)")
                                     .arg(d.pixels)
                                     .arg(d.most));
  }

  // Opens a folded section by its header.
  void openSection(const QString& id, const QString& title) {
    // An open section is not clicked, so a step can call this without knowing whether an earlier
    // step opened it. The wait afterwards matters because the controls inside are looked up right
    // away.
    if (m_.openSections().count(id)) return;
    j_.click(title);
    j_.waitFor([&] { return m_.openSections().count(id) > 0; }, QStringLiteral("section ") + title + " to open");
  }

  // 1: the start state.
  void stepStart() {
    j_.step(QStringLiteral("1 start"));
    j_.check(m_.status() == QStringLiteral("Open a photo."), QStringLiteral("start status: ") + m_.status());
    j_.check(j_.hasText(QStringLiteral("Open a photo.")), QStringLiteral("the header shows no \"Open a photo.\""));
    const VeskModel::StringSet open{"source", "materials", "recipes", "lut", "signature", "export"};
    // Compared as a whole set: an extra open section fails just as a missing one does. The ids
    // used here are not the titles shown on screen.
    j_.check(m_.openSections() == open, QStringLiteral("open sections at start: ") + m_.qml_openSections().join(","));
    const QStringList shown{"SOURCE", "素材库 · MATERIALS", "我的素材 · MY MATERIALS", "手法 · TECHNIQUES", "LUT",
                            "LUT LAB", "SIGNATURE", "FRAME", "EFFECTS", "SETTINGS", "PROJECT", "EXPORT"};
    // In this order down the column.
    double lastY = -1e9;
    // Positions are taken in scene coordinates, since the headers sit in different parents and
    // their own y values could not be compared. Each header must lie strictly below the last one
    // found.
    for (const QString& t : shown) {
      QQuickItem* header = j_.find(t);
      // A title that is not found leaves lastY alone, so the next header is compared with the last
      // one that was there.
      if (!header) continue;
      const double y = header->mapToScene(QPointF(0, 0)).y();
      j_.check(y > lastY, QStringLiteral("section %1 is out of order").arg(t));
      lastY = y;
    }
    // The open ones show their bodies, the folded ones none.
    for (const QString& t : shown) {
      QQuickItem* sec = j_.section(t);
      if (!sec) continue;
      const bool open = m_.openSections().count(sec->property("sectionId").toString()) > 0;
      auto* body = sec->property("bodyItem").value<QQuickItem*>();
      // An absent body and an invisible one both count as folded, so the check holds whether a
      // folded section unloads its body or hides it.
      j_.check(open == (body != nullptr && body->isVisible()),
               QStringLiteral("section %1 is %2 but its body is %3").arg(t, open ? "open" : "folded", body ? "shown" : "absent"));
    }
    // These sections belong to an active recipe: stepRecipe looks for the same three titles once a
    // recipe is chosen.
    for (const QString& t : {QStringLiteral("BRUSH · 局部分层"), QStringLiteral("LAYERS · 分层叠加"),
                             QStringLiteral("PARAMETERS")})
      j_.check(j_.findAll(t).empty(), QStringLiteral("section shown at start: ") + t);
    j_.check(j_.hasText(QStringLiteral("Open a photo. Nothing leaves this machine.")),
             QStringLiteral("no empty-state hint"));
    j_.check(!m_.preview(), QStringLiteral("a preview at start"));
    j_.shot(QStringLiteral("start"));
  }

  // 2: the sample, exported as it is.
  void stepSample() {
    j_.step(QStringLiteral("2 sample"));
    j_.click(QStringLiteral("Sample"));
    j_.waitFor([&] { return m_.preview().has_value(); }, QStringLiteral("the sample's preview"));
    const QString sample = m_.resourcesFolder() + QStringLiteral("/sample.jpg");
    // QImageReader gets the size from the file itself, independent of what the model reports.
    const QSize sampleSize = QImageReader(sample).size();
    // Kept for later steps: stepRecipe works out the photo's place on the canvas from it, and
    // stepExports the size of the framed file.
    sample_ = sampleSize;
    j_.check(m_.status() == QString::asprintf("%d × %d · NO FRAME", sampleSize.width(), sampleSize.height()),
             QStringLiteral("status after Sample: ") + m_.status());
    j_.shot(QStringLiteral("sample"));

    const QString before = file(QStringLiteral("before.png"));
    // The count before the click, so that the check below can tell that exactly one panel was
    // asked for by this export.
    const size_t asked = j_.panels().requests().size();
    // The answer is set before the click, as the export asks the panel for its path while handling
    // the click.
    j_.panels().answer(before);
    j_.click(QStringLiteral("Export PNG"));
    j_.waitFor([&] { return m_.status().startsWith(QStringLiteral("Saved before.png")); },
               QStringLiteral("the PNG export"));
    if (j_.check(j_.panels().requests().size() == asked + 1, QStringLiteral("Export PNG asked no panel"))) {
      const auto& r = j_.panels().requests().back();
      j_.check(r.kind == "save" && r.title == "Export PNG" && r.suggestedName == "vesk-tolv.png" &&
                   r.filters.join(";").contains("*.png"),
               QStringLiteral("Export PNG panel: %1 \"%2\" %3").arg(r.title, r.suggestedName, r.filters.join(";")));
    }
    const PngFile png = readPng(before);
    if (j_.check(png.ok, QStringLiteral("before.png: ") + png.error)) {
      j_.check(png.width == sampleSize.width() && png.height == sampleSize.height(),
               QStringLiteral("before.png is %1 × %2").arg(png.width).arg(png.height));
      j_.check(png.bitDepth == 8, QStringLiteral("before.png bit depth %1").arg(png.bitDepth));
      QString error;
      const QByteArray magick = magickRgba(sample, &error);
      QImage ours = QImage(before).convertToFormat(QImage::Format_RGBA8888);
      // Must pass before the bytes are wrapped as an image. For a 2400 × 1600 photo it expects
      // 2400 × 1600 × 4 = 15,360,000 bytes; an empty result from a failed run stops here with the
      // tool's error text.
      if (j_.check(magick.size() == qsizetype(ours.width()) * ours.height() * 4,
                   QStringLiteral("ImageMagick's decode of the sample: ") + error)) {
        // This QImage uses the bytes of magick without copying them, so magick has to stay alive
        // and unchanged while theirs is in use.
        const QImage theirs(reinterpret_cast<const uchar*>(magick.constData()), ours.width(), ours.height(),
                            ours.width() * 4, QImage::Format_RGBA8888);
        const Diff d = difference(ours, theirs);
        // A difference of 1 is allowed because two JPEG decoders may round the same sample
        // differently. Anything larger would mean that the export altered the photo.
        j_.check(d.most <= 1, QStringLiteral("before.png differs from ImageMagick's decode by up to %1 (%2 pixels)")
                                  .arg(d.most)
                                  .arg(d.pixels));
        std::printf("journey: before.png vs ImageMagick: most %d, %lld pixels differ\n", d.most,
                    static_cast<long long>(d.pixels));
      }
    }
    j_.shot(QStringLiteral("before-exported"));
  }

  // 3: a look card.
  void stepLookCard() {
    j_.step(QStringLiteral("3 look card"));
    const QString name = QStringLiteral("Halvmåne Honey 200");
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    j_.click(name);
    std::printf("journey: reaching and clicking the card took %lld ms\n",
                static_cast<long long>(QDateTime::currentMSecsSinceEpoch() - t0));
    j_.waitFor([&] { return m_.lookLine().startsWith(name + QStringLiteral(" · ")); }, QStringLiteral("the look line"));
    // The look line holds two lines of text. value() returns an empty string for a line that is
    // missing, so a shorter text fails the checks below instead of reading past the list.
    const QStringList lines = m_.lookLine().split(u'\n');
    j_.check(lines.value(0) == name + QStringLiteral(" · 33³"), QStringLiteral("look line: ") + lines.value(0));
    j_.check(lines.value(1).startsWith(QStringLiteral("closest: ")), QStringLiteral("DNA line: ") + lines.value(1));
    j_.check(m_.activeBuiltinLookID() == std::optional<QString>(QStringLiteral("hm-honey-200")),
             QStringLiteral("the card's look is not the active one"));
    // Accepts the first line as a text of its own or both lines in a single text item, so the
    // layout may be either.
    j_.check(j_.hasText(lines.value(0)) || j_.hasText(m_.lookLine()), QStringLiteral("the LUT section shows no look line"));
    j_.shot(QStringLiteral("look-card"));
  }

  // 4: a recipe with overlays and brush overlays.
  void stepRecipe() {
    j_.step(QStringLiteral("4 recipe"));
    // Zalu Film is open; its sub-groups open one by one.
    j_.click(QStringLiteral("Daylight"));
    j_.click(QStringLiteral("Golden hour"));
    j_.click(QStringLiteral("Backlit Hair"));
    // The choice of the recipe and its render are waited for separately: the recipe becomes active
    // first, and its picture follows from the background work.
    j_.waitFor([&] { return m_.activeRecipe().has_value(); }, QStringLiteral("the recipe"));
    waitRecipe(QStringLiteral("the recipe's first render"));
    j_.check(m_.activeRecipe() && m_.activeRecipe()->name == QStringLiteral("Backlit Hair"),
             QStringLiteral("active recipe is not Backlit Hair"));
    for (const QString& t : {QStringLiteral("LAYERS · 分层叠加"), QStringLiteral("PARAMETERS"),
                             QStringLiteral("BRUSH · 局部分层")})
      j_.find(t);
    j_.check(m_.recipeResult().has_value(), QStringLiteral("no recipe render"));
    j_.check(m_.status().endsWith(QStringLiteral("· RECIPE")), QStringLiteral("status: ") + m_.status());
    {
      // The photo is scaled to fit the canvas whole: its long side spans it.
      const double scale = RecipeModelAccess::call(m_).photoScale;
      const double c = ProjectRenderer::canvas;
      const int longSide = std::max(sample_.width(), sample_.height());
      const int shortSide = std::min(sample_.width(), sample_.height());
      // With a 2400 × 1600 photo and a canvas of 820 the scale is 820 / 2400 ≈ 0.3417; the long
      // side then covers 820 and the short side about 546.7, which fits. A scale that filled the
      // square instead would push the long side past 820.
      j_.check(std::abs(scale * longSide - c) < 1e-6 && scale * shortSide <= c,
               QStringLiteral("the photo's scale %1 does not fit %2 × %3 into the canvas")
                   .arg(scale)
                   .arg(sample_.width())
                   .arg(sample_.height()));
    }
    if (m_.recipeResult()) {
      // The whole photo on the 820 canvas: fitted, every edge of the photo
      // inside the square, the rest of the square the canvas ground.
      const QImage r = straight(m_.recipeResult()->image);
      j_.check(r.width() == ProjectRenderer::canvas && r.height() == ProjectRenderer::canvas,
               QStringLiteral("recipe canvas %1 × %2").arg(r.width()).arg(r.height()));
      // The fitted height when the width is the long side. For 2400 × 1600 this is 820 × 1600 /
      // 2400 = 546.67, rounded to 547.
      const int photoH = int(std::lround(double(ProjectRenderer::canvas) * sample_.height() / sample_.width()));
      // The photo is centred, so the space left is split in two: (820 - 547) / 2 gives 136 in
      // whole numbers, and the photo covers rows 136 to 682.
      const int top = (ProjectRenderer::canvas - photoH) / 2;
      // Rows above and below the fitted photo are flat; the photo rows vary.
      auto rowSpread = [&](int y) {
        // Measures how much a row varies: the brightest minus the darkest grey among every fourth
        // pixel. A row of plain ground gives 0, a row of photo clearly more.
        int lo = 255, hi = 0;
        for (int x = 0; x < r.width(); x += 4) {
          const int g = qGray(r.pixel(x, y));
          lo = std::min(lo, g);
          hi = std::max(hi, g);
        }
        return hi - lo;
      };
      j_.check(rowSpread(top + photoH / 2) > 20, QStringLiteral("the photo is not in the canvas middle"));
      // Looks a few rows inside the photo's edges, rows 140 and 678 in the example above, so that
      // rounding of the edge position cannot land the test on the ground.
      j_.check(rowSpread(top + 4) > 10 && rowSpread(top + photoH - 5) > 10,
               QStringLiteral("the photo's top or bottom rows are not on the canvas"));
      // The left and right photo columns are on the canvas too.
      int leftInk = 0;
      // Samples every eighth row in column 1 and counts the ones that are not fully transparent. A
      // photo 547 rows high gives 69 samples, of which more than 54 must count.
      for (int y = top; y < top + photoH; y += 8) leftInk += qAlpha(r.pixel(1, y)) > 0;
      j_.check(leftInk > photoH / 10, QStringLiteral("the photo's left edge is not on the canvas"));
    }
    j_.shot(QStringLiteral("recipe"));
  }

  // 5: EXPOSURE dragged, a mask set to TORN, six variants, one tapped.
  void stepParameters() {
    j_.step(QStringLiteral("5 parameters"));
    openSection(QStringLiteral("params"), QStringLiteral("PARAMETERS"));
    QQuickItem* slider = j_.find(QStringLiteral("EXPOSURE"));
    if (!slider || !j_.reveal(slider)) return;
    const double before = m_.params().exposure;
    int results = 0;
    // The lambda refers to a local counter, so the connection has to be cut before this method
    // returns. There is no early return between here and the disconnect.
    const auto counting = QObject::connect(&m_, &VeskModel::recipeResultChanged, [&results] { ++results; });
    const QPoint a = j_.centre(slider);
    // Grab the handle where the value is, drag right by a third of the track.
    const double from = slider->property("from").toDouble(), to = slider->property("to").toDouble();
    const double pos = slider->property("visualPosition").toDouble();
    auto* handle = slider->property("handle").value<QQuickItem*>();
    // The drag starts from the handle's centre, so the value does not jump when the button goes
    // down. Without a handle the slider's centre has to do.
    const QPoint grip = handle ? j_.centre(handle) : a;
    const QPoint end(grip.x() + int(slider->width() / 3), grip.y());
    // Held on the way, until the render of the value so far has started:
    // renders of earlier values are still running when the last one starts.
    int started = 0;
    // Counts the moments at which the status turns to "Rendering". It counts starts, not results,
    // because a render that is overtaken by a newer value may never be shown.
    const auto startedConn = QObject::connect(&m_, &VeskModel::recipeStatusChanged, [&] {
      started += m_.recipeStatus().startsWith(QStringLiteral("Rendering"));
    });
    // A third of the drag, that is a ninth of the width. On a slider 270 pixels wide the handle
    // stops at +30 and +60 and ends at +90.
    const int third = int(slider->width() / 9);
    j_.drag(grip, end, {QPoint(grip.x() + third, grip.y()), QPoint(grip.x() + 2 * third, grip.y())}, [&](size_t) {
      // The count is taken anew at each stop, so each stop waits for a render of its own and not
      // for one that had started before.
      const int before = started;
      j_.waitFor([&] { return started > before; }, QStringLiteral("a render during the drag"), 20000);
    });
    const double moved = slider->property("value").toDouble();
    // The slider and the model must hold the same number, up to floating-point noise; a step or a
    // rounding on one side alone would show here.
    j_.check(std::abs(m_.params().exposure - moved) < 1e-9,
             QStringLiteral("EXPOSURE: the model holds %1, the slider %2").arg(m_.params().exposure).arg(moved));
    // The drag covers a third of the width and the check asks for more than a fifth of the range,
    // which leaves room for the handle's width and for snapping to steps.
    j_.check(moved > before + 0.2 * (to - from) && moved <= to,
             QStringLiteral("EXPOSURE did not follow the drag: %1 → %2 (position %3)").arg(before).arg(moved).arg(pos));
    waitRecipe(QStringLiteral("the render after the drag"));
    // Cut only after the wait, so the render of the final value is still counted.
    QObject::disconnect(startedConn);
    checkRenderIsCurrent(QStringLiteral("after the EXPOSURE drag"));
    // The row's value text follows, with a sign and two decimals.
    if (QQuickItem* row = slider->parentItem()) {
      // "%+.2f" forces the sign: 0.5 has to appear as "+0.50" and not as "0.50".
      const QString shownValue = QString::asprintf("%+.2f", m_.params().exposure);
      j_.check(j_.hasText(shownValue, row), QStringLiteral("the EXPOSURE row shows %1, not %2")
                                                .arg(j_.texts(row).join(" | "), shownValue));
    }
    QObject::disconnect(counting);
    std::printf("journey: %d render(s) started and %d landed during and after the drag\n", started, results);
    // Two stops wait for one start each, and the end of the drag adds the render of the final
    // value, which makes at least three.
    j_.check(started >= 3, QStringLiteral("only %1 render(s) started during the drag").arg(started));

    // The first overlay's mask: circle → torn.
    QQuickItem* mask = j_.find(QStringLiteral("MASK CIRCLE"));
    if (j_.click(mask)) {
      j_.click(QStringLiteral("TORN"));
      // The list is tested for being empty before its first entry is read, as this condition runs
      // again and again while the model may be changing.
      j_.waitFor([&] { return !m_.params().overlays.empty() && m_.params().overlays[0].mask == "torn"; },
                 QStringLiteral("the TORN mask"));
      waitRecipe(QStringLiteral("the render with the torn mask"));
      checkRenderIsCurrent(QStringLiteral("after MASK TORN"));
      j_.check(j_.hasText(QStringLiteral("random by layer id")), QStringLiteral("no torn-mask note"));
    }
    j_.shot(QStringLiteral("parameters"));

    j_.click(QStringLiteral("6 variants"));
    // Six thumbnails alone are not enough; the model must be idle as well, so that the status read
    // next is the final one. This gets a longer limit, since several pictures are rendered.
    j_.waitFor([&] { return m_.variants().size() == 6 && recipeIdle(); }, QStringLiteral("six variants"), 180000);
    j_.check(m_.recipeStatus() == QStringLiteral("6 variants · click one to keep it"),
             QStringLiteral("variants status: ") + m_.recipeStatus());
    j_.shot(QStringLiteral("variants"));
    if (m_.variants().size() == 6) {
      // A copy, taken before the click, so that the comparison below does not depend on what the
      // model does to its list afterwards. Index 2 is the tile labelled "Variant 3".
      const VariantThumb chosen = m_.variants()[2];
      j_.click(QStringLiteral("Variant 3"));
      waitRecipe(QStringLiteral("the variant's render"));
      j_.check(m_.params() == chosen.params, QStringLiteral("the tapped variant's params are not the model's"));
      checkRenderIsCurrent(QStringLiteral("after the variant"));
    }
    j_.shot(QStringLiteral("variant"));
  }

  // 6: a brush stroke across the preview.
  void stepBrush() {
    j_.step(QStringLiteral("6 brush"));
    openSection(QStringLiteral("brush"), QStringLiteral("BRUSH · 局部分层"));
    if (!m_.recipeResult()) return j_.fail(QStringLiteral("no render before the brush"));
    // QImage shares its pixels between copies and separates them on a write, so this keeps the old
    // picture when the model takes a new result.
    const QImage before = m_.recipeResult()->image;
    j_.click(QStringLiteral("Paint area"));
    j_.waitFor([&] { return m_.brushMode(); }, QStringLiteral("brush mode"));
    j_.find(QStringLiteral("Stop painting"));
    QQuickItem* area = j_.named(QStringLiteral("brushArea"));
    if (!area) return;
    const double w = area->width(), h = area->height();
    // A stroke from 30 % to 60 % across, at 45 % down the shown image.
    const QPoint from = area->mapToScene(QPointF(w * 0.30, h * 0.45)).toPoint();
    // Mouse positions are whole pixels, so the real stroke differs slightly from the fractions
    // asked for. The checks below therefore start from these rounded points.
    const QPoint to = area->mapToScene(QPointF(w * 0.60, h * 0.45)).toPoint();
    j_.drag(from, to);
    waitRecipe(QStringLiteral("the render after the stroke"));
    // The stroke in canvas pixels, as the view hands positions on.
    const double canvas = ProjectRenderer::canvas;
    // Goes from scene to area to canvas. In an area 410 wide a local x of 123 becomes 123 / 410 ×
    // 820 = 246. The lower bound of 1 keeps an area without size from dividing by zero.
    auto toCanvas = [&](QPoint scene) {
      const QPointF local = area->mapFromScene(QPointF(scene));
      return QPointF(local.x() / std::max(w, 1.0) * canvas, local.y() / std::max(h, 1.0) * canvas);
    };
    const QPointF a = toCanvas(from), b = toCanvas(to);
    // Half the brush size, but at least 4 canvas pixels: size 60 gives 30, size 6 gives 4 and not
    // 3.
    const double r = std::max(m_.brushSize() * 0.5, 4.0);
    const QByteArray mask = m_.brushMask();
    QRect box;
    int outside = 0, setOnStroke = 0, strokeSamples = 0;
    // The mask has one byte per canvas pixel, 820 × 820 = 672,400 in all. The loops below index it
    // without further tests, so they run only if the size is right.
    if (j_.check(mask.size() == qsizetype(canvas * canvas), QStringLiteral("brush mask of %1 bytes").arg(mask.size()))) {
      auto distance = [&](double x, double y) {
        const QPointF d = b - a;
        const double len2 = d.x() * d.x() + d.y() * d.y();
        // Projects the point on the line through a and b; the clamp then keeps it on the stroke
        // itself. With a = (0, 0), b = (10, 0) and the point (13, 4), t is 1.3, becomes 1, and the
        // distance is hypot(3, 4) = 5. A stroke of length 0 uses t = 0, the distance to a.
        double t = len2 > 0 ? ((x - a.x()) * d.x() + (y - a.y()) * d.y()) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(x - (a.x() + t * d.x()), y - (a.y() + t * d.y()));
      };
      const int n = int(canvas);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const uint8_t v = uint8_t(mask[qsizetype(y) * n + x]);
          if (!v) continue;
          // Joins this pixel to the rectangle, which so grows into the bounds of the set mask
          // pixels.
          box |= QRect(x, y, 1, 1);
          // Measured from the pixel's centre, hence the 0.5. The extra 1.5 pixels allow for a soft
          // or rounded rim of the stroke.
          if (distance(x + 0.5, y + 0.5) > r + 1.5) ++outside;
        }
      // Walks the stroke in 21 points, both ends included. Together with the test above this ties
      // the mask down from both sides: nothing far from the stroke, and no gap along it.
      for (int i = 0; i <= 20; ++i) {
        const QPointF p = a + (b - a) * (i / 20.0);
        ++strokeSamples;
        setOnStroke += uint8_t(mask[qsizetype(p.y()) * n + qsizetype(p.x())]) > 200;
      }
      j_.check(outside == 0, QStringLiteral("%1 mask pixels away from the stroke").arg(outside));
      j_.check(setOnStroke == strokeSamples,
               QStringLiteral("the mask is set at %1 of %2 points of the stroke").arg(setOnStroke).arg(strokeSamples));
    }
    // The render changed, and only where the mask is set.
    if (m_.recipeResult()) {
      const QImage after = m_.recipeResult()->image;
      const Diff all = difference(before, after);
      j_.check(all.pixels > 0, QStringLiteral("the stroke did not change the render"));
      // The difference is counted outside the mask's bounds, widened by one pixel on each side.
      // This compares with the rectangle and not with the mask's shape, so a change in a corner of
      // the rectangle is not reported.
      const Diff outsideBox = difference(before, after, box.adjusted(-1, -1, 1, 1));
      j_.check(outsideBox.pixels == 0, QStringLiteral("the render changed outside the brushed area (%1 pixels, up to %2)")
                                           .arg(outsideBox.pixels)
                                           .arg(outsideBox.most));
      checkRenderIsCurrent(QStringLiteral("after the stroke"));
    }
    // The stroke and the mask's bounds, for the second process.
    QJsonObject rec{{"space", "canvas"},
                    {"canvas", int(canvas)},
                    {"brushRadius", r},
                    {"stroke", QJsonArray{QJsonArray{a.x(), a.y()}, QJsonArray{b.x(), b.y()}}},
                    {"maskBox", QJsonArray{box.x(), box.y(), box.width(), box.height()}}};
    // Held in a member because stepProject adds more keys and writes the file a second time.
    // Writing it now as well leaves a record of the stroke even if a later step fails.
    brushRecord_ = rec;
    writeFirstRecord();
    j_.shot(QStringLiteral("brush"));
    j_.click(QStringLiteral("Stop painting"));
    j_.waitFor([&] { return !m_.brushMode(); }, QStringLiteral("brush mode off"));
  }

  void writeFirstRecord() {
    QFile f(file(QStringLiteral("first.json")));
    // Truncate drops the earlier contents, so the second write replaces the record instead of
    // adding to it.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return j_.fail(QStringLiteral("cannot write first.json"));
    f.write(QJsonDocument(brushRecord_).toJson(QJsonDocument::Compact));
  }

  // The newest layer is the last in the list. The pointer leads into the model's own list, so the
  // steps call this again after an edit instead of holding on to it.
  const ElementLayer* layer() const { return m_.elements().empty() ? nullptr : &m_.elements().back(); }

  // Waits for the edit's render and checks it is the render of the state.
  void editLanded(const QString& what, const QImage& before, bool mustChange = true) {
    // before has to be the picture from ahead of the edit. Callers pass mustChange = false where
    // an edit may rightly leave the pixels as they were; the check that the render is current is
    // made either way.
    waitRecipe(what);
    checkRenderIsCurrent(what);
    if (mustChange && m_.recipeResult())
      j_.check(difference(before, m_.recipeResult()->image).pixels > 0, what + QStringLiteral(": the render did not change"));
  }

  // 7: a Bokeh layer and its controls.
  void stepLayer() {
    j_.step(QStringLiteral("7 layer"));
    openSection(QStringLiteral("elements"), QStringLiteral("LAYERS · 分层叠加"));
    // Taken before the click, as the new layer is recognised by the count growing by exactly one.
    const size_t count = m_.elements().size();
    QImage before = m_.recipeResult() ? m_.recipeResult()->image : QImage();
    j_.click(QStringLiteral("Bokeh"));
    j_.waitFor([&] { return m_.elements().size() == count + 1; }, QStringLiteral("the Bokeh layer"));
    editLanded(QStringLiteral("the Bokeh layer"), before);
    if (!layer()) return;
    const QString name = layer()->name;
    // A QPointer turns null when its item is destroyed. The step uses that to find out whether the
    // layer's controls were rebuilt during an edit, which would take a slider away under the
    // mouse.
    QPointer<QQuickItem> block = j_.find(name);
    // The LAYERS header counts the layers.
    if (QQuickItem* sec = j_.section(QStringLiteral("LAYERS · 分层叠加")))
      j_.check(sec->property("count").toInt() == int(m_.elements().size()) &&
                   j_.hasText(QString::number(m_.elements().size()), sec),
               QStringLiteral("the LAYERS badge does not show %1").arg(m_.elements().size()));
    j_.shot(QStringLiteral("bokeh"));

    // OPACITY: the block's own slider (the first OPACITY below the block's
    // header in the column is the layer's).
    QQuickItem* slider = nullptr;
    // The name also matches items that are not sliders, such as the label, so the items are
    // filtered by class or by having a handle.
    for (QQuickItem* s : j_.findAll(QStringLiteral("OPACITY")))
      if (s->inherits("QQuickSlider") || s->metaObject()->className() == QByteArray("QQuickSlider") ||
          s->property("handle").isValid()) {
        QQuickItem* p = s;
        // Climbs through the parents until it meets a layer block; p ends as null if the slider is
        // in none.
        while (p && p->objectName() != QStringLiteral("elementBlock") && !p->objectName().startsWith("element."))
          p = p->parentItem();
        if (p) {
          slider = s;
          break;
        }
        // Remembers the first slider outside a layer block as a fallback, and goes on looking for
        // one inside.
        if (!slider) slider = s;
      }
    if (!slider) return j_.fail(QStringLiteral("no OPACITY slider"));
    j_.reveal(slider);
    before = m_.recipeResult() ? m_.recipeResult()->image : QImage();
    const double was = layer()->opacity;
    auto* handle = slider->property("handle").value<QQuickItem*>();
    const QPoint grip = j_.centre(handle ? handle : slider);
    QPointer<QQuickItem> sliderGuard = slider;
    // Held halfway until a render of the value so far has landed: the
    // block and its slider must live through it, and the rest of the drag
    // must still move the value.
    int landed = 0;
    // Counts results that have arrived, unlike the EXPOSURE drag, which counts starts. It is the
    // arrival of a result that could make the view rebuild its controls.
    const auto landedConn = QObject::connect(&m_, &VeskModel::recipeResultChanged, [&] { ++landed; });
    // The drag goes left in two parts of 7.5 % of the width each. On a slider 200 pixels wide
    // these are 15 pixels, with the stop in between, and 30 pixels in the end.
    const int step = int(slider->width() * 0.075);
    // The value -1 marks that no opacity was read at the stop; the check after the drag asks for
    // more than 0 and so fails in that case.
    double halfway = -1;
    j_.drag(grip, QPoint(grip.x() - 2 * step, grip.y()), {QPoint(grip.x() - step, grip.y())}, [&](size_t) {
      const int before = landed;
      j_.waitFor([&] { return landed > before; }, QStringLiteral("a render during the OPACITY drag"), 60000);
      // The slider must still exist and still be pressed after the result has arrived. A new
      // slider in the same place would look alike but would no longer follow the mouse.
      j_.check(!sliderGuard.isNull() && sliderGuard->property("pressed").toBool() && !block.isNull(),
               QStringLiteral("the OPACITY slider was dropped when a render landed"));
      if (layer()) halfway = layer()->opacity;
    });
    QObject::disconnect(landedConn);
    // Compares with the value at the stop and not with the start, so movement in the first half
    // alone does not pass.
    j_.check(layer() && halfway > 0 && layer()->opacity < halfway - 0.02,
             QStringLiteral("OPACITY stopped following after a render landed: %1 then %2")
                 .arg(halfway)
                 .arg(layer() ? layer()->opacity : -1));
    j_.check(!sliderGuard.isNull() && !block.isNull(), QStringLiteral("the layer block was rebuilt by the drag"));
    if (sliderGuard)
      j_.check(std::abs(layer()->opacity - sliderGuard->property("value").toDouble()) < 1e-9 && layer()->opacity < was - 0.05,
               QStringLiteral("OPACITY: layer %1 (was %2), slider %3")
                   .arg(layer()->opacity)
                   .arg(was)
                   .arg(sliderGuard->property("value").toDouble()));
    editLanded(QStringLiteral("OPACITY"), before);

    // Blend SCREEN.
    std::printf("journey: the new layer's blend is %s\n", qPrintable(layer()->blend));
    before = m_.recipeResult() ? m_.recipeResult()->image : QImage();
    // Saved because a layer that already blends with "screen" gives the same picture after the
    // choice; only then may the render stay unchanged.
    const QString wasBlend = layer()->blend;
    // The button's label contains the current blend, so its name is built from the layer's present
    // value.
    if (j_.click(QStringLiteral("Blend ") + layer()->blend.toUpper())) {
      j_.click(QStringLiteral("SCREEN"));
      j_.waitFor([&] { return layer() && layer()->blend == QStringLiteral("screen"); }, QStringLiteral("blend screen"));
      editLanded(QStringLiteral("SCREEN"), before, wasBlend != QStringLiteral("screen"));
    }
    // Flip.
    before = m_.recipeResult() ? m_.recipeResult()->image : QImage();
    j_.click(QStringLiteral("翻转 H"));
    j_.waitFor([&] { return layer() && layer()->flipH; }, QStringLiteral("flip H"));
    // The label gains "· 开" once the flip is on, so finding it shows that the control follows the
    // model.
    j_.find(QStringLiteral("翻转 H · 开"));
    editLanded(QStringLiteral("翻转 H"), before);
    // Shadow on.
    before = m_.recipeResult() ? m_.recipeResult()->image : QImage();
    // The label names the off state, so this click also depends on the new layer having no shadow
    // yet.
    j_.click(QStringLiteral("阴影 · 关"));
    j_.waitFor([&] { return layer() && layer()->shadowOn; }, QStringLiteral("shadow on"));
    j_.find(QStringLiteral("阴影 · 开"));
    editLanded(QStringLiteral("阴影 · 开"), before, false);
    j_.check(!block.isNull(), QStringLiteral("the layer block was rebuilt by the edits"));
    j_.shot(QStringLiteral("layer-edits"));
  }

  // 8: the layer selected, an art style applied to it.
  void stepArtStyle() {
    j_.step(QStringLiteral("8 art style"));
    if (!layer()) return j_.fail(QStringLiteral("no layer for the art style"));
    // The id is copied, because the layer's place in memory may change while its id identifies it
    // throughout the step.
    const QUuid id = layer()->id;
    const QString layerName = layer()->name;
    j_.click(layerName);
    j_.waitFor([&] { return m_.selectedElementID() == std::optional<QUuid>(id); }, QStringLiteral("the layer selected"));
    const QStringList names = m_.artStyleNames();
    if (names.isEmpty()) return j_.fail(QStringLiteral("no art styles"));
    const QString style = names.first();
    QQuickItem* button = j_.find(style);
    if (!button) return;
    j_.reveal(button);
    // While the style runs, every style button is disabled.
    int busySeen = 0, enabledWhileBusy = 0, disabledWhileBusy = 0;
    // Without a receiver object the lambda runs directly inside the signal, so the buttons are
    // looked at while the style is still busy and not some time later. It refers to locals and is
    // disconnected below before they go away.
    auto conn = QObject::connect(&m_, &VeskModel::artStyleBusyChanged, [&] {
      // The signal also comes when the work ends; that change is passed over, so busySeen counts
      // starts.
      if (!m_.artStyleBusy()) return;
      ++busySeen;
      // Looking up a style's name finds the text label as well as the button. Leaving out the
      // labels gives one item per style, which is why the check below expects names.size()
      // disabled ones.
      for (const QString& n : names)
        for (QQuickItem* b : j_.findAll(n, nullptr, false))
          if (!b->inherits("QQuickText")) ++(b->isEnabled() ? enabledWhileBusy : disabledWhileBusy);
    });
    QStringList statuses;
    auto statusConn = QObject::connect(&m_, &VeskModel::recipeStatusChanged, [&] { statuses << m_.recipeStatus(); });
    QImage before = m_.recipeResult() ? m_.recipeResult()->image : QImage();
    // The cache key identifies the contents of a QImage, so a different key after the style shows
    // that the layer was given a new picture without comparing pixels.
    const qint64 pictureBefore = layer()->image.cacheKey();
    j_.click(button);
    j_.waitFor([&] { return !m_.artStyleBusy() && recipeIdle(); }, QStringLiteral("the art style"), 180000);
    QObject::disconnect(conn);
    QObject::disconnect(statusConn);
    j_.check(layer() && layer()->image.cacheKey() != pictureBefore, QStringLiteral("the layer's picture did not change"));
    j_.check(busySeen == 1, QStringLiteral("the style ran %1 time(s)").arg(busySeen));
    j_.check(enabledWhileBusy == 0 && disabledWhileBusy == int(names.size()),
             QStringLiteral("while busy: %1 style button(s) enabled, %2 disabled of %3")
                 .arg(enabledWhileBusy)
                 .arg(disabledWhileBusy)
                 .arg(names.size()));
    const QString expect = QStringLiteral("创作手法 · ") + style + QStringLiteral(" · 已应用到 ") + layerName;
    // The style's own line, before the render that follows writes its own.
    j_.check(statuses.contains(expect), QStringLiteral("art style statuses: ") + statuses.join(" | "));
    j_.check(j_.hasText(m_.recipeStatus()), QStringLiteral("the status is not shown"));
    editLanded(QStringLiteral("the art style"), before);
    // Flipped once: the shown picture is the mirror image of the styled
    // source (plus the shadow under it), far from the source itself.
    if (layer() && layer()->sourceImage) {
      // The three pictures are brought to the same premultiplied format. In it a fully transparent
      // pixel is 0 in each channel, so colours hidden under transparency do not count as
      // differences.
      const QImage src = layer()->sourceImage->convertToFormat(QImage::Format_RGBA8888_Premultiplied);
      const QImage mirrored = src.mirrored(true, false);
      const QImage shown = layer()->image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
      if (j_.check(shown.size() == src.size(), QStringLiteral("the layer picture changed size"))) {
        double toMirror = 0, toPlain = 0;
        qint64 n = 0;
        for (int y = 0; y < src.height(); ++y) {
          const uchar* a = shown.constScanLine(y);
          const uchar* m = mirrored.constScanLine(y);
          const uchar* p = src.constScanLine(y);
          for (int x = 0; x < src.width() * 4; ++x) {
            // In this format the bytes of a pixel are R, G, B, A, so every byte whose index ends
            // in binary 11 is alpha.
            if ((x & 3) == 3) continue;  // colour only: the shadow adds alpha
            toMirror += std::abs(int(a[x]) - int(m[x]));
            toPlain += std::abs(int(a[x]) - int(p[x]));
            ++n;
          }
        }
        toMirror /= std::max<qint64>(n, 1);
        toPlain /= std::max<qint64>(n, 1);
        std::printf("%s", qPrintable(QString::asprintf("journey: layer picture vs mirrored source %.3f, vs source %.3f\n",
                                                        toMirror, toPlain)));
        // Two conditions: the picture must be close to the mirror image, and clearly farther from
        // the unmirrored source. With a mean of 0.2 to the mirror image, the mean to the source
        // has to exceed 4 × 0.2 + 0.5 = 1.3. A flip that was lost or done twice fails the first.
        j_.check(toMirror < 0.5 && toPlain > 4 * toMirror + 0.5,
                 QStringLiteral("not flipped once: mean difference %1 to the mirror image, %2 to the source")
                     .arg(toMirror)
                     .arg(toPlain));
        j_.check(layer()->flipH, QStringLiteral("the flip was lost"));
      }
    }
    j_.shot(QStringLiteral("art-style"));
  }

  // Drags a slider's handle to the value (positions snap to the step).
  bool dragSliderTo(QQuickItem* slider, double value) {
    // The return value says that the drag was made, not that the value was reached; the caller has
    // to wait for the model to hold it.
    if (!slider || !j_.reveal(slider)) return false;
    auto* handle = slider->property("handle").value<QQuickItem*>();
    const double from = slider->property("from").toDouble(), to = slider->property("to").toDouble();
    const double left = slider->property("leftPadding").toDouble();
    const double avail = slider->property("availableWidth").toDouble();
    const double hw = handle ? handle->width() : 0;
    const double t = (value - from) / (to - from);
    const QPoint grip = j_.centre(handle ? handle : slider);
    // The handle's centre can travel from half a handle inside the left end to half a handle
    // inside the right end. With no padding, 120 available pixels, a handle of 20 and a range of 0
    // to 4, the value 2 gives t = 0.5 and x = 10 + 0.5 × 100 = 60.
    const QPoint target = slider->mapToScene(QPointF(left + hw / 2 + t * (avail - hw), slider->height() / 2)).toPoint();
    // Keeps the height at which the handle was gripped, so the drag is purely horizontal.
    j_.drag(grip, QPoint(target.x(), grip.y()));
    return true;
  }

  // 9: a signature tile, ink white, outline 2.
  void stepSignature() {
    j_.step(QStringLiteral("9 signature"));
    openSection(QStringLiteral("signature"), QStringLiteral("SIGNATURE"));
    QQuickItem* sig = j_.section(QStringLiteral("SIGNATURE"));
    if (!sig) return;
    QImage before = m_.recipeResult() ? m_.recipeResult()->image : QImage();
    j_.click(QStringLiteral("Ring monogram"), sig);
    j_.waitFor([&] { return m_.selectedSignatureID() == std::optional<QString>(QStringLiteral("ring")); },
               QStringLiteral("the Ring monogram"));
    editLanded(QStringLiteral("the signature tile"), before);
    // "WHITE" is also a choice in the FRAME and SETTINGS sections, so the search is limited to the
    // INK row of this section.
    if (QQuickItem* inkRow = j_.rowOf(QStringLiteral("INK"), sig)) {
      before = m_.recipeResult() ? m_.recipeResult()->image : QImage();
      const bool wasWhite = m_.signInk().toUpper() == QStringLiteral("WHITE");
      j_.click(QStringLiteral("WHITE"), inkRow);
      j_.waitFor([&] { return m_.signInk().toUpper() == QStringLiteral("WHITE"); }, QStringLiteral("INK WHITE"));
      // AUTO may already have picked white here: the render need not change.
      (void)wasWhite;
      editLanded(QStringLiteral("INK WHITE"), before, false);
    }
    before = m_.recipeResult() ? m_.recipeResult()->image : QImage();
    QQuickItem* outline = j_.find(QStringLiteral("OUTLINE"), sig);
    if (dragSliderTo(outline, 2)) {
      // An exact comparison works here because the slider snaps to its steps, so a drag that ends
      // near the place still gives 2.
      j_.waitFor([&] { return m_.signOutline() == 2; },
                 QStringLiteral("OUTLINE 2 (it is %1)").arg(m_.signOutline()), 5000);
      j_.check(j_.hasText(QStringLiteral("2.0"), sig), QStringLiteral("the outline value text is not 2.0"));
      editLanded(QStringLiteral("OUTLINE 2"), before);
    }
    // The section's subtitle names the chosen logo.
    j_.check(!m_.customSignName().isEmpty() && j_.hasText(m_.customSignName(), sig),
             QStringLiteral("the SIGNATURE subtitle is not \"%1\"").arg(m_.customSignName()));
    // The mark, bottom right: the render against the same render without it.
    if (m_.recipeResult()) {
      VeskModel::RecipeRenderCall call = RecipeModelAccess::call(m_);
      // The signature and the custom logo are both taken out of the copied call. The rest stays as
      // it is, so a pixel that differs between the two renders belongs to the mark.
      call.signature = SignatureMode::none;
      call.customSignDataURL.reset();
      const QImage bare = straight(VeskModel::defaultRecipeRender(call).image);
      const QImage shown = straight(m_.recipeResult()->image);
      QRect box;
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
          if (shown.pixel(x, y) != bare.pixel(x, y)) box |= QRect(x, y, 1, 1);
      const int c = ProjectRenderer::canvas;
      // On a canvas of 820 the rectangle must start beyond 410 in both directions and end before
      // the canvas does. An empty rectangle, with no mark drawn, fails first.
      j_.check(!box.isEmpty() && box.left() > c / 2 && box.top() > c / 2 && box.right() < c && box.bottom() < c,
               QStringLiteral("the mark is at %1,%2 %3×%4, not bottom right")
                   .arg(box.x())
                   .arg(box.y())
                   .arg(box.width())
                   .arg(box.height()));
      // Kept for stepProject, which writes it to first.json.
      markBox_ = box;
    }
    j_.shot(QStringLiteral("signature"));
  }

  // 10: a white 40 px border, typed.
  void stepFrame() {
    j_.step(QStringLiteral("10 frame"));
    openSection(QStringLiteral("frame"), QStringLiteral("FRAME"));
    QQuickItem* frame = j_.section(QStringLiteral("FRAME"));
    if (!frame) return;
    const QString recipeStatus = m_.recipeStatus();
    const QString status = m_.status();
    // The state before the frame edits. The border is drawn on export, so neither the statuses nor
    // the shown picture may change here; a new key would mean that the recipe preview was
    // replaced.
    const qint64 shownKey = m_.preview() ? m_.preview()->cacheKey() : 0;
    j_.click(QStringLiteral("BORDER"), frame);
    j_.waitFor([&] { return m_.frameMode() == FrameMode::border; }, QStringLiteral("frame BORDER"));
    if (QQuickItem* colorRow = j_.rowOf(QStringLiteral("COLOR"), frame)) {
      j_.click(QStringLiteral("WHITE"), colorRow);
      j_.waitFor([&] { return m_.frameColor() == FrameColor::white; }, QStringLiteral("frame WHITE"));
    }
    j_.click(QStringLiteral("PX"), frame);
    j_.waitFor([&] { return m_.borderUsePx(); }, QStringLiteral("border in PX"));
    if (QQuickItem* field = j_.find(QStringLiteral("BORDER width"), frame)) {
      j_.click(field);
      // Typing goes to the item with the focus, so the keys must wait until the field has it.
      j_.waitFor([&] { return field->hasActiveFocus(); }, QStringLiteral("the border field's focus"));
      // Select what is there and type over it.
      QTest::keyClick(j_.window(), Qt::Key_A, Qt::ControlModifier);
      j_.type(QStringLiteral("40"));
      j_.key(Qt::Key_Return);
      j_.waitFor([&] { return m_.borderPx() == 40; }, QStringLiteral("a 40 px border (it is %1)").arg(m_.borderPx()));
      j_.check(m_.borderText() == QStringLiteral("40"), QStringLiteral("border text: ") + m_.borderText());
    }
    waitRecipe(QStringLiteral("the frame edits"));
    j_.check(m_.recipeStatus() == recipeStatus, QStringLiteral("the recipe status changed: ") + m_.recipeStatus());
    j_.check(m_.status() == status, QStringLiteral("the status changed: ") + m_.status());
    // Copies of a QImage share their key. Equal keys therefore show that the preview is the
    // recipe's own result and not another picture that looks the same.
    j_.check(m_.preview() && m_.preview()->cacheKey() == shownKey && m_.recipeResult() &&
                 m_.preview()->cacheKey() == m_.recipeResult()->image.cacheKey(),
             QStringLiteral("the recipe preview was replaced"));
    j_.check(j_.hasText(QStringLiteral("BORDER"), j_.section(QStringLiteral("FRAME"))),
             QStringLiteral("the FRAME subtitle is not BORDER"));
    j_.shot(QStringLiteral("frame"));
  }

  // 11: the framed 8-bit PNG and the 16-bit recipe PNG.
  void stepExports() {
    j_.step(QStringLiteral("11 exports"));
    const QString framed = file(QStringLiteral("after-frame.png"));
    j_.panels().answer(framed);
    j_.click(QStringLiteral("Export PNG"));
    j_.waitFor([&] { return m_.status().startsWith(QStringLiteral("Saved after-frame.png")); },
               QStringLiteral("the framed export (status %1)").arg(m_.status()));
    // The width typed in stepFrame; the two have to agree.
    const int border = 40;
    const PngFile a = readPng(framed);
    if (j_.check(a.ok, QStringLiteral("after-frame.png: ") + a.error)) {
      // The border is added around the photo at its full size, not around the canvas: 2400 × 1600
      // becomes 2480 × 1680.
      const int w = sample_.width() + 2 * border, h = sample_.height() + 2 * border;
      j_.check(a.width == w && a.height == h && a.bitDepth == 8 && a.colorType == PNG_COLOR_TYPE_RGB_ALPHA,
               QStringLiteral("after-frame.png: %1 × %2, depth %3, colour type %4")
                   .arg(a.width)
                   .arg(a.height)
                   .arg(a.bitDepth)
                   .arg(a.colorType));
      // Tested again because a failed check does not stop the step, and the loop below reads four
      // bytes for each of w × h pixels.
      if (a.width == w && a.height == h && a.channels == 4 && a.bitDepth == 8) {
        qint64 wrong = 0, inside = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint8_t* p = a.data.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
            // Both ends belong to the border: at a width of 2480 these are the columns 0 to 39 and
            // 2440 to 2479.
            const bool edge = x < border || y < border || x >= w - border || y >= h - border;
            if (edge) wrong += !(p[0] == 254 && p[1] == 254 && p[2] == 253 && p[3] == 255);
            else inside += p[3] == 255;
          }
        j_.check(wrong == 0, QStringLiteral("%1 border pixels are not (254, 254, 253)").arg(wrong));
        // Compares the number of opaque pixels with the photo's area, 2400 × 1600 = 3,840,000 in
        // the example, so a single transparent pixel is enough to fail.
        j_.check(inside == qint64(w - 2 * border) * (h - 2 * border), QStringLiteral("the photo is not opaque"));
      }
      int code = 0;
      const QString id = runTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h %z %[channels]"), framed}, &code);
      j_.check(code == 0 && id.startsWith(QStringLiteral("%1 %2 8 srgba").arg(w).arg(h)),
               QStringLiteral("identify after-frame.png: ") + id);
    }
    j_.shot(QStringLiteral("export-framed"));

    const QString recipe16 = file(QStringLiteral("recipe-16.png"));
    j_.panels().answer(recipe16);
    const size_t asked = j_.panels().requests().size();
    j_.click(QStringLiteral("Export recipe · 16-bit"));
    j_.waitFor([&] { return m_.recipeStatus().startsWith(QStringLiteral("Saved recipe-16.png")); },
               QStringLiteral("the 16-bit export (%1)").arg(m_.recipeStatus()), 120000);
    if (j_.panels().requests().size() == asked + 1) {
      const auto& r = j_.panels().requests().back();
      j_.check(r.kind == "save" && r.suggestedName == "vesk-recipe-16bit.png" && r.filters.join(";").contains("*.png"),
               QStringLiteral("16-bit panel: %1 \"%2\" %3").arg(r.title, r.suggestedName, r.filters.join(";")));
      std::printf("journey: 16-bit panel \"%s\" suggests \"%s\"\n", qPrintable(r.title), qPrintable(r.suggestedName));
    } else {
      j_.fail(QStringLiteral("the 16-bit export asked no panel"));
    }
    const PngFile b = readPng(recipe16);
    const int c = ProjectRenderer::canvas;
    // The conditions are evaluated in order, so the pixel loop runs only for a file of the right
    // size, depth and colour type and with a result to compare with.
    if (j_.check(b.ok, QStringLiteral("recipe-16.png: ") + b.error) &&
        j_.check(b.width == c && b.height == c && b.bitDepth == 16 && b.colorType == PNG_COLOR_TYPE_RGB_ALPHA,
                 QStringLiteral("recipe-16.png: %1 × %2, depth %3, colour type %4")
                     .arg(b.width)
                     .arg(b.height)
                     .arg(b.bitDepth)
                     .arg(b.colorType)) &&
        m_.recipeResult()) {
      const QImage preview = straight(m_.recipeResult()->image);
      qint64 highWrong = 0, notTimes257 = 0;
      for (int y = 0; y < c; ++y) {
        const uchar* row = preview.constScanLine(y);
        for (int x = 0; x < c; ++x)
          for (int ch = 0; ch < 4; ++ch) {
            // A sample takes two bytes and a pixel four samples: in row 0, the blue of pixel 1
            // starts at (1 × 4 + 2) × 2 = byte 12. The high byte comes first.
            const uint8_t* s = b.data.data() + ((size_t(y) * size_t(c) + size_t(x)) * 4 + size_t(ch)) * 2;
            highWrong += s[0] != row[x * 4 + ch];
            // An 8-bit value stretched to 16 bits is v × 257, which repeats its byte: 200 becomes
            // 0xC8C8. Unequal bytes show that a sample holds finer steps than 8 bits can give.
            notTimes257 += s[1] != s[0];
          }
      }
      j_.check(highWrong == 0, QStringLiteral("%1 high bytes differ from the preview").arg(highWrong));
      // One such sample is enough; without it the file would carry 8-bit data in a 16-bit format.
      j_.check(notTimes257 > 0, QStringLiteral("every 16-bit sample is v × 257"));
      std::printf("journey: recipe-16.png: %lld samples not v × 257\n", static_cast<long long>(notTimes257));
    }
    int code = 0;
    const QString check = runTool(QStringLiteral("pngcheck"), {recipe16}, &code);
    j_.check(code == 0 && check.startsWith(QStringLiteral("OK")), QStringLiteral("pngcheck: ") + check);
    const QString id = runTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h %z %[channels]"), recipe16}, &code);
    // arg() replaces both places marked %1, which gives "820 820 16 srgba" for a canvas of 820.
    j_.check(code == 0 && id.startsWith(QStringLiteral("%1 %1 16 srgba").arg(c)), QStringLiteral("identify recipe-16.png: ") + id);
    j_.shot(QStringLiteral("export-16"));
  }

  // Whether every object's keys are in sorted order, at every depth.
  static bool keysSorted(const QByteArray& text, QString* where) {
    // QJsonDocument sorts on reading; read the raw key order instead.
    const auto doc = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    // The parser is told not to throw, so text that is not JSON arrives here as a discarded value.
    if (doc.is_discarded()) {
      *where = QStringLiteral("not JSON");
      return false;
    }
    // A std::function, because the lambda calls itself and needs a name that it can refer to. It
    // goes depth first and stops at the first key out of order, leaving that key's path in *where,
    // such as "/layers/0/id".
    std::function<bool(const nlohmann::ordered_json&, const std::string&)> walk =
        [&](const nlohmann::ordered_json& v, const std::string& path) {
          if (v.is_object()) {
            std::string last;
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
              // Compares bytes, so capitals sort before small letters: "Z" comes before "a". The
              // keys a, c, b fail at b.
              if (!first && !(last < it.key())) {
                *where = QString::fromStdString(path + "/" + it.key());
                return false;
              }
              first = false;
              last = it.key();
              if (!walk(it.value(), path + "/" + it.key())) return false;
            }
          } else if (v.is_array()) {
            for (size_t i = 0; i < v.size(); ++i)
              if (!walk(v[i], path + "/" + std::to_string(i))) return false;
          }
          return true;
        };
    return walk(doc, "");
  }

  // 12: the project saved; the white theme and a larger text size.
  void stepProject() {
    j_.step(QStringLiteral("12 project"));
    const QString project = file(QStringLiteral("journey.vesk.json"));
    j_.panels().answer(project);
    const size_t asked = j_.panels().requests().size();
    j_.click(QStringLiteral("Save project (.vesk.json)…"));
    j_.waitFor([&] { return m_.recipeStatus().startsWith(QStringLiteral("Saved journey.vesk.json")); },
               QStringLiteral("the saved project (%1)").arg(m_.recipeStatus()), 120000);
    if (j_.panels().requests().size() == asked + 1) {
      const auto& r = j_.panels().requests().back();
      // The suggested name is built from the recipe's id and not from its display name.
      j_.check(r.kind == "save" && r.suggestedName == m_.activeRecipe()->id + QStringLiteral(".vesk.json"),
               QStringLiteral("project panel: %1 \"%2\" %3").arg(r.title, r.suggestedName, r.filters.join(";")));
    }
    QFile f(project);
    if (j_.check(f.open(QIODevice::ReadOnly), QStringLiteral("no project file"))) {
      const QByteArray text = f.readAll();
      j_.check(text.count('\n') > 10, QStringLiteral("the project is not pretty-printed"));
      QString where;
      j_.check(keysSorted(text, &where), QStringLiteral("project keys out of order at ") + where);
      const auto doc = nlohmann::json::parse(text.toStdString(), nullptr, false);
      if (j_.check(doc.is_object(), QStringLiteral("the project is not a JSON object"))) {
        j_.check(doc.contains("version") && doc["version"].is_number_integer(),
                 QStringLiteral("\"version\" is not an integer"));
        // Every "id" anywhere is an integer.
        int ids = 0, badIds = 0, signSrc = 0;
        std::function<void(const nlohmann::json&)> scan = [&](const nlohmann::json& v) {
          if (v.is_object()) {
            for (auto it = v.begin(); it != v.end(); ++it) {
              if (it.key() == "id") {
                ++ids;
                badIds += !it.value().is_number_integer();
              }
              // Counts text values that are not empty, at whatever depth they are. is_string comes
              // first, because get would throw on another type.
              if (it.key() == "signSrc") signSrc += it.value().is_string() && !it.value().get<std::string>().empty();
              scan(it.value());
            }
          } else if (v.is_array()) {
            for (const auto& e : v) scan(e);
          }
        };
        scan(doc);
        j_.check(ids > 0 && badIds == 0, QStringLiteral("%1 of %2 ids are not integers").arg(badIds).arg(ids));
        j_.check(signSrc > 0, QStringLiteral("no \"signSrc\""));
        QStringList top;
        for (auto it = doc.begin(); it != doc.end(); ++it) top << QString::fromStdString(it.key());
        std::printf("journey: project top-level keys: %s\n", qPrintable(top.join(",")));
        // The base photo, then the recipe's overlay passes, then the element
        // layers (ids from 1000).
        const auto& layers = doc.value("layers", nlohmann::json::array());
        // Overlays are counted from the model's present parameters, so nothing may edit them
        // between the saving and this check.
        const size_t overlays = m_.params().overlays.size();
        size_t visibleElements = 0;
        // Hidden layers are left out of the saved project, so the count takes the visible ones.
        // One base, two overlays and one visible element make four project layers.
        for (const ElementLayer& e : m_.elements()) visibleElements += e.visible;
        if (j_.check(layers.is_array() && layers.size() == 1 + overlays + visibleElements,
                     QStringLiteral("%1 project layers for a base, %2 overlay(s) and %3 element(s)")
                         .arg(layers.is_array() ? int(layers.size()) : -1)
                         .arg(overlays)
                         .arg(visibleElements))) {
          // A layer without "imgSrc" gives an empty string, which then fails the prefix tests
          // below.
          const auto src = [](const nlohmann::json& l) { return l.value("imgSrc", std::string()); };
          j_.check(src(layers[0]).rfind("data:image/jpeg;base64,", 0) == 0, QStringLiteral("the base has no photo"));
          // Counts from 1 because the base photo is layers[0]; the overlay at layers[i] is the
          // model's overlay i - 1.
          for (size_t i = 1; i <= overlays; ++i)
            j_.check(layers[i].value("mask", std::string()) == m_.params().overlays[i - 1].mask.toStdString(),
                     QStringLiteral("overlay %1's mask").arg(i));
          for (size_t i = 0; i < visibleElements; ++i) {
            // Skips the base and the overlays: with two overlays the first element layer is
            // layers[3].
            const auto& l = layers[1 + overlays + i];
            j_.check(l.value("id", 0) >= 1000 && src(l).rfind("data:image/png;base64,", 0) == 0,
                     QStringLiteral("element layer %1").arg(i));
          }
        }
        projectDoc_ = doc;
      }
      // Numbers use "." under any locale: a member's number followed by a
      // comma and a digit would be a decimal comma.
      const QRegularExpression comma(QStringLiteral(":\\s*-?\\d+,\\d"));
      // The pattern needs a digit right after the comma. "1,5" therefore matches, while a plain 1
      // followed by a comma and a line break does not.
      j_.check(!QString::fromUtf8(text).contains(comma), QStringLiteral("a number with a decimal comma in the project"));
      j_.check(QString::fromUtf8(text).contains(QRegularExpression(QStringLiteral(":\\s*-?\\d+\\.\\d"))),
               QStringLiteral("no decimal number with a point in the project"));
    }
    j_.shot(QStringLiteral("project-saved"));

    openSection(QStringLiteral("settings"), QStringLiteral("SETTINGS"));
    if (QQuickItem* settings = j_.section(QStringLiteral("SETTINGS"))) {
      if (QQuickItem* row = j_.rowOf(QStringLiteral("BACKGROUND"), settings)) j_.click(QStringLiteral("WHITE"), row);
      j_.waitFor([&] { return m_.theme() == TolvTheme::white; }, QStringLiteral("the white theme"));
      j_.find(QStringLiteral("◐ WHITE"));
      const double scale = m_.uiScale();
      j_.click(QStringLiteral("A+"), settings);
      // One press adds 0.08, so 1.00 becomes 1.08. The small tolerance is for the sum of two
      // doubles.
      j_.waitFor([&] { return std::abs(m_.uiScale() - (scale + 0.08)) < 1e-9; },
                 QStringLiteral("a larger text size (%1)").arg(m_.uiScale()));
      const auto& prefs = *m_.services().preferences;
      j_.check(prefs.string(VeskModel::kPrefTheme) == std::optional<QString>(QStringLiteral("WHITE")) ||
                   prefs.string(VeskModel::kPrefTheme) == std::optional<QString>(QStringLiteral("white")),
               QStringLiteral("the theme is not stored"));
      j_.check(prefs.number(VeskModel::kPrefUIScale) && std::abs(*prefs.number(VeskModel::kPrefUIScale) - m_.uiScale()) < 1e-9,
               QStringLiteral("the text size is not stored"));
      // The file the next process reads them from, numbers with a point.
      QFile pf(JsonFilePreferences::defaultPath());
      if (j_.check(pf.open(QIODevice::ReadOnly), QStringLiteral("no preference file at ") + pf.fileName())) {
        const auto prefsDoc = nlohmann::json::parse(pf.readAll().toStdString(), nullptr, false);
        // Read from the file itself, since the preferences object could still answer from memory.
        // The text size must be stored as a floating-point number, and the outline of 2 comes from
        // stepSignature. contains() is tested first, as [] on a constant object needs the key to
        // exist.
        j_.check(prefsDoc.is_object() && prefsDoc.value(VeskModel::kPrefTheme, std::string()) == "white" &&
                     prefsDoc.contains(VeskModel::kPrefUIScale) && prefsDoc[VeskModel::kPrefUIScale].is_number_float() &&
                     std::abs(prefsDoc[VeskModel::kPrefUIScale].get<double>() - m_.uiScale()) < 1e-9 &&
                     prefsDoc.value(VeskModel::kPrefSignOutline, 0.0) == 2.0,
                 QStringLiteral("the preference file holds %1").arg(QString::fromStdString(prefsDoc.dump())));
      }
      // Starts from the record of stepBrush and adds to it, so the file written below holds the
      // stroke as well as the theme, the text size and the mark's bounds.
      QJsonObject rec = brushRecord_;
      rec.insert(QStringLiteral("theme"), QStringLiteral("WHITE"));
      rec.insert(QStringLiteral("uiScale"), m_.uiScale());
      rec.insert(QStringLiteral("markBox"), QJsonArray{markBox_.x(), markBox_.y(), markBox_.width(), markBox_.height()});
      brushRecord_ = rec;
      writeFirstRecord();
    }
    j_.shot(QStringLiteral("settings-white"));
  }

  // The sample's size in pixels, read from the file in stepSample before it is first used.
  QSize sample_{2400, 1600};
  // Bounds of the signature in canvas pixels; stays a null rectangle if stepSignature had no
  // render to measure.
  QRect markBox_;
  nlohmann::json projectDoc_;
  // The contents of first.json, filled by stepBrush and extended by stepProject.
  QJsonObject brushRecord_;
  Journey& j_;
  VeskModel& m_;
};

}  // namespace

// The object lives for this one call, and its result can be used as the process's exit code: 0 if
// no check failed, 1 otherwise.
int runFirstJourney(Journey& journey) { return FirstJourney(journey).run(); }
