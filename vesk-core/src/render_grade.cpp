// The seven-parameter grade (a member of the raster type, defined here with
// the other colour passes) and the node's LUT step.
#include <algorithm>
#include <cmath>
#include <limits>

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

// What the LUT step needs to settle a pixel without the exact encoding.
//
// The table's sample is continuous and piecewise linear in the lattice
// position p of each axis (p = t (N - 1), t = (v - min) / (max - min)
// clamped, as the samplers compute it), with slopes no steeper than the
// largest difference of two entries, 2 M for entries bounded by M. Its
// computed value lies within 18 u M (u = 2^-53) of the exact piecewise
// linear value at the computed position (at most seven lerps in three
// levels, each adding under 6 u M, none amplifying earlier errors). Each
// step from an encoded value to its computed position is a monotonic
// floating-point operation, so for e in [lo, hi] the position lies between
// those of lo and hi. Hence, for e_c in [lo_c, hi_c] on each axis, the
// sample at e lies within 2 M sum_c |p(hi_c) - p(lo_c)| + 36 u M of the
// sample at mid (mid_c in [lo_c, hi_c]); LutBounds::spread bounds each
// |p(hi_c) - p(lo_c)|.
struct LutBounds {
    const Lut& lut;
    double m = 0.0;    // largest entry magnitude; infinite when an entry is not finite
    std::size_t n = 0;  // edge length or entry count
    std::array<double, 3> min{}, max{};

    explicit LutBounds(const Lut& l) : lut(l) {
        const std::vector<std::array<double, 3>>* data = nullptr;
        if (const Cube* c = l.cube()) {
            data = &c->data;
            n = c->size;
            min = c->domain_min;
            max = c->domain_max;
        } else if (const Lut1d* t = l.lut1d()) {
            data = &t->data;
            n = t->size;
            min = t->domain_min;
            max = t->domain_max;
        }
        if (data == nullptr || n == 0 || data->empty()) {
            m = std::numeric_limits<double>::infinity();
            return;
        }
        for (const auto& e : *data)
            for (double v : e) {
                const double a = std::fabs(v);
                if (!(a <= m)) m = std::isnan(a) ? std::numeric_limits<double>::infinity() : a;
            }
        set_scales();
    }

    // A bound on how far apart the samplers' lattice positions of lo and hi
    // (lo <= hi) lie on axis c. The position is fl(clamp(fl(fl(v - min) / d))
    // (N - 1)) with d = max - min; each fl() is off by at most u of its
    // value and the clamp shrinks distances, so the distance is at most
    // k (hi - lo) + 8 u (k (|hi| + |min|) + N - 1) with k = (N - 1) / |d|
    // (taken a little large), for encodings 0 <= lo <= hi; 0 when d = 0
    // (every position is 0). Not finite when it would exceed half a cell.
    double spread(double lo, double hi, int c) const noexcept {
        if (max[c] == min[c]) return 0.0;
        constexpr double kU = 0x1p-53;
        const double k = scale[c];
        const double r =
            k * (hi - lo) + 8.0 * kU * (k * (std::fabs(hi) + std::fabs(min[c])) + static_cast<double>(n - 1));
        // The terms of u above assume |t| <= 2 before the clamp; when one
        // end lies beyond that and the other does not clamp alike, the
        // distance is above 0.99 (N - 1), so a bound of more than half a
        // cell is given up on (the pixel takes the formula).
        return r <= 0.5 ? r : std::numeric_limits<double>::infinity();
    }

    std::array<double, 3> scale{};  // (N - 1) / |max - min|, rounded up a little
    void set_scales() noexcept {
        for (int c = 0; c < 3; ++c)
            scale[c] = static_cast<double>(n - 1) / std::fabs(max[c] - min[c]) * (1.0 + 0x1p-50);
    }
};

// The formula itself for pixel p.
void lut_pixel_exact(float* p, const Lut& lut) noexcept {
    const std::array<double, 3> e{raster::srgb_encode(p[0]), raster::srgb_encode(p[1]),
                                  raster::srgb_encode(p[2])};
    const std::array<double, 3> out = lut.sample(e);
    for (int c = 0; c < 3; ++c) p[c] = detail::dec_fast(detail::clamp01(out[c]));
}

void apply_lut_pixels(FloatRgba& raster, const LutBounds& lb, std::size_t from, std::size_t to) {
    const Lut& lut = lb.lut;
    if (!std::isfinite(lb.m)) {
        for (std::size_t i = from; i < to; ++i) lut_pixel_exact(raster.data.data() + i * 4, lut);
        return;
    }
    constexpr double kU = 0x1p-53;
    // Chunks of pixels: the encoding bounds as one batch, the samples one by
    // one, the decoding bounds as one batch; a pixel with any channel left
    // unsettled takes the formula.
    constexpr std::size_t kChunk = 128;
    float v[kChunk * 3], d[kChunk * 3];
    double lo[kChunk * 3], mid[kChunk * 3], hi[kChunk * 3];
    std::uint8_t ok[kChunk * 3], dok[kChunk * 3];
    for (std::size_t start = from; start < to; start += kChunk) {
        const std::size_t m = std::min(kChunk, to - start);
        float* px = raster.data.data() + start * 4;
        for (std::size_t i = 0; i < m; ++i)
            for (int c = 0; c < 3; ++c) v[i * 3 + c] = px[i * 4 + c];
        detail::enc_bounds_batch(v, lo, mid, hi, ok, m * 3);
        for (std::size_t i = 0; i < m; ++i) {
            double* l = lo + i * 3;
            double* h = hi + i * 3;
            if (!(ok[i * 3] & ok[i * 3 + 1] & ok[i * 3 + 2])) {
                // Marked for the formula.
                for (int c = 0; c < 3; ++c) l[c] = 1.0, h[c] = 0.0;
                continue;
            }
            double spread = 0.0;
            for (int c = 0; c < 3; ++c) spread += lb.spread(l[c], h[c], c);
            const std::array<double, 3> out = lut.sample({mid[i * 3], mid[i * 3 + 1], mid[i * 3 + 2]});
            // The bound, widened for the rounding of the two sums below.
            const double b = 2.0 * lb.m * spread + 64.0 * kU * lb.m;
            for (int c = 0; c < 3; ++c) {
                const double wide = b * (1.0 + 0x1p-50) + std::fabs(out[c]) * 0x1p-51;
                if (!std::isfinite(wide) || !std::isfinite(out[c])) {
                    l[c] = 1.0, h[c] = 0.0;  // unordered: never settled
                    continue;
                }
                l[c] = detail::clamp01(out[c] - wide);
                h[c] = detail::clamp01(out[c] + wide);
            }
        }
        detail::dec_settle_batch(lo, hi, d, dok, m * 3);
        for (std::size_t i = 0; i < m; ++i) {
            float* p = px + i * 4;
            if (dok[i * 3] & dok[i * 3 + 1] & dok[i * 3 + 2]) {
                p[0] = d[i * 3];
                p[1] = d[i * 3 + 1];
                p[2] = d[i * 3 + 2];
            } else {
                lut_pixel_exact(p, lut);
            }
        }
    }
}

}  // namespace

void apply_lut(FloatRgba& raster, const Lut& lut) {
    const std::size_t n = std::min(raster.width * raster.height, raster.data.size() / 4);
    // Bands of rows on the row workers; every pixel is its own, so the bands
    // do not change a value.
    const std::size_t w = raster.width;
    if (w == 0 || n == 0) return;
    const LutBounds lb(lut);
    const std::size_t rows = (n + w - 1) / w;
    par::bands(rows, [&](std::size_t first, std::size_t count) {
        apply_lut_pixels(raster, lb, first * w, std::min(n, (first + count) * w));
    });
}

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
