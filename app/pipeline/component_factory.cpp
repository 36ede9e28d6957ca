#include "component_factory.h"

#include "platform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ComponentFactory {
namespace {

struct Working {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // straight RGBA8, rows top first
};

// The photo at its working size as straight RGBA8.
std::optional<Working> rgba(const QImage& photo) {
  if (photo.isNull() || photo.width() < 1 || photo.height() < 1) return std::nullopt;
  const int w = photo.width(), h = photo.height();
  const double s = std::min(1400.0 / double(std::max(w, h)), 1.0);
  // s <= 1, so s x w and s x h lie in 0..w and 0..h: the truncation is defined.
  const int W = std::max(1, static_cast<int>(std::trunc(s * double(w))));
  const int H = std::max(1, static_cast<int>(std::trunc(s * double(h))));
  QImage img = photo.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  if (W != w || H != h)
    img = img.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  if (img.isNull() || img.width() != W || img.height() != H) return std::nullopt;
  Working out;
  out.width = W;
  out.height = H;
  const size_t row = size_t(W) * 4;
  out.pixels.resize(row * size_t(H));
  for (int y = 0; y < H; ++y) std::memcpy(out.pixels.data() + row * size_t(y), img.constScanLine(y), row);
  uint8_t* p = out.pixels.data();
  for (size_t i = 0, n = size_t(W) * size_t(H); i < n; ++i, p += 4) {
    const unsigned a = p[3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      const unsigned v = unsigned(p[c]) * 255u / a;
      p[c] = uint8_t(v < 255u ? v : 255u);
    }
  }
  return out;
}

// Rec. 709 luma of the straight bytes on the 0..255 scale (edges).
double luma(const uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

// The same luma on the 0..1 scale (highlights, shadows). Each channel is
// brought to 0..1 before weighting so that white reads exactly 1 (the sum
// of the weights) and becomes opaque white; dividing the 0..255 sum by 255
// would leave white at 0.9999999999999999 and alpha 254.
double unitLuma(const uint8_t* p) {
  return 0.2126 * (p[0] / 255.0) + 0.7152 * (p[1] / 255.0) + 0.0722 * (p[2] / 255.0);
}

// Alpha from a selection weight: min(t, 1) x 255 truncated, t > 0 here.
unsigned alphaOf(double t) { return static_cast<unsigned>(std::trunc(std::min(t, 1.0) * 255.0)); }

std::optional<ElementImage> finish(const std::vector<uint8_t>& out, int W, int H) {
  QImage image = makeCG(std::span<const uint8_t>(out.data(), out.size()), W, H);
  if (image.isNull()) return std::nullopt;
  QString url = Platform::pngDataURL(image);
  if (url.isEmpty()) return std::nullopt;
  return ElementImage{std::move(image), std::move(url), W, H};
}

template <class Alpha>
std::optional<ElementImage> select(const QImage& photo, Alpha alpha) {
  auto work = rgba(photo);
  if (!work) return std::nullopt;
  std::vector<uint8_t> out(work->pixels.size(), 0);
  const uint8_t* p = work->pixels.data();
  uint8_t* q = out.data();
  for (size_t i = 0, n = out.size() / 4; i < n; ++i, p += 4, q += 4) {
    const unsigned a = alpha(unitLuma(p));
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) q[c] = uint8_t(unsigned(p[c]) * a / 255u);
    q[3] = uint8_t(a);
  }
  return finish(out, work->width, work->height);
}

}  // namespace

std::optional<ElementImage> highlights(const QImage& photo) {
  return select(photo, [](double L) { return L > 0.62 ? alphaOf((L - 0.62) / 0.38) : 0u; });
}

std::optional<ElementImage> shadows(const QImage& photo) {
  return select(photo, [](double L) { return L < 0.42 ? alphaOf((0.42 - L) / 0.42) : 0u; });
}

std::optional<ElementImage> edges(const QImage& photo) {
  auto work = rgba(photo);
  if (!work) return std::nullopt;
  const int W = work->width, H = work->height;
  std::vector<uint8_t> out(work->pixels.size(), 0);
  if (W >= 3 && H >= 3) {
    std::vector<double> Y(size_t(W) * size_t(H));
    for (size_t i = 0; i < Y.size(); ++i) Y[i] = luma(work->pixels.data() + i * 4);
    for (int y = 1; y <= H - 2; ++y) {
      const double* row = Y.data() + size_t(y) * size_t(W);
      for (int x = 1; x <= W - 2; ++x) {
        const double gx = row[x + 1] - row[x - 1];
        const double gy = row[x + W] - row[x - W];
        const double v = std::min(std::sqrt(gx * gx + gy * gy) * 2.2, 255.0);
        const auto b = uint8_t(static_cast<unsigned>(std::trunc(v)));
        uint8_t* q = out.data() + (size_t(y) * size_t(W) + size_t(x)) * 4;
        q[0] = q[1] = q[2] = q[3] = b;
      }
    }
  }
  return finish(out, W, H);
}

}  // namespace ComponentFactory
