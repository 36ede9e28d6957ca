// The user's materials folder with fuzzed entries: names with any bytes
// (newlines, control characters, invalid UTF-8, leading dots), pictures,
// garbage, links to files outside and inside, folders and FIFOs. The listing
// holds exactly the visible regular files with a picture extension (checked
// against a POSIX readdir of the folder), never a link, folder or FIFO; a
// delete with a fuzzed location removes at most one regular file directly
// inside the folder and never touches anything outside it.
// Input: "@@\n"-separated parts; all but the last make one entry each: the
// first byte picks the kind (mod 7: PNG, garbage, link out, link in, folder,
// FIFO, link to the folder above), the rest is the name. The last part is the
// location to delete: absolute when it begins with "/", else taken under the
// materials folder.
#include "model_fuzz.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

VeskModel* model = nullptr;
appfuzz::ModelFakes* fakes = nullptr;
QByteArray png;

QString support() { return appfuzz::folder(QStringLiteral("support")); }
QString materials() { return support() + QStringLiteral("/VESK RASK/materials"); }
QString outside() { return appfuzz::folder(QStringLiteral("outside")); }

// Name -> (lstat mode, size) of every entry of a folder, by readdir; names
// and paths are raw bytes.
std::map<QByteArray, std::pair<mode_t, off_t>> listing(const QByteArray& folder) {
  std::map<QByteArray, std::pair<mode_t, off_t>> out;
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const QByteArray name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((folder + '/' + name).constData(), &st) == 0) out[name] = {st.st_mode, st.st_size};
  }
  ::closedir(dir);
  return out;
}

// Empties a folder without following links.
void clear(const QByteArray& folder) {
  for (const auto& [name, entry] : listing(folder)) {
    const QByteArray path = folder + '/' + name;
    if (S_ISDIR(entry.first)) {
      clear(path);
      appfuzz::require(::rmdir(path.constData()) == 0);
    } else {
      appfuzz::require(::unlink(path.constData()) == 0);
    }
  }
}

// A new file with the bytes, under its raw name.
void put(const QByteArray& path, const QByteArray& bytes) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return;
  appfuzz::require(::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size()));
  ::close(fd);
}

bool pictureSuffix(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return false;
  const QString ext = name.mid(dot + 1).toLower();
  return ext == u"png" || ext == u"jpg" || ext == u"jpeg" || ext == u"tif" || ext == u"tiff";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  appfuzz::enterScratchCwd();
  QImage picture(2, 2, QImage::Format_RGBA8888_Premultiplied);
  picture.fill(Qt::green);
  png = Platform::encodePNG(picture);
  appfuzz::writeFile(outside() + QStringLiteral("/secret.png"), png);
  fakes = new appfuzz::ModelFakes();
  model = new VeskModel(fakes->services(std::nullopt, appfuzz::folder(QStringLiteral("resources")), support()));
  fakes->drain();
  appfuzz::require(QFileInfo(materials()).isDir());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  appfuzz::Input in(data, size, 0, 8);
  const QByteArray native = QFile::encodeName(materials());
  clear(native);
  size_t last = 0;
  for (size_t i = 0; i < size_t(in.parts.size()); ++i)
    if (!in.parts[i].isEmpty()) last = i;
  for (size_t i = 0; i < last; ++i) {
    const QByteArray& part = in.parts[i];
    if (part.size() < 2) continue;
    QByteArray name = part.mid(1);
    name.replace('/', '_');
    name.replace('\0', '_');
    if (name == "." || name == ".." || name.size() > 200) continue;
    const QByteArray path = native + '/' + name;
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) continue;  // taken by an earlier part
    switch (uint8_t(part[0]) % 7) {
      case 0: put(path, png); break;
      case 1: put(path, "not a picture"); break;
      case 2: (void)::symlink(QFile::encodeName(outside() + QStringLiteral("/secret.png")).constData(), path.constData()); break;
      case 3: (void)::symlink("x.png", path.constData()); break;
      case 4: (void)::mkdir(path.constData(), 0700); break;
      case 5: (void)::mkfifo(path.constData(), 0600); break;
      case 6: (void)::symlink("..", path.constData()); break;
    }
  }
  // Some entries may not have been made (a name too long): the folder as it
  // is now is the reference.
  const auto before = listing(native);

  model->loadUserMaterials();
  std::map<QString, bool> expected;  // names a listing must hold
  for (const auto& [name, entry] : before) {
    const QString text = QFile::decodeName(name);
    if (QFile::encodeName(text) != name) continue;  // not representable as text
    if (S_ISREG(entry.first) && !name.startsWith('.') && pictureSuffix(text)) expected[text] = false;
  }
  for (const UserMaterial& m : model->userMaterials()) {
    const auto it = expected.find(m.id);
    appfuzz::require(it != expected.end() && !it->second);
    it->second = true;
    appfuzz::require(m.url == materials() + u'/' + m.id);
    appfuzz::require(m.name == m.id.left(m.id.lastIndexOf(u'.')));  // the name up to its last dot
  }
  for (const auto& [name, seen] : expected) appfuzz::require(seen);

  // A delete of any location.
  const QString where = QString::fromUtf8(in.parts[last]);
  UserMaterial target;
  target.url = where.startsWith(u'/') ? where : materials() + u'/' + where;
  target.id = QFileInfo(target.url).fileName();
  target.name = QFileInfo(target.url).completeBaseName();
  model->deleteUserMaterial(target);
  fakes->drain();
  appfuzz::require(appfuzz::isEmptyFolder(QDir::currentPath()));
  appfuzz::require(QFile(outside() + QStringLiteral("/secret.png")).size() == png.size());
  appfuzz::require(QFileInfo(support()).isDir() && QFileInfo(materials()).isDir());
  const auto after = listing(native);
  int removed = 0;
  for (const auto& [name, entry] : before) {
    const auto it = after.find(name);
    if (it != after.end()) {
      appfuzz::require(it->second == entry);
      continue;
    }
    ++removed;
    appfuzz::require(S_ISREG(entry.first));
    appfuzz::require(QFile::decodeName(name) == QFileInfo(target.url).fileName());
  }
  appfuzz::require(removed <= 1 && after.size() + size_t(removed) == before.size());
  return 0;
}
