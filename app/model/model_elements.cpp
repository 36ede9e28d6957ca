// Element layer stack and fragments: the append rule, the bounded undo and
// redo history, show, solo, duplicate, move, select and remove, the debounced
// layer effects, the render list, image files as layers and fragments cut
// out of the photo.
#include "vesk_model.h"

#include "element_fx.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kHistoryLimit = 20;

QString pngDataURL(const QImage& image) {
  const std::optional<QByteArray> png = RecipeRenderer::pngData(image);
  if (!png) return {};
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(Platform::base64Encode(*png));
}

// The same data URL at deflate level 1, for a render that cannot wait for
// the encoding job (the PNG writer maps quality 85 to level 1).
QString quickPngDataURL(const QImage& image) {
  if (image.isNull()) return {};
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  QImageWriter writer(&buffer, "png");
  writer.setQuality(85);
  if (!writer.write(image) || png.isEmpty()) return {};
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(Platform::base64Encode(png));
}

}  // namespace

// ---- helpers ---------------------------------------------------------------------------

int VeskModel::elementIndex(const QUuid& id) const {
  for (size_t i = 0; i < elements_.size(); ++i)
    if (elements_[i].id == id) return int(i);
  return -1;
}

void VeskModel::appendElement(ElementLayer layer) {
  pushElementHistory();
  modifyElements([&](Elements& list) { list.push_back(std::move(layer)); });
  scheduleRecipeRender();
}

void VeskModel::addElement(const QString& name, const QImage& image, const QString& dataURL, const QString& blend,
                           double opacity, double scale, const QString& filter, double amount) {
  assertMainThread();
  ElementLayer layer = ElementLayer::make(name, image, dataURL);
  layer.blend = blend;
  layer.opacity = opacity;
  layer.scale = scale;
  layer.filter = filter;
  layer.amount = amount;
  appendElement(std::move(layer));
}

// ---- render list -----------------------------------------------------------------------

std::vector<ElementSpec> VeskModel::elementSpecs() const {
  std::vector<ElementSpec> specs;
  for (size_t i = 0; i < elements_.size(); ++i) {
    const ElementLayer& layer = elements_[i];
    const bool included = soloElementID_ ? layer.id == *soloElementID_ : layer.visible;
    if (!included) continue;
    // A picture whose encoding is still in flight: its data URL lags, so
    // the render gets a quick encoding of the picture as shown.
    QString dataURL = layer.dataURL;
    const qint64 key = layer.image.cacheKey();
    for (const auto& [seq, encode] : elementEncodes_)
      if (encode.key == key) {
        const QString fresh = quickPngDataURL(layer.image);
        if (!fresh.isEmpty()) dataURL = fresh;
        break;
      }
    specs.push_back(ElementSpec{.id = 1000 + int(i),
                                .dataURL = dataURL,
                                .blend = layer.blend,
                                .opacity = layer.opacity,
                                .scale = layer.scale,
                                .x = layer.x,
                                .y = layer.y,
                                .rot = layer.rot,
                                .filter = layer.filter,
                                .amount = layer.amount});
  }
  return specs;
}

// ---- history ---------------------------------------------------------------------------

// Snapshots are copies of the layer records; their pictures and texts are
// implicitly shared with the live stack, so no pixels are copied.
void VeskModel::pushElementHistory() {
  assertMainThread();
  const bool full = elementUndoStack_.size() >= kHistoryLimit;
  elementUndoStack_.push_back(elements_);
  if (full) elementUndoStack_.erase(elementUndoStack_.begin());
  elementRedoStack_.clear();
}

void VeskModel::resetElementSession() {
  assertMainThread();
  assignSoloElementID(std::nullopt);
  assignSelectedElementID(std::nullopt);
  elementUndoStack_.clear();
  elementRedoStack_.clear();
}

namespace {

// Undo and redo: take from one stack, give the current stack to the other.
template <class Assign>
bool stepHistory(std::vector<VeskTypes::Elements>& taking, std::vector<VeskTypes::Elements>& giving,
                 const VeskTypes::Elements& current, Assign&& assign) {
  if (taking.empty()) return false;
  VeskTypes::Elements restored = std::move(taking.back());
  taking.pop_back();
  giving.push_back(current);
  assign(std::move(restored));
  return true;
}

}  // namespace

void VeskModel::elementUndo() {
  assertMainThread();
  if (!stepHistory(elementUndoStack_, elementRedoStack_, elements_,
                   [this](Elements restored) { assignElements(std::move(restored)); }))
    return;
  if (soloElementID_ && elementIndex(*soloElementID_) < 0) assignSoloElementID(std::nullopt);
  scheduleRecipeRender();
}

void VeskModel::elementRedo() {
  assertMainThread();
  if (!stepHistory(elementRedoStack_, elementUndoStack_, elements_,
                   [this](Elements restored) { assignElements(std::move(restored)); }))
    return;
  if (soloElementID_ && elementIndex(*soloElementID_) < 0) assignSoloElementID(std::nullopt);
  scheduleRecipeRender();
}

// ---- stack operations ------------------------------------------------------------------

void VeskModel::toggleElementVisible(const QUuid& id) {
  assertMainThread();
  const int i = elementIndex(id);
  if (i < 0) return;
  pushElementHistory();
  modifyElements([i](Elements& list) { list[size_t(i)].visible = !list[size_t(i)].visible; });
  if (soloElementID_ && *soloElementID_ == id) assignSoloElementID(std::nullopt);
  scheduleRecipeRender();
}

void VeskModel::toggleSoloElement(const QUuid& id) {
  assertMainThread();
  if (soloElementID_ && *soloElementID_ == id)
    assignSoloElementID(std::nullopt);
  else
    assignSoloElementID(id);
  scheduleRecipeRender();
}

void VeskModel::duplicateElement(const QUuid& id) {
  assertMainThread();
  const int i = elementIndex(id);
  if (i < 0) return;
  pushElementHistory();
  ElementLayer copy = elements_[size_t(i)];
  copy.id = QUuid::createUuid();
  copy.name += QStringLiteral(" 副本");
  modifyElements([&](Elements& list) { list.insert(list.begin() + i + 1, std::move(copy)); });
  scheduleRecipeRender();
}

void VeskModel::moveElement(const QUuid& id, int by) {
  assertMainThread();
  const int i = elementIndex(id);
  if (i < 0) return;
  const qint64 target = qint64(i) + qint64(by);
  if (target < 0 || target >= qint64(elements_.size())) return;
  pushElementHistory();
  modifyElements([&](Elements& list) {
    ElementLayer layer = std::move(list[size_t(i)]);
    list.erase(list.begin() + i);
    list.insert(list.begin() + target, std::move(layer));
  });
  scheduleRecipeRender();
}

void VeskModel::selectElement(const QUuid& id) {
  assertMainThread();
  if (selectedElementID_ && *selectedElementID_ == id)
    assignSelectedElementID(std::nullopt);
  else
    assignSelectedElementID(id);
}

void VeskModel::removeElement(const QUuid& id) {
  assertMainThread();
  pushElementHistory();
  modifyElements([&](Elements& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const ElementLayer& l) { return l.id == id; }),
               list.end());
  });
  if (soloElementID_ && *soloElementID_ == id) assignSoloElementID(std::nullopt);
  if (selectedElementID_ && *selectedElementID_ == id) assignSelectedElementID(std::nullopt);
  scheduleRecipeRender();
}

// ---- layer effects ---------------------------------------------------------------------

void VeskModel::rerunElementFx(ElementLayer& layer) {
  if (!layer.sourceImage) {
    layer.sourceImage = layer.image;
    layer.sourceDataURL = layer.dataURL;
  }
  const std::optional<QImage> processed = ElementFx::process(*layer.sourceImage, layer);
  const QImage out = processed ? *processed : *layer.sourceImage;
  // Effects that change nothing give back the source picture itself, which
  // already has its data URL; any other picture is encoded by the caller
  // (encodeElementPicture).
  if (layer.sourceDataURL && out == *layer.sourceImage) {
    layer.image = *layer.sourceImage;
    layer.dataURL = *layer.sourceDataURL;
  } else {
    layer.image = out;
  }
}

bool VeskModel::needsEncode(const ElementLayer& layer) {
  return !(layer.sourceImage && layer.image.cacheKey() == layer.sourceImage->cacheKey() && layer.sourceDataURL);
}

// The PNG of a new effect picture is made by a job. Until it lands, the
// layer keeps its old data URL (renders wait for it, elementSpecs encodes
// quickly when asked). It lands only on records that still hold the very
// picture it encoded: a newer run of the layer has a new picture, so an
// older encode can never overwrite the newer data URL.
void VeskModel::encodeElementPicture(const QUuid& id, const QImage& picture) {
  assertMainThread();
  const uint64_t seq = ++elementEncodeSeq_;
  elementEncodes_[seq] = ElementEncode{id, picture.cacheKey()};
  runJob<QString>(*services_.jobs, this, Platform::Priority::UserInitiated,
                  [picture] { return pngDataURL(picture); },
                  [this, seq](JobResult<QString> result) {
                    elementEncodeLanded(seq, result.ok() ? *result.value : QString());
                  });
}

void VeskModel::elementEncodeLanded(uint64_t seq, const QString& url) {
  assertMainThread();
  const auto it = elementEncodes_.find(seq);
  if (it == elementEncodes_.end()) return;
  const qint64 key = it->second.key;
  elementEncodes_.erase(it);
  if (!url.isEmpty()) {  // a failed encoding leaves the old data URL
    const auto patch = [&](Elements& list) {
      for (ElementLayer& l : list)
        if (l.image.cacheKey() == key) l.dataURL = url;
    };
    for (Elements& snapshot : elementUndoStack_) patch(snapshot);
    for (Elements& snapshot : elementRedoStack_) patch(snapshot);
    const bool live = std::any_of(elements_.begin(), elements_.end(),
                                  [&](const ElementLayer& l) { return l.image.cacheKey() == key; });
    if (live) modifyElements(patch);
  }
  // The plain composite drew the picture already; a recipe render waited.
  if (activeRecipe_ && !elementEncodesPending()) scheduleRecipeRender();
}

// One timer for every layer: an edit of another layer adds it to the pending
// set rather than dropping the first one, and all of them are re-run when the
// timer fires, so every layer's pixels agree with its settings.
void VeskModel::scheduleElementFx(const QUuid& id) {
  assertMainThread();
  pendingElementFx_.insert(id);
  if (!elementFxWork_) return;
  // The timer belongs to the model and dies with it.
  elementFxWork_->schedule(kElementFxDebounceMs, [this] { runPendingElementFx(); });
}

void VeskModel::runPendingElementFx() {
  assertMainThread();
  std::set<QUuid> pending;
  pending.swap(pendingElementFx_);
  std::vector<size_t> indices;
  for (size_t i = 0; i < elements_.size(); ++i)
    if (pending.count(elements_[i].id)) indices.push_back(i);
  if (indices.empty()) return;  // every pending layer is gone
  modifyElements([&](Elements& list) {
    for (size_t i : indices) rerunElementFx(list[i]);
  });
  for (size_t i : indices)
    if (needsEncode(elements_[i])) encodeElementPicture(elements_[i].id, elements_[i].image);
  scheduleRecipeRender();
}

void VeskModel::applyElementFx(const QUuid& id) {
  assertMainThread();
  const int i = elementIndex(id);
  if (i < 0) return;
  pendingElementFx_.erase(id);  // brought up to date now
  modifyElements([i](Elements& list) { rerunElementFx(list[size_t(i)]); });
  const ElementLayer& layer = elements_[size_t(i)];
  if (needsEncode(layer)) encodeElementPicture(id, layer.image);
  scheduleRecipeRender();
}

// ---- image files -----------------------------------------------------------------------

void VeskModel::addImageElement() {
  assertMainThread();
  const std::optional<QString> path = services_.panels->openFile(
      QStringLiteral("Add Image Layer"),
      {QStringLiteral("Images (*.png *.jpg *.jpeg *.tif *.tiff *.PNG *.JPG *.JPEG *.TIF *.TIFF)")});
  if (!path || path->isEmpty()) return;
  const QImage picture = Platform::loadImageFile(*path);
  if (picture.isNull()) return;
  const QString url = pngDataURL(picture);
  if (url.isEmpty()) return;
  const int longest = std::max(picture.width(), picture.height());
  const double scale = std::max(std::min(620.0 / double(longest), 1.0), 0.1);
  // "shot.v2.jpg" is named "shot.v2".
  addElement(QFileInfo(*path).completeBaseName(), picture, url, QStringLiteral("screen"), 0.85, scale,
             QStringLiteral("none"), 0);
}

// ---- fragments -------------------------------------------------------------------------

void VeskModel::beginFragment() {
  assertMainThread();
  if (!sourceCG_ || sourceCG_->isNull()) {
    assignRecipeStatus(QStringLiteral("Open a photo first."));
    return;
  }
  assignFragmentMode(true);
  selectionStart_.reset();
  assignSelectionRect(std::nullopt);
}

void VeskModel::fragmentDragged(const QPointF& start, const QPointF& current) {
  assertMainThread();
  if (!selectionStart_) selectionStart_ = start;
  const QPointF s = *selectionStart_;
  assignSelectionRect(QRectF(std::min(current.x(), s.x()), std::min(current.y(), s.y()),
                             std::abs(current.x() - s.x()), std::abs(current.y() - s.y())));
}

// The selection is in fractions of the shown photo. The crop is the
// rectangle rounded outward to whole pixels and clipped to the photo (a crop
// outside the picture would otherwise be padded). The fragment is drawn at
// the photo's own fit scale, centred where it was cut, so it covers the
// place it came from.
void VeskModel::commitFragment() {
  assertMainThread();
  if (sourceCG_ && !sourceCG_->isNull() && selectionRect_ && selectionRect_->width() > 0.03 &&
      selectionRect_->height() > 0.03) {
    const QImage& photo = *sourceCG_;
    const double W = photo.width(), H = photo.height();
    const QRectF& sel = *selectionRect_;
    const QRectF wanted(sel.x() * W, sel.y() * H, sel.width() * W, sel.height() * H);
    const bool finite = std::isfinite(wanted.x()) && std::isfinite(wanted.y()) && std::isfinite(wanted.width()) &&
                        std::isfinite(wanted.height());
    // Clipped first in reals, so that a far-off rectangle cannot overflow
    // the integer rectangle; rounding outward then stays inside the photo.
    const QRect crop = finite ? wanted.intersected(QRectF(photo.rect())).toAlignedRect().intersected(photo.rect())
                              : QRect();
    if (!crop.isEmpty()) {
      const QImage piece = photo.copy(crop);
      const QString url = piece.isNull() ? QString() : pngDataURL(piece);
      if (!url.isEmpty()) {
        const double f = RecipeRenderer::photoScale(photo.width(), photo.height());
        const double half = double(ProjectRenderer::canvas) / 2;
        const QPointF centre = QRectF(crop).center();
        ElementLayer layer = ElementLayer::make(QStringLiteral("Fragment ") + QString::number(elements_.size() + 1),
                                                piece, url);
        layer.blend = QStringLiteral("source-over");
        layer.opacity = 1;
        layer.scale = f;
        layer.x = (centre.x() - W / 2) * f / half;
        layer.y = (centre.y() - H / 2) * f / half;
        layer.photoFrame = true;
        layer.filter = QStringLiteral("none");
        layer.amount = 0;
        appendElement(std::move(layer));
      }
    }
  }
  assignFragmentMode(false);
  assignSelectionRect(std::nullopt);
  selectionStart_.reset();
}

void VeskModel::cancelFragment() {
  assertMainThread();
  assignFragmentMode(false);
  assignSelectionRect(std::nullopt);
  selectionStart_.reset();
}
