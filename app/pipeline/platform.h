// The platform layer: images, Base64, files, paths and threads, written once
// for the whole application so that every subsystem reads pictures, writes
// files and hands work between threads the same way.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

// Wraps RGBA8 bytes (premultiplied alpha last, 4 x width bytes a row) as a
// picture over a copy of the bytes; a null image for a size below 1 or a
// buffer shorter than width x height x 4. The bytes are taken as they are.
QImage makeCG(std::span<const uint8_t> rgba, int width, int height);
QImage makeCG(const QByteArray& rgba, int width, int height);

namespace Platform {

// ---- text and paths --------------------------------------------------------

// True when the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence.
bool isStrictUtf8(std::string_view bytes);
inline bool isStrictUtf8(const QByteArray& bytes) {
  return isStrictUtf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}
// The bytes as text when they are strict UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

// Joins a relative path read from a file or given by a user to a folder.
// Absent for an empty or absolute path, a ".." component or a NUL.
std::optional<QString> safeJoin(const QString& folder, const QString& relative);

// True when the file at `path`, links resolved, lies inside `folder` (links
// resolved too); a missing file, or a link pointing out of the folder, gives
// false.
bool liesInside(const QString& folder, const QString& path);

// ---- Base64 and data URLs --------------------------------------------------

// Standard Base64 (RFC 4648, "+" and "/", "=" padding) decoded strictly: any
// other character, white space included, wrong padding or non-zero pad bits
// fail.
std::optional<QByteArray> base64Decode(QByteArrayView text);
QByteArray base64Encode(QByteArrayView bytes);

// The payload of a "data:image/...;base64,..." URL: the text must begin with
// "data:image/", have a comma, and its header must contain "base64".
std::optional<QByteArray> dataURLPayload(QByteArrayView url);

// ---- images ----------------------------------------------------------------

// Largest picture the decoders accept, in pixels (a declared size above it
// fails before anything is allocated).
inline constexpr qint64 kMaxImagePixels = 200'000'000;

// Reads a picture file: its EXIF orientation applied, converted to sRGB, as
// Format_RGBA8888_Premultiplied; DNG files go through LibRaw (camera white
// balance, sRGB, 8 bits). A null image when no reader handles the file or the
// read fails; `readerFound` tells the two apart.
QImage loadImageFile(const QString& path, bool* readerFound = nullptr);
// Decodes picture bytes (any format the image readers know), converted to
// sRGB, without applying an EXIF orientation; null on failure.
QImage decodeImage(const QByteArray& bytes);
// Decodes a data URL (the rules of dataURLPayload, then decodeImage).
QImage decodeDataURL(QByteArrayView url);

// Encodes a picture as PNG or JPEG with no colour profile and no metadata;
// empty on failure.
QByteArray encodePNG(const QImage& image);
QByteArray encodeJPEG(const QImage& image, int quality);
// "data:image/png;base64," + Base64 of encodePNG; empty on failure.
QString pngDataURL(const QImage& image);
// "data:image/jpeg;base64," + Base64 of encodeJPEG; empty on failure.
QString jpegDataURL(const QImage& image, int quality);

// Straight-alpha RGBA8 bytes of a picture drawn unscaled into a zeroed
// premultiplied bitmap, then un-premultiplied (alpha 1..254:
// c = min(c * 255 / a, 255)); absent for an empty picture.
struct Rgba8 {
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
std::optional<Rgba8> straightRgba(const QImage& image);
// straightRgba of decodeDataURL, with fewer copies. `urlFailed` tells a URL
// or picture that does not decode from one that cannot be turned into bytes.
std::optional<Rgba8> decodeDataURLRgba(QByteArrayView url, bool* urlFailed = nullptr);
// Un-premultiplies RGBA8 pixels in place: alpha 1..254 gives
// c = min(c * 255 / a, 255) in integer division; alpha 0 and 255 stay.
void unpremultiply(uint8_t* rgba, size_t pixelCount);
// A zero-filled premultiplied RGBA8 buffer of w x h and a 72-dpi picture
// over it (one point is one pixel), or absent for a size below 1 or one that
// exceeds kMaxImagePixels. The picture paints straight into `bytes`.
struct Surface {
  QByteArray bytes;
  QImage image;
};
std::optional<Surface> makeSurface(int width, int height);
// The premultiplied RGBA8 bytes of a picture drawn into a zeroed bitmap of
// its own size (Format_RGBA8888_Premultiplied, tightly packed rows).
QByteArray premultipliedRgba(const QImage& image);

// ---- files -----------------------------------------------------------------

// The whole file, or absent when it cannot be read or is larger than maxBytes.
std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes = qint64(1) << 30);
// Writes a file atomically (QSaveFile): a failed write leaves the old file
// whole. Returns an empty text on success, else the error text.
QString writeFileAtomic(const QString& path, const QByteArray& bytes);

// ---- threads ---------------------------------------------------------------

enum class Priority { UserInitiated, Utility };
// Runs the job on the shared thread pool at the given priority.
void runInBackground(Priority priority, std::function<void()> job);
// Runs fn on the thread of `context` (queued), unless context is gone.
void invokeOn(QObject* context, std::function<void()> fn);

// A cancellable single-shot delayed call on the thread that owns it.
class DelayedCall {
 public:
  explicit DelayedCall(QObject* parent = nullptr);
  ~DelayedCall();
  DelayedCall(const DelayedCall&) = delete;
  DelayedCall& operator=(const DelayedCall&) = delete;
  // Cancels any pending call and schedules fn after `ms` milliseconds.
  void schedule(int ms, std::function<void()> fn);
  void cancel();
  bool pending() const;

 private:
  QPointer<QTimer> timer_;
  std::function<void()> fn_;
};

}  // namespace Platform
