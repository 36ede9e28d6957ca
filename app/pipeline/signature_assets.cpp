/*
 * Reads the manifests that list signature marks, finds their pictures, imports new logos and
 * restyles marks for placing on a render. load() takes the first built-in manifest that decodes
 * and appends the entries of the user folder's own manifest, and image() then looks for an entry's
 * picture in the same places. importLogo() reduces a picture to a coverage map, stores it as a
 * white PNG in the user folder and only then writes the manifest entry that names it. style() and
 * weight() work on nothing but a mark's alpha and share the running maximum filters. Nothing is
 * kept in memory between calls; what they share are the files in the user folder.
 */
#include "signature_assets.h"

#include "platform.h"
#include "signature_internal.h"
#include "strict_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>

// ---- ink --------------------------------------------------------------------

std::optional<SignInk> signInkFromText(const QString& text) {
  // The comparison is exact, so "white" gives nothing here; style() upper-cases its text first and
  // takes Auto for whatever is still unknown.
  if (text == QLatin1String("WHITE")) return SignInk::White;
  if (text == QLatin1String("BLACK")) return SignInk::Black;
  if (text == QLatin1String("AUTO")) return SignInk::Auto;
  if (text == QLatin1String("ADAPT")) return SignInk::Adapt;
  return std::nullopt;
}

QString signInkText(SignInk ink) {
  switch (ink) {
    case SignInk::White:
      return QStringLiteral("WHITE");
    case SignInk::Black:
      return QStringLiteral("BLACK");
    case SignInk::Auto:
      return QStringLiteral("AUTO");
    case SignInk::Adapt:
      return QStringLiteral("ADAPT");
  }
  // Reached only by a value outside the four enumerators, such as one made by a cast; it gives the
  // same rule style() falls back to.
  return QStringLiteral("AUTO");
}

// ---- records ----------------------------------------------------------------

namespace {

using StrictJson::Json;
namespace sj = StrictJson;

// The chain stops at the first field that is refused, so true means all four were accepted.
// Built-in and user manifests both decode their entries through this function.
bool decodeAsset(const Json& o, SignatureAsset& a) {
  return sj::requiredString(o, "id", a.id) && sj::requiredString(o, "name", a.name) &&
         sj::requiredString(o, "file", a.file) && sj::requiredString(o, "kind", a.kind);
}

bool decodePlacement(const Json& o, SignaturePlacement& p) {
  return sj::requiredString(o, "id", p.id) && sj::requiredString(o, "name", p.name) &&
         sj::requiredString(o, "h", p.h) && sj::requiredString(o, "v", p.v);
}

bool decodeSize(const Json& o, SignatureSize& s) {
  return sj::requiredString(o, "id", s.id) && sj::requiredString(o, "name", s.name) &&
         sj::requiredNumber(o, "markHeight", s.markHeight) && sj::requiredNumber(o, "wordWidth", s.wordWidth);
}

// 16 x 2^20 = 16,777,216 bytes, the size limit handed to the file reader for built-in and user
// manifests alike.
constexpr qint64 kMaxManifestBytes = qint64(16) << 20;

}  // namespace

// All four members have to decode, otherwise the whole manifest is refused and load() goes on to
// its next candidate.
std::optional<SignatureManifest> SignatureManifest::decode(const QByteArray& bytes) {
  return sj::decodeObject<SignatureManifest>(bytes, [](const Json& o, SignatureManifest& m) {
    return sj::requiredNumber(o, "margin", m.margin) &&
           sj::requiredArrayOf(o, "signatures", m.signatures, sj::objectElement<SignatureAsset>(decodeAsset)) &&
           sj::requiredArrayOf(o, "placements", m.placements, sj::objectElement<SignaturePlacement>(decodePlacement)) &&
           sj::requiredArrayOf(o, "sizes", m.sizes, sj::objectElement<SignatureSize>(decodeSize));
  });
}

// A user file carries signatures only; the margin, placements and sizes always come from the
// built-in manifest that load() extends.
std::optional<UserSignatureFile> UserSignatureFile::decode(const QByteArray& bytes) {
  return sj::decodeObject<UserSignatureFile>(bytes, [](const Json& o, UserSignatureFile& f) {
    return sj::requiredArrayOf(o, "signatures", f.signatures, sj::objectElement<SignatureAsset>(decodeAsset));
  });
}

QByteArray UserSignatureFile::encode() const {
  try {
    // The ordered variant keeps insertion order, so each entry is written as id, name, file, kind;
    // the plain json type would sort the keys.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SignatureAsset& a : signatures) {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      entry["id"] = a.id.toStdString();
      entry["name"] = a.name.toStdString();
      entry["file"] = a.file.toStdString();
      entry["kind"] = a.kind.toStdString();
      list.push_back(std::move(entry));
    }
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["signatures"] = std::move(list);
    // An indent of -1 writes everything on one line. The replace handler puts U+FFFD where a
    // string is not valid UTF-8, where the default handler would throw.
    return QByteArray::fromStdString(root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } catch (...) {
    // Empty bytes are the failure signal: importLogo() checks for them and does not write the
    // manifest.
    return {};
  }
}

// ---- internals --------------------------------------------------------------

namespace SignatureDetail {

std::optional<QString> privateFolder(const QString& parent, const QString& name) {
  const QString path = QDir(parent).filePath(name);
  const QByteArray native = QFile::encodeName(path);
  // An existing entry is accepted at this point because a second run meets its own folder; the
  // checks below decide whether it may be used. errno has to be read straight after mkdir, before
  // another call can change it.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails the directory test even when it
  // points to a directory.
  if (::lstat(native.constData(), &st) != 0) return std::nullopt;
  // The folder must belong to the effective user and give group and others no access: mode 0700
  // passes, while 0755 leaves 055 under the mask and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return std::nullopt;
  return path;
}

// Filters the entries of the user manifest, a file that can be edited by hand, before load() adds
// them to the list. An id may not be empty nor hold a slash, a backslash, ".." or a NUL character.
bool isSafeUserEntry(const SignatureAsset& asset) {
  if (asset.id.isEmpty() || asset.id.contains(QLatin1Char('/')) || asset.id.contains(QLatin1Char('\\')) ||
      asset.id.contains(QLatin1String("..")) || asset.id.contains(QChar(0))) {
    return false;
  }
  // The folder "/x" is only a placeholder: what counts is whether the join accepts the file text,
  // and the resulting path is dropped.
  return Platform::safeJoin(QStringLiteral("/x"), asset.file).has_value();
}

// Fixes one side and derives the other from the crop's shape: a wordmark is 1450 wide, any other
// mark 600 high. A wordmark crop of 1000 x 200 gives 1450 x 290, a mark crop of 300 x 400 gives
// 450 x 600. Both crop sides must be at least 1, since each serves as a divisor.
void logoOutputSize(bool wordmark, int cw, int ch, int& outW, int& outH) {
  const double ratio = static_cast<double>(ch) / cw;  // height per width of the crop
  if (wordmark) {
    outW = 1450;
    const double h = std::round(1450.0 * ratio);
    // The test is made on the double, before the cast, because a very narrow crop can give a
    // height that no int holds. At the cap the width is derived again from the height, so the
    // shape is kept up to rounding and the minimum of one pixel.
    if (h > kMaxLogoSide) {
      outH = kMaxLogoSide;
      outW = std::max(static_cast<int>(std::round(kMaxLogoSide / ratio)), 1);
    } else {
      outH = std::max(static_cast<int>(h), 1);
    }
  } else {
    outH = 600;
    const double w = std::round(600.0 / ratio);
    if (w > kMaxLogoSide) {
      outW = kMaxLogoSide;
      outH = std::max(static_cast<int>(std::round(kMaxLogoSide * ratio)), 1);
    } else {
      outW = std::max(static_cast<int>(w), 1);
    }
  }
}

// Resamples the crop bilinearly to outW x outH, then stretches the levels so that faint background
// noise becomes 0 and nearly full ink becomes 255. The crop must hold cw x ch bytes in rows
// without padding, and all four sizes must be at least 1.
std::vector<uint8_t> logoCoverage(std::span<const uint8_t> crop, int cw, int ch, int outW, int outH) {
  std::vector<uint8_t> out(static_cast<size_t>(outW) * static_cast<size_t>(outH));
  // Column taps are the same for every row.
  std::vector<int> xa(outW), xb(outW);
  std::vector<double> fxs(outW);
  for (int x = 0; x < outW; ++x) {
    // Pixel centres are mapped to pixel centres. With cw = 2 and outW = 4, x = 1 gives 0.25, a
    // blend of columns 0 and 1 with weight 0.25 on the second. x = 0 gives -0.25, which the clamps
    // turn into column 0 alone, so edge pixels repeat outwards.
    const double sx = (x + 0.5) / outW * cw - 0.5;
    const int a = std::max(std::min(static_cast<int>(std::floor(sx)), cw - 1), 0);
    xa[x] = a;
    xb[x] = std::min(a + 1, cw - 1);
    fxs[x] = std::min(std::max(sx - a, 0.0), 1.0);
  }
  for (int y = 0; y < outH; ++y) {
    const double sy = (y + 0.5) / outH * ch - 0.5;
    const int ya = std::max(std::min(static_cast<int>(std::floor(sy)), ch - 1), 0);
    const int yb = std::min(ya + 1, ch - 1);
    const double fy = std::min(std::max(sy - ya, 0.0), 1.0);
    const uint8_t* ra = crop.data() + static_cast<size_t>(ya) * cw;
    const uint8_t* rb = crop.data() + static_cast<size_t>(yb) * cw;
    uint8_t* o = out.data() + static_cast<size_t>(y) * outW;
    for (int x = 0; x < outW; ++x) {
      const double fx = fxs[x];
      const double c = (1 - fy) * ((1 - fx) * ra[xa[x]] + fx * ra[xb[x]]) + fy * ((1 - fx) * rb[xa[x]] + fx * rb[xb[x]]);
      // Coverage from 0.02 to 0.98 is spread over 0 to 1. A sample of 5 (0.0196) falls below zero
      // and becomes 0, 128 stays 128, and 250 (0.9804) exceeds 1 and becomes 255.
      const double u = (c / 255 - 0.02) / 0.96;
      o[x] = u >= 1 ? 255 : static_cast<uint8_t>(std::round(std::max(u, 0.0) * 255));
    }
  }
  return out;
}

// Writes to each of n samples the maximum of those at most t places away, at a cost per sample
// that does not grow with t. `stride` is the distance between neighbours in both arrays. The input
// is copied before any output is written, so both may be the same array. `scratch` belongs to the
// caller and saves an allocation per line.
void runningMax(const uint8_t* in, uint8_t* out, int n, int stride, int t, std::vector<uint8_t>& scratch) {
  if (n <= 0) return;
  if (t <= 0) {
    for (int i = 0; i < n; ++i) out[static_cast<ptrdiff_t>(i) * stride] = in[static_cast<ptrdiff_t>(i) * stride];
    return;
  }
  // The line padded with t zeros on each side (zero is neutral for the
  // maximum, so padding is the same as clipping the window), then cut into
  // blocks of k = 2t + 1: g holds the maximum from each block's start, h the
  // maximum to each block's end. Window [j, j + k - 1] = max(h[j], g[j + k - 1]).
  const int k = 2 * t + 1;
  // For n = 5 and t = 1, k is 3, the padded line has 7 samples and is rounded up to 3 blocks, 9 in
  // all. The last window ends at n - 1 + k - 1 = padded - 1, so it stays inside the blocks.
  const int padded = n + 2 * t;
  const int blocks = (padded + k - 1) / k;
  const size_t len = static_cast<size_t>(blocks) * k;
  // The refill with zeros is needed on every call: the padding is never written afterwards, and a
  // reused buffer would still hold the previous line there.
  scratch.assign(3 * len, 0);
  uint8_t* f = scratch.data();
  uint8_t* g = f + len;
  uint8_t* h = g + len;
  for (int i = 0; i < n; ++i) f[t + i] = in[static_cast<ptrdiff_t>(i) * stride];
  for (size_t b = 0; b < len; b += k) {
    g[b] = f[b];
    for (int i = 1; i < k; ++i) g[b + i] = std::max(g[b + i - 1], f[b + i]);
    h[b + k - 1] = f[b + k - 1];
    for (int i = k - 2; i >= 0; --i) h[b + i] = std::max(h[b + i + 1], f[b + i]);
  }
  for (int i = 0; i < n; ++i) out[static_cast<ptrdiff_t>(i) * stride] = std::max(h[i], g[i + k - 1]);
}

// The vertical counterpart of runningMax(): each output pixel is the maximum of its column within
// t rows. Going row by row keeps memory access sequential, at the price of two buffers of the
// padded height.
void runningMaxRows(const uint8_t* in, uint8_t* out, int width, int height, int t) {
  if (width <= 0 || height <= 0) return;
  const size_t w = static_cast<size_t>(width);
  if (t <= 0) {
    std::copy_n(in, w * static_cast<size_t>(height), out);
    return;
  }
  // The same blocks as runningMax, along the columns, a whole row at a time.
  const int k = 2 * t + 1;
  const int padded = height + 2 * t;
  const int blocks = (padded + k - 1) / k;
  const int rows = blocks * k;
  std::vector<uint8_t> g(static_cast<size_t>(rows) * w), h(static_cast<size_t>(rows) * w);
  // Maps a padded row number to a picture row; null stands for a row of zeros in the padding. With
  // t = 1, padded row 0 is null and padded row 1 is picture row 0.
  const auto source = [&](int r) -> const uint8_t* {
    const int y = r - t;
    return (y >= 0 && y < height) ? in + static_cast<size_t>(y) * w : nullptr;
  };
  const auto load = [&](uint8_t* dst, int r) {
    const uint8_t* src = source(r);
    if (src) {
      std::copy_n(src, w, dst);
    } else {
      std::fill_n(dst, w, uint8_t(0));
    }
  };
  for (int b = 0; b < rows; b += k) {
    load(g.data() + static_cast<size_t>(b) * w, b);
    for (int i = 1; i < k; ++i) {
      uint8_t* cur = g.data() + static_cast<size_t>(b + i) * w;
      const uint8_t* prev = cur - w;
      const uint8_t* src = source(b + i);
      if (src) {
        for (size_t x = 0; x < w; ++x) cur[x] = std::max(prev[x], src[x]);
      } else {
        // The maximum with a row of zeros is the previous row itself, so a copy is enough.
        std::copy_n(prev, w, cur);
      }
    }
    load(h.data() + static_cast<size_t>(b + k - 1) * w, b + k - 1);
    for (int i = k - 2; i >= 0; --i) {
      uint8_t* cur = h.data() + static_cast<size_t>(b + i) * w;
      const uint8_t* next = cur + w;
      const uint8_t* src = source(b + i);
      if (src) {
        for (size_t x = 0; x < w; ++x) cur[x] = std::max(next[x], src[x]);
      } else {
        std::copy_n(next, w, cur);
      }
    }
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* hr = h.data() + static_cast<size_t>(y) * w;
    const uint8_t* gr = g.data() + static_cast<size_t>(y + k - 1) * w;
    uint8_t* o = out + static_cast<size_t>(y) * w;
    for (size_t x = 0; x < w; ++x) o[x] = std::max(hr[x], gr[x]);
  }
}

}  // namespace SignatureDetail

// ---- the store ----------------------------------------------------------------

namespace SignatureAssets {

namespace {

const QString kUserManifest = QStringLiteral("manifest.json");

// Only regular files are read: a pipe or a device would block or never end.
std::optional<QByteArray> readRegularFile(const QString& path) {
  // isFile() follows links, so a link to a regular file passes. Where a link may lead is checked
  // separately, by insideUserFolder().
  if (!QFileInfo(path).isFile()) return std::nullopt;
  return Platform::readFile(path, kMaxManifestBytes);
}

// A missing path, an unreadable file and a manifest that does not decode all give nothing, which
// lets load() treat its candidates alike.
std::optional<SignatureManifest> readManifest(const std::optional<QString>& path) {
  if (!path) return std::nullopt;
  const std::optional<QByteArray> bytes = readRegularFile(*path);
  if (!bytes) return std::nullopt;
  return SignatureManifest::decode(*bytes);
}

bool folderExists(const QString& folder) { return !folder.isEmpty() && QFileInfo(folder).isDir(); }

// A path in the user folder whose file, links resolved, lies inside that
// folder; a link pointing out of it reads as missing.
std::optional<QString> insideUserFolder(const QString& folder, const std::optional<QString>& path) {
  // An absent path passes through as absent, so callers can hand over the result of a join without
  // testing it first.
  if (!path || !Platform::liesInside(folder, *path)) return std::nullopt;
  return path;
}

// The last path component of a file text ("" for none).
QString lastComponent(const QString& file) {
  // "assets/signatures/a.png" gives "a.png", and a text ending in a slash gives "". image() needs
  // the bare name because the user folder keeps its pictures without subfolders.
  const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? file : file.mid(slash + 1);
}

QImage loadPicture(const std::optional<QString>& path) {
  if (!path || !QFileInfo(*path).isFile()) return {};
  return Platform::loadImageFile(*path);
}

}  // namespace

// Only works out the path; importLogo() creates the folder when it first needs it. An empty result
// means there is no usable place, and load(), image() and importLogo() each take an empty folder
// as having none.
QString userDir() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  QString base = data;
  if (base.isEmpty()) {
    const std::optional<QString> own =
        SignatureDetail::privateFolder(QDir::tempPath(), QStringLiteral("vesk-tolv-%1").arg(::geteuid()));
    if (!own) return {};
    base = *own;
  }
  return QDir(base).filePath(QStringLiteral("VESK TOLV/signatures"));
}

// The built-in manifest is required: without one the result is nothing, even when user entries
// exist. The user manifest is optional, and when it is missing, links out of its folder or does
// not decode, the built-in list comes back unchanged.
std::optional<SignatureManifest> load(const LooksRoot& root, const QString& userFolder, const QString& resources) {
  std::vector<std::optional<QString>> candidates;
  if (root) {
    candidates.push_back(Platform::safeJoin(*root, QStringLiteral("assets/signatures/manifest.json")));
    candidates.push_back(Platform::safeJoin(*root, QStringLiteral("signatures/manifest.json")));
  }
  if (folderExists(resources)) {
    candidates.push_back(Platform::safeJoin(resources, QStringLiteral("signatures/manifest.json")));
    candidates.push_back(Platform::safeJoin(resources, QStringLiteral("assets/signatures/manifest.json")));
  }
  std::optional<SignatureManifest> manifest;
  // Order is priority: the looks root comes before the resources, and a manifest that fails to
  // decode does not end the search.
  for (const auto& candidate : candidates) {
    manifest = readManifest(candidate);
    if (manifest) break;
  }
  if (!manifest) return std::nullopt;
  if (userFolder.isEmpty()) return manifest;

  const std::optional<QString> userPath = insideUserFolder(userFolder, Platform::safeJoin(userFolder, kUserManifest));
  if (!userPath) return manifest;
  const std::optional<QByteArray> bytes = readRegularFile(*userPath);
  if (!bytes) return manifest;
  const std::optional<UserSignatureFile> user = UserSignatureFile::decode(*bytes);
  if (!user) return manifest;

  std::set<QString> builtin;
  for (const SignatureAsset& a : manifest->signatures) builtin.insert(a.id);
  for (const SignatureAsset& a : user->signatures) {
    // A user entry cannot replace a built-in one: with an id the manifest already has, it is
    // dropped. importLogo() avoids such ids for this reason.
    if (builtin.count(a.id) || !SignatureDetail::isSafeUserEntry(a)) continue;
    manifest->signatures.push_back(a);
  }
  return manifest;
}

// Tries the looks root with the full file text, then the "signatures" folders and the user folder
// with the bare file name. A candidate that is missing or does not decode is passed over; a null
// picture means that none loaded.
QImage image(const SignatureAsset& asset, const LooksRoot& root, const QString& userFolder, const QString& resources) {
  const QString last = lastComponent(asset.file);
  std::vector<std::optional<QString>> candidates;
  if (root) {
    candidates.push_back(Platform::safeJoin(*root, asset.file));
    candidates.push_back(Platform::safeJoin(*root, QStringLiteral("signatures/") + last));
  }
  if (folderExists(resources)) candidates.push_back(Platform::safeJoin(resources, QStringLiteral("signatures/") + last));
  if (!userFolder.isEmpty()) candidates.push_back(insideUserFolder(userFolder, Platform::safeJoin(userFolder, last)));
  for (const auto& candidate : candidates) {
    QImage picture = loadPicture(candidate);
    if (!picture.isNull()) return picture;
  }
  return {};
}

// ---- slug -----------------------------------------------------------------------

namespace {

// Full Unicode case mapping through ICU (root locale); the text unchanged
// when ICU fails.
QString mapCase(const QString& text, bool upper) {
  if (text.isEmpty()) return text;
  const auto* src = reinterpret_cast<const UChar*>(text.utf16());
  // The length is capped at a quarter of the int32 range so that three times it plus 16 still fits
  // the int32 capacity ICU takes.
  const int32_t srcLen = static_cast<int32_t>(std::min<qsizetype>(text.size(), std::numeric_limits<int32_t>::max() / 4));
  std::vector<UChar> dst(static_cast<size_t>(srcLen) * 3 + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = upper ? u_strToUpper(dst.data(), static_cast<int32_t>(dst.size()), src, srcLen, "", &status)
                    : u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src, srcLen, "", &status);
  // Case mapping can lengthen text, as "ß" becomes "SS". On overflow ICU returns the length it
  // needs, so the second attempt has room. The status must be reset first, since ICU functions do
  // nothing when handed a failed one.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<size_t>(n) + 1, 0);
    status = U_ZERO_ERROR;
    n = upper ? u_strToUpper(dst.data(), static_cast<int32_t>(dst.size()), src, srcLen, "", &status)
              : u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src, srcLen, "", &status);
  }
  if (U_FAILURE(status)) return text;
  return QString(reinterpret_cast<const QChar*>(dst.data()), n);
}

// Numeric type covers more than the decimal digits, so characters such as "½" count as part of a
// word too.
bool isLetterOrNumber(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Tests the main block of CJK ideographs only; kana, hangul and the extension blocks do not count.
// importLogo() uses it to choose the form of a logo's display name.
bool hasCjkIdeograph(const QString& text) {
  for (char32_t c : text.toUcs4()) {
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  }
  return false;
}

}  // namespace

// Collects runs of letters and numbers and joins them with hyphens, so there is none at either end
// and never two in a row: "My Logo_v2 (final)" gives "my-logo-v2-final". Letters of other scripts
// are kept. Text without a letter or number gives an empty slug, which importLogo() replaces.
QString slug(const QString& text) {
  const QString lower = mapCase(text, /*upper=*/false);
  QStringList pieces;
  QString piece;
  // Walking code points instead of UTF-16 units keeps a character beyond the basic plane whole, so
  // it is classified as one letter.
  for (char32_t c : lower.toUcs4()) {
    if (isLetterOrNumber(static_cast<UChar32>(c))) {
      piece += QString::fromUcs4(&c, 1);
    } else if (!piece.isEmpty()) {
      pieces << piece;
      piece.clear();
    }
  }
  if (!piece.isEmpty()) pieces << piece;
  return pieces.join(QLatin1Char('-'));
}

// ---- logo import ----------------------------------------------------------------

namespace {

// The weights add up to 1, so the result runs from 0 to 255. On premultiplied pixels a fully
// transparent one counts as black.
double luma8(const uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

// Renames an undecodable manifest aside ("manifest.json.bad-N"); false when
// that fails.
bool moveAside(const QString& folder, const QString& path) {
  for (int n = 1; n < 10000; ++n) {
    const QString aside = QDir(folder).filePath(kUserManifest + QStringLiteral(".bad-%1").arg(n));
    // exists() follows links and is false for a dangling one, so links are tested separately. The
    // first free name decides: if the rename to it fails, no other is tried.
    if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink()) continue;
    return QFile::rename(path, aside);
  }
  return false;
}

}  // namespace

// All picture work comes before the first write, so an unsuitable picture leaves the user folder
// untouched. Every failure, exceptions included, comes back as nothing.
std::optional<SignatureAsset> importLogo(const QString& path, const LooksRoot& root, const QString& userFolder) {
  try {
    // 1-3: the picture, worked at most 1600 pixels on its longer side.
    const QImage source = Platform::loadImageFile(path);
    if (source.isNull() || source.width() < 1 || source.height() < 1) return std::nullopt;
    const int w0 = source.width(), h0 = source.height();
    // Large pictures are scaled down and small ones are never enlarged: 4000 x 1000 gives s = 0.4
    // and 1600 x 400. A 5000 x 1 line would round to a height of 0, hence the minimum of 1.
    const double s = std::min(1600.0 / std::max(w0, h0), 1.0);
    const int W = std::max(static_cast<int>(std::round(s * w0)), 1);
    const int H = std::max(static_cast<int>(std::round(s * h0)), 1);
    QImage drawn(W, H, QImage::Format_RGBA8888_Premultiplied);
    if (drawn.isNull()) return std::nullopt;
    drawn.fill(Qt::transparent);
    {
      const QImage scaled = (W == w0 && H == h0)
                                ? source
                                : source.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      // The inner scope ends the painter before the pixels of `drawn` are read below.
      QPainter painter(&drawn);
      if (!painter.isActive()) return std::nullopt;
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawImage(QRectF(0, 0, W, H), scaled);
    }

    // 4-5: statistics and the ink source.
    const size_t count = static_cast<size_t>(W) * static_cast<size_t>(H);
    int aMin = 255, aMax = 0;
    double lumaSum = 0;
    for (int y = 0; y < H; ++y) {
      const uint8_t* row = drawn.constScanLine(y);
      for (int x = 0; x < W; ++x) {
        const uint8_t* p = row + 4 * x;
        aMin = std::min<int>(aMin, p[3]);
        aMax = std::max<int>(aMax, p[3]);
        lumaSum += luma8(p) / 255;
      }
    }
    const double m = lumaSum / static_cast<double>(count);
    // Alpha describes the ink only if some pixel is at least slightly transparent and some pixel
    // is visible. An opaque photo has aMin = 255 and goes by luma. So does a fully transparent
    // picture, whose luma is 0 everywhere, which leaves no ink and ends the import.
    const bool alphaSource = aMin < 250 && aMax > 20;

    // 6-7: the ink map and its bounding box.
    std::vector<uint8_t> ink(count);
    int minX = W, minY = H, maxX = -1, maxY = -1;
    for (int y = 0; y < H; ++y) {
      const uint8_t* row = drawn.constScanLine(y);
      for (int x = 0; x < W; ++x) {
        const uint8_t* p = row + 4 * x;
        double v;
        if (alphaSource) {
          v = p[3] / 255.0;
        } else {
          const double L = luma8(p) / 255;
          // The mean tells the background: a dark picture has light ink, a light one dark ink. For
          // a black logo on white with a mean of 0.9, a black pixel gives 1 and a white one 0.
          v = m < 0.5 ? L : 1 - L;
        }
        const uint8_t b = static_cast<uint8_t>(std::min(std::max(std::round(v * 255), 0.0), 255.0));
        ink[static_cast<size_t>(y) * W + x] = b;
        // 6 is the lowest value that logoCoverage() does not level to 0, so fainter noise does not
        // widen the box.
        if (b >= 6) {
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        }
      }
    }
    // No pixel reached the threshold, so there is no box to crop and nothing to import.
    if (maxX < 0) return std::nullopt;

    // 8: the crop with its border.
    const int border = std::max(static_cast<int>(std::round(0.004 * std::max(W, H))), 4);
    const int x0 = std::max(minX - border, 0), x1 = std::min(maxX + border, W - 1);
    const int y0 = std::max(minY - border, 0), y1 = std::min(maxY + border, H - 1);
    const int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    std::vector<uint8_t> crop(static_cast<size_t>(cw) * ch);
    for (int y = 0; y < ch; ++y) {
      std::copy_n(ink.data() + static_cast<size_t>(y0 + y) * W + x0, cw, crop.data() + static_cast<size_t>(y) * cw);
    }

    // 9-12: kind, output size, resampling and levels.
    const QString base = QFileInfo(path).completeBaseName();
    const QString baseLower = mapCase(base, false);
    // The words count anywhere in the file name, whatever their case: "Acme Lockup.png" is a
    // wordmark. The choice sets both the output size and the "kind" of the entry.
    const bool wordmark = baseLower.contains(QLatin1String("word")) || baseLower.contains(QLatin1String("lockup"));
    int outW = 0, outH = 0;
    SignatureDetail::logoOutputSize(wordmark, cw, ch, outW, outH);
    const std::vector<uint8_t> coverage = SignatureDetail::logoCoverage(crop, cw, ch, outW, outH);

    // 13: white at alpha o, premultiplied, as PNG.
    QByteArray pixels(static_cast<qsizetype>(coverage.size()) * 4, Qt::Uninitialized);
    // White premultiplied by alpha o is o in every channel, so all four bytes of a pixel are the
    // coverage.
    for (size_t i = 0; i < coverage.size(); ++i) std::fill_n(pixels.data() + 4 * i, 4, static_cast<char>(coverage[i]));
    const QImage logo = makeCG(pixels, outW, outH);
    if (logo.isNull()) return std::nullopt;
    const QByteArray png = Platform::encodePNG(logo);
    if (png.isEmpty()) return std::nullopt;

    // 14-15: the folder and its manifest.
    if (userFolder.isEmpty() || !QDir().mkpath(userFolder) || !QFileInfo(userFolder).isDir()) return std::nullopt;
    const std::optional<QString> manifestPath = Platform::safeJoin(userFolder, kUserManifest);
    if (!manifestPath) return std::nullopt;
    UserSignatureFile list;
    const QFileInfo manifestInfo(*manifestPath);
    // A dangling link does not exist for exists() but still occupies the name, so it is handled
    // here as well.
    if (manifestInfo.exists() || manifestInfo.isSymLink()) {
      // A manifest that links out of the folder is never read nor written
      // through: it is moved aside like a damaged one.
      const std::optional<QByteArray> bytes =
          insideUserFolder(userFolder, manifestPath) ? readRegularFile(*manifestPath) : std::nullopt;
      std::optional<UserSignatureFile> decoded;
      if (bytes) decoded = UserSignatureFile::decode(*bytes);
      if (decoded) {
        list = std::move(*decoded);
      } else if (!moveAside(userFolder, *manifestPath)) {
        return std::nullopt;  // never write over a file we could not keep
      }
    }

    // 16-18: a free id.
    QString baseId = slug(base);
    if (baseId.isEmpty()) baseId = QStringLiteral("custom-logo");
    std::set<QString> taken;
    for (const SignatureAsset& a : list.signatures) taken.insert(a.id);
    // Built-in ids count as taken because load() would drop a user entry that repeats one. When no
    // manifest loads, the ids of the user's own list still count.
    if (const std::optional<SignatureManifest> merged = load(root, userFolder)) {
      for (const SignatureAsset& a : merged->signatures) taken.insert(a.id);
    }
    // The picture's file name is tested as well as the ids, so a PNG that no entry mentions is not
    // overwritten.
    const auto isTaken = [&](const QString& id) {
      if (taken.count(id)) return true;
      const QFileInfo png(QDir(userFolder).filePath(id + QStringLiteral(".png")));
      return png.exists() || png.isSymLink();
    };
    QString id = baseId;
    // For the base "logo" the candidates are "logo", "logo-2", "logo-3" and so on, up to a fixed
    // limit that ends the search.
    for (int n = 2; isTaken(id); ++n) {
      if (n > 1'000'000) return std::nullopt;
      id = baseId + QStringLiteral("-%1").arg(n);
    }

    // 19: the picture.
    const QString pngPath = QDir(userFolder).filePath(id + QStringLiteral(".png"));
    // The writer reports an error as text, so an empty result means success. The picture goes
    // first so that the manifest never names a file that was not written.
    if (!Platform::writeFileAtomic(pngPath, png).isEmpty()) return std::nullopt;

    // 20: the entry; without a written manifest the import fails and the new
    // picture goes again, so no caller selects an id that does not load.
    const QString name = hasCjkIdeograph(base) ? base : QStringLiteral("ROWNEL ") + mapCase(base, true);
    // The file text follows the built-in layout although the picture lies directly in the user
    // folder; image() finds it there by its last component.
    SignatureAsset asset(id, name, QStringLiteral("assets/signatures/") + id + QStringLiteral(".png"),
                         wordmark ? QStringLiteral("wordmark") : QStringLiteral("mark"));
    list.signatures.push_back(asset);
    const QByteArray encoded = list.encode();
    if (encoded.isEmpty() || !Platform::writeFileAtomic(*manifestPath, encoded).isEmpty()) {
      QFile::remove(pngPath);
      return std::nullopt;
    }
    return asset;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- styling ----------------------------------------------------------------------

int stylePad(int markW, double dstWidth, double outlineCanvasPx) {
  // Written as !(x > 0) so that NaN, for which every comparison is false, ends here too.
  if (markW < 1 || !(dstWidth > 0) || !(outlineCanvasPx > 0)) return 0;
  const double t = std::round(outlineCanvasPx * (static_cast<double>(markW) / dstWidth));
  if (!(t > 0)) return 0;
  // Compared as a double, so a huge or infinite value meets the cap without being cast to int.
  return t < 80 ? static_cast<int>(t) : 80;
}

namespace {

// The alpha plane of a picture drawn into a zeroed premultiplied bitmap;
// empty when it cannot be drawn.
std::vector<uint8_t> alphaPlane(const QImage& picture) {
  if (picture.format() == QImage::Format_RGBA8888_Premultiplied) {
    // Already the working format: drawing it into a zeroed bitmap of its own
    // size gives the same bytes.
    const int w = picture.width(), h = picture.height();
    std::vector<uint8_t> alpha(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = picture.constScanLine(y);
      uint8_t* out = alpha.data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) out[x] = row[4 * x + 3];
    }
    return alpha;
  }
  const QByteArray rgba = Platform::premultipliedRgba(picture);
  const size_t count = static_cast<size_t>(picture.width()) * static_cast<size_t>(picture.height());
  // A buffer of another size means the conversion failed; the empty plane tells style() and
  // weight() to return the mark as it is.
  if (static_cast<size_t>(rgba.size()) != count * 4) return {};
  std::vector<uint8_t> alpha(count);
  for (size_t i = 0; i < count; ++i) alpha[i] = static_cast<uint8_t>(rgba[static_cast<qsizetype>(4 * i + 3)]);
  return alpha;
}

}  // namespace

// Recolours a mark in black or white with an outline of the opposite colour; only its alpha is
// used. The result is t pixels larger on every side, so it belongs over `rect` widened by
// rect.width() x t / mark width. Auto picks one colour for the whole mark, Adapt one for each
// pixel. Without a usable background both give white ink.
QImage style(const QImage& mark, std::optional<std::span<const uint16_t>> background, int canvas,
             const QRectF& rect, const QString& ink, double outline) {
  const SignInk rule = signInkFromText(ink.toUpper()).value_or(SignInk::Auto);
  const int w = mark.width(), h = mark.height();
  if (mark.isNull() || w < 1 || h < 1) return {};
  const std::vector<uint8_t> alpha = alphaPlane(mark);
  if (alpha.empty()) return mark;

  const double rw = rect.width(), rh = rect.height();
  const int t = rw > 0 ? stylePad(w, rw, outline) : 0;
  const int pw = w + 2 * t, ph = h + 2 * t;
  const size_t plane = static_cast<size_t>(pw) * static_cast<size_t>(ph);

  // M is the mark's coverage, set t pixels in from each edge so that the outline has room to grow
  // around it.
  std::vector<uint8_t> M(plane, 0);
  for (int y = 0; y < h; ++y) {
    std::copy_n(alpha.data() + static_cast<size_t>(y) * w, w, M.data() + static_cast<size_t>(t + y) * pw + t);
  }
  std::vector<uint8_t> O;
  if (t >= 1) {
    // A pass along the rows followed by one down the columns gives the maximum over a square of
    // side 2t + 1. With t = 1 a single covered pixel becomes a 3 x 3 block.
    std::vector<uint8_t> rows(plane);
    std::vector<uint8_t> scratch;
    for (int y = 0; y < ph; ++y) {
      const size_t off = static_cast<size_t>(y) * pw;
      SignatureDetail::runningMax(M.data() + off, rows.data() + off, pw, 1, t, scratch);
    }
    O.resize(plane);
    SignatureDetail::runningMaxRows(rows.data(), O.data(), pw, ph, t);
  } else {
    O = M;
  }

  // The background luma under a plane pixel, once the styled picture is
  // placed over the rect widened by the border; computed only where a rule
  // reads it.
  bool haveY = false;
  const uint16_t* bg = nullptr;
  std::vector<int> ixs, iys;
  if (background && canvas >= 1 && rw > 0 && rh > 0) {
    // Four samples per pixel, counted in 64 bits so that a large canvas cannot overflow: 820 x 820
    // needs 2,689,600. A shorter background is treated as none.
    const uint64_t need = static_cast<uint64_t>(canvas) * static_cast<uint64_t>(canvas) * 4;
    if (background->size() >= need) {
      haveY = true;
      bg = background->data();
      // The border in canvas pixels: with rw = 120, w = 600 and t = 10 it is 2.
      const double a = rw * t / w;
      ixs.resize(pw);
      iys.resize(ph);
      for (int l = 0; l < pw; ++l) {
        const double cx = std::trunc(rect.x() - a + (rw + 2 * a) * (l + 0.5) / pw);
        // -1 marks a column that falls outside the canvas; lumaRow() gives it luma 0, so Adapt
        // uses white ink there.
        ixs[l] = (cx >= 0 && cx < canvas) ? static_cast<int>(cx) : -1;
      }
      for (int k = 0; k < ph; ++k) {
        const double cy = std::trunc(rect.y() - a + (rh + 2 * a) * (k + 0.5) / ph);
        iys[k] = (cy >= 0 && cy < canvas) ? static_cast<int>(cy) : -1;
      }
    }
  }
  // Luma of plane row k, recomputed only when the row samples another canvas
  // row, and once per run of columns that sample the same canvas pixel.
  std::vector<double> rowY(static_cast<size_t>(pw), 0.0);
  // -2 cannot occur in iys, whereas -1 stands for a row outside the canvas, so the first call
  // always fills the row.
  int rowYFor = -2;
  const auto lumaRow = [&](int k) -> const double* {
    if (iys[k] == rowYFor) return rowY.data();
    rowYFor = iys[k];
    if (rowYFor < 0) {
      std::fill(rowY.begin(), rowY.end(), 0.0);
      return rowY.data();
    }
    const uint16_t* line = bg + static_cast<size_t>(rowYFor) * static_cast<size_t>(canvas) * 4;
    for (int l = 0; l < pw; ++l) {
      if (l > 0 && ixs[l] == ixs[l - 1]) {
        rowY[l] = rowY[l - 1];
      } else if (ixs[l] < 0) {
        rowY[l] = 0.0;
      } else {
        const uint16_t* p = line + static_cast<size_t>(ixs[l]) * 4;
        rowY[l] = 0.2126 * p[0] / 65535 + 0.7152 * p[1] / 65535 + 0.0722 * p[2] / 65535;
      }
    }
    return rowY.data();
  };

  bool autoBlack = false;
  if (rule == SignInk::Auto && haveY) {
    double sum = 0;
    size_t n = 0;
    for (int k = 0; k < ph; ++k) {
      const uint8_t* mr = M.data() + static_cast<size_t>(k) * pw;
      const double* yr = nullptr;
      for (int l = 0; l < pw; ++l) {
        // Only pixels more than half covered count, so the soft edge does not sway the mean. The
        // luma row is fetched at the first such pixel, which leaves empty rows free of cost.
        if (mr[l] > 128) {
          if (!yr) yr = lumaRow(k);
          sum += yr[l];
          ++n;
        }
      }
    }
    // A mean luma of 0.7 gives black ink and 0.3 white. A mark so faint that no pixel counts keeps
    // white, and the test of n avoids a division by zero.
    autoBlack = n > 0 && sum / static_cast<double>(n) > 0.5;
  }

  // The pixel depends only on the two coverages and the colour, so each
  // combination is worked out once: the ink layer (coverage e) over the
  // outline layer (coverage f), premultiplied.
  std::vector<uint8_t> table(2 * 256 * 256 * 2);
  for (int black = 0; black < 2; ++black) {
    const double g = black ? 0 : 255, o = black ? 255 : 0;
    for (int mv = 0; mv < 256; ++mv) {
      for (int ov = 0; ov < 256; ++ov) {
        uint8_t* cell = table.data() + ((static_cast<size_t>(black) * 256 + mv) * 256 + ov) * 2;
        cell[0] = cell[1] = 0;
        if (mv == 0 && ov == 0) continue;
        const double e = mv / 255.0, f = ov / 255.0;
        const double al = e + f * (1 - e);
        if (al <= 0) continue;
        // White ink at 128 over a full outline gives e = 0.502, f = 1 and al = 1, so the cell is
        // grey 128 with alpha 255: half white over black.
        cell[0] = static_cast<uint8_t>(std::min(std::max(std::round(al * ((e * g + (1 - e) * f * o) / al)), 0.0), 255.0));
        cell[1] = static_cast<uint8_t>(std::min(std::round(al * 255), 255.0));
      }
    }
  }

  // The output bitmap (what makeCG would wrap: premultiplied RGBA8), written
  // in place.
  QImage result(pw, ph, QImage::Format_RGBA8888_Premultiplied);
  if (result.isNull()) return {};
  result.fill(Qt::transparent);
  // Adapt without a background comes out false here and therefore draws white.
  const bool fixedBlack = rule == SignInk::Black || (rule == SignInk::Auto && autoBlack);
  const bool adapt = rule == SignInk::Adapt && haveY;
  for (int k = 0; k < ph; ++k) {
    const size_t rowOff = static_cast<size_t>(k) * pw;
    const double* yr = adapt ? lumaRow(k) : nullptr;
    uint8_t* dst = result.scanLine(k);
    for (int l = 0; l < pw; ++l) {
      const size_t i = rowOff + static_cast<size_t>(l);
      // Such pixels stay transparent from the fill above.
      if (M[i] == 0 && O[i] == 0) continue;
      const bool black = adapt ? yr[l] > 0.5 : fixedBlack;
      const uint8_t* cell = table.data() + ((static_cast<size_t>(black) * 256 + M[i]) * 256 + O[i]) * 2;
      uint8_t* px = dst + 4 * l;
      px[0] = px[1] = px[2] = cell[0];
      px[3] = cell[1];
    }
  }
  return result;
}

// Thickens a mark for amounts above 0 and thins it below 0, by taking the maximum or minimum of
// its alpha over a disc of radius r, 1 to 4 pixels. The picture keeps its size, so strokes cannot
// grow past its edge. A changed mark comes back white, whereas an unchanged one keeps its own
// colours.
QImage weight(const QImage& mark, double amount) {
  const double a = std::isnan(amount) ? 0.0 : std::min(std::max(amount, -1.0), 1.0);
  // An amount of 0.1 rounds to radius 0 and returns the mark untouched; 0.125 is the first that
  // gives 1, and 0.5 gives 2.
  const int r = static_cast<int>(std::round(std::fabs(a) * 4));
  if (r < 1) return mark;
  const int w = mark.width(), h = mark.height();
  if (mark.isNull() || w < 1 || h < 1) return mark;
  const std::vector<uint8_t> alpha = alphaPlane(mark);
  if (alpha.empty()) return mark;
  const bool thicker = a > 0;
  // The disc as rows: row dy spans dx in [-half(dy), half(dy)]. Each distinct
  // half-width gets one horizontally filtered plane (pixels outside the
  // picture are skipped, which the neutral padding of the running filter
  // gives); a pixel is then the extreme of 2r + 1 of those rows.
  std::vector<int> half(2 * r + 1);
  // Radius 2 gives half-widths 0 1 2 1 0 and radius 4 gives 0 2 3 3 4 3 3 2 0.
  for (int dy = -r; dy <= r; ++dy) half[dy + r] = static_cast<int>(std::floor(std::sqrt(double(r * r - dy * dy))));
  const size_t count = alpha.size();
  std::vector<std::vector<uint8_t>> planes(r + 1);
  std::vector<uint8_t> scratch, flipped;
  for (int dy = 0; dy <= r; ++dy) {
    const int hw = half[dy + r];
    // Rows of equal half-width share a plane: at radius 4 the rows 1 and 2 both use 3. Planes are
    // never empty once filled, so emptiness marks one still to do; negative rows need no pass of
    // their own because the disc is symmetric.
    if (!planes[hw].empty()) continue;
    planes[hw].resize(count);
    for (int y = 0; y < h; ++y) {
      const uint8_t* in = alpha.data() + static_cast<size_t>(y) * w;
      uint8_t* out = planes[hw].data() + static_cast<size_t>(y) * w;
      if (thicker) {
        SignatureDetail::runningMax(in, out, w, 1, hw, scratch);
      } else {
        // min(x) = 255 - max(255 - x), with 255 neutral at the edges.
        flipped.resize(static_cast<size_t>(w));
        for (int x = 0; x < w; ++x) flipped[x] = static_cast<uint8_t>(255 - in[x]);
        SignatureDetail::runningMax(flipped.data(), out, w, 1, hw, scratch);
        for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(255 - out[x]);
      }
    }
  }
  QByteArray out(static_cast<qsizetype>(count) * 4, Qt::Uninitialized);
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
  std::vector<uint8_t> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::copy_n(alpha.data() + static_cast<size_t>(y) * w, w, row.data());
    // Rows above or below the picture are skipped: at y = 0 with r = 2 only dy = 0 to 2 are read.
    // Thinning therefore does not eat into a stroke merely because it touches the edge.
    for (int dy = std::max(-r, -y); dy <= std::min(r, h - 1 - y); ++dy) {
      const uint8_t* src = planes[half[dy + r]].data() + static_cast<size_t>(y + dy) * w;
      if (thicker) {
        for (int x = 0; x < w; ++x) row[x] = std::max(row[x], src[x]);
      } else {
        for (int x = 0; x < w; ++x) row[x] = std::min(row[x], src[x]);
      }
    }
    uint8_t* o = dst + 4 * static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) std::fill_n(o + 4 * x, 4, row[x]);
  }
  return makeCG(out, w, h);
}

}  // namespace SignatureAssets
