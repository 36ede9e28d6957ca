// Filters shared by several art styles: saturation, Kuwahara, oil paint,
// box blur, the heat palette and the Sobel edge map.
#include "art_styles_internal.h"

#include <algorithm>

namespace ArtStyles::Internal {

int64_t saturate(int64_t p, float s) {
  const double f = s;  // the single-precision factor, widened
  const double L = l709(p);
  return opaque(L + (red(p) - L) * f, L + (green(p) - L) * f, L + (blue(p) - L) * f);
}

// Each output pixel looks at four (R+1) x (R+1) quadrants that meet at it.
// The two upper quadrants of pixel x are the (R+1)-wide windows of the rows
// y-R..y that start at x-R and at x, so one pass over the window starts
// -R..W-1 serves both; the same holds for the lower pair. Within a window the
// samples are summed row by row, left to right, so that the variance and its
// strict-less ties do not depend on how the sums are formed.
Pixels kuwahara(const Pixels& px, int W, int H, int n) {
  const int R = std::clamp(n, 1, 4);
  const int side = R + 1;
  const double count = static_cast<double>(side * side);
  const int PW = W + 2 * R;  // padded row: R edge copies on each side
  const size_t plane = static_cast<size_t>(PW) * static_cast<size_t>(H);
  std::vector<int32_t> pr(plane), pg(plane), pb(plane);
  std::vector<double> pw(plane), pw2(plane);
  parallelRows(H, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const int64_t* row = px.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
      const size_t base = static_cast<size_t>(y) * static_cast<size_t>(PW);
      for (int xp = 0; xp < PW; ++xp) {
        const int x = std::clamp(xp - R, 0, W - 1);
        const int64_t p = row[x];
        const int r = red(p), g = green(p), b = blue(p);
        const double w = 0.299 * r + 0.587 * g + 0.114 * b;
        pr[base + xp] = r;
        pg[base + xp] = g;
        pb[base + xp] = b;
        pw[base + xp] = w;
        pw2[base + xp] = w * w;
      }
    }
  });

  Pixels out(px.size());
  const int NW = W + R;  // window starts -R..W-1
  parallelRows(H, [&](int y0, int y1) {
    std::vector<int32_t> sr[2], sg[2], sb[2];
    std::vector<double> sw[2], sw2[2];
    for (int h = 0; h < 2; ++h) {
      sr[h].resize(NW);
      sg[h].resize(NW);
      sb[h].resize(NW);
      sw[h].resize(NW);
      sw2[h].resize(NW);
    }
    // Integer column sums over the window's rows; integer sums do not
    // depend on their order, so the channel means take the short way.
    std::vector<int32_t> cr(PW), cg(PW), cb(PW);
    for (int y = y0; y < y1; ++y) {
      for (int h = 0; h < 2; ++h) {  // 0: rows y-R..y, 1: rows y..y+R
        std::fill(cr.begin(), cr.end(), 0);
        std::fill(cg.begin(), cg.end(), 0);
        std::fill(cb.begin(), cb.end(), 0);
        std::fill(sw[h].begin(), sw[h].end(), 0.0);
        std::fill(sw2[h].begin(), sw2[h].end(), 0.0);
        double* aw = sw[h].data();
        double* aw2 = sw2[h].data();
        const int top = h == 0 ? y - R : y;
        for (int dy = 0; dy < side; ++dy) {
          const int yy = std::clamp(top + dy, 0, H - 1);
          const size_t base = static_cast<size_t>(yy) * static_cast<size_t>(PW);
          const int32_t* qr = pr.data() + base;
          const int32_t* qg = pg.data() + base;
          const int32_t* qb = pb.data() + base;
          for (int j = 0; j < PW; ++j) cr[j] += qr[j];
          for (int j = 0; j < PW; ++j) cg[j] += qg[j];
          for (int j = 0; j < PW; ++j) cb[j] += qb[j];
          // The luma sums strictly sample by sample, row by row.
          for (int dx = 0; dx < side; ++dx) {
            const double* qw = pw.data() + base + dx;
            const double* qw2 = pw2.data() + base + dx;
            for (int j = 0; j < NW; ++j) aw[j] += qw[j];
            for (int j = 0; j < NW; ++j) aw2[j] += qw2[j];
          }
        }
        int32_t* ar = sr[h].data();
        int32_t* ag = sg[h].data();
        int32_t* ab = sb[h].data();
        for (int j = 0; j < NW; ++j) ar[j] = cr[j];
        for (int j = 0; j < NW; ++j) ag[j] = cg[j];
        for (int j = 0; j < NW; ++j) ab[j] = cb[j];
        for (int dx = 1; dx < side; ++dx) {
          for (int j = 0; j < NW; ++j) ar[j] += cr[j + dx];
          for (int j = 0; j < NW; ++j) ag[j] += cg[j + dx];
          for (int j = 0; j < NW; ++j) ab[j] += cb[j + dx];
        }
      }
      int64_t* dst = out.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
      for (int x = 0; x < W; ++x) {
        // Quadrants 0..3: upper-left, upper-right, lower-left, lower-right.
        const int half[4] = {0, 0, 1, 1};
        const int start[4] = {x, x + R, x, x + R};
        int best = 0;
        double bestVar = 0.0;
        for (int q = 0; q < 4; ++q) {
          const double mw = sw[half[q]][start[q]] / count;
          const double var = sw2[half[q]][start[q]] / count - mw * mw;
          if (q == 0 || var < bestVar) {
            best = q;
            bestVar = var;
          }
        }
        const int hq = half[best];
        const int sq = start[best];
        dst[x] = opaque(sr[hq][sq] / count, sg[hq][sq] / count, sb[hq][sq] / count);
      }
    }
  });
  return out;
}

Pixels oil(const Pixels& px, int W, int H, int levels) {
  const int mn = std::min(W, H);
  const int r = mn >= 440 ? 4 : (mn < 220 ? 2 : mn / 110);
  const Pixels first = kuwahara(px, W, H, r);
  Pixels out = kuwahara(first, W, H, std::max(r, 2) - 1);
  const double q = 255.0 / std::max(levels, 1);
  auto level = [q](int c) {
    const double v = std::trunc(q * std::floor(c / q + 0.5));
    return v <= 0.0 ? 0 : (v >= 255.0 ? 255 : static_cast<int>(v));
  };
  parallelRows(H, [&](int y0, int y1) {
    for (size_t i = static_cast<size_t>(y0) * W; i < static_cast<size_t>(y1) * W; ++i) {
      const int64_t s = saturate(out[i], 1.3f);
      out[i] = opaque(level(red(s)), level(green(s)), level(blue(s)));
    }
  });
  return out;
}

namespace {

// The planes through the horizontal and then the vertical box, each pass one
// spread of the rows over the workers for all planes together.
void blurPlanes(std::vector<int32_t>* const* planes, int count, int W, int H, int e) {
  const int span = 2 * e + 1;
  std::vector<std::vector<int32_t>> scratch(static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) scratch[c].resize(planes[c]->size());
  // Rows: a running sum over x-e..x+e, positions outside counting 0.
  parallelRows(H, [&](int y0, int y1) {
    for (int c = 0; c < count; ++c) {
      for (int y = y0; y < y1; ++y) {
        const int32_t* in = planes[c]->data() + static_cast<size_t>(y) * W;
        int32_t* o = scratch[c].data() + static_cast<size_t>(y) * W;
        int64_t sum = 0;
        for (int i = 0; i <= e && i < W; ++i) sum += in[i];
        for (int x = 0; x < W; ++x) {
          o[x] = static_cast<int32_t>(sum / span);
          if (x + e + 1 < W) sum += in[x + e + 1];
          if (x - e >= 0) sum -= in[x - e];
        }
      }
    }
  });
  // Columns, band by band: running sums of each column, side by side.
  parallelRows(H, [&](int y0, int y1) {
    std::vector<int32_t> sum(static_cast<size_t>(W));
    for (int c = 0; c < count; ++c) {
      const std::vector<int32_t>& src = scratch[c];
      int32_t* dst = planes[c]->data();
      std::fill(sum.begin(), sum.end(), 0);
      for (int yy = std::max(y0 - e, 0); yy <= y0 + e && yy < H; ++yy) {
        const int32_t* in = src.data() + static_cast<size_t>(yy) * W;
        for (int x = 0; x < W; ++x) sum[x] += in[x];
      }
      for (int y = y0; y < y1; ++y) {
        int32_t* o = dst + static_cast<size_t>(y) * W;
        for (int x = 0; x < W; ++x) o[x] = sum[x] / span;
        if (y + e + 1 < H) {
          const int32_t* in = src.data() + static_cast<size_t>(y + e + 1) * W;
          for (int x = 0; x < W; ++x) sum[x] += in[x];
        }
        if (y - e >= 0) {
          const int32_t* in = src.data() + static_cast<size_t>(y - e) * W;
          for (int x = 0; x < W; ++x) sum[x] -= in[x];
        }
      }
    }
  });
}

}  // namespace

void blurChannel(std::vector<int32_t>& plane, int W, int H, int e) {
  std::vector<int32_t>* planes[1] = {&plane};
  blurPlanes(planes, 1, W, H, e);
}

Pixels boxBlur(const Pixels& px, int W, int H, int r, bool blurAlpha) {
  const int mn = std::min(W, H);
  const int e = std::max(1, std::min(r, mn / 3));
  const size_t n = px.size();
  std::vector<int32_t> pr(n), pg(n), pb(n), pa;
  if (blurAlpha) pa.resize(n);
  for (size_t i = 0; i < n; ++i) {
    pr[i] = red(px[i]);
    pg[i] = green(px[i]);
    pb[i] = blue(px[i]);
    if (blurAlpha) pa[i] = alpha(px[i]);
  }
  std::vector<int32_t>* planes[4] = {&pr, &pg, &pb, &pa};
  blurPlanes(planes, blurAlpha ? 4 : 3, W, H, e);
  auto lim = [](int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
  Pixels out(n);
  for (size_t i = 0; i < n; ++i) {
    const int a = blurAlpha ? lim(pa[i]) : alpha(px[i]);
    out[i] = (int64_t(a) << 24) | (int64_t(lim(pr[i])) << 16) | (int64_t(lim(pg[i])) << 8) | int64_t(lim(pb[i]));
  }
  return out;
}

namespace {
struct HeatStop {
  double pos;
  int r, g, b;
};
constexpr HeatStop heatStops[7] = {{0.0, 2, 4, 12},      {0.18, 24, 26, 110},  {0.36, 150, 24, 150},
                                   {0.55, 244, 42, 80},  {0.72, 255, 120, 24}, {0.86, 255, 210, 60},
                                   {1.0, 255, 255, 240}};
}  // namespace

std::array<int, 3> heat(double t) {
  if (std::isnan(t)) t = 1.0;
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  int seg = 6;
  for (int i = 1; i < 7; ++i) {
    if (heatStops[i].pos >= t) {
      seg = i;
      break;
    }
  }
  const HeatStop& a = heatStops[seg - 1];
  const HeatStop& b = heatStops[seg];
  const double f = (t - a.pos) / (b.pos - a.pos);
  return {ch8(a.r + f * (b.r - a.r)), ch8(a.g + f * (b.g - a.g)), ch8(a.b + f * (b.b - a.b))};
}

EdgeMap sobel(const Pixels& px, int W, int H) {
  EdgeMap E(px.size(), 0.0f);
  if (W < 3 || H < 3) return E;
  std::vector<float> l(px.size());
  for (size_t i = 0; i < px.size(); ++i) l[i] = static_cast<float>(y709(px[i]));
  parallelRows(H - 2, [&](int r0, int r1) {
    for (int y = r0 + 1; y < r1 + 1; ++y) {
      const float* up = l.data() + static_cast<size_t>(y - 1) * W;
      const float* mid = l.data() + static_cast<size_t>(y) * W;
      const float* dn = l.data() + static_cast<size_t>(y + 1) * W;
      float* o = E.data() + static_cast<size_t>(y) * W;
      for (int x = 1; x < W - 1; ++x) {
        const float gx = up[x + 1] + 2.0f * mid[x + 1] + dn[x + 1] - up[x - 1] - 2.0f * mid[x - 1] - dn[x - 1];
        const float gy = dn[x - 1] + 2.0f * dn[x] + dn[x + 1] - up[x - 1] - 2.0f * up[x] - up[x + 1];
        const float root = static_cast<float>(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
        o[x] = std::min(1.6f * root, 1.0f);
      }
    }
  });
  return E;
}

}  // namespace ArtStyles::Internal
