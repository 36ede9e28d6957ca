// The picture readers on any bytes: decodeImage (memory) and loadImageFile
// (a file whose suffix the first byte picks: .png, .jpg, .tif or .dng, the
// last through LibRaw). A picture that comes back is in the working format
// and within the pixel cap; reading the same bytes twice gives the same
// pixels.
#include "app_fuzz.h"
#include "platform.h"

namespace {

const char* const kSuffixes[] = {"png", "jpg", "tif", "dng"};

void checkImage(const QImage& image) {
  if (image.isNull()) return;
  appfuzz::require(image.format() == QImage::Format_RGBA8888_Premultiplied);
  appfuzz::require(image.width() >= 1 && image.height() >= 1);
  appfuzz::require(qint64(image.width()) * image.height() <= Platform::kMaxImagePixels);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

  const QImage decoded = Platform::decodeImage(bytes);
  checkImage(decoded);
  if (!decoded.isNull()) appfuzz::require(Platform::decodeImage(bytes) == decoded);

  const QString path = appfuzz::scratch() + QStringLiteral("/picture.") + QLatin1String(kSuffixes[data[0] & 3]);
  appfuzz::writeFile(path, bytes);
  bool found = false;
  const QImage loaded = Platform::loadImageFile(path, &found);
  checkImage(loaded);
  if (!loaded.isNull()) appfuzz::require(found);
  return 0;
}
