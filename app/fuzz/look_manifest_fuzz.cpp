// The looks manifest decoder and LookCatalog::text on any bytes, under a
// scratch looks root whose sibling holds a file that must never be read
// through the manifest: decoding is deterministic and never throws, and a
// look's text is one of the files inside the root, read whole.
#include "app_fuzz.h"
#include "look_catalog.h"

#include <QDir>

namespace {

const QByteArray kInside = "TITLE \"inside\"\nLUT_3D_SIZE 2\n";
const QByteArray kOutside = "TITLE \"outside\"\nLUT_3D_SIZE 2\n";

QString root() { return appfuzz::scratch() + QStringLiteral("/root"); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QDir().mkpath(root() + QStringLiteral("/looks/builtin"));
  appfuzz::writeFile(root() + QStringLiteral("/looks/a.cube"), kInside);
  appfuzz::writeFile(root() + QStringLiteral("/a.cube"), kInside);
  appfuzz::writeFile(appfuzz::scratch() + QStringLiteral("/a.cube"), kOutside);
  appfuzz::writeFile(appfuzz::scratch() + QStringLiteral("/secret.cube"), kOutside);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const auto manifest = LookManifest::decode(bytes);
  appfuzz::require(LookManifest::decode(bytes) == manifest);
  if (!manifest) return 0;

  appfuzz::writeFile(root() + QStringLiteral("/looks/builtin/manifest.json"), bytes);
  const LooksRoot looks = root();
  appfuzz::require(LookCatalog::load(looks) == manifest);
  size_t asked = 0;
  for (const LookLut& look : manifest->luts) {
    if (++asked > 8) break;
    const auto text = LookCatalog::text(look.id, looks);
    if (text) appfuzz::require(text->toUtf8() == kInside);
  }
  return 0;
}
