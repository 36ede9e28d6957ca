// Recipe preview, brush and variants: the debounced recipe render with its
// by-value snapshot and staleness checks, the brush mask with its overlay
// picture, the variant strip and the 16-bit export of the last render.
#include "vesk_model.h"

#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <cstring>
#include <span>

struct VeskModel::RecipeJobControl {
  std::atomic<quint64> generation{0};
};

namespace {

constexpr int kCanvas = ProjectRenderer::canvas;
constexpr int kRecipeDebounceMs = 80;

// Thrown by a job that notices a newer render or variant run: its result
// would be dropped on the main thread anyway.
struct SupersededJob {};


void stopIfSuperseded(const std::shared_ptr<const std::atomic<quint64>>& mirror, quint64 generation) {
  if (mirror && mirror->load(std::memory_order_relaxed) != generation) throw SupersededJob{};
}

std::span<const uint8_t> maskSpan(const QByteArray& mask) {
  return {reinterpret_cast<const uint8_t*>(mask.constData()), size_t(mask.size())};
}

// An ink text upper-cased, read as a SignInk; a text that is none of the
// four counts as AUTO.
SignInk restyleInk(const QString& stored) { return signInkFromText(stored.toUpper()).value_or(SignInk::Auto); }

// The mark recoloured against the first pass as a PNG data URL; absent when
// styling or encoding gives nothing.
std::optional<QString> restyledMark(const QImage& mark, const ProjectResult& background, const QRectF& rect,
                                    const QString& ink, double outline) {
  std::optional<std::span<const uint16_t>> pixels;
  if (background.rgba16.size() == size_t(kCanvas) * size_t(kCanvas) * 4)
    pixels = std::span<const uint16_t>(background.rgba16);
  const QImage styled = SignatureAssets::style(mark, pixels, kCanvas, rect, ink, outline);
  if (styled.isNull()) return std::nullopt;
  const std::optional<QByteArray> png = RecipeRenderer::pngData(styled);
  if (!png || png->isEmpty()) return std::nullopt;
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(Platform::base64Encode(*png));
}

}  // namespace

// ---- renders ---------------------------------------------------------------------------------------

ProjectResult VeskModel::defaultRecipeRender(const RecipeRenderCall& c) {
  return RecipeRenderer::renderWithBrush(c.dataURL, c.photoScale, c.params, c.lut, c.looksRoot, c.signature,
                                         c.customSignDataURL, c.signScale, c.signOpacity, c.signX, c.signY,
                                         maskSpan(c.brushMask), kCanvas, c.elements);
}

VeskModel::RecipeRenderCall VeskModel::recipeRenderCall() const {
  RecipeRenderCall call;
  call.dataURL = sourceDataURL_.value_or(QString());
  call.photoScale = RecipeRenderer::photoScale(width_, height_);
  call.params = params_;
  call.lut = recipeLut_ ? recipeLut_ : (activeRecipe_ ? activeRecipe_->lut : OptText());
  call.looksRoot = looksRoot_;
  call.signature = signatureMode_;
  if (signatureMode_ == SignatureMode::custom) call.customSignDataURL = customSignDataURL_;
  call.signScale = signScale_;
  call.signOpacity = signOpacity_;
  call.signX = signX_;
  call.signY = signY_;
  if (params_.hasBrush()) call.brushMask = brushMask_;  // shared, not copied
  call.elements = elementSpecs();
  return call;
}

void VeskModel::raiseRecipeGeneration() {
  if (!recipeJobControl_) recipeJobControl_ = std::make_shared<RecipeJobControl>();
  ++recipeGeneration_;
  recipeJobControl_->generation.store(recipeGeneration_, std::memory_order_relaxed);
}

void VeskModel::scheduleRecipeRender() {
  assertMainThread();
  if (!activeRecipe_) {
    rebuild();
    return;
  }
  if (!recipeWork_) return;
  // The timer belongs to the model and dies with it, so the call never
  // outlives the model.
  recipeWork_->schedule(kRecipeDebounceMs, [this] { renderRecipeNow(); });
}

void VeskModel::renderRecipeNow() {
  assertMainThread();
  if (!sourceDataURL_ || sourceDataURL_->isEmpty() || !activeRecipe_) return;
  if (recipeWork_) recipeWork_->cancel();
  if (elementEncodesPending()) return;  // a layer's new picture is being encoded; its landing renders
  raiseRecipeGeneration();

  RecipeRenderSnapshot snap;
  snap.call = recipeRenderCall();
  snap.recipe = *activeRecipe_;
  snap.generation = recipeGeneration_;
  snap.restyle = signatureMode_ == SignatureMode::custom &&
                 (restyleInk(signInk_) == SignInk::Auto || restyleInk(signInk_) == SignInk::Adapt);
  snap.markImage = signProcessed_;
  snap.markRect = signRect_;
  snap.inkText = signInk_;
  snap.outline = signOutline_;

  assignRecipeStatus(QStringLiteral("Rendering ") + snap.recipe.name + QStringLiteral("…"));

  const quint64 generation = snap.generation;
  const int overlayCount = int(snap.call.params.overlays.size());
  Recipe recipe = snap.recipe;
  std::shared_ptr<const std::atomic<quint64>> mirror(recipeJobControl_, &recipeJobControl_->generation);
  std::function<ProjectResult()> job = [snap = std::move(snap), render = recipeRender_, mirror]() {
    RecipeRenderCall call = snap.call;
    if (snap.restyle && snap.markImage && !snap.markImage->isNull()) {
      stopIfSuperseded(mirror, snap.generation);
      RecipeRenderCall first = snap.call;
      first.signature = SignatureMode::none;
      first.customSignDataURL.reset();
      const ProjectResult background = render(first);  // a failure ends the job with its error
      if (std::optional<QString> mark =
              restyledMark(*snap.markImage, background, snap.markRect, snap.inkText, snap.outline))
        call.customSignDataURL = std::move(mark);
    }
    stopIfSuperseded(mirror, snap.generation);
    return render(call);
  };
  runJob<ProjectResult>(*services_.jobs, this, Platform::Priority::UserInitiated, std::move(job),
                        [this, generation, recipe = std::move(recipe), overlayCount](JobResult<ProjectResult> r) {
                          recipeRenderDone(generation, recipe, overlayCount, std::move(r));
                        });
}

void VeskModel::recipeRenderDone(quint64 generation, const Recipe& recipe, int overlayCount,
                                 JobResult<ProjectResult> result) {
  if (generation != recipeGeneration_) return;
  if (!result.value) {
    // Failures are shown while the counter matches, with or without a recipe.
    assignRecipeStatus(QStringLiteral("Recipe failed: ") + result.error);
    return;
  }
  if (!activeRecipe_ || activeRecipe_->id != recipe.id) return;
  ProjectResult& res = *result.value;
  const int w = res.width, h = res.height;
  QImage image = res.image;
  if (w > 0 && h > 0 && !image.isNull() && image.size() != QSize(w, h))
    image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QString summary = res.summary;
  assignRecipeResult(std::move(res));
  assignPreview(image.isNull() ? OptImage() : OptImage(std::move(image)));
  assignStatus(QString::asprintf("%d × %d · RECIPE", w, h));
  assignRecipeStatus(recipe.name + QString::asprintf(" · %d overlay(s) · ", overlayCount) + summary);
}

// ---- the recipe road -------------------------------------------------------------------------------

void VeskModel::applyRecipe(const Recipe& recipe) {
  assertMainThread();
  assignActiveRecipe(recipe);
  assignParams(RecipeParams::from(recipe));
  assignRecipeLut(recipe.lut);
  assignVariants({});
  assignBrushMode(false);
  if (recipe.id.startsWith(QLatin1String("aura")) || recipe.id.startsWith(QLatin1String("bone")))
    modifyOpenSections([](StringSet& open) { open.insert(QStringLiteral("elements")); });
  if (params_.hasBrush()) {
    modifyOpenSections([](StringSet& open) { open.insert(QStringLiteral("brush")); });
    assignBrushMask(QByteArray(qsizetype(kCanvas) * kCanvas, '\0'));
    refreshBrushMaskImage();
  } else {
    modifyOpenSections([](StringSet& open) { open.erase(QStringLiteral("brush")); });
    assignBrushMask(QByteArray());
    assignBrushMaskImage(std::nullopt);
  }
  renderRecipeNow();
}

void VeskModel::resetRecipeParams() {
  assertMainThread();
  if (!activeRecipe_) return;
  const Recipe recipe = *activeRecipe_;
  assignParams(RecipeParams::from(recipe));
  assignRecipeLut(recipe.lut);
  renderRecipeNow();
}

void VeskModel::applyVariant(const VariantThumb& variant) {
  assertMainThread();
  if (!activeRecipe_) return;
  assignParams(variant.params);
  renderRecipeNow();
}

void VeskModel::clearRecipe() {
  assertMainThread();
  assignActiveRecipe(std::nullopt);
  assignRecipeResult(std::nullopt);
  assignVariants({});
  assignRecipeStatus(QString());
  assignBrushMode(false);
  assignBrushMask(QByteArray());
  assignBrushMaskImage(std::nullopt);
  assignElements({});
  resetElementSession();
  assignSelectedElementID(std::nullopt);
  assignFragmentMode(false);
  assignSelectionRect(std::nullopt);
  rebuild();
}

// ---- variants --------------------------------------------------------------------------------------

void VeskModel::makeVariants(int count) {
  assertMainThread();
  if (!sourceDataURL_ || sourceDataURL_->isEmpty() || !activeRecipe_) return;
  if (count < 0) count = 0;  // the strip cannot hold fewer than none
  raiseRecipeGeneration();
  const quint64 generation = recipeGeneration_;
  RecipeRenderCall call = recipeRenderCall();
  assignRecipeStatus(QString::asprintf("Rendering %d variants…", count));

  std::shared_ptr<const std::atomic<quint64>> mirror(recipeJobControl_, &recipeJobControl_->generation);
  std::function<Variants()> job = [call = std::move(call), count, generation, render = recipeRender_, mirror]() {
    const std::vector<RecipeParams> sets = RecipeRenderer::variants(call.params, count);
    Variants out;
    out.reserve(sets.size());
    for (size_t i = 0; i < sets.size(); ++i) {
      stopIfSuperseded(mirror, generation);
      RecipeRenderCall one = call;
      one.params = sets[i];
      try {
        ProjectResult result = render(one);
        out.push_back(VariantThumb{int(i), std::move(result.image), sets[i]});
      } catch (const std::exception&) {
        // A failed set is left out; the count in the status line says so.
      }
    }
    return out;
  };
  // As with a render, a strip is kept only for the recipe it was made of:
  // after leaving that recipe (which does not raise the generation) the
  // thumbnails would offer its parameters to whatever recipe is active.
  runJob<Variants>(*services_.jobs, this, Platform::Priority::UserInitiated, std::move(job),
                   [this, generation, recipeID = activeRecipe_->id](JobResult<Variants> r) {
                     if (generation != recipeGeneration_ || !r.value) return;
                     if (!activeRecipe_ || activeRecipe_->id != recipeID) return;
                     const int n = int(r.value->size());
                     assignVariants(std::move(*r.value));
                     assignRecipeStatus(QString::asprintf("%d variants · click one to keep it", n));
                   });
}

// ---- the brush -------------------------------------------------------------------------------------

void VeskModel::clearBrushMask(bool silent) {
  assertMainThread();
  if (!params_.hasBrush()) return;
  assignBrushMask(QByteArray(qsizetype(kCanvas) * kCanvas, '\0'));
  refreshBrushMaskImage();
  if (!silent) scheduleRecipeRender();
}

void VeskModel::refreshBrushMaskImage() {
  assertMainThread();
  if (brushMask_.size() != qsizetype(kCanvas) * kCanvas) {
    assignBrushMaskImage(std::nullopt);
    return;
  }
  // Straight alpha: (255, 96, 40, m) is not a valid premultiplied pixel
  // wherever m is below a colour byte.
  QImage overlay(kCanvas, kCanvas, QImage::Format_RGBA8888);
  if (overlay.isNull()) return;  // keeps the previous picture
  // One 32-bit word a pixel, bytes R, G, B, A in memory order.
  const uint8_t* mask = reinterpret_cast<const uint8_t*>(brushMask_.constData());
  const uint8_t colour[4] = {255, 96, 40, 0};
  uint32_t base = 0;
  std::memcpy(&base, colour, 4);
  uint32_t alphaShift = 0;
  {
    const uint8_t probe[4] = {0, 0, 0, 1};
    uint32_t word = 0;
    std::memcpy(&word, probe, 4);
    alphaShift = word == 1u ? 0u : 24u;  // where byte 3 sits in a word
  }
  for (int y = 0; y < kCanvas; ++y) {
    uint32_t row[kCanvas];
    const uint8_t* m = mask + size_t(y) * kCanvas;
    for (int x = 0; x < kCanvas; ++x) row[x] = m[x] ? (base | (uint32_t(m[x]) << alphaShift)) : 0u;
    std::memcpy(overlay.scanLine(y), row, sizeof row);
  }
  assignBrushMaskImage(std::move(overlay));
}

void VeskModel::paintBrush(double x, double y) {
  assertMainThread();
  if (!params_.hasBrush()) return;
  if (std::isnan(x) || std::isnan(y)) return;  // no centre: nothing to paint
  const qsizetype bytes = qsizetype(kCanvas) * kCanvas;

  const double half = brushSize_ * 0.5;
  const double r = half > 4 ? half : 4;  // NaN gives 4
  const double k = 0.45 * r;
  const double cx = x < 0 ? 0 : (x > kCanvas ? kCanvas : x);
  const double cy = y < 0 ? 0 : (y > kCanvas ? kCanvas : y);

  // The box in floating point, clamped before any integer conversion (an
  // infinite brush covers the canvas).
  const double last = kCanvas - 1;
  const double x0 = std::max(std::trunc(cx - r), 0.0), x1 = std::min(last, std::trunc(cx + r));
  const double y0 = std::max(std::trunc(cy - r), 0.0), y1 = std::min(last, std::trunc(cy + r));
  if (!(x0 <= x1) || !(y0 <= y1)) return;
  const int i0 = int(x0), i1 = int(x1), j0 = int(y0), j1 = int(y1);

  const double peak = 255 * 0.95;
  const double ramp = std::max(r - k, 0.001);
  modifyBrushMask([&](QByteArray& mask) {
    if (mask.size() != bytes) mask = QByteArray(bytes, '\0');
    uint8_t* m = reinterpret_cast<uint8_t*>(mask.data());  // detaches from any render snapshot
    for (int j = j0; j <= j1; ++j) {
      for (int i = i0; i <= i1; ++i) {
        const double dx = i + 0.5 - cx, dy = j + 0.5 - cy;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (!(d < r)) continue;
        double v = d <= k ? peak : (1 - (d - k) / ramp) * peak;
        v = v > 0 ? (v < 255 ? v : 255) : 0;
        const uint8_t value = uint8_t(std::trunc(v));
        uint8_t& cell = m[size_t(j) * kCanvas + size_t(i)];
        if (value > cell) cell = value;
      }
    }
  });
  refreshBrushMaskImage();
  scheduleRecipeRender();
}

// ---- the 16-bit export -----------------------------------------------------------------------------

void VeskModel::exportRecipePNG() {
  assertMainThread();
  if (!recipeResult_) return;
  const std::optional<QString> path =
      services_.panels->saveFile(QStringLiteral("Export 16-bit PNG"), QStringLiteral("vesk-recipe-16bit.png"),
                                 {QStringLiteral("PNG image (*.png)")}, QStringLiteral("png"));
  if (!path || path->isEmpty()) return;
  QByteArray png;
  try {
    png = ProjectRenderer::png16(*recipeResult_);
  } catch (const ProjectRenderError& e) {
    assignRecipeStatus(QStringLiteral("Save failed: ") + e.message());
    return;
  } catch (const std::exception& e) {
    assignRecipeStatus(QStringLiteral("Save failed: ") + QString::fromUtf8(e.what()));
    return;
  }
  const QString error = Platform::writeFileAtomic(*path, png);
  if (!error.isEmpty()) {
    assignRecipeStatus(QStringLiteral("Save failed: ") + error);
    return;
  }
  assignRecipeStatus(QStringLiteral("Saved ") + QFileInfo(*path).fileName() +
                     QString::asprintf(" · %d × %d · 16-bit", recipeResult_->width, recipeResult_->height));
}
