#!/usr/bin/env python3
"""NumPy model of the 27 blend formulas and the compositing step, written from
the formulas, against render_blend_probe. Blend arithmetic is float32 (numpy
float32 arrays with float32 constants, evaluated in the order the formulas are
written); the transfer functions run in float64 through the C library's pow
(math.pow) and are rounded to float32. Results must agree bit for bit."""
import math
import os
import struct
import subprocess
import sys

import numpy as np

F = np.float32
EPS = F(1.1920929e-07)


def from_hex(h):
    return struct.unpack("<f", struct.pack("<I", int(h, 16)))[0]


def clamp01(v):
    v = np.asarray(v, dtype=F)
    return np.where(v > 0, np.where(v < 1, v, F(1)), F(0)).astype(F)


def enc1(v):
    v = float(v)
    if not v > 0:
        return 0.0
    if v <= 0.0031308:
        return 12.92 * v
    return 1.055 * math.pow(v, 1.0 / 2.4) - 0.055


def dec1(e):
    e = float(e)
    if e <= 0.04045:
        return e / 12.92
    return math.pow((e + 0.055) / 1.055, 2.4)


def enc(a):
    return np.array([enc1(x) for x in np.ravel(a)], dtype=np.float64).astype(F).reshape(np.shape(a))


def dec(a):
    return np.array([dec1(x) for x in np.ravel(a)], dtype=np.float64).astype(F).reshape(np.shape(a))


def fmin(a, b):
    return np.where(b < a, b, a).astype(F)


def fmax(a, b):
    return np.where(b > a, b, a).astype(F)


def separable(name, b, s):
    one, two, half = F(1), F(2), F(0.5)
    if name == "source-over":
        return s.copy()
    if name == "multiply":
        return b * s
    if name == "screen":
        return one - (one - b) * (one - s)
    if name == "overlay":
        return np.where(b <= half, two * b * s, one - two * (one - b) * (one - s))
    if name == "lighten":
        return fmax(b, s)
    if name == "darken":
        return fmin(b, s)
    if name == "color-dodge":
        return np.where(b <= 0, F(0), np.where(s >= one, one, fmin(b / (one - s), one)))
    if name == "color-burn":
        return np.where(s <= 0, F(0), one - fmin((one - b) / s, one))
    if name == "difference":
        return np.abs(b - s)
    if name == "exclusion":
        return b + s - two * b * s
    if name == "soft-light":
        d = np.where(b <= F(0.25), ((F(16) * b - F(12)) * b + F(4)) * b, np.sqrt(b))
        return np.where(s <= half, b - (one - two * s) * b * (one - b), b + (two * s - one) * (d - b))
    if name == "hard-light":
        return np.where(s <= half, two * b * s, one - two * (one - b) * (one - s))
    if name == "linear-dodge":
        return fmin(b + s, one)
    if name == "linear-burn":
        return fmax(b + s - one, F(0))
    if name == "vivid-light":
        s2 = two * s
        low = np.where(s2 > 0, one - fmin((one - b) / s2, one), F(0))
        return np.where(s <= half, low, fmin(two * s + b - one, one))
    if name == "point-light":
        return np.where(s <= half, two * b * s, one - (one - b) * (one - (two * s - one)))
    if name == "linear-light":
        return clamp01(two * s + b - one)
    if name == "pin-light":
        return np.where(s <= half, fmin(b, two * s), fmax(b, two * s - one))
    if name == "hard-mix":
        return np.where(b + s < one, F(0), one)
    if name == "subtract":
        return fmax(b - s, F(0))
    if name == "divide":
        return np.where(s <= 0, np.where(b > 0, one, F(0)), fmin(b / s, one))
    raise KeyError(name)


def lum(c):
    return F(0.3) * c[:, 0] + F(0.59) * c[:, 1] + F(0.11) * c[:, 2]


def y709(c):
    return F(0.2126) * c[:, 0] + F(0.7152) * c[:, 1] + F(0.0722) * c[:, 2]


def clip_color(c):
    l = lum(c)[:, None]
    n = c.min(axis=1)[:, None]
    x = c.max(axis=1)[:, None]
    c1 = np.where(n < 0, l + l * (c - l) / np.maximum(l - n, EPS), c)
    return np.where(x > 1, l + (F(1) - l) * (c1 - l) / np.maximum(x - l, EPS), c1).astype(F)


def set_lum(c, l):
    d = (l - lum(c))[:, None]
    return clip_color(c + d)


def sat(c):
    return c.max(axis=1) - c.min(axis=1)


def set_sat(c, t):
    mx = c.max(axis=1)[:, None]
    mn = c.min(axis=1)[:, None]
    t = t[:, None]
    mid = (c - mn) * t / (mx - mn)
    out = np.where(c == mx, t, np.where(c == mn, F(0), mid))
    return np.where(mx > mn, out, F(0)).astype(F)


def blend(name, cb, cs):
    with np.errstate(all="ignore"):
        if name == "color":
            return set_lum(cs, lum(cb))
        if name == "luminosity":
            return set_lum(cb, lum(cs))
        if name == "hue":
            return set_lum(set_sat(cs, sat(cb)), lum(cb))
        if name == "saturation":
            return set_lum(set_sat(cb, sat(cs)), lum(cb))
        if name == "darker-color":
            return np.where((y709(cb) <= y709(cs))[:, None], cb, cs)
        if name == "lighter-color":
            return np.where((y709(cb) >= y709(cs))[:, None], cb, cs)
        return separable(name, cb, cs).astype(F)


def composite(name, parent, layer, op):
    out = parent.copy()
    a_s = clamp01(layer[:, 3]) * F(op)
    live = a_s > 0
    p, l, a_s = parent[live], layer[live], a_s[live]
    a_b = clamp01(p[:, 3])
    a_o = a_s + (F(1) - a_s) * a_b
    cb = enc(p[:, :3])
    cs = enc(l[:, :3])
    b = blend(name, cb, cs)
    w_src = (a_s * (F(1) - a_b))[:, None]
    w_mix = (a_s * a_b)[:, None]
    w_dst = ((F(1) - a_s) * a_b)[:, None]
    with np.errstate(all="ignore"):
        c = (w_src * cs + w_mix * b + w_dst * cb) / a_o[:, None]
    res = np.empty_like(p)
    res[:, :3] = dec(clamp01(c))
    res[:, 3] = a_o
    out[live] = res
    return out


def same(a, b):
    a = np.asarray(a, dtype=F)
    b = np.asarray(b, dtype=F)
    return (a == b) | (np.isnan(a) & np.isnan(b))


def main():
    probe = os.path.join(os.environ["VESK_PROBE_DIR"], "render_blend_probe")
    text = subprocess.run([probe], check=True, capture_output=True, text=True).stdout
    b_rows, p_rows, c_rows = {}, [], {}
    for line in text.splitlines():
        f = line.split()
        if f[0] == "B":
            b_rows.setdefault(f[1], []).append([from_hex(h) for h in f[2:]])
        elif f[0] == "P":
            p_rows.append([from_hex(h) for h in f[2:]])
        elif f[0] == "C":
            c_rows.setdefault((f[1], from_hex(f[2])), []).append([from_hex(h) for h in f[4:]])
    names = list(b_rows)
    failures = 0
    if len(names) != 27:
        print(f"expected 27 modes, got {len(names)}")
        failures += 1
    for name in names:
        rows = np.array(b_rows[name], dtype=F)
        want = blend(name, rows[:, 0:3], rows[:, 3:6])
        ok = same(want, rows[:, 6:9]).all(axis=1)
        if not ok.all():
            i = int(np.argmin(ok))
            print(f"B {name}: {np.count_nonzero(~ok)} differ; first cb={rows[i,0:3]} "
                  f"cs={rows[i,3:6]} got={rows[i,6:9]} want={want[i]}")
            failures += 1
    pr = np.array(p_rows, dtype=F)
    parent, layer = pr[:, 0:4], pr[:, 4:8]
    if len(c_rows) != 27 * 3:
        print(f"expected {27 * 3} composites, got {len(c_rows)}")
        failures += 1
    for (name, op), rows in c_rows.items():
        got = np.array(rows, dtype=F)
        want = composite(name, parent, layer, op)
        ok = same(want, got).all(axis=1)
        if not ok.all():
            i = int(np.argmin(ok))
            print(f"C {name} op={op}: {np.count_nonzero(~ok)} differ; first parent={parent[i]} "
                  f"layer={layer[i]} got={got[i]} want={want[i]}")
            failures += 1
        # Transparent layer pixels or zero weight leave the parent bit-exact.
        dead = ~(clamp01(layer[:, 3]) * F(op) > 0)
        if not (got[dead].view(np.uint32) == parent[dead].view(np.uint32)).all():
            print(f"C {name} op={op}: a pixel with no layer weight changed")
            failures += 1
    checked = sum(len(v) for v in b_rows.values()) + sum(len(v) for v in c_rows.values())
    print(f"{checked} blend and composite results checked, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
