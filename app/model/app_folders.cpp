#include "app_folders.h"

#include "signature_assets.h"

#include <QDir>
#include <QFileInfo>

namespace AppFolders {

QString applicationSupport() {
  // The signature store is "VESK TOLV/signatures" under this folder; taking
  // it from there keeps one rule for both (data home, else a private folder).
  const QString signatures = SignatureAssets::userDir();
  if (signatures.isEmpty()) return {};
  return QDir::cleanPath(signatures + QStringLiteral("/../.."));
}

QString userMaterialsFolder() {
  const QString support = applicationSupport();
  if (support.isEmpty()) return {};
  return QDir(support).filePath(QStringLiteral("VESK RASK/materials"));
}

QString resourcesFor(const QString& resources, const LooksRoot& root) {
  if (!resources.isEmpty() && QFileInfo(resources).isDir()) return resources;
  if (root && QFileInfo(QDir::cleanPath(*root)).fileName() == QLatin1String("assets") && QFileInfo(*root).isDir())
    return *root;
  return {};
}

QString resourcesFolder(const LooksRoot& root) { return resourcesFor(ProjectRenderer::resourcesFolder(), root); }

}  // namespace AppFolders
