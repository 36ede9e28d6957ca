// The application's one road into the core's document renderer: prepares the
// host bitmaps and LUT texts a document needs, renders it at 820 x 820 and
// turns results into 16-bit PNG files.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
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

}  // namespace ProjectRenderer
