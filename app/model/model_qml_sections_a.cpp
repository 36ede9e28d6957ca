// What the SOURCE, MATERIALS, TECHNIQUES, LUT, PARAMETERS and BRUSH views
// call: record operations by id or tree position, the slider stores with
// their debounced render, and the tile pictures of the user's materials.
#include "vesk_model.h"

#include "platform.h"

#include <QFileInfo>
#include <QUrl>

#include <cmath>
#include <set>

namespace {

// Linear scan that returns a pointer into the list itself, or null when nothing matches; with
// duplicate ids the first one wins. The pointer holds only while the vector is unchanged, so the
// callers below copy the record before they act on it.
template <class T>
const T* findById(const std::vector<T>& list, const QString& id) {
  for (const T& r : list)
    if (r.id == id) return &r;
  return nullptr;
}

// "#" and exactly six hexadecimal digits.
bool isHexColour(const QString& text) {
  if (text.size() != 7 || text[0] != QLatin1Char('#')) return false;
  // The length test above makes indexes 1 to 6 valid. The accepted ranges are plain ASCII, so
  // digits of other scripts fail here.
  for (qsizetype i = 1; i < 7; ++i) {
    const char16_t c = text[i].unicode();
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (!hex) return false;
  }
  return true;
}

// The picture scaled to cover w x h with its aspect kept, never enlarged.
QImage coverScaled(const QImage& image, int w, int h) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
  // The larger ratio makes both sides reach the box: 400 x 200 for a 100 x 100 box gives max(0.25,
  // 0.5) = 0.5, hence 200 x 100. The overhang is not cropped here.
  const double k = std::max(double(w) / image.width(), double(h) / image.height());
  if (k >= 1) return image;
  const int sw = std::max(1, int(std::lround(image.width() * k)));
  const int sh = std::max(1, int(std::lround(image.height() * k)));
  return image.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

void VeskModel::openBuiltinPassportById(const QString& id) {
  if (const BuiltinPassport* p = findById(builtinPassports_, id)) {
    // A copy, because p points into builtinPassports_ and would dangle if the call replaced that
    // list. An unknown id does nothing.
    const BuiltinPassport copy = *p;
    openBuiltinPassport(copy);
  }
}

void VeskModel::useMaterialPhotoById(const QString& id) {
  if (const MaterialItem* item = findById(materialItems_, id)) {
    const MaterialItem copy = *item;
    useMaterialPhoto(copy);
  }
}

void VeskModel::addMaterialLayerById(const QString& id) {
  if (const MaterialItem* item = findById(materialItems_, id)) {
    const MaterialItem copy = *item;
    addMaterialLayer(copy);
  }
}

void VeskModel::useUserMaterialById(const QString& id) {
  if (const UserMaterial* m = findById(userMaterials_, id)) {
    const UserMaterial copy = *m;
    useUserMaterial(copy);
  }
}

void VeskModel::deleteUserMaterialById(const QString& id) {
  if (const UserMaterial* m = findById(userMaterials_, id)) {
    const UserMaterial copy = *m;
    deleteUserMaterial(copy);
  }
}

// The id is the number makeVariants gave the parameter set, not a position in the strip: if the
// second of three sets fails to render, the strip holds ids 0 and 2. Hence the search instead of
// an index.
void VeskModel::applyVariantById(int id) {
  for (const VariantThumb& v : variants_) {
    if (v.id != id) continue;
    const VariantThumb copy = v;
    applyVariant(copy);
    return;
  }
}

QVariantList VeskModel::materialItemsOf(const QString& categoryId) const {
  QVariantList out;
  for (const MaterialItem& i : materialItems_) {
    if (i.category != categoryId) continue;
    out.push_back(QVariantMap{{QStringLiteral("id"), i.id},
                              {QStringLiteral("name"), i.name},
                              {QStringLiteral("category"), i.category},
                              {QStringLiteral("kind"), i.kind},
                              {QStringLiteral("file"), i.file}});
  }
  return out;
}

// Each step of groupPath is a child index one level further down, starting at recipes_. The path
// [2, 0] with index 3 means the fourth recipe in the first child of the third top group. A bad
// step or index leaves the active recipe as it was.
void VeskModel::applyRecipeAt(const QVariantList& groupPath, int index) {
  if (groupPath.isEmpty()) return;
  const RecipeGroup* group = nullptr;
  const std::vector<RecipeGroup>* level = &recipes_;
  for (const QVariant& step : groupPath) {
    bool ok = false;
    const int at = step.toInt(&ok);
    // level is null once a group without children has been entered, so a path that goes deeper
    // than the tree ends here.
    if (!ok || !level || at < 0 || at >= int(level->size())) return;
    group = &(*level)[size_t(at)];
    level = group->children ? &*group->children : nullptr;
  }
  if (!group || !group->recipes || index < 0 || index >= int(group->recipes->size())) return;
  const Recipe recipe = (*group->recipes)[size_t(index)];
  applyRecipe(recipe);
}

void VeskModel::setParam(const QString& member, double value) {
  double RecipeParams::*field = nullptr;
  // Maps the names used by QML to members of RecipeParams. A slider whose name has no row here is
  // ignored, since field then stays null.
  static const std::pair<const char*, double RecipeParams::*> fields[] = {
      {"exposure", &RecipeParams::exposure},     {"contrast", &RecipeParams::contrast},
      {"saturation", &RecipeParams::saturation}, {"temp", &RecipeParams::temp},
      {"tint", &RecipeParams::tint},             {"highlights", &RecipeParams::highlights},
      {"shadows", &RecipeParams::shadows},       {"amount", &RecipeParams::amount},
      {"grain", &RecipeParams::grain},           {"vignette", &RecipeParams::vignette},
      {"letterbox", &RecipeParams::letterbox},   {"brushAmount", &RecipeParams::brushAmount}};
  for (const auto& [name, f] : fields)
    if (member == QLatin1String(name)) field = f;
  // NaN and infinities are refused before they reach the stored parameters; finite values are
  // stored without clamping.
  if (!field || !std::isfinite(value)) return;
  modifyParams([&](RecipeParams& p) { p.*field = value; });
  scheduleRecipeRender();
}

bool VeskModel::setOverlayParam(int index, const QString& member, double value) {
  // Checking the index here is what makes the unchecked access inside the lambda valid. False
  // tells the caller that nothing was stored and no render was scheduled.
  if (index < 0 || index >= int(params_.overlays.size()) || !std::isfinite(value)) return false;
  double OverlayParam::*field = nullptr;
  if (member == QLatin1String("amount")) field = &OverlayParam::amount;
  else if (member == QLatin1String("opacity")) field = &OverlayParam::opacity;
  if (!field) return false;
  modifyParams([&](RecipeParams& p) { p.overlays[size_t(index)].*field = value; });
  scheduleRecipeRender();
  return true;
}

bool VeskModel::setOverlayMask(int index, const QString& mask) {
  if (index < 0 || index >= int(params_.overlays.size())) return false;
  modifyParams([&](RecipeParams& p) { p.overlays[size_t(index)].mask = mask; });
  scheduleRecipeRender();
  return true;
}

void VeskModel::setBurnTint(const QString& hex) {
  if (!isHexColour(hex)) return;
  // Stored in one case, so #FF8800 and #ff8800 end up as the same text.
  const QString lower = hex.toLower();
  modifyParams([&](RecipeParams& p) { p.burnTint = lower; });
  scheduleRecipeRender();
}

QString VeskModel::userMaterialThumbUrl(const QString& id) {
  // Pictures of materials no longer listed are let go.
  std::set<QString> listed;
  for (const UserMaterial& m : userMaterials_) listed.insert(m.id);
  // erase returns the iterator after the removed entry, which keeps the walk valid while entries
  // disappear.
  for (auto it = userThumbs_.begin(); it != userThumbs_.end();)
    it = listed.count(it->first) ? std::next(it) : userThumbs_.erase(it);

  const UserMaterial* m = findById(userMaterials_, id);
  if (!m) return {};
  const QFileInfo info(m->url);
  if (!info.isFile()) {
    // Dropping the entry makes userMaterialThumb return a null image too, instead of the picture
    // of a file that is gone.
    userThumbs_.erase(id);
    return {};
  }
  const qint64 size = info.size();
  const qint64 mtime = info.lastModified().toMSecsSinceEpoch();
  UserThumb& entry = userThumbs_[id];
  // Path, size and modification time together stand for the file's content, so the picture is
  // decoded again only when one of them differs. A null image is kept under the same stamp as
  // well, so an unreadable file is not retried on each call.
  if (entry.path != m->url || entry.size != size || entry.mtime != mtime) {
    entry.path = m->url;
    entry.size = size;
    entry.mtime = mtime;
    ++userThumbReads_;
    entry.image = coverScaled(Platform::loadImageFile(m->url), kUserThumbWidth, kUserThumbHeight);
  }
  return imageUrl(QStringLiteral("userMaterials/") + id, entry.image);
}

// Only looks up what userMaterialThumbUrl has stored and never reads a file, so that method has to
// run first for an id; until then the result is a null image.
QImage VeskModel::userMaterialThumb(const QString& id) const {
  const auto it = userThumbs_.find(id);
  return it == userThumbs_.end() ? QImage() : it->second.image;
}
