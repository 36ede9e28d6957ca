// Working photo and looks: opening the photo at its working size, the sample
// photo, look files, the demo look, built-in looks and the look-DNA line.
#include "vesk_model.h"

#include "vesk_core.h"

#include <QFileInfo>
#include <QImageReader>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Look files are text; a larger file is not a look anyone made by hand and
// would stall the main thread.
constexpr qint64 kMaxLookBytes = qint64(256) << 20;
// dnaMatch also uses this limit for the length of the reply, so a claimed length above 64 MiB is
// refused before a buffer is allocated for it.
constexpr qint64 kMaxDnaLibraryBytes = qint64(64) << 20;

// The bytes of a regular file when they are strict UTF-8 (QString::fromUtf8
// would swap bad bytes silently, and a FIFO would block the read).
std::optional<std::string> readUtf8File(const QString& path, qint64 maxBytes) {
  if (path.isEmpty() || !QFileInfo(path).isFile()) return std::nullopt;
  const std::optional<QByteArray> bytes = Platform::readFile(path, maxBytes);
  // A failed read and bad encoding give the same empty result, so callers report both with one
  // message.
  if (!bytes || !Platform::isStrictUtf8(*bytes)) return std::nullopt;
  return bytes->toStdString();
}

// An empty folder gives an empty path, which the callers treat as a missing file. Joining anyway
// would give "/sample.jpg", a path at the root of the file system.
QString resourcePath(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return {};
  return folder + QLatin1Char('/') + name;
}

}  // namespace

// ---- pixels ------------------------------------------------------------------------------------

void VeskModel::packStraightRgb(const uint8_t* rgba, uint8_t* rgb, size_t pixels) {
  // Divides alpha back out, rounding down: a stored 64 at alpha 128 becomes 64 * 255 / 128 = 127.
  // Alpha 255 needs no division, and alpha 0 would divide by zero, so both copy the bytes as they
  // are. The clamp catches a colour stored above its alpha, which would otherwise wrap in the
  // 8-bit cast.
  for (size_t i = 0; i < pixels; ++i, rgba += 4, rgb += 3) {
    const unsigned a = rgba[3];
    if (a == 255 || a == 0) {
      rgb[0] = rgba[0];
      rgb[1] = rgba[1];
      rgb[2] = rgba[2];
    } else {
      for (int c = 0; c < 3; ++c) {
        const unsigned v = unsigned(rgba[c]) * 255u / a;
        rgb[c] = uint8_t(v < 255u ? v : 255u);
      }
    }
  }
}

// Alpha is read from rgba and never written, so the caller must fill the destination with the
// right alpha first; applyCube does so by starting from a copy of origRGBA_. Adding 127 rounds to
// nearest: 127 at alpha 128 gives (16256 + 127) / 255 = 64, the value packStraightRgb started
// from.
void VeskModel::unpackPremultipliedRgb(const uint8_t* rgb, uint8_t* rgba, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, rgba += 4, rgb += 3) {
    const unsigned a = rgba[3];
    if (a == 255) {
      rgba[0] = rgb[0];
      rgba[1] = rgb[1];
      rgba[2] = rgb[2];
    } else if (a == 0) {
      rgba[0] = rgba[1] = rgba[2] = 0;
    } else {
      for (int c = 0; c < 3; ++c) rgba[c] = uint8_t((unsigned(rgb[c]) * a + 127u) / 255u);
    }
  }
}

// ---- opening a photo -------------------------------------------------------------------------

QSize VeskModel::workingSize(int width, int height, int maxDim) {
  // An invalid size gives an empty QSize. The scale is capped at 1, so a small photo is never
  // enlarged.
  if (width < 1 || height < 1) return {};
  const double longest = double(std::max(width, height));
  const double s = std::min(double(maxDim) / longest, 1.0);
  const auto side = [s](int v) {
    // With a cap of 2048, 6000 × 4000 becomes 2048 × 1365. A very thin photo would round to zero
    // on its short side (10000 × 2 capped at 1000 gives 0.2), so each side is kept at 1 or more.
    const double r = std::round(s * double(v));
    return r > 1 ? int(r) : 1;
  };
  return {side(width), side(height)};
}

// Replaces the photo and resets what belonged to the old one: project, look, offsets, variants,
// elements and selection. Nothing but the status line changes until decoding has succeeded, so a
// bad file leaves the current photo in place.
void VeskModel::load(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  bool readerFound = false;
  const QImage decoded = path.isEmpty() ? QImage() : Platform::loadImageFile(path, &readerFound);
  if (decoded.isNull()) {
    // No reader takes the file, or one does and the read fails.
    assignStatus((readerFound ? QStringLiteral("Could not decode ") : QStringLiteral("Could not open ")) + name +
                 QLatin1Char('.'));
    return;
  }

  const QSize size = workingSize(decoded.width(), decoded.height(), maxDim_);
  const int W = size.width(), H = size.height();
  std::vector<uint8_t> buffer(size_t(W) * size_t(H) * 4, 0);
  {
    // Area averaging for the cap: a bilinear transform would alias.
    const QImage working = size == decoded.size()
                               ? decoded
                               : decoded.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QByteArray bytes = Platform::premultipliedRgba(working);
    // The copy runs only when the byte count is exactly W * H * 4; otherwise the buffer keeps its
    // zeros and nothing is read or written out of bounds.
    if (size_t(bytes.size()) == buffer.size()) std::memcpy(buffer.data(), bytes.constData(), buffer.size());
  }

  width_ = W;
  height_ = H;
  // The copy must come before the move, which empties the buffer. origRGBA_ stays untouched as the
  // starting point for every look, while workRGBA_ holds the current result.
  origRGBA_ = buffer;
  workRGBA_ = std::move(buffer);
  sourceCG_ = decoded;

  // The data URL is made from the working pixels, not from the decoded image, so it agrees with
  // the width_ and height_ that projectDocument uses. If encoding fails it stays unset, and
  // saveProject then refuses to save.
  const QString jpeg = Platform::jpegDataURL(makeCG(std::span<const uint8_t>(origRGBA_), W, H), 92);
  sourceDataURL_ = jpeg.isEmpty() ? OptText() : OptText(jpeg);

  assignProjectOpen(false);
  projectResult_.reset();
  cubeText_.reset();
  cubeLabel_.clear();
  assignActiveBuiltinLookID(std::nullopt);
  assignLookLine(QStringLiteral("No look · source is camera RGB"));
  assignOffsetX(0);
  assignOffsetY(0);
  assignVariants({});
  assignElements({});
  resetElementSession();
  assignSelectedElementID(std::nullopt);
  assignFragmentMode(false);
  assignSelectionRect(std::nullopt);

  // An active recipe outlives the change of photo and is rendered again on the new one; without
  // one, the plain preview is rebuilt.
  if (activeRecipe_)
    renderRecipeNow();
  else
    rebuild();
}

QStringList VeskModel::photoFilters() {
  QStringList patterns;
  for (const QByteArray& format : QImageReader::supportedImageFormats())
    patterns << QStringLiteral("*.") + QString::fromLatin1(format);
  // DNG is offered even when Qt lists no reader for it, and the check avoids a second entry when
  // it does.
  if (!patterns.contains(QStringLiteral("*.dng"))) patterns << QStringLiteral("*.dng");
  return {QStringLiteral("Images (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')')};
}

// A cancelled panel gives no path, or an empty one, and changes nothing.
void VeskModel::openPhoto() {
  const std::optional<QString> path = services_.panels->openFile(QStringLiteral("Open Photo"), photoFilters());
  if (path && !path->isEmpty()) load(*path);
}

void VeskModel::loadSample() {
  const QString path = resourcePath(resources_, QStringLiteral("sample.jpg"));
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    assignStatus(QStringLiteral("Bundled sample missing."));
    return;
  }
  load(path);
}

// ---- looks ---------------------------------------------------------------------------------------

void VeskModel::openLook() {
  const std::optional<QString> path = services_.panels->openFile(
      QStringLiteral("Open Look"),
      {QStringLiteral("Looks (*.cube *.vlt *.CUBE *.VLT *.txt *.text)")});
  if (!path || path->isEmpty()) return;
  const QString name = QFileInfo(*path).fileName();
  const std::optional<std::string> text = readUtf8File(*path, kMaxLookBytes);
  if (!text) {
    assignLookLine(QStringLiteral("Could not read ") + name + QLatin1Char('.'));
    return;
  }
  applyCube(*text, name);
}

void VeskModel::applyCube(const std::string& text, const QString& label) {
  // Cleared before anything can return early, so text from a file or the demo never keeps a
  // built-in look marked active. applyBuiltinLook has to set its id after this call for the same
  // reason.
  assignActiveBuiltinLookID(std::nullopt);
  if (width_ <= 0) return;

  // The LUT works on straight colour: a half-transparent pixel is looked up
  // at its own colour, and the result is premultiplied again so it never
  // rises above its alpha. Opaque pixels pass unchanged.
  const size_t n = size_t(width_) * size_t(height_);
  std::vector<uint8_t> rgb(n * 3);
  // The source is origRGBA_ and not workRGBA_, so a new look replaces the last one instead of
  // stacking on it.
  packStraightRgb(origRGBA_.data(), rgb.data(), n);
  int32_t size = 0;
  // Input and output are the same buffer. A rejected LUT can only spoil this scratch copy, since
  // workRGBA_ and cubeText_ are assigned after the check.
  const int32_t rc = vesk_lut_apply(text.data(), text.size(), rgb.data(), rgb.data(), n, &size);
  if (rc != 0) {
    assignLookLine(QStringLiteral("LUT rejected · ") + label);
    return;
  }
  std::vector<uint8_t> work = origRGBA_;
  unpackPremultipliedRgb(rgb.data(), work.data(), n);
  workRGBA_ = std::move(work);
  cubeText_ = text;
  cubeLabel_ = label;

  const QString match = dnaMatch(text);
  QString line = label + QStringLiteral(" · ") + QString::number(size) + QStringLiteral("³");
  if (!match.isEmpty()) line += QLatin1Char('\n') + match;
  assignLookLine(line);
  rebuild();
}

void VeskModel::demoLook() {
  const std::optional<std::string> text =
      readUtf8File(resourcePath(resources_, QStringLiteral("demo-look.cube")), kMaxLookBytes);
  if (!text) {
    assignLookLine(QStringLiteral("Bundled demo LUT missing."));
    return;
  }
  applyCube(*text, QStringLiteral("Tolv Vivid (demo)"));
}

// Goes back to the untouched pixels without decoding the photo again. An active recipe is left
// alone.
void VeskModel::clearLook() {
  cubeText_.reset();
  cubeLabel_.clear();
  assignActiveBuiltinLookID(std::nullopt);
  workRGBA_ = origRGBA_;
  assignLookLine(QStringLiteral("No look · source is camera RGB"));
  rebuild();
}

// Takes one of two paths. Without a recipe, the look's text goes through applyCube like an opened
// file. With one, the look only overrides the recipe's LUT and the recipe is rendered again. An
// unknown id is ignored.
void VeskModel::applyBuiltinLook(const QString& id) {
  if (!looksRoot_ || !lookManifest_) return;
  const auto& luts = lookManifest_->luts;
  const auto it = std::find_if(luts.begin(), luts.end(), [&](const LookLut& lut) { return lut.id == id; });
  if (it == luts.end()) return;
  const QString name = it->name;

  if (!activeRecipe_) {
    const std::optional<QString> text = LookCatalog::text(id, looksRoot_);
    if (!text) {
      assignLookLine(QStringLiteral("Could not read ") + name + QLatin1Char('.'));
      return;
    }
    applyCube(text->toStdString(), name);
    assignActiveBuiltinLookID(id);
    return;
  }
  assignRecipeLut(id);
  assignLookLine(name + QStringLiteral(" · recipe override"));
  renderRecipeNow();
}

// ---- the look-DNA line -------------------------------------------------------------------------

QString VeskModel::formatDnaMatches(const std::string& json) {
  // Checked first because the names end up in a QString, where bad bytes would be replaced
  // silently. The parse runs with exceptions off and reports failure as a discarded value.
  if (!Platform::isStrictUtf8(json)) return {};
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  for (const nlohmann::json& entry : parsed)
    if (!entry.is_object()) return {};
  QStringList parts;
  const size_t count = std::min<size_t>(parsed.size(), 3);
  // At most three entries are shown. A name "A" with distance 1.234 gives "closest: A 1.23"; a
  // missing name shows as "?" and a missing distance as 0.00.
  for (size_t i = 0; i < count; ++i) {
    const nlohmann::json& entry = parsed[i];
    const auto name = entry.find("name");
    const auto distance = entry.find("distance");
    const QString label = name != entry.end() && name->is_string()
                              ? QString::fromStdString(name->get<std::string>())
                              : QStringLiteral("?");
    const double d = distance != entry.end() && distance->is_number() ? distance->get<double>() : 0.0;
    parts << label + QString::asprintf(" %.2f", d);
  }
  return QStringLiteral("closest: ") + parts.join(QStringLiteral(" · "));
}

// Any failure gives an empty string, and applyCube then leaves the second line out.
QString VeskModel::dnaMatch(const std::string& cube) const {
  const std::optional<std::string> library =
      readUtf8File(resourcePath(resources_, QStringLiteral("dna-library.json")), kMaxDnaLibraryBytes);
  if (!library) return {};
  // Three short entries fit easily; ask again only for a longer text.
  std::vector<char> buffer(4096, '\0');
  int64_t length = vesk_dna_match_cube(cube.data(), cube.size(), library->data(), library->size(), 3,
                                       buffer.data(), buffer.size());
  if (length < 1) return {};
  if (uint64_t(length) > buffer.size()) {
    if (uint64_t(length) > uint64_t(kMaxDnaLibraryBytes)) return {};
    buffer.assign(size_t(length) + 1, '\0');
    // The second call must fit the length the first one announced. A longer answer is dropped,
    // because the buffer would not hold all of it.
    const int64_t again = vesk_dna_match_cube(cube.data(), cube.size(), library->data(), library->size(), 3,
                                              buffer.data(), size_t(length));
    if (again < 1 || again > length) return {};
    length = again;
  }
  return formatDnaMatches(std::string(buffer.data(), size_t(length)));
}
