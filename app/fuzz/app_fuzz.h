// Helpers shared by the application's fuzz targets: splitting an input into
// its parts, a Qt application on the offscreen platform for the targets that
// draw text, and a private scratch folder.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// Fontconfig keeps the patterns of the first fonts matched in caches it
// never frees; those are not the application's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace appfuzz {

// An input is a few header bytes, then parts separated by "@@\n". Missing
// header bytes read as 0; missing parts are empty.
struct Input {
  std::vector<uint8_t> head;
  std::vector<QByteArray> parts;

  Input(const uint8_t* data, size_t size, size_t headLen, size_t maxParts) {
    const size_t h = size < headLen ? size : headLen;
    head.assign(data, data + h);
    head.resize(headLen, 0);
    std::string_view rest(reinterpret_cast<const char*>(data) + h, size - h);
    while (parts.size() + 1 < maxParts) {
      const size_t at = rest.find("@@\n");
      if (at == std::string_view::npos) break;
      parts.emplace_back(rest.data(), qsizetype(at));
      rest.remove_prefix(at + 3);
    }
    parts.emplace_back(rest.data(), qsizetype(rest.size()));
    parts.resize(qsizetype(maxParts));
  }
};

[[noreturn]] inline void fail() { std::abort(); }
// Aborts, naming the failed check's line, when `ok` is false.
inline void require(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at %s:%d\n", file, line);
  fail();
}

// A QGuiApplication on the offscreen platform, made once (fonts and QPainter
// text need one), with Qt's warnings about damaged pictures silenced. Call
// from LLVMFuzzerInitialize.
inline void startGuiApp() {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("LC_ALL", "C.UTF-8");
  static int argc = 1;
  static char name[] = "vesk-fuzz";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

// A scratch folder that lives as long as the process and goes when it ends
// (links in it are removed, never followed).
inline const QString& scratch() {
  static QTemporaryDir* dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vesk-fuzz-XXXXXX"));
  static const QString path = [] {
    std::atexit([] { QDir(dir->path()).removeRecursively(); });
    return dir->path();
  }();
  return path;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail();
  if (f.write(bytes) != bytes.size()) fail();
}

}  // namespace appfuzz
