/*
 * Decodes image files, byte arrays and data URLs into pictures, encodes pictures back, and wraps
 * strict text and Base64 decoding, file access and thread hand-offs. Decoded pictures end up as
 * 8-bit premultiplied RGBA with no colour space attached: DNG files go through LibRaw, plain JPEG
 * data straight through libjpeg, and the rest, or what those two fail on, through QImageReader.
 * Encoding first copies the bare pixels, lets Qt write them, and wraps the bytes in Base64 for a
 * data URL. Decoders and encoders report failure as a null, empty or absent result, while writing
 * a file returns an error text that is empty on success.
 */
#include "platform.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMetaObject>
#include <QPainter>
#include <QRunnable>
#include <QSaveFile>
#include <QThreadPool>

#if defined(__SANITIZE_THREAD__)
#define VESK_TSAN_HANDOFFS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_TSAN_HANDOFFS 1
#endif
#endif
#ifdef VESK_TSAN_HANDOFFS
#include <sanitizer/tsan_interface.h>

#include <mutex>
#endif

#include <libraw/libraw.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <memory>

// Copies tightly packed premultiplied rows into a picture that owns its memory, so the span may be
// released afterwards. A size below 1 or too few bytes gives a null picture; surplus bytes are
// ignored.
QImage makeCG(std::span<const uint8_t> rgba, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  // Widened before multiplying: 30000 x 30000 x 4 is 3.6 billion, past the range of int.
  const qint64 need = qint64(width) * qint64(height) * 4;
  if (need > qint64(rgba.size())) return {};
  QImage img(width, height, QImage::Format_RGBA8888_Premultiplied);
  if (img.isNull()) return {};
  const size_t rowBytes = size_t(width) * 4;
  for (int y = 0; y < height; ++y)
    std::memcpy(img.scanLine(y), rgba.data() + size_t(y) * rowBytes, rowBytes);
  return img;
}

QImage makeCG(const QByteArray& rgba, int width, int height) {
  return makeCG(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rgba.constData()),
                                         static_cast<size_t>(rgba.size())),
                width, height);
}

namespace Platform {

// The lead byte fixes the length of a sequence, its continuation bytes are folded into cp, and cp
// is then checked for range. Empty input is valid.
bool isStrictUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      // Copied because p + i need not be aligned for a 64-bit read. The mask tests the top bit of
      // all eight bytes at once, so byte order does not matter.
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned c = p[i];
    if (c < 0x80) { ++i; continue; }
    size_t len;
    unsigned cp;
    // C0 and C1 are refused because they could only encode values below 0x80, which is why
    // two-byte sequences need no range check further down.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the text; without this test the loop below would read past
    // it.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms and UTF-16 surrogates: E0 80 80 folds to 0, below 0x800, and ED A0 80
    // folds to 0xD800.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  // Checked first because fromUtf8 does not fail on malformed bytes but puts replacement
  // characters in their place.
  if (!isStrictUtf8(bytes)) return std::nullopt;
  return QString::fromUtf8(bytes);
}

// Works on the text alone and touches no file, so links are not followed here; liesInside covers
// those. Only a whole component equal to ".." is refused: "a/../b" is absent, "a..b/c" is joined.
std::optional<QString> safeJoin(const QString& folder, const QString& relative) {
  if (relative.isEmpty() || relative.contains(QChar(0))) return std::nullopt;
  if (relative.startsWith(u'/') || relative.startsWith(u'\\')) return std::nullopt;
  const auto parts = relative.split(u'/');
  for (const QString& part : parts)
    if (part == QStringLiteral("..")) return std::nullopt;
  if (folder.isEmpty()) return relative;
  return folder.endsWith(u'/') ? folder + relative : folder + u'/' + relative;
}

// Resolves links on both sides before comparing. A path that does not exist resolves to an empty
// text and counts as outside. The added slash keeps "/data/looks2/a" from passing as inside
// "/data/looks", and the folder itself does not count as inside.
bool liesInside(const QString& folder, const QString& path) {
  const QString base = QFileInfo(folder).canonicalFilePath();
  const QString real = QFileInfo(path).canonicalFilePath();
  return !base.isEmpty() && !real.isEmpty() && real.startsWith(base + u'/');
}

// ---- Base64 ----------------------------------------------------------------

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

namespace {
// The inverse of the alphabet, built at compile time. Bytes outside the alphabet, "=" among them,
// hold -1, so a negative value marks bad input.
struct Base64Table {
  int8_t v[256];
  constexpr Base64Table() : v{} {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kB64[i])] = int8_t(i);
  }
};
constexpr Base64Table kB64Table;
}  // namespace

// Strict: line breaks, spaces, missing padding or characters outside the alphabet make the result
// absent, while empty text gives an empty array. Example: "TWE=" has one pad, so two bytes are
// reserved; its values 19, 22 and 4 pack to 0x4D6100 and yield 4D 61.
std::optional<QByteArray> base64Decode(QByteArrayView text) {
  const qsizetype n = text.size();
  if (n % 4 != 0) return std::nullopt;
  if (n == 0) return QByteArray();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  int pad = 0;
  if (in[n - 1] == '=') pad = in[n - 2] == '=' ? 2 : 1;
  QByteArray out(n / 4 * 3 - pad, Qt::Uninitialized);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // A padded last group is kept out of the loop, where its "=" would look like a bad character. A
  // "=" in an earlier group is refused there for the same reason.
  const qsizetype full = pad ? n - 4 : n;
  for (qsizetype i = 0; i < full; i += 4) {
    const int a = kB64Table.v[in[i]], b = kB64Table.v[in[i + 1]], c = kB64Table.v[in[i + 2]], d = kB64Table.v[in[i + 3]];
    // The OR is negative as soon as one of the four is -1, so one test covers the group.
    if ((a | b | c | d) < 0) return std::nullopt;
    const uint32_t t = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    *o++ = uchar(t >> 16);
    *o++ = uchar(t >> 8);
    *o++ = uchar(t);
  }
  if (pad) {
    const unsigned char* q = in + n - 4;
    const int a = kB64Table.v[q[0]], b = kB64Table.v[q[1]];
    const int c = pad == 2 ? 0 : kB64Table.v[q[2]];
    if ((a | b | c) < 0) return std::nullopt;
    // The unused low bits are kept in t so that they can be tested: "TWF=" packs to 0x4D6140, and
    // the leftover 0x40 gets it refused.
    const uint32_t t = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
    // The bits after the last byte must be zero (canonical encoding).
    if (pad == 2 ? (t & 0xFFFF) != 0 : (t & 0xFF) != 0) return std::nullopt;
    *o++ = uchar(t >> 16);
    if (pad == 1) *o++ = uchar(t >> 8);
  }
  return out;
}

QByteArray base64Encode(QByteArrayView bytes) {
  QByteArray out;
  const qsizetype n = bytes.size();
  // Four characters for each started group of three bytes: 4 input bytes take (4 + 2) / 3 * 4 = 8.
  out.reserve((n + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  qsizetype i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t t = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out.append(kB64[(t >> 18) & 63]).append(kB64[(t >> 12) & 63]).append(kB64[(t >> 6) & 63]).append(kB64[t & 63]);
  }
  // One byte left over fills two characters, the second with four zero bits at its end, which is
  // the form base64Decode insists on.
  if (n - i == 1) {
    const uint32_t t = uint32_t(p[i]) << 16;
    out.append(kB64[(t >> 18) & 63]).append(kB64[(t >> 12) & 63]).append("==");
  } else if (n - i == 2) {
    const uint32_t t = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out.append(kB64[(t >> 18) & 63]).append(kB64[(t >> 12) & 63]).append(kB64[(t >> 6) & 63]).append('=');
  }
  return out;
}

// Takes any image subtype, but the prefix is case-sensitive and "base64" must appear before the
// first comma, so percent-encoded URLs are absent. Nothing after the comma gives an empty payload,
// not an absent one.
std::optional<QByteArray> dataURLPayload(QByteArrayView url) {
  if (!url.startsWith(QByteArrayView("data:image/"))) return std::nullopt;
  const qsizetype comma = url.indexOf(',');
  if (comma < 0) return std::nullopt;
  if (url.first(comma).indexOf(QByteArrayView("base64")) < 0) return std::nullopt;
  return base64Decode(url.sliced(comma + 1));
}

// ---- images ----------------------------------------------------------------

namespace {

// Brings a picture to sRGB and then to the premultiplied format. A picture without a valid colour
// space is taken as sRGB already, its values unchanged.
QImage toWorkingFormat(QImage img) {
  if (img.isNull()) return {};
  const QColorSpace cs = img.colorSpace();
  if (cs.isValid() && cs != QColorSpace(QColorSpace::SRgb)) {
    // Convert in a format that keeps the precision the transform needs.
    if (img.depth() < 32 || img.format() == QImage::Format_Indexed8) img = img.convertToFormat(QImage::Format_ARGB32);
    img.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
  }
  // Dropped only after the conversion above, which needs to know the source space.
  img.setColorSpace(QColorSpace());
  if (img.format() != QImage::Format_RGBA8888_Premultiplied)
    img = img.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  return img;
}

// readerFound separates data that no reader recognises (false) from data that was recognised but
// is too large or damaged (true with a null picture). Qt keeps the allocation limit per process,
// so setting it here affects other readers too.
QImage readWith(QImageReader& reader, bool* readerFound) {
  // The allocation limit is in megabytes; our own bound below is tighter on
  // pixel count and the limit must not stop a camera-sized photo.
  reader.setAllocationLimit(int((kMaxImagePixels * 8) / (1024 * 1024)));
  if (!reader.canRead()) {
    if (readerFound) *readerFound = false;
    return {};
  }
  if (readerFound) *readerFound = true;
  // Checked before decoding, so an oversized picture costs no more than its header. Some formats
  // do not tell their size up front; then only the allocation limit bounds them.
  const QSize declared = reader.size();
  if (declared.isValid() && qint64(declared.width()) * qint64(declared.height()) > kMaxImagePixels) return {};
  QImage img;
  if (!reader.read(&img)) return {};
  return toWorkingFormat(std::move(img));
}

bool looksLikeDng(const QString& path) {
  return QFileInfo(path).suffix().compare(QStringLiteral("dng"), Qt::CaseInsensitive) == 0;
}

// Develops a raw file to 8-bit sRGB. The parameters must be set before dcraw_process, which reads
// them. The unique_ptr frees LibRaw on the early returns.
QImage decodeRaw(const QString& path) {
  auto raw = std::make_unique<LibRaw>();
  const QByteArray native = QFile::encodeName(path);
  if (raw->open_file(native.constData()) != LIBRAW_SUCCESS) return {};
  // The sizes are known once the file is open; testing them here avoids unpacking an oversized
  // picture.
  if (qint64(raw->imgdata.sizes.width) * qint64(raw->imgdata.sizes.height) > kMaxImagePixels) return {};
  raw->imgdata.params.use_camera_wb = 1;
  raw->imgdata.params.output_color = 1;  // sRGB
  raw->imgdata.params.output_bps = 8;
  // The sRGB curve (LibRaw's default is BT.709's 0.45 and 4.5).
  raw->imgdata.params.gamm[0] = 1.0 / 2.4;
  raw->imgdata.params.gamm[1] = 12.92;
  if (raw->unpack() != LIBRAW_SUCCESS) return {};
  if (raw->dcraw_process() != LIBRAW_SUCCESS) return {};
  int err = 0;
  libraw_processed_image_t* mem = raw->dcraw_make_mem_image(&err);
  if (!mem) return {};
  QImage out;
  // Other layouts leave out null and still reach the release of mem below, so do not return from
  // inside this block.
  if (mem->type == LIBRAW_IMAGE_BITMAP && mem->bits == 8 && (mem->colors == 3 || mem->colors == 1)) {
    const int w = mem->width, h = mem->height;
    out = QImage(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (!out.isNull()) {
      for (int y = 0; y < h; ++y) {
        uchar* row = out.scanLine(y);
        const uchar* src = mem->data + size_t(y) * size_t(w) * mem->colors;
        for (int x = 0; x < w; ++x) {
          const uchar* s = src + size_t(x) * mem->colors;
          row[x * 4 + 0] = s[0];
          // A one-channel picture repeats its grey value in all three colours. Alpha is 255, so
          // the premultiplied and straight bytes are the same.
          row[x * 4 + 1] = mem->colors == 3 ? s[1] : s[0];
          row[x * 4 + 2] = mem->colors == 3 ? s[2] : s[0];
          row[x * 4 + 3] = 255;
        }
      }
    }
  }
  LibRaw::dcraw_clear_mem(mem);
  return out;
}

}  // namespace

// A DNG that LibRaw cannot develop gets a second try with Qt's reader, whose verdict then replaces
// the value in readerFound.
QImage loadImageFile(const QString& path, bool* readerFound) {
  if (looksLikeDng(path)) {
    QImage img = decodeRaw(path);
    if (readerFound) *readerFound = true;
    if (!img.isNull()) return img;
  }
  QImageReader reader(path);
  // Applies the orientation stored in the file, which decodeImage does not do.
  reader.setAutoTransform(true);
  return readWith(reader, readerFound);
}

namespace {

// JPEG pictures without a colour profile decode straight into the working
// format: the same library and settings the image reader uses, without its
// row-by-row conversions. Anything else (profiles, CMYK, damage) goes to the
// image reader.
struct JpegError {
  // Must stay the first member: jpegErrorExit casts the address of mgr back to the whole
  // JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg does not allow this handler to return, and its default one ends the process. The jump
// lands at the setjmp in decodePlainJpeg.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
// These two replace library defaults that print to stderr.
void jpegSilence(j_common_ptr, int) {}
void jpegNoOutput(j_common_ptr) {}

// Decodes into the rows that `target(width, height)` hands out (4 x width
// bytes a row, contiguous); false when the picture is not a plain JPEG or
// fails, the target included.
bool decodePlainJpeg(const QByteArray& bytes, const std::function<uchar*(int, int)>& target) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegSilence;
  err.mgr.output_message = jpegNoOutput;
  // Changed between setjmp and a possible longjmp; without volatile its value after the jump would
  // be indeterminate.
  volatile bool done = false;
  // Zero on the direct pass; an error in any libjpeg call below comes back here with 1, skips the
  // block and goes on to the clean-up.
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    // Has to precede reading the header, or the APP2 segments that hold a colour profile would be
    // skipped instead of kept.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    bool profile = false;
    // The tag is the 11 letters and a zero byte, hence at least 12 bytes; the length test also
    // keeps the comparison inside the segment.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
      profile = profile || (m->marker == JPEG_APP0 + 2 && m->data_length >= 12 &&
                            std::memcmp(m->data, "ICC_PROFILE", 11) == 0);
    const bool plain = !profile && (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB ||
                                     cinfo.jpeg_color_space == JCS_GRAYSCALE);
    if (plain && cinfo.image_width > 0 && cinfo.image_height > 0 && cinfo.image_width <= 0x7FFFFFFF &&
        cinfo.image_height <= 0x7FFFFFFF &&
        qint64(cinfo.image_width) * qint64(cinfo.image_height) <= kMaxImagePixels) {
      // A libjpeg-turbo format that writes four bytes a pixel with alpha 255. It goes between
      // reading the header, which sets a default, and starting the decoder, which fixes the output
      // size.
      cinfo.out_color_space = JCS_EXT_RGBA;
      jpeg_start_decompress(&cinfo);
      // The target is called after the start because output_width and output_height are valid only
      // from then on. A null target leaves done false.
      uchar* base = cinfo.output_components == 4 ? target(int(cinfo.output_width), int(cinfo.output_height)) : nullptr;
      if (base) {
        const size_t stride = size_t(cinfo.output_width) * 4;
        while (cinfo.output_scanline < cinfo.output_height) {
          // output_scanline is advanced by the read call, so it serves as both row index and loop
          // counter.
          JSAMPROW row = base + stride * cinfo.output_scanline;
          jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        done = true;
      }
    }
  }
  // Reached on success, refusal and error alike; it also releases a decoder that was started but
  // not finished.
  jpeg_destroy_decompress(&cinfo);
  return done;
}

bool looksLikeJpeg(const QByteArray& b) {
  return b.size() > 3 && uchar(b[0]) == 0xFF && uchar(b[1]) == 0xD8 && uchar(b[2]) == 0xFF;
}

}  // namespace

QImage decodeImage(const QByteArray& bytes) {
  if (looksLikeJpeg(bytes)) {
    // May hold a partly filled picture when decoding fails; it is returned only on success, and
    // otherwise the reader starts again from the bytes.
    QImage img;
    const bool ok = decodePlainJpeg(bytes, [&img](int w, int h) -> uchar* {
      img = QImage(w, h, QImage::Format_RGBA8888_Premultiplied);
      return img.isNull() ? nullptr : img.bits();
    });
    if (ok) return img;
  }
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The JPEG shortcut above does not rotate either, so both routes give the pixels as stored.
  reader.setAutoTransform(false);
  return readWith(reader, nullptr);
}

// urlFailed stays true until a picture has been decoded. An absent result with urlFailed false
// therefore means that the picture was read but its pixels could not be extracted.
std::optional<Rgba8> decodeDataURLRgba(QByteArrayView url, bool* urlFailed) {
  if (urlFailed) *urlFailed = true;
  auto payload = dataURLPayload(url);
  if (!payload) return std::nullopt;
  if (looksLikeJpeg(*payload)) {
    // Opaque: the decoded rows are already straight alpha.
    Rgba8 out;
    const bool ok = decodePlainJpeg(*payload, [&out](int w, int h) -> uchar* {
      out.width = w;
      out.height = h;
      out.bytes = QByteArray(qsizetype(w) * h * 4, Qt::Uninitialized);
      return out.bytes.size() == qsizetype(w) * h * 4 ? reinterpret_cast<uchar*>(out.bytes.data()) : nullptr;
    });
    if (ok) {
      if (urlFailed) *urlFailed = false;
      return out;
    }
  }
  const QImage img = decodeImage(*payload);
  if (img.isNull()) return std::nullopt;
  if (urlFailed) *urlFailed = false;
  return straightRgba(img);
}

QImage decodeDataURL(QByteArrayView url) {
  auto payload = dataURLPayload(url);
  if (!payload) return {};
  return decodeImage(*payload);
}

namespace {

// The pixels alone: a fresh picture of the same format, without colour
// space, text or any other attribute of the source.
QImage pixelsOnly(const QImage& src) {
  QImage out(src.size(), src.format());
  if (out.isNull()) return {};
  // Pixels of these formats are indexes, meaningless without their colour table.
  if (src.format() == QImage::Format_Indexed8 || src.format() == QImage::Format_Mono ||
      src.format() == QImage::Format_MonoLSB)
    out.setColorTable(src.colorTable());
  // The strides can differ when the source wraps memory with its own row length; the smaller one
  // stays inside both rows.
  const size_t rowBytes = size_t(src.bytesPerLine()) < size_t(out.bytesPerLine()) ? size_t(src.bytesPerLine())
                                                                                 : size_t(out.bytesPerLine());
  for (int y = 0; y < src.height(); ++y) std::memcpy(out.scanLine(y), src.constScanLine(y), rowBytes);
  return out;
}

// Keeps the chunks a PNG needs to be read as the same pixels (the critical
// ones and tRNS) and drops the rest: pHYs, text, profiles, gamma, times.
QByteArray criticalPngChunks(const QByteArray& png) {
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (png.size() < 8 || std::memcmp(png.constData(), kSignature, 8) != 0) return {};
  QByteArray out = png.first(8);
  qsizetype at = 8;
  // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte checksum, hence 12
  // bytes beyond the data.
  while (at + 12 <= png.size()) {
    const auto* p = reinterpret_cast<const uchar*>(png.constData() + at);
    const quint64 len = (quint64(p[0]) << 24) | (quint64(p[1]) << 16) | (quint64(p[2]) << 8) | p[3];
    if (len > quint64(png.size() - at - 12)) return {};
    // A lower-case first letter marks an optional chunk: "p" in pHYs is 0x70 and has bit 0x20 set,
    // "I" in IHDR is 0x49 and has not. Kept chunks are copied whole, so their checksums stay
    // valid.
    const bool critical = (p[4] & 0x20) == 0;
    if (critical || std::memcmp(p + 4, "tRNS", 4) == 0) out.append(png.constData() + at, qsizetype(len) + 12);
    at += qsizetype(len) + 12;
  }
  // Leftover bytes or a cut chunk at the end give an empty result, which encodePNG passes on as
  // failure.
  return at == png.size() ? out : QByteArray();
}

QByteArray encodeWith(const QImage& image, const char* format, int quality) {
  if (image.isNull()) return {};
  const QImage img = pixelsOnly(image);
  if (img.isNull()) return {};
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // A negative quality leaves the writer's default in place, as encodePNG does.
  if (quality >= 0) writer.setQuality(quality);
  if (!writer.write(img)) return {};
  return out;
}
}  // namespace

QByteArray encodePNG(const QImage& image) {
  const QByteArray png = encodeWith(image, "png", -1);
  return png.isEmpty() ? png : criticalPngChunks(png);
}

QByteArray encodeJPEG(const QImage& image, int quality) {
  if (image.isNull()) return {};
  // JPEG has no alpha: flatten onto black as the premultiplied bytes read.
  return encodeWith(image.convertToFormat(QImage::Format_RGB888), "jpeg", quality);
}

QString pngDataURL(const QImage& image) {
  const QByteArray png = encodePNG(image);
  // Keeps a failed encoding from turning into a URL that has a header and no data.
  if (png.isEmpty()) return {};
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(base64Encode(png));
}

QString jpegDataURL(const QImage& image, int quality) {
  const QByteArray jpg = encodeJPEG(image, quality);
  if (jpg.isEmpty()) return {};
  return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(base64Encode(jpg));
}

// Returns rows without padding, copied when the format already fits and painted by QPainter
// otherwise. Empty for a null picture or one above the pixel limit.
QByteArray premultipliedRgba(const QImage& image) {
  if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
  const int w = image.width(), h = image.height();
  if (qint64(w) * qint64(h) > kMaxImagePixels) return {};
  const size_t rowBytes = size_t(w) * 4;
  if (image.format() == QImage::Format_RGBA8888_Premultiplied) {
    // Drawing an unscaled premultiplied picture over zeroed bytes copies it.
    QByteArray bytes(qsizetype(rowBytes) * h, Qt::Uninitialized);
    for (int y = 0; y < h; ++y) std::memcpy(bytes.data() + rowBytes * size_t(y), image.constScanLine(y), rowBytes);
    return bytes;
  }
  QByteArray bytes(qsizetype(w) * h * 4, '\0');
  // Draws straight into bytes, without a copy. The block below ends the painter before the bytes
  // are returned.
  QImage surface(reinterpret_cast<uchar*>(bytes.data()), w, h, w * 4, QImage::Format_RGBA8888_Premultiplied);
  {
    QPainter p(&surface);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(QRect(0, 0, w, h), image);
  }
  return bytes;
}

// Divides colour by alpha in place, truncating: 64 at alpha 128 becomes 64 * 255 / 128 = 127. A
// colour above its alpha is capped at 255, and pixels with alpha 0 keep their bytes.
void unpremultiply(uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i < n; ++i, p += 4) {
    // Runs of four opaque pixels, the common case, are skipped whole.
    if (i + 4 <= n && (p[3] & p[7] & p[11] & p[15]) == 255) {
      // Together with the loop's own step this advances four pixels, or 16 bytes.
      i += 3;
      p += 12;
      continue;
    }
    const unsigned a = p[3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      const unsigned v = (unsigned(p[c]) * 255u) / a;
      p[c] = uint8_t(v < 255u ? v : 255u);
    }
  }
}

std::optional<Surface> makeSurface(int width, int height) {
  if (width < 1 || height < 1 || qint64(width) * qint64(height) > kMaxImagePixels) return std::nullopt;
  Surface s;
  s.bytes = QByteArray(qsizetype(width) * height * 4, '\0');
  if (s.bytes.size() != qsizetype(width) * height * 4) return std::nullopt;
  // The picture borrows s.bytes rather than owning pixels, so it is usable only while that buffer
  // lives and is not reallocated.
  s.image = QImage(reinterpret_cast<uchar*>(s.bytes.data()), width, height, width * 4,
                   QImage::Format_RGBA8888_Premultiplied);
  if (s.image.isNull()) return std::nullopt;
  // 72 dots per inch: 72 / 0.0254 dots per metre, which Qt reports as 72.
  s.image.setDotsPerMeterX(2835);
  s.image.setDotsPerMeterY(2835);
  return s;
}

std::optional<Rgba8> straightRgba(const QImage& image) {
  QByteArray bytes = premultipliedRgba(image);
  if (bytes.isEmpty()) return std::nullopt;
  // Without an alpha channel the pixels are opaque, and the premultiplied bytes are already the
  // straight ones.
  if (image.hasAlphaChannel()) unpremultiply(reinterpret_cast<uint8_t*>(bytes.data()), size_t(bytes.size() / 4));
  return Rgba8{image.width(), image.height(), std::move(bytes)};
}

// ---- files -----------------------------------------------------------------

std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes) {
  // Only regular files: opening a pipe blocks and a device never ends.
  if (maxBytes < 0 || !QFileInfo(path).isFile()) return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const qint64 declared = f.size();
  if (declared > maxBytes) return std::nullopt;
  // Never more than one byte past the limit, whatever size the file claims
  // (files under /proc claim 0; a file may grow while it is read).
  QByteArray data;
  for (;;) {
    // One byte beyond the limit is allowed in so that excess shows: with a limit of 10, an
    // eleventh byte brings room to 0 and the result is absent.
    const qint64 room = maxBytes + 1 - data.size();
    if (room <= 0) return std::nullopt;
    // Asks for the declared rest plus one byte, but at least 64 KiB. A file of 1,000,000 bytes is
    // read with one request of 1,000,001, and a second one returns 0 and ends the loop.
    const qint64 chunk = std::min(room, std::max(declared - qint64(data.size()) + 1, qint64(64) << 10));
    const qsizetype at = data.size();
    data.resize(at + qsizetype(chunk));
    const qint64 n = f.read(data.data() + at, chunk);
    if (n < 0) return std::nullopt;
    // Cuts off the part that was not filled, so data.size() is again the offset of the next read.
    data.resize(at + qsizetype(n));
    if (n == 0) break;
  }
  if (f.error() != QFileDevice::NoError) return std::nullopt;
  return data;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so the previous file
// survives a failure before that.
QString writeFileAtomic(const QString& path, const QByteArray& bytes) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return f.errorString();
  // The write may land in Qt's buffer; a short write of that buffer (a full
  // disk, a file size limit) must fail here and not commit a cut file. Qt
  // reports a short write as "Unknown error": the system's reason is the
  // one the user reads.
  errno = 0;
  const bool whole = f.write(bytes) == bytes.size() && f.flush() && f.size() == bytes.size();
  // Saved at once, since later calls may overwrite errno.
  const int reason = errno;
  if (!whole) {
    const QString err = reason != 0                         ? qt_error_string(reason)
                        : f.error() != QFileDevice::NoError ? f.errorString()
                                                            : QString();
    f.cancelWriting();
    return err.isEmpty() ? QStringLiteral("write failed") : err;
  }
  if (!f.commit()) {
    const QString err = f.errorString();
    return err.isEmpty() ? QStringLiteral("write failed") : err;
  }
  return {};
}

// ---- threads ---------------------------------------------------------------

// The pool's queue and the event queue lock inside Qt, where a thread
// sanitizer build cannot see it (Qt is not instrumented). There the two
// hand-offs below say where the sender's writes become visible to the
// receiver, so that only races of the jobs themselves are reported.
namespace {

// Carries a function into the thread pool, which deletes the object after run because
// auto-deletion is left on.
class PoolJob final : public QRunnable {
 public:
  explicit PoolJob(std::function<void()> job) : job_(std::move(job)) {
#ifdef VESK_TSAN_HANDOFFS
    __tsan_release(this);  // after every write of the sender, this object's too
#endif
  }
  void run() override {
#ifdef VESK_TSAN_HANDOFFS
    __tsan_acquire(this);  // before the first read of the job
#endif
    // Calling an empty std::function would throw.
    if (job_) job_();
  }

 private:
  std::function<void()> job_;
};

#ifdef VESK_TSAN_HANDOFFS
// Held by the sender while it builds and posts the queued call, taken by the
// call before it reads anything (its own storage is written by the sender).
std::mutex& handOffLock() {
  static std::mutex lock;
  return lock;
}

struct QueuedDelivery {
  std::function<void()> fn;
  bool owner = true;  // false once moved from (the sender's temporary)
  explicit QueuedDelivery(std::function<void()> f) : fn(std::move(f)) {}
  // The moved-from temporary is destroyed in invokeOn while the lock is still held; clearing owner
  // keeps its destructor from locking the same mutex again, which would deadlock.
  QueuedDelivery(QueuedDelivery&& other) noexcept : fn(std::move(other.fn)) { other.owner = false; }
  QueuedDelivery& operator=(QueuedDelivery&&) = delete;
  ~QueuedDelivery() {
    if (owner) {
      std::lock_guard<std::mutex> taken(handOffLock());  // also when never delivered
    }
  }
  // The lock is released before fn runs, so fn may call invokeOn itself.
  void operator()() {
    { std::lock_guard<std::mutex> taken(handOffLock()); }
    if (fn) fn();
  }
};
#endif

}  // namespace

// Returns at once. The priority only orders waiting jobs: when the pool is busy, user-initiated
// ones start before the others.
void runInBackground(Priority priority, std::function<void()> job) {
  const int prio = priority == Priority::UserInitiated ? 1 : 0;
  QThreadPool::globalInstance()->start(new PoolJob(std::move(job)), prio);
}

// Runs fn later from the event loop of the context's thread, even when called on that same thread.
// A null context drops the call, and Qt discards it if the context is destroyed first.
void invokeOn(QObject* context, std::function<void()> fn) {
  if (!context) return;
#ifdef VESK_TSAN_HANDOFFS
  std::lock_guard<std::mutex> posting(handOffLock());
  QMetaObject::invokeMethod(context, QueuedDelivery(std::move(fn)), Qt::QueuedConnection);
#else
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
#endif
}

// The parent may delete the timer before this object goes, which is why the other methods test
// timer_. The timer is also the connection's context, so the lambda cannot run once the timer is
// gone.
DelayedCall::DelayedCall(QObject* parent) : timer_(new QTimer(parent)) {
  timer_->setSingleShot(true);
  QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
    // Moved out before the call, so that fn may schedule again without overwriting the function
    // being run.
    auto fn = std::move(fn_);
    fn_ = nullptr;
    if (fn) fn();
  });
}

// Removes the connection that captured this; deleting null is harmless if the parent was faster.
DelayedCall::~DelayedCall() { delete timer_.data(); }

// Replaces a waiting call instead of adding one: scheduled for 100 ms at time 0 and again at 50,
// only the second function runs, at about 150.
void DelayedCall::schedule(int ms, std::function<void()> fn) {
  if (!timer_) return;
  timer_->stop();
  fn_ = std::move(fn);
  timer_->start(ms);
}

void DelayedCall::cancel() {
  if (timer_) timer_->stop();
  // Also frees whatever the function captured.
  fn_ = nullptr;
}

// Already false while the function runs, unless it has scheduled again, because a single-shot
// timer stops before it signals.
bool DelayedCall::pending() const { return timer_ && timer_->isActive(); }

}  // namespace Platform
