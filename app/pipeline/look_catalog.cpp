#include "look_catalog.h"

#include "platform.h"
#include "strict_json.h"

#include <QFileInfo>

namespace {

using StrictJson::Json;
namespace sj = StrictJson;

bool decodeBrand(const Json& o, LookBrand& b) {
  return sj::requiredString(o, "id", b.id) && sj::requiredString(o, "name", b.name) &&
         sj::optionalString(o, "description", b.description) && sj::requiredStrings(o, "looks", b.looks);
}

bool decodeLook(const Json& o, LookLut& l) {
  return sj::requiredString(o, "id", l.id) && sj::requiredString(o, "name", l.name) &&
         sj::requiredString(o, "brand", l.brand) && sj::requiredString(o, "file", l.file) &&
         sj::optionalString(o, "description", l.description);
}

// Manifests and look files larger than this are not read.
constexpr qint64 kMaxManifestBytes = qint64(64) << 20;
constexpr qint64 kMaxLookFileBytes = qint64(256) << 20;

// Only regular files are read: a pipe or a device under the root would block
// or never end.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes) {
  if (!QFileInfo(path).isFile()) return std::nullopt;
  return Platform::readFile(path, maxBytes);
}

// A path under the root whose file, links resolved, lies inside the root; a
// link pointing out of it reads as missing.
std::optional<QString> insideRoot(const QString& root, const std::optional<QString>& path) {
  if (!path || !Platform::liesInside(root, *path)) return std::nullopt;
  return path;
}

}  // namespace

std::optional<LookManifest> LookManifest::decode(const QByteArray& bytes) {
  return sj::decodeObject<LookManifest>(bytes, [](const Json& o, LookManifest& m) {
    return sj::requiredArrayOf(o, "brands", m.brands, sj::objectElement<LookBrand>(decodeBrand)) &&
           sj::requiredArrayOf(o, "luts", m.luts, sj::objectElement<LookLut>(decodeLook));
  });
}

namespace LookCatalog {

std::optional<LookManifest> load(const LooksRoot& root) {
  if (!root) return std::nullopt;
  const std::optional<QString> path =
      insideRoot(*root, Platform::safeJoin(*root, QStringLiteral("looks/builtin/manifest.json")));
  if (!path) return std::nullopt;
  const std::optional<QByteArray> bytes = readRegularFile(*path, kMaxManifestBytes);
  if (!bytes) return std::nullopt;
  return LookManifest::decode(*bytes);
}

std::optional<QString> text(const QString& id, const LooksRoot& root) {
  const std::optional<LookManifest> manifest = load(root);
  if (!manifest) return std::nullopt;
  for (const LookLut& look : manifest->luts) {
    if (look.id != id) continue;
    const std::optional<QString> path = insideRoot(*root, Platform::safeJoin(*root, look.file));
    if (!path) return std::nullopt;
    const std::optional<QByteArray> bytes = readRegularFile(*path, kMaxLookFileBytes);
    if (!bytes) return std::nullopt;
    return Platform::decodeUtf8(*bytes);
  }
  return std::nullopt;
}

}  // namespace LookCatalog
