// Materials: the built-in materials as base photo or layer, and the user's
// own materials folder (listing, import, use, delete).
#include "vesk_model.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kMaterialsSection = QStringLiteral("materials");

bool acceptedMaterialSuffix(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  const QString ext = fileName.mid(dot + 1).toLower();
  return ext == QLatin1String("png") || ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") ||
         ext == QLatin1String("tif") || ext == QLatin1String("tiff");
}

QStringList materialFilters() {
  return {QStringLiteral("Images (*.png *.jpg *.jpeg *.tif *.tiff *.PNG *.JPG *.JPEG *.TIF *.TIFF)")};
}

// True when the path names a regular file itself (a link is not one).
bool isRegularFile(const QString& path) {
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  return ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name joined to its folder as text: QDir::filePath() would take a name
// that begins with ":" for a path of its own (a Qt resource), away from the
// folder.
QString inFolder(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

bool pathExists(const QString& path) {
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  return ::lstat(native.constData(), &st) == 0;
}

// The name part of an imported file: the picked name without its extension,
// "/" made "_"; a leading "." made "_" too, so the file is not hidden from
// the listing; cut to 200 UTF-8 bytes so the whole name stays a legal name.
QString importBase(const QString& pickedPath) {
  QString base = QFileInfo(pickedPath).completeBaseName();
  if (base.isEmpty()) base = QFileInfo(pickedPath).fileName();
  base.replace(QLatin1Char('/'), QLatin1Char('_'));
  if (base.startsWith(QLatin1Char('.'))) base[0] = QLatin1Char('_');
  while (base.toUtf8().size() > 200) {
    base.chop(1);
    if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
  }
  return base;
}

// Moves `from` to `to` unless something already exists at `to`. 0 on
// success, else the errno (EEXIST when the name is taken).
int moveWithoutReplacing(const QString& from, const QString& to) {
  const QByteArray src = QFile::encodeName(from);
  const QByteArray dst = QFile::encodeName(to);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
  // A file system without the exclusive rename: a hard link fails on an
  // existing name just the same.
  if (::link(src.constData(), dst.constData()) != 0) return errno;
  ::unlink(src.constData());
  return 0;
}

// The name of the n-th try of an imported picture.
QString importName(const QString& stem, int n) {
  return n == 1 ? stem + QStringLiteral(".png") : stem + QString::asprintf("-%d.png", n);
}

#if defined(__linux__) && defined(O_TMPFILE)
// The bytes into an unnamed file of the folder that gets its name only once
// it is whole and on disk, so that a crash while writing leaves nothing
// behind. 1 when written, 0 when it failed, -1 when this way is not
// available here (no unnamed files, no /proc).
int writeUnnamedPng(const QString& folder, const QString& stem, const QByteArray& bytes) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? -1 : 0;
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  int result = 0;
  if (done == bytes.size() && ::fsync(fd) == 0) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int n = 1; n < 10000; ++n) {
      // A link never replaces a name that is taken (a dangling link too).
      const QByteArray name = QFile::encodeName(inFolder(folder, importName(stem, n)));
      if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
        result = 1;
        break;
      }
      if (errno == EEXIST) continue;
      if (n == 1 && errno == ENOENT) result = -1;  // no /proc
      break;
    }
  }
  ::close(fd);
  return result;
}
#endif

// Writes the bytes as a new file "<stem>.png" in the folder, or "<stem>-2.png",
// "<stem>-3.png"... when the name is taken; never over an existing file. The
// picture is named only once it is whole, so no half-written picture is ever
// listed. True when a file was written.
bool writeNewPng(const QString& folder, const QString& stem, const QByteArray& bytes) {
#if defined(__linux__) && defined(O_TMPFILE)
  const int unnamed = writeUnnamedPng(folder, stem, bytes);
  if (unnamed >= 0) return unnamed == 1;
#endif
  // Elsewhere a hidden temporary file, moved to its name when whole.
  QTemporaryFile temp(QDir(folder).filePath(QStringLiteral(".import-XXXXXX.tmp")));
  temp.setAutoRemove(false);
  if (!temp.open()) return false;
  const QString tempPath = temp.fileName();
  bool ok = temp.write(bytes) == bytes.size() && temp.flush() && ::fsync(temp.handle()) == 0;
  temp.close();
  if (!ok) {
    QFile::remove(tempPath);
    return false;
  }
  for (int n = 1; n < 10000; ++n) {
    const int rc = moveWithoutReplacing(tempPath, inFolder(folder, importName(stem, n)));
    if (rc == 0) return true;
    if (rc != EEXIST) break;
  }
  QFile::remove(tempPath);
  return false;
}

// The picture file as a layer picture with its PNG data URL.
struct LayerPicture {
  QImage image;
  QString dataURL;
};
std::optional<LayerPicture> layerPicture(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QImage image = Platform::loadImageFile(path);
  if (image.isNull()) return std::nullopt;
  const std::optional<QByteArray> png = RecipeRenderer::pngData(image);
  if (!png) return std::nullopt;
  return LayerPicture{image, QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png->toBase64())};
}

}  // namespace

// ---- the user materials folder ---------------------------------------------------------------

QString VeskModel::userMaterialsDirectory() {
  // The Application Support folder is the data home (or the private
  // per-user folder); without one there is no safe place for materials.
  if (applicationSupport_.isEmpty()) return {};
  const QString folder = QDir(applicationSupport_).filePath(QStringLiteral("VESK RASK/materials"));
  if (!pathExists(folder)) QDir().mkpath(folder);  // a failure shows as an empty listing
  return folder;
}

void VeskModel::loadUserMaterials() {
  const QString folder = userMaterialsDirectory();
  UserMaterials list;
  if (!folder.isEmpty()) {
    // Regular files only: no hidden names, no links, no folders, no devices.
    // The name order makes equal dates come out the same on every run.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    struct Entry {
      QFileInfo info;
      QDateTime modified;
    };
    std::vector<Entry> kept;
    for (const QFileInfo& info : entries) {
      if (!acceptedMaterialSuffix(info.fileName()) || !isRegularFile(info.filePath())) continue;
      kept.push_back({info, info.lastModified()});
    }
    // Newest first; a date that cannot be read counts as the distant past.
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
      if (!a.modified.isValid()) return false;
      if (!b.modified.isValid()) return true;
      return a.modified > b.modified;
    });
    for (const Entry& e : kept)
      list.push_back(UserMaterial{e.info.fileName(), e.info.absoluteFilePath(), e.info.completeBaseName()});
  }
  assignUserMaterials(std::move(list));
}

void VeskModel::importUserMaterials() {
  const std::vector<QString> picked = services_.panels->openFiles(QStringLiteral("Import Materials"), materialFilters());
  if (picked.empty()) return;
  const QString folder = userMaterialsDirectory();
  int count = 0;
  for (const QString& path : picked) {
    if (folder.isEmpty() || path.isEmpty()) continue;
    const QImage image = Platform::loadImageFile(path);
    if (image.isNull()) continue;
    const std::optional<QByteArray> png = RecipeRenderer::pngData(image);
    if (!png) continue;
    const qint64 ms = services_.clockMs();
    const QString stem = importBase(path) + QString::asprintf("-%lld", static_cast<long long>(ms));
    if (writeNewPng(folder, stem, *png)) ++count;
  }
  loadUserMaterials();
  assignMaterialNote(count == 0 ? QStringLiteral("没有可导入的图片")
                                : QStringLiteral("导入我的素材 · +") + QString::asprintf("%d", count));
  modifyOpenSections([](StringSet& s) { s.insert(kMaterialsSection); });
}

void VeskModel::useUserMaterial(const UserMaterial& given) {
  // A copy: the record may live in a list that this call replaces.
  const UserMaterial material = given;
  if (!activeRecipe_) {
    load(material.url);
    assignMaterialNote(QStringLiteral("主图 · ") + material.name);
    return;
  }
  const std::optional<LayerPicture> picture = layerPicture(material.url);
  if (!picture) return;
  const int side = std::max(picture->image.width(), picture->image.height());
  const double fit = std::min(620.0 / double(side), 1.0);
  const double scale = std::max(fit, 0.1);
  addElement(material.name, picture->image, picture->dataURL, QStringLiteral("source-over"), 1, scale,
             QStringLiteral("none"), 0);
  modifyOpenSections([](StringSet& s) { s.insert(QStringLiteral("elements")); });
  assignMaterialNote(QStringLiteral("已加入分层 · ") + material.name);
}

void VeskModel::deleteUserMaterial(const UserMaterial& given) {
  // A copy: the record may live in a list that this call replaces.
  const UserMaterial material = given;
  const QString folder = userMaterialsDirectory();
  // Only a regular file directly inside the materials folder is removed.
  const QFileInfo info(material.url);
  const QString name = info.fileName();
  const bool inside = !folder.isEmpty() && !material.url.isEmpty() && name != QLatin1String(".") &&
                      name != QLatin1String("..") && !info.absolutePath().isEmpty() &&
                      QDir(info.absolutePath()).canonicalPath() == QDir(folder).canonicalPath() &&
                      !QDir(folder).canonicalPath().isEmpty();
  const QString path = inside ? inFolder(folder, name) : QString();
  if (inside && isRegularFile(path)) QFile::remove(path);
  loadUserMaterials();
  const bool stillThere = !material.url.isEmpty() && pathExists(material.url);
  assignMaterialNote((stillThere ? QStringLiteral("删除失败 · ") : QStringLiteral("已删除素材 · ")) + material.name);
}

// ---- built-in materials ------------------------------------------------------------------------

void VeskModel::useMaterialPhoto(const MaterialItem& given) {
  // A copy: the record may live in a list that this call replaces.
  const MaterialItem item = given;
  const std::optional<QString> location = MaterialsCatalog::url(item, looksRoot_, resources_);
  if (!location) {
    assignMaterialNote(QStringLiteral("Material missing: ") + item.file);
    return;
  }
  assignActiveRecipe(std::nullopt);
  assignRecipeResult(std::nullopt);
  assignVariants({});
  load(*location);
  assignMaterialNote(QStringLiteral("Base photo · ") + item.name);
}

void VeskModel::addMaterialLayer(const MaterialItem& given) {
  // A copy: the record may live in a list that this call replaces.
  const MaterialItem item = given;
  if (!activeRecipe_) {
    assignMaterialNote(
        QStringLiteral("Pick any 手法 first, then tap a texture / collage / composite to add it as a layer."));
    modifyOpenSections([](StringSet& s) { s.insert(QStringLiteral("recipes")); });
    return;
  }
  const std::optional<QString> location = MaterialsCatalog::url(item, looksRoot_, resources_);
  const std::optional<LayerPicture> picture = location ? layerPicture(*location) : std::nullopt;
  if (!picture) {
    assignMaterialNote(QStringLiteral("Material missing: ") + item.file);
    return;
  }
  const auto category = std::find_if(materialCategories_.begin(), materialCategories_.end(),
                                     [&](const MaterialCategory& c) { return c.id == item.category; });
  const bool found = category != materialCategories_.end();
  const QString blend = found && category->blend ? *category->blend : QStringLiteral("overlay");
  const double opacity = found && category->opacity ? *category->opacity : 0.55;
  const double scale = found && category->scale ? *category->scale : 1.0;
  addElement(QStringLiteral("＋ ") + item.name, picture->image, picture->dataURL, blend, opacity, scale,
             QStringLiteral("none"), 0);
  modifyOpenSections([](StringSet& s) { s.insert(QStringLiteral("elements")); });
  assignMaterialNote(QStringLiteral("Added layer · ") + item.name +
                     QStringLiteral(" · adjust OPACITY / SCALE / blend in LAYERS 叠加"));
}
