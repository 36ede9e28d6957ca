// The render engine's passes: compositing with the 27 blend modes, the
// seven-parameter grade and the LUT step, the 14 layer filters, mask
// painting, and the bevel, glow, shadow and stroke of a layer.
//
// Colour spaces: rasters hold linear light between passes. The grade, the
// LUT step, the blending of layers and the bevel encode to sRGB, work there,
// clamp and decode again; the glow, shadow and stroke are composed with
// FloatRgba::over in linear light.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "raster.h"
#include "result.h"

namespace vesk {

struct Node;
struct Lut;
struct Document;
struct Global;

// The seven grade values of a node, on the sRGB-encoded scale.
struct GradeParams {
    float exposure = 0;    // gain 2^exposure
    float contrast = 0;    // slope (1 + contrast) about 0.5
    float saturation = 1;  // mix between luma and colour
    float temp = 0;        // red x (1 + 0.12 temp), blue x (1 - 0.12 temp)
    float tint = 0;        // green x (1 + 0.1 tint)
    float highlights = 0;  // lifts light tones
    float shadows = 0;     // pushes dark tones down

    // Exactly the neutral values (a NaN is not neutral).
    bool neutral() const noexcept {
        return exposure == 0 && contrast == 0 && saturation == 1 && temp == 0 && tint == 0 &&
               highlights == 0 && shadows == 0;
    }
};

// The render engine's one error type. The variant number (index()) is the
// order below; capi::render_code maps it to the C code.
struct RenderError {
    struct InvalidDocument {  // the document does not validate
        std::string message;
    };
    struct MissingImage {  // an image or text node needs a bitmap the call lacks
        std::uint32_t node = 0;
    };
    struct MissingLut {  // a node names a LUT the call lacks
        std::uint32_t node = 0;
        std::string name;
    };
    struct UnknownBlend {  // a node's blend is not one of the 27 names
        std::uint32_t node = 0;
        std::string blend;
    };
    struct Unsupported {  // something the core cannot draw (node 0: the document)
        std::uint32_t node = 0;
        std::string message;
    };
    struct BadSize {};  // canvas width or height 0

    using Variant =
        std::variant<InvalidDocument, MissingImage, MissingLut, UnknownBlend, Unsupported, BadSize>;
    Variant v;

    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
    RenderError(T&& alt) : v(std::forward<T>(alt)) {}
    RenderError() : v(BadSize{}) {}

    std::size_t index() const noexcept { return v.index(); }
    template <class T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&v);
    }
    // The internal English message.
    std::string message() const;
};

// LUTs of one render call by name (exact bytes).
using LutMap = std::map<std::string, Lut, std::less<>>;

namespace capi {
// C code of a RenderError variant number: 1, 3, 3, 1, 2, -1; -1 for any other.
constexpr std::int32_t render_code(std::size_t variant) noexcept {
    constexpr std::int32_t codes[6] = {1, 3, 3, 1, 2, -1};
    return variant < 6 ? codes[variant] : -1;
}
}  // namespace capi

namespace render {

struct ImageView;
enum class Blend : std::uint8_t;

namespace detail {
// clamp to 0..1 with NaN as 0.
inline float clamp01(float v) noexcept { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
inline double clamp01(double v) noexcept { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }
// raster::srgb_encode narrowed to 32-bit, bit for bit, through a table and
// a polynomial with an exact fallback.
float enc_fast(float v) noexcept;
// raster::srgb_decode narrowed to 32-bit, bit for bit, for e in 0..1 (any
// other value takes the exact formula).
float dec_fast(double e) noexcept;

// out[i] = enc_fast(in[i]) and out[i] = dec_fast(in[i]) for i < n, bit for
// bit, several values at a time; in and out may be the same array.
// The level argument picks the instruction set (tests pass each one); the
// short forms use the best this processor has.
void enc_batch(const float* in, float* out, std::size_t n, raster::Simd level) noexcept;
void dec_batch(const float* in, float* out, std::size_t n, raster::Simd level) noexcept;
void dec_batch(const double* in, float* out, std::size_t n, raster::Simd level) noexcept;
inline void enc_batch(const float* in, float* out, std::size_t n) noexcept {
    enc_batch(in, out, n, raster::best_simd());
}
inline void dec_batch(const float* in, float* out, std::size_t n) noexcept {
    dec_batch(in, out, n, raster::best_simd());
}
inline void dec_batch(const double* in, float* out, std::size_t n) noexcept {
    dec_batch(in, out, n, raster::best_simd());
}

// Bounds lo <= srgb_encode(v) <= hi of the library's 64-bit encoding, and an
// approximation mid between them (lo = mid = hi, the exact value, on the
// linear branch); false when the table does not cover v.
bool enc_bounds(float v, double& lo, double& mid, double& hi) noexcept;
// When every e in [lo, hi] (0 <= lo <= hi <= 1) decodes, narrowed to
// float, to one value: true and that value in out (= dec_fast(e)).
bool dec_settle(double lo, double hi, float& out) noexcept;
// ok[i] = enc_bounds(in[i], lo[i], mid[i], hi[i]) and ok[i] = dec_settle(lo[i],
// hi[i], out[i]) for i < n, several at a time (the bounds may be tighter or
// looser than the scalar functions' own; each is a bound all the same).
void enc_bounds_batch(const float* in, double* lo, double* mid, double* hi, std::uint8_t* ok,
                      std::size_t n, raster::Simd level) noexcept;
void dec_settle_batch(const double* lo, const double* hi, float* out, std::uint8_t* ok,
                      std::size_t n, raster::Simd level) noexcept;
inline void enc_bounds_batch(const float* in, double* lo, double* mid, double* hi, std::uint8_t* ok,
                             std::size_t n) noexcept {
    enc_bounds_batch(in, lo, mid, hi, ok, n, raster::best_simd());
}
inline void dec_settle_batch(const double* lo, const double* hi, float* out, std::uint8_t* ok,
                             std::size_t n) noexcept {
    dec_settle_batch(lo, hi, out, ok, n, raster::best_simd());
}

// A cube as the LUT step's vector path reads it, with the constants of the
// step's bounds (see apply_lut in render_grade.cpp).
struct LutLattice {
    static constexpr std::uint32_t kMaxEdge = 512;  // 32-bit entry offsets
    const double* data = nullptr;                   // n^3 RGB triples, red fastest
    std::uint32_t n = 0;                            // edge length, 1 .. kMaxEdge
    std::array<double, 3> min{}, diff{};            // domain_min, domain_max - domain_min
    std::array<bool, 3> flat{};                     // domain_max == domain_min
    std::array<double, 3> recip{};                  // 1 / diff when diff is a power of two, else 0
    std::array<double, 3> scale{};                  // (n - 1) / |diff|, rounded up a little
    double m = 0.0;                                 // largest entry magnitude, finite
};
// The LUT step of the m interleaved RGBA pixels at px settled from bounds,
// eight pixels at a time (AVX-512): the settled pixels get their result in
// place (alpha untouched), every other one is left as it was with
// formula[i] = 1 (0 for the settled ones). False, with nothing done, when
// the level asked for or the processor lacks AVX-512.
bool lut_settle(const LutLattice& lattice, float* px, std::size_t m, std::uint8_t* formula,
                raster::Simd level) noexcept;
// dec_fast(clamp01((offset + 255 srgb_encode(v)) / 255)), bit for bit: the
// grain and the bevel shift encoded values by whole levels this way.
float shift_encoded(float v, double offset) noexcept;
// out[i] = shift_encoded(in[i], offset[i]) for i < n; out may be in.
void shift_batch(const float* in, const double* offset, float* out, std::size_t n,
                 raster::Simd level) noexcept;
inline void shift_batch(const float* in, const double* offset, float* out, std::size_t n) noexcept {
    shift_batch(in, offset, out, n, raster::best_simd());
}

// The grain's linear congruential generator, state = a state + c (mod 2^32),
// and its state after `steps` steps from `state`, by repeated squaring.
inline constexpr std::uint32_t kGrainA = 1664525u, kGrainC = 1013904223u;
std::uint32_t lcg_jump(std::uint32_t state, std::uint64_t steps) noexcept;

inline float enc(float v) noexcept { return enc_fast(v); }
inline float dec(float e) noexcept { return dec_fast(static_cast<double>(e)); }

// The "fade" filter over `pixels` pixels of S (s) into D (d), at the given
// instruction-set level (the filters call it with the best one).
void fade_rgba8(const std::uint8_t* s, std::uint8_t* d, std::size_t pixels, raster::Simd level) noexcept;
// The "halftone" filter over the rows y0 .. y1 - 1 of S (s) into D (d), both
// `width` pixels a row and given from their first row.
void halftone_rgba8(const std::uint8_t* s, std::uint8_t* d, std::size_t width, std::size_t y0, std::size_t y1,
                    raster::Simd level) noexcept;
// apply_filter as the plain composition of to_srgb8, filter_rgba8 and
// from_srgb8 (for tests of the banded round trip).
FloatRgba apply_filter_reference(FloatRgba layer, std::string_view name, std::uint32_t seed, float amount);
// The "blur" filter's round trip on the layer in place, at the given
// instruction-set level (apply_filter uses the best one).
void blur_layer(FloatRgba& layer, float amount, raster::Simd level);
// The placement of an image node's bitmap onto `layer` (its size already
// set, its values possibly unset), with the vector paths up to `level`;
// layer_canvas places with the best this processor has.
void place_image(FloatRgba& layer, const ImageView& bmp, const Node& node, raster::Simd level);
// The perspective warp of a placed layer ("persp"), likewise.
FloatRgba perspective_at(const FloatRgba& layer, float persp, raster::Simd level);

// composite_on with the vector paths up to `level` (composite_on uses the
// best this processor has); and separable blend formula number `mode` of
// n values, out[i] = B(b[i], s[i]), at that level (false, with nothing
// written, for a mode that mixes the channels).
void composite_at(raster::Simd level, std::optional<std::size_t> threads, FloatRgba& parent,
                  const FloatRgba& layer, Blend mode, float opacity);
bool separable_blend(Blend mode, const float* b, const float* s, float* out, std::size_t n,
                     raster::Simd level) noexcept;
// The same for the six modes that mix the channels, on three planes each
// (false, with nothing written, for a separable mode).
bool non_separable_blend(Blend mode, const float* const b[3], const float* const s[3], float* const out[3],
                         std::size_t n, raster::Simd level) noexcept;
}  // namespace detail

// ---- blend modes and compositing ----------------------------------------

// The 27 modes in the order of the document's name table.
enum class Blend : std::uint8_t {
    SourceOver, Multiply, Screen, Overlay, Lighten, Darken, ColorDodge, ColorBurn, Difference,
    Exclusion, SoftLight, HardLight, Color, Luminosity, Hue, Saturation, LinearDodge, LinearBurn,
    VividLight, PointLight, LinearLight, PinLight, HardMix, Subtract, Divide, DarkerColor,
    LighterColor,
};
inline constexpr std::size_t kBlendCount = 27;

// The mode of an exact, case-sensitive name; nothing for any other text.
std::optional<Blend> blend_from_name(std::string_view name) noexcept;
std::string_view blend_name(Blend mode) noexcept;
// True for the six modes that mix the channels (color .. saturation,
// darker-color, lighter-color).
bool blend_non_separable(Blend mode) noexcept;

// The blend formula B(Cb, Cs) of one pixel on sRGB-encoded values, in 32-bit.
std::array<float, 3> blend_rgb(Blend mode, const std::array<float, 3>& cb,
                               const std::array<float, 3>& cs) noexcept;

// Composites `layer` into `parent` in place with a blend mode and an opacity
// (clamped to 0..1, NaN as 0): source-over in which the blended colour
// replaces the source where the backdrop is covered, evaluated on encoded
// values. Rows run on the row workers. Where the layer holds fewer values
// than the parent, the pixels it lacks are left as they are.
void composite(FloatRgba& parent, const FloatRgba& layer, Blend mode, float opacity);
// By name; a name that is not one of the 27 leaves the parent untouched
// (callers reject such names before compositing).
void composite(FloatRgba& parent, const FloatRgba& layer, std::string_view blend, float opacity);
// composite with the worker count given (for tests): see par::rows_mut_on.
void composite_on(std::optional<std::size_t> threads, FloatRgba& parent, const FloatRgba& layer,
                  Blend mode, float opacity);

// ---- grade and LUT ------------------------------------------------------

// The grade values of a node.
GradeParams grade_params(const Node& node);

// Applies a LUT to every pixel, in bands of rows on the row workers: each
// channel is encoded in 64-bit (no upper clamp), sampled, clamped to 0..1 and
// decoded. Alpha is unchanged.
void apply_lut(FloatRgba& raster, const Lut& lut);
// apply_lut at the instruction-set level given (the same values at every
// level; tests pass each one).
void apply_lut(FloatRgba& raster, const Lut& lut, raster::Simd level);

// The grade, then the LUT named `lut_name` unless it is empty or exactly
// "none". A name the map lacks fails with MissingLut (node_id, name); the
// grade has been applied by then.
Status<RenderError> grade_and_lut(FloatRgba& raster, const GradeParams& grade,
                                  std::string_view lut_name, std::uint32_t node_id,
                                  const LutMap& luts);
Status<RenderError> grade_and_lut(FloatRgba& raster, const Node& node, const LutMap& luts);

// ---- layer filters and mask painting --------------------------------------

// Runs one of the 14 named filters on 8-bit straight-alpha RGBA: reads only
// `src`, writes only `dst` (which must start as a copy of src; both
// width * height * 4 bytes). `amount` is clamped to 0..1 (NaN as 0); `seed`
// is the node id. An unknown name (or "none") writes nothing.
void filter_rgba8(std::string_view name, std::span<const std::uint8_t> src,
                  std::span<std::uint8_t> dst, std::size_t width, std::size_t height,
                  std::uint32_t seed, float amount);

// The layer quantised to 8-bit sRGB, filtered and decoded again.
FloatRgba apply_filter(FloatRgba layer, std::string_view name, std::uint32_t seed, float amount);

// Paints one colour (sRGB-encoded 0..1) through `plane` shifted by (dx, dy):
// every target pixel whose source (x - dx, y - dy) lies inside and whose
// clamp(strength * plane, 0, 1) is above 0 becomes (colour, that value).
// `plane` holds one value per target pixel (fewer: the missing ones count
// as 0).
void paint_mask(FloatRgba& target, std::span<const float> plane,
                const std::array<double, 3>& colour, std::int64_t dx, std::int64_t dy,
                float strength);

// ---- bevel, glow, shadow and stroke ---------------------------------------

// One horizontal (box_h) or vertical (box_v) box pass of radius r over a
// width x height plane, edges repeating the border value, with a 32-bit
// running sum. src and dst must not overlap.
void box_h(std::span<const float> src, std::span<float> dst, std::size_t width,
           std::size_t height, std::size_t r);
void box_v(std::span<const float> src, std::span<float> dst, std::size_t width,
           std::size_t height, std::size_t r);

// The layer's alpha clamped to 0..1, blurred by four box passes of radius
// round(radius / 2) (at least 1, at most the larger side) when radius > 0
// or NaN; returned as it is otherwise.
raster::Values blur_alpha(const FloatRgba& layer, float radius);

// The node keys of the bevel and the edge effects.
struct EdgeParams {
    float bevel = 0;
    float bevel_depth = 8;
    float bevel_angle = 135;
    float glow = 0;
    float glow_blur = 30;
    std::string glow_color = "#ffffff";
    float shadow = 0;
    float shadow_blur = 20;
    float shadow_x = 8;
    float shadow_y = 8;
    std::string shadow_color = "#000000";
    float stroke = 0;
    std::string stroke_color = "#ffffff";
};
EdgeParams edge_params(const Node& node);

// Shades the layer's colours by the bevel in place (nothing unless bevel > 0).
void bevel(FloatRgba& layer, float strength, float depth, float angle_degrees);

// The glow, shadow and stroke drawn beneath the layer; the layer itself when
// all three are off.
FloatRgba edge_effects(FloatRgba layer, const EdgeParams& p);

// Bevel, then glow, shadow and stroke.
FloatRgba bevel_and_effects(FloatRgba layer, const EdgeParams& p);

namespace detail {
// edge_effects as separate steps: blur_alpha, paint_mask into transparent
// rasters and FloatRgba::over of each onto a transparent raster, then of the
// layer (the plain form the single pass of edge_effects is checked against).
FloatRgba edge_effects_reference(FloatRgba layer, const EdgeParams& p);
// edge_effects, box_h and box_v at the given instruction-set level (the
// short forms use the best this processor has).
FloatRgba edge_effects_at(FloatRgba layer, const EdgeParams& p, raster::Simd level);
void box_h_at(raster::Simd level, std::span<const float> src, std::span<float> dst, std::size_t width,
              std::size_t height, std::size_t r);
void box_v_at(raster::Simd level, std::span<const float> src, std::span<float> dst, std::size_t width,
              std::size_t height, std::size_t r);
}  // namespace detail

// ---- layer canvas, tree walk and document render -------------------------

// A host bitmap as the caller handed it: width x height x 4 bytes of 8-bit
// sRGB RGBA, straight alpha, row-major. Read in place, never copied: each
// sample decodes its bytes through the exact 256-entry table, so it equals
// sampling FloatRgba::from_srgb8 of the same bytes.
struct ImageView {
    std::size_t width = 0;
    std::size_t height = 0;
    const std::uint8_t* rgba8 = nullptr;
};
using ImageMap = std::map<std::uint32_t, ImageView>;

using Rgba = std::array<float, 4>;

// Bilinear sample at (x, y) in raster pixels (pixel centres at +0.5), with
// alpha-weighted (premultiplied) interpolation; (0, 0, 0, 0) outside
// 0..width, 0..height or for a NaN position.
Rgba sample_bilinear(const FloatRgba& raster, float x, float y) noexcept;
Rgba sample_bilinear(const ImageView& image, float x, float y) noexcept;

// One image node (or a text node with a bitmap) as a canvas-sized layer:
// placed, scaled, rotated, warped, graded, filtered, masked, bevelled, with
// its glow, shadow and stroke. MissingImage without a bitmap; MissingLut
// from the grade step.
Result<FloatRgba, RenderError> layer_canvas(const Node& node, std::size_t width,
                                            std::size_t height, const ImageMap& images,
                                            const LutMap& luts);

// The 38 points of the "torn" mask outline on a W x H canvas for a node id.
std::vector<std::array<float, 2>> torn_polygon(float W, float H, std::uint32_t id);

// Multiplies the alpha of every visible pixel by the node's mask shape.
void apply_mask(FloatRgba& layer, const Node& node);

// Draws one list of sibling nodes into the canvas, first node lowest.
Status<RenderError> render_nodes(const std::vector<Node>& nodes, FloatRgba& canvas,
                                 const ImageMap& images, const LutMap& luts);

// The whole document at width x height.
Result<FloatRgba, RenderError> render(const Document& doc, const ImageMap& images,
                                      const LutMap& luts, std::size_t width, std::size_t height);

// The document-wide passes, for tests.
void letterbox(FloatRgba& canvas, float fraction);
void vignette(FloatRgba& canvas, float strength);
void grain(FloatRgba& canvas, float strength);
Status<RenderError> signature_mark(FloatRgba& canvas, const Global& global, const ImageMap& images);

}  // namespace render
}  // namespace vesk
