#include "recipe_renderer.h"

#include "platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

using nlohmann::json;

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

// The burn tint's picture is 8 x 8 pixels; drawn at canvas / 8 it covers the
// whole 820 x 820 canvas, so the tint shows wherever the mask is painted.
constexpr int kTintSide = 8;
// 102.5, since 8 x 102.5 = 820. The cast matters: integer division would give 102 and cover only
// 816 pixels.
constexpr double kTintScale = double(ProjectRenderer::canvas) / kTintSide;

// Layer ids must stay distinct, because bitmaps are matched to layers by id. The base is 1,
// overlays are 2 + index, which stays below 90 for up to 88 of them, and elements start at 1000.
constexpr int kTintLayerId = 90;

json baseLayer(const std::string& photo, double photoScale, const RecipeParams& p,
               const std::optional<QString>& lut) {
  // The only layer that carries the grade and the LUT; an absent LUT is written as "none".
  return json{
      {"id", 1},
      {"kind", "image"},
      {"name", "recipe base"},
      {"imgSrc", photo},
      {"lut", lut ? utf8(*lut) : std::string("none")},
      {"blend", "source-over"},
      {"opacity", 1.0},
      {"scale", photoScale},
      {"exposure", p.exposure},
      {"contrast", p.contrast},
      {"saturation", p.saturation},
      {"temp", p.temp},
      {"tint", p.tint},
      {"highlights", p.highlights},
      {"shadows", p.shadows},
      {"filter", utf8(p.filter)},
      {"amount", p.amount},
      {"fx", json::array()},
      {"visible", true},
  };
}

json overlayLayer(int id, const std::string& photo, double photoScale, const OverlayParam& o) {
  // Uses the base's picture and scale, so that the filtered copy lines up with the base. No grade
  // is written, and the LUT is "none".
  return json{
      {"id", id},
      {"kind", "image"},
      {"name", utf8(o.label)},
      {"imgSrc", photo},
      {"lut", "none"},
      {"blend", utf8(o.blend)},
      {"opacity", o.opacity},
      {"scale", photoScale},
      {"filter", utf8(o.filter)},
      {"amount", o.amount},
      {"mask", utf8(o.mask)},
      {"tol", o.tol},
      {"visible", true},
  };
}

json tintLayer(const QString& dataURL, const QString& blend, double opacity) {
  return json{
      {"id", kTintLayerId},
      {"kind", "image"},
      {"name", "burn tint"},
      {"imgSrc", utf8(dataURL)},
      {"lut", "none"},
      {"blend", utf8(blend)},
      {"opacity", opacity},
      {"scale", kTintScale},
      {"filter", "none"},
      {"amount", 0.0},
      {"visible", true},
  };
}

json elementLayer(const ElementSpec& e) {
  // Elements are the only layers written with a position and a rotation; their ids come from the
  // caller.
  return json{
      {"id", e.id},
      {"kind", "image"},
      {"name", "element"},
      {"imgSrc", utf8(e.dataURL)},
      {"lut", "none"},
      {"blend", utf8(e.blend)},
      {"opacity", e.opacity},
      {"scale", e.scale},
      {"x", e.x},
      {"y", e.y},
      {"rot", e.rot},
      {"filter", utf8(e.filter)},
      {"amount", e.amount},
      {"visible", true},
  };
}

QByteArray serialise(const json& doc) {
  // With its default settings dump() throws on a string that is not valid UTF-8, which is why text
  // enters the documents through utf8().
  const std::string text = doc.dump();
  return QByteArray(text.data(), qsizetype(text.size()));
}

using ProjectRenderer::detail::HostImage;
using ProjectRenderer::detail::Prepared;

// The photo of a recipe render, decoded once per call and shared by the base,
// every overlay and brush pass, and both documents of a brush render. The
// base layer is the first image the renderer would decode, so a photo that
// does not decode fails with the renderer's own message for layer 1.
HostImage decodePhoto(const QString& dataURL) {
  const QImage image = Platform::decodeDataURL(dataURL.toUtf8());
  if (image.isNull())
    throw ProjectRenderError(QStringLiteral("layer 1: image data URL could not be decoded"));
  auto rgba = Platform::straightRgba(image);
  if (!rgba) throw ProjectRenderError(QStringLiteral("layer 1: image could not be read"));
  HostImage photo;
  // Only nominal: takeBitmap leaves the id of the receiving record alone, so this bitmap can serve
  // layers with other ids.
  photo.id = 1;
  photo.width = rgba->width;
  photo.height = rgba->height;
  // The bytes are moved into shared ownership once; later records copy the pointer, not the
  // pixels.
  photo.rgba = std::make_shared<const QByteArray>(std::move(rgba->bytes));
  return photo;
}

// Stand-ins for pictures that are already decoded, so that the documents
// handed to the renderer carry a few hundred bytes in their place instead of
// a megabyte-long data URL per layer. The renderer gives the core an empty
// "imgSrc" for every decoded layer either way, so the core reads the same
// document; the stand-in bitmaps are then replaced by the decoded ones.
struct StandIns {
  QString photo;   // for the photo's layers
  QString shared;  // for layers decoded by an earlier render of this call
};

// Their media-type parameter tells them apart from every data URL the
// application makes ("data:image/png;base64," and "data:image/jpeg;base64,").
StandIns makeStandIns() {
  const auto solid = RecipeRenderer::solidDataURL(QStringLiteral("#000000"));
  if (!solid) throw ProjectRenderError(QStringLiteral("could not build preview image"));
  // Keeps what follows the comma, the base64 of a real 8 x 8 PNG. It has to be decodable, so that
  // prepare() lists an image record for the layer, which can then be given the real bitmap.
  const QString payload = solid->mid(solid->indexOf(u',') + 1);
  return {QStringLiteral("data:image/png;x-vesk=photo;base64,") + payload,
          QStringLiteral("data:image/png;x-vesk=shared;base64,") + payload};
}

void takeBitmap(HostImage& im, const HostImage& from) {
  im.width = from.width;
  im.height = from.height;
  im.rgba = from.rgba;
}

// Prepares and renders a document written with stand-ins: the photo's layers
// get the decoded photo, layers with the shared stand-in the bitmap of the
// same id in `earlier`. The prepared lists are kept in `keep` when given.
ProjectResult renderWithStandIns(const json& doc, const StandIns& standIns, const HostImage& photo,
                                 const LooksRoot& looksRoot, const Prepared* earlier,
                                 Prepared* keep = nullptr) {
  const std::string photoSrc = utf8(standIns.photo), sharedSrc = utf8(standIns.shared);
  std::vector<uint32_t> photoIds, sharedIds;
  for (const json& layer : doc.at("layers")) {
    // Bound by reference to avoid copying the URL; an element in the first document may carry a
    // very long one.
    const auto& src = layer.at("imgSrc").get_ref<const std::string&>();
    if (src == photoSrc) photoIds.push_back(layer.at("id").get<uint32_t>());
    else if (src == sharedSrc) sharedIds.push_back(layer.at("id").get<uint32_t>());
  }
  auto listed = [](const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };

  Prepared prepared = ProjectRenderer::detail::prepare(serialise(doc), looksRoot);
  // Records whose id is in neither list, such as elements in the first document of a brush render,
  // keep the bitmap that prepare() decoded.
  for (HostImage& im : prepared.images) {
    if (listed(photoIds, im.id)) {
      takeBitmap(im, photo);
    } else if (earlier && listed(sharedIds, im.id)) {
      // Matching by id works because both documents of a brush render give an element the same id:
      // element 1000 of the second takes the bitmap of element 1000 of the first.
      for (const HostImage& from : earlier->images)
        if (from.id == im.id) takeBitmap(im, from);  // the last record of an id wins
    }
  }
  ProjectResult result = ProjectRenderer::detail::renderPrepared(prepared);
  // Must follow the render, which still reads `prepared`; moving it earlier would hand the core
  // emptied lists. If the render throws, `keep` is untouched.
  if (keep) *keep = std::move(prepared);
  return result;
}

}  // namespace

// ---- signature modes -------------------------------------------------------

namespace SignatureModes {

// These strings differ from those of coreValue, for example "LOGO" here against "custom" there, so
// the two are not interchangeable.
QString rawValue(SignatureMode mode) {
  switch (mode) {
    case SignatureMode::none: return QStringLiteral("NONE");
    case SignatureMode::vizedir: return QStringLiteral("ROWN");
    case SignatureMode::white: return QStringLiteral("WHITE");
    case SignatureMode::custom: return QStringLiteral("LOGO");
  }
  // Reached only by a value that is none of the enumerators; it is treated as `none`.
  return QStringLiteral("NONE");
}

// The value written to the document's "sign" member.
QString coreValue(SignatureMode mode) {
  switch (mode) {
    case SignatureMode::none: return QStringLiteral("none");
    case SignatureMode::vizedir: return QStringLiteral("vizedir");
    case SignatureMode::white: return QStringLiteral("white");
    case SignatureMode::custom: return QStringLiteral("custom");
  }
  return QStringLiteral("none");
}

std::optional<SignatureMode> fromRawValue(const QString& raw) {
  // Inverts rawValue by trying the modes in turn, so the two cannot drift apart. The comparison is
  // case-sensitive: "logo" gives no mode.
  for (SignatureMode m : allCases)
    if (raw == rawValue(m)) return m;
  return std::nullopt;
}

}  // namespace SignatureModes

// ---- documents -------------------------------------------------------------

namespace RecipeRenderer {

double photoScale(int width, int height) {
  const int side = std::max(width, height);
  // Returns before the division, so a side of 0 cannot reach it.
  if (width < 1 || height < 1) return 1.0;
  // Shrinks to fit but does not enlarge: 1640 x 1000 gives 820 / 1640 = 0.5, while 400 x 300 would
  // give 2.05 and is held at 1.
  return std::min(double(ProjectRenderer::canvas) / double(side), 1.0);
}

std::optional<QByteArray> pngData(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  // An empty result is taken as an encoding failure and reported as absent.
  QByteArray png = Platform::encodePNG(image);
  if (png.isEmpty()) return std::nullopt;
  return png;
}

std::optional<QString> solidDataURL(const QString& hex) {
  QStringView digits(hex);
  // The "#" is optional, but exactly six hex digits must follow; the short form "#fff" is refused.
  if (digits.startsWith(u'#')) digits = digits.mid(1);
  if (digits.size() != 6) return std::nullopt;
  uint32_t v = 0;
  for (QChar c : digits) {
    const char16_t u = c.unicode();
    uint32_t d;
    if (u >= u'0' && u <= u'9') d = u - u'0';
    else if (u >= u'a' && u <= u'f') d = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F') d = u - u'A' + 10;
    else return std::nullopt;
    // Shifts the earlier digits up by one hex place. "#ff6a2a" ends as 0xff6a2a, which the loop
    // below splits into red 255, green 106 and blue 42; six digits fill 24 of the 32 bits.
    v = v * 16 + d;
  }
  uint8_t px[kTintSide * kTintSide * 4];
  for (int i = 0; i < kTintSide * kTintSide; ++i) {
    px[i * 4 + 0] = uint8_t((v >> 16) & 255);
    px[i * 4 + 1] = uint8_t((v >> 8) & 255);
    px[i * 4 + 2] = uint8_t(v & 255);
    px[i * 4 + 3] = 255;
  }
  const QImage image = makeCG(std::span<const uint8_t>(px, sizeof px), kTintSide, kTintSide);
  if (image.isNull()) return std::nullopt;
  const auto png = pngData(image);
  if (!png) return std::nullopt;
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(Platform::base64Encode(*png));
}

json document(const QString& dataURL, double photoScale, const RecipeParams& params,
              const std::optional<QString>& lut, SignatureMode signature,
              const std::optional<QString>& customSignDataURL, double signScale,
              double signOpacity, double signX, double signY,
              const std::optional<QString>& tintColor, double tintOpacity,
              const QString& tintBlend, const std::vector<ElementSpec>& elements) {
  const std::string photo = utf8(dataURL);

  json layers = json::array();
  // The base goes in unconditionally, so a document has at least one layer and its first decoded
  // image is the photo.
  layers.push_back(baseLayer(photo, photoScale, params, lut));

  for (size_t i = 0; i < params.overlays.size(); ++i) {
    const OverlayParam& o = params.overlays[i];
    // Written as negated comparisons so that a NaN is skipped along with zero and negative values.
    if (!(o.amount > 0) || !(o.opacity > 0)) continue;
    // The id follows the position in `params.overlays`, not the number of layers written: if the
    // first overlay is skipped, the second still gets id 3.
    layers.push_back(overlayLayer(2 + int(i), photo, photoScale, o));
  }

  if (tintColor && tintOpacity > 0) {
    // A colour that solidDataURL refuses just leaves the tint layer out; the render goes on
    // without an error.
    if (const auto solid = solidDataURL(*tintColor))
      layers.push_back(tintLayer(*solid, tintBlend, tintOpacity));
  }

  for (const ElementSpec& e : elements) layers.push_back(elementLayer(e));

  json global{
      {"grain", params.grain},
      {"vignette", params.vignette},
      {"letterbox", params.letterbox},
      {"bg", utf8(params.bg)},
      {"sign", utf8(SignatureModes::coreValue(signature))},
      {"signScale", signScale},
      {"signOpacity", signOpacity},
      {"signX", signX},
      {"signY", signY},
  };
  // "signSrc" is written only for the custom mode with a picture at hand; a picture passed with
  // another mode is ignored.
  if (signature == SignatureMode::custom && customSignDataURL)
    global["signSrc"] = utf8(*customSignDataURL);

  return json{{"version", 1}, {"global", std::move(global)}, {"layers", std::move(layers)}};
}

// ---- renders ---------------------------------------------------------------

ProjectResult render(const QString& dataURL, double photoScale, const RecipeParams& params,
                     const std::optional<QString>& lut, const LooksRoot& looksRoot,
                     SignatureMode signature, const std::optional<QString>& customSignDataURL,
                     double signScale, double signOpacity, double signX, double signY,
                     const std::optional<QString>& tintColor, double tintOpacity,
                     const QString& tintBlend, const std::vector<ElementSpec>& elements) {
  // Comes first, so a photo that cannot be decoded throws before any document is written.
  const HostImage photo = decodePhoto(dataURL);
  const StandIns standIns = makeStandIns();
  const json doc = document(standIns.photo, photoScale, params, lut, signature, customSignDataURL,
                            signScale, signOpacity, signX, signY, tintColor, tintOpacity,
                            tintBlend, elements);
  return renderWithStandIns(doc, standIns, photo, looksRoot, nullptr);
}

bool brushApplies(const RecipeParams& params, std::span<const uint8_t> brushMask, int canvas) {
  // The checks run from cheap to costly, so the mask is scanned only once everything else has
  // passed.
  if (params.brushOverlays.empty()) return false;
  if (!(params.brushAmount > 0)) return false;
  if (brushMask.empty()) return false;
  // Has to precede the size test, where a negative canvas would turn into a huge unsigned number.
  if (canvas < 1) return false;
  // One byte per pixel, 672400 for a canvas of 820. The product is taken in 64 bits because it
  // overflows a 32-bit int from 46341 upwards.
  if (uint64_t(brushMask.size()) != uint64_t(canvas) * uint64_t(canvas)) return false;
  // Stops at the first painted byte.
  return std::any_of(brushMask.begin(), brushMask.end(), [](uint8_t m) { return m != 0; });
}

RecipeParams brushParams(const RecipeParams& params) {
  RecipeParams p2 = params;
  // Brush passes are appended behind the ordinary overlays, so those keep their layer ids; after
  // two overlays the first brush pass gets id 4.
  p2.overlays.reserve(params.overlays.size() + params.brushOverlays.size());
  const double k = params.brushAmount;
  for (const OverlayParam& o : params.brushOverlays) {
    OverlayParam scaled = o;
    // Only the upper end is limited. With the default brush amount of 0.85, an amount of 0.6
    // becomes 0.51 and an opacity of 0.9 becomes 0.765. A pass that scales to 0 is later dropped
    // by document().
    scaled.amount = std::min(k * o.amount, 1.0);
    scaled.opacity = std::min(k * o.opacity, 1.0);
    p2.overlays.push_back(std::move(scaled));
  }
  // `brushOverlays` is still filled in the copy, which does no harm to the layer list, as
  // document() reads only `overlays`.
  return p2;
}

namespace {

// The two documents of a brush render; the second may carry its elements
// under other data URLs than the first.
BrushDocuments writeBrushDocuments(const QString& dataURL, double photoScale,
                                   const RecipeParams& params, const std::optional<QString>& lut,
                                   SignatureMode signature,
                                   const std::optional<QString>& customSignDataURL,
                                   double signScale, double signOpacity, double signX,
                                   double signY, std::span<const uint8_t> brushMask, int canvas,
                                   const std::vector<ElementSpec>& firstElements,
                                   const std::vector<ElementSpec>& secondElements) {
  BrushDocuments docs;
  // The unpainted look: no tint colour is given, so the opacity and blend that follow it have no
  // effect.
  docs.first = document(dataURL, photoScale, params, lut, signature, customSignDataURL, signScale,
                        signOpacity, signX, signY, std::nullopt, 0, QStringLiteral("screen"),
                        firstElements);
  // `second` stays unset, and that is how renderWithBrush learns that one render is enough.
  if (!brushApplies(params, brushMask, canvas)) return docs;
  // The fully painted look. Its tint opacity is scaled by the brush amount like the passes: 0.85 x
  // 0.5 = 0.425 with the defaults. Elements and signature are in both documents, so they do not
  // depend on the mask for being drawn.
  docs.second = document(dataURL, photoScale, brushParams(params), lut, signature,
                         customSignDataURL, signScale, signOpacity, signX, signY, params.burnTint,
                         params.brushAmount * params.burnOpacity, params.burnBlend,
                         secondElements);
  return docs;
}

}  // namespace

BrushDocuments brushDocuments(const QString& dataURL, double photoScale,
                              const RecipeParams& params, const std::optional<QString>& lut,
                              SignatureMode signature,
                              const std::optional<QString>& customSignDataURL, double signScale,
                              double signOpacity, double signX, double signY,
                              std::span<const uint8_t> brushMask, int canvas,
                              const std::vector<ElementSpec>& elements) {
  return writeBrushDocuments(dataURL, photoScale, params, lut, signature, customSignDataURL,
                             signScale, signOpacity, signX, signY, brushMask, canvas, elements,
                             elements);
}

std::vector<uint16_t> mixBrush(std::span<const uint16_t> a, std::span<const uint16_t> b,
                               std::span<const uint8_t> mask, int canvas) {
  // A canvas of 0 or less counts as no pixels, and the test below then returns a copy of `a`, as
  // it does for any buffer whose size does not fit.
  const uint64_t pixels = canvas > 0 ? uint64_t(canvas) * uint64_t(canvas) : 0;
  if (pixels == 0 || mask.size() != pixels || a.size() != pixels * 4 || b.size() != pixels * 4)
    return std::vector<uint16_t>(a.begin(), a.end());

  // Weights per mask value, computed as the formula reads: a = m / 255 and
  // 1 - a, both in double.
  double wa[256], wb[256];
  // One division per possible mask value instead of one per pixel.
  for (int m = 0; m < 256; ++m) {
    wb[m] = double(m) / 255.0;
    wa[m] = 1.0 - wb[m];
  }

  std::vector<uint16_t> out(size_t(pixels) * 4);
  const uint16_t* pa = a.data();
  const uint16_t* pb = b.data();
  uint16_t* po = out.data();
  for (size_t k = 0; k < size_t(pixels); ++k) {
    const uint8_t m = mask[k];
    const size_t i = k * 4;
    // Unpainted pixels are copied as they are, which equals the formula with weights 1 and 0; the
    // same holds for `b` at 255 below.
    if (m == 0) {
      std::memcpy(po + i, pa + i, 4 * sizeof(uint16_t));
      continue;
    }
    if (m == 255) {
      std::memcpy(po + i, pb + i, 4 * sizeof(uint16_t));
      continue;
    }
    const double x = wa[m], y = wb[m];
    // Alpha is mixed like the three colours. For a mask value of 51 the weights are 0.8 and 0.2,
    // so 1000 and 2003 give 800 + 400.6 = 1200.6, stored as 1201.
    for (size_t c = 0; c < 4; ++c) {
      // The sum lies in 0..65535, so truncation plus the fraction test is
      // rounding half away from zero without a library call.
      const double v = x * double(pa[i + c]) + y * double(pb[i + c]);
      const int t = int(v);
      po[i + c] = uint16_t(t + ((v - double(t)) >= 0.5 ? 1 : 0));
    }
  }
  return out;
}

ProjectResult renderWithBrush(const QString& dataURL, double photoScale,
                              const RecipeParams& params, const std::optional<QString>& lut,
                              const LooksRoot& looksRoot, SignatureMode signature,
                              const std::optional<QString>& customSignDataURL, double signScale,
                              double signOpacity, double signX, double signY,
                              std::span<const uint8_t> brushMask, int canvas,
                              const std::vector<ElementSpec>& elements) {
  const HostImage photo = decodePhoto(dataURL);
  const StandIns standIns = makeStandIns();
  // The second document's elements are the first's, already decoded.
  std::vector<ElementSpec> sharedElements = elements;
  // Only the URLs change. The ids stay as they were, since they lead from the second document back
  // to the bitmaps of the first.
  for (ElementSpec& e : sharedElements) e.dataURL = standIns.shared;
  const BrushDocuments docs = writeBrushDocuments(
      standIns.photo, photoScale, params, lut, signature, customSignDataURL, signScale,
      signOpacity, signX, signY, brushMask, canvas, elements, sharedElements);

  Prepared firstPrepared;
  // The prepared lists are kept only when a second render will need their element bitmaps.
  ProjectResult first = renderWithStandIns(docs.first, standIns, photo, looksRoot, nullptr,
                                           docs.second ? &firstPrepared : nullptr);
  if (!docs.second) return first;

  const ProjectResult second =
      renderWithStandIns(*docs.second, standIns, photo, looksRoot, &firstPrepared);
  // Drops the first document's text and lists before the mix allocates its own buffers.
  firstPrepared = Prepared();

  // `canvas` is at least 1 here, because a second document exists only when brushApplies accepted
  // it.
  const uint64_t pixels = uint64_t(canvas) * uint64_t(canvas);
  // Guards the mix against a canvas unlike the renderer's 820. A canvas of 410 with a matching
  // mask of 168100 bytes passes brushApplies, but ends here with the first render as the result.
  if (first.width != canvas || first.height != canvas || second.width != canvas ||
      second.height != canvas || first.rgba16.size() != pixels * 4 ||
      second.rgba16.size() != pixels * 4)
    return first;

  std::vector<uint16_t> mixed = mixBrush(first.rgba16, second.rgba16, brushMask, canvas);

  std::vector<uint8_t> preview(mixed.size());
  // Keeps the high byte, as ProjectResult's preview requires: 65535 becomes 255 and 1201 becomes
  // 4.
  for (size_t i = 0; i < mixed.size(); ++i) preview[i] = uint8_t(mixed[i] >> 8);
  QImage image = makeCG(std::span<const uint8_t>(preview), canvas, canvas);
  if (image.isNull())
    throw ProjectRenderError(QStringLiteral("brush composite could not build an image"));

  ProjectResult out;
  out.image = std::move(image);
  out.width = canvas;
  out.height = canvas;
  out.rgba16 = std::move(mixed);
  out.summary = first.summary + QStringLiteral(" + brush");
  return out;
}

// ---- variants --------------------------------------------------------------

namespace {
// The order of the comparisons sends NaN to 0.
double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }
}  // namespace

std::vector<RecipeParams> variants(const RecipeParams& params, int count) {
  std::vector<RecipeParams> out;
  if (count <= 0) return out;
  out.reserve(size_t(count));
  // At least 1, so that a single variant does not divide by zero; that variant gets t = -0.5 and
  // so differs from `params`.
  const double d = double(std::max(count - 1, 1));
  for (int i = 0; i < count; ++i) {
    // Spreads t evenly from -0.5 to 0.5: five variants get -0.5, -0.25, 0, 0.25 and 0.5, which
    // moves exposure by -0.05 up to 0.05.
    const double t = double(i) / d - 0.5;
    // Starts from the unmodified parameters each time, so offsets do not add up. Brush passes,
    // burn settings and the overlays' ids carry over unchanged.
    RecipeParams v = params;
    v.exposure = params.exposure + 0.1 * t;
    v.contrast = params.contrast + 0.14 * t;
    // Has a floor of 0 but no upper limit, unlike grain and vignette, which are held to 0..1.
    v.saturation = std::max(params.saturation + 0.18 * t, 0.0);
    v.highlights = params.highlights - 0.06 * t;
    v.shadows = params.shadows + 0.08 * t;
    v.grain = clamp01(params.grain + 0.16 * t);
    v.vignette = clamp01(params.vignette + 0.14 * t);
    for (size_t j = 0; j < v.overlays.size(); ++j) {
      // Cycles through -1, 0 and 1, shifted by one per variant: variant 0 gives its first three
      // overlays -1, 0, 1 and variant 1 gives 0, 1, -1. The cast comes before the subtraction
      // because an unsigned 0 - 1 would wrap.
      const double u = double(int((size_t(i) + j) % 3) - 1);
      OverlayParam& o = v.overlays[j];
      // An opacity or amount that reaches 0 here makes document() leave the pass out of that
      // variant.
      o.opacity = clamp01(o.opacity + 0.1 * u);
      o.amount = clamp01(o.amount + 0.08 * u);
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace RecipeRenderer
