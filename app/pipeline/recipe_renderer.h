// Turns a recipe's parameters, a photo, the signature settings, the brush and
// the element layers into core documents, renders them, mixes the brush
// render in through the painted mask, and spreads a parameter set into
// variants. No state: every call builds its documents and buffers afresh, so
// worker threads may call any of it at the same time.
#pragma once

#include "project_renderer.h"
#include "recipe_params.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The signature mark of a render.
enum class SignatureMode { none, vizedir, white, custom };

namespace SignatureModes {

inline constexpr std::array<SignatureMode, 4> allCases = {
    SignatureMode::none, SignatureMode::vizedir, SignatureMode::white, SignatureMode::custom};

// "NONE", "ROWN", "WHITE", "LOGO": what the model keeps and the interface shows.
QString rawValue(SignatureMode mode);
// The identity of a mode in lists: its raw value.
inline QString id(SignatureMode mode) { return rawValue(mode); }
// "none", "vizedir", "white", "custom": the document's "sign".
QString coreValue(SignatureMode mode);
// Exactly the four raw values, case-sensitive; any other text gives nothing.
std::optional<SignatureMode> fromRawValue(const QString& raw);

}  // namespace SignatureModes

// One entry of the variant strip.
struct VariantThumb {
  int id = 0;
  QImage image{};
  RecipeParams params{};
};

namespace RecipeRenderer {

// The scale at which a photo of width x height pixels fits the render canvas:
// min(820 / max(width, height), 1); 1 for a size below 1. The photo's base and
// overlay layers are drawn at it, and so are layers cut or derived from the
// photo, so that they line up with it.
double photoScale(int width, int height);
inline double photoScale(const QSize& size) { return photoScale(size.width(), size.height()); }

// The core document of a recipe: "version" 1, "global" and "layers" (the base
// with the photo and the LUT, one layer per overlay pass whose amount and
// opacity are above 0 with id 2 + its index, the burn tint as layer 90 when
// the colour is a six-digit hex colour and its opacity is above 0, then one
// layer per element). `photoScale` is the "scale" of the base and of every
// overlay layer (see photoScale above). "version" and the ids are integers,
// every other number a double. Never fails.
nlohmann::json document(const QString& dataURL, double photoScale, const RecipeParams& params,
                        const std::optional<QString>& lut, SignatureMode signature,
                        const std::optional<QString>& customSignDataURL, double signScale,
                        double signOpacity, double signX, double signY,
                        const std::optional<QString>& tintColor = std::nullopt,
                        double tintOpacity = 0, const QString& tintBlend = QStringLiteral("screen"),
                        const std::vector<ElementSpec>& elements = {});

// "data:image/png;base64," + an 8 x 8 opaque PNG of the colour, for "#rrggbb"
// or "rrggbb"; nothing for any other text.
std::optional<QString> solidDataURL(const QString& hex);

// PNG bytes of a picture (8-bit RGBA, the encoder's defaults); nothing for a
// null picture or an encoder failure.
std::optional<QByteArray> pngData(const QImage& image);

// Writes the document and renders it at 820 x 820. The photo is decoded once
// for all the layers that show it. Throws ProjectRenderError.
ProjectResult render(const QString& dataURL, double photoScale, const RecipeParams& params,
                     const std::optional<QString>& lut, const LooksRoot& looksRoot,
                     SignatureMode signature, const std::optional<QString>& customSignDataURL,
                     double signScale, double signOpacity, double signX, double signY,
                     const std::optional<QString>& tintColor = std::nullopt,
                     double tintOpacity = 0, const QString& tintBlend = QStringLiteral("screen"),
                     const std::vector<ElementSpec>& elements = {});

// Renders the recipe without the burn tint (A). When the recipe has brush
// passes, the brush amount is above 0, the mask holds exactly canvas x canvas
// bytes and one of them is not 0, renders a second document with the brush
// passes and the burn tint (B) and mixes the two through the mask; the
// summary is A's followed by " + brush". An empty mask means no mask; when
// the renders and the mask disagree in size the result is A. The photo and
// the elements are decoded once for both documents. Any failure, of B
// included, throws ProjectRenderError.
ProjectResult renderWithBrush(const QString& dataURL, double photoScale,
                              const RecipeParams& params, const std::optional<QString>& lut,
                              const LooksRoot& looksRoot, SignatureMode signature,
                              const std::optional<QString>& customSignDataURL, double signScale,
                              double signOpacity, double signX, double signY,
                              std::span<const uint8_t> brushMask, int canvas,
                              const std::vector<ElementSpec>& elements = {});

// Returns exactly `count` parameter sets spread symmetrically around the
// given ones (none for a count of 0 or less).
std::vector<RecipeParams> variants(const RecipeParams& params, int count);

// ---- the brush render's parts, exposed for tests and benchmarks ------------

// True when a brush render mixes in a second document: brush passes, a brush
// amount above 0, a mask of exactly canvas x canvas bytes, one byte not 0.
bool brushApplies(const RecipeParams& params, std::span<const uint8_t> brushMask, int canvas);

// The parameters of the second document: the overlays followed by the brush
// passes, each pass's amount and opacity multiplied by the brush amount and
// capped at 1.
RecipeParams brushParams(const RecipeParams& params);

// The two documents renderWithBrush renders; `second` is absent when the
// brush does not apply.
struct BrushDocuments {
  nlohmann::json first;
  std::optional<nlohmann::json> second;
};
BrushDocuments brushDocuments(const QString& dataURL, double photoScale,
                              const RecipeParams& params, const std::optional<QString>& lut,
                              SignatureMode signature,
                              const std::optional<QString>& customSignDataURL, double signScale,
                              double signOpacity, double signX, double signY,
                              std::span<const uint8_t> brushMask, int canvas,
                              const std::vector<ElementSpec>& elements = {});

// Per pixel k and sample: round((1 - a) A + a B), a = mask[k] / 255, halves
// away from zero. When A, B and the mask do not all hold canvas x canvas
// pixels, the result is a copy of A.
std::vector<uint16_t> mixBrush(std::span<const uint16_t> a, std::span<const uint16_t> b,
                               std::span<const uint8_t> mask, int canvas);

}  // namespace RecipeRenderer
