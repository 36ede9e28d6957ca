// Recommended components and art styles: ready-made layers of a named kind,
// the recipe's own set of them, and the 22 art styles run in the background
// on the selected layer or on the photo.
#include "vesk_model.h"

#include "art_styles.h"
#include "component_factory.h"
#include "element_factory.h"

#include <utility>

namespace {

const QString kComponentPrefix = QStringLiteral("★ ");

QString pngDataURL(const QImage& image) {
  const std::optional<QByteArray> png = RecipeRenderer::pngData(image);
  if (!png) return {};
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(Platform::base64Encode(*png));
}

// One row of the component table. scale < 0: the fit scale of the picture.
struct ComponentRow {
  const char16_t* name;
  const char16_t* blend;
  double opacity;
  double scale;
  const char16_t* filter;
  double amount;
};

constexpr double kFitScale = -1;

// What an art-style job hands back: the styled picture (null for none) and
// its PNG data URL (empty when it did not encode).
struct StyledPicture {
  QImage image;
  QString dataURL;
};

}  // namespace

// ---- components ------------------------------------------------------------------------

QImage VeskModel::workingPhotoImage() const {
  if (width_ > 0 && height_ > 0 && origRGBA_.size() == size_t(width_) * size_t(height_) * 4)
    return makeCG(std::span<const uint8_t>(origRGBA_), width_, height_);
  if (sourceDataURL_) return Platform::decodeDataURL(QByteArrayView(sourceDataURL_->toLatin1()));
  return {};
}

// Every layer made from the photo is drawn at the fit scale of its own
// picture, so that it covers the base photo of the render exactly: the
// derived pictures come at no more than 1400 pixels, the photo layers are the
// working photo their data URL holds.
std::optional<ElementLayer> VeskModel::componentLayer(const RecipeComponent& component) const {
  static const std::vector<std::pair<QString, ComponentRow>> drawn = {
      {QStringLiteral("bokeh"), {u"★ Soft bokeh", u"screen", 0.5, 1.2, u"blur", 0.15}},
      {QStringLiteral("leak"), {u"★ Light leak", u"screen", 0.55, 1.2, u"none", 0}},
      {QStringLiteral("haze"), {u"★ Haze", u"soft-light", 0.5, 1.1, u"none", 0}},
      {QStringLiteral("cobalt"), {u"★ Cobalt block", u"screen", 0.65, 0.72, u"none", 0}},
      {QStringLiteral("paper"), {u"★ Torn paper", u"screen", 0.6, 0.82, u"none", 0}},
      {QStringLiteral("highlights"), {u"★ Highlights", u"screen", 0.55, kFitScale, u"blur", 0.2}},
      {QStringLiteral("shadows"), {u"★ Shadows", u"soft-light", 0.5, kFitScale, u"blur", 0.15}},
      {QStringLiteral("edges"), {u"★ Edges", u"overlay", 0.45, kFitScale, u"none", 0}},
      {QStringLiteral("color"), {u"★ Color blocks", u"overlay", 0.55, kFitScale, u"posterize", 0.55}},
  };
  static const ComponentRow soft = {u"★ Soft focus", u"screen", 0.35, kFitScale, u"blur", 0.45};

  const QString& kind = component.kind;
  const ComponentRow* row = &soft;
  for (const auto& [k, r] : drawn)
    if (k == kind) row = &r;  // exact, case-sensitive

  QImage image;
  QString dataURL;
  std::optional<ElementImage> made;
  const QImage& photo = *sourceCG_;
  if (kind == QLatin1String("bokeh"))
    made = ElementFactory::bokeh(512);
  else if (kind == QLatin1String("leak"))
    made = ElementFactory::lightLeak(512);
  else if (kind == QLatin1String("haze"))
    made = ElementFactory::haze(512);
  else if (kind == QLatin1String("cobalt"))
    made = ElementFactory::cobaltBlock(256);
  else if (kind == QLatin1String("paper"))
    made = ElementFactory::tornPaper(256);
  else if (kind == QLatin1String("highlights"))
    made = ComponentFactory::highlights(photo);
  else if (kind == QLatin1String("shadows"))
    made = ComponentFactory::shadows(photo);
  else if (kind == QLatin1String("edges"))
    made = ComponentFactory::edges(photo);

  if (made) {
    image = made->image;
    dataURL = made->dataURL;
  } else if (row == &soft || kind == QLatin1String("color")) {
    // The photo itself, as the renders receive it.
    if (!sourceDataURL_ || sourceDataURL_->isEmpty()) return std::nullopt;
    image = workingPhotoImage();
    dataURL = *sourceDataURL_;
  }
  if (image.isNull() || dataURL.isEmpty()) return std::nullopt;  // the maker gave nothing

  ElementLayer layer = ElementLayer::make(QString::fromUtf16(row->name), image, dataURL);
  layer.blend = component.blend.value_or(QString::fromUtf16(row->blend));
  layer.opacity = component.opacity.value_or(row->opacity);
  layer.scale = component.scale.value_or(row->scale == kFitScale ? RecipeRenderer::photoScale(image.size())
                                                                  : row->scale);
  layer.filter = component.filter.value_or(QString::fromUtf16(row->filter));
  layer.amount = component.amount.value_or(row->amount);
  layer.photoFrame = row->scale == kFitScale;  // made from the photo
  return layer;
}

void VeskModel::addRecommended(const RecipeComponent& component) {
  assertMainThread();
  if (!sourceCG_ || sourceCG_->isNull()) {
    assignRecipeStatus(QStringLiteral("Open a photo first."));
    return;
  }
  std::optional<ElementLayer> layer = componentLayer(component);
  if (!layer) return;
  appendElement(std::move(*layer));
}

void VeskModel::addComponent(const QString& kind) { addRecommended(RecipeComponent(kind)); }

void VeskModel::addBuiltinElement(const QString& kind) { addRecommended(RecipeComponent(kind)); }

// The whole replacement is one step of the history: one snapshot before the
// old component layers go, so one undo brings them back whatever the new ones
// gave, and one render afterwards.
void VeskModel::applyRecipeComponents() {
  assertMainThread();
  if (!activeRecipe_) return;
  const Recipe recipe = *activeRecipe_;
  const std::vector<RecipeComponent> components = recipe.components.value_or(std::vector<RecipeComponent>{});
  if (components.empty()) {
    assignRecipeStatus(recipe.name + QStringLiteral(": no recommended components"));
    return;
  }
  if (!sourceCG_ || sourceCG_->isNull()) {
    assignRecipeStatus(QStringLiteral("Open a photo first."));
    return;
  }

  pushElementHistory();
  Elements next;
  next.reserve(elements_.size() + components.size());
  for (const ElementLayer& layer : elements_)
    if (!layer.name.startsWith(kComponentPrefix)) next.push_back(layer);
  modifyOpenSections([](StringSet& open) { open.insert(QStringLiteral("elements")); });
  for (const RecipeComponent& component : components)
    if (std::optional<ElementLayer> layer = componentLayer(component)) next.push_back(std::move(*layer));
  assignElements(std::move(next));
  assignRecipeStatus(recipe.name + QStringLiteral(" · +") + QString::number(components.size()) +
                     QStringLiteral(" recipe component(s)"));
  scheduleRecipeRender();
}

// ---- art styles ------------------------------------------------------------------------

// No generation counter: artStyleBusy is the only guard, and it clears in
// the continuation whatever the job did (a job that throws still posts).
void VeskModel::applyArtStyle(const QString& id) {
  assertMainThread();
  if (artStyleBusy_) return;
  const QString name = ArtStyles::name(id);
  ArtStyleFn run = artStyleRun_ ? artStyleRun_ : ArtStyleFn(&ArtStyles::apply);
  const auto job = [run = std::move(run), id](const QImage& source) {
    return [run, id, source]() -> StyledPicture {
      StyledPicture out;
      const std::optional<QImage> styled = run(source, id);
      if (!styled || styled->isNull()) return out;
      out.image = *styled;
      out.dataURL = pngDataURL(out.image);
      return out;
    };
  };
  const auto failed = [this, name] { assignRecipeStatus(QStringLiteral("创作手法失败: ") + name); };

  const int selected = selectedElementID_ ? elementIndex(*selectedElementID_) : -1;
  if (selected >= 0) {
    // The layer road: style the layer's unaffected picture, then put its
    // effects back on once, so flips and shadows are not applied twice.
    const ElementLayer& layer = elements_[size_t(selected)];
    const QUuid layerID = layer.id;
    const QImage source = layer.sourceImage ? *layer.sourceImage : layer.image;
    assignArtStyleBusy(true);
    assignRecipeStatus(QStringLiteral("创作手法 · ") + name + QStringLiteral(" …"));
    runJob<StyledPicture>(
        *services_.jobs, this, Platform::Priority::UserInitiated, job(source),
        [this, name, layerID, failed](JobResult<StyledPicture> result) {
          assignArtStyleBusy(false);
          if (!result.ok() || result.value->image.isNull()) return failed();
          const int i = elementIndex(layerID);
          if (i < 0) return;  // the layer went while the style ran
          const StyledPicture& styled = *result.value;
          pushElementHistory();
          modifyElements([&](Elements& list) {
            ElementLayer& l = list[size_t(i)];
            l.sourceImage = styled.image;
            l.image = styled.image;
            if (!styled.dataURL.isEmpty()) {
              l.dataURL = styled.dataURL;
              l.sourceDataURL = styled.dataURL;
            }
          });
          assignRecipeStatus(QStringLiteral("创作手法 · ") + name + QStringLiteral(" · 已应用到 ") +
                             elements_[size_t(i)].name);
          applyElementFx(layerID);
        });
    return;
  }

  // The photo road: a new layer at the top, selected.
  if (!sourceCG_ || sourceCG_->isNull()) {
    assignRecipeStatus(QStringLiteral("先打开照片或选中一层"));
    return;
  }
  assignArtStyleBusy(true);
  assignRecipeStatus(QStringLiteral("创作手法 · ") + name + QStringLiteral(" …"));
  runJob<StyledPicture>(*services_.jobs, this, Platform::Priority::UserInitiated, job(*sourceCG_),
                        [this, name, failed](JobResult<StyledPicture> result) {
                          assignArtStyleBusy(false);
                          if (!result.ok() || result.value->image.isNull()) return failed();
                          const StyledPicture& styled = *result.value;
                          if (styled.dataURL.isEmpty()) return;  // no PNG of the result
                          ElementLayer layer =
                              ElementLayer::make(QStringLiteral("风格 · ") + name, styled.image, styled.dataURL);
                          layer.blend = QStringLiteral("source-over");
                          layer.opacity = 1;
                          // The picture has the photo's size: drawn at its fit scale.
                          layer.scale = RecipeRenderer::photoScale(styled.image.size());
                          layer.photoFrame = true;
                          layer.filter = QStringLiteral("none");
                          layer.amount = 0;
                          const QUuid newID = layer.id;
                          pushElementHistory();
                          modifyElements([&](Elements& list) { list.push_back(std::move(layer)); });
                          assignSelectedElementID(newID);
                          modifyOpenSections([](StringSet& open) { open.insert(QStringLiteral("elements")); });
                          assignRecipeStatus(QStringLiteral("创作手法 · ") + name +
                                             QStringLiteral(" · 已生成新层（可继续调节）"));
                          scheduleRecipeRender();
                        });
}
