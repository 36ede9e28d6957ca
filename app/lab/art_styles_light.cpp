// The light and colour styles: swirl, neon curtain, infrared bloom, the two
// thermal looks, brush smear, pastel city, energy aura, orb scatter,
// spectrum split and dreamscape.
#include "art_styles_internal.h"

#include <algorithm>

namespace ArtStyles::Internal {

// Maps backwards: each output pixel turns its own offset from the centre and fetches the source
// pixel found there, so no output pixel stays unfilled. The turn is 2.6 radians at the centre and
// fades with the square of the distance; halfway to rho v is 0.5 and the angle 0.65.
Pixels swirl(const Pixels& px, int W, int H) {
  const int mn = std::min(W, H);
  const double cx = 0.5 * W, cy = 0.5 * H, rho = 0.55 * mn;
  Pixels twisted(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    const double dx = x - cx, dy = y - cy;
    // Beyond rho the max holds v at 0, so the angle is 0 and the pixel fetches itself.
    const double v = std::max(0.0, 1.0 - std::sqrt(dx * dx + dy * dy) / rho);
    const double angle = v * v * 2.6;
    const double c = std::cos(angle), s = std::sin(angle);
    const double sx = cx + dx * c - dy * s;
    const double sy = cy + dx * s + dy * c;
    twisted[i] = px[at(clampIndex(rnd(sx), W), clampIndex(rnd(sy), H), W)];
  });
  return oil(twisted, W, H, 10);
}

Pixels neonCurtain(const Pixels& px, int W, int H) {
  // The averaged streak is about n rows tall but uses few samples. H = 720 gives n = 18, stride 4
  // and 5 taps, reaching 16 rows up; H below 80 gives stride 1 and 3 taps. The max with 4 keeps
  // stride at 1 or more, as the next line divides by it.
  const int n = H < 80 ? 2 : H / 40;
  const int stride = std::max(n, 4) / 4;
  const int taps = n / stride + 1;
  const double t = taps;
  Pixels out(px.size());
  parallelRows(H, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const double r0 = std::sin(0.01 * y);
      for (int x = 0; x < W; ++x) {
        // Columns sway sideways by at most 2.5% of the width, with the phase moving along both x
        // and y.
        const int X = clampIndex(rnd(std::sin(0.018 * y + 0.02 * x) * W * 0.025 + x), W);
        int sR = 0, sG = 0, sB = 0;
        for (int k = 0; k < taps; ++k) {
          // Taps above the picture repeat row 0, so the number of samples always equals the
          // divisor.
          const int64_t p = px[at(X, std::max(y - k * stride, 0), W)];
          sR += red(p);
          sG += green(p);
          sB += blue(p);
        }
        const double l = (sB * 0.0722 / t + (sR * 0.2126 / t + sG * 0.7152 / t)) / 255.0;
        const double k1 = std::sin(0.085 * x + 5.0 * l);
        const double q = std::sin(1.5 * r0 + 0.05 * x) * 0.45 + 0.55;
        const double c = std::cos(0.06 * x);
        const double j = std::min(0.9 * l + 0.35, 1.0);
        const double wave = 0.5 * k1 + 0.5;
        // sR / taps is an integer division that drops the fraction before the 0.18 weight (8 / 3
        // counts as 2), while l above divides in double. Unifying the two changes output values.
        const double r = q * ((j * 0.95 * (wave * 0.45 + 0.55) + 0.18) * 255.0) + (sR / taps) * 0.18;
        const double g = q * ((j * 0.5 * ((1.0 - wave) * 0.5 + 0.35) + 0.06) * 255.0) + (sG / taps) * 0.18;
        const double b = q * (((0.5 * c + 0.5) * (0.9 * j) + 0.22) * 255.0) + (sB / taps) * 0.18;
        out[at(x, y, W)] = opaque(r, g, b);
      }
    }
  });
  return out;
}

// Red and blue fall as luma rises and green climbs with it, so black becomes (255, 20, 255). The
// blurred luma enters green alone, which lets light from the surroundings raise or lower that
// channel only.
Pixels irBloom(const Pixels& px, int W, int H) {
  const int mn = std::min(W, H);
  const Pixels blurred = boxBlur(px, W, H, mn < 160 ? 2 : mn / 80, false);
  Pixels out(px.size());
  eachPixel(W, H, [&](int, int, size_t i) {
    const double l = y709(px[i]);
    const double lb = y709(blurred[i]);
    double r = std::pow(1.0 - l, 0.55) * 215.0 + 40.0;
    double g = (0.6 * lb + 0.4) * (130.0 * l) + 20.0;
    double b = std::pow(1.0 - l, 1.3) * 220.0 + 35.0;
    // The boost starts from zero at 0.62, so there is no visible step there. A luma of 0.72 adds
    // 18 to red, 27 to green and 12 to blue.
    if (l > 0.62) {
      const double e = l - 0.62;
      r = std::min(r + e * 60.0 * 3.0, 255.0);
      g = std::min(g + e * 90.0 * 3.0, 255.0);
      b = std::min(b + e * 40.0 * 3.0, 255.0);
    }
    out[i] = opaque(r, g, b);
  });
  return out;
}

// Works in separate passes because the outline test reads the bands of neighbouring pixels, which
// other workers may still be computing. The palette is built once, so heat runs 15 times and not
// once per pixel.
Pixels thermal(const Pixels& px, int W, int H) {
  const int mn = std::min(W, H);
  const Pixels blurred = boxBlur(px, W, H, mn < 120 ? 2 : mn / 60, false);
  std::array<std::array<int, 3>, 15> colours;
  for (int band = 0; band < 15; ++band) colours[band] = heat(std::pow(band / 14.0, 1.25));
  std::vector<int> bands(px.size());
  eachPixel(W, H, [&](int, int, size_t i) {
    const float T = static_cast<float>(0.7 * y709(px[i]) + 0.3 * y709(blurred[i]));
    // The exponent below 1 spreads the dark range over more bands: T = 0.5 gives 0.607 * 14 = 8.5,
    // so band 8 and not 7.
    const double v = std::floor(std::pow(static_cast<double>(T), 0.72) * 14.0);
    bands[i] = v <= 0.0 ? 0 : (v >= 14.0 ? 14 : static_cast<int>(v));
  });
  Pixels banded(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    const int band = bands[i];
    // Looking only right and down darkens one side of each boundary, giving a line one pixel wide.
    // The bounds tests must come first: they keep the last column from comparing with the next row
    // and the last row from reading past the end.
    const bool edge = (x + 1 < W && bands[i + 1] != band) || (y + 1 < H && bands[i + W] != band);
    const double f = edge ? 0.65 : 1.0;
    const auto& c = colours[band];
    banded[i] = opaque(f * c[0], f * c[1], f * c[2]);
  });
  return boxBlur(banded, W, H, mn < 240 ? 1 : mn / 240, false);
}

Pixels thermalRim(const Pixels& px, int W, int H) {
  const EdgeMap E = sobel(px, W, H);
  Pixels out(px.size());
  eachPixel(W, H, [&](int, int, size_t i) {
    // Brightness alone gets no further than about 0.55 to the power 0.9, or 0.58, on the heat
    // scale; the hotter colours need an edge value as well.
    const auto c = heat(std::pow(0.65 * static_cast<double>(E[i]) + 0.55 * y709(px[i]), 0.9));
    // Integer arguments pick the opaque overload that packs bytes without clamping, so heat has to
    // return values in 0..255.
    out[i] = opaque(c[0], c[1], c[2]);
  });
  return out;
}

// Keeps a running sum of the 2a + 1 pixels around x, so the cost per pixel does not grow with the
// window. The sums start afresh on every row, which leaves the rows independent of each other.
Pixels brushSmear(const Pixels& px, int W, int H) {
  const int a = W < 165 ? 3 : W / 55;
  const int span = 2 * a + 1;
  // Snaps a byte to the middle of its 48-wide step: 100 becomes 120. The top step gives 264, above
  // a byte, and relies on opaque to clamp after scaling.
  auto level = [](int v) { return 48 * (v / 48) + 24; };
  Pixels out(px.size());
  parallelRows(H, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const int64_t* row = px.data() + at(0, y, W);
      int sR = 0, sG = 0, sB = 0;
      // Primes the window for x = 0; the clamp counts the first pixel a + 1 times.
      for (int i = -a; i <= a; ++i) {
        const int64_t p = row[std::clamp(i, 0, W - 1)];
        sR += red(p);
        sG += green(p);
        sB += blue(p);
      }
      for (int x = 0; x < W; ++x) {
        const int64_t p = row[x];
        const int64_t smear = opaque((sR / span) * 1.25 + 0.25 * red(p), (sG / span) * 1.15 + 0.25 * green(p),
                                     (sB / span) * 1.25 + 0.25 * blue(p));
        const double l = l709(smear);
        const int r = ch8(l + (red(smear) - l) * 1.75);
        const int g = ch8(l + (green(smear) - l) * 1.75);
        const int b = ch8(l + (blue(smear) - l) * 1.75);
        out[at(x, y, W)] = opaque(level(r) * 1.05 + 12.0, level(g) * 0.92 + 8.0, level(b) * 1.08 + 16.0);
        // Slides the window only after the pixel is written, so at x the sums cover x - a to x +
        // a. Both ends clamp just as the priming loop does; a mismatch would leave an error in the
        // sums for the rest of the row.
        const int64_t in = row[std::min(x + a + 1, W - 1)];
        const int64_t gone = row[std::max(x - a, 0)];
        sR += red(in) - red(gone);
        sG += green(in) - green(gone);
        sB += blue(in) - blue(gone);
      }
    }
  });
  return out;
}

// Colours come from the smoothed picture but edges from the unsmoothed one, so outlines follow the
// original detail.
Pixels pastelCity(const Pixels& px, int W, int H) {
  const Pixels k = kuwahara(px, W, H, 2);
  const EdgeMap E = sobel(px, W, H);
  Pixels out(px.size());
  eachPixel(W, H, [&](int, int y, size_t i) {
    const int R = red(k[i]), G = green(k[i]), B = blue(k[i]);
    const double l = (0.299 * R + 0.587 * G + 0.114 * B) / 255.0;
    double r, g, b;
    // Clearly blue pixels get their own cool ramp: (100, 150, 200) qualifies, while (190, 150,
    // 200) is too close in red and takes the warm ramp.
    if (B > G && B > R + 20) {
      r = 80.0 * l + 60.0;
      g = 100.0 * l + 130.0;
      b = 65.0 * l + 190.0;
    } else {
      r = (std::pow(l, 0.6) * 0.98 + 0.06) * 255.0;
      g = (0.62 * std::pow(l, 1.15) + 0.3) * 255.0;
      b = (0.48 * std::pow(l, 1.4) + 0.48) * 255.0;
    }
    const double e = static_cast<double>(E[i]) > 0.22 ? 0.18 : 1.0;
    // A faint texture factor between 0.9 and 1. It uses the running index and not x, so the
    // seven-pixel pattern also shifts between rows unless W is a multiple of 7.
    const double s = std::sin(1.7 * static_cast<double>(i % 7) + 2.3 * y) * 0.05 + 0.95;
    out[i] = opaque(r * e * s, e * g * s, e * b * s);
  });
  return out;
}

// Averages samples towards the centre into streaks, extracts their bright part, blurs that and
// adds it back. Each pass needs the whole result of the one before.
Pixels energyAura(const Pixels& px, int W, int H) {
  const int mn = std::min(W, H);
  Pixels z(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    int sR = 0, sG = 0, sB = 0;
    for (int k = 0; k < 5; ++k) {
      // A pixel 100 away from the centre averages the source at distances 100, 96.5, 93, 89.5 and
      // 86, so streaks lengthen outwards.
      const double f = 1.0 - 0.035 * k;
      const int X = clampIndex(rnd(0.5 * W + (x - 0.5 * W) * f), W);
      const int Y = clampIndex(rnd(0.5 * H + (y - 0.5 * H) * f), H);
      const int64_t p = px[at(X, Y, W)];
      sR += red(p);
      sG += green(p);
      sB += blue(p);
    }
    z[i] = saturate(opaque(sR / 5.0, sG / 5.0, sB / 5.0), 1.55f);
  });
  Pixels glow(px.size());
  eachPixel(W, H, [&](int, int, size_t i) {
    // Luma of 0.42 or less gives no glow; 0.92 gives a gain of 1.1.
    const double g = std::max(y709(z[i]) - 0.42, 0.0) * 2.2;
    glow[i] = opaque(g * red(z[i]), g * green(z[i]), g * blue(z[i]));
  });
  const Pixels b = boxBlur(glow, W, H, mn < 180 ? 4 : mn / 45, false);
  Pixels out(px.size());
  eachPixel(W, H, [&](int, int, size_t i) {
    out[i] = opaque(0.85 * red(z[i]) + 0.9 * red(b[i]), 0.8 * green(z[i]) + 0.8 * green(b[i]),
                    0.9 * blue(z[i]) + 0.95 * blue(b[i]));
  });
  return out;
}

Pixels orbScatter(const Pixels& px, int W, int H) {
  const int mn = std::min(W, H);
  Pixels mask(px.size());
  eachPixel(W, H, [&](int, int, size_t i) {
    const double e = std::max(y709(px[i]) - 0.35, 0.0);
    mask[i] = opaque(1.6 * e * red(px[i]), 1.4 * e * green(px[i]), 1.8 * e * blue(px[i]));
  });
  const Pixels b1 = boxBlur(mask, W, H, mn < 150 ? 5 : mn / 30, false);
  // Blurs the already blurred mask, so the two spreads add up: a shorter side of 300 uses radii 10
  // and 5.
  const Pixels b2 = boxBlur(b1, W, H, mn < 180 ? 3 : mn / 60, false);
  Pixels out(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    const int64_t s = saturate(px[i], 1.35f);
    // A diagonal wave tints the halos: as t goes from 0 to 1 the red weight rises from 0.8 to 1.3,
    // while green drops from 0.85 to 0.55 and blue from 1.25 to 0.85.
    const double t = std::sin(0.021 * y + 0.03 * x) * 0.5 + 0.5;
    out[i] = opaque(0.55 * red(s) + (0.5 * t + 0.8) * red(b2[i]),
                    0.55 * green(s) + ((1.0 - t) * 0.3 + 0.55) * green(b2[i]),
                    0.65 * blue(s) + ((1.0 - t) * 0.4 + 0.85) * blue(b2[i]));
  });
  return out;
}

Pixels spectrumSplit(const Pixels& px, int W, int H) {
  const int d = W < 180 ? 2 : W / 90;
  Pixels out(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    const int Rs = red(px[at(std::clamp(x - d, 0, W - 1), y, W)]);
    const int Gs = green(px[i]);
    const int Bs = blue(px[at(std::clamp(x + d, 0, W - 1), y, W)]);
    // Luma is taken from the shifted channels, not the source pixel, so the tint follows the
    // colour fringes.
    const double h = (0.2126 * Rs + 0.7152 * Gs + 0.0722 * Bs) / 255.0;
    const double l = std::sin(0.02 * y + 9.0 * h) * 0.5 + 0.5;
    const double m = std::sin(7.0 * h + 2.0);
    out[i] = opaque(25.0 * l + (0.45 * l + 0.75) * Rs, (0.3 * m + 0.8) * Gs + 10.0,
                    ((1.0 - l) * 0.4 + 0.8) * Bs + 20.0);
  });
  return out;
}

Pixels dreamscape(const Pixels& px, int W, int H) {
  const EdgeMap E = sobel(px, W, H);
  Pixels c(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    const int64_t p = px[i];
    const double l = y709(p);
    // The hue phase makes one turn down the picture, two across it and up to one and a half more
    // with brightness. The offsets 2.1 and 4.2 below set the channels about a third of a turn
    // apart.
    const double phi = (static_cast<double>(y) / H + 2.0 * x / W + 1.5 * l) * 6.283;
    const double d = 1.0 - 0.35 * static_cast<double>(E[i]);
    const double v = 0.55 * l + 0.45;
    const double r = d * (v * (0.45 * red(p) + (0.5 * std::sin(phi) + 0.5) * 255.0 * 0.75) + 40.0);
    const double g = d * (v * (0.45 * green(p) + (0.5 * std::sin(phi + 2.1) + 0.5) * 255.0 * 0.75) + 25.0);
    const double b = d * (v * (0.45 * blue(p) + (0.5 * std::sin(phi + 4.2) + 0.5) * 255.0 * 0.75) + 40.0);
    c[i] = opaque(r, g, b);
  });
  Pixels out(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    // Warps the finished colours, so the first pass must be complete: a row may fetch from rows of
    // another band. Shifts reach 2.4% of the width, or 12 pixels at W = 500, and 1.8% of the
    // height.
    const int X = clampIndex(rnd(x + std::sin(0.045 * y) * W * 0.018 + std::sin(0.11 * y) * W * 0.006), W);
    const int Y = clampIndex(rnd(std::cos(0.042 * x) * H * 0.018 + y), H);
    out[i] = c[at(X, Y, W)];
  });
  return out;
}

}  // namespace ArtStyles::Internal
