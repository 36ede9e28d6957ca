// The seven-parameter grade (a member of the raster type, defined here with
// the other colour passes) and the node's LUT step.
#include <algorithm>
#include <cmath>

#include "document.h"
#include "lut.h"
#include "par.h"
#include "render.h"

namespace vesk {

void FloatRgba::grade(const GradeParams& p) {
    using render::detail::clamp01;
    using render::detail::dec_batch;
    using render::detail::enc_batch;
    // A neutral grade does not touch the raster at all.
    if (p.neutral()) return;
    if (width == 0 || height == 0) return;
    const float gain = std::exp2(p.exposure);
    const float wr = 1.0f + 0.12f * p.temp;
    const float wg = 1.0f + 0.1f * p.tint;
    const float wb = 1.0f - 0.12f * p.temp;
    const float slope = 1.0f + p.contrast;
    const float hr = 0.12f * p.highlights, hg = 0.1f * p.highlights, hb = 0.08f * p.highlights;
    const float sr = 0.12f * p.shadows, sg = 0.1f * p.shadows, sb = 0.08f * p.shadows;
    const float sat = p.saturation;
    par::rows_mut(std::span<float>(data), width * 4, [&](std::size_t, std::span<float> row) {
        // Chunks of a row: the encodes and the decodes run as batches.
        constexpr std::size_t kChunk = 256;
        float e[kChunk * 3], d[kChunk * 3];
        const std::size_t pixels = row.size() / 4;
        for (std::size_t start = 0; start < pixels; start += kChunk) {
            const std::size_t m = std::min(kChunk, pixels - start);
            float* px = row.data() + start * 4;
            for (std::size_t i = 0; i < m; ++i) {
                e[i * 3] = px[i * 4];
                e[i * 3 + 1] = px[i * 4 + 1];
                e[i * 3 + 2] = px[i * 4 + 2];
            }
            enc_batch(e, e, m * 3);
            for (std::size_t i = 0; i < m; ++i) {
                const float r = e[i * 3], g = e[i * 3 + 1], b = e[i * 3 + 2];
                // Exposure and white balance.
                float r1 = clamp01(r * gain * wr);
                float g1 = clamp01(g * gain * wg);
                float b1 = clamp01(b * gain * wb);
                // Contrast about encoded 0.5.
                const float r2 = clamp01((r1 - 0.5f) * slope + 0.5f);
                const float g2 = clamp01((g1 - 0.5f) * slope + 0.5f);
                const float b2 = clamp01((b1 - 0.5f) * slope + 0.5f);
                // Tones.
                const float l = 0.2126f * r2 + 0.7152f * g2 + 0.0722f * b2;
                const float l2 = l * l;
                const float d2 = (1.0f - l) * (1.0f - l);
                const float r3 = clamp01(r2 + hr * l2 - sr * d2);
                const float g3 = clamp01(g2 + hg * l2 - sg * d2);
                const float b3 = clamp01(b2 + hb * l2 - sb * d2);
                // Saturation.
                const float lp = 0.2126f * r3 + 0.7152f * g3 + 0.0722f * b3;
                d[i * 3] = clamp01(lp + sat * (r3 - lp));
                d[i * 3 + 1] = clamp01(lp + sat * (g3 - lp));
                d[i * 3 + 2] = clamp01(lp + sat * (b3 - lp));
            }
            dec_batch(d, d, m * 3);
            for (std::size_t i = 0; i < m; ++i) {
                px[i * 4] = d[i * 3];
                px[i * 4 + 1] = d[i * 3 + 1];
                px[i * 4 + 2] = d[i * 3 + 2];
            }
        }
    });
}

namespace render {

namespace {
void apply_lut_pixels(FloatRgba& raster, const Lut& lut, std::size_t from, std::size_t to);
}  // namespace

void apply_lut(FloatRgba& raster, const Lut& lut) {
    const std::size_t n = std::min(raster.width * raster.height, raster.data.size() / 4);
    // Bands of rows on the row workers; within them chunks of pixels, sampled
    // one by one and decoded as one batch. Every pixel is its own, so neither
    // the bands nor the chunks change a value.
    const std::size_t w = raster.width;
    if (w == 0 || n == 0) return;
    const std::size_t rows = (n + w - 1) / w;
    par::bands(rows, [&](std::size_t first, std::size_t count) {
        apply_lut_pixels(raster, lut, first * w, std::min(n, (first + count) * w));
    });
}

namespace {
void apply_lut_pixels(FloatRgba& raster, const Lut& lut, std::size_t from, std::size_t to) {
    constexpr std::size_t kChunk = 256;
    double s[kChunk * 3];
    for (std::size_t start = from; start < to; start += kChunk) {
        const std::size_t m = std::min(kChunk, to - start);
        float* px = raster.data.data() + start * 4;
        for (std::size_t i = 0; i < m; ++i) {
            const float* p = px + i * 4;
            const std::array<double, 3> e{raster::srgb_encode(p[0]), raster::srgb_encode(p[1]),
                                          raster::srgb_encode(p[2])};
            const std::array<double, 3> out = lut.sample(e);
            for (int c = 0; c < 3; ++c) s[i * 3 + c] = detail::clamp01(out[c]);
        }
        float d[kChunk * 3];
        detail::dec_batch(s, d, m * 3);
        for (std::size_t i = 0; i < m; ++i)
            for (int c = 0; c < 3; ++c) px[i * 4 + c] = d[i * 3 + c];
    }
}
}  // namespace

Status<RenderError> grade_and_lut(FloatRgba& raster, const GradeParams& grade,
                                  std::string_view lut_name, std::uint32_t node_id,
                                  const LutMap& luts) {
    raster.grade(grade);
    if (lut_name.empty() || lut_name == "none") return {};
    auto it = luts.find(lut_name);
    if (it == luts.end())
        return Err{RenderError{RenderError::MissingLut{node_id, std::string(lut_name)}}};
    apply_lut(raster, it->second);
    return {};
}

Status<RenderError> grade_and_lut(FloatRgba& raster, const Node& node, const LutMap& luts) {
    return grade_and_lut(raster, grade_params(node), node.lut, node.id, luts);
}

}  // namespace render
}  // namespace vesk
