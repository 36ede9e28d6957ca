// Importing a picked file into the user's materials folder, the file named
// with any bytes (newlines, control characters, invalid UTF-8, leading dots,
// many dots, long names). A picture imports twice as two new regular files
// "<base>-<clock>.png" and "<base>-<clock>-2.png" inside the folder, where
// <base> is the name before its last dot (the whole name when that is empty)
// with "/" and a leading "." made "_", cut to 200 UTF-8 bytes; both are
// listed, both are PNG files Qt reads back, and no temporary file is left.
// Anything else (text, or a picture the image loader does not read under
// that name) imports nothing. Nothing outside the folder changes.
// Input: one header byte (bit 0: the picked file is a picture, else text),
// then the picked file's name.
#include "model_fuzz.h"

#include <QDir>
#include <QFile>
#include <QImageReader>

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
QString picks() { return appfuzz::folder(QStringLiteral("picks")); }

std::map<QByteArray, mode_t> listing(const QByteArray& folder) {
  std::map<QByteArray, mode_t> out;
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const QByteArray name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((folder + '/' + name).constData(), &st) == 0) out[name] = st.st_mode;
  }
  ::closedir(dir);
  return out;
}

void clear(const QByteArray& folder) {
  for (const auto& [name, mode] : listing(folder)) appfuzz::require(::unlink((folder + '/' + name).constData()) == 0);
}

// The base an import is named after, from the picked file's name.
QString expectedBase(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(u'.');
  QString base = dot < 0 ? fileName : fileName.left(dot);
  if (base.isEmpty()) base = fileName;
  base.replace(u'/', u'_');
  if (base.startsWith(u'.')) base[0] = u'_';
  while (base.toUtf8().size() > 200) {
    base.chop(1);
    if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
  }
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  appfuzz::enterScratchCwd();
  QImage picture(3, 2, QImage::Format_RGBA8888_Premultiplied);
  picture.fill(Qt::blue);
  png = Platform::encodePNG(picture);
  fakes = new appfuzz::ModelFakes();
  model = new VeskModel(fakes->services(std::nullopt, appfuzz::folder(QStringLiteral("resources")), support()));
  fakes->drain();
  appfuzz::require(QFileInfo(materials()).isDir());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  appfuzz::Input in(data, size, 1, 1);
  QByteArray name = in.parts[0];
  name.replace('/', '_');
  name.replace('\0', '_');
  if (name.isEmpty() || name == "." || name == ".." || name.size() > 255) return 0;
  const QByteArray folder = QFile::encodeName(materials());
  const QByteArray pickFolder = QFile::encodeName(picks());
  clear(folder);
  clear(pickFolder);
  const QByteArray picked = pickFolder + '/' + name;
  const int fd = ::open(picked.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  appfuzz::require(fd >= 0);
  const QByteArray content = (in.head[0] & 1) ? png : QByteArray("not a picture");
  appfuzz::require(::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size()));
  ::close(fd);

  const QString pickedText = QFile::decodeName(picked);
  // A name that does not survive as text names another file (or none).
  const bool reachable = QFile::encodeName(pickedText) == picked;
  fakes->panels->answer = pickedText;
  model->importUserMaterials();
  model->importUserMaterials();
  fakes->drain();
  appfuzz::require(appfuzz::isEmptyFolder(QDir::currentPath()));

  const auto files = listing(folder);
  const auto pickedAfter = listing(pickFolder);
  appfuzz::require(pickedAfter.size() == 1 && pickedAfter.begin()->first == name);
  // Qt's readers pick a handler by suffix first, and some (".dib") refuse a
  // PNG: whether the picked file reads is the image loader's to say.
  const bool readable = reachable && !Platform::loadImageFile(pickedText).isNull();
  if (!(in.head[0] & 1) || !readable) {
    appfuzz::require(files.empty());
    appfuzz::require(model->materialNote() == QStringLiteral("没有可导入的图片"));
    return 0;
  }
  appfuzz::require(model->materialNote() == QStringLiteral("导入我的素材 · +1"));
  const QString base = expectedBase(QFileInfo(pickedText).fileName()) + QStringLiteral("-1700000000000");
  const QByteArray first = QFile::encodeName(base + QStringLiteral(".png"));
  const QByteArray second = QFile::encodeName(base + QStringLiteral("-2.png"));
  if (!(files.size() == 2 && files.count(first) == 1 && files.count(second) == 1)) {
    std::fprintf(stderr, "expected \"%s\" and \"%s\", found:\n", first.constData(), second.constData());
    for (const auto& [entry, mode] : files) std::fprintf(stderr, "  \"%s\"\n", entry.constData());
    appfuzz::fail();
  }
  for (const auto& [entry, mode] : files) {
    appfuzz::require(S_ISREG(mode) && !entry.startsWith('.'));
    QImageReader reader(QFile::decodeName(folder + '/' + entry));
    const QImage back = reader.read();
    appfuzz::require(back.width() == 3 && back.height() == 2);
  }
  appfuzz::require(model->userMaterials().size() == 2);
  for (const UserMaterial& m : model->userMaterials())
    appfuzz::require(m.id == QFile::decodeName(first) || m.id == QFile::decodeName(second));
  return 0;
}
