// The graphic styles: starfield, watercolour, pencil, halftone, stained
// glass, glitch scan, mosaic, relief, kaleidoscope and ripple.
#include "art_styles_internal.h"

#include <algorithm>

namespace ArtStyles::Internal {

// Computes ten looks that share one shape: each takes packed pixels with W and H and returns a new
// buffer of the same length, leaving the input untouched. Several first build a helper, such as a
// blur, an edge map or cell labels, and complete it before the pass that reads it. Work given to
// parallelRows writes only its own rows, so the bands need no order among themselves. Source alpha
// is not carried through, as apply puts it back afterwards.
Pixels starfield(const Pixels& px, int W, int H) {
  const int mn = std::min(W, H);
  Pixels s(px.size());
  eachPixel(W, H, [&](int, int, size_t i) {
    const int64_t p = px[i];
    const double l = y709(p);
    // f grows from 0 at luma 0.72 to 1 at full luma, so highlights are pushed towards white while
    // the rest is dimmed and tinted blue.
    if (l > 0.72) {
      const double f = (l - 0.72) / 0.28;
      s[i] = opaque(0.6 * red(p) + 255.0 * f, 0.6 * green(p) + 235.0 * f, 0.7 * blue(p) + 255.0 * f);
    } else {
      s[i] = opaque(0.55 * red(p) + 18.0, 0.5 * green(p) + 12.0, 0.6 * blue(p) + 34.0);
    }
  });
  const Pixels b = boxBlur(s, W, H, mn < 240 ? 2 : mn / 120, false);
  Pixels out(px.size());
  eachPixel(W, H, [&](int, int, size_t i) {
    // The blur is added on top of the sharp picture, so highlights spill a glow onto their
    // neighbours.
    out[i] = opaque(0.4 * red(b[i]) + red(s[i]), 0.4 * green(b[i]) + green(s[i]), 0.5 * blue(b[i]) + blue(s[i]));
  });
  return out;
}

// Colours come from the smoothed picture but edges from px itself, so outlines follow detail that
// the smoothing has removed.
Pixels watercolor(const Pixels& px, int W, int H) {
  const Pixels k = kuwahara(px, W, H, 2);
  const Pixels b = boxBlur(k, W, H, 1, true);
  const EdgeMap E = sobel(px, W, H);
  Pixels out(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    const int64_t s = saturate(b[i], 0.85f);
    // Paper grain times edge darkening. The sine product moves the first factor between 0.88 and
    // 1.00, and a full edge takes off 35 percent: at mid grain that is 0.94 * 0.65 = 0.611.
    const double m =
        (std::sin(0.5 * y) * (std::sin(0.7 * y + 0.9 * x) * 0.06) + 0.94) * (1.0 - 0.35 * static_cast<double>(E[i]));
    out[i] = opaque(m * red(s) + 10.0, m * green(s) + 10.0, m * blue(s) + 14.0);
  });
  return out;
}

Pixels pencil(const Pixels& px, int W, int H) {
  const int mn = std::min(W, H);
  Pixels grey(px.size());
  eachPixel(W, H, [&](int, int, size_t i) {
    const int v = ch8((1.0 - y709(px[i])) * 255.0);
    grey[i] = opaque(v, v, v);
  });
  const Pixels b = boxBlur(grey, W, H, mn < 80 ? 2 : mn / 40, false);
  Pixels out(px.size());
  eachPixel(W, H, [&](int, int, size_t i) {
    const double h = red(b[i]) / 255.0;
    const double l = y709(px[i]);
    double t;
    // Nearly black surroundings count as plain paper; otherwise the 0.05 floor keeps the divisor
    // away from zero.
    if (h >= 0.99) {
      t = 255.0;
    } else {
      const double d = l / std::max(1.0 - h, 0.05);
      t = d >= 1.0 ? 255.0 : 255.0 * std::max(d, 0.05);
    }
    const int k = ch8(t);
    // Paper white ends at 234, since 0.92 * 255 = 234.6 is cut to a whole number.
    const int q = static_cast<int>(0.92 * k);
    out[i] = opaque(q, q, q);
  });
  return out;
}

// Draws one dot per cell. The luma at the cell's centre sets the dot's size and the paper tint,
// while the ink takes its colour from the pixel itself.
Pixels halftone(const Pixels& px, int W, int H) {
  const int mn = std::min(W, H);
  const int cell = mn < 288 ? 3 : mn / 96;
  const int half = cell / 2;
  Pixels out(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    // With cell = 5 and half = 2, x = 13 lies in cell 2 and gets cx = 2 + 5 * 2 = 12.
    const int cx = half + cell * (x / cell);
    const int cy = half + cell * (y / cell);
    // A cell cut off by the right or bottom border can have its centre outside the picture, so the
    // sample position is clamped. The distance below still uses the true centre, which keeps the
    // dot round.
    const double m = y709(px[at(std::min(cx, W - 1), std::min(cy, H - 1), W)]);
    const double ddx = x - cx, ddy = y - cy;
    // Darker cells get larger dots: m = 0.75 gives a radius of 0.31 cells, and m = 0 gives 0.62,
    // more than half a cell, so neighbouring dots run together.
    if (std::sqrt(ddx * ddx + ddy * ddy) <= std::sqrt(1.0 - m) * cell * 0.62) {
      const int64_t p = px[i];
      out[i] = opaque(0.85 * red(p) + 20.0, 0.6 * green(p) + 20.0, 0.5 * blue(p) + 20.0);
    } else {
      out[i] = opaque(250.0 - 40.0 * m, 246.0 - 80.0 * m, 236.0 - 140.0 * m);
    }
  });
  return out;
}

// Builds Voronoi cells around jittered grid seeds: label each pixel with its nearest seed, average
// the colour per label, then draw dark leads between cells and along strong picture edges.
Pixels stainedGlass(const Pixels& px, int W, int H) {
  const int mn = std::min(W, H);
  const int b = mn < 224 ? 14 : mn / 16;
  // Leaves a spare seed column on each side. W = 100 and b = 14 give gx = 10, while pixels use
  // columns 1 to 8, so the search one column either way stays within 0 to 9.
  const int gx = W / b + 3;
  const int gy = H / b + 3;
  const size_t seeds = static_cast<size_t>(gx) * static_cast<size_t>(gy);
  std::vector<float> sx(seeds), sy(seeds);
  const float fb = static_cast<float>(b);
  const float hb = 0.5f * fb;
  for (int j = 0; j < gy; ++j) {
    for (int k = 0; k < gx; ++k) {
      // The fraction of a large sine serves as a repeatable pseudo-random number, so the same
      // picture size gives the same seeds on each run.
      const double ux = std::sin(78.233 * j + 12.9898 * k) * 43758.5453;
      const double uy = std::sin(11.135 * j + 39.3467 * k) * 24634.6345;
      const float hx = static_cast<float>(ux - std::floor(ux));
      const float hy = static_cast<float>(uy - std::floor(uy));
      const size_t s = static_cast<size_t>(j) * gx + k;
      // Seed column k belongs to pixel block k - 1 and moves at most 0.35 of a block from its
      // centre: with b = 14 and k = 1 it lies between 2.1 and 11.9.
      sx[s] = (hb + fb * static_cast<float>(k - 1)) + fb * (hx - 0.5f) * 0.7f;
      sy[s] = (hb + fb * static_cast<float>(j - 1)) + fb * (hy - 0.5f) * 0.7f;
    }
  }

  std::vector<int32_t> label(px.size());
  parallelRows(H, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const int cy = y / b + 1;
      const float fy = static_cast<float>(y);
      for (int x = 0; x < W; ++x) {
        const int cx = x / b + 1;
        const float fx = static_cast<float>(x);
        int best = -1;
        float bestD = 0.0f;
        for (int j = cy - 1; j <= cy + 1; ++j) {
          if (j < 0 || j >= gy) continue;
          for (int k = cx - 1; k <= cx + 1; ++k) {
            if (k < 0 || k >= gx) continue;
            const size_t s = static_cast<size_t>(j) * gx + k;
            const float ex = sx[s] - fx;
            const float ey = sy[s] - fy;
            const float d = ex * ex + ey * ey;
            // The strict comparison keeps the first seed found on a tie, so a label does not
            // depend on how rows are split.
            if (best < 0 || d < bestD) {
              best = static_cast<int>(s);
              bestD = d;
            }
          }
        }
        label[at(x, y, W)] = best;
      }
    }
  });

  // Cell means from integer sums (one cheap pass, so the order of the pixels
  // cannot matter).
  std::vector<int64_t> cn(seeds, 0), cr(seeds, 0), cg(seeds, 0), cb(seeds, 0);
  for (size_t i = 0; i < px.size(); ++i) {
    const size_t s = static_cast<size_t>(label[i]);
    cn[s] += 1;
    cr[s] += red(px[i]);
    cg[s] += green(px[i]);
    cb[s] += blue(px[i]);
  }
  std::vector<int64_t> cellColour(seeds, 0);
  for (size_t s = 0; s < seeds; ++s) {
    // A seed that owns no pixel is never read: no mean for it.
    if (cn[s] > 0)
      cellColour[s] = saturate(opaque(int(cr[s] / cn[s]), int(cg[s] / cn[s]), int(cb[s] / cn[s])), 1.45f);
  }

  const EdgeMap E = sobel(px, W, H);
  const int64_t lead = opaque(18, 14, 22);
  Pixels out(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    const int32_t own = label[i];
    // Looking only right and down puts the lead on one side of a cell border instead of both.
    // Without the x + 1 < W test, the last column would be compared with the start of the next
    // row.
    const bool border = (x + 1 < W && label[i + 1] != own) || (y + 1 < H && label[i + W] != own) ||
                        static_cast<double>(E[i]) > 0.34;
    out[i] = border ? lead : cellColour[static_cast<size_t>(own)];
  });
  return out;
}

Pixels glitchScan(const Pixels& px, int W, int H) {
  const int band = H < 168 ? 6 : H / 28;
  const int off = W < 160 ? 2 : W / 80;
  // The remainder of a negative number is negative or zero in C++, hence the second step: v = -3
  // with W = 100 gives 97.
  auto wrap = [W](int v) { return ((v % W) + W) % W; };
  Pixels out(px.size());
  parallelRows(H, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const int t = y / band;
      // Every fourth band slides by at most 6 percent of the width; band 0 stays put because
      // sin(0) is 0.
      const int v = t % 4 == 0 ? static_cast<int>(std::trunc(std::sin(12.9898 * t) * W * 0.06)) : 0;
      // Bands 2, 7, 12 and so on pull red and blue apart in opposite directions. Band 12 is also a
      // sliding band and gets both effects.
      const int u = t % 5 == 2 ? off : 0;
      for (int x = 0; x < W; ++x) {
        const int sx = wrap(x + v);
        int R = red(px[at(wrap(sx + u), y, W)]);
        int G = green(px[at(sx, y, W)]);
        int B = blue(px[at(wrap(sx - u), y, W)]);
        // Dimming comes before the dark test and can tip a pixel into it: grey 80 has luma 0.31
        // and passes on an odd row, but on an even row it drops to about 0.26 and gets the tint.
        if (y % 2 == 0) {
          R = static_cast<int>(0.82 * R);
          G = static_cast<int>(0.82 * G);
          B = static_cast<int>(0.9 * B);
        }
        if ((0.2126 * R + 0.7152 * G + 0.0722 * B) / 255.0 < 0.28) {
          R = static_cast<int>(rnd(0.65 * R + 20.0));
          G = static_cast<int>(rnd(0.5 * G + 10.0));
          B = static_cast<int>(rnd(0.7 * B + 40.0));
        }
        out[at(x, y, W)] = opaque(1.05 * R, static_cast<double>(G), 1.05 * B);
      }
    }
  });
  return out;
}

Pixels mosaic(const Pixels& px, int W, int H) {
  const int mn = std::min(W, H);
  const int c = mn < 336 ? 8 : mn / 42;
  // Rounded up to take in a cut-off last row: H = 100 and c = 8 give 13 block rows, the last 4
  // pixels high. Splitting by block rows means no block is shared between workers.
  const int blockRows = (H + c - 1) / c;
  const int64_t grout = opaque(16, 14, 18);
  Pixels out(px.size());
  parallelRows(blockRows, [&](int b0, int b1) {
    for (int by = b0; by < b1; ++by) {
      const int y0 = by * c, y1 = std::min(H, y0 + c);
      for (int x0 = 0; x0 < W; x0 += c) {
        const int x1 = std::min(W, x0 + c);
        int64_t r = 0, g = 0, b = 0;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            const int64_t p = px[at(x, y, W)];
            r += red(p);
            g += green(p);
            b += blue(p);
          }
        // Counts the pixels really covered, as blocks at the right and bottom may be smaller. It
        // cannot be 0, because x0 < W and y0 < H.
        const int64_t n = int64_t(x1 - x0) * (y1 - y0);
        const int64_t colour = opaque(int(r / n), int(g / n), int(b / n));
        // Blocks in the first row or column get no grout at all, not even towards their neighbours
        // there.
        const bool grouted = x0 > 0 && y0 > 0;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x)
            out[at(x, y, W)] = grouted && (y == y0 || x == x0) ? grout : colour;
      }
    }
  });
  return out;
}

Pixels relief(const Pixels& px, int W, int H) {
  std::vector<int> Y(px.size());
  // Worked out once up front, since each output pixel reads four neighbouring values.
  for (size_t i = 0; i < px.size(); ++i) Y[i] = static_cast<int>(rnd(l709(px[i])));
  Pixels out(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    // At a border the missing neighbour is replaced by the pixel itself, so the difference spans
    // one step instead of two.
    const int dx = Y[at(std::min(x + 1, W - 1), y, W)] - Y[at(std::max(x - 1, 0), y, W)];
    const int dy = Y[at(x, std::min(y + 1, H - 1), W)] - Y[at(x, std::max(y - 1, 0), W)];
    // Flat areas give 0.5 * 255 * 0.65, about 83. Luma rising to the right or downwards lightens
    // that: dx = dy = 50 gives about 112.
    const double g = ((0.45 * dx + 0.45 * dy) / 255.0 + 0.5) * 255.0 * 0.65;
    const int64_t p = px[i];
    out[i] = opaque(g + 0.35 * red(p), g + 0.35 * green(p), g + 0.35 * blue(p));
  });
  return out;
}

Pixels kaleido(const Pixels& px, int W, int H) {
  Pixels out(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    // Folds the picture onto its upper-left quarter: with W = 100, columns 0 and 99 both become 0.
    int fx = x < W / 2 ? x : W - 1 - x;
    int fy = y < H / 2 ? y : H - 1 - y;
    // The second fold mirrors across a diagonal. With W = H = 100, (40, 30) becomes (69, 59). Both
    // results are derived from W, so ny needs its own clamp to H when the picture is wider than it
    // is high.
    if (2 * (fx + fy) > W) {
      const int nx = std::clamp(W - 1 - fy, 0, W - 1);
      const int ny = std::clamp(W - 1 - fx, 0, H - 1);
      fx = nx;
      fy = ny;
    }
    // Doubling takes every second source column, shifted left by a third: with W = 300, fx = 100
    // reads column 100, while fx = 10 gives -80 and repeats column 0.
    const int sx = std::clamp(2 * fx - W / 3, 0, W - 1);
    const int sy = std::clamp(2 * fy - H / 3, 0, H - 1);
    out[i] = saturate(px[at(sx, sy, W)], 1.35f);
  });
  return out;
}

// Each output pixel fetches from a displaced source position, so no gaps can open. The sideways
// shift depends only on y and the vertical one only on x; for 560 x 400 either reaches at most
// 0.035 * 400 = 14 pixels.
Pixels ripple(const Pixels& px, int W, int H) {
  const double A = 0.035 * std::min(W, H);
  Pixels out(px.size());
  eachPixel(W, H, [&](int x, int y, size_t i) {
    const int sx = clampIndex(rnd(A * std::sin(0.06 * y + 2.0 * std::sin(0.011 * y)) + x), W);
    const int sy = clampIndex(rnd(A * std::cos(0.055 * x + 2.0 * std::sin(0.013 * x)) + y), H);
    out[i] = saturate(px[at(sx, sy, W)], 1.3f);
  });
  return out;
}

}  // namespace ArtStyles::Internal
