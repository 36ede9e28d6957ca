#include "element_fx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ElementFx {
namespace {

// Halves away from zero, saturated: NaN gives 0, values beyond the range of
// a 32-bit integer give its ends. Within the range the integer part is
// exact and v - t is exact, so the half test equals std::round's.
[[gnu::always_inline]] inline int64_t rnaSat(double v) {
  if (!(v == v)) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  v = v < lo ? lo : (v > hi ? hi : v);
  const auto t = static_cast<int64_t>(v);  // towards zero
  const double f = v - double(t);
  // Without branches: which way a half falls is not predictable.
  return t + int64_t(f >= 0.5) - int64_t(f <= -0.5);
}

// A colour channel: rna(v) limited to 0..255.
[[gnu::always_inline]] inline uint8_t channel(double v) {
  const int64_t r = rnaSat(v);
  return uint8_t(std::clamp<int64_t>(r, 0, 255));
}

int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Divides running sums by a fixed divisor through a table of quotients when
// the sums stay small, which is every radius the effects use.
class Divider {
 public:
  Divider(int64_t divisor, int64_t maxSum) : d_(divisor) {
    if (maxSum < (int64_t(1) << 20)) {
      table_.resize(size_t(maxSum) + 1);
      for (int64_t s = 0; s <= maxSum; ++s) table_[size_t(s)] = uint8_t(s / d_);
    }
  }
  uint8_t operator()(int64_t sum) const {
    return table_.empty() ? uint8_t(sum / d_) : table_[size_t(sum)];
  }

 private:
  int64_t d_;
  std::vector<uint8_t> table_;
};

// Quotient tables indexed [alpha][colour]: un-premultiply
// min(c x 255 / a, 255) and premultiply (c x a + 127) / 255 (0 for a = 0).
struct Tables {
  uint8_t unpremultiply[256 * 256];
  uint8_t premultiply[256 * 256];
  Tables() {
    for (unsigned a = 0; a < 256; ++a)
      for (unsigned c = 0; c < 256; ++c) {
        const unsigned u = a == 0 ? c : c * 255u / a;
        unpremultiply[a * 256 + c] = uint8_t(u < 255u ? u : 255u);
        premultiply[a * 256 + c] = uint8_t(a == 0 ? 0 : (c * a + 127u) / 255u);
      }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

std::array<double, 3> rgb(const QString& hex) {
  QStringView s(hex);
  if (s.startsWith(u'#')) s = s.mid(1);
  if (s.size() != 6) return {0, 0, 0};
  qsizetype i = 0;
  if (s[0] == u'+') i = 1;  // an explicit plus sign reads as one of the six
  uint32_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = hexDigit(s[i]);
    if (d < 0) return {0, 0, 0};
    v = v * 16 + uint32_t(d);
  }
  return {double((v >> 16) & 255), double((v >> 8) & 255), double(v & 255)};
}

std::vector<uint8_t> boxBlur(const std::vector<uint8_t>& plane, int w, int h, int r) {
  if (r <= 0 || w < 1 || h < 1) return plane;
  const size_t W = size_t(w), H = size_t(h);
  if (plane.size() != W * H) return plane;
  const int64_t R = r;
  const int64_t d = 2 * R + 1;
  // Horizontal pass: a window holds at most min(2r + 1, w) values.
  std::vector<uint8_t> mid(plane.size());
  {
    const Divider div(d, std::min<int64_t>(d, w) * 255);
    const int64_t first = std::min<int64_t>(R, w - 1);
    for (size_t y = 0; y < H; ++y) {
      const uint8_t* in = plane.data() + y * W;
      uint8_t* out = mid.data() + y * W;
      int64_t sum = 0;
      for (int64_t i = 0; i <= first; ++i) sum += in[i];
      for (int64_t x = 0; x < w; ++x) {
        out[x] = div(sum);
        if (x + R + 1 < w) sum += in[x + R + 1];
        if (x - R >= 0) sum -= in[x - R];
      }
    }
  }
  // Vertical pass, row by row with one running sum per column.
  std::vector<uint8_t> result(plane.size());
  {
    const Divider div(d, std::min<int64_t>(d, h) * 255);
    std::vector<int64_t> sums(W, 0);
    const int64_t first = std::min<int64_t>(R, h - 1);
    for (int64_t i = 0; i <= first; ++i) {
      const uint8_t* in = mid.data() + size_t(i) * W;
      for (size_t x = 0; x < W; ++x) sums[x] += in[x];
    }
    for (int64_t y = 0; y < h; ++y) {
      uint8_t* out = result.data() + size_t(y) * W;
      for (size_t x = 0; x < W; ++x) out[x] = div(sums[x]);
      if (y + R + 1 < h) {
        const uint8_t* add = mid.data() + size_t(y + R + 1) * W;
        for (size_t x = 0; x < W; ++x) sums[x] += add[x];
      }
      if (y - R >= 0) {
        const uint8_t* sub = mid.data() + size_t(y - R) * W;
        for (size_t x = 0; x < W; ++x) sums[x] -= sub[x];
      }
    }
  }
  return result;
}

std::optional<QImage> process(const QImage& image, const ElementLayer& layer) {
  if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
  const int w = image.width(), h = image.height();
  const size_t W = size_t(w), H = size_t(h), N = W * H;

  // 1. The picture at its own size as premultiplied RGBA8. The working
  // buffer is the pixel store of the result picture itself (32-bit pixels
  // leave no padding at the row ends), so no further copy is needed.
  QImage work = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  if (work.isNull() || work.width() != w || work.height() != h) return std::nullopt;
  if (work.bytesPerLine() != qsizetype(W * 4)) work = work.copy();  // a picture over padded rows
  uint8_t* buf = work.bits();  // detaches from the caller's picture
  if (!buf || work.bytesPerLine() != qsizetype(W * 4)) return std::nullopt;
  const Tables& t = tables();

  // 2. Un-premultiply partly transparent pixels.
  for (size_t i = 0; i < N; ++i) {
    uint8_t* p = buf + i * 4;
    const unsigned a = p[3];
    if (a == 0 || a == 255) continue;
    const uint8_t* row = t.unpremultiply + a * 256;
    p[0] = row[p[0]];
    p[1] = row[p[1]];
    p[2] = row[p[2]];
  }

  // 3. Flips; all four bytes of a pixel move together.
  uint32_t* px = reinterpret_cast<uint32_t*>(buf);
  if (layer.flipH && layer.flipV) {
    std::reverse(px, px + N);
  } else if (layer.flipH) {
    for (size_t y = 0; y < H; ++y) std::reverse(px + y * W, px + (y + 1) * W);
  } else if (layer.flipV) {
    for (size_t y = 0; y < H / 2; ++y) std::swap_ranges(px + y * W, px + (y + 1) * W, px + (H - 1 - y) * W);
  }

  // 4. Tint every pixel that is not fully transparent.
  if (layer.colorize > 0) {
    const auto tint = rgb(layer.colorizeHex);
    const double f = std::min(layer.colorize, 1.0);
    const double g = 1 - f;
    uint8_t lut[3][256];
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) lut[c][v] = channel(f * tint[size_t(c)] + g * double(v));
    for (size_t i = 0; i < N; ++i) {
      uint8_t* p = buf + i * 4;
      if (p[3] == 0) continue;
      for (int c = 0; c < 3; ++c) p[c] = lut[c][p[c]];
    }
  }

  // 5. Smooth the edges: blur the alpha only.
  std::vector<uint8_t> plane;
  if (layer.smooth > 0) {
    const int64_t radius = std::clamp<int64_t>(rnaSat(layer.smooth * 1.2), 1, 12);
    plane.resize(N);
    for (size_t i = 0; i < N; ++i) plane[i] = buf[i * 4 + 3];
    plane = boxBlur(plane, w, h, int(radius));
    for (size_t i = 0; i < N; ++i) buf[i * 4 + 3] = plane[i];
  }

  // 6. Lay the picture over its shadow. Each pixel reads only itself and
  // the mask, so the composite runs in place.
  if (layer.shadowOn && layer.shadowOpacity > 0) {
    plane.resize(N);
    for (size_t i = 0; i < N; ++i) plane[i] = buf[i * 4 + 3];
    const int64_t b = rnaSat(layer.shadowBlur);
    const std::vector<uint8_t> mask = b >= 1 ? boxBlur(plane, w, h, int(std::min<int64_t>(b, 40))) : plane;
    const int64_t dx = rnaSat(layer.shadowDx / 100 * double(w));
    const int64_t dy = rnaSat(layer.shadowDy / 100 * double(h));
    const auto S = rgb(layer.shadowHex);
    const double o = std::min(layer.shadowOpacity, 1.0);
    double Btab[256], Dtab[256];
    uint8_t bareAlpha[256];  // alpha of shadow alone, rna(B x 255)
    for (int v = 0; v < 256; ++v) {
      Btab[v] = o * double(v) / 255;
      Dtab[v] = double(v) / 255;
      const int64_t a = rnaSat(Btab[v] * 255);
      bareAlpha[v] = uint8_t(a > 255 ? 255 : a);
    }
    const uint8_t bare[3] = {channel(S[0]), channel(S[1]), channel(S[2])};
    for (int64_t y = 0; y < h; ++y) {
      const int64_t sy = y - dy;
      const bool rowInside = sy >= 0 && sy < h;
      const uint8_t* mrow = rowInside ? mask.data() + size_t(sy) * W : nullptr;
      uint8_t* p = buf + size_t(y) * W * 4;
      for (int64_t x = 0; x < w; ++x, p += 4) {
        const int64_t sx = x - dx;
        const uint8_t m = (rowInside && sx >= 0 && sx < w) ? mrow[sx] : 0;
        const uint8_t a = p[3];
        // Shortcuts that give exactly what the full formula gives: an
        // opaque pixel hides its shadow (F = 1, colour c); a pixel without
        // shadow under it keeps colour and alpha (F = D, colour D c / D);
        // a transparent pixel takes the bare shadow (F = B, colour S B / B).
        if (a == 255 || (m == 0 && a != 0)) continue;
        if (a == 0) {
          // F = 0: the pixel stays transparent, and the premultiply below
          // clears its colour.
          if (!(Btab[m] > 0)) continue;
          p[0] = bare[0];
          p[1] = bare[1];
          p[2] = bare[2];
          p[3] = bareAlpha[m];
          continue;
        }
        const double B = Btab[m];
        const double D = Dtab[a];
        const double F = D + B * (1 - D);
        for (int c = 0; c < 3; ++c) p[c] = channel((S[size_t(c)] * B * (1 - D) + D * double(p[c])) / F);
        const int64_t fa = rnaSat(F * 255);
        p[3] = uint8_t(fa > 255 ? 255 : fa);
      }
    }
  }

  // 7. Premultiply.
  for (size_t i = 0; i < N; ++i) {
    uint8_t* p = buf + i * 4;
    const unsigned a = p[3];
    if (a == 255) continue;
    const uint8_t* row = t.premultiply + a * 256;  // all zero for a = 0
    p[0] = row[p[0]];
    p[1] = row[p[1]];
    p[2] = row[p[2]];
  }

  // 8. The buffer is the picture.
  return work;
}

}  // namespace ElementFx
