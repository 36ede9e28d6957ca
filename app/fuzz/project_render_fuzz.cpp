// The project renderer on a fuzzed document with fuzzed pictures in its data
// URLs and a fuzzed LUT file under a scratch looks root.
// Input: one header byte, then "@@\n"-separated parts:
//   0  the document; every "$P" in it becomes a PNG-typed data URL of part 1
//      and every "$B" a Base64 text of part 1 without the URL header
//   1  picture bytes (PNG, JPEG, anything)
//   2  the text of the LUT file "looks/a.cube"
//   3  the built-in LUT manifest; empty: one that maps "a" to looks/a.cube
// Header bit 0: render the prepared document at the full canvas (slow, so at
// most once in 256 runs); otherwise the core renders it on a small canvas.
// prepare() throws nothing but ProjectRenderError; what it prepares is
// consistent (bitmap sizes, LUT ids ascending and unique, compact JSON the
// core reads); a render gives a documented code; the full render gives the
// canvas-sized result.
#include "app_fuzz.h"
#include "platform.h"
#include "project_renderer.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include "vesk_core.h"

namespace {

QString root() { return appfuzz::scratch() + QStringLiteral("/root"); }

const QByteArray kManifest = R"({"luts":[{"id":"a","name":"A","file":"looks/a.cube"}]})";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  QDir().mkpath(root() + QStringLiteral("/looks/builtin"));
  appfuzz::writeFile(appfuzz::scratch() + QStringLiteral("/outside.cube"), "LUT_3D_SIZE 2\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  appfuzz::Input in(data, size, 1, 4);
  const QByteArray b64 = Platform::base64Encode(in.parts[1]);
  QByteArray doc = in.parts[0];
  doc.replace("$P", "data:image/png;base64," + b64);
  doc.replace("$B", b64);
  appfuzz::writeFile(root() + QStringLiteral("/looks/a.cube"), in.parts[2]);
  appfuzz::writeFile(root() + QStringLiteral("/looks/builtin/manifest.json"),
                     in.parts[3].isEmpty() ? kManifest : in.parts[3]);

  ProjectRenderer::detail::Prepared prepared;
  try {
    prepared = ProjectRenderer::detail::prepare(doc, root());
  } catch (const ProjectRenderError& e) {
    appfuzz::require(!e.message().isEmpty());
    return 0;
  }

  for (const auto& im : prepared.images) {
    appfuzz::require(im.width >= 1 && im.height >= 1 && im.rgba);
    appfuzz::require(im.rgba->size() == qsizetype(im.width) * im.height * 4);
  }
  for (size_t i = 0; i < prepared.luts.size(); ++i) {
    appfuzz::require(!prepared.luts[i].id.empty());
    if (i) appfuzz::require(prepared.luts[i - 1].id < prepared.luts[i].id);
    // Only the file inside the root is ever read.
    appfuzz::require(QByteArray::fromStdString(prepared.luts[i].text) == in.parts[2]);
  }
  const auto parsed = nlohmann::json::parse(prepared.json, nullptr, false);
  appfuzz::require(parsed.is_object());

  static unsigned runs = 0;
  if ((in.head[0] & 1) && runs++ % 256 == 0) {
    try {
      const ProjectResult result = ProjectRenderer::detail::renderPrepared(prepared);
      appfuzz::require(result.width == ProjectRenderer::canvas && result.height == ProjectRenderer::canvas);
      appfuzz::require(result.rgba16.size() == size_t(result.width) * result.height * 4);
      appfuzz::require(!result.image.isNull());
    } catch (const ProjectRenderError& e) {
      appfuzz::require(!e.message().isEmpty());
    }
    return 0;
  }
  std::vector<VeskImage> images;
  for (const auto& im : prepared.images)
    images.push_back({im.id, uint32_t(im.width), uint32_t(im.height),
                      reinterpret_cast<const uint8_t*>(im.rgba->constData())});
  std::vector<VeskLut> luts;
  for (const auto& l : prepared.luts) luts.push_back({l.id.c_str(), l.text.c_str(), l.text.size()});
  std::vector<uint16_t> out(size_t(12) * 12 * 4);
  const int32_t code = vesk_render_document(prepared.json.data(), prepared.json.size(), 12, 12,
                                            images.empty() ? nullptr : images.data(), images.size(),
                                            luts.empty() ? nullptr : luts.data(), luts.size(), out.data());
  appfuzz::require(code == 0 || code == -2 || code == 1 || code == 2 || code == 3);
  return 0;
}
