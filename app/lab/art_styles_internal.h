// The building blocks of the art styles, open to the tests: the shared
// filters, every style as a function of (pixels, W, H), the working-size and
// packing steps of `ArtStyles::apply`, and the worker-count seam.
//
// Pixels are packed 0xAARRGGBB in the low 32 bits of a signed 64-bit value,
// straight colour, row by row from the top. All arithmetic is in double
// precision unless a step says single precision; channel results are stored
// as clamp8(rnd(v)) with rnd(v) = floor(v + 0.5) and non-finite values as 0.
#pragma once

#include <QImage>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ArtStyles::Internal {

using Pixels = std::vector<int64_t>;
using EdgeMap = std::vector<float>;
using StyleFn = Pixels (*)(const Pixels&, int, int);

// ---- numbers ------------------------------------------------------------------

// floor(v + 0.5); a value that is not finite gives 0.
inline double rnd(double v) { return std::isfinite(v) ? std::floor(v + 0.5) : 0.0; }
// clamp8(rnd(v)): the stored form of every channel formula.
inline int ch8(double v) {
  const double r = rnd(v);
  return r <= 0.0 ? 0 : (r >= 255.0 ? 255 : static_cast<int>(r));
}
inline int red(int64_t p) { return static_cast<int>((p >> 16) & 0xFF); }
inline int green(int64_t p) { return static_cast<int>((p >> 8) & 0xFF); }
inline int blue(int64_t p) { return static_cast<int>(p & 0xFF); }
inline int alpha(int64_t p) { return static_cast<int>((p >> 24) & 0xFF); }
// An opaque pixel from three bytes in 0..255.
inline int64_t opaque(int r, int g, int b) {
  return int64_t(0xFF000000u) | (int64_t(r) << 16) | (int64_t(g) << 8) | int64_t(b);
}
// An opaque pixel from three channel formulas.
inline int64_t opaque(double r, double g, double b) { return opaque(ch8(r), ch8(g), ch8(b)); }
// (0.2126 R + 0.7152 G + 0.0722 B), 0..255 scale.
inline double l709(int64_t p) { return 0.2126 * red(p) + 0.7152 * green(p) + 0.0722 * blue(p); }
inline double y709(int64_t p) { return l709(p) / 255.0; }

// ---- workers ------------------------------------------------------------------

// Number of row workers a call uses: the value set for tests, else the
// machine's threads capped at 8. Zero or less restores the default.
void setWorkerCount(int workers);
int workerCount();
// Splits rows 0..rows-1 into equal contiguous bands, one per worker, runs
// fn(first, end) for each and returns when all have finished. The calling
// thread takes the first band. An exception of any band is rethrown.
void parallelRows(int rows, const std::function<void(int, int)>& fn);

// min(max(v, 0), n - 1) for a whole-numbered double, as an index.
inline int clampIndex(double v, int n) {
  if (!(v > 0.0)) return 0;
  if (v >= n - 1) return n - 1;
  return static_cast<int>(v);
}

inline size_t at(int x, int y, int W) { return static_cast<size_t>(y) * static_cast<size_t>(W) + x; }

// Runs fn(x, y, i) for every pixel, rows spread over the workers.
template <class F>
void eachPixel(int W, int H, F&& fn) {
  parallelRows(H, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < W; ++x) fn(x, y, at(x, y, W));
  });
}

// ---- apply's steps ------------------------------------------------------------

// Working size of a w x h picture: longer side at most 560.
std::array<int, 2> workingSize(int w, int h);
// A zero-filled Format_RGBA8888_Premultiplied image of w x h with the picture
// drawn into it, scaled smoothly; null when w or h is below 1 or the bitmap
// cannot be made.
QImage renderRGBA(const QImage& image, int w, int h);
// Straight-alpha packed pixels of a premultiplied RGBA8 bitmap.
Pixels packRGBA(const QImage& rgba);
struct Working {
  int width = 0;
  int height = 0;
  Pixels pixels;
};
// The working-size packed pixels of a picture; absent for an empty picture.
std::optional<Working> workingPixels(const QImage& image);
// The style at a table position (0..21) on packed pixels.
Pixels runStyle(int index, const Pixels& px, int W, int H);

// ---- shared filters -----------------------------------------------------------

int64_t saturate(int64_t p, float s);
Pixels kuwahara(const Pixels& px, int W, int H, int n);
Pixels oil(const Pixels& px, int W, int H, int levels);
// One plane through the horizontal and then the vertical zero-padded box of
// 2e + 1 samples, in place.
void blurChannel(std::vector<int32_t>& plane, int W, int H, int e);
Pixels boxBlur(const Pixels& px, int W, int H, int r, bool blurAlpha);
std::array<int, 3> heat(double t);
EdgeMap sobel(const Pixels& px, int W, int H);

// ---- styles -------------------------------------------------------------------

Pixels oilStyle(const Pixels& px, int W, int H);
Pixels swirl(const Pixels& px, int W, int H);
Pixels neonCurtain(const Pixels& px, int W, int H);
Pixels irBloom(const Pixels& px, int W, int H);
Pixels thermal(const Pixels& px, int W, int H);
Pixels thermalRim(const Pixels& px, int W, int H);
Pixels brushSmear(const Pixels& px, int W, int H);
Pixels pastelCity(const Pixels& px, int W, int H);
Pixels energyAura(const Pixels& px, int W, int H);
Pixels orbScatter(const Pixels& px, int W, int H);
Pixels spectrumSplit(const Pixels& px, int W, int H);
Pixels dreamscape(const Pixels& px, int W, int H);
Pixels starfield(const Pixels& px, int W, int H);
Pixels watercolor(const Pixels& px, int W, int H);
Pixels pencil(const Pixels& px, int W, int H);
Pixels halftone(const Pixels& px, int W, int H);
Pixels stainedGlass(const Pixels& px, int W, int H);
Pixels glitchScan(const Pixels& px, int W, int H);
Pixels mosaic(const Pixels& px, int W, int H);
Pixels relief(const Pixels& px, int W, int H);
Pixels kaleido(const Pixels& px, int W, int H);
Pixels ripple(const Pixels& px, int W, int H);

// The styles in table order.
inline constexpr std::array<StyleFn, 22> styleTable = {
    oilStyle,   swirl,      neonCurtain, irBloom,      thermal,    thermalRim,   brushSmear,   pastelCity,
    energyAura, orbScatter, spectrumSplit, dreamscape, starfield,  watercolor,   pencil,       halftone,
    stainedGlass, glitchScan, mosaic,    relief,       kaleido,    ripple};

}  // namespace ArtStyles::Internal
