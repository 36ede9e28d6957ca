// vesk_contact_sheet: a labelled sheet of the sample photo through every
// built-in look (applied with the core's vesk_lut_apply) and every recipe
// (rendered through the project renderer, without the brush), read from a
// looks root.
//
// Usage: vesk_contact_sheet LOOKS_ROOT OUT.jpg
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include <cstdio>
#include <cstring>
#include <vector>

#include "look_catalog.h"
#include "pictures.h"
#include "platform.h"
#include "project_renderer.h"
#include "recipe_catalog.h"
#include "recipe_params.h"
#include "recipe_renderer.h"
#include "vesk_core.h"

namespace {

// Puts the sample photo through the looks and recipes of a looks root and lays the results out as
// captioned cells of one JPEG. Looks are applied to a small thumbnail through applyLut(); recipes
// go through the renderer on a larger working copy and are cropped and scaled down to the same
// cell size. A look or recipe that fails sets the exit status, but the sheet is still made from
// the rest.
constexpr int kW = 330, kH = 220;

// QImage may pad its rows: at 330 pixels a row holds 990 bytes but takes 992. The core gets a
// plain run of pixels, so rows are copied one at a time into tight buffers and back. ok reports
// whether the core returned 0.
QImage applyLut(const QByteArray& text, const QImage& img, bool& ok) {
  QImage rgb = img.convertToFormat(QImage::Format_RGB888);
  const size_t n = static_cast<size_t>(rgb.width()) * rgb.height();
  std::vector<uint8_t> src(n * 3), dst(n * 3);
  for (int y = 0; y < rgb.height(); ++y)
    std::memcpy(src.data() + static_cast<size_t>(y) * rgb.width() * 3, rgb.constScanLine(y),
                static_cast<size_t>(rgb.width()) * 3);
  ok = vesk_lut_apply(text.constData(), static_cast<size_t>(text.size()), src.data(), dst.data(),
                      n, nullptr) == 0;
  QImage out(rgb.width(), rgb.height(), QImage::Format_RGB888);
  for (int y = 0; y < out.height(); ++y)
    std::memcpy(out.scanLine(y), dst.data() + static_cast<size_t>(y) * out.width() * 3,
                static_cast<size_t>(out.width()) * 3);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: vesk_contact_sheet LOOKS_ROOT OUT.jpg\n");
    return 2;
  }
  const QString root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  const QString outPath = QString::fromLocal8Bit(argv[2]);
  const QImage sample(root + "/sample.jpg");
  auto looks = LookCatalog::load(root);
  QFile rf(root + "/looks/recipes/manifest.json");
  // An unreadable manifest and one that does not decode both end as an empty optional, so one
  // check covers them.
  auto recipes = rf.open(QIODevice::ReadOnly) ? RecipeManifest::decode(rf.readAll()) : std::nullopt;
  if (sample.isNull() || !looks || !recipes) {
    std::fprintf(stderr, "vesk_contact_sheet: %s is not a complete looks root\n", argv[1]);
    return 1;
  }
  int status = 0;
  // A 2400 x 1600 sample and the 330 x 220 cell are both 3:2, so ignoring the aspect ratio does
  // not distort it.
  const QImage thumb = sample.scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  std::vector<pictures::SheetCell> cells;
  cells.push_back({thumb, "Original"});
  for (const auto& l : looks->luts) {
    QFile f(root + "/" + l.file);
    bool ok = f.open(QIODevice::ReadOnly);
    // ok is passed by reference and can be cleared here. A look whose file does not open shows the
    // untouched thumbnail, so its cell stays in place.
    QImage img = ok ? applyLut(f.readAll(), thumb, ok) : thumb;
    if (!ok) status = 1;
    cells.push_back({img, l.name});
  }
  QFile demo(root + "/demo-look.cube");
  // The demo look is optional: without its file the sheet simply has one cell fewer.
  if (demo.open(QIODevice::ReadOnly)) {
    bool ok = true;
    cells.push_back({applyLut(demo.readAll(), thumb, ok), "Tolv Vivid (demo)"});
  }
  // Recipes render the working copy on the 820 canvas; the photo fills its
  // width, centred, so the band of its height is cut out again.
  const QImage working = sample.scaled(1200, 800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QString photo = Platform::jpegDataURL(working, 90);
  const double scale = RecipeRenderer::photoScale(working.width(), working.height());
  for (const auto& g : recipes->groups) {
    for (const auto& r : g.allRecipes()) {
      try {
        const auto res = RecipeRenderer::render(photo, scale, RecipeParams::from(r), r.lut, root,
                                                SignatureMode::none, std::nullopt, 1, 1, 0, 0);
        // For the 1200 x 800 copy on the 820 canvas, bandH is 820 * 800 / 1200 = 546 after
        // truncation, and the crop starts at (820 - 546) / 2 = 137.
        const int bandH = ProjectRenderer::canvas * working.height() / working.width();
        QImage band = res.image.copy(0, (ProjectRenderer::canvas - bandH) / 2,
                                     ProjectRenderer::canvas, bandH);
        cells.push_back({band.scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                         "Recipe · " + r.name});
      } catch (const std::exception& e) {
        // A recipe that throws gets no cell, and the loop goes on with the next one.
        std::fprintf(stderr, "recipe %s: %s\n", r.id.toUtf8().constData(), e.what());
        status = 1;
      }
    }
  }
  // The counts in the title are fixed text and must be edited when looks or recipes are added or
  // removed.
  const QImage sheet = pictures::contactSheet(
      cells, 8, "VeskTolv · 39 built-in looks, the demo look and 42 recipes on the sample photo");
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  QImageWriter w(&buf, "jpeg");
  w.setQuality(84);
  // Encoding into memory first means a failure here returns before the output path is touched.
  if (!w.write(sheet)) return 1;
  QDir().mkpath(QFileInfo(outPath).absolutePath());
  QSaveFile f(outPath);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) return 1;
  // This can be 1 although the sheet was written, if some look or recipe failed on the way.
  return status;
}
