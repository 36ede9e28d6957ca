#include "look_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace looks {
namespace {

double decode(double e) {
  return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}
double encode(double l) {
  if (l <= 0) return 0;
  return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}
double luma(const Rgb& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }
double sigmoid(double x) { return 1 / (1 + std::exp(-x)); }
double smoothstep(double a, double b, double x) {
  double t = (x - a) / (b - a);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return t * t * (3 - 2 * t);
}

// Logistic tone curve on u in 0..top, normalised to 0..1, then placed
// between black and white.
double toneCurve(const Tone& t, double u, double top) {
  double x = u / top;
  double lo = sigmoid(-t.k * t.pivot);
  double hi = sigmoid(t.k * (1 - t.pivot));
  double s = (sigmoid(t.k * (x - t.pivot)) - lo) / (hi - lo);
  return t.black + (t.white - t.black) * s;
}

// Chroma-free version of a tint: the colour minus its own luma.
Rgb chromaOf(const Rgb& c) {
  double y = luma(c);
  return {c[0] - y, c[1] - y, c[2] - y};
}

void appendFixed5(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 5);
  out.append(buf, r.ptr);
}

}  // namespace

Rgb evaluate(const LookSpec& L, const Rgb& in) {
  Rgb lin{decode(in[0]), decode(in[1]), decode(in[2])};
  Rgb m{};
  const double ev = std::exp2(L.exposure);
  for (int r = 0; r < 3; ++r)
    m[r] = (L.mix[3 * r] * lin[0] + L.mix[3 * r + 1] * lin[1] + L.mix[3 * r + 2] * lin[2]) *
           L.gains[r] * ev;
  // Negative crosstalk can push saturated colours below zero; a smooth
  // floor keeps them positive without a kink.
  for (double& c : m) {
    const double e = 0.004;
    if (c < e) c = e * std::exp((c - e) / e);
  }
  if (L.mono > 0) {
    double y = L.monoMix[0] * m[0] + L.monoMix[1] * m[1] + L.monoMix[2] * m[2];
    for (double& c : m) c = c + (y - c) * L.mono;
  }
  // The brightest channel that white can reach sets the top of the curve, so
  // white lands on the shoulder, never beyond it.
  double topLin = 0;
  for (int r = 0; r < 3; ++r) {
    double row = std::max(0.0, L.mix[3 * r]) + std::max(0.0, L.mix[3 * r + 1]) +
                 std::max(0.0, L.mix[3 * r + 2]);
    topLin = std::max(topLin, row * L.gains[r] * ev);
  }
  const double top = std::max(encode(topLin), 1e-6);
  Rgb y{};
  for (int c = 0; c < 3; ++c) y[c] = toneCurve(L.tone[c], std::min(encode(m[c]), top), top);

  // Saturation around luma, less in deep shadows and bright highlights, and
  // pulled back towards 1 for skin hues (red above green above blue).
  const double Y = luma(y);
  Rgb d{y[0] - Y, y[1] - Y, y[2] - Y};
  double sat = L.sat * (1 - L.hiDesat * smoothstep(0.55, 1.0, Y)) *
               (1 - L.shDesat * smoothstep(0.35, 0.0, Y));
  if (L.skin > 0 && sat != 1) {
    // Opponent hue: skin sits near 20 degrees (between red and orange).
    double a = d[0] - 0.5 * (d[1] + d[2]);
    double b = 0.866 * (d[1] - d[2]);
    double chroma = std::hypot(a, b);
    if (chroma > 1e-9) {
      double hue = std::atan2(b, a);  // radians
      double dh = hue - 0.35;
      double w = std::exp(-(dh * dh) / (2 * 0.35 * 0.35)) * L.skin;
      sat = sat + (1.0 - sat) * w * 0.95;
    }
  }
  Rgb out{Y + sat * d[0], Y + sat * d[1], Y + sat * d[2]};

  // Skin keeps a plausible chroma whatever the curve and the saturation did:
  // the gain over the input's own chroma is compressed in log terms.
  if (L.skin > 0) {
    const double yin = luma(in);
    const double ai = (in[0] - yin) - 0.5 * ((in[1] - yin) + (in[2] - yin));
    const double bi = 0.866 * (in[1] - in[2]);
    const double cin = std::hypot(ai, bi);
    const double ao = sat * (d[0] - 0.5 * (d[1] + d[2]));
    const double bo = sat * 0.866 * (d[1] - d[2]);
    const double cout = std::hypot(ao, bo);
    if (cin > 1e-6 && cout > 1e-6) {
      const double dh = std::atan2(bi, ai) - 0.35;
      const double w = std::exp(-(dh * dh) / (2 * 0.35 * 0.35)) * L.skin * smoothstep(0.0, 0.06, cin);
      const double r = cout / cin;
      const double k = std::exp(std::log(r) * (1 - 0.6 * w)) / r;
      for (int c = 0; c < 3; ++c) out[c] = Y + sat * d[c] * k;
    }
  }

  // Split toning, weighted towards each end of the scale.
  Rgb st = chromaOf(L.shadowTint), ht = chromaOf(L.highTint);
  // Both fade out at the very ends, so pure black and white stay reachable
  // without a clip.
  double ws = (1 - Y) * (1 - Y) * (Y / (Y + 0.04));
  double wh = Y * Y * ((1 - Y) / (1 - Y + 0.04));
  for (int c = 0; c < 3; ++c) out[c] += st[c] * ws + ht[c] * wh;

  if (L.bleach > 0) {
    // Bleach bypass: a harder grey with a quarter of the colour left.
    Tone hard{4.2, 0.48, L.tone[1].black, L.tone[1].white};
    double Yo = luma(out);
    double g = toneCurve(hard, Yo, 1.0);
    for (int c = 0; c < 3; ++c) {
      double b = g + 0.3 * (out[c] - Yo);
      out[c] = out[c] + (b - out[c]) * L.bleach;
    }
  }

  // Gamut fit: keep luma inside the range, then compress chroma softly: up
  // to a knee of the room left it passes unchanged, beyond that it rolls off
  // towards the edge of the range without reaching it.
  const double lo = 0.003, hi = 0.997;
  double Yf = luma(out);
  Yf = std::clamp(Yf, lo, hi);
  Rgb dd{out[0] - Yf, out[1] - Yf, out[2] - Yf};
  double r = 0;  // the largest fraction of the room any channel uses
  for (int c = 0; c < 3; ++c) {
    if (dd[c] > 0) r = std::max(r, dd[c] / (hi - Yf));
    if (dd[c] < 0) r = std::max(r, dd[c] / (lo - Yf));
  }
  const double knee = 0.5;
  double t = 1;
  if (r > knee) {
    double rc = knee + (1 - knee) * std::tanh((r - knee) / (1 - knee));
    t = rc / r;
  }
  return {Yf + t * dd[0], Yf + t * dd[1], Yf + t * dd[2]};
}

std::string cubeText(const LookSpec& look, int size, const std::string& title) {
  std::string out;
  out.reserve(static_cast<size_t>(size) * size * size * 26 + 256);
  if (look.vlt) {
    out += "# Panasonic VLT file (version 1.0)\n";
    out += "# " + title + "\n";
  } else {
    out += "TITLE \"" + title + "\"\n";
  }
  out += "# VeskTolv built-in look, written by vesk_asset_gen\n";
  out += "LUT_3D_SIZE " + std::to_string(size) + "\n";
  if (!look.vlt) out += "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
  const double n = size - 1;
  for (int b = 0; b < size; ++b)
    for (int g = 0; g < size; ++g)
      for (int r = 0; r < size; ++r) {
        Rgb v = evaluate(look, {r / n, g / n, b / n});
        for (int c = 0; c < 3; ++c) {
          if (c) out += ' ';
          if (look.vlt) {
            out += std::to_string(std::lround(v[c] * 4095.0));
          } else {
            appendFixed5(out, v[c]);
          }
        }
        out += '\n';
      }
  return out;
}

}  // namespace looks
