#include "look_catalog.h"

std::optional<LookManifest> LookManifest::decode(const QByteArray&) { return std::nullopt; }

namespace LookCatalog {

std::optional<LookManifest> load(const LooksRoot&) { return std::nullopt; }

std::optional<QString> text(const QString&, const LooksRoot&) { return std::nullopt; }

}  // namespace LookCatalog
