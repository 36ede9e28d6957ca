// Signatures: the chosen asset weighted, sized, placed, styled and published
// as the custom mark of the recipe renders; logo import and logo files.
#include "vesk_model.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// Both letter cases are listed because name filters can match case-sensitively on some platforms.
QStringList logoFilters() {
  return {QStringLiteral("Images (*.png *.jpg *.jpeg *.tif *.tiff *.PNG *.JPG *.JPEG *.TIF *.TIFF)")};
}

// The comparison order sends NaN to 0 as well: -0.2 gives 0, 1.3 gives 1.
double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

}  // namespace

// Rebuilds the whole mark from the loaded image, the manifest and the current weight, size,
// placement, ink and outline. Without a loaded asset it does nothing, so the setters below can
// call it at any time.
void VeskModel::applySignatureAsset() {
  if (!signatureImage_ || signatureImage_->isNull() || !signatureManifest_) return;
  const SignatureManifest& manifest = *signatureManifest_;
  // A mark needs a size and a placement preset to be built at all.
  if (manifest.sizes.empty() || manifest.placements.empty()) return;

  QImage mark = SignatureAssets::weight(*signatureImage_, signWeight_);
  if (mark.isNull()) mark = *signatureImage_;
  const int mw = mark.width(), mh = mark.height();
  // Either side may become the divisor r below, so neither can be zero.
  if (mw < 1 || mh < 1) return;

  const auto size = std::find_if(manifest.sizes.begin(), manifest.sizes.end(),
                                 [&](const SignatureSize& s) { return s.id == signSizeID_; });
  // An unknown id falls back to the first preset, which exists because empty lists were turned
  // away above. Placements work the same way.
  const SignatureSize& preset = size != manifest.sizes.end() ? *size : manifest.sizes.front();
  const bool wordmark = signatureKind_ == QLatin1String("wordmark");
  // Wordmarks are sized by width and other marks by height, as a fraction of the canvas.
  const double f = wordmark ? preset.wordWidth : preset.markHeight;
  const double r = wordmark ? double(mw) : double(mh);
  const double g = manifest.margin;
  // Unusable manifest numbers end the work before any member has changed, so the previous mark
  // stays in place.
  if (!std::isfinite(f) || !std::isfinite(g)) return;

  constexpr double C = ProjectRenderer::canvas;
  // Canvas pixels per mark pixel, one factor for both sides to keep the proportions. A 400 by 200
  // mark with markHeight 0.1 gets h = 0.1 and w = 0.2.
  const double k = f * C / r;
  const double w = k * double(mw) / C;
  const double h = k * double(mh) / C;
  if (!std::isfinite(w) || !std::isfinite(h)) return;

  const auto placement = std::find_if(manifest.placements.begin(), manifest.placements.end(),
                                      [&](const SignaturePlacement& p) { return p.id == signPlacementID_; });
  const SignaturePlacement& place = placement != manifest.placements.end() ? *placement : manifest.placements.front();
  // Left and top edges as canvas fractions; an unrecognised word means right or bottom. With w =
  // 0.2 and margin 0.05, x0 is 0.05 for left, 0.4 for center and 0.75 for right.
  const double x0 = place.h == QLatin1String("left")     ? g
                    : place.h == QLatin1String("center") ? (1 - w) * 0.5
                                                         : 1 - g - w;
  const double y0 = place.v == QLatin1String("top")      ? g
                    : place.v == QLatin1String("middle") ? (1 - h) * 0.5
                                                         : 1 - g - h;

  // Keeps the mark before styling and its box without the outline margin; the published scale and
  // position below include that margin.
  signProcessed_ = mark;
  signRect_ = QRectF(x0 * C, y0 * C, k * double(mw), k * double(mh));

  QImage styled = SignatureAssets::style(mark, std::nullopt, ProjectRenderer::canvas, signRect_, signInk_, signOutline_);
  if (styled.isNull()) styled = mark;
  const std::optional<QByteArray> png = RecipeRenderer::pngData(styled);
  if (!png) return;
  customSignDataURL_ = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png->toBase64());

  // The styling adds an outline margin of q mark pixels on every side; the
  // placed mark grows by the same margin in canvas pixels.
  const int q = SignatureAssets::stylePad(mw, signRect_.width(), signOutline_);
  // Converts the margin to canvas pixels: a 400 pixel mark placed 200 wide with q = 10 gives p =
  // 5, so the published width is 210.
  const double p = signRect_.width() * double(q) / double(std::max(mw, 1));
  const double scale = (signRect_.width() + 2 * p) / C;
  assignSignScale(scale > 0.01 ? scale : 0.01);
  // The margin can push the edge off the canvas: left 3 with p = 5 gives -2, which is published as
  // 0.
  assignSignX(clamp01((signRect_.left() - p) / C));
  assignSignY(clamp01((signRect_.top() - p) / C));
  assignSignatureMode(SignatureMode::custom);
  scheduleRecipeRender();
}

void VeskModel::selectSignature(const QString& id) {
  if (!signatureManifest_) return;
  const auto& assets = signatureManifest_->signatures;
  const auto it = std::find_if(assets.begin(), assets.end(), [&](const SignatureAsset& a) { return a.id == id; });
  if (it == assets.end()) return;
  const SignatureAsset asset = *it;  // the manifest may be replaced below
  // Loaded before any member is touched, so an unknown id or an unreadable picture leaves the
  // current selection as it was.
  const QImage picture = SignatureAssets::image(asset, looksRoot_, signatureUserDir(), resources_);
  if (picture.isNull()) return;
  signatureImage_ = picture;
  // Must be set before applySignatureAsset(), which uses it to choose between sizing by width and
  // by height.
  signatureKind_ = asset.kind;
  assignSelectedSignatureID(asset.id);
  assignCustomSignName(asset.name);
  applySignatureAsset();
}

void VeskModel::clearSignatureSelection() {
  assignSelectedSignatureID(std::nullopt);
  // With no image, later size or placement changes only store their id and do not bring the mark
  // back.
  signatureImage_.reset();
  customSignDataURL_.reset();
  // Without this a render would restyle the old asset as the mark.
  signProcessed_.reset();
  assignCustomSignName(QString());
  assignSignatureMode(SignatureMode::none);
  scheduleRecipeRender();
}

// The id is stored unchecked, and even with no asset loaded; it then takes effect at the next
// selectSignature().
void VeskModel::setSignPlacement(const QString& id) {
  assignSignPlacementID(id);
  applySignatureAsset();
}

// The full rebuild also moves the mark, since centred, right and bottom positions depend on its
// size.
void VeskModel::setSignSize(const QString& id) {
  assignSignSizeID(id);
  applySignatureAsset();
}

void VeskModel::addLogoFile() {
  const std::optional<QString> path = services_.panels->openFile(
      QStringLiteral("Choose a logo image: PNG with transparency, or dark ink on light / light lines on dark"),
      logoFilters());
  if (!path || path->isEmpty()) return;
  const QString userDir = signatureUserDir();
  // Without a user folder there is nowhere to import to, and this is reported like a failed
  // conversion.
  const std::optional<SignatureAsset> asset =
      userDir.isEmpty() ? std::nullopt : SignatureAssets::importLogo(*path, looksRoot_, userDir);
  if (!asset) {
    assignRecipeStatus(QStringLiteral("Could not convert ") + QFileInfo(*path).fileName() +
                       QStringLiteral(" into a white line logo."));
    return;
  }
  // The manifest is reloaded first because selectSignature() looks the id up there and ignores one
  // it cannot find.
  assignSignatureManifest(SignatureAssets::load(looksRoot_, userDir, resources_));
  loadSignatureThumbs();
  selectSignature(asset->id);
}

void VeskModel::chooseCustomSignature() {
  assignSelectedSignatureID(std::nullopt);
  signatureImage_.reset();
  // The file is the mark as it is: a render must not restyle the last asset.
  signProcessed_.reset();
  const std::optional<QString> path = services_.panels->openFile(QStringLiteral("Choose Logo"), logoFilters());
  if (!path || path->isEmpty()) return;
  const QImage picture = Platform::loadImageFile(*path);
  if (picture.isNull()) return;
  const std::optional<QByteArray> png = RecipeRenderer::pngData(picture);
  if (!png) {
    assignRecipeStatus(QStringLiteral("Could not read the logo."));
    return;
  }
  // The picture is published without weighting or styling, and the sign scale and position keep
  // their current values.
  customSignDataURL_ = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png->toBase64());
  assignCustomSignName(QFileInfo(*path).fileName());
  assignSignatureMode(SignatureMode::custom);
  scheduleRecipeRender();
}
