// A child for the write-fault tests: writes a file, a pair of .cube exports
// or an imported logo over and over, so that its parent can limit its file
// size or kill it at any moment and then look at what is left.
//   app_write_fault_probe atomic <path> <bytes> <loops>
//   app_write_fault_probe cubes <folder> <bytes> <loops>
//   app_write_fault_probe logo <picture> <user folder> <loops>
// Loop i writes bytes that are all 'A' + i % 2 (atomic, cubes); loops 0 means
// forever. Prints "ok" after each write; on the first failure prints
// "error: " and the error text and exits with 3. It leaves through _exit so
// that its exit code is its own under the leak checker too.
#include "lut_lab.h"
#include "platform.h"
#include "signature_assets.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  ::_exit(code);
}

int fail(const QString& message) {
  std::printf("error: %s\n", message.toUtf8().constData());
  leave(3);
}

void ok() {
  std::printf("ok\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 5) return 2;
  const std::string mode = argv[1];
  const QString target = QString::fromLocal8Bit(argv[2]);
  const long long size = std::atoll(argv[3]);
  const long long loops = std::atoll(argv[4]);
  for (long long i = 0; loops == 0 || i < loops; ++i) {
    const char fill = char('A' + i % 2);
    if (mode == "atomic") {
      const QString err = Platform::writeFileAtomic(target, QByteArray(qsizetype(size), fill));
      if (!err.isEmpty()) return fail(err);
    } else if (mode == "cubes") {
      try {
        const std::string text(size_t(size), fill);
        LutLab::exportCubes({{QStringLiteral("bw/classic"), text}, {QStringLiteral("warm"), text}}, target);
      } catch (const LutLab::CubeExportError& e) {
        return fail(e.message());
      }
    } else if (mode == "logo") {
      const QString userDir = QString::fromLocal8Bit(argv[3]);
      if (!SignatureAssets::importLogo(target, std::nullopt, userDir)) return fail(QStringLiteral("import failed"));
    } else {
      return 2;
    }
    ok();
  }
  leave(0);
}
