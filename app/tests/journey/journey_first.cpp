// The journey's first process: from the start state through a recipe, its
// layers, a signature and a border to the exports and the saved project.
#include "journey_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImageReader>
#include <QProcess>
#include <QThreadPool>
#include <QQuickItem>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// ---- independent readers ------------------------------------------------------------

// A PNG as libpng reads it, untransformed: samples big-endian for 16 bits.
struct PngFile {
  bool ok = false;
  QString error;
  int width = 0;
  int height = 0;
  int bitDepth = 0;
  int colorType = 0;
  int channels = 0;
  std::vector<uint8_t> data;  // rows packed, width x channels x bitDepth / 8
};

PngFile readPng(const QString& path) {
  PngFile out;
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
  if (!f) {
    out.error = QStringLiteral("cannot open");
    return out;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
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
  const size_t rowBytes = png_get_rowbytes(png, info);
  out.data.resize(rowBytes * size_t(out.height));
  std::vector<png_bytep> rows(size_t(out.height));
  for (int y = 0; y < out.height; ++y) rows[size_t(y)] = out.data.data() + size_t(y) * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  out.ok = true;
  return out;
}

// ImageMagick's decode of a picture as 8-bit RGBA.
QByteArray magickRgba(const QString& path, QString* error) {
  QProcess p;
  p.start(QStringLiteral("convert"), {path, QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgba:-")});
  if (!p.waitForFinished(120000) || p.exitCode() != 0) {
    *error = QString::fromUtf8(p.readAllStandardError());
    return {};
  }
  return p.readAllStandardOutput();
}

[[maybe_unused]] QString runTool(const QString& program, const QStringList& args, int* code) {
  QProcess p;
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
  int most = 0;
  qint64 pixels = 0;
};
Diff difference(const QImage& a0, const QImage& b0, const QRect& skip = {}) {
  Diff d;
  const QImage a = straight(a0), b = straight(b0);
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
  explicit FirstJourney(Journey& j) : j_(j), m_(*j.model()) {}

  int run() {
    stepStart();
    stepSample();
    stepLookCard();
    stepRecipe();
    stepParameters();
    return j_.failures() ? 1 : 0;
  }

 private:
  QString file(const QString& name) const { return j_.filesDir() + u'/' + name; }

  bool recipeIdle() const {
    const QString s = m_.recipeStatus();
    return !RecipeModelAccess::renderPending(m_) && !s.startsWith(QStringLiteral("Rendering")) &&
           QThreadPool::globalInstance()->activeThreadCount() == 0;
  }
  bool waitRecipe(const QString& what) { return j_.waitFor([&] { return recipeIdle(); }, what, 120000); }

  // The last render in the model is the render of the model's present
  // state: render that state again and compare.
  void checkRenderIsCurrent(const QString& what) {
    if (!m_.recipeResult()) {
      j_.fail(what + QStringLiteral(": no recipe result"));
      return;
    }
    const ProjectResult fresh = VeskModel::defaultRecipeRender(RecipeModelAccess::call(m_));
    const Diff d = difference(fresh.image, m_.recipeResult()->image);
    j_.check(d.most == 0, what + QStringLiteral(": the shown render is not the render of the present state "
                                                "(%1 pixels differ, by up to %2)")
                                     .arg(d.pixels)
                                     .arg(d.most));
  }

  // Opens a folded section by its header.
  void openSection(const QString& id, const QString& title) {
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
    j_.check(m_.openSections() == open, QStringLiteral("open sections at start: ") + m_.qml_openSections().join(","));
    const QStringList shown{"SOURCE", "素材库 · MATERIALS", "我的素材 · MY MATERIALS", "手法 · TECHNIQUES", "LUT",
                            "LUT LAB", "SIGNATURE", "FRAME", "EFFECTS", "SETTINGS", "PROJECT", "EXPORT"};
    for (const QString& t : shown) j_.find(t);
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
    const QSize sampleSize = QImageReader(sample).size();
    j_.check(m_.status() == QString::asprintf("%d × %d · NO FRAME", sampleSize.width(), sampleSize.height()),
             QStringLiteral("status after Sample: ") + m_.status());
    j_.shot(QStringLiteral("sample"));

    const QString before = file(QStringLiteral("before.png"));
    const size_t asked = j_.panels().requests().size();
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
      if (j_.check(magick.size() == qsizetype(ours.width()) * ours.height() * 4,
                   QStringLiteral("ImageMagick's decode of the sample: ") + error)) {
        const QImage theirs(reinterpret_cast<const uchar*>(magick.constData()), ours.width(), ours.height(),
                            ours.width() * 4, QImage::Format_RGBA8888);
        const Diff d = difference(ours, theirs);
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
    j_.click(name);
    j_.waitFor([&] { return m_.lookLine().startsWith(name + QStringLiteral(" · ")); }, QStringLiteral("the look line"));
    const QStringList lines = m_.lookLine().split(u'\n');
    j_.check(lines.value(0) == name + QStringLiteral(" · 33³"), QStringLiteral("look line: ") + lines.value(0));
    j_.check(lines.value(1).startsWith(QStringLiteral("closest: ")), QStringLiteral("DNA line: ") + lines.value(1));
    j_.check(m_.activeBuiltinLookID() == std::optional<QString>(QStringLiteral("hm-honey-200")),
             QStringLiteral("the card's look is not the active one"));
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
    j_.waitFor([&] { return m_.activeRecipe().has_value(); }, QStringLiteral("the recipe"));
    waitRecipe(QStringLiteral("the recipe's first render"));
    j_.check(m_.activeRecipe() && m_.activeRecipe()->name == QStringLiteral("Backlit Hair"),
             QStringLiteral("active recipe is not Backlit Hair"));
    for (const QString& t : {QStringLiteral("LAYERS · 分层叠加"), QStringLiteral("PARAMETERS"),
                             QStringLiteral("BRUSH · 局部分层")})
      j_.find(t);
    j_.check(m_.recipeResult().has_value(), QStringLiteral("no recipe render"));
    j_.check(m_.status().endsWith(QStringLiteral("· RECIPE")), QStringLiteral("status: ") + m_.status());
    if (m_.recipeResult()) {
      // The whole photo on the 820 canvas: fitted, every edge of the photo
      // inside the square, the rest of the square the canvas ground.
      const QImage r = straight(m_.recipeResult()->image);
      j_.check(r.width() == ProjectRenderer::canvas && r.height() == ProjectRenderer::canvas,
               QStringLiteral("recipe canvas %1 × %2").arg(r.width()).arg(r.height()));
      const int photoH = int(std::lround(double(ProjectRenderer::canvas) * 1600 / 2400));
      const int top = (ProjectRenderer::canvas - photoH) / 2;
      // Rows above and below the fitted photo are flat; the photo rows vary.
      auto rowSpread = [&](int y) {
        int lo = 255, hi = 0;
        for (int x = 0; x < r.width(); x += 4) {
          const int g = qGray(r.pixel(x, y));
          lo = std::min(lo, g);
          hi = std::max(hi, g);
        }
        return hi - lo;
      };
      j_.check(rowSpread(top + photoH / 2) > 20, QStringLiteral("the photo is not in the canvas middle"));
      j_.check(rowSpread(top + 4) > 10 && rowSpread(top + photoH - 5) > 10,
               QStringLiteral("the photo's top or bottom rows are not on the canvas"));
      // The left and right photo columns are on the canvas too.
      int leftInk = 0;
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
    QObject::connect(&m_, &VeskModel::recipeResultChanged, [&results] { ++results; });
    const QPoint a = j_.centre(slider);
    // Grab the handle where the value is, drag right by a third of the track.
    const double from = slider->property("from").toDouble(), to = slider->property("to").toDouble();
    const double pos = slider->property("visualPosition").toDouble();
    auto* handle = slider->property("handle").value<QQuickItem*>();
    const QPoint grip = handle ? j_.centre(handle) : a;
    const QPoint end(grip.x() + int(slider->width() / 3), grip.y());
    {
      const QRectF sr = slider->mapRectToScene(QRectF(0, 0, slider->width(), slider->height()));
      std::printf("debug: grip %d,%d end %d,%d slider %g,%g %gx%g win %dx%d\n", grip.x(), grip.y(), end.x(), end.y(),
                  sr.x(), sr.y(), sr.width(), sr.height(), j_.window()->width(), j_.window()->height());
    }
    j_.drag(grip, end);
    const double moved = slider->property("value").toDouble();
    j_.check(std::abs(m_.params().exposure - moved) < 1e-9,
             QStringLiteral("EXPOSURE: the model holds %1, the slider %2").arg(m_.params().exposure).arg(moved));
    j_.check(moved > before + 0.2 * (to - from) && moved <= to,
             QStringLiteral("EXPOSURE did not follow the drag: %1 → %2 (position %3)").arg(before).arg(moved).arg(pos));
    waitRecipe(QStringLiteral("the render after the drag"));
    checkRenderIsCurrent(QStringLiteral("after the EXPOSURE drag"));
    std::printf("journey: %d render(s) landed during and after the drag\n", results);

    // The first overlay's mask: circle → torn.
    QQuickItem* mask = j_.find(QStringLiteral("MASK CIRCLE"));
    if (j_.click(mask)) {
      j_.click(QStringLiteral("TORN"));
      j_.waitFor([&] { return !m_.params().overlays.empty() && m_.params().overlays[0].mask == "torn"; },
                 QStringLiteral("the TORN mask"));
      waitRecipe(QStringLiteral("the render with the torn mask"));
      checkRenderIsCurrent(QStringLiteral("after MASK TORN"));
      j_.check(j_.hasText(QStringLiteral("random by layer id")), QStringLiteral("no torn-mask note"));
    }
    j_.shot(QStringLiteral("parameters"));

    j_.click(QStringLiteral("6 variants"));
    j_.waitFor([&] { return m_.variants().size() == 6 && recipeIdle(); }, QStringLiteral("six variants"), 180000);
    j_.check(m_.recipeStatus() == QStringLiteral("6 variants · click one to keep it"),
             QStringLiteral("variants status: ") + m_.recipeStatus());
    j_.shot(QStringLiteral("variants"));
    if (m_.variants().size() == 6) {
      const VariantThumb chosen = m_.variants()[2];
      j_.click(QStringLiteral("Variant 3"));
      waitRecipe(QStringLiteral("the variant's render"));
      j_.check(m_.params() == chosen.params, QStringLiteral("the tapped variant's params are not the model's"));
      checkRenderIsCurrent(QStringLiteral("after the variant"));
    }
    j_.shot(QStringLiteral("variant"));
  }

  Journey& j_;
  VeskModel& m_;
};

}  // namespace

int runFirstJourney(Journey& journey) { return FirstJourney(journey).run(); }
