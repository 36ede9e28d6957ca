// The application's one road into the core's document renderer: prepares the
// host bitmaps and LUT texts a document needs, renders it at 820 x 820 and
// turns results into 16-bit PNG files.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The looks root: a folder, or absent.
using LooksRoot = std::optional<QString>;

// The pipeline's one error; what() and message() give the text shown after
// the caller's prefix ("Recipe failed: ", "Project failed: ").
class ProjectRenderError : public std::exception {
 public:
  explicit ProjectRenderError(QString message)
      : message_(std::move(message)), utf8_(message_.toStdString()) {}
  const QString& message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  QString message_;
  std::string utf8_;
};

// Result of every document render.
struct ProjectResult {
  QImage image;                  // 8-bit preview (high bytes of rgba16)
  int width = 0;
  int height = 0;
  std::vector<uint16_t> rgba16;  // width x height x 4, sRGB, straight alpha
  QString summary;               // "project · N image(s) · M LUT(s)"
};

namespace ProjectRenderer {

inline constexpr int canvas = 820;

// VESK_LOOKS_ROOT when set (even empty), else the resources folder when it
// holds looks/builtin/manifest.json, else the nearest ancestor of the
// executable holding assets/looks/builtin/manifest.json (plus "assets"),
// else absent.
LooksRoot defaultLooksRoot();
// The resources folder: <exe dir>/../share/vesk-tolv.
QString resourcesFolder();

// Renders a core document (JSON bytes) through the core at 820 x 820.
// Throws ProjectRenderError. Reentrant.
ProjectResult render(const QByteArray& json, const LooksRoot& looksRoot);

// The bytes of a 16-bit RGBA PNG of the result. Throws ProjectRenderError.
QByteArray png16(const ProjectResult& result);

// The steps of a render, open for tests and tools.
namespace detail {

// One host bitmap: its bytes may be shared by several records (layers that
// carry the same data URL).
struct HostImage {
  uint32_t id = 0;
  int width = 0;
  int height = 0;
  std::shared_ptr<const QByteArray> rgba;  // straight-alpha RGBA8
};
struct HostLut {
  std::string id;    // c_str() is the NUL-terminated copy
  std::string text;  // the file's UTF-8 bytes
};
// Everything a document needs from the host, in the order the core gets it.
struct Prepared {
  std::string json;               // the rewritten document, compact; decoded
                                  // image layers carry an empty "imgSrc"
  std::vector<HostImage> images;  // data-URL images, text bitmaps, mark
  std::vector<HostLut> luts;      // in ascending id order
};

// Parses the document and builds the host lists and the rewritten JSON.
// Throws ProjectRenderError.
Prepared prepare(const QByteArray& json, const LooksRoot& looksRoot);
// Calls the core with a prepared document; throws ProjectRenderError.
ProjectResult renderPrepared(const Prepared& prepared);

// The user-facing text of a non-zero core render code.
QString coreMessage(int code);
// The deepest nesting of arrays and objects in JSON text (the document
// itself is level 1); strings are skipped.
int nestingDepth(std::string_view json);
// Compact JSON as the platform writer gives it: numbers with an integral
// value are written as integers ("id": 3.0 goes out as 3).
std::string dumpJson(const nlohmann::json& value);
// id -> relative file of both LUT manifests under the root (the recipes
// manifest overrides the built-in one).
std::map<std::string, std::string> lutFiles(const QString& root);
// The looks-root rule with its inputs given: the variable's value (absent
// when unset), the resources folder and the program's resolved path.
LooksRoot looksRootFor(const std::optional<QString>& env, const QString& resources, const QString& exePath);

}  // namespace detail

}  // namespace ProjectRenderer
