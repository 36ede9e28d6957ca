// Strict Base64 and the data-URL reader. Base64 is checked against a plain
// decoder written from RFC 4648 (standard alphabet, "=" padding, length a
// multiple of four, zero pad bits, nothing else allowed) and by round trips;
// the data-URL rules (the "data:image/" prefix, a comma, "base64" in the
// header) against their own statement; and the picture readers of a URL
// against each other: decodeDataURLRgba must give exactly straightRgba of
// decodeDataURL.
// Input: one header byte, then the text. Header bit 0 set: the text is used
// as a URL as it is; clear: it is the payload of a "data:image/png;base64,"
// URL, Base64-encoded by the target so the picture decoders see its bytes.
#include "app_fuzz.h"
#include "platform.h"

#include <optional>

namespace {

int value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<QByteArray> rfc4648(const QByteArray& in) {
  if (in.size() % 4 != 0) return std::nullopt;
  QByteArray out;
  for (qsizetype i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int pad = 0;
    int v[4];
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = uchar(in[i + k]);
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // a digit after "="
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t t = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    if (pad == 2 && (t & 0xFFFF)) return std::nullopt;
    if (pad == 1 && (t & 0xFF)) return std::nullopt;
    out.append(char(t >> 16));
    if (pad < 2) out.append(char(t >> 8));
    if (pad < 1) out.append(char(t));
  }
  return out;
}

void checkPicture(const QByteArray& url) {
  const QImage image = Platform::decodeDataURL(url);
  bool urlFailed = false;
  const auto rgba = Platform::decodeDataURLRgba(url, &urlFailed);
  if (image.isNull()) {
    appfuzz::require(!rgba && urlFailed);
    return;
  }
  appfuzz::require(image.format() == QImage::Format_RGBA8888_Premultiplied);
  appfuzz::require(qint64(image.width()) * image.height() <= Platform::kMaxImagePixels);
  const auto want = Platform::straightRgba(image);
  appfuzz::require(!urlFailed);
  appfuzz::require(bool(rgba) == bool(want));
  if (!rgba) return;
  appfuzz::require(rgba->width == want->width && rgba->height == want->height);
  appfuzz::require(rgba->bytes.size() == qsizetype(rgba->width) * rgba->height * 4);
  appfuzz::require(rgba->bytes == want->bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool asURL = data[0] & 1;
  const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

  // Base64 of the text itself.
  const auto decoded = Platform::base64Decode(text);
  const auto reference = rfc4648(text);
  appfuzz::require(decoded == reference);
  if (decoded) appfuzz::require(Platform::base64Encode(*decoded) == text);
  const QByteArray encoded = Platform::base64Encode(text);
  appfuzz::require(Platform::base64Decode(encoded) == std::optional<QByteArray>(text));

  // The URL rules.
  const QByteArray url = asURL ? text : QByteArrayLiteral("data:image/png;base64,") + encoded;
  const auto payload = Platform::dataURLPayload(url);
  const qsizetype comma = url.indexOf(',');
  const bool shape = url.startsWith("data:image/") && comma >= 0 && url.first(comma).contains("base64");
  if (!shape) appfuzz::require(!payload);
  else appfuzz::require(payload == rfc4648(url.sliced(comma + 1)));

  if (payload) checkPicture(url);
  return 0;
}
