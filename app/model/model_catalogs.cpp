// Catalog loading and the background thumbnail and swatch jobs.
#include "vesk_model.h"

#include <QDir>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Upper limits handed to Platform::readFile, in bytes: the shift by 20 turns 64 and 256 into MiB.
constexpr qint64 kMaxCatalogBytes = qint64(64) << 20;
constexpr qint64 kMaxCubeBytes = qint64(256) << 20;

// What one look job hands back, both maps keyed by look id. A look can have swatches but no
// thumbnail, for instance when no sample photo decoded.
struct LookJobOut {
  VeskModel::SwatchMap swatches;
  VeskModel::ImageMap thumbs;
};

// Works on its arguments alone, so it can run as a background job. An item that fails at any step
// is left out of the map and does not stop the others.
VeskModel::ImageMap buildMaterialThumbs(const std::vector<MaterialItem>& items, const LooksRoot& root,
                                        const QString& resources) {
  VeskModel::ImageMap thumbs;
  for (const MaterialItem& item : items) {
    // If the folder appears or vanishes while the job runs, only the remaining items are affected.
    const std::optional<QString> folder = MaterialsCatalog::directory(root, resources);  // afresh per item
    if (!folder) continue;
    const std::optional<QString> path = Platform::safeJoin(*folder, item.file);
    if (!path || !Platform::liesInside(*folder, *path)) continue;  // links out of the folder too
    const QImage picture = Platform::loadImageFile(*path);
    if (picture.isNull()) continue;
    const QSize size = VeskModel::materialThumbSize(picture.width(), picture.height());
    if (size.isEmpty()) continue;
    // materialThumbSize returns the picture's own size for small pictures, so these are neither
    // scaled nor enlarged.
    QImage thumb = size == picture.size()
                       ? picture
                       : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    thumb = thumb.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (thumb.isNull()) continue;
    thumbs[item.id] = std::move(thumb);
  }
  return thumbs;
}

// A sampled value as a byte: round(255 x v), halves away from zero, clamped
// to 0..255; NaN gives 0.
uint8_t sampleByte(double v) {
  const double r = std::round(255.0 * v);
  return r > 0.0 ? (r < 255.0 ? uint8_t(r) : uint8_t(255)) : uint8_t(0);
}

// The look thumbnail base: the sample scaled to cover 72 x 48 and centred
// (cut equally on both sides), over opaque black, as packed RGB8.
std::optional<std::vector<uint8_t>> thumbBase(const QImage& sample, int tw, int th) {
  if (sample.isNull() || sample.width() < 1 || sample.height() < 1) return std::nullopt;
  // The larger ratio makes the sample cover both sides. A 3000 x 3000 sample for 72 x 48 gives s =
  // max(0.024, 0.016) = 0.024, so cw is 3000, ch is 2000, and the crop starts at y = 500.
  const double s = std::max(double(tw) / sample.width(), double(th) / sample.height());
  // The part of the sample that lands on the canvas.
  const double cw = std::min(double(sample.width()), tw / s);
  const double ch = std::min(double(sample.height()), th / s);
  const QRectF crop((sample.width() - cw) / 2, (sample.height() - ch) / 2, cw, ch);
  // Rounding outwards to whole pixels can step over the border of the sample; the intersection
  // brings it back inside.
  const QRect cropPx = crop.toAlignedRect().intersected(sample.rect());
  if (cropPx.isEmpty()) return std::nullopt;
  const QImage part = sample.copy(cropPx).scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage canvas(tw, th, QImage::Format_RGBA8888_Premultiplied);
  if (canvas.isNull() || part.isNull()) return std::nullopt;
  // The opaque ground makes every blended pixel opaque, so the premultiplied bytes read below
  // equal the plain colour values.
  canvas.fill(Qt::black);
  {
    QPainter painter(&canvas);
    painter.drawImage(0, 0, part);
  }
  std::vector<uint8_t> rgb(size_t(tw) * size_t(th) * 3);
  size_t o = 0;
  for (int y = 0; y < th; ++y) {
    const uint8_t* row = canvas.constScanLine(y);
    for (int x = 0; x < tw; ++x) {
      rgb[o++] = row[4 * x];
      rgb[o++] = row[4 * x + 1];
      rgb[o++] = row[4 * x + 2];
    }
  }
  return rgb;
}

// Samples each look's cube once and splits the result into swatches and thumbnail. Without a
// usable sample photo it still delivers the swatches. A look whose file cannot be read or sampled
// is missing from both maps.
LookJobOut buildLookSwatches(const std::vector<QString>& sampleCandidates, const std::vector<LookLut>& luts,
                             const QString& root, int tw, int th) {
  LookJobOut out;
  QImage sample;
  for (const QString& path : sampleCandidates) {
    sample = Platform::loadImageFile(path);
    if (!sample.isNull()) break;
  }
  const std::optional<std::vector<uint8_t>> base = thumbBase(sample, tw, th);
  const size_t pixels = size_t(tw) * size_t(th);
  // One sampling per look: the eight swatch points, then every pixel of the
  // thumbnail base at c / 255. The core's 8-bit application samples the same
  // way and writes round(255 x v) clamped, so the bytes below are the ones
  // it would give, for one parse of the cube instead of two.
  std::vector<LutLab::Rgb> points(LutLab::swatchPoints.begin(), LutLab::swatchPoints.end());
  if (base) {
    // The list is built once and shared by all looks: swatch points first, then the pixels row by
    // row. With eight swatch points and a 72 x 48 base that makes 8 + 3456 = 3464 points.
    points.reserve(points.size() + pixels);
    for (size_t i = 0; i < pixels; ++i)
      points.push_back({(*base)[3 * i] / 255.0, (*base)[3 * i + 1] / 255.0, (*base)[3 * i + 2] / 255.0});
  }
  const size_t swatchCount = LutLab::swatchPoints.size();
  for (const LookLut& lut : luts) {
    const std::optional<QString> path = Platform::safeJoin(root, lut.file);
    if (!path) continue;
    const std::optional<QByteArray> bytes = Platform::readFile(*path, kMaxCubeBytes);
    if (!bytes || !Platform::isStrictUtf8(*bytes)) continue;
    // Only a view into bytes, which must therefore stay alive until samplePoints has returned.
    const std::string_view cube(bytes->constData(), size_t(bytes->size()));
    std::optional<LutLab::RgbList> sampled = LutLab::samplePoints(cube, points);
    // The fixed offsets below rely on one result per point, so a list of another length is
    // dropped.
    if (!sampled || sampled->size() != points.size()) continue;
    out.swatches[lut.id] = LutLab::RgbList(sampled->begin(), sampled->begin() + std::ptrdiff_t(swatchCount));
    if (!base) continue;
    std::vector<uint8_t> rgba(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
      // Pixel i sits behind the swatch results, hence the offset; for eight swatch points pixel 0
      // is entry 8.
      const LutLab::Rgb& c = (*sampled)[swatchCount + i];
      rgba[4 * i] = sampleByte(c[0]);
      rgba[4 * i + 1] = sampleByte(c[1]);
      rgba[4 * i + 2] = sampleByte(c[2]);
      rgba[4 * i + 3] = 255;
    }
    QImage thumb = makeCG(rgba, tw, th);
    if (!thumb.isNull()) out.thumbs[lut.id] = std::move(thumb);
  }
  return out;
}

}  // namespace

// Fits the long side to kMaterialThumbSide and keeps the aspect ratio, without enlarging. Sizes
// below 1 give an invalid QSize, which buildMaterialThumbs skips as empty.
QSize VeskModel::materialThumbSize(int width, int height) {
  if (width < 1 || height < 1) return {};
  const int longSide = std::max(width, height);
  if (longSide <= kMaterialThumbSide) return {width, height};
  const int shortSide = std::min(width, height);
  // Multiplies in 64 bits, since the product could overflow an int, and rounds down. If the limit
  // were 100, 4000 x 1000 would give 100 x 25, and 4000 x 10 would give 0 without the floor of 1.
  const int scaled = std::max(int(int64_t(shortSide) * kMaterialThumbSide / longSide), 1);
  return width >= height ? QSize(kMaterialThumbSide, scaled) : QSize(scaled, kMaterialThumbSide);
}

// Loads two independent catalogs: the look manifest, then the recipes. A failure on the recipe
// side only sets the status text; this method leaves the recipe groups as they were.
void VeskModel::loadRecipeCatalog() {
  assignLookManifest(LookCatalog::load(looksRoot_));
  StringSet brands;
  if (lookManifest_)
    for (const LookBrand& b : lookManifest_->brands) brands.insert(b.id);
  // Every brand starts open. Loading again replaces the set, so brands closed in the meantime open
  // again, and without a manifest the set is empty.
  assignOpenLookBrands(std::move(brands));

  if (!looksRoot_) {
    assignRecipeStatus(QStringLiteral("looks root not found"));
    return;
  }
  // Each step runs only if the one before gave a value, so an unusable path, a failed read and a
  // failed decode all end in the same status below.
  const std::optional<QString> path = Platform::safeJoin(*looksRoot_, QStringLiteral("looks/recipes/manifest.json"));
  const std::optional<QByteArray> bytes = path ? Platform::readFile(*path, kMaxCatalogBytes) : std::nullopt;
  std::optional<RecipeManifest> manifest = bytes ? RecipeManifest::decode(*bytes) : std::nullopt;
  if (!manifest) {
    assignRecipeStatus(QStringLiteral("recipes manifest not found"));
    return;
  }
  size_t count = 0;
  // Counted before the groups are moved away in the next statement.
  for (const RecipeGroup& g : manifest->groups) count += g.allRecipes().size();
  assignRecipes(std::move(manifest->groups));
  assignRecipeStatus(QString::number(count) + QStringLiteral(" recipes"));
}

// Builds a new map and swaps it in at the end, so thumbnails of signatures no longer in the
// manifest drop out. Without a manifest the map becomes empty.
void VeskModel::loadSignatureThumbs() {
  ImageMap next;
  if (signatureManifest_) {
    const QString userDir = signatureUserDir();
    for (const SignatureAsset& asset : signatureManifest_->signatures) {
      // Reuse goes by id alone, so a known id is not decoded again. An image that failed to load
      // has no entry and is tried again on the next call.
      const auto kept = signatureThumbs_.find(asset.id);
      if (kept != signatureThumbs_.end()) {
        next[asset.id] = kept->second;
        continue;
      }
      QImage picture = SignatureAssets::image(asset, looksRoot_, userDir, resources_);
      if (!picture.isNull()) next[asset.id] = std::move(picture);
    }
  }
  assignSignatureThumbs(std::move(next));
}

// Starts at most one job at a time and does nothing once thumbnails exist. After a job without any
// result the map is still empty, so a later call tries again.
void VeskModel::ensureMaterialThumbs() {
  if (!materialThumbs_.empty() || materialThumbLoading_ || !looksRoot_) return;
  materialThumbLoading_ = true;
  // Captures copies of the inputs, not the model, so the job does not depend on members that may
  // change while it runs.
  std::function<ImageMap()> job = [items = materialItems_, root = looksRoot_, resources = resources_] {
    return buildMaterialThumbs(items, root, resources);
  };
  runJob<ImageMap>(*services_.jobs, this, Platform::Priority::Utility, std::move(job), [this](JobResult<ImageMap> r) {
    if (r.value) assignMaterialThumbs(std::move(*r.value));
    // Cleared after the assignment and also when the job gave no value; otherwise a failed job
    // would block every later attempt.
    materialThumbLoading_ = false;
  });
}

// Needs the look manifest, so loadRecipeCatalog has to run first. Only the swatch map decides
// whether the work is done; missing thumbnails alone do not start another job.
void VeskModel::ensureLookSwatches() {
  if (!lookSwatches_.empty() || lookSwatchLoading_ || !looksRoot_ || !lookManifest_) return;
  lookSwatchLoading_ = true;
  // The sample candidates in order; the job opens the first that decodes, so
  // the photo is decoded off the main thread.
  std::vector<QString> samples;
  // An empty folder name is left out because QDir would take it as the current directory.
  if (!resources_.isEmpty()) samples.push_back(QDir(resources_).filePath(QStringLiteral("sample.jpg")));
  samples.push_back(QDir(*looksRoot_).filePath(QStringLiteral("sample.jpg")));
  samples.push_back(QDir(*looksRoot_).filePath(QStringLiteral("android-rask/app/src/main/assets/sample.jpg")));
  // The looks and the root are copied out of their optionals here, so a later reload of the
  // catalog does not touch the running job.
  std::function<LookJobOut()> job = [samples = std::move(samples), luts = lookManifest_->luts, root = *looksRoot_] {
    return buildLookSwatches(samples, luts, root, kLookThumbWidth, kLookThumbHeight);
  };
  runJob<LookJobOut>(*services_.jobs, this, Platform::Priority::Utility, std::move(job),
                     [this](JobResult<LookJobOut> r) {
                       if (r.value) {
                         assignLookSwatches(std::move(r.value->swatches));
                         assignLookThumbs(std::move(r.value->thumbs));
                       }
                       lookSwatchLoading_ = false;
                     });
}
