// "Open project" in the model on a fuzzed project file (with fuzzed pictures
// in its data URLs) under a scratch looks root. The renderer's preparation is
// fuzzed on its own (project_render); this target covers the model around
// it: whatever the file holds, the recipe, its result and the variants are
// cleared; a file the renderer refuses leaves "Project failed: " and the
// renderer's message, and the project state as it was; one it takes opens the project with
// its canvas-sized preview, the status and the line naming the file; its
// render then exports as a 16-bit PNG that Qt reads back at the canvas size.
// Documents the renderer takes are opened in one run of 2048
// only, their export in one of 8 of those (full-canvas work is slow).
// Input: one header byte, then "@@\n"-separated parts:
//   0  the document; every "$P" becomes a PNG-typed data URL of part 1
//   1  picture bytes
#include "model_fuzz.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

namespace {

VeskModel* model = nullptr;
appfuzz::ModelFakes* fakes = nullptr;

QString root() { return appfuzz::folder(QStringLiteral("root")); }
QString filePath() { return appfuzz::folder(QStringLiteral("open")) + QStringLiteral("/p.vesk.json"); }
QString exportPath() { return appfuzz::folder(QStringLiteral("out")) + QStringLiteral("/p.png"); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  appfuzz::enterScratchCwd();
  QDir().mkpath(root() + QStringLiteral("/looks/builtin"));
  appfuzz::writeFile(root() + QStringLiteral("/looks/builtin/manifest.json"),
                     R"({"luts":[{"id":"a","name":"A","file":"looks/a.cube"}]})");
  appfuzz::writeFile(root() + QStringLiteral("/looks/a.cube"), "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n"
                                                               "0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  fakes = new appfuzz::ModelFakes();
  model = new VeskModel(fakes->services(root(), appfuzz::folder(QStringLiteral("resources")),
                                        appfuzz::folder(QStringLiteral("support"))));
  fakes->drain();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  appfuzz::Input in(data, size, 1, 2);
  QByteArray doc = in.parts[0];
  doc.replace("$P", "data:image/png;base64," + Platform::base64Encode(in.parts[1]));
  appfuzz::writeFile(filePath(), doc);

  // What the renderer makes of the file on its own.
  std::optional<QString> refused;
  try {
    (void)ProjectRenderer::detail::prepare(doc, root());
  } catch (const ProjectRenderError& e) {
    refused = e.message();
  }

  // A document the renderer takes costs a full-canvas render (seconds under
  // the sanitizers): the model opens one such file in 2048 runs.
  static unsigned taken = 0;
  if (!refused && ++taken % 2048 != 0) return 0;

  const bool wasOpen = model->projectOpen();
  const QString statusBefore = model->status();
  fakes->panels->answer = filePath();
  model->openProject();
  fakes->drain();
  appfuzz::require(!model->activeRecipe() && !model->recipeResult() && model->variants().empty());

  const QString line = model->projectLine();
  if (refused) {
    appfuzz::require(line == QStringLiteral("Project failed: ") + *refused);
    appfuzz::require(model->projectOpen() == wasOpen && model->status() == statusBefore);
    return 0;
  }
  if (line.startsWith(QStringLiteral("Project failed: "))) {
    // The core refused the prepared document.
    appfuzz::require(line.size() > 16 && model->projectOpen() == wasOpen);
    return 0;
  }
  appfuzz::require(model->projectOpen());
  appfuzz::require(line.startsWith(QStringLiteral("p.vesk.json · ")));
  appfuzz::require(model->preview() && model->preview()->width() == ProjectRenderer::canvas &&
                   model->preview()->height() == ProjectRenderer::canvas);
  appfuzz::require(model->status() == QString::asprintf("%d × %d · PROJECT", ProjectRenderer::canvas,
                                                        ProjectRenderer::canvas));

  static unsigned runs = 0;
  if ((in.head[0] & 1) && runs++ % 8 == 0) {
    QFile::remove(exportPath());
    fakes->panels->answer = exportPath();
    model->exportProjectPNG();
    appfuzz::require(model->projectLine().startsWith(QStringLiteral("Saved p.png · ")));
    QImageReader reader(exportPath());
    const QImage back = reader.read();
    appfuzz::require(!back.isNull() && back.width() == ProjectRenderer::canvas &&
                     back.height() == ProjectRenderer::canvas && back.depth() == 64);
  }
  return 0;
}
