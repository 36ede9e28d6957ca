// The layer tree walk and the document render with its document-wide passes:
// background, layers, letterbox bars, vignette, grain and the signature mark.
#include <algorithm>
#include <cmath>

#include "color.h"
#include "document.h"
#include "lut.h"
#include "par.h"
#include "render.h"

namespace vesk::render {

namespace {

using detail::clamp01;

// Mixes the graded canvas back toward its copy on the encoded scale, in
// chunks whose encodes and decodes run as batches.
// f(from, to) over the pixel range [0, n) of a raster with rows of `width`
// pixels, in bands of whole rows on the row workers.
template <class F>
void pixel_bands(std::size_t n, std::size_t width, F&& f) {
    // The rounding-up division in the next statement would divide by zero for a raster without
    // width.
    if (width == 0 || n == 0) return;
    // A partial last row still counts as a row, and the min keeps its band inside the data: n = 10
    // with width 4 gives 3 rows, the last covering pixels 8 to 10.
    par::bands((n + width - 1) / width, [&](std::size_t first, std::size_t count) {
        f(first * width, std::min(n, (first + count) * width));
    });
}

// Interpolates colour between the encoded copy and the encoded grade, so o = 0.25 between 0.4 and
// 0.8 gives 0.5 before decoding. Alpha is interpolated as stored, without encoding.
void mix_back(FloatRgba& graded, const FloatRgba& copy, float o) {
    const std::size_t n = std::min(graded.data.size(), copy.data.size()) / 4;
    pixel_bands(n, graded.width, [&](std::size_t from, std::size_t to) {
    constexpr std::size_t kChunk = 256;
    float e0[kChunk * 3], e1[kChunk * 3];
    for (std::size_t start = from; start < to; start += kChunk) {
        const std::size_t m = std::min(kChunk, to - start);
        float* g = graded.data.data() + start * 4;
        const float* c = copy.data.data() + start * 4;
        for (std::size_t i = 0; i < m; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                e0[i * 3 + ch] = c[i * 4 + ch];
                e1[i * 3 + ch] = g[i * 4 + ch];
            }
        detail::enc_batch(e0, e0, m * 3);
        detail::enc_batch(e1, e1, m * 3);
        // The clamp cuts mixed values to the encoded range 0 to 1. render_nodes skips this
        // function at full opacity, so there the graded values stay uncut.
        for (std::size_t k = 0; k < m * 3; ++k) e1[k] = clamp01(e0[k] + (e1[k] - e0[k]) * o);
        detail::dec_batch(e1, e1, m * 3);
        for (std::size_t i = 0; i < m; ++i) {
            for (int ch = 0; ch < 3; ++ch) g[i * 4 + ch] = e1[i * 3 + ch];
            g[i * 4 + 3] = c[i * 4 + 3] + o * (g[i * 4 + 3] - c[i * 4 + 3]);
        }
    }
    });
}

// Scales only the alpha of the layer by the alpha below it: 0.8 over 0.5 becomes 0.4, and where
// prev is transparent the layer vanishes. Colour channels stay as they are.
void clip_to(FloatRgba& layer, const FloatRgba& prev) {
    const std::size_t n = std::min(layer.data.size(), prev.data.size()) / 4;
    pixel_bands(n, layer.width, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) layer.data[i * 4 + 3] *= clamp01(prev.data[i * 4 + 3]);
    });
}

}  // namespace

// Paints the nodes in list order, so later ones land on top, and calls itself for groups. On an
// error it stops at once and leaves the canvas partly painted, so the caller must discard it.
Status<RenderError> render_nodes(const std::vector<Node>& nodes, FloatRgba& canvas,
                                 const ImageMap& images, const LutMap& luts) {
    // Solo counts only among siblings: a solo node inside a group hides its neighbours there, not
    // the nodes outside the group.
    const bool solo = std::any_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.solo; });
    // The previous layer is kept for clipping only when some node here
    // clips; otherwise its buffer goes back to the pool at once.
    const bool clips = std::any_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.clip; });
    std::optional<FloatRgba> prev;
    for (const Node& node : nodes) {
        // A skipped node leaves prev alone, so a clipping node above a hidden one clips to the
        // last layer that was drawn.
        if (!node.visible || (solo && !node.solo)) continue;
        if (node.kind == "adjustment") {
            // The grade works in place on everything painted so far, so the earlier state must be
            // saved first for the opacity mix.
            FloatRgba copy = canvas.clone();
            auto st = grade_and_lut(canvas, node, luts);
            if (!st.ok()) return st;
            const float o = clamp01(node.opacity);
            if (o < 1.0f) mix_back(canvas, copy, o);
            // An adjustment has no layer of its own to clip to, so a clipping node right after it
            // is drawn unclipped.
            prev.reset();
            continue;
        }
        std::optional<FloatRgba> layer;
        if (node.kind == "group") {
            // Children start on a transparent raster of full canvas size, so their blend modes and
            // adjustments see only the group. The group's own grade then runs on the combined
            // result before it meets the canvas.
            FloatRgba g = FloatRgba::transparent(canvas.width, canvas.height);
            auto st = render_nodes(node.children, g, images, luts);
            if (!st.ok()) return st;
            auto graded = grade_and_lut(g, node, luts);
            if (!graded.ok()) return graded;
            layer = std::move(g);
        } else {
            // Text is drawn from a bitmap the host supplies under the node's id; without one the
            // whole render fails rather than dropping the text.
            if (node.kind == "text" && images.find(node.id) == images.end())
                return Err{RenderError{
                    RenderError::Unsupported{node.id, "text glyphs (host must rasterise them)"}}};
            auto l = layer_canvas(node, canvas.width, canvas.height, images, luts);
            if (!l.ok()) return Err{std::move(l).error()};
            layer = std::move(l).value();
        }
        // In a run of clipping nodes each one meets an already clipped layer, because prev holds
        // the layer after this step.
        if (node.clip && prev) clip_to(*layer, *prev);
        const auto mode = blend_from_name(node.blend);
        if (!mode) return Err{RenderError{RenderError::UnknownBlend{node.id, node.blend}}};
        composite(canvas, *layer, *mode, clamp01(node.opacity));
        // The move empties layer, so it has to follow the composite.
        if (clips) prev = std::move(layer);
    }
    return {};
}

// Blackens rows at both the top and the bottom, each bar being the given fraction of the height:
// 0.1 of 1080 rows gives two bars of 108. The rows become opaque.
void letterbox(FloatRgba& canvas, float fraction) {
    // Written as a negated comparison so that NaN returns here along with zero and negative
    // values.
    if (!(fraction > 0.0f)) return;
    const std::size_t h = canvas.height, w = canvas.width;
    // Clamped in floating point: no bar is taller than half the canvas.
    double n = std::round(static_cast<double>(static_cast<float>(h) * fraction));
    // Integer division leaves the middle row of an odd height uncovered: 5 rows allow bars of at
    // most 2. A height of zero gives no rows, so h - 1 - y below cannot wrap.
    const double half = static_cast<double>(h / 2);
    if (!(n < half)) n = half;
    const auto rows = static_cast<std::size_t>(n);
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            for (std::size_t yy : {y, h - 1 - y}) {
                auto p = canvas.pixel(x, yy);
                p[0] = p[1] = p[2] = 0.0f;
                p[3] = 1.0f;
            }
        }
}

void vignette(FloatRgba& canvas, float strength) {
    if (!(strength > 0.0f) || canvas.width == 0 || canvas.height == 0) return;
    const auto W = static_cast<float>(canvas.width), H = static_cast<float>(canvas.height);
    const float cx = W / 2.0f, cy = H / 2.0f;
    // Both radii come from the width alone, so the falloff is a circle whatever the aspect ratio.
    // At width 1000 it begins 200 pixels from the centre and is full at 720; at 460, t is 0.5, and
    // a strength of 0.4 multiplies the colours by 0.8.
    const float r0 = 0.2f * W, r1 = 0.72f * W;
    par::rows_mut(std::span<float>(canvas.data), canvas.width * 4,
                  [&](std::size_t y, std::span<float> row) {
                      // The half offset measures from the pixel's centre, which keeps the falloff
                      // symmetric about the canvas centre.
                      const float dy = static_cast<float>(y) + 0.5f - cy;
                      float* p = row.data();
                      for (std::size_t x = 0, n = row.size() / 4; x < n; ++x, p += 4) {
                          const float dx = static_cast<float>(x) + 0.5f - cx;
                          const float d = std::sqrt(dx * dx + dy * dy);
                          const float t = clamp01((d - r0) / (r1 - r0));
                          const float v = strength * t;
                          if (v > 0.0f) {
                              p[0] *= 1.0f - v;
                              p[1] *= 1.0f - v;
                              p[2] *= 1.0f - v;
                          }
                      }
                  });
}

namespace detail {

// Takes one round per bit of steps, and unsigned wraparound supplies the modulus. Five steps,
// binary 101, combine the one-step and four-step maps; zero steps return the state unchanged.
std::uint32_t lcg_jump(std::uint32_t state, std::uint64_t steps) noexcept {
    // The map x -> a x + c applied `steps` times, composed by squaring.
    std::uint32_t acc_a = 1u, acc_c = 0u, a = kGrainA, c = kGrainC;
    for (; steps != 0; steps >>= 1) {
        if (steps & 1u) {
            acc_a *= a;
            acc_c = acc_c * a + c;
        }
        // Applying the map twice gives a(ax + c) + c, hence the factor a + 1. This must run before
        // a is squared, since it needs the old a.
        c = (a + 1u) * c;
        a *= a;
    }
    return acc_a * state + acc_c;
}

}  // namespace detail

// Pixel i uses the generator's state after i + 1 steps, so the pattern depends on the pixel index
// and not on how the rows are split among workers.
void grain(FloatRgba& canvas, float strength) {
    if (!(strength > 0.0f)) return;
    const std::size_t n = canvas.width * canvas.height;
    // The generator's map over j + 1 steps, x -> a[j] x + c[j], so sixteen
    // states follow from one without a chain of steps.
    constexpr std::size_t kLanes = 16;
    std::uint32_t ja[kLanes], jc[kLanes];
    ja[0] = detail::kGrainA;
    jc[0] = detail::kGrainC;
    for (std::size_t j = 1; j < kLanes; ++j) {
        ja[j] = ja[j - 1] * detail::kGrainA;
        jc[j] = jc[j - 1] * detail::kGrainA + detail::kGrainC;
    }
    // Bands of pixels on the row workers, each starting from the generator's
    // state after the pixels before it; within a band, chunks of pixels: the
    // noise in order, then the channels as one batch.
    pixel_bands(n, canvas.width, [&](std::size_t from, std::size_t to) {
    // Jumping by the index of the band's first pixel continues the sequence exactly where the band
    // before it ends.
    std::uint32_t state = detail::lcg_jump(12345u, from);
    constexpr std::size_t kChunk = 256;
    float v[kChunk * 3];
    double k[kChunk * 3];
    float noise[kChunk];
    for (std::size_t start = from; start < to; start += kChunk) {
        const std::size_t m = std::min(kChunk, to - start);
        float* p = canvas.data.data() + start * 4;
        std::size_t i = 0;
        for (; i + kLanes <= m; i += kLanes) {
            std::uint32_t st[kLanes];
            // Every lane starts from the same state, so state may only advance after the whole
            // group is filled.
            for (std::size_t j = 0; j < kLanes; ++j) st[j] = ja[j] * state + jc[j];
            for (std::size_t j = 0; j < kLanes; ++j)
                noise[i + j] = strength * (static_cast<float>(st[j] >> 16) / 65535.0f - 0.5f) * 80.0f;
            state = st[kLanes - 1];
        }
        // Finishes the pixels that do not fill a group of sixteen, with the same step and formula,
        // so the sequence has no break.
        for (; i < m; ++i) {
            state = state * detail::kGrainA + detail::kGrainC;
            // The upper 16 bits map to -0.5 to 0.5 before scaling, so a strength of 0.1 gives
            // offsets from -4 to 4.
            noise[i] = strength * (static_cast<float>(state >> 16) / 65535.0f - 0.5f) * 80.0f;
        }
        for (i = 0; i < m; ++i) {
            // The offset is added on the encoded scale in double precision, as
            // the transfer functions run.
            const auto n64 = static_cast<double>(noise[i]);
            // All three channels get the same offset, and alpha is left out.
            for (int c = 0; c < 3; ++c) {
                v[i * 3 + c] = p[i * 4 + c];
                k[i * 3 + c] = n64;
            }
        }
        detail::shift_batch(v, k, v, m * 3);
        for (i = 0; i < m; ++i)
            for (int c = 0; c < 3; ++c) p[i * 4 + c] = v[i * 3 + c];
    }
    });
}

// Draws the bitmap stored under id 0. A missing bitmap is reported before the style name is
// checked, while a zero scale, zero opacity or empty bitmap succeeds without drawing.
Status<RenderError> signature_mark(FloatRgba& canvas, const Global& g, const ImageMap& images) {
    if (g.sign.empty() || g.sign == "none") return {};
    auto it = images.find(0);
    if (it == images.end())
        return Err{RenderError{RenderError::Unsupported{
            0, "global signature '" + g.sign + "' needs a mark bitmap (id 0)"}}};
    float px, py;
    if (g.sign == "white") {
        // The position is a fraction of the canvas and places the mark's top left corner. With
        // signX at 0 on a canvas 1000 wide, this style starts at 620.
        px = g.signX + 0.62f;
        py = g.signY + 0.78f;
    } else if (g.sign == "vizedir") {
        px = g.signX + 0.029f;
        py = g.signY + 0.029f;
    } else if (g.sign == "custom") {
        px = g.signX;
        py = g.signY;
    } else {
        return Err{RenderError{RenderError::Unsupported{0, "global signature '" + g.sign + "'"}}};
    }
    // The comparison turns a negative or NaN scale into zero, which returns below before anything
    // divides by k.
    const float k = g.signScale > 0.0f ? g.signScale : 0.0f;
    const float o = clamp01(g.signOpacity);
    const ImageView& mark = it->second;
    if (!(k > 0.0f) || !(o > 0.0f) || mark.width == 0 || mark.height == 0) return {};
    const std::size_t w = canvas.width, h = canvas.height;
    const float X0 = static_cast<float>(w) * px, Y0 = static_cast<float>(h) * py;
    // Pixel ranges clamped to the canvas in floating point before truncating.
    auto span = [](float from, float to, std::size_t limit, std::size_t& a, std::size_t& b) {
        const auto lim = static_cast<float>(limit);
        float s = from > 0.0f ? from : 0.0f;
        if (s > lim) s = lim;
        float e = to < lim ? to : lim;
        if (!(e > 0.0f)) e = 0.0f;
        a = static_cast<std::size_t>(std::trunc(s));
        b = static_cast<std::size_t>(std::trunc(e));
        // A large limit can round up when converted to float, so the end is capped again as an
        // integer.
        if (b > limit) b = limit;
    };
    std::size_t x0, x1, y0, y1;
    span(X0, X0 + k * static_cast<float>(mark.width), w, x0, x1);
    span(Y0, Y0 + k * static_cast<float>(mark.height), h, y0, y1);
    par::for_rows(y1 - y0, [&](std::size_t r) {
        const std::size_t y = y0 + r;
        for (std::size_t x = x0; x < x1; ++x) {
            // Maps the centre of the canvas pixel back into the bitmap: with X0 = 620 and k = 2, x
            // = 630 samples at 5.25.
            const Rgba s = sample_bilinear(mark, (static_cast<float>(x) + 0.5f - X0) / k,
                                           (static_cast<float>(y) + 0.5f - Y0) / k);
            const float a = o * clamp01(s[3]);
            if (a > 0.0f) raster::over_pixel(canvas.pixel(x, y).data(), s.data(), a);
        }
    });
    return {};
}

Result<FloatRgba, RenderError> render(const Document& doc, const ImageMap& images,
                                      const LutMap& luts, std::size_t width, std::size_t height) {
    if (width == 0 || height == 0) return Err{RenderError{RenderError::BadSize{}}};
    // The row workers of this render (those of the caller's scope, if any).
    par::WorkerScope workers;
    // Layers, copies and effect rasters of this render reuse each other's
    // buffers.
    raster::BufferPool buffers;
    auto valid = doc.validate();
    if (!valid.ok()) return Err{RenderError{RenderError::InvalidDocument{valid.error()}}};
    // A background that does not parse falls back to black instead of failing the render.
    const auto bg = color::parse_hex(doc.global.bg).value_or(std::array<double, 3>{0.0, 0.0, 0.0});
    // The canvas holds decoded values, so the encoded background is converted first; it starts
    // opaque.
    FloatRgba canvas = FloatRgba::filled(
        width, height,
        {static_cast<float>(raster::srgb_decode(bg[0])), static_cast<float>(raster::srgb_decode(bg[1])),
         static_cast<float>(raster::srgb_decode(bg[2])), 1.0f});
    auto st = render_nodes(doc.layers, canvas, images, luts);
    if (!st.ok()) return Err{std::move(st).error()};
    // The order shows in the result: grain falls on the bars too, while the mark, drawn last, is
    // neither darkened nor grained.
    letterbox(canvas, doc.global.letterbox);
    vignette(canvas, doc.global.vignette);
    grain(canvas, doc.global.grain);
    auto mark = signature_mark(canvas, doc.global, images);
    if (!mark.ok()) return Err{std::move(mark).error()};
    return canvas;
}

}  // namespace vesk::render
